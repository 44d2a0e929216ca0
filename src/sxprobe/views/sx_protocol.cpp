/*
 * Connects the trace subsystem's protocol decoders to the analyser's recordings through two
 * callbacks: one turns a signal name into an index, the other answers the values of such signals
 * at a record. A selection builds the object and hands its address to the decoder; decoding then
 * fills the context from which events, lines and search results are read. The text of the last
 * selection made from text is kept as shared state, and the export selects with it again.
 */
#include "sxprobe/views/sx_protocol.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cli/args.h"
#include "cli/interp.h"
#include "sxprobe/sx_device.h"
#include "sxprobe/views/sx_search.h"
#include "trace/protocol.h"

namespace ksx {

namespace {

// The analyser's protocol selections: the decoder of the last PROTOcol
// selection, and the decoder with its find arguments of the last Find.
struct sx_protocol_state {
    std::string selected, find;
};
sx_protocol_state g_sx_protocol;
// The loader of outside decoder libraries (kept by a reset).
library_services g_sx_protocol_libraries = library_services_none;

// The number answered is the index of the entry just added, which read_sample later uses to find
// the item again. The same name given twice takes two indexes; an unknown name adds nothing.
bool parse_channel(void* object, const char* word, int32_t* channel) {
    auto& p = *static_cast<sx_protocol*>(object);
    const sx_list_item* it = sx_item_by_name(word);
    if (!it) return false;
    p.signals.push_back(it);
    *channel = int32_t(p.signals.size() - 1);
    return true;
}

// Answers -1 for a record that cannot be read. Either output may be null, and without values only
// the time is delivered.
int32_t read_sample(void* object, trace_source*, int32_t record, const int32_t* channels, int32_t count, int64_t* time,
                    int32_t* values) {
    auto& p = *static_cast<sx_protocol*>(object);
    sx_record r;
    if (!sx_view_read(p.rec, record, r)) return -1;
    if (time) *time = r.time();
    if (!values) return 0;
    sx_item_eval e;
    e.src = &p.source;
    e.number = record;
    e.record = &r;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t k = channels[i];
        // Each signal is reduced to 0 or 1, so a word counts as 1 as soon as its value is not
        // zero. An index outside the signals, such as -1, reads as 0.
        values[i] = k >= 0 && size_t(k) < p.signals.size() && sx_item_value_of(e, *p.signals[size_t(k)]) != 0;
    }
    return 0;
}

// What identifies the recording's contents.
int64_t recording_key(const sx_protocol& p) {
    const int32_t first = sx_view_first(p.rec), last = sx_view_last(p.rec);
    const int64_t changes = p.rec.copy ? p.rec.copy->rec.change_counter : 0;
    // Change counter 3 with records 0 to 9 of the analyser gives (3 << 40) ^ 9; a file recording
    // also flips bit 62. The casts through uint32_t keep a negative record number from filling the
    // upper bits by sign extension.
    return (changes << 40) ^ (int64_t(uint32_t(first)) << 20) ^ int64_t(uint32_t(last)) ^ (p.rec.file ? 1ll << 62 : 0);
}

}  // namespace

sx_protocol::sx_protocol() : args(std::make_unique<protocol_args>()), ctx(std::make_unique<protocol_context>()) {}
// The context's contents are released first; the unique_ptr then deletes the context itself.
sx_protocol::~sx_protocol() { protocol_context_free(*ctx); }
int sx_protocol::detail_seen() const { return ctx->detail; }

std::string& sx_protocol_selected() { return g_sx_protocol.selected; }
std::string& sx_protocol_find_text() { return g_sx_protocol.find; }
void sx_protocol_reset() { g_sx_protocol = sx_protocol_state{}; }
void sx_protocol_install_libraries(const library_services& libraries) { g_sx_protocol_libraries = libraries; }
const library_services& sx_protocol_libraries() { return g_sx_protocol_libraries; }

std::unique_ptr<sx_protocol> sx_protocol_select(const sx_view_recording& rec, const std::string& text, int use) {
    const int32_t mode = use == spu_chart ? pm_chart : use == spu_export ? pm_export : use == spu_find ? pm_find : pm_list;
    auto p = std::make_unique<sx_protocol>();
    p->rec = rec;
    p->text = text;
    // The tables have to be current before the selection, because parse_channel looks the signal
    // names up in them and keeps pointers to the entries.
    if (rec.copy) sx_item_tables_refresh(*rec.copy);
    *p->args = protocol_args_from_text(text.c_str());
    protocol_select_on(*p->ctx, *p->args, {p.get(), parse_channel}, {p.get(), read_sample}, mode,
                       g_sx_protocol_libraries);
    // Set after the selection, so one that raised an error leaves the previous text in place.
    g_sx_protocol.selected = text;
    return p;
}

std::unique_ptr<sx_protocol> sx_protocol_select_line(const sx_view_recording& rec, int use) {
    const int32_t mode = use == spu_chart ? pm_chart : use == spu_export ? pm_export : use == spu_find ? pm_find : pm_list;
    auto p = std::make_unique<sx_protocol>();
    p->rec = rec;
    if (rec.copy) sx_item_tables_refresh(*rec.copy);
    *p->args = protocol_args_from_line();
    // With the scan on the terminating null the calling command finds no further arguments.
    // Callers have to expect the null answer.
    if (interp().execute_mode == exec_preview && !protocol_args_name_builtin(*p->args)) {
        interp().scan = int(std::strlen(interp().buffer));
        return nullptr;
    }
    protocol_select_on(*p->ctx, *p->args, {p.get(), parse_channel}, {p.get(), read_sample}, mode,
                       g_sx_protocol_libraries);
    p->text = p->args->taken_text();
    protocol_args_done(*p->args);
    return p;
}

std::string sx_protocol_line_text(int use) {
    // The decoder is selected only to check and measure its words, and is dropped on return.
    const std::unique_ptr<sx_protocol> p = sx_protocol_select_line(sx_view_recording{&sx_command_copy(), false, false}, use);
    return p ? p->text : std::string();
}

int sx_protocol_decode(sx_protocol& p) {
    if (!sx_view_readable(p.rec)) return -1;
    const int64_t key = recording_key(p);
    // The key kept from the last decoding spares a second run while neither the contents nor the
    // record range has changed.
    if (key == p.key) return 0;
    p.source = sx_view_item_source(p.rec);
    const int32_t first = sx_view_first(p.rec), last = sx_view_last(p.rec);
    const int32_t r = protocol_decode_record(*p.ctx, nullptr, key, std::max(0, last - first + 1) + 17, first, last);
    if (r < 0) return -1;
    // Stored only after success, so a failed decoding is tried again on the next call.
    p.key = key;
    return 1;
}

std::vector<sx_stat_event> sx_protocol_events(sx_protocol& p) {
    std::vector<sx_stat_event> out;
    for (int32_t i = 0;; ++i) {
        int64_t t = 0;
        const char* name = protocol_event_name(*p.ctx, i, &t);
        if (!name) break;
        out.push_back({t, sx_record_at_time(p.rec, t), name});
    }
    // The stable sort keeps events of the same time in the order the decoder gave them.
    std::stable_sort(out.begin(), out.end(), [](const sx_stat_event& a, const sx_stat_event& b) { return a.time < b.time; });
    return out;
}

std::vector<sx_protocol_line> sx_protocol_lines(sx_protocol& p) { return protocol_event_lines(*p.ctx); }

int sx_protocol_detail(sx_protocol& p, bool more) { return protocol_change_detail(*p.ctx, more); }

int sx_protocol_search(sx_protocol& p, int32_t* record, int32_t limit, bool backward) {
    return protocol_search_event(*p.ctx, record, limit, backward);
}

// Decodes the whole recording and applies the range only when writing, so the decoder has seen the
// records before first. Does nothing when no decoder has been selected.
void sx_protocol_export(const sx_view_recording& rec, const std::string& file, int32_t first, int32_t last) {
    if (g_sx_protocol.selected.empty()) return;
    std::unique_ptr<sx_protocol> p = sx_protocol_select(rec, g_sx_protocol.selected, spu_export);
    if (sx_protocol_decode(*p) < 0) return;
    protocol_export_file(*p->ctx, first, last, file.c_str());
}

}  // namespace ksx
