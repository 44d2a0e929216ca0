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
#include "cli/panel_dialog.h"
#include "trace/state_panel.h"

namespace ksx {

namespace {

// Covers more than an unknown address: fdx_out_command and fdx_attach_command raise the same key
// when the channel exists but has the wrong direction, and fdx_out_command also when a file or
// pipe already feeds it.
constexpr const char* key_no_channel = "##emu_nosuchfdx";
constexpr const char* key_overflow = "#emu_fdxoverflow";

fdx_state& fx(trace_store& t) { return t.fdx; }

// --- windows --------------------------------------------------------------------------------

std::string history_text(const char* h) {
    // The history is a fixed block of fdx_history_length characters and not a terminated string,
    // so the length is given. A character of value 10 becomes a star and any other value a blank:
    // 10, 0, 10 shows as "* *".
    std::string s(h, fdx_history_length);
    for (char& c : s) c = c == char(10) ? '*' : ' ';
    return s;
}

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

std::string range_text(const fdx_channel& c) {
    // The end is inclusive, hence the minus one: offset 0x1000 with size 0x100 gives
    // "0x1000--0x10FF". Both callers leave out channels of a debug-channel method, which have no
    // buffer.
    return hex(c.address.offset) + "--" + hex(c.address.offset + c.size - 1);
}

// A name as a command word: quoted when it holds blanks.
std::string quoted(const std::string& name) {
    return name.find(' ') == std::string::npos ? name : "\"" + name + "\"";
}

// The spellings must stay equal to those in method_choice_name, because the panels get the current
// choice as that function's text.
constexpr const char* method_choice = "BufferE,BufferC,BufferS,DCC,DCC3,DCC4D,DCC8,DCC7";

// The method as the choice names it ("SPECIAL" for a word of no keyword).
const char* method_choice_name(uint32_t method) {
    struct entry {
        uint32_t method;
        const char* name;
    };
    static constexpr entry names[] = {{fdx_buffer_e, "BufferE"}, {fdx_buffer_c, "BufferC"}, {fdx_buffer_s, "BufferS"},
                                      {fdx_dcc, "DCC"},          {fdx_dcc3, "DCC3"},         {fdx_dcc4d, "DCC4D"},
                                      {fdx_dcc8, "DCC8"},        {fdx_dcc7, "DCC7"}};
    for (const entry& e : names)
        if (e.method == method) return e.name;
    return "SPECIAL";
}

// --- the channel window -----------------------------------------------------------------------

enum channel_panel_item : int {
    // These ids tie an element of channel_panel to the callbacks below, which receive them as
    // item. Elements may share an id: both state radio buttons use cpi_enable and differ by the
    // value they stand for, 0 or 1.
    cpi_enable = 0,
    cpi_commands,
    cpi_method,
    cpi_address,
    cpi_host_taken,      // histories
    cpi_host_overflow,
    cpi_host_bar,
    cpi_host_used,
    cpi_host_done,
    cpi_target_activity,
    cpi_target_lost,
    cpi_target_bar,
    cpi_target_used,
    cpi_target_done,
    cpi_file,            // check box, name field, browse
    cpi_file_name,
    cpi_file_browse,
    cpi_block,
    cpi_pipe,
    cpi_pipe_name,
    cpi_pipe_browse,
    cpi_close,
};

// The view keeps the channel's offset and not a pointer. The channel can be destroyed while a view
// still names it, so the callbacks look it up again on each call and have an answer ready for
// null.
fdx_channel* view_channel(const state_panel_view& v) { return fdx_find_channel(fx(*v.store), v.channel); }

void channel_refresh(state_panel_view& v) {
    fdx_state& f = fx(*v.store);
    if (fdx_channel* c = fdx_find_channel(f, v.channel)) {
        // The pump runs before the statistics are taken, so the window shows the ring as the pump
        // left it. Clearing redraw after the pump also absorbs a request raised during it, which
        // this refresh already serves.
        fdx_file_pump(f, *c);
        c->redraw = false;
        fdx_ring_stats(*c);
    }
}

int channel_value(const state_panel_view& v, int item) {
    const fdx_channel* c = view_channel(v);
    // The radio buttons stand for 0 and 1, so -1 selects neither when the channel is gone.
    if (!c) return -1;
    switch (item) {
        case cpi_enable: return c->enable;
        case cpi_file: return c->file != nullptr;
        // Zero is a valid pipe number and -1 means none, so the test is on the sign, unlike the
        // null test for the file.
        case cpi_pipe: return c->pipe >= 0;
        default: return 0;
    }
}

uint64_t target_pending(const state_panel_view& v, const fdx_channel& c) {
    // Each pending record costs its marker in addition to its payload. With a marker unit of 4,
    // three records holding 20 bytes together count as 3 * 4 + 20 = 32. The cast comes before the
    // multiplication to keep the product in 64 bits.
    return uint64_t(fdx_marker_unit(fx(*v.store).target)) * c.period_records + c.period_bytes;
}

std::string channel_text(const state_panel_view& v, int item) {
    const fdx_channel* c = view_channel(v);
    if (!c) return {};
    switch (item) {
        case cpi_method: return method_choice_name(c->method);
        case cpi_address: {
            if (c->method & fmb_debug_channel) return {};
            const fdx_target_services& t = fx(*v.store).target;
            // The symbol lookup is an optional service of the target. Without it, or when it
            // returns an empty text, the plain address range is shown alone.
            const std::string symbol = t.symbolic ? t.symbolic(t.context, c->address) : std::string();
            return symbol.empty() ? range_text(*c) : range_text(*c) + "  " + symbol;
        }
        case cpi_host_taken: return history_text(c->history[fh_taken]);
        case cpi_host_overflow: return history_text(c->history[fh_overflow]);
        case cpi_target_activity: return history_text(c->history[fh_activity]);
        case cpi_target_lost: return history_text(c->history[fh_lost]);
        case cpi_host_used:
            return std::to_string(c->ring.buffered_bytes) + " of " + std::to_string(c->ring.size) + " (" +
                   std::to_string(c->ring.buffered_records) + "packets)";
        case cpi_host_done:
            return std::to_string(c->ring.taken_bytes) + " (" + std::to_string(c->ring.taken_records) + "packets)";
        case cpi_target_used:
            // A channel without a data size has no "n of m" to show, so the field stays blank; the
            // bar treats this case separately as well.
            if (!c->data_size) return {};
            return std::to_string(c->period_bytes) + " of " + std::to_string(c->data_size) + " (" +
                   std::to_string(c->period_records) + "packets)";
        case cpi_target_done:
            return std::to_string(c->total_bytes) + " (" + std::to_string(c->total_records) + "packets)";
        // File and pipe share the one name field of the channel. Which of the two edit fields
        // shows it depends on which kind is open, and the other stays empty.
        case cpi_file_name: return c->file ? quoted(c->name) : std::string();
        case cpi_pipe_name: return c->pipe >= 0 ? quoted(c->name) : std::string();
        // The text ends in a dot. When the field is edited, strtol in channel_command stops at
        // that dot, so "512." reads back as 512.
        case cpi_block: return std::to_string(c->block_size) + ".";
        default: return {};
    }
}

bool channel_greyed(const state_panel_view& v, int item) {
    const fdx_channel* c = view_channel(v);
    if (!c) return true;
    switch (item) {
        case cpi_host_taken:
        case cpi_host_overflow:
        case cpi_target_activity:
        case cpi_target_lost:
        case cpi_host_bar: return !c->enable;
        // The block size can be edited for direction 1 only, the direction in which the target
        // reads what the host supplies.
        case cpi_block: return c->direction == 0;
        default: return false;
    }
}

int channel_bar(const state_panel_view& v, int item) {
    const fdx_channel* c = view_channel(v);
    if (!c) return 0;
    // Two bytes per record are added to the payload here. Ten records with 100 bytes in a ring of
    // 4096 give a fill of 120 out of 4096.
    if (item == cpi_host_bar)
        return state_panel_fill(uint64_t(c->ring.buffered_bytes) + 2ull * c->ring.buffered_records, c->ring.size);
    const uint64_t pending = target_pending(v, *c);
    // Without a data size there is no ratio to form, so the bar only tells pending data from none.
    if (!c->data_size) return pending ? 200 : 0;
    return state_panel_fill(pending, c->data_size);
}

// The command of a file or pipe: by the channel's direction, with the
// channel's word (its address and a blank, or nothing), the name and the
// block size.
std::string attach_command(const fdx_channel& c, const std::string& channel, bool pipe, const std::string& name) {
    // The words are named from the host's side: with direction 1 the host reads a file for the
    // target, with direction 0 it writes what the target sent. Direction 1, no pipe, channel
    // "0x2000 ", name "my file" and block size 512 give: FDX.READ 0x2000 "my file" 512.
    std::string command = pipe ? (c.direction ? "FDX.PIPEREAD" : "FDX.PIPEWRITE") : (c.direction ? "FDX.READ" : "FDX.WRITE");
    return command + " " + channel + quoted(name) + " " + std::to_string(c.block_size) + ".";
}

// The text buffer works both ways: it brings in what was typed into an edit field and takes the
// finished command out. True means it now holds a command; false means there is none, because the
// input was refused or the change was made here directly.
bool channel_command(const state_panel_view& v, const panel_element* e, int item, char* text, int capacity) {
    fdx_state& f = fx(*v.store);
    fdx_channel* c = fdx_find_channel(f, v.channel);
    if (!c) return false;
    // The channel's word: its buffer address (none with a debug-data
    // channel method, which keys the channels by direction).
    const std::string channel = c->method & fmb_debug_channel ? std::string() : hex(c->address.offset) + " ";
    std::string command;
    switch (item) {
        case cpi_enable:
        case cpi_commands:
        case cpi_close:
            // These elements carry their command word in channel_panel, and only the channel's
            // word is added. An element without a command word does nothing.
            if (!e->command) return false;
            command = std::string(e->command) + " " + channel;
            break;
        case cpi_file_name:
        case cpi_pipe_name:
        case cpi_file_browse:
        case cpi_pipe_browse: {
            const bool pipe = item == cpi_pipe_name || item == cpi_pipe_browse;
            const bool browse = item == cpi_file_browse || item == cpi_pipe_browse;
            // The browse buttons have no typed name and put "*" in its place, so the name argument
            // of the attach command decides what happens with it.
            std::string name = browse ? std::string("*") : std::string(text);
            while (!name.empty() && name.back() == ' ') name.pop_back();
            // An emptied name field is ignored, so clearing it does not detach the file or pipe.
            // The CLOSE button does that.
            if (name.empty()) return false;
            // Attaching a file or pipe disables the channel first.
            c->enable = 0;
            command = attach_command(*c, channel, pipe, name);
            break;
        }
        case cpi_block: {
            char* end = nullptr;
            const long n = std::strtol(text, &end, 10);
            // With no digits at the start strtol leaves end at text, and the old block size stays.
            // Values from 1 to 4096 are stored directly in the channel without a command, which is
            // why this case returns false even on success.
            if (end == text) return false;
            if (n < 1) msg_show_error("##cbf_valtoosmall");
            else if (n > 4096) msg_show_error("##cbf_valtoolarge");
            else c->block_size = uint32_t(n);
            return false;
        }
        default: return false;
    }
    // A command that does not fit is refused as a whole, since a shortened one could name a
    // different file or block size.
    if (int(command.size()) > capacity) {
        msg_show_error("#cbf_linetoolong");
        return false;
    }
    panel_copy_text(text, capacity, command);
    return true;
}

constexpr state_panel_source channel_source{channel_refresh, channel_value, channel_text, channel_greyed,
                                            channel_bar, channel_command};

// Elements with a command word get the channel's word added in channel_command. The browse buttons
// have a null command because their whole command is built there from the channel's direction. The
// empty element closes the table.
constexpr panel_element channel_panel[] = {
    sp_frame(0, 0, 80, 2, "   state"),
    sp_radio<cpi_enable>(1, 1, 19, 0, "DISableChannel", "FDX.DISC"),
    sp_radio<cpi_enable>(20, 1, 38, 1, "ENableChannel", "FDX.ENC"),
    sp_frame(0, 3, 80, 5, " commands"),
    sp_button<cpi_commands>(1, 4, 12, "[:init]CLEAR", "FDX.CLEAR"),
    sp_frame(0, 6, 80, 8, " method"),
    sp_choice<cpi_method>(1, 7, 16, method_choice),
    sp_frame(0, 9, 80, 11, " address"),
    sp_text<cpi_address>(1, 10, 60, 64),
    // A meter: the two histories and the fill bar, below them "used" and
    // "done" under their titles.
    sp_frame(0, 12, 80, 15, "\t  hostfifo         used                  done"),
    sp_text<cpi_host_taken>(1, 13, 21, 20),
    sp_text<cpi_host_overflow>(22, 13, 42, 20),
    sp_bar<cpi_host_bar>(43, 13, 53),
    sp_text<cpi_host_used>(19, 14, 41, 40),
    sp_text<cpi_host_done>(41, 14, 79, 40),
    sp_frame(0, 16, 80, 19, "\t  targetfifo       used                  done"),
    sp_text<cpi_target_activity>(1, 17, 21, 20),
    sp_text<cpi_target_lost>(22, 17, 42, 20),
    sp_bar<cpi_target_bar>(43, 17, 53),
    sp_text<cpi_target_used>(19, 18, 41, 40),
    sp_text<cpi_target_done>(41, 18, 79, 40),
    sp_frame(0, 20, 80, 23, "File / Pipe"),
    sp_check<cpi_file>(1, 21, 8, "File"),
    sp_edit<cpi_file_name>(9, 21, 50, 256),
    sp_button<cpi_file_browse>(51, 21, 62, "browse...", nullptr),
    sp_edit<cpi_block>(63, 21, 72, 8),
    sp_check<cpi_pipe>(1, 22, 8, "Pipe"),
    sp_edit<cpi_pipe_name>(9, 22, 50, 256),
    sp_button<cpi_pipe_browse>(51, 22, 62, "browse...", nullptr),
    sp_button<cpi_close>(63, 22, 72, "CLOSE", "FDX.CLOSE"),
    panel_element{},
};

void channel_close(window_record* w) {
    const state_panel_view& v = *static_cast<state_panel_view*>(w->priv);
    fdx_state& f = fx(*v.store);
    if (fdx_channel* c = fdx_find_channel(f, v.channel)) {
        // Closing the window ends the channel too. The window pointer is cleared before the
        // destroy, so that the destroy does not find a window that is already closing. If the
        // channel has gone in the meantime, nothing is left to do.
        c->window = nullptr;
        fdx_channel_destroy(f, *c);
    }
}

void open_channel_window(trace_store& t, fdx_channel& c) {
    state_panel_view v;
    v.store = &t;
    v.source = &channel_source;
    v.channel = c.address.offset;
    window_record* w = state_panel_open(channel_panel, v, c.opened_by_peer ? "FDX Channel" : nullptr);
    // If the window does not open, the channel stays in place without one, and its commands still
    // reach it by address.
    if (!w) return;
    w->on_close = channel_close;
    c.window = w;
}

// --- the state window ---------------------------------------------------------------------------

enum state_panel_item_fdx : int {
    // Numbering starts at spi_method_base because the state callbacks handle these ids and the
    // common spi_ ids in the same switch; an overlap would give two items the same case.
    fpi_channel = spi_method_base,
    fpi_method,
    fpi_stack,
    fpi_compress,
    fpi_activity,
    fpi_lost,
    fpi_timestamp,
    fpi_rate,
};

// Called for its effect on the recording's counters, so that the values and texts read afterwards
// are current. The fn_fdx_ functions make the same call before they read a field.
void state_refresh(state_panel_view& v) { fdx_trace_state(fx(*v.store).live, nullptr); }

int state_value(const state_panel_view& v, int item) {
    const fdx_state& f = fx(*v.store);
    switch (item) {
        case spi_state: return f.state;
        case spi_auto_arm: return f.auto_arm;
        case spi_auto_init: return f.auto_init;
        case spi_auto_test: return f.auto_test;
        case fpi_stack: return f.stack;
        case fpi_compress: return f.compress;
        case fpi_timestamp: return f.timestamp;
        default: return 0;
    }
}

std::string state_text(const state_panel_view& v, int item) {
    const fdx_state& f = fx(*v.store);
    const fdx_channel* tc = f.trace_channel;
    switch (item) {
        // First and last are both inclusive. 0 and 99 give 100 records, and the empty recording,
        // kept as first 0 and last -1, gives 0.
        case spi_records: return std::to_string(int64_t(f.last) - f.first + 1) + ".";
        case spi_size: return std::to_string(f.size) + ".";
        // A debug-channel method has no buffer range, so the field is blank then, as it is without
        // a trace channel.
        case fpi_channel: return tc && !(tc->method & fmb_debug_channel) ? range_text(*tc) : std::string();
        case fpi_method: return method_choice_name(f.settings.method);
        case fpi_activity: return tc ? history_text(tc->history[fh_activity]) : std::string();
        case fpi_lost: return tc ? history_text(tc->history[fh_lost]) : std::string();
        case fpi_rate: return std::to_string(f.rate) + ".";
        default: return {};
    }
}

bool state_greyed(const state_panel_view& v, int item) { return item == spi_records && !fx(*v.store).trace_channel; }

int state_bar(const state_panel_view& v, int) {
    const fdx_state& f = fx(*v.store);
    // Once the recording has wrapped, all of its records are in use, so the size replaces the
    // count.
    return state_panel_fill(f.wrapped ? f.size : f.count, f.size);
}

// The command callback is null: the commands of this window stand complete in state_panel and need
// no channel word added.
constexpr state_panel_source state_source{state_refresh, state_value, state_text, state_greyed, state_bar, nullptr};

// The trigger and break buttons have no command, as they display a state that cannot be requested
// here. The commands of the edit fields end in a blank so that the entered text can follow as the
// argument. The empty element closes the table.
constexpr panel_element state_panel[] = {
    sp_frame(0, 0, 66, 2, "   state"),
    sp_radio<spi_state>(1, 1, 11, fts_disabled, " DISable ", "FDX.DIS"),
    sp_radio<spi_state>(12, 1, 22, fts_off, "   OFF   ", "FDX.OFF"),
    sp_radio<spi_state>(23, 1, 33, fts_armed, "   Arm   ", "FDX.A"),
    sp_radio<spi_state>(34, 1, 44, fts_trigger, " trigger "),
    sp_radio<spi_state>(45, 1, 55, fts_break, "  break  "),
    sp_frame(0, 3, 66, 6, " commands"),
    sp_button<spi_state>(1, 4, 11, "  RESet  ", "FDX.RES"),
    sp_button<spi_state>(12, 4, 22, "[:init]Init", "FDX.I"),
    sp_button<spi_state>(23, 4, 33, "  TEST   ", "FDX.TEST"),
    sp_button<spi_state>(34, 4, 44, "[:alist]List", "FDX.List"),
    sp_check<spi_auto_arm>(1, 5, 13, " AutoArm ", "FDX.AA"),
    sp_check<spi_auto_init>(14, 5, 26, "AutoInit ", "FDX.AI"),
    sp_check<spi_auto_test>(27, 5, 39, "AutoTEST ", "FDX.ATEST"),
    sp_frame(0, 7, 66, 9, "   used"),
    sp_text<spi_records>(1, 8, 11, 12),
    sp_bar<spi_used>(12, 8, 22),
    sp_label(24, 8, 29, "SIZE"),
    sp_edit<spi_size>(29, 8, 40, 12, "FDX.SIZE "),
    sp_label(42, 8, 45, "TC"),
    sp_edit<fpi_channel>(45, 8, 65, 40, "FDX.TC "),
    sp_frame(0, 10, 66, 12, " method"),
    sp_choice<fpi_method>(1, 11, 16, method_choice),
    sp_frame(0, 13, 66, 15, "   Mode"),
    sp_radio<fpi_stack>(1, 14, 11, 0, "  Fifo   ", "FDX.M.F"),
    sp_radio<fpi_stack>(12, 14, 22, 1, "  Stack  ", "FDX.M.S"),
    sp_check<fpi_compress>(23, 14, 35, " Compress ", "FDX.M.C"),
    sp_frame(0, 16, 66, 18, "activity"),
    sp_text<fpi_activity>(1, 17, 21, 20),
    sp_text<fpi_lost>(22, 17, 42, 20),
    sp_frame(0, 19, 66, 21, " TimeStamp"),
    sp_radio<fpi_timestamp>(1, 20, 11, fti_off, "   OFF   ", "FDX.TS.OFF"),
    sp_radio<fpi_timestamp>(12, 20, 22, fti_up, "   Up    ", "FDX.TS.U"),
    sp_radio<fpi_timestamp>(23, 20, 33, fti_down, "  Down   ", "FDX.TS.D"),
    sp_label(42, 20, 47, "Rate"),
    sp_edit<fpi_rate>(47, 20, 65, 16, "FDX.TS.R "),
    panel_element{},
};

}  // namespace

// Lets a state window opened elsewhere show the same elements as open_state_window. Both pointers
// refer to constants of static lifetime, so the caller may keep them.
state_panel_method fdx_state_panel_method() { return {state_panel, &state_source}; }

namespace {

void open_state_window(trace_store& t) {
    state_panel_view v;
    v.store = &t;
    v.source = &state_source;
    state_panel_open(state_panel, v, nullptr);
}

// --- arguments ----------------------------------------------------------------------------

void show_method(const fdx_state& f) {
    std::string s = "protocol: ";
    // BUFFERC is written out here because its callout address belongs to the report; the other
    // methods are fully described by their name.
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
        // A negative direction marks commands that may act on all channels. With a debug-channel
        // method they take no address at all, so fdx_enable_command, fdx_clear_command and
        // fdx_close_command then always work on the whole set.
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
    // The size is in bytes. It stays 0 when no argument was given, when the range runs backwards,
    // and with a debug-channel method; for buffer methods the callers then compare it with
    // fdx_buffer_min.
    address_value start{};
    uint32_t size = 0;
};

buffer_argument read_buffer(trace_store& t, const cmd_call& call) {
    fdx_state& f = fx(t);
    buffer_argument b;
    if (f.settings.method & fmb_debug_channel) return b;
    interp_state& in = call.interp;
    skip_blanks();
    // The position is taken after the blanks and before the evaluation, so the argument's own text
    // can be cut out again below and looked up as a symbol name.
    const size_t from = in.scan;
    const uint32_t type = args_value_checked(av_address | av_addressrange | av_to_addressrange | tm_empty);
    const expr_value& v = par_result().value;
    if (type & tm_addressrange) {
        b.start = v.adrr.elemente[0];
        const uint32_t end = v.adrr.elnumber > 1 ? v.adrr.elemente[1].offset : b.start.offset;
        // The end is inclusive: 0x1000 to 0x10FF gives 0x100 bytes, and a range with a single
        // element gives 1. An end below the start gives 0 instead of a huge unsigned difference.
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
        // A name the symbol service does not know is an error. Without that service even a name
        // counts as a single byte, like a number or a text with a colon.
        if (name && f.target.symbol_range) {
            if (!f.target.symbol_range(f.target.context, word.c_str(), &sa, &size))
                raise_cmd_error("##sym_notfnd");
            b.start.offset = sa.offset;
            // A mode given with the address wins; the symbol's mode only fills a gap.
            if (!b.start.mode) b.start.mode = sa.mode;
            b.size = size;
        } else {
            b.size = 1;
        }
    }
    return b;
}

uint8_t on_off_or(uint8_t v) {
    // Any non-zero value becomes 1, so the on/off argument starts from a plain 0 or 1.
    uint8_t x = v ? 1 : 0;
    return x;
}

}  // namespace

// --- the group ------------------------------------------------------------------------------

void fdx_root(trace_store& t, const cmd_call&, const command_record* table, bool direct) {
    fdx_state& f = fx(t);
    // Remembered for fdx_state_command, which opens a different window depending on how the group
    // was entered.
    f.via_trace = !direct;
    if (direct) fdx_select_sources(f, t);
    // METHOD is barred when the group is entered directly and allowed otherwise. This has to be
    // set on each entry and before the dispatch, since the same table serves both ways and keeps
    // the last setting.
    cmd_table_set_invalid(table, "METHOD", direct ? 1 : 0);
    cmd_record_dispatch(table);
}

void fdx_state_command(trace_store& t, const cmd_call& call) {
    if (fx(t).via_trace) {
        trace_state_window_command(t, call);
        return;
    }
    // The arguments are read first, and args_end then tells whether the command is really to run.
    // With exec_preview it must leave before changing anything. The same order recurs in the
    // commands below.
    if (args_end() == exec_preview) return;
    open_state_window(t);
}

void fdx_mode_command(trace_store& t, const cmd_call& call) {
    if (args_end() == exec_preview) return;
    fdx_state& f = fx(t);
    // A disabled trace stays disabled; any other state falls back to off before the mode changes
    // and the recording is initialised again.
    if (f.state != fts_disabled) f.state = fts_off;
    f.stack = call.rec.value == fdm_stack ? 1 : 0;
    fdx_trace_set_state(f, -1);
    fdx_trace_init(f);
}

void fdx_compress_command(trace_store& t, const cmd_call&) {
    fdx_state& f = fx(t);
    // Works on a copy, so the setting is untouched when the argument is refused or the call is a
    // preview.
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
    // The checks are made on the 64-bit value, before it is narrowed to 32 bits. An empty argument
    // has already returned above and leaves the recording as it was.
    if (v > int64_t(fdx_trace_size_max)) raise_value_too_large();
    fdx_state& f = fx(t);
    fdx_trace_set_size(f, uint32_t(v));
    fdx_trace_set_state(f, -1);
    fdx_trace_init(f);
}

namespace {
// Shared by the mode and rate commands: a negative mode keeps the current mode, and a null rate
// keeps the current rate. Either change drops the recorded range, as old time stamps would not
// match the new setting.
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
    // First 0 with last -1 is the empty range, which the counts elsewhere turn into 0 records.
    f.last = -1;
}
}  // namespace

void fdx_timestamp_command(trace_store& t, const cmd_call& call) {
    if (args_end() == exec_preview) return;
    timestamp_apply(fx(t), int(call.rec.value), nullptr);
}

// Accepts a rate as a number or as a time. The result is true only if a value was given and the
// command is to run; otherwise the caller must not use the rate, which is 0 after an empty
// argument.
bool trace_read_timestamp_rate(uint32_t* rate) {
    const uint32_t type = args_value_checked(tm_integer | tm_hex | av_time | tm_empty);
    const expr_result& r = par_result();
    *rate = 0;
    if (type & tm_time) {
        // A time is the period of one tick.
        const int64_t time = r.value.i;
        // Tested before the division below, where a period of zero would divide by zero.
        if (time == 0) raise_cmd_error("##cbf_serror");
        // The rate is the number of periods in a second, with the sign of the time ignored. A
        // period of one thousandth of trace_ticks_per_second gives 1000. Very short periods can
        // exceed 32 bits, which the next line catches.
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
    // Read before the state is overwritten. Coming out of the disabled state resets the range to
    // empty and marks the trace as changed; switching off from any other state does not reset it
    // here.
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
    // Arming from disabled goes through off and an initialisation first. From the other states the
    // trace is armed as it stands.
    if (f.state == fts_disabled) {
        f.state = fts_off;
        fdx_trace_init(f);
    }
    fdx_trace_arm(f);
}

void fdx_init_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    fdx_state& f = fx(t);
    // Set without looking at the old state, so initialising also brings a disabled trace back to
    // off, whereas fdx_mode_command and fdx_size_command do not do this themselves.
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
    // Any value other than the two tested selects the auto-arm flag, so a new flag needs its own
    // case here.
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
    // The loaded data is directed to the file recording, while fdx_save_command takes its data
    // from the live one.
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
    // Buffer methods need room for at least fdx_buffer_min bytes, which also rejects a missing
    // argument or a backwards range. A debug channel has no buffer and skips the test.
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
    // With a debug-channel method the kind itself is the key. It must agree with channel_address,
    // which looks for 0 as the out-channel and 1 as the in-channel.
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
    // Slots can be empty, so the pointer is tested for each one up to slots_in_use.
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
    // Data can be put in by hand only where the target reads and no file or pipe supplies the
    // ring.
    if (c.file || c.pipe >= 0 || c.direction != 1) raise_cmd_error(key_no_channel);
    arg_values_reset();
    const int n = args_data_list(dl_skip_blanks);
    if (args_end() == exec_preview) return;
    if (n > 0) {
        // A non-zero result means the data was not accepted. The error leaves the command before
        // the engine runs.
        if (fdx_ring_put(c.ring, data_list().bytes, uint32_t(n)) != 0) raise_message(key_overflow);
        c.redraw = true;
    }
    // Runs even when the data list was empty, so the command can also be used just to move what is
    // already waiting.
    fdx_engine_run(f, &c, 1000);
}

void fdx_attach_command(trace_store& t, const cmd_call& call) {
    fdx_state& f = fx(t);
    const uint32_t param = call.rec.value;
    const bool target_reads = (param & fda_target_reads) != 0;
    uint32_t offset = 0;
    if (!channel_address(f, &offset, target_reads ? 1 : 0)) raise_cmd_error(key_no_channel);
    fdx_channel& c = need_channel(f, offset);
    // The direction is checked for buffer methods as well, where the address alone could name a
    // channel of the other direction.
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
    // The old file or pipe is closed only after all arguments have been accepted, so a wrong block
    // size leaves it attached. An open that fails below comes too late for that: the old
    // attachment is already gone.
    fdx_channel_close_files(c);
    c.block_size = block;
    c.name = name;
    // An empty name opens nothing, so the command without a name simply detaches.
    if (!name.empty()) {
        if (param & fda_pipe) {
            const int p = host_pipe_open(name.c_str(), target_reads ? 0 : 1);
            if (p < 0) raise_message(file_error_lookup(file_error_code()).key);
            c.pipe = p;
        } else {
            // Reading requires an existing file, while writing creates it or empties one that is
            // already there.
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
        // Pumped once more before closing, so that data still waiting gets a chance to move while
        // the file or pipe is open.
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
            // Cleared before fdx_channel_close_files, which would otherwise find the pipe number
            // and close it a second time.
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
    if (table) {
        // The debug-channel methods, where the back-end has the channel.
        // DCC3, DCC8 and DCC7 are the DCC's forms for probes that pack the
        // channel's words their own way: the host's records and transfers
        // are those of DCC.
        const bool channel = f.target.channel_present && f.target.channel_present(f.target.context);
        // Must come before the keyword is parsed, because the parser goes by these marks. They are
        // set anew on each call, as the target's answer may change.
        for (const char* name : {"DCC", "DCC3", "DCC4D", "DCC8", "DCC7"})
            cmd_table_set_invalid(table, name, channel ? 0 : 1);
        cmd_parse_optional_keyword(table);
    }
    if (args_end() == exec_preview) return;
    show_method(f);
}

void fdx_method_keyword(trace_store& t, const cmd_call& call) {
    fdx_state& f = fx(t);
    uint32_t pc = 0;
    if (call.rec.value == fdx_buffer_c) {
        const uint32_t type = args_value_checked(av_address | tm_empty);
        // The callout address is optional and becomes 0 when left out. The other methods take no
        // argument and leave the stored callout unchanged.
        if (type & tm_address) pc = par_result().value.adr.offset;
    }
    if (args_end() == exec_preview) return;
    // Changes the setting alone. The channel window reads the method kept in its channel, so
    // channels that already exist are not switched here.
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
    // Without a buffer size the ring follows the rate but is never below 4096: a rate of 100 gives
    // 4096, a rate of 10000 gives 10000. A size given explicitly may be as small as 256.
    if (bt == tm_empty) ring = rate > 4095 ? rate : 4096;
    // A rate of 1 is stored as 0, so the two inputs have the same effect.
    f.settings.rate = rate == 1 ? 0 : uint32_t(rate);
    f.settings.ring_size = uint32_t(ring);
}

void fdx_reset_command(trace_store& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    fdx_state& f = fx(t);
    // Settings return to their defaults and attached files are closed, but this loop leaves the
    // channels themselves in their slots. Unlike fdx_close_command, it does not pump them first.
    f.settings = fdx_settings{};
    for (int i = 0; i < f.slots_in_use; ++i)
        if (f.slots[i]) fdx_channel_close_files(*f.slots[i]);
    fdx_trace_reset(f);
}

void fdx_group_only(trace_store&, const cmd_call&) { raise_not_implemented(); }

// --- functions ----------------------------------------------------------------------------

void fn_fdx_instring(trace_store& t, expr_value* r, void* const* args) {
    address_value a{};
    // A missing argument leaves the address at zero. The bytes are copied because the argument
    // arrives as an untyped pointer.
    if (args[0]) std::memcpy(&a, args[0], sizeof a);
    const std::string s = fdx_instring(fx(t), a.offset, true);
    // The length is passed along, so a zero byte in the received data does not cut the text short.
    fn_set_text(r, s.data(), s.size());
}

void fn_fdx_records(trace_store& t, expr_value* r) {
    fdx_trace_state(t.fdx.live, nullptr);
    // The same inclusive count as in the state window: an empty recording, 0 to -1, returns 0.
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
