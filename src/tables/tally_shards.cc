#include "tables/tally_shards.h"

#include <algorithm>

namespace tallyweb {

TallyShards::TallyShards(unsigned count) : shards_(std::max(count, 1u)) {
  // The shards of a run's table hold many keys.
  for (Shard& shard : shards_) shard.store.use_huge_pages();
}

TallyShards::Split::Split(const TallyStore& part, unsigned count)
    : hashes_(part.entry_hashes()), keys_(hashes_.size()), starts_(count + 1, 0) {
  // A counting sort by shard, keeping each shard's keys in their order.
  for (const std::uint32_t hash : hashes_) ++starts_[shard_of(hash, count) + 1];
  for (unsigned s = 0; s < count; ++s) starts_[s + 1] += starts_[s];
  std::vector<std::uint32_t> next(starts_.begin(), starts_.end() - 1);
  for (std::size_t i = 0; i < hashes_.size(); ++i)
    keys_[next[shard_of(hashes_[i], count)]++] = static_cast<std::uint32_t>(i);
}

void TallyShards::start_gather() {
  for (Shard& shard : shards_) shard.store.slots_.release();
}

void TallyShards::finish_gather(TallyStore& into) {
  into.adds_ = shards_.front().adds;
  for (Shard& shard : shards_) {
    into.text_.take_blocks(shard.store.text_);
    shard = Shard{};
  }
}

}  // namespace tallyweb
