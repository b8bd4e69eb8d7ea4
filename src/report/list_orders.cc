#include "report/list_orders.h"

#include <algorithm>

#include "parse/numeric_host.h"
#include "tables/domain_table.h"
#include "tables/host_table.h"
#include "tables/ranked_rows.h"
#include "util/ascii.h"
#include "util/side_by_side.h"

namespace tallyweb {

namespace {

using Field = ListOrder::Field;

// Full ties list with the greater key first.
constexpr SortChoice<FullSort> kFullOrders[] = {
    {FullSort::kAccesses,
     "number of requests.\n",
     {Field::kRequests, Field::kLastAccess, 2, false}},
    {FullSort::kAddress, "address.\n", {Field::kRequests, Field::kRequests, 0, true}},
    {FullSort::kDate, "last access date.\n", {Field::kLastAccess, Field::kRequests, 2, false}},
    {FullSort::kBytes, "byte traffic.\n", {Field::kBytes, Field::kLastAccess, 2, false}},
};

// The count and date orders list full ties with the greater path first; the
// byte and size orders break ties by ascending path.
constexpr SortChoice<RequestSort> kRequestOrders[] = {
    {RequestSort::kAccesses,
     "number of requests,",
     {Field::kRequests, Field::kLastAccess, 2, false}},
    {RequestSort::kRequest, "request name,", {Field::kRequests, Field::kRequests, 0, true}},
    {RequestSort::kDate, "last access date,", {Field::kLastAccess, Field::kRequests, 2, false}},
    {RequestSort::kBytes, "byte traffic,", {Field::kBytes, Field::kBytes, 1, true}},
    {RequestSort::kFileSize, "file size,", {Field::kAux, Field::kAux, 1, true}},
};

// Entries that tie on the counting orders list with the greater key first;
// the byte and unique-host orders break ties in ascending key order.
constexpr SortChoice<DomainSort> kDomainOrders[] = {
    {DomainSort::kAccesses,
     "number of requests,",
     {Field::kRequests, Field::kLastAccess, 2, false}},
    {DomainSort::kDomain, "domain name,", {Field::kRequests, Field::kRequests, 0, true}},
    {DomainSort::kUnique, "number of unique domains,", {Field::kAux, Field::kAux, 1, true}},
    {DomainSort::kDate, "last access date,", {Field::kLastAccess, Field::kRequests, 2, false}},
    {DomainSort::kBytes, "byte traffic,", {Field::kBytes, Field::kBytes, 1, true}},
};

}  // namespace

const SortChoice<FullSort>& full_sort_choice(FullSort key) { return sort_choice(kFullOrders, key); }
const SortChoice<RequestSort>& request_sort_choice(RequestSort key) {
  return sort_choice(kRequestOrders, key);
}
const SortChoice<DomainSort>& domain_sort_choice(DomainSort key) {
  return sort_choice(kDomainOrders, key);
}

namespace {

constexpr std::int64_t kIPv6 = std::int64_t{1} << 32;

}  // namespace

void set_address_key(ListRow& row, std::vector<Ipv6Bytes>& v6) {
  v6.emplace_back();
  switch (host_kind(row.key)) {
    case HostKind::kName: row.aux = -1; break;
    case HostKind::kIPv4: row.aux = address_value(row.key); break;
    case HostKind::kIPv6:
      row.aux = kIPv6;
      v6.back() = ipv6_bytes(row.key).value_or(Ipv6Bytes{});
      break;
  }
}

void sort_hosts_by_address(std::vector<ListRow>& rows, const std::vector<Ipv6Bytes>& v6) {
  std::sort(rows.begin(), rows.end(), [&](const ListRow& a, const ListRow& b) {
    const bool a_numeric = a.aux >= 0, b_numeric = b.aux >= 0;
    if (a_numeric != b_numeric) return b_numeric;
    if (!a_numeric) return a.rank < b.rank;
    if (a.aux != b.aux) return a.aux < b.aux;
    if (a.aux == kIPv6 && v6[a.rank] != v6[b.rank]) return v6[a.rank] < v6[b.rank];
    return a.rank > b.rank;
  });
}

std::int64_t field_of(const TallyRecord& record, std::int64_t aux, ListOrder::Field f) {
  switch (f) {
    case ListOrder::Field::kRequests: return record.requests;
    case ListOrder::Field::kLastAccess: return record.last_access;
    case ListOrder::Field::kBytes: return record.bytes;
    case ListOrder::Field::kAux: return aux;
  }
  return 0;
}

namespace {

using SortableRow = RankedRow;

SortableRow sortable_row(const ListOrder& order, const TallyRecord& record, std::int64_t aux,
                         std::uint32_t rank, std::uint32_t row) {
  auto descending = [](std::int64_t v) {
    return ~(static_cast<std::uint64_t>(v) ^ 0x8000000000000000u);
  };
  return {order.fields >= 1 ? descending(field_of(record, aux, order.first)) : 0,
          order.fields >= 2 ? descending(field_of(record, aux, order.second)) : 0,
          order.ties_ascending ? rank : ~rank, row};
}

}  // namespace

std::vector<std::uint32_t> list_order(const TallyStore& store, const ListOrder& order,
                                      bool aux_is_first_bytes) {
  if (order.fields == 0) {
    const std::vector<std::uint32_t>& ascending = store.ascending_order();
    if (order.ties_ascending) return ascending;
    return {ascending.rbegin(), ascending.rend()};
  }
  // The records are read in the store's order, and rows whose fields tie
  // are put in key order by their texts: the keys need no sorting first.
  std::vector<SortableRow> keys(store.size());
  for_runs_side_by_side(keys.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const TallyRecord& record = store.record_at(i);
      keys[i] = sortable_row(order, record, aux_is_first_bytes ? record.first_bytes : -1, 0,
                             static_cast<std::uint32_t>(i));
    }
  });
  // Keys are unique: no two rows rank alike.
  sort_ranked_rows(keys, [&](const SortableRow& a, const SortableRow& b) {
    return order.ties_ascending ? store.key_at(a.row) < store.key_at(b.row)
                                : store.key_at(b.row) < store.key_at(a.row);
  });
  std::vector<std::uint32_t> sorted;
  sorted.reserve(keys.size());
  for (const SortableRow& key : keys) sorted.push_back(key.row);
  return sorted;
}

void sort_list_rows(std::vector<ListRow>& rows, const ListOrder& order) {
  if (order.fields == 0 && order.ties_ascending) return;  // already in key order
  std::vector<SortableRow> keys;
  keys.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ListRow& row = rows[i];
    keys.push_back(
        sortable_row(order, *row.record, row.aux, row.rank, static_cast<std::uint32_t>(i)));
  }
  // No two rows tie: their ranks differ.
  sort_ranked_rows(keys, [](const SortableRow& a, const SortableRow& b) { return a.tie < b.tie; });
  // The rows are moved into their places along the cycles of the order, in
  // place: a second array of rows would be the largest thing in memory
  // while a long listing is printed.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].row == i) continue;
    const ListRow first = rows[i];
    std::size_t at = i;
    for (;;) {
      const std::size_t from = keys[at].row;
      keys[at].row = static_cast<std::uint32_t>(at);
      if (from == i) {
        rows[at] = first;
        break;
      }
      rows[at] = rows[from];
      at = from;
    }
  }
}

}  // namespace tallyweb
