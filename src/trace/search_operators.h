// The operators of search expressions (AT, OR, NOT, WITHIN, APPEAR): control
// records of the channel vocabulary whose `width` is the operator code. The
// search applies them; their match callback always answers "match", and AT
// and WITHIN read the value that follows them into the item's value slot.
#pragma once
#include <cstdint>

#include "trace/channel_record.h"

namespace ksx {

enum search_operator_code : int32_t {
    sop_at = 0,
    sop_or = 1,
    sop_not = 2,
    sop_within = 3,
    sop_appear = 4,
};

// The value slot of AT and WITHIN: `kind` says what `a` holds.
enum search_operator_value : uint32_t {
    sov_records = 0,  // a record count or offset
    sov_time = 1,     // a time in trace ticks
    sov_none = 2,     // WITHIN without a value: up to the last record
};

inline bool search_operator(const channel_record& r) { return r.flags == CHANNEL_KIND_OPERATOR; }

int search_operator_match(const column_context& c, const trace_record& r, const trace_list_item& item,
                          const channel_match_value& v);
// OR, NOT, APPEAR: nothing follows.
int search_operator_parse_none(channel_match_value& out, const trace_list_item& item);
// AT: a record offset, or a time on sources with time stamps.
int tsearch_parse_at(channel_match_value& out, const trace_list_item& item);
// WITHIN: as AT, and the value may be left out.
int tsearch_parse_within(channel_match_value& out, const trace_list_item& item);

}  // namespace ksx
