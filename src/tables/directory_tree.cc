#include "tables/directory_tree.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "time/calendar.h"

namespace tallyweb {


void DirectoryTree::add_path(std::string_view path, TimeCount time, std::int64_t bytes) {
  paths_.add(path, time, bytes);
  if (totals_built_) {
    directory_totals_ = TallyStore();
    totals_built_ = false;
  }
}

const TallyStore& DirectoryTree::directory_totals() const {
  if (totals_built_) return directory_totals_;
  totals_built_ = true;
  // Prefixes are kept whole however long the path: a cut prefix would count
  // different directories as one.
  std::string prefix;
  paths().for_each([&](std::string_view path, const TallyRecord& totals) {
    prefix.clear();
    for_each_token(path, [&](std::string_view token) {
      prefix.push_back('/');
      prefix.append(token);
      directory_totals_.merge(prefix, totals);
    });
  });
  return directory_totals_;
}

}  // namespace tallyweb
