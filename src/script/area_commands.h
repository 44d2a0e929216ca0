// The AREA command group: message areas are created, selected, shown in
// windows, cleared and copied into log files (the areas themselves are
// screen/area.h). AREA alone, or followed by a name, shows an area.
#pragma once
#include "core/command_table.h"

namespace ksx {

// The AREA group's records (header first; VIEW is the default).
extern const command_record area_command_table[];
// The "AREA" record's handler: dispatches the group.
void area_cmd(const cmd_call& call);

// A name argument (at most 9 characters): the area number, -1 when none is
// given; an unknown name raises "##com_invarea".
int area_parse_name();

}  // namespace ksx
