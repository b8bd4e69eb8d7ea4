#include "report/report_document.h"

#include "build_config.h"
#include "app/context.h"
#include "app/driver.h"
#include "time/calendar.h"
#include "report/writer.h"
#include "time/period_buckets.h"
#include "report/time_reports.h"

namespace tallyweb {

namespace {

constexpr std::string_view kTitle = "Web Server Statistics";

bool is_yes(const std::string& word) { return word == "YES"; }
bool is_set(const std::string& word) { return word != "NONE"; }

struct Section {
  std::string_view anchor;
  std::string_view label;
  bool (*enabled)(const RunContext& run);
  void (*print)(const RunContext& run, std::FILE* out);
};

// The sections in document order. The error section is listed only when the
// malformed lines did not go to an error log file.
const Section kSections[] = {
    {"<a href=\"#monthly\">", "[Monthly report]</a>\n",
     [](const RunContext& r) { return is_yes(r.settings.monthly_report); }, print_monthly_report},
    {"<a href=\"#weekly\">", "[Weekly report]</a>\n",
     [](const RunContext& r) { return is_yes(r.settings.weekly_report); }, print_weekly_report},
    {"<a href=\"#daysum\">", "[Daily summary]</a>\n",
     [](const RunContext& r) { return is_yes(r.settings.daily_summary_report); },
     print_daily_summary_report},
    {"<a href=\"#daily\">", "[Daily report]</a>\n",
     [](const RunContext& r) { return is_yes(r.settings.daily_report); }, print_daily_report},
    {"<a href=\"#hoursum\">", "[Hourly summary]</a>\n",
     [](const RunContext& r) { return is_yes(r.settings.hourly_summary_report); },
     print_hourly_summary_report},
    {"<a href=\"#hourly\">", "[Hourly report]</a>\n",
     [](const RunContext& r) { return is_yes(r.settings.hourly_report); }, print_hourly_report},
    {"<a href=\"#full\">", "[Full (host) report]</a>\n",
     [](const RunContext& r) { return is_set(r.settings.full_sort); }, print_full_report},
    {"<a href=\"#request\">", "[Request report]</a>\n",
     [](const RunContext& r) { return is_set(r.settings.request_sort); }, print_request_report},
    {"<a href=\"#domain\">", "[Domain report]</a>\n",
     [](const RunContext& r) { return is_set(r.settings.domain_sort); }, print_domain_report},
    {"<a href=\"#tree\">", "[Directory tree report]</a>\n",
     [](const RunContext& r) { return is_set(r.settings.tree_report); }, print_tree_report},
    {"<a href=\"#error\">", "[Error report]</a>\n",
     [](const RunContext& r) { return is_yes(r.settings.error_report); }, print_error_report},
};

void print_server_line(const RunContext& run, std::FILE* out) {
  const RunSettings& s = run.settings;
  std::string_view common = s.common_format ? " Common" : "";
  std::string local = run.platform.local_time_text();
  if (s.html_output) {
    put_format(out, "<b>Server:</b> <a href=\"%s\">%s</a>", config::kSiteAddress,
               config::kSiteAddress);
    put(out, " (<a href=\"");
    put(out, s.server_doc_link);
    put(out, "\">");
    put(out, s.server_type);
    put(out, "</a>");
    put(out, common);
    put(out, ")\n<b>Local date:</b> <i>");
    put(out, local);
    put(out, "</i>\n");
  } else {
    put(out, "Server: ");
    put(out, config::kSiteAddress);
    put(out, " (");
    put(out, s.server_type);
    put(out, common);
    put(out, ")\nLocal date: ");
    put(out, local);
    put(out, "\n");
  }
}

void print_count_line(std::FILE* out, std::string_view label, std::int64_t value) {
  put(out, label);
  put_num(out, value);
  put(out, '\n');
}

void print_counts(const RunContext& run, std::FILE* out) {
  const RunTotals& t = run.totals;
  print_count_line(out, "Requests last 7 days: ", t.requests_last_7_days);
  print_count_line(out, "New unique hosts last 7 days: ", run.hosts.new_unique_hosts_last_7_days());
  print_count_line(out, "Total unique hosts: ", run.hosts.total_unique_hosts());
  print_count_line(out, "Number of HTML requests: ", t.html_requests);
  print_count_line(out, "Number of script requests: ", t.script_requests);
  print_count_line(out, "Number of non-HTML requests: ", t.other_requests);
  print_count_line(out, "Number of malformed requests (all dates): ", t.malformed_requests);
  print_count_line(out, "Total number of all requests/errors: ", t.all_requests());
  if (run.settings.byte_statistics)
    print_count_line(out, "Total number of bytes requested: ", t.total_bytes);
}

void print_averages(const RunContext& run, std::FILE* out) {
  const RunTotals& t = run.totals;
  const double span =
      static_cast<double>(entry_time_count(t.last_time) - entry_time_count(t.first_time)) / 3600.0;
  if (span == 0.0) return;
  const double hours = span < 1.0 ? 1.0 : span;
  const double day = hours > 24.0 ? 24.0 : hours;
  const double all = static_cast<double>(t.all_requests());
  put_format(out, "Average requests/hour: %.1f, ", all / hours);
  put_format(out, "requests/day: %.1f\n", all / hours * day);
  if (run.settings.byte_statistics) {
    const double bytes = static_cast<double>(t.total_bytes);
    put_format(out, "Average bytes/hour: %.0f, ", bytes / hours);
    put_format(out, "bytes/day: %.0f\n", bytes / hours * day);
  }
}

}  // namespace

void print_running_time(std::FILE* out, std::time_t start, std::time_t end) {
  const std::int64_t elapsed = static_cast<std::int64_t>(end - start);
  const std::int64_t minutes = elapsed / 60;
  const std::int64_t seconds = elapsed % 60;
  put(out, "Running time: ");
  if (minutes != 0) {
    put_num(out, minutes);
    put(out, minutes == 1 ? " minute" : " minutes");
  }
  if (minutes != 0 && seconds != 0) put(out, ", ");
  if (seconds != 0) {
    put_num(out, seconds);
    put(out, seconds == 1 ? " second" : " seconds");
  }
  if (minutes == 0 && seconds == 0) put(out, "Less than a second");
  put(out, ".\n");
}

namespace {

void print_footer(std::FILE* out) {
  put(out, "<i>These statistics were produced by <a href=\"");
  put_format(out, "%s\">%s %s</a>.</i>\n</body>\n", config::kDocumentationLink,
             std::string(kProgramName).c_str(), std::string(kVersion).c_str());
}

void print_index(const RunContext& run, std::FILE* out) {
  put(out, "<p>\n<blockquote>");
  put(out, "<b>Go to:</b> ");
  for (const Section& section : kSections) {
    if (!section.enabled(run)) continue;
    put(out, section.anchor);
    put(out, section.label);
  }
  put(out, "</blockquote>\n<p>\n");
}

}  // namespace

void print_ruler(const RunSettings& settings, std::FILE* out) {
  static constexpr std::string_view kDashes =
      "-----------------------------------------------------------";
  put(out, kDashes.substr(0, settings.byte_statistics ? 59 : 46));
  put(out, '\n');
}

void end_section(const RunSettings& settings, std::FILE* out) {
  if (settings.html_output) {
    put(out, "</listing><hr>\n");
  } else {
    put(out, '\n');
    print_ruler(settings, out);
  }
}

void open_listing(const RunSettings& settings, std::FILE* out) {
  if (settings.html_output) put(out, "<listing>");
}

void print_section_title(const RunSettings& settings, std::FILE* out, std::string_view html_title,
                         std::string_view html_tail, std::string_view text_title) {
  put(out, '\n');
  if (settings.html_output) {
    put(out, html_title);
    put(out, "</a> (See <a href=\"#general\">general");
    put(out, "</a> statistics)</h2>");
    put(out, html_tail);
  } else {
    put(out, text_title);
  }
}

void print_list_report_head(const RunSettings& settings, std::FILE* out, const EntryTime& first,
                            const EntryTime& last, std::string_view html_title,
                            std::string_view text_title, std::string_view sort_line,
                            std::string_view columns) {
  const bool html = settings.html_output;
  print_section_title(settings, out, html_title, "<i>\n", text_title);
  print_covers(settings, out, first, last);
  if (html) put(out, "<br>");
  put(out, sort_line);
  if (html) put(out, "</i>\n<p>\n");
  open_listing(settings, out);
  put(out, '\n');
  put(out, columns);
  print_ruler(settings, out);
  put(out, '\n');
}

void print_covers(const RunSettings& settings, std::FILE* out, const EntryTime& first,
                  const EntryTime& last) {
  const bool html = settings.html_output;
  const DateText a = entry_date_text(first);
  const DateText b = entry_date_text(last);
  if (a == b) {
    if (html) put(out, "<b>");
    put(out, "This report covers the day of ");
    put_text(out, html, a.view());
    put(out, '.');
    if (html) put(out, "</b>");
    put(out, '\n');
  } else {
    put(out, html ? "<b>Covers:</b> <i>" : "Covers: ");
    put_text(out, html, a.view());
    put(out, " to ");
    put_text(out, html, b.view());
    put(out, " (");
    put_num(out, date_days_between(a, b) + 1);
    put(out, " days).");
    if (html) put(out, "</i>");
    put(out, '\n');
  }
  if (html) put(out, "<b>");
  put(out, "All dates are in local time.\n");
  if (html) put(out, "</b>");
}

void print_reports(RunContext& run, std::FILE* out) {
  const RunSettings& s = run.settings;
  const bool html = s.html_output;
  close_periods(run.time_series, s);
  // Every entry of a host counts under the host's domains, so the domain
  // table is built from the host table's totals rather than per entry.
  if (is_set(s.domain_sort)) {
    run.hosts.store().for_each([&](std::string_view host, const TallyRecord& totals) {
      run.domains.add_host_totals(host, totals, s.domain_levels);
    });
  }

  if (html) {
    put(out, "<head>\n<title>");
    put(out, kTitle);
    put(out, "</title>\n</head>\n");
    put(out, "<body><h1>");
    put(out, kTitle);
    put(out, "</h1>\n<p>\n<hr>\n");
    put(out, "<a name=\"general\"><h2>HTTP Server General ");
    put(out, "Statistics</h2></a><pre>\n");
  } else {
    put(out, "HTTP Server General Statistics\n");
  }
  print_server_line(run, out);
  const bool any_requests = run.totals.requests() != 0;
  if (any_requests) print_covers(s, out, run.totals.first_time, run.totals.last_time);
  if (html) put(out, '\n');
  print_counts(run, out);
  if (any_requests) print_averages(run, out);
  print_running_time(out, s.start_time, s.end_time);
  const bool concise = is_yes(s.concise_report);
  if (html) {
    put(out, "</pre>\n");
    if (!concise) print_index(run, out);
    put(out, "<p>\n<hr>\n");
  }

  if (!any_requests) {
    if (html) {
      put(out, "<p>\n<b>No activity reported on this date.</b>\n");
      put(out, "<p>\n<hr>\n");
      print_footer(out);
    } else {
      put(out, "\nNo activity reported on this date.\n");
    }
    return;
  }
  if (concise) {
    if (html) print_footer(out);
    return;
  }

  for (const Section& section : kSections) {
    if (!section.enabled(run)) continue;
    section.print(run, out);
    const bool error_section = section.print == print_error_report;
    if (error_section && !html) {
      put(out, '\n');
      if (run.totals.malformed_requests == 0) put(out, '\n');
      print_ruler(s, out);
    } else {
      end_section(s, out);
    }
  }
  if (html) print_footer(out);
}

}  // namespace tallyweb
