// Connects SYnch to the run control: a go or step of the master tells its
// peers and waits for them, a stop tells them to break, and the
// debugger's InterCom messages of unit 2 reach the slave side.
#pragma once

namespace ksx {

struct system_record;
void synch_install(system_record& s);

}  // namespace ksx
