// The report model as one JSON document (schema version "2", described by
// docs/tallyweb-report.schema.json), streamed to a stdio stream: memory
// stays bounded by the write buffer whatever the size of the listings.
#pragma once

#include <cstdio>
#include <string_view>

#include "report/report_model.h"

namespace tallyweb {

inline constexpr std::string_view kReportSchemaVersion = "2";

// Writes the document and a final newline. Texts from the log are written
// with control characters as '?' and malformed UTF-8 as U+FFFD, so the
// document is always valid JSON. False when the stream reports an error.
bool write_json_report(const ReportModel& model, std::FILE* out);

}  // namespace tallyweb
