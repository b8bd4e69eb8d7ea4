// Owned copies of texts in blocks that never move: a kept text stays valid
// as long as the arena, and a million texts make a few hundred allocations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace tallyweb {

// A text kept by TextArena::keep_ref, in eight bytes rather than the
// sixteen of a view: the block (24 bits), the offset in it (16) and the
// size (24). A size of kLongText or more is kept in the eight bytes just
// before the text, and the size bits say kLongText.
using TextRef = std::uint64_t;

class TextArena {
 public:
  explicit TextArena(std::size_t block_size) : block_size_(block_size) {}
  // A moved-from arena is empty: it keeps nothing in the blocks it gave.
  TextArena(TextArena&& other) noexcept { *this = std::move(other); }
  TextArena& operator=(TextArena&& other) noexcept {
    block_size_ = other.block_size_;
    blocks_ = std::exchange(other.blocks_, {});
    owned_ = std::exchange(other.owned_, {});
    left_ = std::exchange(other.left_, 0);
    next_ = std::exchange(other.next_, nullptr);
    current_ = std::exchange(other.current_, 0);
    first_standard_ = std::exchange(other.first_standard_, false);
    return *this;
  }
  // A copy of `text` in the arena. A text longer than a block gets a block
  // of its own size.
  std::string_view keep(std::string_view text);
  // The same, as a reference for text(); the arena's blocks must be at most
  // kRefBlock bytes.
  TextRef keep_ref(std::string_view text);
  std::string_view text(TextRef ref) const {
    const auto size = static_cast<std::size_t>(ref & kLongText);
    if (size == 0) return {};
    const char* at = blocks_[ref >> 40] + ((ref >> 24) & 0xFFFF);
    if (size < kLongText) return {at, size};
    return long_text(at);
  }
  // Takes the blocks of `other`, whose texts stay where they are and live
  // as long as this arena; `other` is left empty. Its references name the
  // same texts here once passed through rebased() with what this arena's
  // block_count() was before.
  void take_blocks(TextArena& other);
  // Forgets every text kept, keeping the first block (when it is of the
  // usual size and from the heap) for the texts kept next: an arena
  // emptied and filled again reuses memory already in use.
  void clear();
  std::size_t block_count() const { return blocks_.size(); }
  static TextRef rebased(TextRef ref, std::size_t blocks_before) {
    return (ref & kLongText) == 0 ? ref : ref + (std::uint64_t{blocks_before} << 40);
  }

  static constexpr std::size_t kRefBlock = std::size_t{1} << 16;
  static constexpr std::uint64_t kLongText = (std::uint64_t{1} << 24) - 1;

 private:
  // Room for `size` bytes, in the current block when they fit.
  char* room(std::size_t size);
  // A new block of `size` bytes.
  char* new_block(std::size_t size);
  static std::string_view long_text(const char* header);

  std::size_t block_size_;
  std::vector<char*> blocks_;                   // every block, in the order taken
  std::vector<std::unique_ptr<char[]>> owned_;  // the blocks, on the heap
  std::size_t left_ = 0;
  char* next_ = nullptr;
  std::size_t current_ = 0;      // the block `next_` is in
  bool first_standard_ = false;  // the first block is block_size_ bytes from the heap
};

}  // namespace tallyweb
