#include "tables/domain_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "report/domain_report.h"
#include "support/fake_platform.h"
#include "support/listing_support.h"
#include "support/one_processor.h"
#include "support/same_store.h"
#include "tables/host_table.h"

namespace tallyweb {
namespace {

using testing::FakePlatform;
using testing::listed_keys;
using testing::listing_lines;
using testing::print_section;
using testing::time_at;
using testing::write_temp_file;

std::vector<std::string> keys_of(const TallyStore& store) {
  std::vector<std::string> keys;
  for (const TallyStore::Row& row : store.ascending()) keys.emplace_back(row.key);
  return keys;
}

// The domains of every host in `hosts`, counted from the host totals the
// way the report phase does.
DomainTable domains_of(const HostTable& hosts, int levels) {
  DomainTable domains;
  domains.add_hosts(hosts.store(), levels);
  return domains;
}

// The unique-host count of each key, in ascending key order.
std::vector<std::int64_t> unique_hosts_of(const DomainTable& table) {
  std::vector<std::int64_t> counts;
  for (const std::uint32_t i : table.store().ascending_order())
    counts.push_back(table.unique_hosts_at(i));
  return counts;
}

TEST(DomainKeys, LevelsNumericAndDotlessHosts) {
  // A host of the full 80 characters.
  const std::string a(37, 'a');
  const std::string b(38, 'b');
  const std::string long_host = a + "." + b + ".com";
  const std::string long_key = ".com." + b + "." + a;
  struct Case {
    std::string host;
    int levels;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"aa.bb.cc", 1, {".cc"}},
      {"aa.bb.cc", 2, {".cc", ".cc.bb"}},
      {"aa.bb.cc", 5, {".cc", ".cc.bb", ".cc.bb.aa"}},
      {"machine", 3, {"machine"}},
      {"10.1.2.3", 2, {"(numerical domains)"}},
      // Three digit groups are a name, not an address.
      {"1.2.3", 2, {".3", ".3.2"}},
      // An empty label anywhere adds no key.
      {"aa.bb.cc.", 3, {}},
      {".aa.bb", 3, {}},
      {"aa..bb", 3, {}},
      // Its deepest key has 81 characters and is kept whole.
      {long_host, 3, {".com", ".com." + b, long_key}},
  };
  ASSERT_EQ(long_host.size(), 80u);
  ASSERT_EQ(long_key.size(), 81u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    HostTable hosts;
    hosts.add_host(c.host, time_at(1995, 7, 1), false, 0);
    const DomainTable table = domains_of(hosts, c.levels);
    EXPECT_EQ(keys_of(table.store()), c.keys);
    // A lone host is under each of its keys once.
    EXPECT_EQ(unique_hosts_of(table), std::vector<std::int64_t>(c.keys.size(), 1));
  }
}

// Each host's totals count under each of its keys: requests and bytes are
// summed over the hosts, the last access is that of the entry read last
// (not the latest time), and each host adds its form once.
TEST(DomainKeys, HostTotalsSumPerKeyAndKeepTheLastReadAccess) {
  HostTable hosts;
  hosts.add_host("10.0.0.1", time_at(1995, 7, 5), false, 10);
  hosts.add_host("a.example.com", time_at(1995, 7, 2), false, 20);
  hosts.add_host("10.0.0.2", time_at(1995, 7, 2), false, 30);
  hosts.add_host("10.0.0.1", time_at(1995, 7, 1), false, 1);  // read last, the oldest time
  hosts.add_host("a.example.com", time_at(1995, 7, 4), false, 5);
  hosts.add_host("b.example.com", time_at(1995, 7, 3), false, 7);
  const DomainTable table = domains_of(hosts, 2);
  const TallyRecord* numeric = table.store().find("(numerical domains)");
  ASSERT_NE(numeric, nullptr);
  EXPECT_EQ(numeric->requests, 3);
  EXPECT_EQ(numeric->bytes, 41);
  EXPECT_EQ(numeric->last_access, time_at(1995, 7, 1));
  const TallyRecord* example = table.store().find(".com.example");
  ASSERT_NE(example, nullptr);
  EXPECT_EQ(example->requests, 3);
  EXPECT_EQ(example->bytes, 32);
  EXPECT_EQ(example->last_access, time_at(1995, 7, 3));
  EXPECT_EQ(table.store().find(".com")->bytes, 32);
  EXPECT_EQ(keys_of(table.store()),
            (std::vector<std::string>{"(numerical domains)", ".com", ".com.example"}));
  EXPECT_EQ(unique_hosts_of(table), (std::vector<std::int64_t>{2, 2, 2}));
}

// A large host table is taken apart on several threads, its forms sorted
// beside its keys: the table equals the one a single core builds, key for
// key, with the same totals and unique-host counts.
TEST(DomainKeys, ManyHostsOnEveryCoreEqualOneCore) {
  HostTable hosts;
  const char* tops[] = {"com", "net", "org", "de", "community"};
  for (unsigned i = 0; i < 70000; ++i) {
    std::string host;
    auto add = [&host](unsigned n) { host.append(std::to_string(n)); };
    switch (i % 7) {
      case 0: add(i % 251), host.append("."), add(i % 13), host.append(".7."), add(i % 97); break;
      case 1: host.append("solo"), add(i % 400); break;
      case 2: host.append("bad..name"), add(i % 50), host.append(".com"); break;
      default:
        host.append("h"), add(i), host.append(".n"), add(i % 300), host.append(".example.");
        host.append(tops[i % 5]);
    }
    hosts.add_host(host, time_at(2026, 12, 1 + i % 20, static_cast<int>(i % 24), 0), false,
                   i % 900);
  }
  for (int levels : {1, 3}) {
    SCOPED_TRACE(levels);
    const DomainTable alone = on_one_processor([&] { return domains_of(hosts, levels); });
    const DomainTable shared = domains_of(hosts, levels);
    expect_same_store(shared.store(), alone.store());
    EXPECT_EQ(unique_hosts_of(shared), unique_hosts_of(alone));
    EXPECT_GT(alone.store().size(), std::size_t{300});
  }
}

TEST(DomainCodesFile, LinesCodesAndNames) {
  const std::string long_name(90, 'N');
  const std::string path =
      write_temp_file("codes.txt",
                      "us United States\n"
                      "US\tUnited States of America\n"  // a later line wins; codes are lower-cased
                      " xx an indented line is passed over\n"
                      "\n"
                      "gb    United Kingdom  \n"  // trailing blanks stay in the name
                      "nz\n"
                      "international International\n"
                      "ab " +
                          long_name +
                          "\n"           // the 79-character piece ends the name
                          "fr France");  // no line end at the end of the file
  DomainCodes codes;
  ASSERT_TRUE(codes.load_domain_codes(Platform(), path));
  EXPECT_TRUE(codes.loaded());
  struct Case {
    std::string key;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {".us", "United States of America"},
      {".gb", "United Kingdom  "},
      {".nz", ""},
      {".international", "International"},
      {".ab", std::string(76, 'N')},
      // The rest of the long line reads as a line of its own.
      {".nnnnnnnnnnnnnn", ""},
      {".fr", "France"},
      {".xx", std::nullopt},
      {"us", std::nullopt},
      {".US", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    auto name = codes.domain_code_name(c.key);
    ASSERT_EQ(name.has_value(), c.name.has_value());
    if (name) {
      EXPECT_EQ(*name, *c.name);
    }
  }
}

TEST(DomainCodesFile, MissingFileIsRefused) {
  DomainCodes codes;
  EXPECT_FALSE(codes.load_domain_codes(Platform(), "/nonexistent/tallyweb/codes.txt"));
  EXPECT_FALSE(codes.loaded());
}

TEST(DomainCodesFile, MissingFileStopsTheRun) {
  FakePlatform platform;
  const std::string log = write_temp_file(
      "one.log", "h.example - - [01/Jul/1995:00:00:01 -0400] \"GET /x HTTP/1.0\" 200 10\n");
  auto result = testing::run_in_process(
      {"-M", "-dn", "-df", "/nonexistent/tallyweb/codes.txt", "-l", log}, platform);
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.err, "tallyweb: Couldn't open domain code file.\n");
  EXPECT_EQ(result.out, "");
}

TEST(DomainCodesFile, ShippedFileNamesTheCommonCodes) {
  DomainCodes codes;
  ASSERT_TRUE(codes.load_domain_codes(
      Platform(), std::string(TALLYWEB_SOURCE_DIR) + "/examples/domain_codes.txt"));
  EXPECT_EQ(codes.domain_code_name(".us"), "United States");
  EXPECT_EQ(codes.domain_code_name(".de"), "Germany");
  EXPECT_EQ(codes.domain_code_name(".com"), "Commercial");
  EXPECT_EQ(codes.domain_code_name(".edu"), "Educational");
}

struct DomainReport : ::testing::Test {
  ReportFrame frame = testing::july_frame();
  HostTable hosts;
  DomainCodes codes;
  DomainSort sort = DomainSort::kDomain;
  int levels = 1;

  // `requests` entries of `host`, the last at `last` carrying all `bytes`.
  void hit(std::string_view host, int requests = 1, TimeCount last = time_at(1995, 7, 1),
           std::int64_t bytes = 0) {
    for (int i = 1; i < requests; ++i) hosts.add_host(host, time_at(1995, 6, 1), false, 0);
    hosts.add_host(host, last, false, bytes);
  }
  void load_codes(const std::string& text) {
    ASSERT_TRUE(codes.load_domain_codes(Platform(), write_temp_file("codes.txt", text)));
  }
  std::string report() {
    const DomainTable domains = domains_of(hosts, levels);
    return print_section(
        frame, [&](const ReportFrame& f) { print_domain_report(f, domains, codes, sort, levels); });
  }
};

TEST_F(DomainReport, UniqueHostsCountEveryFormUnderTheKeyText) {
  levels = 2;
  hit("10.0.0.1");  // numeric addresses before the first name count too
  hit("10.0.0.2");
  hit("10.0.0.1");
  hit("a.x.com");
  hit("b.x.com");
  hit("x.com");
  hit("y.comx");  // .com is a prefix of .comx.y, so .com counts it
  hit("machine");
  hit("machines");  // and a dotless key counts the hosts that begin with it
  EXPECT_EQ(report(),
            "\n"
            "HTTP Server Domain Statistics\n"
            "Covers: 07/01/95 to 07/03/95 (3 days).\n"
            "All dates are in local time.\n"
            "2 levels, sorted by domain name, 5 unique domains.\n"
            "\n"
            "# reqs : # uniq : Last Access (M/D/Y) : Domain\n"
            "----------------------------------------------\n"
            "\n"
            "3 : 2 : 07/01/95 : (numerical domains)\n"
            "3 : 4 : 07/01/95 : .com\n"
            "3 : 3 : 07/01/95 :  .com.x\n"
            "1 : 1 : 07/01/95 : .comx\n"
            "1 : 1 : 07/01/95 :  .comx.y\n"
            "1 : 2 : 07/01/95 : machine\n"
            "1 : 1 : 07/01/95 : machines\n");
}

TEST_F(DomainReport, Orders) {
  struct Case {
    DomainSort sort;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {DomainSort::kDomain, {"a", "b", "c", "d", "e", "f"}},
      // Most requests, then most recent; full ties in descending key order.
      {DomainSort::kAccesses, {"d", "b", "a", "e", "c", "f"}},
      // Most recent, then most requests; full ties in descending key order.
      {DomainSort::kDate, {"e", "c", "d", "b", "f", "a"}},
      // Most bytes; ties in ascending key order.
      {DomainSort::kBytes, {"a", "c", "f", "b", "d", "e"}},
      // All have one unique host: ascending key order.
      {DomainSort::kUnique, {"a", "b", "c", "d", "e", "f"}},
  };
  // Dotless hosts: each is its own key with one unique host.
  for (const testing::Tally& t : testing::kTallies)
    hit(t.key, t.requests, time_at(1995, 7, t.day), t.bytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.sort));
    sort = c.sort;
    EXPECT_EQ(listed_keys(report()), c.order);
  }
}

TEST_F(DomainReport, UniqueHostOrderBreaksTiesByAscendingKey) {
  sort = DomainSort::kUnique;
  for (const char* host : {"p1.x.net", "p2.x.net", "r.edu", "s.edu", "t.edu", "v.gov", "u.gov"})
    hit(host);
  hit("q.org", 50);  // requests play no part
  const std::string text = report();
  EXPECT_NE(text.find("1 level, sorted by number of unique domains, 4 unique domains.\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(listing_lines(text), (std::vector<std::string>{
                                     " 3 : 3 : 07/01/95 : .edu",
                                     " 2 : 2 : 07/01/95 : .gov",
                                     " 2 : 2 : 07/01/95 : .net",
                                     "50 : 1 : 07/01/95 : .org",
                                 }));
}

TEST_F(DomainReport, CodeNamesForTopLevelKeys) {
  levels = 2;
  load_codes("us United States\nbb Barbados\nmachine Not a top-level code\n");
  hit("a.bb.us");
  hit("x.bb");
  hit("z.zz");
  hit("machine");
  EXPECT_EQ(listed_keys(report()),
            (std::vector<std::string>{"Barbados (.bb)", " .bb.x", "United States (.us)", " .us.bb",
                                      ".zz", " .zz.z", "machine"}));
}

TEST_F(DomainReport, WithoutACodeFileKeysListAlone) {
  hit("a.bb.us");
  EXPECT_EQ(listed_keys(report()), std::vector<std::string>{".us"});
}

TEST_F(DomainReport, HtmlWithBytesEscapesKeysAndNames) {
  frame.html = true;
  frame.byte_statistics = true;
  sort = DomainSort::kBytes;
  load_codes("ex Ex & <b>\"Co\"</b>\n");
  hit("a.ex", 2, time_at(1995, 7, 3), 123456);
  hit("b.<i>", 1, time_at(1995, 7, 2), 42);
  EXPECT_EQ(report(),
            "\n"
            "<a name=\"domain\"><h2>HTTP Server Domain Statistics</a> (See <a href=\"#general\">"
            "general</a> statistics)</h2><i>\n"
            "<b>Covers:</b> <i>07/01/95 to 07/03/95 (3 days).</i>\n"
            "<b>All dates are in local time.\n"
            "</b><br>1 level, sorted by byte traffic, 2 unique domains.\n"
            "</i>\n<p>\n"
            "<listing>\n"
            "# reqs : # uniq : Last Access (M/D/Y) : Bytes : Domain\n"
            "-----------------------------------------------------------\n"
            "\n"
            "2 : 1 : 07/03/95 : 123456 : Ex &amp; &lt;b&gt;&quot;Co&quot;&lt;/b&gt; (.ex)\n"
            "1 : 1 : 07/02/95 :     42 : .&lt;i&gt;\n");
}

TEST_F(DomainReport, ByteTotalsBeyond32BitsPrintInFull) {
  frame.byte_statistics = true;
  hit("a.ex", 1, time_at(1995, 7, 1), 3'000'000'000);
  hit("b.ex", 1, time_at(1995, 7, 1), 3'000'000'000);
  hit("c.ey", 1, time_at(1995, 7, 1), 5);
  EXPECT_EQ(listing_lines(report()),
            (std::vector<std::string>{"2 : 2 : 07/01/95 : 6000000000 : .ex",
                                      "1 : 1 : 07/01/95 :          5 : .ey"}));
}

TEST_F(DomainReport, TopLinesLimitsTheListing) {
  struct Case {
    int top;
    std::size_t lines;
  };
  const Case cases[] = {{0, 6}, {2, 2}, {6, 6}, {7, 6}, {-1, 0}};
  // Dotless hosts: each is its own key with one unique host.
  for (const testing::Tally& t : testing::kTallies)
    hit(t.key, t.requests, time_at(1995, 7, t.day), t.bytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.top);
    frame.top_lines = c.top;
    const std::string text = report();
    EXPECT_EQ(listing_lines(text).size(), c.lines);
    EXPECT_NE(text.find("6 unique domains.\n"), std::string::npos);
  }
}

TEST_F(DomainReport, ManyHostsUnderOneDomain) {
  // A report whose unique counts compared every key with every host would
  // take hours here.
  constexpr int kHosts = 200'000;
  levels = 3;
  char name[32];
  for (int i = 0; i < kHosts; ++i) {
    std::snprintf(name, sizeof name, "h%06d.site.com", i);
    hit(name);
  }
  const std::vector<std::string> lines = listing_lines(report());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kHosts) + 2);
  EXPECT_EQ(lines[0], "200000 : 200000 : 07/01/95 : .com");
  EXPECT_EQ(lines[1], "200000 : 200000 : 07/01/95 :  .com.site");
  EXPECT_EQ(lines[2], "     1 :      1 : 07/01/95 :   .com.site.h000000");
}

TEST(DomainReportRun, SampleLogWithTheShippedCodes) {
  FakePlatform platform;
  auto result =
      testing::run_in_process({"-M", "-da", "-dl", "2", "-df",
                               std::string(TALLYWEB_SOURCE_DIR) + "/examples/domain_codes.txt",
                               "-l", testing::fixture_path("general.log")},
                              platform);
  ASSERT_EQ(result.status, 0) << result.err;
  const std::size_t section = result.out.find("HTTP Server Domain Statistics");
  ASSERT_NE(section, std::string::npos) << result.out;
  const std::string report = result.out.substr(section);
  EXPECT_NE(report.find("2 levels, sorted by number of requests, 4 unique domains.\n"),
            std::string::npos);
  const std::vector<std::string> expected = {
      "4 : 3 : 07/02/95 : Commercial (.com)",
      "3 : 2 : 07/02/95 :  .com.example",
      "3 : 2 : 07/01/95 : (numerical domains)",  // 10.0.0.5 among them
      // Equal requests and times: the greater key first.
      "2 : 1 : 07/01/95 :  .net.site",
      "2 : 1 : 07/01/95 : Network (.net)",
      "1 : 1 : 07/01/95 :  .org.example",
      "1 : 1 : 07/01/95 : Non-Profit Organization (.org)",
      "1 : 1 : 07/01/95 :  .com.letters",
  };
  std::vector<std::string> lines = listing_lines(report);
  ASSERT_GE(lines.size(), expected.size());
  lines.resize(expected.size());
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace tallyweb
