#include "tables/fingerprint_table.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "tables/key_hash.h"
#include "tables/tally_store.h"

namespace tallyweb {

namespace {

// Where a fingerprint's slot search starts: mixed under a key drawn once
// per run, so that a log cannot choose visitors that crowd one place.
std::size_t slot_of(std::uint64_t fp, std::size_t mask) {
  static const std::uint64_t key = key_hash("page visitor slots") | 1;
  const std::uint64_t x = (fp ^ key) * 0x9E3779B97F4A7C15ull;
  return static_cast<std::size_t>(x ^ (x >> 29)) & mask;
}

void place(std::vector<std::uint64_t>& slots, std::uint64_t fp) {
  const std::size_t mask = slots.size() - 1;
  std::size_t i = slot_of(fp, mask);
  while (slots[i] != 0) i = (i + 1) & mask;
  slots[i] = fp;
}

}  // namespace

bool SmallFingerprintSet::insert(std::uint64_t fp) {
  if (size_ < kListed) {
    if (std::find(fps_.begin(), fps_.end(), fp) != fps_.end()) return false;
    fps_.push_back(fp);
    ++size_;
    return true;
  }
  // At most 7/8 of the slots are taken.
  if ((std::size_t{size_} + 1) * 8 > fps_.size() * 7) grow();
  const std::size_t mask = fps_.size() - 1;
  for (std::size_t i = slot_of(fp, mask);; i = (i + 1) & mask) {
    if (fps_[i] == fp) return false;
    if (fps_[i] == 0) {
      fps_[i] = fp;
      ++size_;
      return true;
    }
  }
}

void SmallFingerprintSet::grow() {
  // From the list (whose capacity may be more than its size) to a table.
  const bool listed = size_ <= kListed && fps_.size() == size_;
  std::vector<std::uint64_t> old = std::move(fps_);
  std::size_t slots = listed ? 2 * kListed : 2 * old.size();
  fps_.assign(slots, 0);
  for (const std::uint64_t fp : old)
    if (fp != 0) place(fps_, fp);
}

std::uint64_t FingerprintTable::visit(std::uint64_t visitor, std::int32_t day) {
  std::uint64_t k = visitor ^ (static_cast<std::uint64_t>(static_cast<std::uint32_t>(day)) *
                               0x9E3779B97F4A7C15ull);
  k *= 0xc6a4a7935bd1e995ull;
  k ^= k >> 47;
  k *= 0xc6a4a7935bd1e995ull;
  return k == 0 ? 1 : k;
}

std::uint64_t FingerprintTable::page(std::string_view path) {
  constexpr std::uint64_t kMultiplier = 0xc6a4a7935bd1e995ull;
  std::uint64_t h = 0x7061'6765'7061'7468ull ^ (path.size() * kMultiplier);
  for (std::size_t at = 0; at < path.size(); at += 8) {
    std::uint64_t k = 0;
    std::memcpy(&k, path.data() + at, std::min<std::size_t>(8, path.size() - at));
    k *= kMultiplier;
    k ^= k >> 47;
    h = (h ^ (k * kMultiplier)) * kMultiplier;
  }
  h ^= h >> 47;
  h *= kMultiplier;
  h ^= h >> 47;
  return h == 0 ? 1 : h;
}

const FingerprintTable::Path* FingerprintTable::find(std::string_view path,
                                                     std::uint32_t hash) const {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.index == 0) return nullptr;
    if (slot.hash == hash && paths_[slot.index - 1].path == path) return &paths_[slot.index - 1];
  }
}

void FingerprintTable::grow() {
  std::vector<Slot> slots(slots_.empty() ? 1024 : 2 * slots_.size());
  const std::size_t mask = slots.size() - 1;
  for (std::size_t p = 0; p < paths_.size(); ++p) {
    std::size_t i = paths_[p].hash & mask;
    while (slots[i].index != 0) i = (i + 1) & mask;
    slots[i] = {paths_[p].hash, static_cast<std::uint32_t>(p + 1)};
  }
  slots_ = std::move(slots);
}

SmallFingerprintSet& FingerprintTable::at(std::string_view path, std::uint32_t hash) {
  if (const Path* found = find(path, hash)) return const_cast<Path*>(found)->visits;
  // At most half the slots are taken.
  if (2 * (paths_.size() + 1) > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i].index != 0) i = (i + 1) & mask;
  paths_.push_back({std::string(path), hash, {}});
  slots_[i] = {hash, static_cast<std::uint32_t>(paths_.size())};
  return paths_.back().visits;
}

void FingerprintTable::add(std::string_view key, std::uint64_t fp) {
  add(key, TallyStore::hash_key(key), fp);
}

void FingerprintTable::merge(const FingerprintTable& other) {
  for (const Path& p : other.paths_) {
    SmallFingerprintSet& into = at(p.path, p.hash);
    p.visits.for_each([&into](std::uint64_t fp) { into.insert(fp); });
  }
}

std::int64_t FingerprintTable::count(std::string_view key) const {
  const SmallFingerprintSet* set = of(key);
  return set == nullptr ? 0 : static_cast<std::int64_t>(set->size());
}

const SmallFingerprintSet* FingerprintTable::of(std::string_view key) const {
  const Path* found = find(key, TallyStore::hash_key(key));
  return found == nullptr ? nullptr : &found->visits;
}

void FingerprintTable::merge(FingerprintTable&& other) {
  if (paths_.empty()) {
    slots_ = std::move(other.slots_);
    paths_ = std::move(other.paths_);
    other.clear();
    return;
  }
  merge(other);
}

std::size_t FingerprintTable::memory_bytes() const {
  std::size_t n = slots_.capacity() * sizeof(Slot) + paths_.capacity() * sizeof(Path);
  for (const Path& p : paths_) n += p.visits.memory_bytes();
  return n;
}

void FingerprintTable::for_each_path(
    const std::function<void(std::string_view, const SmallFingerprintSet&)>& each) const {
  std::vector<const Path*> sorted;
  sorted.reserve(paths_.size());
  for (const Path& p : paths_) sorted.push_back(&p);
  std::sort(sorted.begin(), sorted.end(),
            [](const Path* a, const Path* b) { return a->path < b->path; });
  for (const Path* p : sorted) each(p->path, p->visits);
}

}  // namespace tallyweb
