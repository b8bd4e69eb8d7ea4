// Logs are written by anyone on the internet: hostile bytes must never
// crash, hang, run past the report's line rules or put live markup into
// the HTML page.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/fake_platform.h"

namespace tallyweb {
namespace {

using testing::FakePlatform;
using testing::run_in_process;
using testing::write_temp_file;

std::string clf(const std::string& host, const std::string& path,
                const std::string& tail = "200 512") {
  return host + " - - [21/Dec/2026:10:00:00 +0000] \"GET " + path + " HTTP/1.0\" " + tail + "\n";
}

std::string hostile_log() {
  std::string log;
  log += clf("evil.example.com", "/<script>alert(1)</script>");
  log += clf("x<img src=x onerror=alert(1)>.example.com", "/\"quoted\"&amp;");
  log += clf("term.example.com", "/\x1b[31mred\x1b[0m\x07");
  log += clf("utf.example.com", "/\xff\xfe\xc3\x28\xed\xa0\x80");
  log += clf(std::string(5000, 'h') + ".example.com", "/" + std::string(5000, 'p'));
  log += clf("num.example.com", "/n", "200 123456789012345678901234567890");
  log += clf("cr.example.com", "/cr");
  log.back() = '\r';  // a CR-only line end runs into the next line
  log += clf("crlf.example.com", "/crlf");
  log.insert(log.size() - 1, 1, '\r');
  log += std::string(1 << 20, 'A') + "\n";  // a megabyte line
  log += "<script>alert('malformed')</script>\n";
  log += std::string("nul\0byte GET [x]", 16) + "\n";
  log += clf("last.example.com", "/no-final-newline");
  log.pop_back();
  return log;
}

TEST(HostileInput, HtmlPageCarriesNoLiveMarkupFromTheLog) {
  FakePlatform platform;
  const std::string log = write_temp_file("hostile.log", hostile_log());
  for (const char* format : {"-M", "-N"}) {
    SCOPED_TRACE(format);
    auto result = run_in_process({format, "-a", "-b", "-e", "-ht", "-dl", "3", "-l", log}, platform);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out.find("<script"), std::string::npos);
    EXPECT_EQ(result.out.find("<img"), std::string::npos);
    if (std::string(format) == "-M") {
      EXPECT_NE(result.out.find("/&lt;script&gt;alert(1)"), std::string::npos);
    }
  }
}

TEST(HostileInput, TextReportLinesKeepTheirWidthRules) {
  FakePlatform platform;
  const std::string log = write_temp_file("hostile.log", hostile_log());
  auto result = run_in_process({"-M", "-a", "-b", "-l", log}, platform);
  ASSERT_EQ(result.status, 0) << result.err;
  std::istringstream lines(result.out);
  std::string line;
  const std::string long_path(100, 'p');
  std::size_t long_requests = 0;
  while (std::getline(lines, line)) {
    // Host lines carry a host of up to 80 characters after their columns,
    // request lines a request of up to 499; every other line stays within 79.
    if (line.find(long_path) != std::string::npos) {
      ++long_requests;
      EXPECT_LE(line.size(), 79u + 499u) << line.substr(0, 120);
      EXPECT_NE(line.find(std::string(498, 'p')), std::string::npos) << line.substr(0, 120);
    } else {
      EXPECT_LE(line.size(), 79u + 80u) << line.substr(0, 120);
    }
  }
  // The 10,000-character line is read whole: its request is listed, cut.
  EXPECT_GT(long_requests, 0u);
  EXPECT_NE(result.out.find("Total number of bytes requested: 9223372036854775807\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tallyweb
