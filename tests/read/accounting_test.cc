// Nothing the reader hands on is lost: without selections or patterns every
// line of the log is counted once, either as a request or as malformed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "read/line_reader.h"
#include "support/fake_platform.h"

namespace tallyweb {
namespace {

using testing::FakePlatform;
using testing::run_in_process;
using testing::write_temp_file;

// The lines of the file: newlines, plus a last line without one; with
// `lone_cr` a carriage return not followed by a newline ends a line too.
std::int64_t count_lines(const std::string& path, bool lone_cr) {
  const std::string text = testing::read_file(path);
  std::int64_t lines = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    lines += text[i] == '\n' ||
             (lone_cr && text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
  }
  if (!text.empty() && text.back() != '\n' && !(lone_cr && text.back() == '\r')) ++lines;
  return lines;
}

std::int64_t all_requests(const std::string& report) {
  const std::string label = "Total number of all requests/errors: ";
  std::size_t at = report.find(label);
  if (at == std::string::npos) return -1;
  return std::stoll(report.substr(at + label.size()));
}

void expect_accounted(const std::string& path) {
  FakePlatform platform;
  for (const char* format : {"-M", "-N", "-P", "-C", "-G", "-A", "-O"}) {
    // The MacHTTP reading takes a lone carriage return for a line end.
    const std::int64_t lines = count_lines(path, std::string(format) == "-A");
    ASSERT_GT(lines, 0) << path;
    for (bool all : {false, true}) {
      std::vector<std::string> args = {format, "-l", path};
      if (all) args.insert(args.end(), {"-a", "-b", "-e", "-dr", "/nonexistent"});
      SCOPED_TRACE(path + " " + format + (all ? " -a -b -e" : ""));
      auto result = run_in_process(args, platform);
      ASSERT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(all_requests(result.out), lines);
    }
  }
}

TEST(Accounting, EveryLineOfTheRealLogsIsCounted) {
  const std::filesystem::path real = TALLYWEB_REAL_LOGS;
  int logs = 0;
  for (const auto& file : std::filesystem::directory_iterator(real)) {
    if (file.path().extension() != ".log") continue;
    expect_accounted(file.path().string());
    ++logs;
  }
  EXPECT_GE(logs, 6);
}

TEST(Accounting, EveryLineOfTheSampleLogsIsCounted) {
  const std::filesystem::path examples = std::string(TALLYWEB_SOURCE_DIR) + "/examples";
  for (const auto& file : std::filesystem::directory_iterator(examples)) {
    if (file.path().extension() == ".log") expect_accounted(file.path().string());
  }
}

// Lines of every format with random damage: cut, characters replaced, bytes
// of any value inserted, NULs, CR line ends, lines longer than 999
// characters (which once counted as several).
TEST(Accounting, DamagedLinesOfEveryFormatAreCounted) {
  const std::string templates[] = {
      "h1.example.com - - [01/Jul/1995:00:00:01 -0400] \"GET /a/b.html HTTP/1.0\" 200 6245\n",
      "192.0.2.4 [Sat Jul 01 00:00:01 1995] GET /index.html HTTP/1.0\n",
      "h2.example.org  Sat Jul 01 00:00:01 EDT 1995 GET /x.gif HTTP/1.0\n",
      "Sat Jul 01 00:00:01 1995 192.0.2.5 GET /cern/page.html HTTP/1.0\n",
      "h3.example.net: Sat Jul 01 00:00:01 1995 (GET /gn/menu)\n",
      "07/01/95 00:00:01 OK h4.example.edu. :folder:page.html\n",
      "Sat Jul 01 00:00:01 1995 123 h5.example.com : retrieved /file.txt\n",
  };
  std::mt19937 random(12345);
  std::string log;
  for (int i = 0; i < 4000; ++i) {
    std::string line = templates[random() % std::size(templates)];
    int damage = static_cast<int>(random() % 6);
    if (damage == 1) line.resize(random() % line.size());
    if (damage == 2) line[random() % line.size()] = static_cast<char>(random() % 256);
    if (damage == 3) line.insert(random() % line.size(), std::string(random() % 1500, 'z'));
    if (damage == 4) line[line.size() - 1] = '\r';
    if (damage == 5) line.insert(random() % line.size(), 1, '\0');
    log += line;
    // Lines beyond the 1 MiB kept of a line: a region of NULs, and one that
    // a lone carriage return ends under MacHTTP just past the cap.
    if (i == 1000) log += std::string(3 << 20, '\0') + "\n";
    if (i == 2000) log += std::string((1 << 20) + 1, 'w') + "\r";
  }
  expect_accounted(write_temp_file("damaged.log", log));
}

}  // namespace
}  // namespace tallyweb
