#include "report/tree_report.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "report/writer.h"
#include "time/calendar.h"
#include "util/platform.h"

namespace tallyweb {

namespace {

std::string_view first_token(std::string_view path) {
  const std::size_t begin = path.find_first_not_of('/');
  if (begin == std::string_view::npos) return {};
  const std::size_t end = path.find('/', begin);
  return path.substr(begin, end == std::string_view::npos ? end : end - begin);
}

}  // namespace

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
  const std::vector<TallyStore::Row> paths = tree.paths().ascending();
  std::int64_t most_requests = 0;
  std::int64_t most_bytes = 0;
  std::string prefix;
  for (const TallyStore::Row& row : paths) {
    const std::string_view token = first_token(row.key);
    if (token.empty()) continue;
    prefix.assign(1, '/');
    prefix.append(token);
    const TallyRecord& totals = *tree.directory_totals().find(prefix);
    most_requests = std::max(most_requests, totals.requests);
    most_bytes = std::max(most_bytes, totals.bytes);
  }
  const int count_width = ndigits(most_requests);
  const int byte_width = ndigits(most_bytes);

  // A prefix is listed once, at the first path that reaches it. Prefixes
  // found not to be directories under the root are remembered too, so each
  // is asked of the file system once.
  std::unordered_set<const TallyRecord*> printed;
  std::unordered_set<const TallyRecord*> not_directory;
  std::string joined;
  for (const TallyStore::Row& row : paths) {
    prefix.clear();
    std::int64_t depth = 0;
    for_each_token(row.key, [&](std::string_view token) {
      prefix.push_back('/');
      prefix.append(token);
      ++depth;
      const TallyRecord* totals = tree.directory_totals().find(prefix);
      if (totals == nullptr || printed.contains(totals)) return;
      if (prefix.find("..") != std::string::npos) return;
      if (token == ".") return;
      if (root.usable) {
        if (not_directory.contains(totals)) return;
        joined.assign(root.directory);
        joined.append(prefix);
        if (!root.platform->is_directory(joined)) {
          not_directory.insert(totals);
          return;
        }
      }
      printed.insert(totals);

      put_aligned(out, totals->requests, count_width);
      put(out, " : ");
      if (totals->last_access == -1)
        put(out, "xx/xx/xx");
      else
        put(out, time_count_date_text(totals->last_access).view());
      put(out, " : ");
      if (frame.byte_statistics) {
        put_aligned(out, totals->bytes, byte_width);
        put(out, " : ");
      }
      put_blanks(out, 2 * (depth - 1));
      if (root.usable) put(out, '/');
      put_text(out, html, token);
      put(out, '\n');
    });
  }
}

}  // namespace tallyweb
