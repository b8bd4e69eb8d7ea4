// The run's switches as types: the words the options leave in the settings
// ("YES", "NONE", sort words, selection words) are read here once, and the
// reading and the report get booleans and sort keys.
#pragma once

#include "app/options.h"
#include "read/pipeline.h"
#include "report/report_document.h"

namespace tallyweb {

struct ReportPlan {
  ReportSections sections;
  // The malformed lines are kept for the error report section.
  bool keep_malformed = false;
  // -e named a file: the malformed lines go there instead of a section.
  bool error_log_file = false;
  bool lookup_addresses = false;
  bool hours = false, days = false, dates = false;
  bool any_pattern = false;
};

// Call after the command line is complete (-a applied).
ReportPlan make_report_plan(const RunSettings& settings);
// Whether a carriage return that is not followed by a newline ends a line:
// only in logs read with the MacHTTP parser, which wrote classic Mac OS
// line ends.
bool lone_cr_ends_lines(const RunSettings& settings);
// The reading's view of the settings and the plan.
ReadSettings read_settings(const RunSettings& settings, const ReportPlan& plan);

}  // namespace tallyweb
