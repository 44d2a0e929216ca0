// The lines of the protocol list: the trace list over the events a protocol
// decoder found in a recording.
//
// Every decoded event at the decoder's detail level or above is one entry
// of as many screen lines as its display draws; at detail level 0 every
// record also gets its plain record line (with the list's columns) before
// its events. Records outside the trace give one "not read" line.
#pragma once
#include <cstdint>

#include "traceview/list/tlist_lines.h"

namespace ksx {

struct protocol_context;

// Builds the lines around a position into the fetch's line table (ended by
// a kind-0 line): at least `before` screen lines from records up to the
// position's record, and `after` from the records after it. Every line with
// the record flag is linked to its record, read into the fetch's record
// area; a line without a time takes the record's. 0, or the status of a
// read that failed.
int tlist_protocol_lines(protocol_context& ctx, trace_source& s, tlist_fetch& f, int64_t position, int before,
                         int after);
// The screen lines event `event` of `level` draws (at least 1).
int tlist_protocol_event_lines(protocol_context& ctx, int32_t event, int32_t level);
// Draws screen line `sub` of an event into the current window output from
// its column 0 (a cell's attribute 0 becomes `plain`).
void tlist_protocol_paint(protocol_context& ctx, int32_t event, int32_t level, int sub, uint32_t plain);

}  // namespace ksx
