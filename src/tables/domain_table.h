// Domains: the domain table, the domain codes and the domain report.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tables/string_table.h"
#include "tables/tally_store.h"
#include "util/text_arena.h"

namespace tallyweb {

// The key under which every numeric address counts.
inline constexpr std::string_view kNumericDomainKey = "(numerical domains)";

class DomainCodes {
 public:
  // Loads a code file (one code, white space and a name per line; a line
  // that starts with white space is passed over). The file is read in
  // pieces of at most 79 characters, the rest of a longer line reading as a
  // line of its own. A later line for the same code wins. False when the
  // file cannot be opened or read (a directory, a read error).
  bool load_domain_codes(const std::string& path);
  bool loaded() const { return loaded_; }
  // The name of a key such as ".us", or nothing. Valid as long as the codes.
  std::optional<std::string_view> domain_code_name(std::string_view key) const;

 private:
  bool loaded_ = false;
  StringTable<std::string> names_;
};

class DomainTable {
 public:
  // Counts all the entries of every (lower-cased) host of `hosts` at once,
  // from its totals, under its domain keys: every numeric address under
  // "(numerical domains)", a dotless host under itself, a name with dots
  // under its top `levels` reversed levels (".cc", ".cc.bb", ...). A name
  // with an empty label (a doubled, leading or trailing dot) adds no key.
  // The report phase builds the domains this way instead of counting every
  // entry again. The keys' totals are summed in the order of the hosts, as
  // if each host had been added to the key in turn, and the keys are added
  // in the order their first hosts come. Called once; the forms view the
  // hosts' keys, so `hosts` must outlive the table.
  void add_hosts(const TallyStore& hosts, int levels);
  const TallyStore& store() const { return store_; }
  // The distinct host forms (numeric addresses, dotless hosts, reversed
  // names) in ascending order, bytes compared as unsigned values.
  const std::vector<std::string_view>& host_forms() const { return host_forms_; }
  // How many of the forms are numeric addresses.
  std::int64_t numeric_forms() const { return numeric_forms_; }

 private:
  TallyStore store_;
  TextArena reversed_{1 << 16};  // the reversed names
  std::vector<std::string_view> host_forms_;
  std::int64_t numeric_forms_ = 0;
};

}  // namespace tallyweb
