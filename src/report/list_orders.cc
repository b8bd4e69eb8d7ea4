#include "report/list_orders.h"

#include <algorithm>

#include "tables/domain_table.h"
#include "util/ascii.h"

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

void sort_hosts_by_address(std::vector<ListRow>& rows) {
  std::sort(rows.begin(), rows.end(), [](const ListRow& a, const ListRow& b) {
    const bool a_numeric = a.aux >= 0, b_numeric = b.aux >= 0;
    if (a_numeric != b_numeric) return b_numeric;
    if (!a_numeric) return a.rank < b.rank;
    if (a.aux != b.aux) return a.aux < b.aux;
    return a.rank > b.rank;
  });
}

UniqueHosts::UniqueHosts(const StringTable<bool>& forms) {
  forms_.reserve(forms.size());
  for (const auto& entry : forms) {
    forms_.push_back(entry.first);
    if (is_numeric_address(entry.first)) ++numeric_;
  }
  std::sort(forms_.begin(), forms_.end());
}

std::int64_t UniqueHosts::count(std::string_view key) const {
  const auto first = std::lower_bound(forms_.begin(), forms_.end(), key);
  const auto last = std::partition_point(
      first, forms_.end(), [key](std::string_view form) { return form.starts_with(key); });
  const std::int64_t under_key = last - first;
  return key == kNumericDomainKey ? under_key + numeric_ : under_key;
}

void sort_list_rows(std::vector<ListRow>& rows, const ListOrder& order) {
  auto field = [](const ListRow& row, ListOrder::Field f) {
    switch (f) {
      case ListOrder::Field::kRequests: return row.record->requests;
      case ListOrder::Field::kLastAccess: return row.record->last_access;
      case ListOrder::Field::kBytes: return row.record->bytes;
      case ListOrder::Field::kAux: return row.aux;
    }
    return std::int64_t{0};
  };
  if (order.fields == 0 && order.ties_ascending) return;  // already in key order
  std::sort(rows.begin(), rows.end(), [&](const ListRow& a, const ListRow& b) {
    if (order.fields >= 1) {
      const std::int64_t x = field(a, order.first), y = field(b, order.first);
      if (x != y) return x > y;
    }
    if (order.fields >= 2) {
      const std::int64_t x = field(a, order.second), y = field(b, order.second);
      if (x != y) return x > y;
    }
    return order.ties_ascending ? a.rank < b.rank : a.rank > b.rank;
  });
}

}  // namespace tallyweb
