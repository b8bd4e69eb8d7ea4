// Text-keyed hash maps that own their keys and are looked up by view, so a
// lookup never allocates and a new key costs one copy. Keys are hashed with
// the run's keyed hash, as those of TallyStore are.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tables/key_hash.h"

namespace tallyweb {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return static_cast<std::size_t>(key_hash(text));
  }
};

template <class Value>
using StringTable = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

}  // namespace tallyweb
