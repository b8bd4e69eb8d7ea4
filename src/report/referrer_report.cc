/*
 * Prints the referrer listing by handing the shared field list printer one fixed set of titles and
 * labels.
 */
#include "report/referrer_report.h"

namespace tallyweb {

const FieldListLook& referrer_list_look() {
  // Built once, on the first call; the returned reference stays valid afterwards.
  static const FieldListLook look{"<a name=\"referrer\"><h2>HTTP Server Referrer Statistics",
                                  "HTTP Server Referrer Statistics\n", "unique referrers",
                                  "Referrer", "Direct/unknown: "};
  return look;
}

void print_referrer_report(const ReportFrame& frame, const FieldTable& referrers) {
  print_field_list(frame, referrers, referrer_list_look());
}

}  // namespace tallyweb
