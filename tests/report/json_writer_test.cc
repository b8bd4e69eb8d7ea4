#include "report/json_writer.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "report/sample_models.h"

namespace tallyweb {
namespace {

using testing::capture;

rapidjson::Document parse(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseValidateEncodingFlag>(text.c_str(), text.size());
  EXPECT_FALSE(doc.HasParseError()) << "offset " << doc.GetErrorOffset() << ": " << text;
  return doc;
}

const rapidjson::Value& listing(const rapidjson::Document& doc, std::string_view id) {
  for (const auto& l : doc["listings"].GetArray())
    if (std::string_view(l["id"].GetString()) == id) return l;
  ADD_FAILURE() << "no listing " << id;
  return doc["listings"][0];
}

TEST(JsonWriter, SampleHoldsEverySectionInReportOrder) {
  const ReportModel model = testing::sample_model();
  const std::string text =
      capture([&](std::FILE* out) { EXPECT_TRUE(write_json_report(model, out)); });
  EXPECT_TRUE(text.ends_with("}\n"));
  const rapidjson::Document doc = parse(text);
  EXPECT_STREQ(doc["version"].GetString(), "2");
  EXPECT_STREQ(doc["generator"].GetString(), "tallyweb 1.2");
  const auto& g = doc["general"];
  EXPECT_EQ(g["all_requests"].GetInt64(), 10);
  EXPECT_EQ(g["total_bytes"].GetInt64(), 123456);
  EXPECT_DOUBLE_EQ(g["requests_per_hour"].GetDouble(), 0.5);
  EXPECT_STREQ(g["covers"]["last_date"].GetString(), "1995-01-10");
  EXPECT_EQ(g["covers"]["days"].GetInt64(), 10);

  ASSERT_EQ(doc["series"].Size(), 2u);
  EXPECT_STREQ(doc["series"][1]["id"].GetString(), "daily");
  EXPECT_STREQ(doc["series"][1]["points"][1]["label"].GetString(), "01/10/95 (Tue)");
  EXPECT_EQ(doc["series"][1]["points"][1]["bytes"].GetInt64(), 23456);
  // Each point's period as an ISO date and numbers beside its label.
  EXPECT_STREQ(doc["series"][1]["points"][1]["date"].GetString(), "1995-01-10");
  EXPECT_EQ(doc["series"][1]["points"][1]["weekday"].GetInt(), 2);
  EXPECT_EQ(doc["summaries"][1]["points"][13]["hour"].GetInt(), 13);
  EXPECT_EQ(doc["summaries"][1]["points"].Size(), 24u);
  EXPECT_STREQ(doc["summaries"][1]["points"][13]["label"].GetString(), "1:00 pm");

  const char* ids[] = {"hosts", "requests", "domains", "status"};
  ASSERT_EQ(doc["listings"].Size(), 4u);
  for (unsigned i = 0; i < 4; ++i) EXPECT_STREQ(doc["listings"][i]["id"].GetString(), ids[i]);
  const auto& hosts = listing(doc, "hosts");
  EXPECT_EQ(hosts["total_rows"].GetInt64(), 3);
  EXPECT_STREQ(hosts["rows"][1]["key"].GetString(), "10.0.0.2");
  EXPECT_STREQ(hosts["rows"][1]["last_access"].GetString(), "1995-01-01");
  EXPECT_FALSE(hosts["rows"][0].HasMember("extra"));  // hosts have no extra column
  const auto& domains = listing(doc, "domains");
  EXPECT_EQ(domains["rows"][1]["extra"].GetInt64(), 2);
  EXPECT_TRUE(domains["rows"][1]["name"].IsNull());
  EXPECT_STREQ(domains["rows"][0]["name"].GetString(), "US Commercial");
  // A field listing: the reason phrase as the row's name (null without
  // one) and the requests without a value apart from the rows.
  const auto& status = listing(doc, "status");
  EXPECT_STREQ(status["rows"][0]["name"].GetString(), "OK");
  EXPECT_TRUE(status["rows"][1]["name"].IsNull());
  EXPECT_STREQ(status["unknown"]["label"].GetString(), "No status (\"-\")");
  EXPECT_EQ(status["unknown"]["requests"].GetInt64(), 3);
  EXPECT_EQ(status["unknown"]["bytes"].GetInt64(), 1200);
  EXPECT_FALSE(hosts.HasMember("unknown"));  // only where the model has one

  ASSERT_EQ(doc["tree"].Size(), 5u);
  EXPECT_EQ(doc["tree"][2]["depth"].GetInt(), 3);
  EXPECT_STREQ(doc["malformed"][1].GetString(), "nor this one");
}

TEST(JsonWriter, HostileTextsStayValidJsonAndLargeCountsExact) {
  const ReportModel model = testing::hostile_model();
  const std::string text =
      capture([&](std::FILE* out) { EXPECT_TRUE(write_json_report(model, out)); });
  const rapidjson::Document doc = parse(text);
  EXPECT_EQ(doc["general"]["all_requests"].GetInt64(), INT64_MAX);
  EXPECT_EQ(doc["general"]["html_requests"].GetInt64(), 5000000000);
  const auto& rows = listing(doc, "requests")["rows"];
  EXPECT_EQ(rows[0]["requests"].GetInt64(), 4294967297);
  EXPECT_EQ(rows[0]["bytes"].GetInt64(), INT64_MAX);
  EXPECT_EQ(rows[0]["extra"].GetInt64(), 4294967296);
  EXPECT_STREQ(rows[0]["key"].GetString(), "/<script>document.title='pwned'</script>");
  EXPECT_STREQ(rows[2]["key"].GetString(), "/a\"b'c&d<e>f");
  // Control characters as '?', one for one, the NUL included.
  EXPECT_EQ(std::string(rows[3]["key"].GetString(), rows[3]["key"].GetStringLength()),
            "/esc?[2J???tail");
  EXPECT_STREQ(rows[4]["key"].GetString(),
               "/bad\xef\xbf\xbd\xef\xbf\xbdutf8\xef\xbf\xbd(\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"
               "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdok\xc3\xa9");
  EXPECT_STREQ(doc["malformed"][1].GetString(), "GET /?]0;title? \"q\"");
  // A stamp that held no date gives null, not its text.
  EXPECT_TRUE(doc["general"]["covers"]["first_date"].IsNull());
  EXPECT_TRUE(doc["series"][0]["points"][0]["month"].IsNull());
  // No raw control byte in the document at all.
  for (char c : text) EXPECT_TRUE(static_cast<unsigned char>(c) >= 32 || c == '\n') << int(c);
}

TEST(JsonWriter, NoRequestsGivesNullSections) {
  const ReportModel model = testing::empty_model();
  const rapidjson::Document doc =
      parse(capture([&](std::FILE* out) { EXPECT_TRUE(write_json_report(model, out)); }));
  EXPECT_FALSE(doc["any_requests"].GetBool());
  EXPECT_TRUE(doc["general"]["covers"].IsNull());
  EXPECT_TRUE(doc["general"]["total_bytes"].IsNull());
  EXPECT_TRUE(doc["general"]["requests_per_hour"].IsNull());
  EXPECT_TRUE(doc["tree"].IsNull());
  EXPECT_TRUE(doc["malformed"].IsNull());
  EXPECT_EQ(doc["listings"].Size(), 0u);
}

TEST(JsonWriter, WriteFailureIsReported) {
  std::FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  EXPECT_FALSE(write_json_report(testing::sample_model(), full));
  std::fclose(full);
}

}  // namespace
}  // namespace tallyweb
