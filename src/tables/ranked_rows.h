// The sorter of the listings: rows ranked by plain numbers.
#pragma once

#include <cstdint>
#include <vector>

#include "util/parallel_sort.h"

namespace tallyweb {

// A row's order worked out once into plain numbers that sort ascending (a
// larger value gives a smaller number), so the sort compares small records
// in place instead of reaching through to the tables.
struct RankedRow {
  std::uint64_t first;
  std::uint64_t second;
  std::uint32_t tie;
  std::uint32_t row;
};

// Sorts by the numbers, and rows whose numbers tie by `tie_less`, which
// must rank no two rows alike.
template <class TieLess>
void sort_ranked_rows(std::vector<RankedRow>& rows, TieLess tie_less) {
  // A long listing is sorted in pieces on the run's pool (see
  // sort_side_by_side).
  sort_side_by_side(rows.begin(), rows.end(), [&](const RankedRow& a, const RankedRow& b) {
    if (a.first != b.first) return a.first < b.first;
    if (a.second != b.second) return a.second < b.second;
    return tie_less(a, b);
  });
}

}  // namespace tallyweb
