// The register images the register views keep beside the live file: the
// previous-values copy (register set -2, the reference of SWAP and of the
// change marks) and the temporary image (set -3), and the swap that makes
// a temporary register state (a PC moved for viewing, a caller's frame)
// undoable: the real registers stay in the copy until the next swap.
#pragma once
#include "debug/register_file.h"

namespace ksx {

struct debugger_state;
struct register_name_marks;

// Rereads the file when it is not valid and copies it into the
// previous-values copy.
void register_snapshot(debugger_state& d);
// Writes the previous-values copy to the target as the foreground set; on
// success the file's words 0-91 become the copy's. The markers are cleared
// either way; 1 or the error (reported, not raised).
int register_swap(debugger_state& d);
// register_swap while the file shows a temporary state or a task; else 0.
int register_swap_back(debugger_state& d);

// Task contexts (needs the OS awareness's task services): words 0-91 of
// the file, the task's address-space id (word 55) and access classes, then
// every register of the task's register-location list. 1, or 14 when the
// OS awareness gives no list, 255 for a name of the list that is no
// register the CPU offers (`marks`, register_names_mark_active), or a
// read's error; on failure the image's valid word is 0 and its status word
// the result.
int register_task_image(debugger_state& d, register_file& image, uint32_t task, const register_name_marks& marks);
// The file shows the task's context (Register.TASK task): the real
// registers are kept for the swap back. Raises the emulator error when the
// image fails.
void register_task_show(debugger_state& d, uint32_t task, const register_name_marks& marks);

// The image a register view of a register-set selector shows (0
// FOREGROUND, -1 BACKGROUND, -2 SYSTEM, -3 TEMPORARY, else a task magic):
// the file, the previous-values copy, the temporary image, a task's image
// or another set read from the target, filled into `buffer` when it is not
// one of the kept images. Null when the image failed (the emulator error
// is set to its result).
const register_file* register_set_select(debugger_state& d, int32_t selector, uint32_t task, register_file& buffer,
                                        const register_name_marks& marks);

// The context a reset leaves: words 0-91 zero, supervisor program and
// data classes, the CPU's reset PC, MSR and PVR (as the Up found them),
// DEC all ones; the interrupt enables a masked step took are forgotten.
void regset_reset_image(debugger_state& d, register_file& image);
// The reset context written to the target as that register set; the
// swap, task, CTS and VM markers are cleared. 1 or the write's error.
int register_reset(debugger_state& d, int set);

// The registers STOre REGISTER saves: set 0 read again from the target
// (the file as it is while the replay or a temporary state supplies it;
// not valid while the system is down).
register_file register_store_image(debugger_state& d);
// Whether STOre REGISTER writes the image: valid and not all zero.
bool register_store_wanted(const register_file& image);

// The register history of UNDO and REDO: the first 92 words of the file
// pushed as a record of the kind (15: a register command's change).
inline constexpr int register_history_kind_command = 15;
void register_history_push(debugger_state& d, int kind);
// One record back (direction 0, UNDO) or forward (1, REDO), written to the
// target as the foreground set: 1, 0 when there is none that way, or the
// write's error.
int register_history_step(debugger_state& d, int direction);

// The routine runner: a routine placed in target memory runs with the
// registers saved. Setup saves the whole file, writes MSR with EE cleared
// and RI set, R1 = work area + area size + extra size - 16, then the entry
// registers (target_routine_set_entry: R3 = work area, LR = return
// address, PC = entry, which callers repeat for a further run). Restore
// writes the saved registers back. Failed writes raise the emulator error.
int target_routine_setup(debugger_state& d, uint32_t entry, uint32_t return_address, uint32_t work_area,
                         uint32_t area_size, uint32_t extra_size);
int target_routine_set_entry(debugger_state& d);
void target_routine_restore(debugger_state& d);
// Target code run from the stopped target (the debugger's routine run):
// the whole register file is put aside and MSR masks the external
// interrupt (EE cleared, RI set); the restore writes it back. The routine
// image and entry registers of a routine session stay as they are.
void routine_run_save(debugger_state& d);
void routine_run_restore(debugger_state& d);

}  // namespace ksx
