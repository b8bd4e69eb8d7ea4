// Writes the JSON documents and dashboards of the sample models for the
// schema and browser checks, into $TALLYWEB_REPORT_SAMPLES (skipped when
// it is not set).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "report/dashboard_writer.h"
#include "report/json_writer.h"
#include "report/sample_models.h"

namespace tallyweb {
namespace {

TEST(ReportSamples, WriteJsonAndDashboards) {
  const char* dir = std::getenv("TALLYWEB_REPORT_SAMPLES");
  if (dir == nullptr) GTEST_SKIP() << "TALLYWEB_REPORT_SAMPLES is not set";
  std::filesystem::create_directories(dir);
  const struct {
    const char* name;
    ReportModel (*make)();
  } samples[] = {{"sample", testing::sample_model},
                 {"hostile", testing::hostile_model},
                 {"empty", testing::empty_model}};
  for (const auto& sample : samples) {
    const ReportModel model = sample.make();
    const std::filesystem::path base = std::filesystem::path(dir) / sample.name;
    std::FILE* json = std::fopen((base.string() + ".json").c_str(), "w");
    ASSERT_NE(json, nullptr);
    EXPECT_TRUE(write_json_report(model, json));
    EXPECT_EQ(std::fclose(json), 0);
    std::FILE* html = std::fopen((base.string() + ".html").c_str(), "w");
    ASSERT_NE(html, nullptr);
    EXPECT_TRUE(write_dashboard(model, html));
    EXPECT_EQ(std::fclose(html), 0);
  }
}

}  // namespace
}  // namespace tallyweb
