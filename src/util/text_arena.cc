#include "util/text_arena.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tallyweb {

char* TextArena::room(std::size_t size) {
  if (size > left_) {
    const std::size_t block = std::max(block_size_, size);
    if (blocks_.empty()) first_standard_ = block == block_size_;
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(block));
    next_ = blocks_.back().get();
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
  const auto offset = static_cast<std::uint64_t>(at - blocks_[current_].get());
  return std::uint64_t{current_} << 40 | offset << 24 | size;
}

std::string_view TextArena::long_text(const char* header) {
  std::uint64_t size = 0;
  std::memcpy(&size, header, sizeof size);
  return {header + sizeof size, static_cast<std::size_t>(size)};
}

void TextArena::take_blocks(TextArena& other) {
  if (blocks_.empty()) first_standard_ = other.first_standard_;
  blocks_.reserve(blocks_.size() + other.blocks_.size());
  for (std::unique_ptr<char[]>& block : other.blocks_) blocks_.push_back(std::move(block));
  other.blocks_.clear();
  other.left_ = 0;
  other.next_ = nullptr;
}

void TextArena::clear() {
  if (blocks_.empty() || !first_standard_) {
    blocks_.clear();
    left_ = 0;
    next_ = nullptr;
  } else {
    blocks_.resize(1);
    left_ = block_size_;
    next_ = blocks_.front().get();
  }
  current_ = 0;
}

}  // namespace tallyweb
