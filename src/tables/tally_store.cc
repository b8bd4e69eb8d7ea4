/*
 * Accumulates request and byte totals per key in a list of entries kept in insertion order, with a
 * separate open-addressing table of slots that maps a key's hash to its entry. Counting and
 * merging both end in one insert-or-update step, while reloading places keys that must be new. The
 * slot table can be dropped and is rebuilt from the entries when a key is next added. Sorted
 * reading works on a cached list of indexes, so entries stay where they are. Order numbers drawn
 * from a running count decide which last access wins when totals are merged.
 */
#include "tables/tally_store.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

#include "tables/key_hash.h"
#include "util/numbers.h"
#include "util/parallel_sort.h"
#include "util/side_by_side.h"

namespace tallyweb {

namespace {

// Folds the upper half into the lower, so that all 64 bits bear on the low bits that pick a slot.
std::uint32_t hash_of(std::string_view key) {
  const std::uint64_t h = key_hash(key);
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// The first eight bytes of a key as a big-endian number, zero-padded: keys
// whose prefixes differ compare in the order of these numbers.
std::uint64_t key_prefix(std::string_view key) {
  // Always shifts eight times, so "ab" gives 0x6162000000000000. A key ending in zero bytes can
  // equal a shorter one here, so equal prefixes don't prove equal keys.
  std::uint64_t prefix = 0;
  const std::size_t n = std::min<std::size_t>(key.size(), 8);
  for (std::size_t i = 0; i < 8; ++i) {
    prefix <<= 8;
    if (i < n) prefix |= static_cast<unsigned char>(key[i]);
  }
  return prefix;
}

}  // namespace

// Needs a table that is not empty: the mask relies on a power-of-two size. The loop has no other
// end than a match or an empty slot, which the three-quarters limit guarantees.
std::size_t TallyStore::find_slot(std::string_view key, std::uint32_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.entry == 0) return i;
    if (slot.hash == hash && key_at(slot.entry - 1) == key) return i;
  }
}

// Leaves room for one more key. With 1024 slots, 768 keys still fit (3072 is not above 3072) and
// the 769th doubles the table.
void TallyStore::grow() {
  std::size_t size = slots_.empty() ? 1024 : slots_.size() * 2;
  while (over_full(entries_.size() + 1, size)) size *= 2;
  rebuild_index(size);
}

// Built again at `size` from the slots held (their hashes kept), or from
// the keys when the index was dropped.
void TallyStore::rebuild_index(std::size_t size) {
  SlotTable old = std::move(slots_);
  slots_.assign(size);
  const std::size_t mask = size - 1;
  // Compares no keys: those held are already unique, so the first empty slot will do.
  auto place = [&](const Slot& slot) {
    std::size_t i = slot.hash & mask;
    while (slots_[i].entry != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  };
  if (old.empty()) {
    for (std::size_t e = 0; e < entries_.size(); ++e)
      place(Slot{hash_of(key_at(e)), static_cast<std::uint32_t>(e + 1)});
    return;
  }
  for (const Slot& slot : old)
    if (slot.entry != 0) place(slot);
}

void TallyStore::clear() {
  text_.clear();
  entries_.clear();
  // Empties the slots but keeps their number, so refilling does not have to grow the table again.
  slots_.clear();
  adds_ = 0;
  left_out_ = 0;
  // The cached order is judged by its length alone; a store refilled to the same number of keys
  // would otherwise return the old one.
  order_.clear();
}

void TallyStore::keep_only(const std::vector<std::uint32_t>& kept) {
  const std::vector<std::uint32_t> hashes = entry_hashes();
  TallyStore out;
  Restorer restorer(out, kept.size());
  for (const std::uint32_t i : kept) restorer.add(key_at(i), hashes[i], record_at(i));
  // The last keys still wait in the restorer, so this must come before `out` is moved.
  restorer.finish();
  out.adds_ = adds_;
  // Adds to earlier cuts: keeping 3 of 10 keys, then 1 of those 3, gives 7 and then 9, and
  // keys_counted() stays 10.
  out.left_out_ = left_out_ + (entries_.size() - kept.size());
  *this = std::move(out);
}

std::uint32_t TallyStore::hash_key(std::string_view key) { return hash_of(key); }

bool TallyStore::add(std::string_view key, std::uint32_t hash, TimeCount time, std::int64_t bytes) {
  TallyRecord entry{time, 1, bytes, bytes, ++adds_};
  return insert(key, hash, entry, false);
}

std::size_t TallyStore::add_at(std::string_view key, std::uint32_t hash, TimeCount time,
                               std::int64_t bytes) {
  TallyRecord entry{time, 1, bytes, bytes, ++adds_};
  bool added = false;
  return insert_at(key, hash, entry, false, added);
}

void TallyStore::merge(std::string_view key, const TallyRecord& totals) {
  insert(key, hash_of(key), totals, true);
}

// Leaves adds() alone; the record keeps its own order number, and set_adds supplies the count.
bool TallyStore::restore(std::string_view key, const TallyRecord& record) {
  const std::uint32_t hash = hash_of(key);
  if (slots_.empty()) grow();
  std::size_t at = find_slot(key, hash);
  if (slots_[at].entry != 0) return false;
  if (over_full(entries_.size() + 1, slots_.size())) {
    grow();
    // Growing moved the slots, so the place found before no longer holds.
    at = find_slot(key, hash);
  }
  entries_.push_back(Entry{text_.keep_ref(key), record});
  slots_[at] = Slot{hash, static_cast<std::uint32_t>(entries_.size())};
  return true;
}

// `keys` is the total, not the number to come, and the table never shrinks. For 2000 keys, 1024
// and 2048 slots are too few and 4096 are taken.
void TallyStore::reserve(std::size_t keys) {
  std::size_t size = slots_.empty() ? 1024 : slots_.size();
  while (over_full(keys, size)) size *= 2;
  if (size != slots_.size()) rebuild_index(size);
}

TallyStore::Restorer::Restorer(TallyStore& store, std::size_t keys) : store_(store) {
  store_.reserve(store_.size() + keys);
}

bool TallyStore::Restorer::add(std::string_view key, const TallyRecord& record) {
  return add(key, hash_of(key), record);
}

bool TallyStore::Restorer::add(std::string_view key, std::uint32_t hash,
                               const TallyRecord& record) {
  // The waiting keys form a ring. The 17th key first places the oldest, then takes the position it
  // freed. A duplicate is therefore reported only when its turn comes, up to 16 keys late or in
  // finish().
  if (count_ == kAhead) {
    place(waiting_[first_]);
    first_ = (first_ + 1) % kAhead;
    --count_;
  }
  waiting_[(first_ + count_) % kAhead] = Waiting{store_.text_.keep_ref(key), hash, record};
  ++count_;
  store_.prefetch(hash, 0);
  return ok_;
}

bool TallyStore::Restorer::finish() {
  for (; count_ > 0; --count_, first_ = (first_ + 1) % kAhead) place(waiting_[first_]);
  return ok_;
}

void TallyStore::Restorer::place(const Waiting& waiting) {
  // After a duplicate nothing more is placed, though finish() still empties the ring.
  if (!ok_) return;
  TallyStore& s = store_;
  if (s.slots_.empty()) s.grow();
  const std::string_view key = s.text_.text(waiting.key);
  std::size_t at = s.find_slot(key, waiting.hash);
  if (s.slots_[at].entry != 0) {
    ok_ = false;
    return;
  }
  if (over_full(s.entries_.size() + 1, s.slots_.size())) {
    s.grow();
    at = s.find_slot(key, waiting.hash);
  }
  s.entries_.push_back(Entry{waiting.key, waiting.record});
  s.slots_[at] = Slot{waiting.hash, static_cast<std::uint32_t>(s.entries_.size())};
}

bool TallyStore::insert(std::string_view key, std::uint32_t hash, const TallyRecord& entry,
                        bool merging) {
  bool added = false;
  insert_at(key, hash, entry, merging, added);
  return added;
}

std::size_t TallyStore::insert_at(std::string_view key, std::uint32_t hash,
                                  const TallyRecord& entry, bool merging, bool& added) {
  if (slots_.empty()) grow();
  std::size_t at = find_slot(key, hash);
  if (slots_[at].entry != 0) {
    const std::size_t index = slots_[at].entry - 1;
    TallyRecord& record = entries_[index].record;
    record.requests = saturating_add(record.requests, entry.requests);
    record.bytes = saturating_add(record.bytes, entry.bytes);
    // Plain adding always takes the new time. Merging takes it only from a higher order number, as
    // keys may arrive in any order. `first_bytes` stays that of the record already here.
    if (!merging || entry.last_seq > record.last_seq) {
      record.last_access = entry.last_access;
      record.last_seq = entry.last_seq;
    }
    added = false;
    return index;
  }
  // Keep the table at most three quarters full so probe runs stay short:
  // a slot holds the key's hash, so a probe reads an entry only when the
  // hashes match.
  if (over_full(entries_.size() + 1, slots_.size())) {
    grow();
    at = find_slot(key, hash);
  }
  entries_.push_back(Entry{text_.keep_ref(key), entry});
  slots_[at] = Slot{hash, static_cast<std::uint32_t>(entries_.size())};
  added = true;
  return entries_.size() - 1;
}

void TallyStore::merge_later(TallyStore&& later) {
  // Both tests matter: an empty store whose count was set beforehand must still shift the later
  // order numbers by it.
  if (entries_.empty() && adds_ == 0) {
    *this = std::move(later);
  } else {
    merge_later(later);
  }
}

std::vector<std::uint32_t> TallyStore::entry_hashes() const {
  std::vector<std::uint32_t> hashes(entries_.size());
  if (slots_.empty()) {
    for (std::size_t i = 0; i < hashes.size(); ++i) hashes[i] = hash_of(key_at(i));
    return hashes;
  }
  // Slots lie in hash order, so each one's entry number puts its hash back at the key's index.
  for (const Slot& slot : slots_)
    if (slot.entry != 0) hashes[slot.entry - 1] = slot.hash;
  return hashes;
}

const TallyRecord* TallyStore::find(std::string_view key) const {
  // find_slot cannot run on an empty table, so the keys are compared one by one.
  if (slots_.empty()) {
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (key_at(i) == key) return &entries_[i].record;
    return nullptr;
  }
  const Slot& slot = slots_[find_slot(key, hash_of(key))];
  return slot.entry != 0 ? &entries_[slot.entry - 1].record : nullptr;
}

const std::vector<std::uint32_t>& TallyStore::ascending_order() const {
  if (order_.size() == entries_.size()) return order_;
  // Sorting small (prefix, index) records touches the key text only when
  // the first twelve bytes of two keys are equal.
  struct Sortable {
    std::uint64_t head;
    std::uint32_t tail;
    std::uint32_t entry;
  };
  // A long table is read in runs side by side.
  std::vector<Sortable> order(entries_.size());
  for_runs_side_by_side(order.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::string_view key = key_at(i);
      // For "/img/logo.png" the head is "/img/log" and the tail "o.pn"; only keys alike in both
      // are compared in full.
      const std::uint64_t tail = key.size() > 8 ? key_prefix(key.substr(8)) : 0;
      order[i] = {key_prefix(key), static_cast<std::uint32_t>(tail >> 32),
                  static_cast<std::uint32_t>(i)};
    }
  });
  const auto before = [this](const Sortable& a, const Sortable& b) {
    if (a.head != b.head) return a.head < b.head;
    if (a.tail != b.tail) return a.tail < b.tail;
    // string_view compares as char_traits<char>: bytes as unsigned values.
    return key_at(a.entry) < key_at(b.entry);
  };
  // Keys are unique: no two items rank alike.
  sort_side_by_side(order.begin(), order.end(), before);
  order_.clear();
  order_.reserve(order.size());
  for (const Sortable& s : order) order_.push_back(s.entry);
  return order_;
}

std::vector<TallyStore::Row> TallyStore::ascending() const {
  std::vector<Row> rows;
  rows.reserve(entries_.size());
  for (const std::uint32_t i : ascending_order()) rows.push_back({key_at(i), &entries_[i].record});
  return rows;
}

void TallyStore::reorder(const std::vector<std::uint32_t>& order) {
  // The index is of no more use, and the entries move.
  drop_index();
  // The length would still match, but the cached indexes would name the wrong entries.
  order_.clear();
  // The entries are moved along the cycles of the order, each once.
  std::vector<bool> placed(order.size());
  for (std::size_t start = 0; start < order.size(); ++start) {
    if (placed[start] || order[start] == start) continue;
    // Saves the one entry its cycle overwrites first. With order {2, 0, 1}, place 0 takes entry 2,
    // place 2 takes entry 1, and place 1 takes the held entry 0.
    const Entry held = entries_[start];
    std::size_t at = start;
    for (;;) {
      placed[at] = true;
      const std::size_t from = order[at];
      if (from == start) {
        entries_[at] = held;
        break;
      }
      entries_[at] = entries_[from];
      at = from;
    }
  }
}

TallyStore::Gathering::Gathering(std::vector<TallyStore*> parts)
    : parts_(std::move(parts)), blocks_before_(parts_.size()) {
  // The parts' key texts follow one another in the store.
  for (std::size_t s = 1; s < parts_.size(); ++s)
    blocks_before_[s] = blocks_before_[s - 1] + parts_[s - 1]->text_.block_count();
}

// Each part's entries must be taken in ascending `j`, since taking the last of a block gives the
// whole block away. The rebased key can be read only after finish() has brought the texts over.
void TallyStore::Gathering::take(std::size_t part, std::size_t j, std::int64_t last_seq) {
  TallyStore& from = *parts_[part];
  Entry entry = from.entries_[j];
  entry.key = TextArena::rebased(entry.key, blocks_before_[part]);
  entry.record.last_seq = last_seq;
  into_.entries_.push_back(entry, spare_);
  from.entries_.give_after(j, spare_);
}

TallyStore TallyStore::Gathering::finish(std::int64_t adds) {
  into_.adds_ = adds;
  // Follows the order of the constructor's sums: parts with 3, 2 and 4 text blocks start at 0, 3
  // and 5, and the rebased keys count on that.
  for (TallyStore* part : parts_) {
    into_.text_.take_blocks(part->text_);
    *part = TallyStore();
  }
  return std::move(into_);
}

}  // namespace tallyweb
