#include "read/entry_reader.h"

#include <algorithm>

#include "parse/numeric_host.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "read/resolver_pool.h"
#include "read/selection_match.h"
#include "tables/tally_store.h"
#include "tables/visitor_set.h"
#include "util/ascii.h"

namespace tallyweb {

namespace {

// Whether `text` holds `word` at `at`.
inline bool word_at(std::string_view text, std::size_t at, std::string_view word) {
  return text.size() - at >= word.size() && text.compare(at, word.size(), word) == 0;
}

// What the words starting at request[i] make of the request: kHtml for
// ".html", "GET" or "HEAD"; kScript for "cgi-bin", "htbin" or "POST".
inline int word_kind_at(std::string_view request, std::size_t i) {
  switch (request[i]) {
    case '.': return word_at(request, i, ".html") ? 2 : 0;
    case 'G': return word_at(request, i, "GET") ? 2 : 0;
    case 'H': return word_at(request, i, "HEAD") ? 2 : 0;
    case 'c': return word_at(request, i, "cgi-bin") ? 1 : 0;
    case 'h': return word_at(request, i, "htbin") ? 1 : 0;
    case 'P': return word_at(request, i, "POST") ? 1 : 0;
    default: return 0;
  }
}

}  // namespace

#if defined(__SSE2__)
namespace {

// The places in the block `v` where one of the six words may start: its
// first two characters are there (".h", "GE", "HE", "cg", "ht", "PO").
// `next` holds the characters one place further on.
unsigned word_starts(__m128i v, __m128i next) {
  const auto eq = [](__m128i x, char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); };
  const __m128i html = _mm_and_si128(eq(v, '.'), eq(next, 'h'));
  const __m128i method = _mm_and_si128(_mm_or_si128(eq(v, 'G'), eq(v, 'H')), eq(next, 'E'));
  const __m128i cgi = _mm_and_si128(eq(v, 'c'), eq(next, 'g'));
  const __m128i htbin = _mm_and_si128(eq(v, 'h'), eq(next, 't'));
  const __m128i post = _mm_and_si128(eq(v, 'P'), eq(next, 'O'));
  return static_cast<unsigned>(_mm_movemask_epi8(
      _mm_or_si128(_mm_or_si128(html, method), _mm_or_si128(_mm_or_si128(cgi, htbin), post))));
}

}  // namespace
#endif

// Blocks of sixteen characters are searched for the first two letters of
// the six words at once; only those places are looked at.
RequestKind classify_request(std::string_view request) {
  bool script = false;
  const std::size_t n = request.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  const auto look_at = [&](unsigned mask, std::size_t base) {
    for (; mask; mask &= mask - 1) {
      const int kind = word_kind_at(request, base + static_cast<std::size_t>(__builtin_ctz(mask)));
      if (kind == 2) return true;
      script = script || kind == 1;
    }
    return false;
  };
  // The characters one place on are read from the request where it goes
  // on; at its end the block is shifted, no word starting at the last
  // character.
  const auto shifted = [](__m128i v) { return _mm_srli_si128(v, 1); };
  for (; i + 16 <= n; i += 16) {
    const char* at = request.data() + i;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i next =
        i + 17 <= n ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1)) : shifted(v);
    if (look_at(word_starts(v, next), i)) return RequestKind::kHtml;
  }
  if (i < n) {
    // The last characters: the last sixteen of the request (those before
    // `i` were seen), or a padded copy of a short one. No word starts at
    // the last character.
    unsigned mask;
    if (n >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(request.data() + n - 16));
      mask = word_starts(v, shifted(v)) >> (16 - (n - i));
    } else {
      alignas(16) char tail[16] = {};
      std::memcpy(tail, request.data() + i, n - i);
      const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
      mask = word_starts(v, shifted(v)) & ((1u << (n - i)) - 1);
    }
    if (look_at(mask, i)) return RequestKind::kHtml;
  }
#else
  for (; i < n; ++i) {
    const int kind = word_kind_at(request, i);
    if (kind == 2) return RequestKind::kHtml;
    script = script || kind == 1;
  }
#endif
  return script ? RequestKind::kScript : RequestKind::kOther;
}

namespace {

// Whether the parser wrote the request into the entry's own buffer, which
// the next line overwrites.
bool is_in_request_buffer(const LogEntry& entry, std::string_view request) {
  const char* buffer = entry.request_buffer.data();
  return request.data() >= buffer && request.data() < buffer + entry.request_buffer.size();
}

}  // namespace

bool PieceReader::screen(std::string_view line, bool& is_malformed, StampDates::Dated& dated,
                         bool& status_only) {
  LogEntry& entry = entry_;
  bool parsed;
  if (field_reader_) {
    parsed = field_reader_->read(line, entry, fields_, extras_);
    // A W3C directive line is neither an entry nor malformed.
    if (extras_.directive) return false;
  } else {
    parsed = s_.parser(line, entry);
  }
  // A stamp in which no month can be found cannot be dated; such a line is
  // listed with the malformed ones rather than counted under a made-up
  // month.
  if (!parsed || !stamp_dates_.convert(entry.time, dated)) {
    is_malformed = true;
    // A line refused only for its status (a 404, say) is malformed, and its
    // status is counted all the same, whatever the selections, as the
    // malformed lines are.
    status_only = !parsed && on_.combined && fields_.status_well_formed &&
                  stamp_dates_.convert(entry.time, dated);
    return false;
  }
  if (on_.hours && !hour_selected(entry.time, s_.hour_from, s_.hour_to)) return false;
  if (on_.days && !weekday_selected(entry.time, s_.day_from, s_.day_to)) return false;
  if (on_.dates && !date_selected(s_.month_part, s_.day_part, s_.year_part, dated.date))
    return false;
  return true;
}

void PieceReader::keep_texts(std::string_view line, PieceResult& out, std::string& owned) {
  // The views of a reader that decodes its lines (JSON) point into its own
  // copy of the line, which the next line overwrites: the result keeps
  // them in its own text.
  const auto outside = [&](std::string_view text) {
    return !text.empty() &&
           (text.data() < line.data() || text.data() + text.size() > line.data() + line.size());
  };
  if (!outside(out.referrer) && !outside(out.agent)) return;
  // The request comes first: it is in `owned` already when the reader
  // rewrote it.
  if (out.text.data() != owned.data()) owned.assign(out.text);
  const std::size_t request_size = out.text.size();
  const std::size_t referrer_size = out.referrer.size(), agent_size = out.agent.size();
  owned.resize(request_size);
  owned.append(out.referrer).append(out.agent);
  const std::string_view all(owned);
  out.text = all.substr(0, request_size);
  out.referrer = all.substr(request_size, referrer_size);
  out.agent = all.substr(request_size + referrer_size, agent_size);
}

bool PieceReader::numeric_host(const LogEntry& entry) {
  switch (entry.host_shape) {
    case HostShape::kName: return false;
    case HostShape::kAddress: return true;
    case HostShape::kUnknown: break;
  }
  return is_numeric_host(entry.host);
}

bool PieceReader::placeholder_host(const LogEntry& entry) {
  return entry.host_shape != HostShape::kAddress && is_placeholder_address(entry.host);
}

void PieceReader::set_fields(PieceResult& out, std::string_view request) const {
  out.status_counted = true;
  out.status = fields_.status;
  if (on_.referrers) {
    out.referrer = fields_.referrer;
    out.referrer_hash = TallyStore::hash_key(out.referrer);
  }
  if (on_.agents) {
    out.agent = fields_.agent;
    out.agent_hash = TallyStore::hash_key(out.agent);
  }
  if (on_.request_keys) out.request = request;
}

// The host as the log wrote it (an address, before -ip names it), lower-cased
// and cut as the host table keeps it, with the agent.
std::uint64_t PieceReader::visitor_of(std::string_view host) const {
  std::array<char, kHostLimit> lower;
  const std::size_t n = std::min(host.size(), kHostLimit);
  for (std::size_t i = 0; i < n; ++i) lower[i] = to_lower(host[i]);
  return VisitorSet::fingerprint({lower.data(), n}, fields_.agent);
}

void PieceReader::submit_address(std::string_view line) {
  // A W3C layout follows the lines in their order: their addresses are
  // asked for as they are read.
  if (s_.field_format != nullptr && s_.field_format->kind == FieldFormat::Kind::kW3c) return;
  StampDates::Dated dated;
  bool is_malformed = false;
  bool status_only = false;
  if (!screen(line, is_malformed, dated, status_only)) return;
  if (numeric_host(entry_) && !placeholder_host(entry_)) names_->submit(entry_.host);
}

void PieceReader::read(std::string_view line, PieceResult& out, std::string& owned) {
  out.kind = PieceResult::Kind::kDropped;
  out.status_counted = false;
  out.duration = -1;
  out.line = line;
  LogEntry& entry = entry_;
  StampDates::Dated dated;
  bool is_malformed = false;
  bool status_only = false;
  const bool screened = screen(line, is_malformed, dated, status_only);
  out.entry_read = !is_malformed;
  if (!screened) {
    if (is_malformed) malformed(line, out);
    if (status_only) {
      std::string_view request = entry.request;
      if (on_.request_keys && is_in_request_buffer(entry, request)) request = owned.assign(request);
      set_fields(out, request);
      if (on_.visitors) {
        out.visitor = visitor_of(entry.host);
        out.day = dated.day;
      }
      out.count = dated.count;
      out.bytes = fields_.bytes;
    }
    return;
  }

  if (numeric_host(entry)) {
    if (placeholder_host(entry)) return malformed(line, out);
    set_host(names_ ? names_->lookup(entry.host) : entry.host, line, out);
  } else {
    if (entry.host.empty() || entry.host.front() == ' ') return malformed(line, out);
    set_host(entry.host, line, out);
  }
  const std::string_view host = out.host_text();
  out.vhost_length = 0;
  if (field_reader_) {
    const std::string_view vhost = extras_.vhost.substr(0, kHostLimit);
    for (std::size_t i = 0; i < vhost.size(); ++i) out.vhost[i] = to_lower(vhost[i]);
    out.vhost_length = static_cast<std::uint8_t>(vhost.size());
    if (on_.vhost_patterns && (!on_.skip_vhosts.passes(out.vhost_text(), true) ||
                               !on_.only_vhosts.passes(out.vhost_text(), false)))
      return;
  }
  if (on_.any_pattern &&
      (!on_.skip_addresses.passes(host, true) || !on_.only_addresses.passes(host, false) ||
       !on_.skip_requests.passes(entry.request, true) ||
       !on_.only_requests.passes(entry.request, false)))
    return;
  if (on_.crawlers != CrawlerFilter::kAll &&
      crawlers_.is_crawler(fields_.agent) != (on_.crawlers == CrawlerFilter::kOnly))
    return;

  out.kind = PieceResult::Kind::kAccepted;
  out.request_kind = classify_request(entry.request);
  out.text = entry.request;
  if (is_in_request_buffer(entry, entry.request)) out.text = owned.assign(entry.request);
  out.time = entry.time;
  out.date = dated.date;
  out.count = dated.count;
  out.recent = dated.recent;
  out.day = dated.day;
  out.bytes = entry.bytes;
  out.host_hash = host_hashes_.hash(host, &TallyStore::hash_key);
  if (on_.requests || on_.tree)
    out.request_hash = request_hashes_.hash(out.text, &TallyStore::hash_key);
  if (on_.statuses) set_fields(out, out.text);
  // Without -ip the host kept is the logged one, lower-cased already.
  if (on_.visitors)
    out.visitor = names_ ? visitor_of(entry.host) : VisitorSet::fingerprint(host, fields_.agent);
  if (field_reader_) {
    if (on_.time_taken) out.duration = extras_.duration;
    keep_texts(line, out, owned);
    if (on_.request_keys) out.request = out.text;
    if (on_.vhosts) out.vhost_hash = TallyStore::hash_key(out.vhost_text());
  }
}

}  // namespace tallyweb
