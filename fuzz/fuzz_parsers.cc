// Every log parser on arbitrary bytes: no crash, no read past the line, and
// the outputs of a well-formed entry stay within their limits. The common
// format's shortcut for the usual shape reads every line as its rules do.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "parse/parsers.h"

using namespace tallyweb;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const LogParser kParsers[] = {parse_common_line, parse_ncsa_line, parse_plexus_line,
                                       parse_cern_line,   parse_gn_line,   parse_mac_line,
                                       parse_gopher_line};
  if (size > 1000) size = 1000;
  // Give the parser its own exact-size copy so any overread is caught.
  char* copy = static_cast<char*>(std::malloc(size ? size : 1));
  for (std::size_t i = 0; i < size; ++i) copy[i] = static_cast<char>(data[i]);
  std::string_view line(copy, size);
  LogEntry entry;
  for (LogParser parser : kParsers) {
    if (parser(line, entry)) {
      if (entry.host.size() > kHostLimit || entry.request.size() > kRequestLimit ||
          entry.time.length > 26)
        std::abort();
    }
  }
  LogEntry quick, ruled;
  const bool quick_ok = parse_common_line(line, quick);
  if (quick_ok != parse_common_line_by_rules(line, ruled)) std::abort();
  if ((quick.host != ruled.host || quick.time.text != ruled.time.text ||
       quick.time.length != ruled.time.length || quick.request != ruled.request ||
       quick.bytes != ruled.bytes))
    std::abort();
  std::free(copy);
  return 0;
}
