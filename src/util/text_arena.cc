#include "util/text_arena.h"

#include <algorithm>
#include <cstring>

namespace tallyweb {

std::string_view TextArena::keep(std::string_view text) {
  if (text.size() > left_) {
    const std::size_t size = std::max(block_size_, text.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    next_ = blocks_.back().get();
    left_ = size;
  }
  if (!text.empty()) std::memcpy(next_, text.data(), text.size());
  const std::string_view kept(next_, text.size());
  next_ += text.size();
  left_ -= text.size();
  return kept;
}

void TextArena::take_blocks(TextArena& other) {
  blocks_.reserve(blocks_.size() + other.blocks_.size());
  for (std::unique_ptr<char[]>& block : other.blocks_) blocks_.push_back(std::move(block));
  other.blocks_.clear();
  other.left_ = 0;
  other.next_ = nullptr;
}

}  // namespace tallyweb
