// SAVE and EXPORT of trace sources.
#include "trace/trace_save.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/bytes.h"
#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/command_table.h"
#include "core/input_queue.h"
#include "core/message.h"
#include "core/timing.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "files/file_layer.h"
#include "files/host_files.h"
#include "trace/channel_parse.h"
#include "trace/method_file.h"
#include "trace/recording_hooks.h"

namespace ksx {

namespace {

// Turns the records of a trace source into a file: a saved recording, a binary export or a VHDL
// test bench. recording_save_command parses the name, the range or channel list and the options in
// that order, picks the source and builds the whole content in memory. Only then does write_file
// run, so a break or an exception leaves the file as it was. SAVE hands the building to
// trace_file_build, which calls back into the forward functions; EXPORT writes VHDL when channels
// are listed and binary records otherwise. Long loops poll for a user break and report it through
// a flag.
constexpr int export_items_max = 800;
// A record's cycle flag: it expands into sub-entries.
constexpr uint32_t cycle_sub_entries = 0x10000;
// A source configuration bit: EXPORT writes the data accesses of its flow
// records one by one.
constexpr uint32_t config_export_accesses = 0x4;

// These numbers only tie the two option tables to the switch in read_options and are not written
// to a file, so they may be renumbered freely.
enum save_option : uint32_t {
    svo_file = 1,
    svo_ht,
    svo_flow,
    svo_bus,
    svo_zip,
    svo_pack,
    svo_nocompress,
    svo_all,
};

// FILE is listed although SAVE refuses it: the keyword is recognised and then answered with the
// locked error. ALL is left out, so o.all can be set by EXPORT alone.
constexpr command_record save_options[] = {
    cmd_header(),
    cmd_value({"FILE", "FILE"}, svo_file),
    cmd_value({"HT", "HT"}, svo_ht),
    cmd_value({"FT", "FLOWTRACE"}, svo_flow),
    cmd_value({"BT", "BUSTRACE"}, svo_bus),
    cmd_value({"ZIP", "ZIP"}, svo_zip),
    cmd_value({"PACK", "PACK"}, svo_pack),
    cmd_value({"NC", "NOCOMPRESS"}, svo_nocompress),
    cmd_end(),
};

// The compression and packing options are missing here because the export paths do not look at
// them.
constexpr command_record export_options[] = {
    cmd_header(),
    cmd_value({"FILE", "FILE"}, svo_file),
    cmd_value({"HT", "HT"}, svo_ht),
    cmd_value({"FT", "FLOWTRACE"}, svo_flow),
    cmd_value({"BT", "BUSTRACE"}, svo_bus),
    cmd_value({"ALL", "ALL"}, svo_all),
    cmd_end(),
};

// Reads the "/" options. FILE is locked in SAVE; HT needs an HT source and
// FlowTrace a flow source.
recording_options read_options(trace_store& t, bool export_form) {
    // Options are applied as they are read, so of two that set the same field the later one wins:
    // /HT /BT ends with tc_primary.
    recording_options o;
    interp_state& in = interp();
    // The loop takes one "/" and one keyword at a time. The first character that is not a "/"
    // stays unread for args_end to judge.
    while (skip_blanks() == '/') {
        ++in.scan;
        args_need_keyword(export_form ? export_options : save_options);
        switch (cmd_last_match()->value) {
        case svo_file:
            if (!export_form) raise_command_locked();
            o.cell = tc_secondary;
            break;
        case svo_ht:
            // The source is tested while the options are parsed, ahead of args_end, so a missing
            // HT source is refused in a preview too.
            if (!trace_cell_source(t, tc_ht)) raise_invalid_command();
            o.cell = tc_ht;
            break;
        case svo_flow:
            if (!trace_cell_source(t, tc_flow)) raise_command_locked();
            o.cell = tc_flow;
            break;
        case svo_bus: o.cell = tc_primary; break;
        // ZIP and PACK share the compression field and exclude each other, while NOCOMPRESS clears
        // the separate packing field and can stand beside either.
        case svo_zip: o.compression = tfz_gzip; break;
        case svo_pack: o.compression = tfz_container; break;
        case svo_nocompress: o.packing = false; break;
        case svo_all: o.all = true; break;
        default: break;
        }
    }
    return o;
}

// [<first>[--<last>] | <first> [<last>] | <time range> | "<bookmark>"]. A
// single record is the first, the recording's end the last; the two times
// of a time range count from the zero time and name the records at them in
// the current source, as does a bookmark.
void read_range(trace_source& current, int32_t& first, int32_t& last) {
    interp_state& in = interp();
    // An end that stays unset is filled in later by trace_default_range, so returning early from
    // here is the way to say that nothing was typed.
    first = last = trace_record_unset;
    skip_blanks();
    if (!in.buffer[in.scan] || in.buffer[in.scan] == '/') return;
    const uint32_t type = args_value_checked(tm_range | tm_integer | tm_hex | tm_string | tm_time | tm_timerange |
                                             tm_float | tm_empty);
    const expr_result& r = par_result();
    // A range value carries both ends: 100--200 gives first 100 and last 200, and no second number
    // is looked for.
    if (type == tm_range && r.value.r.elnumber >= 2) {
        first = int32_t(int64_t(r.value.r.elemente[0]));
        last = int32_t(int64_t(r.value.r.elemente[1]));
        return;
    }
    // A lone time or float does not name a record, so it is taken as no range at all.
    if (type == tm_empty || type == tm_float || type == tm_time) return;
    if (type == tm_timerange) {
        const timerange_value tr = r.value.tr;
        // Has to come before zero_time is read below. With a zero time of 2000, a range that
        // starts at 500 looks for the record at 2500; without a valid zero time the typed times
        // are used as they are.
        trace_reference_time(current);
        const int64_t zero = trace_time_valid(current.zero_time) ? current.zero_time : 0;
        const recording_range_hooks& h = recording_range();
        // Each end is looked up by itself, so a time with no record leaves just that end to the
        // default.
        if (!h.record_at_time(current, tr.from + zero, &first)) first = trace_record_unset;
        if (!h.record_at_time(current, tr.to + zero, &last)) last = trace_record_unset;
        return;
    }
    if (type == tm_string) {
        // The length is bounded by the size of the array, so a name that fills it without a
        // closing zero is still read correctly.
        const std::string name(r.value.s, strnlen(r.value.s, sizeof r.value.s));
        if (!recording_range().bookmark_record(current, name.c_str(), &first)) raise_cmd_error("##emu_bmnotfound");
    } else {
        first = int32_t(args_value_number());
    }
    // A first record without a last: a second number is the last.
    skip_blanks();
    // After a number or a bookmark a second number may follow: 5 20 gives first 5 and last 20,
    // while 5 alone, or 5 followed by an option, leaves last unset.
    if (!in.buffer[in.scan] || in.buffer[in.scan] == '/') return;
    if (args_value_checked(tm_integer | tm_hex | tm_empty) != tm_empty) last = int32_t(args_value_number());
}

struct method_pack_context {
    const recording_form* form;
};

// The layout for forms without a pack function of their own. A null record writes nothing and only
// yields the record size, so out may be left unused in that case.
size_t method_record_pack(void*, uint8_t* out, const trace_record* r) {
    if (r) snoop_save_record(out, *r);
    return snoop_record_size;
}

struct save_progress {
    const char* text;
};

// The builder counts in steps up to 200, and halving turns them into percent: 150 shows 75, and
// 260 is cut to 100. A result of true means that the user asked for a break.
bool show_progress(void* context, const char* text, int value) {
    const save_progress& p = *static_cast<save_progress*>(context);
    progress_show(std::min(value, 200) / 2, p.text ? p.text : text);
    return check_user_break_quiet() != 0;
}

// Forwards the pack callback and shows the progress of the form.
struct build_context {
    // The context only borrows its pointers and lives in recording_save_command, so the form and
    // the sources must last until trace_file_build returns.
    const recording_form* form;
    save_progress progress;
    const trace_source* source = nullptr;  // the saved source
};
// Passes the form its own context, not the build context that arrives here; the SNOOPer layout
// steps in when the form has no pack function.
size_t forward_pack(void* context, uint8_t* out, const trace_record* r) {
    const build_context& c = *static_cast<build_context*>(context);
    return c.form->pack ? c.form->pack(c.form->context, out, r) : method_record_pack(nullptr, out, r);
}
// The flow layer's entries of the saved source's records.
void forward_flow_entry(void* context, const trace_record& r, std::vector<uint8_t>& out) {
    const build_context& c = *static_cast<build_context*>(context);
    const recording_flow_hooks& h = recording_flow();
    // The hook is called without a test because the command installs this callback only when
    // recording_flow().present is set.
    h.flow_entry(h.context, *c.source, r, out);
}
// The first argument is ignored because the flow layer brings its own context.
std::vector<uint8_t> forward_flow_pack(void*, const uint8_t* entries, size_t length) {
    const recording_flow_hooks& h = recording_flow();
    return h.flow_pack(h.context, entries, length);
}
bool forward_progress(void* context, const char* text, int value) {
    build_context& c = *static_cast<build_context*>(context);
    return show_progress(&c.progress, text, value);
}

void write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    method_file_write(name.c_str(), bytes, FILE_BACKUP);
}

// Falls back to 0 when the source has no valid zero time, so that callers can do arithmetic with
// the result without a test.
int64_t zero_of(const trace_source& s) { return trace_time_valid(s.zero_time) ? s.zero_time : 0; }

// --- VHDL items from the channel list -------------------------------------------------------

struct vhdl_channels {
    // Borrowed from the command's parsed items; the list must keep its order and length while the
    // text is built, because channel_value finds an item by its position.
    const trace_item_list* list;
    column_context context;
};

// The index is the item's place in the list, stored in vhdl_item when the command sets up the
// ports. An item without an evaluate function reads 0 for each record.
uint64_t channel_value(void* context, const trace_record& r, int index) {
    const vhdl_channels& c = *static_cast<vhdl_channels*>(context);
    const trace_list_item& item = c.list->items[size_t(index)];
    return item.evaluate ? item.evaluate(c.context, r, item) : 0;
}

void append_line(std::string& out, const std::string& line) {
    out += line;
    out += '\n';
}

}  // namespace

// --- binary export ----------------------------------------------------------------------------

std::vector<uint8_t> trace_export_binary_bytes(trace_source& s, int32_t first, int32_t last,
                                               const recording_form& form, bool all, bool* interrupted) {
    *interrupted = false;
    // Computed in 64 bits, since the distance between two 32-bit record numbers can exceed 32
    // bits. Record numbers may be negative: -10 to 0 gives 11 records, and a last before first
    // gives a count of 0.
    const int64_t span = int64_t(last) - first + 1;
    const uint32_t count = span > 0 ? uint32_t(span) : 0;
    const size_t size = all ? trace_file_export_all_size : trace_file_export_record_size;
    std::vector<uint8_t> b(trace_file_magic_size);
    const char* text = form.kind == tsk_kordian ? trace_file_kordian_export_text
                       : form.kind == tsk_onchip ? trace_file_onchip_export_text
                                                 : form.export_magic;
    trace_file_magic(text, b.data());
    trace_file_header h = form.header;
    // The records below are appended one by one without packing, so the flag taken over from the
    // form's header must not claim otherwise.
    h.flags = uint8_t(h.flags & ~tff_packed);
    // The header names the size of the records that follow: the export
    // record's, not the saved layout's, so that IMPORT can step through them.
    h.record_size = uint8_t(size);
    h.count = uint32_t(span);
    h.last = last;
    h.trigger = trace_source_reference(s);
    const size_t at = b.size();
    // Makes zeroed room for the header and eight more bytes, after which the records start. The
    // write position is kept as an offset because resize may move the buffer.
    b.resize(at + trace_file_header_size + 8, 0);
    trace_file_header_put(b.data() + at, h);
    const int64_t zero = zero_of(s);
    const recording_flow_hooks& fh = recording_flow();
    // Splitting records into accesses takes both a flow source and the configuration bit;
    // otherwise each record is written whole.
    const bool expands = (s.flags & tsf_flow) && (s.source_word & config_export_accesses);
    std::vector<recording_sub_entry> subs;
    trace_record r;
    uint32_t done = 0;
    for (; done < count; ++done) {
        // The same record object serves the whole loop, so it is cleared first: fields the read
        // does not fill would otherwise carry over from the record before.
        trace_record_clear(r);
        trace_source_read(s, int32_t(first + int64_t(done)), r, trf_all);
        const int32_t n = int32_t(first + int64_t(done));
        const auto own = [&] {
            const size_t o = b.size();
            b.resize(o + size);
            trace_file_export_record(b.data() + o, r, zero, all, form.program_address);
        };
        subs.clear();
        // expand is called only for a record whose cycle flag says it has sub-entries. If it
        // returns false, the record is written whole like the others.
        if (!(expands && (r.cycle & cycle_sub_entries) && fh.expand(fh.context, s, n, r, subs))) {
            own();
        } else {
            // The data accesses one by one; the record itself once, where
            // its other sub-entries (its instructions) begin.
            bool written = false, own_written = false;
            // For the sub-entries access, instruction, instruction, access the output is the
            // access, the record itself once, then the second access: three entries in their
            // original order.
            for (const recording_sub_entry& e : subs) {
                if (e.access) {
                    const size_t o = b.size();
                    b.resize(o + trace_file_export_record_size);
                    trace_file_export_subentry(b.data() + o, e.a.cycle, e.a.address, e.a.data, e.a.size, e.a.time,
                                               zero);
                } else if (!own_written) {
                    own();
                    own_written = true;
                }
                written = true;
            }
            // An expansion that succeeds but yields no sub-entries would drop the record from the
            // file, so it is written here.
            if (!written) own();
        }
        // Progress and the break test run once per 256 records. With 10000 records the divisor is
        // 50, so at done 5119 the bar shows 102 / 2 = 51 percent; the lower bound of 1 avoids a
        // division by zero below 200 records.
        if ((done & 255) == 255) {
            progress_show(int(uint64_t(done) / std::max<uint32_t>(1, count / 200)) / 2, "Exporting Trace Data...");
            // A break that arrives with the last record does not count as an interruption: with
            // 256 records, done goes from 255 to 256 and the export is complete.
            if (check_user_break_quiet()) {
                *interrupted = ++done < count;
                break;
            }
        }
    }
    return b;
}

// --- VHDL test bench --------------------------------------------------------------------------

std::string trace_export_vhdl_name(const std::string& item_name) {
    // Leading blanks go first, then dots become underscores and letters upper case, so " d.l"
    // gives "D_L". Ports and assignments both use this function, which keeps their names alike.
    size_t i = 0;
    while (i < item_name.size() && item_name[i] == ' ') ++i;
    std::string n = item_name.substr(i);
    // The cast to uint8_t is needed because toupper is undefined for negative values, which a
    // plain char above 127 may have.
    for (char& ch : n) ch = ch == '.' ? '_' : char(std::toupper(uint8_t(ch)));
    return n;
}

// Writes an entity with one output port per item and a process that assigns a port only when its
// value changes. An item's width is in bytes: 0 makes a single std_logic, 2 makes a vector from 15
// downto 0, and a negative width leaves the item out of both the ports and the assignments.
std::string trace_export_vhdl_text(trace_source& s, int32_t first, int32_t last, const std::vector<vhdl_item>& items,
                                   bool* interrupted) {
    *interrupted = false;
    std::string out;
    for (const char* l : {"library ieee, std;", "use std.textio.all;", "use ieee.std_logic_1164.all;", "",
                          "entity testbench is", "\tport("})
        append_line(out, l);
    std::vector<std::string> ports;
    for (const vhdl_item& it : items) {
        if (it.width < 0) continue;
        const std::string n = trace_export_vhdl_name(it.name);
        if (it.width == 0)
            ports.push_back("\t" + n + " : out std_logic;");
        else
            ports.push_back("\t" + n + " : out std_logic_vector(" + std::to_string(8 * it.width - 1) + " downto 0);");
    }
    // Takes the semicolon off the last port, since VHDL allows none before the closing bracket of
    // a port list.
    if (!ports.empty()) ports.back().pop_back();
    for (const std::string& p : ports) append_line(out, p);
    for (const char* l : {"\t    );", "end testbench;", "", "architecture test of testbench is", "begin", "", "\tprocess",
                          "\tbegin"})
        append_line(out, l);
    // A start value that channels are not expected to have, so that the first record read assigns
    // the ports. Starting from 0 would leave out those that begin at 0.
    std::vector<uint64_t> previous(items.size(), 0x1234567812345678ull);
    bool have_time = false;
    uint64_t previous_ns = 0;
    const int64_t span = int64_t(last) - first + 1;
    const uint32_t count = span > 0 ? uint32_t(span) : 0;
    trace_record r;
    for (uint32_t done = 0; done < count; ++done) {
        trace_record_clear(r);
        trace_source_read(s, int32_t(first + int64_t(done)), r, trf_all);
        bool changed = false;
        for (size_t i = 0; i < items.size(); ++i) {
            const vhdl_item& it = items[i];
            if (it.width < 0) continue;
            const uint64_t v = it.value ? it.value(it.context, r, it.index) : 0;
            if (v == previous[i]) continue;
            // The wait goes out once per record, ahead of its first assignment, so that all
            // changes of one record fall at the same simulated moment.
            if (!changed) {
                changed = true;
                // 1280 time units make 100 ns, so a time of 12800 becomes 1000 ns. The division
                // drops fractions.
                const uint64_t ns = uint64_t(r.time) * 100 / 1280;
                if (have_time) {
                    // Only the low 32 bits are subtracted, which still gives the right distance
                    // when they wrap, as long as the gap stays below 2^32 ns, about 4.29 s.
                    append_line(out, "\t\twait for " + std::to_string(uint32_t(ns) - uint32_t(previous_ns)) + " ns;");
                    append_line(out, "");
                }
                have_time = true;
                // Moves on only at a record with a change, so the next wait also spans the records
                // in between that changed nothing.
                previous_ns = ns;
            }
            std::string line = "\t\t" + trace_export_vhdl_name(it.name) + " <= ";
            if (it.width == 0) {
                line += uint32_t(v) ? "'1';" : "'0';";
            } else {
                // An assignment carries at most the value's low word.
                const int bits = 8 * std::min(it.width, 4);
                line += '"';
                // The highest bit comes first, to match the "downto" order of the declared vector.
                for (int b = bits - 1; b >= 0; --b) line += (v >> b) & 1 ? '1' : '0';
                line += "\";";
            }
            append_line(out, line);
            previous[i] = v;
        }
        progress_show(int(uint64_t(done) / std::max<uint32_t>(1, count / 200)) / 2, "Exporting Analyzer Data...");
        if (check_user_break_quiet()) {
            *interrupted = done + 1 < count;
            break;
        }
    }
    for (const char* l : {"\tend process;", "", "end test;"}) append_line(out, l);
    return out;
}

// --- the command ------------------------------------------------------------------------------

void recording_save_command(trace_store& t, const cmd_call& call, trace_source& fallback, const recording_form& form) {
    const bool export_form = call.rec.value == 1;
    std::string name;
    args_file_name(name, file_kind_trace | fname_optional | fname_save);
    int32_t first = trace_record_unset, last = trace_record_unset;
    trace_item_list items;
    // The cell may be empty; the caller's fallback source then stands in, both for parsing and as
    // the source of last resort.
    trace_source* current = trace_cell_source(t, tc_current);
    if (!current) current = &fallback;
    if (export_form) {
        // The channel tables must fit the present hardware before the list is parsed, because the
        // channel names are looked up in t.channels.
        trace_channels_update(t);
        parse_trace_list_items(t.channels, current, 0, tip_list, items, export_items_max);
        if (!items.items.empty()) {
            first = items.args.first;
            last = items.args.last;
        }
    } else {
        read_range(*current, first, last);
    }
    const recording_options o = read_options(t, export_form);
    // Everything up to here only parses. Returning on a preview at this point keeps the dialog,
    // the busy state and the file from being touched.
    if (args_end() == exec_preview) return;
    // current is used directly instead of reading its cell again, because it may already be the
    // fallback. Another chosen cell that turns out empty also ends at current.
    trace_source* s = o.cell == tc_current ? current : trace_cell_source(t, o.cell);
    if (!s) s = current;
    if (name.empty()) {
        trace_source_check_state(*s);
        trace_save_to_dialog(t, name, export_form);
        return;
    }
    ui_set_busy();
    trace_source_check_state(*s);
    // Unset ends must be filled in before clamping, or the unset marker would be treated as a
    // record number.
    trace_default_range(*s, first, last);
    trace_clamp_range(*s, first, last);
    bool interrupted = false;
    std::vector<uint8_t> bytes;
    try {
        if (export_form && !items.items.empty()) {
            // The items in v keep a pointer to ch, so ch has to stay in place until the text is
            // finished; both end with this block.
            vhdl_channels ch{&items, column_context{}};
            ch.context.source_kind = s->kind & 0xF;
            ch.context.source_flags = t.channels.source_flags;
            ch.context.zero_time = zero_of(*s);
            std::vector<vhdl_item> v;
            for (size_t i = 0; i < items.items.size(); ++i) {
                const trace_list_item& it = items.items[i];
                std::string n = channel_plain_name(it);
                if (n.empty()) n = it.name;
                // The channel's size becomes the port width, so a channel with a negative size is
                // listed but gets no port.
                v.push_back(vhdl_item{n, it.size, channel_value, &ch, int(i)});
            }
            const std::string text = trace_export_vhdl_text(*s, first, last, v, &interrupted);
            bytes.assign(text.begin(), text.end());
        } else if (export_form) {
            // The binary export always covers the whole recording.
            first = trace_source_first(*s);
            last = trace_source_last(*s);
            bytes = trace_export_binary_bytes(*s, first, last, form, o.all, &interrupted);
        } else {
            // Records of trace messages keep their flow: the flow layer over
            // them gives each record's flow entry.
            trace_source* flow_over = form.flow_source && s != form.flow_source && form.flow_source->parent == s
                                          ? form.flow_source
                                          : nullptr;
            // flow_over is set only when the form's flow source sits directly on the saved one.
            // Flow entries are then taken from that flow source, otherwise from the saved source
            // itself.
            build_context c{&form, {form.progress_text}, flow_over ? flow_over : s};
            trace_file_save_request q;
            q.magic_text = form.kind == tsk_kordian ? trace_file_kordian_text
                           : form.kind == tsk_onchip ? trace_file_onchip_text
                                                     : form.magic;
            q.kind = form.kind;
            q.header = form.header;
            // The analyser's flow source saves its recording's configuration.
            const trace_source* configured = form.kind == tsk_analyzer && (s->flags & tsf_flow_source) && s->parent
                                            ? s->parent
                                            : s;
            // Only the low 24 bits are kept, so 0x12345678 is stored as 0x345678; kinds other than
            // the analyser and Kordian store 0. The multi-instruction flag belongs to the flow
            // source, not to its parent, and so is added after this assignment.
            q.header.config_word =
                form.kind == tsk_analyzer || form.kind == tsk_kordian ? (configured->source_word & 0xFFFFFF) : 0;
            if (configured != s && (s->mode_flags & tmf_multi_instruction))
                q.header.config_word |= trace_file_config_multi_instruction;
            q.port_map = form.port_map;
            q.kordian_block = form.kordian_block;
            q.tail = form.tail;
            q.pack = forward_pack;
            q.context = &c;
            q.compression = o.compression;
            q.packing = o.packing;
            q.progress = forward_progress;
            // Without the flow layer these fields keep their defaults, and the hooks, which the
            // forward functions call untested, are not reached.
            if (recording_flow().present) {
                q.flow_entry = forward_flow_entry;
                q.flow_pack = forward_flow_pack;
                q.flow_source = flow_over;
            }
            trace_file_save_result res = trace_file_build(*s, first, last, q);
            bytes = std::move(res.bytes);
            interrupted = res.interrupted;
        }
    } catch (...) {
        // The progress display must go on this path too, before the error travels on to the
        // caller.
        progress_hide();
        throw;
    }
    progress_hide();
    // An interrupted save writes nothing: the file keeps what it held.
    if (interrupted) return print_interrupted();
    write_file(name, bytes);
}

}  // namespace ksx
