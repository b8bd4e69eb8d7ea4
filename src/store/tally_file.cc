#include "store/tally_file.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tallyweb {

namespace {

// A writer's block holds up to 64 KiB; a reader takes blocks of up to
// 1 MiB, so that a later writer may choose larger ones.
constexpr std::size_t kBlockTarget = 1 << 16;
constexpr std::uint32_t kMaxBlock = 1 << 20;
// A record holds one key (a log line is kept up to 1 MiB) and its numbers;
// a larger length can only be damage.
constexpr std::uint64_t kMaxRecord = 16 << 20;
constexpr std::uint64_t kMaxName = 255;
constexpr std::size_t kHeaderSize = 16;
constexpr std::string_view kHeadSection = "head";

std::uint32_t crc_of(std::uint32_t crc, std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::uint32_t get_u32(const char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

}  // namespace

// ---- Primitives ----

void put_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

void put_signed(std::string& out, std::int64_t value) {
  const auto u = static_cast<std::uint64_t>(value);
  put_varint(out, (u << 1) ^ (value < 0 ? ~std::uint64_t{0} : 0));
}

void put_text(std::string& out, std::string_view text) {
  put_varint(out, text.size());
  out.append(text);
}

void KeyEncoder::put(std::string& out, std::string_view key) {
  const std::size_t limit = std::min(previous_.size(), key.size());
  std::size_t shared = 0;
  while (shared < limit && previous_[shared] == key[shared]) ++shared;
  put_varint(out, shared);
  put_text(out, key.substr(shared));
  previous_.assign(key);
}

bool RecordDecoder::varint(std::uint64_t& value) {
  if (!ok_) return false;
  std::uint64_t v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (rest_.empty()) return fail();
    const auto c = static_cast<unsigned char>(rest_.front());
    rest_.remove_prefix(1);
    // The tenth byte may carry only the top bit of a 64-bit value.
    if (shift == 63 && c > 1) return fail();
    v |= static_cast<std::uint64_t>(c & 0x7f) << shift;
    if ((c & 0x80) == 0) {
      value = v;
      return true;
    }
  }
  return fail();
}

bool RecordDecoder::signed_varint(std::int64_t& value) {
  std::uint64_t u = 0;
  if (!varint(u)) return false;
  value = static_cast<std::int64_t>((u >> 1) ^ (~(u & 1) + 1));
  return true;
}

bool RecordDecoder::text(std::string_view& value) {
  std::uint64_t n = 0;
  if (!varint(n)) return false;
  if (n > rest_.size()) return fail();
  value = rest_.substr(0, n);
  rest_.remove_prefix(n);
  return true;
}

bool KeyDecoder::get(RecordDecoder& in, std::string_view& key) {
  std::uint64_t shared = 0;
  std::string_view rest;
  if (!in.varint(shared) || !in.text(rest)) return false;
  if (shared > key_.size()) return in.fail();
  key_.resize(shared);
  key_.append(rest);
  key = key_;
  return true;
}

std::optional<std::string> settings_difference(const TallyHead& a, std::string_view a_name,
                                               const TallyHead& b, std::string_view b_name) {
  auto value_in = [](const TallyHead& head, std::string_view key) -> const std::string* {
    for (const auto& [k, v] : head.settings)
      if (k == key) return &v;
    return nullptr;
  };
  auto message = [&](std::string_view key, const std::string* in_a, const std::string* in_b) {
    auto shown = [](const std::string* v) {
      return v ? "\"" + *v + "\"" : std::string("not recorded");
    };
    std::string m = "tally file ";
    m.append(b_name).append(" was made with other settings than ").append(a_name);
    m.append(": ").append(key).append(" is ").append(shown(in_b)).append(" in ");
    m.append(b_name).append(" and ").append(shown(in_a)).append(" in ").append(a_name);
    return m;
  };
  for (const auto& [key, value] : a.settings) {
    const std::string* other = value_in(b, key);
    if (!other || *other != value) return message(key, &value, other);
  }
  for (const auto& [key, value] : b.settings)
    if (!value_in(a, key)) return message(key, nullptr, &value);
  return std::nullopt;
}

// ---- Writing ----

TallyFileWriter::~TallyFileWriter() {
  if (file_) std::fclose(file_);
  if (!temp_path_.empty()) platform_->remove_file(temp_path_);
}

void TallyFileWriter::set_error(const char* what) {
  if (!error_.empty()) return;
  error_ = "cannot write tally file " + path_ + ": " + what;
}

namespace {

// Where a tally file named `path` is written: kReplace for a regular file
// (or none yet) at `target`, `path` with its symbolic links followed;
// kInPlace for a FIFO, a character device or a name of an open descriptor;
// kRefuse (with `why`) for anything else.
enum class WritePlace { kReplace, kInPlace, kRefuse };

// True for a link in a process's descriptor directory (/proc/PID/fd, which
// /dev/fd and /proc/self/fd are, and /dev/stdout leads to): it names a
// descriptor the run was given, not a place in the file system.
bool names_descriptor(const Platform& platform, const std::string& link) {
  const std::size_t slash = link.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : link.substr(0, slash + 1);
  const std::optional<std::string> real = platform.resolve_path(dir);
  if (!real) return false;
  const std::string_view resolved(*real);
  if (!resolved.starts_with("/proc/") || !resolved.ends_with("/fd")) return false;
  const std::string_view pid = resolved.substr(6, resolved.size() - 9);
  return !pid.empty() &&
         std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; });
}
WritePlace write_place(const Platform& platform, const std::string& path, std::string& target,
                       std::string& why) {
  target = path;
  for (int hops = 0;; ++hops) {
    const std::optional<LinkStatus> status = platform.link_status(target);
    if (!status) {
      // No such file yet: it is made (or the making says why not).
      return WritePlace::kReplace;
    }
    switch (status->kind) {
      case FileKind::kSymbolicLink: {
        if (names_descriptor(platform, target)) return WritePlace::kInPlace;
        if (hops == 40) {
          why = std::strerror(ELOOP);
          return WritePlace::kRefuse;
        }
        const std::optional<std::string> link = platform.read_link(target);
        if (!link) {
          why = std::strerror(errno);
          return WritePlace::kRefuse;
        }
        if (link->starts_with("/")) {
          target = *link;
        } else {
          const std::size_t slash = target.rfind('/');
          target = slash == std::string::npos ? *link : target.substr(0, slash + 1) + *link;
        }
        continue;
      }
      case FileKind::kRegular: return WritePlace::kReplace;
      case FileKind::kFifo:
      case FileKind::kCharacterDevice: return WritePlace::kInPlace;
      case FileKind::kDirectory: why = "it is a directory"; return WritePlace::kRefuse;
      case FileKind::kOther: break;
    }
    why = "it is not a regular file";
    return WritePlace::kRefuse;
  }
}

}  // namespace

bool TallyFileWriter::open(const std::string& path, const TallyHead& head) {
  path_ = path;
  std::string why;
  switch (write_place(*platform_, path, target_, why)) {
    case WritePlace::kRefuse: set_error(why.c_str()); return false;
    case WritePlace::kInPlace: file_ = platform_->open_file(path, "wb").release(); break;
    case WritePlace::kReplace: {
      // A tally file gets the usual permissions of a new file.
      std::string temp = target_ + ".XXXXXX";
      file_ = platform_->create_temp_file(temp).release();
      if (file_) temp_path_ = temp;
      break;
    }
  }
  if (!file_) {
    set_error(std::strerror(errno));
    return false;
  }
  std::string header(kTallyMagic);
  put_u32(header, kTallyFormatVersion);
  put_u32(header, crc_of(0, header));
  write_raw(header);

  begin_section(kHeadSection);
  put_varint(record_, static_cast<std::uint64_t>(head.made_year));
  put_varint(record_, static_cast<std::uint64_t>(head.made_month));
  put_varint(record_, static_cast<std::uint64_t>(head.made_day));
  put_signed(record_, head.made_time);
  end_record();
  for (const auto& [key, value] : head.settings) {
    put_text(record_, key);
    put_text(record_, value);
    end_record();
  }
  end_section();
  return error_.empty();
}

void TallyFileWriter::write_raw(std::string_view bytes) {
  if (!file_ || !error_.empty()) return;
  crc_ = crc_of(crc_, bytes);
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
    set_error(std::strerror(errno));
}

void TallyFileWriter::flush_block() {
  if (block_.empty()) return;
  std::string frame;
  put_u32(frame, static_cast<std::uint32_t>(block_.size()));
  write_raw(frame);
  write_raw(block_);
  frame.clear();
  put_u32(frame, crc_);
  write_raw(frame);
  block_.clear();
}

void TallyFileWriter::put_bytes(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kBlockTarget - block_.size());
    block_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    if (block_.size() == kBlockTarget) flush_block();
  }
}

void TallyFileWriter::begin_section(std::string_view name) {
  std::string bytes;
  put_text(bytes, name.substr(0, kMaxName));
  put_bytes(bytes);
  in_section_ = true;
}

void TallyFileWriter::end_record() {
  // An empty record would read as the end of the section.
  if (record_.empty()) record_.push_back('\0');
  std::string length;
  put_varint(length, record_.size());
  put_bytes(length);
  put_bytes(record_);
  record_.clear();
}

void TallyFileWriter::end_section() {
  put_bytes(std::string_view("\0", 1));
  in_section_ = false;
}

bool TallyFileWriter::complete() {
  if (!file_) return false;
  put_bytes(std::string_view("\0", 1));  // no more sections
  flush_block();
  std::string end;
  put_u32(end, 0);
  write_raw(end);
  end.clear();
  put_u32(end, crc_);
  write_raw(end);
  if (std::fflush(file_) != 0) set_error(std::strerror(errno));
  if (std::fclose(file_) != 0) set_error(std::strerror(errno));
  file_ = nullptr;
  if (!error_.empty()) return false;
  completed_ = true;
  return true;
}

bool TallyFileWriter::commit() {
  if (!completed_) return false;
  if (!temp_path_.empty()) {
    if (!platform_->rename_file(temp_path_, target_)) {
      set_error(std::strerror(errno));
      return false;
    }
    temp_path_.clear();
  }
  return true;
}

// ---- Reading ----

TallyFileReader::~TallyFileReader() {
  if (file_) std::fclose(file_);
}

bool TallyFileReader::refuse(TallyFault fault, std::string_view reason) {
  if (fault_ != TallyFault::kNone) return false;
  fault_ = fault;
  switch (fault) {
    case TallyFault::kForeign: error_ = path_ + " is not a tally file"; break;
    case TallyFault::kCannotOpen: error_ = "cannot read tally file " + path_; break;
    default: error_ = "tally file " + path_; break;
  }
  error_.append(reason);
  return false;
}

bool TallyFileReader::open(const std::string& path) {
  path_ = path;
  file_ = platform_->open_file(path, "rb").release();
  if (!file_) return refuse(TallyFault::kCannotOpen, std::string(": ") + std::strerror(errno));
  if (const auto status = platform_->open_file_status(::fileno(file_));
      status && status->is_directory)
    return refuse(TallyFault::kDirectory, " is a directory");

  char header[kHeaderSize];
  const std::size_t got = std::fread(header, 1, kHeaderSize, file_);
  if (std::ferror(file_))
    return refuse(TallyFault::kCannotOpen, std::string(": ") + std::strerror(errno));
  if (got == 0) return refuse(TallyFault::kEmpty, " is empty");
  const std::string_view seen(header, std::min(got, kTallyMagic.size()));
  if (seen != kTallyMagic.substr(0, seen.size())) return refuse(TallyFault::kForeign, "");
  if (got < kHeaderSize) return refuse(TallyFault::kTruncated, " is truncated");
  crc_ = crc_of(0, std::string_view(header, 12));
  if (get_u32(header + 12) != crc_)
    return refuse(TallyFault::kDamaged, " is damaged (header checksum)");
  crc_ = crc_of(crc_, std::string_view(header + 12, 4));
  version_ = get_u32(header + 8);
  if (version_ > kTallyFormatVersion) {
    return refuse(TallyFault::kNewer, " was written by a newer version of tallyweb (format " +
                                          std::to_string(version_) + "; this one reads up to " +
                                          std::to_string(kTallyFormatVersion) + ")");
  }
  if (version_ == 0) return refuse(TallyFault::kDamaged, " is damaged (format 0)");
  return read_head();
}

bool TallyFileReader::read_head() {
  std::string_view name;
  if (!next_section(name) || name != kHeadSection) {
    if (fault_ == TallyFault::kNone) record_malformed(kHeadSection);
    return false;
  }
  RecordDecoder record;
  std::uint64_t year = 0, month = 0, day = 0;
  if (!next_record(record) || !record.varint(year) || !record.varint(month) ||
      !record.varint(day) || !record.signed_varint(head_.made_time) || !record.done() ||
      year > 1000000 || month > 12 || day > 31) {
    record_malformed(kHeadSection);
    return false;
  }
  head_.made_year = static_cast<int>(year);
  head_.made_month = static_cast<int>(month);
  head_.made_day = static_cast<int>(day);
  while (next_record(record)) {
    std::string_view key, value;
    if (!record.text(key) || !record.text(value) || !record.done()) {
      record_malformed(kHeadSection);
      return false;
    }
    head_.settings.emplace_back(key, value);
  }
  return fault_ == TallyFault::kNone;
}

void TallyFileReader::record_malformed(std::string_view section) {
  refuse(TallyFault::kDamaged,
         " is damaged (a malformed record in section " + std::string(section) + ")");
}

bool TallyFileReader::read_raw(char* to, std::size_t n) {
  if (fault_ != TallyFault::kNone) return false;
  if (std::fread(to, 1, n, file_) == n) return true;
  if (std::ferror(file_))
    return refuse(TallyFault::kCannotOpen, std::string(": ") + std::strerror(errno));
  return refuse(TallyFault::kTruncated, " is truncated");
}

bool TallyFileReader::next_block() {
  if (ended_) return refuse(TallyFault::kDamaged, " is damaged (its content ends too early)");
  char frame[4];
  if (!read_raw(frame, 4)) return false;
  const std::uint32_t n = get_u32(frame);
  crc_ = crc_of(crc_, std::string_view(frame, 4));
  if (n > kMaxBlock) return refuse(TallyFault::kDamaged, " is damaged (a block length)");
  block_.resize(n);
  pos_ = 0;
  if (!read_raw(block_.data(), n)) return false;
  crc_ = crc_of(crc_, block_);
  if (!read_raw(frame, 4)) return false;
  if (get_u32(frame) != crc_) return refuse(TallyFault::kDamaged, " is damaged (checksum)");
  crc_ = crc_of(crc_, std::string_view(frame, 4));
  if (n == 0) ended_ = true;
  return true;
}

bool TallyFileReader::get_byte(unsigned char& c) {
  while (pos_ == block_.size())
    if (!next_block()) return false;
  c = static_cast<unsigned char>(block_[pos_++]);
  return true;
}

bool TallyFileReader::get_varint(std::uint64_t& value) {
  std::uint64_t v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    unsigned char c = 0;
    if (!get_byte(c)) return false;
    if (shift == 63 && c > 1) break;
    v |= static_cast<std::uint64_t>(c & 0x7f) << shift;
    if ((c & 0x80) == 0) {
      value = v;
      return true;
    }
  }
  return refuse(TallyFault::kDamaged, " is damaged (a length)");
}

bool TallyFileReader::get_bytes(std::size_t n, std::string_view& bytes) {
  if (pos_ == block_.size() && n > 0 && !next_block()) return false;
  if (block_.size() - pos_ >= n) {
    bytes = std::string_view(block_).substr(pos_, n);
    pos_ += n;
    return true;
  }
  // The bytes run on into later blocks: gather them.
  scratch_.clear();
  while (scratch_.size() < n) {
    if (pos_ == block_.size() && !next_block()) return false;
    const std::size_t take = std::min(n - scratch_.size(), block_.size() - pos_);
    scratch_.append(block_, pos_, take);
    pos_ += take;
  }
  bytes = scratch_;
  return true;
}

bool TallyFileReader::next_section(std::string_view& name) {
  if (in_section_) skip_section();
  if (at_end_ || fault_ != TallyFault::kNone) return false;
  std::uint64_t n = 0;
  if (!get_varint(n)) return false;
  if (n == 0) {
    at_end_ = true;
    return false;
  }
  if (n > kMaxName) return refuse(TallyFault::kDamaged, " is damaged (a section name)");
  std::string_view bytes;
  if (!get_bytes(n, bytes)) return false;
  section_.assign(bytes);
  name = section_;
  in_section_ = true;
  return true;
}

bool TallyFileReader::next_record(RecordDecoder& record) {
  if (!in_section_ || fault_ != TallyFault::kNone) return false;
  std::uint64_t n = 0;
  if (!get_varint(n)) return false;
  if (n == 0) {
    in_section_ = false;
    return false;
  }
  if (n > kMaxRecord) return refuse(TallyFault::kDamaged, " is damaged (a record length)");
  std::string_view bytes;
  if (!get_bytes(n, bytes)) return false;
  record = RecordDecoder(bytes);
  return true;
}

void TallyFileReader::skip_section() {
  RecordDecoder record;
  while (next_record(record)) {
  }
}

bool TallyFileReader::finish() {
  if (fault_ != TallyFault::kNone) return false;
  std::string_view name;
  while (next_section(name)) {
  }
  if (fault_ != TallyFault::kNone) return false;
  // The content has ended; the end block (length 0) must follow at once.
  if (pos_ != block_.size())
    return refuse(TallyFault::kDamaged, " is damaged (bytes after the end)");
  if (!ended_ && !next_block()) return false;
  if (!ended_) return refuse(TallyFault::kDamaged, " is damaged (bytes after the end)");
  if (std::fgetc(file_) != EOF)
    return refuse(TallyFault::kDamaged, " is damaged (bytes after the end)");
  return true;
}

}  // namespace tallyweb
