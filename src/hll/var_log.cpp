/*
 * Evaluates lists of expressions and draws their values side by side into one line of cells, which
 * goes to a message area, the message line or a script file. The logging command parses everything
 * first, then replaces the state in h.log: a context and format per item, the flags and the time
 * marks. Events then reach var_log_sample, which asks sample_due, lets draw_items evaluate and
 * render, and writes the line. The print and write commands share print_line, which uses temporary
 * contexts and leaves h.log alone. The format, current context and output state are shared, so
 * they are put back after use.
 */
#include "hll/var_log.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "base/scaled_fmt.h"
#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "core/timing.h"
#include "debug/debugger_state.h"
#include "debug/link_request.h"
#include "debug/target_memory.h"
#include "debug/target_state.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "files/file_layer.h"
#include "hll/hll_context.h"
#include "hll/hll_entry.h"
#include "hll/hll_value.h"
#include "hll/var_format.h"
#include "hll/var_item.h"
#include "hll/var_render.h"
#include "screen/area.h"
#include "screen/win_output.h"
#include "script/area_commands.h"
#include "script/script_engine.h"
#include "script/script_io.h"

namespace ksx {

namespace {

// With no trigger bit set, the log samples when the target stops. The second flag bit is set
// together with the first and adds the redraw in var_log_sample.
enum var_log_flag : uint32_t {
    log_changes = 0x1,
    log_on_flag = 0x2,
    log_on_flag2 = 0x4,
    log_on_time = 0x8,
    log_on_spot = 0x10,
};

enum log_option : int {
    opt_on_break = 1,
    opt_on_spot,
    opt_on_flag,
    opt_on_flag2,
    opt_on_time,
    opt_timestamp,
    opt_changes,
    opt_area,
};

// TI, TIMESTAMP and TS give the same option number, which is what read_options switches on.
constexpr command_record log_options[] = {
    cmd_header(),
    cmd_value("ONBREAK", opt_on_break, "emu:v.log"),
    cmd_value("ONSPOT", opt_on_spot, "emu:v.log"),
    cmd_value("ONFLAG", opt_on_flag, "emu:v.log"),
    cmd_value("ONFLAG2", opt_on_flag2, "emu:v.log"),
    cmd_value("ONTIME", opt_on_time, "emu:v.log"),
    cmd_value({"TI", "TIMESTAMP"}, opt_timestamp, "emu:v.log"),
    cmd_value({"TS", "TS"}, opt_timestamp, "emu:v.log"),
    cmd_value({"C", "CHANGES"}, opt_changes, "emu:v.log"),
    cmd_value("AREA", opt_area, "emu:v.log"),
    cmd_end(),
};

// Time values count 12,800,000 units a millisecond.
constexpr int64_t time_units_per_ms = 12'800'000;
// The flag-memory bytes of a write, and those that say "no flag here".
constexpr uint8_t flag_write_mark = 0x2;
constexpr uint8_t flag_absent = 0xFF;
constexpr uint8_t flag_absent_too = 0xFE;
// ONFLAG2 repeats a sample at most this many times when the variables were
// written while it was drawn.
constexpr int flag2_repeats = 3;
// The column-separator glyph between time stamps and items.
constexpr window_cell separator_glyph = 0x10;

using parsed_item = var_expression_argument;

// The options of the command being parsed.
struct parsed_options {
    uint32_t flags = 0;
    // In time mode zero, which an empty time argument also gives, makes every poll of the running
    // target due.
    uint32_t interval_ms = 0;
    int area = 0;
    bool timestamps = false;
};

// The hook is called on a change of state alone, so callers may repeat a request freely. Without a
// hook the state is still recorded.
void polling(hll_state& h, bool on) {
    if (h.log.polling == on) return;
    if (h.services.log_polling) h.services.log_polling(on);
    h.log.polling = on;
}

// Both flag triggers need a debugger with flag memory; read_options raises the locked-command
// error otherwise.
bool flag_options_offered(const hll_state& h) { return h.debugger && flag_memory_present(*h.debugger); }

// Trigger options replace one another, so the last one given takes effect, while CHANGES and
// TIMESTAMP add up. For example, /ONFLAG /CHANGES /ONSPOT ends with log_changes and log_on_spot.
parsed_options read_options(hll_state& h) {
    parsed_options o;
    interp_state& st = interp();
    while (skip_blanks() == '/') {
        ++st.scan;
        args_need_keyword(log_options);
        switch (int(cmd_last_match()->value)) {
            // Break logging has no bit of its own: clearing the other triggers selects it.
            case opt_on_break: o.flags &= ~(log_on_flag | log_on_flag2 | log_on_time | log_on_spot); break;
            case opt_on_spot:
                o.flags = (o.flags & ~(log_on_flag | log_on_flag2 | log_on_time)) | log_on_spot;
                break;
            case opt_on_flag:
                if (!flag_options_offered(h)) raise_command_locked();
                o.flags = (o.flags & ~(log_on_flag2 | log_on_time | log_on_spot)) | log_on_flag;
                break;
            case opt_on_flag2:
                if (!flag_options_offered(h)) raise_command_locked();
                // Both bits are needed, as sample_due and the polling decision test log_on_flag
                // alone.
                o.flags = (o.flags & ~(log_on_time | log_on_spot)) | log_on_flag | log_on_flag2;
                break;
            case opt_on_time: {
                const uint32_t type = args_value_checked(av_time);
                int64_t ms = 0;
                // The division drops fractions of a millisecond: 19,200,000 units give 1 ms.
                if (type != tm_empty) ms = par_result().value.i / time_units_per_ms;
                // The interval is kept in 32 bits, so negative and larger values are refused
                // before the cast could wrap them.
                if (ms < 0 || ms > int64_t(0xFFFFFFFFu)) raise_cmd_error_at_element("##cbf_valtoolarge");
                o.interval_ms = uint32_t(ms);
                o.flags = (o.flags & ~(log_on_flag | log_on_flag2)) | log_on_time;
                break;
            }
            case opt_timestamp: o.timestamps = true; break;
            case opt_changes: o.flags |= log_changes; break;
            case opt_area: {
                const int area = area_parse_name();
                // A negative result of the name parser falls back to area 0.
                o.area = area < 0 ? 0 : area;
                break;
            }
            default: break;
        }
    }
    return o;
}

// --- drawing a line of cells ------------------------------------------------------------

class line_cells {
public:
    // Cells that nothing writes keep this blank with its attribute, so gaps look like the rest of
    // the line.
    explicit line_cells(window_cell blank) : blank_(blank) { std::fill(std::begin(cells_), std::end(cells_), blank); }

    // Text past the last cell is dropped without an error. The cast to uint8_t keeps characters
    // above 127 from spreading sign bits into the attribute.
    void text(const char* s, int n, window_cell attribute) {
        for (int i = 0; i < n && column_ < var_log_line_cells; ++i)
            cells_[column_++] = attribute | uint8_t(s[i]);
    }
    void text(const std::string& s, window_cell attribute) { text(s.data(), int(s.size()), attribute); }
    void cell(window_cell c) {
        if (column_ < var_log_line_cells) cells_[column_++] = c;
    }
    // The renderer draws from the current column; the column it reached
    // follows. On a throw the output is put back and what was drawn stays.
    template <class Draw>
    void render(Draw draw) {
        // The renderer draws through the shared output state, so that state is pointed at cells_
        // for the call and put back on both ways out.
        const win_output_state saved = output();
        win_select_line_buffer(cells_, var_log_line_cells);
        out_position(column_, 0);
        try {
            draw();
        } catch (...) {
            // The clamp keeps column_ from moving back and from passing the buffer: a renderer
            // that starts at 4090 and reports 4200 leaves 4096.
            column_ = std::clamp(output().column, column_, var_log_line_cells);
            output() = saved;
            throw;
        }
        column_ = std::clamp(output().column, column_, var_log_line_cells);
        output() = saved;
    }
    // From `column` on the line is blank again.
    void cut(int column) {
        // Blanking up to the end matters, since a shorter text written next would otherwise leave
        // remains of the removed one.
        for (int i = column; i < var_log_line_cells; ++i) cells_[i] = blank_;
        column_ = std::min(column_, column);
    }
    int column() const { return column_; }
    int length() const { return std::min(column_, var_log_line_cells - 1); }
    const window_cell* data() const { return cells_; }
    std::string characters() const {
        std::string s;
        // The low byte of a cell is the character; the attribute bits above it are dropped.
        for (int i = 0; i < length(); ++i) s += char(cells_[i] & 0xFF);
        return s;
    }

private:
    window_cell cells_[var_log_line_cells];
    window_cell blank_;
    int column_ = 0;
};

// Callers run var_load_plain_attributes before they ask for this colour.
window_cell var_colour(const hll_state& h) { return window_cell(h.render.attributes[var_attr_normal]); }

// The value's bytes when it is small enough to compare (else empty).
bool small_value_bytes(hll_state& h, hll_value* v, std::vector<uint8_t>& out) {
    // Cleared first, so a false return leaves no bytes of an earlier value. Sizes from 1 to 127
    // pass; 128 is already too large.
    out.clear();
    if (!v || v->size <= 0 || v->size >= var_log_small_value) return false;
    const uint8_t* b = hll_value_bytes(h, v, 0, v->size);
    if (!b) return false;
    out.assign(b, b + v->size);
    return true;
}

// --- flag memory ---------------------------------------------------------------------------

// Whether a small item in target memory was written since its marks were
// last seen: the first available flag byte with the write mark decides.
bool item_written(hll_state& h, var_log_item& item) {
    if (!h.debugger || !item.context) return false;
    var_format_guard keep_format(h);
    h.formats.current = item.format;
    h.formats.current.open = var_open_no_effects;
    hll_context_guard current(h, *item.context);
    try {
        hll_context_clear(h);
        hll_value* v = hll_evaluate_text(h);
        // The size test also keeps the read below within the flags buffer. A value that is not in
        // memory counts as not written.
        if (v->location != hll_loc_memory || v->size <= 0 || v->size >= var_log_small_value) return false;
        address_value a{};
        a.kind = adr_kind_std;
        a.offset = v->address.offset + uint32_t(v->offset);
        a.mode = v->address.access_class;
        uint8_t flags[var_log_small_value];
        if (emu_read_flag_bytes(*h.debugger, flags, a, uint32_t(v->size)) != link_result_done) return false;
        for (int i = 0; i < v->size; ++i) {
            // Bytes FF 02 give true and 00 02 give false, because the first byte that is neither
            // absent value decides. If all are absent, the loop runs out and the answer is false.
            if (flags[i] == flag_absent || flags[i] == flag_absent_too) continue;
            return (flags[i] & flag_write_mark) != 0;
        }
    } catch (const hll_error&) {
    }
    // Also reached after an evaluation error: an item that can't be evaluated triggers no sample.
    return false;
}

bool any_item_written(hll_state& h) {
    bool written = false;
    // The call stands left of the ||, so the marks of every item are read even after one was found
    // written. The other order would skip the remaining items.
    for (var_log_item& item : h.log.items) written = item_written(h, item) || written;
    return written;
}

// --- one line ---------------------------------------------------------------------------------

bool target_running(const hll_state& h) { return h.debugger && h.debugger->target.run_state != run_stopped; }

// Whether the event makes a sample due (steps 1 and 2 of a sample).
bool sample_due(hll_state& h, int event, uint32_t now) {
    // The order of the tests gives the time trigger precedence over the flag trigger, and that one
    // over the spot trigger.
    var_log_state& log = h.log;
    if (event == var_log_started) {
        // In time mode the stamps count from the start of the target, and the first line after it
        // has no distance to an earlier line.
        if (log.flags & log_on_time) {
            log.start_tick = now;
            log.logged_before = false;
        }
        return false;
    }
    // Without this test, a spot point would make flag mode read the marks as on any other event.
    if (event == var_log_spot && !(log.flags & log_on_spot)) return false;
    if (log.flags & log_on_time) {
        if (event == var_log_immediate) return true;
        if (event == var_log_poll) {
            // Polls of a stopped target give nothing, since the stop has an event of its own.
            if (!target_running(h)) return false;
            // The signed difference survives the wrap of the 32-bit tick: with now at 5 and
            // next_due at 0xFFFFFFF0 it is 21, so the sample is due.
            if (log.next_due_set && int32_t(now - log.next_due) < 0) return false;
            // Counted from now and not from the missed time, so late polls aren't made up for:
            // with 100 ms and a poll at 130, the next sample is due at 230.
            log.next_due = now + log.interval_ms;
            log.next_due_set = true;
            return true;
        }
        if (event == var_log_stopped) {
            // One sample after the target stopped.
            log.next_due_set = false;
            // With next_due_set cleared, the first poll after the next start samples at once.
            return true;
        }
        return false;
    }
    if (log.flags & log_on_flag) {
        if (event == var_log_immediate) return true;
        // Polls, stops and spot points that get this far all depend on the marks alone.
        return any_item_written(h);
    }
    if (log.flags & log_on_spot) return event == var_log_immediate || event == var_log_spot;
    return event == var_log_immediate || event == var_log_stopped;
}

void stamp(line_cells& line, int64_t ms, window_cell attribute) {
    char buf[32];
    // The product needs 64 bits: 250 ms are already 3,200,000,000 units.
    const int n = format_time10(buf, ms * time_units_per_ms);
    line.text(buf, n, attribute);
}

void separator(line_cells& line, window_cell attribute) {
    line.text(" ", 1, attribute);
    line.cell(attribute | separator_glyph);
    line.text(" ", 1, attribute);
}

// The items' values; whether any of them changed (every item counts as
// changed without CHANGES).
bool draw_items(hll_state& h, line_cells& line) {
    var_log_state& log = h.log;
    const window_cell attribute = var_colour(h);
    // Starting from true without CHANGES makes the caller write every sample that is due.
    bool changed = !(log.flags & log_changes);
    for (size_t i = 0; i < log.items.size(); ++i) {
        var_log_item& item = log.items[i];
        if (i) separator(line, attribute);
        var_format_guard keep_format(h);
        h.formats.current = item.format;
        h.formats.current.open = var_open_plain;
        h.formats.current.spotlight = 0;
        const int item_column = line.column();
        // An item whose context has no heap is not evaluated. It keeps its place in the line and
        // has no effect on changed.
        if (!item.context || !item.context->heap) {
            line.text(std::string(item.context ? item.context->text : "") + " = ?", attribute);
            continue;
        }
        hll_context_guard current(h, *item.context);
        try {
            hll_context_clear(h);
            hll_value* v = hll_evaluate_text(h);
            h.current->result = v;
            std::vector<uint8_t> now;
            const bool small = small_value_bytes(h, v, now);
            if (log.flags & log_changes) {
                // A first value, a value too large to compare and differing bytes all count as a
                // change. So a value of 128 bytes or more passes the CHANGES filter at each
                // sample.
                if (!item.has_previous || !small || now != item.previous) changed = true;
                item.previous = std::move(now);
                // False for a large value, whose stored bytes are empty and must not be compared
                // next time.
                item.has_previous = small;
            }
            line.render([&] { var_render_context_line(h, *item.context, 0); });
        } catch (const hll_error& e) {
            // Drops what the renderer drew of this item, but keeps the separator before it.
            line.cut(item_column);
            // Access errors of the emulator (keys "#e..."), else the text.
            if (e.key && e.key[0] && e.key[1] == 'e') line.text("access error", attribute);
            else line.text(std::string(item.context->text) + " = ?", attribute);
            // A failing evaluation is a change just after a good value. When it fails again,
            // has_previous is already false and the item no longer asks for a line.
            if (log.flags & log_changes) changed = changed || item.has_previous;
            item.has_previous = false;
        }
    }
    return changed;
}

}  // namespace

// --- the sample -------------------------------------------------------------------------------

int var_log_sample(hll_state& h, int event) {
    var_log_state& log = h.log;
    if (log.items.empty()) return 0;
    // One tick value serves the due test, both stamps and last_tick, so they agree however long
    // the drawing takes.
    const uint32_t now = ticks_ms();
    if (!sample_due(h, event, now)) return 0;
    var_format_guard keep_format(h);
    // Has to come before var_colour, which reads the attributes.
    var_load_plain_attributes(h);
    const window_cell attribute = var_colour(h);
    // Rounds 0 to 2 may be repeated and round 3 is written as it is, so a line is drawn four times
    // at most. Each round starts with an empty line.
    for (int round = 0;; ++round) {
        line_cells line(attribute | ' ');
        if (log.timestamps) {
            // The unsigned 32-bit difference stays right across a wrap of the tick and is never
            // negative.
            stamp(line, int64_t(uint32_t(now - log.start_tick)), attribute);
            separator(line, attribute);
            if (log.logged_before) stamp(line, int64_t(uint32_t(now - log.last_tick)), attribute);
            else line.text("          ", 10, attribute);
            separator(line, attribute);
        }
        const bool changed = draw_items(h, line);
        // last_tick is left alone here, so the second stamp measures the distance to the last line
        // written, not to the last sample. The command's own sample is written even without a
        // change.
        if (!changed && event != var_log_immediate) return 0;
        // ONFLAG2: variables written while the line was drawn draw it again.
        if ((log.flags & log_on_flag2) && round < flag2_repeats && any_item_written(h)) continue;
        area_write_line(log.area, line.data(), line.length());
        log.last_tick = now;
        log.logged_before = true;
        return 1;
    }
}

// Polling ends before the items go. The flags stay, but var_log_sample returns at once for an
// empty list.
void var_log_stop(hll_state& h) {
    var_log_state& log = h.log;
    polling(h, false);
    log.items.clear();
}

// --- the commands ---------------------------------------------------------------------------

void var_log_command(hll_state& h, const cmd_call&) {
    // The expressions and options are parsed before the old log is touched, so a syntax error or a
    // preview leaves a running log as it was.
    var_format_guard keep_format(h);
    std::vector<parsed_item> parsed = var_read_expressions(h, true);
    const parsed_options options = read_options(h);
    if (args_end() == exec_preview) return;
    var_log_stop(h);
    var_log_state& log = h.log;
    log.flags = 0;
    log.area = 0;
    log.timestamps = false;
    log.logged_before = false;
    log.next_due_set = false;
    if (parsed.empty()) return;
    bool error_shown = false, memory_shown = false;
    // Sized once, so the references to items taken in the loop stay valid.
    log.items.resize(parsed.size());
    for (size_t i = 0; i < parsed.size(); ++i) {
        var_log_item& item = log.items[i];
        item.format = parsed[i].format;
        item.context = hll_make_owned_context();
        // The added one copies the terminating zero.
        std::memcpy(item.context->text, parsed[i].text.c_str(), parsed[i].text.size() + 1);
        item.context->format = item.format;
        hll_context_guard current(h, *item.context);
        h.formats.current = item.format;
        h.formats.current.open = var_open_plain;
        // The item stays in the list and the loop goes on. Setting error_shown also holds back the
        // messages of later items and the first sample.
        if (!hll_init_context(h)) {
            if (!memory_shown) msg_show_out_of_memory();
            memory_shown = true;
            error_shown = true;
            continue;
        }
        try {
            // A trial evaluation reports mistakes while the command is still on the line. An item
            // that fails is kept and evaluated again at each sample.
            h.current->result = hll_evaluate_text(h);
        } catch (const hll_error&) {
            if (!error_shown) {
                // The mark on the failing character of this item.
                interp_state& st = interp();
                const int saved = st.scan;
                // The scan position is borrowed to place the mark: an item that starts at 10 with
                // an error offset of 3 marks 14. It is put back afterwards.
                st.scan = parsed[i].start + h.error.offset + 1;
                hll_print_stored_error(h);
                st.scan = saved;
            }
            error_shown = true;
        }
    }
    log.flags = options.flags;
    log.interval_ms = options.interval_ms;
    log.area = options.area;
    log.timestamps = options.timestamps;
    log.start_tick = options.timestamps ? ticks_ms() : 0;
    log.last_tick = 0;
    // Time mode leaves the first line to the polls, and after an error the message isn't followed
    // by a line.
    if (!error_shown && !(log.flags & log_on_time)) var_log_sample(h, var_log_immediate);
    // Stops and spot points arrive as events of their own, so those modes do without the poll
    // hook.
    if (log.flags & (log_on_flag | log_on_time)) polling(h, true);
}

namespace {

// The one line of Var.PRINT and Var.WRITE: each item in a temporary
// context; an evaluation error comes back as the evaluator's message with
// the mark on that item, and nothing is written.
void print_line(hll_state& h, const std::vector<parsed_item>& items, line_cells& line) {
    var_load_plain_attributes(h);
    for (size_t i = 0; i < items.size(); ++i) {
        var_format_guard keep_format(h);
        // The context is declared before its owner and the guard, so it outlives both: destruction
        // runs in the opposite order.
        auto context = std::make_unique<hll_expression_context>();
        std::memcpy(context->text, items[i].text.c_str(), items[i].text.size() + 1);
        context->format = items[i].format;
        hll_context_owner owner(*context);
        hll_context_guard current(h, *context);
        h.formats.current = items[i].format;
        h.formats.current.open = var_open_plain;
        h.formats.current.spotlight = 0;
        if (!hll_init_context(h)) {
            msg_show_out_of_memory();
            raise_abort();
        }
        if (i) line.text(" ", 1, var_colour(h));
        try {
            hll_value* v = hll_evaluate_text(h);
            h.current->result = v;
            line.render([&] { var_render_context_line(h, *context, 0); });
        } catch (const hll_error&) {
            hll_rethrow_error(h, items[i].start);
            // Raised without a stored key: the evaluator showed nothing.
            raise_abort();
        }
    }
}


}  // namespace

void var_print_command(hll_state& h, const cmd_call&) {
    var_format_guard keep_format(h);
    const std::vector<parsed_item> items = var_read_expressions(h, false);
    if (args_end() == exec_preview) return;
    auto line = std::make_unique<line_cells>(window_cell(' '));
    print_line(h, items, *line);
    const int area = areas().selected;
    // Area 0 or a number outside the table goes to the message line instead of an area.
    if (area == 0 || area >= areas().count) {
        msg_show_drawn(line->data(), line->length(), msg_class_info);
    } else {
        area_write_line(area, line->data(), line->length());
    }
}

void var_write_command(hll_state& h, const cmd_call&) {
    const int slot = script_file_number();
    var_format_guard keep_format(h);
    const std::vector<parsed_item> items = var_read_expressions(h, false);
    if (args_end() == exec_preview) return;
    file_handle* file = script_state().files[slot];
    // Checked before the expressions are evaluated, so a closed file costs no access to the
    // target.
    if (!file || !file_is_open(file)) raise_message("#pra_filenopen");
    auto line = std::make_unique<line_cells>(window_cell(' '));
    print_line(h, items, *line);
    // A file takes characters alone, so the attributes of the cells are left behind.
    const std::string text = line->characters();
    if (file_write_line(file, text.c_str()) < 0) file_error_report(FILE_ABORT_ALL, file_get_name(file));
}

}  // namespace ksx
