// The hash of the tables' keys. Keys come from the log, so anyone can choose
// them: with a fixed, public hash, a log of paths that share their low hash
// bits makes every lookup walk all the keys before it. The hash is therefore
// SipHash-2-4 under a key drawn at random once per run, and its output is
// mixed in all its bits, so the slot bits of a key cannot be foreseen.
// Nothing listed depends on it: every listing order is a sort by key.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tallyweb {

using HashSeed = std::array<unsigned char, 16>;

// The keyed hash of `text`; the seed is drawn from the system's random
// source at the first call unless set_hash_seed came first.
std::uint64_t key_hash(std::string_view text) noexcept;

// Fixes the seed for the rest of the process (tests). Call it before any
// table is filled: keys hashed under another seed are not found again.
void set_hash_seed(const HashSeed& seed) noexcept;

}  // namespace tallyweb
