#include "tables/keyed_listings.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

namespace tallyweb {
namespace {

// The names a row gives its listing are its own: a tally section, a JSON
// and dashboard id and an HTML anchor shared with another listing would
// read one listing into another or link one to the other.
TEST(KeyedListings, EachRowNamesItsListingApart) {
  std::set<std::string_view> sections = {"totals",    "hosts", "requests", "periods", "summaries",
                                         "malformed", "days",  "logs",     "refused", "visitors"};
  std::set<std::string_view> ids = {"hosts", "requests", "domains"};
  std::set<std::string_view> anchors;
  for (const KeyedListing& row : kKeyedListings) {
    SCOPED_TRACE(row.id);
    EXPECT_TRUE(sections.insert(row.section).second);
    EXPECT_TRUE(ids.insert(row.id).second);
    EXPECT_TRUE(anchors.insert(row.index_anchor).second);
    EXPECT_FALSE(row.title.empty());
    EXPECT_TRUE(row.text_title.ends_with('\n'));
    EXPECT_TRUE(row.unknown_label.ends_with(": "));
  }
}

TEST(KeyedListings, ASetTellsTheKeysItsListingsNeed) {
  ListingSet set;
  for (const KeyedListing& row : kKeyedListings) EXPECT_FALSE(set.keyed_by(row.key));
  set[Listing::kStatuses] = true;
  EXPECT_TRUE(set.keyed_by(ListingKey::kStatus));
  EXPECT_FALSE(set.keyed_by(ListingKey::kReferrer));
  const ListingSet all = ListingSet::all();
  for (const KeyedListing& row : kKeyedListings) EXPECT_TRUE(all.keyed_by(row.key));
}

// The lines a listing counts: every status, or those of its ranges only.
TEST(KeyedListings, LinesTakeTheStatusesOfTheirRanges) {
  const ListingLines every{};
  const ListingLines failing{.every_status = true, .statuses = {{{403, 403}, {500, 599}}}};
  const ListingLines one{.every_status = true, .statuses = {{{404, 404}}}};
  struct Case {
    int status;
    bool every, failing, one;
  };
  const Case cases[] = {
      {0, true, false, false},  {200, true, false, false}, {402, true, false, false},
      {403, true, true, false}, {404, true, false, true},  {499, true, false, false},
      {500, true, true, false}, {599, true, true, false},  {600, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(every.takes(c.status), c.every);
    EXPECT_EQ(failing.takes(c.status), c.failing);
    EXPECT_EQ(one.takes(c.status), c.one);
  }
  EXPECT_TRUE(every.any_status());
  EXPECT_FALSE(failing.any_status());
}

// Each row's option finds its row, written longer too, as the other
// two-letter options may be; nothing else does.
TEST(KeyedListings, OptionsFindTheirRows) {
  for (const KeyedListing& row : kKeyedListings) {
    SCOPED_TRACE(row.option);
    const KeyedListing* first = listing_of_option(row.option);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->option, row.option);
    EXPECT_FALSE(first->help.empty());
    EXPECT_EQ(listing_of_option(std::string(row.option) + "longer"), first);
  }
  for (const std::string_view arg : {"-", "-r", "rr", "-x", "--help"})
    EXPECT_EQ(listing_of_option(arg), nullptr) << arg;
}

}  // namespace
}  // namespace tallyweb
