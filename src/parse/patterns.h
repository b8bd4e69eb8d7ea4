// Address and request patterns, and the small text tests shared by the
// pipeline and the tables.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "util/ascii.h"

namespace tallyweb {

// A comma-separated pattern list, split into items once for the per-line
// tests. An item against a text: "*" matches all; "*core*" anywhere,
// "*core" a suffix, "core*" a prefix, otherwise equality. Every '*' of the
// item is removed to form the core; empty items are passed over. "NONE"
// passes everything; a skip list drops the text at its first matching
// item, an only list keeps it at its first matching item and drops it when
// none matches.
class PatternList {
 public:
  PatternList() = default;
  explicit PatternList(std::string_view list);
  bool passes(std::string_view text, bool skip) const;

 private:
  enum class Kind { kAll, kContains, kSuffix, kPrefix, kEqual };
  struct Item {
    Kind kind;
    std::string core;
  };
  bool none_ = true;
  std::vector<Item> items_;
};

}  // namespace tallyweb
