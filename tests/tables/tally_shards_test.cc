// Stores counted from segments of a log on several threads, each thread
// counting many segments in turn and handing its store on now and then,
// merged by shards in any order and gathered again, equal one store fed
// every segment in turn: the keys in the order they first appeared, their
// records and order numbers, the hosts' first-entry flags and the field
// tables' counts.
#include "tables/tally_shards.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "support/same_store.h"
#include "tables/field_table.h"
#include "tables/host_table.h"

namespace tallyweb {
namespace {

struct Entry {
  std::string key;
  TimeCount time;
  std::int64_t bytes;
  bool recent;
};
using Segment = std::vector<Entry>;

// Segments that hold keys of every kind: one seen in every segment, one in
// the first and the last only, keys of one segment only, keys that come
// back after a few segments, a key that is empty, and some empty segments;
// the times step back now and then, so that the newest entry is not the
// latest time.
std::vector<Segment> make_segments(unsigned seed, std::size_t count) {
  std::mt19937 random(seed);
  auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  std::vector<Segment> parts(count);
  TimeCount time = 1000;
  for (std::size_t p = 0; p < count; ++p) {
    if (p % 5 == 3) continue;  // an empty part
    const std::size_t lines = 1 + pick(60);
    for (std::size_t i = 0; i < lines; ++i) {
      time += pick(5) == 0 ? -static_cast<TimeCount>(pick(50)) : static_cast<TimeCount>(pick(9));
      char key[32];
      switch (pick(6)) {
        case 0: std::snprintf(key, sizeof key, "/every"); break;
        case 1: std::snprintf(key, sizeof key, "/only%zu.%u", p, pick(4)); break;
        case 2: std::snprintf(key, sizeof key, pick(40) == 0 ? "" : "/back%u", pick(30)); break;
        default: std::snprintf(key, sizeof key, "/pool/%u", pick(200)); break;
      }
      parts[p].push_back({key, time, static_cast<std::int64_t>(pick(4000)), pick(3) == 0});
    }
  }
  if (!parts.empty()) {
    parts.front().push_back({"/ends", time, 5, true});
    parts.back().push_back({"/ends", time + 1, 7, false});
    for (Segment& part : parts)
      if (!part.empty()) part.push_back({"/every", ++time, 1, false});
  }
  return parts;
}

void expect_same_gathered(const TallyStore& got, const TallyStore& want) {
  expect_same_store(got, want);
  EXPECT_EQ(got.find("/never"), nullptr);
}

// What the reading threads hand on: a table counted from some segments,
// with where each of its keys first appeared.
template <class Table>
struct Part {
  std::unique_ptr<Table> table = std::make_unique<Table>();
  std::vector<std::uint64_t> first;
};

// The table kinds, as the reading threads count into them.
void set_adds(TallyStore& t, std::int64_t adds) { t.set_adds(adds); }
void set_adds(HostTable& t, std::int64_t adds) { t.set_adds(adds); }
void set_adds(FieldTable& t, std::int64_t adds) { t.set_value_adds(adds); }
const TallyStore& store_of(const TallyStore& t) { return t; }
const TallyStore& store_of(const HostTable& t) { return t.store(); }
const TallyStore& store_of(const FieldTable& t) { return t.store(); }
void add(TallyStore& t, const Entry& e) {
  t.add(e.key, TallyStore::hash_key(e.key), e.time, e.bytes);
}
void add(HostTable& t, const Entry& e) { t.add_host(e.key, e.time, e.recent, e.bytes); }
void add(FieldTable& t, const Entry& e) { t.add(e.key, e.time, e.bytes); }

// Deals the segments at random to `threads` threads, each of which counts
// its segments in turn into one table and hands it on after a random run
// of them, as the reading threads do. `segment_done(s, table)` is called
// after each segment is counted; `order` gets the entries of every
// segment. The parts come back in the order they were handed on.
template <class Table, class SegmentDone>
std::vector<Part<Table>> count_on_threads(const std::vector<Segment>& segments, unsigned threads,
                                          unsigned seed, SegmentStamps::OrderNumbers& order,
                                          SegmentDone segment_done) {
  std::mt19937 random(seed);
  std::vector<Part<Table>> parts, open(threads);
  std::vector<SegmentStamps> stamps(threads);
  auto hand_on = [&](unsigned t) {
    open[t].first = stamps[t].first_places(store_of(*open[t].table).size());
    parts.push_back(std::move(open[t]));
    open[t] = Part<Table>();
    stamps[t].clear();
  };
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const auto t = static_cast<unsigned>(random() % threads);
    Table& table = *open[t].table;
    stamps[t].begin(s, store_of(table).size());
    const std::int64_t stamp = SegmentStamps::stamp(s);
    set_adds(table, stamp);
    for (const Entry& e : segments[s]) add(table, e);
    order.add_segment(store_of(table).adds() - stamp);
    segment_done(s, table);
    if (random() % 3 == 0) hand_on(t);
  }
  for (unsigned t = 0; t < threads; ++t) hand_on(t);
  return parts;
}

template <class Table>
std::vector<Part<Table>> count_on_threads(const std::vector<Segment>& segments, unsigned threads,
                                          unsigned seed, SegmentStamps::OrderNumbers& order) {
  return count_on_threads<Table>(segments, threads, seed, order, [](std::size_t, Table&) {});
}

// Merges every part into every shard: the parts in a shuffled order, the
// shards taking them part by part or shard by shard; then puts the shards
// in order.
template <class Table, class Shards>
void merge_shuffled(std::vector<Part<Table>>& parts, Shards& shards, unsigned count,
                    unsigned seed) {
  std::mt19937 random(seed);
  std::shuffle(parts.begin(), parts.end(), random);
  std::vector<TallyShards::Split> splits;
  for (const Part<Table>& part : parts) splits.emplace_back(store_of(*part.table), count);
  auto merge = [&](unsigned s, std::size_t p) {
    if constexpr (std::is_same_v<Shards, HostShards>) {
      shards.merge_part(s, *parts[p].table, splits[p], parts[p].first);
    } else {
      shards.merge_part(s, store_of(*parts[p].table), splits[p], parts[p].first);
    }
  };
  if (seed % 2 == 0) {
    for (std::size_t p = 0; p < parts.size(); ++p)
      for (unsigned s = 0; s < count; ++s) merge(s, p);
  } else {
    for (unsigned s = count; s-- > 0;)
      for (std::size_t p = 0; p < parts.size(); ++p) merge(s, p);
  }
  for (unsigned s = 0; s < count; ++s) shards.order_shard(s);
}

TEST(TallyShards, GatheredShardsEqualOneStoreFedEverySegment) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    const std::vector<Segment> segments = make_segments(seed, 3 + seed * 6);
    TallyStore whole;
    for (const Segment& segment : segments)
      for (const Entry& e : segment) add(whole, e);
    for (unsigned threads : {1u, 2u, 5u}) {
      for (unsigned shards : {1u, 2u, 3u, 7u, 16u, 64u}) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(threads) +
                     " threads, " + std::to_string(shards) + " shards");
        SegmentStamps::OrderNumbers order;
        auto parts = count_on_threads<TallyStore>(segments, threads, seed * 7 + shards, order);
        TallyShards merged(shards);
        merge_shuffled(parts, merged, shards, seed + shards);
        parts.clear();  // the shards hold copies of the keys
        expect_same_gathered(merged.gather(order), whole);
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

// Keys fill many key blocks in every shard, and more keys than a block of
// entries holds move into the order of first appearance: the gathered
// store reads each key from the block it moved with.
TEST(TallyShards, KeysOfManyBlocksPerShardGatherWhole) {
  std::vector<Segment> segments(6);
  TallyStore whole;
  for (int p = 0; p < 6; ++p) {
    for (int i = 0; i < 12000; ++i) {
      std::string key(1, '/');
      key.append(std::to_string(p * 9000 + i));
      key.append(static_cast<std::size_t>(i % 60) + 1, 'k');
      segments[static_cast<std::size_t>(p)].push_back({key, p * 100000 + i, i, false});
    }
  }
  for (const Segment& segment : segments)
    for (const Entry& e : segment) add(whole, e);
  add(whole, {"/added", 1, 1, false});
  // One shard holds more than a block of entries; three shards hold many
  // key blocks each.
  for (unsigned shards : {1u, 3u}) {
    SCOPED_TRACE(shards);
    SegmentStamps::OrderNumbers order;
    auto parts = count_on_threads<TallyStore>(segments, 3, 5, order);
    TallyShards merged(shards);
    merge_shuffled(parts, merged, shards, 3);
    parts.clear();
    TallyStore gathered = merged.gather(order);
    ASSERT_GT(gathered.size(), std::size_t{50000});
    // A key added builds the index again, so that every key is found fast.
    add(gathered, {"/added", 1, 1, false});
    expect_same_gathered(gathered, whole);
  }
}

TEST(TallyShards, AGatheredStoreCountsOnAndMergesLikeAnyOther) {
  const std::vector<Segment> segments = make_segments(9, 12);
  TallyStore whole;
  for (const Segment& segment : segments)
    for (const Entry& e : segment) add(whole, e);
  SegmentStamps::OrderNumbers order;
  auto parts = count_on_threads<TallyStore>(segments, 4, 9, order);
  TallyShards merged(5);
  merge_shuffled(parts, merged, 5, 4);
  TallyStore gathered = merged.gather(order);
  // Keys old and new added after the gathering, past the table's growth.
  for (TallyStore* store : {&whole, &gathered}) {
    for (int i = 0; i < 3000; ++i) {
      const std::string key = i % 3 == 0 ? "/every" : "/later" + std::to_string(i);
      store->add(key, TallyStore::hash_key(key), 5000 + i, i);
    }
  }
  expect_same_gathered(gathered, whole);
  // Into a store that holds keys already, and into an empty one.
  TallyStore before, want, empty;
  for (TallyStore* store : {&before, &want}) {
    store->add("/every", TallyStore::hash_key("/every"), 1, 1);
    store->add("/first", TallyStore::hash_key("/first"), 2, 2);
  }
  want.merge_later(whole);
  before.merge_later(std::move(gathered));
  expect_same_gathered(before, want);
  empty.merge_later(std::move(before));
  expect_same_gathered(empty, want);
}

TEST(TallyShards, NoPartsOrOnlyEmptyOnesGatherAnEmptyStore) {
  for (std::size_t count : {std::size_t{0}, std::size_t{3}}) {
    SegmentStamps::OrderNumbers order;
    auto parts = count_on_threads<TallyStore>(std::vector<Segment>(count), 2, 1, order);
    TallyShards merged(4);
    merge_shuffled(parts, merged, 4, 1);
    const TallyStore gathered = merged.gather(order);
    EXPECT_EQ(gathered.size(), 0u);
    EXPECT_EQ(gathered.adds(), 0);
    EXPECT_EQ(gathered.find(""), nullptr);
  }
}

// Every key of a split is in exactly one shard, in the order of the store.
TEST(TallyShards, ASplitPutsEachKeyInOneShardInOrder) {
  TallyStore store;
  for (int i = 0; i < 5000; ++i) {
    std::string key = std::to_string(i % 3001);
    key.insert(key.begin(), 'k');
    store.add(key, TallyStore::hash_key(key), i, 1);
  }
  for (unsigned shards : {1u, 2u, 15u}) {
    const TallyShards::Split split(store, shards);
    std::vector<int> seen(store.size(), 0);
    for (unsigned s = 0; s < shards; ++s) {
      const auto keys = split.keys(s);
      for (std::size_t i = 0; i < keys.size(); ++i) {
        ++seen[keys[i]];
        if (i > 0) {
          EXPECT_LT(keys[i - 1], keys[i]);
        }
        EXPECT_EQ(split.hash(keys[i]), TallyStore::hash_key(store.key_at(keys[i])));
        EXPECT_EQ(TallyShards::shard_of(split.hash(keys[i]), shards), s);
      }
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<std::ptrdiff_t>(store.size()));
    if (shards > 1) {
      EXPECT_LT(split.keys(0).size(), store.size());
    }
  }
}

TEST(HostShards, GatheredHostsKeepFirstEntriesAndUniqueCounts) {
  for (unsigned shards : {1u, 3u, 8u}) {
    SCOPED_TRACE(shards);
    const std::vector<Segment> segments = make_segments(20 + shards, 25);
    HostTable whole;
    for (const Segment& segment : segments)
      for (const Entry& e : segment) add(whole, e);
    SegmentStamps::OrderNumbers order;
    auto parts = count_on_threads<HostTable>(segments, 3, shards, order);
    HostShards merged(shards);
    merge_shuffled(parts, merged, shards, shards);
    const HostTable gathered = merged.gather(order);
    expect_same_gathered(gathered.store(), whole.store());
    EXPECT_EQ(gathered.total_unique_hosts(), whole.total_unique_hosts());
    EXPECT_EQ(gathered.new_unique_hosts_last_7_days(), whole.new_unique_hosts_last_7_days());
    for (std::size_t i = 0; i < whole.store().size(); ++i)
      EXPECT_EQ(gathered.first_entry_recent(i), whole.first_entry_recent(i)) << i;
    EXPECT_GT(whole.new_unique_hosts_last_7_days(), 0);
    EXPECT_LT(whole.new_unique_hosts_last_7_days(), whole.total_unique_hosts());
  }
}

// A field table merged in two steps, the counts segment by segment in log
// order and the values by shards, equals one fed every segment in turn,
// the entries without a value ("-" or empty) included.
TEST(FieldShards, CountsInTurnAndValuesByShardsEqualOneTable) {
  std::vector<Segment> segments = make_segments(31, 14);
  for (Segment& segment : segments)
    for (std::size_t i = 0; i < segment.size(); i += 4)
      segment[i].key.assign(i % 8 == 0 ? 1 : 0, '-');
  for (bool filled_before : {false, true}) {
    SCOPED_TRACE(filled_before);
    FieldTable whole, two_steps;
    if (filled_before) {
      for (FieldTable* table : {&whole, &two_steps}) {
        table->add("/every", 1, 3);
        table->add("-", 2, 4);
        table->add("/before", 3, 5);
      }
    }
    for (const Segment& segment : segments)
      for (const Entry& e : segment) add(whole, e);
    SegmentStamps::OrderNumbers order;
    // The threads count the segments out of order: their counts are merged
    // in log order afterwards.
    std::vector<FieldTable> counts(segments.size());
    auto parts = count_on_threads<FieldTable>(
        segments, 3, 31, order, [&](std::size_t s, FieldTable& t) { counts[s] = t.take_counts(); });
    for (const FieldTable& c : counts) two_steps.merge_counts_later(c);
    TallyShards values(4);
    merge_shuffled(parts, values, 4, 2);
    two_steps.merge_values_later(values.gather(order));
    expect_same_gathered(two_steps.store(), whole.store());
    EXPECT_EQ(two_steps.adds(), whole.adds());
    EXPECT_EQ(two_steps.total_requests(), whole.total_requests());
    const TallyRecord& x = two_steps.unknown();
    const TallyRecord& y = whole.unknown();
    EXPECT_EQ(x.requests, y.requests);
    EXPECT_EQ(x.bytes, y.bytes);
    EXPECT_EQ(x.first_bytes, y.first_bytes);
    EXPECT_EQ(x.last_access, y.last_access);
    EXPECT_EQ(x.last_seq, y.last_seq);
    EXPECT_GT(y.requests, 0);
  }
}

}  // namespace
}  // namespace tallyweb
