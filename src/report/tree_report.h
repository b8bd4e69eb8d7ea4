// The directory tree report.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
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
  // A prefix is listed once, at the first path in path order that reaches
  // it, which is the order the tree made its nodes in; a prefix passed over
  // there (with "..", a "." token, or not a directory under the root) is
  // passed over for good, and the file system is asked about each once.
  // ".." cannot span a slash, so a prefix holds ".." when one of its tokens
  // does.
  constexpr std::uint32_t kDotDot = 0x80000000u;
  std::vector<std::uint32_t> depth_of(tree.node_count(), 0);  // with kDotDot
  // The text of the prefix last asked about, and where each of its
  // prefixes ends in it.
  std::string joined(root.directory);
  std::vector<std::uint32_t> chain;
  std::vector<std::size_t> chain_end;
  const auto nodes = static_cast<std::uint32_t>(tree.node_count());
  for (std::uint32_t id = 1; id < nodes; ++id) {
    const DirectoryTree::Node& n = tree.node_in_order(id);
    const std::string_view token = n.token();
    const std::uint32_t above = depth_of[n.parent];
    const bool dot_dot = (above & kDotDot) != 0 || token.find("..") != std::string_view::npos;
    const std::uint32_t depth = (above & ~kDotDot) + 1;
    depth_of[id] = depth | (dot_dot ? kDotDot : 0);
    if (dot_dot || token == ".") continue;
    if (root.usable) {
      // Nodes mostly come just below the prefix before them.
      const std::size_t parents = depth - 1;
      if (parents > chain.size() || (parents > 0 && chain[parents - 1] != n.parent)) {
        chain.clear();
        for (std::uint32_t at = n.parent; at != DirectoryTree::kRoot; at = tree.node(at).parent)
          chain.push_back(at);
        std::reverse(chain.begin(), chain.end());
        joined.assign(root.directory);
        chain_end.clear();
        for (const std::uint32_t at : chain) {
          joined.push_back('/');
          joined.append(tree.node(at).token());
          chain_end.push_back(joined.size());
        }
      }
      chain.resize(parents);
      chain_end.resize(parents);
      joined.resize(parents == 0 ? root.directory.size() : chain_end.back());
      joined.push_back('/');
      joined.append(token);
      chain.push_back(id);
      chain_end.push_back(joined.size());
      if (!root.platform->is_directory(joined)) continue;
    }
    if (!visit(static_cast<std::int64_t>(depth), token, n)) return;
  }
}

// Told of each listed prefix: its depth (1 for a first-level prefix), its
// last token and its totals (requests, bytes and newest of the node).
using PrefixVisit =
    std::function<bool(std::int64_t depth, std::string_view token, const DirectoryTree::Node&)>;

// The same walk as for_each_listed_prefix, from the paths alone when every
// one is plain (see plain_tree_path), without building the tree: each
// prefix's totals are summed from the paths under it as it is listed, which
// come together in path order, and nothing is held but the prefixes of the
// path at hand and, for each path, how many bytes it shares with the one
// before. The totals, the order and the skips are those of the tree's walk.
// False, having visited nothing, when a path is not plain.
bool walk_plain_prefixes(const TallyStore& paths, const TreeRoot& root, const PrefixVisit& visit);

void print_tree_report(const ReportFrame& frame, const DirectoryTree& tree, const TreeRoot& root);

}  // namespace tallyweb
