// parse_common_line reads lines of the usual shape by a shortcut; every
// line must come out exactly as the format's rules read it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "parse/numeric_host.h"
#include "parse/parsers.h"
#include "util/ascii.h"

namespace tallyweb {
namespace {

// Parses `line` (copied to its exact size, so that a read past it shows
// under the sanitizers) both ways, from the same earlier state.
void expect_same_entry(std::string_view text) {
  SCOPED_TRACE(testing::PrintToString(std::string(text)));
  const std::string line(text);
  LogEntry quick, ruled;
  // What an earlier line left behind.
  ASSERT_TRUE(parse_common_line_by_rules(
      "old.host - - [09/Sep/1999:09:09:09 -0900] \"GET /old HTTP/1.0\" 200 99\n", ruled));
  ASSERT_TRUE(parse_common_line_by_rules(
      "old.host - - [09/Sep/1999:09:09:09 -0900] \"GET /old HTTP/1.0\" 200 99\n", quick));
  const bool quick_ok = parse_common_line(line, quick);
  const bool ruled_ok = parse_common_line_by_rules(line, ruled);
  ASSERT_EQ(quick_ok, ruled_ok);
  // Even a refused line leaves the same host, time and request: the
  // combined format reads them from a line refused for its status.
  EXPECT_EQ(quick.host, ruled.host);
  EXPECT_EQ(quick.time.text, ruled.time.text);
  EXPECT_EQ(quick.time.length, ruled.time.length);
  EXPECT_EQ(quick.request, ruled.request);
  EXPECT_EQ(quick.bytes, ruled.bytes);
  // What the parser says of the host holds.
  switch (quick.host_shape) {
    case HostShape::kUnknown: break;
    case HostShape::kName: EXPECT_FALSE(is_numeric_host(quick.host)); break;
    case HostShape::kAddress:
      EXPECT_TRUE(is_numeric_host(quick.host));
      EXPECT_FALSE(is_placeholder_address(quick.host));
      break;
  }
}

constexpr std::string_view kUsual =
    "199.72.81.55 - - [01/Jul/1995:00:00:01 -0400] \"GET /history/apollo/ HTTP/1.0\" 200 6245\n";

TEST(UsualShape, CraftedLinesReadAsTheRulesReadThem) {
  const std::string_view lines[] = {
      kUsual,
      "www.example.org - jo [22/Dec/2026:23:59:58 +0000] \"POST /cgi-bin/form HTTP/1.1\" 201 17\n",
      "a.com - - [01/Jul/1995:00:00:01 -0400] \"HEAD / HTTP/1.0\" 200 0\n",
      "a.com - - [01/Jul/1995:00:00:01 -0400] \"GET \" 200 1\n",
      "a.com - - [01/Jul/1995:00:00:01 -0400] \"GET /s?q=a+b HTTP/1.0\" 200 5\n",
      "a.com - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 304 0\n",
      "a.com - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 -\n",
      "a.com - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" - 77\n",
      "a.com - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200",
      "a.com - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 2000 1\n",
      "a.com - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 99999999999999999999999\n",
      "a.com - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 123456789012345678\n",
      "a.com - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 1234567890123456789\n",
      "a.com - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 12\"34\n",
      // Method words elsewhere in the line: the first GET counts, then the
      // first HEAD, then the first POST.
      "GETTY.example.com - - [01/Jul/1995:00:00:01 -0400] \"POST /form HTTP/1.0\" 200 1\n",
      "a.com - - [01/Jul/1995:00:00:01 -0400] \"HEAD /GET/x HTTP/1.0\" 200 1\n",
      "a.com - - [01/Jul/1995:00:00:01 -0400] \"POST /HEAD/x HTTP/1.0\" 200 1\n",
      "a.com - - [01/Jul/1995:00:00:01 -0400] \"POST /x HTTP/1.0\" 200 1 GET\n",
      "a.com - HEAD [01/Jul/1995:00:00:01 -0400] \"GET /x HTTP/1.0\" 200 1\n",
      "a.com - - [01/Jul/1995:00:00:01 -0400] \"PUT /x HTTP/1.0\" 200 1\n",
      "a.com - - [01/Jul/1995:00:00:01 -0400] \"GETS /x HTTP/1.0\" 200 1\n",
      "a.com - - [01/Jul/1995:00:00:01 -0400] \"GET\t/x HTTP/1.0\" 200 1\n",
      "a.com - - [01/Jul/1995:00:00:01 -0400] \"GET  /x HTTP/1.0\" 200 1\n",
      // Brackets and stamps off the usual shape.
      "a.com - - [01/Jul/1995:00:00:01 -0400 and more] \"GET /a HTTP/1.0\" 200 1\n",
      "a.com - - [02/Jan/2026] \"GET /a HTTP/1.0\" 200 1\n",
      "a.com - - [1995-07-01T08:09:36Z] \"GET /a HTTP/1.0\" 200 1\n",
      "a.com - - [01/Xyz/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 1\n",
      "a.com - - [01/jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 1\n",
      "a.com - ] [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 1\n",
      "a.com - - [01/Jul/1995:00:00:01 -0400]\"GET /a HTTP/1.0\" 200 1\n",
      "a.com - - [[01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 1\n",
      "a.com - - 01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 1\n",
      // Hosts: numeric, placeholder, IPv6, upper case, cut, odd.
      "10.0.0.5 - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 1\n",
      "0.0.0.0 - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 1\n",
      "00.0.0.0 - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 1\n",
      "1.2.3 - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 1\n",
      "1..2.3 - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 1\n",
      ".1.2.3 - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 1\n",
      "1.2.3.4. - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 1\n",
      "1234567.1234567.1.2 - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 1\n",
      "2001:db8::1 - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 1\n",
      "fe80::1%eth0 - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 1\n",
      "Proxy.Example.COM - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 1\n",
      "tab.host\t- - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 3\n",
      " - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 3\n",
      "- - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 1\n",
      "a[b.com - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 1\n",
      "h [01/Jan/1995] \"GET\" 200 \n",
  };
  for (std::string_view line : lines) expect_same_entry(line);
  // The shortcut is taken (only it says what the host is).
  LogEntry entry;
  ASSERT_TRUE(parse_common_line(kUsual, entry));
  EXPECT_EQ(entry.host_shape, HostShape::kAddress);
  ASSERT_TRUE(parse_common_line(lines[1], entry));
  EXPECT_EQ(entry.host_shape, HostShape::kName);

  // Hosts of every length around the blocks of sixteen and the cut at 80.
  for (std::size_t n = 1; n <= 100; ++n) {
    std::string line(n, 'h');
    if (n > 3) line[n / 2] = '.';
    line += kUsual.substr(kUsual.find(' '));
    expect_same_entry(line);
  }
  // Requests of every length up to the cut and beyond it.
  for (std::size_t n = 0; n <= 520; n += n < 40 ? 1 : 37) {
    std::string line(kUsual.substr(0, kUsual.find("/history")));
    line += std::string(n, 'p');
    line += " HTTP/1.0\" 200 7\n";
    expect_same_entry(line);
  }
}

// Each character of usual lines replaced by characters the rules look
// for, and each dropped: whatever the shortcut takes for the usual shape
// must still read as the rules read it.
TEST(UsualShape, EveryChangedCharacterReadsAsTheRulesReadIt) {
  const std::string_view bases[] = {
      kUsual,
      "a.b - u [31/Dec/2025:23:59:59 +0100] \"HEAD /x.html HTTP/1.0\" 299 1\n",
      "cache-e3.fw.sun.com - - [01/Jul/1995:00:04:28 -0400] \"POST /cgi-bin/a?b HTTP/1.0\" 200 -",
  };
  constexpr std::string_view kReplacements("  \t\n\r[]\"GETHADPOS?-+:/09xZ.", 28);
  for (std::string_view base : bases) {
    for (std::size_t at = 0; at < base.size(); ++at) {
      for (char c : kReplacements) {
        std::string line(base);
        line[at] = c;
        expect_same_entry(line);
      }
      std::string line(base);
      line[at] = '\0';
      expect_same_entry(line);
      line = std::string(base);
      line.erase(at, 1);
      expect_same_entry(line);
      expect_same_entry(base.substr(0, at));
    }
  }
}

TEST(UsualShape, LogsOfTheTestDataReadAsTheRulesReadThem) {
  std::size_t lines = 0;
  for (const auto& file : std::filesystem::recursive_directory_iterator(
           std::string(TALLYWEB_SOURCE_DIR) + "/tests/data")) {
    if (!file.is_regular_file() || file.path().extension() != ".log") continue;
    std::ifstream in(file.path(), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string_view rest = text;
    while (!rest.empty()) {
      std::size_t end = rest.find('\n');
      end = end == std::string_view::npos ? rest.size() : end + 1;
      expect_same_entry(rest.substr(0, end));
      rest.remove_prefix(end);
      ++lines;
    }
  }
  EXPECT_GT(lines, 20000u);
}

}  // namespace
}  // namespace tallyweb
