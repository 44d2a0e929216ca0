// Search in the records of a trace source: Find, FindChange and FindAll,
// ComPare, REF and GOTO, shared by every trace method's command group (one
// handler each, working on the group's current source).
//
// Find looks for the next record that matches a search expression (channel
// items with their values, joined by the operators AT, OR, NOT, WITHIN and
// APPEAR); FindChange for the next record whose value was not seen before
// in this search; FindAll collects every matching record for a trace list.
// ComPare walks a range of the current trace beside a second trace (the
// loaded file, or the same trace elsewhere) and stops at the first
// difference beyond a tolerance. GOTO shows a record; REF makes one the
// reference record. Every result lands in the source's find record and goto
// request (`cursor`, `cursor_valid`), which the tracking windows follow, and
// in the found flag that FOUND() returns.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "trace/channel_parse.h"
#include "trace/trace_methods.h"

namespace ksx {

struct protocol_context;

// --- the set of values FindChange has seen ---------------------------------------

inline constexpr uint32_t tsearch_seen_slots = 32779;  // prime: the probe meets every slot
inline constexpr uint32_t tsearch_seen_step = 9337;

struct tsearch_seen_values {
    std::vector<uint64_t> slots = std::vector<uint64_t>(tsearch_seen_slots, 0);  // 0: empty
    uint32_t count = 0;  // distinct values, 0 included
    bool zero = false;
    bool full = false;   // every slot holds a value
};
// True when the value is new (it is then stored). A full set reports every
// further value as new without storing it.
bool tsearch_seen_value(tsearch_seen_values& s, uint64_t value);

// --- the search state -------------------------------------------------------------

struct tsearch_state {
    trace_source* source = nullptr;
    bool has_expression = false;
    trace_item_list expression;   // the owned copy
    std::string text;             // its command text
    int32_t first = trace_record_unset, last = trace_record_unset;
    int32_t current = trace_record_unset;  // last record found or examined
    bool backwards = false;
    bool change = false;                   // FindChange
    bool protocol = false;                 // the decoder's events are searched
    std::unique_ptr<tsearch_seen_values> seen;
    // The decoder a protocol search asks (`protocol_owner` keeps it):
    // `protocol_prepare` decodes the source's recording again when it
    // changed (below 0: the decoder failed).
    std::shared_ptr<void> protocol_owner;
    protocol_context* protocol_ctx = nullptr;
    int (*protocol_prepare)(void* owner) = nullptr;
    // Status-word bits whose records the search and the comparison pass
    // over (the analyser's recording-mode setting; none by default).
    uint32_t exclusion_mask = 0;
    // The window that asked for the last move (null: none, all follow).
    const void* move_origin = nullptr;
};
tsearch_state& tsearch();
void tsearch_reset();
// Frees the expression, the seen-value set and the protocol context.
void tsearch_free_setup();

// The column context that the channel callbacks of a search read.
column_context tsearch_column_context(const trace_store& t, const trace_source& s);

// 0 when record n (read into r) matches the expression.
int tsearch_match_record(trace_source& s, const column_context& c, int32_t n, const trace_record& r,
                         const trace_item_list& expression, uint32_t read_flags);
// Continues the search with the current state.
void tsearch_run(trace_store& t);

// A search through a protocol decoder: the decoded events of the source
// between first and last (trace_record_unset: the source's bounds), from
// `start` (trace_record_unset: the end of the range behind the search
// direction) or, when first and last were given, from the end of the
// range. The setup replaces the previous one, so that Find without an
// expression goes on with the decoder; NoFind only moves the find record.
struct tsearch_protocol_request {
    std::shared_ptr<void> owner;
    protocol_context* ctx = nullptr;
    int (*prepare)(void* owner) = nullptr;
    int32_t first = trace_record_unset, last = trace_record_unset;
    int32_t start = trace_record_unset;
    bool back = false, nofind = false;
};
void tsearch_protocol_find(trace_store& t, trace_source& s, tsearch_protocol_request r);

// Sets the source's find record and goto request; shows the record when the
// source is readable and the record lies within it.
void tsearch_goto_record(trace_source& s, int32_t record);
// The record becomes the display cursor, its time the cursor time.
void trace_show_record(trace_source& s, int32_t record);

// --- FindAll ----------------------------------------------------------------------

struct tsearch_findall {
    trace_source* source = nullptr;
    const trace_store* store = nullptr;
    uint32_t generation = 0;
    int32_t first = trace_record_unset, last = trace_record_unset;
    int32_t cursor = trace_record_unset;
    bool complete = false;
    std::vector<int32_t> matches;  // capacity grows 1,000, then fourfold
    bool backwards = false;
    trace_item_list expression;
    uint32_t ticks_at_start = 0;
};

enum tsearch_collect_result : int {
    tcr_complete = 0,
    tcr_more = 0x800,
    tcr_unreadable = -1,
};
// Collects for about 100 ms (at least 256 records): tcr_complete,
// tcr_more with *progress set (1-200), tcr_unreadable, or a read status.
int tsearch_findall_collect(tsearch_findall& b, int* count, int* progress);

// One row of a FindAll list.
struct tsearch_row {
    int32_t record = trace_record_unset;
    int64_t position = 0x10000;  // record << 16; 0x10000 for an empty row
    trace_address address;
    int64_t time = trace_no_time;
    bool empty = true;
};
// Fills `count` rows from match `first_index` on (an index below 0 gives
// an empty row), then an empty terminator.
void tsearch_findall_rows(tsearch_findall& b, std::vector<tsearch_row>& rows, int first_index, int count);
void tsearch_findall_free(tsearch_findall& b);

// What the search takes from its neighbours in the views: the list window
// that shows a FindAll block (the default collects the whole block and
// reports the matches) and the bookmarks (the default knows none).
struct tsearch_list_services {
    void (*open_findall)(trace_store& t, std::unique_ptr<tsearch_findall> block, const char* list_items);
    // True with *record set when a bookmark of the name exists.
    bool (*bookmark_record)(trace_source& s, const char* name, int32_t* record);
    // REF made `record` the reference record of `s` (the default: nothing
    // more to do; the cache views take their reference snapshot here).
    void (*reference_set)(trace_store& t, trace_source& s, int32_t record);
};
tsearch_list_services& tsearch_list();
const tsearch_list_services& tsearch_list_default();

// --- commands (trace_tables.h binds them into every method's table) ---------------

void tsearch_find_command(trace_store& t, const cmd_call& call);
void tsearch_findchange_command(trace_store& t, const cmd_call& call);
void tsearch_findall_command(trace_store& t, const cmd_call& call);
void tcompare_command(trace_store& t, const cmd_call& call);
void tsearch_ref_command(trace_store& t, const cmd_call& call);
void tsearch_goto_command(trace_store& t, const cmd_call& call);

// The record argument of REF and GOTO: a record number (clamped into the
// trace), a bookmark name or a time (relative to the zero time, to the
// record at or before it); then a source option and the end. *given is
// false when the argument was left out (the result is then 0).
int32_t tsearch_parse_record_argument(trace_store& t, trace_source*& source, bool* given);

// --- ComPare ------------------------------------------------------------------------

struct tcompare_state {
    trace_source* first_source = nullptr;
    trace_source* second_source = nullptr;
    int32_t first = trace_record_unset, last = trace_record_unset;
    int32_t second_start = trace_record_unset;
    int64_t offset = 0;
    int32_t current = trace_record_unset;
    bool backwards = false;
    int tolerance = 0;
    bool has_items = false;
    trace_item_list items;
};
tcompare_state& tcompare();
void tcompare_run(trace_store& t);

}  // namespace ksx
