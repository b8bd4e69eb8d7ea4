// Memory mapped from the system rather than taken from the heap: a store's
// blocks, filled on one thread and freed on another, go back to the system
// at once, and pages never touched cost nothing.
#pragma once

#include <cstddef>
#include <utility>

namespace tallyweb {

class MappedPages {
 public:
  MappedPages() = default;
  // `bytes` bytes, zero-filled. A refusal of the system goes to the new
  // handler (see memory_refused).
  explicit MappedPages(std::size_t bytes);
  MappedPages(MappedPages&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  MappedPages& operator=(MappedPages&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ~MappedPages() { release(); }

  char* data() const { return data_; }
  std::size_t size() const { return size_; }
  void release();

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace tallyweb
