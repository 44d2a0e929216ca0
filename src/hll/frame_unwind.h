// The stack-frame unwinder: turns the register image of a stopped frame
// into the image of its caller, one frame at a time. Call-frame rows of
// the symbol database (the loaders' .debug_frame/.eh_frame rows) are
// preferred; without them the function's prologue is analysed (classic
// and VLE code), once per function.
//
// Images are register_file-shaped; word 300 of an unwinding image holds
// the known-register mask (bit n: R(n) is known in that frame), all ones
// at the start of a walk. Users: Register.UP/DOWN, the debugger core's
// step-out and go-return, the evaluator's variables of enclosing frames.
#pragma once
#include <cstdint>

#include "hll/frame_records.h"
#include "symbols/function_frame.h"

namespace ksx {

struct hll_state;
struct hll_address;
struct symdb_symbol;

// Walks stop after this many frames.
inline constexpr int frame_walk_limit = 200;
// Functions-without-records: the nearest symbol lies less than this below.
inline constexpr uint32_t frame_assembler_reach = 0x10000;
// Instructions a prologue scan looks at.
inline constexpr int frame_prologue_limit = 50;

void frame_unwind_reset(frame_unwind_state& f);
// The frame register (a register_file word): the one sYmbol.POINTER names,
// else the loaded program's (1, 2, 42 or the virtual-frame word 39 by
// object format and compiler; 1 when nothing is loaded).
int frame_register_number(const hll_state& h);
// The register a built frame hangs on (the frame register when it is a GPR,
// else R1: a virtual frame is computed from R1).
int frame_stack_register(const hll_state& h);
// The virtual-frame mode: on when set, or when the frame register is the
// virtual-frame word (compilers that address locals from a virtual frame);
// else the setting (-1 off).
int frame_virtual_mode(const hll_state& h);

// The function holding the address (false: none, and no nearby symbol
// when assembler frames are allowed).
bool frame_function_at(hll_state& h, uint32_t address, uint32_t access_class, frame_code* out);
// The analysis of the function's prologue (code null: the shared record).
const frame_analysis& frame_prologue_analyse(hll_state& h, const frame_code* code);
// The caller's image replaces the image's registers: 1 or the error code
// of a failed memory read. `save_addresses` (79 words, or null) receives
// where each restored register was found.
int frame_unwind(hll_state& h, const frame_code* code, register_file& image, uint32_t* save_addresses);
// The same, finding the function at the image's PC first.
int frame_unwind_at_pc(hll_state& h, register_file& image, uint32_t* save_addresses);
// Virtual-frame mode only (else returns the mode): word 39 of the image
// becomes R1 + frame size - 4 x saved registers. With the virtual-frame
// diagnostics on (DIAG 0x1055) each result is written to the diagnostic
// area with the PC, R1 and the analysis it came from.
int32_t frame_virtual_pointer(hll_state& h, register_file& image);

// The DIAG codes of the unwinder: 1 lists them, 0x1055 switches the
// virtual-frame diagnostics on, 0 off.
inline constexpr uint32_t frame_diag_list = 1;
inline constexpr uint32_t frame_diag_virtual_on = 0x1055;
// Registers the unwinder's DIAG hook (at start-up).
void frame_diag_register(hll_state& h);
// The caller's PC of the current registers (null `pc`: only the frame
// base); 1, or the error of the unwind or read.
int frame_caller_pc(hll_state& h, uint32_t* pc, uint32_t* frame_base);
// The frame n up (n = 0: the first frame running the function that holds
// `address`): its PC and program class. Raises "#emu_nofunc",
// "#emu_noframe" or the pending emulator error.
void frame_find(hll_state& h, int n, uint32_t address, uint32_t access_class, uint32_t* pc, uint32_t* pc_class);
// The live register file unwound n frames in place; the swap marker counts
// the frames. Raises "#emu_noframe" or the pending emulator error.
int frame_register_up(hll_state& h, int n);
// Whether a register is known in the image: -1 never is; numbers from
// 0x10000000 on are register lists of the symbol database, known when
// every register they use is.
bool frame_register_known(hll_state& h, const register_file& image, int32_t number);

// The frame's call-frame address (the caller's stack pointer, where
// symdb_base_cfa variables are based): R1 of the image unwound once; false
// when the unwind fails.
bool frame_call_frame_address(hll_state& h, const register_file& image, uint32_t* cfa);
// The value of a based variable's base register in the image: the word,
// the call-frame address for symdb_base_cfa, else 0. False when the
// call-frame address cannot be found.
bool frame_base_value(hll_state& h, const register_file& image, uint32_t base, uint32_t* value);

// A nested function's static link evaluated in its frame (the image):
// the call-frame address of the enclosing function's frame. False when a
// read fails or the call-frame address cannot be found.
bool frame_static_link(hll_state& h, const register_file& image, const static_link_rule& link, uint32_t* out);
// How many frames a variable search walks while it follows a static link
// (the enclosing frame may lie deeper than the outer-frame search depth).
inline constexpr int frame_static_walk_max = 256;

// A save-address array entry of a register no unwind restored.
inline constexpr uint32_t frame_not_saved = 0xFFFFFFFFu;

// Where a register or stack variable of a function lives in that
// function's nearest frame, walking outwards from the image's frame at
// most the outer-frame search depth (the image is left unwound to that
// frame). From a function nested in the variable's function the walk
// follows the nested frame's static link: the frame it names, not the
// nearest one, holds the variable. Same-named variables of the function live at the frame's PC
// are taken by name. 1 found: a stack variable or a register saved by an
// inner frame gives `address` (register number -1); a register that no
// inner frame saved gives its number. 0 no such frame, -1 an unwind
// failed. `record` (or null) receives the record live in that frame.
int frame_variable_location(hll_state& h, const symdb_symbol* variable, register_file& image, hll_address* address,
                            int32_t* register_number, const symdb_symbol** record = nullptr);
}  // namespace ksx
