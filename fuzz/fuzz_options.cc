// The option grammar on arbitrary argument lists (arguments separated by NUL).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/options.h"

using namespace tallyweb;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> args;
  while (!input.empty()) {
    std::size_t end = input.find('\0');
    args.push_back(input.substr(0, end));
    if (end == std::string_view::npos) break;
    input = input.substr(end + 1);
  }
  RunSettings settings;
  if (parse_command_line(args, settings) == ParseResult::kOk) complete_all_reports(settings);
  return 0;
}
