#include "report/report_document.h"

#include "build_config.h"
#include "report/domain_report.h"
#include "report/error_report.h"
#include "report/field_list.h"
#include "report/frame.h"
#include "report/host_report.h"
#include "report/request_report.h"
#include "report/time_reports.h"
#include "report/tree_report.h"
#include "report/visitor_report.h"
#include "report/writer.h"
#include "time/calendar.h"
#include "time/period_buckets.h"
#include "util/program.h"

namespace tallyweb {

namespace {

constexpr std::string_view kTitle = "Web Server Statistics";

struct Section {
  std::string_view anchor;
  std::string_view label;
  bool (*enabled)(const ReportDocument& doc);
  void (*print)(const ReportFrame& frame, const ReportDocument& doc);
  bool error_section = false;
  // Stands for the listings (kKeyedListings), in their order.
  bool listings = false;
};

// The sections in document order. The error section is listed only when the
// malformed lines did not go to an error log file.
const Section kSections[] = {
    {"<a href=\"#monthly\">", "[Monthly report]</a>\n",
     [](const ReportDocument& d) { return d.sections.monthly; },
     [](const ReportFrame& f, const ReportDocument& d) {
       print_monthly_report(f, d.time_series.monthly);
     }},
    {"<a href=\"#weekly\">", "[Weekly report]</a>\n",
     [](const ReportDocument& d) { return d.sections.weekly; },
     [](const ReportFrame& f, const ReportDocument& d) {
       print_weekly_report(f, d.time_series.weekly);
     }},
    {"<a href=\"#daysum\">", "[Daily summary]</a>\n",
     [](const ReportDocument& d) { return d.sections.daily_summary; },
     [](const ReportFrame& f, const ReportDocument& d) {
       print_daily_summary_report(f, d.time_series.summaries);
     }},
    {"<a href=\"#daily\">", "[Daily report]</a>\n",
     [](const ReportDocument& d) { return d.sections.daily; },
     [](const ReportFrame& f, const ReportDocument& d) {
       print_daily_report(f, d.time_series.daily);
     }},
    {"<a href=\"#visitors\">", "[Daily visitors]</a>\n",
     [](const ReportDocument& d) { return d.sections.visitors; },
     [](const ReportFrame& f, const ReportDocument& d) {
       print_daily_visitors(f, d.totals.visitors);
     }},
    {"<a href=\"#hoursum\">", "[Hourly summary]</a>\n",
     [](const ReportDocument& d) { return d.sections.hourly_summary; },
     [](const ReportFrame& f, const ReportDocument& d) {
       print_hourly_summary_report(f, d.time_series.summaries);
     }},
    {"<a href=\"#hourly\">", "[Hourly report]</a>\n",
     [](const ReportDocument& d) { return d.sections.hourly; },
     [](const ReportFrame& f, const ReportDocument& d) {
       print_hourly_report(f, d.time_series.hourly);
     }},
    {"<a href=\"#full\">", "[Full (host) report]</a>\n",
     [](const ReportDocument& d) { return d.sections.full.has_value(); },
     [](const ReportFrame& f, const ReportDocument& d) {
       print_full_report(f, d.hosts, *d.sections.full, d.countries);
     }},
    {"<a href=\"#request\">", "[Request report]</a>\n",
     [](const ReportDocument& d) { return d.sections.request.has_value(); },
     [](const ReportFrame& f, const ReportDocument& d) {
       print_request_report(f, d.requests, *d.sections.request,
                            d.sections.time_taken ? d.time_taken : nullptr,
                            d.sections.page_visitors ? d.page_visitors : nullptr);
     }},
    {"<a href=\"#domain\">", "[Domain report]</a>\n",
     [](const ReportDocument& d) { return d.sections.domain.has_value(); },
     [](const ReportFrame& f, const ReportDocument& d) {
       if (d.domains_built.valid()) d.domains_built.get();
       print_domain_report(f, d.domains, d.domain_codes, *d.sections.domain, d.domain_levels);
     }},
    {"<a href=\"#tree\">", "[Directory tree report]</a>\n",
     [](const ReportDocument& d) { return d.sections.tree; },
     [](const ReportFrame& f, const ReportDocument& d) {
       if (d.tree_built.valid()) d.tree_built.get();
       print_tree_report(f, d.tree, d.tree_root);
     }},
    {"", "", nullptr, nullptr, false, true},
    {"<a href=\"#error\">", "[Error report]</a>\n",
     [](const ReportDocument& d) { return d.sections.error; },
     [](const ReportFrame& f, const ReportDocument& d) {
       print_error_report(f, d.malformed_lines);
     },
     true},
};

// Calls each(anchor, label, print, error_section) for the sections that
// are on, in document order, where print(frame) prints the section.
template <class Each>
void for_each_section(const ReportDocument& doc, Each&& each) {
  for (const Section& section : kSections) {
    if (section.listings) {
      if (doc.listings == nullptr) continue;
      for (const KeyedListing& row : kKeyedListings) {
        if (!doc.sections.listings[row.listing]) continue;
        const FieldTable& table = (*doc.listings)[row.listing];
        each(
            row.index_anchor, row.index_label,
            [&](const ReportFrame& frame) {
              print_field_list(frame, table, row, row.pages ? doc.key_pages : nullptr);
            },
            false);
      }
    } else if (section.enabled(doc)) {
      each(
          section.anchor, section.label,
          [&](const ReportFrame& frame) { section.print(frame, doc); }, section.error_section);
    }
  }
}

void print_server_line(const ReportDocument& doc, bool html, std::FILE* out) {
  const ServerLine& s = doc.server;
  std::string_view common = s.combined_format ? " Combined" : s.common_format ? " Common" : "";
  std::string_view local = s.local_time;
  if (html) {
    put_format(out, "<b>Server:</b> <a href=\"%s\">%s</a>", config::kSiteAddress,
               config::kSiteAddress);
    put(out, " (<a href=\"");
    put(out, s.doc_link);
    put(out, "\">");
    put(out, s.type);
    put(out, "</a>");
    put(out, common);
    put(out, ")\n<b>Local date:</b> <i>");
    put(out, local);
    put(out, "</i>\n");
  } else {
    put(out, "Server: ");
    put(out, config::kSiteAddress);
    put(out, " (");
    put(out, s.type);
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

void print_counts(const ReportDocument& doc, bool byte_statistics, std::FILE* out) {
  const RunTotals& t = doc.totals;
  print_count_line(out, "Requests last 7 days: ", t.requests_last_7_days);
  print_count_line(out, "New unique hosts last 7 days: ", doc.hosts.new_unique_hosts_last_7_days());
  print_count_line(out, "Total unique hosts: ", doc.hosts.total_unique_hosts());
  if (doc.sections.visitors) print_count_line(out, "Unique visitors: ", t.visitors.total());
  print_count_line(out, "Number of HTML requests: ", t.html_requests);
  print_count_line(out, "Number of script requests: ", t.script_requests);
  print_count_line(out, "Number of non-HTML requests: ", t.other_requests);
  print_count_line(out, "Number of malformed requests (all dates): ", t.malformed_requests);
  if (doc.server.status_field && doc.server.refused_in_text) {
    print_count_line(out, "  unreadable lines: ", t.unreadable());
    static constexpr std::string_view kClasses[] = {"  read, status 1xx: ", "  read, status 3xx: ",
                                                    "  read, status 4xx: ", "  read, status 5xx: "};
    for (std::size_t c = 0; c < t.refused.size(); ++c)
      print_count_line(out, kClasses[c], t.refused[c]);
  }
  print_count_line(out, "Total number of all requests/errors: ", t.all_requests());
  if (byte_statistics) print_count_line(out, "Total number of bytes requested: ", t.total_bytes);
}

void print_averages(const ReportDocument& doc, bool byte_statistics, std::FILE* out) {
  const RunTotals& t = doc.totals;
  const double span =
      static_cast<double>(entry_time_count(t.last_time) - entry_time_count(t.first_time)) / 3600.0;
  if (span == 0.0) return;
  const double hours = span < 1.0 ? 1.0 : span;
  const double day = hours > 24.0 ? 24.0 : hours;
  const double all = static_cast<double>(t.all_requests());
  put_format(out, "Average requests/hour: %.1f, ", all / hours);
  put_format(out, "requests/day: %.1f\n", all / hours * day);
  if (byte_statistics) {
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

void print_index(const ReportDocument& doc, std::FILE* out) {
  put(out, "<p>\n<blockquote>");
  put(out, "<b>Go to:</b> ");
  for_each_section(doc, [out](std::string_view anchor, std::string_view label, const auto&, bool) {
    put(out, anchor);
    put(out, label);
  });
  put(out, "</blockquote>\n<p>\n");
}

}  // namespace

void print_reports(const ReportDocument& doc, const ReportFrame& frame) {
  std::FILE* out = frame.out;
  const bool html = frame.html;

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
  print_server_line(doc, html, out);
  const bool any_requests = doc.totals.requests() != 0;
  if (any_requests) print_covers(frame);
  if (html) put(out, '\n');
  print_counts(doc, frame.byte_statistics, out);
  if (any_requests) print_averages(doc, frame.byte_statistics, out);
  if (doc.sections.time_taken && doc.time_taken != nullptr) print_time_taken(*doc.time_taken, out);
  print_running_time(out, doc.start_time, doc.end_time);
  const bool concise = doc.sections.concise;
  if (html) {
    put(out, "</pre>\n");
    if (!concise) print_index(doc, out);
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

  for_each_section(doc,
                   [&](std::string_view, std::string_view, const auto& print, bool error_section) {
                     print(frame);
                     if (error_section && !html) {
                       put(out, '\n');
                       if (doc.totals.malformed_requests == 0) put(out, '\n');
                       print_ruler(frame);
                     } else {
                       end_section(frame);
                     }
                   });
  if (html) print_footer(out);
}

}  // namespace tallyweb
