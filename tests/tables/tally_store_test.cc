#include "tables/tally_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "report/list_orders.h"
#include "report/writer.h"
#include "support/fake_platform.h"
#include "support/golden.h"
#include "support/same_store.h"
#include "tables/key_hash.h"

namespace tallyweb {
namespace {

// Counts an entry the way the tables do: the key's hash worked out first.
bool add(TallyStore& store, std::string_view key, TimeCount time, std::int64_t bytes) {
  return store.add(key, TallyStore::hash_key(key), time, bytes);
}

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
  for (auto it = expected.rbegin(); it != expected.rend(); ++it) add(store, *it, 1, 0);
  EXPECT_EQ(keys_of(store), expected);
}

// A store large enough to be sorted in pieces on several threads: keys
// that agree on sixteen bytes and more, prefixes of one another, high bytes,
// added in no order.
TEST(TallyStore, AscendingOrderOfALargeStoreIsUnsignedByteOrder) {
  TallyStore store;
  std::vector<std::string> keys;
  unsigned seed = 11;
  for (int i = 0; i < 150000; ++i) {
    seed = seed * 1103515245u + 12345u;
    std::string key = (seed >> 16) % 3 == 0 ? "/images/icons/small/" : "/d";
    key += std::to_string((seed >> 8) % 100000);
    if ((seed >> 4) % 7 == 0) key += "\xe9";
    if (add(store, key, 1, 0)) keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
    return std::string_view(a) < std::string_view(b);
  });
  EXPECT_EQ(keys_of(store), keys);
}

TEST(TallyStore, KeysStayDistinctAndRecordsStayPutAsTheStoreGrows) {
  TallyStore store;
  EXPECT_EQ(store.find("/a"), nullptr);
  EXPECT_TRUE(add(store, "/a", 5, 10));
  const TallyRecord* first = store.find("/a");
  for (int i = 0; i < 100000; ++i) EXPECT_TRUE(add(store, "/k" + std::to_string(i), i, 1));
  EXPECT_FALSE(add(store, "/a", 3, 7));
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
  add(store, long_key, 1, 0);
  EXPECT_EQ(keys_of(store).back(), long_key);
}

HashSeed seed_of(unsigned char first) {
  HashSeed seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<unsigned char>(first + i);
  return seed;
}

// The hash is keyed: the slot bits of a key change with the seed, so no
// set of keys collides in every run. A store filled under a chosen seed
// finds and counts its keys as under any other.
TEST(KeyHash, TheSeedChangesEveryHashAndTheStoreStillWorks) {
  set_hash_seed(seed_of(1));
  const std::uint32_t under_one = TallyStore::hash_key("/index.html");
  const std::uint64_t text_under_one = key_hash("/index.html");
  EXPECT_EQ(TallyStore::hash_key("/index.html"), under_one);
  set_hash_seed(seed_of(2));
  EXPECT_NE(TallyStore::hash_key("/index.html"), under_one);
  EXPECT_NE(key_hash("/index.html"), text_under_one);
  // The low bits pick the slot: keys differing in one byte spread over them.
  std::vector<bool> low_bits(256);
  for (int i = 0; i < 4096; ++i)
    low_bits[TallyStore::hash_key("/k" + std::to_string(i)) & 255] = true;
  EXPECT_EQ(std::count(low_bits.begin(), low_bits.end(), true), 256);

  TallyStore store;
  for (int i = 0; i < 20000; ++i) EXPECT_TRUE(add(store, "/k" + std::to_string(i), i, i));
  for (int i = 0; i < 20000; i += 7) EXPECT_FALSE(add(store, "/k" + std::to_string(i), i, 1));
  EXPECT_EQ(store.size(), 20000u);
  EXPECT_EQ(store.find("/k14")->requests, 2);
  EXPECT_EQ(store.find("/k14")->bytes, 15);
  EXPECT_EQ(store.find("/k15")->requests, 1);
  EXPECT_EQ(store.find("/k20000"), nullptr);
}

// Every listing is a sort by key, so runs under different seeds (every run
// draws its own) print the same bytes.
TEST(KeyHash, ReportsAreTheSameUnderEverySeed) {
  std::string log;
  for (int i = 0; i < 3000; ++i) {
    const auto n = [i](int m) { return std::to_string(i % m); };
    log.append("h").append(n(97)).append(".example").append(n(13)).append(".com - - [0");
    log.append(std::to_string(1 + i % 9)).append("/Jul/1995:1").append(n(10));
    log.append(":00:00 -0400] \"GET /d").append(n(11)).append("/e").append(n(5)).append("/f");
    log.append(n(301)).append(".html HTTP/1.0\" 200 ").append(std::to_string(i)).append("\n");
  }
  const std::string path = testing::write_temp_file("seeds.log", log);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-M", "-a", "-b", "-l", path},
        std::vector<std::string>{"-M", "-a", "-b", "-ht", "-fb", "-ra", "-dt", "-l", path},
        std::vector<std::string>{"-M", "-a", "-b", "-e", "-l",
                                 testing::fixture_path("general.log")}}) {
    set_hash_seed(seed_of(10));
    const std::string first = testing::mask_clock_lines(testing::run_report(args));
    set_hash_seed(seed_of(200));
    const std::string second = testing::mask_clock_lines(testing::run_report(args));
    EXPECT_GT(first.size(), 1000u);
    EXPECT_TRUE(first == second) << args[args.size() - 1];
  }
}

// Keys that fill the key blocks to their edges and run past them, empty
// keys, and counts of keys on both sides of each point where the index
// grows: every key is found and counted once, with its own record, and
// the store lists them in order.
TEST(TallyStore, KeysAtBlockEdgesAndEveryFillAreFoundOnce) {
  for (const std::size_t count : {767u, 768u, 769u, 1535u, 1536u, 1537u, 6000u}) {
    SCOPED_TRACE(count);
    TallyStore store;
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < count; ++i) {
      // Sizes that do not divide a block, so that keys end at every place.
      std::string key = std::to_string(i);
      key.append((i * 37) % 300 + 1, '/');
      keys.push_back(key);
    }
    keys.push_back("");
    keys.push_back(std::string(70000, 'q'));
    for (std::size_t i = 0; i < keys.size(); ++i)
      ASSERT_TRUE(add(store, keys[i], static_cast<TimeCount>(i), 1));
    for (std::size_t i = 0; i < keys.size(); ++i) {
      ASSERT_FALSE(add(store, keys[i], 1, 2));
      ASSERT_EQ(store.key_at(i), keys[i]);
      ASSERT_EQ(store.find(keys[i]), &store.record_at(i));
      ASSERT_EQ(store.record_at(i).requests, 2);
    }
    std::vector<std::string> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(keys_of(store), sorted);
  }
}

// A store whose index was dropped still finds its keys, counts on (the
// index built again) and merges into another store as before.
TEST(TallyStore, DroppedIndexIsBuiltAgainWhenKeysComeBack) {
  TallyStore store, copy;
  for (int i = 0; i < 5000; ++i) {
    const std::string key = "/k" + std::to_string(i);
    add(store, key, i, i);
    add(copy, key, i, i);
  }
  store.drop_index();
  EXPECT_EQ(store.find("/k4999"), &store.record_at(4999));
  EXPECT_EQ(store.find("/k5000"), nullptr);
  TallyStore later;
  later.merge_later(store);
  EXPECT_EQ(later.find("/k17"), &later.record_at(17));
  EXPECT_FALSE(add(store, "/k17", 9000, 1));
  EXPECT_TRUE(add(store, "/new", 9001, 1));
  EXPECT_FALSE(add(copy, "/k17", 9000, 1));
  EXPECT_TRUE(add(copy, "/new", 9001, 1));
  ASSERT_EQ(store.size(), copy.size());
  for (std::size_t i = 0; i < copy.size(); ++i) {
    ASSERT_EQ(store.find(copy.key_at(i)), &store.record_at(i));
    EXPECT_EQ(store.record_at(i).requests, copy.record_at(i).requests);
  }
}

// Partitions of the same entries joined one after another, into a store
// whose index is kept or was dropped, of sizes that make it grow once or
// many times: every key is found once, with its own record, and a key held
// already is refused.
TEST(TallyStore, PartitionsJoinIntoOneIndexWhateverItsState) {
  struct Case {
    int keys;
    int parts;
    bool dropped;
  };
  for (const Case c :
       {Case{300, 2, false}, Case{300, 2, true}, Case{20000, 5, false}, Case{20000, 5, true}}) {
    SCOPED_TRACE(::testing::Message() << c.keys << " keys, " << c.parts << " parts"
                                      << (c.dropped ? ", index dropped" : ""));
    std::vector<TallyStore> parts(static_cast<std::size_t>(c.parts));
    for (int i = 0; i < c.keys; ++i) {
      const std::string key = "/p" + std::to_string(i);
      add(parts[static_cast<std::size_t>(i % c.parts)], key, i, i);
    }
    TallyStore joined;
    ASSERT_TRUE(joined.merge_partition(parts[0]));
    if (c.dropped) joined.drop_index();
    for (std::size_t k = 1; k < parts.size(); ++k) ASSERT_TRUE(joined.merge_partition(parts[k]));
    ASSERT_EQ(joined.size(), static_cast<std::size_t>(c.keys));
    for (int i = 0; i < c.keys; ++i) {
      const std::string key = "/p" + std::to_string(i);
      const TallyRecord* record = joined.find(key);
      ASSERT_NE(record, nullptr) << key;
      EXPECT_EQ(record->bytes, i) << key;
    }
    EXPECT_EQ(joined.find("/p" + std::to_string(c.keys)), nullptr);
    EXPECT_FALSE(joined.merge_partition(parts[1]));
  }
}

// A store emptied and filled again, of many blocks or few, holds what a
// fresh store fed the same keys holds.
TEST(TallyStore, ClearedStoresEqualAFreshOne) {
  struct Case {
    int before, after;  // keys before the clear (none: no clear) and after
  };
  for (const Case c : {Case{0, 100000}, Case{5000, 3000}, Case{100000, 50000}, Case{100000, 7}}) {
    SCOPED_TRACE(::testing::Message() << c.before << " " << c.after);
    TallyStore store, fresh;
    auto key = [](int round, int i) {
      return "/r" + std::to_string(round) + "/" + std::to_string(i) +
             std::string(static_cast<std::size_t>(i % 97), 'x');
    };
    for (int i = 0; i < c.before; ++i) add(store, key(0, i), i, i);
    if (c.before > 0) {
      store.clear();
      EXPECT_EQ(store.size(), 0u);
      EXPECT_EQ(store.adds(), 0);
      EXPECT_EQ(store.find(key(0, 1)), nullptr);
    }
    for (int i = 0; i < c.after; ++i) {
      // Every key twice, the second time a little later.
      for (TallyStore* s : {&store, &fresh}) {
        add(*s, key(1, i), i, i);
        add(*s, key(1, i / 2), i + 1, 1);
      }
    }
    expect_same_store(store, fresh);
    if (c.before > 0) {
      EXPECT_EQ(store.find(key(0, c.before - 1)), nullptr);
    }
    EXPECT_EQ(store.ascending_order(), fresh.ascending_order());
  }
}

TEST(Ndigits, CountsDecimalDigitsWithoutTheSign) {
  EXPECT_EQ(ndigits(0), 1);
  EXPECT_EQ(ndigits(9), 1);
  EXPECT_EQ(ndigits(10), 2);
  EXPECT_EQ(ndigits(-123), 3);
  EXPECT_EQ(ndigits(INT64_MAX), 19);
}

// Keys kept to a few of each partition: those kept keep their records and
// order, the joined store counts every key of the partitions, and a store
// cut again or emptied counts what it holds then.
TEST(TallyStore, KeysKeptToAFewStillCountTheRest) {
  std::vector<TallyStore> parts(3);
  for (int i = 0; i < 300; ++i)
    add(parts[static_cast<std::size_t>(i % 3)], "/p" + std::to_string(i), i, i);
  const std::int64_t adds = parts[1].adds();
  parts[1].keep_only({2, 7, 99});
  ASSERT_EQ(parts[1].size(), 3u);
  EXPECT_EQ(parts[1].keys_counted(), 100u);
  EXPECT_EQ(parts[1].adds(), adds);
  const char* kept[] = {"/p7", "/p22", "/p298"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(parts[1].key_at(i), kept[i]);
    ASSERT_EQ(parts[1].find(kept[i]), &parts[1].record_at(i));
    EXPECT_EQ(parts[1].record_at(i).bytes, std::stoi(std::string(kept[i]).substr(2)));
  }
  EXPECT_EQ(parts[1].find("/p1"), nullptr);
  parts[2].keep_only({});
  EXPECT_EQ(parts[2].keys_counted(), 100u);
  TallyStore joined;
  for (const TallyStore& part : parts) ASSERT_TRUE(joined.merge_partition(part));
  EXPECT_EQ(joined.size(), 103u);
  EXPECT_EQ(joined.keys_counted(), 300u);
  joined.keep_only({0, 102});
  EXPECT_EQ(joined.keys_counted(), 300u);
  EXPECT_EQ(joined.key_at(1), "/p298");
  joined.clear();
  EXPECT_EQ(joined.keys_counted(), 0u);
}

}  // namespace
}  // namespace tallyweb
