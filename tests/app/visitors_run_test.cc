// The unique visitors (-vi), run in process: one address with one user
// agent on one day, over the lines read whole whatever their status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_platform.h"

namespace tallyweb {
namespace {

using testing::FakePlatform;
using testing::run_in_process;
using testing::write_temp_file;

std::string line(const std::string& host, const std::string& day, int status,
                 const std::string& agent) {
  return host + " - - [" + day + "/Jul/1995:10:00:00 -0400] \"GET /p HTTP/1.0\" " +
         std::to_string(status) + " 10 \"-\" \"" + agent + "\"\n";
}

// Day 01: a/A, a/B, B.EXAMPLE/A (b.example, in any case), a/A again with
// a 404; day 02: a/A; an unreadable line of a new address is no visitor.
std::string visitor_log() {
  return line("a", "01", 200, "A") + line("a", "01", 200, "B") + line("b.example", "01", 304, "A") +
         line("B.EXAMPLE", "01", 200, "A") + line("a", "01", 404, "A") + line("a", "02", 200, "A") +
         "c - - [02/Jul/1995:10:00:00 -0400] \"GET /p HTTP/1.0\" 200 10 \"-\" \"cut\n";
}

TEST(VisitorsRun, CountsInAllAndByDayInEveryDocument) {
  FakePlatform platform;
  const std::string log = write_temp_file("visitors.log", visitor_log());
  const auto text = run_in_process({"-Mc", "-vi", "-l", log}, platform);
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("Total unique hosts: 2\nUnique visitors: 4\n"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("3 : 07/01/95 (Sat)\n1 : 07/02/95 (Sun)\n"), std::string::npos);
  const auto json = run_in_process({"-Mc", "-vi", "-c", "-js", "-l", log}, platform);
  EXPECT_NE(json.out.find("\"unique_visitors\":4,\"visitors_by_day\":[{\"date\":\"07/01/95 "
                          "(Sat)\",\"visitors\":3},{\"date\":\"07/02/95 (Sun)\",\"visitors\":1}]"),
            std::string::npos)
      << json.out;
  const auto page = run_in_process({"-Mc", "-vi", "-hd", "-l", log}, platform);
  EXPECT_NE(page.out.find("data-stat=\"unique_visitors\">4<"), std::string::npos);
  EXPECT_NE(page.out.find("<section id=\"visitors\">"), std::string::npos);
  // Off without -vi, and in a format without agents.
  const auto off = run_in_process({"-Mc", "-c", "-js", "-l", log}, platform);
  EXPECT_NE(off.out.find("\"unique_visitors\":null,\"visitors_by_day\":null"), std::string::npos);
  const auto common = run_in_process({"-M", "-vi", "-l", log}, platform);
  EXPECT_EQ(common.out.find("Unique visitors"), std::string::npos);
  // -a turns it on with the combined format.
  const auto all = run_in_process({"-Mc", "-a", "-l", log}, platform);
  EXPECT_NE(all.out.find("Unique visitors: 4\n"), std::string::npos);
}

// A visitor is its address, whether -ip names it or not, on its refused
// lines as on its entries.
TEST(VisitorsRun, AnAddressIsOneVisitorWhateverItsName) {
  FakePlatform platform;
  platform.names["10.0.0.1"] = "host.example";
  const std::string log = write_temp_file("visitors_ip.log", line("10.0.0.1", "01", 200, "A") +
                                                                 line("10.0.0.1", "01", 404, "A") +
                                                                 line("10.0.0.2", "01", 404, "A"));
  for (const char* lookup : {"-c", "-ip"}) {
    const auto run = run_in_process({"-Mc", "-vi", "-c", lookup, "-js", "-l", log}, platform);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\"unique_visitors\":2,"), std::string::npos) << lookup << run.out;
  }
}

std::string page_line(const std::string& host, const std::string& day, const std::string& path,
                      int status, const std::string& agent) {
  return host + " - - [" + day + "/Jul/1995:10:00:00 -0400] \"GET " + path + " HTTP/1.0\" " +
         std::to_string(status) + " 10 \"-\" \"" + agent + "\"\n";
}

// /a: a/A twice on day 01 and once on day 02 (before its last line), A.EXAMPLE/A (a.example) and
// a/B: 4 visitors of 6 entries; /b: one visitor, whose 404 and 304 lines are
// no entries of /b (nor is /c an entry at all).
std::string page_log() {
  return page_line("a", "01", "/a", 200, "A") + page_line("a", "01", "/a", 200, "A") +
         page_line("a", "02", "/a", 200, "A") + page_line("a.example", "01", "/a", 200, "A") +
         page_line("A.EXAMPLE", "01", "/a", 200, "A") + page_line("a", "01", "/a", 200, "B") +
         page_line("a", "01", "/b", 200, "A") + page_line("b", "01", "/b", 404, "A") +
         page_line("c", "01", "/b", 304, "A") + page_line("c", "01", "/c", 404, "A");
}

TEST(VisitorsRun, TheRequestReportShowsEachRequestsVisitors) {
  FakePlatform platform;
  const std::string log = write_temp_file("page_visitors.log", page_log());
  const auto text = run_in_process({"-Mc", "-vi", "-ra", "-b", "-l", log}, platform);
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(
      text.out.find("# of requests : Last Access (M/D/Y) : Bytes/File : Visitors : Request\n"),
      std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("6 : 07/01/95 : 60 / 10 : 4 : /a\n1 : 07/01/95 : 10 / 10 : 1 : /b\n"),
            std::string::npos)
      << text.out;
  const auto html = run_in_process({"-Mc", "-vi", "-ra", "-ht", "-l", log}, platform);
  EXPECT_NE(html.out.find("Visitors : Request\n"), std::string::npos) << html.out;
  EXPECT_NE(html.out.find("6 : 07/01/95 : 4 : /a\n"), std::string::npos) << html.out;
  const auto json = run_in_process({"-Mc", "-vi", "-ra", "-js", "-l", log}, platform);
  EXPECT_NE(json.out.find("\"key\":\"/a\",\"requests\":6,\"last_access\":\"1995-07-01\","
                          "\"bytes\":null,\"visitors\":4}"),
            std::string::npos)
      << json.out;
  const auto page = run_in_process({"-Mc", "-vi", "-ra", "-hd", "-l", log}, platform);
  EXPECT_NE(page.out.find("<th class=\"n\" data-type=\"num\">Visitors</th><th "
                          "class=\"key\">Request</th>"),
            std::string::npos);
  EXPECT_NE(page.out.find("<td class=\"n\" data-v=\"4\">4</td><td class=\"k\">/a</td>"),
            std::string::npos);
  // No column without -vi, in the other listings, or in a format without
  // agents.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-Mc", "-ra", "-js"},
                                               {"-Mc", "-ra", "-hd"},
                                               {"-Mc", "-vi", "-nf", "-js"},
                                               {"-M", "-vi", "-ra", "-js"}}) {
    std::vector<std::string> run_args = args;
    run_args.insert(run_args.end(), {"-l", log});
    const auto off = run_in_process(run_args, platform);
    ASSERT_EQ(off.status, 0) << off.err;
    EXPECT_EQ(off.out.find("\"visitors\":4}"), std::string::npos) << args[1];
    EXPECT_EQ(off.out.find(">Visitors</th><th class=\"key\">Request"), std::string::npos);
  }
  const auto plain = run_in_process({"-Mc", "-ra", "-l", log}, platform);
  EXPECT_NE(plain.out.find("# of requests : Last Access (M/D/Y) : Request\n"), std::string::npos);
  EXPECT_NE(plain.out.find("6 : 07/01/95 : /a\n"), std::string::npos) << plain.out;
}

// A visitor seen in both halves of a log counts once through tally files.
TEST(VisitorsRun, TallyFilesMergeVisitorsExactly) {
  FakePlatform platform;
  const std::string all = visitor_log();
  const std::size_t cut = all.find(line("B.EXAMPLE", "01", 200, "A"));
  const std::string first = write_temp_file("visitors_a.log", all.substr(0, cut));
  const std::string second = write_temp_file("visitors_b.log", all.substr(cut));
  const std::string a = write_temp_file("visitors_a.tally", "");
  const std::string b = write_temp_file("visitors_b.tally", "");
  ASSERT_EQ(run_in_process({"-Mc", "-c", "-l", first, "-Tw", a}, platform).status, 0);
  ASSERT_EQ(run_in_process({"-Mc", "-c", "-l", second, "-Tw", b}, platform).status, 0);
  const auto merged = run_in_process({"-Mc", "-vi", "-c", "-js", "-Tr", a, "-Tr", b}, platform);
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_NE(merged.out.find("\"unique_visitors\":4,"), std::string::npos) << merged.out;
  // The visitors of each request the same way, /a's halves cut between two
  // visits of a.example on day 01.
  const std::string pages = page_log();
  const std::size_t half = pages.find(page_line("A.EXAMPLE", "01", "/a", 200, "A"));
  const std::string pages_a = write_temp_file("page_visitors_a.log", pages.substr(0, half));
  const std::string pages_b = write_temp_file("page_visitors_b.log", pages.substr(half));
  ASSERT_EQ(run_in_process({"-Mc", "-l", pages_a, "-Tw", a}, platform).status, 0);
  ASSERT_EQ(run_in_process({"-Mc", "-l", pages_b, "-Tw", b}, platform).status, 0);
  const auto by_page = run_in_process({"-Mc", "-vi", "-ra", "-Tr", a, "-Tr", b}, platform);
  ASSERT_EQ(by_page.status, 0) << by_page.err;
  EXPECT_NE(by_page.out.find("6 : 07/01/95 : 4 : /a\n1 : 07/01/95 : 1 : /b\n"), std::string::npos)
      << by_page.out;
  // And a log read after a tally file, its requests after those the file
  // gave the table, on one thread and on several.
  for (const unsigned threads : {1u, 4u}) {
    const auto then_log =
        run_in_process({"-Mc", "-vi", "-ra", "-Tr", a, "-l", pages_b}, platform, "", threads, 2);
    ASSERT_EQ(then_log.status, 0) << then_log.err;
    EXPECT_NE(then_log.out.find("6 : 07/01/95 : 4 : /a\n1 : 07/01/95 : 1 : /b\n"),
              std::string::npos)
        << then_log.out;
  }
}

// A tally file written before the request visitors and the agents' pages
// were kept (tests/data/tally/combined-before-page-sets.tally: the build
// before them, -Mc -Tw over tests/data/agents/classes.log) still reads:
// its requests have no visitors and its crawlers no pages.
TEST(VisitorsRun, ATallyFileWithoutTheSetsStillReads) {
  FakePlatform platform;
  const std::string old_file =
      std::string(TALLYWEB_SOURCE_DIR) + "/tests/data/tally/combined-before-page-sets.tally";
  const auto run = run_in_process({"-Mc", "-vi", "-ra", "-cr", "-Tr", old_file}, platform);
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* line : {"2 : 07/02/25 : 0 : /c.html\n", "1 : 07/01/25 : 0 : /robots.txt\n",
                           "2 : 07/02/25 : 0 : GPTBot\n", "Unique visitors: 9\n"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
}

}  // namespace
}  // namespace tallyweb
