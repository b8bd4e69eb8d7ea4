#include <gtest/gtest.h>

#include <string>

#include "parse/parsers.h"
#include "support/parser_cases.h"

namespace tallyweb {
namespace {

using Case = testing::ParserCase;

void check(LogParser parser, const Case& c) { testing::check_parser_case(parser, c); }

TEST(NcsaParser, Lines) {
  const Case cases[] = {
      {"pc12.cs.example.edu [Mon Jul 03 12:00:00 1995] GET /docs/a.html HTTP/1.0\n", true,
       "Mon Jul 03 12:00:00 1995", "pc12.cs.example.edu", "/docs/a.html"},
      {"host.example.com [Tue Dec 22 09:15:00 2026] GET / HTTP/1.0\n", true,
       "Tue Dec 22 09:15:00 2026", "host.example.com", "/index.html"},
      {"192.0.2.4 [Sun Jan 04 00:00:01 2026] POST /cgi-bin/mail?to=x HTTP/1.0\n", true,
       "Sun Jan 04 00:00:01 2026", "192.0.2.4", "/cgi-bin/mail"},
      // A host followed directly by '[' ends there; a tab ends it too.
      {"host.example.com[Mon Jul 03 12:00:00 1995] GET /x\n", true, "Mon Jul 03 12:00:00 1995",
       "host.example.com", "/x"},
      {"tabbed.host\t[Mon Jul 03 12:00:00 1995] HEAD /x\n", true, "Mon Jul 03 12:00:00 1995",
       "tabbed.host", "/x"},
      // No host at all: the parser takes the line, the run refuses the host.
      {"[Mon Jul 03 12:00:00 1995] GET /x HTTP/1.0\n", true, "Mon Jul 03 12:00:00 1995", "", "/x"},
      {" [Mon Jul 03 12:00:00 1995] GET /x HTTP/1.0\n", true, "Mon Jul 03 12:00:00 1995", "", "/x"},
      // A longer bracket is cut to 26 characters, a shorter one taken as it is.
      {"h [Mon Jul 03 12:00:00 1995 extra] GET /x\n", true, "Mon Jul 03 12:00:00 1995 e", "h",
       "/x"},
      {"h [Mon Jul 03 12:00] GET /x HTTP/1.0\n", true, "Mon Jul 03 12:00", "h", "/x"},
      // No closing bracket after the time: it runs to the end of the line.
      {"h ] [Mon Jul 03 12:00:00 1995 GET /x\n", true, "Mon Jul 03 12:00:00 1995 G", "h", "/x"},
      {"h [Mon Jul 03 12:00:00 1995] PUT /x HTTP/1.0\n", false},
      {"h Mon Jul 03 12:00:00 1995] GET /x HTTP/1.0\n", false},
      {"h [Mon Jul 03 12:00:00 1995 GET /x HTTP/1.0\n", false},
      {"h [Mon Jul 03] GET /x\n", false},  // 22 characters
  };
  for (const Case& c : cases) check(parse_ncsa_line, c);
}

TEST(NcsaParser, LongHostIsCut) {
  std::string line(100, 'h');
  line += " [Mon Jul 03 12:00:00 1995] GET /x\n";
  LogEntry entry;
  ASSERT_TRUE(parse_ncsa_line(line, entry));
  EXPECT_EQ(entry.host.size(), kHostLimit);
  EXPECT_EQ(entry.time.view(), "Mon Jul 03 12:00:00 1995");
}

TEST(PlexusParser, Lines) {
  const Case cases[] = {
      {"mac1.example.edu Mon Jul 03 12:00:00 PDT 1995 GET /pub/a.html HTTP/1.0\n", true,
       "Mon Jul 03 12:00:00 1995", "mac1.example.edu", "/pub/a.html"},
      // Several blanks before the time; the zone never reaches the stamp.
      {"host.example.com    Wed Dec 24 18:30:05 CET 2025 GET / HTTP/1.0\n", true,
       "Wed Dec 24 18:30:05 2025", "host.example.com", "/index.html"},
      {"h Thu Jan 01 00:00:00 XYZ 2026 GET /s?q=1\n", true, "Thu Jan 01 00:00:00 2026", "h", "/s"},
      // A tab stays part of the host.
      {"tab\thost Mon Jul 03 12:00:00 EST 1995 POST /cgi-bin/f\n", true, "Mon Jul 03 12:00:00 1995",
       "tab\thost", "/cgi-bin/f"},
      // A leading blank gives an empty host; the time is found after it.
      {" Mon Jul 03 12:00:00 EST 1995 GET /x\n", true, "Mon Jul 03 12:00:00 1995", "", "/x"},
      // The year may be the last thing on the line, with or without newline
      // (the method word here stands in the host).
      {"GETTY Mon Jul 03 12:00:00 EST 1995", true, "Mon Jul 03 12:00:00 1995", "GETTY", "TY"},
      {"GETTY Mon Jul 03 12:00:00 EST 1995\n", true, "Mon Jul 03 12:00:00 1995", "GETTY", "TY"},
      {"-host Mon Jul 03 12:00:00 PDT 1995 GET /x\n", false},
      {"h Mon Jul 03 12:00:00 PDT 1995 PUT /x\n", false},
      {"h GET / Mon Jul 03\n", false},  // 19 characters
  };
  for (const Case& c : cases) check(parse_plexus_line, c);
}

TEST(PlexusParser, LineTooShortForTheTimeIsMalformed) {
  // Each line is long enough overall but ends before the year is complete.
  const Case cases[] = {
      {"GET.example.com Mon Jul 03 12:00:00 PDT 19\n", false},
      {"GET.example.com Mon Jul 03 12:00:00 PDT 199\n", false},
      {"GET.example.com Mon Jul 03 12:00:00 PDT 199", false},
      {"a-host-name-of-some-length.example.com GET /index\n", false},
      {"GET.example.com Mon Jul 03 12:00:00 PDT 1995\n", true, "Mon Jul 03 12:00:00 1995",
       "GET.example.com", ".example.com"},
  };
  for (const Case& c : cases) check(parse_plexus_line, c);
}

TEST(CernParser, Lines) {
  const Case cases[] = {
      {"Mon Jul 03 12:00:00 1995 128.141.1.1 GET /hypertext/WWW/a.html HTTP/1.0\n", true,
       "Mon Jul 03 12:00:00 1995", "128.141.1.1", "/hypertext/WWW/a.html"},
      {"Sat Nov 15 07:08:09 2025 192.0.2.33 GET / HTTP/1.0\n", true, "Sat Nov 15 07:08:09 2025",
       "192.0.2.33", "/index.html"},
      // Padding after the time is passed over, whatever its width.
      {"Mon Jul 03 12:00:00 1995    10.1.2.3 HEAD /x?y HTTP/1.0\n", true,
       "Mon Jul 03 12:00:00 1995", "10.1.2.3", "/x"},
      {"Mon Jul 03 12:00:00 1995 \t10.1.2.3 GET /x\n", true, "Mon Jul 03 12:00:00 1995", "10.1.2.3",
       "/x"},
      // The address ends at the first character that is not a digit or a dot.
      {"Mon Jul 03 12:00:00 1995 10.1.2.3:80 GET /x\n", true, "Mon Jul 03 12:00:00 1995",
       "10.1.2.3", "/x"},
      // A name instead of an address leaves the host empty (refused by the run).
      {"Mon Jul 03 12:00:00 1995 www.example.org GET /x\n", true, "Mon Jul 03 12:00:00 1995", "",
       "/x"},
      {"mon Jul 03 12:00:00 1995 10.1.2.3 GET /x\n", false},
      {"1995 Jul 03 12:00:00 Mon 10.1.2.3 GET /x\n", false},
      {"Mon Jul 3 12:00:00 1995 10.1.2.3 GET /x\n", false},  // position 24 is '1'
      {"Mon Jul 03 12:00:00 1995 10.1.2.3 PUT /x\n", false},
      {"Mon Jul 03 12:00:00 GET\n", false},  // 24 characters
  };
  for (const Case& c : cases) check(parse_cern_line, c);
}

TEST(CernParser, LongAddressRunIsCut) {
  std::string line = "Mon Jul 03 12:00:00 1995 ";
  line += std::string(120, '1');
  line += " GET /x\n";
  LogEntry entry;
  ASSERT_TRUE(parse_cern_line(line, entry));
  EXPECT_EQ(entry.host, std::string(80, '1'));
}

TEST(ServerParsers, StampIsFreshOnEveryLine) {
  LogEntry entry;
  ASSERT_TRUE(parse_ncsa_line("h [Mon Jul 03 12:00:00 1995 and more] GET /x\n", entry));
  ASSERT_TRUE(parse_ncsa_line("h [Tue Jul 04 01:02] GET /x\n", entry));
  EXPECT_EQ(entry.time.view(), "Tue Jul 04 01:02");
  EXPECT_EQ(std::string_view(entry.time.text.data(), 26), "Tue Jul 04 01:02          ");
}

TEST(ServerParsers, ServerTypePicksTheParser) {
  EXPECT_EQ(server_format("CERN", false).parser, &parse_cern_line);
  EXPECT_EQ(server_format("PLEXUS", false).parser, &parse_plexus_line);
  EXPECT_EQ(server_format("GOPHER", true).parser, &parse_common_line);
  EXPECT_EQ(server_format("GOPHER", true).server_type, "GOPHER");
}

}  // namespace
}  // namespace tallyweb
