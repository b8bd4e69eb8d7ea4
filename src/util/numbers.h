// Saturating counts.
#pragma once

#include <cstdint>

namespace tallyweb {

// a + b for counts of 0 or more, stopping at the largest 64-bit value.
inline std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return b < 0 ? INT64_MIN : INT64_MAX;
  return sum;
}

}  // namespace tallyweb
