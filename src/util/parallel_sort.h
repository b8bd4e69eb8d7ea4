// Sorting a large array on several cores.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "util/side_by_side.h"
#include "util/worker_pool.h"

namespace tallyweb {

// Arrays shorter than this are sorted on the calling thread alone.
inline constexpr std::size_t kSortSideBySide = std::size_t{1} << 16;

// Sorts [first, last) by `less`, which must rank no two items alike: a
// large array is cut into pieces sorted side by side on the run's pool (the
// calling thread among them), one a worker, then merged pairwise. As no two items tie, the result
// is the one any sort gives.
// Measured: 7 to 10% off -M -a -b on 2M distinct-key lines, 4% on others.
template <class It, class Less>
void sort_side_by_side(It first, It last, Less less) {
  const auto n = static_cast<std::size_t>(last - first);
  std::size_t pieces = 1;
  if (n >= kSortSideBySide) {
    const unsigned workers = run_pool().most();
    while (pieces * 2 <= workers && pieces < 16) pieces *= 2;
  }
  if (pieces == 1) return std::sort(first, last, less);
  const auto piece = [&](std::size_t k) {
    return first + static_cast<std::ptrdiff_t>(n * k / pieces);
  };
  side_by_side(pieces, [&](std::size_t k) { std::sort(piece(k), piece(k + 1), less); });
  for (std::size_t width = 1; width < pieces; width *= 2) {
    side_by_side(pieces / (2 * width), [&](std::size_t k) {
      const std::size_t at = 2 * width * k;
      std::inplace_merge(piece(at), piece(at + width), piece(at + 2 * width), less);
    });
  }
}

}  // namespace tallyweb
