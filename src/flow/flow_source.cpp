// Flow sources: the static descriptors, the state callback and the
// decoding store.
#include "flow/flow_source.h"

#include <algorithm>
#include <new>

#include "core/message.h"
#include "flow/decode/nexus_flow.h"
#include "flow/decode/type256.h"
#include "flow/default_flow.h"
#include "flow/onchip_flow.h"
#include "trace/trace_source.h"

namespace ksx {

namespace {

// Rows stand in flow_descriptor order, because flow_layer_init picks the row by the descriptor's
// number; a row out of place would give a descriptor another one's callbacks.
struct descriptor_row {
    int32_t kind;
    trace_state_fn state;
    trace_read_fn read;
};

// The filters whose gap entries CTS closes, and the closer each calls for:
// the Nexus message filter's gap word holds the clocks lost at an overflow
// (message lengths times the MCKO factor), the type-256 filter's the
// messages (the overflow length + 2 + those before the next sync). The
// other filters mark no gaps.
struct filter_gap_row {
    trace_read_fn read;
    uint32_t closer;
};
constexpr filter_gap_row filter_gap_rows[] = {
    {nexus_flow_read, tsf_gap_cycles},
    {type256_flow_read, tsf_gap_messages},
};

// The old closer bits are cleared before the filter's own is set, so a change from nexus_flow_read
// to type256_flow_read swaps tsf_gap_cycles for tsf_gap_messages instead of leaving both.
void refresh_gap_closer(trace_source& s) {
    s.flags = (s.flags & ~uint32_t(tsf_gap_closers)) | flow_gap_closer(s.read_record);
}

// Filters of the other trace kinds are installed over these by the trace
// set-up once they exist; a descriptor without a reader reads nothing.
constexpr descriptor_row descriptor_rows[flow_descriptor_count] = {
    {tsk_analyzer, flow_source_state, default_flow_read},
    {tsk_analyzer, flow_source_state_plain, nullptr},
    {tsk_logger, flow_source_state, nullptr},
    {tsk_onchip, flow_source_state, onchip_flow_read},
    {tsk_onchip, flow_source_state_plain, nullptr},
    {tsk_kordian, flow_source_state, dravonel_flow_read},
    {tsk_analyzer, flow_source_state, default_flow_read},
};

// Finds the descriptor by its address, not its kind, since several rows share a kind. The -1 for a
// source outside the table is a normal answer: flow_cache_alloc then takes the ART store.
int descriptor_index(const flow_layer& f, const trace_source& s) {
    for (int i = 0; i < flow_descriptor_count; ++i)
        if (&f.descriptors[i] == &s) return i;
    return -1;
}

// The state query; plain leaves the mode flags as the parent has them.
int state_query(trace_source& s, int* argument, bool plain) {
    // Brings s in step with its parent. The parent's answer is passed through while its load
    // counter matches the stamp and a store exists; otherwise the store is allocated or reset, the
    // stamp moves on and tss_renumbered says that flow decoded earlier is gone.
    flow_layer& f = flow_layer_of(s);
    trace_source* parent = s.parent;
    if (!parent) {
        s.state_stamp = -1;
        return tss_not_readable;
    }
    // The parent's record cells, as they are now (the owner may have laid
    // its source out anew since the parent was set).
    s.first = parent->first;
    s.last = parent->last;
    s.reference = parent->reference;
    refresh_gap_closer(s);
    const int answer = trace_source_state(*parent, argument);
    if (answer == tss_not_readable) s.state_stamp = -1;
    const int32_t first = trace_source_first(*parent), last = trace_source_last(*parent);
    // A last record below the first means an empty trace. Records -99 to 0 give 0 + 99 + 1 = 100.
    s.record_count = last >= first ? last - first + 1 : 0;
    uint32_t capacity = parent->capacity ? *parent->capacity : uint32_t(s.record_count);
    // The parent may name no capacity, or one below its present record count; the store has to
    // cover the records either way.
    capacity = std::max(capacity, uint32_t(s.record_count));
    if (answer == tss_not_readable) return tss_not_readable;
    if (s.state_stamp == int64_t(parent->load_counter) && s.flow) return answer;
    if (flow_cache_alloc(f, s, capacity) < 0) {
        s.state_stamp = -1;
        return tss_not_readable;
    }
    // Stamped once the allocation has succeeded; a failure above leaves -1, so the next query
    // tries again.
    s.state_stamp = parent->load_counter;
    s.mode_flags = parent->mode_flags;
    if (!plain) {
        const uint32_t core = f.services.core(f.services.context);
        // The LOGGER's and the Dravonel probe's filters give each fetch
        // record a whole run of instructions, whatever the core.
        const int d = descriptor_index(f, s);
        const bool multi = (core & (fcb_ppc4xx | fcb_mpc85xx | fcb_mpc55xx | fcb_nexus_port)) ||
                           (s.mode_flags & tmf_wide_records) || d == fd_logger || d == fd_dravonel;
        if (multi) s.mode_flags |= tmf_multi_instruction;
    }
    return tss_renumbered;
}

}  // namespace

// The layer must stay at its address from here on, since the descriptors' owners and the cells
// point into it. Assigning a fresh trace_source also drops the raw pointer to the store released
// just before.
void flow_layer_init(flow_layer& f) {
    for (int i = 0; i < flow_descriptor_count; ++i) {
        trace_source& d = f.descriptors[i];
        f.stores[i].reset();
        d = trace_source{};
        d.live = 1;
        d.kind = descriptor_rows[i].kind;
        d.flags = tsf_flow_source;
        d.state = descriptor_rows[i].state;
        d.read_record = descriptor_rows[i].read;
        refresh_gap_closer(d);
        d.owner = &f;
        f.cells[i] = &d;
    }
    f.error_count = f.fifofull_count = f.fifofull_increment = 0;
    f.flow_start = {0xFFFFFFFFu, 0};
    f.deadline_running = false;
    // No load of ART counts as prepared any more, so the next art_flow_prepare that finds it
    // readable resets its store.
    f.art_stamp = -1;
}

// Clearing the stamp makes the next readable state query reset the store, even if the new parent's
// load counter equals the old one's. Without a parent the cells are null and the query answers
// tss_not_readable.
void flow_set_parent(flow_layer& f, flow_descriptor d, trace_source* parent) {
    trace_source& s = f.descriptors[d];
    s.parent = parent;
    s.state_stamp = -1;
    // A flow source's records are its parent's: the same cells.
    s.first = parent ? parent->first : nullptr;
    s.last = parent ? parent->last : nullptr;
    s.reference = parent ? parent->reference : nullptr;
    s.live = parent ? parent->live : 1;
}

uint32_t flow_gap_closer(trace_read_fn read) {
    for (const filter_gap_row& r : filter_gap_rows)
        if (r.read == read) return r.closer;
    return 0;
}

// Entries already decoded stay in the store, so a caller that changes the filter has to drop them,
// for instance with flow_cache_reset.
void flow_set_filter(flow_layer& f, flow_descriptor d, trace_read_fn read) {
    trace_source& s = f.descriptors[d];
    s.read_record = read;
    refresh_gap_closer(s);
}

// The cast relies on owner being a flow_layer, as flow_layer_init sets it for the descriptors; ask
// flow_is_flow_source first about a source of unknown origin.
flow_layer& flow_layer_of(const trace_source& s) { return *static_cast<flow_layer*>(s.owner); }

bool flow_is_flow_source(const trace_source& s) { return (s.flags & tsf_flow_source) && s.owner && s.parent; }

// The write has to start exactly at the task word and be at least as wide. The record stays
// unmarked when no task word is named or its size is outside 1 to 4 bytes.
void flow_mark_task_switch(const flow_layer& f, trace_record& out) {
    if (!(out.cycle & tcy_write) || (out.cycle & tcy_no_address) || !f.services.task_word) return;
    uint32_t address = 0;
    const int size = f.services.task_word(f.services.context, &address);
    if (size <= 0 || size > 4 || out.address.offset != address || out.size < size) return;
    // The value is the word's: the low bytes of data word 1 by the access size.
    const uint32_t written = trace_record_data_word(out, 1);
    // Four bytes are taken whole because shifting a 32-bit 1 by 32 is undefined. For a two-byte
    // task word the mask is 0xFFFF, so 0x12340005 gives the id 5.
    const uint32_t value = size == 4 ? written : written & ((1u << (8 * size)) - 1);
    out.cycle |= flow_task_switch_cycle;
    out.task = value;
}

// Recognises the marking decoders by their read callbacks, so another filter that starts to mark
// task switches has to be added here as well.
bool flow_marks_task_switches(const trace_source& s) {
    if (!flow_is_flow_source(s) || (s.read_record != nexus_flow_read && s.read_record != type256_flow_read)) return false;
    const flow_layer& f = flow_layer_of(s);
    uint32_t address = 0;
    return f.services.task_word && f.services.task_word(f.services.context, &address) > 0;
}

int flow_source_state(trace_source& s, int* argument) { return state_query(s, argument, false); }
int flow_source_state_plain(trace_source& s, int* argument) { return state_query(s, argument, true); }

// Gives s a store of at least the asked capacity, then the code pool, the expansion buffer and a
// reset. A store that is large enough is used again, so its capacity grows but does not shrink.
// Returns 1, or -1 when memory runs out.
int flow_cache_alloc(flow_layer& f, trace_source& s, uint32_t capacity) {
    const int d = descriptor_index(f, s);
    // A source outside the table (ART) has the layer's spare store.
    std::unique_ptr<flow_store>& slot = d >= 0 ? f.stores[d] : f.art_store;
    flow_store* st = slot.get();
    if (!st || capacity > st->capacity) {
        if (st) {
            for (flow_cache_slot& c : st->slots)
                if (c.pool) {
                    delete c.pool;
                    c.pool = nullptr;
                }
        }
        slot.reset();
        // Cleared before the new allocation, so that a failure leaves s without a store rather
        // than with a pointer to the freed one.
        s.flow = nullptr;
        const int32_t blocks = int32_t(capacity / flow_block_records);
        std::unique_ptr<flow_store> made(new (std::nothrow) flow_store);
        if (made) {
            // The vector reports lack of memory by an exception, the nothrow allocations by null;
            // hence both the catch and the test of made->data below.
            try {
                made->index_storage.resize(size_t(blocks) + 3);
                made->data.reset(new (std::nothrow) flow_entry[size_t(flow_slot_count) * flow_block_records]);
            } catch (const std::bad_alloc&) {
                made.reset();
            }
        }
        if (!made || !made->data) {
            msg_show_out_of_memory();
            return -1;
        }
        // Block numbers run from -1 to blocks + 1, so the storage has three entries more than
        // there are whole blocks: with 10 blocks it holds 13, for -1 to 11.
        made->index = &made->index_storage[1];
        made->block_count = blocks;
        for (int i = 0; i < flow_slot_count; ++i) {
            flow_cache_slot& c = made->slots[i];
            c = flow_cache_slot{};
            c.entries = &made->data[size_t(i) * flow_block_records];
        }
        made->load_counter = 0;
        made->lowest_touched = 0;
        made->highest_touched = blocks + 1;
        made->capacity = capacity;
        slot = std::move(made);
        st = slot.get();
    }
    s.flow = st;
    // The code pool, sized for the CCOMP setting.
    const bool ccomp = f.services.core(f.services.context) & fcb_ccomp;
    const size_t size = code_pool_size(ccomp);
    // A changed CCOMP setting calls for a pool of another size. The blocks are then marked as
    // touched from 0 up, so that the reset below drops flow decoded with the released pool.
    if (f.pool.allocated() && f.pool.size != size) {
        code_pool_release(f.pool);
        st->lowest_touched = 0;
        st->highest_touched = int32_t(capacity / flow_block_records);
    }
    if (!f.pool.allocated() && !code_pool_make(f.pool, ccomp)) {
        msg_show_out_of_memory();
        return -1;
    }
    if (expansion_buffer_alloc(f) < 0) return -1;
    // A FLOWSTART address belongs to the records decoded so far; it is dropped here even when the
    // store itself is used again.
    f.flow_start = {0xFFFFFFFFu, 0};
    flow_cache_reset(f, s);
    return 1;
}

// Drops the decoded flow but keeps the memory. The shared code caches are reset and trace_changed
// is called even when s has no store.
void flow_cache_reset(flow_layer& f, trace_source& s) {
    f.error_count = 0;
    f.fifofull_count = 0;
    flow_store* st = s.flow;
    if (st) {
        st->load_counter = 0;
        // One past the last block to clear: with room for 10 blocks and 5 the highest touched, e
        // is 6 and the loop ends with block 5.
        const int32_t e = std::min(int32_t(st->capacity / flow_block_records) + 1, st->highest_touched + 1);
        for (flow_cache_slot& c : st->slots) {
            c.state = fss_filled;
            c.locks = 0;
            c.first = -1;
            c.load_stamp = 0;
        }
        for (int32_t b = st->lowest_touched; b < e; ++b) {
            if (b < -1 || b >= int32_t(st->index_storage.size()) - 1) continue;
            flow_block_entry& x = st->block(b);
            x.anchored = x.synchronised = x.saved = x.unsure = 0;
            x.slot = nullptr;
        }
        // Leaves the lowest touched block above the highest, which is an empty range: after e = 6
        // a second reset computes e = 1 and clears no block.
        st->lowest_touched = std::max(e, st->lowest_touched);
        st->highest_touched = 0;
    }
    code_caches_reset(f.pool);
    f.services.trace_changed(f.services.context);
}

// Can be called again at no cost: an existing buffer is kept and the published sizes are set anew.
// A buffer whose code cannot be sized is released, so the next call starts over.
int expansion_buffer_alloc(flow_layer& f) {
    if (!f.expansion) {
        f.expansion.reset(new (std::nothrow) expansion_buffer);
        if (!f.expansion) {
            msg_show_out_of_memory();
            return -1;
        }
        try {
            f.expansion->code.resize(expansion_code_bytes);
        } catch (const std::bad_alloc&) {
            f.expansion.reset();
            msg_show_out_of_memory();
            return -1;
        }
    }
    f.published_entries = expansion_entries;
    f.published_code = expansion_code_bytes;
    return 0;
}

// Readies the pool and the expansion buffer without touching a decoding store. Success is 1 here,
// although expansion_buffer_alloc itself answers 0.
int flow_buffers_prepare(flow_layer& f) {
    const bool ccomp = f.services.core(f.services.context) & fcb_ccomp;
    if (!f.pool.allocated() && !code_pool_make(f.pool, ccomp)) {
        msg_show_out_of_memory();
        return -1;
    }
    if (expansion_buffer_alloc(f) < 0) return -1;
    code_caches_reset(f.pool);
    return 1;
}

// Returns -1 when ART is unreadable or memory is short, 1 after its store was reset for a new
// load, and otherwise ART's own state answer. The stamp is set after the allocation, so a failed
// one is tried again.
int art_flow_prepare(flow_layer& f, trace_source& art) {
    int argument = 0;
    const int answer = trace_source_state(art, &argument);
    if (answer == tss_not_readable) return -1;
    if (f.art_stamp != int64_t(art.load_counter)) {
        if (flow_cache_alloc(f, art, 65536) < 0) return -1;
        f.art_stamp = art.load_counter;
        return 1;
    }
    return answer;
}

}  // namespace ksx
