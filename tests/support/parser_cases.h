// The table of lines the parser tests share: a line, whether it is well
// formed and, if so, the stamp, host and request it gives.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "parse/parsers.h"

namespace tallyweb::testing {

struct ParserCase {
  std::string_view line;
  bool ok;
  std::string_view stamp = {};
  std::string_view host = {};
  std::string_view request = {};
};

// Checks one case of a format that carries no byte count: the count the
// entry had must stay as it was.
inline void check_parser_case(LogParser parser, const ParserCase& c) {
  SCOPED_TRACE(std::string(c.line));
  LogEntry entry;
  entry.bytes = 42;
  bool ok = parser(c.line, entry);
  ASSERT_EQ(ok, c.ok);
  if (!ok) return;
  EXPECT_EQ(entry.time.view(), c.stamp);
  EXPECT_EQ(entry.host, c.host);
  EXPECT_EQ(entry.request, c.request);
  EXPECT_EQ(entry.bytes, 42);
}

}  // namespace tallyweb::testing
