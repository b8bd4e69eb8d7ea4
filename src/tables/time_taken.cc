#include "tables/time_taken.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "tables/tally_store.h"

namespace tallyweb {

namespace {

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? INT64_MAX : sum;
}

}  // namespace

void TimeTaken::add(const TimeTaken& other) {
  entries = saturating_add(entries, other.entries);
  total = saturating_add(total, other.total);
  longest = std::max(longest, other.longest);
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
  paths_.push_back({std::string(path), hash, {}});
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

void TimeTakenTable::add_time(std::int64_t micros) {
  ++times_[micros];
  entries_ = saturating_add(entries_, 1);
}

void TimeTakenTable::merge(const TimeTakenTable& other) {
  for (const Path& p : other.paths_) at(p.path, p.hash).add(p.taken);
  for (const auto& [micros, count] : other.times_) restore_time(micros, count);
}

void TimeTakenTable::restore_path(std::string_view path, const TimeTaken& taken) {
  at(path, TallyStore::hash_key(path)).add(taken);
}

void TimeTakenTable::restore_time(std::int64_t micros, std::int64_t count) {
  std::int64_t& held = times_[micros];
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
  std::vector<std::pair<std::int64_t, std::int64_t>> sorted(times_.begin(), times_.end());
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
