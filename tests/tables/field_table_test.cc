#include "tables/field_table.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace tallyweb {
namespace {

struct Added {
  std::string_view value;
  TimeCount time;
  std::int64_t bytes;
};

const Added kAdds[] = {
    {"http://a/", 100, 10}, {"-", 101, 5},           {"http://b/", 102, 7}, {"http://a/", 90, 1},
    {"", 103, 2},           {"http://a/", 104, 100}, {"-", 50, 1},          {"http://b/", 105, 0},
};

using Listing = std::map<std::string, std::tuple<std::int64_t, TimeCount, std::int64_t>>;

Listing listing(const FieldTable& table) {
  Listing out;
  for (const TallyStore::Row& row : table.store().ascending())
    out[std::string(row.key)] = {row.record->requests, row.record->last_access, row.record->bytes};
  return out;
}

TEST(FieldTable, CountsLastAccessAndBytesPerValue) {
  FieldTable table;
  for (const Added& a : kAdds) table.add(a.value, a.time, a.bytes);
  const Listing expected = {{"http://a/", {3, 104, 111}}, {"http://b/", {2, 105, 7}}};
  EXPECT_EQ(listing(table), expected);
  // "-" and empty values are counted apart; the newest entry sets the last
  // access even when its time is earlier.
  EXPECT_EQ(table.unknown().requests, 3);
  EXPECT_EQ(table.unknown().bytes, 8);
  EXPECT_EQ(table.unknown().last_access, 50);
  EXPECT_EQ(table.total_requests(), 8);
  FieldTable one;
  one.add("x", 200, 1);
  one.add("x", 150, 1);
  EXPECT_EQ(one.store().find("x")->last_access, 150);
}

// Tables filled from consecutive parts of a log and merged in order equal
// one table filled from the whole log, wherever the log is split.
TEST(FieldTable, MergedPartsEqualOneTable) {
  FieldTable whole;
  for (const Added& a : kAdds) whole.add(a.value, a.time, a.bytes);
  const std::size_t n = std::size(kAdds);
  for (std::size_t cut1 = 0; cut1 <= n; ++cut1) {
    for (std::size_t cut2 = cut1; cut2 <= n; ++cut2) {
      SCOPED_TRACE(testing::Message() << cut1 << " " << cut2);
      FieldTable parts[3];
      for (std::size_t i = 0; i < n; ++i)
        parts[i < cut1 ? 0 : i < cut2 ? 1 : 2].add(kAdds[i].value, kAdds[i].time, kAdds[i].bytes);
      parts[0].merge_later(parts[1]);
      parts[0].merge_later(parts[2]);
      EXPECT_EQ(listing(parts[0]), listing(whole));
      EXPECT_EQ(parts[0].unknown().requests, whole.unknown().requests);
      EXPECT_EQ(parts[0].unknown().bytes, whole.unknown().bytes);
      EXPECT_EQ(parts[0].unknown().last_access, whole.unknown().last_access);
      EXPECT_EQ(parts[0].total_requests(), whole.total_requests());
    }
  }
}

TEST(FieldTable, StatusKeys) {
  EXPECT_EQ(status_key(200).view(), "200");
  EXPECT_EQ(status_key(304).view(), "304");
  EXPECT_EQ(status_key(101).view(), "101");
  EXPECT_EQ(status_key(0).view(), "-");
  EXPECT_EQ(status_key(1000).view(), "-");
  // Status keys list in numeric order, as three digits sort.
  FieldTable table;
  for (int status : {500, 200, 404, 304, 200}) table.add(status_key(status).view(), 1, 1);
  std::vector<std::string> keys;
  for (const TallyStore::Row& row : table.store().ascending()) keys.emplace_back(row.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"200", "304", "404", "500"}));
}

}  // namespace
}  // namespace tallyweb
