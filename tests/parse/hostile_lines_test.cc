// The JSON-lines and W3C readers on damaged and hostile lines: each line is
// either an entry, with its fields inside what the line holds, or refused;
// nothing read past the line, no line lost, and the reader sound after.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse/json_lines.h"
#include "parse/w3c_format.h"

namespace tallyweb {
namespace {

JsonLineReader make_reader(std::string_view mapping) {
  JsonFieldMap map;
  std::string error;
  EXPECT_TRUE(compile_json_map(mapping, map, &error)) << error;
  return JsonLineReader(std::move(map));
}

// A line of the mapping below with `agent` as the text of the "ua" string.
std::string with_agent(std::string_view agent) {
  return "{\"ip\":\"h\",\"s\":200,\"ua\":\"" + std::string(agent) + "\"}";
}

TEST(HostileJsonLines, StringsDecodeOrTheLineIsRefused) {
  JsonLineReader reader = make_reader("client=ip status=s agent=ua");
  struct Case {
    std::string agent;  // as the line writes it
    bool read;
    std::string decoded = {};
  };
  const Case cases[] = {
      {R"(say \"hi\")", true, "say \"hi\""},
      {R"(a\\)", true, "a\\"},
      {R"(\\\")", true, "\\\""},
      {R"(\/\b\f\n\r\t)", true, "/\b\f\n\r\t"},
      {R"(\u00e9\u20ac)", true, "\xc3\xa9\xe2\x82\xac"},
      {R"(\ud83d\ude00)", true, "\xf0\x9f\x98\x80"},  // a surrogate pair
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf", true,
       "\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf"},  // U+D7FF U+E000 U+10FFFF
      {R"(\ud800)", false},                          // a lone surrogate
      {R"(\ude00\ud83d)", false},                    // a pair the wrong way round
      {R"(\x41)", false},                            // not a JSON escape
      {R"(\u12)", false},
      {"a\\", false},  // the quote escaped: the string never ends
      // Raw control characters, near the start and deep in a long string
      // (where the parser scans sixteen bytes at a time).
      {"tab\there", false},
      {"\x01", false},
      {"\x1a", false},
      {std::string(40, 'a') + "\x1a", false},
      {std::string(40, 'a') + "\x1e" + std::string(40, 'a'), false},
      {std::string(40, 'a') + "\x1f", false},
      {std::string(40, 'a') + "\x19", false},
      {std::string(40, 'a') + "\x7f", true, std::string(40, 'a') + "\x7f"},  // DEL is none
      {"\x80", false},      // a continuation byte alone
      {"\xc0\xaf", false},  // overlong
      {"\xe0\x80\xaf", false},
      {"\xf0\x80\x80\xaf", false},
      {"\xed\xa0\x80", false},      // a surrogate written as UTF-8
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"\xff", false},
      {"\xe2\x82", false},  // cut before the quote
      {"\xc3", false},
  };
  for (const Case& c : cases) {
    const std::string line = with_agent(c.agent);
    LogFields f;
    ASSERT_EQ(reader.read(line, f), c.read) << line;
    if (c.read) {
      EXPECT_EQ(f.agent, c.decoded) << line;
    }
  }
  // A sequence cut by the end of the line, past any quote.
  LogFields f;
  for (std::string_view end : {"\xf0", "\xf0\x9f", "\xf0\x9f\x98", "\xe2", "\xc3"})
    EXPECT_FALSE(reader.read("{\"ip\":\"h\",\"s\":200,\"ua\":\"" + std::string(end), f));
  EXPECT_TRUE(reader.read(with_agent("ok"), f));
}

// Numbers at mapped paths come back as the texts the fields take:
// integers exactly, fractions and exponents in fixed notation where a
// fraction may stand, and refused for statuses, counts and ports.
TEST(HostileJsonLines, NumbersBecomeTheTextsTheFieldsRead) {
  JsonLineReader reader = make_reader("client=ip status=s bytes=b? duration=d:s? time=t:epoch?");
  struct Case {
    std::string_view members;  // after "ip" and "s"
    bool read;
    std::string_view bytes = {};
    std::int64_t micros = -1;
    std::string_view stamp = {};
  };
  const Case cases[] = {
      {R"("b":18446744073709551615)", true, "18446744073709551615"},
      {R"("b":0)", true, "0"},
      {R"("b":-5)", false},
      {R"("b":5.0)", false},
      {R"("b":5e0)", false},
      {R"("b":18446744073709551616)", false},
      {R"("d":0.000003517)", true, {}, 3},
      {R"("d":1e-3)", true, {}, 1000},
      {R"("d":0.0E+00003517)", true, {}, 0},
      {R"("d":2)", true, {}, 2000000},
      {R"("d":1e400)", false},
      {R"("t":1742395338.3230798)", true, {}, -1, "xxx Mar 19 14:42:18 2025"},
      {R"("t":1742395338)", true, {}, -1, "xxx Mar 19 14:42:18 2025"},
      {R"("t":-1)", false},
  };
  for (const Case& c : cases) {
    const std::string line = R"({"ip":"h","s":200,)" + std::string(c.members) + "}";
    LogFields f;
    EntryTime stamp;
    ASSERT_EQ(reader.read(line, f, &stamp), c.read) << line;
    if (!c.read) continue;
    EXPECT_EQ(f.status, "200");
    EXPECT_EQ(f.bytes, c.bytes) << line;
    EXPECT_EQ(duration_micros(f.duration, f.duration_unit), c.micros) << line;
    EXPECT_EQ(stamp.view(), c.stamp) << line;
  }
  // A status is a whole number of three digits, or its text.
  LogFields f;
  for (std::string_view status : {"2e2", "200.0", "2000", "99", "-200"})
    EXPECT_FALSE(reader.read(R"({"ip":"h","s":)" + std::string(status) + "}", f)) << status;
  EXPECT_TRUE(reader.read(R"({"ip":"h","s":"404"})", f));
}

// Keys of one length with the same first and last bytes, at the top and
// nested, and a path named twice (the first entry takes it).
TEST(HostileJsonLines, KeysAlikeAreToldApart) {
  JsonLineReader reader =
      make_reader("client=aXb status=aYb agent=o.aXb referrer=o.aYb user=o.aYb? bytes=aZb?");
  LogFields f;
  ASSERT_TRUE(reader.read(R"({"aZb":"7","aYb":200,"o":{"aYb":"r","aXb":"u"},"aXb":"h"})", f));
  EXPECT_EQ(f.client, "h");
  EXPECT_EQ(f.status, "200");
  EXPECT_EQ(f.agent, "u");
  EXPECT_EQ(f.referrer, "r");
  EXPECT_EQ(f.user, "");
  EXPECT_EQ(f.bytes, "7");
  EXPECT_FALSE(reader.read(R"({"aYb":200,"o":{"aYb":"r","aXb":"u"},"axb":"h"})", f));
}

TEST(HostileJsonLines, CutAndMisshapenObjectsAreRefused) {
  JsonLineReader reader = make_reader("client=ip status=s agent=h.ua?");
  const std::string good = R"({"ip":"h","s":200,"h":{"ua":"x"}})";
  const std::string damaged[] = {
      R"({"ip":"h","s":200,"h":{"ua":"x"})",  // never ends
      R"({"ip":"h","s":200,"h":{"ua":"x)",
      R"({"ip":"h","s":200,"h":{"ua":)",
      R"({"ip":"h","s":200,"h":[)",
      R"({"ip":"h","s":200,)",
      R"({"ip":"h","s":200,})",  // a trailing comma
      R"({"ip":"h","s":200 "h":{}})",
      R"({"ip":"h","s":200,"h":{"ua":"x"}}})",
      R"({'ip':'h','s':200})",  // single quotes
      R"({ip:"h","s":200})",    // a bare key
      R"({"ip":"h","s":0200})",
      R"({"ip":"h","s":200,"h":{"ua":"x"}}{"ip":"h","s":200})",  // two objects on a line
      R"({"ip":"h","s":200,"h":{"ua":7}})",  // the optional field of the wrong type
      R"({"ip":"h","h":{"ua":"x"}})",        // the status missing
      R"({"ip":null,"s":200})",              // null: missing
      "\xef\xbb\xbf" + good,                 // a byte-order mark
  };
  LogFields f;
  for (const std::string& line : damaged) EXPECT_FALSE(reader.read(line, f)) << line;
  // Blanks around and between, and a CRLF ending, are JSON's own.
  EXPECT_TRUE(reader.read(" { \"ip\" : \"h\" ,\t\"s\" : 200 } \r\n", f));
  // A string where the optional path wants an object: the field is missing.
  ASSERT_TRUE(reader.read(R"({"ip":"h","s":200,"h":"text"})", f));
  EXPECT_TRUE(f.agent.empty());
  ASSERT_TRUE(reader.read(good + "\n", f));
  EXPECT_EQ(f.agent, "x");
}

TEST(HostileJsonLines, NestingIsBoundedWithoutDeepRecursion) {
  JsonLineReader reader = make_reader("client=ip status=s");
  const auto nested = [](std::size_t depth, std::string_view open, std::string_view close) {
    std::string line = R"({"ip":"h","s":200,"x":)";
    for (std::size_t i = 1; i < depth; ++i) line += open;
    line += "1";
    for (std::size_t i = 1; i < depth; ++i) line += close;
    return line + "}";
  };
  LogFields f;
  // The line's object and 63 inside it: 64 deep.
  EXPECT_TRUE(reader.read(nested(64, R"({"a":)", "}"), f));
  EXPECT_TRUE(reader.read(nested(64, "[", "]"), f));
  EXPECT_FALSE(reader.read(nested(65, R"({"a":)", "}"), f));
  EXPECT_FALSE(reader.read(nested(65, "[", "]"), f));
  // Far deeper than any stack could recurse; refused at the bound.
  EXPECT_FALSE(reader.read(nested(1000000, "[", "]"), f));
  EXPECT_FALSE(reader.read(nested(300000, R"({"a":)", "}"), f));
  EXPECT_FALSE(reader.read(R"({"ip":"h","s":200,"x":)" + std::string(1000000, '['), f));
  EXPECT_TRUE(reader.read(R"({"ip":"h","s":200})", f));
}

// Lines of every kind one after another: each is an entry or refused, and
// the count of each is as the lines are.
TEST(HostileJsonLines, EveryLineIsAnEntryOrRefused) {
  JsonLineReader reader = make_reader("client=ip status=s");
  std::string log;
  std::size_t want_entries = 0, lines = 0;
  for (int i = 0; i < 200; ++i) {
    const std::string good = R"({"ip":"h)" + std::to_string(i) + R"(","s":200})";
    switch (i % 4) {
      case 0:
        log += good;
        ++want_entries;
        break;
      case 1: log += good.substr(0, good.size() / 2); break;  // cut
      case 2: log += "\xff" + good; break;
      case 3: log += R"({"ip":"h","s":"x"})"; break;
    }
    log += '\n';
    ++lines;
  }
  std::size_t entries = 0, refused = 0;
  std::size_t start = 0;
  for (std::size_t end = log.find('\n'); end != std::string::npos; end = log.find('\n', start)) {
    LogFields f;
    if (reader.read(std::string_view(log).substr(start, end + 1 - start), f)) {
      ++entries;
      EXPECT_EQ(f.client.substr(0, 1), "h");
    } else {
      ++refused;
    }
    start = end + 1;
  }
  EXPECT_EQ(entries, want_entries);
  EXPECT_EQ(entries + refused, lines);
}

bool inside(std::string_view field, std::string_view line) {
  return field.empty() ||
         (field.data() >= line.data() && field.data() + field.size() <= line.data() + line.size());
}

TEST(HostileW3cLines, DamagedEntriesAreUnreadable) {
  const std::string layout =
      "#Fields: date time c-ip cs-method cs-uri-stem sc-status sc-bytes time-taken "
      "cs(User-Agent)\n";
  const std::string good = "2026-12-22 08:05:00 192.0.2.1 GET /a 200 512 15 Mozilla/5.0+(X11)\n";
  struct Case {
    std::string line;
    W3cLine want;
  };
  const Case cases[] = {
      {good, W3cLine::kEntry},
      {"2026-12-22 08:05:00 192.0.2.1 GET /a\"b\\ 200 512 15 say+\"hi\"\r\n", W3cLine::kEntry},
      {"2026-12-22 08:05:00 192.0.2.1 GET /\xff\xfe 200 512 15 \xc3\n", W3cLine::kEntry},
      {"2026-12-22 08:05:00 - - - - - - -\n", W3cLine::kEntry},
      {"2026-12-22 08:05:00 192.0.2.1 GET /a 200 512 15\n", W3cLine::kUnreadable},  // short
      {"2026-12-22 08:05:00 192.0.2.1 GET /a 200 512 15 ua extra\n", W3cLine::kUnreadable},
      {"2026-12-22 08:05:00 192.0.2.1 GET /a 200 512 15 ua \n", W3cLine::kUnreadable},
      {"2026-12-22  08:05:00 192.0.2.1 GET /a 200 512 15 ua\n", W3cLine::kUnreadable},
      {"2026-12-22 08:05:00 192.0.2.1 GET /a 2000 512 15 ua\n", W3cLine::kUnreadable},
      {"2026-12-22 08:05:00 192.0.2.1 GET /a 200 5x2 15 ua\n", W3cLine::kUnreadable},
      {"2026-12-22 08:05:00 192.0.2.1 GET /a 200 512 1.5.1 ua\n", W3cLine::kUnreadable},
      {"2026-12-22 08:05:00 192.0.2.1 G(T /a 200 512 15 ua\n", W3cLine::kUnreadable},
      {"2026-02-30 08:05:00 192.0.2.1 GET /a 200 512 15 ua\n", W3cLine::kUnreadable},
      {"2026-12-22 25:05:00 192.0.2.1 GET /a 200 512 15 ua\n", W3cLine::kUnreadable},
      {"2026-12-22 08:05 192.0.2.1 GET /a 200 512 15 ua\n", W3cLine::kUnreadable},
      {std::string("2026-12-22 08:05:00 192.0.2.1 GET /a 200 512 15 ua\0x\n", 52),
       W3cLine::kEntry},  // a NUL is a byte of the agent
      {"2026-12-22\t08:05:00 192.0.2.1 GET /a 200 512 15 ua\n", W3cLine::kUnreadable},
      {"\n", W3cLine::kUnreadable},
      {"", W3cLine::kUnreadable},
      {"        \n", W3cLine::kUnreadable},
      {"#Remark: anything \xff at all\n", W3cLine::kDirective},
  };
  W3cReader reader;
  LogFields f;
  ASSERT_EQ(reader.read(layout, f), W3cLine::kDirective);
  for (const Case& c : cases) {
    EntryTime stamp;
    EXPECT_EQ(reader.read(c.line, f, &stamp), c.want) << c.line;
    if (c.want == W3cLine::kEntry) {
      for (std::string_view v :
           {f.client, f.time, f.clock, f.method, f.path, f.status, f.bytes, f.duration, f.agent})
        EXPECT_TRUE(inside(v, c.line)) << c.line;
      EXPECT_EQ(stamp.view(), "xxx Dec 22 08:05:00 2026");
    }
  }
}

TEST(HostileW3cLines, LayoutsThatChangeOrCannotBe) {
  W3cReader reader;
  LogFields f;
  const std::string many = [] {
    std::string s = "#Fields:";
    for (std::size_t i = 0; i <= W3cReader::kMaxFields; ++i) s += " x-" + std::to_string(i);
    return s + "\n";
  }();
  struct Step {
    std::string line;
    W3cLine want;
    std::string_view client = {};
  };
  const Step steps[] = {
      {"2026-12-22 08:05:00 192.0.2.1\n", W3cLine::kUnreadable},  // no layout yet
      {"#Fields: date time c-ip\n", W3cLine::kDirective},
      {"2026-12-22 08:05:00 192.0.2.1\n", W3cLine::kEntry, "192.0.2.1"},
      {"#Fields: c-ip date time sc-status\r\n", W3cLine::kDirective},  // mid-log
      {"2026-12-22 08:05:00 192.0.2.1\n", W3cLine::kUnreadable},
      {"192.0.2.2 2026-12-22 08:05:00 404\n", W3cLine::kEntry, "192.0.2.2"},
      {many, W3cLine::kDirective},  // more names than a layout holds: none
      {"192.0.2.2 2026-12-22 08:05:00 404\n", W3cLine::kUnreadable},
      {"#Fields:\n", W3cLine::kDirective},
      {"192.0.2.2 2026-12-22 08:05:00 404\n", W3cLine::kUnreadable},
      {"#Fields:   date\ttime   c-ip  \n", W3cLine::kDirective},
      {"2026-12-22 08:05:00 192.0.2.3\n", W3cLine::kEntry, "192.0.2.3"},
      {"#Version: 1.0\n", W3cLine::kDirective},  // other directives keep the layout
      {"2026-12-22 08:05:00 192.0.2.4\n", W3cLine::kEntry, "192.0.2.4"},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(reader.read(s.line, f), s.want) << s.line;
    if (s.want == W3cLine::kEntry) {
      EXPECT_EQ(f.client, s.client) << s.line;
    }
  }
}

}  // namespace
}  // namespace tallyweb
