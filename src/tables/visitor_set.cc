#include "tables/visitor_set.h"

#include <algorithm>
#include <cstring>

#include "tables/key_hash.h"
#include "util/prefetch.h"

namespace tallyweb {

namespace {

constexpr std::uint64_t kMultiplier = 0xc6a4a7935bd1e995ull;

std::uint64_t mix(std::uint64_t k) {
  k *= kMultiplier;
  k ^= k >> 47;
  return k * kMultiplier;
}

// A 64-bit hash of `text` under `seed`, eight bytes at a time.
std::uint64_t hash64(std::string_view text, std::uint64_t seed) {
  std::uint64_t h = seed ^ (text.size() * kMultiplier);
  const char* p = text.data();
  std::size_t n = text.size();
  for (; n >= 8; n -= 8, p += 8) {
    std::uint64_t k;
    std::memcpy(&k, p, 8);
    h = (h ^ mix(k)) * kMultiplier;
  }
  if (n > 0) {
    std::uint64_t k = 0;
    std::memcpy(&k, p, n);
    h = (h ^ mix(k)) * kMultiplier;
  }
  h ^= h >> 47;
  h *= kMultiplier;
  return h ^ (h >> 47);
}

// Where a fingerprint's slot search starts: mixed under a key drawn once
// per run, so that a log cannot choose fingerprints that crowd one place.
std::size_t slot_of(std::uint64_t fp, std::uint64_t key, std::size_t mask) {
  const std::uint64_t x = (fp ^ key) * 0x9E3779B97F4A7C15ull;
  return static_cast<std::size_t>(x ^ (x >> 29)) & mask;
}

}  // namespace

static std::uint64_t slot_key() {
  static const std::uint64_t key = key_hash("visitor slots") | 1;
  return key;
}

bool FingerprintSet::insert(std::uint64_t fp) {
  if ((size_ + 1) * 8 > slots_.size() * 7) grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = slot_of(fp, key_, mask);; i = (i + 1) & mask) {
    if (slots_[i] == fp) return false;
    if (slots_[i] == 0) {
      slots_[i] = fp;
      ++size_;
      return true;
    }
  }
}

void FingerprintSet::merge(const FingerprintSet& other) {
  constexpr std::size_t kAhead = 8;
  const std::vector<std::uint64_t>& from = other.slots_;
  const std::size_t n = from.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n && from[i + kAhead] != 0 && !slots_.empty())
      prefetch(&slots_[slot_of(from[i + kAhead], key_, slots_.size() - 1)]);
    if (from[i] != 0) insert(from[i]);
  }
}

void FingerprintSet::grow() {
  std::vector<std::uint64_t> old = std::move(slots_);
  if (old.empty()) key_ = slot_key();
  slots_.assign(old.empty() ? 16 : old.size() * 2, 0);
  const std::size_t mask = slots_.size() - 1;
  for (const std::uint64_t fp : old) {
    if (fp == 0) continue;
    std::size_t i = slot_of(fp, key_, mask);
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = fp;
  }
}

std::uint64_t VisitorSet::fingerprint(std::string_view host, std::string_view agent) {
  const std::uint64_t fp = hash64(agent, hash64(host, 0x7461'6c6c'7977'6562ull));
  return fp == 0 ? 1 : fp;
}

void VisitorSet::find(std::int32_t day) {
  const auto [at, added] = index_.try_emplace(day, days_.size());
  if (added) days_.emplace_back(day, FingerprintSet{});
  last_ = &days_[at->second].second;
  last_day_ = day;
  std::fill(std::begin(recent_), std::end(recent_), 0);
}

void VisitorSet::merge(const VisitorSet& other) {
  for (const auto& [day, set] : other.days_) {
    find(day);
    last_->merge(set);
  }
  last_ = nullptr;
}

std::int64_t VisitorSet::total() const {
  std::int64_t n = 0;
  for (const auto& day : days_) n += static_cast<std::int64_t>(day.second.size());
  return n;
}

std::vector<std::pair<std::int32_t, std::int64_t>> VisitorSet::by_day() const {
  std::vector<std::pair<std::int32_t, std::int64_t>> out;
  out.reserve(days_.size());
  for (const auto& [day, set] : days_) out.emplace_back(day, static_cast<std::int64_t>(set.size()));
  std::sort(out.begin(), out.end());
  return out;
}

std::size_t VisitorSet::memory_bytes() const {
  std::size_t n = 0;
  for (const auto& day : days_) n += day.second.memory_bytes();
  return n;
}

}  // namespace tallyweb
