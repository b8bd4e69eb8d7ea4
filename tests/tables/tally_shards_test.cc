// Stores of consecutive parts merged by shards of keys and gathered again
// equal one store fed every part in turn: the keys in the order they first
// appeared, their records and order numbers, the hosts' first-entry flags
// and the field tables' counts.
#include "tables/tally_shards.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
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
using Part = std::vector<Entry>;

// Parts that hold keys of every kind: one seen in every part, one in the
// first and the last only, keys of one part only, keys that come back
// after a few parts, a key that is empty, and some empty parts; the stamps
// step back now and then, so that the newest entry is not the latest stamp.
std::vector<Part> make_parts(unsigned seed, std::size_t count) {
  std::mt19937 random(seed);
  auto pick = [&](unsigned n) { return static_cast<unsigned>(random() % n); };
  std::vector<Part> parts(count);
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
    for (Part& part : parts)
      if (!part.empty()) part.push_back({"/every", ++time, 1, false});
  }
  return parts;
}

void expect_same_gathered(const TallyStore& got, const TallyStore& want) {
  expect_same_store(got, want);
  EXPECT_EQ(got.find("/never"), nullptr);
}

// The shards take their parts in log order each, but in any order between
// shards: all parts of one shard first, or shard by shard for each part.
enum class Turns { kPartByPart, kShardByShard, kShardsBackwards };

template <class MergeOne>
void merge_in_turns(Turns turns, unsigned shards, std::size_t parts, MergeOne merge_one) {
  if (turns == Turns::kPartByPart) {
    for (std::size_t p = 0; p < parts; ++p)
      for (unsigned s = 0; s < shards; ++s) merge_one(s, p);
  } else {
    for (unsigned k = 0; k < shards; ++k) {
      const unsigned s = turns == Turns::kShardByShard ? k : shards - 1 - k;
      for (std::size_t p = 0; p < parts; ++p) merge_one(s, p);
    }
  }
}

TEST(TallyShards, GatheredShardsEqualOneStoreFedEveryPart) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    const std::vector<Part> parts = make_parts(seed, 3 + seed * 4);
    TallyStore whole;
    for (const Part& part : parts)
      for (const Entry& e : part) whole.add(e.key, TallyStore::hash_key(e.key), e.time, e.bytes);
    for (unsigned shards : {1u, 2u, 3u, 7u, 16u, 64u}) {
      for (Turns turns : {Turns::kPartByPart, Turns::kShardByShard, Turns::kShardsBackwards}) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(shards) +
                     " shards, turns " + std::to_string(static_cast<int>(turns)));
        std::vector<std::unique_ptr<TallyStore>> stores;
        std::vector<TallyShards::Split> splits;
        for (const Part& part : parts) {
          stores.push_back(std::make_unique<TallyStore>());
          for (const Entry& e : part)
            stores.back()->add(e.key, TallyStore::hash_key(e.key), e.time, e.bytes);
          splits.emplace_back(*stores.back(), shards);
        }
        TallyShards merged(shards);
        merge_in_turns(turns, shards, parts.size(), [&](unsigned s, std::size_t p) {
          merged.merge_part(s, *stores[p], splits[p]);
        });
        stores.clear();  // the shards hold copies of the keys
        const TallyStore gathered = merged.gather();
        expect_same_gathered(gathered, whole);
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

// Long keys fill many key blocks in every shard: the gathered store reads
// each key from the block it moved with.
TEST(TallyShards, KeysOfManyBlocksPerShardGatherWhole) {
  std::vector<std::unique_ptr<TallyStore>> stores;
  TallyStore whole;
  for (int p = 0; p < 6; ++p) {
    stores.push_back(std::make_unique<TallyStore>());
    for (int i = 0; i < 900; ++i) {
      std::string key(1, '/');
      key.append(std::to_string((p * 600 + i) % 4000));
      key.append(static_cast<std::size_t>(i % 500) + 1, 'k');
      stores.back()->add(key, TallyStore::hash_key(key), p * 1000 + i, i);
      whole.add(key, TallyStore::hash_key(key), p * 1000 + i, i);
    }
  }
  TallyShards merged(3);
  for (const auto& store : stores) {
    const TallyShards::Split split(*store, merged.count());
    for (unsigned s = 0; s < merged.count(); ++s) merged.merge_part(s, *store, split);
  }
  stores.clear();
  expect_same_gathered(merged.gather(), whole);
}

TEST(TallyShards, AGatheredStoreCountsOnAndMergesLikeAnyOther) {
  const std::vector<Part> parts = make_parts(9, 12);
  TallyStore whole;
  TallyShards merged(5);
  for (const Part& part : parts) {
    TallyStore store;
    for (const Entry& e : part) {
      whole.add(e.key, TallyStore::hash_key(e.key), e.time, e.bytes);
      store.add(e.key, TallyStore::hash_key(e.key), e.time, e.bytes);
    }
    const TallyShards::Split split(store, 5);
    for (unsigned s = 0; s < 5; ++s) merged.merge_part(s, store, split);
  }
  TallyStore gathered = merged.gather();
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
    TallyShards merged(4);
    const TallyStore empty;
    const TallyShards::Split split(empty, 4);
    for (std::size_t p = 0; p < count; ++p)
      for (unsigned s = 0; s < 4; ++s) merged.merge_part(s, empty, split);
    const TallyStore gathered = merged.gather();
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
    const std::vector<Part> parts = make_parts(20 + shards, 15);
    HostTable whole, merged_in_turn;
    HostShards merged(shards);
    for (const Part& part : parts) {
      HostTable table;
      for (const Entry& e : part) {
        whole.add_host(e.key, e.time, e.recent, e.bytes);
        table.add_host(e.key, e.time, e.recent, e.bytes);
      }
      merged_in_turn.merge_later(table);
      const TallyShards::Split split(table.store(), shards);
      for (unsigned s = 0; s < shards; ++s) merged.merge_part(s, table, split);
    }
    const HostTable gathered = merged.gather();
    for (const HostTable* table : {&gathered, const_cast<const HostTable*>(&merged_in_turn)}) {
      expect_same_gathered(table->store(), whole.store());
      EXPECT_EQ(table->total_unique_hosts(), whole.total_unique_hosts());
      EXPECT_EQ(table->new_unique_hosts_last_7_days(), whole.new_unique_hosts_last_7_days());
      for (std::size_t i = 0; i < whole.store().size(); ++i)
        EXPECT_EQ(table->first_entry_recent(i), whole.first_entry_recent(i)) << i;
    }
    EXPECT_GT(whole.new_unique_hosts_last_7_days(), 0);
    EXPECT_LT(whole.new_unique_hosts_last_7_days(), whole.total_unique_hosts());
  }
}

// A field table merged in two steps, the counts part by part and the values
// by shards, equals one fed every part in turn, the entries without a
// value ("-" or empty) included.
TEST(FieldShards, CountsInTurnAndValuesByShardsEqualOneTable) {
  std::vector<Part> parts = make_parts(31, 14);
  for (Part& part : parts)
    for (std::size_t i = 0; i < part.size(); i += 4) part[i].key.assign(i % 8 == 0 ? 1 : 0, '-');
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
    TallyShards values(4);
    for (const Part& part : parts) {
      FieldTable table;
      for (const Entry& e : part) {
        whole.add(e.key, e.time, e.bytes);
        table.add(e.key, e.time, e.bytes);
      }
      two_steps.merge_counts_later(table);
      const TallyShards::Split split(table.store(), 4);
      for (unsigned s = 0; s < 4; ++s) values.merge_part(s, table.store(), split);
    }
    two_steps.merge_values_later(values.gather());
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
