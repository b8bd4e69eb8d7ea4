#include "tables/directory_tree.h"

#include <algorithm>
#include <vector>

#include "tables/key_hash.h"
#include "time/calendar.h"
#include "util/numbers.h"

namespace tallyweb {

namespace {

// The slot bits of a prefix: the run's keyed hash of its last token with
// its parent's id, mixed in every bit by MurmurHash3's finalizer, so that
// equal names in different directories land far apart.
std::size_t node_hash(std::uint32_t parent, std::string_view token) {
  std::uint64_t h = key_hash(token) ^ (std::uint64_t{parent} * 0x9E3779B97F4A7C15u);
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDu;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53u;
  h ^= h >> 33;
  return static_cast<std::size_t>(h);
}

}  // namespace

void DirectoryTree::merge_later(const DirectoryTree& later) {
  if (shared_paths_ != nullptr) return;
  paths_.merge_later(later.paths());
  forget_nodes();
}

void DirectoryTree::forget_nodes() {
  if (built_) {
    nodes_.clear();
    index_.clear();
    indexed_ = 0;
    built_ = false;
  }
}

void DirectoryTree::grow_index() const {
  index_.assign(index_.empty() ? 1024 : index_.size() * 2, 0);
  const std::size_t mask = index_.size() - 1;
  for (std::size_t id = 1; id < nodes_.size(); ++id) {
    const Node& n = nodes_[id];
    if (nodes_[n.parent].first_child == id) continue;  // found through its parent
    std::size_t i = node_hash(n.parent, n.token()) & mask;
    while (index_[i] != 0) i = (i + 1) & mask;
    index_[i] = static_cast<std::uint32_t>(id + 1);
  }
}

std::uint32_t DirectoryTree::find_child(std::uint32_t parent, std::string_view token,
                                        std::size_t hash) const {
  // Most prefixes have one child, made just after them: try it first.
  const std::uint32_t first = nodes_[parent].first_child;
  if (first == kNoNode) return kNoNode;
  if (nodes_[first].token() == token) return first;
  const std::size_t mask = index_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint32_t slot = index_[i];
    if (slot == 0) return kNoNode;
    const Node& n = nodes_[slot - 1];
    if (n.parent == parent && n.token() == token) return slot - 1;
  }
}

std::uint32_t DirectoryTree::child(std::uint32_t parent, std::string_view token) const {
  nodes();
  if (index_.empty()) index_nodes();
  const std::uint32_t first = nodes_[parent].first_child;
  if (first != kNoNode && nodes_[first].token() == token) return first;
  return find_child(parent, token, node_hash(parent, token));
}

std::uint32_t DirectoryTree::child_or_add(std::uint32_t parent, std::string_view token) const {
  const std::uint32_t first = nodes_[parent].first_child;
  if (first != kNoNode && nodes_[first].token() == token) return first;
  const std::size_t hash = node_hash(parent, token);
  if (first != kNoNode) {
    const std::uint32_t found = find_child(parent, token, hash);
    if (found != kNoNode) return found;
  }
  const auto id = static_cast<std::uint32_t>(nodes_.size());
  nodes_.push_back(
      Node{token.data(), static_cast<std::uint32_t>(token.size()), parent, kNoNode, 0, 0, 0});
  if (first == kNoNode) {
    nodes_[parent].first_child = id;  // found through its parent, not indexed
    return id;
  }
  if (++indexed_ * 4 > index_.size() * 3) {
    grow_index();  // places the new node too
  } else {
    const std::size_t mask = index_.size() - 1;
    std::size_t i = hash & mask;
    while (index_[i] != 0) i = (i + 1) & mask;
    index_[i] = id + 1;
  }
  return id;
}

bool plain_tree_path(std::string_view path) {
  if (path.find_first_not_of('/') == std::string_view::npos) return true;
  return path.front() == '/' && path.find("//") == std::string_view::npos;
}

void DirectoryTree::count_into(std::uint32_t id, std::uint32_t path,
                               const TallyRecord& totals) const {
  Node& n = nodes_[id];
  // The newest entry wins; of two equally new, the path added first.
  if (n.requests == 0) {
    n.newest = path;
  } else {
    const std::int64_t newest = paths().record_at(n.newest).last_seq;
    if (totals.last_seq > newest || (totals.last_seq == newest && path < n.newest)) n.newest = path;
  }
  n.requests = saturating_add(n.requests, totals.requests);
  n.bytes = saturating_add(n.bytes, totals.bytes);
}

std::uint32_t DirectoryTree::add_node(std::uint32_t parent, std::string_view token) const {
  const auto id = static_cast<std::uint32_t>(nodes_.size());
  nodes_.push_back(
      Node{token.data(), static_cast<std::uint32_t>(token.size()), parent, kNoNode, 0, 0, 0});
  if (nodes_[parent].first_child == kNoNode) nodes_[parent].first_child = id;
  return id;
}

void DirectoryTree::index_nodes() const {
  std::size_t indexed = 0;
  for (std::size_t id = 1; id < nodes_.size(); ++id)
    if (nodes_[nodes_[id].parent].first_child != id) ++indexed;
  std::size_t size = 1024;
  while (indexed * 4 > size * 3) size *= 2;
  index_.assign(size / 2, 0);  // grow_index doubles it
  grow_index();
  indexed_ = indexed;
}

const std::deque<DirectoryTree::Node>& DirectoryTree::nodes() const {
  if (built_) return nodes_;
  built_ = true;
  nodes_.push_back(Node{"", 0, kRoot, kNoNode, 0, 0, 0});  // the root, never indexed
  // The paths are taken in ascending order, so the nodes are made in the
  // order the tree lists them: at the first path that reaches each. Each
  // node's token is a view of that path's key: a prefix costs one node,
  // however long it is. A path that starts with the same tokens as the one
  // before finds those nodes on `chain` without a lookup.
  const TallyStore& store = paths();
  const std::vector<std::uint32_t>& order = store.ascending_order();
  std::vector<std::uint32_t> chain;
  if (!build_plain(order, chain)) {
    // A path that is not plain: start again, looking every prefix up.
    nodes_.resize(1);
    nodes_.front() = Node{"", 0, kRoot, kNoNode, 0, 0, 0};
    chain.clear();
    grow_index();
    for (const std::uint32_t path : order) {
      const TallyRecord& totals = store.record_at(path);
      std::uint32_t at = kRoot;
      std::size_t depth = 0;
      bool on_chain = true;
      for_each_token(store.key_at(path), [&](std::string_view token) {
        if (on_chain && depth < chain.size() && nodes_[chain[depth]].token() == token) {
          at = chain[depth];
        } else {
          on_chain = false;
          at = child_or_add(at, token);
          chain.resize(depth);
          chain.push_back(at);
        }
        ++depth;
        count_into(at, path, totals);
      });
    }
  }
  return nodes_;
}

bool DirectoryTree::build_plain(const std::vector<std::uint32_t>& order,
                                std::vector<std::uint32_t>& chain) const {
  // With plain paths, the paths under a prefix P/t are P/t itself and those
  // that begin with P/t/, and in ascending order these come together but
  // for the paths that continue P/t with a byte below the slash (P/t!x),
  // which sort between P/t and P/t/. So a token that is not on `chain` is a
  // new prefix unless a path ended at it earlier and the paths since then
  // all began with that path: `ended[depth]` keeps those prefixes at each
  // depth, each one's token beginning with the one's below it, and a prefix
  // that the current path does not begin with is dropped for good. Neither
  // needs the index, which is built only if child() is asked.
  const TallyStore& store = paths();
  std::vector<std::vector<std::uint32_t>> ended;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::uint32_t path = store.in_order(order, i);
    const TallyRecord& totals = store.record_at(path);
    const std::string_view key = store.key_at(path);
    if (!plain_tree_path(key)) return false;
    const char* const key_end = key.data() + key.size();
    std::uint32_t at = kRoot;
    std::size_t depth = 0;
    bool on_chain = true;
    for_each_token(key, [&](std::string_view token) {
      if (on_chain && depth < chain.size() && nodes_[chain[depth]].token() == token) {
        at = chain[depth];
      } else {
        on_chain = false;
        const bool last = token.data() + token.size() == key_end;
        std::uint32_t found = kNoNode;
        if (depth < ended.size()) {
          std::vector<std::uint32_t>& earlier = ended[depth];
          while (!earlier.empty()) {
            const Node& e = nodes_[earlier.back()];
            if (e.parent == at && token.starts_with(e.token())) break;
            earlier.pop_back();
          }
          if (!last && !earlier.empty() && nodes_[earlier.back()].token() == token)
            found = earlier.back();
        }
        if (found == kNoNode) {
          found = add_node(at, token);
          if (last) {
            if (ended.size() <= depth) ended.resize(depth + 1);
            ended[depth].push_back(found);
          }
        }
        at = found;
        chain.resize(depth);
        chain.push_back(at);
      }
      ++depth;
      count_into(at, path, totals);
    });
  }
  return true;
}

std::size_t DirectoryTree::stored_bytes() const {
  return nodes().size() * sizeof(Node) + index_.size() * sizeof(std::uint32_t);
}

}  // namespace tallyweb
