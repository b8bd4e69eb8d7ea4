#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "parse/parsers.h"
#include "time/calendar.h"

namespace tallyweb {
namespace {

struct Case {
  std::string_view line;
  bool ok;
  std::string_view stamp = {};
  std::string_view host = {};
  std::string_view request = {};
  std::int64_t bytes = 0;
};

void check(const Case& c) {
  SCOPED_TRACE(std::string(c.line));
  LogEntry entry;
  entry.bytes = -7;  // a value no line writes
  bool ok = parse_common_line(c.line, entry);
  ASSERT_EQ(ok, c.ok);
  if (!ok) return;
  EXPECT_EQ(entry.time.view(), c.stamp);
  EXPECT_EQ(entry.host, c.host);
  EXPECT_EQ(entry.request, c.request);
  EXPECT_EQ(entry.bytes, c.bytes);
}

TEST(CommonParser, WellFormedLines) {
  const Case cases[] = {
      {"199.72.81.55 - - [01/Jul/1995:00:00:01 -0400] \"GET /history/apollo/ HTTP/1.0\" 200 6245\n",
       true, "xxx Jul 01 00:00:01 1995", "199.72.81.55", "/history/apollo/", 6245},
      {"www.example.org - jo [22/Dec/2026:23:59:58 +0000] \"POST /cgi-bin/form HTTP/1.1\" 201 17\n",
       true, "xxx Dec 22 23:59:58 2026", "www.example.org", "/cgi-bin/form", 17},
      // A lone slash and an empty path both become the index page.
      {"a.com - - [01/Jul/1995:00:00:01 -0400] \"HEAD / HTTP/1.0\" 200 0\n", true,
       "xxx Jul 01 00:00:01 1995", "a.com", "/index.html", 0},
      {"a.com - - [01/Jul/1995:00:00:01 -0400] \"GET \" 200 1\n", true, "xxx Jul 01 00:00:01 1995",
       "a.com", "/index.html", 1},
      // A path followed directly by the closing quote ends there.
      {"a.com - - [01/Jul/1995:00:00:01 -0400] \"GET /old.html\" 200 5\n", true,
       "xxx Jul 01 00:00:01 1995", "a.com", "/old.html", 5},
      {"a.com - - [01/Jul/1995:00:00:01 -0400] \"GET /s?q=a+b HTTP/1.0\" 200 5\n", true,
       "xxx Jul 01 00:00:01 1995", "a.com", "/s", 5},
      // The edges of the accepted statuses.
      {"a.com - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 299 9\n", true,
       "xxx Jul 01 00:00:01 1995", "a.com", "/a", 9},
      // A tab ends the host too.
      {"tab.host\t- - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 3\n", true,
       "xxx Jul 01 00:00:01 1995", "tab.host", "/a", 3},
      // A line starting with a blank has an empty host (the pipeline rejects it).
      {" - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 3\n", true,
       "xxx Jul 01 00:00:01 1995", "", "/a", 3},
      // The last line of a file may lack its newline.
      {"a.com - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 12", true,
       "xxx Jul 01 00:00:01 1995", "a.com", "/a", 12},
  };
  for (const Case& c : cases) check(c);
}

TEST(CommonParser, StatusAndByteFields) {
  const Case cases[] = {
      {"a.com - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 -\n", true,
       "xxx Jul 01 00:00:01 1995", "a.com", "/a", 0},
      // No status: anything goes, and the bytes are the next field.
      {"a.com - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" - 77\n", true,
       "xxx Jul 01 00:00:01 1995", "a.com", "/a", 77},
      {"a.com - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" - -\n", true,
       "xxx Jul 01 00:00:01 1995", "a.com", "/a", 0},
      // Nothing after the status: no bytes, and no read past the line.
      {"a.com - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200", true,
       "xxx Jul 01 00:00:01 1995", "a.com", "/a", 0},
      {"a.com - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" -", true,
       "xxx Jul 01 00:00:01 1995", "a.com", "/a", 0},
      // Byte counts past the 64-bit range read as the largest value.
      {"a.com - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 99999999999999999999999\n",
       true, "xxx Jul 01 00:00:01 1995", "a.com", "/a", INT64_MAX},
      {"a.com - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 4294967296\n", true,
       "xxx Jul 01 00:00:01 1995", "a.com", "/a", 4294967296},
      {"a.com - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 199 1\n", false},
      {"a.com - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 300 1\n", false},
      {"a.com - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 304 0\n", false},
      {"a.com - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 404 -\n", false},
      {"a.com - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 500 0\n", false},
      // A status too large for any integer is no success either.
      {"a.com - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200000000000000000000 1\n",
       false},
      // Ends right after the quote: no status digits.
      {"a.com - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\"", false},
      {"a.com - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" ok 1\n", false},
  };
  for (const Case& c : cases) check(c);
}

TEST(CommonParser, EachCheckRejects) {
  const Case cases[] = {
      {"a.com - - [01/Jul/1995:00:00:01 -0400] \"PUT /a HTTP/1.0\" 200 1\n", false},
      {"a.com - - 01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 1\n", false},
      {"a.com - - [01/Jul/1995:00:00:01 -0400 \"GET /a HTTP/1.0\" 200 1\n", false},
      {"- - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 1\n", false},
      // The only '[' stands inside the host, before the end of the host.
      {"a[b.com - - 01/Jul/1995:00:00:01] \"GET /a HTTP/1.0\" 200 1\n", false},
      // No double quote at all.
      {"a.com - - [01/Jul/1995:00:00:01 -0400] GET /a HTTP/1.0 200 1\n", false},
      // Referrer and user agent after the bytes.
      {"a.com - - [02/Sep/2003:00:00:09 -0700] \"GET / HTTP/1.1\" 200 11690 \"-\" "
       "\"Mozilla/4.0\"\n",
       false},
  };
  for (const Case& c : cases) check(c);
}

TEST(CommonParser, ShortestAcceptedLine) {
  constexpr std::string_view shortest = "h [01/Jan/1995] \"GET\" 200 \n";
  static_assert(shortest.size() == 27);
  check({shortest, true, "xxx Jan 01   :  :   1995", "h", "/index.html", 0});
  constexpr std::string_view one_short = "h [01/Jan/1995] \"GET\" 200\n";
  static_assert(one_short.size() == 26);
  check({one_short, false});
}

TEST(CommonParser, ShortBracketLeavesBlanksNotStaleText) {
  LogEntry entry;
  ASSERT_TRUE(parse_common_line(
      "a.com - - [31/Dec/2025:23:59:59 +0100] \"GET /a HTTP/1.0\" 200 1\n", entry));
  ASSERT_TRUE(parse_common_line("a.com - - [02/Jan/2026] \"GET /a HTTP/1.0\" 200 1\n", entry));
  EXPECT_EQ(entry.time.view(), "xxx Jan 02   :  :   2026");
  ASSERT_TRUE(parse_common_line("a.com - - [02/Jan] \"GET /a HTTP/1.0\" 200 1\n", entry));
  EXPECT_EQ(entry.time.view(), "xxx Jan 02   :  :       ");
}

TEST(CommonParser, LongBracketIsReadTo28Characters) {
  LogEntry entry;
  ASSERT_TRUE(parse_common_line(
      "a.com - - [01/Jul/1995:00:00:01 -0400 and a lot more text] \"GET /a HTTP/1.0\" 200 1\n",
      entry));
  EXPECT_EQ(entry.time.view(), "xxx Jul 01 00:00:01 1995");
}

TEST(CommonParser, LongHostIsCutAndTimeFoundAfterTheCut) {
  std::string host(90, 'h');
  std::string line = host;
  line += " - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 1\n";
  LogEntry entry;
  ASSERT_TRUE(parse_common_line(line, entry));
  EXPECT_EQ(entry.host, std::string(80, 'h'));
  EXPECT_EQ(entry.time.view(), "xxx Jul 01 00:00:01 1995");

  // A '[' in the cut-off tail of the host is taken as the start of the time.
  line = std::string(80, 'h');
  line += "[05/Aug/1995:01:02:03] - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 1\n";
  ASSERT_TRUE(parse_common_line(line, entry));
  EXPECT_EQ(entry.time.view(), "xxx Aug 05 01:02:03 1995");
}

TEST(CommonParser, GetInsideTheHostIsWhereTheRequestIsRead) {
  check({"GETTY.example.com - - [01/Jul/1995:00:00:01 -0400] \"POST /form HTTP/1.0\" 200 1\n", true,
         "xxx Jul 01 00:00:01 1995", "GETTY.example.com", "TY.example.com", 1});
}

// The real logs: the two clean traces are accepted exactly where a line is a
// whole common-format entry with a success status, and every combined-format
// line is refused.
std::string real_log(const char* name) { return std::string(TALLYWEB_REAL_LOGS) + "/" + name; }

struct Tally {
  int lines = 0;
  int success = 0;  // whole entries with a 2xx status
  int accepted = 0;
  int agreed = 0;  // lines where the parser and the pattern agree
  int dated = 0;   // accepted lines whose stamp names a month
};

bool names_a_month(std::string_view stamp) {
  for (std::string_view month : month_names)
    if (stamp.find(month) != std::string_view::npos) return true;
  return false;
}

// An independent reading of one whole entry with a 2xx status:
//   word word word [time] "request" 2dd (digits|-)
bool is_success_entry(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  auto take_until = [&line](char stop) -> std::string_view {
    std::size_t at = line.find(stop);
    if (at == std::string_view::npos) return {};
    std::string_view field = line.substr(0, at);
    line.remove_prefix(at + 1);
    return field;
  };
  auto is_word = [](std::string_view w) {
    return !w.empty() && w.find_first_of(" \t\r\n") == std::string_view::npos;
  };
  auto all_digits = [](std::string_view w) {
    return !w.empty() && w.find_first_not_of("0123456789") == std::string_view::npos;
  };
  for (int i = 0; i < 3; ++i)
    if (!is_word(take_until(' '))) return false;
  if (!line.starts_with('[')) return false;
  line.remove_prefix(1);
  if (take_until(']').empty() || !line.starts_with(" \"")) return false;
  line.remove_prefix(2);
  if (line.find('"') == std::string_view::npos) return false;
  take_until('"');
  if (!line.starts_with(' ')) return false;
  line.remove_prefix(1);
  std::string_view status = take_until(' ');
  if (status.size() != 3 || status[0] != '2' || !all_digits(status)) return false;
  return line == "-" || all_digits(line);
}

// Reads the log in whole lines, as the program does.
Tally parse_real_log(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string_view rest = text;
  Tally tally;
  LogEntry entry;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    end = end == std::string_view::npos ? rest.size() : end + 1;
    std::string piece(rest.substr(0, end));  // exact size, so an overread shows
    rest.remove_prefix(end);
    ++tally.lines;
    bool success = is_success_entry(piece);
    // A fragment that starts with a blank parses with an empty host, which
    // the run then refuses; count what the run would keep.
    bool accepted = parse_common_line(piece, entry) && !entry.host.empty();
    tally.success += success;
    tally.accepted += accepted;
    tally.agreed += accepted == success;
    if (accepted) {
      EXPECT_LE(entry.host.size(), kHostLimit);
      EXPECT_EQ(entry.time.length, 24u);
      tally.dated += names_a_month(entry.time.view());
    }
  }
  return tally;
}

TEST(CommonParserRealLogs, NasaTracesAcceptExactlyTheSuccessEntries) {
  Tally jul = parse_real_log(real_log("nasa-ksc-jul95-head.log"));
  EXPECT_EQ(jul.lines, 375);
  EXPECT_EQ(jul.success, 333);
  EXPECT_EQ(jul.accepted, 333);
  EXPECT_EQ(jul.agreed, jul.lines);
  EXPECT_EQ(jul.dated, 333);

  // Here 48 lines were broken in two; none of the fragments is an entry.
  Tally aug = parse_real_log(real_log("nasa-ksc-aug95-head-splitlines.log"));
  EXPECT_EQ(aug.lines, 1930);
  EXPECT_EQ(aug.success, 1680);
  EXPECT_EQ(aug.accepted, 1680);
  EXPECT_EQ(aug.agreed, aug.lines);
  EXPECT_EQ(aug.dated, 1680);
}

TEST(CommonParserRealLogs, CombinedFormatIsAlwaysMalformed) {
  for (const char* name : {"semicomplete-2015-combined.log", "antlr-2003-combined.log",
                           "logstalgia-example-2009.log"}) {
    SCOPED_TRACE(name);
    Tally t = parse_real_log(real_log(name));
    EXPECT_GT(t.lines, 3000);
    EXPECT_EQ(t.accepted, 0);
  }
}

TEST(CommonParserRealLogs, RewrittenIsoTimesStillParseButNameNoMonth) {
  // The stamp "[1995-07-01T08:09:36Z]" passes the shape checks, yet the
  // text built from it holds no month name, so the run lists it as
  // malformed. The parser must only never crash or overread on it.
  Tally t = parse_real_log(real_log("nasa-ksc-95-sample-isotime.log"));
  EXPECT_EQ(t.lines, 9998);
  EXPECT_GT(t.accepted, 9000);
  EXPECT_EQ(t.dated, 0);
}

}  // namespace
}  // namespace tallyweb
