#include "util/platform.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tallyweb {

std::time_t Platform::current_time() const { return std::time(nullptr); }

std::tm Platform::local_time(std::time_t when) const {
  std::tm broken{};
  localtime_r(&when, &broken);
  return broken;
}

std::optional<FileStatus> Platform::file_status(const std::string& path) const {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileStatus{S_ISDIR(info.st_mode), S_ISREG(info.st_mode),
                    static_cast<std::int64_t>(info.st_size)};
}

std::optional<LinkStatus> Platform::link_status(const std::string& path) const {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  FileKind kind = FileKind::kOther;
  if (S_ISREG(info.st_mode))
    kind = FileKind::kRegular;
  else if (S_ISDIR(info.st_mode))
    kind = FileKind::kDirectory;
  else if (S_ISLNK(info.st_mode))
    kind = FileKind::kSymbolicLink;
  else if (S_ISFIFO(info.st_mode))
    kind = FileKind::kFifo;
  else if (S_ISCHR(info.st_mode))
    kind = FileKind::kCharacterDevice;
  return LinkStatus{kind, static_cast<std::int64_t>(info.st_size)};
}

std::optional<std::string> Platform::read_link(const std::string& path) const {
  // The size lstat gives may be 0 (as in /proc) or stale: grow until the
  // whole target fits.
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

std::optional<std::string> Platform::resolve_path(const std::string& path) const {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string resolved(real);
  std::free(real);
  return resolved;
}

std::optional<OpenFileStatus> Platform::open_file_status(int fd) const {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return OpenFileStatus{S_ISDIR(info.st_mode), static_cast<std::uint64_t>(info.st_size),
                        static_cast<std::uint64_t>(info.st_dev),
                        static_cast<std::uint64_t>(info.st_ino)};
}

std::int64_t Platform::read_at(int fd, void* into, std::size_t size, std::uint64_t offset) const {
  for (;;) {
    const ssize_t got = ::pread(fd, into, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

bool Platform::seek(int fd, std::uint64_t offset) const {
  return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

FileHandle Platform::open_file(const std::string& path, const char* mode) const {
  return FileHandle(std::fopen(path.c_str(), mode));
}

FileHandle Platform::create_temp_file(std::string& path_template) const {
  const int fd = ::mkstemp(path_template.data());
  if (fd < 0) return nullptr;
  // mkstemp makes the file readable by its owner only.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  FileHandle file(::fdopen(fd, "wb"));
  if (!file) {
    const int cause = errno;
    ::close(fd);
    ::unlink(path_template.c_str());
    errno = cause;
  }
  return file;
}

bool Platform::rename_file(const std::string& from, const std::string& to) const {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool Platform::remove_file(const std::string& path) const { return ::unlink(path.c_str()) == 0; }

const Platform& system_platform() {
  static const Platform system;
  return system;
}

std::optional<std::string> Platform::reverse_lookup(std::uint32_t address) const {
  sockaddr_in socket_address{};
  socket_address.sin_family = AF_INET;
  socket_address.sin_addr.s_addr = address;
  char name[NI_MAXHOST];
  int status = getnameinfo(reinterpret_cast<const sockaddr*>(&socket_address),
                           sizeof socket_address, name, sizeof name, nullptr, 0, NI_NAMEREQD);
  if (status != 0) return std::nullopt;
  return std::string(name);
}

std::optional<std::string> Platform::reverse_lookup6(
    const std::array<unsigned char, 16>& address) const {
  sockaddr_in6 socket_address{};
  socket_address.sin6_family = AF_INET6;
  std::memcpy(&socket_address.sin6_addr, address.data(), address.size());
  char name[NI_MAXHOST];
  int status = getnameinfo(reinterpret_cast<const sockaddr*>(&socket_address),
                           sizeof socket_address, name, sizeof name, nullptr, 0, NI_NAMEREQD);
  if (status != 0) return std::nullopt;
  return std::string(name);
}

std::string Platform::local_time_text() const {
  std::tm broken = local_time(current_time());
  char text[80];
  std::size_t length = std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %p %Z %Y", &broken);
  return std::string(text, length);
}

bool Platform::is_directory(const std::string& path) const {
  auto status = file_status(path);
  return status && status->is_directory;
}

bool Platform::is_empty_file(const std::string& path) const {
  auto status = file_status(path);
  return !status || status->size == 0;
}

}  // namespace tallyweb
