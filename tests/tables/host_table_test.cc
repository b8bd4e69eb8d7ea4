/*
 * Checks how hosts are tallied, ordered and printed, how numeric addresses are read as values, and
 * how addresses become host names. Report tests fill one table through the fixture, set the sort
 * or frame fields, then compare the printed text or the keys and lines parsed from it. Name
 * lookups run against a fake platform that records what it is asked, so a test can tell a cached
 * answer from a fresh question. The last test sends a log through a whole in-process run, where
 * lookup, tallying and listing meet.
 */
#include "tables/host_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "report/host_report.h"
#include "support/fake_platform.h"
#include "support/listing_support.h"

namespace tallyweb {
namespace {

using testing::FakePlatform;
using testing::listed_keys;
using testing::listing_lines;
using testing::print_section;
using testing::time_at;

// Googletest builds a new fixture for each test, so the table starts empty and the sort is by
// requests. The fields are read when report() runs, so a test can change the sort or frame between
// two reports of the same table.
struct HostReport : ::testing::Test {
  ReportFrame frame = testing::july_frame();
  HostTable hosts;
  FullSort sort = FullSort::kAccesses;

  // A host with `requests` entries, the last at `last` carrying all `bytes`.
  void host(std::string_view name, int requests, TimeCount last, std::int64_t bytes = 0) {
    // The earlier entries are dated 1 June, before the July dates the tests pass as `last`. The
    // entry added last sets the access time, so the order of these two steps decides the date
    // listed.
    for (int i = 1; i < requests; ++i) hosts.add_host(name, time_at(1995, 6, 1), false, 0);
    hosts.add_host(name, last, false, bytes);
  }
  std::string report() {
    return print_section(frame, [&](const ReportFrame& f) { print_full_report(f, hosts, sort); });
  }
};

TEST_F(HostReport, CountsHostsAndKeepsTheNewestAddedTime) {
  hosts.add_host("a.example", time_at(1995, 7, 3), false, 10);
  hosts.add_host("a.example", time_at(1995, 7, 1), true, 5);  // older, yet it wins
  hosts.add_host("b.example", time_at(1995, 7, 2), true, 0);
  const TallyRecord* a = hosts.store().find("a.example");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->requests, 2);
  EXPECT_EQ(a->bytes, 15);
  EXPECT_EQ(a->last_access, time_at(1995, 7, 1));
  // Three entries, but two distinct names.
  EXPECT_EQ(hosts.total_unique_hosts(), 2);
  // a.example's first entry was not recent, so only b.example is new.
  EXPECT_EQ(hosts.new_unique_hosts_last_7_days(), 1);
}

TEST_F(HostReport, ByteSumsStopAtTheLargestCount) {
  hosts.add_host("big.example", 0, false, INT64_MAX - 1);
  // The plain sum would pass INT64_MAX by 99, and signed overflow is undefined in C++, so the
  // table has to clamp the sum rather than add and check afterwards.
  hosts.add_host("big.example", 0, false, 100);
  EXPECT_EQ(hosts.store().find("big.example")->bytes, INT64_MAX);
}

TEST_F(HostReport, TextLayout) {
  host("a.example", 12, time_at(1995, 7, 3, 10));
  host("b.example", 3, time_at(1995, 7, 1, 9));
  EXPECT_EQ(report(),
            "\n"
            "HTTP Server Full Statistics\n"
            "Covers: 07/01/95 to 07/03/95 (3 days).\n"
            "All dates are in local time.\n"
            "Sorted by number of requests.\n"
            "\n"
            "# of Requests : Last Access (M/D/Y) : Hostname\n"
            "----------------------------------------------\n"
            "\n"
            "12 : 07/03/95 : a.example\n"
            " 3 : 07/01/95 : b.example\n");
}

TEST_F(HostReport, HtmlLayoutWithBytesEscapesHosts) {
  frame.html = true;
  frame.byte_statistics = true;
  sort = FullSort::kBytes;
  // With two requests, the first entry carries 0 bytes and the second all 123456, so the listed
  // figure is the host's sum. The other host's 42 is padded to the same six places.
  host("a.example", 2, time_at(1995, 7, 3), 123456);
  host("<b>\"x\"&y", 1, time_at(1995, 7, 2), 42);
  EXPECT_EQ(report(),
            "\n"
            "<a name=\"full\"><h2>HTTP Server Full Statistics</a> (See <a href=\"#general\">"
            "general</a> statistics)</h2><i>\n"
            "<b>Covers:</b> <i>07/01/95 to 07/03/95 (3 days).</i>\n"
            "<b>All dates are in local time.\n"
            "</b><br>Sorted by byte traffic.\n"
            "</i>\n<p>\n"
            "<listing>\n"
            "# of Requests : Last Access (M/D/Y) : Bytes : Hostname\n"
            "-----------------------------------------------------------\n"
            "\n"
            "2 : 07/03/95 : 123456 : a.example\n"
            "1 : 07/02/95 :     42 : &lt;b&gt;&quot;x&quot;&amp;y\n");
}

TEST_F(HostReport, CountDateAndByteOrders) {
  struct Case {
    FullSort sort;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      // Most requests, then most recent; full ties in descending key order.
      {FullSort::kAccesses, {"d", "b", "a", "e", "c", "f"}},
      {FullSort::kDate, {"e", "c", "d", "b", "f", "a"}},
      {FullSort::kBytes, {"c", "f", "a", "e", "d", "b"}},
  };
  for (const testing::Tally& t : testing::kTallies)
    host(t.key, t.requests, time_at(1995, 7, t.day), t.bytes);
  // The same table is listed three times, so a report must leave the tallies as they were for the
  // next sort.
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.sort));
    sort = c.sort;
    EXPECT_EQ(listed_keys(report()), c.order);
  }
}

TEST_F(HostReport, AddressOrder) {
  sort = FullSort::kAddress;
  const std::vector<std::string> expected = {
      // Host names in unsigned byte order, even when they start with digits.
      "1host", "Z.example", "a.example", "\xc3\xa9.example",
      // Then numeric addresses by value, the fourth group most significant;
      // a leading zero reads a group as octal (010 is 8).
      "192.168.0.1", "010.0.0.2", "10.0.0.2",
      // The same value twice: the greater key first.
      "1.2.3.4", "01.2.3.4", "255.255.255.254",
      // A group above 255 is rejected and takes the all-ones value, like
      // 255.255.255.255 itself; the greater key first again.
      "300.1.2.3", "255.255.255.255"};
  std::vector<std::string> added = expected;
  std::reverse(added.begin(), added.end());
  for (const std::string& name : added) host(name, 1, time_at(1995, 7, 1));
  EXPECT_EQ(listed_keys(report()), expected);
}

// Hosts kept to a few: the unique and new host counts stay those of every
// host, when the new ones are decided again for the same day and when
// the partitions are joined.
TEST(HostTableKept, CountsStayThoseOfEveryHost) {
  const std::int32_t today = 9000;
  HostTable parts[2];
  for (int i = 0; i < 40; ++i) {
    // Every third host's first entry is of the last seven days.
    const std::int32_t day = i % 3 == 0 ? today - 2 : today - 30;
    std::string name = std::to_string(i);
    name.insert(name.begin(), 'h');
    // Even numbers go to the first part and odd ones to the second, so the two hold no host in
    // common, as partitions to be joined.
    parts[i % 2].add_host(name, time_at(1995, 7, 1), false, day, 1);
  }
  for (HostTable& part : parts) part.count_recent(today);
  const std::int64_t recent = parts[0].new_unique_hosts_last_7_days();
  // The recent hosts are the multiples of 3; those that are also even, 0 to 36 in steps of 6, make
  // seven here. The odd ones, 3 to 39, make seven more in the other part.
  ASSERT_EQ(recent, 7);        // h0, h6, ... h36
  parts[0].keep_only({0, 2});  // h0 (recent), h4
  EXPECT_EQ(parts[0].store().size(), 2u);
  // Kept hosts are renumbered from 0: h0 stays at index 0 and h4 moves from 2 to 1.
  EXPECT_TRUE(parts[0].first_entry_recent(0));
  EXPECT_FALSE(parts[0].first_entry_recent(1));
  EXPECT_EQ(parts[0].total_unique_hosts(), 20);
  parts[0].count_recent(today);
  // Six of the seven recent hosts are no longer held, yet a second count for the same day must
  // still include them.
  EXPECT_EQ(parts[0].new_unique_hosts_last_7_days(), recent);
  // This part now holds no hosts, so its share of the totals below (20 hosts, 7 of them new) can
  // reach the joined table only through the counts it carries.
  parts[1].keep_only({});
  HostTable joined;
  for (const HostTable& part : parts) ASSERT_TRUE(joined.merge_partition(part));
  joined.count_recent(today);
  EXPECT_EQ(joined.total_unique_hosts(), 40);
  EXPECT_EQ(joined.new_unique_hosts_last_7_days(), 14);
  EXPECT_EQ(joined.store().keys_counted(), 40u);
}

TEST(AddressValue, FourthGroupIsMostSignificant) {
  // Groups weigh 2^24, 2^16, 2^8 and 1 from the fourth back to the first; the third group is 0
  // here and adds nothing.
  EXPECT_EQ(address_value("192.168.0.1"), (1u << 24) + (168u << 8) + 192u);
  EXPECT_EQ(address_value("10.0.0.2"), (2u << 24) + 10u);
  EXPECT_EQ(address_value("010.0.0.2"), (2u << 24) + 8u);
  EXPECT_EQ(address_value("300.1.2.3"), 0xffffffffu);
  EXPECT_EQ(address_value("host.example"), 0xffffffffu);
  // The view is 12 bytes long: seven of address, a NUL and four letters. The NUL must not end the
  // text early, or the rest would go unnoticed and the address be accepted.
  EXPECT_EQ(ipv4_address(std::string_view("1.2.3.4\0junk", 12)), 0xffffffffu);
  // A long run of leading zeros makes the first group octal but leaves its value at 1, so the
  // length of the text alone is no ground for rejection.
  EXPECT_EQ(ipv4_address(std::string(100, '0') + "1.2.3.4"), ipv4_address("1.2.3.4"));
}

TEST_F(HostReport, TopLinesLimitsTheListing) {
  struct Case {
    int top;
    std::size_t lines;
  };
  // Zero means no limit, a limit above the ten hosts lists all ten, and a negative one lists none.
  const Case cases[] = {{0, 10}, {3, 3}, {1, 1}, {10, 10}, {11, 10}, {-1, 0}, {-5, 0}};
  for (int i = 0; i < 10; ++i) host("h" + std::to_string(i), i + 1, time_at(1995, 7, 1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.top);
    frame.top_lines = c.top;
    const std::string text = report();
    std::vector<std::string> lines = listing_lines(text);
    EXPECT_EQ(lines.size(), c.lines);
    if (!lines.empty()) {
      EXPECT_EQ(lines.front(), "10 : 07/01/95 : h9");
    }
    if (c.top < 0) {
      // With no lines to list, the heading is still printed: the text ends with its 46-dash rule
      // and the blank line after it, 48 characters in all.
      EXPECT_EQ(text.substr(text.size() - 48), std::string(46, '-') + "\n\n");
    }
  }
}

TEST_F(HostReport, ColumnsAlignToTheWidestValue) {
  frame.byte_statistics = true;
  host("wide", 100, time_at(1995, 7, 2), 1234567);
  host("narrow", 7, time_at(1995, 7, 1), 0);
  EXPECT_EQ(listing_lines(report()),
            (std::vector<std::string>{"100 : 07/02/95 : 1234567 : wide",
                                      "  7 : 07/01/95 :       0 : narrow"}));
}

TEST_F(HostReport, MillionAscendingHostsListWithoutDeepRecursion) {
  constexpr int kHosts = 1'000'000;
  char name[32];
  for (int i = 0; i < kHosts; ++i) {
    // Zero padding makes byte order match numeric order, so the names arrive already sorted. That
    // is the worst case for an unbalanced tree, which would grow a million levels deep.
    std::snprintf(name, sizeof name, "host%07d.example", i);
    hosts.add_host(name, time_at(1995, 7, 1), false, 0);
  }
  EXPECT_EQ(hosts.total_unique_hosts(), kHosts);
  // Every host ties on the count order, so the listing runs backwards.
  std::vector<std::string> lines = listing_lines(report());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kHosts));
  EXPECT_EQ(lines.front(), "1 : 07/01/95 : host0999999.example");
  EXPECT_EQ(lines.back(), "1 : 07/01/95 : host0000000.example");
  sort = FullSort::kAddress;
  lines = listing_lines(report());
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kHosts));
  // None of the names is a numeric address, so address order falls back to ascending byte order,
  // the reverse of the listing above.
  EXPECT_EQ(lines.front(), "1 : 07/01/95 : host0000000.example");
}

struct HostNames : ::testing::Test {
  FakePlatform platform;
  HostNameCache cache;
  std::string lookup(std::string_view address) {
    return std::string(cache.lookup_host_name(address, platform));
  }
};

TEST_F(HostNames, NamesAreLowerCasedAndAskedOnce) {
  platform.names["10.1.2.3"] = "Gateway.Example.ORG";
  EXPECT_EQ(lookup("10.1.2.3"), "gateway.example.org");
  EXPECT_EQ(lookup("10.1.2.3"), "gateway.example.org");
  EXPECT_EQ(platform.lookups, std::vector<std::string>{"10.1.2.3"});
}

TEST_F(HostNames, AFailedLookupIsAskedOnlyOnce) {
  // A failed lookup returns the address text itself, and the failure is cached like a name.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lookup("10.9.9.9"), "10.9.9.9");
  EXPECT_EQ(platform.lookups, std::vector<std::string>{"10.9.9.9"});
}

TEST_F(HostNames, RejectedAddressesAreNeverLookedUp) {
  // This address has the same all-ones value that marks a rejected text, so it goes unasked even
  // though the platform has a name for it.
  platform.names["255.255.255.255"] = "broadcast";
  EXPECT_EQ(lookup("255.255.255.255"), "255.255.255.255");
  EXPECT_EQ(lookup("300.1.2.3"), "300.1.2.3");
  EXPECT_TRUE(platform.lookups.empty());
}

TEST_F(HostNames, AddressTextIsReadAsTheConversionReadsIt) {
  // Two texts for one address are two cache entries, each asked once.
  platform.names["8.1.2.3"] = "octal.example";
  EXPECT_EQ(lookup("010.1.2.3"), "octal.example");
  EXPECT_EQ(lookup("8.1.2.3"), "octal.example");
  EXPECT_EQ(platform.lookups, (std::vector<std::string>{"8.1.2.3", "8.1.2.3"}));
}

TEST_F(HostNames, LongNamesAreCutTo80Characters) {
  const std::string label(63, 'a');
  platform.names["10.0.1.1"] = label + "." + label + ".example";
  // The two labels and their dot take 127 characters; the cut leaves the first label, the dot and
  // 16 letters of the second.
  EXPECT_EQ(lookup("10.0.1.1"), (label + "." + label).substr(0, 80));
}

TEST(HostNamesResolver, LoopbackIsAnsweredByTheHostsFile) {
  // Only addresses the local hosts file answers, or that never reach the
  // resolver, are asked of the real one.
  Platform platform;
  HostNameCache cache;
  const std::string name(cache.lookup_host_name("127.0.0.1", platform));
  EXPECT_NE(name, "127.0.0.1");
  EXPECT_FALSE(name.empty());
  EXPECT_LE(name.size(), 80u);
  for (char c : name) EXPECT_FALSE(c >= 'A' && c <= 'Z') << name;
  EXPECT_EQ(cache.lookup_host_name("255.255.255.255", platform), "255.255.255.255");
  EXPECT_EQ(cache.lookup_host_name("300.1.2.3", platform), "300.1.2.3");
}

TEST(HostNamesPipeline, EachAddressIsAskedOnceInARun) {
  FakePlatform platform;
  platform.names["10.1.2.3"] = "Named.Example";
  std::string log;
  for (const char* host : {"10.9.9.9", "10.1.2.3", "10.9.9.9", "10.1.2.3", "10.9.9.9"})
    log += std::string(host) + " - - [01/Jul/1995:00:00:01 -0400] \"GET /x HTTP/1.0\" 200 10\n";
  const std::string path = testing::write_temp_file("lookups.log", log);
  auto result = testing::run_in_process({"-M", "-ip", "-f", "-l", path}, platform);
  EXPECT_EQ(result.status, 0) << result.err;
  // Addresses are looked up many at a time, in no set order.
  std::vector<std::string> asked = platform.lookups;
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"10.1.2.3", "10.9.9.9"}));
  const std::size_t full = result.out.find("Full Statistics");
  // Checked before the substr below, which throws when its start lies past the end of the text.
  ASSERT_NE(full, std::string::npos) << result.out;
  std::vector<std::string> keys = listed_keys(result.out.substr(full));
  ASSERT_GE(keys.size(), 2u);
  EXPECT_EQ(keys[0], "named.example");
  EXPECT_EQ(keys[1], "10.9.9.9");
}

}  // namespace
}  // namespace tallyweb
