// The accumulating store behind the host, request, domain and path tables,
// and the listing conventions the list reports share.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tables/string_table.h"
#include "time/calendar.h"

namespace tallyweb {

struct TallyRecord {
  TimeCount last_access = 0;   // time of the most recently added entry
  std::int64_t requests = 0;
  std::int64_t bytes = 0;
  std::int64_t first_bytes = 0;  // byte count of the first entry
};

class TallyStore {
 public:
  // Counts one entry under `key`: the newest time replaces the last access
  // (even when it is older). True when the key was new.
  bool add(std::string_view key, TimeCount time, std::int64_t bytes);
  const TallyRecord* find(std::string_view key) const;
  std::size_t size() const { return records_.size(); }

  struct Row {
    std::string_view key;  // valid as long as the store
    const TallyRecord* record;
  };
  // Every key in ascending order, bytes compared as unsigned values.
  std::vector<Row> ascending() const;

 private:
  StringTable<TallyRecord> records_;
};

// Decimal digits of v (1 for 0 to 9; a minus sign is not counted).
int ndigits(std::int64_t v);

// The top-N limit of a list report: 0 lists all, N > 0 the first N, a
// negative N none.
class TopLimit {
 public:
  explicit TopLimit(int top_lines) : top_lines_(top_lines) {}
  // True when the next entry may be printed; counts it.
  bool admit() {
    if (top_lines_ == 0) return true;
    return printed_++ < top_lines_;
  }

 private:
  int top_lines_;
  std::int64_t printed_ = 0;
};

}  // namespace tallyweb
