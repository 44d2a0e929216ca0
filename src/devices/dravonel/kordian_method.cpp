/*
 * Presents the probe's samples as two trace sources, one live and one from a loaded file, which
 * reach the same kordian_method through their owner pointer. The reset wires both sources and the
 * cell table and has to come before any state or read call. A read fetches one dravonel_sample,
 * turns it into a trace record and, when asked, lets the DisConfig decoder add the bus cycle.
 * Whenever the samples change, the decoder's sample cache is dropped and the trace is marked
 * changed, so that views do not go on with old data.
 */
#include "devices/dravonel/kordian_method.h"

#include <cstring>

#include "core/message.h"
#include "devices/dravonel/kordian_timing.h"
#include "files/file_layer.h"
#include "trace/trace_file.h"

namespace ksx {

namespace {

// One GiB; a larger file is refused before a buffer is allocated for it.
constexpr size_t file_max = size_t(1) << 30;
// Record byte 64 onwards holds the channel bytes (the channel columns'
// format 5), the extra channels after the 32 channel bytes.
constexpr size_t channel_record_byte = 64;
// Record byte 96. The signals array starts at record byte 32, so this is signals[64], hence the "-
// 32" in kordian_fill_record.
constexpr size_t extra_record_byte = channel_record_byte + 32;

// The cast is unchecked: it relies on kordian_method_reset having set owner to the method, so
// these callbacks fit no other kind of source.
kordian_method& method_of(trace_source& s) { return *static_cast<kordian_method*>(s.owner); }

// Bit 0 of a read's flags asks for the bus cycle the DisConfig table (or
// its loaded protocol decoder) makes of the sample; the neighbouring
// samples it needs are read without it.
int decode_cycle(trace_source& s, int32_t n, trace_record& out, uint32_t flags) {
    kordian_method& k = method_of(s);
    if (!(flags & 1) || !k.trace) return trr_ok;
    tdiscfg_state& d = k.trace->discfg;
    if (d.table.empty() && !d.decoder_loaded) return trr_ok;
    return tdiscfg_decode_bus_record(d, s, n, out, s.read_record, flags);
}

void samples_changed(kordian_method& k) {
    if (k.trace) tdiscfg_sample_cache_reset(k.trace->discfg);
}

}  // namespace

void kordian_fill_record(const dravonel_sample& in, trace_record& out) {
    trace_record_clear(out);
    // Kind 11 passes through as the status; every other kind becomes a plain valid record.
    out.status = in.kind == 11 ? 11 : trs_valid;
    out.record_class = trace_class_method;
    out.format = in.format;
    out.time = in.time;
    out.cycle = in.status;
    out.sub_kind = in.event;
    out.flags = in.flag_bits;
    out.extra[0] = in.flags;
    std::memcpy(&out.signals[channel_record_byte - 32], in.channels, sizeof in.channels);
    out.signals[extra_record_byte - 32] = uint8_t(in.extra);
    out.signals[extra_record_byte - 32 + 1] = uint8_t(in.extra >> 8);
    // The same levels as the sample the bus-cycle decoding reads: pod p's
    // 16 channels in bytes 2p and 2p + 1, the extra channels behind them.
    std::memcpy(out.samples, in.channels, sizeof in.channels);
    // Low byte first. Behind 32 channel bytes these are bytes 32 and 33, the byte numbers the
    // channel map gives the extra channels.
    out.samples[sizeof in.channels] = uint8_t(in.extra);
    out.samples[sizeof in.channels + 1] = uint8_t(in.extra >> 8);
    out.physical = {0, trace_class_none};
}

// Sources, cells and the trace store receive addresses inside k, so k must not be moved or copied
// to another place afterwards.
void kordian_method_reset(kordian_method& k, trace_store& t) {
    dravonel_probe_reset(k.probe);
    k.trace = &t;
    k.via_trace = false;
    trace_source& s = k.live;
    s = trace_source{};
    s.live = 1;
    s.kind = tsk_kordian;
    s.source_word = dravonel_live_flag_word;
    // The bounds are pointers into the probe, so the source follows a new recording without being
    // updated itself.
    s.first = &k.probe.first;
    s.last = &k.probe.last;
    s.reference = &k.probe.reference;
    s.state = kordian_live_state;
    s.read_record = kordian_live_read;
    s.owner = &k;
    trace_source& f = k.file;
    f = trace_source{};
    f.live = 0;
    f.kind = tsk_kordian;
    f.first = &k.probe.file.first;
    f.last = &k.probe.file.header.last;
    f.reference = &k.probe.file.header.reference;
    f.state = kordian_file_state;
    f.read_record = kordian_file_read;
    f.owner = &k;
    f.live_source = &k.live;
    k.cells[tc_primary] = &k.live;
    k.cells[tc_ht] = nullptr;
    k.cells[tc_flow] = nullptr;
    k.cells[tc_secondary] = &k.file;
    k.cells[tc_current] = &k.live;
    // The sources' format words follow the DisConfig table.
    t.discfg.probe_sources[3] = &k.live;
    t.discfg.probe_sources[4] = &k.file;
    dravonel_init_defaults(k.probe, 0);
    kordian_timing_install(k);
}

// Example: channel 19 has bit 3 of byte 2, so its entry is 8 | 2 << 8 = 520. A channel that double
// rate takes away keeps -1.
void kordian_channel_map_update(kordian_method& k, trace_store& t) {
    // Entry n: the channel's bit and its byte among the record's channel
    // bytes (0-31, the extra channels 32-33); double rate has no second group.
    const bool dr = dravonel_double_rate(k.probe.s);
    k.channel_map.assign(dravonel_channels, -1);
    for (int n = 0; n < dravonel_channels; ++n) {
        const bool second_group = (n >= 128 && n < 256) || n >= 264;
        if (dr && second_group) continue;
        k.channel_map[size_t(n)] = (1 << (n & 7)) | ((n / 8) << 8);
    }
    // The trace keeps a raw pointer into the vector, so pointer and size are handed over again
    // after each rebuild.
    t.channels.kordian_map = k.channel_map.data();
    t.channels.kordian_map_size = int(k.channel_map.size());
}

void kordian_hardware_seen(kordian_method& k, trace_store& t) {
    const bool present = k.probe.link.open;
    kordian_channel_map_update(k, t);
    // Only a change of presence brings back the defaults; a repeated call with the same state
    // keeps the current settings. The defaults come before the timing set-up, which compiles the
    // trigger program for them.
    if (t.hardware.dravonel_probe != present) {
        t.hardware.dravonel_probe = present;
        dravonel_init_defaults(k.probe, 0);
        kordian_timing_after_setup(k);
    }
    // The pods the probe identified (its set-up read them).
    t.hardware.dravonel_pods = present ? k.probe.hw.pods_present : 0;
    for (int pod = 0; pod < 16; ++pod) t.hardware.dravonel_pod_types[pod] = present ? k.probe.pod_id[pod] : 0;
}

void kordian_current_update(kordian_method& k) {
    k.cells[tc_current] = k.probe.s.flow && k.cells[tc_flow] ? k.cells[tc_flow] : &k.live;
}

void kordian_select_sources(kordian_method& k, trace_store& t) {
    kordian_current_update(k);
    // The store gets the address of each cell, not the source in it, so a later
    // kordian_current_update takes effect without selecting again.
    for (int i = 0; i < trace_cell_count; ++i) t.cells[i] = &k.cells[i];
}

int kordian_live_state(trace_source& s, int* argument) {
    kordian_method& k = method_of(s);
    if (argument) *argument = -1;
    const int r = dravonel_prepare(k.probe);
    // Result 1 means the sample numbers now stand for other samples: caches and times of the old
    // ones are dropped. 0 leaves everything as it was, and any other result makes the source
    // unreadable.
    if (r == 1) {
        ++s.load_counter;
        samples_changed(k);
        s.zero_time = s.reference_time = s.first_time = s.last_time = trace_no_time;
        if (k.trace) trace_mark_changed(*k.trace);
        // A message starting with '!' is cleared once new samples are there; other messages stay.
        if (!k.probe.last_message.empty() && k.probe.last_message[0] == '!') k.probe.last_message.clear();
        return tss_renumbered;
    }
    return r == 0 ? tss_unchanged : tss_not_readable;
}

int kordian_live_read(trace_source& s, int32_t n, trace_record& out, uint32_t flags) {
    kordian_method& k = method_of(s);
    dravonel_sample x;
    // A sample that cannot be read gives a cleared record with an ok result, so the caller sees an
    // empty record and not an error.
    if (!dravonel_read_sample(k.probe, n, x)) {
        trace_record_clear(out);
        return trr_ok;
    }
    kordian_fill_record(x, out);
    return decode_cycle(s, n, out, flags);
}

int kordian_file_state(trace_source& s, int* argument) {
    if (argument) *argument = -1;
    return method_of(s).probe.file.loaded ? tss_renumbered : tss_not_readable;
}

int kordian_file_read(trace_source& s, int32_t n, trace_record& out, uint32_t flags) {
    dravonel_sample x;
    dravonel_file_read(method_of(s).probe.file, n, x);
    kordian_fill_record(x, out);
    return decode_cycle(s, n, out, flags);
}

void kordian_go_hook(kordian_method& k) { dravonel_go_hook(k.probe); }

void kordian_break_hook(kordian_method& k) {
    dravonel_break_hook(k.probe);
    if (k.trace) trace_mark_changed(*k.trace);
}

void kordian_poll_hook(kordian_method& k, uint32_t view_holds, uint32_t now_ms) {
    dravonel_state_poll(k.probe);
    dravonel_step_poll(k.probe, view_holds, now_ms);
}

void kordian_load(kordian_method& k, const std::string& name, bool config) {
    // The old file goes first, so a load that fails later leaves no file loaded. The counter rises
    // here and once more after success, which makes both the unload and the load visible.
    dravonel_file_unload(k.probe.file);
    ++k.file.load_counter;
    samples_changed(k);
    if (k.trace) trace_mark_changed(*k.trace);
    if (name.empty()) return;
    file_handle* h = file_open(name.c_str(), FILE_READ | FILE_ABORT_MASK);
    const uint64_t size = file_get_size64(h);
    if (size > file_max) {
        // Closed before the message is raised, because raising leaves the function and nothing
        // after it would close the handle.
        file_close(h);
        raise_message("#ana_invformat");
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    const int got = size ? file_read(h, bytes.data(), bytes.size()) : 0;
    file_close(h);
    // A short read is treated like a bad format. The size limit above keeps the byte count within
    // the range of int.
    if (got < 0 || uint64_t(got) != size) raise_message("#ana_invformat");
    // Unwrapping works on the buffer itself and returns a message key on failure, so it has to
    // come before the bytes are moved into the probe.
    if (const char* key = trace_file_unwrap(bytes)) raise_message(key);
    const std::string key = dravonel_load_bytes(k.probe, std::move(bytes));
    if (!key.empty()) raise_message(key.c_str());
    k.file.zero_time = k.file.reference_time = k.file.first_time = k.file.last_time = trace_no_time;
    ++k.file.load_counter;
    (void)config;
}

std::vector<std::string> kordian_store_lines(const kordian_method& k) {
    return dravonel_store_lines(k.probe.s, [](int32_t c) { return dravonel_channel_text(c); });
}

}  // namespace ksx
