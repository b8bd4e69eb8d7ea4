// The report document: head, general statistics, the section frame and
// the sections in their fixed order.
#pragma once

#include <cstdio>
#include <ctime>
#include <string_view>

#include "parse/entry.h"

namespace tallyweb {

struct RunContext;
struct RunSettings;

// Closes the open periods and writes the whole document.
void print_reports(RunContext& run, std::FILE* out);

void print_ruler(const RunSettings& settings, std::FILE* out);
void end_section(const RunSettings& settings, std::FILE* out);
void print_covers(const RunSettings& settings, std::FILE* out, const EntryTime& first,
                  const EntryTime& last);
// The opening of a section: a newline, then in HTML `html_title`, the link
// back to the general statistics and `html_tail`; in text `text_title`.
void print_section_title(const RunSettings& settings, std::FILE* out, std::string_view html_title,
                         std::string_view html_tail, std::string_view text_title);
// The head of a list report (hosts, requests, domains): the title, the
// covers block, the italic sort line, the listing element, the column line
// and the ruler.
void print_list_report_head(const RunSettings& settings, std::FILE* out, const EntryTime& first,
                            const EntryTime& last, std::string_view html_title,
                            std::string_view text_title, std::string_view sort_line,
                            std::string_view columns);
// "Running time: ..." for the seconds between two clock readings.
void print_running_time(std::FILE* out, std::time_t start, std::time_t end);
// In HTML the opening listing element; nothing in text.
void open_listing(const RunSettings& settings, std::FILE* out);

}  // namespace tallyweb
