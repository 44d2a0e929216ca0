/*
 * Maps register names typed in the Set commands to the numbers the unit windows store under. Small
 * tables hold one group of registers each, and the public tables include them under a softkey
 * label. unit_register_name matches the word at the scan position against one public table and
 * returns the value of the matched record. The values differ in unit from table to table (word
 * offsets, register numbers, byte offsets), so a result makes sense only together with the table
 * it came from.
 */
#include "cpuviews/unit_names.h"

#include "cli/args.h"
#include "cli/interp.h"

namespace ksx {

namespace {

// Four words per register, so VR5 is 0x14. VR31 takes 0x7c to 0x7f, which leaves 0x80 as the first
// value free for the specials.
constexpr command_record vpu_vectors[] = {
    cmd_value("VR0", 0x0),
    cmd_value("VR1", 0x4),
    cmd_value("VR2", 0x8),
    cmd_value("VR3", 0xc),
    cmd_value("VR4", 0x10),
    cmd_value("VR5", 0x14),
    cmd_value("VR6", 0x18),
    cmd_value("VR7", 0x1c),
    cmd_value("VR8", 0x20),
    cmd_value("VR9", 0x24),
    cmd_value("VR10", 0x28),
    cmd_value("VR11", 0x2c),
    cmd_value("VR12", 0x30),
    cmd_value("VR13", 0x34),
    cmd_value("VR14", 0x38),
    cmd_value("VR15", 0x3c),
    cmd_value("VR16", 0x40),
    cmd_value("VR17", 0x44),
    cmd_value("VR18", 0x48),
    cmd_value("VR19", 0x4c),
    cmd_value("VR20", 0x50),
    cmd_value("VR21", 0x54),
    cmd_value("VR22", 0x58),
    cmd_value("VR23", 0x5c),
    cmd_value("VR24", 0x60),
    cmd_value("VR25", 0x64),
    cmd_value("VR26", 0x68),
    cmd_value("VR27", 0x6c),
    cmd_value("VR28", 0x70),
    cmd_value("VR29", 0x74),
    cmd_value("VR30", 0x78),
    cmd_value("VR31", 0x7c),
    cmd_end(),
};
// These are selectors, not word offsets: vpu_set_command compares them with its own selector
// constants before it treats a value as a vector, so the two sets must agree.
constexpr command_record vpu_specials[] = {
    cmd_value("VRSAVE", 0x80),
    cmd_value("VSCR", 0x81),
    cmd_end(),
};
// Used by both the SPE table and the FPU table for cores with doubles in GPRs, so a change here
// shows up in both.
constexpr command_record spe_gprs[] = {
    cmd_value("R0", 0),
    cmd_value("R1", 1),
    cmd_value("R2", 2),
    cmd_value("R3", 3),
    cmd_value("R4", 4),
    cmd_value("R5", 5),
    cmd_value("R6", 6),
    cmd_value("R7", 7),
    cmd_value("R8", 8),
    cmd_value("R9", 9),
    cmd_value("R10", 10),
    cmd_value("R11", 11),
    cmd_value("R12", 12),
    cmd_value("R13", 13),
    cmd_value("R14", 14),
    cmd_value("R15", 15),
    cmd_value("R16", 16),
    cmd_value("R17", 17),
    cmd_value("R18", 18),
    cmd_value("R19", 19),
    cmd_value("R20", 20),
    cmd_value("R21", 21),
    cmd_value("R22", 22),
    cmd_value("R23", 23),
    cmd_value("R24", 24),
    cmd_value("R25", 25),
    cmd_value("R26", 26),
    cmd_value("R27", 27),
    cmd_value("R28", 28),
    cmd_value("R29", 29),
    cmd_value("R30", 30),
    cmd_value("R31", 31),
    cmd_end(),
};
// Both values lie above 31 and so cannot be taken for a GPR number.
constexpr command_record spe_specials[] = {
    cmd_value("ACC", 0x82),
    cmd_value("SPEFSCR", 0x84),
    cmd_end(),
};
// Eight bytes per register: F3 is 0x18, and F31 at 0xf8 ends just below fpu_name_fpscr, 0x100.
constexpr command_record fpu_data[] = {
    cmd_value("F0", 0x0),
    cmd_value("F1", 0x8),
    cmd_value("F2", 0x10),
    cmd_value("F3", 0x18),
    cmd_value("F4", 0x20),
    cmd_value("F5", 0x28),
    cmd_value("F6", 0x30),
    cmd_value("F7", 0x38),
    cmd_value("F8", 0x40),
    cmd_value("F9", 0x48),
    cmd_value("F10", 0x50),
    cmd_value("F11", 0x58),
    cmd_value("F12", 0x60),
    cmd_value("F13", 0x68),
    cmd_value("F14", 0x70),
    cmd_value("F15", 0x78),
    cmd_value("F16", 0x80),
    cmd_value("F17", 0x88),
    cmd_value("F18", 0x90),
    cmd_value("F19", 0x98),
    cmd_value("F20", 0xa0),
    cmd_value("F21", 0xa8),
    cmd_value("F22", 0xb0),
    cmd_value("F23", 0xb8),
    cmd_value("F24", 0xc0),
    cmd_value("F25", 0xc8),
    cmd_value("F26", 0xd0),
    cmd_value("F27", 0xd8),
    cmd_value("F28", 0xe0),
    cmd_value("F29", 0xe8),
    cmd_value("F30", 0xf0),
    cmd_value("F31", 0xf8),
    cmd_end(),
};
constexpr command_record fpu_specials[] = {
    cmd_value("FPSCR", fpu_name_fpscr),
    cmd_value("FPECR", fpu_name_fpecr),
    cmd_end(),
};
// F0-F31 standing for the GPRs R0-R31.
constexpr command_record fpu_gpr_data[] = {
    cmd_value("F0", 0),
    cmd_value("F1", 1),
    cmd_value("F2", 2),
    cmd_value("F3", 3),
    cmd_value("F4", 4),
    cmd_value("F5", 5),
    cmd_value("F6", 6),
    cmd_value("F7", 7),
    cmd_value("F8", 8),
    cmd_value("F9", 9),
    cmd_value("F10", 10),
    cmd_value("F11", 11),
    cmd_value("F12", 12),
    cmd_value("F13", 13),
    cmd_value("F14", 14),
    cmd_value("F15", 15),
    cmd_value("F16", 16),
    cmd_value("F17", 17),
    cmd_value("F18", 18),
    cmd_value("F19", 19),
    cmd_value("F20", 20),
    cmd_value("F21", 21),
    cmd_value("F22", 22),
    cmd_value("F23", 23),
    cmd_value("F24", 24),
    cmd_value("F25", 25),
    cmd_value("F26", 26),
    cmd_value("F27", 27),
    cmd_value("F28", 28),
    cmd_value("F29", 29),
    cmd_value("F30", 30),
    cmd_value("F31", 31),
    cmd_end(),
};

}  // namespace

// The header's extern declaration gives this constexpr table external linkage; without that
// include it would be local to this source file. The same holds for the three tables below.
constexpr command_record vpu_register_names[] = {
    cmd_include(vpu_vectors).label("  vector "),
    cmd_include(vpu_specials).label(" special "),
    cmd_end(),
};
constexpr command_record spe_register_names[] = {
    cmd_include(spe_gprs).label("  gprs  "),
    cmd_include(spe_specials).label(" special "),
    cmd_end(),
};
constexpr command_record fpu_register_names[] = {
    cmd_include(fpu_data).label("  data   "),
    cmd_include(fpu_specials).label(" special "),
    cmd_end(),
};
// F5 and R5 both give 5 here, so the caller cannot tell which spelling was typed.
constexpr command_record fpu_gpr_register_names[] = {
    cmd_include(fpu_gpr_data).label("  data   "),
    cmd_include(spe_gprs).label("  gprs  "),
    cmd_include(spe_specials).label(" special "),
    cmd_end(),
};

// All table values are zero or more, which keeps -1 free as the mark for "no name given". A new
// record must not have a negative value.
int unit_register_name(const command_record* table, const char* unknown_key) {
    if (!parse_push(table)) return -1;
    // The raise has to leave the function, as the lines below use the match without a further
    // test.
    if (!args_match_keyword(table, match_no_push)) raise_cmd_error(unknown_key);
    const command_record* r = cmd_last_match();
    parse_set_matched_record(r);
    // Moves on to the next word, so the caller can parse the register's new value straight away.
    skip_blanks();
    return int(r->value);
}

}  // namespace ksx
