#include "tables/time_taken.h"

#include <algorithm>
#include <utility>
#include <vector>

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

void TimeTakenTable::add(std::string_view path, std::int64_t micros) {
  auto found = paths_.find(path);
  if (found == paths_.end()) found = paths_.emplace(std::string(path), TimeTaken{}).first;
  found->second.add({1, micros, micros});
  ++times_[micros];
  entries_ = saturating_add(entries_, 1);
}

void TimeTakenTable::merge(const TimeTakenTable& other) {
  for (const auto& [path, taken] : other.paths_) restore_path(path, taken);
  for (const auto& [micros, count] : other.times_) restore_time(micros, count);
}

void TimeTakenTable::restore_path(std::string_view path, const TimeTaken& taken) {
  auto found = paths_.find(path);
  if (found == paths_.end()) found = paths_.emplace(std::string(path), TimeTaken{}).first;
  found->second.add(taken);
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
  std::int64_t seen = 0;
  for (const auto& [micros, count] : times_) {
    seen = saturating_add(seen, count);
    if (seen >= std::max<std::int64_t>(rank, 1)) return micros;
  }
  return times_.empty() ? 0 : times_.rbegin()->first;
}

const TimeTaken* TimeTakenTable::of(std::string_view path) const {
  const auto found = paths_.find(path);
  return found == paths_.end() ? nullptr : &found->second;
}

void TimeTakenTable::for_each_path(
    const std::function<void(std::string_view, const TimeTaken&)>& each) const {
  std::vector<const std::pair<const std::string, TimeTaken>*> sorted;
  sorted.reserve(paths_.size());
  for (const auto& entry : paths_) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  for (const auto* entry : sorted) each(entry->first, entry->second);
}

}  // namespace tallyweb
