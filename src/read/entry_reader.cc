#include "read/entry_reader.h"

#include <algorithm>

#include "parse/numeric_host.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "read/resolver_pool.h"
#include "read/selection_match.h"
#include "tables/tally_store.h"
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

// Blocks of sixteen characters are searched for the first letters of the
// six words at once; only those places are looked at.
RequestKind classify_request(std::string_view request) {
  bool script = false;
  const std::size_t n = request.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i dot = _mm_set1_epi8('.'), g = _mm_set1_epi8('G'), h = _mm_set1_epi8('H');
  const __m128i c = _mm_set1_epi8('c'), lh = _mm_set1_epi8('h'), p = _mm_set1_epi8('P');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(request.data() + i));
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, dot), _mm_cmpeq_epi8(v, g)),
                                  _mm_or_si128(_mm_cmpeq_epi8(v, h), _mm_cmpeq_epi8(v, c))),
                     _mm_or_si128(_mm_cmpeq_epi8(v, lh), _mm_cmpeq_epi8(v, p)));
    for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit)); mask; mask &= mask - 1) {
      const int kind = word_kind_at(request, i + static_cast<std::size_t>(__builtin_ctz(mask)));
      if (kind == 2) return RequestKind::kHtml;
      script = script || kind == 1;
    }
  }
#endif
  for (; i < n; ++i) {
    const int kind = word_kind_at(request, i);
    if (kind == 2) return RequestKind::kHtml;
    script = script || kind == 1;
  }
  return script ? RequestKind::kScript : RequestKind::kOther;
}

bool PieceReader::screen(std::string_view line, bool& is_malformed, StampDates::Dated& dated,
                         bool& status_only) {
  LogEntry& entry = entry_;
  bool parsed;
  if (on_.combined) {
    fields_.status_well_formed = false;
    parsed = parse_combined_line(line, entry, fields_);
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
    status_only = !parsed && on_.statuses && fields_.status_well_formed &&
                  stamp_dates_.convert(entry.time, dated);
    return false;
  }
  if (on_.hours && !hour_selected(entry.time, s_.hour_from, s_.hour_to)) return false;
  if (on_.days && !weekday_selected(entry.time, s_.day_from, s_.day_to)) return false;
  if (on_.dates && !date_selected(s_.month_part, s_.day_part, s_.year_part, dated.date))
    return false;
  return true;
}

void PieceReader::submit_address(std::string_view line) {
  StampDates::Dated dated;
  bool is_malformed = false;
  bool status_only = false;
  if (!screen(line, is_malformed, dated, status_only)) return;
  if (is_numeric_host(entry_.host) && !is_placeholder_address(entry_.host))
    names_->submit(entry_.host);
}

void PieceReader::read(std::string_view line, PieceResult& out, std::deque<std::string>& owned) {
  out.kind = PieceResult::Kind::kDropped;
  out.status_counted = false;
  out.line = line;
  LogEntry& entry = entry_;
  StampDates::Dated dated;
  bool is_malformed = false;
  bool status_only = false;
  if (!screen(line, is_malformed, dated, status_only)) {
    if (is_malformed) malformed(line, out);
    if (status_only) {
      out.status_counted = true;
      out.status = fields_.status;
      out.count = dated.count;
      out.bytes = fields_.bytes;
    }
    return;
  }

  if (is_numeric_host(entry.host)) {
    if (is_placeholder_address(entry.host)) return malformed(line, out);
    set_host(names_ ? names_->lookup(entry.host) : entry.host, out);
  } else {
    if (entry.host.empty() || entry.host.front() == ' ') return malformed(line, out);
    set_host(entry.host, out);
  }
  const std::string_view host = out.host_text();
  if (on_.any_pattern &&
      (!on_.skip_addresses.passes(host, true) || !on_.only_addresses.passes(host, false) ||
       !on_.skip_requests.passes(entry.request, true) ||
       !on_.only_requests.passes(entry.request, false)))
    return;

  out.kind = PieceResult::Kind::kAccepted;
  out.request_kind = classify_request(entry.request);
  out.text = entry.request;
  const char* buffer = entry.request_buffer.data();
  if (entry.request.data() >= buffer && entry.request.data() < buffer + entry.request_buffer.size())
    out.text = owned.emplace_back(entry.request);
  out.time = entry.time;
  out.date = dated.date;
  out.count = dated.count;
  out.recent = dated.recent;
  out.bytes = entry.bytes;
  out.host_hash = TallyStore::hash_key(host);
  if (on_.requests || on_.tree) out.request_hash = TallyStore::hash_key(out.text);
  if (on_.statuses) {
    out.status_counted = true;
    out.status = fields_.status;
  }
  if (on_.referrers) {
    out.referrer = fields_.referrer;
    out.referrer_hash = TallyStore::hash_key(out.referrer);
  }
  if (on_.agents) {
    out.agent = fields_.agent;
    out.agent_hash = TallyStore::hash_key(out.agent);
  }
}

}  // namespace tallyweb
