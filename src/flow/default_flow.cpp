// The default flow filter and the processing pass.
#include "flow/default_flow.h"

#include "core/message.h"
#include "core/timing.h"
#include "flow/decode/decode_common.h"
#include "flow/flow_source.h"

namespace ksx {

namespace {

// Puts decoded program flow on top of raw trace records. A read goes through the block cache,
// which calls back into this code to fill a block with raw status samples, to begin a decoder
// state and to run the block decoder of the core; the resulting entry is then overlaid on the
// parent's record. Beginning and decoding look up the same table row, so the state words are laid
// out the way the chosen decoder's row says. The processing pass empties the cache and reads
// across the whole source so that blocks are decoded ahead of use.
enum begin_layout : uint8_t { bl_queue_status, bl_address_sample };

// The block decoders by core family. A family whose decoder is absent has
// its blocks marked decoded without flow (each block counts one flow error).
struct decoder_row {
    uint32_t core_any;      // flow_core_bit: the row applies when any is set
    uint32_t option_none;   // ... and none of these
    uint32_t option_all;    // ... and all of these
    begin_layout layout;
    flow_decode_fn decode;  // null: not decoded
};

constexpr decoder_row decoder_rows[] = {
    {fcb_mpc5xx | fcb_mpc8xx, fcb_clockx2, 0, bl_queue_status, queue_status_decode},
    {fcb_mpc5xx | fcb_mpc8xx, 0, fcb_clockx2, bl_queue_status, address_sample_decode},
    {fcb_ppc440, 0, 0, bl_address_sample, ppc440_flow_decode},
    {fcb_ppc405, 0, 0, bl_address_sample, ppc405_flow_decode},
    {fcb_ppc4xx, 0, 0, bl_address_sample, ppc403_flow_decode},
};

// The first matching row wins, and null means that no row fits. An MPC8xx core without fcb_clockx2
// takes the first row; with that bit set, option_none rejects the first row and option_all admits
// the second.
const decoder_row* decoder_for(uint32_t core) {
    for (const decoder_row& r : decoder_rows)
        if ((core & r.core_any) && !(core & r.option_none) && (core & r.option_all) == r.option_all) return &r;
    return nullptr;
}

// Mirrors the low bits of the value: bit 0 lands in position bits - 1, so 0x13 over five bits
// (10011) gives 0x19 (11001).
uint8_t reverse_bits(uint32_t v, int bits) {
    uint32_t r = 0;
    for (int i = 0; i < bits; ++i)
        if (v & (1u << i)) r |= 1u << (bits - 1 - i);
    return uint8_t(r);
}

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Indexed by access width 1 to 4; the lanes fill from the top bit down, so width 2 gives 0xC.
constexpr uint8_t size_masks[5] = {0, 0x8, 0xC, 0xE, 0xF};
constexpr uint8_t bus_special_bit = 0x40;
constexpr int bus_special_byte = 21, bus_status_byte = 13;
constexpr uint8_t bus_special_status = 5;
// Byte offsets of the four 16-bit status words inside a hardware sample. The words do not lie back
// to back: byte 4 belongs to none of them.
constexpr int word_positions[4] = {0, 2, 5, 7};

}  // namespace

// The whole block is cleared first, so nothing of the slot's former block survives. In the layouts
// that fetch samples by pointer, a position without a sample of its own or with a null sample
// keeps status 0.
void flow_fill_block(flow_layer& f, trace_source& parent, flow_entry* entries, int32_t first) {
    const flow_services& sv = f.services;
    const int layout = sv.sample_layout(sv.context);
    for (int32_t n = 0; n < flow_block_records; ++n) entries[n] = flow_entry{};
    const int32_t parent_first = trace_source_first(parent);
    for (int32_t n = 0; n < flow_block_records; ++n) {
        const int32_t at = first + n;  // position in the flow source
        uint32_t status = 0;
        switch (layout) {
            case fsl_bus_cycles:
                if (const uint8_t* r = sv.bus_record(sv.context, at))
                    status = (r[bus_special_byte] & bus_special_bit) ? bus_special_status
                                                                     : reverse_bits(r[bus_status_byte] & 0x1F, 5);
                break;
            // One hardware sample spans 16 records and has a word for every fourth of them. Record
            // 24 uses sample 1 and index (24 % 16) / 4 = 2, thus bytes 5 and 6.
            case fsl_words16:
                if (at % 4 == 0)
                    if (const uint8_t* smp = sv.hw_sample(sv.context, at / 16))
                        status = le16(smp + word_positions[(at % 16) / 4]);
                break;
            case fsl_words8:
                if (at % 2 == 0)
                    if (const uint8_t* smp = sv.hw_sample(sv.context, at / 8))
                        status = le16(smp + word_positions[(at % 8) / 2]);
                break;
            case fsl_parent: {
                trace_record r;
                trace_source_read(parent, parent_first + at, r, frf_parent_status);
                status = r.sample_status;
                break;
            }
            default:
                if (at % 2 == 0)
                    if (const uint8_t* smp = sv.hw_sample(sv.context, at / 8)) {
                        const uint8_t b = smp[(at / 2) % 4];
                        // Bit 7 keeps its place while the seven bits below it are mirrored: 0x81
                        // becomes 0x80 | 0x40 = 0xC0.
                        status = (b & 0x80) | reverse_bits(b & 0x7F, 7);
                    }
                break;
        }
        entries[n].raw_status = status;
    }
}

void flow_begin_state(flow_layer& f, trace_source&, flow_decoder_state& st, int32_t record) {
    const decoder_row* row = decoder_for(f.services.core(f.services.context));
    st = flow_decoder_state{};
    st.set_sync(fsy_none);
    st.set_next(record);
    st.w[2] = 0xFFFFFFFFu;
    st.pc() = 0xFFFFFFFFu;
    st.pc_class() = code_target_class;
    // The same state words serve different purposes in the two layouts, so their start values must
    // match the decoder that will run. A core without a row gets the second set.
    if (row && row->layout == bl_queue_status) {
        for (int i = 7; i <= 14; ++i) st.w[i] = 0xFFFFFFFFu;  // fetch history
        st.w[15] = 0;                                        // history index
        st.w[18] &= ~0xFFu;                                  // pending flush count
    } else {
        for (int i : {7, 8, 9, 12, 13, 14}) st.w[i] = 0xFFFFFFFFu;
        st.w[10] = 0;
        st.w[11] = 16;
        st.w[15] &= ~0xFFFFu;
    }
    // A given flow start holds for record 0 only. Decoding that begins at a later record starts
    // with an unknown address and no synchronisation.
    if (record == 0 && f.flow_start_given()) {
        st.pc() = f.flow_start.offset;
        st.pc_class() = f.flow_start.access_class;
        st.set_sync(fsy_synchronised);
    }
}

// Without a decoder the state is left as it is, so the block cannot gain synchronisation here; the
// returned 1 goes into the error sum of flow_decode_blocks.
int flow_decode_dispatch(flow_layer& f, trace_source& s, flow_decoder_state& st, int32_t end) {
    const decoder_row* row = decoder_for(f.services.core(f.services.context));
    if (!row || !row->decode) return 1;
    return row->decode(f, s, st, end);
}

flow_filter default_flow_filter() { return {flow_begin_state, flow_decode_dispatch, flow_fill_block}; }

// Needs the program address and instruction_bytes already set in the record. Marker types in use
// are first cleared from the status, then those found in range are set again, each one bit lower
// than in the marker mask.
void flow_apply_markers(flow_layer& f, trace_record& out) {
    const flow_services& sv = f.services;
    const uint32_t markers = sv.marker_types(sv.context);
    if (!markers) return;
    out.status = uint8_t(out.status & ~(markers >> 1));
    // The marks of the block's first instruction (an entry) and of its last
    // one (an exit: a return ends its block).
    uint32_t in_range = sv.markers_in_range(sv.context, out.program.offset, out.program.access_class, 4);
    // Instructions are four bytes long: a 12-byte run at 0x1000 is looked up at 0x1000 and at
    // 0x1008.
    if (out.instruction_bytes > 4)
        in_range |= sv.markers_in_range(sv.context, out.program.offset + out.instruction_bytes - 4,
                                        out.program.access_class, 4);
    out.status = uint8_t(out.status | ((in_range >> 1) & 0x70));
}

// The program part goes first and the data part second, because an entry may hold both and the
// data part rewrites the cycle flags the program part has set.
void flow_overlay_entry(flow_layer& f, const flow_entry& e, trace_record& out) {
    out.flow_byte = uint8_t(e.flow >> 24);
    if (e.flow == 0) return;
    if (e.flow & fw_flow_error) out.cycle |= fcy_flow_error;
    if (e.flow & fw_overflow_mark) out.cycle |= fcy_overflow_mark;
    if (e.flow & fw_executed) {
        out.cycle |= fcy_executed;
        out.program = {e.program, e.program_class};
        if (e.flow & fw_not_taken) out.cycle |= fcy_not_taken;
        if (out.cycle & fcy_data_cycle) {
            out.cycle = (out.cycle & ~fcy_data_cycle_clear) | fcy_fetch;
            out.address = out.program;
            out.second = out.program;
        }
        out.instruction_bytes = uint16_t(4 * e.count);
        out.status &= uint8_t(~trs_valid);
        flow_apply_markers(f, out);
    } else {
        if (e.flow & fw_exception) {
            out.status &= uint8_t(~trs_valid);
            out.cycle |= fcy_exception;
        }
        out.instruction_bytes = 0;
    }
    if (e.flow & fw_data_access) {
        out.size = e.size_code;
        const uint8_t size = e.size_code & 0x7F;
        // The access's width replaces the parent record's (a status sample's).
        if (size >= 1 && size <= 4) {
            out.lanes = size_masks[size];
            out.width = size;
        }
        // The mask drops the fetch and data cycle flags but keeps fcy_executed. fcy_synth_access
        // contains fcy_no_address, so the access counts as having no address until the data
        // address below clears that flag.
        out.cycle = (out.cycle & fcy_synth_keep) | fcy_synth_access;
        if (e.flow & fw_data_write) out.cycle |= fcy_write;
        if (e.flow & fw_unclaimed_data) {
            out.status &= uint8_t(~trs_valid);
            out.cycle |= fcy_unclaimed_data;
        }
        trace_record_set_data_word(out, 0, e.data_value);
        if (e.flow & fw_data_address) {
            out.cycle &= ~fcy_no_address;
            out.address_word = e.data_address;
            out.address = {e.data_address, e.data_class};
            out.second = out.address;
        }
    }
}

int default_flow_read(trace_source& s, int32_t n, trace_record& out, uint32_t flags) {
    int result = 0;
    // A null entry with result 0 is no failure: the record then stays as the parent delivered it,
    // without flow.
    const flow_entry* e = flow_read_entry(s, n, out, flags, default_flow_filter(), &result);
    if (!e) return result;
    flow_layer& f = flow_layer_of(s);
    flow_overlay_entry(f, *e, out);
    return 0;
}

int flow_process_pass(trace_source* s, int process) {
    if (!s || !flow_is_flow_source(*s)) return 0;
    flow_layer& f = flow_layer_of(*s);
    // Tested ahead of the reset, so an unreadable source keeps its cached blocks.
    if (trace_source_state(*s, nullptr) == tss_not_readable) return -1;
    flow_cache_reset(f, *s);
    if (!process) return 1;
    const int32_t first = trace_source_first(*s), last = trace_source_last(*s);
    progress_show_and_poll(0, "Processing...");
    trace_record r;
    // The 64-bit counter cannot wrap when the last record lies close to the int32_t limit.
    for (int64_t n = first; n <= last; n += 256) {
        trace_source_read(*s, int32_t(n), r, frf_decode);
        // The guard keeps the divisor from being 0. Progress runs up to 200: with last - first =
        // 1024 there are four steps, and at first + 512 the value is 2 * 200 / 4 = 100.
        if (last - first >= 256)
            progress_show_and_poll(int(((n - first) / 256) * 200 / ((int64_t(last) - first) / 256)), "Processing...");
        if (check_user_break_quiet()) {
            print_interrupted();
            break;
        }
    }
    return 1;
}

}  // namespace ksx
