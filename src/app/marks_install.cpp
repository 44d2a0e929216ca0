#include "app/marks_install.h"

#include "app/system_record.h"
#include "app/trace_install.h"
#include "debug/debugger_state.h"
#include "expr/std_address.h"
#include "trace/recording_hooks.h"
#include "trace/trace_methods.h"
#include "traceview/eval/trace_time_search.h"
#include "traceview/search/trace_search.h"

namespace ksx {

namespace {

// A quoted bookmark name where the argument reader takes an address.
bool bookmark_address(debugger_state&, const char* name, address_value* out) {
    return bookmark_address_by_name(system_marks().bookmarks, name, out) != 0;
}

// Address texts are parsed again whenever symbols are loaded or deleted.
int bookmarks_reresolve() {
    bookmark_refresh_symbols(system_marks().bookmarks);
    return 0;
}

const trace_source* current_source(void*) { return trace_cell_source(system_trace(), tc_current); }

// The time stamp of a record of the source, when it can be read.
bool record_time(void*, const trace_source* source, int64_t record, int64_t* time) {
    trace_source& s = const_cast<trace_source&>(*source);
    if (trace_source_state(s) < 0) return false;
    if (record < trace_source_first(s) || record > trace_source_last(s)) return false;
    trace_record r;
    if (trace_source_read(s, int32_t(record), r, trf_time_only) != trr_ok) return false;
    *time = r.time;
    return true;
}

// The List command of a record bookmark's source goes through the Trace
// group, which stands for the current method.
const char* source_command(void*, const trace_source*) { return "Trace"; }

// The code lists' group cell and bookmark mark.
bool list_group_cell(const address_value& a, uint32_t* cell) {
    return group_marker_cell(system_marks().groups, a, cell);
}
// The symbol browser's marker of a symbol in memory.
bool symbol_group_cell(uint32_t address, uint32_t access_class, uint32_t* cell) {
    return group_marker_cell(system_marks().groups, std_address(address, access_class), cell);
}
// The symbol lists and the line step leave out what hidden groups hold.
int symbol_group_shown(uint32_t address, uint32_t access_class) {
    return address_group_enabled(system_marks().groups, std_address(address, access_class));
}
bool step_target_shown(debugger_state&, const address_value& a) {
    return address_group_enabled(system_marks().groups, a) != 0;
}
bool list_bookmarked(const address_value& a, uint32_t n) {
    return bookmark_in_range(system_marks().bookmarks, a, n) != 0;
}

}  // namespace

// A time bookmark's record: the trace views' search by time.
bool bookmark_record_at_time(void*, const trace_source* source, int64_t time, int64_t* record) {
    if (!source) return false;
    int32_t found = 0;
    if (trace_find_record_by_time(*const_cast<trace_source*>(source), time, &found, 0) != 0) return false;
    *record = found;
    return true;
}

// The time user times of bookmarks count from: as the trace commands' times
// (GOTO, FIND, SAVE ranges), the zero time of the current trace source, the
// time of its record 0; 0 while it has no readable recording.
static int64_t bookmark_time_origin(void*) {
    trace_source* s = trace_cell_source(system_trace(), tc_current);
    if (!s || trace_source_state(*s) < 0) return 0;
    trace_reference_time(*s);
    return trace_time_valid(s->zero_time) ? s->zero_time : 0;
}

// REF, GOTO and ComPare name records by bookmark too.
bool search_bookmark_record(trace_source& source, const char* name, int32_t* record) {
    int64_t position = 0;
    if (!bookmark_find_record(system_marks().bookmarks, &source, name, &position)) return false;
    *record = int32_t(position >> 16);
    return true;
}

// SAVE's time ranges name records by the same search.
static bool save_record_at_time(trace_source& source, int64_t time, int32_t* record) {
    return trace_find_record_by_time(source, time, record, 0) == 0;
}

marks_state& system_marks() {
    static marks_state m;
    return m;
}

void marks_install(system_record& s) {
    marks_state& m = system_marks();
    marks_connect(m, &s.debugger, &s.symbols);
    m.trace.current_source = current_source;
    m.trace.record_time = record_time;
    m.trace.source_command = source_command;
    s.trace.marks = &m;
    s.lists.marks.group_cell = list_group_cell;
    s.data.group_cell = list_group_cell;
    s.lists.marks.bookmarked = list_bookmarked;
    s.debugger.arguments.bookmark_find_address = bookmark_address;
    s.symbols.services.bookmarks_reresolve = bookmarks_reresolve;
    s.symbols.services.group_marker_cell = symbol_group_cell;
    s.symbols.services.address_group_enabled = symbol_group_shown;
    s.debugger.steps.address_group_enabled = step_target_shown;
    m.bookmarks.services.record_at_time = bookmark_record_at_time;
    m.bookmarks.services.time_origin = bookmark_time_origin;
    tsearch_list().bookmark_record = search_bookmark_record;
    recording_range_hooks range;
    range.bookmark_record = search_bookmark_record;
    range.record_at_time = save_record_at_time;
    recording_range_install(range);
    marks_state_reset(m);
}

void marks_install_reset() { marks_state_reset(system_marks()); }

}  // namespace ksx
