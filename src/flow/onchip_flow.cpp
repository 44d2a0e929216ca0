// The ONCHIP and Dravonel flow filters.
#include "flow/onchip_flow.h"

#include "flow/decode/decode_common.h"
#include "flow/default_flow.h"

namespace ksx {

namespace {

// Turns branch destinations into executed code runs. The decoder state carries a synchronisation
// value and an address with its class from one decode call to the next: begin sets them, decode
// walks the code from there towards a record's destination and stores the run in the cache entry
// of the record before it. The read function then presents that entry as an executed cycle. Fill
// clears a block first, so an entry without the executed bit has no run.
constexpr uint32_t unknown = 0xFFFFFFFFu;
// In a straight run the last instruction looked at lies at start + 256 * 4 = start + 1,024.
constexpr int walk_instructions = 257;  // 1,024 bytes from the run's start

}  // namespace

void onchip_flow_begin(flow_layer& f, trace_source&, flow_decoder_state& st, int32_t record) {
    st = flow_decoder_state{};
    st.set_sync(fsy_none);
    st.set_next(record);
    st.w[2] = unknown;
    st.pc() = unknown;
    st.pc_class() = code_target_class;
    // The given start address stands before record 0; from a later record the first destination
    // read has to supply the address.
    if (record == 0 && f.flow_start_given()) {
        st.pc() = f.flow_start.offset;
        st.pc_class() = f.flow_start.access_class;
        st.set_sync(fsy_synchronised);
    }
}

void onchip_flow_fill(flow_layer&, trace_source&, flow_entry* entries, int32_t) {
    for (int32_t n = 0; n < flow_block_records; ++n) entries[n] = flow_entry{};
}

int onchip_flow_decode(flow_layer& f, trace_source& s, flow_decoder_state& st, int32_t end) {
    int errors = 0;
    uint8_t sync = st.sync();
    uint32_t pc = st.pc(), pc_class = st.pc_class();
    for (int32_t i = st.next(); i < end; ++i) {
        trace_record r;
        flow_read_parent(s, i, r, frf_parent_status);
        const uint32_t to = r.second.offset, to_class = r.second.access_class;
        if (sync != fsy_synchronised) {
            // The code before this destination is unknown, so no run is stored; walking starts
            // with the next record.
            pc = to, pc_class = to_class;
            sync = fsy_synchronised;
            continue;
        }
        const uint32_t start = pc, start_class = pc_class;
        uint32_t bytes = 0;
        bool ended = false, failed = false;
        for (int n = 0; n < walk_instructions; ++n) {
            uint32_t target = 0, target_class = 0;
            const int32_t c = data_trace_line_lookup(f.pool, f.services, pc, pc_class, &target, &target_class, nullptr);
            if (c < 0) {
                failed = true;
                break;
            }
            pc += 4;
            bytes += 4;
            // A change of flow without a known target ends the run unchecked; one with a target
            // ends it only on a match.
            if ((c != ccl_plain && (c & ccl_no_target)) || (!(c & ccl_no_target) && target == to)) {
                ended = true;
                break;
            }
            if (!(c & ccl_no_target) && (c & ccl_branch)) {
                pc = target;
                pc_class = target_class;
            }
            if (pc == start) {
                ended = true;
                break;
            }
        }
        if (ended) {
            // A run from the given start address ends at record 0, which has no predecessor to
            // hold it.
            if (i > 0) {
                flow_entry& p = flow_entry_at(f, s, i - 1);
                p.flow |= fw_executed;
                p.program = start;
                p.program_class = start_class;
                p.count = uint16_t(bytes);
            }
            pc = to, pc_class = to_class;
            continue;
        }
        // Leaves before st is written back, so a repeated call begins at the same record.
        if (failed && flow_code_fatal(f)) return -1;
        // After an error at record 5, record 6 only supplies a new address, and the next run
        // stored is that of record 6, found while decoding record 7.
        flow_entry_at(f, s, i).flow |= fw_flow_error;
        ++errors;
        sync = fsy_lost;
    }
    if (st.next() < end) st.set_next(end);
    st.set_sync(sync);
    st.pc() = pc;
    st.pc_class() = pc_class;
    return errors;
}

flow_filter onchip_flow_filter() { return {onchip_flow_begin, onchip_flow_decode, onchip_flow_fill}; }

int onchip_flow_read(trace_source& s, int32_t n, trace_record& out, uint32_t flags) {
    int result = 0;
    const flow_entry* e = flow_read_entry(s, n, out, flags, onchip_flow_filter(), &result);
    if (!e) return result;
    flow_layer& f = flow_layer_of(s);
    out.flow_byte = uint8_t(e->flow >> 24);
    if (!(e->flow & fw_executed)) {
        if (e->flow & fw_exception) {
            out.status &= uint8_t(~trs_valid);
            out.cycle |= fcy_exception_entry;
        }
        out.instruction_bytes = 0;
        return 0;
    }
    out.program = {e->program, e->program_class};
    // Replaces the destination that decode took from the parent's second address.
    out.second = out.program;
    out.cycle |= fcy_fetch | fcy_executed | fcy_run;
    if (e->flow & fw_exception) out.cycle |= fcy_exception;
    out.lanes = 0;
    out.size = 0;
    out.instruction_bytes = e->count;
    out.status &= uint8_t(~trs_valid);
    flow_apply_markers(f, out);
    return 0;
}

int dravonel_flow_read(trace_source& s, int32_t n, trace_record& out, uint32_t flags) {
    flow_layer& f = flow_layer_of(s);
    if (const auto read = f.descriptors[fd_logger].read_record) return read(s, n, out, flags);
    if (!s.parent) return trr_no_access;
    return trace_source_read(*s.parent, n, out, flags);
}

}  // namespace ksx
