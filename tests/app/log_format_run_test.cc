// Logs read by a format description (-Mf, -Mj, -Ma): the options, the
// presets on the lines their servers write, every method and status, the
// forwarded-for client, the virtual hosts and their tally files, run in
// process.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "support/fake_platform.h"

namespace tallyweb {
namespace {

using testing::FakePlatform;
using testing::mask_clock_lines;
using testing::run_in_process;
using testing::write_temp_file;

constexpr const char* kCombinedString =
    "%h %l %u %t \"%r\" %>s %b \"%{Referer}i\" \"%{User-Agent}i\"";

std::string data_path(const std::string& name) {
  return std::string(TALLYWEB_SOURCE_DIR) + "/tests/data/" + name;
}

std::string read_data(const std::string& name) {
  std::ifstream in(data_path(name), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A number the general statistics print after `label`, or -1.
long long statistic(const std::string& report, const std::string& label) {
  const std::size_t at = report.find(label);
  if (at == std::string::npos) return -1;
  return std::stoll(report.substr(at + label.size()));
}
long long requests_of(const std::string& report) {
  return statistic(report, "Total number of all requests/errors: ") -
         statistic(report, "Number of malformed requests (all dates): ");
}
long long malformed_of(const std::string& report) {
  return statistic(report, "Number of malformed requests (all dates): ");
}

TEST(LogFormatOptions, FitTheGrammarBesideTheFormatsBefore) {
  struct Case {
    std::vector<std::string_view> args;
    const char* format;  // -Mf's value; "" for none
    const char* json;
    bool choose, combined, common;
  };
  const Case cases[] = {
      {{"-Mf", "combined"}, "combined", "", false, false, false},
      {{"-Mformat", "%h %t"}, "%h %t", "", false, false, false},
      {{"-Mj", "client=ip"}, "", "client=ip", false, false, false},
      {{"-Ma"}, "", "", true, false, false},
      {{"-Mauto"}, "", "", true, false, false},
      // The last of the three counts.
      {{"-Mf", "common", "-Ma"}, "", "", true, false, false},
      {{"-Ma", "-Mj", "a=b"}, "", "a=b", false, false, false},
      {{"-Mj", "a=b", "-Mf", "w3c"}, "w3c", "", false, false, false},
      // The spellings of before stay what they were.
      {{"-M"}, "", "", false, false, true},
      {{"-Mc"}, "", "", false, true, true},
      {{"-Mcombined"}, "", "", false, true, true},
  };
  for (const Case& c : cases) {
    RunSettings s;
    ASSERT_EQ(parse_command_line(c.args, s), ParseResult::kOk) << c.args[0];
    EXPECT_EQ(s.log_format.value_or(""), c.format) << c.args[0];
    EXPECT_EQ(s.json_fields.value_or(""), c.json) << c.args[0];
    EXPECT_EQ(s.choose_format, c.choose) << c.args[0];
    EXPECT_EQ(s.combined_format, c.combined) << c.args[0];
    EXPECT_EQ(s.common_format, c.common) << c.args[0];
  }
  // The others, written longer too; none takes an option of before.
  RunSettings s;
  ASSERT_EQ(parse_command_line({"-xff", "-vhosts", "-svirtual", "a.*", "-sxx", "*.test", "-sa", "h",
                                "-ss", "k", "-sc"},
                               s),
            ParseResult::kOk);
  EXPECT_TRUE(s.forwarded_client);
  EXPECT_TRUE(s.listing_reports[Listing::kVirtualHosts]);
  EXPECT_EQ(s.only_vhosts, "a.*");
  EXPECT_EQ(s.skip_vhosts, "*.test");
  EXPECT_EQ(s.only_addresses, "h");
  EXPECT_EQ(s.skip_addresses, "k");
  EXPECT_TRUE(s.listing_reports[Listing::kStatuses]);
  // An option that needs its argument has it.
  for (std::string_view option : {"-Mf", "-Mj", "-sv", "-sx"}) {
    RunSettings missing;
    EXPECT_EQ(parse_command_line({option}, missing), ParseResult::kUsage) << option;
  }
}

TEST(LogFormatRun, BadFormatsAreNamedAndStopTheRun) {
  const std::string log = write_temp_file("bad_format.log", "x\n");
  FakePlatform platform;
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"-Mf", "%h %Z"}, "tallyweb: Invalid log format: unknown directive %Z at position 3.\n"},
      {{"-Mf", "nosuch"},
       "tallyweb: Invalid log format: no directive (%x or $variable) and no preset of that "
       "name.\n"},
      {{"-Mj", "nosuch=a"}, "tallyweb: Invalid JSON field list: "},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-l", log});
    const auto run = run_in_process(args, platform);
    EXPECT_EQ(run.status, 255) << c.args[1];
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    EXPECT_TRUE(run.out.empty());
  }
}

// Each preset on the lines its server writes (tests/data/formats and its
// SOURCES.md): -Ma picks it, and every line is a request or malformed.
TEST(LogFormatRun, PresetsReadTheirServersLines) {
  struct Case {
    const char* file;
    const char* preset;
    long long requests, malformed;
    const char* shown;  // a line of the report it makes
  };
  const Case cases[] = {
      {"apache-combined.log", "combined", 1, 0, "1 : 10/10/00 : 200 OK\n"},
      {"apache-common.log", "common", 1, 0, "1 : 10/10/00 : 1 : /apache_pb.gif\n"},
      {"apache-combinedio.log", "combinedio", 1, 0,
       "1 : 10/12/12 : http://webarch.net/docs/hosting-logs\n"},
      {"vhost-combined.log", "vhost_combined", 4, 1, "2 : 12/22/26 : www.example.com\n"},
      {"nginx-timing.log", "nginx_timing", 2, 1, "1 : 12/22/26 : 404 Not Found\n"},
      {"ingress-nginx.log", "ingress_nginx", 1, 1, "1 : 12/22/26 : 502 Bad Gateway\n"},
      {"traefik.log", "traefik", 5, 0, "4 : 11/01/20 : 200 OK\n"},
      {"caddy.jsonl", "caddy_json", 2, 1, "2 : 03/19/25 : localhost:8080\n"},
      {"traefik.jsonl", "traefik_json", 1, 0, "1 : 12/29/24 : sub.example.com\n"},
      {"iis-w3c.log", "w3c", 2, 2, "2 : 03/03/07 : 200 OK\n"},
      {"cloudfront.log", "w3c", 1, 0, "1 : 12/10/20 : stop.lying.cloud\n"},
  };
  FakePlatform platform;
  for (const Case& c : cases) {
    const std::string path = data_path(std::string("formats/") + c.file);
    const auto named = run_in_process({"-Mf", c.preset, "-a", "-l", path}, platform);
    ASSERT_EQ(named.status, 0) << c.file << named.err;
    EXPECT_EQ(requests_of(named.out), c.requests) << c.file;
    EXPECT_EQ(malformed_of(named.out), c.malformed) << c.file;
    EXPECT_NE(named.out.find(c.shown), std::string::npos) << c.file << "\n" << named.out;
    const auto chosen = run_in_process({"-Ma", "-a", "-l", path}, platform);
    EXPECT_EQ(
        chosen.err.rfind(std::string("tallyweb: -Ma: the log format is ") + c.preset + ";", 0), 0u)
        << chosen.err;
    EXPECT_EQ(mask_clock_lines(chosen.out), mask_clock_lines(named.out)) << c.file;
  }
  // The W3C log's directive lines are neither requests nor malformed.
  const std::string iis = read_data("formats/iis-w3c.log");
  EXPECT_EQ(std::count(iis.begin(), iis.end(), '\n') - std::count(iis.begin(), iis.end(), '#'),
            2 + 2);
}

TEST(LogFormatRun, AutomaticChoiceNeedsLinesItKnows) {
  FakePlatform platform;
  const std::string log = write_temp_file("unknown.log", "nothing a server writes\n");
  const auto run = run_in_process({"-Ma", "-l", log}, platform);
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, "tallyweb: -Ma: no log format known here reads any of the first 1 lines.\n");
  // Standard input is looked ahead in through its stream.
  const std::string lines = read_data("formats/traefik.log");
  const std::string named = write_temp_file("stdin_named.log", lines);
  const auto piped = run_in_process({"-Ma", "-i", "-l", named}, platform, lines);
  EXPECT_EQ(piped.err,
            "tallyweb: -Ma: the log format is traefik; it reads 5 of the first 5 lines.\n");
  EXPECT_EQ(requests_of(piped.out), 5);
}

// A format string of the combined format reads every combined log of
// tests/data as -Mc does: the same report, byte for byte, in every
// document. -Mc takes GET, HEAD and POST alone, so the lines of the other
// methods are left out of the logs compared.
// The report without the lines that split the malformed lines' count
// ("  unreadable lines: 0", "  read, status 3xx: 12").
std::string without_malformed_split(const std::string& report) {
  std::istringstream in(report);
  std::string kept, line;
  while (std::getline(in, line))
    if (line.rfind("  unreadable lines: ", 0) != 0 && line.rfind("  read, status ", 0) != 0)
      kept += line + "\n";
  return kept;
}

TEST(LogFormatRun, CombinedStringReportsAsMcOnEveryCombinedLog) {
  FakePlatform platform;
  const char* const logs[] = {
      "combined/antlr-2003.log",          "combined/logstalgia-2009.log",
      "combined/semicomplete-2015.log",   "real/antlr-2003-combined.log",
      "real/logstalgia-example-2009.log", "real/semicomplete-2015-combined.log",
      "formats/apache-combined.log"};
  const std::vector<std::vector<std::string>> option_sets = {
      {"-a", "-b", "-e"}, {"-a", "-ht", "-e"}, {"-js", "-a"}, {"-hd", "-a"}};
  for (const char* name : logs) {
    std::istringstream in(read_data(name));
    std::string kept, line;
    int left_out = 0;
    while (std::getline(in, line)) {
      const std::size_t quote = line.find('"');
      const std::string method = line.substr(quote + 1, line.find(' ', quote) - quote - 1);
      if (quote != std::string::npos && method != "GET" && method != "HEAD" && method != "POST" &&
          (method == "OPTIONS" || method == "PUT" || method == "DELETE")) {
        ++left_out;
        continue;
      }
      kept += line + "\n";
    }
    const std::string log = write_temp_file("same_as_mc.log", kept);
    for (const auto& options : option_sets) {
      std::vector<std::string> mc = {"-Mc", "-l", log}, mf = {"-Mf", kCombinedString, "-l", log};
      mc.insert(mc.end(), options.begin(), options.end());
      mf.insert(mf.end(), options.begin(), options.end());
      const auto a = run_in_process(mc, platform);
      const auto b = run_in_process(mf, platform);
      EXPECT_EQ(a.status, b.status) << name;
      EXPECT_EQ(a.err, b.err) << name;
      // A format given by a description adds the split of the malformed
      // lines below their count in the text and HTML reports; the rest is
      // the same.
      const bool page = options[0] == "-js" || options[0] == "-hd";
      if (!page) {
        EXPECT_NE(b.out.find("  unreadable lines: "), std::string::npos) << name;
      }
      EXPECT_TRUE(a.out == (page ? b.out : without_malformed_split(b.out)))
          << name << " " << options[0] << options[1];
    }
    if (std::string(name) == "real/semicomplete-2015-combined.log") {
      EXPECT_EQ(left_out, 1);
    }
  }
}

TEST(LogFormatRun, EveryMethodAndStatusIsRead) {
  std::string log_text;
  const char* const methods[] = {"GET",   "HEAD",    "POST",     "PUT",    "DELETE",
                                 "PATCH", "OPTIONS", "CONNECT",  "TRACE",  "PROPFIND",
                                 "MKCOL", "LOCK",    "X-CUSTOM", "SEARCH", "M!#$%&'*+.^_`|~"};
  for (const char* method : methods)
    log_text += std::string("192.0.2.1 - - [22/Dec/2026:10:00:00 +0000] \"") + method +
                " /m HTTP/1.1\" 200 10 \"-\" \"-\"\n";
  // Every status 100-599 once, on a line of its own.
  for (int status = 100; status <= 599; ++status)
    log_text += "192.0.2.2 - - [22/Dec/2026:11:00:00 +0000] \"GET /s HTTP/1.1\" " +
                std::to_string(status) + " 1 \"-\" \"-\"\n";
  // Not statuses, not method tokens: malformed with no status.
  for (const char* bad : {"\"GET /x HTTP/1.1\" 099 1", "\"GET /x HTTP/1.1\" 600 1",
                          "\"GET /x HTTP/1.1\" 20 1", "\"G(T /x HTTP/1.1\" 200 1"})
    log_text += std::string("192.0.2.3 - - [22/Dec/2026:12:00:00 +0000] ") + bad + " \"-\" \"-\"\n";
  const std::string log = write_temp_file("methods.log", log_text);
  FakePlatform platform;
  const auto run = run_in_process({"-Mf", "combined", "-sc", "-t", "1000", "-l", log}, platform);
  ASSERT_EQ(run.status, 0) << run.err;
  const long long methods_count = static_cast<long long>(std::size(methods));
  // The 2xx lines are requests, every other line is malformed.
  EXPECT_EQ(requests_of(run.out), methods_count + 100);
  // The G(T line is malformed with its status counted.
  EXPECT_EQ(malformed_of(run.out), 400 + 4);
  EXPECT_NE(run.out.find("Sorted by number of requests, 500 status codes."), std::string::npos);
  EXPECT_NE(run.out.find(std::to_string(methods_count + 2) + " : 12/22/26 : 200 OK\n"),

            std::string::npos)
      << run.out;
  for (const char* row :
       {"1 : 12/22/26 : 100 Continue\n", "1 : 12/22/26 : 599\n", "1 : 12/22/26 : 418"})
    EXPECT_NE(run.out.find(row), std::string::npos) << row;
  // -Mc keeps its three methods.
  const auto mc = run_in_process({"-Mc", "-l", log}, platform);
  EXPECT_EQ(requests_of(mc.out), 3 + 100);
}

// Requests logged as "-", "" or bytes that are no request line are
// malformed, and their statuses are counted all the same.
TEST(LogFormatRun, UnreadableRequestsHaveTheirStatusCounted) {
  FakePlatform platform;
  const std::string path = data_path("formats/unreadable-requests.log");
  const auto run = run_in_process({"-Mf", "combined", "-sc", "-e", "-l", path}, platform);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(requests_of(run.out), 1);
  EXPECT_EQ(malformed_of(run.out), 4);
  for (const char* row :
       {"2 : 12/22/26 : 400 Bad Request\n", "1 : 12/22/26 : 408 Request Timeout\n",
        "1 : 12/22/26 : 405 Method Not Allowed\n", "1 : 12/22/26 : 200 OK\n"})
    EXPECT_NE(run.out.find(row), std::string::npos) << row << run.out;
  // CONNECT's target is a request like any.
  const std::string connect =
      write_temp_file("connect.log",
                      "192.0.2.1 - - [22/Dec/2026:10:00:00 +0000] \"CONNECT example.com:443 "
                      "HTTP/1.1\" 200 0 \"-\" \"-\"\n");
  const auto tunnel = run_in_process({"-Mf", "combined", "-r", "-l", connect}, platform);
  EXPECT_NE(tunnel.out.find(": example.com:443\n"), std::string::npos) << tunnel.out;
}

TEST(LogFormatRun, ForwardedForGivesTheClientWhenAsked) {
  const std::string format = "%h %l %u %t \"%r\" %>s %b \"%{X-Forwarded-For}i\"";
  const std::string log = write_temp_file(
      "forwarded.log",
      "10.0.0.1 - - [22/Dec/2026:10:00:00 +0000] \"GET / HTTP/1.1\" 200 1 \"203.0.113.9, "
      "10.0.0.7\"\n"
      "10.0.0.1 - - [22/Dec/2026:10:00:01 +0000] \"GET / HTTP/1.1\" 200 1 \"-\"\n"
      "10.0.0.1 - - [22/Dec/2026:10:00:02 +0000] \"GET / HTTP/1.1\" 200 1 \" 198.51.100.4 \"\n");
  FakePlatform platform;
  const auto proxy = run_in_process({"-Mf", format, "-f", "-l", log}, platform);
  EXPECT_NE(proxy.out.find("3 : 12/22/26 : 10.0.0.1\n"), std::string::npos) << proxy.out;
  const auto clients = run_in_process({"-Mf", format, "-xf", "-f", "-l", log}, platform);
  for (const char* row : {"1 : 12/22/26 : 203.0.113.9\n", "1 : 12/22/26 : 198.51.100.4\n",
                          "1 : 12/22/26 : 10.0.0.1\n"})
    EXPECT_NE(clients.out.find(row), std::string::npos) << row << clients.out;
}

TEST(LogFormatRun, VirtualHostsAreReportedAndSelected) {
  FakePlatform platform;
  const std::string path = data_path("formats/vhost-combined.log");
  const auto text =
      run_in_process({"-Mf", "vhost_combined", "-vh", "-b", "-f", "-l", path}, platform);
  ASSERT_EQ(text.status, 0) << text.err;
  // Two clients stay two hosts; the virtual hosts in lower case, with
  // their bytes and last access.
  EXPECT_NE(text.out.find("Sorted by number of requests, 3 virtual hosts.\n"), std::string::npos);
  EXPECT_NE(text.out.find("2 : 12/22/26 : 6000 : www.example.com\n"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("1 : 12/22/26 :    0 : blog.example.org\n"), std::string::npos);
  EXPECT_NE(text.out.find("2 : 12/22/26 : 5120 : 203.0.113.5\n"), std::string::npos);
  EXPECT_NE(text.out.find("1 : 12/22/26 :  880 : 198.51.100.23\n"), std::string::npos);
  // HTML, JSON and the dashboard have it too; -a turns it on.
  const auto html = run_in_process({"-Mf", "vhost_combined", "-a", "-ht", "-l", path}, platform);
  EXPECT_NE(html.out.find("<a href=\"#vhost\">[Virtual host report]</a>"), std::string::npos);
  const auto json = run_in_process({"-Mf", "vhost_combined", "-vh", "-js", "-l", path}, platform);
  EXPECT_NE(json.out.find("\"vhosts\""), std::string::npos);
  EXPECT_NE(json.out.find("\"www.example.com\""), std::string::npos);
  const auto page = run_in_process({"-Mf", "vhost_combined", "-vh", "-hd", "-l", path}, platform);
  EXPECT_NE(page.out.find("Virtual hosts"), std::string::npos);
  // A format without a virtual host has no such report.
  const auto none = run_in_process({"-Mf", "combined", "-a", "-l", path}, platform);
  EXPECT_EQ(none.out.find("Virtual Host"), std::string::npos);

  struct Case {
    std::vector<std::string> select;
    long long requests;
  };
  const Case cases[] = {
      {{"-sv", "www.example.com"}, 2},
      {{"-sv", "*.example.org,127.*"}, 2},
      {{"-sx", "www.*"}, 2},
      {{"-sx", "*example*"}, 1},
      {{"-sv", "*.example.*", "-sx", "blog.*"}, 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-Mf", "vhost_combined", "-l", path};
    args.insert(args.end(), c.select.begin(), c.select.end());
    const auto run = run_in_process(args, platform);
    EXPECT_EQ(requests_of(run.out), c.requests) << c.select[1];
  }
}

// The tally files carry the virtual hosts: a report of the files equals
// the report of the log, on one thread or many.
TEST(LogFormatRun, TallyFilesCarryTheVirtualHosts) {
  FakePlatform platform;
  std::string lines = read_data("formats/vhost-combined.log");
  std::string log_text;
  for (int i = 0; i < 40; ++i) log_text += lines;
  const std::string log = write_temp_file("vhost_tally.log", log_text);
  const std::string first = write_temp_file("vhost_first.log", lines);
  const std::vector<std::string> report = {"-Mf", "vhost_combined", "-a", "-b", "-js"};
  auto with = [&](std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const auto whole = run_in_process(with(report, {"-l", log}), platform);
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string tally = log + ".tally";
  const auto wrote =
      run_in_process(with(report, {"-l", log, "-Tw", tally}), platform, "", 4, 3, 0, 2);
  ASSERT_EQ(wrote.status, 0) << wrote.err;
  EXPECT_EQ(wrote.out, whole.out);
  const auto read_back = run_in_process(with(report, {"-Tr", tally}), platform);
  EXPECT_EQ(read_back.out, whole.out);
  // A file read before a log: the two parts add up to the two logs read
  // as one.
  const std::string part = first + ".tally";
  ASSERT_EQ(run_in_process(with(report, {"-l", first, "-Tw", part}), platform).status, 0);
  const auto merged = run_in_process(with(report, {"-Tr", part, "-l", log}), platform);
  ASSERT_EQ(merged.status, 0) << merged.err;
  const auto direct = run_in_process(with(report, {"-l", first, "-l", log}), platform);
  EXPECT_EQ(merged.out, direct.out);
  EXPECT_NE(direct.out.find("\"www.example.com\""), std::string::npos);
  // A format without virtual hosts or times writes its tally files as it
  // always did: without their sections.
  const std::string combined = log + ".combined.tally";
  ASSERT_EQ(run_in_process({"-Mc", "-l", log, "-Tw", combined}, platform).status, 0);
  const std::string bytes = testing::read_file(combined);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find("vhosts"), std::string::npos);
  EXPECT_EQ(bytes.find("time taken"), std::string::npos);
}

// Damaged and hostile lines of the JSON and W3C readers: none is lost.
TEST(LogFormatRun, DamagedJsonAndW3cLinesAreCountedAsMalformed) {
  const std::string good =
      "{\"remote_addr\":\"192.0.2.1\",\"time_iso8601\":\"2026-12-22T10:00:00+00:00\","
      "\"request\":\"GET /a HTTP/1.1\",\"status\":200,\"body_bytes_sent\":5}";
  const std::vector<std::string> damaged = {
      "{\"remote_addr\":\"192.0.2.1\",\"time_iso8601\":\"2026-12-22T10:00:00+00:00\"",
      "{\"remote_addr\":\"192.0.2.1\",\"status\":200}",
      "{\"remote_addr\":\"19\xff\",\"time_iso8601\":\"2026-12-22T10:00:00+00:00\","
      "\"request\":\"GET /a HTTP/1.1\",\"status\":200}",
      "{\"remote_addr\":\"192.0.2.1\",\"time_iso8601\":\"2026-12-22T10:00:00+00:00\","
      "\"request\":\"GET /a\\\" HTTP/1.1\",\"status\":\"x\"}",
      "[1,2,3]",
      std::string(100, '{') + std::string(100, '}'),
      "not json at all",
      "\"\\u0000\"",
  };
  std::string text = good + "\n";
  for (const std::string& line : damaged) text += line + "\n";
  text += good + "\n";
  FakePlatform platform;
  const auto json =
      run_in_process({"-Mf", "nginx_json", "-l", write_temp_file("damaged.jsonl", text)}, platform);
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(requests_of(json.out), 2);
  EXPECT_EQ(malformed_of(json.out), static_cast<long long>(damaged.size()));

  const std::string w3c =
      "#Fields: date time c-ip cs-method cs-uri-stem sc-status\r\n"
      "2026-12-22 10:00:00 192.0.2.1 GET /a 200\r\n"
      "2026-12-22 10:00:00 192.0.2.1 GET /a\r\n"
      "2026-12-22 10:00:00 192.0.2.1 GET /a 200 extra\r\n"
      "2026-13-22 10:00:00 192.0.2.1 GET /a 200\r\n"
      "#Fields: date time c-ip cs-method cs-uri-stem sc-status time-taken\r\n"
      "2026-12-22 10:00:01 192.0.2.2 GET /b 200 15\r\n"
      "2026-12-22 10:00:01 192.0.2.2 GET /b 200\r\n";
  const auto iis =
      run_in_process({"-Mf", "w3c", "-l", write_temp_file("damaged.w3c", w3c)}, platform);
  EXPECT_EQ(requests_of(iis.out), 2);
  EXPECT_EQ(malformed_of(iis.out), 4);
}

}  // namespace
}  // namespace tallyweb

namespace tallyweb {
namespace {

// The times taken (-tt) of nginx's $request_time: in the request report
// and the general statistics of every document, carried by the tally
// files, the same on many threads.
TEST(LogFormatRun, TimesTakenAreReportedExactly) {
  FakePlatform platform;
  std::string log_text;
  // /a takes 1, 2, ... 10 ms; /b 100 ms twice; a 404 and a "-" time count
  // nowhere.
  for (int i = 1; i <= 10; ++i)
    log_text += "192.0.2.1 - - [22/Dec/2026:10:00:0" + std::to_string(i % 10) +
                " +0000] \"GET /a HTTP/1.1\" 200 10 \"-\" \"-\" 0.0" + (i < 10 ? "0" : "") +
                std::to_string(i) + " -\n";
  log_text +=
      "192.0.2.2 - - [22/Dec/2026:10:01:00 +0000] \"GET /b HTTP/1.1\" 200 10 \"-\" "
      "\"-\" 0.100 0.099\n";
  log_text +=
      "192.0.2.2 - - [22/Dec/2026:10:01:01 +0000] \"POST /b HTTP/1.1\" 200 10 \"-\" "
      "\"-\" 0.100 0.099\n";
  log_text +=
      "192.0.2.3 - - [22/Dec/2026:10:02:00 +0000] \"GET /c HTTP/1.1\" 404 10 \"-\" "
      "\"-\" 9.000 -\n";
  log_text +=
      "192.0.2.3 - - [22/Dec/2026:10:02:01 +0000] \"GET /d HTTP/1.1\" 200 10 \"-\" "
      "\"-\" - -\n";
  const std::string log = write_temp_file("times.log", log_text);

  const auto text = run_in_process({"-Mf", "nginx_timing", "-tt", "-r", "-l", log}, platform);
  ASSERT_EQ(text.status, 0) << text.err;
  // Twelve times: the median is the 6th (6 ms), the 95th percentile the
  // 12th (100 ms).
  EXPECT_NE(text.out.find("Time taken per request: median 6.000 ms, 95th percentile 100.000 ms "
                          "(of 12 requests)\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("# of requests : Last Access (M/D/Y) : Avg/Max ms : Request\n"),
            std::string::npos);
  EXPECT_NE(text.out.find("10 : 12/22/26 :   5.500 /  10.000 : /a\n"), std::string::npos);
  EXPECT_NE(text.out.find(" 2 : 12/22/26 : 100.000 / 100.000 : /b\n"), std::string::npos);
  EXPECT_NE(text.out.find(" 1 : 12/22/26 :       - /       - : /d\n"), std::string::npos);

  const auto json = run_in_process({"-Mf", "nginx_timing", "-a", "-js", "-l", log}, platform);
  EXPECT_NE(json.out.find("\"time_taken\":{\"requests\":12,\"median_us\":6000,\"p95_us\":100000}"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"key\":\"/a\",\"requests\":10,\"last_access\":\"2026-12-22\","
                          "\"bytes\":null,\"time_average_us\":5500,\"time_longest_us\":10000"),
            std::string::npos);
  const auto page = run_in_process({"-Mf", "nginx_timing", "-a", "-hd", "-l", log}, platform);
  EXPECT_NE(page.out.find("data-stat=\"time_taken_p95\">100.000 ms"), std::string::npos);
  EXPECT_NE(page.out.find("Longest ms"), std::string::npos);
  const auto html = run_in_process({"-Mf", "nginx_timing", "-a", "-ht", "-l", log}, platform);
  EXPECT_NE(html.out.find("Time taken per request: median 6.000 ms"), std::string::npos);

  // The tally files carry the times whole; many threads count the same.
  const std::vector<std::string> report = {"-Mf", "nginx_timing", "-a", "-js", "-l", log};
  const std::string tally = log + ".tally";
  std::vector<std::string> write = report;
  write.insert(write.end(), {"-Tw", tally});
  const auto threads = run_in_process(write, platform, "", 4, 2, 0, 1);
  EXPECT_EQ(threads.out, json.out);
  const auto back = run_in_process({"-Mf", "nginx_timing", "-a", "-js", "-Tr", tally}, platform);
  EXPECT_EQ(back.out, json.out);

  // Without a time in the format, or without -tt, there is no such line.
  const auto off = run_in_process({"-Mf", "nginx_timing", "-r", "-l", log}, platform);
  EXPECT_EQ(off.out.find("Time taken"), std::string::npos);
  const auto combined = run_in_process({"-Mf", "combined", "-tt", "-r", "-l", log}, platform);
  EXPECT_EQ(combined.out.find("Time taken"), std::string::npos);
}

}  // namespace
}  // namespace tallyweb
