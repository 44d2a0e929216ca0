/*
 * Presents the analyser's live or opened recording, a separately loaded recording and the pattern
 * step buffer as trace sources. Each source has a state callback, which refreshes its record range
 * and tells whether the numbering changed, and a read callback, which turns one sx_record into a
 * trace_record. All of them work on one module-wide object, and a trace store is connected to it
 * by the select functions. State calls also renew the channel maps that the store's columns read,
 * so state has to run before records are interpreted.
 */
#include "sxprobe/sx_probe_sources.h"

#include <algorithm>

#include "sxprobe/sx_device.h"
#include "sxprobe/sx_pattern.h"
#include "sxprobe/views/sx_recording_file.h"
#include "trace/discfg.h"

namespace ksx {

namespace {

// Sources and cells hold pointers into this object, so it has to stay at this address; a reset
// assigns over it in place.
sx_probe_sources g_sx_probe_sources;

// Record byte 64 on holds the analyser record's channel bytes (the direct
// inputs, then the multiplexed words), where the channel columns look.
constexpr size_t channel_record_byte = 64;
constexpr size_t channel_bytes = 136;
// The signals array starts at record byte 32, so the channel bytes fill signals 32 to 167 and need
// 168 bytes of room.
static_assert(channel_record_byte - 32 + channel_bytes <= trace_record_signal_bytes);

sx_copy& copy() { return sx_probe_method_copy(); }

// The analyser's map entries (mask | byte << 8 | slot << 16) as the probe
// maps of the channel columns: the slot dropped.
void take_map(const sx_channel_map& from, std::vector<int32_t>& to) {
    to.assign(sx_channels_max, -1);
    // For example 0x20504 becomes 0x0504: mask 04, byte 5, slot 2 dropped. The -1 of an unmapped
    // channel is kept apart, since masking would turn it into 0xFFFF, a seemingly valid entry.
    for (size_t i = 0; i < from.size() && i < to.size(); ++i)
        to[i] = from[i] == -1 ? -1 : (from[i] & 0xFFFF);
}

void publish_maps(sx_probe_sources& p) {
    if (!p.store) return;
    channel_state& c = p.store->channels;
    // The store gets bare pointers into the two vectors, so this has to follow each take_map,
    // whose assign may move the storage. An empty map is published as null.
    c.probe_map[0] = p.live_map.empty() ? nullptr : p.live_map.data();
    c.probe_map[1] = p.file_map.empty() ? nullptr : p.file_map.data();
    c.probe_map_size = sx_channels_max;
}

void renumbered(sx_probe_sources& p, trace_source& s, int64_t zero_time) {
    ++s.load_counter;
    trace_reset_time_cache(s);
    s.zero_time = zero_time;
    if (p.store) trace_mark_changed(*p.store);
}

int live_state(trace_source& s, int* argument) {
    sx_probe_sources& p = g_sx_probe_sources;
    sx_copy& c = copy();
    if (argument) *argument = -1;
    if (c.set.state == sxs_file) {
        const sx_file_recording& f = sx_opened_file(c);
        if (!f.open) return tss_not_readable;
        p.first = f.first, p.last = f.last, p.reference = f.reference;
        take_map(f.map, p.live_map);
        publish_maps(p);
        // With a file open, a renumbering is reported only on the change from live data to the
        // file; later calls just refresh range and map.
        if (p.live_from_file) return tss_unchanged;
        p.live_from_file = true;
        renumbered(p, s, f.trigger_time);
        return tss_renumbered;
    }
    // The range is still updated here, but the change counter is not taken over, so a new
    // recording is still noticed once the source becomes readable.
    if (sx_live_source_state(c, false, nullptr) < 0) {
        p.first = c.rec.first, p.last = c.rec.last;
        return tss_not_readable;
    }
    p.first = c.rec.first, p.last = c.rec.last;
    p.reference = c.rec.reference == sx_no_record ? 0 : c.rec.reference;
    take_map(c.display_map, p.live_map);
    publish_maps(p);
    // A recording uploaded through another view is as new to these views.
    if (!p.live_from_file && p.live_changes == c.rec.change_counter) return tss_unchanged;
    p.live_from_file = false;
    p.live_changes = c.rec.change_counter;
    renumbered(p, s, c.rec.zero_time);
    return tss_renumbered;
}

int loaded_state(trace_source& s, int* argument) {
    sx_probe_sources& p = g_sx_probe_sources;
    if (argument) *argument = -1;
    const sx_file_recording& f = sx_loaded_file(copy());
    if (!f.open) {
        // First 0 with last -1 is an empty range. Clearing loaded_seen makes the next recording
        // with a nonzero generation count as new.
        p.file_first = 0, p.file_last = -1, p.file_reference = 0;
        p.loaded_seen = 0;
        return tss_not_readable;
    }
    p.file_first = f.first, p.file_last = f.last, p.file_reference = f.reference;
    take_map(f.map, p.file_map);
    publish_maps(p);
    if (p.loaded_seen == f.generation) return tss_unchanged;
    p.loaded_seen = f.generation;
    renumbered(p, s, f.trigger_time);
    return tss_renumbered;
}

// Reads without bus-cycle decoding (the decoder's own reader, too).
int read_raw(trace_source& s, int32_t n, trace_record& out, uint32_t) {
    sx_copy& c = copy();
    sx_record x;
    bool ok;
    // The source is told by its address: anything but the loaded one reads the analyser copy, from
    // its opened file or the live recording.
    if (&s == &g_sx_probe_sources.loaded) ok = sx_file_read_record(sx_loaded_file(c), n, x);
    else if (c.set.state == sxs_file) ok = sx_file_read_record(sx_opened_file(c), n, x);
    else ok = sx_live_read_record(c, n, x);
    // An unreadable record is handed out cleared with an ok result, so one gap does not stop a
    // listing.
    if (!ok) {
        trace_record_clear(out);
        return trr_ok;
    }
    sx_probe_fill_record(x, out);
    return trr_ok;
}

int read_record(trace_source& s, int32_t n, trace_record& out, uint32_t flags) {
    const int r = read_raw(s, n, out, flags);
    sx_probe_sources& p = g_sx_probe_sources;
    // Bit 0 of flags asks for bus-cycle decoding. The decoder is given read_raw, not this
    // function, so its own reads of neighbouring records cannot recurse into decoding.
    if (r != trr_ok || !(flags & 1) || !p.store) return r;
    return tdiscfg_decode_bus_record(p.store->discfg, s, n, out, read_raw, flags);
}

// The step buffer: steps 0 to the last downloaded, renumbered at each
// download or REF of the program.
int pattern_state(trace_source& s, int* argument) {
    sx_probe_sources& p = g_sx_probe_sources;
    const sx_pattern_settings& g = sx_pattern_probe();
    if (argument) *argument = -1;
    p.pattern_first = 0;
    p.pattern_last = g.last_step;
    if (g.last_step < 0) return tss_not_readable;
    if (p.pattern_shown && p.pattern_seen == g.generation) return tss_unchanged;
    p.pattern_shown = true;
    p.pattern_seen = g.generation;
    // A reference outside the buffer falls back to step 0: with last_step 9, a reference of 12
    // becomes 0.
    p.pattern_reference = g.reference >= 0 && g.reference <= g.last_step ? g.reference : 0;
    renumbered(p, s, g.ref_time);
    return tss_renumbered;
}

int read_pattern_step(trace_source&, int32_t n, trace_record& out, uint32_t) {
    sx_record x;
    if (!pattern_probe_read_step(n, x)) {
        trace_record_clear(out);
        return trr_ok;
    }
    sx_probe_fill_record(x, out);
    return trr_ok;
}

}  // namespace

sx_probe_sources& sx_probe_method_sources() { return g_sx_probe_sources; }

// This also clears the store pointer, so the next select call finds a different store and wires
// the sources again.
void sx_probe_sources_system_reset() { g_sx_probe_sources = sx_probe_sources{}; }

void sx_probe_fill_record(const sx_record& in, trace_record& out) {
    trace_record_clear(out);
    sx_record x = in;
    out.status = x.kind();
    out.record_class = trace_class_method;
    out.format = x.format();
    out.flags = x.flags();
    out.time = x.time();
    out.cycle = tcy_no_cycle;
    std::copy(x.bytes.begin(), x.bytes.begin() + channel_bytes, out.signals + (channel_record_byte - 32));
}

// Clears everything first, then wires the sources to this store. Range pointers lead to fields
// that the state callbacks update, so the sources follow new bounds without rewiring.
void sx_probe_sources_reset(trace_store& t) {
    sx_probe_sources& p = g_sx_probe_sources;
    p = sx_probe_sources{};
    p.store = &t;
    trace_source& l = p.live;
    l.live = 1;
    l.kind = tsk_probe;
    l.first = &p.first;
    l.last = &p.last;
    l.reference = &p.reference;
    l.state = live_state;
    l.read_record = read_record;
    l.owner = &p;
    trace_source& f = p.loaded;
    f.live = 0;
    f.kind = tsk_probe;
    f.first = &p.file_first;
    f.last = &p.file_last;
    f.reference = &p.file_reference;
    f.state = loaded_state;
    f.read_record = read_record;
    f.owner = &p;
    f.live_source = &l;
    p.cells[tc_primary] = &l;
    p.cells[tc_current] = &l;
    p.cells[tc_secondary] = &f;
    // The bus decoder gets the same two sources, live first, in the order of the probe maps.
    t.discfg.probe_sources[0] = &l;
    t.discfg.probe_sources[1] = &f;
    trace_source& g = p.pattern;
    g.live = 1;
    g.kind = tsk_pattern;
    g.first = &p.pattern_first;
    g.last = &p.pattern_last;
    g.reference = &p.pattern_reference;
    g.state = pattern_state;
    g.read_record = read_pattern_step;
    g.owner = &p;
    p.pattern_cells[tc_primary] = &g;
    p.pattern_cells[tc_current] = &g;
}

void sx_pattern_select_sources(trace_store& t) {
    sx_probe_sources& p = g_sx_probe_sources;
    if (p.store != &t) sx_probe_sources_reset(t);
    // The store points at the module's cells, not at the sources, so both select functions can
    // swap the whole set. Sources are rebuilt only for another store, which keeps a loaded
    // recording's state when switching between probe and pattern.
    for (int i = 0; i < trace_cell_count; ++i) t.cells[i] = &p.pattern_cells[i];
}

void sx_probe_select_sources(trace_store& t) {
    sx_probe_sources& p = g_sx_probe_sources;
    if (p.store != &t) sx_probe_sources_reset(t);
    for (int i = 0; i < trace_cell_count; ++i) t.cells[i] = &p.cells[i];
    publish_maps(p);
}

bool sx_probe_load_recording(trace_store& t, const std::vector<uint8_t>& bytes, const std::string& name) {
    sx_file_recording parsed;
    // Parsed into a local first: a non-null result means failure, and the recording loaded before
    // stays untouched.
    if (sx_recording_parse(bytes, true, parsed) != nullptr) return false;
    sx_probe_prepare_model(parsed.mux != 0);
    sx_copy& c = copy();
    sx_file_recording& f = sx_loaded_file(c);
    f = std::move(parsed);
    f.name = name;
    sx_set_refresh(c);
    sx_probe_select_sources(t);
    return true;
}

}  // namespace ksx
