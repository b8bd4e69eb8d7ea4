#include "parse/combined_format.h"

#include <gtest/gtest.h>

#include <fstream>
// g++ 12 warns falsely inside <regex> when built with the sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#include <string>
#include <vector>

#include "parse/field_entry.h"
#include "parse/numeric_host.h"
#include "parse/parsers.h"
#include "util/ascii.h"

namespace tallyweb {
namespace {

struct Case {
  std::string_view line;
  bool ok;
  bool status_well_formed;
  int status = 0;
  std::int64_t bytes = 0;
  std::string_view host = {};
  std::string_view request = {};
  std::string_view referrer = {};
  std::string_view agent = {};
  int extra_fields = 0;
};

constexpr char kHostile[] =
    "h - - [22/Dec/2026:08:05:00 +0000] \"GET /a HTTP/1.1\" 200 5 \"\x1b[2J\" \"a\0b\x07\"\n";

const Case kCases[] = {
    // Apache's combined format, as its manual shows it.
    {"127.0.0.1 - frank [10/Oct/2000:13:55:36 -0700] \"GET /apache_pb.gif HTTP/1.0\" 200 2326 "
     "\"http://www.example.com/start.html\" \"Mozilla/4.08 [en] (Win98; I ;Nav)\"\n",
     true, true, 200, 2326, "127.0.0.1", "/apache_pb.gif", "http://www.example.com/start.html",
     "Mozilla/4.08 [en] (Win98; I ;Nav)", 2},
    // nginx's default, and nginx with the forwarded-for address after it.
    {"203.0.113.9 - - [22/Dec/2026:08:05:00 +0000] \"GET /index.html HTTP/1.1\" 200 612 \"-\" "
     "\"curl/8.5.0\"\n",
     true, true, 200, 612, "203.0.113.9", "/index.html", "-", "curl/8.5.0", 2},
    {"203.0.113.9 - - [22/Dec/2026:08:05:00 +0000] \"GET /a HTTP/1.1\" 200 1 \"-\" \"ua\" "
     "\"198.51.100.7\"\n",
     true, true, 200, 1, "203.0.113.9", "/a", "-", "ua", 3},
    {"h - - [22/Dec/2026:08:05:00 +0000] \"GET /a HTTP/1.1\" 200 1 \"r\" \"u\" \"x\" \"y\" \"z\"\n",
     true, true, 200, 1, "h", "/a", "r", "u", 5},
    // The common format alone, with or without a newline or with CR LF.
    {"host.example.com - - [01/Jul/1995:00:00:01 -0400] \"GET /a.html HTTP/1.0\" 200 6245\n", true,
     true, 200, 6245, "host.example.com", "/a.html", "", "", 0},
    {"h - - [22/Dec/2026:08:05:00 +0000] \"GET /a HTTP/1.1\" 200 7 \"-\" \"ua\"", true, true, 200,
     7, "h", "/a", "-", "ua", 2},
    {"h - - [22/Dec/2026:08:05:00 +0000] \"GET /a HTTP/1.1\" 200 7 \"-\" \"ua\"\r\n", true, true,
     200, 7, "h", "/a", "-", "ua", 2},
    {"h - - [22/Dec/2026:08:05:00 +0000] \"GET /a HTTP/1.1\" 200 7\t\"-\"\t\"ua\"  \n", true, true,
     200, 7, "h", "/a", "-", "ua", 2},
    // Statuses: other than 2xx is malformed but well formed for the status
    // listing; "-" is accepted with no status, as the common format does.
    {"h - - [22/Dec/2026:08:05:00 +0000] \"GET /a HTTP/1.1\" 304 - \"-\" \"ua\"\n", false, true,
     304, 0, "h", "/a", "-", "ua", 2},
    {"h - - [22/Dec/2026:08:05:00 +0000] \"GET /favicon.ico HTTP/1.0\" 404 173 \"-\" \"ua\"\n",
     false, true, 404, 173, "h", "/favicon.ico", "-", "ua", 2},
    {"h - - [22/Dec/2026:08:05:00 +0000] \"POST /cgi HTTP/1.0\" 500 12\n", false, true, 500, 12,
     "h", "/cgi", "", "", 0},
    {"h - - [22/Dec/2026:08:05:00 +0000] \"GET /ws HTTP/1.1\" 101 0 \"-\" \"ua\"\n", false, true,
     101, 0, "h", "/ws", "-", "ua", 2},
    {"h - - [22/Dec/2026:08:05:00 +0000] \"GET /a HTTP/1.1\" - 5 \"-\" \"ua\"\n", true, true, 0, 5,
     "h", "/a", "-", "ua", 2},
    {"h - - [22/Dec/2026:08:05:00 +0000] \"GET /a HTTP/1.1\" 600 5 \"-\" \"ua\"\n", false, false},
    {"h - - [22/Dec/2026:08:05:00 +0000] \"GET /a HTTP/1.1\" 2000 5 \"-\" \"ua\"\n", false, false},
    // Escapes as the servers write them.
    {"h - - [22/Dec/2026:08:05:00 +0000] \"GET /a HTTP/1.1\" 200 5 \"-\" "
     "\"Mozilla \\\"quoted\\\" x\"\n",
     true, true, 200, 5, "h", "/a", "-", "Mozilla \\\"quoted\\\" x", 2},
    {"h - - [22/Dec/2026:08:05:00 +0000] \"GET /a HTTP/1.1\" 200 5 \"http://x/\\\\\" \"ua\"\n",
     true, true, 200, 5, "h", "/a", "http://x/\\\\", "ua", 2},
    {"h - - [22/Dec/2026:08:05:00 +0000] \"GET /a\\\"b HTTP/1.1\" 200 5 \"-\" \"ua\"\n", true, true,
     200, 5, "h", "/a\\", "-", "ua", 2},
    {"h - - [22/Dec/2026:08:05:00 +0000] \"GET /a HTTP/1.1\" 200 5 \"\" \"\"\n", true, true, 200, 5,
     "h", "/a", "", "", 2},
    // Cut lines and stray text.
    {"h - - [22/Dec/2026:08:05:00 +0000] \"GET /a HTTP/1.1\" 200 5 \"-\" \"Mozilla/5.0 (Win", false,
     false},
    {"h - - [22/Dec/2026:08:05:00 +0000] \"GET /a HTTP/1.1\" 200 5 \"-\n", false, false},
    {"h - - [22/Dec/2026:08:05:00 +0000] \"GET /a HTTP/1.1\" 200 5 \"-\" \"ua\\\"\n", false, false},
    {"h - - [22/Dec/2026:08:05:00 +0000] \"GET /a HTTP/1.1\" 200 5 \"-\" \"ua\" rt=0.003\n", false,
     false},
    {"h - - [22/Dec/2026:08:05:00 +0000] \"GET /a HTTP/1.1\" 200 5\"-\" \"ua\"\n", false, false},
    {"h - - [22/Dec/2026:08:05:00 +0000] \"GET /a HTTP/1.1\" 200 5 \"-\"\"ua\"\n", false, false},
    {"h - - [22/Dec/2026:08:05:00 +0000] \"GET /a HTTP/1.1\" 200 5 \"-\" \"ua\"\nmore", false,
     false},
    // Fields the common format refuses.
    {"- - - [22/Dec/2026:08:05:00 +0000] \"GET /a HTTP/1.1\" 200 5 \"-\" \"ua\"\n", false, false},
    {"h - - 22/Dec/2026:08:05:00 +0000 \"GET /a HTTP/1.1\" 200 5 \"-\" \"ua\"\n", false, false},
    {"h - - [22/Dec/2026:08:05:00 +0000] \"-\" 408 - \"-\" \"-\"\n", false, false},
    // A method word in the agent is not the request's.
    {"h - - [22/Dec/2026:08:05:00 +0000] \"FOO /x HTTP/1.1\" 200 5 \"-\" \"GET it\"\n", false,
     false},
    // Hostile bytes pass through as they are; the reports show them safely.
    {std::string_view(kHostile, sizeof kHostile - 1), true, true, 200, 5, "h", "/a", "\x1b[2J",
     std::string_view("a\0b\x07", 4), 2},
    // A virtual host before the client is read as the host.
    {"example.com:443 192.0.2.1 - - [22/Dec/2026:08:05:00 +0000] \"GET / HTTP/1.1\" 200 5 \"-\" "
     "\"ua\"\n",
     true, true, 200, 5, "example.com:443", "/index.html", "-", "ua", 2},
};

// The line as the common format would see it: cut before its first quoted
// field after the request, with a newline.
std::string common_part(std::string_view line, const CombinedFields& fields) {
  if (fields.extra_fields == 0) return std::string(line);
  const std::size_t referrer_at = static_cast<std::size_t>(fields.referrer.data() - line.data());
  std::string common(line.substr(0, referrer_at - 1));
  while (!common.empty() && (common.back() == ' ' || common.back() == '\t')) common.pop_back();
  return common + "\n";
}

// The combined parser agrees with the common parser on the common part:
// the same verdict and the same host, time, request and byte count; and a
// line refused only for its status is accepted with the status made 200.
void check_against_common_parser(std::string_view line) {
  SCOPED_TRACE(std::string(line.substr(0, 200)));
  LogEntry entry;
  CombinedFields fields;
  const bool ok = parse_combined_line(line, entry, fields);
  // A line refused for its quoted fields, or for the common part, is not
  // compared: the two reasons cannot be told apart from outside.
  if (!ok && !fields.status_well_formed) return;
  const std::string common = common_part(line, fields);
  LogEntry expected;
  EXPECT_EQ(parse_common_line(common, expected), ok);
  std::string as_200 = common;
  if (fields.status_well_formed && !ok) {
    const std::size_t status_at = as_200.rfind('"') + 2;
    as_200.replace(status_at, 3, "200");
    ASSERT_TRUE(parse_common_line(as_200, expected)) << as_200;
  }
  if (!fields.status_well_formed) return;
  EXPECT_EQ(entry.host, expected.host);
  EXPECT_EQ(entry.time.view(), expected.time.view());
  EXPECT_EQ(entry.request, expected.request);
  EXPECT_EQ(entry.bytes, expected.bytes);
  EXPECT_EQ(fields.bytes, expected.bytes);
}

TEST(CombinedParser, LineShapes) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.line));
    LogEntry entry;
    CombinedFields fields;
    EXPECT_EQ(parse_combined_line(c.line, entry, fields), c.ok);
    EXPECT_EQ(parse_combined_entry(c.line, entry), c.ok);
    ASSERT_EQ(fields.status_well_formed, c.status_well_formed);
    if (!c.status_well_formed) continue;
    EXPECT_EQ(fields.status, c.status);
    EXPECT_EQ(fields.bytes, c.bytes);
    EXPECT_EQ(entry.bytes, c.bytes);
    EXPECT_EQ(entry.host, c.host);
    EXPECT_EQ(entry.request, c.request);
    EXPECT_EQ(fields.referrer, c.referrer);
    EXPECT_EQ(fields.agent, c.agent);
    EXPECT_EQ(fields.extra_fields, c.extra_fields);
  }
}

// -Mc is the combined preset read by these rules: the reader of the
// formats given by a description then reads every line as the parser does,
// the forwarded-for switch aside, where the preset alone reads any method.
TEST(CombinedParser, CombinedPresetWithItsRulesReadsAsTheParser) {
  FieldFormat mc;
  compile_combined_field_format(mc);
  EXPECT_TRUE(mc.common_format_rules);
  FieldEntryReader reader(mc, true);
  const std::string_view more[] = {
      "h - - [22/Dec/2026:08:05:00 +0000] \"PUT /p HTTP/1.1\" 201 5 \"-\" \"ua\"\n",
      "h - - [22/Dec/2026:08:05:00 +0000] \"OPTIONS * HTTP/1.1\" 200 0 \"-\" \"ua\"\n",
      "h - - [22/Dec/2026:08:05:00 +0000] \"PUT /GET/x HTTP/1.1\" 200 5 \"-\" \"ua\"\n",
      "h - - [22/Dec/2026:08:05:00 +0000] \"\\x16\\x03\" 400 0 \"-\" \"-\"\n",
  };
  std::vector<std::string_view> lines(std::begin(more), std::end(more));
  for (const Case& c : kCases) lines.push_back(c.line);
  for (std::string_view line : lines) {
    SCOPED_TRACE(std::string(line));
    LogEntry want, got;
    CombinedFields want_fields, got_fields;
    FieldExtras extras;
    const bool ok = parse_combined_line(line, want, want_fields);
    ASSERT_EQ(reader.read(line, got, got_fields, extras), ok);
    ASSERT_EQ(got_fields.status_well_formed, want_fields.status_well_formed);
    EXPECT_TRUE(extras.vhost.empty());
    EXPECT_EQ(extras.duration, -1);
    if (!ok && !want_fields.status_well_formed) continue;
    EXPECT_EQ(got.host, want.host);
    EXPECT_EQ(got.time.view(), want.time.view());
    EXPECT_EQ(got.request, want.request);
    EXPECT_EQ(got.bytes, want.bytes);
    EXPECT_EQ(got_fields.status, want_fields.status);
    EXPECT_EQ(got_fields.referrer, want_fields.referrer);
    EXPECT_EQ(got_fields.agent, want_fields.agent);
    EXPECT_EQ(got_fields.extra_fields, want_fields.extra_fields);
  }
  // The preset alone takes the PUT line; -Mc, as the parser, does not.
  FieldFormat preset;
  std::string error;
  ASSERT_TRUE(compile_field_format("combined", preset, error));
  FieldEntryReader any_method(preset, false);
  LogEntry entry;
  CombinedFields fields;
  FieldExtras extras;
  EXPECT_TRUE(any_method.read(more[0], entry, fields, extras));
  EXPECT_FALSE(reader.read(more[0], entry, fields, extras));
}

// A format reader says what its host's characters show, as the combined
// parser does: a name, an address that is no placeholder, or nothing; the
// reader's own tests agree with what it says.
TEST(FieldEntryReader, HostShapeAgreesWithTheHostTests) {
  FieldFormat preset;
  std::string error;
  ASSERT_TRUE(compile_field_format("combined", preset, error));
  FieldEntryReader reader(preset, false);
  const std::pair<std::string_view, HostShape> cases[] = {
      {"10.0.0.1", HostShape::kAddress},
      {"203.165.191.210", HostShape::kAddress},
      {"00.0.0.1", HostShape::kAddress},
      {"0.0.0.0", HostShape::kUnknown},
      {"00.00.0.0", HostShape::kUnknown},
      {"1.2.3", HostShape::kUnknown},
      {"1.2.3.4.5", HostShape::kUnknown},
      {"1..2.3", HostShape::kUnknown},
      {".1.2.3", HostShape::kUnknown},
      {"1.2.3.4.", HostShape::kUnknown},
      {"::1", HostShape::kUnknown},
      {"1.2.3.4:80", HostShape::kUnknown},
      {"fe80::1%eth0", HostShape::kUnknown},
      {"h.example.com", HostShape::kName},
      {"10.0.0.1x", HostShape::kName},
      {"10.0.0.1-", HostShape::kName},
      {"12345", HostShape::kUnknown},
      // Across the eighth byte, and past the sixteenth.
      {"1234567..1.2", HostShape::kUnknown},
      {"1.2.34567890123.", HostShape::kUnknown},
      {"100.100.100.100", HostShape::kAddress},
      {"1.2.3.456789012345", HostShape::kUnknown},
      {"crawl-66-249-66-1.googlebot.com", HostShape::kName},
      {"abcdefghijklmnopq:1", HostShape::kUnknown},
  };
  for (const auto& [host, shape] : cases) {
    SCOPED_TRACE(std::string(host));
    const std::string line = std::string(host) +
                             " - - [22/Dec/2026:08:05:00 +0000] \"GET /p HTTP/1.1\" 200 5 \"-\" "
                             "\"ua\"\n";
    LogEntry entry;
    CombinedFields fields;
    FieldExtras extras;
    ASSERT_TRUE(reader.read(line, entry, fields, extras));
    EXPECT_EQ(entry.host, host);
    EXPECT_EQ(entry.host_shape, shape);
    if (shape == HostShape::kAddress) {
      EXPECT_TRUE(is_numeric_host(host) && !is_placeholder_address(host));
    }
    if (shape == HostShape::kName) {
      EXPECT_FALSE(is_numeric_host(host));
    }
  }
}

TEST(CombinedParser, StampAsTheCommonFormatWritesIt) {
  LogEntry entry;
  CombinedFields fields;
  ASSERT_TRUE(parse_combined_line(kCases[0].line, entry, fields));
  EXPECT_EQ(entry.time.view(), "xxx Oct 10 13:55:36 2000");
}

TEST(CombinedParser, CommonPartReadsAsTheCommonFormat) {
  for (const Case& c : kCases) check_against_common_parser(c.line);
  // Lines the common format reads loosely stay exactly as loose.
  const std::string_view loose[] = {
      "host - \"bob\" [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 10\n",
      "host - - [01/Jul/1995:00:00:01 -0400] \"GET /a HTTP/1.0\" 200 abc\n",
      "host - - [01/Jul/1995:00:00:01 -0400] \"GET /a\\\" 200 10\n",
      "host - - [01/Jul/1995 \"GET /a HTTP/1.0\" 200 10\n",
      "host - - [01/Jul/1995:00:00:01 -0400] GET /a HTTP/1.0 200 10\n",
  };
  for (std::string_view line : loose) {
    LogEntry a, b;
    CombinedFields fields;
    EXPECT_EQ(parse_combined_line(line, a, fields), parse_common_line(line, b)) << line;
  }
}

TEST(CombinedParser, LongAgentIsKeptWhole) {
  const std::string agent(10 * 1024, 'A');
  const std::string line = "h - - [22/Dec/2026:08:05:00 +0000] \"GET /a HTTP/1.1\" 200 5 \"-\" \"" +
                           agent + "\" \"" + agent + "\"\n";
  LogEntry entry;
  CombinedFields fields;
  ASSERT_TRUE(parse_combined_line(line, entry, fields));
  EXPECT_EQ(fields.agent, agent);
  EXPECT_EQ(fields.extra_fields, 3);
  // Many backslashes and quotes do not slow the field scan or confuse it.
  std::string escapes;
  for (int i = 0; i < 5000; ++i) escapes += "\\\"\\\\";
  const std::string hostile =
      "h - - [22/Dec/2026:08:05:00 +0000] \"GET /a HTTP/1.1\" 200 5 \"" + escapes + "\" \"ua\"\n";
  ASSERT_TRUE(parse_combined_line(hostile, entry, fields));
  EXPECT_EQ(fields.referrer, escapes);
  EXPECT_EQ(fields.agent, "ua");
}

// Every line of real combined logs is well formed; its status, bytes,
// referrer and agent agree with a separate reading by regular expression,
// and the common parser agrees with the common part.
TEST(CombinedParser, RealLogs) {
  const std::regex combined(
      R"re(^\S+ \S+ \S+ \[[^\]]+\] "(?:[^"\\]|\\.)*" (\d{3}) (\d+|-) "((?:[^"\\]|\\.)*)" "((?:[^"\\]|\\.)*)"( "(?:[^"\\]|\\.)*")*\r?\n?$)re");
  for (const char* name : {"semicomplete-2015.log", "antlr-2003.log", "logstalgia-2009.log"}) {
    SCOPED_TRACE(name);
    std::ifstream in(std::string(TALLYWEB_SOURCE_DIR) + "/tests/data/combined/" + name);
    int lines = 0, accepted = 0;
    for (std::string line; std::getline(in, line);) {
      if (!in.eof()) line += '\n';
      ++lines;
      SCOPED_TRACE(line);
      std::smatch match;
      ASSERT_TRUE(std::regex_match(line, match, combined));
      LogEntry entry;
      CombinedFields fields;
      const int status = std::stoi(match[1]);
      const bool ok = parse_combined_line(line, entry, fields);
      EXPECT_EQ(ok, status >= 200 && status <= 299);
      accepted += ok;
      ASSERT_TRUE(fields.status_well_formed);
      EXPECT_EQ(fields.status, status);
      EXPECT_EQ(fields.bytes, match[2] == "-" ? 0 : std::stoll(match[2]));
      EXPECT_EQ(fields.referrer, match[3].str());
      EXPECT_EQ(fields.agent, match[4].str());
      check_against_common_parser(line);
    }
    EXPECT_GT(lines, 60);
    EXPECT_LT(accepted, lines) << "the sample holds other statuses too";
  }
}

// The showcase sample reads with every line well formed, IPv6 hosts too.
TEST(CombinedParser, ShowcaseSample) {
  std::ifstream in(std::string(TALLYWEB_SOURCE_DIR) + "/examples/showcase-combined.log");
  int lines = 0, accepted = 0, with_agent = 0;
  for (std::string line; std::getline(in, line);) {
    line += '\n';
    ++lines;
    LogEntry entry;
    CombinedFields fields;
    accepted += parse_combined_line(line, entry, fields);
    ASSERT_TRUE(fields.status_well_formed) << line;
    with_agent += !fields.agent.empty();
  }
  EXPECT_GT(lines, 2000);
  EXPECT_EQ(with_agent, lines);
  EXPECT_LT(accepted, lines);
}

// Quoted fields made of letters, backslashes and quotes in every mix: the
// referrer and agent read are the ones a character-by-character scan finds
// (\" and \\ are escapes, any other backslash is itself).
TEST(CombinedParser, EscapesInEveryMix) {
  auto closing = [](const std::string& text, std::size_t open) {
    for (std::size_t i = open + 1; i < text.size(); ++i) {
      if (text[i] == '\\') {
        if (i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) ++i;
      } else if (text[i] == '"') {
        return i;
      }
    }
    return std::string::npos;
  };
  const std::string head = "192.0.2.1 - - [01/Jul/1995:00:00:01 -0400] \"GET /p HTTP/1.0\" 200 10 ";
  const char alphabet[] = {'a', '\\', '"'};
  std::uint32_t seed = 12345;
  for (int round = 0; round < 20000; ++round) {
    std::string field;
    const int length = static_cast<int>(seed % 7);
    for (int i = 0; i < length; ++i) {
      seed = seed * 1103515245u + 12345u;
      field += alphabet[(seed >> 16) % 3];
    }
    seed = seed * 1103515245u + 12345u;
    const std::string line = head + "\"" + field + "\" \"agent\"\n";
    LogEntry entry;
    CombinedFields fields;
    const bool parsed = parse_combined_line(line, entry, fields);
    const std::size_t open = head.size();
    const std::size_t close = closing(line, open);
    // The field closes where the scan says; the rest must be " "agent"\n.
    const bool expected =
        close != std::string::npos && line.compare(close, std::string::npos, "\" \"agent\"\n") == 0;
    ASSERT_EQ(parsed, expected) << line;
    if (parsed) {
      EXPECT_EQ(fields.referrer, line.substr(open + 1, close - open - 1)) << line;
      EXPECT_EQ(fields.agent, "agent") << line;
    }
  }
}

}  // namespace
}  // namespace tallyweb
