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

const std::deque<DirectoryTree::Node>& DirectoryTree::nodes() const {
  if (built_) return nodes_;
  built_ = true;
  nodes_.push_back(Node{"", 0, kRoot, kNoNode, 0, 0, 0});  // the root, never indexed
  grow_index();
  // Each node's token is a view of the path key that first reached it:
  // a prefix costs one node, however long it is.
  const TallyStore& store = paths();
  std::uint32_t path = 0;
  store.for_each([&](std::string_view key, const TallyRecord& totals) {
    std::uint32_t at = kRoot;
    for_each_token(key, [&](std::string_view token) {
      at = child_or_add(at, token);
      Node& n = nodes_[at];
      if (n.requests == 0 || totals.last_seq > store.record_at(n.newest).last_seq) n.newest = path;
      n.requests = saturating_add(n.requests, totals.requests);
      n.bytes = saturating_add(n.bytes, totals.bytes);
    });
    ++path;
  });
  return nodes_;
}

std::size_t DirectoryTree::stored_bytes() const {
  return nodes().size() * sizeof(Node) + index_.size() * sizeof(std::uint32_t);
}

}  // namespace tallyweb
