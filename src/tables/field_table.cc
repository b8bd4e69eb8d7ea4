#include "tables/field_table.h"

namespace tallyweb {

void FieldTable::add(std::string_view value, std::uint32_t hash, TimeCount time,
                     std::int64_t bytes) {
  ++adds_;
  if (value.empty() || value == "-") {
    unknown_.requests = saturating_add_counts(unknown_.requests, 1);
    unknown_.bytes = saturating_add_counts(unknown_.bytes, bytes);
    if (unknown_.requests == 1) unknown_.first_bytes = bytes;
    unknown_.last_access = time;
    unknown_.last_seq = adds_;
    return;
  }
  total_with_value_ = saturating_add_counts(total_with_value_, 1);
  store_.add(value, hash, time, bytes);
}

void FieldTable::merge_later(const FieldTable& later) {
  store_.merge_later(later.store_);
  merge_counts_later(later);
}

void FieldTable::merge_counts_later(const FieldTable& later) {
  // The later part's entries come after all of this part's: their order
  // numbers are shifted past ours so the merge keeps the newest access.
  const std::int64_t shift = adds_;
  if (later.unknown_.requests > 0) {
    if (unknown_.requests == 0) unknown_.first_bytes = later.unknown_.first_bytes;
    unknown_.requests = saturating_add_counts(unknown_.requests, later.unknown_.requests);
    unknown_.bytes = saturating_add_counts(unknown_.bytes, later.unknown_.bytes);
    unknown_.last_access = later.unknown_.last_access;
    unknown_.last_seq = later.unknown_.last_seq + shift;
  }
  total_with_value_ = saturating_add_counts(total_with_value_, later.total_with_value_);
  adds_ += later.adds_;
}

StatusKey status_key(int status) {
  StatusKey key{};
  if (status <= 0 || status > 999) {
    key.text[0] = '-';
    key.size = 1;
    return key;
  }
  key.text[0] = static_cast<char>('0' + status / 100);
  key.text[1] = static_cast<char>('0' + status / 10 % 10);
  key.text[2] = static_cast<char>('0' + status % 10);
  key.size = 3;
  return key;
}

}  // namespace tallyweb
