#include "tables/time_taken.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tables/tally_store.h"
#include "util/worker_pool.h"

namespace tallyweb {
namespace {

TEST(TimeTakenTable, PercentilesAreExactByTheNearestRank) {
  struct Case {
    std::vector<std::int64_t> times;
    std::int64_t median, p95;
  };
  const Case cases[] = {
      {{}, 0, 0},
      {{7}, 7, 7},
      {{1, 2}, 1, 2},
      {{3, 1, 2}, 2, 3},
      {{4, 1, 3, 2}, 2, 4},
      // 20 times: the 95th percentile is the 19th, the median the 10th.
      {{20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 10, 19},
      // Repeated times count each time.
      {{5, 5, 5, 100}, 5, 100},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 900}, 0, 0},
  };
  for (const Case& c : cases) {
    TimeTakenTable table;
    for (const std::int64_t t : c.times) table.add("/p", t);
    EXPECT_EQ(table.entries(), static_cast<std::int64_t>(c.times.size()));
    EXPECT_EQ(table.percentile(50), c.median) << c.times.size();
    EXPECT_EQ(table.percentile(95), c.p95) << c.times.size();
  }
}

TEST(TimeTakenTable, PartsMergeToTheSameTableInAnyOrder) {
  const std::vector<std::pair<std::string, std::int64_t>> entries = {
      {"/a", 10}, {"/b", 250}, {"/a", 30}, {"/c", 0}, {"/b", 5}, {"/a", 20}, {"/b", 250}};
  TimeTakenTable whole;
  for (const auto& [path, t] : entries) whole.add(path, t);
  const TimeTaken* a = whole.of("/a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->entries, 3);
  EXPECT_EQ(a->total, 60);
  EXPECT_EQ(a->longest, 30);
  EXPECT_EQ(a->average(), 20);
  EXPECT_EQ(whole.of("/b")->average(), 168);  // 505 / 3, rounded down
  EXPECT_EQ(whole.of("/none"), nullptr);

  // Split at every place, merged either way round.
  for (std::size_t cut = 0; cut <= entries.size(); ++cut) {
    TimeTakenTable first, second;
    for (std::size_t i = 0; i < entries.size(); ++i)
      (i < cut ? first : second).add(entries[i].first, entries[i].second);
    for (bool reversed : {false, true}) {
      // By copy, and moved: into an empty table (taken whole), then into
      // one that holds times (the smaller added to the larger).
      for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE("cut " + std::to_string(cut) + " way " + std::to_string(way));
        TimeTakenTable one = reversed ? second : first, two = reversed ? first : second;
        TimeTakenTable merged;
        if (way == 0) {
          merged.merge(one);
          merged.merge(two);
        } else if (way == 1) {
          merged.merge(std::move(one));
          merged.merge(std::move(two));
        } else {
          one.merge(std::move(two));
          merged = std::move(one);
        }
        EXPECT_EQ(merged.times(), whole.times());
        EXPECT_EQ(merged.entries(), whole.entries());
        for (const char* path : {"/a", "/b", "/c"}) {
          ASSERT_NE(merged.of(path), nullptr) << path;
          EXPECT_EQ(merged.of(path)->entries, whole.of(path)->entries) << path;
          EXPECT_EQ(merged.of(path)->total, whole.of(path)->total) << path;
          EXPECT_EQ(merged.of(path)->longest, whole.of(path)->longest) << path;
        }
      }
    }
  }
  // The paths come in order for the tally files.
  std::vector<std::string> order;
  whole.for_each_path([&](std::string_view path, const TimeTaken&) { order.emplace_back(path); });
  EXPECT_EQ(order, (std::vector<std::string>{"/a", "/b", "/c"}));
}

// The times of a request counted under the index its table gave it end up
// under its path once settled, beside the paths the table held already:
// the same table as one filled path by path.
TEST(TimeTakenTable, TimesCountedByIndexSettleUnderTheirPaths) {
  const std::vector<std::pair<std::string, std::int64_t>> held = {{"/a", 7}, {"/z", 1}};
  const std::vector<std::pair<std::string, std::int64_t>> entries = {
      {"/b", 250}, {"/a", 10}, {"/b", INT64_MAX}, {"/c", 0}, {"/b", INT64_MAX}, {"/a", 30}};
  TimeTakenTable by_path, by_index;
  for (const auto& [path, t] : held) {
    by_path.add(path, t);
    by_index.add(path, t);
  }
  TallyStore requests;
  for (const auto& [path, t] : entries) {
    by_path.add(path, t);
    by_index.add_entry(requests.add_at(path, TallyStore::hash_key(path), 0, 0), t);
  }
  // The percentiles need no path.
  EXPECT_EQ(by_index.entries(), by_path.entries());
  EXPECT_EQ(by_index.times(), by_path.times());
  by_index.settle(requests);
  for (const char* path : {"/a", "/b", "/c", "/z"}) {
    ASSERT_NE(by_index.of(path), nullptr) << path;
    EXPECT_EQ(by_index.of(path)->entries, by_path.of(path)->entries) << path;
    EXPECT_EQ(by_index.of(path)->total, by_path.of(path)->total) << path;
    EXPECT_EQ(by_index.of(path)->longest, by_path.of(path)->longest) << path;
  }
  EXPECT_EQ(by_index.of("/b")->total, INT64_MAX);  // saturated, as path by path
  std::vector<std::string> order;
  by_index.for_each_path(
      [&](std::string_view path, const TimeTaken&) { order.emplace_back(path); });
  EXPECT_EQ(order, (std::vector<std::string>{"/a", "/b", "/c", "/z"}));
  // Settled once: settling again adds nothing.
  by_index.settle(requests);
  EXPECT_EQ(by_index.of("/a")->entries, 3);
}

// Rounds of many paths counted by index, some keys of the store without a
// time, each round settled and its store emptied, as a reading thread
// does between merges of its keys: the same table as path by path.
TEST(TimeTakenTable, RoundsOfManyPathsSettleAsPathByPath) {
  TimeTakenTable by_path, by_index;
  TallyStore requests;
  for (int round = 0; round < 3; ++round) {
    requests.clear();
    for (int n = 0; n < 300; ++n) {
      const std::string path = "/p" + std::to_string((n * 7 + round * 50) % 211);
      const std::size_t entry = requests.add_at(path, TallyStore::hash_key(path), 0, 0);
      // Every fifth key has no time.
      if (n % 5 == 4) continue;
      const std::int64_t t = n * 1000 + round;
      by_path.add(path, t);
      by_index.add_entry(entry, t);
    }
    by_index.settle(requests);
  }
  std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::int64_t>> want, got;
  by_path.for_each_path([&](std::string_view path, const TimeTaken& t) {
    want.emplace_back(path, t.entries, t.total, t.longest);
  });
  by_index.for_each_path([&](std::string_view path, const TimeTaken& t) {
    got.emplace_back(path, t.entries, t.total, t.longest);
  });
  EXPECT_GT(want.size(), 100u);
  EXPECT_EQ(got, want);
  EXPECT_EQ(by_index.times(), by_path.times());
}

// Parts of a log added all at once, a shard of paths a worker: the same
// table as one filled path by path, whatever the number of parts.
TEST(TimeTakenTable, ManyPartsMergeAsOne) {
  WorkerPool pool(4);
  for (const std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
    SCOPED_TRACE(std::to_string(count) + " parts");
    TimeTakenTable whole, merged;
    merged.add("/before", 5);
    whole.add("/before", 5);
    std::vector<TimeTakenTable> parts(count);
    for (int n = 0; n < 2000; ++n) {
      const std::string path = "/p" + std::to_string(n * 13 % 501);
      const std::int64_t t = n % 3 == 0 ? n * 1000 : n * 7 + 1;
      whole.add(path, t);
      parts[static_cast<std::size_t>(n) % count].add(path, t);
    }
    merged.merge_all(parts, pool);
    EXPECT_TRUE(parts.empty());
    std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::int64_t>> want, got;
    whole.for_each_path([&](std::string_view path, const TimeTaken& t) {
      want.emplace_back(path, t.entries, t.total, t.longest);
    });
    merged.for_each_path([&](std::string_view path, const TimeTaken& t) {
      got.emplace_back(path, t.entries, t.total, t.longest);
    });
    EXPECT_EQ(got, want);
    EXPECT_EQ(merged.times(), whole.times());
    EXPECT_EQ(merged.entries(), whole.entries());
  }
}

// Many distinct times, of whole milliseconds and of any microsecond, each
// kept with its count whatever the table's growth.
TEST(TimeTakenTable, EveryDistinctTimeKeepsItsCount) {
  TimeTakenTable table;
  std::map<std::int64_t, std::int64_t> expected;
  for (std::int64_t n = 0; n < 30000; ++n) {
    const std::int64_t t = n % 3 == 0 ? n % 1000 * 1000 : n * 7919 % 100003;
    table.add_time(t);
    ++expected[t];
  }
  table.restore_time(INT64_MAX, 2);
  expected[INT64_MAX] += 2;
  // Around four seconds, where times of whole milliseconds stop being
  // counted by the millisecond.
  for (std::int64_t t : {4094000, 4095000, 4095999, 4096000, 4097000, 999, 1001, 0}) {
    table.restore_time(t, 3);
    expected[t] += 3;
  }
  const std::vector<std::pair<std::int64_t, std::int64_t>> want(expected.begin(), expected.end());
  EXPECT_EQ(table.times(), want);
  EXPECT_EQ(table.entries(), 30026);
  TimeTakenTable merged;
  merged.merge(table);
  merged.merge(table);
  ASSERT_EQ(merged.times().size(), want.size());
  EXPECT_EQ(merged.times().back(), (std::pair<std::int64_t, std::int64_t>{INT64_MAX, 4}));
  EXPECT_EQ(merged.percentile(100), INT64_MAX);
  const std::vector<std::pair<std::int64_t, std::int64_t>> twice = merged.times();
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(twice[i], std::make_pair(want[i].first, 2 * want[i].second));
  table.clear();
  EXPECT_TRUE(table.times().empty());
  table.add_time(5);
  EXPECT_EQ(table.times(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{5, 1}}));
}

}  // namespace
}  // namespace tallyweb
