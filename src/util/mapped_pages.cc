#include "util/mapped_pages.h"

#include <sys/mman.h>

#include "util/refused_memory.h"

namespace tallyweb {

namespace {

// Anonymous zero-filled pages; a refusal goes to the new handler as operator
// new's would, and the mapping is asked for again when the handler returns.
void* map_pages(std::size_t bytes) {
  for (;;) {
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped != MAP_FAILED) return mapped;
    memory_refused();
  }
}

}  // namespace

MappedPages::MappedPages(std::size_t bytes) {
  if (bytes == 0) return;
  data_ = static_cast<char*>(map_pages(bytes));
  size_ = bytes;
}

void MappedPages::release() {
  if (data_ != nullptr) munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace tallyweb
