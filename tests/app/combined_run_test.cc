// The combined format and its reports, IPv6 hosts and the help options,
// run in process.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/options.h"
#include "support/fake_platform.h"
#include "util/program.h"

namespace tallyweb {
namespace {

using testing::FakePlatform;
using testing::run_in_process;
using testing::write_temp_file;

std::string combined_line(const std::string& host, const std::string& time, int status,
                          const std::string& referrer, const std::string& agent) {
  return host + " - - [" + time + " -0400] \"GET /p.html HTTP/1.0\" " + std::to_string(status) +
         " 120 \"" + referrer + "\" \"" + agent + "\"\n";
}

TEST(CombinedOptions, NewOptionsFitTheGrammarAndLeaveMAlone) {
  struct Case {
    std::vector<std::string_view> args;
    bool common, combined;
    const char *referrers, *agents, *statuses;
  };
  const Case cases[] = {
      {{"-M"}, true, false, "NONE", "NONE", "NONE"},
      {{"-Mc"}, true, true, "NONE", "NONE", "NONE"},
      {{"-Mcombined"}, true, true, "NONE", "NONE", "NONE"},
      {{"-rr"}, false, false, "YES", "NONE", "NONE"},
      {{"-ua"}, false, false, "NONE", "YES", "NONE"},
      {{"-scodes"}, false, false, "NONE", "NONE", "YES"},
  };
  for (const Case& c : cases) {
    RunSettings s;
    ASSERT_EQ(parse_command_line(c.args, s), ParseResult::kOk) << c.args[0];
    EXPECT_EQ(s.common_format, c.common) << c.args[0];
    EXPECT_EQ(s.combined_format, c.combined) << c.args[0];
    EXPECT_EQ(s.listing_reports[Listing::kReferrers], c.referrers == std::string_view("YES"))
        << c.args[0];
    EXPECT_EQ(s.listing_reports[Listing::kAgents], c.agents == std::string_view("YES"))
        << c.args[0];
    EXPECT_EQ(s.listing_reports[Listing::kStatuses], c.statuses == std::string_view("YES"))
        << c.args[0];
  }
  // -a turns the three reports on only with the combined format.
  for (bool combined : {false, true}) {
    RunSettings s;
    parse_command_line(combined ? std::vector<std::string_view>{"-a", "-Mc"}
                                : std::vector<std::string_view>{"-a", "-M"},
                       s);
    complete_all_reports(s);
    EXPECT_EQ(s.listing_reports[Listing::kReferrers], combined);
    EXPECT_EQ(s.listing_reports[Listing::kAgents], combined);
    EXPECT_EQ(s.listing_reports[Listing::kStatuses], combined);
  }
}

TEST(CombinedOptions, HelpAndVersionEndWithStatusZero) {
  FakePlatform platform;
  const auto help = run_in_process({"--help"}, platform);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, help_text());
  EXPECT_TRUE(help.err.empty()) << help.err;
  // More than the usage text: every option, those of the combined format,
  // the dashboard, the JSON document and the tally files too.
  for (const char* line : {"\n  -Mc ", "\n  -rr ", "\n  -ua ", "\n  -sc ", "\n  -hd ", "\n  -js ",
                           "\n  -Tw file ", "\n  -Tr file ", "\n  -dl # "})
    EXPECT_NE(help.out.find(line), std::string::npos) << line;
  const auto version = run_in_process({"--version"}, platform);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tallyweb " + std::string(kVersion) + "\n");
  // Anything else stays a usage error, "--help" among other options too.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--hel"}, {"--helpme"}, {"--versions"}, {"-z"}, {"help"}}) {
    const auto bad = run_in_process(args, platform);
    EXPECT_EQ(bad.status, 255) << args[0];
    EXPECT_EQ(bad.out, usage_text()) << args[0];
  }
}

TEST(CombinedRun, ServerLineIndexAndSectionsFollowTheFormat) {
  const std::string log = write_temp_file(
      "combined_sections.log",
      combined_line("a.example.com", "01/Jul/1995:10:00:00", 200, "http://r/1", "Agent/1") +
          combined_line("b.example.com", "01/Jul/1995:11:00:00", 404, "http://r/2", "Agent/2") +
          combined_line("c.example.com", "02/Jul/1995:12:00:00", 200, "-", "Agent/1") +
          combined_line("d.example.com", "03/Jul/1995:12:00:00", 304, "http://r/1", "Agent/1") +
          combined_line("e.example.com", "03/Jul/1995:13:00:00", 200, "http://r/1", "-"));
  FakePlatform platform;
  const auto text = run_in_process({"-Mc", "-rr", "-ua", "-sc", "-b", "-l", log}, platform);
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("(NCSA Combined)"), std::string::npos);
  // Counts, last access and bytes of the accepted lines; "-" apart.
  EXPECT_NE(text.out.find("Sorted by number of requests, 1 unique referrers.\n"),
            std::string::npos);
  EXPECT_NE(text.out.find("2 : 07/03/95 : 240 : http://r/1\n"), std::string::npos);
  EXPECT_NE(text.out.find("Direct/unknown: 1 (120 bytes)\n"), std::string::npos);
  EXPECT_NE(text.out.find("2 : 07/02/95 : 240 : Agent/1\n"), std::string::npos);
  EXPECT_NE(text.out.find("Unknown user agent: 1 (120 bytes)\n"), std::string::npos);
  // Every well-formed line by its status, by requests then by code.
  const std::size_t ok = text.out.find("3 : 07/03/95 : 360 : 200 OK\n");
  const std::size_t not_modified = text.out.find("1 : 07/03/95 : 120 : 304 Not Modified\n");
  const std::size_t not_found = text.out.find("1 : 07/01/95 : 120 : 404 Not Found\n");
  ASSERT_NE(ok, std::string::npos);
  ASSERT_NE(not_modified, std::string::npos);
  ASSERT_NE(not_found, std::string::npos);
  EXPECT_LT(ok, not_modified);
  EXPECT_LT(not_modified, not_found);

  // -t limits the rows; -a turns the reports on; the HTML index lists them.
  const auto top = run_in_process({"-Mc", "-sc", "-t", "1", "-l", log}, platform);
  EXPECT_EQ(top.out.find("304 Not Modified"), std::string::npos);
  const auto none = run_in_process({"-Mc", "-rr", "-t", "-1", "-l", log}, platform);
  EXPECT_NE(none.out.find("1 unique referrers"), std::string::npos);
  EXPECT_EQ(none.out.find("http://r/1"), std::string::npos);
  EXPECT_EQ(none.out.find("Direct/unknown"), std::string::npos);
  const auto html = run_in_process({"-Mc", "-a", "-ht", "-l", log}, platform);
  for (const char* anchor :
       {"<a href=\"#referrer\">[Referrer report]</a>", "<a href=\"#agent\">[User agent report]</a>",
        "<a href=\"#status\">[Status code report]</a>", "<a name=\"referrer\">",
        "<a name=\"agent\">", "<a name=\"status\">"})
    EXPECT_NE(html.out.find(anchor), std::string::npos) << anchor;
  // Without the combined format the options add nothing.
  const auto common = run_in_process({"-M", "-rr", "-ua", "-sc", "-l", log}, platform);
  EXPECT_EQ(common.out.find("Referrer Statistics"), std::string::npos);
  EXPECT_NE(common.out.find("(NCSA Common)"), std::string::npos);
}

TEST(CombinedRun, Ipv6HostsAreNumeric) {
  const std::string log = write_temp_file(
      "ipv6.log", combined_line("2001:db8::1", "01/Jul/1995:10:00:00", 200, "-", "x") +
                      combined_line("::ffff:192.0.2.1", "01/Jul/1995:10:00:01", 200, "-", "x") +
                      combined_line("10.0.0.1", "01/Jul/1995:10:00:02", 200, "-", "x") +
                      combined_line("::1", "01/Jul/1995:10:00:03", 200, "-", "x") +
                      combined_line("www.example.com", "01/Jul/1995:10:00:04", 200, "-", "x"));
  FakePlatform platform;
  const auto run = run_in_process({"-Mc", "-f", "-dn", "-l", log}, platform);
  ASSERT_EQ(run.status, 0) << run.err;
  // Names first, then IPv4 by value, then IPv6 by address.
  const std::size_t name = run.out.find(" : www.example.com\n");
  const std::size_t v4 = run.out.find(" : 10.0.0.1\n");
  const std::size_t loopback = run.out.find(" : ::1\n");
  const std::size_t mapped = run.out.find(" : ::ffff:192.0.2.1\n");
  const std::size_t doc = run.out.find(" : 2001:db8::1\n");
  ASSERT_NE(doc, std::string::npos);
  EXPECT_LT(name, v4);
  EXPECT_LT(v4, loopback);
  EXPECT_LT(loopback, mapped);
  EXPECT_LT(mapped, doc);
  EXPECT_NE(run.out.find("4 : 4 : 07/01/95 : (numerical domains)\n"), std::string::npos);

  platform.names["2001:db8::1"] = "Six.Example.NET";
  platform.names["10.0.0.1"] = "four.example.net";
  const auto looked_up = run_in_process({"-Mc", "-f", "-ip", "-l", log}, platform);
  EXPECT_NE(looked_up.out.find(" : six.example.net\n"), std::string::npos);
  EXPECT_NE(looked_up.out.find(" : four.example.net\n"), std::string::npos);
  EXPECT_NE(looked_up.out.find(" : ::1\n"), std::string::npos);
  const std::vector<std::string> asked(platform.lookups.begin(), platform.lookups.end());
  EXPECT_NE(std::find(asked.begin(), asked.end(), "::1"), asked.end());
}

// Referrers and agents longer than the text report's lines are counted and
// carried whole: the text shows each whole key as a row of its own, cut to
// the room of its line (two keys alike in what is shown are two rows, each
// with its count); the JSON and the dashboard carry each whole key once.
TEST(CombinedRun, LongReferrersAndAgentsAreKeptWhole) {
  const std::string stem = "http://www.example.com/search?q=" + std::string(80, 'q');
  const std::string first = stem + "&page=1", second = stem + "&page=2";
  const std::string agent = "Mozilla/5.0 (" + std::string(150, 'a') + ")";
  std::string lines;
  for (int i = 0; i < 5; ++i)
    lines += combined_line("h" + std::to_string(i) + ".example.com",
                           "01/Jul/1995:10:00:0" + std::to_string(i), 200, i < 3 ? first : second,
                           agent + std::to_string(i % 2));
  const std::string log = write_temp_file("long_fields.log", lines);
  FakePlatform platform;

  const auto text = run_in_process({"-Mc", "-rr", "-ua", "-l", log}, platform);
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("Sorted by number of requests, 2 unique referrers.\n"),
            std::string::npos);
  // "# : MM/DD/YY : " leaves 64 characters of a line of one-digit counts.
  EXPECT_NE(text.out.find("3 : 07/01/95 : " + stem.substr(0, 64) + "\n"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("2 : 07/01/95 : " + stem.substr(0, 64) + "\n"), std::string::npos);
  EXPECT_NE(text.out.find("Sorted by number of requests, 2 unique user agents.\n"),
            std::string::npos);
  EXPECT_EQ(text.out.find(first), std::string::npos);

  auto count = [](const std::string& in, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = in.find(what); at != std::string::npos; at = in.find(what, at + 1)) ++n;
    return n;
  };
  const auto json = run_in_process({"-Mc", "-rr", "-ua", "-js", "-l", log}, platform);
  ASSERT_EQ(json.status, 0) << json.err;
  auto dashboard = run_in_process({"-Mc", "-rr", "-ua", "-hd", "-l", log}, platform);
  ASSERT_EQ(dashboard.status, 0) << dashboard.err;
  // The page's own places to break a long key's line aside.
  for (std::size_t at = dashboard.out.find("<wbr>"); at != std::string::npos;
       at = dashboard.out.find("<wbr>", at))
    dashboard.out.erase(at, 5);
  for (const std::string& key : {first, second, agent + "0", agent + "1"}) {
    SCOPED_TRACE(key.substr(key.size() - 8));
    EXPECT_EQ(count(json.out, "\"key\":\"" + key + "\""), 1u);
    std::string escaped = key;  // the page writes & as &amp;
    for (std::size_t at = escaped.find('&'); at != std::string::npos;
         at = escaped.find('&', at + 1))
      escaped.insert(at + 1, "amp;");
    EXPECT_EQ(count(dashboard.out, ">" + escaped + "<"), 1u);
  }
  EXPECT_EQ(count(json.out, "\"key\":\"" + stem.substr(0, 64) + "\""), 0u);
}

}  // namespace
}  // namespace tallyweb
