// The register names of the unit windows' Set commands as command
// records: VPU, SPE and FPU name tables whose records stand for their
// register (the record's parameter), offered as softkeys in two groups
// while the command is typed.
#pragma once
#include "core/command_table.h"

namespace ksx {

// VPU: VR0-VR31 give the word offset 4n in the vector area; VRSAVE 0x80,
// VSCR 0x81.
extern const command_record vpu_register_names[];
// SPE: R0-R31 give n; ACC 0x82, SPEFSCR 0x84.
extern const command_record spe_register_names[];
// FPU: F0-F31 give the byte offset 8n in the FPU area; FPSCR 0x100, FPECR
// 0x104.
inline constexpr uint32_t fpu_name_fpscr = 0x100;
inline constexpr uint32_t fpu_name_fpecr = 0x104;
extern const command_record fpu_register_names[];
// FPU.Set on a core with its doubles in the 64-bit GPRs: the SPE names and
// F0-F31 for R0-R31 (parameter n).
extern const command_record fpu_gpr_register_names[];

// The register a table names at the scan position: the record's
// parameter, or -1 when the line ends there (while typing, the table is
// offered there). Any other word raises `unknown_key` at it.
int unit_register_name(const command_record* table, const char* unknown_key);

}  // namespace ksx
