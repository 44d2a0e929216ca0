// The VPU and SPE command groups: the vector unit's registers in a window
// (VR0-VR31, VRSAVE and VSCR of an AltiVec core; the 64-bit GPRs, ACC and
// SPEFSCR of a core with the signal-processing engine), VPU.Set, SPE.Set,
// the RESet commands, the CPU selection's locking of the groups, and the
// lookup of SPE values by name.
//
// Both windows draw from the vector area of the register file (words
// regw::vr0 up to regw::vector_valid), read from the target when its valid
// word is 0.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"

namespace ksx {

struct debugger_state;
struct register_file;

// Which vector unit the core has.
enum vector_unit : int {
    vu_none = 0,
    vu_altivec = 1,
    vu_spe = 2,
};
vector_unit vector_unit_of(const debugger_state& d);

// VPU.Set's names: VR0-VR31 (the word offset 4n in the vector area),
// VRSAVE and VSCR; -1 for any other name.
inline constexpr int vpu_selector_vrsave = 0x80;
inline constexpr int vpu_selector_vscr = 0x81;
int vpu_name_selector(const char* upper_name);

// VPU.Set VR(n)'s value: the last (at most 16) bytes of a value list at the
// end of 16 zero bytes, as four words, most significant first.
void vpu_vector_words(const uint8_t* bytes, uint32_t length, uint32_t out[4]);
// VPU.Set's change of an image: VR(n) takes the four words, VRSAVE and VSCR
// words[0].
void vpu_value_store(register_file& rf, int selector, const uint32_t words[4]);

// The windows' lines. AltiVec: "VRn" and from column 5 a blank and the
// four words; line 33 VRSAVE and VSCR. SPE: "Rn" and from column 5 a blank
// and the upper and lower half as 16 digits; line 33 ACC, line 34 SPEFSCR.
std::vector<std::string> vpu_view_lines(const register_file& rf);
std::vector<std::string> spe_view_lines(const register_file& rf);
// Where a click in the windows lands: the name of the register on the
// line (and, on the AltiVec window's last line, the column), or "".
std::string vpu_view_name_at(int line, int column);
std::string spe_view_name_at(int line);

// An SPE register's 64 bits in an image (selectors of spe_name_selector).
uint64_t spe_register_bits(const register_file& rf, int selector);
// The value of an SPE register by name: "##PAR_264" ("SPE") on a core
// without SPE, "##EMU_WRONGREG" for a name the SPE table does not hold;
// reads the vector unit when its words are not current.
uint64_t spe_value_by_name(debugger_state& d, const char* name);

// The draw modes of the VPU and SPE windows: which part of the unit
// window they show and what a draw writes. Bits 0x1 and 0x2 the labels and
// values every part shares, 0x4/0x8 the AltiVec part's labels/values,
// 0x10/0x20 the SPE part's. A full redraw writes labels and values, an
// update only the values.
enum vector_mode_bit : uint32_t {
    vmb_labels = 0x1,
    vmb_values = 0x2,
    vmb_altivec_labels = 0x4,
    vmb_altivec_values = 0x8,
    vmb_spe_labels = 0x10,
    vmb_spe_values = 0x20,
};
struct vector_window_modes {
    uint32_t full = vmb_labels | vmb_values | vmb_spe_labels | vmb_spe_values;  // 51
    uint32_t update = vmb_values | vmb_spe_values;                             // 34
};
// The modes of the unit windows on a core with this unit.
vector_window_modes vector_modes_for(vector_unit unit);

// The CPU selection (and the RESet commands): the VPU group is locked
// unless the core has AltiVec, the SPE group unless it has SPE.
void vector_commands_update(debugger_state& d);
// The CPU selection: unlocks the FPU group.
bool fpu_commands_update(debugger_state& d);

void vector_view_command(const cmd_call& call);
void vpu_set_command(const cmd_call& call);
void spe_set_command(const cmd_call& call);
void vector_reset_command(const cmd_call& call);
extern const command_record vpu_commands[];
extern const command_record spe_commands[];

}  // namespace ksx
