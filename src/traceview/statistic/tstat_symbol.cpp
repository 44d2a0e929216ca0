// The symbol and address distribution: the key of a record, the record
// walker, the per-sample step, the command and its window.
#include "traceview/statistic/tstat_symbol.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "cli/args.h"
#include "cli/interp.h"
#include "cli/window_command.h"
#include "debug/debugger_state.h"
#include "screen/text_lines.h"
#include "screen/window_ops.h"
#include "screen/local_menu.h"
#include "debug/address_classes.h"
#include "debug/address_menu.h"
#include "symbols/symtext.h"
#include "core/timing.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symdb_records.h"
#include "trace/protocol.h"
#include "flow/marks/marks_commands.h"
#include "trace/trace_methods.h"
#include "traceview/eval/trace_time_search.h"
#include "traceview/search/trace_search.h"
#include "traceview/chart/tchart_window.h"
#include "traceview/list/tlist_window.h"
#include "traceview/statistic/tstat_columns.h"
#include "traceview/statistic/tstat_config_dialog.h"
#include "traceview/statistic/tstat_text.h"
#include "traceview/statistic/tstat_window.h"

namespace ksx {

namespace {

// Status bits the flow layer writes into the records of a flow source.
enum flow_record_bit : uint32_t {
    frb_executed = 0x10000,  // the record carries its flow address
    frb_gap = 0x200000,      // a gap in the decoded flow
};
constexpr uint32_t flow_no_cycle = 0x40008;

constexpr uint32_t slice_ms = 100;
constexpr int tick_records = 100;
constexpr int name_column = 25;
constexpr int item_text_room = 128;
constexpr trace_address other_key{0xFFFFFFFFu, 0};
constexpr trace_address error_key{0, 0};

bool is_flow(const trace_source& s) { return (s.flags & tsf_flow) != 0; }

// The right-aligned name of a list-item or line entry (longer names keep
// their tail behind the cut mark).
void set_entry_name(teval_entry& e, const std::string& text, int width) {
    std::string out;
    if (int(text.size()) <= width) {
        out.assign(size_t(width - int(text.size())), ' ');
        out += text;
    } else {
        out = teval_cut_char;
        out += text.substr(text.size() - size_t(width - 1));
    }
    if (out.size() >= sizeof e.name) out.resize(sizeof e.name - 1);
    std::memcpy(e.name, out.c_str(), out.size() + 1);
    e.created_width = uint8_t(width);
    e.symbol_part_length = uint8_t(std::min<size_t>(text.size(), size_t(width)));
}

// A fresh entry for a key the engine's lookup does not make (list-item
// tuples): none when the table is full.
int32_t new_plain_entry(teval_state& s, uint32_t key, int64_t position) {
    if (s.entry_count >= s.entry_capacity - 1) return teval_none;
    const int32_t slot = teval_entry_alloc(s);
    if (slot == teval_none) return teval_none;
    teval_entry& e = s.entries[size_t(slot)];
    e = teval_entry{};
    e.in_use = 1;
    e.slot = slot;
    e.key_address = key;
    e.key_class = 0;
    e.creation_seq = s.creation_counter++;
    e.created_position = e.max_internal_position = e.last_entry_position = position;
    return slot;
}

// The key of an address under the options; false when the record is no
// sample.
bool address_key(tstat_symbol_state& st, const trace_address& a, const column_context& c, trace_address& key,
                 const char*& group) {
    teval_state& s = st.eval;
    const uint32_t o = st.options;
    group = nullptr;
    if (o & tso_group) {
        std::string name;
        const int index = c.services && c.services->group_of ? c.services->group_of(c.services->ctx, a, &name) : -1;
        if (index < 0) {
            key = other_key;
            return true;
        }
        group = teval_group_name(s, name);
        key = {uint32_t(index), tstat_group_key_class};
        return true;
    }
    if (o & tso_address_list) {
        for (const trace_address& x : st.addresses) {
            if (x.offset == a.offset && (x.access_class & 0xFFFF) == (a.access_class & 0xFFFF)) {
                key = x;
                return true;
            }
        }
        return false;
    }
    // What a hidden group holds counts for the group.
    if (const char* hidden = teval_hidden_group(s, a, &key)) {
        group = hidden;
        return true;
    }
    tstat_range_cache& k = st.cache;
    if (k.start <= k.end && a.offset >= k.start && a.offset <= k.end &&
        (a.access_class & 0xFFFF) == (k.access_class & 0xFFFF)) {
        key = {k.key, k.key_class};
        return true;
    }
    if (o & tso_symbol) {
        const symdb_symbol* sym = nullptr;
        if (s.symbols) {
            if (a.access_class != 0) sym = find_function_at_address(*s.symbols, a.offset, a.access_class);
            if (!sym) sym = find_symbol_at_address(*s.symbols, a.offset, a.access_class);
        }
        if (!sym) {
            k = tstat_range_cache{};
            k.start = 0xFFFFFFFFu;
            k.end = 0;
            key = other_key;
            return true;
        }
        uint32_t end = sym->end;
        if (end + 1 == sym->start) {
            // A symbol without size reaches up to the next one.
            const symdb_symbol* next = next_symbol(*s.symbols);
            end = next && next->start > sym->start ? next->start - 1 : 0xFFFFFFFFu;
        }
        k = {sym->start, end, a.access_class, sym->start, sym->access_class};
        key = {sym->start, sym->access_class};
        return true;
    }
    // The source line.
    const symdb_line* line = s.symbols ? find_line_at_address(*s.symbols, a.offset, a.access_class) : nullptr;
    if (!line) {
        key = other_key;
        return true;
    }
    k = {line->start, std::max(line->end, line->start), a.access_class, line->start, a.access_class};
    key = {line->start, a.access_class};
    return true;
}

void charge(teval_entry& e, int64_t d, bool open) {
    e.time = tstat_sum(e.time, d);
    e.call_time_sum = tstat_sum(e.call_time_sum, d);
    e.min_call_time = std::min(e.min_call_time, d);
    e.max_call_time = std::max(e.max_call_time, d);
    ++e.call_count;
    if (open) ++e.open_count;
}

// The common per-sample step: 0 go on, 0x800 the table grew (restarted),
// -1 a status was set.
int sample(tstat_symbol_state& st, trace_source& src, int64_t t, int32_t record, int32_t slot) {
    teval_state& s = st.eval;
    ++s.sample_count;
    st.current_time = t;
    if (slot == teval_none) {
        if (teval_grow_entries(s)) {
            tstat_symbol_restart(st, true);
            return 0x800;
        }
        s.status = tes_entries_full;
        s.status_record = record;
        return -1;
    }
    if (slot != st.current_entry || (st.options & tso_all)) {
        if (!s.first_event && trace_time_valid(st.previous_change) && trace_time_valid(t)) {
            const int32_t to = (st.options & tso_before) ? slot : st.current_entry;
            if (to >= 0) charge(s.entries[size_t(to)], tstat_diff(t, st.previous_change), record == trace_source_first(src));
        }
        st.previous_change = t;
        s.first_event = 0;
        // The charts draw their bars from the change list.
        if (teval_mode_has(s, &teval_mode_row::change_list)) {
            teval_change node;
            node.time = t;
            node.position = teval_position(record);
            node.entry_slot = slot;
            if (teval_append_change(s, node) == teval_none) {
                s.status = tes_overflow;
                s.status_record = record;
                return -1;
            }
        }
    }
    st.current_entry = slot;
    return 0;
}

int32_t item_entry(tstat_symbol_state& st, const trace_record& r, const column_context& c, int64_t position) {
    std::vector<uint64_t> values;
    for (const trace_list_item& it : st.items.items) values.push_back(it.evaluate ? it.evaluate(c, r, it) : 0);
    const auto found = st.item_slots.find(values);
    if (found != st.item_slots.end()) return found->second;
    teval_state& s = st.eval;
    const int32_t slot = new_plain_entry(s, values.empty() ? 0 : uint32_t(values[0]), position);
    if (slot == teval_none) return teval_none;
    set_entry_name(s.entries[size_t(slot)], tstat_item_entry_name(st.items, values, c, r), s.name_width);
    st.item_slots[values] = slot;
    st.item_values[slot] = values;
    return slot;
}

int32_t lookup(tstat_symbol_state& st, const trace_address& key, const char* group, int64_t position) {
    teval_state& s = st.eval;
    const int32_t before = s.entry_count;
    const int32_t slot = teval_entry_lookup(s, &key, group, teval_none, teval_none, false, position);
    if (slot >= 0 && s.entry_count > before && !(st.options & (tso_symbol | tso_address_list | tso_group)) &&
        key.access_class != 0 && s.symbols) {
        // A source line names itself by its file and line number.
        if (const symdb_line* l = find_line_at_address(*s.symbols, key.offset, key.access_class)) {
            std::string file = l->file && l->file->name ? std::string(l->file->name, l->file->name_length) : "";
            const size_t cut = file.find_last_of("/\\");
            if (cut != std::string::npos) file = file.substr(cut + 1);
            set_entry_name(s.entries[size_t(slot)], "\\" + file + "\\" + std::to_string(l->line), s.name_width);
        }
    }
    return slot;
}

int walk_records(trace_source& src, tstat_symbol_state& st, const column_context& c) {
    teval_state& s = st.eval;
    const uint32_t start = ticks_ms();
    const int32_t last = trace_source_last(src);
    trace_record r;
    for (int32_t n = s.cursor; n <= last; ++n) {
        if ((n - s.cursor) % tick_records == 0 && n != s.cursor && uint32_t(ticks_ms() - start) >= slice_ms) {
            s.cursor = n;
            return 0x800;
        }
        trace_record_clear(r);
        const int rs = trace_source_read(src, n, r, trf_all);
        if (rs != 0) {
            s.cursor = n;
            return rs;
        }
        if (st.has_filter && tsearch_match_record(src, c, n, r, st.filter, trf_all) != 0) continue;
        const bool flow = is_flow(src);
        if (flow && r.cycle == flow_no_cycle) continue;
        const int64_t position = teval_position(n);
        int32_t slot = teval_none;
        if (st.options & (tso_program | tso_data)) {
            trace_address a;
            if (st.options & tso_program) {
                if (flow) {
                    if (r.cycle & frb_gap) {
                        st.cache = tstat_range_cache{};
                        slot = lookup(st, error_key, nullptr, position);
                        const int k = sample(st, src, r.time, n, slot);
                        if (k == 0x800) return k;
                        if (k < 0) return 0;
                        continue;
                    }
                    if (!(r.cycle & frb_executed)) continue;
                    a = r.program;
                } else {
                    if (!(r.cycle & tcy_fetch)) continue;
                    a = r.address;
                }
            } else {
                // The data address: the address of a read or write cycle.
                if (!(r.cycle & tcy_data) || (r.cycle & tcy_fetch)) continue;
                a = r.address;
            }
            trace_address key;
            const char* group = nullptr;
            if (!address_key(st, a, c, key, group)) continue;
            slot = lookup(st, key, group, position);
        } else {
            slot = item_entry(st, r, c, position);
        }
        const int k = sample(st, src, r.time, n, slot);
        if (k == 0x800) return k;
        if (k < 0) {
            s.cursor = last + 1;
            return 0;
        }
    }
    s.cursor = last + 1;
    return 0;
}

// The entry of a decoded event's name: one per distinct text, named by it.
int32_t protocol_entry(tstat_symbol_state& st, const char* name, int64_t position) {
    const auto found = st.protocol_slots.find(name);
    if (found != st.protocol_slots.end()) return found->second;
    teval_state& s = st.eval;
    const int32_t slot = new_plain_entry(s, uint32_t(s.entry_count), position);
    if (slot == teval_none) return teval_none;
    set_entry_name(s.entries[size_t(slot)], name, s.name_width);
    st.protocol_slots.emplace(name, slot);
    return slot;
}

// The protocol statistic's walker: every named event of the decoder is a
// sample at the record its time falls on.
int walk_protocol(trace_source& src, tstat_symbol_state& st, protocol_context& decoder) {
    teval_state& s = st.eval;
    const uint32_t start = ticks_ms();
    const int32_t first = trace_source_first(src), last = trace_source_last(src);
    for (int32_t k = st.protocol_cursor;; ++k) {
        if (k != st.protocol_cursor && (k - st.protocol_cursor) % tick_records == 0 &&
            uint32_t(ticks_ms() - start) >= slice_ms) {
            st.protocol_cursor = k;
            return 0x800;
        }
        int64_t time = trace_no_time;
        const char* name = protocol_event_name(decoder, k, &time);
        if (!name) {
            st.protocol_cursor = k;
            s.cursor = last + 1;
            return 0;
        }
        int32_t record = first;
        if (trace_time_valid(time) && trace_find_record_by_time(src, time, &record, trf_all) != 0) record = first;
        record = std::clamp(record, first, std::max(first, last));
        s.cursor = record;
        const int32_t slot = protocol_entry(st, name, teval_position(record));
        const int r = sample(st, src, time, record, slot);
        if (r == 0x800) return r;
        if (r < 0) {
            st.protocol_cursor = k;
            s.cursor = last + 1;
            return 0;
        }
    }
}

int64_t record_time(trace_source& src, int32_t n) {
    trace_record r;
    if (trace_source_read(src, n, r, trf_all) != 0) return trace_no_time;
    return r.time;
}

}  // namespace

void tstat_symbol_restart(tstat_symbol_state& st, bool full) {
    teval_restart(st.eval, full);
    st.current_entry = teval_none;
    st.previous_change = st.current_time = trace_no_time;
    st.cache = tstat_range_cache{};
    st.protocol_cursor = 0;
    if (full) {
        st.item_values.clear();
        st.item_slots.clear();
        st.protocol_slots.clear();
    }
}

std::string tstat_item_entry_name(const trace_item_list& items, const std::vector<uint64_t>& values,
                                  const column_context& c, const trace_record& r) {
    std::string name;
    for (size_t i = 0; i < items.items.size() && i < values.size(); ++i) {
        const trace_list_item& it = items.items[i];
        std::string n = channel_plain_name(it);
        if (!name.empty()) name += " ";
        name += n + "=";
        const uint64_t v = values[i];
        if ((it.flags & CHF_VAR_WIDTH) && it.print) {
            char buf[item_text_room + 1] = {};
            win_select_text_buffer(buf, item_text_room);
            out_position(0, 0);
            it.print(c, r, it, column_line{});
            std::string t(buf);
            while (!t.empty() && (t.back() == ' ' || t.back() == 0)) t.pop_back();
            name += t.empty() ? "??" : t;
            continue;
        }
        bool fits = true;
        if (it.size == 0)
            fits = v <= 1;
        else if (it.size >= 1 && it.size <= 7 && it.size != 4)
            fits = v < (uint64_t(1) << (8 * it.size));
        if (!fits) {
            name += "??";
            continue;
        }
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%" PRIx64, v);
        name += buf;
    }
    return name;
}

int tstat_symbol_run(trace_source& src, tstat_symbol_state& st, const column_context& c,
                     protocol_context* decoder) {
    teval_state& s = st.eval;
    if (s.status == tes_no_memory || s.status == tes_overflow) return 0;
    teval_globals& g = teval_settings();
    if (g.owner != 0 && g.owner != s.serial) return ter_busy;
    const int32_t first = trace_source_first(src), last = trace_source_last(src);
    if (int64_t(last) - first + 1 > s.record_capacity) {
        s.status = tes_overflow;
        return 0;
    }
    g.owner = s.serial;
    if (st.options != 0 && s.entry_count == 0) {
        if (st.options & (tso_program | tso_data))
            lookup(st, other_key, nullptr, teval_position(first));
        else if (const int32_t slot = new_plain_entry(s, decoder ? 0 : 0xFFFFFFFFu, teval_position(first)); slot >= 0)
            set_entry_name(s.entries[size_t(slot)], "(other)", s.name_width);
    }
    if (s.cursor < first) s.cursor = first;
    const int result = decoder ? walk_protocol(src, st, *decoder) : walk_records(src, st, c);
    if (trace_time_valid(st.current_time)) {
        int64_t from = s.step_start_time;
        if (!trace_time_valid(from)) from = record_time(src, first);
        if (trace_time_valid(from)) s.total_time = tstat_sum(s.total_time, tstat_diff(st.current_time, from));
        s.step_start_time = st.current_time;
    }
    if (result != 0) {
        if (result != 0x800) g.owner = 0;
        return result;
    }
    // The last interval, up to the end of the range.
    int32_t to = (st.options & tso_before) ? (s.entry_count > 0 ? 0 : teval_none) : st.current_entry;
    if (s.status == tes_ok && to >= 0) {
        int64_t now = record_time(src, last);
        if (!trace_time_valid(now)) now = st.current_time;
        int64_t prev = st.previous_change;
        if (!trace_time_valid(prev)) prev = record_time(src, first);
        if (trace_time_valid(now) && trace_time_valid(prev)) {
            teval_entry& e = s.entries[size_t(to)];
            const int64_t d = tstat_diff(now, prev);
            e.time = tstat_sum(e.time, d);
            e.call_time_sum = tstat_sum(e.call_time_sum, d);
            e.max_call_time = std::max(e.max_call_time, d);
            ++e.call_count;
            ++e.open_count;
            if (trace_time_valid(st.current_time) && now > st.current_time) s.total_time = tstat_sum(s.total_time, tstat_diff(now, st.current_time));
            // The bars end with the trace.
            if (teval_mode_has(s, &teval_mode_row::change_list) && s.tail >= 0 &&
                teval_record_of(s.nodes[size_t(s.tail)].position) < last) {
                teval_change node;
                node.time = now;
                node.position = teval_position(last);
                if (teval_append_change(s, node) == teval_none) s.status = tes_overflow;
            }
        }
    }
    s.order.resize(size_t(std::max(s.entry_count, 0)));
    for (int32_t i = 0; i < s.entry_count; ++i) s.order[size_t(i)] = i;
    s.order_count = s.entry_count;
    teval_compute_ratios(s);
    teval_sort(s);
    g.owner = 0;
    return 0;
}

std::string tstat_symbol_command_text(const tstat_symbol_state& st, const std::string& source_name, bool chart,
                                      bool loaded_file) {
    std::string t = source_name + (chart ? ".Chart" : ".STAT");
    switch (st.options & 0xFF) {
        case 0x03: t += ".Line"; break;
        case 0x07: t += ".sYmbol"; break;
        case 0x21: t += ".Address"; break;
        case 0x46: t += ".DatasYmbol"; break;
        default: t += ".DistriB"; break;
    }
    if (!st.argument_text.empty()) t += " " + st.argument_text;
    if (!chart) {
        if (st.options & tso_before) t += " /BEFORE";
        if ((st.options & tso_all) && !(st.options & tso_address_list)) t += " /ALL";
    }
    if (!st.filter_text.empty()) t += " /Filter " + st.filter_text;
    if (!chart) {
        const uint32_t low = st.options & 0xFF;
        t += (low == 0x21 || low == 0 || low == 1) ? " /List ALL" : " ALL";
        if (st.accumulate) t += " /Accumulate";
    }
    if (loaded_file) t += " /FILE";
    return t;
}

std::vector<std::string> tstat_symbol_lines(tstat_symbol_state& st, const tstat_column* columns, bool has_time,
                                            const std::string& state) {
    teval_state& s = st.eval;
    std::vector<std::string> l;
    l.push_back("");
    std::string summary = tstat_pad(state, name_column + 1);
    summary += "samples: " + std::to_string(s.sample_count) + ".";
    summary = tstat_pad(summary, name_column + 1 + 20);
    if (has_time) summary += "total: " + tstat_time10(s.total_time);
    summary = tstat_pad(summary, name_column + 1 + 42);
    if (s.status == tes_no_memory)
        summary += "memory overflow";
    else if (s.status != tes_ok)
        summary += "function overflow at " + std::to_string(s.status_record) + ".";
    else if (st.accumulate)
        summary += "ACCUMULATE";
    while (!summary.empty() && summary.back() == ' ') summary.pop_back();
    l.push_back(summary);
    const char* what = (st.options & tso_protocol) ? "protocol" : (st.options & 0xFF) == 0 ? "  class" : "address";
    std::string head = tstat_right(what, name_column) + "|";
    for (int i = 0; columns[i].flags; ++i) head += tstat_heading(columns[i]) + "|";
    l.push_back(head);
    // The count ratios are shares of the samples.
    for (int32_t i = 0; i < s.order_count; ++i) {
        const teval_entry& e = s.entries[size_t(s.order[size_t(i)])];
        std::string name = teval_printed_name(e);
        std::string line = tstat_right(name, name_column) + "|";
        for (int k = 0; columns[k].flags; ++k) line += tstat_render_cell(s, e, columns[k]) + "|";
        l.push_back(line);
    }
    return l;
}

// --- the command and the window --------------------------------------------------------

namespace {

enum symbol_option : uint32_t {
    syo_before = 1,
    syo_after,
    syo_all,
    syo_list,
    syo_filter,
    syo_accumulate,
    syo_incremental,
    syo_full,
    syo_track,
    syo_sort,
    syo_file,
    syo_ht,
    syo_flow,
    syo_bus,
};

constexpr command_record symbol_options[] = {
    cmd_header(),
    cmd_value({"BEFORE", "BEFORE"}, syo_before),
    cmd_value({"AFTER", "AFTER"}, syo_after),
    cmd_value({"ALL", "ALL"}, syo_all),
    cmd_value({"L", "LIST"}, syo_list),
    cmd_value({"FILTER", "FILTER"}, syo_filter),
    cmd_value({"A", "ACCUMULATE"}, syo_accumulate),
    cmd_value({"INC", "INCREMENTAL"}, syo_incremental),
    cmd_value({"FULL", "FULL"}, syo_full),
    cmd_value({"TR", "TRACK"}, syo_track),
    cmd_value({"S", "SORT"}, syo_sort),
    cmd_value({"FILE", "FILE"}, syo_file),
    cmd_value({"HT", "HT"}, syo_ht),
    cmd_value({"FT", "FLOWTRACE"}, syo_flow),
    cmd_value({"BT", "BUSTRACE"}, syo_bus),
    cmd_end(),
};

struct tsym_window {
    trace_store* store = nullptr;
    trace_source* source = nullptr;
    tstat_symbol_state st;
    int incremental = 1;
    bool restart_pending = true, busy = true;
    bool has_time = true;
    uint32_t next_refresh = 0, seen_changes = 0, seen_load = 0;
    tstat_column columns[tstat_columns_max + 1];
    int32_t widths[tstat_columns_max + 1];
    std::vector<std::string> lines;
    tstat_decoder decoder;  // the protocol statistic's decoder (ctx null: none)
    // /Track: the tracked program address the window saw last, a selection
    // still to be made, and the selected line (-1 none).
    bool track = false, pending_select = false, track_seen_valid = false;
    address_value track_seen{};
    uint32_t tracked_address = 0;
    int selected_line = -1;
};

tsym_window* data_of(window_record* w) { return w && w->priv ? *static_cast<tsym_window**>(w->priv) : nullptr; }

std::string progress(const tsym_window& v) {
    const int64_t f = trace_source_first(*v.source), l = trace_source_last(*v.source);
    int64_t d = l >= f ? (int64_t(v.st.eval.cursor) - f) * 12 / (l - f + 1) : 0;
    d = std::clamp<int64_t>(d, 0, 12);
    return std::string(" PROCESSING ").substr(0, size_t(d)) + std::string(size_t(12 - d), ' ');
}

int paint(window_record* w) {
    tsym_window* v = data_of(w);
    if (!v) return 0;
    if (!v->source || trace_source_state(*v->source) == tss_not_readable) {
        v->lines = {"", "    no file ", ""};
        tstat_draw_lines(w, v->lines, 3, false);
        return 1;
    }
    if (v->store->changes != v->seen_changes || v->source->load_counter != v->seen_load) {
        if (v->st.accumulate && v->source->load_counter != v->seen_load) teval_save_baseline(v->st.eval);
        v->seen_changes = v->store->changes;
        v->seen_load = v->source->load_counter;
        v->restart_pending = true;
    }
    if (v->restart_pending) {
        teval_state& e = v->st.eval;
        if (int64_t(trace_source_last(*v->source)) - trace_source_first(*v->source) + 1 > e.record_capacity) {
            // The source grew since the state was sized: size it anew.
            const uint8_t width = e.name_width;
            symdb_state* symbols = e.symbols;
            group_store* groups = e.groups;
            const int32_t criterion = e.sort_criterion, visible_first = e.sort_visible_first;
            teval_free(e);
            teval_init(e, &v->source, tem_symbol, v->st.accumulate, 0, criterion, visible_first);
            e.name_width = width;
            e.symbols = symbols;
            e.groups = groups;
        }
        tstat_symbol_restart(v->st, !v->st.accumulate);
        v->restart_pending = false;
        v->busy = true;
        v->next_refresh = ticks_ms() + 1000;
    }
    if (v->busy) {
        const column_context c = tsearch_column_context(*v->store, *v->source);
        // The decoder runs over the recording first (once per recording).
        if (v->decoder.ctx && v->decoder.prepare && v->decoder.prepare(v->decoder.owner.get()) < 0) {
            v->lines = {"", "    not decoded", ""};
            tstat_draw_lines(w, v->lines, 3, false);
            return -1;
        }
        const int r = tstat_symbol_run(*v->source, v->st, c, v->decoder.ctx);
        if (r != 0) {
            if (r != 0x800 || !v->incremental || int32_t(ticks_ms() - v->next_refresh) < 0) {
                if (v->lines.size() < 3) v->lines = {"", "", ""};
                v->lines[1] = progress(*v) + v->lines[1].substr(std::min(v->lines[1].size(), size_t(12)));
                tstat_draw_lines(w, v->lines, 3, true);
                return -1;
            }
            v->next_refresh = ticks_ms() + 1000;
            v->lines = tstat_symbol_lines(v->st, v->columns, v->has_time, progress(*v));
            tstat_draw_lines(w, v->lines, 3, true);
            return -1;
        }
        v->busy = false;
    }
    v->lines = tstat_symbol_lines(v->st, v->columns, v->has_time,
                                  v->st.eval.status != tes_ok ? "  OVERFLOW  " : std::string(12, ' '));
    if (v->pending_select) {
        v->pending_select = false;
        const int line = tstat_line_holding(v->st.eval, v->tracked_address);
        if (line >= 0) {
            v->selected_line = line;
            tstat_scroll_to_middle(w, line);
        }
    }
    win_draw_text_lines(w, v->lines, 3, false, v->selected_line);
    return 1;
}

// Before every repaint: a tracking window takes a new tracked program
// address and selects its entry at the paint.
void prepare(window_record* w) {
    tsym_window* v = data_of(w);
    if (!v || !v->track || !v->store || !v->store->debugger) return;
    const address_value& a = v->store->debugger->addresses.track_program;
    if (v->track_seen_valid && a.offset == v->track_seen.offset && a.mode == v->track_seen.mode) return;
    v->track_seen = a;
    v->track_seen_valid = true;
    v->tracked_address = a.offset;
    v->pending_select = true;
    w->update_flags |= wu_redraw;
}

void close(window_record* w) {
    tsym_window* v = data_of(w);
    if (!v) return;
    tstat_config_target_closed(w);
    teval_free(v->st.eval);
    delete v;
    *static_cast<tsym_window**>(w->priv) = nullptr;
}

std::string trimmed(std::string t) {
    while (!t.empty() && (t.back() == ' ' || t.back() == '/')) t.pop_back();
    size_t i = 0;
    while (i < t.size() && t[i] == ' ') ++i;
    return t.substr(i);
}

}  // namespace

const std::vector<std::string>* tstat_symbol_window_lines(window_record* w) {
    if (!w || w->on_draw != paint) return nullptr;
    const tsym_window* v = data_of(w);
    return v ? &v->lines : nullptr;
}

teval_state* tstat_symbol_window_eval(window_record* w) {
    if (!w || w->on_draw != paint) return nullptr;
    tsym_window* v = data_of(w);
    return v ? &v->st.eval : nullptr;
}

namespace {

// --- the tool bars -------------------------------------------------------------------

tsym_window* current_symbol_window() { return data_of(windows().current); }

std::string source_group(const tsym_window& v) { return source_command_group_name(v.source ? v.source->kind : tsk_onchip); }
bool loaded_file(const tsym_window& v) { return v.source && !v.source->live; }

void setup_button(const cmd_call&) {
    if (tsym_window* v = current_symbol_window()) cmd_execute_in_window_device(source_group(*v).c_str());
}
void groups_button(const cmd_call&) { cmd_execute("GROUP"); }

void config_button(const cmd_call&) {
    window_record* w = windows().current;
    tsym_window* v = data_of(w);
    if (!v) return;
    tstat_config_request r;
    r.window = w;
    r.table = tft_symbol;
    r.columns = v->columns;
    r.widths = v->widths;
    r.has_time = v->has_time;
    r.eval = &v->st.eval;
    tstat_config_open(r);
}
void goto_button(const cmd_call&) { tstat_window_views().goto_dialog(); }

void list_all_button(const cmd_call&) {
    tsym_window* v = current_symbol_window();
    if (!v) return;
    cmd_execute(tstat_symbol_command_text(v->st, source_group(*v), false, loaded_file(*v)).c_str());
}
void chart_button(const cmd_call&) {
    tsym_window* v = current_symbol_window();
    if (!v) return;
    cmd_execute(tstat_symbol_command_text(v->st, source_group(*v), true, loaded_file(*v)).c_str());
}
// TREE: the call tree of the same source.
void tree_button(const cmd_call&) {
    tsym_window* v = current_symbol_window();
    if (!v) return;
    std::string t = source_group(*v) + ".STAT.TREE";
    if (loaded_file(*v)) t += " /FILE";
    cmd_execute(t.c_str());
}
// Init: the evaluation starts again from nothing.
void init_button(const cmd_call&) {
    window_record* w = windows().current;
    tsym_window* v = data_of(w);
    if (!v) return;
    tstat_symbol_restart(v->st, true);
    v->restart_pending = true;
    v->busy = true;
    w->update_flags |= wu_redraw | wu_live;
}

// --- selection ----------------------------------------------------------------------

// The selected entry when its key is a code or data address (not a group,
// a value class, a decoder event or the other samples).
const teval_entry* selected_address_entry(const tsym_window& v) {
    const teval_state& s = v.st.eval;
    if (v.selected_line < 0 || v.selected_line >= s.order_count || v.decoder.ctx) return nullptr;
    switch (v.st.options & 0xFF) {
        case tsp_line:
        case tsp_symbol:
        case tsp_address & 0xFF:
        case tsp_data_symbol: break;
        default: return nullptr;
    }
    const teval_entry& e = s.entries[size_t(s.order[size_t(v.selected_line)])];
    if (e.key_class == tstat_group_key_class || e.key_address == 0xFFFFFFFFu) return nullptr;
    return &e;
}

std::string address_hex(uint32_t a) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", a);
    return b;
}

// A press selects the entry under the mouse; the click (100) makes its
// address the tracked and the last address; a double click lists its code.
int symbol_event(window_record* w, int code) {
    tsym_window* v = data_of(w);
    if (!v) return 0;
    switch (code) {
        case 1:  // the popup opens: the address menu for the selection
            if (v->store->debugger) build_address_menu(*v->store->debugger, v->store->debugger->address_menu);
            return 1;
        case 2: {
            const window_ops_state& m = mouse();
            if (m.window != w) return 0;
            const int line = m.line - w->view.fixed_lines_shown + w->view.scroll_line;
            v->selected_line = line >= 0 && line < v->st.eval.order_count ? line : -1;
            w->update_flags |= wu_redraw;
            return v->selected_line >= 0 ? 1 : 0;
        }
        case hook_select_outside: {
            const teval_entry* e = selected_address_entry(*v);
            if (!e || !v->store->debugger) return 0;
            const address_value a{0, e->key_address, e->key_class, {}};
            // The window does not follow its own move; it follows any
            // later one, whichever window makes it.
            v->track_seen = a;
            v->track_seen_valid = true;
            remember_track_address(v->store->debugger->addresses, a);
            remember_last_address(v->store->debugger->addresses, a);
            return 1;
        }
        case 4: {
            const teval_entry* e = selected_address_entry(*v);
            if (!e) return 0;
            const char* space = (v->st.options & 0xFF) == tsp_data_symbol ? "D:" : "P:";
            cmd_execute_in_window_device(("Data.List " + std::string(space) + address_hex(e->key_address)).c_str());
            return 1;
        }
        default: return 0;
    }
}

// The status line: the selected entry's address and its symbolic form.
void symbol_status_text(window_record* w) {
    tsym_window* v = data_of(w);
    const teval_entry* e = v ? selected_address_entry(*v) : nullptr;
    if (!e) return;
    std::string t = std::string((v->st.options & 0xFF) == tsp_data_symbol ? "D:" : "P:") + address_hex(e->key_address) + "  ";
    if (v->st.eval.symbols) {
        char buf[256] = {};
        const int n = format_address_symbolic(*v->st.eval.symbols, buf, e->key_address, e->key_class);
        if (n > 0) t.append(buf, size_t(n));
    }
    if (t.size() < 72) t.resize(72, ' ');
    out_text(t.data(), int(t.size()));
}

// The address menu acts on the selected entry; greyed without one.
uint32_t symbol_menu_state(window_record* w, const command_record& r) {
    const tsym_window* v = data_of(w);
    if (!v || !selected_address_entry(*v)) return r.kind() == ck_menu_separator ? 0u : uint32_t(lm_greyed);
    return address_menu_local_state(w, r);
}
constexpr local_menu_tables symbol_menu{{address_menu_table, symbol_menu_state}, {}, nullptr};

constexpr command_record symbol_bar[] = {
    cmd_header(),
    cmd_menu("[:aconfig]Setup...", "", setup_button),
    cmd_menu("[:group]Groups...", "", groups_button),
    cmd_menu("[:wconfig]Config...", "", config_button),
    cmd_menu("[:jumpto]Goto...", "", goto_button),
    cmd_menu("[:perf]List all", "", list_all_button),
    cmd_menu("[:perf]TREE", "", tree_button),
    cmd_menu("[:achart]Chart", "", chart_button),
    cmd_menu("[:init]Init", "", init_button),
    cmd_end(),
};

constexpr command_record distribution_bar[] = {
    cmd_header(),
    cmd_menu("[:aconfig]Setup...", "", setup_button),
    cmd_menu("[:wconfig]Config...", "", config_button),
    cmd_menu("[:jumpto]Goto...", "", goto_button),
    cmd_menu("[:perf]List all", "", list_all_button),
    cmd_menu("[:achart]Chart", "", chart_button),
    cmd_menu("[:init]Init", "", init_button),
    cmd_end(),
};

}  // namespace

bool tstat_symbol_window_address(window_record* w, window_address* out) {
    if (!w || w->on_draw != paint) return false;
    const tsym_window* v = data_of(w);
    const teval_entry* e = v ? selected_address_entry(*v) : nullptr;
    if (!e) return false;
    *out = window_address{};
    out->present = true;
    // The keys of code kinds are program addresses, of DatasYmbol data
    // addresses, whatever class the sample carried.
    const bool data = (v->st.options & 0xFF) == tsp_data_symbol;
    out->start = address_value{0, e->key_address, data ? class_d : class_p, {}};
    out->end = out->start;
    return true;
}

namespace {

// The window command of the sYmbol family; the protocol statistic (p 0x10)
// selects its decoder over the source the options chose.
struct decoder_request {
    void* object = nullptr;
    tstat_decoder (*select)(void* object, trace_store& t, int cell) = nullptr;
};

void symbol_command(trace_store& t, uint32_t p, const decoder_request* request) {
    const uint32_t low = p & 0xFF;
    trace_source* s = trace_cell_source(t, tc_current);
    tstat_column_list list;
    trace_item_list items;
    std::vector<trace_address> addresses;
    std::string argument_text;
    interp_state& in = interp();
    skip_blanks();
    const int from = in.scan;
    if (low == tsp_distribution) {
        trace_channels_update(t);
        parse_trace_list_items(t.channels, s, 1, tip_evaluate, items, tstat_range_items_max + 1);
        if (int(items.items.size()) > tstat_range_items_max) raise_cmd_error("#ana_overflow");
        if (items.items.empty()) p = tsp_distribution_program;
        argument_text = trimmed(std::string(in.buffer + from, size_t(in.scan - from)));
        if (items.options_follow) --in.scan;
    } else if (low == (tsp_address & 0xFF)) {
        // At least one address: an empty one would read as 0 and put every
        // sample of the range under whatever lies there.
        const char first = skip_blanks();
        if (!first || first == '/') raise_cmd_error("##cbf_morearg");
        addresses.push_back(tstat_read_address());
        while (int(addresses.size()) < tstat_address_list_max) {
            const char c = skip_blanks();
            if (!c || c == '/') break;
            addresses.push_back(tstat_read_address());
        }
        argument_text = trimmed(std::string(in.buffer + from, size_t(in.scan - from)));
    } else {
        tstat_parse_formats(list, tft_symbol);
    }
    const bool list_allowed = low == tsp_distribution || low == (tsp_address & 0xFF);
    uint32_t attribution = 0;
    int accumulate = 0, incremental = 1, cell = tc_current;
    int32_t sort_criterion = -1, sort_visible_first = -1;
    bool track = false;
    trace_item_list filter;
    std::string filter_text;
    while (skip_blanks() == '/') {
        ++in.scan;
        args_need_keyword(symbol_options);
        switch (cmd_last_match()->value) {
            case syo_before: attribution |= 1; break;
            case syo_after: break;
            case syo_all: attribution |= 2; break;
            case syo_list:
                if (!list_allowed) raise_cmd_error_at_element("##cbf_invcomm");
                tstat_parse_formats(list, tft_symbol);
                break;
            case syo_filter: {
                skip_blanks();
                const int f = in.scan;
                filter = trace_item_list{};
                parse_trace_list_items(t.channels, s, 1, tip_search, filter, 100);
                filter_text = trimmed(std::string(in.buffer + f, size_t(in.scan - f)));
                if (filter.options_follow) --in.scan;
                break;
            }
            case syo_accumulate: accumulate = 1; break;
            case syo_incremental: incremental = 1; break;
            case syo_full: incremental = 0; break;
            case syo_track: track = true; break;
            case syo_sort: {
                const tchart_sort_request r = tchart_parse_sort(false);
                sort_criterion = r.criterion;
                sort_visible_first = r.scope;
                break;
            }
            case syo_file: cell = tc_secondary; break;
            case syo_ht: cell = tc_ht; break;
            case syo_flow: cell = tc_flow; break;
            default: cell = tc_primary; break;
        }
    }
    if (args_end() == exec_preview) return;
    if (list.count == 0) tstat_default_columns(list, tft_symbol);
    s = trace_cell_source(t, cell);
    tstat_decoder decoder;
    if (request) {
        decoder = request->select(request->object, t, cell);
        s = decoder.source;
    }

    window_record* w = win_open(wo_text8, 0, 3, 0, 3, sizeof(tsym_window*));
    if (!w) return;
    auto* v = new tsym_window;
    *static_cast<tsym_window**>(w->priv) = v;
    v->store = &t;
    v->source = s;
    v->incremental = incremental;
    v->seen_changes = t.changes;
    v->seen_load = s ? s->load_counter : 0;
    v->has_time = s ? tstat_source_has_time(t, *s) : true;
    tstat_apply_columns(list, v->has_time, v->columns, v->widths);
    tstat_symbol_state& st = v->st;
    teval_init(st.eval, &v->source, tem_symbol, accumulate != 0, 0, sort_criterion, sort_visible_first);
    st.eval.name_width = uint8_t(name_column);
    st.eval.symbols = t.symbols;
    st.eval.groups = t.marks ? &t.marks->groups : nullptr;
    st.options = p | attribution << 8;
    st.items = std::move(items);
    st.addresses = std::move(addresses);
    st.argument_text = argument_text;
    st.filter = std::move(filter);
    st.has_filter = !st.filter.items.empty();
    st.filter_text = st.has_filter ? filter_text : "";
    st.accumulate = accumulate != 0;
    v->decoder = std::move(decoder);
    v->track = track;
    if (track && t.debugger) {
        // Only a move after the window opened is followed.
        v->track_seen = t.debugger->addresses.track_program;
        v->track_seen_valid = true;
    }
    w->on_draw = paint;
    w->on_close = close;
    w->on_prepare = prepare;
    // The protocol statistic's entries are decoder events: no tool bar.
    if (!request) {
        w->buttons = (p & 0xFF) == tsp_symbol ? symbol_bar : distribution_bar;
        w->update_flags |= wu_toolbar_text;
        w->on_window_event = symbol_event;
        w->on_status_text = symbol_status_text;
        w->local_menu = &symbol_menu;
        w->update_flags |= wu_local_menu;
    }
    w->update_flags |= wu_live;
    paint(w);
    win_output_done();
}

}  // namespace

void tstat_symbol_command(trace_store& t, const cmd_call& call) { symbol_command(t, call.rec.value, nullptr); }

void tstat_protocol_command(trace_store& t, tstat_decoder (*select)(void* object, trace_store& t, int cell),
                            void* object) {
    const decoder_request request{object, select};
    symbol_command(t, tso_protocol, &request);
}

}  // namespace ksx
