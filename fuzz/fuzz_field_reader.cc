// The field readers on arbitrary lines: every text preset, the JSON-lines
// presets and the W3C reader (after an IIS and a CloudFront layout). No
// crash, no read outside the line, every text field inside it, and no JSON
// line taken that a second parser refuses.
#include <rapidjson/reader.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "parse/format_presets.h"
#include "parse/json_lines.h"
#include "parse/w3c_format.h"

using namespace tallyweb;

namespace {

bool inside(std::string_view field, std::string_view line) {
  return field.empty() ||
         (field.data() >= line.data() && field.data() + field.size() <= line.data() + line.size());
}

// True when RapidJSON, checking the encoding too, takes the line as one
// JSON value: a second parser, so that the reader's (simdjson) never takes
// a line this one refuses. Only asked of lines the reader took, which are
// nested at most 64 deep, so RapidJSON's recursion stays shallow. (In
// place, since RapidJSON's stack does pointer arithmetic on null before
// its first push.)
bool strict_json(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string text(line);
  text.append(16, '\0');
  rapidjson::InsituStringStream stream(text.data());
  rapidjson::BaseReaderHandler<> handler;
  rapidjson::Reader reader;
  constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseValidateEncodingFlag |
                              rapidjson::kParseNumbersAsStringsFlag;
  const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, handler);
  // RapidJSON refuses a number whose exponent is beyond a double's, even
  // of zero ("0.0E+3517"), which JSON allows: no judgement then.
  if (result.Code() == rapidjson::kParseErrorNumberTooBig) return true;
  return !result.IsError() && stream.Tell() == line.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4000) size = 4000;
  char* copy = static_cast<char*>(std::malloc(size ? size : 1));
  for (std::size_t i = 0; i < size; ++i) copy[i] = static_cast<char>(data[i]);
  const std::string_view line(copy, size);
  LogFields f;
  EntryTime stamp;
  for (const FormatPreset& p : format_presets()) {
    if (p.kind == PresetKind::kText) {
      if (read_log_fields(*preset_plan(p.name), line, f, &stamp)) {
        for (std::string_view v : {f.client, f.time, f.request, f.method, f.path, f.status, f.bytes,
                                   f.referrer, f.agent, f.duration, f.vhost})
          if (!inside(v, line)) std::abort();
        if (stamp.length > 26) std::abort();
      }
    } else if (p.kind == PresetKind::kJson) {
      static JsonLineReader* readers[16] = {};
      const std::size_t i = static_cast<std::size_t>(&p - format_presets().data());
      if (readers[i] == nullptr) readers[i] = new JsonLineReader(*preset_json_map(p.name));
      if (readers[i]->read(line, f, &stamp) && !strict_json(line)) std::abort();
    }
  }
  W3cReader iis, cloudfront;
  iis.read(
      "#Fields: date time c-ip cs-method cs-uri-stem sc-status sc-bytes time-taken "
      "cs(User-Agent)\n",
      f);
  cloudfront.read("#Fields: date time x-edge-location sc-bytes c-ip cs-method\n", f);
  for (W3cReader* r : {&iis, &cloudfront}) {
    if (r->read(line, f, &stamp) == W3cLine::kEntry)
      for (std::string_view v : {f.client, f.time, f.clock, f.path, f.status, f.agent})
        if (!inside(v, line)) std::abort();
  }
  std::free(copy);
  return 0;
}
