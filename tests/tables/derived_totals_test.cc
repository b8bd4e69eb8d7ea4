// The domain and directory totals are summed from the host and path tables
// after reading; they must equal counting every entry, in particular the
// last access, which is the time of the entry read last, not the latest.
#include <gtest/gtest.h>

#include "support/fake_platform.h"
#include "support/log_lines.h"

namespace tallyweb {
namespace {

using testing::FakePlatform;
using testing::run_in_process;
using testing::write_temp_file;

std::string clf(const std::string& host, const std::string& path, const std::string& day,
                int bytes) {
  return testing::common_line(host, path, day + "/Jul/1995:10:00:00",
                              "200 " + std::to_string(bytes));
}

std::string section(const std::string& report, const std::string& title) {
  std::size_t at = report.find(title);
  if (at == std::string::npos) return "";
  std::size_t ruler = report.find("\n\n", report.find("----", at));
  std::size_t end = report.find("\n\n", ruler + 2);
  return report.substr(ruler + 2, end - ruler - 2);
}

TEST(DerivedTotals, DomainsAndDirectoriesKeepTheLastReadEntry) {
  // Out of time order: the entry read last is the oldest.
  const std::string log =
      clf("a.x.com", "/d/one.html", "05", 100) + clf("b.y.com", "/d/two.html", "09", 20) +
      clf("a.x.com", "/e/three.html", "07", 3) + clf("c.x.com", "/d/one.html", "01", 4000);
  FakePlatform platform;
  auto result = run_in_process(
      {"-M", "-b", "-dn", "-dl", "2", "-dt", "-l", write_temp_file("d.log", log)}, platform);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(section(result.out, "HTTP Server Domain Statistics"),
            "4 : 3 : 07/01/95 : 4123 : .com\n"
            "3 : 2 : 07/01/95 : 4103 :  .com.x\n"
            "1 : 1 : 07/09/95 :   20 :  .com.y")
      << result.out;
  EXPECT_EQ(section(result.out, "HTTP Server Tree Report"),
            "3 : 07/01/95 : 4120 : d\n"
            "2 : 07/01/95 : 4100 :   one.html\n"
            "1 : 07/09/95 :   20 :   two.html\n"
            "1 : 07/07/95 :    3 : e\n"
            "1 : 07/07/95 :    3 :   three.html")
      << result.out;
}

}  // namespace
}  // namespace tallyweb
