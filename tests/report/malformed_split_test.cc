// What every malformed line of a format with a status was: unreadable, or
// read whole and answered 1xx, 3xx, 4xx or 5xx. The JSON document and the
// dashboard carry the split; the text report prints it only for a format
// that asks for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/report_document.h"
#include "support/counted_run.h"
#include "support/fake_platform.h"

namespace tallyweb {
namespace {

using testing::FakePlatform;
using testing::run_in_process;
using testing::write_temp_file;

TEST(MalformedSplit, StatusesFallInTheirClass) {
  struct Case {
    int status, place;
  };
  const Case cases[] = {{0, -1},  {99, -1}, {100, 0}, {199, 0}, {200, -1}, {299, -1}, {300, 1},
                        {304, 1}, {404, 2}, {499, 2}, {500, 3}, {599, 3},  {600, -1}, {1000, -1}};
  for (const Case& c : cases) EXPECT_EQ(refused_class(c.status), c.place) << c.status;
}

std::string line(int status, const std::string& path = "/p") {
  return "h.example.com - - [01/Jul/1995:10:00:00 -0400] \"GET " + path + " HTTP/1.0\" " +
         std::to_string(status) + " 10 \"-\" \"A/1\"\n";
}

// 2 entries; 1xx 1, 3xx 2, 4xx 1, 5xx 1; 3 lines that cannot be read (cut,
// no date, status out of range).
std::string split_log() {
  return line(200) + line(101) + line(304) + line(301) + line(404) + line(503) + line(204) +
         "h.example.com - - [01/Jul/1995:10:00:00 -0400] \"GET /cut HTTP/1.0\" 200 1 \"x\n" +
         "h.example.com - - [no date] \"GET / HTTP/1.0\" 404 1 \"-\" \"A/1\"\n" + line(700);
}

constexpr const char* kSplitJson =
    "\"malformed_requests\":8,\"malformed_split\":{\"unreadable\":3,\"status_1xx\":1,"
    "\"status_3xx\":2,\"status_4xx\":1,\"status_5xx\":1}";

TEST(MalformedSplit, JsonAndDashboardSplitTheMalformedLines) {
  FakePlatform platform;
  const std::string log = write_temp_file("split.log", split_log());
  const auto json = run_in_process({"-Mc", "-c", "-js", "-l", log}, platform);
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find(kSplitJson), std::string::npos) << json.out;
  // The common format reads no status apart: no split.
  const auto common = run_in_process({"-M", "-c", "-js", "-l", log}, platform);
  EXPECT_NE(common.out.find("\"malformed_split\":null"), std::string::npos);
  const auto page = run_in_process({"-Mc", "-c", "-hd", "-l", log}, platform);
  EXPECT_NE(page.out.find("data-stat=\"unreadable_lines\">3<"), std::string::npos);
  EXPECT_NE(page.out.find("data-stat=\"refused_lines\">5<"), std::string::npos);
  EXPECT_NE(page.out.find("1xx 1, 3xx 2, 4xx 1, 5xx 1"), std::string::npos);
  EXPECT_EQ(page.out.find("data-stat=\"malformed_requests\""), std::string::npos);
  // The text report of the combined format keeps its lines.
  const auto text = run_in_process({"-Mc", "-c", "-l", log}, platform);
  EXPECT_NE(text.out.find("Number of malformed requests (all dates): 8\n"
                          "Total number of all requests/errors: 10\n"),
            std::string::npos)
      << text.out;
}

// Two tally files of the halves hold the split of the whole.
TEST(MalformedSplit, TallyFilesKeepTheSplit) {
  FakePlatform platform;
  const std::string all = split_log();
  const std::size_t cut = all.find(line(503));
  const std::string first = write_temp_file("split_a.log", all.substr(0, cut));
  const std::string second = write_temp_file("split_b.log", all.substr(cut));
  const std::string a = write_temp_file("split_a.tally", "");
  const std::string b = write_temp_file("split_b.tally", "");
  ASSERT_EQ(run_in_process({"-Mc", "-c", "-l", first, "-Tw", a}, platform).status, 0);
  ASSERT_EQ(run_in_process({"-Mc", "-c", "-l", second, "-Tw", b}, platform).status, 0);
  const auto merged = run_in_process({"-Mc", "-c", "-js", "-Tr", a, "-Tr", b}, platform);
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_NE(merged.out.find(kSplitJson), std::string::npos) << merged.out;
}

// A format that turns the text split on prints it below the malformed line.
TEST(MalformedSplit, TextPrintsTheSplitWhenTheFormatAsks) {
  FakePlatform platform;
  testing::CountedRun counted(platform, {"-Mc", "-c"});
  ASSERT_TRUE(counted.prepared());
  counted.count(split_log());
  RunContext& run = counted.run;
  const RunPlan& plan = counted.plan;
  finish_malformed_list(run, plan);
  for (const bool in_text : {false, true}) {
    const ReportDocument doc{
        plan.sections,
        {plan.format.server_type, plan.format.common_fields(), plan.format.doc_link, "now",
         plan.format.combined(), plan.format.status_field(), in_text},
        run.totals,
        run.time_series,
        run.hosts,
        run.requests,
        run.domains,
        run.domain_codes,
        plan.domain_levels,
        run.tree,
        {false, "", &run.platform},
        run.malformed_lines,
        0,
        0,
        nullptr,
        {},
        {}};
    ReportFrame frame;
    frame.top_lines = plan.top_lines;
    frame.first = run.totals.first_time;
    frame.last = run.totals.last_time;
    const std::string out = testing::capture([&](std::FILE* f) {
      frame.out = f;
      print_reports(doc, frame);
    });
    const std::string split =
        "Number of malformed requests (all dates): 8\n"
        "  unreadable lines: 3\n"
        "  read, status 1xx: 1\n"
        "  read, status 3xx: 2\n"
        "  read, status 4xx: 1\n"
        "  read, status 5xx: 1\n"
        "Total number of all requests/errors: 10\n";
    EXPECT_EQ(out.find(split) != std::string::npos, in_text) << out;
  }
}

}  // namespace
}  // namespace tallyweb
