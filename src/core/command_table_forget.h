// Freeing a command table built at run time (the channel keyword tables are
// rebuilt whenever the probe changes): its switches must go with it, so that
// a later table at an overlapping address starts from its declared state.
#pragma once

namespace ksx {

struct command_record;

void cmd_table_forget(const command_record* table);

}  // namespace ksx
