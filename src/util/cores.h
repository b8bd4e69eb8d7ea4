// How many processors this process may run on.
#pragma once

namespace tallyweb {

// The cores this process may run on (a mask set with taskset counts).
unsigned usable_cores();

}  // namespace tallyweb
