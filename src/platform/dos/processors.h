// How many threads a long piece of work may keep busy.
#pragma once

namespace dos {

// The processors this process may run on (its affinity, as taskset or a
// container narrows it), not merely the machine's; at least 1.
unsigned usable_processors();

}  // namespace dos
