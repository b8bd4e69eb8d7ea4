#include "report/tree_report.h"

#include <algorithm>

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

  for_each_listed_prefix(
      tree, root, [&](std::int64_t depth, std::string_view token, const DirectoryTree::Node& n) {
        put_aligned(out, n.requests, count_width);
        put(out, " : ");
        const TimeCount last_access = tree.paths().record_at(n.newest).last_access;
        if (last_access == -1)
          put(out, "xx/xx/xx");
        else
          put(out, time_count_date_text(last_access).view());
        put(out, " : ");
        if (frame.byte_statistics) {
          put_aligned(out, n.bytes, byte_width);
          put(out, " : ");
        }
        put_blanks(out, 2 * (depth - 1));
        if (root.usable) put(out, '/');
        put_text(out, html, token);
        put(out, '\n');
        return true;
      });
}

}  // namespace tallyweb
