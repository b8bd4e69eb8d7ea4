#include "tables/fingerprint_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/worker_pool.h"

namespace tallyweb {
namespace {

TEST(FingerprintTable, AVisitIsOneVisitorOnOneDayAndAPageItsPath) {
  const std::uint64_t a = 11, b = 12;
  EXPECT_EQ(FingerprintTable::visit(a, 3), FingerprintTable::visit(a, 3));
  const std::set<std::uint64_t> visits = {
      FingerprintTable::visit(a, 3), FingerprintTable::visit(a, 4), FingerprintTable::visit(b, 3),
      FingerprintTable::visit(b, 4), FingerprintTable::visit(a, -3)};
  EXPECT_EQ(visits.size(), 5u);
  EXPECT_EQ(visits.count(0), 0u);
  // The same in every run (tally files of other runs merge with it).
  EXPECT_EQ(FingerprintTable::key_of("/index.html"), FingerprintTable::key_of("/index.html"));
  const std::set<std::uint64_t> pages = {FingerprintTable::key_of(""),
                                         FingerprintTable::key_of("/"),
                                         FingerprintTable::key_of("/a"),
                                         FingerprintTable::key_of("/b"),
                                         FingerprintTable::key_of("/index.html"),
                                         FingerprintTable::key_of("/index.htm"),
                                         FingerprintTable::key_of("/index.html?")};
  EXPECT_EQ(pages.size(), 7u);
  EXPECT_EQ(pages.count(0), 0u);
}

// A key's fingerprint is the one tally files of earlier runs hold, for
// texts that end on a block of eight bytes and between.
TEST(FingerprintTable, AKeysFingerprintIsTheOneTallyFilesHold) {
  const struct {
    std::string_view text;
    std::uint64_t key;
  } cases[] = {
      {"", 0x717b347405e4a204ull},
      {"/", 0x86c1b9a86c08dd0dull},
      {"/index.html", 0xd7e249e7fc36246cull},
      {"/12345678", 0x5d071d21d4f3f8ddull},
      {"/a/b/c/d/e/f/g/h/i/j?k=1", 0xa8dabe352dae7020ull},
      {"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
       0x4e3cefb7b14bb9d8ull},
  };
  for (const auto& c : cases) EXPECT_EQ(FingerprintTable::key_of(c.text), c.key) << c.text;
}

// Parts of the visits, cut anywhere and merged in any order, give the
// visitors of the whole.
TEST(FingerprintTable, PartsMergeToTheVisitorsOfTheWholeInAnyOrder) {
  struct Visit {
    std::string path;
    std::uint64_t visitor;
    std::int32_t day;
  };
  std::vector<Visit> visits;
  for (int i = 0; i < 300; ++i)
    visits.push_back({"/p" + std::to_string(i % 7), static_cast<std::uint64_t>(i % 13 + 1), i % 3});
  FingerprintTable whole;
  for (const Visit& v : visits)
    whole.add(FingerprintTable::key_of(v.path), FingerprintTable::visit(v.visitor, v.day));
  // /p0: i = 0, 7, 14, ...: every (i % 13, i % 3) pair, 39 of them.
  EXPECT_EQ(whole.count("/p0"), 39);
  EXPECT_EQ(whole.count("/none"), 0);
  for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{150}, visits.size()}) {
    FingerprintTable first, second;
    for (std::size_t i = 0; i < visits.size(); ++i)
      (i < cut ? first : second)
          .add(FingerprintTable::key_of(visits[i].path),
               FingerprintTable::visit(visits[i].visitor, visits[i].day));
    FingerprintTable forward, backward;
    forward.merge(first);
    forward.merge(second);
    backward.merge(second);
    backward.merge(first);
    for (int p = 0; p < 7; ++p) {
      const std::string path = "/p" + std::to_string(p);
      EXPECT_EQ(forward.count(path), whole.count(path)) << cut << path;
      EXPECT_EQ(backward.count(path), whole.count(path)) << cut << path;
    }
    EXPECT_EQ(forward.keys(), 7u);
  }
}

// Every key's members in the order the tables hand them out.
std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> members(
    const FingerprintTable& table) {
  std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> out;
  table.for_each_key([&out](std::uint64_t key, std::span<const std::uint64_t> set) {
    out.emplace_back(key, std::vector<std::uint64_t>(set.begin(), set.end()));
  });
  return out;
}

// A table read or merged right after its last adds, however few,
// holds every one of them; and whenever it is read between the adds, its
// sets hand out their members in the same order (tally files keep it).
TEST(FingerprintTable, ReadsSeeEveryAddAtOnceAndInTheSameOrder) {
  for (const std::size_t n : {std::size_t{1}, std::size_t{9}, std::size_t{15}, std::size_t{16},
                              std::size_t{17}, std::size_t{31}, std::size_t{200}}) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> adds;
    for (std::size_t i = 0; i < n; ++i)
      adds.emplace_back(FingerprintTable::key_of("/p" + std::to_string(i % 3)),
                        FingerprintTable::visit(i % 5 + 1, static_cast<std::int32_t>(i % 4)));
    std::set<std::pair<std::uint64_t, std::uint64_t>> distinct(adds.begin(), adds.end());
    FingerprintTable straight, read_between, moved, merged;
    for (const auto& [key, fp] : adds) {
      straight.add(key, fp);
      read_between.add(key, fp);
      EXPECT_GT(read_between.count(key), 0) << n;
    }
    EXPECT_EQ(members(read_between), members(straight)) << n;
    std::size_t held = 0;
    for (const auto& [key, fps] : members(straight)) held += fps.size();
    EXPECT_EQ(held, distinct.size()) << n;
    EXPECT_EQ(straight.keys(), std::min<std::size_t>(n, 3)) << n;

    FingerprintTable a, b;
    for (const auto& [key, fp] : adds) a.add(key, fp);
    for (const auto& [key, fp] : adds) b.add(key, fp);
    moved.merge(std::move(a));
    merged.merge(b);
    std::vector<FingerprintTable> parts(2);
    for (std::size_t i = 0; i < n; ++i) parts[i % 2].add(adds[i].first, adds[i].second);
    FingerprintTable pooled;
    WorkerPool pool(2);
    pooled.merge_all(parts, pool);
    for (const FingerprintTable* t : {&moved, &merged, &pooled})
      for (int p = 0; p < 3; ++p) {
        const std::string path = "/p" + std::to_string(p);
        EXPECT_EQ(t->count(path), straight.count(path)) << n << path;
      }
    EXPECT_EQ(members(moved), members(straight)) << n;
  }
}

// Many adds, most of them again and long after the first, in one table or
// in parts merged each way, leave each pair once: the counts and the sets
// handed out are those of a plain set of the pairs.
TEST(FingerprintTable, ManyAddsAgainLeaveEachPairOnceHoweverMerged) {
  for (const std::size_t n : {std::size_t{5000}, std::size_t{200000}}) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> adds;
    std::map<std::uint64_t, std::set<std::uint64_t>> expected;
    std::uint64_t x = 88172645463325252ull;
    for (std::size_t i = 0; i < n; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      // 40 keys, one of them most of the adds; members from a pool a
      // third of the adds, so that each comes back some three times.
      const std::uint64_t key =
          FingerprintTable::key_of("/k" + std::to_string(x % 7 == 0 ? x % 40 : 0));
      const std::uint64_t fp = FingerprintTable::visit((x >> 8) % (n / 3) + 1, 1);
      adds.emplace_back(key, fp);
      expected[key].insert(fp);
    }
    std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> sets;
    for (const auto& [key, fps] : expected)
      sets.emplace_back(key, std::vector<std::uint64_t>(fps.begin(), fps.end()));

    FingerprintTable whole, copied, moved, pooled;
    for (const auto& [key, fp] : adds) whole.add(key, fp);
    std::vector<FingerprintTable> parts(3);
    for (std::size_t i = 0; i < n; ++i) parts[i * 3 / n].add(adds[i].first, adds[i].second);
    for (const FingerprintTable& part : parts) copied.merge(part);
    for (FingerprintTable& part : parts) {
      FingerprintTable again = part;
      moved.merge(std::move(again));
    }
    WorkerPool pool(3);
    pooled.merge_all(parts, pool);
    for (const FingerprintTable* t : {&whole, &copied, &moved, &pooled}) {
      EXPECT_EQ(t->keys(), expected.size()) << n;
      for (const auto& [key, fps] : expected)
        EXPECT_EQ(t->count(key), static_cast<std::int64_t>(fps.size())) << n;
      EXPECT_EQ(members(*t), sets) << n;
    }
    // Adds after a read are counted too.
    whole.add(FingerprintTable::key_of("/late"), 5);
    whole.add(FingerprintTable::key_of("/late"), 5);
    EXPECT_EQ(whole.count("/late"), 1);
    EXPECT_EQ(whole.keys(), expected.size() + 1);
  }
}

// The fingerprints found again are those of the very texts: texts alike
// in length, end and middle, and texts too long to keep, are told apart.
TEST(RecentKeys, GiveEachTextsOwnFingerprint) {
  const std::string agent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/120.0";
  std::vector<std::string> texts = {"",
                                    "a",
                                    "b",
                                    "ab",
                                    "Mozilla",
                                    agent,
                                    agent + "1",
                                    std::string(244, 'x'),
                                    std::string(245, 'x'),
                                    std::string(500, 'y')};
  for (int i = 0; i < 100; ++i) {
    std::string alike = agent;  // the same but for its second byte
    alike[1] = static_cast<char>('0' + i % 10);
    alike[2] = static_cast<char>('0' + i / 10);
    texts.push_back(alike);
  }
  RecentKeys recent;
  for (int round = 0; round < 3; ++round)
    for (const std::string& text : texts)
      EXPECT_EQ(recent.key_of(text), FingerprintTable::key_of(text)) << text;
}

}  // namespace
}  // namespace tallyweb
