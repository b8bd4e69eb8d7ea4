#include "parse/json_lines.h"

#include <simdjson.h>

#include <array>
#include <charconv>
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

// The state of one reader: the mapping as a tree of the objects its paths
// pass through, the parser and the buffers it fills, all kept from line to
// line.
struct JsonLineReader::Impl {
  // Node 0 is the line's object; each other node is one key inside its
  // parent.
  struct Node {
    int parent = -1;
    std::string_view key;
  };
  // An object or array being walked: its elements still to come.
  struct Frame {
    bool array = false;
    int node = -1;   // the object's node; -1 when no path passes through it
    int entry = -1;  // the entry an array's first element fills
    bool taken = false;
    simdjson::dom::object::iterator field, fields_end;
    simdjson::dom::array::iterator element, elements_end;
  };
  // The longest text a JSON number becomes here: a double in fixed
  // notation (309 digits and a fraction at most).
  static constexpr std::size_t kNumberText = 400;

  explicit Impl(JsonFieldMap m)
      : map(std::move(m)), values(map.entries.size()), numbers(map.entries.size()) {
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
      entry_keys.push_back(path.substr(start));
      entry_tags.push_back(key_tag(node, entry_keys.back()));
      if (!e.optional) required |= kind_bit(e.field);
    }
    for (std::string& n : numbers) n.reserve(kNumberText);
    fill_buckets();
  }

  static std::uint32_t kind_bit(FieldKind kind) {
    return std::uint32_t{1} << static_cast<unsigned>(kind);
  }

  int child_node(int parent, std::string_view name) const {
    for (std::size_t n = 1; n < nodes.size(); ++n)
      if (nodes[n].parent == parent && nodes[n].key == name) return static_cast<int>(n);
    return -1;
  }

  // What tells keys apart cheaply: the node, the length and the first and
  // last bytes, in one word. Equal tags are then compared in full.
  static std::uint64_t key_tag(int node, std::string_view key) {
    const std::uint64_t ends = key.empty()
                                   ? 0
                                   : (std::uint64_t{static_cast<unsigned char>(key.front())} << 8) |
                                         static_cast<unsigned char>(key.back());
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(node)) << 40) |
           (static_cast<std::uint64_t>(key.size() & 0xFFFFFF) << 16) | ends;
  }

  static constexpr unsigned kBucketBits = 6;
  static std::size_t bucket_of(std::uint64_t tag) {
    return static_cast<std::size_t>((tag * 0x9E3779B97F4A7C15u) >> (64 - kBucketBits));
  }

  // Groups the entries by the bucket of their tags, each bucket's in the
  // map's order, so that a key is compared with a few entries at most.
  void fill_buckets() {
    constexpr std::size_t kBuckets = std::size_t{1} << kBucketBits;
    bucket_starts.assign(kBuckets + 1, 0);
    for (std::uint64_t tag : entry_tags) ++bucket_starts[bucket_of(tag) + 1];
    for (std::size_t b = 0; b < kBuckets; ++b) bucket_starts[b + 1] += bucket_starts[b];
    std::vector<std::uint32_t> next(bucket_starts.begin(), bucket_starts.end() - 1);
    bucket_entries.assign(entry_tags.size(), 0);
    for (std::size_t i = 0; i < entry_tags.size(); ++i)
      bucket_entries[next[bucket_of(entry_tags[i])]++] = static_cast<std::uint32_t>(i);
  }

  // The entry at `key` of the object of `node` (the first in the map when
  // several name the same path).
  int entry_at(int node, std::string_view key) const {
    if (node < 0) return -1;
    const std::uint64_t tag = key_tag(node, key);
    const std::size_t b = bucket_of(tag);
    for (std::uint32_t at = bucket_starts[b]; at < bucket_starts[b + 1]; ++at) {
      const std::uint32_t i = bucket_entries[at];
      if (entry_tags[i] == tag && entry_keys[i] == key) return static_cast<int>(i);
    }
    return -1;
  }

  // Takes a scalar for entry `i`; false when its type does not fit.
  bool take(std::size_t i, simdjson::dom::element value) {
    using T = simdjson::dom::element_type;
    std::string_view text;
    bool number = true;
    std::string& scratch = numbers[i];
    char digits[kNumberText];
    std::to_chars_result written{digits, std::errc()};
    switch (value.type()) {
      case T::STRING:
        text = value.get_string().value_unsafe();
        number = false;
        break;
      case T::INT64:
        written = std::to_chars(digits, digits + kNumberText, value.get_int64().value_unsafe());
        break;
      case T::UINT64:
        written = std::to_chars(digits, digits + kNumberText, value.get_uint64().value_unsafe());
        break;
      case T::DOUBLE: {
        // A fraction or an exponent: counts, statuses and ports are whole
        // numbers, and what takes a fraction reads it in fixed notation.
        const FieldKind field = map.entries[i].field;
        if (field == FieldKind::kStatus || field == FieldKind::kBytes || field == FieldKind::kPort)
          return false;
        written = std::to_chars(digits, digits + kNumberText, value.get_double().value_unsafe(),
                                std::chars_format::fixed);
        break;
      }
      case T::NULL_VALUE: return true;  // no value
      default: return false;            // a boolean
    }
    if (number) {
      if (written.ec != std::errc()) return false;
      scratch.assign(digits, written.ptr);
      text = scratch;
    }
    if (!fits(map.entries[i], text, number)) return false;
    values[i] = text;
    return true;
  }

  // Walks the objects and arrays of the line on the mapping's paths, depth
  // first, with a stack instead of recursion. False when a mapped value
  // has a type that does not fit.
  bool walk(simdjson::dom::object root) {
    using T = simdjson::dom::element_type;
    std::size_t depth = 0;
    const auto push_object = [&](simdjson::dom::object object, int node) {
      Frame& f = frames[depth++];
      f.array = false;
      f.node = node;
      f.entry = -1;
      f.field = object.begin();
      f.fields_end = object.end();
    };
    push_object(root, 0);
    while (depth > 0) {
      Frame& top = frames[depth - 1];
      simdjson::dom::element value;
      int entry = -1;
      int node = -1;
      if (top.array) {
        if (top.taken || !(top.element != top.elements_end)) {
          --depth;
          continue;
        }
        value = *top.element;
        ++top.element;
        if (top.entry >= 0 && !top.taken && value.type() != T::OBJECT && value.type() != T::ARRAY) {
          // An array at a mapped path gives its first string or number.
          if (value.type() != T::NULL_VALUE) top.taken = true;
          entry = top.entry;
        }
      } else {
        if (!(top.field != top.fields_end)) {
          --depth;
          continue;
        }
        const std::string_view key = top.field.key();
        value = top.field.value();
        ++top.field;
        entry = entry_at(top.node, key);
        if (value.type() == T::OBJECT && top.node >= 0) node = child_node(top.node, key);
      }
      const T type = value.type();
      if (type == T::OBJECT || type == T::ARRAY) {
        // The parser has checked the whole line, so only the containers
        // on the mapping's paths are walked. An object at a mapped path is
        // of the wrong type; containers inside arrays are never mapped.
        if (top.array) continue;
        if (type == T::OBJECT && entry >= 0) return false;
        if (type == T::OBJECT ? node < 0 : entry < 0) continue;
        if (depth == kMaxDepth) return false;
        if (type == T::OBJECT) {
          push_object(value.get_object().value_unsafe(), node);
        } else {
          const simdjson::dom::array array = value.get_array().value_unsafe();
          Frame& f = frames[depth++];
          f.array = true;
          f.node = -1;
          f.entry = entry;
          f.taken = false;
          f.element = array.begin();
          f.elements_end = array.end();
        }
        continue;
      }
      if (entry >= 0 && !take(static_cast<std::size_t>(entry), value)) return false;
    }
    return true;
  }

  JsonFieldMap map;
  std::vector<Node> nodes;
  std::vector<std::string_view> entry_keys;   // the last key of each entry's path
  std::vector<std::uint64_t> entry_tags;      // key_tag of its node and last key
  std::vector<std::uint32_t> bucket_starts;   // where each bucket's entries start
  std::vector<std::uint32_t> bucket_entries;  // the entries, bucket by bucket
  std::uint32_t required = 0;                 // the kinds some entry requires
  std::vector<std::string_view> values;
  std::vector<std::string> numbers;  // the text of each entry's number
  std::string buffer;                // the line and the parser's padding
  simdjson::dom::parser parser;
  std::size_t capacity = 0;  // of the parser
  std::array<Frame, kMaxDepth> frames{};
};

JsonLineReader::JsonLineReader(JsonFieldMap map) : impl_(std::make_unique<Impl>(std::move(map))) {}
JsonLineReader::~JsonLineReader() = default;

bool JsonLineReader::read(std::string_view line, LogFields& fields, EntryTime* stamp) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  clear_log_fields(fields);
  fields.escapes = TextEscapes::kNone;
  if (stamp != nullptr) stamp->clear();
  if (line.empty()) return false;
  Impl& s = *impl_;
  // The parser checks the whole line (UTF-8, escapes, control characters,
  // numbers, the nesting, nothing after the object) without recursion,
  // and reads a little past the end: the buffer holds its padding.
  if (line.size() > s.capacity) {
    const std::size_t capacity = std::max<std::size_t>(line.size(), 4096);
    // simdjson counts the document as a level of its own.
    if (s.parser.allocate(capacity, kMaxDepth + 1) != simdjson::SUCCESS) return false;
    s.capacity = capacity;
  }
  s.buffer.assign(line);
  s.buffer.append(simdjson::SIMDJSON_PADDING, '\0');
  simdjson::dom::element root;
  if (s.parser.parse(s.buffer.data(), line.size(), false).get(root) != simdjson::SUCCESS)
    return false;
  simdjson::dom::object object;
  if (root.get_object().get(object) != simdjson::SUCCESS) return false;
  std::fill(s.values.begin(), s.values.end(), std::string_view());
  if (!s.walk(object)) return false;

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
