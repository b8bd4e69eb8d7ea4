/*
 * Prints the user agent list by passing the frame and table to print_field_list, with a fixed set
 * of titles and labels built once.
 */
#include "report/agent_report.h"

namespace tallyweb {

const FieldListLook& agent_list_look() {
  static const FieldListLook look{"<a name=\"agent\"><h2>HTTP Server User Agent Statistics",
                                  "HTTP Server User Agent Statistics\n", "unique user agents",
                                  "User agent", "Unknown user agent: "};
  return look;
}

void print_agent_report(const ReportFrame& frame, const FieldTable& agents) {
  print_field_list(frame, agents, agent_list_look());
}

}  // namespace tallyweb
