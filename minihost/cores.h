// How many cores this process may run on.
#pragma once

namespace velora::minihost {

// The cores the process may run on (as taskset or a container's CPU set
// allows), not every core of the machine: more threads than that only queue.
// At least 1.
int usable_cores();

}  // namespace velora::minihost
