#include "report/referrer_report.h"

#include "report/field_list.h"

namespace tallyweb {

void print_referrer_report(const ReportFrame& frame, const FieldTable& referrers) {
  print_field_list(
      frame, referrers,
      {"<a name=\"referrer\"><h2>HTTP Server Referrer Statistics",
       "HTTP Server Referrer Statistics\n", "unique referrers", "Referrer", "Direct/unknown: "});
}

}  // namespace tallyweb
