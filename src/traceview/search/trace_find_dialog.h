// The Find and Goto dialogs of the trace list as panel windows (their texts:
// trace_dialogs.h). At most one of the two is open; each is linked to the
// list window it was opened for and closes with it. The Find dialog's
// fields survive it.
#pragma once

#include "traceview/search/trace_dialogs.h"

namespace ksx {

struct trace_store;
struct trace_source;
struct window_record;
struct panel_element;

// Opens the Find dialog for the list window and its source. With a text:
// the Cycle tab, searching down from the start with the text as address.
void tfind_dialog_open(trace_store& t, window_record* list, trace_source* s, const char* text, bool hll);
void tgoto_dialog_open(trace_store& t, window_record* list, trace_source* s);
// A list window closes: its dialog closes too.
void tfind_dialogs_list_closed(window_record* list);
tfind_dialog_state& tfind_dialog_fields();
// The elements of the open dialog (ending with a zero mode mask; null
// before the first dialog opened).
const panel_element* tfind_dialog_elements();
void tfind_dialogs_reset();

}  // namespace ksx
