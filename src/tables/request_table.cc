#include "tables/request_table.h"

#include <algorithm>
#include <vector>

#include "parse/entry.h"
#include "app/context.h"
#include "util/platform.h"
#include "time/calendar.h"
#include "report/writer.h"
#include "report/report_document.h"

namespace tallyweb {


namespace {

bool has_parent_segment(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// Whether root and path joined with nothing between them name something
// inside the root: a ".." segment climbs out of it, and a path without a
// leading slash after a root without a trailing one runs on into a sibling
// name (/srv/www + "-old/x" is /srv/www-old/x).
bool stays_under_root(std::string_view path, std::string_view root) {
  if (has_parent_segment(path)) return false;
  if (!root.empty() && root.back() != '/' && !path.empty() && path.front() != '/') return false;
  return true;
}

}  // namespace

std::int64_t FileSizeCache::file_size(std::string_view path, const std::string& root_directory,
                                      const Platform& platform) {
  if (auto found = sizes_.find(path); found != sizes_.end()) return found->second;
  std::int64_t size = 0;
  if (stays_under_root(path, root_directory)) {
    // The joined path is used in full, however long: cutting it would
    // query some other file, while a path the system cannot take simply
    // fails the query and counts 0 like a missing file.
    std::string joined;
    joined.reserve(root_directory.size() + path.size());
    joined.append(root_directory).append(path);
    // Only a regular file has a size that was served: a directory's status
    // size is the file system's bookkeeping (4096 and the like), not the
    // bytes of the page a server sends for it.
    if (auto status = platform.file_status(joined); status && status->is_regular)
      size = status->size;
  }
  sizes_.emplace(std::string(path), size);
  return size;
}

namespace {

using Field = ListOrder::Field;

// The count and date orders list full ties with the greater path first; the
// byte and size orders break ties by ascending path. The first row serves
// for an unknown word.
constexpr SortChoice kRequestOrders[] = {
    {"REQACCESS", "number of requests,", {Field::kRequests, Field::kLastAccess, 2, false}},
    {"REQUEST", "request name,", {Field::kRequests, Field::kRequests, 0, true}},
    {"REQDATE", "last access date,", {Field::kLastAccess, Field::kRequests, 2, false}},
    {"REQBYTES", "byte traffic,", {Field::kBytes, Field::kBytes, 1, true}},
    {"REQFILE", "file size,", {Field::kAux, Field::kAux, 1, true}},
};

// Longest request text a line shows; with eight-character dates the line
// stays within 79 characters.
std::size_t request_room(int count_width, int extra) {
  const int room = 65 - count_width - extra;
  return room > 0 ? static_cast<std::size_t>(room) : 0;
}

}  // namespace

void print_request_report(const RunContext& run, std::FILE* out) {
  const RunSettings& s = run.settings;
  const bool html = s.html_output;
  const SortChoice& choice = sort_choice(kRequestOrders, s.request_sort);

  std::vector<ListRow> rows;
  rows.reserve(run.requests.store().size());
  std::int64_t most_requests = 0;
  std::int64_t most_bytes = 0;
  std::int64_t largest_file = 0;
  for (const TallyStore::Row& row : run.requests.store().ascending()) {
    rows.push_back(
        {row.key, row.record, static_cast<std::uint32_t>(rows.size()), row.record->first_bytes});
    most_requests = std::max(most_requests, row.record->requests);
    most_bytes = std::max(most_bytes, row.record->bytes);
    largest_file = std::max(largest_file, row.record->first_bytes);
  }
  const auto unique_requests = static_cast<std::int64_t>(rows.size());
  sort_list_rows(rows, choice.order);
  const int count_width = ndigits(most_requests);
  const int byte_width = ndigits(most_bytes);
  const int file_width = ndigits(largest_file);
  const std::size_t room =
      request_room(count_width, s.byte_statistics ? byte_width + file_width + 6 : 0);

  print_list_report_head(
      s, out, run.totals.first_time, run.totals.last_time,
      "<a name=\"request\"><h2>HTTP Server Request Statistics", "HTTP Server Request Statistics\n",
      std::string("Sorted by ")
          .append(choice.sorted_by)
          .append(" ")
          .append(std::to_string(unique_requests))
          .append(" unique requests.\n"),
      s.byte_statistics ? "# of requests : Last Access (M/D/Y) : Bytes/File : Request\n"
                        : "# of requests : Last Access (M/D/Y) : Request\n");

  TopLimit limit(s.top_lines);
  for (const ListRow& row : rows) {
    if (!limit.admit()) break;
    const TallyRecord& record = *row.record;
    put_aligned(out, record.requests, count_width);
    put(out, " : ");
    put(out, time_count_date_text(record.last_access).view());
    put(out, " : ");
    if (s.byte_statistics) {
      put_aligned(out, record.bytes, byte_width);
      put(out, " / ");
      put_aligned(out, record.first_bytes, file_width);
      put(out, " : ");
    }
    // Cut on the raw text, so an escaped character never counts as several.
    put_text(out, html, row.key.substr(0, room));
    put(out, '\n');
  }
}

}  // namespace tallyweb
