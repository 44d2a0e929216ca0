/*
 * Hands a trace store's marks to the bookmark command; a null pointer raises a message first.
 */
#include "traceview/trace_bookmark.h"

#include "core/message.h"
#include "flow/marks/marks_commands.h"

namespace ksx {

void trace_bookmark_command(trace_store& t, const cmd_call& call) {
    if (!t.marks) raise_message("#emu_notpresent");
    bookmark_trace_command(*t.marks, call);
}

}  // namespace ksx
