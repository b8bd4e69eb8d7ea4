#include "run/options.h"

namespace tallyweb {

// STUB
ParseResult parse_command_line(const std::vector<std::string_view>& args, RunSettings& settings) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-M") settings.common_format = true;
    else if (args[i] == "-ht") settings.html_output = true;
    else if (args[i] == "-b") settings.byte_statistics = true;
    else if (args[i] == "-i") settings.use_stdin = true;
    else if (args[i] == "-c") settings.concise_report = "YES";
    else if (args[i] == "-e") settings.error_report = "YES";
    else if (args[i] == "-l" && i + 1 < args.size()) settings.log_path = std::string(args[++i]);
    else return ParseResult::kUsage;
  }
  return ParseResult::kOk;
}
void complete_all_reports(RunSettings&) {}
std::string usage_text() { return "usage\n"; }
void remove_white_space(std::string&) {}
int read_int_argument(std::string_view) { return 0; }

}  // namespace tallyweb
