// The ANALYZER command tree of the SX device: settings, state commands,
// the state panel, LOADPLD and PLOAD.
#include "sxprobe/sx_commands.h"

#include <algorithm>
#include <cstring>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "files/file_layer.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "sxprobe/sx_device.h"
#include "sxprobe/sx_files.h"
#include "sxprobe/sx_state_panel.h"
#include "sxprobe/sx_timing.h"
#include "sxprobe/sx_timing_view.h"
#include "trigger/sxta/sxta_frontend.h"
#include "sxprobe/views/sx_list_window.h"
#include "sxprobe/views/sx_search.h"
#include "sxprobe/views/sx_stat_window.h"
#include "sxprobe/views/sx_record_view.h"
#include "sxprobe/views/sx_recording_file.h"

namespace ksx {

namespace {

sx_copy& cp() { return sx_command_copy(); }

// True when the line is only being previewed. A handler calls this once its last argument is read
// and returns on true, so anything that changes settings or talks to the probe belongs after it.
bool done_parsing() { return args_end() == exec_preview; }

// Reads the rest of the argument up to a blank, tab, comma or the end.
std::string next_word() {
    // Works directly on the interpreter's line buffer and moves its scan position, so a caller
    // that may have to give the word back must save the position first.
    interp_state& in = interp();
    skip_blanks();
    const int start = in.scan;
    int end = start;
    while (in.buffer[end] && in.buffer[end] != ' ' && in.buffer[end] != ',' && in.buffer[end] != '\t' &&
           in.buffer[end] != '\n')
        ++end;
    std::string w(in.buffer + start, size_t(end - start));
    in.scan = end;
    // A comma directly behind the word is consumed with it, so "a,b" and "a b" both give two
    // words.
    if (in.buffer[in.scan] == ',') ++in.scan;
    return w;
}

// Leaves the scan on the next non-blank character. A newline ends the arguments just as the
// terminating zero does.
bool at_end() {
    const char ch = skip_blanks();
    return ch == 0 || ch == '\n';
}

// Channel names up to the end or a non-channel word (mode 0 selection,
// 1 trigger, 2 counter with the special sources).
std::vector<int32_t> channel_set(sx_copy& c, int mode, bool stop_at_nonchannel) {
    // The names are returned in the order typed, duplicates included; callers that need a unique
    // list remove them themselves. No names at all gives an empty list, which is not an error
    // here.
    std::vector<int32_t> out;
    interp_state& in = interp();
    while (!at_end()) {
        // Remembered so that a word that is no channel can be handed back unread, either to the
        // parser of the next argument or to the error report.
        const int before = in.scan;
        const std::string w = next_word();
        // The special counter sources are accepted in mode 2 alone; in the other modes their names
        // count as unknown.
        const int32_t ch = sx_channel_number(c, w, mode == 2);
        if (ch < 0) {
            if (stop_at_nonchannel) {
                in.scan = before;
                break;
            }
            // The scan returns to the unknown word first, so that the at-element error refers to
            // that word and not to the text behind it.
            in.scan = before;
            raise_cmd_error_at_element("##ana_noschan");
        }
        // Numbers from 64 up are multiplexed inputs even on the widest direct layout, so a
        // selection may name them only when the multiplexer is there.
        if (mode == 0 && ch >= 64 && !c.id.multiplexer_present) raise_cmd_error_at_element("##ana_noschan");
        out.push_back(ch);
    }
    return out;
}

void apply(sx_copy& c) { sx_analyzer_apply(c); }

// --- state window --------------------------------------------------------

// STATE (parameter 0) and TVIEW (1): the state panel of the copy, or the
// Trace state window when the PROBE method was entered through Trace.
void state_cmd(const cmd_call& call) {
    // A true result means the call has been dealt with as a Trace state window, so the panel of
    // this copy must not open as well.
    if (sx_probe_trace_state(call)) return;
    if (done_parsing()) return;
    sx_copy& c = cp();
    // Brings the recording's state up to date before the panel shows it. The load of time stamps
    // may break off after 100 ms, so a long recording does not hold up the command.
    sx_live_source_state(c, true, nullptr);
    sx_state_panel_open(c, call.rec.value == 1);
}

// --- settings --------------------------------------------------------------

constexpr command_record memory_keywords[] = {
    cmd_header(),
    cmd_value({"F", "FIFO"}, 0x100 | sx_memory_fifo, "sx:a.m.f"),
    cmd_value({"S", "STACK"}, 0x100 | sx_memory_stack, "sx:a.m.s"),
    cmd_value("50MHZ", 0x200 | sx_clock_50, "sx:a.m.50mhz"),
    cmd_value("100MHZ", 0x200 | sx_clock_100, "sx:a.m.100mhz"),
    cmd_value("200MHZ", 0x200 | sx_clock_200, "sx:a.m.200mhz"),
    cmd_value("400MHZ", 0x200 | sx_clock_400, "sx:a.m.400mhz"),
    cmd_value("1X32", 0x440, "sx:a.m.1x32"),   cmd_value("2X32", 0x441, "sx:a.m.1x32"),
    cmd_value("4X32", 0x442, "sx:a.m.1x32"),   cmd_value("8X32", 0x443, "sx:a.m.1x32"),
    cmd_value("16X32", 0x444, "sx:a.m.1x32"),  cmd_value("32X32", 0x445, "sx:a.m.1x32"),
    cmd_value("1X16", 0x420, "sx:a.m.1x32"),   cmd_value("2X16", 0x421, "sx:a.m.1x32"),
    cmd_value("4X16", 0x422, "sx:a.m.1x32"),   cmd_value("8X16", 0x423, "sx:a.m.1x32"),
    cmd_value("16X16", 0x424, "sx:a.m.1x32"),  cmd_value("32X16", 0x425, "sx:a.m.1x32"),
    cmd_value("1X8", 0x410, "sx:a.m.1x32"),    cmd_value("2X8", 0x411, "sx:a.m.1x32"),
    cmd_value("4X8", 0x412, "sx:a.m.1x32"),    cmd_value("8X8", 0x413, "sx:a.m.1x32"),
    cmd_value("16X8", 0x414, "sx:a.m.1x32"),   cmd_value("32X8", 0x415, "sx:a.m.1x32"),
    cmd_end(),
};

// One keyword table serves three settings. Bit 0x100 of the value marks the memory mode, bit 0x200
// the clock mode, neither of them the channel layout, and the low byte is the value stored: 4X32
// is 0x442, so the layout becomes 0x42.
void mode_cmd(const cmd_call&) {
    args_need_keyword(memory_keywords);
    const uint32_t v = cmd_last_match()->value;
    if (done_parsing()) return;
    sx_copy& c = cp();
    // A new clock mode or layout also asks for the tables to be rebuilt; FIFO and STACK leave them
    // as they are.
    if (v & 0x100) c.set.memory_mode = uint8_t(v & 0xFF);
    else if (v & 0x200) c.set.clock_mode = uint8_t(v & 0xFF), c.tables_rebuild = true;
    else c.set.channel_layout = uint8_t(v & 0xFF), c.tables_rebuild = true;
    // Apply goes before INIT because INIT has to work with the values derived from the new mode,
    // not with the previous ones.
    apply(c);
    sx_analyzer_init(c);
}

void size_cmd(const cmd_call&) {
    const uint32_t type = args_value_prompted("<records>", 0);
    const int64_t v = args_value_number();
    if (done_parsing() || type == tm_empty) return;
    sx_copy& c = cp();
    // Both limits are tested before anything is stored, so a refused number leaves the old size in
    // force.
    if (v < 1) raise_value_too_small();
    if (v > sx_size_limit(c)) raise_value_too_large();
    // The user counts records, while the setting holds them divided by 2^shift. With a shift of 2,
    // both 4096 and 4099 are stored as 1024.
    c.set.size = int32_t(v >> c.d.shift);
    apply(c);
    sx_analyzer_init(c);
}

void select_cmd(const cmd_call&) {
    sx_copy& c = cp();
    const std::vector<int32_t> list = channel_set(c, 0, false);
    // The limit follows the rate mode the last apply put into effect, and it counts the names as
    // typed, before duplicates and direct inputs are dropped.
    const size_t limit = c.d.effective_rate_mode == sx_rate_mux ? 256 : 32;
    if (list.size() > limit) raise_value_too_large();
    if (done_parsing()) return;
    // Without a multiplexer the names are still checked, but the stored selection stays as it is
    // and only the INIT below follows.
    if (c.id.multiplexer_present) {
        std::vector<int32_t> kept;
        // Direct inputs below 32 need no selection entry and are left out, and of a repeated
        // channel the first mention stays: 3, 40, 40, 33 becomes 40, 33.
        for (int32_t ch : list)
            if (ch >= 32 && std::find(kept.begin(), kept.end(), ch) == kept.end()) kept.push_back(ch);
        // An entry of -1 is free. Filling the whole array first keeps channels of a longer earlier
        // selection from surviving, and an empty list thereby clears the selection.
        c.set.selected_channels.fill(-1);
        for (size_t i = 0; i < kept.size() && i < 256; ++i) c.set.selected_channels[i] = kept[i];
        apply(c);
    }
    sx_analyzer_init(c);
}

constexpr command_record rate_keywords[] = {
    cmd_header(),
    cmd_value({"F", "FIX"}, sx_rate_fix, "sx:a.r"),
    cmd_value({"M", "MUX"}, sx_rate_mux, "sx:a.r"),
    cmd_value({"T", "TRANSIENT"}, sx_rate_transient, "sx:a.r"),
    cmd_end(),
};

void rate_cmd(const cmd_call&) {
    sx_copy& c = cp();
    // Set on each call, since the table is shared and the multiplexer's presence can change when
    // the probe is detected again.
    cmd_table_set_invalid(rate_keywords, "MUX", c.id.multiplexer_present ? 0 : 1);
    // A keyword changes the mode alone and keeps the stored rate and period. Anything else is read
    // as a frequency or a sample period.
    if (args_try_keyword(rate_keywords)) {
        const uint32_t v = cmd_last_match()->value;
        if (done_parsing()) return;
        c.set.rate_mode = uint8_t(v);
    } else {
            const uint32_t type = args_value_checked(uint32_t(tm_int) | uint32_t(tm_time) | uint32_t(tm_empty));
        const int64_t v = par_result().value.i;
        if (done_parsing() || (type & tm_empty)) return;
        int64_t rate = v;
        if (type & tm_time) {
            // Zero has to be refused here because the next step divides by the time.
            if (v <= 0) raise_cmd_error("##cbf_serror");
            // A time counts units of 1/12,800,000,000 s, so 128 units (10 ns) give 100,000,000 Hz.
            // A time longer than one second gives rate 0 and is refused as too small below.
            rate = sx_units_per_second / v;
        }
        if (rate <= 0) raise_value_too_small();
        // The rate is kept in 32 bits. The bound also keeps the period above zero: a time of 5
        // units is refused, one of 6 units passes.
        if (rate > 0x7FFFFFFF) raise_value_too_large();
        c.set.sample_rate = int32_t(rate);
        // The period is worked out from the whole-number rate, not copied from the typed time, so
        // the two settings agree. A typed 3,000,000,000 units gives rate 4 and a stored period of
        // 3,200,000,000.
        c.set.sample_period = sx_units_per_second / rate;
        // Giving a number or a time selects the FIX mode by itself.
        c.set.rate_mode = sx_rate_fix;
    }
    // A new rate switches the analyser off, but "no probe" must survive, since it is what keeps
    // the state request below from being sent to a probe that is not there.
    c.set.state = c.set.state == sxs_no_probe ? sxs_no_probe : sxs_off;
    if (c.set.state == sxs_off) sx_analyzer_send_state(c, 0);
    apply(c);
    sx_analyzer_init(c);
}

// TDELAY and TPREDELAY: "n%" per mille, DEFAULT or a time.
void delay_arg(int32_t* mode, int64_t* time) {
    // Looks ahead over the word without moving the scan, so that a word without '%' is still
    // complete for the keyword and value parsers further down.
    interp_state& in = interp();
    skip_blanks();
    const int start = in.scan;
    int end = start;
    while (in.buffer[end] && in.buffer[end] != ' ' && in.buffer[end] != ',' && in.buffer[end] != '\t' &&
           in.buffer[end] != '\n')
        ++end;
    // The search is bounded by the word, so a '%' later in the line does not turn this argument
    // into a share.
    const char* pct = static_cast<const char*>(std::memchr(in.buffer + start, '%', size_t(end - start)));
    if (pct) {
        int64_t n = 0;
        const int digits_end = int(pct - in.buffer);
        if (digits_end == start) raise_syntax_error_at_element();
        for (int i = start; i < digits_end; ++i) {
            const char ch = in.buffer[i];
            if (ch < '0' || ch > '9') raise_syntax_error_at_element();
            n = n * 10 + (ch - '0');
            // Testing inside the loop keeps n from overflowing on a long row of digits. Shares run
            // from 0 to 1000 and are stored as the mode itself, so "250%" gives mode 250; they
            // cannot collide with the DEFAULT and time modes, which are negative.
            if (n > 1000) raise_syntax_error_at_element();
        }
        // The '%' must be the last character of the word.
        if (digits_end + 1 != end) raise_syntax_error_at_element();
        // The digits were read by index, so the scan has to be moved past the word before the end
        // of the arguments is tested.
        in.scan = end;
        if (done_parsing()) return;
        *mode = int32_t(n);
        return;
    }
    static constexpr command_record def[] = {cmd_header(), cmd_value({"DEF", "DEFAULT"}, 1), cmd_end()};
    // DEFAULT changes the mode only; the caller's time value stays as it was.
    if (args_try_keyword(def)) {
        if (done_parsing()) return;
        *mode = sx_delay_default;
        return;
    }
    const uint32_t type = args_value_checked(uint32_t(tm_time) | uint32_t(av_time) | uint32_t(tm_empty));
    const int64_t t = par_result().value.i;
    if (done_parsing() || (type & tm_empty)) return;
    if (t < 0) raise_value_too_small();
    // The bound applies to the delay in steps of 1280 units (0.1 us), which must fit in 31 bits,
    // and not to the time itself. One millisecond is 12,800,000 units, or 10,000 steps.
    if (t / 1280 > 0x7FFFFFFF) raise_value_too_large();
    *time = t;
    *mode = sx_delay_time;
}

void tdelay_cmd(const cmd_call& call) {
    sx_copy& c = cp();
    // The argument is read into copies because delay_arg may return without writing anything, and
    // it does not tell its caller why. In a real run an empty argument therefore writes the old
    // values back.
    int32_t mode = call.rec.value ? c.set.trigger_predelay_mode : c.set.trigger_delay_mode;
    int64_t time = call.rec.value ? c.set.trigger_predelay_time : c.set.trigger_delay_time;
    delay_arg(&mode, &time);
    // delay_arg has already tested the end of the arguments, so only the question of preview or
    // real run is left.
    if (!cmd_executing()) return;
    if (call.rec.value) {
        c.set.trigger_predelay_mode = mode, c.set.trigger_predelay_time = time;
        // The trigger hits are cleared for a new predelay, not for a new delay.
        sx_clear_hits(c);
    } else {
        c.set.trigger_delay_mode = mode, c.set.trigger_delay_time = time;
    }
    apply(c);
}

void twidth_cmd(const cmd_call&) {
    const uint32_t type = args_value_checked(uint32_t(tm_time) | uint32_t(av_time) | uint32_t(tm_empty));
    const int64_t t = par_result().value.i;
    if (done_parsing() || (type & tm_empty)) return;
    if (t < 0) raise_value_too_small();
    // The longest pulse is 5 us, which is 64,000 units; zero is accepted.
    if (t > 5 * sx_units_per_us) raise_value_too_large();
    sx_copy& c = cp();
    c.set.trigger_width = t;
    // Hits on display were gathered under the previous trigger settings, so they are dropped
    // before the new ones are applied.
    sx_clear_hits(c);
    apply(c);
}

void tcount_cmd(const cmd_call&) {
    const uint32_t type = args_value_prompted("<count>", 0);
    const int64_t v = args_value_number();
    if (done_parsing() || type == tm_empty) return;
    sx_copy& c = cp();
    c.set.trigger_count = int32_t(v);
    sx_clear_hits(c);
    apply(c);
}

// The values are indexes into the array of fields in tselect_cmd, so the two must keep the same
// order.
constexpr command_record tselect_keywords[] = {
    cmd_header(),
    cmd_value("TSYNC", 0, "sx:a.ts"),
    cmd_value("ASYNC", 1, "sx:a.ts"),
    cmd_value({"BA", "BUSA"}, 2, "sx:a.ts"),
    cmd_value("PATTERN", 3, "sx:a.ts"),
    cmd_value({"P", "PROGRAM"}, 4, "sx:a.ts"),
    cmd_end(),
};

void tselect_cmd(const cmd_call&) {
    sx_copy& c = cp();
    args_need_keyword(tselect_keywords);
    const uint32_t which = cmd_last_match()->value;
    uint8_t* fields[] = {&c.set.tselect_tsync, &c.set.tselect_async, &c.set.tselect_busa, &c.set.tselect_pattern,
                         &c.set.tselect_program};
    // The switch is read into a copy and stored only when the command really runs.
    uint8_t v = *fields[which];
    args_on_off_end(&v);
    if (!cmd_executing()) return;
    *fields[which] = v;
    // PROGRAM does not share the trigger with the other sources: switching it on clears all four,
    // and switching TSYNC on clears PROGRAM.
    if (which == 4 && v) c.set.tselect_tsync = c.set.tselect_async = c.set.tselect_busa = c.set.tselect_pattern = 0;
    if (which == 0 && v) c.set.tselect_program = 0;
    sx_clear_hits(c);
    apply(c);
}

// Values 0 to 5 index the tout array; 6 stands for BUSA, which has a setting of its own and must
// not be used as an index.
constexpr command_record tout_lines[] = {
    cmd_header(),
    cmd_value("A", 0, "sx:a.to"), cmd_value("B", 1, "sx:a.to"), cmd_value("C", 2, "sx:a.to"),
    cmd_value("D", 3, "sx:a.to"), cmd_value("E", 4, "sx:a.to"), cmd_value("F", 5, "sx:a.to"),
    cmd_value({"BA", "BUSA"}, 6, "sx:a.to"),
    cmd_end(),
};
constexpr command_record tout_values[] = {
    cmd_header(),
    cmd_value("OFF", 0), cmd_value("ON", 1), cmd_symbol("+", "   +     "), cmd_symbol("-", "   -     "),
    cmd_end(),
};

void tout_cmd(const cmd_call&) {
    sx_copy& c = cp();
    args_need_keyword(tout_lines);
    const uint32_t line = cmd_last_match()->value;
    uint8_t v = 1;
    skip_blanks();
    interp_state& in = interp();
    const char ch = in.buffer[in.scan];
    // A sign is accepted for lines A to F only and is stored as 1 for '+' and 2 for '-'. For BUSA
    // the character is left to the ON/OFF parser.
    if (line < 6 && (ch == '+' || ch == '-')) {
        v = ch == '+' ? 1 : 2;
        ++in.scan;
        if (done_parsing()) return;
    } else {
        // A stored 2 ("-") is offered as 1, since the ON/OFF parser deals in a plain flag.
        v = line == 6 ? c.set.tout_busa : uint8_t(c.set.tout[line] ? 1 : 0);
        args_on_off_end(&v);
        if (!cmd_executing()) return;
    }
    if (line == 6) c.set.tout_busa = v ? 1 : 0;
    else c.set.tout[line] = v;
    apply(c);
}

constexpr command_record edge_keywords[] = {
    cmd_header(),
    cmd_value({"N", "NONE"}, sx_edge_none), cmd_value({"R", "RISING"}, sx_edge_rising),
    cmd_value({"F", "FALLING"}, sx_edge_falling), cmd_value({"B", "BOTH"}, sx_edge_both),
    cmd_end(),
};
// The values index sync_clock_edge; WORD is its fifth entry and the only one that takes a pattern.
constexpr command_record sync_clocks[] = {
    cmd_header(),
    cmd_value("SCLK0", 0, "sx:a.sc"), cmd_value("SCLK1", 1, "sx:a.sc"), cmd_value("SCLK2", 2, "sx:a.sc"),
    cmd_value("SCLK3", 3, "sx:a.sc"), cmd_value("WORD", 4, "sx:a.sc"),
    cmd_end(),
};

// A pattern: a number (mask 0) or a bit mask (don't-care bits to the mask).
bool pattern_arg(uint32_t* value, uint32_t* mask) {
    // In the pattern 0y10X1 bit 1 is the don't-care bit, so the mask is 2. An empty argument
    // returns false and leaves both outputs untouched, which callers use to keep a value they
    // loaded beforehand.
    const uint32_t type = args_value_checked(uint32_t(tm_int) | uint32_t(tm_bitmask) | uint32_t(tm_empty));
    const expr_value& r = par_result().value;
    if (type & tm_empty) return false;
    if (type & tm_bitmask) {
        *value = uint32_t(r.bitmask.value_bits);
        *mask = uint32_t(r.bitmask.mask_bits);
    } else {
        *value = uint32_t(r.i);
        *mask = 0;
    }
    return true;
}

void syncclock_cmd(const cmd_call&) {
    sx_copy& c = cp();
    args_need_keyword(sync_clocks);
    const uint32_t which = cmd_last_match()->value;
    // Loaded with the stored word so that WORD without a pattern keeps its value and mask; the
    // result of pattern_arg can then be ignored.
    uint32_t value = c.set.sync_word_value, mask = c.set.sync_word_mask;
    if (which == 4) pattern_arg(&value, &mask);
    // Without an edge keyword the edge becomes NONE, so naming a clock alone switches it off.
    uint32_t edge = sx_edge_none;
    if (args_try_keyword(edge_keywords)) edge = cmd_last_match()->value;
    if (done_parsing()) return;
    c.set.sync_clock_edge[which] = uint8_t(edge);
    // Only the low four bits of the word and its mask are kept.
    if (which == 4) c.set.sync_word_value = uint8_t(value & 0xF), c.set.sync_word_mask = uint8_t(mask & 0xF);
    apply(c);
}

// Adds a multiplexed channel to the first 32 selection entries.
void add_mux_channel(sx_copy& c, int32_t ch) {
    // Direct inputs are available without a selection entry, and the special sources lie outside
    // the channel numbers, so neither takes up a place.
    if (ch < c.d.channel_count || ch >= sx_special_trigger) return;
    // A channel already among these entries is not added again, so repeated commands do not use up
    // the free places.
    for (int i = 0; i < 32; ++i)
        if (c.set.selected_channels[size_t(i)] == ch) return;
    for (int i = 0; i < 32; ++i)
        if (c.set.selected_channels[size_t(i)] < 0) {
            c.set.selected_channels[size_t(i)] = ch;
            return;
        }
    // Reached when all 32 entries are taken by other channels.
    raise_cmd_error_at_element("#port_nofreemux");
}

void cselect_cmd(const cmd_call&) {
    sx_copy& c = cp();
    const std::vector<int32_t> list = channel_set(c, 2, false);
    // The counter has a single source, although the names are read with the parser for lists.
    if (list.size() > 1) raise_value_too_large();
    if (done_parsing()) return;
    // CSELECT without a name releases the counter channel; the selection entry it may have used is
    // kept.
    if (list.empty()) {
        c.set.cselect_channel = -1;
        apply(c);
        return;
    }
    // A copy is kept because add_mux_channel does not report whether it had to add an entry.
    const auto before = c.set.selected_channels;
    // Done before the counter channel is stored, so that running out of free entries leaves the
    // old counter channel in place.
    add_mux_channel(c, list[0]);
    c.set.cselect_channel = list[0];
    apply(c);
    // An update that announces the changed selection is sent only if a multiplexed channel was
    // really added.
    if (before != c.set.selected_channels) sx_analyzer_send_update(c, true);
}

constexpr command_record level_keywords[] = {
    cmd_header(),
    cmd_value({"L", "LOW"}, sx_level_low), cmd_value({"H", "HIGH"}, sx_level_high),
    cmd_value({"F", "FALLING"}, sx_level_falling), cmd_value({"R", "RISING"}, sx_level_rising),
    cmd_end(),
};

void tsync_read(const cmd_call& call) {
    sx_copy& c = cp();
    const bool simple = call.rec.value != 0;
    std::vector<std::pair<int32_t, int32_t>> entries;
    // Each pass reads a group of channels and the level that belongs to the whole group, as in "a
    // b HIGH c LOW" with channel names for the letters. The limit of 64 is tested between groups,
    // so the last group may pass it.
    while (!at_end() && entries.size() < 64) {
        // Reading stops at the first word that is no channel and leaves it unread, because that
        // word is the group's level.
        const std::vector<int32_t> group = channel_set(c, 1, true);
        if (group.empty()) raise_cmd_error_at_element("##ana_noschan");
        if (args_try_keyword(level_keywords)) {
            const int32_t level = int32_t(cmd_last_match()->value);
            for (int32_t ch : group) entries.emplace_back(ch, level);
        } else {
            uint32_t value = 0, mask = 0;
            if (!pattern_arg(&value, &mask)) raise_need_keyword();
            // Bit k of the pattern belongs to the k-th channel of the group. For four channels
            // 0y10X1 makes the first HIGH, leaves out the second, and makes the third LOW and the
            // fourth HIGH. Channels past the 32nd become LOW; testing k first also keeps the shift
            // within the 32-bit word.
            for (size_t k = 0; k < group.size(); ++k) {
                if (k < 32 && ((mask >> k) & 1)) continue;
                entries.emplace_back(group[k], k < 32 && ((value >> k) & 1) ? sx_level_high : sx_level_low);
            }
        }
    }
    if (done_parsing()) return;
    // The last entry of a channel wins.
    std::vector<std::pair<int32_t, int32_t>> list;
    // A repeated channel is removed and added again at the end, so it takes the place of its last
    // mention: a HIGH, b LOW, a LOW becomes b LOW, a LOW.
    for (const auto& e : entries) {
        auto it = std::find_if(list.begin(), list.end(), [&](const auto& x) { return x.first == e.first; });
        if (it != list.end()) list.erase(it);
        list.push_back(e);
    }
    // Cuts off what a last long group brought in beyond the 64 entries the settings can hold.
    if (list.size() > 64) list.resize(64);
    // A multiplexed channel can only take part in the trigger when it is selected, so each one
    // gets its entry before the trigger list is replaced. This may raise when no entry is free.
    for (const auto& e : list) add_mux_channel(c, e.first);
    // Marks all entries unused before the new list goes in. The levels of unused entries keep
    // their old values, so a level has meaning only where its channel is set.
    c.set.tsync_channel.fill(-1);
    for (size_t i = 0; i < list.size(); ++i) {
        c.set.tsync_channel[i] = list[i].first;
        c.set.tsync_level[i] = list[i].second;
    }
    // SIMPLE makes TSYNC the only trigger source and returns the delays, the width and the count
    // to their defaults, even with an empty list. SELECT with channels switches TSYNC on and
    // PROGRAM off; with an empty list it clears the channels and leaves the sources alone.
    if (simple) {
        c.set.tselect_tsync = 1;
        c.set.tselect_async = c.set.tselect_busa = c.set.tselect_pattern = c.set.tselect_program = 0;
        c.set.trigger_predelay_mode = c.set.trigger_delay_mode = sx_delay_default;
        c.set.trigger_width = 0;
        c.set.trigger_count = 0;
    } else if (!list.empty()) {
        c.set.tselect_tsync = 1;
        c.set.tselect_program = 0;
    }
    sx_clear_hits(c);
    apply(c);
}

constexpr command_record tsync_table[] = {
    cmd_header(),
    cmd_command({"SEL", "SELECT"}, tsync_read, "sx:a.tsync.sel").param(0),
    cmd_command("SIMPLE", tsync_read, "sx:a.tsync.simple").param(1),
    cmd_end(),
};

constexpr command_record async_modes[] = {
    cmd_header(),
    cmd_value("DATA", 0, "sx:a.async.m.data"), cmd_value("CLOCK", 1, "sx:a.async.m.clock"),
    cmd_value("SYNC", 2, "sx:a.async.m.sync"), cmd_value("LONGER", 3, "sx:a.async.m.longer"),
    cmd_value("SHORTER", 4, "sx:a.async.m.shorter"), cmd_value("GLITCH+", 5, "sx:a.async.m.glitch+"),
    cmd_value("GLITCH-", 6, "sx:a.async.m.glitch-"), cmd_value("GLITCH", 7, "sx:a.async.m.glitch"),
    cmd_end(),
};

const char* async_mode_name(uint8_t m) {
    // Must stay in the order of the values in async_modes; the mask keeps the index within these
    // eight names.
    static const char* const n[] = {"DATA", "CLOCK", "SYNC", "LONGER", "SHORTER", "GLITCH+", "GLITCH-", "GLITCH"};
    return n[m & 7];
}

void async_changed(sx_copy& c) {
    sx_clear_hits(c);
    apply(c);
}

void async_mode_cmd(const cmd_call&) {
    sx_copy& c = cp();
    // Shows the mode in force before the keyword is asked for; the new one is shown again after
    // the change.
    if (cmd_executing()) msg_show_info((std::string("mode: ") + async_mode_name(c.set.async_mode)).c_str());
    args_need_keyword(async_modes);
    const uint32_t v = cmd_last_match()->value;
    if (done_parsing()) return;
    c.set.async_mode = uint8_t(v);
    msg_show_info((std::string("mode: ") + async_mode_name(c.set.async_mode)).c_str());
    async_changed(c);
}

void async_time_cmd(const cmd_call&) {
    const uint32_t type = args_value_checked(uint32_t(tm_time) | uint32_t(av_time) | uint32_t(tm_empty));
    // An empty argument sets the time to 0, whereas TWIDTH and the delay commands keep their
    // setting in that case.
    const int64_t t = (type & tm_empty) ? 0 : par_result().value.i;
    if (done_parsing()) return;
    sx_copy& c = cp();
    c.set.async_time = t;
    async_changed(c);
}

void async_pattern_cmd(const cmd_call& call) {
    uint32_t value = 0, mask = 0;
    const bool given = pattern_arg(&value, &mask);
    // Without a pattern the stored value and mask stay, and the trigger hits are not cleared
    // either.
    if (done_parsing() || !given) return;
    sx_copy& c = cp();
    // Only the low eight bits count: 0x1A5 is stored as value 0xA5 with mask 0, so every bit is
    // compared.
    if (call.rec.value) c.set.async_clock_value = value & 0xFF, c.set.async_clock_mask = mask & 0xFF;
    else c.set.async_data_value = value & 0xFF, c.set.async_data_mask = mask & 0xFF;
    async_changed(c);
}

void async_pol_cmd(const cmd_call& call) {
    const char ch = skip_blanks();
    if (ch != '+' && ch != '-') raise_syntax_error();
    ++interp().scan;
    if (done_parsing()) return;
    sx_copy& c = cp();
    // '-' is stored as 1 and '+' as 0, for the clock as for the data.
    if (call.rec.value) c.set.async_clock_pol = ch == '-' ? 1 : 0;
    else c.set.async_data_pol = ch == '-' ? 1 : 0;
    async_changed(c);
}

void async_view_cmd(const cmd_call&) {
    if (done_parsing()) return;
    sx_async_panel_open(cp());
}

// The DATA and CLOCK rows share their handlers; param 0 picks the data side, param 1 the clock
// side.
constexpr command_record async_table[] = {
    cmd_header(),
    cmd_command({"", "VIEW"}, async_view_cmd, "sx:a.async").label("  view   "),
    cmd_command({"M", "MODE"}, async_mode_cmd, "sx:a.async.m"),
    cmd_command({"T", "TIME"}, async_time_cmd, "sx:a.async.t"),
    cmd_command({"D", "DATA"}, async_pattern_cmd, "sx:a.async.d").param(0),
    cmd_command({"C", "CLOCK"}, async_pattern_cmd, "sx:a.async.c").param(1),
    cmd_command({"DPOL", "DATAPOL"}, async_pol_cmd, "sx:a.async.dpol").param(0),
    cmd_command({"CPOL", "CLOCKPOL"}, async_pol_cmd, "sx:a.async.cpol").param(1),
    cmd_end(),
};

// --- state commands ------------------------------------------------------------

void disable_cmd(const cmd_call&) {
    if (done_parsing()) return;
    sx_copy& c = cp();
    // "No probe" must not be overwritten by another state, or later commands would try to talk to
    // a probe that is not there.
    if (c.set.state == sxs_no_probe) return;
    c.set.state = sxs_disabled;
    sx_analyzer_send_state(c, 0);
    sx_set_refresh(c);
}

void off_cmd(const cmd_call&) {
    if (done_parsing()) return;
    sx_copy& c = cp();
    // Ended first so that the automatic test does not carry on after an explicit OFF; INIT and
    // TEST do the same.
    c.set.auto_test = 0;
    sx_analyzer_off(c);
}

void arm_cmd(const cmd_call&) {
    if (done_parsing()) return;
    sx_analyzer_arm(cp());
}

void force_cmd(const cmd_call& call) {
    if (done_parsing()) return;
    sx_copy& c = cp();
    if (c.set.state == sxs_no_probe) return;
    // The forced stop leaves a recording that has not been read back yet, so the next look at it
    // has to fetch it.
    c.rec.upload_needed = true;
    // Param 0 is TRIGGER, sent as state mode 2; param 1 is BREAK, sent as mode 3.
    const bool trigger = call.rec.value == 0;
    c.set.state = trigger ? sxs_triggered : sxs_break;
    sx_analyzer_send_state(c, trigger ? 2 : 3);
    sx_set_refresh(c);
}

void init_cmd(const cmd_call&) {
    if (done_parsing()) return;
    sx_copy& c = cp();
    c.set.auto_test = 0;
    sx_analyzer_init(c);
}

void test_cmd(const cmd_call&) {
    if (done_parsing()) return;
    sx_copy& c = cp();
    c.set.auto_test = 0;
    // Tested after AUTOTEST is cleared, so the automatic test ends even when there is no probe.
    if (c.set.state == sxs_no_probe) return;
    sx_analyzer_test(c);
}

void reset_cmd(const cmd_call&) {
    if (done_parsing()) return;
    sx_copy& c = cp();
    sx_init_defaults(c, 0);
}

void auto_cmd(const cmd_call& call) {
    sx_copy& c = cp();
    // The parser is given the setting itself, so nothing has to be copied back afterwards.
    uint8_t* field = call.rec.value == 0 ? &c.set.auto_arm : call.rec.value == 1 ? &c.set.auto_init : &c.set.auto_test;
    args_on_off_end(field);
    if (cmd_executing()) sx_set_refresh(c);
}

// --- logic files ------------------------------------------------------------------

void loadpld_cmd(const cmd_call&) {
    std::string name;
    args_file_name(name, file_kind_none | fname_required);
    if (done_parsing()) return;
    sx_copy& c = cp();
    const std::vector<uint8_t> bytes = file_read_whole(name, 0);
    const sx_hex_result r = sx_read_hex(bytes.data(), bytes.size());
    // Wrong checksums are only warned about and the load goes on; a bad status ends the command
    // before the probe or its record is touched.
    if (r.checksum_errors) msg_show_warning("!!wrong checksum");
    if (r.status != sx_hex_ok) raise_message(sx_hex_message(r.status));
    // Cleared before probe_start runs, so that start-up is not asked to load its own image as
    // well.
    c.id.load_image_at_start = false;
    // Tries to find the probe once when none is known, and gives up without an error if there is
    // still none.
    if (c.id.module_address == -1) probe_start(c, 0);
    if (c.id.module_address == -1) return;
    // After a failed load the probe counts as absent: the address and the state are both reset,
    // because some commands test the one and some the other.
    if (!probe_load_image(c, r.image.data(), r.image.size())) {
        c.id.module_address = -1;
        c.set.state = sxs_no_probe;
        return;
    }
    // Started again because the facts about the probe have to be found anew with the loaded logic.
    if (probe_start(c, 0)) {
        // Has to come before apply, which sends no update while the state is "no probe".
        if (c.set.state == sxs_no_probe) c.set.state = sxs_disabled;
        apply(c);
        sx_analyzer_init(c);
    }
}

void pload_cmd(const cmd_call&) {
    std::string name;
    args_file_name(name, file_kind_none | fname_required);
    if (done_parsing()) return;
    sx_copy& c = cp();
    const std::vector<uint8_t> bytes = file_read_whole(name, 0);
    if (c.id.module_address == -1) return;
    sx_request r(sxr_block40, 4096);
    // Always one block of 4096 bytes, whatever the length of the file; bytes beyond that are not
    // sent.
    r.put32(sxq_p2, 4096);
    // A shorter file leaves the rest of the block zero.
    std::copy(bytes.begin(), bytes.begin() + long(std::min<size_t>(bytes.size(), 4096)), r.data());
    sx_send(c.bus, c.id.module_address, r, uint32_t(r.bytes.size()));
}

// --- trigger program ------------------------------------------------------------------

void program_cmd(const cmd_call& call) { sx_timing_program(cp(), call.rec.value == 1); }

}  // namespace

// The param() of a row reaches its handler as call.rec.value, which is how one handler serves
// pairs such as TDELAY and TPREDELAY, so a row and its handler must be changed together.
constexpr command_record sx_analyzer_table_rows[] = {
    cmd_header(),
    cmd_command({"", "STATE"}, state_cmd, "sx:a.").param(0),
    cmd_command({"TV", "TVIEW"}, state_cmd, "sx:a.").param(1).no_softkey(),
    cmd_command({"M", "MODE"}, mode_cmd, "sx:a.m"),
    cmd_command("SIZE", size_cmd, "sx:a.size"),
    cmd_command({"SEL", "SELECT"}, select_cmd, "sx:a.sel"),
    cmd_command({"R", "RATE"}, rate_cmd, "sx:a.r"),
    cmd_command({"SC", "SYNCCLOCK"}, syncclock_cmd, "sx:a.sc"),
    cmd_command({"CSEL", "CSELECT"}, cselect_cmd, "sx:a.cs"),
    cmd_group("ASYNC", async_table, "sx:a.async"),
    cmd_group("TSYNC", tsync_table, "sx:a.tsync"),
    cmd_command({"TS", "TSELECT"}, tselect_cmd, "sx:a.ts"),
    cmd_command({"TW", "TWIDTH"}, twidth_cmd, "sx:a.tw"),
    cmd_command({"TC", "TCOUNT"}, tcount_cmd, "sx:a.tc"),
    cmd_command({"TD", "TDELAY"}, tdelay_cmd, "sx:a.td").param(0),
    cmd_command({"TPD", "TPREDELAY"}, tdelay_cmd, "sx:a.tpd").param(1),
    cmd_command({"TO", "TOUT"}, tout_cmd, "sx:a.to"),
    cmd_command({"DIS", "DISABLE"}, disable_cmd, "sx:a.dis"),
    cmd_command("OFF", off_cmd, "sx:a.off"),
    cmd_command({"A", "ARM"}, arm_cmd, "sx:a.a"),
    cmd_command("TRIGGER", force_cmd, "sx:a.trigger").param(0),
    cmd_command({"B", "BREAK"}, force_cmd, "sx:a.b").param(1),
    cmd_command({"I", "INIT"}, init_cmd, "sx:a.i"),
    cmd_command("TEST", test_cmd, "sx:a.test"),
    cmd_command({"AA", "AUTOARM"}, auto_cmd, "sx:a.aa").param(0),
    cmd_command({"AI", "AUTOINIT"}, auto_cmd, "sx:a.ai").param(1),
    cmd_command({"ATEST", "AUTOTEST"}, auto_cmd, "sx:a.atest").param(2),
    cmd_command({"RES", "RESET"}, reset_cmd, "sx:a.res"),
    cmd_command("LOADPLD", loadpld_cmd, "sx:a.loadpld").no_softkey(),
    cmd_command("PLOAD", pload_cmd, "emu:a.res").no_softkey(),
    cmd_command({"P", "PROGRAM"}, program_cmd, "sx:a.p").param(0),
    cmd_command({"RP", "REPROGRAM"}, program_cmd, "sx:a.rp").param(1),
    cmd_include(sxta_service_commands),
    cmd_include(sx_timing_view_rows),
    cmd_include(sx_list_rows),
    cmd_include(sx_search_rows),
    cmd_include(sx_stat_rows),
    cmd_include(sx_protocol_rows),
    cmd_include(sx_record_view_rows),
    cmd_include(sx_file_rows),
    cmd_end(),
};

// The table has internal linkage as a constexpr object, so other files reach it through this
// function.
const command_record* sx_analyzer_rows() { return sx_analyzer_table_rows; }

// Gives other files access to the CSELECT handler, which is local to this one; the same parsing
// and preview rules apply.
void sx_cselect_command(const cmd_call& call) { cselect_cmd(call); }

}  // namespace ksx
