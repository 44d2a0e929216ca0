// The FDX trace: records of the trace channel decoded into a host buffer,
// the live and file trace sources over it, the state sequences and hooks.
#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "core/message.h"
#include "trace/fdx/fdx.h"
#include "trace/trace_methods.h"

namespace ksx {

namespace {

// Turns the records arriving in the trace channel's ring into a fixed-size host buffer and
// presents that buffer as a numbered trace source. A state query runs the engine, decodes what has
// arrived and, once recording is off, takes a snapshot position that record reads are resolved
// against. The same decoder state carries from one record to the next, because compressed records
// hold only changes. Run, step and view hooks move the shared state between off and armed, and a
// format error disables the trace and destroys its channel.
constexpr const char* key_format = "#emu_fdxformf";
// Target stamps are 48 bits wide; this is both the mask source and the modulus for counters that
// run down.
constexpr uint64_t stamp_range = uint64_t(1) << 48;

// A target without the callback is treated as big-endian.
bool little(const fdx_state& f) { return f.target.little_endian && f.target.little_endian(f.target.context); }

// n must not exceed 4, since a larger shift would leave the 32-bit range.
uint32_t get_le(const uint8_t* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint32_t(p[i]) << (8 * i);
    return v;
}

void mark_views(fdx_state& f) {
    ++f.live.load_counter;
    if (f.store) trace_mark_changed(*f.store);
}

// The access size and byte mask of a cycle byte's low nibble.
void size_and_mask(uint8_t cycle, bool big, uint8_t* size, uint8_t* mask) {
    switch (cycle & 0x0F) {
    case 1: *size = 1, *mask = big ? 8 : 1; break;
    case 2: *size = 2, *mask = big ? 12 : 3; break;
    case 4: *size = 4, *mask = 15; break;
    case 8: *size = 8, *mask = 255; break;
    default: *size = 0, *mask = 0; break;
    }
}

// Class and kind word of the cycle byte's high nibble.
void class_and_kind(uint8_t cycle, uint32_t* cls, uint32_t* kind) {
    switch (cycle >> 4) {
    case 1: *kind = tcy_fetch, *cls = trace_class_program; break;
    case 2: *kind = tcy_read, *cls = trace_class_data; break;
    case 3: *kind = tcy_data, *cls = trace_class_data; break;
    default: *kind = tcy_no_cycle, *cls = 0x3f100000u; break;
    }
}

}  // namespace

// Returns the bytes consumed, and the record is good only if that equals length. An uncompressed
// record is 15 bytes in target byte order; a compressed one is little-endian and edits cur, so
// records must be decoded in order with none skipped. After a failure cur may be partly updated.
size_t fdx_trace_decode_record(fdx_trace_record& cur, const uint8_t* in, size_t length, bool compressed, bool le) {
    if (!compressed) {
        if (length < 15) return length + 1;
        const auto word = [&](const uint8_t* p, int n) {
            uint32_t v = 0;
            for (int i = 0; i < n; ++i) v |= uint32_t(p[le ? i : n - 1 - i]) << (8 * i);
            return v;
        };
        cur.cycle = in[0];
        cur.time = uint64_t(word(in + 1, 2)) << 32 | word(in + 3, 4);
        cur.address = word(in + 7, 4);
        cur.data = word(in + 11, 4);
        return 15;
    }
    size_t p = 0;
    // A field that runs past the record consumes more than it holds: the
    // answer then differs from the length.
    const auto need = [&](size_t n) { return p + n <= length; };
    if (!need(1)) return length + 1;
    // The header byte says which fields follow. In 29 10 7F, 0x20 replaces the low time byte with
    // 10, 0x08 adds 2 to the address and 0x01 replaces the low data byte with 7F, so 3 bytes are
    // consumed.
    const uint8_t c = in[p++];
    if (c & 0x80) {
        if (!need(1)) return length + 1;
        cur.cycle = in[p++];
    }
    switch (c & 0x60) {
    case 0x20:
        if (!need(1)) return length + 1;
        // Only the low byte changes and nothing carries: 0x12FF followed by 05 becomes 0x1205.
        // Moving into a new upper byte takes one of the longer forms.
        cur.time = (cur.time & ~uint64_t(0xFF)) | in[p];
        p += 1;
        break;
    case 0x40:
        if (!need(2)) return length + 1;
        cur.time = (cur.time & ~uint64_t(0xFFFF)) | get_le(in + p, 2);
        p += 2;
        break;
    case 0x60:
        if (!need(6)) return length + 1;
        // The low four bytes come first and the high two after them, replacing the whole stamp.
        cur.time = uint64_t(get_le(in + p + 4, 2)) << 32 | get_le(in + p, 4);
        p += 6;
        break;
    default: break;
    }
    switch (c & 0x1C) {
    case 0x04: cur.address += 1; break;
    case 0x08: cur.address += 2; break;
    case 0x0C: cur.address += 4; break;
    case 0x10: cur.address += 8; break;
    case 0x14:
        if (!need(1)) return length + 1;
        cur.address = (cur.address & ~0xFFu) | in[p];
        p += 1;
        break;
    case 0x18:
        if (!need(2)) return length + 1;
        cur.address = (cur.address & ~0xFFFFu) | get_le(in + p, 2);
        p += 2;
        break;
    case 0x1C:
        if (!need(4)) return length + 1;
        cur.address = get_le(in + p, 4);
        p += 4;
        break;
    default: break;
    }
    switch (c & 0x03) {
    case 1:
        if (!need(1)) return length + 1;
        cur.data = (cur.data & ~0xFFu) | in[p];
        p += 1;
        break;
    case 2:
        if (!need(2)) return length + 1;
        cur.data = (cur.data & ~0xFFFFu) | get_le(in + p, 2);
        p += 2;
        break;
    case 3:
        if (!need(4)) return length + 1;
        cur.data = get_le(in + p, 4);
        p += 4;
        break;
    default: break;
    }
    return p;
}

// Needed after a change of timestamp mode or rate. A zero rate gives factor 0 instead of a
// division by zero, and marks the stamps invalid.
void fdx_trace_recompute(fdx_state& f) {
    f.timestamps_valid = f.timestamp != fti_off && f.rate != 0;
    f.time_factor = f.rate ? uint64_t(trace_ticks_per_second) / f.rate : 0;
}

// Without a trace channel only the number is kept; fdx_trace_decode allocates the buffer later.
// Resizing discards the recorded entries.
void fdx_trace_set_size(fdx_state& f, uint32_t size) {
    f.size = size;
    if (f.trace_channel && f.records.size() != size) {
        f.records.assign(size, fdx_trace_record{});
        f.count = 0;
        f.wrapped = false;
    }
}

void fdx_trace_decode(fdx_state& f) {
    fdx_channel* c = f.trace_channel;
    if (f.state == fts_disabled || !c) return;
    if (f.records.size() != f.size) fdx_trace_set_size(f, f.size);
    const bool word_units = fdx_marker_unit(f.target) == 4;
    std::vector<uint8_t> buf(fdx_block_bytes);
    for (;;) {
        if (c->ring.read == c->ring.write) break;
        const uint32_t read_before = c->ring.read;
        const uint32_t n = fdx_ring_get(c->ring, buf.data(), fdx_block_bytes);
        // An empty record also returns 0 but moves the read position. Only a position that did not
        // move ends the loop here, which prevents spinning on the same spot.
        if (n == 0 && c->ring.read == read_before) break;
        // Decoding comes before the size and state checks because even a discarded record updates
        // f.current, on which the next compressed one builds.
        const size_t used = fdx_trace_decode_record(f.current, buf.data(), n, f.compress != 0, little(f));
        // Uncompressed records are refused when the target's marker unit is 4. The return follows
        // at once because disabling hands the channel to fdx_channel_destroy.
        if (used != n || (!f.compress && word_units)) {
            fdx_trace_set_state(f, fts_disabled);
            msg_show_warning(key_format);
            return;
        }
        if (f.size == 0) continue;
        // Stack mode keeps the oldest records and drops new ones. FIFO mode wraps only when
        // another record arrives: with size 4, the fifth goes to slot 0.
        if (f.count >= f.size) {
            if (f.stack) continue;
            f.count = 0;
            f.wrapped = true;
        }
        // Records arriving while the trace is off are still taken out of the ring, but not stored.
        if (f.state != fts_armed && f.state != fts_trigger) continue;
        // The time is scaled in a copy, since f.current must keep the raw stamp for the next
        // record.
        fdx_trace_record r = f.current;
        if (f.timestamps_valid) {
            const uint64_t stamp = f.current.time & (stamp_range - 1);
            // A down-counter is turned into rising time: stamp 0xFFFFFFFFFFF0 becomes 16 before
            // scaling.
            r.time = (f.timestamp == fti_up ? stamp : stamp_range - stamp) * f.time_factor;
        } else {
            const uint32_t ms = f.target.ticks_ms ? f.target.ticks_ms(f.target.context) : 0;
            // Without usable stamps the host clock at decoding time is used, so 5 ms becomes
            // 64000000 and records drained together can share one time.
            r.time = uint64_t(ms) * 12'800'000u;
        }
        f.records[f.count++] = r;
    }
}

// Kind -1 only refreshes the derived values and -2 also empties the buffer; neither changes the
// state. Off or armed can lift a disabled trace, but only when size is not zero.
void fdx_trace_set_state(fdx_state& f, int kind) {
    ++f.live.load_counter;
    if (kind == fts_disabled) {
        f.state = fts_disabled;
        if (f.trace_channel) fdx_channel_destroy(f, *f.trace_channel);
        return;
    }
    if (f.state == fts_disabled && (kind == -1 || f.size == 0)) return;
    fdx_trace_recompute(f);
    if (kind == fts_armed) f.state = fts_armed;
    if (kind == fts_off) f.state = fts_off;
    if (kind == -2) {
        f.count = 0;
        f.wrapped = false;
    }
}

void fdx_trace_init(fdx_state& f) {
    if (f.state == fts_disabled) return;
    mark_views(f);
    f.state = fts_off;
    // Makes the next state query in the off state take a new snapshot and renumber.
    f.reread = true;
    f.first = 0;
    f.last = -1;
    fdx_trace_set_state(f, -2);
}

void fdx_trace_arm(fdx_state& f) {
    if (f.size == 0) return;
    // Without auto_init the new recording continues behind the records already held.
    if (f.auto_init) fdx_trace_init(f);
    f.reread = true;
    fdx_trace_set_state(f, fts_armed);
}

void fdx_trace_test(fdx_state& f) {
    if (f.state != fts_off && f.state != fts_disabled) fdx_trace_set_state(f, fts_off);
    fdx_trace_init(f);
    fdx_trace_arm(f);
}

void fdx_trace_reset(fdx_state& f) {
    f.auto_arm = 1;
    f.auto_init = 0;
    f.stack = 0;
    f.compress = 0;
    f.timestamp = fti_off;
    f.rate = 0;
    f.size = 0;
    fdx_trace_set_state(f, fts_disabled);
    f.records.clear();
    f.count = 0;
    f.wrapped = false;
    fdx_trace_recompute(f);
    fdx_trace_init(f);
    // The state is disabled by now, so fdx_trace_init returned early and the empty range has to be
    // set here.
    f.first = 0;
    f.last = -1;
}

int fdx_trace_state(trace_source& s, int* argument) {
    fdx_state& f = *static_cast<fdx_state*>(s.owner);
    if (argument) *argument = -1;
    fdx_engine_run(f, nullptr, 0);
    // Decoding precedes the state tests because it can itself disable the trace.
    fdx_trace_decode(f);
    const uint32_t number = f.wrapped ? f.size : f.count;
    if (f.state == fts_armed || f.state == fts_trigger) {
        f.last = -1;
        // While recording, the range is published though records are not readable yet: 100 records
        // show as -100 to -1.
        f.first = -int32_t(number);
        return tss_not_readable;
    }
    if (f.state == fts_disabled) {
        f.first = 0;
        f.last = -1;
        return tss_not_readable;
    }
    if (!f.reread) return tss_unchanged;
    if (!f.trace_channel || f.size == 0) return tss_not_readable;
    // Reads count back from this position, not from the moving f.count.
    f.snapshot = f.count;
    ++s.load_counter;
    if (f.stack) {
        f.first = 0;
        f.last = int32_t(number) - 1;
    } else {
        f.last = -1;
        f.first = -int32_t(number);
    }
    f.reread = false;
    trace_reset_time_cache(s);
    return tss_renumbered;
}

int fdx_trace_read_record(trace_source& s, int32_t n, trace_record& out, uint32_t) {
    fdx_state& f = *static_cast<fdx_state*>(s.owner);
    if (!f.trace_channel || f.size == 0 || f.records.size() != f.size) return trr_ok;
    trace_record_clear(out);
    if (n < f.first || n > f.last) return trr_ok;
    // The last number maps to the slot before the snapshot. With size 8, snapshot 3 and a wrapped
    // FIFO, -1 gives slot 2 and -8 gives slot 3, the oldest. Adding size keeps the sum from going
    // negative.
    const uint64_t index = (uint64_t(f.size) + f.snapshot + int64_t(n) - f.last - 1) % f.size;
    const fdx_trace_record& r = f.records[size_t(index)];
    const bool big = !little(f);
    out.status = trs_valid;
    out.record_class = trace_class_method;
    out.format = tsk_fdx;
    out.transfer = r.cycle;
    // Data bytes as the target holds them.
    for (int i = 0; i < 4; ++i) out.data[i] = uint8_t(r.data >> (big ? 24 - 8 * i : 8 * i));
    out.data_present = 0xF;
    uint8_t size = 0, mask = 0;
    size_and_mask(r.cycle, big, &size, &mask);
    out.width = out.size = size;
    out.lanes = mask;
    uint32_t cls = 0, kind = 0;
    class_and_kind(r.cycle, &cls, &kind);
    out.cycle = kind;
    out.address_word = r.address;
    out.address = {r.address, cls};
    out.access = out.address;
    // The mask admits only the mark bits, so the callback cannot disturb the other status bits.
    if (size && f.target.bp_marks) out.status |= uint8_t(f.target.bp_marks(f.target.context, r.address, size) & 0x70);
    out.time = int64_t(r.time);
    return trr_ok;
}

// The snoop reader fills the record first, and only those inside a loaded file's range are then
// relabelled. Breakpoint marks come from the live source's target, because a file has none of its
// own.
int fdx_file_read_record(trace_source& s, int32_t n, trace_record& out, uint32_t flags) {
    method_file_source& file = *static_cast<method_file_source*>(s.owner);
    const int r = snoop_file_read_record(s, n, out, flags);
    if (!file.loaded || n < file.first || n > file.last) return r;
    out.cycle = tcy_data;
    out.format = uint8_t(tfc_from_file | uint32_t(tsk_fdx));
    out.cycle_source = 0;
    out.data_present = 0xFF;
    if (out.size && s.live_source) {
        const fdx_state& f = *static_cast<const fdx_state*>(s.live_source->owner);
        if (f.target.bp_marks)
            out.status |= uint8_t(f.target.bp_marks(f.target.context, out.address.offset, out.size) & 0x70);
    }
    return r;
}

// Only the target services survive. The sources store pointers into f, so it must stay at its
// address afterwards.
void fdx_state_init(fdx_state& f, trace_store* store) {
    const fdx_target_services target = f.target;
    f = fdx_state{};
    f.target = target;
    f.store = store;
    trace_source& s = f.live;
    s.live = 1;
    s.kind = tsk_fdx;
    s.first = &f.first;
    s.last = &f.last;
    s.reference = &f.reference;
    s.state = fdx_trace_state;
    s.read_record = fdx_trace_read_record;
    s.owner = &f;
    method_file_init(f.file, tsk_fdx, fdx_file_read_record, &f.live);
    f.cells[tc_primary] = &f.live;
    f.cells[tc_ht] = nullptr;
    f.cells[tc_flow] = nullptr;
    f.cells[tc_secondary] = &f.file.source;
    f.cells[tc_current] = &f.live;
    fdx_trace_recompute(f);
}

void fdx_select_sources(fdx_state& f, trace_store& t) {
    // The store points at the cells themselves, so later changes to a cell show through without
    // selecting again.
    for (int i = 0; i < trace_cell_count; ++i) t.cells[i] = &f.cells[i];
}

// --- hooks --------------------------------------------------------------------------------

void fdx_before_go(fdx_state& f) {
    // A trace that is already armed is left alone, so auto_init does not wipe a recording in
    // progress.
    if (!f.auto_arm || f.state == fts_disabled || f.state == fts_armed || f.size == 0) return;
    if (f.auto_init) fdx_trace_init(f);
    f.reread = true;
    fdx_trace_set_state(f, fts_armed);
}

void fdx_after_break(fdx_state& f) {
    if ((f.state == fts_armed || f.state == fts_trigger) && f.auto_arm) {
        // The records that arrived before the stop belong to this recording.
        fdx_engine_run(f, nullptr, 0);
        fdx_trace_decode(f);
        // Off comes last because fdx_trace_decode stores records only while armed or triggered.
        fdx_trace_set_state(f, fts_off);
    }
}

void fdx_step_hook(fdx_state& f, uint32_t view_busy) {
    if (!fdx_stepping(f)) return;
    --f.step_counter;
    if (f.auto_test == 1 && view_busy == 0 && f.state != fts_armed) fdx_trace_test(f);
}

void fdx_mode_change(fdx_state& f) { f.state = fts_disabled; }

// Value 2 marks a self-test paused by the view, which fdx_view_resume turns back to 1. A test that
// was off stays off through both calls.
void fdx_view_suspend(fdx_state& f) {
    if (f.auto_test != 1) return;
    if (f.state != fts_disabled) fdx_trace_set_state(f, fts_off);
    f.auto_test = 2;
}

void fdx_view_resume(fdx_state& f) {
    if (f.auto_test == 2) f.auto_test = 1;
}

std::vector<std::string> fdx_store_lines(const fdx_state& f) {
    std::vector<std::string> out;
    const auto on_off = [](bool v) { return v ? " ON" : " OFF"; };
    out.push_back("FDX.RESET");
    out.push_back(std::string("FDX.AUTOARM") + on_off(f.auto_arm));
    out.push_back(std::string("FDX.AUTOINIT") + on_off(f.auto_init));
    out.push_back(std::string("FDX.AUTOTEST") + on_off(f.auto_test != 0));
    out.push_back(f.stack ? "FDX.MODE STACK" : "FDX.MODE FIFO");
    out.push_back("FDX.SIZE " + std::to_string(f.size) + ".");  // decimal, as DO reads it
    if (f.trace_channel) {
        char b[64];
        // The printed end is inclusive: offset 0x1000 with size 0x100 gives 0x1000--0x10FF.
        std::snprintf(b, sizeof b, "FDX.TRACECHANNEL 0x%X--0x%X", f.trace_channel->address.offset,
                      f.trace_channel->address.offset + f.trace_channel->size - 1);
        out.push_back(b);
    }
    if (f.timestamp != fti_off) {
        out.push_back(f.timestamp == fti_down ? "FDX.TIMESTAMP DOWN" : "FDX.TIMESTAMP UP");
        out.push_back("FDX.TIMESTAMP RATE " + std::to_string(f.rate));
    }
    out.push_back("");
    return out;
}

}  // namespace ksx
