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
  // Each row's order is worked out once into plain numbers that sort
  // ascending (a larger value gives a smaller number), so the sort compares
  // small records in place instead of reaching through to the tables.
  struct Sortable {
    std::uint64_t first;
    std::uint64_t second;
    std::uint32_t tie;
    std::uint32_t row;
  };
  auto descending = [](std::int64_t v) {
    return ~(static_cast<std::uint64_t>(v) ^ 0x8000000000000000u);
  };
  std::vector<Sortable> keys;
  keys.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ListRow& row = rows[i];
    keys.push_back({order.fields >= 1 ? descending(field(row, order.first)) : 0,
                    order.fields >= 2 ? descending(field(row, order.second)) : 0,
                    order.ties_ascending ? row.rank : ~row.rank, static_cast<std::uint32_t>(i)});
  }
  std::sort(keys.begin(), keys.end(), [](const Sortable& a, const Sortable& b) {
    if (a.first != b.first) return a.first < b.first;
    if (a.second != b.second) return a.second < b.second;
    return a.tie < b.tie;
  });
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
