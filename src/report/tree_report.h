// The directory tree report.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "report/frame.h"
#include "tables/directory_tree.h"
#include "util/platform.h"

namespace tallyweb {

// The root directory the tree is checked against: with a usable root only
// the prefixes that are directories under it are listed.
struct TreeRoot {
  bool usable = false;
  std::string_view directory;
  const Platform* platform = nullptr;
};

// Visits the prefixes the tree report lists, in its order, as
// visit(depth, token, node) with depth 1 for a first-level prefix; a visit
// that returns false ends the walk. A prefix is listed once, at the first
// path that reaches it; a prefix passed over there (with "..", a "." token,
// or not a directory under the root) is passed over for every path, so each
// prefix is looked at once, and the file system is asked about each once.
template <class Visit>
void for_each_listed_prefix(const DirectoryTree& tree, const TreeRoot& root, Visit&& visit) {
  const std::vector<TallyStore::Row> paths = tree.paths().ascending();
  std::vector<bool> seen(tree.node_count());
  std::string prefix;
  std::string joined;
  bool go_on = true;
  for (const TallyStore::Row& row : paths) {
    prefix.clear();
    std::int64_t depth = 0;
    std::uint32_t at = DirectoryTree::kRoot;
    // ".." cannot span a slash, so a prefix holds ".." when one of its
    // tokens does.
    bool dot_dot = false;
    for_each_token(row.key, [&](std::string_view token) {
      prefix.push_back('/');
      prefix.append(token);
      ++depth;
      at = tree.child(at, token);
      dot_dot = dot_dot || token.find("..") != std::string_view::npos;
      if (!go_on || seen[at]) return;
      seen[at] = true;
      if (dot_dot) return;
      if (token == ".") return;
      if (root.usable) {
        joined.assign(root.directory);
        joined.append(prefix);
        if (!root.platform->is_directory(joined)) return;
      }
      go_on = visit(depth, token, tree.node(at));
    });
    if (!go_on) return;
  }
}

void print_tree_report(const ReportFrame& frame, const DirectoryTree& tree, const TreeRoot& root);

}  // namespace tallyweb
