#include "tables/domain_table.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "log/patterns.h"
#include "run/context.h"
#include "time/calendar.h"
#include "time/output.h"
#include "time/report_document.h"

namespace tallyweb {

namespace {

constexpr std::string_view kNumericKey = "(numerical domains)";
// Code file lines are read in pieces of at most this many characters; the
// rest of a longer line is read as a line of its own.
constexpr std::size_t kCodePiece = 79;

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Reads up to kCodePiece characters, stopping after a newline. False at the
// end of the file. Reading by character keeps bytes after a NUL in the line.
bool read_piece(std::FILE* file, std::string& piece) {
  piece.clear();
  while (piece.size() < kCodePiece) {
    const int c = std::getc(file);
    if (c == EOF) break;
    piece.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  return !piece.empty();
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

bool DomainCodes::load_domain_codes(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "r"));
  if (!file) return false;
  loaded_ = true;
  std::string piece;
  std::string key;
  while (read_piece(file.get(), piece)) {
    if (is_space(piece.front())) continue;
    // Codes and names are kept whole within their piece, not cut to a fixed
    // length: current top-level codes run past ten letters and country
    // names past forty characters, and a cut name would be a wrong name.
    std::size_t at = 0;
    while (at < piece.size() && !is_space(piece[at])) ++at;
    key.assign(1, '.');
    for (std::size_t i = 0; i < at; ++i)
      key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(piece[i]))));
    while (at < piece.size() && is_space(piece[at])) ++at;
    std::string_view name = std::string_view(piece).substr(at);
    name = name.substr(0, name.find('\n'));
    names_.insert_or_assign(key, std::string(name));
  }
  // A directory opens but cannot be read; neither can a file whose reading
  // fails part-way. Either is a code file that could not be read, not an
  // empty or a short one.
  return !std::ferror(file.get());
}

std::optional<std::string_view> DomainCodes::domain_code_name(std::string_view key) const {
  if (auto found = names_.find(key); found != names_.end()) return std::string_view(found->second);
  return std::nullopt;
}

void DomainTable::add_domain(std::string_view host, TimeCount time, int levels,
                             std::int64_t bytes) {
  // A host's form is the same at each of its entries, so a run of entries
  // from one host looks the form up once.
  const bool known_host = host == last_host_ && !host_forms_.empty();
  if (!known_host) last_host_.assign(host);
  count_host(host, levels, !known_host,
             [&](std::string_view key) { store_.add(key, time, bytes); });
}

void DomainTable::add_host_totals(std::string_view host, const TallyRecord& totals, int levels) {
  count_host(host, levels, true, [&](std::string_view key) { store_.merge(key, totals); });
}

template <class Count>
void DomainTable::count_host(std::string_view host, int levels, bool new_form, Count count) {
  auto remember = [&](std::string_view form) {
    if (new_form && host_forms_.find(form) == host_forms_.end())
      host_forms_.emplace(std::string(form), true);
  };
  if (is_numeric_address(host)) {
    remember(host);
    count(kNumericKey);
    return;
  }
  if (host.find('.') == std::string_view::npos) {
    count(host);
    remember(host);
    return;
  }
  // Keys are built label by label from the end. A name with an empty label
  // has fewer labels than dots plus one, so its first label is missing and
  // it adds no key at all; its form is the empty text. Keys are not cut to
  // a fixed length: a cut key would merge different hosts.
  key_.clear();
  const bool empty_label =
      host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos;
  if (!empty_label) {
    std::size_t end = host.size();
    for (;;) {
      const std::size_t dot = host.rfind('.', end - 1);
      const std::size_t begin = dot == std::string_view::npos ? 0 : dot + 1;
      key_.push_back('.');
      key_.append(host.substr(begin, end - begin));
      if (levels > 0) {
        count(key_);
        --levels;
      }
      if (dot == std::string_view::npos) break;
      end = dot;
    }
  }
  remember(key_);
}

namespace {

using Field = ListOrder::Field;

// Entries that tie on the counting orders list with the greater key first;
// the byte and unique-host orders break ties in ascending key order. The
// first row serves for an unknown word.
constexpr SortChoice kDomainOrders[] = {
    {"DOMACCESS", "number of requests,", {Field::kRequests, Field::kLastAccess, 2, false}},
    {"DOMAIN", "domain name,", {Field::kRequests, Field::kRequests, 0, true}},
    {"DOMUNIQ", "number of unique domains,", {Field::kAux, Field::kAux, 1, true}},
    {"DOMDATE", "last access date,", {Field::kLastAccess, Field::kRequests, 2, false}},
    {"DOMBYTES", "byte traffic,", {Field::kBytes, Field::kBytes, 1, true}},
};

// The unique-host count of a key: the host forms that begin with the key,
// character by character (so .ab also counts forms under .abc), and for
// "(numerical domains)" every numeric address. The forms are sorted once, so
// the forms beginning with a key are one range found by binary search.
class UniqueHosts {
 public:
  explicit UniqueHosts(const StringTable<bool>& forms) {
    forms_.reserve(forms.size());
    for (const auto& entry : forms) {
      forms_.push_back(entry.first);
      if (is_numeric_address(entry.first)) ++numeric_;
    }
    std::sort(forms_.begin(), forms_.end());
  }

  std::int64_t count(std::string_view key) const {
    const auto first = std::lower_bound(forms_.begin(), forms_.end(), key);
    const auto last = std::partition_point(
        first, forms_.end(), [key](std::string_view form) { return form.starts_with(key); });
    const std::int64_t under_key = last - first;
    return key == kNumericKey ? under_key + numeric_ : under_key;
  }

 private:
  std::vector<std::string_view> forms_;  // ascending, bytes as unsigned values
  std::int64_t numeric_ = 0;
};

}  // namespace

void print_domain_report(const RunContext& run, std::FILE* out) {
  const RunSettings& s = run.settings;
  const bool html = s.html_output;
  const SortChoice& choice = sort_choice(kDomainOrders, s.domain_sort);
  const UniqueHosts unique(run.domains.host_forms());

  std::vector<ListRow> rows;
  rows.reserve(run.domains.store().size());
  std::int64_t unique_domains = 0;
  std::int64_t most_requests = 0;
  std::int64_t most_bytes = 0;
  std::int64_t most_unique = 0;
  for (const TallyStore::Row& row : run.domains.store().ascending()) {
    if (count_char(row.key, '.') <= 1) ++unique_domains;
    most_requests = std::max(most_requests, row.record->requests);
    most_bytes = std::max(most_bytes, row.record->bytes);
    const std::int64_t hosts = unique.count(row.key);
    most_unique = std::max(most_unique, hosts);
    rows.push_back({row.key, row.record, static_cast<std::uint32_t>(rows.size()), hosts});
  }
  sort_list_rows(rows, choice.order);
  const int count_width = ndigits(most_requests);
  const int byte_width = ndigits(most_bytes);
  const int unique_width = ndigits(most_unique);

  print_list_report_head(
      s, out, run.totals.first_time, run.totals.last_time,
      "<a name=\"domain\"><h2>HTTP Server Domain Statistics", "HTTP Server Domain Statistics\n",
      std::to_string(s.domain_levels)
          .append(s.domain_levels == 1 ? " level, sorted by " : " levels, sorted by ")
          .append(choice.sorted_by)
          .append(" ")
          .append(std::to_string(unique_domains))
          .append(" unique domains.\n"),
      s.byte_statistics ? "# reqs : # uniq : Last Access (M/D/Y) : Bytes : Domain\n"
                        : "# reqs : # uniq : Last Access (M/D/Y) : Domain\n");

  const bool with_names = run.domain_codes.loaded();
  TopLimit limit(s.top_lines);
  for (const ListRow& row : rows) {
    if (!limit.admit()) break;
    const TallyRecord& record = *row.record;
    put_aligned(out, record.requests, count_width);
    put(out, " : ");
    put_aligned(out, row.aux, unique_width);
    put(out, " : ");
    put(out, time_count_date_text(record.last_access).view());
    put(out, " : ");
    if (s.byte_statistics) {
      const int pad = byte_width - ndigits(record.bytes);
      put_blanks(out, pad < 0 ? 1 : pad);
      put_num(out, record.bytes);
      put(out, " : ");
    }
    const std::size_t dots = count_char(row.key, '.');
    put_blanks(out, static_cast<std::int64_t>(dots) - 1);
    std::optional<std::string_view> name;
    if (with_names && dots == 1) name = run.domain_codes.domain_code_name(row.key);
    if (name) {
      put_text(out, html, *name);
      put(out, " (");
      put_text(out, html, row.key);
      put(out, ")\n");
    } else {
      put_text(out, html, row.key);
      put(out, '\n');
    }
  }
}

}  // namespace tallyweb
