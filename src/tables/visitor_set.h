// The visitors of a log: a visitor is one address with one user agent on
// one day. Each is kept as a 64-bit fingerprint of its address and agent in
// a set of its day, so the set holds no text of its own (8 bytes a slot, a
// slot table between 7/16 and 7/8 full: from 9 to 19 bytes a visitor).
// Sets of parts of a log merge into the set of the whole in any order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tallyweb {

// A set of nonzero 64-bit fingerprints.
class FingerprintSet {
 public:
  // True when `fp` was new.
  bool insert(std::uint64_t fp);
  // Inserts every fingerprint of `other`, the slot of each fetched a few
  // inserts ahead.
  void merge(const FingerprintSet& other);
  std::size_t size() const { return size_; }
  std::size_t memory_bytes() const { return slots_.capacity() * sizeof(std::uint64_t); }
  template <class Each>
  void for_each(Each&& each) const {
    for (const std::uint64_t fp : slots_)
      if (fp != 0) each(fp);
  }

 private:
  void grow();
  std::vector<std::uint64_t> slots_;
  std::size_t size_ = 0;
  std::uint64_t key_ = 0;  // where a fingerprint's search starts (drawn per run)
};

class VisitorSet {
 public:
  // The fingerprint of a visitor's address (lower-cased) and agent, the
  // same in every run (tally files of other runs merge with it); never 0.
  static std::uint64_t fingerprint(std::string_view host, std::string_view agent);

  void add(std::int32_t day, std::uint64_t fp) {
    if (!last_ || day != last_day_) find(day);
    // A log repeats the visitors of its last lines: those of the day met
    // last are found here without a look into the set.
    std::uint64_t& recent = recent_[fp & (kRecent - 1)];
    if (recent == fp) return;
    recent = fp;
    last_->insert(fp);
  }
  // The visitors of a set of another part of the log.
  void merge(const VisitorSet& other);

  // Every visitor, and the visitors of each day in day order.
  std::int64_t total() const;
  std::vector<std::pair<std::int32_t, std::int64_t>> by_day() const;
  bool empty() const { return days_.empty(); }
  std::size_t memory_bytes() const;

  // Day and set, in the order the days first came (for tally files).
  const std::vector<std::pair<std::int32_t, FingerprintSet>>& days() const { return days_; }
  void insert(std::int32_t day, std::uint64_t fp) { add(day, fp); }

  VisitorSet() = default;
  VisitorSet(const VisitorSet& other) : days_(other.days_), index_(other.index_) {}
  VisitorSet& operator=(const VisitorSet& other) {
    days_ = other.days_;
    index_ = other.index_;
    last_ = nullptr;
    return *this;
  }
  VisitorSet(VisitorSet&& other) noexcept
      : days_(std::move(other.days_)), index_(std::move(other.index_)) {
    other.last_ = nullptr;
  }
  VisitorSet& operator=(VisitorSet&& other) noexcept {
    days_ = std::move(other.days_);
    index_ = std::move(other.index_);
    last_ = nullptr;
    other.last_ = nullptr;
    return *this;
  }

 private:
  void find(std::int32_t day);
  std::vector<std::pair<std::int32_t, FingerprintSet>> days_;
  std::unordered_map<std::int32_t, std::size_t> index_;
  static constexpr std::size_t kRecent = 64;
  FingerprintSet* last_ = nullptr;
  std::int32_t last_day_ = 0;
  std::uint64_t recent_[kRecent] = {};  // of the day last_ is
};

}  // namespace tallyweb
