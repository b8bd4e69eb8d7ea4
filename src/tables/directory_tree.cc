#include "tables/directory_tree.h"

namespace tallyweb {

// STUB
void DirectoryTree::add_path(std::string_view, TimeCount, std::int64_t) {}
void print_tree_report(const RunContext&, std::FILE*) {}

}  // namespace tallyweb
