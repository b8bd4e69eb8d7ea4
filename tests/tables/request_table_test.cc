/*
 * Tests the table of requested paths with the report printed from it, and the cache that finds
 * file sizes beneath a served root. The report tests fill a table, set the frame and the sort, and
 * compare the printed text, or the keys and lines picked out of it, with what is expected. The
 * size tests build a small tree on disk and ask one cache about paths in and around it. The last
 * test runs the program on a log, so that sizes from the disk reach the printed listing.
 */
#include "tables/request_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "report/host_report.h"
#include "report/request_report.h"
#include "support/fake_platform.h"
#include "support/listing_support.h"
#include "tables/host_table.h"

namespace tallyweb {
namespace {

using testing::FakePlatform;
using testing::listed_keys;
using testing::listing_lines;
using testing::make_temp_dir;
using testing::print_section;
using testing::time_at;

struct RequestReport : ::testing::Test {
  ReportFrame frame = testing::july_frame();
  RequestTable requests;
  RequestSort sort = RequestSort::kRequest;

  RequestReport() { frame.last.assign("Sat Jul 01 23:59:59 1995"); }
  void add(std::string_view path, unsigned day, std::int64_t bytes) {
    requests.add_request(path, time_at(1995, 7, day), bytes);
  }
  // Reads the frame, the table and the sort at the time of the call, so a test can change them and
  // print again.
  std::string report() {
    return print_section(frame,
                         [&](const ReportFrame& f) { print_request_report(f, requests, sort); });
  }
};

TEST_F(RequestReport, FirstByteCountIsKeptAsTheFileSize) {
  add("/a", 1, 100);
  add("/a", 3, 300);
  add("/a", 2, 200);
  const TallyRecord* a = requests.store().find("/a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->requests, 3);
  EXPECT_EQ(a->bytes, 600);
  EXPECT_EQ(a->first_bytes, 100);
  // The date is that of the entry added last, day 2, and not the latest one, day 3, which was
  // added before it.
  EXPECT_EQ(a->last_access, time_at(1995, 7, 2));
}

TEST_F(RequestReport, TextLayout) {
  for (int i = 0; i < 12; ++i) add("/a", 1, 0);
  add("/b.html", 1, 0);
  EXPECT_EQ(report(),
            "\n"
            "HTTP Server Request Statistics\n"
            "This report covers the day of 07/01/95.\n"
            "All dates are in local time.\n"
            "Sorted by request name, 2 unique requests.\n"
            "\n"
            "# of requests : Last Access (M/D/Y) : Request\n"
            "----------------------------------------------\n"
            "\n"
            "12 : 07/01/95 : /a\n"
            " 1 : 07/01/95 : /b.html\n");
}

TEST_F(RequestReport, HtmlLayoutWithBytesEscapesRequests) {
  frame.html = true;
  frame.byte_statistics = true;
  sort = RequestSort::kFileSize;
  add("/<script>alert(1)</script>", 1, 7);
  // The two requests add up to 2000 bytes while the file size stays at the first 1000, so both
  // columns are four characters wide and the 7 of the other path is padded to fit.
  add("/big", 1, 1000);
  add("/big", 1, 1000);
  EXPECT_EQ(report(),
            "\n"
            "<a name=\"request\"><h2>HTTP Server Request Statistics</a> (See <a "
            "href=\"#general\">general</a> statistics)</h2><i>\n"
            "<b>This report covers the day of 07/01/95.</b>\n"
            "<b>All dates are in local time.\n"
            "</b><br>Sorted by file size, 2 unique requests.\n"
            "</i>\n<p>\n"
            "<listing>\n"
            "# of requests : Last Access (M/D/Y) : Bytes/File : Request\n"
            "-----------------------------------------------------------\n"
            "\n"
            "2 : 07/01/95 : 2000 / 1000 : /big\n"
            "1 : 07/01/95 :    7 /    7 : /&lt;script&gt;alert(1)&lt;/script&gt;\n");
}

TEST_F(RequestReport, FiveOrders) {
  struct Tally {
    const char* path;
    unsigned day;
    std::vector<std::int64_t> bytes;  // one entry each, the last one at `day`
  };
  // /f has the most bytes, 410, but the smallest file size, 10, so it leads the byte order and
  // ends the size order. /a and /b tie at 200 bytes, but their sizes are 150 and 100. /a, /b and
  // /d have two requests each, and the two last asked for on day 3 come before the one of day 1.
  const Tally tallies[] = {
      {"/a", 3, {150, 50}}, {"/b", 3, {100, 100}}, {"/c", 4, {300}},
      {"/d", 1, {40, 10}},  {"/e", 4, {300}},      {"/f", 2, {10, 200, 200}},
  };
  struct Case {
    RequestSort sort;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {RequestSort::kRequest, {"/a", "/b", "/c", "/d", "/e", "/f"}},
      // Count and date orders list full ties with the greater path first ...
      {RequestSort::kAccesses, {"/f", "/b", "/a", "/d", "/e", "/c"}},
      {RequestSort::kDate, {"/e", "/c", "/b", "/a", "/f", "/d"}},
      // ... the byte and size orders with the smaller path first.
      {RequestSort::kBytes, {"/f", "/c", "/e", "/a", "/b", "/d"}},
      {RequestSort::kFileSize, {"/c", "/e", "/a", "/b", "/d", "/f"}},
  };
  for (const Tally& t : tallies) {
    // Earlier entries go to day 1 and the last one to `day`, because the record keeps the time of
    // the entry added last.
    for (std::size_t i = 0; i < t.bytes.size(); ++i)
      add(t.path, i + 1 == t.bytes.size() ? t.day : 1, t.bytes[i]);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.sort));
    sort = c.sort;
    EXPECT_EQ(listed_keys(report()), c.order);
  }
}

TEST_F(RequestReport, UniqueRequestsInTheSortLine) {
  for (int i = 0; i < 12; ++i) add("/p" + std::to_string(i), 1, 0);
  add("/p0", 1, 0);
  frame.top_lines = 2;  // the count is of all paths, not the listed ones
  const std::string text = report();
  EXPECT_NE(text.find("\nSorted by request name, 12 unique requests.\n"), std::string::npos)
      << text;
  EXPECT_EQ(listing_lines(text).size(), 2u);
}

TEST_F(RequestReport, LongRequestsAreCutToTheLine) {
  struct Case {
    int requests;        // sets the count width
    std::int64_t bytes;  // sets the byte and file-size widths
    bool byte_statistics;
    std::size_t kept;
  };
  const Case cases[] = {
      {100, 0, false, 62},     // 65 - 3
      {1, 0, false, 64},       // 65 - 1
      {1, 5, true, 56},        // 65 - 1 - (1 + 1 + 6)
      {10, 123456, true, 44},  // 65 - 2 - (7 + 6 + 6): bytes 1234560, size 123456
  };
  const std::string request = std::string("/").append(69, 'x');  // 70 characters
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kept);
    // Starts from an empty table, since counts left by the case before could widen the columns and
    // change the cut.
    requests = RequestTable();
    frame.byte_statistics = c.byte_statistics;
    for (int i = 0; i < c.requests; ++i) add(request, 1, c.bytes);
    std::vector<std::string> lines = listing_lines(report());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().substr(lines.front().rfind(": ") + 2), request.substr(0, c.kept));
    // The text " : 07/01/95 : " takes 14 characters, so a count of 100 with 3, these 14 and the 62
    // kept ones make 79.
    EXPECT_LE(lines.front().size(), 79u) << lines.front();
  }
}

TEST_F(RequestReport, CutComesBeforeEscaping) {
  frame.html = true;
  // 70 characters; the first 64 end with three '<'.
  const std::string request = std::string("/").append(60, 'x').append(9, '<');
  add(request, 1, 0);
  std::vector<std::string> keys = listed_keys(report());
  ASSERT_FALSE(keys.empty());
  // The 64 kept characters are the slash, 60 times x and three '<'. Cutting the escaped text at 64
  // would instead split the first entity after three characters.
  EXPECT_EQ(keys.front(), std::string("/").append(60, 'x').append("&lt;&lt;&lt;"));
}

TEST_F(RequestReport, TopLinesCountsPerReport) {
  // Both reports read this limit and each lists two of its three entries, so the lines printed by
  // one do not use up those of the other.
  frame.top_lines = 2;
  HostTable hosts;
  for (const char* path : {"/a", "/b", "/c"}) {
    add(path, 1, 0);
    hosts.add_host(path, time_at(1995, 7, 1), false, 0);
  }
  const std::string full = print_section(
      frame, [&](const ReportFrame& f) { print_full_report(f, hosts, FullSort::kAccesses); });
  EXPECT_EQ(listing_lines(full).size(), 2u);
  EXPECT_EQ(listing_lines(report()).size(), 2u);
  frame.top_lines = -1;
  EXPECT_TRUE(listing_lines(report()).empty());
}

// A served tree at <dir>/www, with a secret beside it and a sibling whose
// name continues the root's.
struct FileSizes : ::testing::Test {
  FakePlatform platform;
  FileSizeCache cache;
  std::filesystem::path dir = make_temp_dir();
  // Built from `dir`, which must stay declared above it, as members are initialised in the order
  // of their declaration.
  std::string root = (dir / "www").string();

  FileSizes() {
    write("www/a.html", 11);
    write("www/sub/b.txt", 5);
    write("www/..a", 3);
    write("www/a..b", 4);
    write("www/...", 6);
    write("secret", 1000);
    write("www-old/x", 2000);
  }
  void write(const std::string& name, std::size_t size) {
    const std::filesystem::path path = dir / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
  }
  std::int64_t size(std::string_view path) { return cache.file_size(path, root, platform); }
};

TEST_F(FileSizes, SizesOfFilesUnderTheRoot) {
  struct Case {
    const char* path;
    std::int64_t size;
  };
  const Case cases[] = {
      {"/a.html", 11},
      {"/sub/b.txt", 5},
      {"/missing.html", 0},
      {"/sub/./b.txt", 5},
      // Names that merely contain two dots are ordinary files.
      {"/..a", 3},
      {"/a..b", 4},
      {"/...", 6},
      // A directory has no served size of its own.
      {"/sub", 0},
      {"/sub/", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(size(c.path), c.size);
  }
}

TEST_F(FileSizes, PathsThatClimbOutOfTheRootCountZero) {
  // Each of these names an existing file (or directory) outside or inside
  // the tree, and none of them may be measured.
  for (const char* path :
       {"/../secret", "/sub/../a.html", "/sub/../../secret", "/..", "/a/..", "..", "../secret"}) {
    SCOPED_TRACE(path);
    // /sub/../a.html leads back to the 11-byte file in the root and still gives 0, so a ".." step
    // rules a path out even where it ends inside the tree.
    EXPECT_EQ(size(path), 0);
  }
}

TEST_F(FileSizes, APathWithoutLeadingSlashDoesNotRunIntoASiblingName) {
  // Joined as plain text, the root www and -old/x would spell www-old/x, an existing file of 2000
  // bytes.
  EXPECT_EQ(size("-old/x"), 0);
  // With a root that ends in a slash the same join stays inside it.
  root += "/";
  EXPECT_EQ(cache.file_size("a.html", root, platform), 11);
}

TEST_F(FileSizes, EachPathIsMeasuredOnce) {
  EXPECT_EQ(size("/a.html"), 11);
  EXPECT_EQ(size("/late.html"), 0);
  EXPECT_EQ(size("/../secret"), 0);
  // The disk changes after the first look, yet the answers stay: 11 for the removed file and 0 for
  // the one that has since appeared, so a miss is remembered too.
  std::filesystem::remove(dir / "www/a.html");
  write("www/late.html", 9);
  write("www/../secret", 1);
  EXPECT_EQ(size("/a.html"), 11);
  EXPECT_EQ(size("/late.html"), 0);
  EXPECT_EQ(size("/../secret"), 0);
}

TEST_F(FileSizes, AJoinedPathLongerThanTheOldLimitIsMeasured) {
  const std::string part(200, 'd');
  // Three parts of 200 characters keep each name within the usual file system limits, while the
  // request alone is 605 characters long.
  const std::string request = "/" + part + "/" + part + "/" + part + "/f";
  write("www" + request, 17);
  ASSERT_GT(root.size() + request.size(), 499u);
  EXPECT_EQ(size(request), 17);
}

TEST(RequestPipeline, SizesComeFromTheRootAndStayUnderIt) {
  FakePlatform platform;
  const std::filesystem::path dir = make_temp_dir();
  std::filesystem::create_directories(dir / "www");
  std::ofstream(dir / "www/a.html") << std::string(100, 'a');
  std::ofstream(dir / "secret") << std::string(5000, 's');
  // The log lines carry no byte count, so the bytes in the listing come from the file sizes: three
  // requests for a file of 100 bytes give 300.
  std::string log;
  for (const char* request : {"/a.html", "/a.html", "/../secret", "/a.html"})
    log += std::string("host.example [Sat Jul 01 00:00:01 1995] GET ") + request + "\n";
  const std::string path = testing::write_temp_file("sizes.log", log);
  auto result =
      testing::run_in_process({"-rf", "-dr", (dir / "www").string(), "-l", path}, platform);
  EXPECT_EQ(result.status, 0) << result.err;
  // Skips to the request section, so that listings printed before it are not read as its lines.
  const std::size_t start = result.out.find("Request Statistics");
  ASSERT_NE(start, std::string::npos) << result.out;
  std::vector<std::string> lines = listing_lines(result.out.substr(start));
  ASSERT_GE(lines.size(), 2u) << result.out;
  EXPECT_EQ(lines[0], "3 : 07/01/95 : 300 / 100 : /a.html");
  // The request is still counted, but with 0 bytes, although the file it points to holds 5000.
  EXPECT_EQ(lines[1], "1 : 07/01/95 :   0 /   0 : /../secret");
}

}  // namespace
}  // namespace tallyweb
