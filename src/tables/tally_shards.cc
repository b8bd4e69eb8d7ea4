#include "tables/tally_shards.h"

#include <algorithm>

namespace tallyweb {

std::vector<std::uint64_t> SegmentStamps::first_places(std::size_t keys) const {
  std::vector<std::uint64_t> places(keys);
  for (std::size_t s = 0; s < starts_.size(); ++s) {
    const std::size_t end = s + 1 < starts_.size() ? std::min(starts_[s + 1].second, keys) : keys;
    const std::uint64_t segment = starts_[s].first << kPlaceBits;
    for (std::size_t k = starts_[s].second; k < end; ++k) places[k] = segment | k;
  }
  return places;
}

TallyShards::TallyShards(unsigned count) : shards_(std::max(count, 1u)) {}

TallyShards::Split::Split(const TallyStore& part, unsigned count)
    : hashes_(part.entry_hashes()), keys_(hashes_.size()), starts_(count + 1, 0) {
  // A counting sort by shard, keeping each shard's keys in their order.
  for (const std::uint32_t hash : hashes_) ++starts_[shard_of(hash, count) + 1];
  for (unsigned s = 0; s < count; ++s) starts_[s + 1] += starts_[s];
  std::vector<std::uint32_t> next(starts_.begin(), starts_.end() - 1);
  for (std::size_t i = 0; i < hashes_.size(); ++i)
    keys_[next[shard_of(hashes_[i], count)]++] = static_cast<std::uint32_t>(i);
}

std::vector<std::uint32_t> TallyShards::sort_first(std::vector<std::uint64_t>& first) {
  std::vector<std::uint32_t> order(first.size());
  if (std::is_sorted(first.begin(), first.end())) {
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    return order;
  }
  // The places are unique: sorting (place, index) pairs sorts the places.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> sorted(first.size());
  for (std::size_t i = 0; i < first.size(); ++i)
    sorted[i] = {first[i], static_cast<std::uint32_t>(i)};
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    first[i] = sorted[i].first;
    order[i] = sorted[i].second;
  }
  return order;
}

}  // namespace tallyweb
