// The dashboard, the JSON document and the database without a report
// option hold every report the log's format allows, as with -a.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_platform.h"

namespace tallyweb {
namespace {

using testing::FakePlatform;
using testing::run_in_process;

TEST(DocumentReports, WithoutAReportOptionTheyHoldWhatAGives) {
  const std::string examples = std::string(TALLYWEB_SOURCE_DIR) + "/examples/";
  struct Case {
    std::vector<std::string> args;
    std::string must_hold;  // a listing that only -a turns on
  };
  const Case cases[] = {
      {{"-Mc", "-js", "-l", examples + "showcase-combined.log"}, "\"id\":\"agents\""},
      {{"-Mc", "-b", "-t", "5", "-hd", "-l", examples + "showcase-combined.log"}, "User agents"},
      {{"-M", "-js", "-e", testing::make_temp_dir() + "/errors.log", "-l",
        examples + "sample-common.log"},
       "\"id\":\"domains\""},
      {{"-C", "-hd", "-l", examples + "sample-cern.log"}, "Requests"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const FakePlatform platform;  // one clock, so that both runs print the same dates
    const auto alone = run_in_process(c.args, platform);
    std::vector<std::string> with_a = c.args;
    with_a.insert(with_a.begin(), "-a");
    const auto all = run_in_process(with_a, platform);
    ASSERT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(alone.out, all.out);
    EXPECT_NE(alone.out.find(c.must_hold), std::string::npos);
  }
  // A report option keeps the choice: -c is the general statistics alone.
  const FakePlatform platform;
  const auto concise =
      run_in_process({"-Mc", "-js", "-c", "-l", examples + "showcase-combined.log"}, platform);
  EXPECT_NE(concise.out.find("\"listings\":[]"), std::string::npos) << concise.out;
}

}  // namespace
}  // namespace tallyweb
