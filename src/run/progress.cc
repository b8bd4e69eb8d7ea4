#include "run/progress.h"

namespace tallyweb {

// STUB
void ProgressMeter::start(std::FILE*, const std::string&, const std::string&) {}
void ProgressMeter::tick(std::FILE*, std::int64_t) const {}
void ProgressMeter::end(std::FILE*) const {}

}  // namespace tallyweb
