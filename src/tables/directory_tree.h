// The directory tree: every path prefix of the requests, listed once in
// path order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "tables/string_table.h"
#include "tables/tally_store.h"

namespace tallyweb {

// Calls `visit` with each non-empty run of characters between slashes.
template <class Visit>
void for_each_token(std::string_view path, Visit visit) {
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (end > at) visit(path.substr(at, end - at));
    at = end + 1;
  }
}

class DirectoryTree {
 public:
  // Counts one entry under its path and under each path prefix: /a, /a/b
  // and so on, built from the non-empty runs between slashes, so //a and a/
  // both count under /a and a lone slash under no prefix.
  void add_path(std::string_view path, TimeCount time, std::int64_t bytes);
  const TallyStore& paths() const { return shared_paths_ ? *shared_paths_ : paths_; }
  // Takes the paths from another table keyed by the same request paths and
  // fed the same entries (the request table), instead of counting them again.
  void share_paths(const TallyStore* paths) { shared_paths_ = paths; }
  // Totals per prefix. A prefix holds every entry of its longer prefixes,
  // so the largest totals are always those of a first-level prefix. They are
  // summed from the paths' totals when first asked for, after reading,
  // rather than once per prefix of every entry.
  const TallyStore& directory_totals() const;

 private:
  TallyStore paths_;
  const TallyStore* shared_paths_ = nullptr;
  mutable TallyStore directory_totals_;
  mutable bool totals_built_ = false;
};

}  // namespace tallyweb
