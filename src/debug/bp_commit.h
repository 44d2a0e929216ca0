// The breakpoint commit: after every change of the list it decides how each
// breakpoint is realised (software patch, on-chip comparators, the probe's
// breakpoint hardware, or a mark), builds the derived lists the per-core
// back end's handlers consume, asks them whether the set fits, checks what
// software breakpoints cannot do, test-writes new software breakpoints,
// records the outcome in `breakpoint_store::validity` and rebuilds the
// address index. It never starts the target; the go refuses to run while the
// validity is negative. A commit that had to stop a running target for the
// change restarts it before it returns.
//
// Also here: the update of a running target after a list change (the copies
// of removed records taken out, comparators reprogrammed, a failed change
// rolled back), the merged lists the handlers read, and the software
// breakpoint code access (patch size, save, write, verify).
#pragma once
#include <cstdint>

#include "debug/breakpoints.h"

namespace ksx {

// Commit mode bits.
enum bp_commit_mode : int {
    bcm_quiet = 0x1,          // handler failures set the validity without a message
    bcm_no_retranslate = 0x2, // trigger programs are not translated again
    bcm_quiet_try = 0x4,
};

void bp_apply(debugger_state& d, int mode);
inline void bp_commit(debugger_state& d) { bp_apply(d, 0); }
inline void bp_commit_running(debugger_state& d) { bp_apply(d, bcm_no_retranslate); }

// The running-target update after a list change; 1, or the emulator error
// (the list rolled back).
int bp_apply_to_running(debugger_state& d);

// The merged on-chip and hardware lists of a type mask: overlapping ranges
// of equal attributes joined; a null-terminated array valid until the next
// call or commit.
breakpoint_record* const* bp_merged_onchip(debugger_state& d, uint32_t types);
breakpoint_record* const* bp_merged_hard(debugger_state& d, uint32_t types);
// The sorted on-chip list (null-terminated).
breakpoint_record* const* bp_onchip_array(debugger_state& d);

// The range merge of a record array: overlapping records (of one class
// while spaces are significant) become pieces that do not overlap, each with
// the OR of types, options and state of what covers it. In attribute mode
// only records of equal attributes merge. Returns -1 when, outside
// attribute mode, records of different attributes met; else 1 when
// anything changed, 0 when not.
int bp_range_merge(const debugger_state& d, std::vector<breakpoint_record>& records, bool attribute_mode);

// --- software breakpoint code access ------------------------------------------------------

// Code access flags.
enum bp_code_flag : int {
    bcf_verify_write = 0x1,  // after the write, the same write in verify mode
    bcf_pattern = 0x2,       // write the breakpoint instruction (copied into the buffer)
    bcf_read = 0x4,          // read into the data
    bcf_verify = 0x8,        // read and compare with the buffer
};
// The patch size (2 for V-class code, else 4) into the record; 1.
int breakpoint_opcode_size(const address_value& a, breakpoint_record& r);
// Reads, verifies or writes code at a breakpoint address; 1 or the
// emulator error. `data` is what is read or written back (saved code),
// `buffer` the patch (the instruction written, or what a verify expects).
int breakpoint_code_access(debugger_state& d, const address_value& a, uint8_t* data, uint8_t* buffer, int flags,
                           int width);
// The on-chip handler programs the sorted on-chip list before a go (mode 1,
// step state 1).
void onchip_breakpoints_refresh(debugger_state& d);
// Step preparation's call of the on-chip handler: kind 2 clears the
// comparators of the on-chip list, kind 1 with no list installs the
// default value.
void bp_onchip_handler_call(debugger_state& d, int kind);

// Breakpoint code in the class group 0x1107 answers this while no
// compression model serves it (the default services).
inline constexpr int bp_code_class_unsupported = 10;

}  // namespace ksx
