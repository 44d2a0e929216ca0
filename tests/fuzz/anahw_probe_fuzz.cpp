// libFuzzer target of everything the analyser back-end reads from the
// probe: the input is the probe's side of the conversation. The module bus
// identification list comes first, then every request's reply (result
// byte, reply length and payload) is taken from the input in turn. With
// whatever replies, detection, initialisation, a recording's range, the
// record readers, the last-records read and the saved-record layouts run
// without a fault and keep their records inside the range they computed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "trace/analyzer/anahw.h"

namespace {

using namespace ksx;

struct feed {
    const uint8_t* data;
    size_t size, at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    void take(uint8_t* out, size_t n) {
        const size_t k = std::min(n, size - std::min(at, size));
        if (k) std::memcpy(out, data + at, k);
        if (n > k) std::memset(out + k, 0, n - k);
        at += k;
    }
};

int send(void* context, link_request& r, request_length_word length, int) {
    feed& f = *static_cast<feed*>(context);
    const uint8_t result = f.byte();
    link_set_result(r, result & 0x80 ? 2 : 1);
    const uint32_t accept = request_reply_limit(length);
    const uint32_t room = accept > link_field::data ? accept - uint32_t(link_field::data) : 0;
    const uint32_t n = std::min<uint32_t>(room, uint32_t(f.byte()) * 8 + f.byte());
    link_set_reply_data_length(r, uint16_t(f.byte() | f.byte() << 8));
    f.take(link_data(r), n);
    return int(link_field::data + n);
}

std::vector<uint8_t> identify(void* context) {
    feed& f = *static_cast<feed*>(context);
    std::vector<uint8_t> ids;
    const int n = f.byte() & 3;
    for (int i = 0; i < n; ++i) ids.push_back(f.byte());
    ids.push_back(0xFF);
    return ids;
}

anahw_probe::stream_callback g_callback = nullptr;
void* g_owner = nullptr;
int g_polls = 0;

void set_callback(void*, anahw_probe::stream_callback cb, void* owner) {
    g_callback = cb;
    g_owner = owner;
}

// A poll fails, delivers a packet of the input's bytes, or ends the stream.
bool poll(void* context) {
    feed& f = *static_cast<feed*>(context);
    const uint8_t what = f.byte();
    // The input running out ends every stream (a real link times out).
    if (++g_polls > 4096 || f.at >= f.size) {
        if (g_callback) g_callback(g_owner, nullptr, 0);
        return false;
    }
    if (what % 3 == 0) return false;
    if (what % 3 == 1 && g_callback) {
        std::vector<uint8_t> packet(size_t(f.byte()) * 8 + f.byte() % 8);
        f.take(packet.data(), packet.size());
        g_callback(g_owner, packet.data(), packet.size());
        return true;
    }
    if (g_callback) g_callback(g_owner, nullptr, 0);
    return true;
}

// Neighbouring records of the decoders: raw bytes from the input.
feed* g_feed = nullptr;
bool neighbour(anahw_state&, int32_t, trace_record& out) {
    trace_record_clear(out);
    if (!g_feed || g_feed->byte() & 1) return false;
    g_feed->take(anahw_raw(out), 28);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    feed f{data, size};
    anahw_state a;
    anahw_init_state(a);
    a.register_diag = false;
    const uint8_t setup = f.byte();
    a.env.hw_flags = setup & 1 ? uint32_t(ahf_aux_probe) : 0;
    a.env.family = uint8_t((setup >> 1) % 5);
    a.settings.mode = uint8_t((setup >> 4) % 3);
    a.settings.tdelay = f.byte();
    a.probe = {&f, send, identify, set_callback, poll};
    a.env.link_stream_capacity = setup & 0x80 ? 4 : 0;
    g_callback = nullptr;
    g_polls = 0;
    trace_hw_detect(a);
    // Bounded work: the deeper modules only make the image larger.
    if (a.hw.depth > 65536) return 0;
    trace_analyzer_init(a);
    trace_analyzer_arm(a, 0);
    trace_analyzer_poll(a);
    trace_analyzer_state_event(a, f.byte());
    trace_analyzer_break(a, 0);
    trace_source_prepare(a);
    if (a.last_record >= a.first_record) {
        const int64_t span = int64_t(a.last_record) - a.first_record + 1;
        const int64_t step = std::max<int64_t>(1, span / 64);
        uint8_t packed[64];
        for (int64_t n = a.first_record; n <= a.last_record; n += step) {
            trace_record r;
            trace_read_record(a, int32_t(n), r, trf_all);
            const size_t len = trace_saved_record_pack(a, packed, r);
            if (len > sizeof packed) std::abort();
        }
    }
    uint32_t pc = 0, cls = 0;
    trace_sample_program_counter(a, &pc, &cls);
    // The saved layouts read the rest of the input as stored records.
    for (int format : {0, 1, 3, 4, 5, 7}) {
        anahw_saved_header h;
        h.port_mode = f.byte() & 3;
        h.time_stamps = f.byte() & 1;
        h.prestore = f.byte() & 1;
        const size_t need = trace_saved_record_size(format, h);
        std::vector<uint8_t> rec(need);
        f.take(rec.data(), need);
        trace_record r;
        if (!trace_saved_record_unpack(format, h, rec.data(), rec.size(), r)) std::abort();
        if (trace_saved_record_unpack(format, h, rec.data(), need - 1, r)) std::abort();
        trace_bus_decode(a, 0, r, nullptr, trf_all);
        trace_pair_decode(a, 0, r, nullptr, trf_all);
        trace_aux_nexus_decode_a(a, 0, r, nullptr, trf_all);
        trace_aux_nexus_decode_b(a, 0, r, nullptr, trf_all);
    }
    // The family-C forms (chip selects, C4, its options) and the DRAM pair's
    // address reconstruction over raw samples from the rest of the input,
    // with neighbours from it as well.
    const uint8_t v = f.byte();
    a.env.family = anf_c;
    a.env.family_c4 = v & 1;
    a.env.dram_address = v & 2;
    a.env.lane_swap = v & 4;
    a.env.back_trace = v & 8;
    a.env.bus_options = uint32_t(f.byte()) << 16 | uint32_t(f.byte()) << 8;
    a.env.dram.type_code = uint8_t(v >> 4);
    a.env.dram.port_bits = (v & 1) ? 32 : 64;
    a.hw.alt_decode = v & 0x10;
    a.hw.flow_variant = v & 0x20;
    a.settings.clockx2 = v & 0x40;
    f.take(reinterpret_cast<uint8_t*>(&a.env.chip_selects), sizeof a.env.chip_selects);
    f.take(reinterpret_cast<uint8_t*>(a.env.dram.bank_base), sizeof a.env.dram.bank_base);
    g_feed = &f;
    for (int round = 0; round < 4; ++round) {
        trace_record r;
        trace_record_clear(r);
        f.take(anahw_raw(r), 28);
        trace_bus_decode(a, 5, r, neighbour, trf_all);
        trace_pair_decode(a, 5, r, neighbour, trf_all);
    }
    g_feed = nullptr;
    return 0;
}
