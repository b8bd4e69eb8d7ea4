// The directory tree report.
#pragma once

#include <cstdio>
#include <string_view>

#include "report/frame.h"
#include "tables/directory_tree.h"

namespace tallyweb {

class Platform;

// The root directory the tree is checked against: with a usable root only
// the prefixes that are directories under it are listed.
struct TreeRoot {
  bool usable = false;
  std::string_view directory;
  const Platform* platform = nullptr;
};

void print_tree_report(const ReportFrame& frame, const DirectoryTree& tree, const TreeRoot& root);

}  // namespace tallyweb
