// The date, hour and weekday selections and the pattern lists, prepared from
// arbitrary option texts and tested on arbitrary stamps.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/options.h"
#include "app/selection.h"
#include "parse/patterns.h"
#include "time/calendar.h"
#include "util/platform.h"

using namespace tallyweb;

namespace {
class FixedClock : public Platform {
 public:
  std::time_t current_time() const override { return 1797940800; }
};

// The skip-list rule worked out item by item on the list text, the plain
// way, to check the prepared list against.
bool skip_list_passes(std::string_view text, std::string_view list) {
  if (list == "NONE") return true;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    if (!item.empty()) {
      std::string core(item);
      std::erase(core, '*');
      const bool first = item.front() == '*', last = item.back() == '*';
      const bool matches = item == "*" || (first && last ? text.find(core) != text.npos
                                           : first       ? text.ends_with(core)
                                           : last        ? text.starts_with(core)
                                                         : text == core);
      if (matches) return false;
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Fields separated by '\n': date, hour, day selection, pattern list, stamp, text.
  std::string_view fields[6];
  for (auto& field : fields) {
    std::size_t end = input.find('\n');
    field = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  }
  RunSettings settings;
  if (!fields[0].empty()) settings.date_selection = std::string(fields[0]);
  if (!fields[1].empty()) settings.hour_selection = std::string(fields[1]);
  if (!fields[2].empty()) settings.day_selection = std::string(fields[2]);
  FixedClock clock;
  Selection selection;
  if (resolve_selection(settings, clock.current_time(), clock, selection) ==
      SelectionError::kNone) {
    EntryTime stamp;
    stamp.assign(fields[4]);
    DateText date = entry_date_text(stamp);
    hour_selected(stamp, selection.hour_from, selection.hour_to);
    weekday_selected(stamp, selection.day_from, selection.day_to);
    date_selected(selection.month_part, selection.day_part, selection.year_part, date);
    entry_time_count(stamp);
    date_week_bound(date, true);
    time_count_date_text(entry_time_count(stamp));
  }
  std::string list(fields[3]);
  remove_white_space(list);
  PatternList patterns(list);
  bool compiled = patterns.passes(fields[5], true);
  if (compiled != skip_list_passes(fields[5], list)) __builtin_trap();
  is_numeric_address(fields[5]);
  return 0;
}
