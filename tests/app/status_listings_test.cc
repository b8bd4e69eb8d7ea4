// The listings of the requests a server could not answer: the not-found
// listing (-nf, with the referrers that point to each request) and the
// failing one (-fr, 403 and 5xx with their status), run in process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_platform.h"

namespace tallyweb {
namespace {

using testing::FakePlatform;
using testing::run_in_process;
using testing::write_temp_file;

// Builds one line of the combined log format. Host, size and agent are fixed, so a listing's byte
// count is 100 times its number of lines; a referrer of "-" means that none was sent.
std::string line(const std::string& time, const std::string& path, int status,
                 const std::string& referrer) {
  return "h.example.com - - [" + time + " -0400] \"GET " + path + " HTTP/1.0\" " +
         std::to_string(status) + " 100 \"" + referrer + "\" \"Agent/1\"\n";
}

// Writes the sample log and returns its path. Its lines mix 404, 403 and 5xx with statuses that
// belong in neither listing, and repeat some paths on several days so that counts, bytes and last
// access can be told apart.
std::string status_log() {
  return write_temp_file(
      "status_listings.log",
      line("01/Jul/1995:10:00:00", "/gone.html", 404, "http://a/") +
          line("02/Jul/1995:10:00:00", "/gone.html", 404, "http://b/") +
          line("03/Jul/1995:10:00:00", "/gone.html", 404, "http://a/") +
          line("03/Jul/1995:11:00:00", "/lost.gif", 404, "-") +
          line("01/Jul/1995:12:00:00", "/ok.html", 200, "http://a/") +
          line("01/Jul/1995:13:00:00", "/moved", 301, "http://a/") +
          line("02/Jul/1995:13:00:00", "/secret", 403, "-") +
          line("02/Jul/1995:14:00:00", "/cgi-bin/x", 500, "-") +
          line("04/Jul/1995:14:00:00", "/cgi-bin/x", 500, "-") +
          line("04/Jul/1995:15:00:00", "/busy", 503, "-") +
          line("04/Jul/1995:16:00:00", "/teapot", 418, "-") +
          // A line cut short is malformed and in no listing.
          "h.example.com - - [04/Jul/1995:17:00:00 -0400] \"GET /cut HTTP/1.0\" 404 1 \"x\n");
}

// Each listing counts its statuses only, whatever the others count, with
// the last access of its latest line and its bytes.
TEST(StatusListings, ListTheLinesOfTheirStatuses) {
  FakePlatform platform;
  const std::string log = status_log();
  const auto run = run_in_process({"-Mc", "-nf", "-fr", "-b", "-l", log}, platform);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string& out = run.out;
  const char* expected[] = {
      "HTTP Server Not Found Statistics\n",
      "Sorted by number of requests, 2 requests not found.\n",
      "3 : 07/03/95 : 300 : /gone.html\n",
      "1 : 07/03/95 : 100 : /lost.gif\n",
      "HTTP Server Not Found Referrer Statistics\n",
      "Sorted by number of requests, 2 requests not found from referrers.\n",
      "2 : 07/03/95 : 200 : /gone.html from http://a/\n",
      "1 : 07/02/95 : 100 : /gone.html from http://b/\n",
      "Direct/unknown referrer: 1 (100 bytes)\n",
      "HTTP Server Failing Request Statistics\n",
      "Sorted by number of requests, 3 failing requests.\n",
      "2 : 07/04/95 : 200 : 500 /cgi-bin/x\n",
      "1 : 07/02/95 : 100 : 403 /secret\n",
      "1 : 07/04/95 : 100 : 503 /busy\n",
  };
  // The search goes on from the last match, so the texts must appear in this order. After a miss
  // the position stays, and the remaining texts are still looked for.
  std::size_t at = 0;
  for (const char* text : expected) {
    const std::size_t found = out.find(text, at);
    EXPECT_NE(found, std::string::npos) << text;
    if (found != std::string::npos) at = found;
  }
  // These stand for a success, a redirect, a 4xx status that neither listing takes, and the
  // malformed line.
  for (const char* absent : {"/ok.html", "/moved", "/teapot", "/cut"})
    EXPECT_EQ(out.find(absent), std::string::npos) << absent;
}

// -a turns them on with the combined format alone; the HTML index, the
// JSON document and the dashboard carry them; a tally file keeps them.
TEST(StatusListings, FollowTheFormatIntoEveryDocumentAndTallyFile) {
  FakePlatform platform;
  const std::string log = status_log();
  const auto all = run_in_process({"-Mc", "-a", "-ht", "-l", log}, platform);
  ASSERT_EQ(all.status, 0) << all.err;
  for (const char* anchor :
       {"<a href=\"#notfound\">[Not found report]</a>",
        "<a href=\"#notfoundfrom\">[Not found by referrer report]</a>",
        "<a href=\"#failing\">[Failing request report]</a>", "<a name=\"notfound\">",
        "<a name=\"notfoundfrom\">", "<a name=\"failing\">"})
    EXPECT_NE(all.out.find(anchor), std::string::npos) << anchor;
  // In the common format the listings stay out even when -nf and -fr ask for them by name.
  const auto common = run_in_process({"-M", "-a", "-nf", "-fr", "-l", log}, platform);
  EXPECT_EQ(common.out.find("Not Found Statistics"), std::string::npos);
  EXPECT_EQ(common.out.find("Failing Request"), std::string::npos);

  const auto json = run_in_process({"-Mc", "-nf", "-fr", "-js", "-l", log}, platform);
  EXPECT_NE(json.out.find("{\"id\":\"not_found\",\"title\":\"Not found\""), std::string::npos);
  EXPECT_NE(json.out.find("{\"key\":\"/gone.html\",\"requests\":3,\"last_access\":\"1995-07-03\""),
            std::string::npos);
  EXPECT_NE(json.out.find("{\"key\":\"500 /cgi-bin/x\",\"requests\":2"), std::string::npos);
  const auto page = run_in_process({"-Mc", "-nf", "-fr", "-hd", "-l", log}, platform);
  EXPECT_NE(page.out.find("<section id=\"not_found\">"), std::string::npos);
  EXPECT_NE(page.out.find("<section id=\"failing\">"), std::string::npos);

  // The log in two tally files reads as the log.
  const std::string lines = testing::read_file(log);
  // Finds the /ok.html line by its time, then goes back to the newline before it, so the cut falls
  // between two lines. The four 404 lines go to the first file and the rest to the second.
  const std::size_t cut = lines.rfind('\n', lines.find("01/Jul/1995:12")) + 1;
  const std::string first = write_temp_file("status_first.log", lines.substr(0, cut));
  const std::string second = write_temp_file("status_second.log", lines.substr(cut));
  const std::string t1 = write_temp_file("status_first.tally", "");
  const std::string t2 = write_temp_file("status_second.tally", "");
  // The tallies are made with -c, without -nf or -fr, yet the run that reads them can print both
  // listings.
  ASSERT_EQ(run_in_process({"-Mc", "-c", "-l", first, "-Tw", t1}, platform).status, 0);
  ASSERT_EQ(run_in_process({"-Mc", "-c", "-l", second, "-Tw", t2}, platform).status, 0);
  const auto whole = run_in_process({"-Mc", "-nf", "-fr", "-js", "-l", log}, platform);
  const auto merged = run_in_process({"-Mc", "-nf", "-fr", "-js", "-Tr", t1, "-Tr", t2}, platform);
  ASSERT_EQ(merged.status, 0) << merged.err;
  // Compares the documents from their listings onwards, so differences before that point do not
  // count. If the key were absent, find would return npos and substr would throw, which fails the
  // test.
  const auto listings = [](const std::string& doc) { return doc.substr(doc.find("\"listings\"")); };
  EXPECT_EQ(listings(merged.out), listings(whole.out));
}

}  // namespace
}  // namespace tallyweb
