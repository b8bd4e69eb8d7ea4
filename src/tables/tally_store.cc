#include "tables/tally_store.h"

#include <algorithm>

#include "log/entry.h"

namespace tallyweb {

bool TallyStore::add(std::string_view key, TimeCount time, std::int64_t bytes) {
  auto found = records_.find(key);
  if (found != records_.end()) {
    TallyRecord& record = found->second;
    record.last_access = time;
    record.requests = saturating_add(record.requests, 1);
    record.bytes = saturating_add(record.bytes, bytes);
    return false;
  }
  records_.emplace(std::string(key), TallyRecord{time, 1, bytes, bytes});
  return true;
}

const TallyRecord* TallyStore::find(std::string_view key) const {
  auto found = records_.find(key);
  return found == records_.end() ? nullptr : &found->second;
}

std::vector<TallyStore::Row> TallyStore::ascending() const {
  std::vector<Row> rows;
  rows.reserve(records_.size());
  for (const auto& [key, record] : records_) rows.push_back({key, &record});
  // string_view compares as char_traits<char>, which orders bytes as unsigned.
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.key < b.key; });
  return rows;
}

int ndigits(std::int64_t v) {
  int digits = 1;
  while (v >= 10 || v <= -10) {
    v /= 10;
    ++digits;
  }
  return digits;
}

}  // namespace tallyweb
