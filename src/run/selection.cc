#include "run/selection.h"

namespace tallyweb {

// STUB
SelectionError prepare_selection(RunSettings&, std::time_t, const Platform&) {
  return SelectionError::kNone;
}
bool hour_selected(const EntryTime&, int, int) { return true; }
bool weekday_selected(const EntryTime&, int, int) { return true; }
bool date_selected(std::string_view, std::string_view, std::string_view, const DateText&) {
  return true;
}
int day_number(std::string_view) { return 7; }
std::string week_selection_text(int, int, int) { return {}; }

}  // namespace tallyweb
