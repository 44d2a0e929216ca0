// The options of the search, compare and record commands: the source
// options (FILE, HT, FlowTrace, BusTrace), which make a command work on the
// loaded recording, the history trace, the flow or the bus source instead
// of the group's current one, and Back, NoFind, List, Track, Tolerance.
#pragma once
#include <cstdint>
#include <string>

#include "trace/trace_methods.h"

namespace ksx {

struct search_options {
    int cell = -1;  // the source option's cell, -1 none
    bool back = false;
    bool nofind = false;
    bool list = false;
    std::string list_items;  // the rest of the line after List
    bool track = false;
    int tolerance = 0;
    trace_store* store = nullptr;  // the store whose cells the source options name
};
search_options& search_opts();
// Clears the options before a command reads them.
void search_options_clear(trace_store& t);

enum search_option_set : int {
    sot_find,     // FILE HT FlowTrace BusTrace Back NoFind
    sot_findall,  // and List
    sot_compare,  // FILE Back Tolerance
    sot_record,   // FILE HT FlowTrace BusTrace
    sot_view,     // FILE HT FlowTrace BusTrace Track
};
const command_record* search_option_table(search_option_set set);

// Skips the ',' that stands for "no start record" before the items.
void search_skip_comma();

// The group's current source; "not implemented" for a method without one.
trace_source* search_current_source(trace_store& t);
// The source a source option chose, else `s`.
trace_source* search_option_source(trace_store& t, trace_source* s);

}  // namespace ksx
