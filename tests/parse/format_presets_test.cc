/*
 * Runs the named log formats over sample lines and compares the fields that come out. A preset
 * name leads to a compiled plan for read_log_fields or to a key map for JsonLineReader, while
 * W3cReader learns its layout from the log's own directives and so depends on the order of lines.
 * These readers fill a LogFields and, where asked, an EntryTime; duration_micros then turns the
 * time text and its unit into microseconds. The last test goes the other way and has
 * choose_log_format name the format from the lines.
 */
#include "parse/format_presets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse/format_test_support.h"
#include "parse/json_lines.h"
#include "parse/w3c_format.h"

namespace tallyweb {
namespace {

// Text presets must yield a plan and JSON presets a key map; a preset of another kind is just
// looked up by name. Comparing addresses also keeps names unique: with two presets of one name,
// the lookup could return one of them at most, and the other would fail.
TEST(FormatPresets, EveryPresetCompiles) {
  for (const FormatPreset& p : format_presets()) {
    if (p.kind == PresetKind::kText) {
      EXPECT_NE(preset_plan(p.name), nullptr) << p.name;
    } else if (p.kind == PresetKind::kJson) {
      EXPECT_NE(preset_json_map(p.name), nullptr) << p.name;
    }
    EXPECT_EQ(find_format_preset(p.name), &p);
  }
  EXPECT_EQ(find_format_preset("nosuch"), nullptr);
  // The name exists but belongs to a JSON preset, so asking for a text plan gives null, not a plan
  // of the wrong kind.
  EXPECT_EQ(preset_plan("caddy_json"), nullptr);
}

// Each text preset on the lines its server writes (tests/data/formats,
// SOURCES.md there): every line read, and the fields of the first.
TEST(FormatPresets, TextPresetsReadTheirServersLines) {
  // The defaults serve formats that log no time taken: the duration text stays empty and
  // duration_micros answers -1 for it, which keeps "no time" apart from a time of 0.
  struct Case {
    std::string_view preset, file;
    std::string_view client, path, status, bytes, agent, stamp;
    std::string_view duration = {};
    std::int64_t micros = -1;
  };
  // The unit comes from the preset, not from the text: "2" in the traefik row is milliseconds and
  // makes 2000, "0.004" in the ingress_nginx row is seconds and makes 4000. The weekday in a stamp
  // reads "xxx".
  const Case cases[] = {
      {"combined", "formats/apache-combined.log", "127.0.0.1", "/apache_pb.gif", "200", "2326",
       "Mozilla/4.08 [en] (Win98; I ;Nav)", "xxx Oct 10 13:55:36 2000"},
      {"nginx_combined", "formats/apache-combined.log", "127.0.0.1", "/apache_pb.gif", "200",
       "2326", "Mozilla/4.08 [en] (Win98; I ;Nav)", "xxx Oct 10 13:55:36 2000"},
      {"traefik", "formats/traefik.log", "111.111.133.18", "/", "200", "1022",
       "Scalyr-monitor; https://www.scalyr.com/help/monitors", "xxx Sep 27 18:25:09 2018", "2",
       2000},
      {"ingress_nginx", "formats/ingress-nginx.log", "10.244.0.1", "/api/v1/items?page=2", "200",
       "512", "kube-probe/1.29", "xxx Dec 22 08:05:00 2026", "0.004", 4000},
      {"nginx_timing", "formats/nginx-timing.log", "203.0.113.9", "/index.html", "200", "612",
       "curl/8.5.0", "xxx Dec 22 08:05:00 2026", "0.001", 1000},
  };
  for (const Case& c : cases) {
    const FormatPlan* plan = preset_plan(c.preset);
    ASSERT_NE(plan, nullptr) << c.preset;
    const std::vector<std::string> lines = data_lines(std::string(c.file));
    // Without this an empty sample would pass the loop below unnoticed, and lines[0] further down
    // would reach past the end.
    ASSERT_FALSE(lines.empty()) << c.file;
    for (const std::string& line : lines) {
      LogFields f;
      EXPECT_TRUE(read_log_fields(*plan, line, f)) << c.preset << ": " << line;
    }
    LogFields f;
    EntryTime stamp;
    ASSERT_TRUE(read_log_fields(*plan, lines[0], f, &stamp));
    EXPECT_EQ(f.client, c.client) << c.preset;
    EXPECT_EQ(f.path, c.path) << c.preset;
    EXPECT_EQ(f.status, c.status) << c.preset;
    EXPECT_EQ(f.bytes, c.bytes) << c.preset;
    EXPECT_EQ(f.agent, c.agent) << c.preset;
    EXPECT_EQ(stamp.view(), c.stamp) << c.preset;
    EXPECT_EQ(f.duration, c.duration) << c.preset;
    EXPECT_EQ(duration_micros(f.duration, f.duration_unit), c.micros) << c.preset;
  }
}

// The time taken is read with the line: the value the line gives is the
// one read from its text on its own, and a text that is no time makes the
// line malformed, whatever the unit.
TEST(FormatPresets, TimeTakenIsReadWithTheLine) {
  // The format is either the preset name nginx_timing or an Apache format string to compile.
  // Digits below a microsecond are cut, not rounded: 12.3456789 seconds is 12345678.9 microseconds
  // and gives 12345678. The 9999999999999 row would need about 1.0e19 microseconds, above the
  // signed 64-bit limit of about 9.2e18, so the line is still read but the value is -1. The 0 in
  // the refused rows is not compared.
  const struct {
    const char* format;
    std::string_view time;
    bool well_formed;
    std::int64_t micros;
  } cases[] = {
      {"nginx_timing", "0.001", true, 1000},
      {"nginx_timing", "12.3456789", true, 12345678},
      {"nginx_timing", "-", true, -1},
      {"nginx_timing", "9999999999999", true, -1},  // beyond 64 bits of microseconds
      {"nginx_timing", "0.1,0.2", false, 0},
      {"nginx_timing", "0.", false, 0},
      {"nginx_timing", "1e3", false, 0},
      {"%h %l %u %t \"%r\" %>s %b %D", "1500", true, 1500},
      {"%h %l %u %t \"%r\" %>s %b %{ms}T", "1500", true, 1500000},
  };
  for (const auto& c : cases) {
    const std::string_view format = c.format;
    FormatPlan compiled;
    // Points at the local plan until a preset replaces it, so compiled has to live as long as plan
    // is used in this round.
    const FormatPlan* plan = &compiled;
    if (format == "nginx_timing")
      plan = preset_plan(format);
    else
      ASSERT_TRUE(compile_log_format(FormatSyntax::kApache, format, compiled, nullptr)) << format;
    ASSERT_NE(plan, nullptr) << c.format;
    std::string line = "203.0.113.9 - - [22/Dec/2026:08:05:00 +0000] \"GET / HTTP/1.1\" 200 612 ";
    // The preset has the referrer and agent before the time and one more value after it, so its
    // line ends in "0.001 0.000" where the two Apache formats end in the time itself.
    if (format == "nginx_timing") line += "\"-\" \"curl/8.5.0\" ";
    line.append(c.time);
    if (format == "nginx_timing") line += " 0.000";
    LogFields f;
    EXPECT_EQ(read_log_fields(*plan, line, f), c.well_formed) << c.format << " " << c.time;
    // The fields of a refused line are not looked at; the return value is the whole result there.
    if (!c.well_formed) continue;
    EXPECT_EQ(f.duration, c.time);
    // duration_value was worked out while the line was read, and duration_micros starts again from
    // the text. Both must agree, so a change to one conversion has to be made in the other.
    EXPECT_EQ(f.duration_value, c.micros) << c.format << " " << c.time;
    EXPECT_EQ(duration_micros(f.duration, f.duration_unit), c.micros) << c.format << " " << c.time;
  }
}

TEST(FormatPresets, VhostCombinedAndCombinedio) {
  LogFields f;
  ASSERT_TRUE(read_log_fields(*preset_plan("vhost_combined"),
                              "www.example.com:443 192.0.2.1 - - [10/Oct/2000:13:55:36 -0700] "
                              "\"GET / HTTP/1.1\" 200 2326 \"-\" \"curl/8\"\n",
                              f));
  EXPECT_EQ(f.vhost, "www.example.com");
  EXPECT_EQ(f.port, "443");
  EXPECT_EQ(f.client, "192.0.2.1");
  EXPECT_EQ(f.bytes, "2326");
  ASSERT_TRUE(read_log_fields(*preset_plan("combinedio"),
                              "192.0.2.1 - - [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.1\" 200 "
                              "2000 \"-\" \"curl/8\" 310 2326\n",
                              f));
  // The two numbers at the end of the line, 310 and 2326, must not replace the 2000 that follows
  // the status.
  EXPECT_EQ(f.bytes, "2000");
  // The upstream lists of a retried request.
  const std::vector<std::string> ingress = data_lines("formats/ingress-nginx.log");
  ASSERT_TRUE(read_log_fields(*preset_plan("ingress_nginx"), ingress.at(1), f));
  // The list is kept whole as text, comma and blank included, whereas the time taken refuses
  // "0.1,0.2" in the test above.
  EXPECT_EQ(f.upstream_duration, "0.004, 0.008");
  EXPECT_EQ(f.user, "alice");
}

TEST(JsonPresets, ReadTheirServersLines) {
  struct Case {
    std::string_view preset, file;
    std::string_view client, method, path, status, bytes, agent, stamp;
    std::int64_t micros;
  };
  const Case cases[] = {
      {"caddy_json", "formats/caddy.jsonl", "::1", "GET", "/foo/65", "200", "5", "curl/8.12.1",
       "xxx Mar 19 14:42:18 2025", 3},
      {"traefik_json", "formats/traefik.jsonl", "XXX.XXX.XXX.XXX", "GET", "/pebble", "200", "185",
       "", "xxx Dec 29 11:42:41 2024", 8764},
  };
  for (const Case& c : cases) {
    // One reader takes the sample's lines in turn, so a value carried over from an earlier line
    // could show up in a later one. The map is used without a null check here; EveryPresetCompiles
    // is the test that covers it.
    JsonLineReader reader(*preset_json_map(c.preset));
    const std::vector<std::string> lines = data_lines(std::string(c.file));
    for (const std::string& line : lines) {
      LogFields f;
      EXPECT_TRUE(reader.read(line, f)) << c.preset << ": " << line;
    }
    LogFields f;
    EntryTime stamp;
    // at() throws on an empty sample, which the loop above would have let through without a single
    // check.
    ASSERT_TRUE(reader.read(lines.at(0), f, &stamp));
    EXPECT_EQ(f.client, c.client);
    EXPECT_EQ(f.method, c.method);
    EXPECT_EQ(f.path, c.path);
    EXPECT_EQ(f.status, c.status);
    EXPECT_EQ(f.bytes, c.bytes);
    EXPECT_EQ(f.agent, c.agent);
    EXPECT_EQ(stamp.view(), c.stamp);
    EXPECT_EQ(duration_micros(f.duration, f.duration_unit), c.micros);
  }
  // The third Caddy line: status 404, an escaped quote in a header the
  // mapping does not name.
  JsonLineReader caddy(*preset_json_map("caddy_json"));
  LogFields f;
  ASSERT_TRUE(caddy.read(data_lines("formats/caddy.jsonl").at(2), f));
  EXPECT_EQ(f.status, "404");
  EXPECT_EQ(f.vhost, "monitoring.domain-test.de");
  EXPECT_EQ(f.protocol, "HTTP/2.0");
}

TEST(JsonPresets, NginxEscapeJsonKeys) {
  JsonLineReader reader(*preset_json_map("nginx_json"));
  LogFields f;
  EntryTime stamp;
  // The status comes as a quoted string and the byte count as a bare number, and both are
  // accepted. Empty values for the user and the referrer do not make the line unreadable.
  ASSERT_TRUE(reader.read(
      R"({"time_local":"10/Oct/2000:13:55:36 -0700","remote_addr":"192.0.2.1","remote_user":"",)"
      R"("request":"GET /a?b HTTP/1.1","status": "200","body_bytes_sent":612,)"
      R"("request_time":"0.005","http_referer":"","http_user_agent":"say \"hi\" \u00e9"})",
      f, &stamp));
  // The one "request" value is split into method, path and protocol, and the path keeps its query.
  EXPECT_EQ(f.method, "GET");
  EXPECT_EQ(f.path, "/a?b");
  EXPECT_EQ(f.protocol, "HTTP/1.1");
  EXPECT_EQ(f.agent, "say \"hi\" \xc3\xa9");
  EXPECT_EQ(f.escapes, TextEscapes::kNone);
  // The clock time is taken as written: the offset of -0700 does not shift 13:55:36.
  EXPECT_EQ(stamp.view(), "xxx Oct 10 13:55:36 2000");
  EXPECT_EQ(duration_micros(f.duration, f.duration_unit), 5000);
}

// Nothing lost and nothing past the line: each damaged line is refused.
TEST(JsonLines, DamagedLinesAreUnreadable) {
  JsonFieldMap map;
  std::string error;
  // In a mapping, a dot steps into a nested object, a colon introduces the unit and a closing
  // question mark makes the field optional. Here agent and duration may be missing, while client,
  // status and time may not.
  ASSERT_TRUE(
      compile_json_map("client=ip status=s time=t:epoch agent=h.ua? duration=d:ms?", map, &error))
      << error;
  JsonLineReader reader(map);
  LogFields f;
  // An array gives its first element, and a null in an optional field counts as absent.
  ASSERT_TRUE(reader.read(R"({"ip":"h","s":200,"t":1,"h":{"ua":["a","b"]},"d":null})", f));
  EXPECT_EQ(f.agent, "a");
  EXPECT_TRUE(f.duration.empty());
  const std::string deep(100000, '[');
  // Well-formed and complete apart from its depth: 70 nested objects inside the outer one, under a
  // key the mapping does not name. It is refused for the nesting alone, so the depth limit also
  // holds in parts of the line that are skipped.
  const std::string deep_objects = [] {
    std::string s = R"({"ip":"h","s":200,"t":1,"x":)";
    for (int i = 0; i < 70; ++i) s += R"({"a":)";
    return s + "1" + std::string(70, '}') + "}";
  }();
  // The entry with a NUL needs its explicit length: 24 bytes of valid object, the NUL and a brace
  // make 26. Built from the bare literal, the string would end at the NUL and be a readable line.
  const std::string damaged[] = {
      R"({"ip":"h","s":200,"t":1)",                // unterminated
      R"({"ip":"h","s":200,"t":1} {})",            // two values
      R"({"ip":"h","s":200,"t":1} x)",             // trailing text
      "{\"ip\":\"h\xff\",\"s\":200,\"t\":1}",      // invalid UTF-8
      "{\"ip\":\"h\xc0\xaf\",\"s\":200,\"t\":1}",  // overlong UTF-8
      "{\"ip\":\"h\xf0",                           // cut inside a UTF-8 sequence
      "\"\xf0",
      std::string("{\"ip\":\"h\",\"s\":200,\"t\":1}\0{", 26),  // a NUL inside
      R"({"s":200,"t":1})",                                    // a field missing
      R"({"ip":"","s":200,"t":1})",                            // an empty field
      R"({"ip":"h","s":"abc","t":1})",                         // a status that is none
      R"({"ip":"h","s":700,"t":1})",
      R"({"ip":"h","s":true,"t":1})",  // wrong types
      R"({"ip":7,"s":200,"t":1})",
      R"({"ip":{"a":1},"s":200,"t":1})",
      R"({"ip":"h","s":200,"t":"soon"})",
      R"({"ip":"h","s":200,"t":-1})",
      R"(["ip","h"])",  // not an object
      R"("text")",
      "",
      "\n",
      deep,
      deep_objects,
  };
  // The same reader takes them all, so state left behind by a refused line would spoil the good
  // line read afterwards. The message is cut to 60 bytes because one of the lines is 100000 long.
  for (const std::string& line : damaged) EXPECT_FALSE(reader.read(line, f)) << line.substr(0, 60);
  // The reader is sound again after them.
  EXPECT_TRUE(reader.read(R"({"ip":"h","s":200,"t":1})", f));
}

TEST(JsonLines, MappingErrorsNameTheItem) {
  // Positions count from 0 and point at the start of the item, not at the fault in it: "client=ip"
  // and a blank take up 0 to 9, so the next item is at 10. Units belong to a field, so epoch suits
  // time but is refused for duration.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"client=ip colour=c", "unknown field name in \"colour=c\" at position 10"},
      {"client", "no '=' after the field name in \"client\" at position 0"},
      {"time=t:fortnight", "unknown unit for the field in \"time=t:fortnight\" at position 0"},
      {"duration=d:epoch", "unknown unit for the field in \"duration=d:epoch\" at position 0"},
      {"client=", "empty key path in \"client=\" at position 0"},
      {"  ", "empty field mapping"},
  };
  for (const auto& [text, want] : cases) {
    JsonFieldMap map;
    std::string error;
    EXPECT_FALSE(compile_json_map(text, map, &error)) << text;
    EXPECT_EQ(error, want);
  }
}

TEST(W3cLogs, IisLayoutsChangeWithinTheLog) {
  // Has to be one reader for the whole log, fed in file order, since the directives it has seen
  // decide how the next entry is split.
  W3cReader reader;
  std::vector<W3cLine> kinds;
  std::vector<std::string> clients, agents;
  for (const std::string& line : data_lines("formats/iis-w3c.log")) {
    LogFields f;
    EntryTime stamp;
    kinds.push_back(reader.read(line, f, &stamp));
    if (kinds.back() == W3cLine::kEntry) {
      char out[128];
      // An entry with no client address is represented by its server address, so the list still
      // gets one item per entry.
      clients.emplace_back(f.client.empty() ? f.server_address : f.client);
      // The agent may still hold the log's escapes; decode_field_text writes the plain text to out
      // and returns its length, which bounds the new string.
      agents.emplace_back(out, decode_field_text(f.agent, f.escapes, out, sizeof out));
      if (clients.size() == 1) {
        EXPECT_EQ(stamp.view(), "xxx Mar 03 01:17:39 2007");
        EXPECT_EQ(f.path, "/index.html");
        EXPECT_EQ(f.status, "200");
        EXPECT_EQ(f.bytes, "17691");
        EXPECT_EQ(duration_micros(f.duration, f.duration_unit), 15000);
      }
    }
  }
  using L = W3cLine;
  const std::vector<W3cLine> want = {L::kDirective, L::kDirective, L::kDirective, L::kEntry,
                                     L::kEntry,     L::kDirective, L::kDirective, L::kDirective,
                                     L::kDirective, L::kEntry,     L::kUnreadable};
  EXPECT_EQ(kinds, want);
  EXPECT_EQ(clients, (std::vector<std::string>{"66.194.6.79", "24.252.248.163", "192.168.1.1"}));
  EXPECT_EQ(agents.at(0), "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; Q312460)");
}

TEST(W3cLogs, CloudFrontIsTabSeparated) {
  W3cReader reader;
  const std::vector<std::string> lines = data_lines("formats/cloudfront.log");
  LogFields f;
  EntryTime stamp;
  EXPECT_EQ(reader.read(lines.at(0), f), W3cLine::kDirective);
  EXPECT_EQ(reader.read(lines.at(1), f), W3cLine::kDirective);
  // Known once the second directive has been read, and the number of fields an entry must then
  // have.
  EXPECT_EQ(reader.field_count(), 33u);
  ASSERT_EQ(reader.read(lines.at(2), f, &stamp), W3cLine::kEntry);
  EXPECT_EQ(stamp.view(), "xxx Dec 10 02:42:28 2020");
  EXPECT_EQ(f.client, "3.92.144.159");
  EXPECT_EQ(f.method, "HEAD");
  EXPECT_EQ(f.vhost, "stop.lying.cloud");
  EXPECT_EQ(f.protocol, "HTTP/2.0");
  EXPECT_EQ(duration_micros(f.duration, f.duration_unit), 338000);
  // Decoding must leave the plus sign before "https" in place and not turn it into a blank.
  char out[64];
  EXPECT_EQ(std::string_view(out, decode_field_text(f.agent, f.escapes, out, sizeof out)),
            "Slackbot 1.0 (+https://api.slack.com/robots)");
  // One field short, one too many, or an entry before any layout.
  const std::string& entry = lines.at(2);
  // Cutting at the last tab leaves 32 fields and the appended "x" makes 34; neither fits the
  // layout of 33, and the reader refuses to guess which field is missing or extra.
  EXPECT_EQ(reader.read(entry.substr(0, entry.rfind('\t')) + "\n", f), W3cLine::kUnreadable);
  EXPECT_EQ(reader.read(entry.substr(0, entry.size() - 1) + "\tx\n", f), W3cLine::kUnreadable);
  W3cReader fresh;
  EXPECT_EQ(fresh.read(entry, f), W3cLine::kUnreadable);
  // An empty field list is still a directive, but it sets up no layout, so the entry after it
  // stays unreadable.
  EXPECT_EQ(fresh.read("#Fields:\n", f), W3cLine::kDirective);
  EXPECT_EQ(fresh.read(entry, f), W3cLine::kUnreadable);
}

TEST(ChooseLogFormat, PicksThePresetThatReadsTheLines) {
  // Both combined and nginx_combined read the first sample, as the text preset test shows, so the
  // choice between equals must fall on combined.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"formats/apache-combined.log", "combined"},
      {"formats/apache-common.log", "common"},
      {"formats/apache-combinedio.log", "combinedio"},
      {"formats/traefik.log", "traefik"},
      {"formats/ingress-nginx.log", "ingress_nginx"},
      {"formats/nginx-timing.log", "nginx_timing"},
      {"formats/caddy.jsonl", "caddy_json"},
      {"formats/traefik.jsonl", "traefik_json"},
      {"formats/iis-w3c.log", "w3c"},
      {"formats/cloudfront.log", "w3c"},
      {"combined/logstalgia-2009.log", "combined"},
      {"real/nasa-ksc-jul95-head.log", "common"},
  };
  for (const auto& [file, want] : cases) {
    const std::vector<std::string> lines = data_lines(std::string(file));
    std::vector<std::string_view> first;
    // At most 50 lines are offered. They are views into lines, which must therefore outlive first.
    for (std::size_t i = 0; i < lines.size() && i < 50; ++i) first.push_back(lines[i]);
    const FormatChoice choice = choose_log_format(first);
    EXPECT_EQ(choice.name, want) << file;
    EXPECT_EQ(choice.lines_seen, first.size()) << file;
    // Four lines in five must be readable, in whole numbers: of 50 seen, 40 read gives 400 against
    // 400 and just passes.
    EXPECT_GE(choice.lines_read * 10, choice.lines_seen * 8) << file;
  }
  const std::vector<std::string_view> noise = {"hello\n", "world\n"};
  // When no format fits, the choice has an empty name.
  EXPECT_EQ(choose_log_format(noise).name, "");
}

}  // namespace
}  // namespace tallyweb
