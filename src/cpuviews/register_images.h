// The register images the register views keep beside the live file: the
// previous-values copy (register set -2, the reference of SWAP and of the
// change marks) and the temporary image (set -3), and the swap that makes
// a temporary register state (a PC moved for viewing, a caller's frame)
// undoable: the real registers stay in the copy until the next swap.
#pragma once

namespace ksx {

struct debugger_state;

// Rereads the file when it is not valid and copies it into the
// previous-values copy.
void register_snapshot(debugger_state& d);
// Writes the previous-values copy to the target as the foreground set; on
// success the file's words 0-91 become the copy's. The markers are cleared
// either way; 1 or the error (reported, not raised).
int register_swap(debugger_state& d);
// register_swap while the file shows a temporary state or a task; else 0.
int register_swap_back(debugger_state& d);

}  // namespace ksx
