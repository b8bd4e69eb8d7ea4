#include "report/tree_report.h"

#include <algorithm>
#include <string>
#include <vector>

#include "report/writer.h"
#include "time/calendar.h"
#include "util/platform.h"

namespace tallyweb {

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
  OutBlock block(out);
  for (std::uint32_t id = 1; id < tree.node_count(); ++id) {
    const DirectoryTree::Node& n = tree.node(id);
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
  }
}

}  // namespace tallyweb
