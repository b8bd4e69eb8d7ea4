#include "tables/time_taken.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "tables/tally_store.h"
#include "util/prefetch.h"
#include "util/worker_pool.h"

namespace tallyweb {

namespace {

// Mixes a time's bits so that times of whole milliseconds spread over
// the table.
std::size_t spread(std::int64_t micros) {
  std::uint64_t x = static_cast<std::uint64_t>(micros) * 0x9E3779B97F4A7C15ULL;
  return static_cast<std::size_t>(x >> 32);
}

}  // namespace

TimeTakenTable& TimeTakenTable::operator=(const TimeTakenTable& other) {
  if (this == &other) return *this;
  clear();
  merge(other);
  by_entry_ = other.by_entry_;
  return *this;
}

const TimeTakenTable::Path* TimeTakenTable::find(std::string_view path, std::uint32_t hash) const {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.index == 0) return nullptr;
    if (slot.hash == hash && paths_[slot.index - 1].path == path) return &paths_[slot.index - 1];
  }
}

void TimeTakenTable::grow() {
  std::vector<Slot> slots(slots_.empty() ? 1024 : 2 * slots_.size());
  const std::size_t mask = slots.size() - 1;
  for (std::size_t p = 0; p < paths_.size(); ++p) {
    std::size_t i = paths_[p].hash & mask;
    while (slots[i].index != 0) i = (i + 1) & mask;
    slots[i] = {paths_[p].hash, static_cast<std::uint32_t>(p + 1)};
  }
  slots_ = std::move(slots);
}

TimeTaken& TimeTakenTable::at(std::string_view path, std::uint32_t hash) {
  if (const Path* found = find(path, hash)) return const_cast<Path*>(found)->taken;
  // At most half the slots are taken.
  if (2 * (paths_.size() + 1) > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i].index != 0) i = (i + 1) & mask;
  paths_.push_back({texts_.keep(path), hash, {}});
  slots_[i] = {hash, static_cast<std::uint32_t>(paths_.size())};
  return paths_.back().taken;
}

void TimeTakenTable::add(std::string_view path, std::uint32_t hash, std::int64_t micros) {
  at(path, hash).add({1, micros, micros});
  add_time(micros);
}

void TimeTakenTable::add(std::string_view path, std::int64_t micros) {
  add(path, TallyStore::hash_key(path), micros);
}

void TimeTakenTable::grow_held() {
  std::vector<Held> held(held_.empty() ? 256 : 2 * held_.size());
  const std::size_t mask = held.size() - 1;
  for (const Held& h : held_) {
    if (h.micros < 0) continue;
    std::size_t i = spread(h.micros) & mask;
    while (held[i].micros >= 0) i = (i + 1) & mask;
    held[i] = h;
  }
  held_ = std::move(held);
}

std::int64_t& TimeTakenTable::held_count(std::int64_t micros) {
  if (held_.empty()) grow_held();
  std::size_t mask = held_.size() - 1;
  std::size_t i = spread(micros) & mask;
  for (;; i = (i + 1) & mask) {
    if (held_[i].micros == micros) return held_[i].count;
    if (held_[i].micros < 0) break;
  }
  if (2 * (held_used_ + 1) > held_.size()) {
    grow_held();
    mask = held_.size() - 1;
    i = spread(micros) & mask;
    while (held_[i].micros >= 0) i = (i + 1) & mask;
  }
  ++held_used_;
  held_[i].micros = micros;
  return held_[i].count;
}

void TimeTakenTable::fetch_slot(std::uint32_t hash) const {
  if (!slots_.empty()) prefetch(&slots_[hash & (slots_.size() - 1)]);
}

void TimeTakenTable::fetch_path(std::uint32_t hash) const {
  if (slots_.empty()) return;
  const Slot& slot = slots_[hash & (slots_.size() - 1)];
  if (slot.index == 0 || slot.hash != hash) return;
  const Path& p = paths_[slot.index - 1];
  prefetch(&p);
  prefetch(p.path.data());
}

void TimeTakenTable::settle(const TallyStore& store) {
  const std::size_t n = std::min(by_entry_.size(), store.size());
  // The paths' hashes are worked out kAhead entries before their times
  // are added, and their slots fetched; the paths the slots name are
  // fetched half way.
  std::array<std::uint32_t, kAhead> hashes{};
  const auto start = [&](std::size_t e) {
    if (e >= n || by_entry_[e].entries == 0) return;
    hashes[e % kAhead] = TallyStore::hash_key(store.key_at(e));
    fetch_slot(hashes[e % kAhead]);
  };
  for (std::size_t e = 0; e < kAhead; ++e) start(e);
  for (std::size_t e = 0; e < n; ++e) {
    const TimeTaken& taken = by_entry_[e];
    if (taken.entries != 0) at(store.key_at(e), hashes[e % kAhead]).add(taken);
    start(e + kAhead);
    const std::size_t half = e + kAhead / 2;
    if (half < n && by_entry_[half].entries != 0) fetch_path(hashes[half % kAhead]);
  }
  by_entry_.clear();
}

void TimeTakenTable::merge(const TimeTakenTable& other) {
  // Each path's slot fetched kAhead paths before it is added, the path
  // the slot names half way.
  const std::size_t n = other.paths_.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) fetch_slot(other.paths_[i + kAhead].hash);
    if (i + kAhead / 2 < n) fetch_path(other.paths_[i + kAhead / 2].hash);
    const Path& p = other.paths_[i];
    at(p.path, p.hash).add(p.taken);
  }
  add_times_of(other);
}

void TimeTakenTable::merge(TimeTakenTable&& other) {
  if (paths_.empty() && held_used_ == 0 && by_entry_.empty() && entries_ == 0) {
    *this = std::move(other);
    other.clear();
    return;
  }
  // The smaller table is added to the larger.
  if (by_entry_.empty() && other.by_entry_.empty() && other.paths_.size() > paths_.size())
    std::swap(*this, other);
  merge(static_cast<const TimeTakenTable&>(other));
}

void TimeTakenTable::merge_all(std::vector<TimeTakenTable>& parts, WorkerPool& pool) {
  if (parts.empty()) return;
  if (parts.size() == 1) {
    merge(std::move(parts.front()));
    parts.clear();
    return;
  }
  // The paths by the top bits of their hashes (the slots take the low
  // ones), each shard's of every part added on a task of its own.
  constexpr unsigned kShardBits = 4;
  std::vector<TimeTakenTable> shards(std::size_t{1} << kShardBits);
  run_each(pool, shards.size(), [&](std::size_t s) {
    TimeTakenTable& shard = shards[s];
    for (const TimeTakenTable& part : parts)
      for (const Path& p : part.paths_)
        if (p.hash >> (32 - kShardBits) == s) shard.at(p.path, p.hash).add(p.taken);
  });
  for (const TimeTakenTable& shard : shards) merge(shard);
  for (const TimeTakenTable& part : parts) add_times_of(part);
  parts.clear();
}

void TimeTakenTable::restore_path(std::string_view path, const TimeTaken& taken) {
  at(path, TallyStore::hash_key(path)).add(taken);
}

void TimeTakenTable::restore_time(std::int64_t micros, std::int64_t count) {
  std::int64_t& held = count_of(micros);
  held = saturating_add(held, count);
  entries_ = saturating_add(entries_, count);
}

std::int64_t TimeTakenTable::percentile(int percent) const {
  if (entries_ == 0) return 0;
  // ceil(percent * entries / 100), without overflow for any count.
  const std::int64_t rank = entries_ / 100 * percent + (entries_ % 100 * percent + 99) / 100;
  const std::vector<std::pair<std::int64_t, std::int64_t>> sorted = times();
  std::int64_t seen = 0;
  for (const auto& [micros, count] : sorted) {
    seen = saturating_add(seen, count);
    if (seen >= std::max<std::int64_t>(rank, 1)) return micros;
  }
  return sorted.empty() ? 0 : sorted.back().first;
}

std::vector<std::pair<std::int64_t, std::int64_t>> TimeTakenTable::times() const {
  std::vector<std::pair<std::int64_t, std::int64_t>> sorted;
  sorted.reserve(held_used_);
  for_each_time(
      [&sorted](std::int64_t micros, std::int64_t count) { sorted.emplace_back(micros, count); });
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

const TimeTaken* TimeTakenTable::of(std::string_view path) const {
  const Path* found = find(path, TallyStore::hash_key(path));
  return found == nullptr ? nullptr : &found->taken;
}

void TimeTakenTable::for_each_path(
    const std::function<void(std::string_view, const TimeTaken&)>& each) const {
  std::vector<const Path*> sorted;
  sorted.reserve(paths_.size());
  for (const Path& p : paths_) sorted.push_back(&p);
  std::sort(sorted.begin(), sorted.end(),
            [](const Path* a, const Path* b) { return a->path < b->path; });
  for (const Path* p : sorted) each(p->path, p->taken);
}

}  // namespace tallyweb
