// The ONCHIP method: state machine, source callbacks and run hooks.
#include "trace/onchip.h"

#include <cstring>

#include "cli/args.h"
#include "trace/trace_methods.h"

namespace ksx {

namespace {

int no_family(void*) { return ocf_none; }
bool no_access(void*) { return false; }
void no_record(void*, bool, uint32_t, int) {}
void no_clear(void*) {}
onchip_ring_status no_status(void*) { return {}; }
bool no_entry(void*, uint32_t, onchip_entry*) { return false; }
uint8_t onchip_no_marks(void*, uint32_t, uint32_t) { return 0; }

onchip_method& oc(trace_store& t) { return t.onchip; }
int family(trace_store& t) { return t.onchip.target.family(t.onchip.target.context); }
bool accessible(trace_store& t) { return t.onchip.target.accessible(t.onchip.target.context); }
bool running(trace_store& t) { return t.onchip.target.running(t.onchip.target.context); }

bool state_in(int8_t s, std::initializer_list<int> set) {
    for (int v : set)
        if (s == v) return true;
    return false;
}

}  // namespace

onchip_target_services onchip_no_target() {
    // The order is that of the struct's fields; no_access fills two slots, accessible and running.
    return {nullptr, no_family, no_access, no_access, no_record, no_clear, no_status, no_entry, onchip_no_marks};
}

void onchip_method_init(trace_store& t) {
    onchip_method& m = oc(t);
    trace_source& s = m.live;
    // The source is emptied first, then tied to the method by pointers: the views read first, last
    // and reference straight from the method's fields. The store must therefore stay at its
    // address once this has run.
    s = trace_source{};
    s.live = 1;
    s.kind = tsk_onchip;
    s.first = &m.first;
    s.last = &m.last;
    s.reference = &m.reference;
    s.state = onchip_source_state;
    s.read_record = onchip_read_record;
    s.owner = &t;
    m.cells[tc_primary] = &m.live;
    m.cells[tc_ht] = nullptr;
    // The system puts the flow layer's ONCHIP descriptor into the flow
    // cell after this; the current cell is the live source.
    m.cells[tc_flow] = nullptr;
    m.cells[tc_secondary] = &t.onchip_file.source;
    m.cells[tc_current] = &m.live;
}

// The store gets the addresses of the method's cells, not their contents, so a later change of a
// cell, such as onchip_program setting the current one, shows through without selecting the method
// again.
void onchip_select_sources(trace_store& t) {
    for (int i = 0; i < trace_cell_count; ++i) t.cells[i] = &t.onchip.cells[i];
}

// A state of 0 or more is taken over; the negative ocp_ codes leave it as it is. Each call also
// makes the live source current again and ends flow_active.
void onchip_program(trace_store& t, int state) {
    onchip_method& m = oc(t);
    m.cells[tc_current] = &m.live;
    if (state >= 0) m.state = int8_t(state);
    m.flow_active = 0;
    if (family(t) == ocf_simulator) {
        const bool armed = m.state == ocs_arm || m.state == ocs_trigger;
        // The target is told only when armed changes, so a new size or mode reaches it with the
        // next switch on or off. While the target is not accessible armed_written keeps its old
        // value, and a later call makes up for the missed one.
        if (armed != m.armed_written && accessible(t)) {
            m.target.record(m.target.context, armed, m.size, m.mode);
            m.armed_written = armed;
        }
        if ((state == ocp_init || state == ocp_init_hook) && accessible(t)) m.target.clear(m.target.context);
    }
    trace_mark_changed(t);
}

// The count comes from the ring only in state OFF. While armed it is the full SIZE if the target
// runs and 0 if it stands; in the other states it stays 0. Without the simulator's ring the count
// is 0 too.
int onchip_read_status(trace_store& t, uint32_t* count) {
    onchip_method& m = oc(t);
    *count = 0;
    if (family(t) != ocf_simulator) return m.state;
    if (m.state == ocs_arm) {
        *count = running(t) ? m.size : 0;
        return m.state;
    }
    if (m.state != ocs_off) return m.state;
    if (!accessible(t)) return -1;
    const onchip_ring_status st = m.target.status(m.target.context);
    // Before the first wrap the write position is also the number of entries; after it every entry
    // of the ring is filled.
    m.write_position = st.write_position;
    *count = st.wrapped ? st.size : st.write_position;
    return m.state;
}

// Tells the views whether records can be read, and numbers them once after each recording. The
// reread flag, set by onchip_init and onchip_arm, asks for that numbering.
int onchip_source_state(trace_source& s, int* argument) {
    trace_store& t = *static_cast<trace_store*>(s.owner);
    onchip_method& m = oc(t);
    if (argument) *argument = -1;
    uint32_t count = 0;
    if (m.state == ocs_arm || m.state == ocs_trigger) {
        if (onchip_read_status(t, &count) >= 0) {
            // While recording, the range only serves the fill display: 4096 records give -4096 to
            // -1, and a count of 0 gives 0 to -1, which is empty.
            m.first = -int32_t(count);
            m.last = -1;
        }
        return tss_not_readable;
    }
    if (m.state == ocs_off || m.state == ocs_break) {
        if (!m.reread) return tss_unchanged;
        // On failure reread stays set, so the numbering is tried again on the next call.
        if (onchip_read_status(t, &count) < 0) return tss_not_readable;
        ++s.load_counter;
        const int32_t n = int32_t(count);
        if (m.state == ocs_break || m.stop_offset != 0) {
            // Numbers relative to the trigger point: with tdelay 1000, stop_offset 10 and 500
            // records, last is 990 and first is 491.
            m.last = int32_t(m.tdelay) - int32_t(m.stop_offset);
            m.first = m.last - n + 1;
        } else if (m.mode == ocm_fifo) {
            m.first = -n;
            m.last = -1;
        } else {
            m.first = 0;
            m.last = n - 1;
        }
        m.reread = 0;
        trace_reset_time_cache(s);
        return tss_renumbered;
    }
    m.first = 0;
    m.last = -1;
    return tss_not_readable;
}

// A number outside the range, or one without a ring entry, still returns trr_ok; the caller sees
// it by the cycle tcy_no_access.
int onchip_read_record(trace_source& s, int32_t n, trace_record& out, uint32_t) {
    trace_store& t = *static_cast<trace_store*>(s.owner);
    onchip_method& m = oc(t);
    trace_record_clear(out);
    out.status = trs_valid;
    out.record_class = trace_class_method;
    out.format = tsk_onchip;
    out.physical = {0, trace_class_none};
    if (n < m.first || n > m.last) {
        out.cycle = tcy_no_access;
        return trr_ok;
    }
    const onchip_ring_status st = m.target.status(m.target.context);
    onchip_entry e;
    const uint32_t count = uint32_t(int64_t(m.last) - m.first + 1);
    const uint32_t i = uint32_t(int64_t(n) - m.first);
    bool found = false;
    if (st.size != 0) {
        // Steps back from the write position by the record count to the oldest entry, then forward
        // by i. In a ring of 8 with write position 5 and 8 records, i = 0 gives entry 5 and i = 7
        // gives entry 4. Adding st.size keeps the unsigned sum from going below zero.
        const uint64_t index = (uint64_t(st.write_position) + st.size - count % st.size + i) % st.size;
        found = m.target.entry(m.target.context, uint32_t(index), &e);
    }
    if (!found) {
        out.cycle = tcy_no_access;
        return trr_ok;
    }
    // The failure bit is taken off before the compare, so a failed write (0x15) is still a write
    // and gets tcy_special added below.
    const uint32_t cycle = e.cycle & ~uint32_t(occ_failed);
    uint32_t access_class = trace_class_data;
    if (cycle == occ_fetch) {
        out.cycle = tcy_fetch;
        access_class = trace_class_program;
    } else if (cycle == occ_write || cycle == occ_model_write) {
        out.cycle = tcy_write;
    } else {
        out.cycle = tcy_read;
    }
    if (e.cycle & occ_failed) out.cycle |= tcy_special;
    out.address_word = e.address;
    out.address = {e.address, access_class};
    out.access = out.address;
    out.size = uint8_t(e.width);
    out.width = uint8_t(e.width);
    trace_record_set_data_word(out, 0, e.data);
    // The value sits right-aligned in data word 0: its bytes are the last
    // `width` lanes of the word.
    if (e.width >= 1 && e.width <= 4) out.lanes = ((1u << e.width) - 1) << (4 - e.width);
    out.time = trace_ticks_from_ps(e.time_ps);
    // The marks of the breakpoints set on the bytes (Break.SetFunc's entry
    // and exit marks among them).
    if (e.width && m.target.bp_marks) out.status |= uint8_t(m.target.bp_marks(m.target.context, e.address, e.width) &
                                       (trs_mark_a | trs_mark_b | trs_mark_c));
    return trr_ok;
}

// Leaving DISable also empties the buffer. The state is OFF before onchip_init is called, so its
// own call back to this function takes the plain path and the recursion ends.
void onchip_off(trace_store& t, int) {
    onchip_method& m = oc(t);
    if (m.state == ocs_none) return;
    if (m.state == ocs_disable) {
        onchip_program(t, ocs_off);
        onchip_init(t, 0);
        return;
    }
    onchip_program(t, ocs_off);
}

// Recording stops before the clear, and the range is made empty at once, so no view reads old
// numbers against a cleared ring. Does nothing while disabled or absent.
void onchip_init(trace_store& t, int flag) {
    onchip_method& m = oc(t);
    if (m.state == ocs_disable || m.state == ocs_none) return;
    trace_mark_changed(t);
    onchip_off(t, 0);
    m.reread = 1;
    m.first = 0;
    m.last = -1;
    onchip_program(t, flag ? ocp_init_hook : ocp_init);
}

// Does not check for DISable; callers leave that state first. A size of 0, as after a reset
// without on-chip trace, leaves the state alone.
void onchip_arm(trace_store& t, int) {
    onchip_method& m = oc(t);
    if (m.size == 0) return;
    m.reread = 1;
    onchip_program(t, ocs_arm);
}

void onchip_test(trace_store& t, int flag) {
    if (oc(t).state != ocs_off) onchip_off(t, 0);
    onchip_init(t, flag);
    onchip_arm(t, 0);
}

// With the state at none, the first onchip_init below returns at once. The buffer is therefore
// initialised by the second pass, after the simulator's size and state OFF are set.
void onchip_reset(trace_store& t) {
    onchip_method& m = oc(t);
    // Recording stops before the settings go back to their defaults.
    if (m.armed_written) {
        m.target.record(m.target.context, false, m.size, m.mode);
        m.armed_written = false;
    }
    m.availability = oca_none;
    m.auto_arm = 1;
    m.auto_init = 0;
    m.auto_test = 0;
    m.mode = ocm_fifo;
    m.tdelay = 0;
    m.state = ocs_none;
    m.size = 0;
    m.flowtrace = 0;
    m.ifsel = oci_ecm;
    m.stop_offset = 0;
    m.reference = 0;
    onchip_program(t, ocp_keep);
    onchip_init(t, 0);
    t.onchip_timestamps = 0;
    if (family(t) == ocf_simulator) {
        m.size = onchip_simulator_size;
        m.state = ocs_off;
        t.onchip_timestamps = 1;
    }
    if (m.state != ocs_none && m.availability != oca_explicit) {
        onchip_off(t, 0);
        onchip_init(t, 0);
        m.availability = oca_default;
    }
}

// Looks only at the first word and does not consume it. With size 4096, "50%" gives 2048 and "3%"
// gives 122, rounded down.
bool onchip_tdelay_percent(const char* text, uint32_t size, uint32_t* out) {
    size_t end = 0;
    while (text[end] && text[end] != ' ' && text[end] != '\t' && text[end] != ',') ++end;
    const char* pct = static_cast<const char*>(std::memchr(text, '%', end));
    if (!pct) return false;
    // The sign must follow at least one character and end the word, so "%" and "50%x" are errors.
    if (pct == text || size_t(pct - text) + 1 != end) raise_cmd_error("##cbf_serror");
    uint32_t v = 0;
    for (const char* p = text; p < pct; ++p) {
        if (*p < '0' || *p > '9') raise_cmd_error("##cbf_serror");
        v = v * 10 + uint32_t(*p - '0');
        // Checked after each digit, so a long number is refused before v can overflow.
        if (v > 100) raise_cmd_error("##cbf_serror");
    }
    *out = uint32_t(uint64_t(size) * v / 100);
    return true;
}

std::vector<std::string> onchip_store_lines(const onchip_method& m) {
    if (m.state == ocs_none) return {};
    const auto on_off = [](uint8_t v) { return v ? " ON" : " OFF"; };
    static constexpr const char* modes[] = {"FIFO", "STACK", "LEASH"};
    return {"ONCHIP.RESET",
            std::string("ONCHIP.AUTOARM") + on_off(m.auto_arm),
            std::string("ONCHIP.AUTOINIT") + on_off(m.auto_init),
            std::string("ONCHIP.AUTOTEST") + on_off(m.auto_test),
            std::string("ONCHIP.MODE ") + modes[m.mode < 3 ? m.mode : 0],
            std::string("ONCHIP.MODE FLOWTRACE") + on_off(m.flowtrace),
            ""};
}

// --- run hooks ---------------------------------------------------------------------

void onchip_before_go_hook(trace_store& t) {
    onchip_method& m = oc(t);
    // Clears the old records before the target starts; onchip_go_hook arms afterwards if AutoArm
    // is on.
    if (m.auto_init && !state_in(m.state, {ocs_disable, ocs_none})) onchip_init(t, 1);
}

void onchip_go_hook(trace_store& t) {
    onchip_method& m = oc(t);
    if (m.auto_arm && !state_in(m.state, {ocs_arm, ocs_disable, ocs_none})) onchip_arm(t, 1);
}

void onchip_break_hook(trace_store& t) {
    onchip_method& m = oc(t);
    // With AutoArm off, a trace armed by hand stays armed across a stop of the target.
    if (state_in(m.state, {ocs_arm, ocs_trigger}) && m.auto_arm) onchip_off(t, 1);
}

void onchip_poll_hook(trace_store& t) {
    onchip_method& m = oc(t);
    if (!onchip_polling(m)) return;
    --m.poll_countdown;
    // Not being armed means the last recording has ended; the test then clears the buffer and arms
    // again, unless a view hold is counted.
    if (m.auto_test && t.view_hold_count == 0 && m.state != ocs_arm) onchip_test(t, 1);
}

}  // namespace ksx
