#include "tables/host_table.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "parse/entry.h"
#include "parse/numeric_host.h"
#include "time/calendar.h"
#include "util/ascii.h"
#include "util/platform.h"

namespace tallyweb {

void HostTable::add_host(std::string_view host, std::uint32_t hash, TimeCount time, bool recent,
                         std::int32_t day, std::int64_t bytes) {
  if (store_.add(host, hash, time, bytes)) {
    ++total_unique_hosts_;
    first_recent_.push_back(recent);
    first_day_.push_back(day);
    if (recent) ++new_unique_hosts_last_7_days_;
  }
}

HostTable::HostTable(TallyStore store, std::vector<bool> first_recent,
                     std::vector<std::int32_t> first_day)
    : store_(std::move(store)),
      first_recent_(std::move(first_recent)),
      first_day_(std::move(first_day)) {
  total_unique_hosts_ = static_cast<std::int64_t>(first_recent_.size());
  new_unique_hosts_last_7_days_ =
      static_cast<std::int64_t>(std::count(first_recent_.begin(), first_recent_.end(), true));
}

void HostTable::merge_later(HostTable&& later) {
  if (store_.size() == 0 && store_.adds() == 0) {
    *this = std::move(later);
  } else {
    merge_later(later);
  }
}

void HostShards::order_shard(unsigned shard) {
  std::vector<bool>& recent = first_recent_[shard];
  std::vector<std::int32_t>& day = first_day_[shard];
  hosts_.order_shard(shard, [&](const std::vector<std::uint32_t>& order) {
    std::vector<bool> moved(order.size());
    std::vector<std::int32_t> moved_days(order.size());
    for (std::size_t j = 0; j < order.size(); ++j) {
      moved[j] = recent[order[j]];
      moved_days[j] = day[order[j]];
    }
    recent = std::move(moved);
    day = std::move(moved_days);
  });
}

HostTable HostShards::gather(const SegmentStamps::OrderNumbers& order) {
  std::vector<bool> first_recent;
  std::vector<std::int32_t> first_day;
  TallyStore hosts = hosts_.gather(order, [&](unsigned shard, std::size_t i) {
    first_recent.push_back(first_recent_[shard][i]);
    first_day.push_back(first_day_[shard][i]);
  });
  first_recent_.assign(first_recent_.size(), {});
  first_day_.assign(first_day_.size(), {});
  return HostTable(std::move(hosts), std::move(first_recent), std::move(first_day));
}

bool HostTable::restore_host(std::string_view host, const TallyRecord& record,
                             std::int32_t first_day) {
  if (!store_.restore(host, record)) return false;
  first_recent_.push_back(false);
  first_day_.push_back(first_day);
  ++total_unique_hosts_;
  return true;
}

void HostTable::keep_only(const std::vector<std::uint32_t>& kept) {
  std::vector<bool> recent(kept.size());
  std::vector<std::int32_t> days(kept.size());
  std::int64_t kept_new = 0;
  for (std::size_t j = 0; j < kept.size(); ++j) {
    recent[j] = first_recent_[kept[j]];
    days[j] = first_day_[kept[j]];
    if (recent[j]) ++kept_new;
  }
  left_out_new_ = new_unique_hosts_last_7_days_ - kept_new;
  first_recent_ = std::move(recent);
  first_day_ = std::move(days);
  store_.keep_only(kept);
}

void HostTable::count_recent(std::int64_t today) {
  new_unique_hosts_last_7_days_ = left_out_new_;
  for (std::size_t i = 0; i < first_day_.size(); ++i) {
    const bool recent = first_day_[i] != kNoDay && day_within_last_week(first_day_[i], today);
    first_recent_[i] = recent;
    if (recent) ++new_unique_hosts_last_7_days_;
  }
}

void HostTable::merge_later(const HostTable& later) {
  store_.merge_later(later.store_, [&](std::size_t i) {
    const bool recent = later.first_recent_[i];
    ++total_unique_hosts_;
    first_recent_.push_back(recent);
    first_day_.push_back(later.first_day_[i]);
    if (recent) ++new_unique_hosts_last_7_days_;
  });
}

std::uint32_t ipv4_address(std::string_view text) {
  // The conversion reads a C string: an embedded NUL would let trailing
  // garbage pass, so such a text is rejected outright.
  if (text.find('\0') != std::string_view::npos) return INADDR_NONE;
  char small[64];
  if (text.size() < sizeof small) {
    std::memcpy(small, text.data(), text.size());
    small[text.size()] = '\0';
    return inet_addr(small);
  }
  return inet_addr(std::string(text).c_str());
}

std::uint32_t address_value(std::string_view text) {
  const std::uint32_t address = ipv4_address(text);
  unsigned char bytes[4];
  std::memcpy(bytes, &address, sizeof bytes);
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::string_view HostNameCache::lookup_host_name(std::string_view address,
                                                 const Platform& platform) {
  // Every answer is kept under the address text, a missing name as the
  // address itself: an unresolvable address would otherwise cost a resolver
  // time-out on every one of its lines.
  if (auto found = names_.find(address); found != names_.end()) return found->second;
  std::string name(address);
  std::optional<std::string> answer;
  if (host_kind(address) == HostKind::kIPv6) {
    if (const auto bytes = ipv6_bytes(address)) answer = platform.reverse_lookup6(*bytes);
  } else if (const std::uint32_t binary = ipv4_address(address); binary != INADDR_NONE) {
    // The all-ones value is also the conversion's failure value, so
    // 255.255.255.255 is never asked for.
    answer = platform.reverse_lookup(binary);
  }
  if (answer) {
    name = std::move(*answer);
    if (name.size() > kHostLimit) name.resize(kHostLimit);
    lowercase_in_place(name);
  }
  return names_.emplace(std::string(address), std::move(name)).first->second;
}

}  // namespace tallyweb
