#include "tables/request_table.h"

#include <algorithm>
#include <vector>

#include "parse/entry.h"
#include "time/calendar.h"
#include "util/platform.h"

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

std::int64_t FileSizeCache::file_size(std::string_view path, std::string_view root_directory,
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

}  // namespace tallyweb
