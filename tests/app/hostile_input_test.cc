// Logs are written by anyone on the internet: hostile bytes must never
// crash, hang, run past the report's line rules or put live markup into
// the HTML page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/fake_platform.h"
#include "support/log_lines.h"

namespace tallyweb {
namespace {

using testing::FakePlatform;
using testing::run_in_process;
using testing::write_temp_file;

std::string clf(const std::string& host, const std::string& path,
                const std::string& tail = "200 512") {
  return testing::common_line(host, path, "21/Dec/2026:10:00:00", tail, "+0000");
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
    auto result =
        run_in_process({format, "-a", "-b", "-e", "-ht", "-dl", "3", "-l", log}, platform);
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

// Control characters other than tab, newline and carriage return show as
// '?' one for one wherever the report shows a log text, text and HTML
// alike, and widths and cuts are untouched: the report equals that of the
// same log with each of them a '!' (which sorts the same way here, and has
// no meaning in a request as '?' has), the '!' then read as '?'. The error
// log keeps them.
TEST(HostileInput, ControlCharactersShowAsQuestionMarks) {
  FakePlatform platform;
  std::string controls;
  for (int c = 0; c < 32; ++c)
    if (c != '\t' && c != '\n' && c != '\r') controls += static_cast<char>(c);
  controls += '\x7f';
  const std::string request = "/\x1b]0;owned\x07\x1b[2J";
  const std::string malformed = "bad \x1b[2Jline\x08 " + controls.substr(1) + " \xc3\xa9 end\n";
  std::string log;
  log += clf("ctl\x01host.example.com", request);
  log += clf("ctl\x01host.example.com", "/dir/file\x1b\x7f" + std::string(600, 'x'));
  log += clf("plain.example.com", "/dir/\xc3\xa9t\xc3\xa9");
  log += malformed;
  std::string shown = log;
  for (char& c : shown)
    if (controls.find(c) != std::string::npos) c = '!';
  const std::string log_path = write_temp_file("controls.log", log);
  const std::string shown_path = write_temp_file("controls_shown.log", shown);
  const std::string error_log = write_temp_file("controls_errors.log", "");
  for (bool html : {false, true}) {
    SCOPED_TRACE(html ? "-ht" : "text");
    std::vector<std::string> args = {"-M", "-a", "-b", "-dt", "-dl", "2", "-e"};
    if (html) args.push_back("-ht");
    std::vector<std::string> raw_args = args, shown_args = args;
    raw_args.insert(raw_args.end(), {"-l", log_path});
    shown_args.insert(shown_args.end(), {"-l", shown_path});
    auto raw = run_in_process(raw_args, platform);
    auto expected = run_in_process(shown_args, platform);
    ASSERT_EQ(raw.status, 0) << raw.err;
    ASSERT_EQ(expected.out.find('?'), std::string::npos);
    std::replace(expected.out.begin(), expected.out.end(), '!', '?');
    EXPECT_EQ(testing::mask_clock_lines(raw.out), testing::mask_clock_lines(expected.out));
    for (char c : controls) EXPECT_EQ(raw.out.find(c), std::string::npos) << int(c);
    EXPECT_NE(raw.out.find("/?]0;owned??[2J"), std::string::npos);
    EXPECT_NE(raw.out.find("bad ?[2Jline? "), std::string::npos);
    EXPECT_NE(raw.out.find("ctl?host.example.com"), std::string::npos);
    EXPECT_NE(raw.out.find("/dir/\xc3\xa9t\xc3\xa9"), std::string::npos);
    EXPECT_NE(raw.out.find("\xc3\xa9 end"), std::string::npos);
  }
  // The error log file is data: its lines stay exactly as read.
  ASSERT_EQ(run_in_process({"-M", "-e", error_log, "-l", log_path}, platform).status, 0);
  std::string error_lines;
  {
    std::FILE* f = std::fopen(error_log.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) error_lines.append(buffer, n);
    std::fclose(f);
  }
  EXPECT_NE(error_lines.find(malformed), std::string::npos);
}

}  // namespace
}  // namespace tallyweb
