// The accumulating store behind the host, request, domain and path tables.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "time/calendar.h"
#include "util/mapped_pages.h"
#include "util/prefetch.h"
#include "util/text_arena.h"

namespace tallyweb {

struct TallyRecord {
  TimeCount last_access = 0;  // time of the most recently added entry
  std::int64_t requests = 0;
  std::int64_t bytes = 0;
  std::int64_t first_bytes = 0;  // byte count of the first entry
  // Order of the entry that set `last_access` among all entries of its
  // store, so that totals merged from several keys keep the newest one.
  std::int64_t last_seq = 0;
};

class TallyStore {
 public:
  // Counts one entry under `key`, whose hash_key was worked out beforehand
  // (on another thread, say): the newest time replaces the last access (even
  // when it is older). True when the key was new.
  bool add(std::string_view key, std::uint32_t hash, TimeCount time, std::int64_t bytes);
  // The same, giving the key's index (for record_at and key_at).
  std::size_t add_at(std::string_view key, std::uint32_t hash, TimeCount time, std::int64_t bytes);
  static std::uint32_t hash_key(std::string_view key);
  // Asks the processor to fetch what adding a key will touch, in three
  // steps a few entries apart, each using what the one before brought in:
  // the key's first slot (0), the entry it holds (1), the entry's key text
  // (2). Only a hint: it changes nothing.
  void prefetch(std::uint32_t hash, int step) const {
    if (slots_.empty()) return;
    const Slot& slot = slots_[hash & (slots_.size() - 1)];
    if (step == 0) {
      tallyweb::prefetch(&slot);
    } else if (slot.entry != 0 && slot.hash == hash) {
      const Entry& entry = entries_[slot.entry - 1];
      tallyweb::prefetch(step == 1 ? static_cast<const void*>(&entry)
                                   : text_.text(entry.key).data());
    }
  }
  // Adds the totals of another key's entries under `key`: counts and bytes
  // are summed, and the last access is the one of the newest entry.
  void merge(std::string_view key, const TallyRecord& totals);
  // Adds `key` with `record` when the store does not hold it yet (a store
  // rebuilt from a tally file, whose keys are unique); false, and nothing
  // added, when it does. One look-up, where find() and merge() take two.
  bool restore(std::string_view key, const TallyRecord& record);
  // Rebuilds a store from a tally file's keys in a row: each key is kept
  // and hashed as it comes and its slot fetched, and it is placed some keys
  // later, when the slot is likely in the cache. The store is sized for
  // the keys announced, so its index is not rebuilt as it fills.
  class Restorer {
   public:
    Restorer(TallyStore& store, std::size_t keys);
    Restorer(const Restorer&) = delete;
    Restorer& operator=(const Restorer&) = delete;
    // Adds `key` with `record` after the keys added before; false once a
    // key was found twice (the store is then to be thrown away).
    bool add(std::string_view key, const TallyRecord& record);
    // The same, with the key's hash (hash_key) worked out already.
    bool add(std::string_view key, std::uint32_t hash, const TallyRecord& record);
    // Places the keys still waiting; false once a key was found twice.
    bool finish();

   private:
    static constexpr std::size_t kAhead = 16;
    struct Waiting {
      TextRef key;
      std::uint32_t hash;
      TallyRecord record;
    };
    void place(const Waiting& waiting);

    TallyStore& store_;
    std::array<Waiting, kAhead> waiting_{};
    std::size_t first_ = 0, count_ = 0;
    bool ok_ = true;
  };
  // Adds the keys of another partition of the same entries (a store whose
  // keys this one does not hold), their records as they are: the order
  // numbers and adds() are those of all the entries already. False when a
  // key is held already (the store is then to be thrown away).
  bool merge_partition(const TallyStore& other) {
    Restorer restorer(*this, other.size());
    const std::vector<std::uint32_t> hashes = other.entry_hashes();
    bool ok = true;
    std::size_t e = 0;
    other.for_each([&](std::string_view key, const TallyRecord& record) {
      ok = restorer.add(key, hashes[e++], record) && ok;
    });
    left_out_ += other.left_out_;
    return restorer.finish() && ok;
  }
  // Keeps only the keys at the indexes `kept` (ascending), in their order,
  // with their records and adds() as they are; the others count in
  // keys_counted() still. For a report that lists only some rows of a
  // table and needs no other key of it.
  void keep_only(const std::vector<std::uint32_t>& kept);
  // The keys held, with those keep_only() left out.
  std::size_t keys_counted() const { return entries_.size() + left_out_; }
  // Makes room in the index for `keys` keys in all.
  void reserve(std::size_t keys);
  // Adds every key of a store filled from a later part of the same entries,
  // in its order: counts and bytes are summed, the later part's last access
  // wins wherever it has the key, and a key new here keeps the later part's
  // first bytes. The order numbers of its entries follow this store's, so
  // the result equals one store fed both parts in turn. `new_key` is called
  // with the later store's index of each key that was new here.
  template <class NewKey>
  void merge_later(const TallyStore& later, NewKey new_key) {
    const std::vector<std::uint32_t> hashes = later.entry_hashes();
    const std::int64_t shift = adds_;
    const std::size_t n = later.entries_.size();
    // Room for every key at once (the index grows once, not again and
    // again), and each key's slot, entry and text fetched a few keys ahead.
    reserve(entries_.size() + n);
    constexpr std::size_t kAhead = 16;
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) prefetch(hashes[i + kAhead], 0);
      if (i + kAhead / 2 < n) prefetch(hashes[i + kAhead / 2], 1);
      if (i + kAhead / 4 < n) prefetch(hashes[i + kAhead / 4], 2);
      TallyRecord record = later.entries_[i].record;
      record.last_seq += shift;
      if (insert(later.key_at(i), hashes[i], record, true)) new_key(i);
    }
    adds_ += later.adds_;
  }
  void merge_later(const TallyStore& later) {
    merge_later(later, [](std::size_t) {});
  }
  // The same, taking the later store whole when this one is empty.
  void merge_later(TallyStore&& later);
  // Entries counted so far (the order number of the newest).
  std::int64_t adds() const { return adds_; }
  // The record of `key`, or null. Looks through every key once the index
  // is dropped.
  const TallyRecord* find(std::string_view key) const;
  // Frees the index that finds keys, once the store is filled and only
  // read in order (by the reports): adding a key builds it again.
  void drop_index() { slots_.release(); }
  std::size_t size() const { return entries_.size(); }
  // Empties the store, keeping some of its memory for the keys added next
  // (a store counted again and again, as the reading threads' are).
  void clear();
  // Sets adds() when the store is rebuilt from a tally file; the next
  // entry added takes the order number after it (the reading threads start
  // each segment's numbers at its stamp this way: see SegmentStamps).
  void set_adds(std::int64_t adds) { adds_ = adds; }

  // The record of the i-th key added (0 is the first).
  const TallyRecord& record_at(std::size_t i) const { return entries_[i].record; }

  // Visits every key with its record, in the order they were added.
  template <class Visit>
  void for_each(Visit visit) const {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const Entry& entry = entries_[i];
      visit(text_.text(entry.key), entry.record);
    }
  }

  struct Row {
    std::string_view key;  // valid as long as the store
    const TallyRecord* record;
  };
  // Every key in ascending order, bytes compared as unsigned values.
  std::vector<Row> ascending() const;
  // The same order as indexes for record_at. It is sorted when first asked
  // for and kept until a key is added, so the reports that list one table
  // (the requests and the tree) sort it once. Not to be called from two
  // threads at once.
  const std::vector<std::uint32_t>& ascending_order() const;
  std::string_view key_at(std::size_t i) const { return text_.text(entries_[i].key); }
  // The index at place `at` of `order` (indexes for record_at), for
  // reading the keys in that order rather than the store's: the entry and
  // key some places ahead are fetched meanwhile. Measured on 2M distinct
  // paths: 10% off -M -a -b (building the tree), 11% off -M -dt.
  std::uint32_t in_order(const std::vector<std::uint32_t>& order, std::size_t at) const {
    constexpr std::size_t kAhead = 16;
    if (at + kAhead < order.size()) prefetch_record(order[at + kAhead]);
    if (at + kAhead / 2 < order.size()) tallyweb::prefetch(key_at(order[at + kAhead / 2]).data());
    return order[at];
  }
  // Hints that record_at(i) is read soon.
  void prefetch_record(std::size_t i) const {
    if (i < entries_.size()) tallyweb::prefetch(&entries_[i]);
  }

  // For merging the stores counted on several threads (see TallyShards).
  // The hash of each key, by index.
  std::vector<std::uint32_t> entry_hashes() const;
  // Adds `totals` under `key`, whose hash is `hash`, as merge does; the
  // key's index, with `added` set when the key was new.
  std::size_t merge_at(std::string_view key, std::uint32_t hash, const TallyRecord& totals,
                       bool& added) {
    return insert_at(key, hash, totals, true, added);
  }
  // The first bytes of the i-th key become `bytes` (when an earlier
  // appearance of it turns up).
  void set_first_bytes(std::size_t i, std::int64_t bytes) {
    entries_[i].record.first_bytes = bytes;
  }
  // Puts the key that was at order[j] at place j, for every place (`order`
  // holds every index once). The index is dropped, as by drop_index.
  void reorder(const std::vector<std::uint32_t>& order);

 private:
  struct Entry {
    TextRef key;  // in `text_`
    TallyRecord record;
  };
  // Entries in blocks of a fixed count that never move, so that an entry
  // keeps its address as more are added, and blocks already read can be
  // handed on one by one. The blocks are mapped from the system, not taken
  // from the threads' heaps (see MappedPages).
  class Entries {
   public:
    class Block {
     public:
      Block() : pages_(kBlockBytes) {}
      Entry* get() const { return reinterpret_cast<Entry*>(pages_.data()); }

     private:
      MappedPages pages_;
    };
    Entries() = default;
    Entries(Entries&& other) noexcept
        : blocks_(std::move(other.blocks_)), size_(std::exchange(other.size_, 0)) {}
    Entries& operator=(Entries&& other) noexcept {
      blocks_ = std::move(other.blocks_);
      size_ = std::exchange(other.size_, 0);
      return *this;
    }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Entry& operator[](std::size_t i) { return blocks_[i / kBlock].get()[i % kBlock]; }
    const Entry& operator[](std::size_t i) const { return blocks_[i / kBlock].get()[i % kBlock]; }
    void push_back(const Entry& entry) {
      if (size_ % kBlock == 0 && size_ / kBlock == blocks_.size()) add_block();
      std::construct_at(blocks_[size_ / kBlock].get() + size_ % kBlock, entry);
      ++size_;
    }
    // The same, taking a block from `spare` when one is needed and there.
    void push_back(const Entry& entry, std::vector<Block>& spare) {
      if (size_ % kBlock == 0 && size_ / kBlock == blocks_.size() && !spare.empty()) {
        blocks_.push_back(std::move(spare.back()));
        spare.pop_back();
        std::construct_at(blocks_.back().get(), entry);
        ++size_;
        return;
      }
      push_back(entry);
    }
    // A new block at the end.
    void add_block() { blocks_.emplace_back(); }
    // Forgets every entry, keeping the first block for the next ones.
    void clear() {
      if (blocks_.size() > 1) blocks_.erase(blocks_.begin() + 1, blocks_.end());
      if (!blocks_.empty() && blocks_.front().get() == nullptr) blocks_.clear();
      size_ = 0;
    }
    // Hands over the block of entry `i` when `i` is its last, for another
    // store to fill: nothing there is read again.
    void give_after(std::size_t i, std::vector<Block>& spare) {
      if (i % kBlock == kBlock - 1) spare.push_back(std::move(blocks_[i / kBlock]));
    }

    static constexpr std::size_t kBlockBytes = std::size_t{2} << 20;
    static constexpr std::size_t kBlock = kBlockBytes / sizeof(Entry);

   private:
    std::vector<Block> blocks_;
    std::size_t size_ = 0;
  };
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t entry = 0;  // index into `entries_` plus one; 0 is empty
  };
  // The slots of the index, on the heap. All zero bytes is an empty slot.
  class SlotTable {
   public:
    SlotTable() = default;
    SlotTable(SlotTable&& other) noexcept { *this = std::move(other); }
    SlotTable& operator=(SlotTable&& other) noexcept {
      heap_ = std::exchange(other.heap_, {});
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      return *this;
    }
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    Slot& operator[](std::size_t i) { return data_[i]; }
    const Slot& operator[](std::size_t i) const { return data_[i]; }
    const Slot* begin() const { return data_; }
    const Slot* end() const { return data_ + size_; }
    // `count` empty slots.
    void assign(std::size_t count) {
      heap_.assign(count, Slot{});
      data_ = heap_.data();
      size_ = count;
    }
    void clear() { std::fill(data_, data_ + size_, Slot{}); }
    void release() { *this = SlotTable(); }

   private:
    std::vector<Slot> heap_;
    Slot* data_ = nullptr;
    std::size_t size_ = 0;
  };

  // The slot holding `key`, or the empty slot where it would go.
  std::size_t find_slot(std::string_view key, std::uint32_t hash) const;
  bool insert(std::string_view key, std::uint32_t hash, const TallyRecord& entry, bool merging);
  // The same, giving the index of the key's entry; `added` says whether
  // the key was new.
  std::size_t insert_at(std::string_view key, std::uint32_t hash, const TallyRecord& entry,
                        bool merging, bool& added);
  void grow();
  void rebuild_index(std::size_t size);
  static bool over_full(std::size_t keys, std::size_t slots) { return keys * 4 > slots * 3; }

  // Keys live in large blocks that never move, and so do the records: a
  // store of a million keys makes a few hundred allocations, and `find`
  // pointers stay valid as keys are added.
  TextArena text_{TextArena::kRefBlock};
  Entries entries_;
  SlotTable slots_;  // open addressing, a power-of-two count
  std::int64_t adds_ = 0;
  std::size_t left_out_ = 0;                  // keys keep_only() took out
  mutable std::vector<std::uint32_t> order_;  // ascending_order, once sorted

 public:
  class Gathering;  // see below
};

// A store made of stores that hold no key in common, taken entry by
// entry in the order the caller chooses, each store's entries in their
// own order. Their key texts move to the new store, and each one's
// blocks of entries, once taken, hold the entries taken next, so that a
// large store is never held twice. The stores are left empty.
class TallyStore::Gathering {
 public:
  explicit Gathering(std::vector<TallyStore*> parts);
  // Appends entry `j` of part `part`, its order number now `last_seq`.
  void take(std::size_t part, std::size_t j, std::int64_t last_seq);
  // The store, counting `adds` entries in all, without its index (as
  // after drop_index: adding a key builds it again).
  TallyStore finish(std::int64_t adds);

 private:
  std::vector<TallyStore*> parts_;
  std::vector<std::size_t> blocks_before_;  // of each part's key texts in the store
  std::vector<Entries::Block> spare_;       // blocks given back by the parts
  TallyStore into_;
};

}  // namespace tallyweb
