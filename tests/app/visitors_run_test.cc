// The unique visitors (-vi), run in process: one address with one user
// agent on one day, over the lines read whole whatever their status.
#include <gtest/gtest.h>

#include <string>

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
}

}  // namespace
}  // namespace tallyweb
