// The reports of the user agents' classes (-br -os -dv -cr) and the crawler
// filters (-sb -ob), run in process over a small combined log.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "support/fake_platform.h"

namespace tallyweb {
namespace {

using testing::FakePlatform;
using testing::make_temp_dir;
using testing::mask_clock_lines;
using testing::run_in_process;
using testing::write_temp_file;

// Nine lines over two days: Firefox on Windows twice, Chrome on an Android
// phone, Safari on an iPad, GPTBot twice, Googlebot, curl and an agent left
// out ("-").
const std::string kLog = std::string(TALLYWEB_SOURCE_DIR) + "/tests/data/agents/classes.log";

std::string read_lines(const std::string& path, std::size_t from, std::size_t to) {
  std::ifstream in(path);
  std::string line, text;
  for (std::size_t i = 0; std::getline(in, line); ++i)
    if (i >= from && i < to) text += line + "\n";
  return text;
}

// The report from the first section of the agents' classes on.
std::string class_sections(const std::string& report) {
  const std::size_t at = report.find("HTTP Server Browser Statistics");
  return at == std::string::npos ? std::string() : report.substr(at);
}

TEST(AgentReportOptions, FitTheGrammarAndAllTurnsThemOnWithTheCombinedFormat) {
  struct Case {
    std::vector<std::string_view> args;
    bool browsers, systems, devices, crawlers;
    CrawlerFilter filter;
  };
  const Case cases[] = {
      {{"-br"}, true, false, false, false, CrawlerFilter::kAll},
      {{"-browsers"}, true, false, false, false, CrawlerFilter::kAll},
      {{"-os"}, false, true, false, false, CrawlerFilter::kAll},
      {{"-osystems"}, false, true, false, false, CrawlerFilter::kAll},
      {{"-dv"}, false, false, true, false, CrawlerFilter::kAll},
      {{"-dvices"}, false, false, true, false, CrawlerFilter::kAll},
      {{"-cr"}, false, false, false, true, CrawlerFilter::kAll},
      {{"-crawlers"}, false, false, false, true, CrawlerFilter::kAll},
      {{"-sb"}, false, false, false, false, CrawlerFilter::kSkip},
      {{"-sbots"}, false, false, false, false, CrawlerFilter::kSkip},
      {{"-ob"}, false, false, false, false, CrawlerFilter::kOnly},
      {{"-obots"}, false, false, false, false, CrawlerFilter::kOnly},
      // The later of -sb and -ob counts.
      {{"-sb", "-ob"}, false, false, false, false, CrawlerFilter::kOnly},
      {{"-ob", "-sb"}, false, false, false, false, CrawlerFilter::kSkip},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.args[0]));
    RunSettings s;
    ASSERT_EQ(parse_command_line(c.args, s), ParseResult::kOk);
    EXPECT_EQ(s.listing_reports[Listing::kBrowsers], c.browsers);
    EXPECT_EQ(s.listing_reports[Listing::kSystems], c.systems);
    EXPECT_EQ(s.listing_reports[Listing::kDevices], c.devices);
    EXPECT_EQ(s.listing_reports[Listing::kCrawlers], c.crawlers);
    EXPECT_EQ(s.crawler_filter, c.filter);
    // The options that were there before keep their meaning.
    EXPECT_EQ(s.domain_sort, "NONE");
    EXPECT_EQ(s.day_selection, "ALLDAYS");
  }
  for (bool combined : {false, true}) {
    RunSettings s;
    parse_command_line({"-a", combined ? "-Mc" : "-M"}, s);
    complete_all_reports(s);
    EXPECT_EQ(s.listing_reports[Listing::kBrowsers], combined);
    EXPECT_EQ(s.listing_reports[Listing::kSystems], combined);
    EXPECT_EQ(s.listing_reports[Listing::kDevices], combined);
    EXPECT_EQ(s.listing_reports[Listing::kCrawlers], combined);
  }
}

TEST(AgentReports, ListEachClassWithItsCountsLastAccessAndBytes) {
  FakePlatform platform;
  const auto run = run_in_process({"-Mc", "-br", "-os", "-dv", "-cr", "-b", "-l", kLog}, platform);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string& out = run.out;
  // Each class sums the lines of its agents (two Firefox versions make one
  // row); the newest line sets the last access.
  for (const char* line :
       {"Sorted by number of requests, 6 browsers.\n", "2 : 07/02/25 : 3000 : Firefox\n",
        "2 : 07/02/25 :  120 : GPTBot\n", "1 : 07/01/25 :  300 : Chrome Mobile\n",
        "1 : 07/02/25 :    5 : curl\n", "Sorted by number of requests, 4 operating systems.\n",
        "4 : 07/02/25 : 1125 : Other\n", "2 : 07/02/25 : 3000 : Windows\n",
        "1 : 07/02/25 : 2000 : iOS\n", "3 : 07/02/25 : 1120 : bot\n",
        "2 : 07/02/25 : 3000 : desktop\n", "1 : 07/01/25 :  300 : phone\n",
        "1 : 07/02/25 : 2000 : tablet\n", "1 : 07/02/25 :    5 : other\n",
        "Sorted by number of requests, 2 crawlers.\n", "2 : 07/02/25 :  120 : GPTBot\n",
        "1 : 07/01/25 : 1000 : Googlebot\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line;
  // The agent left out is unknown to the browsers, systems and devices; no
  // crawler has it.
  const std::size_t crawlers = out.find("HTTP Server Crawler Statistics");
  ASSERT_NE(crawlers, std::string::npos);
  std::size_t unknown = 0;
  for (std::size_t at = 0; (at = out.find("Unknown user agent: 1 (10 bytes)\n", at)) != out.npos;
       ++at)
    ++unknown;
  EXPECT_EQ(unknown, 3u);
  EXPECT_EQ(out.find("Unknown user agent", crawlers), std::string::npos);
  // The agent listing itself is not shown unless asked for.
  EXPECT_EQ(out.find("User Agent Statistics"), std::string::npos);

  // -t limits the rows; -a turns the reports on; the HTML index lists them.
  const auto top = run_in_process({"-Mc", "-br", "-t", "1", "-l", kLog}, platform);
  EXPECT_NE(top.out.find(" : Firefox\n"), std::string::npos);
  EXPECT_EQ(top.out.find(" : curl\n"), std::string::npos);
  const auto html = run_in_process({"-Mc", "-a", "-ht", "-l", kLog}, platform);
  for (const char* anchor : {"<a href=\"#browser\">[Browser report]</a>",
                             "<a href=\"#system\">[Operating system report]</a>",
                             "<a href=\"#device\">[Device kind report]</a>",
                             "<a href=\"#crawler\">[Crawler report]</a>", "<a name=\"browser\">",
                             "<a name=\"system\">", "<a name=\"device\">", "<a name=\"crawler\">"})
    EXPECT_NE(html.out.find(anchor), std::string::npos) << anchor;
  const auto json = run_in_process({"-Mc", "-br", "-cr", "-js", "-l", kLog}, platform);
  EXPECT_NE(json.out.find("\"id\":\"browsers\""), std::string::npos);
  EXPECT_NE(json.out.find("\"id\":\"crawlers\""), std::string::npos);
  // Without the combined format the options add nothing.
  const auto common = run_in_process({"-M", "-br", "-cr", "-ob", "-l", kLog}, platform);
  ASSERT_EQ(common.status, 0) << common.err;
  EXPECT_EQ(common.out.find("Browser Statistics"), std::string::npos);
  EXPECT_NE(common.out.find("Total number of all requests/errors: 9"), std::string::npos);
}

TEST(AgentReports, AreTheSameOnAnyThreadsAndThroughTallyFiles) {
  const std::vector<std::string> reports = {"-Mc", "-br", "-os", "-dv", "-cr", "-b"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = reports;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  FakePlatform platform;
  const auto whole = run_in_process(with({"-l", kLog}), platform, "", 1);
  ASSERT_EQ(whole.status, 0) << whole.err;
  const std::string expected = class_sections(whole.out);
  ASSERT_FALSE(expected.empty());
  // Many threads, segments of a line or a few bytes.
  for (const std::size_t lines : {std::size_t{1}, std::size_t{2}}) {
    const auto many = run_in_process(with({"-l", kLog}), platform, "", 4, lines);
    EXPECT_EQ(class_sections(many.out), expected) << lines;
  }
  const auto bytes = run_in_process(with({"-l", kLog}), platform, "", 4, 0, 40);
  EXPECT_EQ(class_sections(bytes.out), expected);
  // The log's parts counted into tally files and read back in turn, with
  // the reports asked for only at the end.
  const std::string dir = make_temp_dir();
  const std::string first = write_temp_file("agents_first.log", read_lines(kLog, 0, 4));
  const std::string second = write_temp_file("agents_second.log", read_lines(kLog, 4, 100));
  ASSERT_EQ(run_in_process({"-Mc", "-b", "-l", first, "-Tw", dir + "/a.tally"}, platform).status,
            0);
  ASSERT_EQ(run_in_process({"-Mc", "-b", "-l", second, "-Tw", dir + "/b.tally"}, platform).status,
            0);
  const auto merged =
      run_in_process(with({"-Tr", dir + "/a.tally", "-Tr", dir + "/b.tally"}), platform);
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(mask_clock_lines(class_sections(merged.out)), mask_clock_lines(expected));
  const auto on_top = run_in_process(
      with({"-Tr", dir + "/a.tally", "-l", second, "-Tw", dir + "/c.tally"}), platform);
  EXPECT_EQ(mask_clock_lines(class_sections(on_top.out)), mask_clock_lines(expected));
  const auto again = run_in_process(with({"-Tr", dir + "/c.tally"}), platform);
  EXPECT_EQ(mask_clock_lines(class_sections(again.out)), mask_clock_lines(expected));
}

std::string agent_line(const std::string& path, int status, const std::string& agent) {
  return "10.0.0.9 - - [01/Jul/2025:10:00:00 +0000] \"GET " + path + " HTTP/1.1\" " +
         std::to_string(status) + " 10 \"-\" \"" + agent + "\"\n";
}

// Two GPTBot agents take /a (each twice) and /b, a 404 of /c is no page
// taken; ClaudeBot takes /a; a browser's pages are no crawler's.
std::string crawler_pages_log() {
  const std::string gpt = "Mozilla/5.0 (compatible; GPTBot/1.2; +https://openai.com/gptbot)";
  const std::string gpt_old = "GPTBot/1.0 (+https://openai.com/gptbot)";
  const std::string claude = "Mozilla/5.0 (compatible; ClaudeBot/1.0; +claudebot@anthropic.com)";
  const std::string firefox =
      "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0";
  return agent_line("/a", 200, gpt) + agent_line("/a", 200, gpt) + agent_line("/a", 200, gpt_old) +
         agent_line("/b", 200, firefox) + agent_line("/a", 200, claude) +
         agent_line("/c", 404, gpt) + agent_line("/a", 200, gpt_old) +
         agent_line("/d", 200, firefox) + agent_line("/b", 200, gpt_old);
}

TEST(AgentReports, TheCrawlerReportCountsThePagesEachCrawlerTook) {
  FakePlatform platform;
  const std::string log = write_temp_file("crawler_pages.log", crawler_pages_log());
  const auto text = run_in_process({"-Mc", "-cr", "-b", "-l", log}, platform);
  ASSERT_EQ(text.status, 0) << text.err;
  for (const char* line : {"# of requests : Last Access (M/D/Y) : Bytes : Pages : Crawler\n",
                           "5 : 07/01/25 : 50 : 2 : GPTBot\n1 : 07/01/25 : 10 : 1 : ClaudeBot\n"})
    EXPECT_NE(text.out.find(line), std::string::npos) << line << text.out;
  const auto html = run_in_process({"-Mc", "-cr", "-ht", "-l", log}, platform);
  EXPECT_NE(html.out.find("5 : 07/01/25 : 2 : GPTBot\n"), std::string::npos) << html.out;
  const auto json = run_in_process({"-Mc", "-cr", "-js", "-l", log}, platform);
  EXPECT_NE(json.out.find("\"key_label\":\"Crawler\",\"extra_label\":\"Pages\""), std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"key\":\"GPTBot\",\"requests\":5,\"last_access\":\"2025-07-01\","
                          "\"bytes\":null,\"extra\":2}"),
            std::string::npos)
      << json.out;
  const auto page = run_in_process({"-Mc", "-cr", "-hd", "-l", log}, platform);
  EXPECT_NE(page.out.find("<th class=\"n\" data-type=\"num\">Pages</th><th "
                          "class=\"key\">Crawler</th>"),
            std::string::npos);
  // The other listings of the agents have no such column.
  const auto browsers = run_in_process({"-Mc", "-br", "-cr", "-l", log}, platform);
  EXPECT_NE(browsers.out.find("# of requests : Last Access (M/D/Y) : Browser\n"),
            std::string::npos);
  // Through tally files, a page each part saw counts once: the parts cut
  // between /a's lines of the two GPTBot agents.
  const std::string all = crawler_pages_log();
  const std::size_t half =
      all.find(agent_line("/a", 200, "GPTBot/1.0 (+https://openai.com/gptbot)"));
  const std::string dir = make_temp_dir();
  const std::string first = write_temp_file("crawler_pages_a.log", all.substr(0, half));
  const std::string second = write_temp_file("crawler_pages_b.log", all.substr(half));
  ASSERT_EQ(run_in_process({"-Mc", "-b", "-l", first, "-Tw", dir + "/a.tally"}, platform).status,
            0);
  ASSERT_EQ(run_in_process({"-Mc", "-b", "-l", second, "-Tw", dir + "/b.tally"}, platform).status,
            0);
  const auto merged = run_in_process(
      {"-Mc", "-cr", "-b", "-Tr", dir + "/a.tally", "-Tr", dir + "/b.tally"}, platform);
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_NE(merged.out.find("5 : 07/01/25 : 50 : 2 : GPTBot\n1 : 07/01/25 : 10 : 1 : ClaudeBot\n"),
            std::string::npos)
      << merged.out;
}

// A run that stops before its reading while the rules are still loading
// (beside it) ends cleanly, with the message of its fault.
TEST(AgentReports, ARunThatStopsEarlyEndsCleanly) {
  FakePlatform platform;
  const std::string dir = make_temp_dir();
  for (int i = 0; i < 3; ++i) {
    const auto run =
        run_in_process({"-Mc", "-br", "-dv", "-Tr", dir + "/missing.tally", "-l", kLog}, platform);
    EXPECT_EQ(run.status, 255);
    EXPECT_NE(run.err.find("missing.tally"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

TEST(CrawlerFilters, SplitTheEntriesByTheirAgent) {
  FakePlatform platform;
  struct Case {
    std::vector<std::string> filter;
    const char* requests;  // the general statistics' line
    const char* hosts;
  };
  // GPTBot twice and Googlebot are the crawlers; curl is not one.
  const Case cases[] = {
      {{}, "Total number of all requests/errors: 9\n", "Total unique hosts: 7\n"},
      {{"-sb"}, "Total number of all requests/errors: 6\n", "Total unique hosts: 5\n"},
      {{"-ob"}, "Total number of all requests/errors: 3\n", "Total unique hosts: 2\n"},
  };
  std::string crawlers_of_all;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter.empty() ? "none" : c.filter[0]);
    std::vector<std::string> args = {"-Mc", "-cr", "-br", "-l", kLog};
    args.insert(args.end(), c.filter.begin(), c.filter.end());
    const auto run = run_in_process(args, platform, "", 4, 1);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(c.requests), std::string::npos) << run.out.substr(0, 800);
    EXPECT_NE(run.out.find(c.hosts), std::string::npos);
    const std::string crawlers = run.out.substr(run.out.find("HTTP Server Crawler Statistics"));
    if (c.filter.empty()) crawlers_of_all = crawlers;
    if (c.filter == std::vector<std::string>{"-ob"}) {
      EXPECT_EQ(crawlers, crawlers_of_all);
    }
    // A tally file counted with a filter is never mixed with a run
    // without it, nor with the other filter.
    if (!c.filter.empty()) {
      const std::string tally = make_temp_dir() + "/filtered.tally";
      std::vector<std::string> write = args;
      write.insert(write.end(), {"-Tw", tally});
      ASSERT_EQ(run_in_process(write, platform).status, 0);
      const auto other = c.filter[0] == "-sb" ? "-ob" : "-sb";
      for (const std::vector<std::string>& reading :
           {std::vector<std::string>{"-Mc", "-Tr", tally},
            std::vector<std::string>{"-Mc", other, "-Tr", tally}}) {
        const auto mixed = run_in_process(reading, platform);
        EXPECT_EQ(mixed.status, 255);
        EXPECT_NE(mixed.err.find("-sb -ob"), std::string::npos) << mixed.err;
      }
    }
    if (c.filter == std::vector<std::string>{"-sb"}) {
      EXPECT_NE(crawlers.find("0 crawlers."), std::string::npos);
      EXPECT_EQ(run.out.find(" : GPTBot\n"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tallyweb
