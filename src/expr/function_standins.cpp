#include "expr/function_standins.h"

#include "cli/interp.h"
#include "core/message.h"
#include "core/services.h"
#include "screen/window_marks.h"
#include "expr/functions.h"

namespace ksx {

// The marked text of the window that holds the selection (core/window_marks).
void standin_selection_string(expr_value* r, void* const*) {
    const std::string t = selection_string();
    fn_set_text(r, t.data(), t.size());
}

// The elements of the open dialogs through the help and menu services.
void standin_dialog_string(expr_value* r, void* const* a) {
    const std::string t = services().help.dialog_string(fn_arg_text(a, 0));
    fn_set_text(r, t.data(), t.size());
}
void standin_dialog_boolean(expr_value* r, void* const* a) { r->i = services().help.dialog_boolean(fn_arg_text(a, 0)) ? 1 : 0; }

// InterCom peers through the InterCom services: 0 in a preview.
void standin_intercom_ping(expr_value* r, void* const* a) {
    r->i = 0;
    if (interp().execute_mode == exec_preview) return;
    const int answered = services().intercom.ping(fn_arg_text(a, 0));
    if (answered < 0) raise_message("#win_icnnf");
    r->i = answered;
}
void standin_intercom_port(expr_value* r, void* const*) { r->i = services().intercom.own_port(); }

void standin_version_serial(expr_value* r, void* const*) { fn_set_text(r, "", 0); }


void standin_bus_data(expr_value* r, void* const*) { r->i = -1; }
void standin_bus_read(expr_value* r, void* const*) { r->i = 0; }

void standin_diag_tdiag(expr_value* r, void* const*) { r->i = 0; }
void standin_diag_value(expr_value* r, void* const*) { r->i = 0; }

}  // namespace ksx
