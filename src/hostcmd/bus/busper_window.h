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

}  // namespace ksx
