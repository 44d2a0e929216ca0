// The run-time clock joined to the run control: a go starts it, a stop
// stops it, the status replies give it the probe's run timer, and on the
// simulator it reads the simulated time.
#pragma once

namespace ksx {

struct system_record;

void runtime_install(system_record& s);

}  // namespace ksx
