// The directory tree: every path prefix of the requests, listed once in
// path order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "tables/tally_store.h"
#include "util/prefetch.h"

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

// A path whose every token follows one slash: a leading slash, no doubled
// slash (a trailing one is fine). A path of slashes only reaches no prefix.
// Under a prefix P/t of plain paths come P/t itself and the paths that
// begin with P/t/, which sort together but for those that continue P/t with
// a byte below the slash (P/t!x), which sort between P/t and P/t/.
bool plain_tree_path(std::string_view path);

class DirectoryTree {
 public:
  // The request paths with their totals: those of another table fed the
  // same entries (the request table), not counted a second time; none
  // until one is shared.
  const TallyStore& paths() const { return shared_paths_ ? *shared_paths_ : paths_; }
  // Takes the paths from `paths`, to be read once they are all counted. An
  // entry counts under its path and under each path prefix: /a, /a/b and so
  // on, built from the non-empty runs between slashes, so //a and a/ both
  // count under /a and a lone slash under no prefix.
  void share_paths(const TallyStore* paths) { shared_paths_ = paths; }
  // Adds the paths of a tree fed a later part of the same log; the prefix
  // tree is built again from the merged paths when next asked for. A tree
  // that shares its paths takes nothing: the table it shares is merged.
  void merge_later(const DirectoryTree& later);
  // The prefix tree with its totals, built from the paths' totals when
  // first asked for, after reading, rather than once per prefix of every
  // entry. A prefix holds every entry of its longer prefixes, so the
  // largest totals are always those of a first-level prefix.
  struct Node {
    std::string_view token() const { return {token_data, token_size}; }
    const char* token_data;  // the last token, in a path key of paths()
    std::uint32_t token_size;
    std::uint32_t parent;       // the node of the prefix one token shorter
    std::uint32_t first_child;  // the first node made under it, or kNoNode
    std::uint32_t newest;       // the path (paths().record_at) of the newest entry
    std::int64_t requests;
    std::int64_t bytes;
  };
  static constexpr std::uint32_t kRoot = 0;  // the empty prefix
  // The node of the prefix made of `parent`'s prefix and `token`, or
  // kNoNode.
  static constexpr std::uint32_t kNoNode = 0xFFFFFFFF;
  std::uint32_t child(std::uint32_t parent, std::string_view token) const;
  const Node& node(std::uint32_t id) const { return nodes()[id]; }
  // The same, for reading the nodes in their order: the tokens and newest
  // paths lie all over the path store, and a node's some ahead are fetched
  // meanwhile (with TallyStore::in_order, 11% off -M -dt on 2M distinct
  // paths).
  const Node& node_in_order(std::uint32_t id) const {
    constexpr std::uint32_t kAhead = 16;
    if (id + kAhead < node_count()) {
      const Node& ahead = node(id + kAhead);
      prefetch(ahead.token_data);
      paths().prefetch_record(ahead.newest);
    }
    return node(id);
  }
  std::size_t node_count() const { return nodes().size(); }
  // Bytes the prefix tree holds: its nodes and its index. Each prefix costs
  // the same few bytes however long it is, since its text is the path's.
  std::size_t stored_bytes() const;

 private:
  const std::deque<Node>& nodes() const;
  void forget_nodes();
  std::uint32_t child_or_add(std::uint32_t parent, std::string_view token) const;
  std::uint32_t find_child(std::uint32_t parent, std::string_view token, std::size_t hash) const;
  void grow_index() const;
  // Indexes every node made so far (the plain build makes none).
  void index_nodes() const;
  std::uint32_t add_node(std::uint32_t parent, std::string_view token) const;
  // Builds the nodes from plain paths (see nodes()); false, part-way, at the
  // first path that is not plain.
  bool build_plain(const std::vector<std::uint32_t>& order,
                   std::vector<std::uint32_t>& chain) const;
  void count_into(std::uint32_t id, std::uint32_t path, const TallyRecord& totals) const;

  TallyStore paths_;
  const TallyStore* shared_paths_ = nullptr;
  mutable std::deque<Node> nodes_;
  // Open addressing over the ids plus one (0 is empty) of the nodes that
  // are not the first child of their parent, a power-of-two count, at most
  // three quarters full.
  mutable std::vector<std::uint32_t> index_;
  mutable std::size_t indexed_ = 0;
  mutable bool built_ = false;
};

}  // namespace tallyweb
