// The container of a tally file: the header, the checked blocks, the head
// (when the file was made and the settings that change what is counted) and
// the named sections of records. It knows nothing of the tables; each table
// encodes its own records with the primitives below. docs/tally-format.md
// describes the layout byte by byte.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/platform.h"

namespace tallyweb {

// The format version this program writes, and the newest it reads.
inline constexpr std::uint32_t kTallyFormatVersion = 2;
// The eight bytes a tally file starts with: a high byte (caught by 7-bit
// transfers), "TWT", and CR LF, ^Z, LF (caught by line-end translation).
inline constexpr std::string_view kTallyMagic{"\x89TWT\r\n\x1a\n", 8};

// ---- Primitive encoders: they append to a record's bytes. ----

// LEB128: seven bits a byte, low bits first, the high bit set on every byte
// but the last.
void put_varint(std::string& out, std::uint64_t value);
// Zig-zag: 0, -1, 1, -2 ... become 0, 1, 2, 3 ..., so small negative values
// stay short.
void put_signed(std::string& out, std::int64_t value);
// The length as a varint, then the bytes.
void put_text(std::string& out, std::string_view text);

// Keys written in ascending order share a prefix with the one before: each
// is the length of the shared prefix and the rest as a text.
class KeyEncoder {
 public:
  void put(std::string& out, std::string_view key);

 private:
  std::string previous_;
};

// ---- Primitive decoders: they read one record's bytes. ----

// Reads the bytes of one record. Every read returns false once the record
// is used up or a value is malformed, and then the decoder stays failed.
class RecordDecoder {
 public:
  RecordDecoder() = default;
  explicit RecordDecoder(std::string_view bytes) : rest_(bytes) {}

  bool varint(std::uint64_t& value);
  bool signed_varint(std::int64_t& value);
  // Points into the record; valid until the reader moves to the next one.
  bool text(std::string_view& value);
  // True when every byte was read and no read failed: a decoder that reads
  // a record whole checks this last.
  bool done() const { return ok_ && rest_.empty(); }
  bool ok() const { return ok_; }
  // The bytes not read yet.
  std::string_view rest() const { return rest_; }
  // Marks the record malformed (a value out of its range); returns false.
  bool fail() {
    ok_ = false;
    return false;
  }

 private:
  std::string_view rest_;
  bool ok_ = true;
};

// The key decoded from a record written by KeyEncoder.
class KeyDecoder {
 public:
  // Valid until the next call.
  bool get(RecordDecoder& in, std::string_view& key);

 private:
  std::string key_;
};

// ---- The head of a file. ----

struct TallyHead {
  // When the file was made: the local date and the clock time.
  int made_year = 0, made_month = 0, made_day = 0;
  std::int64_t made_time = 0;
  // The settings that change what is counted, as key and value texts, in
  // the writer's order. Keys are unique.
  std::vector<std::pair<std::string, std::string>> settings;
};

// Nothing when `a` and `b` record the same settings (in any order);
// otherwise a message naming the first differing setting and its value in
// each file, e.g. "tally file b.tally was made with other settings than
// a.tally: -b is \"on\" in b.tally and \"off\" in a.tally".
std::optional<std::string> settings_difference(const TallyHead& a, std::string_view a_name,
                                               const TallyHead& b, std::string_view b_name);

// ---- Writing. ----

// Writes one tally file in a single pass with bounded memory: records go
// into blocks of 64 KiB that are checked and written as they fill. A
// regular file is written under a temporary name beside it and renamed over
// it by commit(), so a failed run never leaves a half file and a run may
// read a tally file and write the same one. A symbolic link is followed:
// the file it leads to is the one replaced, the link stays. A FIFO or a
// character device, and a name of an open descriptor (/dev/stdout,
// /dev/fd/N, /proc/self/fd/N), is written in place; anything else (a
// directory, a socket) is refused.
class TallyFileWriter {
 public:
  // The files are made, renamed and removed through `platform`.
  explicit TallyFileWriter(const Platform& platform = system_platform()) : platform_(&platform) {}
  TallyFileWriter(const TallyFileWriter&) = delete;
  TallyFileWriter& operator=(const TallyFileWriter&) = delete;
  // Removes the temporary file when commit() was not reached.
  ~TallyFileWriter();

  // Creates the file and writes the header and `head`. False with
  // error() set when the file cannot be made.
  bool open(const std::string& path, const TallyHead& head);
  void begin_section(std::string_view name);
  // The record being built: encode into it, then end_record().
  std::string& record() { return record_; }
  void end_record();
  void end_section();
  // Writes the end and closes the file. False with error() set when a
  // write failed at any point.
  bool complete();
  // Puts the completed file in place of the old one (renames it over it);
  // nothing to do for a file written in place. False with error() set.
  bool commit();
  // complete(), then commit().
  bool finish() { return complete() && commit(); }
  const std::string& error() const { return error_; }

 private:
  void put_bytes(std::string_view bytes);
  void flush_block();
  void write_raw(std::string_view bytes);
  void set_error(const char* what);

  const Platform* platform_;
  std::FILE* file_ = nullptr;
  std::string path_, temp_path_;
  std::string target_;  // the file renamed over: `path_` with its links followed
  bool completed_ = false;
  std::string block_, record_;
  std::uint32_t crc_ = 0;  // of every byte written so far
  bool in_section_ = false;
  std::string error_;
};

// ---- Reading. ----

// Why a tally file was refused.
enum class TallyFault {
  kNone,
  kCannotOpen,  // the system refused (message with its reason)
  kDirectory,   // a directory
  kEmpty,       // no bytes at all
  kForeign,     // does not start with the magic number
  kNewer,       // written by a newer version of the format
  kTruncated,   // ends before its end block
  kDamaged,     // a checksum or the structure is wrong
};

// Reads one tally file in a single pass with bounded memory: only the
// current block and record are held. Every block is checked against its
// checksum before a byte of it is decoded, so decoders never see damaged
// bytes; truncation is seen by finish() at the latest. Callers merge what
// they read only after finish() has returned true (or throw it away).
class TallyFileReader {
 public:
  // The file is opened through `platform`.
  explicit TallyFileReader(const Platform& platform = system_platform()) : platform_(&platform) {}
  TallyFileReader(const TallyFileReader&) = delete;
  TallyFileReader& operator=(const TallyFileReader&) = delete;
  ~TallyFileReader();

  // Opens the file, checks its header and reads its head. False with
  // fault() and error() set when it is refused.
  bool open(const std::string& path);
  const TallyHead& head() const { return head_; }
  std::uint32_t version() const { return version_; }

  // Moves to the next section; false after the last one (or on a fault).
  bool next_section(std::string_view& name);
  // Moves to the next record of the section; false after the section's
  // last one (or on a fault). The decoder's bytes stay valid until the
  // next call.
  bool next_record(RecordDecoder& record);
  // Skips the rest of the current section (one this program does not know).
  void skip_section();
  // Reads the end: true when the file was whole and every check passed.
  bool finish();

  // A decoder that failed on a record calls this: the file is damaged.
  void record_malformed(std::string_view section);

  TallyFault fault() const { return fault_; }
  // "tally file PATH is truncated", "PATH is not a tally file", ...
  const std::string& error() const { return error_; }

 private:
  bool refuse(TallyFault fault, std::string_view reason);
  bool read_raw(char* to, std::size_t n);
  bool next_block();
  bool get_byte(unsigned char& c);
  bool get_varint(std::uint64_t& value);
  bool get_bytes(std::size_t n, std::string_view& bytes);
  bool read_head();

  const Platform* platform_;
  std::FILE* file_ = nullptr;
  std::string path_;
  std::uint32_t version_ = 0;
  TallyHead head_;
  std::string block_;    // the payload of the current block
  std::size_t pos_ = 0;  // read position in `block_`
  bool ended_ = false;   // the end block was read
  std::string scratch_;  // a record that spans blocks
  std::string section_;  // the current section's name
  bool in_section_ = false;
  bool at_end_ = false;  // the end of the sections was read
  std::uint32_t crc_ = 0;
  TallyFault fault_ = TallyFault::kNone;
  std::string error_;
};

}  // namespace tallyweb
