// The command-table records live in core/command_table.h, beside the device
// records that hold them. This header stays for the command modules written
// while the records were in cli/; new code includes core/command_table.h.
#pragma once
#include "core/command_table.h"
