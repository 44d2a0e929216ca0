// The DORVAK unit's states, live source, status, configuration and STOre
// lines.
#include "trace/dorvak/dorvak.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include <climits>

namespace ksx {

namespace {

// Valid for the live source only: the file source stores its dorvak_file_source as owner, and the
// cast would not notice the difference.
dorvak_state& owner_of(trace_source& s) { return *static_cast<dorvak_state*>(s.owner); }

// All requests share one buffer. Starting a new one clears the header and data area, so whatever
// is needed from the previous answer must be copied out first.
link_request& new_request(dorvak_state& d, uint8_t code, uint8_t sub) {
    link_request& r = *d.request;
    std::memset(r.bytes, 0, link_field::data + dorvak_block_records * dorvak_sample_size);
    r.bytes[link_field::request_code] = code;
    r.bytes[link_field::request_option] = sub;
    return r;
}

// Without a request hook the result is 0 and the buffer stays as the caller filled it.
// send_control tests the hook again so that this case is not reported as an error.
uint8_t send(dorvak_state& d, link_request& r, uint32_t length, uint32_t answer) {
    if (!d.probe.request) return 0;
    return d.probe.request(d.probe.context, r, length, answer);
}

// Control request: the code and the configuration block; a failed answer
// is reported, the host state changes all the same.
void send_control(dorvak_state& d, uint8_t code) {
    if (d.state == dks_absent && code != dkc_configure) return;
    const std::vector<uint8_t> block = dorvak_config_block(d);
    link_request& r = new_request(d, dkr_control, code);
    std::memcpy(r.bytes + link_field::data, block.data(), block.size());
    // The block is remembered as soon as it is built, whatever the result of the request.
    if (code == dkc_configure) d.last_config = block;
    const uint8_t result = send(d, r, dorvak_control_request_length, dorvak_control_answer_length);
    if (d.probe.request && result != link_result_done) d.services.error(d.services.context, result);
}

// An absent unit stays absent, whichever state is asked for. Otherwise the host state changes
// first, and the new load counter tells users of the source that what they derived from it is out
// of date.
void set_state(dorvak_state& d, uint8_t state, uint8_t code) {
    if (d.state == dks_absent) return;
    d.state = state;
    send_control(d, code);
    ++d.live.load_counter;
}

void load_block(dorvak_state& d, uint32_t index) {
    // Integer division rounds down to the start of the block. If a block held 64 records, index
    // 130 would load block 2, starting at record 128.
    const uint32_t start = index / dorvak_block_records * dorvak_block_records;
    // Marked before the request goes out, so the block is asked for once and then served from the
    // cache until dorvak_state_callback clears the marks.
    d.loaded[index / dorvak_block_records] = 1;
    ++d.block_loads;
    link_request& r = new_request(d, dkr_read_block, 0);
    put_u32le(r.bytes + 16, start);
    put_u32le(r.bytes + 24, dorvak_block_records);
    send(d, r, dorvak_block_request_length, dorvak_block_answer_length);  // the result is not looked at
    std::memcpy(&d.cache[size_t(start) * dorvak_sample_size], r.bytes + link_field::data,
                size_t(dorvak_block_records) * dorvak_sample_size);
}

uint32_t ms_now(dorvak_state& d) { return d.services.ticks_ms(d.services.context); }

// Indexed by the level code 0 to 3. The leading space lets a word follow a channel name directly.
constexpr const char* level_words[4] = {" LOW", " HIGH", " FALLING", " RISING"};

}  // namespace

// The stored count is a 24-bit value with its low byte first: bytes 10 02 00 in hex give 528
// records. The two progress values are signed, and dorvak_status shows negative ones as 0.
dorvak_status_answer dorvak_parse_status(const uint8_t data[dorvak_status_bytes]) {
    dorvak_status_answer a;
    a.state = data[0];
    a.stored = uint32_t(data[4]) | uint32_t(data[5]) << 8 | uint32_t(data[6]) << 16;
    a.full = data[7] != 0;
    a.activity = data[8];
    a.usable = data[9];
    a.trigger_count = get_u32le(data + 10);
    a.delay_progress = int32_t(get_u32le(data + 32));
    a.predelay_progress = int32_t(get_u32le(data + 36));
    return a;
}

// Connects the live and the file source to this state. Both sources keep pointers into d, so the
// state must not be copied or moved after this call. The capacity cell is shared by the two.
void dorvak_state_init(dorvak_state& d) {
    trace_source& s = d.live;
    s = trace_source{};
    s.live = 1;
    s.kind = tsk_dorvak;
    s.first = &d.first;
    s.last = &d.last;
    s.reference = &d.reference;
    s.state = dorvak_state_callback;
    s.read_record = dorvak_read_record;
    s.capacity = &d.capacity_cell;
    s.source_word = 0x2000000;
    s.owner = &d;
    dorvak_file_source& f = d.file;
    f.source = trace_source{};
    f.source.live = 0;
    f.source.kind = tsk_dorvak;
    f.source.first = &f.first;
    f.source.last = &f.last;
    f.source.reference = &f.reference;
    f.source.state = dorvak_file_state;
    f.source.read_record = dorvak_file_read_record;
    f.source.capacity = &d.capacity_cell;
    f.source.live_source = &d.live;
    f.source.owner = &f;
    dorvak_file_unload(f);
}

// --- states ---------------------------------------------------------------------------

void dorvak_enable(dorvak_state& d) {
    // Must be set before the defaults, because dorvak_reset_defaults leaves a unit that is not
    // present in the absent state.
    d.present = true;
    dorvak_reset_defaults(d);
    d.usable = true;
    d.services.channels_changed(d.services.context);
}

void dorvak_hardware_lost(dorvak_state& d) {
    // A repeated report does nothing. The absent state stops further control requests, and the
    // range 0 to -1 makes the recording empty.
    if (!d.present) return;
    d.present = false;
    d.usable = false;
    d.state = dks_absent;
    d.first = 0;
    d.last = -1;
    d.services.channels_changed(d.services.context);
}

// Brings settings and unit to their defaults, ending in the disabled state if the unit can be
// used. The state and size are chosen first because the configuration block and the control
// requests depend on them.
void dorvak_reset_defaults(dorvak_state& d) {
    d.period = 12'800;
    d.trigger = dorvak_settings{};
    d.auto_arm = 1;
    d.auto_test = 0;
    d.auto_init = 0;
    d.buffer_mode = dkm_fifo;
    d.state = dks_absent;
    // The simulator back-end without a probe of its own keeps the unit
    // without recording.
    if (d.present && !(d.simulator && !d.probe.request)) d.state = dks_disable;
    d.size = dorvak_capacity;
    ++d.live.load_counter;
    dorvak_apply_config(d);
    dorvak_init(d);
    dorvak_strip_clear(d);
    if (d.state != dks_absent) {
        if (d.cache.empty()) {
            // Allocated the first time a usable unit is reset and kept afterwards. The additional
            // records leave room for copying a whole block that begins near the end of the
            // capacity.
            d.cache.assign(size_t(dorvak_capacity + dorvak_block_records - 1) * dorvak_sample_size, 0);
            d.loaded.assign(dorvak_capacity / dorvak_block_records, 0);
        }
        // dorvak_init above leaves the unit off, so the disabled state has to be set after it.
        dorvak_disable(d);
        uint32_t count = 0;
        bool full = false;
        // The count is not used here; the call refreshes the usable flag, the activity and the
        // progress values.
        dorvak_status(d, &count, &full);
    }
}

void dorvak_disable(dorvak_state& d) { set_state(d, dks_disable, dkc_off); }

// Sends the same code to the unit as dorvak_disable. The two differ only in the host state, which
// decides whether the recording can be read and whether the hooks arm it again.
void dorvak_off(dorvak_state& d) { set_state(d, dks_off, dkc_off); }

// Arming starts from the off state, so a running recording is stopped first. new_data stays set
// during the recording, because the source callback consumes it only after the stop.
void dorvak_arm(dorvak_state& d) {
    if (d.state == dks_absent) return;
    if (d.state != dks_off) dorvak_off(d);
    d.services.apply_names(d.services.context);
    d.services.counter_stop(d.services.context);
    d.new_data = true;
    set_state(d, dks_arm, dkc_arm);
}

void dorvak_trigger(dorvak_state& d) {
    if (d.state == dks_absent) return;
    d.new_data = true;
    set_state(d, dks_trigger, dkc_trigger);
}

void dorvak_break(dorvak_state& d) {
    if (d.state == dks_absent) return;
    d.new_data = true;
    set_state(d, dks_break, dkc_break);
}

// Empties the recording and leaves the unit off. The initialising code is sent without set_state,
// since the host state does not change with it.
void dorvak_init(dorvak_state& d) {
    if (d.state == dks_absent) return;
    if (d.state != dks_off) dorvak_off(d);
    ++d.live.load_counter;
    d.first = 0;
    d.last = -1;
    d.new_data = true;
    send_control(d, dkc_init);
}

// Makes a trial recording: initialise, arm, then wait up to 1000 ms for a full buffer. If time
// runs out first, the unit stays armed. Automatic testing is switched off so that polling does not
// arm the unit again afterwards.
void dorvak_test(dorvak_state& d) {
    if (d.state == dks_absent) return;
    d.auto_test = 0;
    if (d.state != dks_off) dorvak_off(d);
    dorvak_init(d);
    dorvak_arm(d);
    const uint32_t start = ms_now(d);
    // The unsigned difference stays right when the millisecond counter wraps.
    while (ms_now(d) - start < 1000) {
        uint32_t count = 0;
        bool full = false;
        // A failed status request returns 0 and therefore ends the wait as well.
        if (dorvak_status(d, &count, &full) != dks_arm) break;
        if (full) {
            dorvak_off(d);
            break;
        }
        d.services.poll_link(d.services.context);
    }
}

// Asks the unit for its status, updates the host's copy and returns the state reported, or 0 with
// an empty count if the request fails.
int dorvak_status(dorvak_state& d, uint32_t* count, bool* full) {
    *count = 0;
    *full = false;
    link_request& r = new_request(d, dkr_status, dks_sub_status);
    if (send(d, r, dorvak_status_request_length, dorvak_status_answer_length) != link_result_done) return 0;
    const dorvak_status_answer a = dorvak_parse_status(r.bytes + link_field::data);
    *count = std::min(a.stored, d.size);
    *full = a.full;
    // A full FIFO counts as the whole configured size, whatever number of stored records was
    // reported.
    if (a.full && d.buffer_mode == dkm_fifo) *count = d.size;
    // Activity bits collect over several queries until dorvak_strip_update shows and clears them,
    // so a short pulse between two updates is not lost.
    d.activity |= a.activity;
    const bool usable = a.usable != 0;
    if (usable != d.usable) {
        d.usable = usable;
        d.services.channels_changed(d.services.context);
    }
    d.trigger_progress = a.trigger_count;
    // Progress in percent of the buffer size: 256 of 1024 records give 25. The product is formed
    // in 64 bits to avoid overflow, and a size of 0 counts as 1 to avoid dividing by zero.
    const auto percent = [&](int32_t v) { return v < 0 ? 0 : int32_t(int64_t(v) * 100 / std::max<uint32_t>(d.size, 1)); };
    d.delay_progress = percent(a.delay_progress);
    d.predelay_progress = percent(a.predelay_progress);
    // Reported states 0 to 2 leave the host state alone, so choices such as off or disabled made
    // here are not overwritten by them.
    if (a.state > 2 && d.state != dks_absent) d.state = a.state & 0x0F;
    return a.state;
}

// Reads the present line levels without a recording. This is possible only while the unit is off
// or in break; otherwise 0 is returned and the record is untouched. The record gets no time, since
// it belongs to no recording.
int dorvak_read_current_sample(dorvak_state& d, trace_record& out) {
    if (d.state != dks_off && d.state != dks_break) return 0;
    link_request& r = new_request(d, dkr_status, dks_sub_levels);
    send(d, r, dorvak_status_request_length, dorvak_levels_answer_length);
    const uint8_t* p = r.bytes + link_field::data;
    out.data[0] = p[0];
    out.data[1] = p[1];
    out.data[2] = p[2];
    out.flags = p[2];
    out.signals[32] = p[0];
    out.signals[33] = p[1];
    out.signals[34] = p[2];
    out.data_present |= 0x7;
    out.time = trace_no_time;
    out.format = dorvak_format_levels;
    return 1;
}

// --- the debugger's hooks ----------------------------------------------------------------

void dorvak_before_go(dorvak_state& d) {
    // Clears the old recording before the target starts, but leaves one alone that is still
    // running.
    if (d.auto_init && (d.state == dks_off || d.state == dks_break)) dorvak_init(d);
}

void dorvak_after_go(dorvak_state& d) {
    // A disabled unit is not armed by a program start; the state has to be off or break.
    if (d.auto_arm && (d.state == dks_off || d.state == dks_break)) dorvak_arm(d);
}

void dorvak_after_stop(dorvak_state& d) {
    if (d.auto_arm && (d.state == dks_arm || d.state == dks_trigger)) dorvak_off(d);
}

// The high half of the status byte is the new state, so 0x50 would mean state 5. The state is
// stored directly, without a control request, because the change came from the unit. Stopped units
// ignore the report.
void dorvak_status_update(dorvak_state& d, uint8_t status) {
    if (d.state != dks_arm && d.state != dks_trigger) return;
    const uint8_t next = uint8_t(status >> 4);
    if (next == d.state) return;
    d.state = next;
    ++d.live.load_counter;
    if (d.auto_test == 0) d.services.notice(d.services.context, next == dks_trigger ? "dorvak triggered" : "dorvak stopped");
}

void dorvak_poll_state(dorvak_state& d, bool views_updating) {
    // Counts down once per poll, also when the unit is disabled or absent.
    if (d.live.cursor_valid > 0) --d.live.cursor_valid;
    if (d.state == dks_disable || d.state == dks_absent) return;
    dorvak_strip_update(d);
    // A recording that triggered is still filling its part after the
    // trigger: only a stopped recording is armed again.
    if (d.auto_test == 1 && !views_updating && d.state != dks_arm && d.state != dks_trigger) {
        // An automatic test repeats itself here: once the previous recording has stopped and the
        // views are not updating, the next one is started.
        if (d.auto_init) dorvak_init(d);
        dorvak_arm(d);
    }
}

// Pauses an automatic test while a view is held. auto_test is 0 for none, 1 for running and 2 for
// held. Only the first hold switches the recording off, and further ones leave it as it is. After
// dorvak_view_release the next poll can arm it again.
void dorvak_view_hold(dorvak_state& d) {
    if (d.state == dks_disable || d.auto_test == 0) return;
    if (d.auto_test == 1) {
        ++d.live.load_counter;
        dorvak_off(d);
    }
    d.auto_test = 2;
}

void dorvak_view_release(dorvak_state& d) {
    if (d.auto_test != 0) d.auto_test = 1;
}

// --- the live source ----------------------------------------------------------------------

int dorvak_state_callback(trace_source& s, int* argument) {
    dorvak_state& d = owner_of(s);
    if (argument) *argument = -1;
    if (d.state == dks_disable || d.state == dks_absent) {
        d.first = 0;
        d.last = -1;
        return tss_not_readable;
    }
    uint32_t count = 0;
    bool full = false;
    if (d.state == dks_arm || d.state == dks_trigger) {
        dorvak_status(d, &count, &full);
        d.first = -int32_t(count);
        d.last = -1;
        return tss_not_readable;
    }
    // Set by arm, trigger, break and init, and consumed once per stopped recording, so repeated
    // queries neither disturb the unit nor drop the cached blocks.
    if (!d.new_data) return tss_unchanged;
    d.new_data = false;
    dorvak_status(d, &count, &full);
    // Blocks cached from the previous recording are stale, so the next read of each one loads it
    // again.
    std::fill(d.loaded.begin(), d.loaded.end(), 0);
    if (d.buffer_mode == dkm_stack) {
        // 500 records are numbered 1 to 500 in stack mode and -500 to -1 in FIFO mode.
        d.first = 1;
        d.last = int32_t(count);
    } else {
        d.first = -int32_t(count);
        d.last = -1;
    }
    d.reference = 0;
    ++s.load_counter;
    // The time cache is reset before the reference time is worked out, so that no time of the
    // former recording is used.
    trace_reset_time_cache(s);
    trace_reference_time(s);
    if (!trace_time_valid(s.zero_time) && count > 0) {
        trace_record r;
        // Without a valid zero time, the first record in stack mode or the last in FIFO mode
        // supplies it. The read depends on the new range and the cleared block marks, so it has to
        // come after both.
        dorvak_read_record(s, d.buffer_mode == dkm_stack ? d.first : d.last, r, trf_all);
        s.zero_time = r.time;
    }
    return tss_renumbered;
}

void dorvak_fill_record(const uint8_t sample[dorvak_sample_size], trace_record& out) {
    out.data[0] = sample[0];
    out.data[1] = sample[1];
    out.data[2] = sample[2];
    out.flags = sample[2];
    // The channel tables read the lines from record bytes 64-66.
    out.signals[32] = sample[0];
    out.signals[33] = sample[1];
    out.signals[34] = sample[2];
    out.data_present |= 0x7;
    // The time stamp is 48 bits wide with the low byte first and is not sign-extended: bytes 01 02
    // followed by zeros give 513.
    uint64_t t = 0;
    for (int i = 0; i < 6; ++i) t |= uint64_t(sample[3 + i]) << (8 * i);
    out.time = int64_t(t);
}

int dorvak_read_record(trace_source& s, int32_t n, trace_record& out, uint32_t) {
    dorvak_state& d = owner_of(s);
    out.status = trs_valid;
    out.record_class = dorvak_record_class;
    out.format = dorvak_format_live;
    // Converts the record number to a cache index. With first at -500, record -1 has index 499.
    // The difference is taken in 64 bits so that distant numbers cannot overflow, and an index
    // outside the cache leaves the sample fields unfilled.
    const int64_t i = int64_t(n) - d.first;
    if (i >= 0 && i < int64_t(dorvak_capacity) && !d.cache.empty()) {
        if (!d.loaded[size_t(i) / dorvak_block_records]) load_block(d, uint32_t(i));
        dorvak_fill_record(&d.cache[size_t(i) * dorvak_sample_size], out);
    }
    out.cycle = 0;
    return trr_ok;
}

// --- configuration --------------------------------------------------------------------------

uint32_t dorvak_delay_records(int32_t setting, int64_t time, uint32_t size, int64_t period) {
    // Converts a delay setting to records. With 1024 records and a period of 64, the default is a
    // twentieth of the buffer, 51 records; a time of 6400 gives 10 records; and a plain setting
    // counts in thousandths, so 500 gives 512.
    if (period <= 0) return 0;
    if (setting == dorvak_delay_default) return uint32_t((int64_t(size) * period / 20) / period);
    if (setting == dorvak_delay_time) return uint32_t((time / 10) / period);
    return uint32_t(int64_t(setting) * size / 1000);
}

// Builds the block that accompanies each control request, from the settings and the state at that
// moment. Bytes not written here stay 0.
std::vector<uint8_t> dorvak_config_block(const dorvak_state& d) {
    std::vector<uint8_t> b(dorvak_config_size, 0);
    const dorvak_settings& g = d.trigger;
    put_u16le(&b[4], uint16_t(d.size));
    put_u32le(&b[10], g.count);
    b[20] = d.counted_line >= 0 ? 1 : 0;
    // 0xFF stands for no counted line, together with the cleared flag at byte 20.
    b[22] = d.counted_line >= 0 ? uint8_t(d.counted_line) : 0xFF;
    b[26] = d.buffer_mode;
    // The sync selection counts only if at least one line is listed; the other two sources need no
    // list.
    b[28] = ((g.ts_tsync && !g.tsync.empty()) || g.ts_bus_a || g.ts_program) ? 1 : 0;
    b[31] = g.tout_bus_a ? 1 : 0;
    put_u32le(&b[32], dorvak_delay_records(g.delay, g.delay_time, d.size, d.period));
    put_u32le(&b[36], dorvak_delay_records(g.pre_delay, g.pre_delay_time, d.size, d.period));
    // The width is sent as a number of sample periods: 640 at a period of 64 gives 10.
    put_u16le(&b[72], uint16_t(d.period > 0 ? g.width / d.period : 0));
    return b;
}

// Has to run after every change of the settings: it rebuilds the window texts, takes the bus for
// the counted line and sends the configuration. An absent unit gets the texts but no request.
void dorvak_apply_config(dorvak_state& d) {
    d.period = 12'800 / 200;
    d.size_cell = d.size;
    dorvak_settings& g = d.trigger;
    // The texts of the state window.
    std::string selected, available;
    for (const dorvak_tsync_entry& e : g.tsync) {
        if (!selected.empty()) selected += ",";
        selected += d.services.channel_name(d.services.context, e.key) + level_words[e.level & 3] + " ";
    }
    std::string choices = " ";
    for (int line = 0; line < dorvak_lines; ++line) {
        const int64_t key = dorvak_key_first + line;
        const std::string name = d.services.channel_name(d.services.context, key);
        if (name.empty()) continue;
        choices += "," + name;
        // A line already used for the sync stays among the choices but is left out of the
        // available lines.
        const bool taken = std::any_of(g.tsync.begin(), g.tsync.end(), [&](const dorvak_tsync_entry& e) { return e.key == key; });
        if (taken) continue;
        if (!available.empty()) available += ",";
        available += name;
    }
    d.selected_text = selected;
    d.available_text = available;
    d.choice_text = choices;
    if (g.counted == dorvak_no_key) {
        d.counted_text = " ";
        d.counted_line = -1;
    } else {
        d.counted_text = d.services.channel_name(d.services.context, g.counted);
        // Held at none while the bus changes owner, so that a release of the
        // previous owner (DORVAK itself) changes nothing.
        d.counted_line = -1;
        d.services.bus_take(d.services.context, d.bus_x16 ? 16 : 1, d.counted_text.c_str());
        d.counted_line = int(g.counted - dorvak_key_first);
    }
    if (d.state != dks_absent) {
        // Sent last, because the block contains counted_line, which is settled only after the bus
        // has been taken.
        send_control(d, dkc_configure);
        ++d.live.load_counter;
    }
}

void dorvak_bus_release(dorvak_state& d, int event) {
    if (event == 0) {
        // No line is counted, or dorvak_apply_config is just taking the bus, so there is nothing
        // to give up. This also ends the recursion when taking the bus calls back here.
        if (d.counted_line < 0) return;
        d.trigger.counted = dorvak_no_key;
        dorvak_apply_config(d);
        return;
    }
    const bool x16 = event == 2;
    // Event 2 asks for the factor 16 and the other non-zero events for 1. Applying the
    // configuration again takes the bus with the new factor, so an unchanged one is skipped.
    if (x16 == d.bus_x16) return;
    d.bus_x16 = x16;
    dorvak_apply_config(d);
}

void dorvak_strip_update(dorvak_state& d) {
    if (d.state == dks_absent) return;
    const uint32_t now = ms_now(d);
    // The strip moves at most every 500 ms; until then the activity bits go on collecting.
    if (now - d.strip_ms < 500) return;
    d.strip_ms = now;
    for (uint32_t lane = 0; lane < 8; ++lane) {
        // Each lane has ten characters. They move one place to the left and the newest state goes
        // into the last, so the strip must hold at least 80 characters.
        char* p = &d.strip[size_t(lane) * 10];
        std::memmove(p, p + 1, 9);
        bool on = false;
        if (lane == 0) on = (d.activity & 0x3) && !d.trigger.tsync.empty();
        if (lane == 1) on = (d.activity & 0x4) != 0;
        if (lane == 2) on = (d.activity & 0x18) != 0;
        p[9] = on ? char(0x05) : ' ';
    }
    d.activity = 0;
}

void dorvak_strip_clear(dorvak_state& d) {
    d.strip.assign(dorvak_strip_width, ' ');
    d.activity = 0;
}

void dorvak_tsync_set(dorvak_state& d, const std::vector<dorvak_tsync_entry>& entries, bool simple) {
    dorvak_settings& g = d.trigger;
    std::vector<dorvak_tsync_entry> list;
    for (const dorvak_tsync_entry& e : entries) {
        // A later entry for the same line replaces the earlier one and takes the later place: A
        // low, B high, A rising becomes B high, A rising. Entries beyond the maximum are then cut
        // from the end.
        list.erase(std::remove_if(list.begin(), list.end(), [&](const dorvak_tsync_entry& x) { return x.key == e.key; }),
                   list.end());
        list.push_back(e);
    }
    if (list.size() > size_t(dorvak_tsync_max)) list.resize(dorvak_tsync_max);
    g.tsync = list;
    // The simple form makes the sync list the only trigger source and returns delays, width and
    // count to their defaults. The normal form keeps them, and an empty list does not touch the
    // selection.
    if (simple) {
        g.ts_tsync = true;
        g.ts_bus_a = g.ts_program = false;
        g.pre_delay = g.delay = dorvak_delay_default;
        g.pre_delay_time = g.delay_time = 0;
        g.width = 0;
        g.count = 0;
    } else if (!list.empty()) {
        g.ts_tsync = true;
        g.ts_program = false;
    }
    dorvak_strip_clear(d);
    dorvak_apply_config(d);
}

// Selects a trigger source: 0 is the sync list, 1 the bus and any other value the program.
// Switching the program on drops the other two, and switching the sync on drops the program.
// Switching a source off affects only that source.
void dorvak_tselect_set(dorvak_state& d, int which, bool on) {
    dorvak_settings& g = d.trigger;
    if (which == 0) {
        g.ts_tsync = on;
        if (on) g.ts_program = false;
    } else if (which == 1) {
        g.ts_bus_a = on;
    } else {
        g.ts_program = on;
        if (on) g.ts_tsync = g.ts_bus_a = false;
    }
    dorvak_strip_clear(d);
    dorvak_apply_config(d);
}

// The checks return null for an acceptable value and otherwise a message key. Here the time
// divided by 1280 has to fit a signed 32-bit number.
const char* dorvak_delay_check(int64_t time) {
    const int64_t q = time / 1280;
    if (q > INT32_MAX || q < INT32_MIN) return "##cbf_valtoolarge";
    return nullptr;
}

const char* dorvak_width_check(int64_t time) {
    if ((uint64_t(time) >> 32) != 0 && time >= 0) return "##cbf_valtoolarge";
    if (time < 0) return "##cbf_valtoosmall";
    if (time > dorvak_width_max) return "##cbf_valtoolarge";
    return nullptr;
}

// Accepts 1 up to the full capacity, both included.
const char* dorvak_size_check(int64_t records) {
    if (records < 1) return "##cbf_valtoosmall";
    if (records > int64_t(dorvak_capacity)) return "##cbf_valtoolarge";
    return nullptr;
}

uint8_t dorvak_channel_level(const dorvak_state& d, int64_t key, bool word) {
    if (word) return dkl_none;
    for (const dorvak_tsync_entry& e : d.trigger.tsync)
        if (e.key == key) return e.level;
    return dkl_none;
}

bool dorvak_is_counted(const dorvak_state& d, int64_t key) { return d.trigger.counted == key; }

std::string dorvak_count_command(const dorvak_state& d, int64_t key) {
    return "DK.CSEL " + d.services.channel_name(d.services.context, key);
}

std::string dorvak_trigger_command(const dorvak_state& d, int64_t key, int level) {
    // A level outside 0 to 3 gives the command with no line, and it also keeps the index into
    // level_words in range.
    if (level < 0 || level > 3) return "DK.TSYNC.SIMPLE ";
    return "DK.TSYNC.SIMPLE " + d.services.channel_name(d.services.context, key) + level_words[level];
}

std::string dorvak_delay_text(int32_t setting, int64_t time) {
    if (setting == dorvak_delay_default) return "DEFAULT";
    if (setting == dorvak_delay_time) return dorvak_time_text(time);
    return std::to_string(setting) + "%";
}

// Writes the settings as commands that restore them when run in order. The reset comes first so
// that the following lines start from the defaults. A unit that is not present contributes
// nothing.
std::vector<std::string> dorvak_store_lines(const dorvak_state& d) {
    std::vector<std::string> l;
    if (!d.present) return l;
    const auto on_off = [](bool v) { return v ? " ON" : " OFF"; };
    const dorvak_settings& g = d.trigger;
    l.push_back("DK.RESET");
    l.push_back(d.buffer_mode == dkm_stack ? "DK.MODE STACK" : "DK.MODE FIFO");
    // A held automatic test, value 2, is stored as ON like a running one.
    l.push_back(std::string("DK.AUTOTEST") + on_off(d.auto_test != 0));
    l.push_back(std::string("DK.AUTOARM") + on_off(d.auto_arm));
    l.push_back(std::string("DK.AUTOINIT") + on_off(d.auto_init));
    l.push_back("DK.SIZE " + std::to_string(d.size) + ".");
    l.push_back("");
    l.push_back("DK.CSELECT " + d.counted_text);
    l.push_back("DK.TPREDELAY " + dorvak_delay_text(g.pre_delay, g.pre_delay_time));
    l.push_back("DK.TWIDTH " + dorvak_time_text(g.width));
    l.push_back("DK.TCOUNT " + std::to_string(g.count) + ".");
    l.push_back("DK.TDELAY " + dorvak_delay_text(g.delay, g.delay_time));
    std::string ts = "DK.TSYNC.SELECT";
    for (const dorvak_tsync_entry& e : g.tsync)
        ts += " " + d.services.channel_name(d.services.context, e.key) + level_words[e.level & 3];
    l.push_back(ts);
    // The selection follows the sync list because setting a non-empty list through
    // dorvak_tsync_set changes the selection itself.
    l.push_back(std::string("DK.TSELECT TSYNC") + on_off(g.ts_tsync));
    l.push_back(std::string("DK.TSELECT BUSA") + on_off(g.ts_bus_a));
    l.push_back(std::string("DK.TSELECT PROGRAM") + on_off(g.ts_program));
    l.push_back(std::string("DK.TOUT BUSA") + on_off(g.tout_bus_a));
    l.push_back("");
    return l;
}

}  // namespace ksx
