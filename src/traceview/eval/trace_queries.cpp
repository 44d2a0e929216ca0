/*
 * Stops the current trace method and answers two questions from the end of its recording: where
 * code ran lately, and what value an address last showed. The first question decodes cycles block
 * by block into one static buffer, which stays allocated between calls until trace_block_release.
 * The second reads raw records backwards and does not touch that buffer. Both write the caller's
 * output only on success.
 */
#include "traceview/eval/trace_queries.h"

#include <algorithm>

#include "trace/channel_columns.h"
#include "trace/trace_methods.h"
#include "traceview/eval/tchart_buffer.h"
#include "traceview/list/tlist_window.h"

namespace ksx {

namespace {

// The walk starts this far before the last record: a block of prefetch
// context before a full evaluation block.
constexpr int32_t recent_code_span = 256 + 1024;
constexpr int32_t last_data_span = 1024;
constexpr uint32_t code_read_flags = 0x2103;

tchart_buffer& query_buffer() {
    static tchart_buffer b;
    return b;
}

struct recent_code {
    bool found = false;
    trace_address at;
};

// Returns 1 for an entry without code bytes and 0 once an address is stored. The block loop tests
// `found` itself, so the fill's status need not tell it about a hit.
int first_known_instruction(void* ctx, const trace_sub_entry& e) {
    recent_code& r = *static_cast<recent_code*>(ctx);
    if (!e.bytes || e.size == 0) return 1;
    r.found = true;
    r.at = {e.address, e.access_class};
    return 0;
}

// The current method's source once it is stopped; null when it cannot be
// read.
trace_source* readable_source(trace_store& t) {
    trace_source* s = trace_cell_source(t, tc_current);
    if (!s || trace_source_state(*s) == tss_not_readable) return nullptr;
    if (trace_source_last(*s) < trace_source_first(*s)) return nullptr;
    return s;
}

}  // namespace

int trace_recent_code_address(trace_store& t, trace_address* out, bool keep) {
    trace_method_stop(t);
    recent_code found;
    if (trace_source* s = readable_source(t)) {
        const tchart_services& sv = tlist_current_services().chart;
        tchart_buffer& b = query_buffer();
        const int per_block = tchart_alloc_state(b, *s);
        const int32_t first = trace_source_first(*s), last = trace_source_last(*s);
        // With first 0 and last 5000 the walk starts at 3720 and goes forward, so it yields an
        // early instruction of the tail, not the newest. The subtraction is done in 64 bits
        // because last may lie near the lower end of int32_t.
        const int32_t start = int32_t(std::max<int64_t>(first, int64_t(last) - recent_code_span));
        const int32_t end = int32_t(std::min<int64_t>(last, int64_t(start) + tchart_prefetch_depth(sv) + per_block - 1));
        // The static buffer may still hold positions from an earlier call, so all three are set to
        // the new start before the first fill.
        b.committed = b.restart = b.window = trace_position(start);
        for (int32_t cursor = start; cursor <= end && !found.found;) {
            const int32_t block_end = int32_t(std::min<int64_t>(end, int64_t(cursor) + per_block - 1));
            const int st = tchart_fill_block(b, sv, *s, cursor, block_end, 0, code_read_flags, first_known_instruction,
                                             nullptr, &found);
            // A full buffer or status 0x800 still lets the next block be tried; another nonzero
            // status ends the walk and is not reported.
            if (st != 0 && st != tchart_status_full && st != 0x800) break;
            cursor = block_end + 1;
        }
    }
    if (found.found) *out = found.at;
    if (found.found || !keep) trace_method_init_and_arm(t);
    return found.found ? 1 : 0;
}

int trace_last_data_at(trace_store& t, uint32_t address, uint32_t size, uint64_t* value) {
    trace_method_stop(t);
    int answer = 0;
    // The bus lanes that carry the location's bytes (a big-endian bus: lane
    // n the byte at n within its 8-byte group).
    const uint32_t first_lane = address & 7;
    const bool lanes_fit = size > 0 && first_lane + size <= 8;
    // Size 2 at 0x1006 gives first_lane 6 and mask 3 << 6 = 0xC0. Size 4 there would cross the
    // 8-byte group, so it is refused.
    const uint32_t lane_mask = lanes_fit ? ((1u << size) - 1) << first_lane : 0;
    if (trace_source* s = readable_source(t); s && (size == 0 || lanes_fit)) {
        const int32_t first = trace_source_first(*s), last = trace_source_last(*s);
        const int32_t stop = int32_t(std::max<int64_t>(first, int64_t(last) - (last_data_span - 1)));
        for (int32_t n = last; n >= stop; --n) {
            trace_record r;
            if (trace_source_read(*s, n, r, trf_all) != 0) break;
            // A read or a write: either shows the value the address holds.
            if (!(r.cycle & tcy_data) || (r.cycle & tcy_no_address)) continue;
            if (size == 0) {
                if (r.address.offset != address) continue;
                *value = trace_record_field_value(r);
            } else {
                if ((r.address.offset & ~7u) != (address & ~7u) || int32_t(r.lanes) <= 0 ||
                    (r.lanes & lane_mask) != lane_mask)
                    continue;
                uint64_t v = 0;
                // The lowest lane becomes the highest byte: 0x12 in lane 6 and 0x34 in lane 7 give
                // 0x1234.
                for (uint32_t i = first_lane; i < first_lane + size; ++i) v = (v << 8) | r.data[i];
                *value = v;
            }
            answer = 1;
            break;
        }
    }
    trace_method_init_and_arm(t);
    return answer;
}

void trace_block_release() { tchart_free_state(query_buffer()); }

}  // namespace ksx
