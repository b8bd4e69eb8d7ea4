#include "report/list_orders.h"

#include <algorithm>

namespace tallyweb {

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
