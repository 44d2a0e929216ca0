// The FPU command group: the floating-point registers in a window (F0-F31,
// FPSCR and FPECR of a classic FPU; the single-precision view of the GPRs
// on cores whose floating point lives in them; the double view of the
// 64-bit SPE GPRs), FPU.Set, FPU.ON/OFF, FPU.RESet, and the functions FPU()
// and FPUCR().
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "expr/functions.h"

namespace ksx {

struct debugger_state;
struct register_file;
struct window_record;

// Where a core keeps its floating point.
enum fpu_kind : int {
    fpk_classic = 0,  // F0-F31 of the FPU
    fpk_single = 1,   // single precision in the 32-bit GPRs
    fpk_double = 2,   // double precision in the 64-bit (SPE) GPRs
};
fpu_kind fpu_kind_of(const debugger_state& d);

// FPU.ON and FPU.OFF: reads of the floating-point registers are refused
// while the FPU is off.
struct fpu_view_state {
    bool enabled = true;
};
void fpu_view_reset();

// F(n)'s 64 bits in an image of each kind (kind 0: words 93+2n high, 92+2n
// low; kind 2: the SPE upper half and R(n); kind 1: R(n) alone).
uint64_t fpu_register_bits(const register_file& rf, fpu_kind kind, int n);
// The window's lines: "F0  " + the value as text (26 columns) and, from
// column 32, the raw double as sign-and-exponent "." mantissa (kind 0);
// line 33 FPSCR and FPECR.
std::vector<std::string> fpu_view_lines(const register_file& rf, fpu_kind kind);

// FPU.Set: kind 0 the FPU's registers (below), kind 1 Register.Set, kind 2
// SPE.Set; kinds 1 and 2 also take F0-F31 for R0-R31.
// FPU.Set F(n) with a list of bytes: the first value is the most
// significant byte, each further one the next lower byte (at most 8); the
// bytes the list does not give keep the register's contents.
uint64_t fpu_bytes_into(uint64_t current, const std::vector<uint8_t>& bytes);

// SPE.Set's names: R0-R31 (0-31), ACC (0x82), SPEFSCR (0x84); with
// `fpr_names` also F0-F31 for R0-R31 (FPU.Set on double-precision GPR
// cores). -1 for any other name.
inline constexpr int spe_selector_acc = 0x82;
inline constexpr int spe_selector_spefscr = 0x84;
int spe_name_selector(const char* upper_name, bool fpr_names);
// SPE.Set's change of an image: R(n) takes the upper word into the vector
// area and the lower into R(n); ACC its two halves into the register
// file's accumulator words (regw::spe_acc_high, regw::spe_acc_low, the
// order requests 27/28 carry them in); SPEFSCR the low word.
void spe_value_store(register_file& rf, int selector, uint64_t value);
// SPE.Set [name [value]] on the debugger `d`: a float value becomes an
// IEEE double, an integer its 64 bits.
void spe_set(debugger_state& d, bool fpr_names);

void fpu_view_command(const cmd_call& call);
void fpu_set_command(const cmd_call& call);
void fpu_on_off_command(const cmd_call& call);
void fpu_reset_command(const cmd_call& call);
extern const command_record fpu_commands[];

// FPU(name) and FPUCR(name).
void fn_fpu(expr_value* r, void* const* args);
void fn_fpucr(expr_value* r, void* const* args);

int fpu_window_draw(window_record* w);

}  // namespace ksx
