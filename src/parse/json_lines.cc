#include "parse/json_lines.h"

// The parser scans strings sixteen bytes at a time when SSE2 (part of every
// x86-64) is named; the line's encoding is checked apart, beforehand, since
// the parser's own check reads a byte at a time.
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/reader.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "util/ascii.h"

namespace tallyweb {

namespace {

constexpr std::size_t kMaxDepth = 64;

struct FieldName {
  std::string_view name;
  FieldKind kind;
};

constexpr std::array<FieldName, 19> kFieldNames = {{
    {"client", FieldKind::kClient},
    {"ident", FieldKind::kIdent},
    {"user", FieldKind::kUser},
    {"time", FieldKind::kTime},
    {"request", FieldKind::kRequest},
    {"method", FieldKind::kMethod},
    {"path", FieldKind::kPath},
    {"query", FieldKind::kQuery},
    {"protocol", FieldKind::kProtocol},
    {"status", FieldKind::kStatus},
    {"bytes", FieldKind::kBytes},
    {"referrer", FieldKind::kReferrer},
    {"agent", FieldKind::kAgent},
    {"vhost", FieldKind::kVhost},
    {"port", FieldKind::kPort},
    {"server_address", FieldKind::kServerAddress},
    {"duration", FieldKind::kDuration},
    {"upstream_duration", FieldKind::kUpstreamDuration},
    {"forwarded_for", FieldKind::kForwardedFor},
}};

struct UnitName {
  std::string_view name;
  TimeKind time_kind;
  DurationUnit unit;
};

constexpr std::array<UnitName, 9> kUnitNames = {{
    {"common", TimeKind::kCommon, DurationUnit::kNone},
    {"iso8601", TimeKind::kIso8601, DurationUnit::kNone},
    {"epoch", TimeKind::kEpochSeconds, DurationUnit::kNone},
    {"epoch_ms", TimeKind::kEpochMillis, DurationUnit::kNone},
    {"epoch_us", TimeKind::kEpochMicros, DurationUnit::kNone},
    {"s", TimeKind::kNone, DurationUnit::kSeconds},
    {"ms", TimeKind::kNone, DurationUnit::kMillis},
    {"us", TimeKind::kNone, DurationUnit::kMicros},
    {"ns", TimeKind::kNone, DurationUnit::kNanos},
}};

// True when `text` is valid UTF-8 (no overlong forms, surrogates or code
// points past U+10FFFF) and holds no control character but the blanks JSON
// allows between tokens (tab, CR, LF). The parser's own scan lets 0x1A to
// 0x1F through inside strings, so they are refused here. Lines of
// printable ASCII alone are told at a word a time.
bool is_json_text(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  constexpr std::uint64_t kSpaces = 0x2020202020202020u;
  std::uint64_t any = 0;       // every byte's bits
  std::uint64_t controls = 0;  // high bits where a byte is below 0x20 (or high)
  const unsigned char* q = p;
  for (; end - q >= 8; q += 8) {
    std::uint64_t word;
    std::memcpy(&word, q, sizeof word);
    any |= word;
    controls |= (word - kSpaces) & ~word;
  }
  for (; q < end; ++q) {
    any |= *q;
    controls |= *q < 0x20 ? 0x80u : 0u;
  }
  if (((any | controls) & kHighs) == 0) return true;
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x20) {
      if (c != '\t' && c != '\r' && c != '\n') return false;
      ++p;
      continue;
    }
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) < length) return false;
    if (p[1] < low || p[1] > high) return false;
    for (std::size_t i = 2; i < length; ++i)
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    p += length;
  }
  return true;
}

// Where a field of the kind goes; nullptr for the kinds kept nowhere.
std::string_view* field_slot(LogFields& f, FieldKind kind) {
  switch (kind) {
    case FieldKind::kClient: return &f.client;
    case FieldKind::kIdent: return &f.ident;
    case FieldKind::kUser: return &f.user;
    case FieldKind::kTime: return &f.time;
    case FieldKind::kRequest: return &f.request;
    case FieldKind::kMethod: return &f.method;
    case FieldKind::kPath: return &f.path;
    case FieldKind::kQuery: return &f.query;
    case FieldKind::kProtocol: return &f.protocol;
    case FieldKind::kStatus: return &f.status;
    case FieldKind::kBytes: return &f.bytes;
    case FieldKind::kReferrer: return &f.referrer;
    case FieldKind::kAgent: return &f.agent;
    case FieldKind::kVhost: return &f.vhost;
    case FieldKind::kPort: return &f.port;
    case FieldKind::kServerAddress: return &f.server_address;
    case FieldKind::kDuration: return &f.duration;
    case FieldKind::kUpstreamDuration: return &f.upstream_duration;
    case FieldKind::kForwardedFor: return &f.forwarded_for;
    case FieldKind::kNumber:
    case FieldKind::kOther: return nullptr;
  }
  return nullptr;
}

bool is_duration(FieldKind kind) {
  return kind == FieldKind::kDuration || kind == FieldKind::kUpstreamDuration;
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!is_digit(c)) return false;
  return true;
}

// Whether a value of the type fits the field: `number` for a JSON number
// (its text as written), false for a string.
bool fits(const JsonFieldEntry& entry, std::string_view text, bool number) {
  switch (entry.field) {
    case FieldKind::kStatus: return status_number(text) >= 0 || (!number && text == "-");
    case FieldKind::kBytes:
    case FieldKind::kPort: return all_digits(text) || (!number && text == "-");
    case FieldKind::kTime:
      if (entry.time_kind == TimeKind::kCommon || entry.time_kind == TimeKind::kIso8601)
        return !number;
      return true;  // epoch times: checked when converted
    case FieldKind::kDuration:
    case FieldKind::kUpstreamDuration:
      return number || duration_micros(text, DurationUnit::kSeconds) >= 0 || text == "-";
    default: return !number;
  }
}

}  // namespace

bool compile_json_map(std::string_view description, JsonFieldMap& map, std::string* error) {
  map = JsonFieldMap{};
  std::size_t at = 0;
  while (at < description.size()) {
    if (is_space(description[at])) {
      ++at;
      continue;
    }
    const std::size_t start = at;
    while (at < description.size() && !is_space(description[at])) ++at;
    std::string_view item = description.substr(start, at - start);
    const auto fail = [&](std::string_view why) {
      if (error)
        *error = std::string(why) + " in \"" + std::string(item) + "\" at position " +
                 std::to_string(start);
      return false;
    };
    JsonFieldEntry entry;
    if (item.back() == '?') {
      entry.optional = true;
      item.remove_suffix(1);
    }
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) return fail("no '=' after the field name");
    const std::string_view name = item.substr(0, equals);
    std::string_view path = item.substr(equals + 1);
    bool known = false;
    for (const FieldName& f : kFieldNames) {
      if (f.name == name) {
        entry.field = f.kind;
        known = true;
      }
    }
    if (!known) return fail("unknown field name");
    const std::size_t colon = path.rfind(':');
    if (colon != std::string_view::npos) {
      const std::string_view unit = path.substr(colon + 1);
      path = path.substr(0, colon);
      bool unit_known = false;
      for (const UnitName& u : kUnitNames) {
        if (u.name != unit) continue;
        if (entry.field == FieldKind::kTime && u.time_kind != TimeKind::kNone) {
          entry.time_kind = u.time_kind;
          unit_known = true;
        } else if (is_duration(entry.field) && u.unit != DurationUnit::kNone) {
          entry.unit = u.unit;
          unit_known = true;
        }
      }
      if (!unit_known) return fail("unknown unit for the field");
    }
    if (path.empty()) return fail("empty key path");
    if (entry.field == FieldKind::kTime && entry.time_kind == TimeKind::kNone)
      entry.time_kind = TimeKind::kIso8601;
    if (is_duration(entry.field) && entry.unit == DurationUnit::kNone)
      entry.unit = DurationUnit::kSeconds;
    entry.path = std::string(path);
    map.entries.push_back(std::move(entry));
  }
  if (map.entries.empty()) {
    if (error) *error = "empty field mapping";
    return false;
  }
  return true;
}

// The SAX handler: follows the key path of each value and keeps the
// values the mapping names.
struct JsonLineReader::Impl : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Impl> {
  // The objects the mapping's paths pass through, as a tree: node 0 is
  // the line's object, and each other node one key inside its parent.
  struct Node {
    int parent = -1;
    std::string_view key;
  };
  struct Frame {
    bool array = false;
    int node = -1;   // the object's node; -1 when no path passes through it
    int entry = -1;  // the entry an array's first element fills
    bool taken = false;
  };

  explicit Impl(JsonFieldMap m) : map(std::move(m)), values(map.entries.size()) {
    nodes.push_back(Node{});
    for (const JsonFieldEntry& e : map.entries) {
      // The views point into the map's paths, which stay as they are.
      const std::string_view path = e.path;
      int node = 0;
      std::size_t start = 0;
      for (std::size_t dot = path.find('.'); dot != std::string_view::npos;
           dot = path.find('.', start)) {
        const std::string_view name = path.substr(start, dot - start);
        const int found = child_node(node, name);
        if (found >= 0) {
          node = found;
        } else {
          nodes.push_back(Node{node, name});
          node = static_cast<int>(nodes.size() - 1);
        }
        start = dot + 1;
      }
      entry_nodes.push_back(node);
      entry_keys.push_back(path.substr(start));
      if (!e.optional) required |= kind_bit(e.field);
    }
  }

  static std::uint32_t kind_bit(FieldKind kind) {
    return std::uint32_t{1} << static_cast<unsigned>(kind);
  }

  int child_node(int parent, std::string_view name) const {
    for (std::size_t n = 1; n < nodes.size(); ++n)
      if (nodes[n].parent == parent && nodes[n].key == name) return static_cast<int>(n);
    return -1;
  }

  JsonFieldMap map;
  std::vector<Node> nodes;
  std::vector<int> entry_nodes;              // the object each entry's key is in
  std::vector<std::string_view> entry_keys;  // the last key of each entry's path
  std::uint32_t required = 0;                // the kinds some entry requires
  std::vector<std::string_view> values;
  std::vector<char> buffer;
  rapidjson::Reader reader;
  std::array<Frame, kMaxDepth> frames{};
  std::size_t depth = 0;
  std::string_view key;

  // The entry at `child` of the innermost object.
  int entry_at(std::string_view child) const {
    const int node = frames[depth - 1].node;
    if (node < 0) return -1;
    for (std::size_t i = 0; i < entry_nodes.size(); ++i) {
      const std::string_view k = entry_keys[i];
      // Keys of one length are many (Traefik's): the ends are told apart
      // before a library call compares the whole.
      if (entry_nodes[i] == node && k.size() == child.size() &&
          (k.empty() || (k.front() == child.front() && k.back() == child.back())) && k == child)
        return static_cast<int>(i);
    }
    return -1;
  }

  bool value(std::string_view text, bool number) {
    if (depth == 0) return false;  // the line is not an object
    Frame& top = frames[depth - 1];
    int entry;
    if (top.array) {
      if (top.entry < 0 || top.taken) return true;
      top.taken = true;
      entry = top.entry;
    } else {
      entry = entry_at(key);
      if (entry < 0) return true;
    }
    const auto i = static_cast<std::size_t>(entry);
    if (!fits(map.entries[i], text, number)) return false;
    values[i] = text;
    return true;
  }

  // A value that is not a string or number at a mapped path is the wrong
  // type; null stands for no value.
  bool other(bool is_null) {
    if (depth == 0) return false;
    const Frame& top = frames[depth - 1];
    const int entry = top.array ? (top.taken ? -1 : top.entry) : entry_at(key);
    return entry < 0 || is_null;
  }

  bool open(bool array) {
    if (depth == kMaxDepth) return false;
    Frame frame;
    frame.array = array;
    if (depth == 0) {
      if (array) return false;
      frame.node = 0;
    } else if (!frames[depth - 1].array) {
      // Containers inside arrays are never mapped.
      const int entry = entry_at(key);
      if (entry >= 0 && !array) return false;
      frame.entry = entry;
      const int parent = frames[depth - 1].node;
      if (!array && parent >= 0) frame.node = child_node(parent, key);
    }
    frames[depth++] = frame;
    return true;
  }

  bool close() {
    --depth;
    return true;
  }

  bool Null() { return other(true); }
  bool Bool(bool) { return other(false); }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) { return value({s, n}, true); }
  bool String(const char* s, rapidjson::SizeType n, bool) { return value({s, n}, false); }
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    key = std::string_view(s, n);
    return true;
  }
  bool StartObject() { return open(false); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() { return open(true); }
  bool EndArray(rapidjson::SizeType) { return close(); }
};

JsonLineReader::JsonLineReader(JsonFieldMap map) : impl_(std::make_unique<Impl>(std::move(map))) {}
JsonLineReader::~JsonLineReader() = default;

bool JsonLineReader::read(std::string_view line, LogFields& fields, EntryTime* stamp) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  clear_log_fields(fields);
  fields.escapes = TextEscapes::kNone;
  if (stamp != nullptr) stamp->clear();
  if (line.empty() || !is_json_text(line)) return false;
  Impl& s = *impl_;
  // The string scan loads aligned blocks of sixteen bytes until one holds
  // a quote, a backslash or a control character: sixteen NULs after the
  // line keep the block that holds the first of them inside the buffer.
  s.buffer.assign(line.begin(), line.end());
  s.buffer.insert(s.buffer.end(), 16, '\0');
  std::fill(s.values.begin(), s.values.end(), std::string_view());
  s.depth = 0;
  s.key = {};
  rapidjson::InsituStringStream stream(s.buffer.data());
  // The parser recurses into each object and array, but only after the
  // handler has let it open one (`open` stops at kMaxDepth), so its depth
  // stays bounded whatever the line holds. Strings and numbers stay in the
  // buffer, decoded in place.
  constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag;
  if (s.reader.Parse<kFlags>(stream, s).IsError()) return false;
  if (stream.Tell() != line.size()) return false;

  // Every field takes its first entry with a value; a required field
  // without one makes the line unreadable.
  const std::vector<JsonFieldEntry>& entries = s.map.entries;
  std::uint32_t filled = 0;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (!s.values[i].empty()) filled |= Impl::kind_bit(entries[i].field);
  if ((s.required & ~filled) != 0) return false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string_view v = s.values[i];
    if (v.empty()) continue;
    const JsonFieldEntry& e = entries[i];
    std::string_view* slot = field_slot(fields, e.field);
    if (slot == nullptr || !slot->empty()) continue;
    *slot = v;
    if (e.field == FieldKind::kTime) fields.time_kind = e.time_kind;
    if (e.field == FieldKind::kDuration) fields.duration_unit = e.unit;
    if (e.field == FieldKind::kUpstreamDuration) fields.upstream_unit = e.unit;
  }
  if (!fields.request.empty() && fields.method.empty() && fields.path.empty()) {
    const std::string_view protocol = fields.protocol;
    split_request_line(fields.request, fields);
    if (fields.protocol.empty()) fields.protocol = protocol;
  }
  if (fields.time_kind == TimeKind::kNone) return true;
  EntryTime scratch;
  return entry_time_of(fields, stamp != nullptr ? *stamp : scratch);
}

}  // namespace tallyweb
