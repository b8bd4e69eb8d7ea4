#include "util/text_arena.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tallyweb {

char* TextArena::new_block(std::size_t size) {
  if (blocks_.empty()) first_standard_ = size == block_size_;
  owned_.push_back(std::make_unique_for_overwrite<char[]>(size));
  return owned_.back().get();
}

char* TextArena::room(std::size_t size) {
  if (size > left_) {
    const std::size_t block = std::max(block_size_, size);
    next_ = new_block(block);
    blocks_.push_back(next_);
    left_ = block;
    current_ = blocks_.size() - 1;
  }
  char* at = next_;
  next_ += size;
  left_ -= size;
  return at;
}

std::string_view TextArena::keep(std::string_view text) {
  if (text.empty()) return {next_, 0};
  char* at = room(text.size());
  std::memcpy(at, text.data(), text.size());
  return {at, text.size()};
}

TextRef TextArena::keep_ref(std::string_view text) {
  if (text.empty()) return 0;
  const bool long_one = text.size() >= kLongText;
  const std::size_t header = long_one ? sizeof(std::uint64_t) : 0;
  char* at = room(header + text.size());
  if (blocks_.size() > (std::size_t{1} << 24)) throw std::length_error("too many key blocks");
  const std::uint64_t size = long_one ? kLongText : text.size();
  if (long_one) {
    const std::uint64_t whole = text.size();
    std::memcpy(at, &whole, sizeof whole);
  }
  std::memcpy(at + header, text.data(), text.size());
  const auto offset = static_cast<std::uint64_t>(at - blocks_[current_]);
  return std::uint64_t{current_} << 40 | offset << 24 | size;
}

std::string_view TextArena::long_text(const char* header) {
  std::uint64_t size = 0;
  std::memcpy(&size, header, sizeof size);
  return {header + sizeof size, static_cast<std::size_t>(size)};
}

void TextArena::take_blocks(TextArena& other) {
  if (blocks_.empty()) first_standard_ = other.first_standard_;
  blocks_.insert(blocks_.end(), other.blocks_.begin(), other.blocks_.end());
  for (std::unique_ptr<char[]>& block : other.owned_) owned_.push_back(std::move(block));
  other.blocks_.clear();
  other.owned_.clear();
  other.left_ = 0;
  other.next_ = nullptr;
  other.first_standard_ = false;
}

void TextArena::clear() {
  // A first block of the usual size is the first of the heap's.
  if (!first_standard_) {
    blocks_.clear();
    owned_.clear();
    left_ = 0;
    next_ = nullptr;
    first_standard_ = false;
  } else {
    blocks_.resize(1);
    owned_.resize(1);
    left_ = block_size_;
    next_ = blocks_.front();
  }
  current_ = 0;
}

}  // namespace tallyweb
