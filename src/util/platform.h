// The services of the operating system that a run uses: the clock, local
// time, the files it opens by name, file status and the reverse address
// lookup. Tests substitute a fake.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "util/file_handle.h"

namespace tallyweb {

struct FileStatus {
  bool is_directory = false;
  bool is_regular = false;
  std::int64_t size = 0;
};

// What names a file open at a descriptor, whatever path opened it.
struct OpenFileStatus {
  bool is_directory = false;
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// What a name in the file system is, its symbolic links not followed.
enum class FileKind { kRegular, kDirectory, kSymbolicLink, kFifo, kCharacterDevice, kOther };

struct LinkStatus {
  FileKind kind = FileKind::kOther;
  std::int64_t size = 0;  // of a symbolic link, the length of its target
};

class Platform {
 public:
  virtual ~Platform() = default;
  // The system clock in whole seconds.
  virtual std::time_t current_time() const;
  // `when` broken down in the local time zone.
  virtual std::tm local_time(std::time_t when) const;
  // Status of the file at `path`, or nothing when the query fails.
  virtual std::optional<FileStatus> file_status(const std::string& path) const;
  // Status of the name `path` itself, a symbolic link not followed; nothing,
  // with errno set, when the query fails.
  virtual std::optional<LinkStatus> link_status(const std::string& path) const;
  // The target of the symbolic link at `path`, as the link holds it;
  // nothing, with errno set, when it cannot be read.
  virtual std::optional<std::string> read_link(const std::string& path) const;
  // `path` made absolute, with its symbolic links, "." and ".." resolved;
  // nothing, with errno set, when some part of it cannot be followed.
  virtual std::optional<std::string> resolve_path(const std::string& path) const;
  // The file at `path` opened as a stream in the fopen `mode` ("r", "rb",
  // "a+", "wb"); null, with errno set, when it cannot be opened.
  virtual FileHandle open_file(const std::string& path, const char* mode) const;
  // A new file made from `path_template`, whose last six characters are
  // "XXXXXX" and become the made name, open for writing with the usual
  // permissions of a new file; null, with errno set, when it fails.
  virtual FileHandle create_temp_file(std::string& path_template) const;
  // Status of the file open at descriptor `fd`, or nothing, with errno
  // set, when the query fails.
  virtual std::optional<OpenFileStatus> open_file_status(int fd) const;
  // Reads up to `size` bytes at `offset` of the file open at `fd`, leaving
  // its position alone: the count read, 0 at the end of the file, or -1
  // with errno set when the read fails. An interrupted read is tried again.
  virtual std::int64_t read_at(int fd, void* into, std::size_t size, std::uint64_t offset) const;
  // Moves the position of the file open at `fd` to `offset`; false, with
  // errno set, when it fails.
  virtual bool seek(int fd, std::uint64_t offset) const;
  // Renames `from` over `to`; false, with errno set, when it fails.
  virtual bool rename_file(const std::string& from, const std::string& to) const;
  // Removes the file at `path`; false when it fails.
  virtual bool remove_file(const std::string& path) const;
  // The official name of an IPv4 address (four bytes in network order), or
  // nothing when the resolver knows none.
  virtual std::optional<std::string> reverse_lookup(std::uint32_t address) const;
  // The same for an IPv6 address (sixteen bytes in network order).
  virtual std::optional<std::string> reverse_lookup6(
      const std::array<unsigned char, 16>& address) const;

  // The clock as local time, "%a %b %d %H:%M:%S %p %Z %Y".
  std::string local_time_text() const;
  bool is_directory(const std::string& path) const;
  // True when the status query fails or the file has 0 bytes.
  bool is_empty_file(const std::string& path) const;
};

// The operating system itself, for the code that is handed no platform.
const Platform& system_platform();

}  // namespace tallyweb
