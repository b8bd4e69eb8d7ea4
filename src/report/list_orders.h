// How the list reports (hosts, requests, domains) order and limit their rows.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "tables/string_table.h"
#include "tables/tally_store.h"
#include "util/row_limit.h"

namespace tallyweb {

// A row of a list report (hosts, requests, domains). `rank` is the key's
// place in ascending key order and stands in for the key when sorting, so
// sorting never compares texts; `aux` is the report's own number (file size,
// unique hosts).
struct ListRow {
  std::string_view key;
  const TallyRecord* record;
  std::uint32_t rank;
  std::int64_t aux;
};

// How a list report orders its rows: by up to two fields, larger values
// first, and rows that tie on them by key, in ascending or descending order.
// With no field the rows list by key.
struct ListOrder {
  enum class Field : std::uint8_t { kRequests, kLastAccess, kBytes, kAux };
  Field first = Field::kRequests;
  Field second = Field::kLastAccess;
  int fields = 2;
  bool ties_ascending = false;
};

// The value of field `f` of a row of `record` whose aux is `aux`.
std::int64_t field_of(const TallyRecord& record, std::int64_t aux, ListOrder::Field f);

// The rows of `rows`, which come in ascending key order, put in `order`.
void sort_list_rows(std::vector<ListRow>& rows, const ListOrder& order);

// Every entry of `store` in `order`, as indexes for key_at and record_at:
// the order sort_list_rows gives the rows of store.ascending() when each
// row's aux is its record's first bytes (`aux_is_first_bytes`) or -1. Takes
// no rows, so a long listing holds 4 bytes an entry once sorted.
std::vector<std::uint32_t> list_order(const TallyStore& store, const ListOrder& order,
                                      bool aux_is_first_bytes);

// One sort key of a list report: the key, the words of the report's sort
// line and the order.
template <class Key>
struct SortChoice {
  Key key;
  std::string_view sorted_by;
  ListOrder order;
};

template <class Key, std::size_t N>
const SortChoice<Key>& sort_choice(const SortChoice<Key> (&choices)[N], Key key) {
  for (const SortChoice<Key>& choice : choices)
    if (choice.key == key) return choice;
  return choices[0];
}

// The sort keys of the three list reports.
enum class FullSort : std::uint8_t { kAccesses, kAddress, kDate, kBytes };
enum class RequestSort : std::uint8_t { kAccesses, kRequest, kDate, kBytes, kFileSize };
enum class DomainSort : std::uint8_t { kAccesses, kDomain, kUnique, kDate, kBytes };

// The order and sort-line words of each sort key; an unknown key gets the
// first choice (by accesses). The host address order has a rule of its own
// (sort_hosts_by_address).
const SortChoice<FullSort>& full_sort_choice(FullSort key);
const SortChoice<RequestSort>& request_sort_choice(RequestSort key);
const SortChoice<DomainSort>& domain_sort_choice(DomainSort key);

// The address order's key of a host row pushed as the `v6.size()`th row
// (its rank): `aux` is -1 for a name, the value of an IPv4 address, or above
// every IPv4 value for an IPv6 address, whose bytes go to v6[rank].
using Ipv6Bytes = std::array<unsigned char, 16>;
void set_address_key(ListRow& row, std::vector<Ipv6Bytes>& v6);
// Host names first, in key order; then IPv4 addresses by value, then IPv6
// addresses by their bytes; equal values with the greater key first.
void sort_hosts_by_address(std::vector<ListRow>& rows, const std::vector<Ipv6Bytes>& v6);

// The top-N limit of a list report: 0 lists all, N > 0 the first N, a
// negative N none.
// How many of `rows` rows a listing prints with the -t count `top_lines`
// (0: all; see TopLimit).
inline std::size_t listed_rows(std::size_t rows, RowLimit top_lines) { return top_lines.of(rows); }

class TopLimit {
 public:
  explicit TopLimit(RowLimit top_lines)
      : rows_(top_lines.of(std::numeric_limits<std::size_t>::max())) {}
  // True when the next entry may be printed; counts it.
  bool admit() {
    if (printed_ == rows_) return false;
    ++printed_;
    return true;
  }

 private:
  std::size_t rows_;
  std::size_t printed_ = 0;
};

}  // namespace tallyweb
