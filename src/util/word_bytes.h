// Eight bytes of a text tested at once, as a 64-bit word loaded from memory.
#pragma once

#include <bit>
#include <cstdint>

namespace tallyweb {

// The first byte of eight loaded at once is the lowest: the word-wide tests
// rely on it, and bytes are tested one by one elsewhere.
inline constexpr bool kLittleEndian = std::endian::native == std::endian::little;

inline constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
inline constexpr std::uint64_t kHigh = 0x8080808080808080ULL;

// Per byte of a word: 0x80 where the byte is zero, else 0 (exact: no carry
// crosses a byte).
constexpr std::uint64_t zero_bytes(std::uint64_t v) { return ~(((v & kLow7) + kLow7) | v | kLow7); }
// Per byte: 0x80 where the byte is `c`, else 0.
constexpr std::uint64_t bytes_equal(std::uint64_t v, char c) {
  return zero_bytes(v ^ (0x0101010101010101ULL * static_cast<unsigned char>(c)));
}

}  // namespace tallyweb
