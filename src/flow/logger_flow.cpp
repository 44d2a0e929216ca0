// The LOGGER flow filter: runs of instructions from program-fetch records.
#include "flow/logger_flow.h"

#include "flow/default_flow.h"

namespace ksx {

namespace {

constexpr uint32_t parent_flags = 9;  // the whole record, no time
// The longest run accepted, in instructions of four bytes, so 1024 bytes. A walk or an address
// distance beyond it counts as lost flow.
constexpr int run_max = 256;

// The decode by address treats lsy_initial and lsy_lost alike: both wait for the next fetch record
// to name a start.
enum logger_sync : uint8_t { lsy_initial = 0, lsy_synchronised = 1, lsy_lost = 2 };

bool is_fetch(const trace_record& r) { return (r.cycle & tcy_flow) != 0; }

// Code unreadable because of the target's state (running or the system
// down, without run-time access for code): the decode must be retried.
bool target_state_error(const flow_layer& f) {
    // Reads the error kept in the pool, so it has to be asked straight after the failed lookup,
    // before another one can replace it.
    const uint32_t e = f.pool.last_error;
    if (e != 4 && e != 6 && e != 13 && e != 22 && e != 37) return false;
    const uint32_t core = f.services.core ? f.services.core(f.services.context) : 0;
    return (core & (fcb_target_running | fcb_system_down)) && !(core & fcb_runtime_access);
}

// The record counts from 0 within the trace, not from the parent's first record. The result is
// null when no block is held for it, and the decoders then go on without storing.
flow_entry* entry_of(trace_source& s, int32_t record) {
    flow_entry* block = flow_block_entries(s, record);
    return block ? &block[record % flow_block_records] : nullptr;
}

// The next run's address from the record's data bytes, which the LOGGER
// keeps in the target's byte order (the PPC4xx cores are big-endian).
uint32_t data_word(const trace_record& r) {
    // Data bytes 00 01 20 00 give 0x00012000, whatever the host's byte order.
    return uint32_t(r.data[0]) << 24 | uint32_t(r.data[1]) << 16 | uint32_t(r.data[2]) << 8 | r.data[3];
}

// Marks flow lost at the entry: counted.
void lost(flow_entry* e, flow_decoder_state& st, int& count) {
    if (e) e->flow |= fw_flow_error;
    st.set_sync(lsy_lost);
    ++count;
}

}  // namespace

// Decoding starts without a known address, except at record 0 when FLOWSTART gave one. That
// address matters to the decode by address; the walk takes a new one from each fetch record.
void logger_flow_begin(flow_layer& f, trace_source&, flow_decoder_state& st, int32_t record) {
    st = flow_decoder_state{};
    st.set_sync(lsy_initial);
    st.pc() = 0xFFFFFFFFu;
    st.pc_class() = trace_class_program;
    st.set_next(record);
    st.w[5] = 0;
    if (record == 0 && f.flow_start_given()) {
        st.pc() = f.flow_start.offset;
        st.pc_class() = f.flow_start.access_class;
        st.set_sync(lsy_synchronised);
    }
}

// Zeroing the flow word is enough for logger_flow_read, which uses the program address and the
// count just when fw_executed is set.
void logger_flow_clear(flow_layer&, trace_source&, flow_entry* entries, int32_t) {
    for (int32_t i = 0; i < flow_block_records; ++i) entries[i].flow = 0;
}

// Each fetch record is decoded by itself: the code is looked up instruction by instruction from
// the fetch address until one ends the run. A run whose end is not found is marked lost, and the
// next fetch record starts afresh.
int logger_flow_decode_by_walk(flow_layer& f, trace_source& s, flow_decoder_state& st, int32_t end) {
    int count = 0;
    trace_record r;
    for (int32_t n = st.next(); n < end; ++n) {
        // Moved on before the read, so that a skipped record is not visited again; the retry path
        // below sets it back.
        st.set_next(n + 1);
        if (trace_source_read(*s.parent, n + trace_source_first(s), r, parent_flags) != trr_ok || !is_fetch(r))
            continue;
        flow_entry* e = entry_of(s, n);
        st.pc() = r.address.offset;
        st.pc_class() = r.address.access_class;
        if (e) {
            e->program = st.pc();
            e->program_class = st.pc_class();
        }
        uint32_t address = st.pc();
        int walked = 0;
        bool ended = false;
        for (; walked < run_max; ++walked) {
            const int32_t kind = code_line_lookup(f.pool, f.services, address, st.pc_class(), nullptr, nullptr, nullptr);
            if (kind < 0) break;
            address += 4;
            // Kinds 1 and 3 let the run go on; another kind ends it and still counts. From 0x1000
            // with kinds 1, 1 and then an ending one, the run has 3 instructions.
            if (kind == 1 || kind == 3) continue;
            ended = true;
            ++walked;
            break;
        }
        if (ended) {
            if (e) {
                e->flow |= fw_executed;
                e->count = uint16_t(walked);
            }
            st.set_sync(lsy_synchronised);
            continue;
        }
        // Fewer than run_max steps without an end means that a lookup failed. If the target's
        // state is to blame, the record stays next in line and is decoded again later instead of
        // being marked lost.
        if (walked < run_max && target_state_error(f)) {
            st.set_next(n);
            return -1;
        }
        lost(e, st, count);
    }
    return count;
}

// A run's start comes from the previous fetch record's data bytes and its end from this record's
// address, so st.pc() carries the start from one record to the next, also between calls.
int logger_flow_decode_by_address(flow_layer& f, trace_source& s, flow_decoder_state& st, int32_t end) {
    int count = 0;
    trace_record r;
    for (int32_t n = st.next(); n < end; ++n) {
        st.set_next(n + 1);
        if (trace_source_read(*s.parent, n + trace_source_first(s), r, parent_flags) != trr_ok || !is_fetch(r))
            continue;
        flow_entry* e = entry_of(s, n);
        const uint32_t next_run = data_word(r);
        // Without a known start this record's own run cannot be placed; it supplies the start of
        // the following run and gets no flow itself.
        if (st.sync() != lsy_synchronised) {
            st.pc() = next_run;
            st.pc_class() = r.address.access_class;
            st.set_sync(lsy_synchronised);
            continue;
        }
        const uint32_t a = st.pc();
        if (e) {
            e->program = a;
            e->program_class = st.pc_class();
        }
        // Unsigned on purpose: an end below the start wraps to a huge distance and fails the
        // run_max test. From 0x1010 back to 0x1000 the result is 0x3FFFFFFC.
        const uint32_t between = (r.address.offset - a) / 4;
        const uint8_t cycle_type = r.sub_kind;
        bool run_lost = false;
        // For cycle type 2 the instruction at the record's address is not part of the run: from
        // 0x2000 to 0x200C the count is 3, while the last branch below gives 4. With a distance of
        // 0 the entry is an exception alone.
        if (cycle_type == 2) {
            if (between >= uint32_t(run_max)) {
                run_lost = true;
            } else if (e) {
                e->flow |= fw_exception;
                if (between > 0) {
                    e->flow |= fw_executed;
                    e->count = uint16_t(between);
                }
            }
        } else if (cycle_type == 3) {
            uint32_t address = a;
            int walked = 0;
            bool ended = false;
            for (; walked < run_max; ++walked) {
                const int32_t kind =
                    data_trace_line_lookup(f.pool, f.services, address, st.pc_class(), nullptr, nullptr, nullptr);
                if (kind < 0) break;
                address += 4;
                // Matches 0x41 and 0x43, which differ in the masked bit. The record's address
                // plays no part in this case; the walk alone finds the end.
                if ((kind & ~2) == 0x41) {
                    ended = true;
                    ++walked;
                    break;
                }
            }
            if (ended) {
                if (e) {
                    e->flow |= fw_executed;
                    e->count = uint16_t(walked);
                }
            } else {
                if (walked < run_max && target_state_error(f)) {
                    // st.pc() still holds this run's start, so the retry begins from the same
                    // address.
                    st.set_next(n);
                    return -1;
                }
                run_lost = true;
            }
        } else if (between >= uint32_t(run_max)) {
            run_lost = true;
        } else if (e) {
            e->flow |= fw_executed;
            e->count = uint16_t(between + 1);
        }
        if (run_lost) {
            // The start is left as it was, since the lost state makes the next fetch record
            // replace it.
            lost(e, st, count);
            continue;
        }
        st.pc() = next_run;
        st.pc_class() = r.address.access_class;
    }
    return count;
}

int logger_flow_decode(flow_layer& f, trace_source& s, flow_decoder_state& st, int32_t end) {
    const uint32_t core = f.services.core ? f.services.core(f.services.context) : 0;
    return (core & fcb_ppc4xx) ? logger_flow_decode_by_address(f, s, st, end)
                               : logger_flow_decode_by_walk(f, s, st, end);
}

flow_filter logger_flow_filter() { return {logger_flow_begin, logger_flow_decode, logger_flow_clear}; }

int logger_flow_read(trace_source& s, int32_t n, trace_record& out, uint32_t flags) {
    int result = 0;
    // A null entry means there is no flow to overlay, and result then holds the answer for the
    // caller.
    const flow_entry* e = flow_read_entry(s, n, out, flags, logger_flow_filter(), &result);
    if (!e) return result;
    flow_layer& f = flow_layer_of(s);
    out.flow_byte = uint8_t(e->flow >> 24);
    if (e->flow & fw_executed) {
        out.branch = {e->program, e->program_class};
        // The run's instructions are listed from its program address.
        out.program = out.branch;
        out.cycle |= 0x110000;
        out.instruction_bytes = uint16_t(4 * e->count);
        out.status &= uint8_t(~1u);
        const uint32_t types = f.services.marker_types ? f.services.marker_types(f.services.context) : 0;
        if (types && f.services.markers_in_range) {
            // Bits 5 to 7 of the marks land in status bits 4 to 6, which are cleared first: marks
            // of 0xA0 set 0x50.
            const uint32_t marks = f.services.markers_in_range(f.services.context, e->program, e->program_class, 4);
            out.status = uint8_t((out.status & ~0x70u) | ((marks >> 1) & 0x70));
        }
    } else if (e->flow & fw_exception) {
        // Reached for an exception without instructions before it; an interrupted run that has
        // some also carries fw_executed and is shown by the branch above.
        out.status &= uint8_t(~1u);
        out.cycle |= 0x30000;
        out.instruction_bytes = 0;
    } else {
        out.instruction_bytes = 0;
    }
    return 0;
}

}  // namespace ksx
