// Decompression speed of a gzip log through zlib, libarchive's gzip filter
// and the LogInput reader (ISA-L): MB/s of text, best of three runs.
//   gzip_inflaters log.gz
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "read/decompress.h"

namespace {

constexpr std::size_t kBlock = 1 << 18;

long long with_zlib(int fd) {
  z_stream z{};
  inflateInit2(&z, 15 + 32);
  std::vector<unsigned char> in(kBlock), out(kBlock);
  long long total = 0;
  for (;;) {
    const ssize_t got = read(fd, in.data(), in.size());
    if (got <= 0) break;
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(got);
    while (z.avail_in > 0) {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      const int status = inflate(&z, Z_NO_FLUSH);
      total += static_cast<long long>(out.size() - z.avail_out);
      if (status == Z_STREAM_END) {
        inflateReset(&z);
      } else if (status != Z_OK && status != Z_BUF_ERROR) {
        return -1;
      }
    }
  }
  inflateEnd(&z);
  return total;
}

long long with_libarchive(int fd) {
  archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_raw(a);
  archive_read_open_fd(a, fd, kBlock);
  archive_entry* entry;
  archive_read_next_header(a, &entry);
  std::vector<char> out(kBlock);
  long long total = 0;
  for (la_ssize_t got; (got = archive_read_data(a, out.data(), out.size())) > 0;) total += got;
  archive_read_free(a);
  return total;
}

long long with_log_input(int fd) {
  tallyweb::LogInput input(fd);
  std::vector<char> out(kBlock);
  long long total = 0;
  for (std::ptrdiff_t got; (got = input.read(out.data(), out.size())) > 0;) total += got;
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gzip_inflaters log.gz\n");
    return 2;
  }
  const std::pair<const char*, std::function<long long(int)>> ways[] = {
      {"zlib inflate", with_zlib},
      {"libarchive gzip filter", with_libarchive},
      {"LogInput (ISA-L igzip)", with_log_input}};
  for (const auto& [name, way] : ways) {
    double best = 1e9;
    long long bytes = 0;
    for (int run = 0; run < 3; ++run) {
      const int fd = open(argv[1], O_RDONLY);
      const auto start = std::chrono::steady_clock::now();
      bytes = way(fd);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      close(fd);
      if (took.count() < best) best = took.count();
    }
    std::printf("%-24s %8.3f s %8.0f MB/s (%lld bytes of text)\n", name, best,
                static_cast<double>(bytes) / best / 1e6, bytes);
  }
}
