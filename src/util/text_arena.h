// Owned copies of texts in blocks that never move: a kept text stays valid
// as long as the arena, and a million texts make a few hundred allocations.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace tallyweb {

class TextArena {
 public:
  explicit TextArena(std::size_t block_size) : block_size_(block_size) {}
  // A copy of `text` in the arena. A text longer than a block gets a block
  // of its own size.
  std::string_view keep(std::string_view text);
  // Takes the blocks of `other`, whose texts stay where they are and live
  // as long as this arena; `other` is left empty.
  void take_blocks(TextArena& other);

 private:
  std::size_t block_size_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t left_ = 0;
  char* next_ = nullptr;
};

}  // namespace tallyweb
