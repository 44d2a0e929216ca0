// ART: the ring of steps, the source callbacks, undo and redo.
#include "trace/art.h"

#include <algorithm>
#include <cstring>

#include "trace/trace_methods.h"

namespace ksx {

namespace {

bool no_registers(void*, uint32_t*) { return false; }
int no_write(void*, const uint32_t*) { return 0; }
bool not_running(void*) { return false; }
bool no_scratch(void*, uint32_t, uint32_t*) { return false; }
void no_error(void*, int) {}
void no_window(void*) {}

art_method& ar(trace_store& t) { return t.art; }

// Makes room for a record: false when a full STACK ring stops recording.
bool room(art_method& m) {
    if (m.size == 0 || m.ring.empty()) return false;
    // The wrap waits for the next record. With size 4 the fourth record leaves write_position at 4
    // and wrapped false; the fifth sets wrapped and goes to slot 0. So write_position may equal
    // size between calls and is no valid index until room has returned true.
    if (m.write_position < m.size) return true;
    if (m.buffer_mode == arb_stack) {
        m.state = ars_off;
        return false;
    }
    m.wrapped = true;
    m.write_position = 0;
    return true;
}

// Number of records in first..last. The empty range 0..-1 gives 0, and -4..-1 gives 4.
uint32_t readable(const art_method& m) {
    return m.last >= m.first ? uint32_t(int64_t(m.last) - m.first + 1) : 0;
}

}  // namespace

art_target_services art_no_target() {
    art_target_services s;
    s.registers = no_registers;
    s.write_registers = no_write;
    s.running = not_running;
    s.scratch_original = no_scratch;
    s.error = no_error;
    s.window_none = no_window;
    return s;
}

void art_method_init(trace_store& t) {
    art_method& m = ar(t);
    trace_source& s = m.live;
    s = trace_source{};
    s.live = 1;
    s.kind = tsk_art;
    // Every record holds the registers before its step; the runs between
    // records are closed step by step.
    s.flags = tsf_gap_single;
    s.mode_flags = tmf_register_snapshots;
    // The source points into t itself, here and through owner below, so t must stay at its address
    // while the source is in use.
    s.first = &m.first;
    s.last = &m.last;
    s.reference = &m.reference;
    s.state = art_state_callback;
    s.read_record = art_read_record;
    s.owner = &t;
    m.cells[tc_primary] = &m.live;
    m.cells[tc_ht] = nullptr;
    m.cells[tc_flow] = nullptr;
    m.cells[tc_secondary] = &t.art_file.source;
    m.cells[tc_current] = &m.live;
    art_set_size(m, m.size);
}

void art_select_sources(trace_store& t) {
    // Stores the address of the cell, not the source it holds, so a later change in t.art.cells
    // shows through at once.
    for (int i = 0; i < trace_cell_count; ++i) t.cells[i] = &t.art.cells[i];
}

// Drops all records, even when the size stays the same. Size 0 leaves the ring empty, and room
// then refuses every record.
void art_set_size(art_method& m, uint32_t size) {
    m.ring.clear();
    m.ring.shrink_to_fit();
    m.size = size;
    if (size) m.ring.assign(size, art_step_record{});
    m.write_position = 0;
    m.wrapped = false;
    m.undo_depth = 0;
}

// The code is either a new state or a command. Whatever the code, the automatic init and test are
// switched off; arc_clear only rewinds the write position and leaves the ring's contents and the
// state alone.
void art_control(trace_store& t, int code) {
    art_method& m = ar(t);
    m.auto_init = 0;
    m.auto_test = 0;
    trace_mark_changed(t);
    if (code == ars_disable || code == ars_arm || code == ars_off) m.state = int8_t(code);
    if (code == arc_clear) {
        m.write_position = 0;
        m.wrapped = false;
    }
}

void art_init(trace_store& t) {
    art_method& m = ar(t);
    if (m.state == ars_disable) return;
    trace_mark_changed(t);
    m.state = ars_off;
    // Makes the next art_state_callback count the records again instead of answering
    // tss_unchanged.
    m.changed = true;
    m.first = 0;
    m.last = -1;
    art_control(t, arc_clear);
}

void art_arm(trace_store& t) {
    art_method& m = ar(t);
    if (m.size == 0) return;
    m.changed = true;
    art_control(t, ars_arm);
}

void art_reset_defaults(trace_store& t) {
    art_method& m = ar(t);
    m.auto_arm = 1;
    m.auto_init = 0;
    m.buffer_mode = arb_fifo;
    // Must come before art_init, which returns at once in the disabled state.
    m.state = ars_off;
    art_set_size(m, art_size_default);
    m.pending_length = 0;
    m.next_new_sequence = 0;
    art_control(t, arc_mark);
    art_init(t);
}

// --- hooks -----------------------------------------------------------------------------

void art_before_go(trace_store& t, uint32_t go_flags) {
    art_method& m = ar(t);
    if (go_flags & art_go_flag_ignore) return;
    if (m.auto_arm && m.state != ars_disable && m.state != ars_arm) art_arm(t);
    // The state is tested again because art_arm does nothing for a ring of size 0. The record is
    // taken before the target goes, while its registers still show the state that an undo has to
    // bring back.
    if (m.state == ars_arm && !m.target.running(m.target.context)) art_record_step(t, go_flags);
}

void art_after_stop(trace_store& t) {
    art_method& m = ar(t);
    // Without auto_arm the method stays armed across stops, and art_state_callback keeps the
    // records unreadable until the state is changed.
    if ((m.state == ars_arm || m.state == ars_trigger) && m.auto_arm) {
        m.state = ars_off;
        trace_mark_changed(t);
    }
}

void art_poll_state(trace_store& t) {
    art_method& m = ar(t);
    // art_undo_step sets this to 1, so one poll brings it back to 0.
    --m.live.cursor_valid;
    if (m.state == ars_arm || m.state == ars_trigger) {
        uint32_t n = 0;
        const int now = art_fetch_status(t, &n);
        if (now != m.state && now >= 0) {
            m.state = int8_t(now);
            trace_mark_changed(t);
        }
    }
}

// Keeps the bytes for the next art_record_step, which uses them up. A second call before that
// replaces them, and anything beyond art_data_max is cut off.
void art_set_pending_data(trace_store& t, const uint8_t* bytes, uint32_t length) {
    art_method& m = ar(t);
    m.pending_length = std::min(length, art_data_max);
    std::memcpy(m.pending, bytes, m.pending_length);
}

void art_record_step(trace_store& t, uint32_t go_flags) {
    art_method& m = ar(t);
    const uint32_t kind = go_flags & 0xF;
    // A new step ends the undo history walk: the registers saved in m.present no longer belong to
    // the newest position.
    m.undo_depth = 0;
    uint32_t length = 0;
    uint8_t data[art_data_max] = {};
    if (kind == ark_step || kind == ark_asm_step) {
        length = m.pending_length;
        std::memcpy(data, m.pending, length);
    }
    // Cleared for every kind, and before the early returns, so that bytes meant for one step can't
    // turn up in a later one.
    m.pending_length = 0;
    if (kind == ark_special_7 || kind == ark_special_8 || kind == ark_special_9) return;
    if (!room(m)) return;
    art_step_record& r = m.ring[m.write_position];
    // The slot may hold an old record once the ring has wrapped.
    r = art_step_record{};
    r.kind = kind;
    r.new_sequence = m.next_new_sequence;
    r.length = length;
    std::memcpy(r.data, data, length);
    m.target.registers(m.target.context, r.registers);
    uint32_t original = 0;
    // When the target supplies an original address for this PC, the record holds that address in
    // place of the PC just read.
    if (m.target.scratch_original(m.target.context, r.registers[art_pc_word], &original))
        r.registers[art_pc_word] = original;
    ++m.write_position;
    m.changed = true;
    // Set for the record after this one: it continues the sequence after an assembler step or an
    // HLL sequence item, and starts a new one after any other kind.
    m.next_new_sequence = (kind == ark_step || kind == ark_asm_step || kind == ark_hll_sequence) ? 0 : 1;
    trace_mark_changed(t);
}

void art_record_sequence(trace_store& t, uint32_t address, uint32_t address_class, uint32_t length,
                         const uint8_t* data, bool first_item) {
    art_method& m = ar(t);
    if (m.ring.empty()) return;
    length = std::min(length, art_data_max);
    art_step_record* r = nullptr;
    if (first_item) {
        // The item continues the HLL step just recorded when it starts at
        // that step's PC.
        const bool any = m.write_position > 0 || m.wrapped;
        if (!any) return;
        // Adding size keeps the unsigned subtraction from going below zero. With size 4,
        // write_position 4 gives slot 3 and write_position 1 gives slot 0.
        const uint32_t prev = (m.write_position + m.size - 1) % m.size;
        art_step_record& p = m.ring[prev];
        if (p.kind != ark_hll_step || p.registers[art_pc_word] != address) return;
        // Steps back onto the record being completed; the increment at the end restores the
        // position, so no slot is used up. The record keeps its kind and registers and remains a
        // target for undo.
        m.write_position = prev;
        r = &p;
        r->length = length;
        std::memset(r->data, 0, art_data_max);
        std::memcpy(r->data, data, length);
    } else {
        if (!room(m)) return;
        r = &m.ring[m.write_position];
        *r = art_step_record{};
        r->kind = ark_hll_sequence;
        r->new_sequence = 0;
        r->length = length;
        std::memcpy(r->data, data, length);
        // Only the PC and its class are known for such an item; the other registers stay zero,
        // which is why undo and art_step_registers pass over this kind.
        r->registers[art_pc_word] = address;
        r->registers[art_pc_class_word] = address_class;
    }
    ++m.write_position;
    m.pending_length = 0;
    m.next_new_sequence = 0;
    m.changed = true;
    trace_mark_changed(t);
}

int art_undo_step(trace_store& t, int direction) {
    art_method& m = ar(t);
    // Called for its effect as well: it brings first, last and snapshot up to date, on which the
    // count and the index below rest. While a recording is on, nothing can be undone.
    if (art_state_callback(m.live, nullptr) == tss_not_readable) return 0;
    const uint32_t count = readable(m);
    for (;;) {
        if (direction == 0) {
            if (m.undo_depth >= count) return 0;
            // Saved on the first undo only, so that redoing all the way back to depth 0 can
            // restore the registers from before it.
            if (m.undo_depth == 0) m.target.registers(m.target.context, m.present);
            ++m.undo_depth;
        } else {
            if (m.undo_depth == 0) return 0;
            --m.undo_depth;
            if (m.undo_depth == 0) {
                m.live.cursor = trace_record_unset;
                const int r = m.target.write_registers(m.target.context, m.present);
                if (r != 1) m.target.error(m.target.context, r);
                return r;
            }
        }
        // Depth 1 is the newest record, the slot before snapshot. With size 4 and snapshot 2 in a
        // wrapped ring, depth 1 gives 5 % 4 = 1 and depth 3 gives slot 3.
        const uint32_t index = uint32_t((int64_t(m.size) - m.undo_depth + m.snapshot) % m.size);
        if (m.ring[index].kind != ark_hll_sequence) {
            // Record number for this depth: with last at -1, depth 1 is record -1 and depth 3 is
            // record -3.
            m.live.cursor = int32_t(int64_t(m.last) - m.undo_depth + 1);
            m.live.cursor_valid = 1;
            m.target.window_none(m.target.context);
            const int r = m.target.write_registers(m.target.context, m.ring[index].registers);
            if (r != 1) m.target.error(m.target.context, r);
            return r;
        }
        // hllseq records hold no registers: on in the same direction; at
        // the end of the history nothing more happens.
        if (direction == 0 && m.undo_depth >= count) return 0;
    }
}

namespace {
// The ring index of record n, or -1 outside the recording.
int64_t ring_index(const art_method& m, int32_t n) {
    if (m.size == 0 || m.ring.empty() || n < m.first || n > m.last) return -1;
    // Record last lies in the slot before snapshot, and lower numbers go back from there. With
    // size 4, snapshot 2 and last -1, record -1 gives 5 % 4 = 1 and record -4 gives slot 2, the
    // oldest. This holds only while last and snapshot come from the same art_state_callback.
    const int64_t i = (int64_t(m.size) - m.last + int64_t(m.snapshot) - 1 + n) % int64_t(m.size);
    return i < 0 ? -1 : i;
}
}  // namespace

// The pointer leads into the ring: it is good only until the slot is overwritten or art_set_size
// replaces the ring. Null outside the recording and for HLL sequence records.
const uint32_t* art_step_registers(trace_store& t, int32_t n) {
    art_method& m = ar(t);
    const int64_t i = ring_index(m, n);
    if (i < 0 || m.ring[size_t(i)].kind == ark_hll_sequence) return nullptr;
    return m.ring[size_t(i)].registers;
}

// Writes exactly seven characters without a terminating zero and returns that length. Kinds
// without a name of their own appear as go.
int art_print_step_kind(char* buffer, uint32_t kind) {
    const char* name = "go     ";
    if (kind == ark_hll_step) name = "hllstep";
    if (kind == ark_step || kind == ark_asm_step) name = "asmstep";
    if (kind == ark_hll_sequence) name = "hllseq ";
    if (kind == ark_register_set) name = "set    ";
    std::memcpy(buffer, name, 7);
    return 7;
}

int art_fetch_status(trace_store& t, uint32_t* count) {
    art_method& m = ar(t);
    if (m.state == ars_disable) return ars_disable;
    if (m.size == 0) return -1;
    *count = m.wrapped ? m.size : m.write_position;
    // Ties the record numbers to ring slots for ring_index and art_undo_step. The early returns
    // above leave both this and the count untouched.
    m.snapshot = m.write_position;
    return m.state;
}

int art_state_callback(trace_source& s, int* argument) {
    trace_store& t = *static_cast<trace_store*>(s.owner);
    art_method& m = ar(t);
    if (argument) *argument = -1;
    if (m.state != ars_off && m.state != ars_break) {
        if (m.state == ars_disable) {
            m.first = 0;
        } else {
            uint32_t n = 0;
            if (art_fetch_status(t, &n) < 0) return tss_not_readable;
            // While recording, the range shows how many records there are, but the result still
            // tells the caller not to read them.
            m.first = -int32_t(n);
        }
        m.last = -1;
        m.snapshot = 0;
        // Numbered anew once the recording stops.
        m.changed = true;
        return tss_not_readable;
    }
    if (!m.changed) return tss_unchanged;
    uint32_t n = 0;
    if (art_fetch_status(t, &n) < 0) return tss_not_readable;
    ++s.load_counter;
    // FIFO numbers back from the newest record, other modes forward from the oldest: three records
    // are -3..-1 or 0..2.
    if (m.buffer_mode == arb_fifo) {
        m.first = -int32_t(n);
        m.last = -1;
    } else {
        m.first = 0;
        m.last = int32_t(n) - 1;
    }
    m.changed = false;
    trace_reset_time_cache(s);
    return tss_renumbered;
}

int art_read_record(trace_source& s, int32_t n, trace_record& out, uint32_t) {
    trace_store& t = *static_cast<trace_store*>(s.owner);
    art_method& m = ar(t);
    const int64_t i = ring_index(m, n);
    if (i < 0) {
        // A number outside the recording is no error: the caller gets a cleared record and trr_ok.
        trace_record_clear(out);
        return trr_ok;
    }
    const art_step_record& r = m.ring[size_t(i)];
    out.status = trs_valid;
    out.record_class = trace_class_method;
    out.format = tsk_art;
    out.transfer = uint8_t(r.kind);
    out.sub_kind = 0;
    out.second = {0, trace_class_none};
    // Points into the ring without copying, with the same lifetime as the result of
    // art_step_registers.
    out.registers = r.kind == ark_hll_sequence ? nullptr : r.registers;
    if (r.length) {
        std::memset(out.data, 0, sizeof out.data);
        std::memcpy(out.data, r.data, std::min<uint32_t>(r.length, 8));
        out.data_present = 0xFF;
        out.width = uint8_t(r.length);
        out.size = uint8_t(r.length);
        // One bit per byte: a length of 3 gives 7. The shift is done in 64 bits because shifting a
        // 32-bit value by 32 would be undefined.
        out.lanes = uint32_t((uint64_t(1) << r.length) - 1);
    } else {
        out.width = 0;
        out.size = 0;
        out.lanes = 0;
    }
    if (r.kind == ark_register_set)
        out.cycle = tcy_no_access;
    else
        out.cycle = r.length ? 0x100082u : 0x1100000u;
    if (r.new_sequence) out.cycle |= 0x2000004u;
    const uint32_t pc = r.registers[art_pc_word];
    const uint32_t cls = r.registers[art_pc_class_word];
    out.address_word = pc;
    out.address = {pc, cls};
    out.access = out.address;
    out.cycle_source = tcs_art;
    out.time = trace_no_time;
    return trr_ok;
}

}  // namespace ksx
