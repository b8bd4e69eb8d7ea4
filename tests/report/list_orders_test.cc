#include "report/list_orders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "tables/tally_store.h"

namespace tallyweb {
namespace {

struct Counted {
  std::string key;
  std::int64_t requests = 0;
  TimeCount last = 0;
  std::int64_t bytes = 0;
};

std::int64_t field(const Counted& c, ListOrder::Field f) {
  switch (f) {
    case ListOrder::Field::kRequests: return c.requests;
    case ListOrder::Field::kLastAccess: return c.last;
    case ListOrder::Field::kBytes: return c.bytes;
    case ListOrder::Field::kAux: return -1;
  }
  return 0;
}

// Every listing order of a store whose rows tie on their fields over and
// over, small enough for one thread and large enough for several, is the
// plain sort: the fields from greatest, ties by key in the order's
// direction.
TEST(ListOrder, RowsThatTieOnTheirFieldsListByKey) {
  for (const int n : {300, 90000}) {
    TallyStore store;
    std::vector<Counted> counted;
    unsigned seed = 5;
    for (int i = 0; i < n; ++i) {
      seed = seed * 1103515245u + 12345u;
      Counted c;
      // Keys that share long prefixes, and few distinct counts, times and
      // byte totals, so that most rows tie on both fields.
      c.key = (seed >> 20) % 2 ? "/archive/1995/07/" : "host-";
      c.key += std::to_string(i);
      c.requests = 1 + (seed >> 8) % 3;
      c.last = 86400 + (seed >> 12) % 4;
      c.bytes = 100 * ((seed >> 16) % 2);
      for (std::int64_t r = 0; r < c.requests; ++r)
        store.add(c.key, TallyStore::hash_key(c.key), c.last, c.bytes / c.requests);
      c.bytes = c.bytes / c.requests * c.requests;
      counted.push_back(c);
    }
    std::vector<ListOrder> orders;
    for (const FullSort k : {FullSort::kAccesses, FullSort::kDate, FullSort::kBytes})
      orders.push_back(full_sort_choice(k).order);
    for (const RequestSort k :
         {RequestSort::kAccesses, RequestSort::kRequest, RequestSort::kDate, RequestSort::kBytes})
      orders.push_back(request_sort_choice(k).order);
    for (const ListOrder& order : orders) {
      std::vector<Counted> expected = counted;
      std::sort(expected.begin(), expected.end(), [&](const Counted& a, const Counted& b) {
        for (int f = 0; f < order.fields; ++f) {
          const ListOrder::Field which = f == 0 ? order.first : order.second;
          if (field(a, which) != field(b, which)) return field(a, which) > field(b, which);
        }
        return order.ties_ascending ? a.key < b.key : b.key < a.key;
      });
      std::vector<std::string> listed;
      for (const std::uint32_t i : list_order(store, order, false))
        listed.emplace_back(store.key_at(i));
      std::vector<std::string> keys;
      for (const Counted& c : expected) keys.push_back(c.key);
      EXPECT_EQ(listed, keys) << n << " rows, " << order.fields << " fields";
    }
  }
}

}  // namespace
}  // namespace tallyweb
