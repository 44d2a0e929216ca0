// The EPROM simulator's copy of the MAP group: the memory map of its
// emulation ROM. It edits, shows and stores the map as the debugger's MAP
// group does (data/map_commands.h) in the device's own address syntax, and
// after every change the module allocation gives the ROM groups their
// module halves; the allocation image becomes the modules' configuration.
// There is no mapping hardware to program, no emulation RAM and no wait
// states: those commands stay locked.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "data/memory_map.h"

namespace ksx {

struct qsl_state;

// The group record of the device's top table.
extern const command_record qsl_map_group[];

// The mapper's start (device start-up, RESet, MAP.RESET): the map's halves
// taken from the detected modules, one range over the whole space, the
// allocation run.
void qsl_map_reset(qsl_state& s);
// After a map change: the allocation image becomes the modules'
// configuration; a changed image means the modules must be loaded again.
void qsl_map_changed(qsl_state& s);

// The STOre item MAP.
std::vector<std::string> qsl_map_store_lines(const qsl_state& s);
// The windows' lines.
std::vector<std::string> qsl_map_list_lines(const qsl_state& s);

}  // namespace ksx
