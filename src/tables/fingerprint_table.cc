#include "tables/fingerprint_table.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "tables/key_hash.h"
#include "util/worker_pool.h"

namespace tallyweb {

namespace {

// Where a fingerprint's slot search starts: mixed under a key drawn once
// per run, so that a log cannot choose visitors that crowd one place.
std::size_t slot_of(std::uint64_t fp, std::size_t mask) {
  static const std::uint64_t key = key_hash("page visitor slots") | 1;
  const std::uint64_t x = (fp ^ key) * 0x9E3779B97F4A7C15ull;
  return static_cast<std::size_t>(x ^ (x >> 29)) & mask;
}

void place(std::uint64_t* slots, std::size_t mask, std::uint64_t fp) {
  std::size_t i = slot_of(fp, mask);
  while (slots[i] != 0) i = (i + 1) & mask;
  slots[i] = fp;
}

}  // namespace

bool SmallFingerprintSet::insert(std::uint64_t fp) {
  if (capacity_ == 0 && size_ == 0) {
    one_ = fp;
    size_ = 1;
    return true;
  }
  if (capacity_ == 0) {
    if (one_ == fp) return false;
    fps_ = std::make_unique<std::uint64_t[]>(2);
    fps_[0] = one_;
    fps_[1] = fp;
    one_ = 0;
    capacity_ = 2;
    size_ = 2;
    return true;
  }
  if (capacity_ <= kListed) {
    for (std::uint32_t i = 0; i < size_; ++i)
      if (fps_[i] == fp) return false;
    if (size_ < capacity_) {
      fps_[size_++] = fp;
      return true;
    }
  }
  // A full list, or a table more than 7/8 full with one more, grows.
  if (capacity_ <= kListed || (std::size_t{size_} + 1) * 8 > std::size_t{capacity_} * 7) grow();
  if (capacity_ <= kListed) {
    fps_[size_++] = fp;
    return true;
  }
  const std::size_t mask = capacity_ - 1;
  for (std::size_t i = slot_of(fp, mask);; i = (i + 1) & mask) {
    if (fps_[i] == fp) return false;
    if (fps_[i] == 0) {
      fps_[i] = fp;
      ++size_;
      return true;
    }
  }
}

void SmallFingerprintSet::fetch(std::uint64_t fp) const {
  if (capacity_ == 0) return;
  const std::uint64_t* at = fps_.get();
  if (capacity_ > kListed) at += slot_of(fp, capacity_ - 1);
  __builtin_prefetch(at, 1);
}

void SmallFingerprintSet::grow() {
  const bool listed = capacity_ <= kListed;
  // A list doubles up to kListed, then becomes a table of twice that.
  if (listed && capacity_ < kListed) {
    auto list = std::make_unique<std::uint64_t[]>(2 * std::size_t{capacity_});
    std::copy(fps_.get(), fps_.get() + size_, list.get());
    fps_ = std::move(list);
    capacity_ *= 2;
    return;
  }
  const std::uint32_t slots = 2 * capacity_;
  auto table = std::make_unique<std::uint64_t[]>(slots);  // zeroed
  const std::uint32_t n = listed ? size_ : capacity_;
  for (std::uint32_t i = 0; i < n; ++i)
    if (fps_[i] != 0) place(table.get(), slots - 1, fps_[i]);
  fps_ = std::move(table);
  capacity_ = slots;
}

std::uint64_t FingerprintTable::visit(std::uint64_t visitor, std::int32_t day) {
  std::uint64_t k = visitor ^ (static_cast<std::uint64_t>(static_cast<std::uint32_t>(day)) *
                               0x9E3779B97F4A7C15ull);
  k *= 0xc6a4a7935bd1e995ull;
  k ^= k >> 47;
  k *= 0xc6a4a7935bd1e995ull;
  return k == 0 ? 1 : k;
}

std::uint64_t FingerprintTable::key_of(std::string_view text) {
  constexpr std::uint64_t kMultiplier = 0xc6a4a7935bd1e995ull;
  std::uint64_t h = 0x7061'6765'7061'7468ull ^ (text.size() * kMultiplier);
  const auto step = [&h](std::uint64_t k) {
    k *= kMultiplier;
    k ^= k >> 47;
    h = (h ^ (k * kMultiplier)) * kMultiplier;
  };
  // Eight bytes at a time, then the last few padded with zeros.
  const char* p = text.data();
  std::size_t n = text.size();
  for (; n >= 8; n -= 8, p += 8) {
    std::uint64_t k;
    std::memcpy(&k, p, 8);
    step(k);
  }
  if (n > 0) {
    std::uint64_t k = 0;
    std::memcpy(&k, p, n);
    step(k);
  }
  h ^= h >> 47;
  h *= kMultiplier;
  h ^= h >> 47;
  return h == 0 ? 1 : h;
}

void FingerprintTable::Shard::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_ = std::vector<Slot>(old.empty() ? 16 : 2 * old.size());
  const std::size_t mask = slots_.size() - 1;
  for (Slot& slot : old) {
    if (slot.key == 0) continue;
    std::size_t i = slot_of(slot.key, mask);
    while (slots_[i].key != 0) i = (i + 1) & mask;
    slots_[i] = std::move(slot);
  }
}

SmallFingerprintSet& FingerprintTable::Shard::at(std::uint64_t key) {
  if (!slots_.empty()) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = slot_of(key, mask);; i = (i + 1) & mask) {
      if (slots_[i].key == key) return slots_[i].set;
      if (slots_[i].key == 0) break;
    }
  }
  // At most half the slots are taken.
  if (2 * (size_ + 1) > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = slot_of(key, mask);
  while (slots_[i].key != 0) i = (i + 1) & mask;
  slots_[i].key = key;
  ++size_;
  return slots_[i].set;
}

void FingerprintTable::Shard::fetch(std::uint64_t key) const {
  if (!slots_.empty()) __builtin_prefetch(&slots_[slot_of(key, slots_.size() - 1)]);
}

const SmallFingerprintSet* FingerprintTable::Shard::of(std::uint64_t key) const {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = slot_of(key, mask);; i = (i + 1) & mask) {
    if (slots_[i].key == key) return &slots_[i].set;
    if (slots_[i].key == 0) return nullptr;
  }
}

void FingerprintTable::Shard::merge(const Shard& other) {
  for (const Slot& slot : other.slots_) {
    if (slot.key == 0) continue;
    SmallFingerprintSet& into = at(slot.key);
    slot.set.for_each([&into](std::uint64_t fp) { into.insert(fp); });
  }
}

void FingerprintTable::Shard::merge(Shard&& other) {
  if (size_ == 0) {
    slots_ = std::move(other.slots_);
    size_ = other.size_;
    other.clear();
    return;
  }
  merge(other);
  other.clear();
}

std::size_t FingerprintTable::Shard::memory_bytes() const {
  std::size_t n = slots_.capacity() * sizeof(Slot);
  for (const Slot& slot : slots_) n += slot.set.memory_bytes();
  return n;
}

void FingerprintTable::fetch(std::uint64_t key, std::uint64_t fp) const {
  if (const SmallFingerprintSet* set = shard(key).of(key)) set->fetch(fp);
}

void FingerprintTable::settle() const {
  for (std::size_t n = 0, i = ahead_; n < kAhead; ++n, i = (i + 1) & (kAhead - 1)) {
    Pending& slot = pending_[i];
    if (slot.key == 0) continue;
    shards_[slot.key >> (64 - kShardBits)].at(slot.key).insert(slot.fp);
    slot = {};
  }
}

const SmallFingerprintSet* FingerprintTable::of(std::string_view key) const {
  return of(key_of(key));
}

std::int64_t FingerprintTable::count(std::string_view key) const {
  const SmallFingerprintSet* set = of(key);
  return set == nullptr ? 0 : static_cast<std::int64_t>(set->size());
}

std::size_t FingerprintTable::keys() const {
  settle();
  std::size_t n = 0;
  for (const Shard& s : shards_) n += s.size();
  return n;
}

void FingerprintTable::merge(const FingerprintTable& other) {
  settle();
  other.settle();
  for (std::size_t s = 0; s < shards_.size(); ++s) shards_[s].merge(other.shards_[s]);
}

void FingerprintTable::merge(FingerprintTable&& other) {
  settle();
  other.settle();
  for (std::size_t s = 0; s < shards_.size(); ++s) shards_[s].merge(std::move(other.shards_[s]));
}

void FingerprintTable::merge_all(std::vector<FingerprintTable>& parts, WorkerPool& pool) {
  if (parts.empty()) return;
  settle();
  for (const FingerprintTable& part : parts) part.settle();
  run_each(pool, shards_.size(), [&](std::size_t s) {
    for (FingerprintTable& part : parts) shards_[s].merge(std::move(part.shards_[s]));
  });
  parts.clear();
}

std::size_t FingerprintTable::memory_bytes() const {
  settle();
  std::size_t n = 0;
  for (const Shard& s : shards_) n += s.memory_bytes();
  return n;
}

void FingerprintTable::for_each_key(
    const std::function<void(std::uint64_t, const SmallFingerprintSet&)>& each) const {
  settle();
  // The shards are in ascending order of their keys' top bits.
  std::vector<std::pair<std::uint64_t, const SmallFingerprintSet*>> sorted;
  for (const Shard& shard : shards_) {
    sorted.clear();
    shard.for_each([&sorted](std::uint64_t key, const SmallFingerprintSet& set) {
      sorted.emplace_back(key, &set);
    });
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, set] : sorted) each(key, *set);
  }
}

std::uint64_t RecentKeys::key_of(std::string_view text) {
  const std::size_t n = text.size();
  if (n == 0 || n > kLongest) return FingerprintTable::key_of(text);
  // Its place from its length and a few of its last and middle bytes.
  std::uint64_t last = 0, middle = 0;
  if (n >= 8) {
    std::memcpy(&last, text.data() + n - 8, 8);
    std::memcpy(&middle, text.data() + n / 2 - 4, 8);
  } else {
    std::memcpy(&last, text.data(), n);
  }
  const std::uint64_t x = (last ^ (middle * 0xc6a4a7935bd1e995ull) ^ n) * 0x9E3779B97F4A7C15ull;
  Entry& entry = entries_[static_cast<std::size_t>(x >> 58) % kEntries];
  if (entry.size == n && std::memcmp(entry.text.data(), text.data(), n) == 0) return entry.key;
  entry.key = FingerprintTable::key_of(text);
  entry.size = static_cast<std::uint32_t>(n);
  std::memcpy(entry.text.data(), text.data(), n);
  return entry.key;
}

}  // namespace tallyweb
