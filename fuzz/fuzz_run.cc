// A whole run over fuzzed log bytes: the real pipeline and every report, in
// text and HTML, with byte statistics and the error report.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/driver.h"
#include "util/platform.h"

using namespace tallyweb;

namespace {
class FuzzPlatform : public Platform {
 public:
  std::time_t current_time() const override { return 1797940800; }
  std::optional<std::string> reverse_lookup(std::uint32_t address) const override {
    if (address % 3 == 0) return std::nullopt;
    return std::string("Host-") + std::to_string(address % 1000) + ".Example.ORG";
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const std::string path = "/tmp/tallyweb-fuzz-" + std::to_string(getpid()) + ".log";
  static const char* kFormats[] = {"-M", "-N", "-P", "-C", "-G", "-A", "-O", "-M"};
  const std::uint8_t control = data[0];
  std::FILE* log = std::fopen(path.c_str(), "wb");
  std::fwrite(data + 1, 1, size - 1, log);
  std::fclose(log);

  std::vector<std::string_view> args = {
      kFormats[control & 7], "-a", "-b", "-e", "-dl", "3", "-dr", "/", "-l", path};
  if (control & 8) args.push_back("-ht");
  if (control & 16) args.push_back("-ip");
  if (control & 32) args.insert(args.end(), {"-t", "5"});
  if (control & 64) args.insert(args.end(), {"-fb", "-rf", "-du"});
  if (control & 128) args.insert(args.end(), {"-fd", "-rd", "-dd", "-sh", "3-20"});
  static std::FILE* sink = std::fopen("/dev/null", "w");
  FuzzPlatform platform;
  run_tallyweb(args, platform, RunStreams{stdin, sink, sink});
  return 0;
}
