#include "read/segment_merge.h"

#include <system_error>
#include <thread>
#include <utility>

namespace tallyweb {

void CountedSegment::split(unsigned shards) {
  hosts = TallyShards::Split(tables.hosts.store(), shards);
  requests = TallyShards::Split(tables.requests.store(), shards);
  referrers = TallyShards::Split(tables.referrers.store(), shards);
  agents = TallyShards::Split(tables.agents.store(), shards);
  statuses = TallyShards::Split(tables.statuses.store(), shards);
}

SegmentMerge::SegmentMerge(unsigned shards, std::size_t window, const ReadTables& run)
    : window_(window),
      ring_(window),
      shard_next_(std::max(shards, 1u), 0),
      shard_busy_(shard_next_.size(), 0),
      hosts_(this->shards()),
      requests_(this->shards()) {
  if (run.referrers) referrers_.emplace(this->shards());
  if (run.agents) agents_.emplace(this->shards());
  if (run.statuses) statuses_.emplace(this->shards());
}

std::unique_ptr<CountedSegment> SegmentMerge::reserve() {
  std::unique_lock<std::mutex> lock(mutex_);
  room_.wait(lock, [this] { return out_ < window_; });
  ++out_;
  if (spare_.empty()) return std::make_unique<CountedSegment>();
  std::unique_ptr<CountedSegment> segment = std::move(spare_.back());
  spare_.pop_back();
  lock.unlock();
  segment->tables.clear();  // outside the lock
  return segment;
}

void SegmentMerge::give_back(std::unique_ptr<CountedSegment> segment) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --out_;
    spare_.push_back(std::move(segment));
  }
  room_.notify_one();
}

void SegmentMerge::publish(std::unique_ptr<CountedSegment> segment) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    segment->left = shards() + 1;
    std::unique_ptr<CountedSegment>& slot = ring_[segment->number % window_];
    slot = std::move(segment);
  }
  ready_.notify_one();
  work_.notify_all();
}

void SegmentMerge::close(std::uint64_t count) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count < count_) count_ = count;
  }
  ready_.notify_one();
  work_.notify_all();
}

CountedSegment* SegmentMerge::ready(std::uint64_t number) const {
  // A slot may still hold the segment a window before, merged by the
  // shards and not yet in order.
  CountedSegment* segment = ring_[number % window_].get();
  return segment != nullptr && segment->number == number ? segment : nullptr;
}

void SegmentMerge::finish(std::uint64_t number, std::unique_lock<std::mutex>& lock) {
  std::unique_ptr<CountedSegment>& slot = ring_[number % window_];
  if (--slot->left > 0) return;
  spare_.push_back(std::move(slot));  // emptied when taken again
  --out_;
  lock.unlock();
  room_.notify_one();
  lock.lock();
}

void SegmentMerge::help() {
  std::unique_lock<std::mutex> lock(mutex_);
  merge_ready(lock);
}

void SegmentMerge::drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (merge_ready(lock)) continue;
    bool done = true;
    for (const std::uint64_t next : shard_next_) done = done && next >= count_;
    if (done) return;
    work_.wait(lock);
  }
}

bool SegmentMerge::merge_ready(std::unique_lock<std::mutex>& lock) {
  const unsigned count = shards();
  // Threads start at different shards, so that they seldom meet.
  const unsigned first = start_++ % count;
  bool merged = false;
  for (unsigned k = 0; k < count; ++k) {
    const unsigned shard = (first + k) % count;
    if (shard_busy_[shard]) continue;
    shard_busy_[shard] = 1;
    while (CountedSegment* segment = ready(shard_next_[shard])) {
      lock.unlock();
      merge_shard(shard, *segment);
      lock.lock();
      finish(shard_next_[shard]++, lock);
      merged = true;
    }
    shard_busy_[shard] = 0;
    if (merged) work_.notify_all();
  }
  return merged;
}

void SegmentMerge::merge_shard(unsigned shard, const CountedSegment& segment) {
  const PartialTables& part = segment.tables;
  hosts_.merge_part(shard, part.hosts, segment.hosts);
  requests_.merge_part(shard, part.requests.store(), segment.requests);
  if (referrers_) referrers_->merge_part(shard, part.referrers.store(), segment.referrers);
  if (agents_) agents_->merge_part(shard, part.agents.store(), segment.agents);
  if (statuses_) statuses_->merge_part(shard, part.statuses.store(), segment.statuses);
}

CountedSegment* SegmentMerge::next_in_order() {
  std::unique_lock<std::mutex> lock(mutex_);
  CountedSegment* segment = nullptr;
  ready_.wait(lock, [&] {
    segment = ready(in_order_next_);
    return segment != nullptr || in_order_next_ >= count_;
  });
  return segment;
}

void SegmentMerge::done_in_order() {
  std::unique_lock<std::mutex> lock(mutex_);
  finish(in_order_next_++, lock);
}

void SegmentMerge::gather_into(ReadTables& run) {
  // The tables are gathered side by side, the hosts on a thread of their
  // own when the system gives one.
  HostTable hosts;
  std::thread host_thread;
  try {
    host_thread = std::thread([&] { hosts = hosts_.gather(); });
  } catch (const std::system_error&) {
    hosts = hosts_.gather();
  }
  run.requests.merge_later(RequestTable(requests_.gather()));
  if (referrers_) run.referrers->merge_values_later(referrers_->gather());
  if (agents_) run.agents->merge_values_later(agents_->gather());
  if (statuses_) run.statuses->merge_values_later(statuses_->gather());
  if (host_thread.joinable()) host_thread.join();
  run.hosts.merge_later(std::move(hosts));
}

}  // namespace tallyweb
