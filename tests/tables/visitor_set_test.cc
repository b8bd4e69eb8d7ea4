#include "tables/visitor_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace tallyweb {
namespace {

struct Visit {
  std::string host, agent;
  std::int32_t day;
};

// One address with one agent on one day is one visitor: another address,
// agent or day is another.
TEST(VisitorSet, AVisitorIsOneAddressWithOneAgentOnOneDay) {
  const std::vector<Visit> visits = {
      {"1.2.3.4", "A/1", 10}, {"1.2.3.4", "A/1", 10}, {"1.2.3.4", "A/2", 10},
      {"1.2.3.5", "A/1", 10}, {"1.2.3.4", "A/1", 11}, {"1.2.3.4", "", 11},
      {"1.2.3.4", "", 11},    {"", "1.2.3.4", 11},    {"1.2.3.", "41.2.3.4", 11},
  };
  VisitorSet set;
  for (const Visit& v : visits) set.add(v.day, VisitorSet::fingerprint(v.host, v.agent));
  EXPECT_EQ(set.total(), 7);
  EXPECT_EQ(set.by_day(), (std::vector<std::pair<std::int32_t, std::int64_t>>{{10, 3}, {11, 4}}));
  EXPECT_NE(VisitorSet::fingerprint("", ""), 0u);
}

// Sets of the parts of a log, cut anywhere and merged in any order, hold
// the visitors of the whole; a set far larger than its first table grows
// without losing any.
TEST(VisitorSet, PartsMergeIntoTheWholeInAnyOrder) {
  std::mt19937 random(7);
  std::vector<Visit> visits;
  for (int i = 0; i < 20000; ++i)
    visits.push_back({"10.0." + std::to_string(random() % 300),
                      "Agent/" + std::to_string(random() % 5),
                      static_cast<std::int32_t>(random() % 4) - 1});
  VisitorSet whole;
  for (const Visit& v : visits) whole.add(v.day, VisitorSet::fingerprint(v.host, v.agent));
  for (const std::size_t parts : {2u, 7u, 64u}) {
    std::vector<VisitorSet> sets(parts);
    for (std::size_t i = 0; i < visits.size(); ++i)
      sets[random() % parts].add(visits[i].day,
                                 VisitorSet::fingerprint(visits[i].host, visits[i].agent));
    std::shuffle(sets.begin(), sets.end(), random);
    VisitorSet merged;
    for (const VisitorSet& s : sets) merged.merge(s);
    EXPECT_EQ(merged.total(), whole.total()) << parts;
    EXPECT_EQ(merged.by_day(), whole.by_day()) << parts;
  }
  std::set<std::tuple<std::string, std::string, std::int32_t>> distinct;
  for (const Visit& v : visits) distinct.emplace(v.host, v.agent, v.day);
  EXPECT_EQ(whole.total(), static_cast<std::int64_t>(distinct.size()));
  // Slots of 8 bytes, at least 7/16 full once grown.
  EXPECT_LE(whole.memory_bytes(),
            static_cast<std::size_t>(whole.total()) * 8 * 16 / 7 + 4 * 16 * 8);
}

}  // namespace
}  // namespace tallyweb
