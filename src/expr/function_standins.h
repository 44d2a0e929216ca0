// Stand-ins for the main-table functions whose owners are not part of this
// build yet: each gives the answer of a system without that part (no
// marked text, no open dialog, no InterCom peers, no probe serial number,
// no module-bus recording or access, no DIAG
// measurement). The owner's handler replaces the stand-in in the main
// table (function_table.cpp) when it arrives.
#pragma once
#include "expr/expr_result.h"

namespace ksx {

void standin_selection_string(expr_value* r, void* const* a);  // the marked text (window_marks)
void standin_dialog_string(expr_value* r, void* const* a);     // raises "#com_noadlg"
void standin_dialog_boolean(expr_value* r, void* const* a);    // raises "#com_noadlg"
void standin_intercom_ping(expr_value* r, void* const* a);     // 0 in a preview; 1 answered, 0 not, "#win_icnnf"
void standin_intercom_port(expr_value* r, void* const* a);     // the own InterCom port
void standin_version_serial(expr_value* r, void* const* a);    // ""
void standin_bus_data(expr_value* r, void* const* a);          // -1: no recording list
void standin_bus_read(expr_value* r, void* const* a);          // 0: no bus access slot
void standin_diag_tdiag(expr_value* r, void* const* a);        // 0
void standin_diag_value(expr_value* r, void* const* a);        // 0

}  // namespace ksx
