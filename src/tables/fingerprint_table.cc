#include "tables/fingerprint_table.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "tables/key_hash.h"
#include "util/worker_pool.h"

namespace tallyweb {

namespace {

// Where a fingerprint's slot search starts: mixed under a key drawn once
// per run, so that a log cannot choose visitors that crowd one place.
std::size_t slot_of(std::uint64_t fp, std::size_t mask) {
  static const std::uint64_t key = key_hash("page visitor slots") | 1;
  const std::uint64_t x = (fp ^ key) * 0x9E3779B97F4A7C15ull;
  return static_cast<std::size_t>(x ^ (x >> 29)) & mask;
}

}  // namespace

std::uint64_t FingerprintTable::visit(std::uint64_t visitor, std::int32_t day) {
  std::uint64_t k = visitor ^ (static_cast<std::uint64_t>(static_cast<std::uint32_t>(day)) *
                               0x9E3779B97F4A7C15ull);
  k *= 0xc6a4a7935bd1e995ull;
  k ^= k >> 47;
  k *= 0xc6a4a7935bd1e995ull;
  return k == 0 ? 1 : k;
}

std::uint64_t FingerprintTable::key_of(std::string_view text) {
  constexpr std::uint64_t kMultiplier = 0xc6a4a7935bd1e995ull;
  std::uint64_t h = 0x7061'6765'7061'7468ull ^ (text.size() * kMultiplier);
  const auto step = [&h](std::uint64_t k) {
    k *= kMultiplier;
    k ^= k >> 47;
    h = (h ^ (k * kMultiplier)) * kMultiplier;
  };
  // Eight bytes at a time, then the last few padded with zeros.
  const char* p = text.data();
  std::size_t n = text.size();
  for (; n >= 8; n -= 8, p += 8) {
    std::uint64_t k;
    std::memcpy(&k, p, 8);
    step(k);
  }
  if (n > 0) {
    std::uint64_t k = 0;
    std::memcpy(&k, p, n);
    step(k);
  }
  h ^= h >> 47;
  h *= kMultiplier;
  h ^= h >> 47;
  return h == 0 ? 1 : h;
}

std::uint64_t FingerprintTable::run_key() {
  static const std::uint64_t key = key_hash("page visitor buckets");
  return key;
}

void FingerprintTable::Bucket::settle(std::vector<std::uint32_t>& scratch) {
  const std::size_t n = members.size();
  if (unique < n) {
    // A slot table of the members' places (from 1; 0: empty), at most half
    // full; the members already unique go in without a look at the others.
    std::size_t slots = 16;
    while (slots < 2 * n) slots *= 2;
    scratch.assign(slots, 0);
    const std::size_t mask = slots - 1;
    Member* m = members.data();
    for (std::size_t i = 0; i < unique; ++i) {
      std::size_t at = spread(m[i].key, m[i].fp) & mask;
      while (scratch[at] != 0) at = (at + 1) & mask;
      scratch[at] = static_cast<std::uint32_t>(i + 1);
    }
    std::size_t kept = unique;
    for (std::size_t i = unique; i < n; ++i) {
      const Member pair = m[i];
      std::size_t at = spread(pair.key, pair.fp) & mask;
      bool seen = false;
      for (; scratch[at] != 0; at = (at + 1) & mask) {
        const Member& other = m[scratch[at] - 1];
        if (other.key == pair.key && other.fp == pair.fp) {
          seen = true;
          break;
        }
      }
      if (seen) continue;
      m[kept] = pair;
      scratch[at] = static_cast<std::uint32_t>(++kept);
    }
    members.resize(kept);
    unique = kept;
  }
  again = std::max(kFirst, 2 * unique);
}

void FingerprintTable::Bucket::join(Bucket&& from) {
  if (members.empty()) {
    *this = std::move(from);
  } else {
    if (from.members.size() > members.size()) std::swap(*this, from);
    members.insert(members.end(), from.members.begin(), from.members.end());
  }
  from = Bucket{};
}

void FingerprintTable::settle() const {
  if (counted_) return;
  for (Bucket& b : buckets_) b.settle(scratch_);
  count_keys();
}

void FingerprintTable::count_keys() const {
  // A key's count is found in a table that a few thousand keys keep in the
  // cache.
  std::vector<KeyCount> counts(64);
  std::size_t keys = 0;
  const auto at = [&counts](std::uint64_t key) -> KeyCount& {
    const std::size_t mask = counts.size() - 1;
    std::size_t i = slot_of(key, mask);
    while (counts[i].key != 0 && counts[i].key != key) i = (i + 1) & mask;
    return counts[i];
  };
  for (const Bucket& b : buckets_)
    for (const Member& m : b.members) {
      KeyCount* c = &at(m.key);
      if (c->key == 0) {
        if (2 * (keys + 1) > counts.size()) {
          std::vector<KeyCount> old = std::move(counts);
          counts.assign(2 * old.size(), KeyCount{});
          for (const KeyCount& k : old)
            if (k.key != 0) at(k.key) = k;
          c = &at(m.key);
        }
        c->key = m.key;
        ++keys;
      }
      ++c->members;
    }
  counts_ = std::move(counts);
  keys_ = keys;
  counted_ = true;
}

std::int64_t FingerprintTable::count(std::uint64_t key) const {
  settle();
  if (keys_ == 0) return 0;
  const std::size_t mask = counts_.size() - 1;
  for (std::size_t i = slot_of(key, mask);; i = (i + 1) & mask) {
    if (counts_[i].key == key) return counts_[i].members;
    if (counts_[i].key == 0) return 0;
  }
}

std::size_t FingerprintTable::keys() const {
  settle();
  return keys_;
}

void FingerprintTable::merge(const FingerprintTable& other) {
  for (std::size_t i = 0; i < buckets_.size(); ++i) {
    const std::vector<Member>& from = other.buckets_[i].members;
    if (from.empty()) continue;
    Bucket& into = buckets_[i];
    into.members.insert(into.members.end(), from.begin(), from.end());
    if (into.members.size() >= into.again) into.settle(scratch_);
    counted_ = false;
  }
}

void FingerprintTable::merge(FingerprintTable&& other) {
  for (std::size_t i = 0; i < buckets_.size(); ++i) {
    Bucket& from = other.buckets_[i];
    if (from.members.empty()) continue;
    Bucket& into = buckets_[i];
    into.join(std::move(from));
    if (into.members.size() >= into.again) into.settle(scratch_);
    counted_ = false;
  }
  other.clear();
}

void FingerprintTable::merge_all(std::vector<FingerprintTable>& parts, WorkerPool& pool) {
  if (parts.empty()) return;
  constexpr std::size_t kRuns = 32;
  constexpr std::size_t kRun = (std::size_t{1} << kBucketBits) / kRuns;
  run_each(pool, kRuns, [&](std::size_t run) {
    std::vector<std::uint32_t> scratch;
    for (std::size_t i = run * kRun; i < (run + 1) * kRun; ++i) {
      Bucket& into = buckets_[i];
      for (FingerprintTable& part : parts) into.join(std::move(part.buckets_[i]));
      into.settle(scratch);
    }
  });
  parts.clear();
  counted_ = false;
}

std::size_t FingerprintTable::memory_bytes() const {
  settle();
  std::size_t n = counts_.capacity() * sizeof(KeyCount);
  for (const Bucket& b : buckets_) n += b.members.capacity() * sizeof(Member);
  return n;
}

void FingerprintTable::for_each_key(
    const std::function<void(std::uint64_t, std::span<const std::uint64_t>)>& each) const {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  for_each_pair([&pairs](std::uint64_t key, std::uint64_t fp) { pairs.emplace_back(key, fp); });
  std::sort(pairs.begin(), pairs.end());
  std::vector<std::uint64_t> members;
  for (std::size_t i = 0; i < pairs.size();) {
    const std::uint64_t key = pairs[i].first;
    members.clear();
    for (; i < pairs.size() && pairs[i].first == key; ++i) members.push_back(pairs[i].second);
    each(key, members);
  }
}

std::uint64_t RecentKeys::key_of(std::string_view text) {
  const std::size_t n = text.size();
  if (n == 0 || n > kLongest) return FingerprintTable::key_of(text);
  // Its place from its length and a few of its last and middle bytes.
  std::uint64_t last = 0, middle = 0;
  if (n >= 8) {
    std::memcpy(&last, text.data() + n - 8, 8);
    std::memcpy(&middle, text.data() + n / 2 - 4, 8);
  } else {
    std::memcpy(&last, text.data(), n);
  }
  const std::uint64_t x = (last ^ (middle * 0xc6a4a7935bd1e995ull) ^ n) * 0x9E3779B97F4A7C15ull;
  Entry& entry = entries_[static_cast<std::size_t>(x >> 58) % kEntries];
  if (entry.size == n && std::memcmp(entry.text.data(), text.data(), n) == 0) return entry.key;
  entry.key = FingerprintTable::key_of(text);
  entry.size = static_cast<std::uint32_t>(n);
  std::memcpy(entry.text.data(), text.data(), n);
  return entry.key;
}

}  // namespace tallyweb
