#include "tables/domain_table.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "parse/numeric_host.h"
#include "tables/key_hash.h"
#include "time/calendar.h"
#include "util/ascii.h"
#include "util/cores.h"
#include "util/file_handle.h"
#include "util/numbers.h"
#include "util/parallel_sort.h"
#include "util/platform.h"
#include "util/side_by_side.h"
#include "util/text_arena.h"
#include "util/worker_pool.h"

namespace tallyweb {

namespace {

constexpr std::string_view kNumericKey = kNumericDomainKey;
// Code file lines are read in pieces of at most this many characters; the
// rest of a longer line is read as a line of its own.
constexpr std::size_t kCodePiece = 79;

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

}  // namespace

bool DomainCodes::load_domain_codes(const Platform& platform, const std::string& path) {
  FileHandle file = platform.open_file(path, "r");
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
    for (std::size_t i = 0; i < at; ++i) key.push_back(to_lower(piece[i]));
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

namespace {

// A host's key as a view, in sixteen bytes with the host.
struct HostKey {
  const char* key_data;
  std::uint32_t key_size;
  std::uint32_t host;
  std::string_view key() const { return {key_data, key_size}; }
};

// The keys and forms of a run of hosts, in the order of the hosts.
struct HostKeys {
  std::vector<HostKey> keys;
  std::vector<std::uint32_t> numeric;  // the hosts under kNumericKey
  std::vector<std::string_view> forms;
  TextArena reversed_names{1 << 16};  // the forms of the names
};

// Hosts a thread takes apart at least, when several do.
constexpr std::size_t kHostsApart = std::size_t{1} << 14;
// Hosts past which the two sorts are not run side by side, so that their
// working memory is not held at once.
constexpr std::size_t kSortsSideBySide = std::size_t{1} << 19;

void collect_keys(const TallyStore& hosts, std::size_t begin, std::size_t end, int levels,
                  HostKeys& into) {
  std::vector<HostKey>& keys = into.keys;
  std::vector<std::string_view>& forms = into.forms;
  keys.reserve(end - begin);
  forms.reserve(end - begin);
  std::string reversed;  // keeps its capacity across hosts
  for (std::size_t i = begin; i < end; ++i) {
    const std::string_view host = hosts.key_at(i);
    const auto id = static_cast<std::uint32_t>(i);
    auto count = [&](std::string_view key) {
      if (key == kNumericKey)
        into.numeric.push_back(id);
      else
        keys.push_back({key.data(), static_cast<std::uint32_t>(key.size()), id});
    };
    if (is_numeric_host(host)) {
      forms.push_back(host);
      count(kNumericKey);
      continue;
    }
    if (host.find('.') == std::string_view::npos) {
      count(host);
      forms.push_back(host);
      continue;
    }
    // A name with an empty label has fewer labels than dots plus one, so
    // its first label is missing and it adds no key at all; its form is the
    // empty text.
    if (host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos) {
      forms.emplace_back();
      continue;
    }
    reversed.clear();
    std::size_t stop = host.size();
    for (;;) {
      const std::size_t dot = host.rfind('.', stop - 1);
      const std::size_t from = dot == std::string_view::npos ? 0 : dot + 1;
      reversed.push_back('.');
      reversed.append(host.substr(from, stop - from));
      if (dot == std::string_view::npos) break;
      stop = dot;
    }
    const std::string_view form = into.reversed_names.keep(reversed);
    forms.push_back(form);
    // The key of each level ends where the next label begins.
    std::size_t key_end = 0;
    for (int level = 0; level < levels && key_end < form.size(); ++level) {
      key_end = form.find('.', key_end + 1);
      if (key_end == std::string_view::npos) key_end = form.size();
      count(form.substr(0, key_end));
    }
  }
}

// Appends the vectors of each part in turn, freeing each once taken.
template <class T>
std::vector<T> concatenate(std::vector<HostKeys>& parts, std::vector<T> HostKeys::*member) {
  std::size_t size = 0;
  for (const HostKeys& part : parts) size += (part.*member).size();
  std::vector<T> all;
  all.reserve(size);
  for (HostKeys& part : parts) {
    all.insert(all.end(), (part.*member).begin(), (part.*member).end());
    part.*member = std::vector<T>();
  }
  return all;
}

// The total of the hosts under one key, and the first of them.
struct KeyTotal {
  std::string_view key;
  std::uint32_t first;  // the first host under the key
  TallyRecord record;
};

// Adds `r`, a host after those of `total`, to it: the newest access wins,
// of two equally new the one added first.
void add_to(KeyTotal& total, const TallyRecord& r) {
  TallyRecord& record = total.record;
  record.requests = saturating_add(record.requests, r.requests);
  record.bytes = saturating_add(record.bytes, r.bytes);
  if (r.last_seq > record.last_seq) {
    record.last_access = r.last_access;
    record.last_seq = r.last_seq;
  }
}

struct KeyHasher {
  std::size_t operator()(std::string_view key) const noexcept { return key_hash(key); }
};
using KeyIndex = std::unordered_map<std::string_view, std::size_t, KeyHasher>;

// The totals of `keys`, in the order of the hosts, each key listed where
// its first host is.
std::vector<KeyTotal> sum_keys(const TallyStore& hosts, const std::vector<HostKey>& keys) {
  std::vector<KeyTotal> totals;
  KeyIndex at_key;
  for (const HostKey& k : keys) {
    const auto [it, added] = at_key.try_emplace(k.key(), totals.size());
    if (added)
      totals.push_back({k.key(), k.host, hosts.record_at(k.host)});
    else
      add_to(totals[it->second], hosts.record_at(k.host));
  }
  return totals;
}

}  // namespace

void DomainTable::add_hosts(const TallyStore& hosts, int levels) {
  // Each key's hosts are summed in the order of the hosts, through an index
  // of the keys; the numeric key, shared by most hosts of many logs, is
  // kept apart. Keys are not cut to a fixed length: a cut key would merge
  // different hosts.
  const unsigned threads = usable_cores();
  // The hosts are taken apart in runs, side by side, each run's keys and
  // forms then following those of the runs before it.
  const std::size_t pieces =
      std::clamp<std::size_t>(hosts.size() / kHostsApart, 1, std::min(threads, 8u));
  std::vector<HostKeys> parts(pieces);
  side_by_side(pieces, [&](std::size_t k) {
    collect_keys(hosts, hosts.size() * k / pieces, hosts.size() * (k + 1) / pieces, levels,
                 parts[k]);
  });
  std::vector<std::uint32_t> numeric = concatenate(parts, &HostKeys::numeric);
  std::vector<std::string_view> forms = concatenate(parts, &HostKeys::forms);

  // The forms are sorted beside the keys' totals, unless the tables are
  // large.
  // Forms with equal texts may come in any order among themselves: only
  // their texts are read, and each once.
  const auto sort_forms = [&forms] {
    sort_side_by_side(forms.begin(), forms.end(), std::less<std::string_view>());
    forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  };
  TaskGroup forms_sorted(run_pool());
  const bool forms_beside = threads > 1 && hosts.size() < kSortsSideBySide;
  if (forms_beside) forms_sorted.run(sort_forms);

  std::vector<KeyTotal> totals;
  if (!numeric.empty()) {
    KeyTotal total{kNumericKey, numeric.front(), hosts.record_at(numeric.front())};
    for (std::size_t i = 1; i < numeric.size(); ++i) add_to(total, hosts.record_at(numeric[i]));
    totals.push_back(total);
  }
  numeric = std::vector<std::uint32_t>();  // frees it, as `= {}` would not
  // Many hosts share each key: the keys of each run of hosts are summed
  // side by side, in the order of the hosts, and the runs' totals then in
  // the order of the runs, so that each key's total is the one a single
  // pass over the hosts in order gives.
  std::vector<std::vector<KeyTotal>> run_totals(pieces);
  side_by_side(pieces, [&](std::size_t k) {
    run_totals[k] = sum_keys(hosts, parts[k].keys);
    parts[k].keys = std::vector<HostKey>();
  });
  {
    KeyIndex at_key;
    for (std::vector<KeyTotal>& run : run_totals) {
      for (const KeyTotal& total : run) {
        const auto [it, added] = at_key.try_emplace(total.key, totals.size());
        if (added)
          totals.push_back(total);
        else
          add_to(totals[it->second], total.record);
      }
      run = std::vector<KeyTotal>();
    }
  }
  // A host's keys grow longer level by level.
  std::sort(totals.begin(), totals.end(), [](const KeyTotal& a, const KeyTotal& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.key.size() < b.key.size();
  });
  for (const KeyTotal& total : totals) store_.merge(total.key, total.record);
  totals = std::vector<KeyTotal>();

  if (forms_beside) {
    forms_sorted.wait();
  } else {
    sort_forms();
  }
  // Counted in runs side by side.
  std::atomic<std::int64_t> numeric_counted{0};
  for_runs_side_by_side(forms.size(), [&](std::size_t begin, std::size_t end) {
    std::int64_t numeric_here = 0;
    for (std::size_t i = begin; i < end; ++i)
      if (is_numeric_host(forms[i])) ++numeric_here;
    numeric_counted.fetch_add(numeric_here, std::memory_order_relaxed);
  });
  const std::int64_t numeric_forms = numeric_counted.load();
  // The forms that begin with a key are one range of the sorted forms,
  // looked up for many keys side by side.
  unique_hosts_.resize(store_.size());
  for_runs_side_by_side(
      store_.size(),
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
          const std::string_view key = store_.key_at(i);
          const auto first = std::lower_bound(forms.begin(), forms.end(), key);
          const auto last = std::partition_point(
              first, forms.end(), [key](std::string_view form) { return form.starts_with(key); });
          const std::int64_t under_key = last - first;
          unique_hosts_[i] = key == kNumericKey ? under_key + numeric_forms : under_key;
        }
      },
      1024);
}

}  // namespace tallyweb
