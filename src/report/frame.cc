#include "report/frame.h"

#include "report/writer.h"
#include "time/calendar.h"

namespace tallyweb {

void print_ruler(const ReportFrame& frame) {
  static constexpr std::string_view kDashes =
      "-----------------------------------------------------------";
  put(frame.out, kDashes.substr(0, frame.byte_statistics ? 59 : 46));
  put(frame.out, '\n');
}

void end_section(const ReportFrame& frame) {
  if (frame.html) {
    put(frame.out, "</listing><hr>\n");
  } else {
    put(frame.out, '\n');
    print_ruler(frame);
  }
}

void open_listing(const ReportFrame& frame) {
  if (frame.html) put(frame.out, "<listing>");
}

void print_section_title(const ReportFrame& frame, std::string_view html_title,
                         std::string_view html_tail, std::string_view text_title) {
  std::FILE* out = frame.out;
  put(out, '\n');
  if (frame.html) {
    put(out, html_title);
    put(out, "</a> (See <a href=\"#general\">general");
    put(out, "</a> statistics)</h2>");
    put(out, html_tail);
  } else {
    put(out, text_title);
  }
}

void print_list_report_head(const ReportFrame& frame, std::string_view html_title,
                            std::string_view text_title, std::string_view sort_line,
                            std::string_view columns) {
  std::FILE* out = frame.out;
  print_section_title(frame, html_title, "<i>\n", text_title);
  print_covers(frame);
  if (frame.html) put(out, "<br>");
  put(out, sort_line);
  if (frame.html) put(out, "</i>\n<p>\n");
  open_listing(frame);
  put(out, '\n');
  put(out, columns);
  print_ruler(frame);
  put(out, '\n');
}

void print_covers(const ReportFrame& frame) {
  std::FILE* out = frame.out;
  const bool html = frame.html;
  const DateText a = entry_date_text(frame.first);
  const DateText b = entry_date_text(frame.last);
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

}  // namespace tallyweb
