// The sample logs in examples/ stay what they are meant to show: every
// line an entry except the few malformed ones planted in each.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "parse/parsers.h"

namespace tallyweb {
namespace {

struct Sample {
  const char* file;
  LogParser parser;
  int lines;
  int entries;  // parsed with a usable host
};

TEST(SampleLogs, EachFormatParsesAllButItsMalformedLines) {
  const Sample samples[] = {
      {"sample-common.log", parse_common_line, 29, 23},
      {"sample-ncsa.log", parse_ncsa_line, 25, 22},
      {"sample-plexus.log", parse_plexus_line, 25, 22},
      {"sample-cern.log", parse_cern_line, 25, 22},
      {"sample-gn.log", parse_gn_line, 25, 22},
      {"sample-mac.log", parse_mac_line, 23, 20},
      {"sample-gopher.log", parse_gopher_line, 25, 22},
  };
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.file);
    std::ifstream in(std::string(TALLYWEB_SOURCE_DIR) + "/examples/" + s.file);
    ASSERT_TRUE(in);
    int lines = 0;
    int entries = 0;
    std::string line;
    LogEntry entry;
    while (std::getline(in, line)) {
      line += '\n';
      ++lines;
      if (s.parser(line, entry) && !entry.host.empty() && entry.host.front() != ' ') ++entries;
    }
    EXPECT_EQ(lines, s.lines);
    EXPECT_EQ(entries, s.entries);
  }
}

}  // namespace
}  // namespace tallyweb
