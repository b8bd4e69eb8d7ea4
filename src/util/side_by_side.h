// Running pieces of work on several threads at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

#include "util/cores.h"

namespace tallyweb {

// Runs `work(k)` for every k below `count`, each on a thread of its own
// but k = 0, which runs on the calling thread, as do those the system
// gives no thread for.
template <class Work>
void side_by_side(std::size_t count, Work work) {
  std::vector<std::jthread> threads;
  std::size_t k = 1;
  try {
    for (; k < count; ++k) threads.emplace_back(work, k);
  } catch (const std::system_error&) {
    // The rest run here.
  }
  work(std::size_t{0});
  for (std::size_t rest = k; rest < count; ++rest) work(rest);
}

// Cuts [0, `count`) into runs of at least `least` items, at most one a
// core and eight in all, and runs `work(begin, end)` for each side by side.
template <class Work>
void for_runs_side_by_side(std::size_t count, Work work, std::size_t least = std::size_t{1} << 14) {
  const std::size_t runs =
      std::clamp<std::size_t>(count / least, 1, std::min<std::size_t>(usable_cores(), 8));
  side_by_side(runs, [&](std::size_t k) { work(count * k / runs, count * (k + 1) / runs); });
}

}  // namespace tallyweb
