// Hand-built report models for the writers' tests and the schema and
// browser checks: an ordinary run, a run over a hostile log and a run with
// no requests.
#pragma once

#include <string>

#include "report/report_model.h"
#include "support/capture.h"

namespace tallyweb::testing {

ReportModel sample_model();
// Log texts that try to become markup or script, or break JSON: quotes,
// control characters, malformed UTF-8, and counts past 32 bits.
ReportModel hostile_model();
ReportModel empty_model();
}  // namespace tallyweb::testing
