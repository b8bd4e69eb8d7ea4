// Results handed from the reading threads to the one that merges them, in
// the order of the log whatever order they are finished in.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace tallyweb {

// Items numbered 0, 1, 2, ... are put from any thread and taken in their
// order by one thread. At most `window` numbers are out (given and not yet
// taken) at once, so a slow item holds back the rest instead of letting
// finished ones pile up.
template <class T>
class InOrderQueue {
 public:
  explicit InOrderQueue(std::size_t window) : window_(window) {}

  // Waits for room for one more item; every call is followed by a put()
  // or by give_back().
  void reserve() {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return out_ < window_; });
    ++out_;
  }
  void give_back() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --out_;
    }
    room_.notify_one();
  }
  void put(std::uint64_t number, T item) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      items_.emplace(number, std::move(item));
    }
    ready_.notify_all();
  }
  // No item numbered `count` or later will come.
  void close(std::uint64_t count) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (count < count_) count_ = count;
    }
    ready_.notify_all();
  }
  // The next item in order, waiting for it; nothing after the last.
  std::optional<T> take() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this] { return items_.count(next_) != 0 || next_ >= count_; });
    auto found = items_.find(next_);
    if (found == items_.end()) return std::nullopt;
    T item = std::move(found->second);
    items_.erase(found);
    ++next_;
    --out_;
    lock.unlock();
    room_.notify_one();
    return item;
  }

 private:
  const std::size_t window_;
  std::mutex mutex_;
  std::condition_variable room_, ready_;
  std::map<std::uint64_t, T> items_;
  std::size_t out_ = 0;
  std::uint64_t next_ = 0;
  std::uint64_t count_ = UINT64_MAX;
};

}  // namespace tallyweb
