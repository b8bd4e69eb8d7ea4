// The keyed listings in a tally file: each row of kKeyedListings has a
// section of its own, in row order after the malformed lines, and reads
// back into its own table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "store/tally_tables.h"

namespace tallyweb {
namespace {

std::string scratch_file(const std::string& name) {
  std::string pattern = ::testing::TempDir() + "tally_listings_XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern + "/" + name;
}

// Listing i is given i + 1 entries of "value-i" and one without a value.
void fill(PartTables& t) {
  t.totals.other_requests = 100;
  for (std::size_t i = 0; i < kListings; ++i) {
    FieldTable& table = t.listings[kKeyedListings[i].listing];
    const std::string value = "value-" + std::to_string(i);
    for (std::size_t n = 0; n <= i; ++n) table.add(value, 10, 5);
    table.add("-", 11, 7);
  }
}

std::vector<std::string> section_names(const std::string& path) {
  std::vector<std::string> names;
  TallyFileReader reader;
  if (!reader.open(path)) return names;
  std::string_view name;
  while (reader.next_section(name)) {
    names.emplace_back(name);
    reader.skip_section();
  }
  return names;
}

TEST(TallyListings, EachListingHasItsSectionInRowOrderAndReadsBackIntoItsTable) {
  const std::string path = scratch_file("listings.tally");
  ASSERT_FALSE(path.empty());
  auto written = std::make_unique<PartTables>();
  fill(*written);
  TallyFileWriter w;
  std::string error;
  ASSERT_TRUE(write_tally_file(w, path, TallyHead{}, written->view(), {}, error)) << error;
  ASSERT_TRUE(w.commit());

  std::vector<std::string> expected = {"totals",  "hosts",     "requests",
                                       "periods", "summaries", "malformed"};
  // The agents' classes are worked out from the agent listing, which is what
  // the file keeps of them.
  for (const KeyedListing& row : kKeyedListings)
    if (!worked_out_key(row.key)) expected.emplace_back(row.section);
  expected.insert(expected.end(), {"days", "logs", "refused", "visitors"});
  EXPECT_EQ(section_names(path), expected);
  // The sections of the files already written keep their names and order.
  ASSERT_GE(kListings, 3u);
  EXPECT_EQ(expected[6], "referrers");
  EXPECT_EQ(expected[7], "agents");
  EXPECT_EQ(expected[8], "status");

  auto read = std::make_unique<PartTables>();
  TallyHead head;
  ASSERT_TRUE(read_tally_file(path, head, *read, error)) << error;
  for (std::size_t i = 0; i < kListings; ++i) {
    SCOPED_TRACE(kKeyedListings[i].section);
    if (worked_out_key(kKeyedListings[i].key)) {
      EXPECT_EQ(read->listings[kKeyedListings[i].listing].store().size(), 0u);
      continue;
    }
    const FieldTable& table = read->listings[kKeyedListings[i].listing];
    ASSERT_EQ(table.store().size(), 1u);
    const TallyRecord* record = table.store().find("value-" + std::to_string(i));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->requests, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(table.unknown().requests, 1);
    EXPECT_EQ(table.unknown().bytes, 7);
    EXPECT_EQ(table.adds(), static_cast<std::int64_t>(i + 2));
  }
  ::unlink(path.c_str());
}

}  // namespace
}  // namespace tallyweb
