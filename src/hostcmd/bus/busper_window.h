// BUSPER and BUSPERP: the bus register window and the editor of its
// description file ("diag.per").
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/command_table.h"

namespace ksx {

struct bus_register_description;

const command_record* busper_command_table();
void busper_reset();
// The current description (installed by a compile of the default file or
// by the editor's compile button).
std::shared_ptr<bus_register_description>& busper_current();
// The display line of the first tree titled exactly `text`, else of the
// first whose title contains it (upper-cased); -1 none.
int busper_find_tree(const bus_register_description& d, const std::string& text);
// The shown lines: groups read from the bus, closed trees skipped.
std::vector<std::string> busper_render(const bus_register_description& d);
// What a double click on element `index` does: a value field's BUSSET
// command to complete, a bit field's increment command, "D.I" of an IN
// field, a button's command (the group's OUT item is written first where
// it has one); a tree header opens or closes (no command). Read-only
// groups give no command.
std::string busper_double_click(bus_register_description& d, int index);

}  // namespace ksx
