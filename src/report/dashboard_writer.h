// The report model as one self-contained HTML5 page: summary cards, SVG
// charts scaled to the data, sortable and filterable tables of the top
// listing rows, the tree as folding lists. The page loads nothing from
// anywhere: its style sheet and script are inline and allowed by hash in
// its own content security policy, which forbids everything else.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "report/report_model.h"

namespace tallyweb {

// Rows a listing shows when the run sets no top limit.
inline constexpr std::int64_t kDashboardDefaultRows = 50;
// Tree lines and malformed lines the page shows at most.
inline constexpr std::int64_t kDashboardTreeNodes = 1000;

// The page's content security policy (the value of its
// Content-Security-Policy meta element); a server may send it as a header.
std::string_view dashboard_security_policy();

// Writes the page. False when the stream reports an error.
bool write_dashboard(const ReportModel& model, std::FILE* out);

}  // namespace tallyweb
