/*
 * Answers country queries from a memory-mapped database through libmaxminddb. The handle lives in
 * a Db that exists from construction on, so a query before a successful open returns empty.
 * country and code share lookup, which checks the address text, finds its record and takes the
 * first place in it that yields text.
 */
#include "parse/country_db.h"

#include <maxminddb.h>

#include <array>
#include <cstring>

namespace tallyweb {

struct CountryDb::Db {
  MMDB_s mmdb{};
  // Set only once MMDB_open has succeeded, so the destructor never closes a handle that was not
  // opened.
  bool open = false;
  ~Db() {
    if (open) MMDB_close(&mmdb);
  }
};

CountryDb::CountryDb() : db_(std::make_unique<Db>()) {}
CountryDb::~CountryDb() = default;

bool CountryDb::open(const std::string& path, std::string* error) {
  // A fresh Db keeps the present database in use when the new file fails; the move at the end
  // closes the old one, so no lookup may run meanwhile.
  auto db = std::make_unique<Db>();
  const int status = MMDB_open(path.c_str(), MMDB_MODE_MMAP, &db->mmdb);
  if (status != MMDB_SUCCESS) {
    if (error) *error = path + ": " + MMDB_strerror(status);
    return false;
  }
  db->open = true;
  db_ = std::move(db);
  return true;
}

bool CountryDb::is_open() const { return db_->open; }

namespace {

// The text at `path` under `entry`, or empty.
std::string text_at(MMDB_entry_s& entry, const char* const* path) {
  MMDB_entry_data_s data{};
  if (MMDB_aget_value(&entry, &data, path) != MMDB_SUCCESS || !data.has_data ||
      data.type != MMDB_DATA_TYPE_UTF8_STRING)
    return {};
  // The text lies in the database without a closing zero, so its length must come from data_size.
  return std::string(data.utf8_string, data.data_size);
}

}  // namespace

std::string CountryDb::country(std::string_view address) const { return lookup(address, true); }

std::string CountryDb::code(std::string_view address) const { return lookup(address, false); }

std::string CountryDb::lookup(std::string_view address, bool name_too) const {
  if (!db_->open) return {};
  // An address is at most 45 characters (IPv6 with an IPv4 tail); the
  // lookup wants it ended by a zero.
  std::array<char, 64> text{};
  // At most 63 bytes pass, which leaves a zero after the copy.
  if (address.empty() || address.size() >= text.size()) return {};
  // Turns most host names away early; one like "cafe.de" passes and is refused by the lookup,
  // which takes numeric addresses only.
  for (const char c : address)
    if (!(c == '.' || c == ':' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
  std::memcpy(text.data(), address.data(), address.size());
  int gai_error = 0;
  int mmdb_error = MMDB_SUCCESS;
  MMDB_lookup_result_s found = MMDB_lookup_string(&db_->mmdb, text.data(), &gai_error, &mmdb_error);
  if (gai_error != 0 || mmdb_error != MMDB_SUCCESS || !found.found_entry) return {};
  struct Place {
    const char* map;
    const char* code;  // the key of its code
  };
  // Tried in this order, so the continent answers only when both countries yield nothing.
  for (const Place place : {Place{"country", "iso_code"}, Place{"registered_country", "iso_code"},
                            Place{"continent", "code"}}) {
    const char* name_path[] = {place.map, "names", "en", nullptr};
    const char* code_path[] = {place.map, place.code, nullptr};
    const std::string name = name_too ? text_at(found.entry, name_path) : std::string();
    const std::string code = text_at(found.entry, code_path);
    if (!name_too) {
      if (code.empty()) continue;
      return code;
    }
    if (name.empty() && code.empty()) continue;
    if (name.empty()) return code;
    if (code.empty()) return name;
    return name + " (" + code + ")";
  }
  return {};
}

}  // namespace tallyweb
