#include "report/list_orders.h"
#include "report/writer.h"
#include "support/section_printers.h"
#include "tables/tally_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallyweb {
namespace {

std::vector<std::string> keys_of(const TallyStore& store) {
  std::vector<std::string> keys;
  for (const TallyStore::Row& row : store.ascending()) keys.emplace_back(row.key);
  return keys;
}

TEST(TallyStore, AscendingOrderIsUnsignedByteOrder) {
  using namespace std::string_literals;
  // Keys that share their first eight bytes, a key that is a prefix of
  // another, an embedded NUL, high bytes, letter case and the empty key.
  const std::vector<std::string> expected = {
      ""s,
      "/Index.html"s,
      "/images/a.gif"s,
      "/images/b.gif"s,
      "/images/b.gif2"s,
      "/imagesX"s,
      "/index.html"s,
      "ab"s,
      "ab\0"s,
      "ab\0\0"s,
      "ab\x7f"s,
      "ab\x80"s,
      "ab\xff"s,
  };
  TallyStore store;
  for (auto it = expected.rbegin(); it != expected.rend(); ++it) store.add(*it, 1, 0);
  EXPECT_EQ(keys_of(store), expected);
}

TEST(TallyStore, KeysStayDistinctAndRecordsStayPutAsTheStoreGrows) {
  TallyStore store;
  EXPECT_EQ(store.find("/a"), nullptr);
  EXPECT_TRUE(store.add("/a", 5, 10));
  const TallyRecord* first = store.find("/a");
  for (int i = 0; i < 100000; ++i) EXPECT_TRUE(store.add("/k" + std::to_string(i), i, 1));
  EXPECT_FALSE(store.add("/a", 3, 7));
  EXPECT_EQ(store.size(), 100001u);
  ASSERT_EQ(store.find("/a"), first);
  EXPECT_EQ(first->requests, 2);
  EXPECT_EQ(first->bytes, 17);
  EXPECT_EQ(first->first_bytes, 10);
  EXPECT_EQ(first->last_access, 3);
  EXPECT_EQ(store.find("/k99999")->last_access, 99999);
  EXPECT_EQ(store.find("/k100000"), nullptr);
  // A long key is kept whole.
  const std::string long_key(100000, 'z');
  store.add(long_key, 1, 0);
  EXPECT_EQ(keys_of(store).back(), long_key);
}

TEST(Ndigits, CountsDecimalDigitsWithoutTheSign) {
  EXPECT_EQ(ndigits(0), 1);
  EXPECT_EQ(ndigits(9), 1);
  EXPECT_EQ(ndigits(10), 2);
  EXPECT_EQ(ndigits(-123), 3);
  EXPECT_EQ(ndigits(INT64_MAX), 19);
}

}  // namespace
}  // namespace tallyweb
