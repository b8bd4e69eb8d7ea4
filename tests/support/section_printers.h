// The section printers called on a whole run, the way the document calls
// them, for the tests that fill a run and look at one section.
#pragma once

#include <cstdio>

#include "app/context.h"
#include "app/driver.h"
#include "app/report_plan.h"
#include "report/domain_report.h"
#include "report/error_report.h"
#include "report/host_report.h"
#include "report/report_document.h"
#include "report/request_report.h"
#include "report/time_reports.h"
#include "report/tree_report.h"

namespace tallyweb {

inline ReportFrame frame_of(const RunContext& run, std::FILE* out) {
  ReportFrame frame;
  frame.out = out;
  frame.html = run.settings.html_output;
  frame.byte_statistics = run.settings.byte_statistics;
  frame.top_lines = run.settings.top_lines;
  frame.first = run.totals.first_time;
  frame.last = run.totals.last_time;
  return frame;
}

inline void print_full_report(const RunContext& run, std::FILE* out) {
  print_full_report(frame_of(run, out), run.hosts,
                    make_report_plan(run.settings).sections.full.value_or(FullSort::kAccesses));
}
inline void print_request_report(const RunContext& run, std::FILE* out) {
  print_request_report(
      frame_of(run, out), run.requests,
      make_report_plan(run.settings).sections.request.value_or(RequestSort::kAccesses));
}
inline void print_domain_report(const RunContext& run, std::FILE* out) {
  print_domain_report(
      frame_of(run, out), run.domains, run.domain_codes,
      make_report_plan(run.settings).sections.domain.value_or(DomainSort::kAccesses),
      run.settings.domain_levels);
}
inline void print_tree_report(const RunContext& run, std::FILE* out) {
  print_tree_report(frame_of(run, out), run.tree,
                    TreeRoot{run.settings.root_usable, run.settings.root_directory, &run.platform});
}
inline void print_error_report(const RunContext& run, std::FILE* out) {
  print_error_report(frame_of(run, out), run.malformed_lines);
}
inline void print_monthly_report(const RunContext& run, std::FILE* out) {
  print_monthly_report(frame_of(run, out), run.time_series.monthly);
}
inline void print_weekly_report(const RunContext& run, std::FILE* out) {
  print_weekly_report(frame_of(run, out), run.time_series.weekly);
}
inline void print_daily_report(const RunContext& run, std::FILE* out) {
  print_daily_report(frame_of(run, out), run.time_series.daily);
}
inline void print_hourly_report(const RunContext& run, std::FILE* out) {
  print_hourly_report(frame_of(run, out), run.time_series.hourly);
}
inline void print_daily_summary_report(const RunContext& run, std::FILE* out) {
  print_daily_summary_report(frame_of(run, out), run.time_series.summaries);
}
inline void print_hourly_summary_report(const RunContext& run, std::FILE* out) {
  print_hourly_summary_report(frame_of(run, out), run.time_series.summaries);
}
inline void print_reports(RunContext& run, std::FILE* out) {
  report_run(run, make_report_plan(run.settings), out);
}
inline void finish_malformed_list(RunContext& run) {
  finish_malformed_list(run, make_report_plan(run.settings));
}
inline void close_periods(TimeSeries& series, const RunSettings& settings) {
  const ReportSections on = make_report_plan(settings).sections;
  close_periods(series, SeriesOn{on.monthly, on.weekly, on.daily, on.hourly});
}

}  // namespace tallyweb
