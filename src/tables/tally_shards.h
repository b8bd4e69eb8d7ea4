// Stores counted from consecutive parts of one log, merged on several
// threads at once: the keys are split by their hash into shards, each key
// in one shard, and each shard takes the parts in log order, so that every
// key is merged as TallyStore::merge_later would merge it. The parts of
// different shards are merged independently; when every shard has taken
// every part, the shards are gathered into the one store that counting all
// parts in turn would have made, keys in the order they first appeared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tables/tally_store.h"

namespace tallyweb {

class TallyShards {
 public:
  explicit TallyShards(unsigned count);
  unsigned count() const { return static_cast<unsigned>(shards_.size()); }
  // The shard of a key among `count`, from the high bits of its hash: the
  // slots of a store are picked by the low bits, which stay spread out.
  static unsigned shard_of(std::uint32_t hash, unsigned count) {
    return static_cast<unsigned>((std::uint64_t{hash} * count) >> 32);
  }

  // The keys of one part's store by shard, worked out once for all shards
  // (on the thread that counted the part, say).
  class Split {
   public:
    Split() = default;
    Split(const TallyStore& part, unsigned count);
    // The indexes of the part's keys that fall in `shard`, in their order.
    std::span<const std::uint32_t> keys(unsigned shard) const {
      if (starts_.empty()) return {};
      return {keys_.data() + starts_[shard], keys_.data() + starts_[shard + 1]};
    }
    std::uint32_t hash(std::uint32_t key) const { return hashes_[key]; }

   private:
    std::vector<std::uint32_t> hashes_;  // by key index
    std::vector<std::uint32_t> keys_;    // key indexes, grouped by shard
    std::vector<std::uint32_t> starts_;  // where each shard's group starts, and the end
  };

  // Adds to `shard` its keys of the next part: each shard takes every part
  // (empty ones too), in log order, with `split` made from `part`. Shards
  // may take their parts on different threads at once, a shard on one
  // thread at a time. `new_key` is called with the part's index of each
  // key that was new.
  template <class NewKey>
  void merge_part(unsigned shard, const TallyStore& part, const Split& split, NewKey new_key);
  void merge_part(unsigned shard, const TallyStore& part, const Split& split) {
    merge_part(shard, part, split, [](std::uint32_t) {});
  }

  // Once every shard has taken every part: the store one fed every part
  // in turn would hold, made from the shards without comparing a key. The
  // key texts move to it, and the shards are left empty. The store comes
  // without its index, as after drop_index: the run reads its tables in
  // order from then on, and a key added builds the index again. `taken` is called
  // with the shard and the shard's index of each key, in the store's order.
  template <class Taken>
  TallyStore gather(Taken taken);
  TallyStore gather() {
    return gather([](unsigned, std::size_t) {});
  }

 private:
  // Each shard on a cache line of its own, as different threads fill them.
  struct alignas(64) Shard {
    TallyStore store;
    // Where each key of `store` first appeared: the part's number in the
    // high half, the key's index in that part in the low one.
    std::vector<std::uint64_t> first;
    std::uint32_t parts = 0;  // parts taken
    std::int64_t adds = 0;    // entries of the parts taken
  };

  // Frees what the gathering does not read.
  void start_gather();
  void finish_gather(TallyStore& into);

  std::vector<Shard> shards_;
};

template <class NewKey>
void TallyShards::merge_part(unsigned shard, const TallyStore& part, const Split& split,
                             NewKey new_key) {
  Shard& into = shards_[shard];
  const std::span<const std::uint32_t> keys = split.keys(shard);
  // The part's order numbers follow those of every part before it.
  const std::int64_t shift = into.adds;
  const std::uint64_t part_bits = std::uint64_t{into.parts} << 32;
  const std::size_t n = keys.size();
  constexpr std::size_t kAhead = 8;
  for (std::size_t i = 0; i < n; ++i) {
    for (int step = 0; step < 3; ++step) {
      const std::size_t ahead = i + kAhead * static_cast<std::size_t>(3 - step);
      if (ahead < n) into.store.prefetch(split.hash(keys[ahead]), step);
    }
    const std::uint32_t k = keys[i];
    const TallyStore::Entry& entry = part.entries_[k];
    TallyRecord record = entry.record;
    record.last_seq += shift;
    if (into.store.insert(part.text_.text(entry.key), split.hash(k), record, true)) {
      into.first.push_back(part_bits | k);
      new_key(k);
    }
  }
  into.adds += part.adds_;
  ++into.parts;
}

template <class Taken>
TallyStore TallyShards::gather(Taken taken) {
  TallyStore into;
  into.use_huge_pages();
  start_gather();
  // The shards' key texts follow one another in `into`.
  std::vector<std::size_t> blocks_before(shards_.size());
  for (std::size_t s = 1; s < shards_.size(); ++s)
    blocks_before[s] = blocks_before[s - 1] + shards_[s - 1].store.text_.block_count();
  // A k-way merge by first appearance: the next key is the shard head that
  // appeared first, and the shards hold no key in common.
  const std::size_t count = shards_.size();
  std::vector<std::size_t> at(count, 0);
  std::vector<std::uint64_t> head(count, UINT64_MAX);
  for (std::size_t s = 0; s < count; ++s)
    if (!shards_[s].first.empty()) head[s] = shards_[s].first[0];
  // The shards' blocks of entries, once copied, take the next entries.
  std::vector<TallyStore::Entries::Block> spare;
  for (;;) {
    std::size_t s = 0;
    for (std::size_t t = 1; t < count; ++t)
      if (head[t] < head[s]) s = t;
    if (head[s] == UINT64_MAX) break;
    Shard& shard = shards_[s];
    const std::size_t j = at[s]++;
    TallyStore::Entry entry = shard.store.entries_[j];
    entry.key = TextArena::rebased(entry.key, blocks_before[s]);
    into.entries_.push_back(entry, spare);
    shard.store.entries_.give_after(j, spare);
    taken(static_cast<unsigned>(s), j);
    head[s] = j + 1 < shard.first.size() ? shard.first[j + 1] : UINT64_MAX;
  }
  finish_gather(into);
  return into;
}

}  // namespace tallyweb
