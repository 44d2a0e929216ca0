// The CTS list window's questions (the annotated lines, folding, More and
// Less, the matching call) answered by the system's CTS state and symbols.
#pragma once

namespace ksx {

struct system_record;

void cts_list_install(system_record& s);

}  // namespace ksx
