#include "parse/entry.h"

#include <gtest/gtest.h>

#include <string>

namespace tallyweb {
namespace {

TEST(MethodWord, FoundAnywhereCaseSensitive) {
  EXPECT_TRUE(has_method_word("x GET /"));
  EXPECT_TRUE(has_method_word("HEAD"));
  EXPECT_TRUE(has_method_word("xPOSTx"));
  EXPECT_FALSE(has_method_word("get head post PUT /a"));
  EXPECT_FALSE(has_method_word(""));
  EXPECT_FALSE(has_method_word("GE T HEA D"));
}

TEST(MethodWord, GetWinsOverEarlierHeadAndPost) {
  struct Case {
    std::string_view line;
    std::size_t after;
  };
  const Case cases[] = {
      {"POST /GET x", 9},       // "GET" inside the path still comes first
      {"HEAD /a POST /b", 4},   // no GET: the first HEAD
      {"POST /a HEAD /b", 12},  // HEAD is searched before POST
      {"a POST b", 6},
      {"GETGET", 3},  // the first occurrence
      {"DELETE /x", std::string_view::npos},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(after_method_word(c.line), c.after);
  }
}

TEST(RequestWord, StopsAndReplacements) {
  struct Case {
    std::string_view line;
    std::string_view extra_stops;
    std::string_view request;
  };
  const Case cases[] = {
      {"GET /a/b.html HTTP/1.0\n", "", "/a/b.html"},
      {"GET / HTTP/1.0\n", "", "/index.html"},
      {"GET /\n", "", "/index.html"},
      {"GET\n", "", "/index.html"},  // newline stepped over, nothing left
      {"GET", "", "/index.html"},    // method word at the very end
      {"GET /cgi-bin/q?x=1 HTTP/1.0", "", "/cgi-bin/q"},
      {"GET ?x=1", "", "/index.html"},          // query at the start: empty request
      {"GET  /two-blanks", "", "/index.html"},  // only one blank is stepped over
      {"GET\t/tab", "", "/tab"},
      {"GET/direct x", "", "/direct"},  // no blank after the word
      {"\"GET /a\" 200", "\"", "/a"},
      {"\"GET /a\" 200", "", "/a\""},  // the quote stops only where asked
      {"(GET /gn/path) Mon", ")", "/gn/path"},
      {"POST /form HTTP/1.0", "", "/form"},
      {"HEAD / HTTP/1.0", "", "/index.html"},
      {"host.GET.org - x /real", "", ".org"},  // capital GET in a host name is taken there
      {"GET //", "", "//"},                    // only a lone slash is replaced
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    LogEntry entry;
    ASSERT_TRUE(take_request_word(c.line, c.extra_stops, entry));
    EXPECT_EQ(entry.request, c.request);
  }
}

TEST(RequestWord, NoMethodWordIsRefused) {
  LogEntry entry;
  EXPECT_FALSE(take_request_word("PUT /a HTTP/1.0", "", entry));
}

TEST(RequestWord, LongRequestIsCutToTheLimit) {
  std::string path(700, 'p');
  std::string line = "GET /";
  line += path;
  line += " HTTP/1.0\n";
  LogEntry entry;
  ASSERT_TRUE(take_request_word(line, "", entry));
  EXPECT_EQ(entry.request.size(), kRequestLimit);
  EXPECT_EQ(entry.request.substr(0, 2), "/p");
}

TEST(Host, StopsAtStopsAndAtTheLimit) {
  EXPECT_EQ(take_host("a.b.c - - [x]", " \t"), "a.b.c");
  EXPECT_EQ(take_host(" lead", " \t"), "");
  EXPECT_EQ(take_host("tab\there", " \t"), "tab");
  EXPECT_EQ(take_host("no-stop", " "), "no-stop");
  std::string long_host(100, 'h');
  EXPECT_EQ(take_host(long_host, " ").size(), kHostLimit);
}

TEST(Digits, ReadsRunAndSaturates) {
  std::size_t n = 99;
  EXPECT_EQ(read_digits("", &n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(read_digits("x12", &n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(read_digits("6245\n", &n), 6245);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(read_digits("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(read_digits("9223372036854775808"), INT64_MAX);
  EXPECT_EQ(read_digits("99999999999999999999999999 ", &n), INT64_MAX);
  EXPECT_EQ(n, 26u);  // the whole run is consumed even past the range
  EXPECT_EQ(read_digits("9223372036854775806"), INT64_MAX - 1);
  // Around the eighteen digits read without overflow checks.
  EXPECT_EQ(read_digits("999999999999999999", &n), 999999999999999999);
  EXPECT_EQ(n, 18u);
  EXPECT_EQ(read_digits("123456789012345678x", &n), 123456789012345678);
  EXPECT_EQ(n, 18u);
  EXPECT_EQ(read_digits("1234567890123456789 ", &n), 1234567890123456789);
  EXPECT_EQ(n, 19u);
  EXPECT_EQ(read_digits("00000000000000000000042", &n), 42);
  EXPECT_EQ(n, 23u);
}

TEST(Stamp, AssignClearsWhatAnEarlierLineLeft) {
  EntryTime time;
  time.assign("Mon Jul 03 12:00:00 1995 and more text");
  EXPECT_EQ(time.length, 26u);
  time.assign("Tue");
  EXPECT_EQ(time.view(), "Tue");
  EXPECT_EQ(time.at(4), ' ');
  EXPECT_EQ(time.at(23), ' ');
  EXPECT_EQ(time.text[27], '\0');
}

// Found by fuzzing: an empty text copied into a stamp passed a null pointer
// to memcpy (the sanitizer build reports it).
TEST(Stamp, AssignOfAnEmptyTextLeavesBlanks) {
  EntryTime time;
  time.assign("Mon Jan 02 03:04:05 1995");
  time.assign(std::string_view());
  EXPECT_EQ(time.length, 0u);
  EXPECT_EQ(std::string_view(time.text.data(), 24), std::string(24, ' '));
}

TEST(Saturation, SumsStopAtTheLargestValue) {
  EXPECT_EQ(saturating_add(INT64_MAX - 1, 5), INT64_MAX);
  EXPECT_EQ(saturating_add(2, 3), 5);
}

}  // namespace
}  // namespace tallyweb
