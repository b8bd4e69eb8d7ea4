#include "report/agent_report.h"

#include "report/field_list.h"

namespace tallyweb {

void print_agent_report(const ReportFrame& frame, const FieldTable& agents) {
  print_field_list(frame, agents,
                   {"<a name=\"agent\"><h2>HTTP Server User Agent Statistics",
                    "HTTP Server User Agent Statistics\n", "unique user agents", "User agent",
                    "Unknown user agent: "});
}

}  // namespace tallyweb
