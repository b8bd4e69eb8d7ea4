// Merging the segments the reading threads count. The keyed tables (hosts,
// requests, the fields of the combined format) take most of the merging:
// they are split into shards of keys (TallyShards), and the reading threads
// merge each shard's part of every segment between the segments they count,
// a shard on one thread at a time, in log order. The rest of a segment (the
// totals, the time series, the malformed lines, the counts of the fields)
// is small and merged by one thread in log order. When the log is read the
// shards are gathered into the run's tables, which then hold what counting
// the segments in turn into them would have left.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "read/counting.h"
#include "tables/tally_shards.h"

namespace tallyweb {

// A segment counted by a reading thread, with its keys split by shard.
struct CountedSegment {
  PartialTables tables;
  TallyShards::Split hosts, requests, referrers, agents, statuses;
  std::uint64_t number = 0;  // in log order
  unsigned left = 0;         // merges still to take it (under SegmentMerge's lock)

  // Splits the keys of the tables once they are counted.
  void split(unsigned shards);
};

class SegmentMerge {
 public:
  // `window` segments at most are out at once, from the reservation made
  // before one is read to the end of its last merge, so that memory stays
  // flat however far one thread lags. The field tables are merged when the
  // run has them.
  SegmentMerge(unsigned shards, std::size_t window, const ReadTables& run);

  unsigned shards() const { return static_cast<unsigned>(shard_next_.size()); }

  // Waits for room for one more segment and hands out an empty one to
  // count: one merged before, emptied, when there is one, so that its
  // memory is used again rather than given back and asked for anew. Each
  // call is followed by a publish() or by give_back().
  std::unique_ptr<CountedSegment> reserve();
  void give_back(std::unique_ptr<CountedSegment> segment);
  // Hands on segment `number`, counted and split.
  void publish(std::unique_ptr<CountedSegment> segment);
  // No segment numbered `count` or later will come.
  void close(std::uint64_t count);
  // Merges into every shard no other thread is merging the segments that
  // are ready for it, in order, until the next is not there yet.
  void help();
  // After close(): helps until every shard has taken every segment,
  // waiting for the segments still being counted.
  void drain();

  // For the one thread that merges the rest of each segment in log order:
  // the next segment, waiting for it, or nothing after the last; each is
  // followed by done_in_order() once merged.
  CountedSegment* next_in_order();
  void done_in_order();

  // Once every segment is merged (all threads that call help() are done):
  // the keyed tables into the run's, after what they held before.
  void gather_into(ReadTables& run);

 private:
  CountedSegment* ready(std::uint64_t number) const;
  // Merges into every free shard what is ready for it; true when it found
  // some. Called and returns with the lock held.
  bool merge_ready(std::unique_lock<std::mutex>& lock);
  // One merge of `number` is done: the last frees it.
  void finish(std::uint64_t number, std::unique_lock<std::mutex>& lock);
  void merge_shard(unsigned shard, const CountedSegment& segment);

  const std::size_t window_;
  std::mutex mutex_;
  std::condition_variable room_, ready_;
  std::condition_variable work_;  // a segment came or a shard was let go
  // The segments out, by number modulo the window.
  std::vector<std::unique_ptr<CountedSegment>> ring_;
  // Segments merged, to be emptied and counted again.
  std::vector<std::unique_ptr<CountedSegment>> spare_;
  std::size_t out_ = 0;
  std::uint64_t count_ = UINT64_MAX;
  std::uint64_t in_order_next_ = 0;
  std::vector<std::uint64_t> shard_next_;  // the next segment of each shard
  std::vector<char> shard_busy_;           // a thread merges the shard
  unsigned start_ = 0;                     // the shard the next help() tries first

  HostShards hosts_;
  TallyShards requests_;
  std::optional<TallyShards> referrers_, agents_, statuses_;
};

}  // namespace tallyweb
