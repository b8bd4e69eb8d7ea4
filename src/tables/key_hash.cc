#include "tables/key_hash.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tallyweb {

namespace {

static_assert(sizeof(HashSeed) == crypto_shorthash_KEYBYTES);

struct SeedState {
  SeedState() {
    if (sodium_init() < 0) {
      std::fputs("tallyweb: the random source could not be set up.\n", stderr);
      std::abort();
    }
    randombytes_buf(seed.data(), seed.size());
  }
  HashSeed seed;
};

SeedState& seed_state() {
  static SeedState state;  // drawn once, on first use, by whichever thread
  return state;
}

}  // namespace

std::uint64_t key_hash(std::string_view text) noexcept {
  static const HashSeed& seed = seed_state().seed;
  unsigned char out[crypto_shorthash_BYTES];
  crypto_shorthash(out, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                   seed.data());
  std::uint64_t h;
  std::memcpy(&h, out, sizeof h);
  return h;
}

void set_hash_seed(const HashSeed& seed) noexcept { seed_state().seed = seed; }

}  // namespace tallyweb
