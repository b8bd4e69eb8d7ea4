// A country database in the MaxMind format (GeoLite2 Country, DB-IP's IP to
// Country Lite, ...), read with libmaxminddb: the country of a numeric
// address.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tallyweb {

class CountryDb {
 public:
  CountryDb();
  ~CountryDb();
  CountryDb(const CountryDb&) = delete;
  CountryDb& operator=(const CountryDb&) = delete;

  // Opens the database file (mapped); false, with `error` naming the file
  // and the fault, when it cannot be read or is no such database.
  bool open(const std::string& path, std::string* error);
  bool is_open() const;

  // The country of a numeric IPv4 or IPv6 address as its English name and
  // its ISO code, "Germany (DE)" (the code alone when the database has no
  // name, the name alone when it has no code; a network of no country but
  // of a continent, as some of Europe's, takes the continent's); empty for a
  // name, an address the database does not hold, or one it gives no
  // country. Safe to call from several threads at once.
  std::string country(std::string_view address) const;
  // The same place's ISO code alone ("DE"), empty when it has none.
  std::string code(std::string_view address) const;

 private:
  struct Db;
  std::string lookup(std::string_view address, bool name_too) const;
  std::unique_ptr<Db> db_;
};

}  // namespace tallyweb
