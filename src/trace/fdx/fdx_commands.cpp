// The FDX commands: channels, attached files and pipes, the access method,
// the trace settings, recordings, the state and channel windows.
#include "trace/fdx/fdx_commands.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "base/bytes.h"
#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/input_queue.h"
#include "core/message.h"
#include "core/timing.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "files/file_layer.h"
#include "files/host_files.h"
#include "screen/win_output.h"
#include "screen/window.h"

namespace ksx {

namespace {

constexpr const char* key_no_channel = "##emu_nosuchfdx";
constexpr const char* key_overflow = "#emu_fdxoverflow";

fdx_state& fx(trace_store& t) { return t.fdx; }

// --- windows --------------------------------------------------------------------------------

constexpr window_cell attr_plain = 0x0000;

void put_row(int y, const std::string& text) {
    out_attribute(attr_plain);
    out_position(0, y);
    out_text(text.data(), int(text.size()));
    win_clear_to_eol(attr_plain | ' ');
}
std::string choice(const char* label, bool on) { return std::string(on ? "(x) " : "( ) ") + label + "  "; }
std::string check(const char* label, bool on) { return std::string(on ? "[x] " : "[ ] ") + label + "  "; }

std::string history_text(const char* h) {
    std::string s(h, fdx_history_length);
    for (char& c : s) c = c == char(10) ? '*' : ' ';
    return s;
}

// A fill bar in 200ths: any amount shows at least 1, a buffer not quite
// full at most 199.
int fill_bar(uint64_t used, uint64_t size) {
    if (used == 0) return 0;
    if (size == 0) return 200;
    if (used >= size) return 200;
    int64_t v = int64_t(used * 200 / size);
    if (v < 1) v = 1;
    if (v > 199) v = 199;
    return int(v);
}

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

struct channel_view {
    trace_store* store;
    uint32_t offset;
};

int channel_draw(window_record* w) {
    const channel_view& v = *static_cast<channel_view*>(w->priv);
    fdx_state& f = fx(*v.store);
    fdx_channel* c = fdx_find_channel(f, v.offset);
    win_select_region(region_scroll_all);
    int y = 0;
    if (c) {
        fdx_file_pump(f, *c);
        c->redraw = false;
        fdx_ring_stats(*c);
        const uint32_t u = fdx_marker_unit(f.target);
        put_row(y++, std::string(c->direction ? "in-channel   " : "out-channel  ") +
                         choice("DISableChannel", !c->enable) + choice("ENableChannel", c->enable != 0));
        put_row(y++, "commands     CLEAR");
        put_row(y++, std::string("method       ") + fdx_method_name(c->method));
        if (!(c->method & fmb_debug_channel))
            put_row(y++, "address      " + hex(c->address.offset) + "--" + hex(c->address.offset + c->size - 1));
        const int host_bar = fill_bar(uint64_t(c->ring.buffered_bytes) + 2ull * c->ring.buffered_records, c->ring.size);
        put_row(y++, "hostfifo     " + history_text(c->history[fh_taken]) + " " + history_text(c->history[fh_overflow]) +
                         " " + std::to_string(host_bar / 2) + "%  used " + std::to_string(c->ring.buffered_bytes) +
                         " of " + std::to_string(c->ring.size) + " (" + std::to_string(c->ring.buffered_records) +
                         "packets)  done " + std::to_string(c->ring.taken_bytes) + " (" +
                         std::to_string(c->ring.taken_records) + "packets)");
        const uint64_t pending = uint64_t(u) * c->period_records + c->period_bytes;
        const int target_bar = c->data_size ? fill_bar(pending, c->data_size) : (pending ? 200 : 0);
        std::string used = c->data_size ? "  used " + std::to_string(c->period_bytes) + " of " +
                                              std::to_string(c->data_size) + " (" +
                                              std::to_string(c->period_records) + "packets)"
                                        : std::string();
        put_row(y++, "targetfifo   " + history_text(c->history[fh_activity]) + " " + history_text(c->history[fh_lost]) +
                         " " + std::to_string(target_bar / 2) + "%" + used + "  done " +
                         std::to_string(c->total_bytes) + " (" + std::to_string(c->total_records) + "packets)");
        put_row(y++, "File / Pipe  " + check("File", c->file != nullptr) + check("Pipe", c->pipe >= 0) + c->name +
                         (c->direction ? "  block " + std::to_string(c->block_size) : std::string()));
    } else {
        put_row(y++, "channel closed");
    }
    out_attribute(attr_plain);
    out_position(0, y);
    win_clear_to_region_bottom();
    w->content_height = y;
    w->content_width = 100;
    return 1;
}

void channel_close(window_record* w) {
    const channel_view& v = *static_cast<channel_view*>(w->priv);
    fdx_state& f = fx(*v.store);
    if (fdx_channel* c = fdx_find_channel(f, v.offset)) {
        c->window = nullptr;
        fdx_channel_destroy(f, *c);
    }
}

void open_channel_window(trace_store& t, fdx_channel& c) {
    window_record* w = win_open(wo_text8, 0, 0, 0, 0, sizeof(channel_view));
    if (!w) return;
    *static_cast<channel_view*>(w->priv) = {&t, c.address.offset};
    if (c.opened_by_peer) w->title = "FDX Channel";
    w->on_draw = channel_draw;
    w->on_close = channel_close;
    w->update_flags |= wu_live;
    c.window = w;
    channel_draw(w);
    win_output_done();
}

int state_draw(window_record* w) {
    trace_store& t = **static_cast<trace_store**>(w->priv);
    fdx_state& f = fx(t);
    fdx_trace_state(f.live, nullptr);
    win_select_region(region_scroll_all);
    int y = 0;
    const int8_t s = f.state;
    put_row(y++, "state    " + choice("DISable", s == fts_disabled) + choice("OFF", s == fts_off) +
                     choice("Arm", s == fts_armed) + choice("trigger", s == fts_trigger) + choice("break", s == fts_break));
    put_row(y++, "commands RESet  Init  TEST  List  " + check("AutoArm", f.auto_arm) + check("AutoInit", f.auto_init) +
                     check("AutoTEST", f.auto_test != 0));
    const uint32_t number = f.wrapped ? f.size : f.count;
    std::string used = "used     " + std::to_string(int64_t(f.last) - f.first + 1) + " (" +
                       std::to_string(fill_bar(number, f.size) / 2) + "%)   SIZE " + std::to_string(f.size);
    if (f.trace_channel && !(f.trace_channel->method & fmb_debug_channel))
        used += "   TC " + hex(f.trace_channel->address.offset) + "--" +
                hex(f.trace_channel->address.offset + f.trace_channel->size - 1);
    put_row(y++, used);
    put_row(y++, std::string("method   ") + fdx_method_name(f.settings.method));
    put_row(y++, "Mode     " + choice("Fifo", !f.stack) + choice("Stack", f.stack != 0) + check("Compress", f.compress));
    if (f.trace_channel)
        put_row(y++, "activity " + history_text(f.trace_channel->history[fh_activity]) + " " +
                         history_text(f.trace_channel->history[fh_lost]));
    put_row(y++, "TimeStamp " + choice("OFF", f.timestamp == fti_off) + choice("Up", f.timestamp == fti_up) +
                     choice("Down", f.timestamp == fti_down) + "Rate " + std::to_string(f.rate));
    out_attribute(attr_plain);
    out_position(0, y);
    win_clear_to_region_bottom();
    w->content_height = y;
    w->content_width = 80;
    return 1;
}

void open_state_window(trace_store& t) {
    window_record* w = win_open(wo_text8, 0, 0, 0, 0, sizeof(trace_store*));
    if (!w) return;
    *static_cast<trace_store**>(w->priv) = &t;
    w->on_draw = state_draw;
    w->update_flags |= wu_live;
    state_draw(w);
    win_output_done();
}

// --- arguments ----------------------------------------------------------------------------

void show_method(const fdx_state& f) {
    std::string s = "protocol: ";
    if (f.settings.method == fdx_buffer_c)
        s += "BUFFERC(PC=" + hex(f.settings.callout) + ")";
    else
        s += fdx_method_name(f.settings.method);
    msg_show_command_info(s.c_str());
}

// The channel an address names (the debug-data-channel methods key the
// out-channel 0 and the in-channel 1). Null when no address was given.
bool channel_address(const fdx_state& f, uint32_t* offset, int direction_for_dcc) {
    if (f.settings.method & fmb_debug_channel) {
        if (direction_for_dcc < 0) return false;
        *offset = uint32_t(direction_for_dcc);
        return true;
    }
    const uint32_t type = args_value_checked(av_address | tm_empty);
    if (!(type & tm_address)) return false;
    *offset = par_result().value.adr.offset;
    return true;
}

fdx_channel& need_channel(fdx_state& f, uint32_t offset) {
    fdx_channel* c = fdx_find_channel(f, offset);
    if (!c) raise_cmd_error(key_no_channel);
    return *c;
}

// A buffer argument: an address range, or a symbol whose range is taken.
struct buffer_argument {
    address_value start{};
    uint32_t size = 0;
};

buffer_argument read_buffer(trace_store& t, const cmd_call& call) {
    fdx_state& f = fx(t);
    buffer_argument b;
    if (f.settings.method & fmb_debug_channel) return b;
    interp_state& in = call.interp;
    skip_blanks();
    const size_t from = in.scan;
    const uint32_t type = args_value_checked(av_address | av_addressrange | av_to_addressrange | tm_empty);
    const expr_value& v = par_result().value;
    if (type & tm_addressrange) {
        b.start = v.adrr.elemente[0];
        const uint32_t end = v.adrr.elnumber > 1 ? v.adrr.elemente[1].offset : b.start.offset;
        b.size = end >= b.start.offset ? end - b.start.offset + 1 : 0;
    } else if (type & tm_address) {
        b.start = v.adr;
        // The same text as a symbol name: its whole range.
        std::string word(in.buffer + from, in.buffer + in.scan);
        while (!word.empty() && (word.back() == ' ' || word.back() == '\t')) word.pop_back();
        address_value sa{};
        uint32_t size = 0;
        // A number is no name: the buffer is then one byte.
        const bool name = !word.empty() && !std::isdigit(static_cast<unsigned char>(word[0])) &&
                          word.find(':') == std::string::npos;
        if (name && f.target.symbol_range) {
            if (!f.target.symbol_range(f.target.context, word.c_str(), &sa, &size))
                raise_cmd_error("##sym_notfnd");
            b.start.offset = sa.offset;
            if (!b.start.mode) b.start.mode = sa.mode;
            b.size = size;
        } else {
            b.size = 1;
        }
    }
    return b;
}

uint8_t on_off_or(uint8_t v) {
    uint8_t x = v ? 1 : 0;
    return x;
}

}  // namespace

// --- the group ------------------------------------------------------------------------------

void fdx_root(trace_store& t, const cmd_call&, const command_record* table, bool direct) {
    fdx_state& f = fx(t);
    f.via_trace = !direct;
    if (direct) fdx_select_sources(f, t);
    cmd_table_set_invalid(table, "METHOD", direct ? 1 : 0);
    cmd_record_dispatch(table);
}

void fdx_state_command(trace_store& t, const cmd_call& call) {
    if (fx(t).via_trace) {
        trace_state_window_command(t, call);
        return;
    }
    if (args_end() == exec_preview) return;
    open_state_window(t);
}

void fdx_mode_command(trace_store& t, const cmd_call& call) {
    if (args_end() == exec_preview) return;
    fdx_state& f = fx(t);
    if (f.state != fts_disabled) f.state = fts_off;
    f.stack = call.rec.value == fdm_stack ? 1 : 0;
    fdx_trace_set_state(f, -1);
    fdx_trace_init(f);
}

void fdx_compress_command(trace_store& t, const cmd_call&) {
    fdx_state& f = fx(t);
    uint8_t v = on_off_or(f.compress);
    if (args_on_off_end(&v) == exec_preview) return;
    f.compress = v;
    fdx_trace_set_state(f, -1);
}

void fdx_size_command(trace_store& t, const cmd_call&) {
    const uint32_t type = args_value_prompted("<records>", 0);
    const int64_t v = args_value_number();
    if (args_end() == exec_preview || type == tm_empty) return;
    if (v < 0) raise_value_too_small();
    if (v > int64_t(fdx_trace_size_max)) raise_value_too_large();
    fdx_state& f = fx(t);
    fdx_trace_set_size(f, uint32_t(v));
    fdx_trace_set_state(f, -1);
    fdx_trace_init(f);
}

namespace {
void timestamp_apply(fdx_state& f, int mode, const uint32_t* rate) {
    if (f.state != fts_disabled) f.state = fts_off;
    if (mode >= 0) f.timestamp = uint8_t(mode);
    if (rate) f.rate = *rate;
    fdx_trace_set_state(f, -1);
    ++f.live.load_counter;
    if (f.store) trace_mark_changed(*f.store);
    fdx_trace_set_state(f, fts_off);
    f.reread = true;
    f.first = 0;
    f.last = -1;
}
}  // namespace

void fdx_timestamp_command(trace_store& t, const cmd_call& call) {
    if (args_end() == exec_preview) return;
    timestamp_apply(fx(t), int(call.rec.value), nullptr);
}

bool trace_read_timestamp_rate(uint32_t* rate) {
    const uint32_t type = args_value_checked(tm_integer | tm_hex | av_time | tm_empty);
    const expr_result& r = par_result();
    *rate = 0;
    if (type & tm_time) {
        // A time is the period of one tick.
        const int64_t time = r.value.i;
        if (time == 0) raise_cmd_error("##cbf_serror");
        const uint64_t q = uint64_t(trace_ticks_per_second) / uint64_t(time < 0 ? -time : time);
        if (q > 0xFFFFFFFFu) raise_value_too_large();
        *rate = uint32_t(q);
    } else if (type != tm_empty) {
        const int64_t v = args_value_number();
        if (v < 0) raise_value_too_small();
        if (v > 0xFFFFFFFFll) raise_value_too_large();
        *rate = uint32_t(v);
    }
    return args_end() != exec_preview && type != tm_empty;
}

void fdx_timestamp_rate_command(trace_store& t, const cmd_call&) {
    uint32_t rate = 0;
    if (trace_read_timestamp_rate(&rate)) timestamp_apply(fx(t), -1, &rate);
}

void fdx_disable_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    fdx_trace_set_state(fx(t), fts_disabled);
}

void fdx_off_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    fdx_state& f = fx(t);
    const bool was_disabled = f.state == fts_disabled;
    f.state = fts_off;
    fdx_trace_set_state(f, fts_off);
    if (was_disabled) {
        if (f.store) trace_mark_changed(*f.store);
        f.reread = true;
        f.first = 0;
        f.last = -1;
    }
}

void fdx_arm_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    fdx_state& f = fx(t);
    if (f.state == fts_disabled) {
        f.state = fts_off;
        fdx_trace_init(f);
    }
    fdx_trace_arm(f);
}

void fdx_init_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    fdx_state& f = fx(t);
    f.state = fts_off;
    fdx_trace_init(f);
}

void fdx_test_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    fdx_state& f = fx(t);
    if (f.state == fts_disabled) f.state = fts_off;
    fdx_trace_test(f);
}

void fdx_flag_command(trace_store& t, const cmd_call& call) {
    fdx_state& f = fx(t);
    uint8_t* flag = call.rec.value == fdf_auto_init ? &f.auto_init
                    : call.rec.value == fdf_auto_test ? &f.auto_test
                                                       : &f.auto_arm;
    uint8_t v = *flag ? 1 : 0;
    if (args_on_off_end(&v) == exec_preview) return;
    *flag = v;
    fdx_trace_set_state(f, -1);
}

void fdx_load_command(trace_store& t, const cmd_call&) {
    std::string name;
    args_file_name(name, file_kind_trace | fname_optional);
    if (args_end() == exec_preview) return;
    method_file_load(t, fx(t).file, name.c_str(), fdx_magic_text, snoop_record_size);
}

void fdx_save_command(trace_store& t, const cmd_call& call) {
    fdx_state& f = fx(t);
    recording_form form;
    form.magic = fdx_magic_text;
    form.export_magic = fdx_export_magic_text;
    form.progress_text = "Saving Fdx Data...";
    form.kind = tsk_fdx;
    form.header.format_code = 8;
    form.header.time_stamps = 1;
    recording_save_command(t, call, f.live, form);
}

// --- channels -------------------------------------------------------------------------------

void fdx_tracechannel_command(trace_store& t, const cmd_call& call) {
    fdx_state& f = fx(t);
    show_method(f);
    const buffer_argument b = read_buffer(t, call);
    if (args_end() == exec_preview) return;
    if (!(f.settings.method & fmb_debug_channel) && b.size < fdx_buffer_min) raise_value_too_small();
    address_value a = b.start;
    if (f.settings.method & fmb_debug_channel) a.offset = 0;
    fdx_channel_create(f, a, b.size, 4, fck_trace, false);
    fdx_trace_set_size(f, f.size);
    show_method(f);
    fdx_trace_set_state(f, -1);
    fdx_trace_init(f);
}

void fdx_channel_command(trace_store& t, const cmd_call& call) {
    fdx_state& f = fx(t);
    show_method(f);
    const buffer_argument b = read_buffer(t, call);
    if (args_end() == exec_preview) return;
    if (!(f.settings.method & fmb_debug_channel) && b.size < fdx_buffer_min) raise_value_too_small();
    address_value a = b.start;
    const int kind = call.rec.value == fck_in ? fck_in : fck_out;
    if (f.settings.method & fmb_debug_channel) a.offset = uint32_t(kind);
    fdx_channel& c = fdx_channel_create(f, a, b.size, 4, kind, false);
    open_channel_window(t, c);
    show_method(f);
}

void fdx_enable_command(trace_store& t, const cmd_call& call) {
    fdx_state& f = fx(t);
    uint32_t offset = 0;
    const bool one = channel_address(f, &offset, -1);
    if (args_end() == exec_preview) return;
    const int on = call.rec.value ? 1 : 0;
    if (one) {
        fdx_channel& c = need_channel(f, offset);
        c.enable = on;
        c.redraw = true;
        return;
    }
    for (int i = 0; i < f.slots_in_use; ++i)
        if (f.slots[i]) f.slots[i]->enable = on, f.slots[i]->redraw = true;
}

void fdx_clear_command(trace_store& t, const cmd_call&) {
    fdx_state& f = fx(t);
    uint32_t offset = 0;
    const bool one = channel_address(f, &offset, -1);
    if (args_end() == exec_preview) return;
    if (one) {
        fdx_channel_clear(f, need_channel(f, offset));
        return;
    }
    for (int i = 0; i < f.slots_in_use; ++i)
        if (f.slots[i]) fdx_channel_clear(f, *f.slots[i]);
}

void fdx_out_command(trace_store& t, const cmd_call&) {
    fdx_state& f = fx(t);
    uint32_t offset = 0;
    if (!channel_address(f, &offset, 1)) raise_cmd_error(key_no_channel);
    fdx_channel& c = need_channel(f, offset);
    if (c.file || c.pipe >= 0 || c.direction != 1) raise_cmd_error(key_no_channel);
    arg_values_reset();
    const int n = args_data_list(dl_skip_blanks);
    if (args_end() == exec_preview) return;
    if (n > 0) {
        if (fdx_ring_put(c.ring, data_list().bytes, uint32_t(n)) != 0) raise_message(key_overflow);
        c.redraw = true;
    }
    fdx_engine_run(f, &c, 1000);
}

void fdx_attach_command(trace_store& t, const cmd_call& call) {
    fdx_state& f = fx(t);
    const uint32_t param = call.rec.value;
    const bool target_reads = (param & fda_target_reads) != 0;
    uint32_t offset = 0;
    if (!channel_address(f, &offset, target_reads ? 1 : 0)) raise_cmd_error(key_no_channel);
    fdx_channel& c = need_channel(f, offset);
    if (c.direction != (target_reads ? 1 : 0)) raise_cmd_error(key_no_channel);
    std::string name;
    args_file_name(name, file_kind_plain | fname_optional | (target_reads ? 0 : fname_save));
    uint32_t block = c.block_size;
    const uint32_t type = args_value_prompted("<blocksize>", c.block_size);
    if (type != tm_empty) {
        const int64_t v = args_value_number();
        if (v < 1) raise_value_too_small();
        if (v > int64_t(fdx_record_max)) raise_value_too_large();
        block = uint32_t(v);
    }
    if (args_end() == exec_preview) return;
    fdx_channel_close_files(c);
    c.block_size = block;
    c.name = name;
    if (!name.empty()) {
        if (param & fda_pipe) {
            const int p = host_pipe_open(name.c_str(), target_reads ? 0 : 1);
            if (p < 0) raise_message(file_error_lookup(file_error_code()).key);
            c.pipe = p;
        } else {
            const uint32_t flags = target_reads ? FILE_READ | FILE_ABORT_MASK
                                                : FILE_WRITE | FILE_CREATE | FILE_TRUNCATE | FILE_ABORT_MASK;
            file_handle* h = file_open(name.c_str(), flags);
            if (h == file_none || !h) raise_message(file_error_lookup(file_error_code()).key);
            c.file = h;
        }
    }
    c.redraw = true;
    fdx_hook_ensure(f);
}

void fdx_close_command(trace_store& t, const cmd_call&) {
    fdx_state& f = fx(t);
    uint32_t offset = 0;
    const bool one = channel_address(f, &offset, -1);
    if (args_end() == exec_preview) return;
    if (one) {
        fdx_channel& c = need_channel(f, offset);
        fdx_file_pump(f, c);
        fdx_channel_close_files(c);
        c.redraw = true;
        return;
    }
    // A pipe several channels share is closed once.
    std::vector<int> closed;
    for (int i = 0; i < f.slots_in_use; ++i) {
        fdx_channel* c = f.slots[i].get();
        if (!c) continue;
        fdx_file_pump(f, *c);
        if (c->pipe >= 0) {
            if (std::find(closed.begin(), closed.end(), c->pipe) == closed.end()) {
                pipe_close(c->pipe, 0);
                closed.push_back(c->pipe);
            }
            c->pipe = -1;
        }
        fdx_channel_close_files(*c);
        c->redraw = true;
    }
}

void fdx_method_command(trace_store& t, const cmd_call& call) {
    fdx_state& f = fx(t);
    show_method(f);
    const command_record* table = call.rec.table();
    if (table) cmd_parse_optional_keyword(table);
    if (args_end() == exec_preview) return;
    show_method(f);
}

void fdx_method_keyword(trace_store& t, const cmd_call& call) {
    fdx_state& f = fx(t);
    uint32_t pc = 0;
    if (call.rec.value == fdx_buffer_c) {
        const uint32_t type = args_value_checked(av_address | tm_empty);
        if (type & tm_address) pc = par_result().value.adr.offset;
    }
    if (args_end() == exec_preview) return;
    f.settings.method = call.rec.value;
    if (call.rec.value == fdx_buffer_c) f.settings.callout = pc;
    show_method(f);
}

void fdx_rate_command(trace_store& t, const cmd_call&) {
    fdx_state& f = fx(t);
    const uint32_t rt = args_value_prompted(" <rate>  ", f.settings.rate);
    int64_t rate = rt == tm_empty ? f.settings.rate : args_value_number();
    if (rate < 0) raise_value_too_small();
    if (rate > 50'000) raise_value_too_large();
    const uint32_t bt = args_value_prompted("<buffer> ", 0);
    int64_t ring = 0;
    if (bt != tm_empty) {
        ring = args_value_number();
        if (ring < 256) raise_value_too_small();
        if (ring > 10'000'000) raise_value_too_large();
    }
    if (args_end() == exec_preview) return;
    if (bt == tm_empty) ring = rate > 4095 ? rate : 4096;
    f.settings.rate = rate == 1 ? 0 : uint32_t(rate);
    f.settings.ring_size = uint32_t(ring);
}

void fdx_reset_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    fdx_state& f = fx(t);
    f.settings = fdx_settings{};
    for (int i = 0; i < f.slots_in_use; ++i)
        if (f.slots[i]) fdx_channel_close_files(*f.slots[i]);
    fdx_trace_reset(f);
}

void fdx_group_only(trace_store&, const cmd_call&) { raise_not_implemented(); }

// --- functions ----------------------------------------------------------------------------

void fn_fdx_instring(trace_store& t, expr_value* r, void* const* args) {
    address_value a{};
    if (args[0]) std::memcpy(&a, args[0], sizeof a);
    const std::string s = fdx_instring(fx(t), a.offset, true);
    fn_set_text(r, s.data(), s.size());
}

void fn_fdx_records(trace_store& t, expr_value* r) {
    fdx_trace_state(t.fdx.live, nullptr);
    r->i = int64_t(t.fdx.last) - t.fdx.first + 1;
}

void fn_fdx_state(trace_store& t, expr_value* r) {
    fdx_trace_state(t.fdx.live, nullptr);
    r->i = t.fdx.state;
}

void fn_fdx_ref(trace_store& t, expr_value* r) {
    fdx_trace_state(t.fdx.live, nullptr);
    r->i = t.fdx.reference;
}

}  // namespace ksx
