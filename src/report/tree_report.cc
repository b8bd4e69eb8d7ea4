#include "report/tree_report.h"

#include <algorithm>

#include "report/row_printer.h"
#include "report/writer.h"
#include "time/calendar.h"
#include "util/numbers.h"
#include "util/platform.h"

namespace tallyweb {

namespace {

// Counts the path at `path` into `node` as the tree counts it (see
// DirectoryTree): the newest entry wins; of two equally new, the path added
// first.
void count_path(const TallyStore& paths, std::uint32_t path, DirectoryTree::Node& node) {
  const TallyRecord& totals = paths.record_at(path);
  if (node.requests == 0) {
    node.newest = path;
  } else {
    const std::int64_t newest = paths.record_at(node.newest).last_seq;
    if (totals.last_seq > newest || (totals.last_seq == newest && path < node.newest))
      node.newest = path;
  }
  node.requests = saturating_add(node.requests, totals.requests);
  node.bytes = saturating_add(node.bytes, totals.bytes);
}

// The depth each node is listed at when no root is checked (1 for a
// first-level prefix), or 0 for a node passed over, as for_each_listed_prefix
// walks them: a prefix with ".." in any of its tokens is not listed, nor one
// whose last token is "." (the prefixes under it are).
std::vector<std::uint32_t> listed_depths(const DirectoryTree& tree) {
  constexpr std::uint32_t kDotDot = 0x80000000u;
  const auto nodes = static_cast<std::uint32_t>(tree.node_count());
  std::vector<std::uint32_t> depth_of(nodes, 0);  // with kDotDot
  for (std::uint32_t id = 1; id < nodes; ++id) {
    const DirectoryTree::Node& n = tree.node(id);
    const std::string_view token = n.token();
    const std::uint32_t above = depth_of[n.parent];
    const bool dot_dot = (above & kDotDot) != 0 || token.find("..") != std::string_view::npos;
    depth_of[id] = ((above & ~kDotDot) + 1) | (dot_dot ? kDotDot : 0);
  }
  for (std::uint32_t id = 1; id < nodes; ++id) {
    const bool dot_dot = (depth_of[id] & kDotDot) != 0;
    if (!dot_dot && tree.node(id).token() == ".") depth_of[id] |= kDotDot;
  }
  for (std::uint32_t id = 1; id < nodes; ++id)
    if ((depth_of[id] & kDotDot) != 0) depth_of[id] = 0;
  return depth_of;
}

}  // namespace

bool walk_plain_prefixes(const TallyStore& paths, const TreeRoot& root, const PrefixVisit& visit) {
  const std::vector<std::uint32_t>& order = paths.ascending_order();
  const std::size_t count = order.size();
  // shared[i]: the bytes the path at place i of the order begins with that
  // the one before it begins with too.
  std::vector<std::uint32_t> shared(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view key = paths.key_at(order[i]);
    if (!plain_tree_path(key)) return false;
    if (i == 0) continue;
    const std::string_view before = paths.key_at(order[i - 1]);
    const std::size_t most = std::min(key.size(), before.size());
    std::size_t same = 0;
    while (same < most && key[same] == before[same]) ++same;
    shared[i] = static_cast<std::uint32_t>(same);
  }

  // The totals of the prefix made of the first `length` bytes of the path
  // at place `first`, the first path under it: that path, the paths after
  // it that begin with the prefix and a slash, and past those that
  // continue it with a byte below the slash, the rest of them.
  std::string slashed;
  const auto sum_under = [&](std::size_t first, std::size_t length, DirectoryTree::Node& node) {
    const std::string_view key = paths.key_at(order[first]);
    count_path(paths, order[first], node);
    bool below = key.size() > length;  // the paths so far begin with the prefix and a slash
    for (std::size_t at = first + 1; at < count; ++at) {
      const std::uint32_t listed = paths.in_order(order, at);
      if (below) {
        if (shared[at] <= length) return;
        count_path(paths, listed, node);
        continue;
      }
      // The path is the prefix itself: what follows begins with it or not.
      if (shared[at] < length) return;
      const std::string_view next = paths.key_at(listed);
      if (next[length] > '/') return;
      if (next[length] < '/') {
        slashed.assign(key.substr(0, length)).push_back('/');
        const auto found =
            std::partition_point(order.begin() + static_cast<std::ptrdiff_t>(at), order.end(),
                                 [&](std::uint32_t path) { return paths.key_at(path) < slashed; });
        if (found == order.end() || !paths.key_at(*found).starts_with(slashed)) return;
        at = static_cast<std::size_t>(found - order.begin());
      }
      below = true;
      count_path(paths, order[at], node);
    }
  };

  // As the tree is built from plain paths (see DirectoryTree): the
  // prefixes of the path before on `chain`, the prefixes a path ended at on
  // `ended`, and a number for each prefix, in the order they are made.
  struct Open {
    std::string_view token;
    std::uint64_t id;
    bool dot_dot;  // it or a prefix of it holds ".." (see for_each_listed_prefix)
  };
  struct Ended {
    std::string_view token;
    std::uint64_t id;
    std::uint64_t parent;
  };
  std::vector<Open> chain;
  std::vector<std::vector<Ended>> ended;
  std::uint64_t made = 0;  // the root is 0
  std::string joined;
  bool stopped = false;
  for (std::size_t i = 0; i < count && !stopped; ++i) {
    const std::string_view key = paths.key_at(paths.in_order(order, i));
    const char* const key_end = key.data() + key.size();
    std::uint64_t at = 0;
    std::size_t depth = 0;
    bool on_chain = true;
    for_each_token(key, [&](std::string_view token) {
      if (stopped) return;
      if (on_chain && depth < chain.size() && chain[depth].token == token) {
        at = chain[depth].id;
        ++depth;
        return;
      }
      on_chain = false;
      const bool last = token.data() + token.size() == key_end;
      std::uint64_t found = 0;
      if (depth < ended.size()) {
        std::vector<Ended>& earlier = ended[depth];
        while (!earlier.empty()) {
          const Ended& e = earlier.back();
          if (e.parent == at && token.starts_with(e.token)) break;
          earlier.pop_back();
        }
        if (!last && !earlier.empty() && earlier.back().token == token) found = earlier.back().id;
      }
      const bool dot_dot =
          (depth > 0 && chain[depth - 1].dot_dot) || token.find("..") != std::string_view::npos;
      const bool made_here = found == 0;
      if (made_here) {
        found = ++made;
        if (last) {
          if (ended.size() <= depth) ended.resize(depth + 1);
          ended[depth].push_back({token, found, at});
        }
      }
      at = found;
      chain.resize(depth);
      chain.push_back({token, found, dot_dot});
      ++depth;
      // A prefix is listed where it is made, with the totals of every path
      // under it.
      if (!made_here || dot_dot || token == ".") return;
      const auto length = static_cast<std::size_t>(token.data() + token.size() - key.data());
      if (root.usable) {
        joined.assign(root.directory).append(key.substr(0, length));
        if (!root.platform->is_directory(joined)) return;
      }
      DirectoryTree::Node node{token.data(),
                               static_cast<std::uint32_t>(token.size()),
                               DirectoryTree::kNoNode,
                               DirectoryTree::kNoNode,
                               0,
                               0,
                               0};
      sum_under(i, length, node);
      if (!visit(static_cast<std::int64_t>(depth), token, node)) stopped = true;
    });
  }
  return true;
}

void print_tree_report(const ReportFrame& frame, const DirectoryTree& tree, const TreeRoot& root) {
  std::FILE* out = frame.out;
  const bool html = frame.html;

  print_section_title(frame, "<a name=\"tree\"><h2>HTTP Server Tree Report", "\n",
                      "HTTP Server Tree Report\n");
  print_covers(frame);
  open_listing(frame);
  put(out, '\n');
  put(out, "# of Requests : Last Access (M/D/Y) : ");
  put(out, frame.byte_statistics ? "Bytes : Dir/File\n" : "Dir/File\n");
  print_ruler(frame);
  put(out, '\n');

  // The widths come from the largest totals of any prefix; those are the
  // totals of first-level prefixes, which contain all the others.
  std::int64_t most_requests = 0;
  std::int64_t most_bytes = 0;
  for (std::size_t id = 1; id < tree.node_count(); ++id) {
    const DirectoryTree::Node& n = tree.node(static_cast<std::uint32_t>(id));
    if (n.parent != DirectoryTree::kRoot) continue;
    most_requests = std::max(most_requests, n.requests);
    most_bytes = std::max(most_bytes, n.bytes);
  }
  const int count_width = ndigits(most_requests);
  const int byte_width = ndigits(most_bytes);

  const auto print_line = [&](OutBlock& block, std::uint32_t depth, std::string_view token,
                              const DirectoryTree::Node& n) {
    put_aligned(block, n.requests, count_width);
    put(block, " : ");
    const TimeCount last_access = tree.paths().record_at(n.newest).last_access;
    if (last_access == -1)
      put(block, "xx/xx/xx");
    else
      put(block, time_count_date_text(last_access).view());
    put(block, " : ");
    if (frame.byte_statistics) {
      put_aligned(block, n.bytes, byte_width);
      put(block, " : ");
    }
    put_blanks(block, 2 * (static_cast<std::int64_t>(depth) - 1));
    if (root.usable) put(block, '/');
    put_text(block, html, token);
    put(block, '\n');
  };
  if (root.usable) {
    // The file system is asked about the prefixes one at a time, in order.
    OutBlock block(out);
    for_each_listed_prefix(
        tree, root, [&](std::int64_t depth, std::string_view token, const DirectoryTree::Node& n) {
          print_line(block, static_cast<std::uint32_t>(depth), token, n);
          return true;
        });
    return;
  }
  // Without a root to ask, the lines of a large tree are written in blocks
  // side by side: each node's depth is known first.
  const std::vector<std::uint32_t> depths = listed_depths(tree);
  print_rows(out, depths.size() - 1, [&](OutBlock& block, std::size_t row) {
    const auto id = static_cast<std::uint32_t>(row + 1);
    if (depths[id] == 0) return;
    const DirectoryTree::Node& n = tree.node_in_order(id);
    print_line(block, depths[id], n.token(), n);
  });
}

}  // namespace tallyweb
