#include <gtest/gtest.h>

#include <string>

#include "parse/parsers.h"
#include "support/parser_cases.h"
#include "time/calendar.h"

namespace tallyweb {
namespace {

using Case = testing::ParserCase;

void check(LogParser parser, const Case& c) { testing::check_parser_case(parser, c); }

TEST(GnParser, Lines) {
  const Case cases[] = {
      // The time at the end of the line, after its newline-less 24 characters.
      {"lib.example.edu: (GET /docs/a.html) Mon Jul 03 12:00:00 1995\n", true,
       "Mon Jul 03 12:00:00 1995\n", "lib.example.edu", "/docs/a.html"},
      {"192.0.2.9: (GET /) Fri Dec 18 07:45:10 2026\n", true, "Fri Dec 18 07:45:10 2026\n",
       "192.0.2.9", "/index.html"},
      {"h.example.com: (GET /s?term=x) Mon Jul 03 12:00:00 1995\n", true,
       "Mon Jul 03 12:00:00 1995\n", "h.example.com", "/s"},
      // A blank before the colon stays in the host.
      {"h.example.com : (HEAD /x) Mon Jul 03 12:00:00 1995\n", true, "Mon Jul 03 12:00:00 1995\n",
       "h.example.com ", "/x"},
      {": (GET /x) Mon Jul 03 12:00:00 1995\n", true, "Mon Jul 03 12:00:00 1995\n", "", "/x"},
      // Without its final newline, or with a carriage return before it, the
      // line is read from two characters after its first colon.
      {"h.example.com: (GET /x) Mon Jul 03 12:00:00 1995", true,
       "(GET /x) Mon Jul 03 12:00:", "h.example.com", "/x"},
      {"h.example.com: (GET /x) Mon Jul 03 12:00:00 1995\r\n", true,
       "(GET /x) Mon Jul 03 12:00:", "h.example.com", "/x"},
      // A time written right after the colon is read from there.
      {"h.example.com: Mon Jul 03 12:00:00 1995 (GET /x) end\r\n", true,
       "Mon Jul 03 12:00:00 1995 (", "h.example.com", "/x"},
      // The colon is the last character: the time is empty, not read past the line.
      {"(GET /y) h.example.com some text:", true, "", "(GET /y) h.example.com some text", "/y"},
      {"(GET /y) h.example.com some text :", true, "", "(GET /y) h.example.com some text ", "/y"},
      {"h.example.com: (PUT /x) Mon Jul 03 12:00:00 1995\n", false},
      {"h.example.com: GET /x) Mon Jul 03 12:00:00 1995\n", false},
      {"h.example.com: (GET /x Mon Jul 03 12:00:00 1995\n", false},
      {"h: (GET /x) Mon Jul 03\n", false},  // 23 characters
      // No colon anywhere, and no time at the end.
      {"h.example.com (GET /x) Mon Jul 03 12 00 00 1995\n", false},
  };
  for (const Case& c : cases) check(parse_gn_line, c);
}

TEST(GnParser, LongHostIsCut) {
  std::string line(100, 'h');
  line += ": (GET /x) Mon Jul 03 12:00:00 1995\n";
  LogEntry entry;
  ASSERT_TRUE(parse_gn_line(line, entry));
  EXPECT_EQ(entry.host.size(), kHostLimit);
}

TEST(MacParser, Lines) {
  const Case cases[] = {
      {"07/03/95 12:00:00 OK mac1.example.edu. :Docs:a.html\n", true, "xxx Jul 03 12:00:00 1995",
       "mac1.example.edu", "/Docs/a.html"},
      {"12/31/99\t23:59:59\tOK\tlast.example.com.\t:pub:\n", true, "xxx Dec 31 23:59:59 1999",
       "last.example.com", "/pub/"},
      // Two-digit years are written after "19", whatever they are.
      {"12/21/26 08:30:00 OK host.example.net. :index.html\n", true, "xxx Dec 21 08:30:00 1926",
       "host.example.net", "/index.html"},
      // The host loses its last character even without a final dot.
      {"01/02/95 01:02:03 OK 192.0.2.1 :a\n", true, "xxx Jan 02 01:02:03 1995", "192.0.2.", "/a"},
      // Dots and blanks before the path are passed over; blanks inside stay.
      {"01/02/95 01:02:03 OK h.org. ..::My Folder:file one\n", true, "xxx Jan 02 01:02:03 1995",
       "h.org", "//My Folder/file one"},
      {"01/02/95 01:02:03 OK h.org. :\n", true, "xxx Jan 02 01:02:03 1995", "h.org", "/index.html"},
      {"01/02/95 01:02:03 OK h.org.\n", true, "xxx Jan 02 01:02:03 1995", "h.org", "/index.html"},
      // No host word: empty host, refused by the run.
      {"01/02/95 01:02:03 OK\n", true, "xxx Jan 02 01:02:03 1995", "", "/index.html"},
      {"07/03/95 12:00:00 ERR mac1.example.edu. :Docs:a.html\n", false},
      {"x7/03/95 12:00:00 OK mac1.example.edu. :Docs:a.html\n", false},
      {" 07/03/95 12:00:00 OK h. :a\n", false},
      {"07/03/95 12.00.00 OK h. /a\n", false},  // no colon
      {"1/3/95 1:0:0 OK\n", false},             // 16 characters
  };
  for (const Case& c : cases) check(parse_mac_line, c);
}

TEST(MacParser, UndatableFirstWordsAreMalformed) {
  const Case cases[] = {
      {"00/03/95 12:00:00 OK h.example.edu. :a\n", false},
      {"13/03/95 12:00:00 OK h.example.edu. :a\n", false},
      {"7/03/95 12:00:00 OK h.example.edu. :a\n", false},  // month is "7/"
      {"07/03/1995/and/a/very/long/word 12:00:00 OK h. :a\n", false},
      {"10/03/95 12:00:00 OK h.example.edu. :a\n", true, "xxx Oct 03 12:00:00 1995",
       "h.example.edu", "/a"},
  };
  for (const Case& c : cases) check(parse_mac_line, c);
}

TEST(MacParser, YearsFromTheLogDateToThisCentury) {
  LogEntry entry;
  ASSERT_TRUE(parse_mac_line("12/21/26 08:30:00 OK host.example.net. :a\n", entry));
  EXPECT_EQ(entry.time.at(22), '2');
  EXPECT_EQ(entry.time.at(23), '6');
  EXPECT_EQ(entry_date_text(entry.time).view(), "12/21/26");
  EXPECT_EQ(read_date_text(entry_date_text(entry.time)).year, 2026);
  ASSERT_TRUE(parse_mac_line("07/03/95 12:00:00 OK host.example.net. :a\n", entry));
  EXPECT_EQ(read_date_text(entry_date_text(entry.time)).year, 1995);
}

TEST(MacParser, LongHostWordIsCutAndNeverSpillsIntoThePath) {
  std::string line = "07/03/95 12:00:00 OK ";
  line += std::string(100, 'h');
  line += " :";
  line += std::string(600, 'p');
  line += "\n";
  LogEntry entry;
  ASSERT_TRUE(parse_mac_line(line, entry));
  EXPECT_EQ(entry.host, std::string(kHostLimit - 1, 'h'));
  EXPECT_EQ(entry.request.size(), kRequestLimit);
  EXPECT_EQ(entry.request.substr(0, 2), "/p");
}

TEST(MacParser, RequestIsRewrittenIntoTheEntry) {
  // The request points into the entry's own buffer, not into the line.
  std::string line = "07/03/95 12:00:00 OK h.org. :a:b\n";
  LogEntry entry;
  ASSERT_TRUE(parse_mac_line(line, entry));
  line.assign(line.size(), 'z');
  EXPECT_EQ(entry.request, "/a/b");
}

TEST(GopherParser, Lines) {
  const Case cases[] = {
      // The process number after the time is passed over.
      {"Mon Jul 03 12:00:00 1995 4711 gopher.example.edu : Root Connection\n", true,
       "Mon Jul 03 12:00:00 1995", "gopher.example.edu", "Root Connection"},
      {"Tue Dec 15 22:10:00 2026 312 192.0.2.8 : retrieved file /pub/readme.txt\n", true,
       "Tue Dec 15 22:10:00 2026", "192.0.2.8", "/pub/readme.txt"},
      // A log written without the process number gives its first word.
      {"Mon Jul 03 12:00:00 1995 host.example.org : retrieved directory /\n", true,
       "Mon Jul 03 12:00:00 1995", "host.example.org", "/"},
      {"Mon Jul 03 12:00:00 1995  77  10.1.2.3 : retrieved file /a b?c\n", true,
       "Mon Jul 03 12:00:00 1995", "10.1.2.3", "/a b?c"},
      {"Mon Jul 03 12:00:00 1995 9 h : search /cat/index for gopher software\n", true,
       "Mon Jul 03 12:00:00 1995", "h", "/cat/index"},
      {"Mon Jul 03 12:00:00 1995 9 h : search /cat/index\n", true, "Mon Jul 03 12:00:00 1995", "h",
       "/cat/index"},
      // " for" at the very start: an empty request.
      {"Mon Jul 03 12:00:00 1995 9 h : search  for x\n", true, "Mon Jul 03 12:00:00 1995", "h", ""},
      // A " for" before the search words does not end the request.
      {"Mon Jul 03 12:00:00 1995 9 forest.org : search /idx\n", true, "Mon Jul 03 12:00:00 1995",
       "forest.org", "/idx"},
      {"Mon Jul 03 12:00:00 1995 9 h : retrieved range 0-99 of file /big/file.txt\n", true,
       "Mon Jul 03 12:00:00 1995", "h", "/big/file.txt"},
      {"Mon Jul 03 12:00:00 1995 9 h : Root Connection from afar\n", true,
       "Mon Jul 03 12:00:00 1995", "h", "Root Connection from afar"},
      // The last line of a file: nothing to drop.
      {"Mon Jul 03 12:00:00 1995 9 h : retrieved file /x", true, "Mon Jul 03 12:00:00 1995", "h",
       "/x"},
      {"Mon Jul 03 12:00:00 1995 9 h : range 0-9 /x\n", false},
      {"Mon Jul 03 12:00:00 1995 9 h : retrieved nothing\n", false},
      {"Mon Jul 03 12:00:00 1995 9 h : connection refused\n", false},
      {"mon Jul 03 12:00:00 1995 9 h : Root Connection\n", false},
      {"Mon Jul 3 12:00:00 1995 9 h : Root Connection\n", false},
      {"Mon Jul 03 12 00 00 1995 9 h Root Connection\n", false},  // no colon
      {"Mon Jul 03 12:00:00 1995\n", false},                      // 25 characters, no blank at 24
  };
  for (const Case& c : cases) check(parse_gopher_line, c);
}

TEST(GopherParser, WeekdayComesFromTheLine) {
  LogEntry entry;
  ASSERT_TRUE(parse_gopher_line("Sat Jul 08 12:00:00 1995 9 h : Root Connection\n", entry));
  EXPECT_EQ(entry.time.view().substr(0, 3), "Sat");
}

TEST(GopherParser, LongHostAndRequestAreCut) {
  std::string line = "Mon Jul 03 12:00:00 1995 9 ";
  line += std::string(90, 'h');
  line += " : retrieved file /";
  line += std::string(600, 'p');
  line += "\n";
  LogEntry entry;
  ASSERT_TRUE(parse_gopher_line(line, entry));
  EXPECT_EQ(entry.host, std::string(kHostLimit, 'h'));
  EXPECT_EQ(entry.request.size(), kRequestLimit);
}

}  // namespace
}  // namespace tallyweb
