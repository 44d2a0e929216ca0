#include "traceview/protocol/tproto.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "expr/host_queries.h"
#include "expr/record_range.h"
#include "screen/window.h"
#include "trace/channel_columns.h"
#include "trace/channel_parse.h"
#include "trace/channel_tables.h"
#include "trace/protocol.h"
#include "traceview/chart/tchart_window.h"
#include "traceview/list/tlist_window.h"
#include "traceview/search/trace_search.h"
#include "traceview/statistic/tstat_symbol.h"

namespace ksx {

namespace {

// The decoders of the last selection and of the last Find (with its find
// arguments): Find without a decoder takes one of them.
struct tproto_state {
    std::string selected, find;
};
tproto_state g_tproto;
library_services g_tproto_libraries = library_services_none;
static_assert(tproto_sample_bytes <= protocol_max_channels);


// A channel argument as a list item ("Dorvak.07", "Port.3"): the list-item
// parser of the trace commands reads the word as if it were the command
// line, in the evaluate purpose; it must give exactly one item and use the
// whole word. The interpreter's line and state are put back afterwards, and
// nothing the parser raises leaves this function (it runs under a decoder).
bool parse_list_item(tproto_selection& p, const char* word, trace_list_item& out) {
    interp_state& in = interp();
    const size_t n = std::strlen(word);
    if (n == 0 || n >= sizeof in.buffer) return false;
    const interp_fields fields = in;
    std::string line(in.buffer);
    bool ok = false;
    try {
        std::memcpy(in.buffer, word, n + 1);
        in.scan = 0;
        in.by_program = run_silent;  // a word that is no item reports nothing
        in.execute_mode = exec_run;  // the end of the word is no preview's stop
        trace_item_list items;
        const int count = parse_trace_list_item_prompted(p.store->channels, p.source, nullptr, true, tip_evaluate,
                                                         items, 800);
        ok = count == 1 && skip_blanks() == 0;
        if (ok) out = items.items.front();
    } catch (...) {
        ok = false;
    }
    static_cast<interp_fields&>(in) = fields;
    std::memcpy(in.buffer, line.c_str(), line.size() + 1);
    return ok;
}

// A channel argument: a channel name of the source's tables in the set-up
// form ("DK.07", "P.3"), else a list item.
bool parse_channel(void* object, const char* word, int32_t* channel) {
    auto& p = *static_cast<tproto_selection*>(object);
    if (p.channels.size() >= size_t(protocol_max_channels)) return false;
    std::string name(word);
    for (char& ch : name) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    trace_list_item item;
    if (const channel_record* templ = parse_channel_name(p.store->channels, name.c_str())) {
        item = *templ;
        if (!item.template_) item.template_ = templ;
    } else if (!parse_list_item(p, word, item)) {
        return false;
    }
    p.channels.push_back(item);
    *channel = int32_t(p.channels.size() - 1);
    return true;
}

// A record's time and the levels of the named channels (a level that was
// not recorded reads low); without channels its first data bytes.
int32_t read_sample(void* object, trace_source* source, int32_t record, const int32_t* channels, int32_t count,
                    int64_t* time, int32_t* values) {
    auto& p = *static_cast<tproto_selection*>(object);
    trace_source* s = source ? source : p.source;
    if (!s) return trr_no_access;
    trace_record r;
    const int st = trace_source_read(*s, record, r, trf_all);
    if (st != 0) return st;
    if (time) *time = r.time;
    if (!values) return 0;
    // A decoder without channels reads the record's first data bytes (the
// framework's own value buffer has room for them).
    if (count == 0) {
        for (int i = 0; i < tproto_sample_bytes; ++i) values[i] = r.data[i];
        return 0;
    }
    const column_context& c = p.columns;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t k = channels[i];
        values[i] = k >= 0 && size_t(k) < p.channels.size() && eval_trace_channel_bit(c, r, p.channels[size_t(k)]) == 1;
    }
    return 0;
}

// The source the options name (FILE, HT, FlowTrace, BusTrace), else the
// group's current one.
enum source_option : uint32_t { so_file = 1, so_ht, so_flow, so_bus, so_back, so_nofind };
constexpr command_record record_options[] = {
    cmd_header(),
    cmd_value({"FILE", "FILE"}, so_file),
    cmd_value({"HT", "HT"}, so_ht),
    cmd_value({"FT", "FLOWTRACE"}, so_flow),
    cmd_value({"BT", "BUSTRACE"}, so_bus),
    cmd_end(),
};
constexpr command_record find_options[] = {
    cmd_header(),
    cmd_value({"FILE", "FILE"}, so_file),
    cmd_value({"HT", "HT"}, so_ht),
    cmd_value({"FT", "FLOWTRACE"}, so_flow),
    cmd_value({"BT", "BUSTRACE"}, so_bus),
    cmd_value({"B", "BACK"}, so_back),
    cmd_value({"NF", "NOFIND"}, so_nofind),
    cmd_end(),
};

struct parsed_options {
    int cell = tc_current;
    bool back = false, nofind = false;
};

parsed_options read_options(const command_record* table) {
    parsed_options o;
    interp_state& in = interp();
    while (skip_blanks() == '/') {
        ++in.scan;
        args_need_keyword(table);
        switch (cmd_last_match()->value) {
            case so_file: o.cell = tc_secondary; break;
            case so_ht: o.cell = tc_ht; break;
            case so_flow: o.cell = tc_flow; break;
            case so_bus: o.cell = tc_primary; break;
            case so_back: o.back = true; break;
            default: o.nofind = true; break;
        }
    }
    return o;
}

// The source of a command: its cell must hold one that can be read.
trace_source& command_source(trace_store& t, int cell) {
    trace_source* s = trace_cell_source(t, cell);
    if (!s) s = trace_cell_source(t, tc_current);
    if (!s) raise_not_implemented();
    trace_source_check_state(*s);
    return *s;
}

// What identifies the contents of a source's recording.
int64_t recording_key(trace_source& s) {
    return int64_t(s.load_counter) << 40 ^ int64_t(uint32_t(trace_source_first(s))) << 20 ^
           int64_t(uint32_t(trace_source_last(s)));
}

// The decoder of a protocol list, statistic or chart, and the recording it
// decoded; the window keeps it.
int prepare_decoder(void* owner) { return tproto_decode(*static_cast<tproto_selection*>(owner)); }

}  // namespace

tproto_selection::tproto_selection()
    : args(std::make_unique<protocol_args>()), ctx(std::make_unique<protocol_context>()) {}
tproto_selection::~tproto_selection() { protocol_context_free(*ctx); }

namespace {

std::unique_ptr<tproto_selection> new_selection(trace_store& t, trace_source& s) {
    auto p = std::make_unique<tproto_selection>();
    p->store = &t;
    p->source = &s;
    return p;
}

}  // namespace

std::unique_ptr<tproto_selection> tproto_select(trace_store& t, trace_source& s, const std::string& text,
                                                int32_t mode) {
    std::unique_ptr<tproto_selection> p = new_selection(t, s);
    p->text = text;
    *p->args = protocol_args_from_text(text.c_str());
    protocol_select_on(*p->ctx, *p->args, {p.get(), parse_channel}, {p.get(), read_sample}, mode,
                       g_tproto_libraries);
    if (!p->args->at_end()) raise_message("##cbf_nomorearg");
    g_tproto.selected = text;
    return p;
}

std::unique_ptr<tproto_selection> tproto_select_line(trace_store& t, trace_source& s, int32_t mode) {
    std::unique_ptr<tproto_selection> p = new_selection(t, s);
    *p->args = protocol_args_from_line();
    // While the line is only checked, an outside library is not loaded:
    // its words run up to the first option.
    if (interp().execute_mode == exec_preview && !protocol_args_name_builtin(*p->args)) {
        interp().scan = int(std::strlen(interp().buffer));
        return nullptr;
    }
    protocol_select_on(*p->ctx, *p->args, {p.get(), parse_channel}, {p.get(), read_sample}, mode,
                       g_tproto_libraries);
    p->text = p->args->taken_text();
    protocol_args_done(*p->args);
    return p;
}

int tproto_decode(tproto_selection& p) {
    if (!p.source || trace_source_state(*p.source) == tss_not_readable) return -1;
    const int64_t key = recording_key(*p.source);
    if (key == p.key) return 0;
    p.columns = tsearch_column_context(*p.store, *p.source);
    const int32_t first = trace_source_first(*p.source), last = trace_source_last(*p.source);
    if (protocol_decode_record(*p.ctx, p.source, key, std::max(0, last - first + 1) + 17, first, last) < 0) return -1;
    p.key = key;
    return 1;
}

namespace {

// The source a command's decoder reads its channels against while the
// command line is scanned: the group's current one (the options that may
// name another follow later).
trace_source& scan_source(trace_store& t) {
    trace_source* s = trace_cell_source(t, tc_current);
    return s ? *s : t.onchip.live;
}

// The decoder a protocol list or statistic window takes over: selected
// while its command line was scanned, it reads the source the options
// chose.
struct decoder_request {
    std::unique_ptr<tproto_selection> selection;
};

template <typename decoder>
decoder take_decoder(void* object, trace_store& t, int cell) {
    auto& q = *static_cast<decoder_request*>(object);
    trace_source& s = command_source(t, cell);
    std::shared_ptr<tproto_selection> p = std::move(q.selection);
    p->source = &s;
    g_tproto.selected = p->text;
    decoder d;
    d.ctx = p->ctx.get();
    d.source = &s;
    d.prepare = prepare_decoder;
    d.owner = std::move(p);
    return d;
}

}  // namespace

// List: the decoder and its arguments, then the list items and a record
// range to show, then the List options; the trace list over the decoded
// events.
void tproto_list_command(trace_store& t, const cmd_call&) {
    trace_channels_update(t);
    decoder_request q{tproto_select_line(t, scan_source(t), pm_list)};
    if (!q.selection) {
        args_end();
        return;
    }
    const std::string text = q.selection->text;
    tlist_protocol_command(t, text, take_decoder<tlist_decoder>, &q);
}

namespace {

// The protocol chart: the distribution walker over the decoded events. The
// chart lends its engine state for each step.
struct chart_walker {
    std::unique_ptr<tproto_selection> selection;
    tstat_symbol_state st;
};

constexpr int chart_name_width = 22;  // the label column's room

int chart_step(void* owner, trace_source& s, teval_state& eval, bool restart) {
    auto& k = *static_cast<chart_walker*>(owner);
    if (tproto_decode(*k.selection) < 0) return -1;
    // The engine state goes back to the chart however the step ends.
    struct lend {
        teval_state& a;
        teval_state& b;
        lend(teval_state& x, teval_state& y) : a(x), b(y) { std::swap(a, b); }
        ~lend() { std::swap(a, b); }
    } lent(k.st.eval, eval);
    if (restart) {
        k.st.eval.name_width = chart_name_width;
        tstat_symbol_restart(k.st, true);
    }
    return tstat_symbol_run(s, k.st, k.selection->columns, k.selection->ctx.get());
}

}  // namespace

// STATistic: the decoder and its arguments, then the format list and the
// options of the symbol statistic; the window counts and times the
// decoder's named events.
void tproto_statistic_command(trace_store& t, const cmd_call&) {
    trace_channels_update(t);
    decoder_request q{tproto_select_line(t, scan_source(t), pm_chart)};
    if (!q.selection) {
        args_end();
        return;
    }
    tstat_protocol_command(t, take_decoder<tstat_decoder>, &q);
}

// Chart: the decoder and its arguments, a record range to show and a time
// scale, then the chart's options; one bar line per event name.
void tproto_chart_command(trace_store& t, const cmd_call&) {
    trace_channels_update(t);
    std::unique_ptr<tproto_selection> p = tproto_select_line(t, scan_source(t), pm_chart);
    if (!p) {
        args_end();
        return;
    }
    trace_item_arguments a;
    const int cell = tchart_protocol_chart_options(t, a);
    if (args_end() == exec_preview) return;
    p->source = &command_source(t, cell);
    g_tproto.selected = p->text;
    auto k = std::make_shared<chart_walker>();
    k->selection = std::move(p);
    k->st.options = tso_protocol;
    tchart_open_request r;
    r.first = a.first;
    r.last = a.last;
    r.time_scale = a.time_scale;
    r.value_scale = fp_nan;
    r.value_origin = fp_zero;
    r.eval_step = chart_step;
    r.eval_owner = std::move(k);
    tchart_protocol_chart_open(t, std::move(r));
}

// Draw: the decoder and its arguments, a record range to show and a time
// scale, then the drawing's options; the chart window keeps the decoded
// results.
void tproto_draw_command(trace_store& t, const cmd_call&) {
    trace_channels_update(t);
    std::shared_ptr<tproto_selection> p = tproto_select_line(t, scan_source(t), pm_draw);
    if (!p) {
        args_end();
        return;
    }
    trace_item_arguments a;
    const int cell = tchart_protocol_draw_options(t, a);
    if (args_end() == exec_preview) return;
    p->source = &command_source(t, cell);
    g_tproto.selected = p->text;
    if (tproto_decode(*p) < 0) return;
    int32_t lines = 0, low = 0, high = 0;
    protocol_chart_info(*p->ctx, &lines, &low, &high);
    // The axis takes whole bytes up to the decoder's highest value.
    int bits = 8;
    while (bits < 32 && (uint32_t(high) >> bits) != 0) bits += 8;
    tchart_open_request r;
    r.first = a.first;
    r.last = a.last;
    r.time_scale = a.time_scale;
    r.value_scale = fp_nan;
    r.value_origin = fp_zero;
    r.protocol_context = p->ctx.get();
    r.protocol_lines = lines;
    r.protocol_owner = std::move(p);
    tchart_protocol_draw_open(t, std::move(r), bits);
}

int32_t tproto_sample_at(void*, void* protocol, int64_t time, int64_t* sample_time, int32_t* count) {
    protocol_context& c = *static_cast<protocol_context*>(protocol);
    const int32_t k = protocol_chart_find(c, time, count);
    if (sample_time) {
        *sample_time = trace_no_time;
        uint32_t values[32] = {};
        if (k >= 0) protocol_chart_values(c, k, sample_time, values);
    }
    return k;
}

void tproto_sample(void*, void* protocol, int32_t index, uint32_t* mask, int64_t* time, uint64_t values[16]) {
    protocol_context& c = *static_cast<protocol_context*>(protocol);
    uint32_t v[32] = {};
    const uint32_t m = protocol_chart_values(c, index, time, v);
    if (mask) *mask = m & 0xFFFF;
    for (int i = 0; i < 16; ++i) values[i] = v[i];
}

// Find: the decoder with its find arguments (kept for the next Find;
// without one the last selection's decoder), an optional record or range,
// and the options.
void tproto_find_command(trace_store& t, const cmd_call&) {
    trace_channels_update(t);
    const std::string selected = g_tproto.selected;
    std::unique_ptr<tproto_selection> p;
    if (std::isalpha(static_cast<unsigned char>(skip_blanks()))) {
        p = tproto_select_line(t, scan_source(t), pm_find);
        if (!p) {
            args_end();
            return;
        }
    }
    int32_t first = trace_record_unset, last = trace_record_unset;
    args_record_range(trace_record_unset, true, first, last);
    const parsed_options o = read_options(find_options);
    if (args_end() == exec_preview) return;
    trace_source& s = command_source(t, o.cell);
    tsearch_protocol_request r;
    r.first = first;
    r.last = last;
    r.back = o.back;
    r.nofind = o.nofind;
    if (o.nofind) {
        tsearch_protocol_find(t, s, std::move(r));
        return;
    }
    if (p) {
        p->source = &s;
    } else {
        const std::string decoder = !g_tproto.find.empty() ? g_tproto.find : selected;
        if (decoder.empty()) raise_message("##cbf_morearg");
        p = tproto_select(t, s, decoder, pm_find);
    }
    // The find selection is kept for the next Find once it parsed; the last
    // selection's decoder stays as it was.
    g_tproto.find = p->text;
    g_tproto.selected = selected.empty() ? p->text : selected;
    // The search keeps the decoder: Find without an expression goes on
    // with it.
    r.ctx = p->ctx.get();
    r.prepare = prepare_decoder;
    r.owner = std::shared_ptr<tproto_selection>(std::move(p));
    tsearch_protocol_find(t, s, std::move(r));
}

// EXPORT: the decoder and its arguments, the file and an optional record
// range, then the source options.
void tproto_export_command(trace_store& t, const cmd_call&) {
    trace_channels_update(t);
    tproto_selection p;
    p.store = &t;
    p.source = &scan_source(t);
    *p.args = protocol_args_from_line();
    if (interp().execute_mode == exec_preview && !protocol_args_name_builtin(*p.args)) {
        interp().scan = int(std::strlen(interp().buffer));
        args_end();
        return;
    }
    protocol_select(*p.args, {&p, parse_channel}, {&p, read_sample}, pm_export, g_tproto_libraries);
    protocol_args_done(*p.args);
    std::string file;
    int32_t first = trace_record_unset, last = trace_record_unset;
    protocol_export_arguments(file, first, last);
    const parsed_options o = read_options(record_options);
    if (args_end() == exec_preview) return;
    trace_source& s = command_source(t, o.cell);
    p.source = &s;
    p.columns = tsearch_column_context(t, s);
    protocol_export_command(s, file, first, last);
}

void tproto_install_libraries(const library_services& libraries) { g_tproto_libraries = libraries; }
const library_services& tproto_libraries() { return g_tproto_libraries; }

void tproto_reset() { g_tproto = tproto_state{}; }

}  // namespace ksx
