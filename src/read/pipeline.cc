#include "read/pipeline.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "read/chunk_source.h"
#include "read/counting.h"
#include "read/entry_reader.h"
#include "read/log_sequence.h"
#include "read/log_stream.h"
#include "read/positioned_segments.h"
#include "read/resolver_pool.h"
#include "read/segment_merge.h"
#include "tables/directory_tree.h"
#include "util/cores.h"
#include "util/platform.h"
#include "util/worker_pool.h"

namespace tallyweb {

namespace {

// Reads lines and counts each one a few lines later, so that counting can
// ask for what the entries ahead will touch in the tables while it counts
// the one at hand: a line's first step is asked for as it is read, the
// next two kStep and 2 kStep lines later, and it is counted 3 kStep lines
// later, every line alike however the lines come.
class BatchCounter {
 public:
  BatchCounter(const ReadSettings& settings, const LineSwitches& on, ResolverPool* names,
               CountInto into, FileSizes& file_sizes)
      : reader_(settings, on, names), counter_(settings, on, into, file_sizes) {}

  void read(std::string_view line) {
    const std::size_t at = read_++;
    reader_.read(line, results_[at & kMask], owned_[at & kMask]);
    // Measured: 5% off -M -a -b on 2M lines of distinct keys, one core or all.
    counter_.prefetch(results_[at & kMask], 0);
    if (at - counted_ >= kStep) counter_.prefetch(results_[(at - kStep) & kMask], 1);
    if (at - counted_ >= 2 * kStep) counter_.prefetch(results_[(at - 2 * kStep) & kMask], 2);
    if (at - counted_ >= 3 * kStep) counter_.count(results_[counted_++ & kMask]);
  }
  void submit_address(std::string_view line) { reader_.submit_address(line); }
  // Counts the lines read so far: call before the lines they were read
  // from go.
  void count() {
    while (counted_ != read_) counter_.count(results_[counted_++ & kMask]);
  }

 private:
  static constexpr std::size_t kStep = 24;
  static constexpr std::size_t kRing = 128;  // a power of two above 3 kStep
  static constexpr std::size_t kMask = kRing - 1;
  static_assert(kRing > 3 * kStep && (kRing & kMask) == 0);
  PieceReader reader_;
  EntryCounter counter_;
  std::vector<PieceResult> results_ = std::vector<PieceResult>(kRing);
  // The request texts the parser rewrote, one for each result.
  std::vector<std::string> owned_ = std::vector<std::string>(kRing);
  std::size_t read_ = 0;
  std::size_t counted_ = 0;
};

// Reads a run of lines, first handing every address to be looked up to
// the resolver pool so that their names are asked for many at a time.
template <class Each>
void read_lines(std::string_view lines, BatchCounter& batch, bool lookup, Each each_line) {
  if (lookup) for_each_line(lines, [&](std::string_view line) { batch.submit_address(line); });
  for_each_line(lines, [&](std::string_view line) {
    each_line();
    batch.read(line);
  });
  batch.count();
}

// Counts the lines read, and those of each log, in the run's tables.
void add_log_lines(ReadTables& run, std::size_t log, std::int64_t lines) {
  if (run.lines_per_log.size() <= log) run.lines_per_log.resize(log + 1);
  run.lines_per_log[log] += lines;
}

// Reads the logs on the calling thread: `each_source(read)` calls
// read(source, log) for each log's ChunkSource in turn, and stops at the
// first that returns its nonzero error.
template <class EachSource>
int read_on_one_thread(const ReadSettings& settings, ReadTables& run, const LineSwitches& on,
                       ResolverPool* names, const LineObserver* progress, EachSource each_source) {
  FileSizes sizes{run.file_sizes, run.platform};
  const CountInto into{run.totals,
                       run.time_series,
                       run.hosts,
                       run.requests,
                       settings.keep_malformed ? &run.malformed_lines : nullptr,
                       run.error_log.was_opened() ? &run.error_log : nullptr,
                       run.listings,
                       run.format_guess,
                       &run.entries_read,
                       settings.time_taken ? run.time_taken : nullptr,
                       settings.page_visitors ? run.page_visitors : nullptr,
                       settings.agent_pages ? run.agent_pages : nullptr,
                       settings.time_taken && run.time_taken != nullptr,
                       true};
  BatchCounter batch(settings, on, names, into, sizes);
  // The times counted by request index go under their paths at the end,
  // whatever ends the reading.
  struct Settle {
    TimeTakenTable* times;
    const RequestTable& requests;
    ~Settle() {
      if (times != nullptr) times->settle(requests.store());
    }
  } settle{into.times_by_entry ? run.time_taken : nullptr, run.requests};
  const int error = each_source([&](ChunkSource& source, std::size_t log) {
    std::string_view lines;
    std::int64_t read = 0;
    while (source.next_run(lines)) {
      read_lines(lines, batch, names != nullptr, [&] {
        if (progress) progress->line_read(run.lines_read);
        ++run.lines_read;
        ++read;
      });
    }
    add_log_lines(run, log, read);
    return source.error();
  });
  if (run.page_visitors != nullptr) run.page_visitors->settle();
  if (run.agent_pages != nullptr) run.agent_pages->settle();
  return error;
}

}  // namespace

namespace {

// Each reading thread takes the next segment of the log, reads and counts
// it, its keys into tables of its own, kept across segments, and the rest
// into tables of the segment, which it hands on to this thread to merge in
// log order. A thread merges its keys into the run's (by shards, in any
// order) when they grow past `keys_per_merge` and when the log is read.
// `take(merge, buffer, lines, segment)` gives a thread the lines of the
// next segment and sets its number and origin, or false once there is
// none (after closing the merge). The segments are read by the pool's
// workers, up to `threads` of them. False when the pool has no worker:
// then nothing has been read.
template <class Take>
bool read_in_parallel(const ReadSettings& settings, ReadTables& run, const LineSwitches& on,
                      Take& take, ResolverPool* names, const LineObserver* progress,
                      unsigned threads, WorkerPool& pool) {
  // The segments are merged in order on this thread while the workers
  // read: without a worker nothing would read.
  const unsigned readers = std::min(threads, pool.widen(threads));
  if (readers == 0) return false;
  // Twice as many segments as are being read may wait to be merged, so
  // that a thread slow on its segment seldom holds back the others, and
  // memory stays flat.
  SegmentMerge merge(threads, 2 * std::size_t{threads}, run);
  std::mutex sizes_lock;
  FileSizes sizes{run.file_sizes, run.platform, &sizes_lock};
  const bool keep_lines = settings.keep_malformed || run.error_log.was_opened();
  // The threads' keys together stay under about half a million, so that a
  // log of keys that never come back costs little more than its tables.
  const std::size_t keys_per_merge =
      settings.keys_per_merge != 0
          ? settings.keys_per_merge
          : std::max<std::size_t>(std::size_t{1} << 15, (std::size_t{1} << 19) / threads);
  // The times taken add up in any order: each thread keeps its own across
  // its segments, and the threads' tables are added to the run's once the
  // reading is done, a shard of paths a worker.
  std::mutex times_lock;
  std::vector<TimeTakenTable> time_parts;
  // So do the visitors of the request paths and the pages of the agents:
  // each thread's table is kept, and they are merged side by side, a shard
  // of keys a worker, once the reading is done.
  std::mutex visitors_lock;
  std::vector<FingerprintTable> visitor_parts, page_parts;
  auto work = [&] {
    ByteBuffer segment;
    std::string_view text;
    KeyedTables keys;
    TimeTakenTable times;
    FingerprintTable page_visitors;
    FingerprintTable agent_pages;
    for (;;) {
      std::unique_ptr<CountedSegment> counted = merge.reserve();
      if (!counted) return;  // abandoned
      if (!take(merge, segment, text, *counted)) {
        merge.give_back(std::move(counted));
        break;
      }
      PartialTables& partial = counted->tables;
      keys.begin_segment(counted->number);
      CountInto into = partial.into(keys, keep_lines, run);
      into.time_taken = settings.time_taken ? &times : nullptr;
      // Under the index of the thread's request table, put under their
      // paths before its keys are merged and it is emptied.
      into.times_by_entry = into.time_taken != nullptr;
      into.page_visitors =
          settings.page_visitors && run.page_visitors != nullptr ? &page_visitors : nullptr;
      into.agent_pages =
          settings.agent_pages && run.agent_pages != nullptr ? &agent_pages : nullptr;
      BatchCounter batch(settings, on, names, into, sizes);
      std::int64_t lines = 0;
      read_lines(text, batch, names != nullptr, [&] { ++lines; });
      partial.lines = lines;
      partial.end_segment(keys, counted->number);
      merge.publish(std::move(counted));
      if (keys.keys() > keys_per_merge) {
        times.settle(keys.requests.store());
        merge.merge_keys(keys);
      }
    }
    times.settle(keys.requests.store());
    merge.merge_keys(keys);
    if (run.time_taken != nullptr && !times.empty()) {
      std::lock_guard<std::mutex> held(times_lock);
      time_parts.push_back(std::move(times));
    }
    if (!page_visitors.empty() || !agent_pages.empty()) {
      std::lock_guard<std::mutex> held(visitors_lock);
      if (!page_visitors.empty()) visitor_parts.push_back(std::move(page_visitors));
      if (!agent_pages.empty()) page_parts.push_back(std::move(agent_pages));
    }
  };
  // A thread that fails ends every wait, so that the failure reaches the
  // caller.
  auto guarded = [&](auto&& body) {
    try {
      body();
    } catch (...) {
      merge.abandon();
      throw;
    }
  };
  TaskGroup readers_group(pool);
  for (unsigned i = 0; i < readers; ++i) readers_group.run([&] { guarded(work); });
  guarded([&] {
    std::int64_t index = 0;
    while (const CountedSegment* counted = merge.next_in_order()) {
      const PartialTables& partial = counted->tables;
      add_log_lines(run, counted->log, partial.lines);
      if (progress) {
        for (std::int64_t i = 0; i < partial.lines; ++i) progress->line_read(index++);
      }
      merge_partial_counts(run, partial, settings.keep_malformed);
      merge.done_in_order();
    }
  });
  readers_group.wait();
  // After a read that failed, with segments past it counted, the keys are
  // not gathered: the run reports nothing then.
  merge.gather_into(run, pool, threads);
  if (run.time_taken != nullptr) run.time_taken->merge_all(time_parts, pool);
  if (run.page_visitors != nullptr) run.page_visitors->merge_all(visitor_parts, pool);
  if (run.agent_pages != nullptr) run.agent_pages->merge_all(page_parts, pool);
  return true;
}

// Larger segments share more keys, so that merging them costs less; the
// segments being read hold about 8 MiB together.
std::size_t segment_size(unsigned threads) {
  return std::clamp<std::size_t>((std::size_t{8} << 20) / threads, std::size_t{256} << 10,
                                 std::size_t{4} << 20);
}

// The segments read from the stream one after another, by one thread at a
// time.
bool read_stream_in_parallel(const ReadSettings& settings, ReadTables& run, const LineSwitches& on,
                             ChunkSource& source, ResolverPool* names, const LineObserver* progress,
                             unsigned threads, WorkerPool& pool) {
  std::mutex source_lock;
  std::uint64_t taken = 0;
  bool ended = false;
  const std::size_t size = segment_size(threads);
  std::uint64_t offset = 0;
  auto take = [&](SegmentMerge& merge, ByteBuffer& segment, std::string_view& lines,
                  CountedSegment& counted) {
    std::lock_guard<std::mutex> held(source_lock);
    if (ended || !source.next_segment(segment, size)) {
      ended = true;
      merge.close(taken);
      return false;
    }
    counted.number = taken++;
    counted.offset = offset;
    offset += segment.size();
    lines = std::string_view(segment.data(), segment.size());
    return true;
  };
  return read_in_parallel(settings, run, on, take, names, progress, threads, pool);
}

// Ends the lines of a segment that end its log without a newline with
// one, when another log follows. The lines end where the buffer does.
void end_last_line(ByteBuffer& segment, std::string_view& lines) {
  if (lines.empty() || lines.back() == '\n') return;
  const auto at = static_cast<std::size_t>(lines.data() - segment.data());
  const std::size_t size = segment.size();
  segment.resize(size + 1);
  segment.data()[size] = '\n';
  lines = std::string_view(segment.data() + at, size + 1 - at);
}

// The segments of the logs in turn, numbered in log order across them. A
// plain file (when `by_position`) is cut into segments that each thread
// reads at their own offsets, at once; any other log (compressed, a pipe)
// is read from its stream one segment at a time. A read that fails ends
// the reading at its segment: the segments before it are counted, none
// after.
class SequenceSegments {
 public:
  SequenceSegments(LogSequence& logs, const ReadSettings& settings, unsigned threads,
                   bool by_position)
      : logs_(logs),
        settings_(settings),
        stream_size_(segment_size(threads)),
        file_size_(settings.segment_bytes != 0 ? settings.segment_bytes : segment_size(threads)),
        by_position_(by_position) {}

  bool take(SegmentMerge& merge, ByteBuffer& segment, std::string_view& lines,
            CountedSegment& counted) {
    std::unique_lock<std::mutex> held(lock_);
    for (;;) {
      if (ended_) return false;
      if (!begun_) {
        if (current_ == logs_.size()) {
          ended_ = true;
          merge.close(taken_);
          return false;
        }
        begin_log();
      }
      const bool last = current_ + 1 == logs_.size();
      if (segments_ != nullptr) {
        if (next_ < segments_->count()) {
          const std::uint64_t k = next_++;
          const PositionedSegments& segments = *segments_;
          counted.number = taken_++;
          counted.log = current_;
          counted.offset = begin_ + k * file_size_;
          held.unlock();
          if (const int error = segments.read(k, segment, lines)) {
            held.lock();
            fail(merge, counted.number, counted.log, error, true);
            return false;
          }
          if (!last) end_last_line(segment, lines);
          return true;
        }
      } else if (source_->next_segment(segment, stream_size_)) {
        counted.number = taken_++;
        counted.log = current_;
        counted.offset = offset_;
        offset_ += segment.size();
        lines = std::string_view(segment.data(), segment.size());
        return true;
      } else if (const int error = source_->error()) {
        fail(merge, taken_, current_, error, false);
        return false;
      }
      // The log is read (its segments may still be read by position).
      source_.reset();
      segments_ = nullptr;
      logs_.done(current_);
      ++current_;
      begun_ = false;
    }
  }

  // Once the threads are done: 0, or the errno value of the read that
  // failed first in log order, its log marked as failed.
  int finish() {
    if (error_ == 0) return 0;
    if (by_position_failure_) logs_.stream(failed_log_).failed(error_);
    logs_.set_failed(failed_log_);
    return error_;
  }

 private:
  void begin_log() {
    LogStream& stream = logs_.stream(current_);
    begun_ = true;
    offset_ = 0;
    if (by_position_) {
      if (const std::optional<LogStream::FileRange> range = stream.file_range()) {
        positioned_.emplace_back(range->fd, range->begin, range->end, file_size_);
        segments_ = &positioned_.back();
        begin_ = range->begin;
        next_ = 0;
        return;
      }
    }
    source_.emplace(stream, settings_.lone_cr_ends_lines, settings_.chunk_lines);
    if (current_ + 1 < logs_.size()) source_->end_with_newline();
  }
  void fail(SegmentMerge& merge, std::uint64_t number, std::size_t log, int error,
            bool by_position) {
    if (number < failed_at_) {
      failed_at_ = number;
      failed_log_ = log;
      error_ = error;
      by_position_failure_ = by_position;
    }
    ended_ = true;
    merge.close(number);
  }

  LogSequence& logs_;
  const ReadSettings& settings_;
  const std::size_t stream_size_, file_size_;
  const bool by_position_;
  std::mutex lock_;
  std::size_t current_ = 0;  // the log being handed out
  bool begun_ = false;
  bool ended_ = false;
  std::uint64_t taken_ = 0;  // segments handed out
  // The log read by position: its segments (kept while threads read
  // them), where its text begins and the next one to hand out.
  std::deque<PositionedSegments> positioned_;
  const PositionedSegments* segments_ = nullptr;
  std::uint64_t begin_ = 0;
  std::uint64_t next_ = 0;
  // The log read from its stream, and the bytes of text handed out.
  std::optional<ChunkSource> source_;
  std::uint64_t offset_ = 0;
  std::uint64_t failed_at_ = UINT64_MAX;
  std::size_t failed_log_ = 0;
  int error_ = 0;
  bool by_position_failure_ = false;
};

// The names of numeric addresses, asked of the resolver many at a time,
// each address once, while the log is read; what the asking came to is
// recorded once the reading is done.
class AddressNames {
 public:
  AddressNames(const ReadSettings& settings, const LineSwitches& on, const Platform& platform) {
    if (!on.lookup) return;
    ResolverPatience patience;
    if (settings.lookup_time_out.count() > 0) patience.slow_call = settings.lookup_time_out;
    threshold_ = patience.timeouts_in_a_row;
    names_.emplace([&platform](std::uint32_t address) { return platform.reverse_lookup(address); },
                   ResolverPool::kDefaultWidth,
                   [&platform](const std::array<unsigned char, 16>& address) {
                     return platform.reverse_lookup6(address);
                   },
                   patience);
  }
  ResolverPool* pool() { return names_ ? &*names_ : nullptr; }
  // Returns `error`, the reading's result, once the outcome is recorded.
  int record(ReadTables& run, int error) const {
    if (names_ && run.lookups != nullptr) {
      run.lookups->stopped_asking = names_->stopped_asking();
      run.lookups->timeouts_in_a_row = threshold_;
      run.lookups->addresses_not_asked = names_->addresses_not_asked();
    }
    return error;
  }

 private:
  unsigned threshold_ = 0;
  std::optional<ResolverPool> names_;
};

}  // namespace

int read_log_entries(const ReadSettings& settings, ReadTables& run, std::FILE* input,
                     const LineObserver* progress, WorkerPool& workers) {
  const LineSwitches on(settings);
  // The tree counts the same paths with the same entries as the request
  // table: one table serves both.
  if (on.tree) run.tree.share_paths(&run.requests.store());
  AddressNames names(settings, on, run.platform);
  ResolverPool* pool = names.pool();
  ChunkSource source(input, settings.lone_cr_ends_lines, settings.chunk_lines);
  const unsigned threads = settings.threads != 0 ? settings.threads : usable_cores();
  // A system that refuses threads (a process limit, say) gets the reading
  // on one thread.
  if (threads > 1 &&
      read_stream_in_parallel(settings, run, on, source, pool, progress, threads, workers))
    return names.record(run, source.error());
  return names.record(run, read_on_one_thread(settings, run, on, pool, progress, [&](auto read) {
                        return read(source, std::size_t{0});
                      }));
}

int read_log_entries(const ReadSettings& settings, ReadTables& run, LogSequence& logs,
                     const LineObserver* progress, WorkerPool& workers) {
  const LineSwitches on(settings);
  if (on.tree) run.tree.share_paths(&run.requests.store());
  AddressNames names(settings, on, run.platform);
  ResolverPool* pool = names.pool();
  const unsigned threads = settings.threads != 0 ? settings.threads : usable_cores();
  if (threads > 1) {
    // Plain files are read by position, every thread at once, unless lone
    // carriage returns end lines or segments are counted in lines.
    const bool by_position = !settings.lone_cr_ends_lines && settings.chunk_lines == 0;
    SequenceSegments segments(logs, settings, threads, by_position);
    auto take = [&segments](SegmentMerge& merge, ByteBuffer& segment, std::string_view& lines,
                            CountedSegment& counted) {
      return segments.take(merge, segment, lines, counted);
    };
    // False when the pool has no worker: then nothing has been read.
    if (read_in_parallel(settings, run, on, take, pool, progress, threads, workers))
      return names.record(run, segments.finish());
  }
  return names.record(run, read_on_one_thread(settings, run, on, pool, progress, [&](auto read) {
                        for (std::size_t log = 0; log < logs.size(); ++log) {
                          ChunkSource source(logs.stream(log), settings.lone_cr_ends_lines,
                                             settings.chunk_lines);
                          if (log + 1 < logs.size()) source.end_with_newline();
                          if (const int error = read(source, log)) {
                            logs.set_failed(log);
                            return error;
                          }
                          logs.done(log);
                        }
                        return 0;
                      }));
}

int read_log_entries(const ReadSettings& settings, ReadTables& run, LogStream& input,
                     const LineObserver* progress, WorkerPool& workers) {
  LogSequence logs;
  logs.add(std::string(), input.fd(), &input);
  return read_log_entries(settings, run, logs, progress, workers);
}

}  // namespace tallyweb
