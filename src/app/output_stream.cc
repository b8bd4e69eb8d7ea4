/*
 * Provides a stdio stream over a descriptor that remembers why its first write failed, and fills
 * standard descriptors that were closed at start.
 */
#include "app/output_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tallyweb {

// The stream keeps this object's address, so the object must stay in place while the stream is
// open.
DescriptorStream::DescriptorStream(int descriptor) : descriptor_(descriptor) {
  cookie_io_functions_t functions{};
  functions.write = [](void* cookie, const char* data, std::size_t size) -> ssize_t {
    return write_out(cookie, data, size);
  };
  // Closing the stream leaves the descriptor itself open.
  functions.close = [](void*) { return 0; };
  file_ = fopencookie(this, "w", functions);
}

DescriptorStream::~DescriptorStream() {
  if (file_) std::fclose(file_);
}

// Writes all of `data`; on a failure returns what was written before it
// (stdio takes a short count as the error) and keeps the first cause.
long DescriptorStream::write_out(void* cookie, const char* data, std::size_t size) {
  auto& self = *static_cast<DescriptorStream*>(cookie);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t wrote = ::write(self.descriptor_, data + done, size - done);
    if (wrote > 0) {
      done += static_cast<std::size_t>(wrote);
    } else if (wrote < 0 && errno == EINTR) {
      continue;
    } else {
      // A write of zero bytes sets no errno, so ENOSPC stands in.
      if (self.first_error_ == 0) self.first_error_ = wrote < 0 ? errno : ENOSPC;
      break;
    }
  }
  return static_cast<long>(done);
}

void occupy_closed_standard_descriptors() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    // Opened in the opposite direction, so that using the descriptor fails instead of seeming to
    // work.
    const int opened = ::open("/dev/null", descriptor == 0 ? O_WRONLY : O_RDONLY);
    if (opened >= 0 && opened != descriptor) {
      ::dup2(opened, descriptor);
      ::close(opened);
    }
  }
}

}  // namespace tallyweb
