// libFuzzer target of the flow decoders that read recorded trace bytes:
// byte 0 chooses the decoder and its settings, the next 128 bytes are the
// code at 0x1000 (the rest of memory cannot be read), and every further 8
// bytes are one parent record (sample status, cycle flags, transfer size,
// a flag byte and a 32-bit address). Every record of the flow source is
// read with decoding asked for; the decoders must neither crash nor loop.
// With bits 0x80 and 0x10 both set the Nexus message filter runs instead,
// over records of 10 bytes of port samples; bits 0-5 then choose its
// settings (vector ranges, clock factor, sample width, history messaging
// with VLE code), and bit 0x20 picks the type-256 filter of MPC5xx/8xx
// ports instead (12-byte records; bit 2 MDO2, bit 0 with vector
// fingerprints, bit 3 PTSM).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "flow/decode/decode_common.h"
#include "flow/decode/fingerprints.h"
#include "flow/decode/nexus_flow.h"
#include "flow/decode/type256.h"
#include "flow/default_flow.h"
#include "flow/onchip_flow.h"

namespace {

struct fuzz_target_memory {
    uint8_t code[128] = {};
    uint32_t core = 0;
};

fuzz_target_memory memory;

ksx::flow_services services() {
    ksx::flow_services s = ksx::flow_no_services();
    s.context = &memory;
    s.core = [](void* c) { return static_cast<fuzz_target_memory*>(c)->core; };
    s.read_code = [](void* c, uint32_t a, uint32_t, uint8_t* out, uint32_t n) {
        const fuzz_target_memory& m = *static_cast<fuzz_target_memory*>(c);
        if (a < 0x1000 || uint64_t(a) + n > 0x1000 + sizeof m.code) return 37;
        std::memcpy(out, m.code + (a - 0x1000), n);
        return 1;
    };
    // Two data-trace routines in the code.
    s.symbol_starts_with = [](void*, uint32_t a, const char* prefix) {
        const std::string name = a == 0x1010 ? "KSX_DataTrace_Write16_D1" : a == 0x1020 ? "KSX_DataTrace_Address_A3" : "";
        return !name.empty() && name.rfind(prefix, 0) == 0;
    };
    s.area_print = [](void*, const char*) {};
    return s;
}

struct record_source {
    std::vector<ksx::trace_record> records;
    int32_t first = 0, last = -1, reference = 0;
    uint32_t capacity = 0;
    ksx::trace_source source;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 + sizeof memory.code) return 0;
    const uint8_t choice = data[0];
    std::memcpy(memory.code, data + 1, sizeof memory.code);
    const bool nexus = (choice & 0x90) == 0x90;
    const bool t256 = nexus && (choice & 0x20);
    const size_t record_bytes = t256 ? ksx::t256_record_bytes : nexus ? ksx::nexus_record_bytes : 8;
    const size_t n = (size - 1 - sizeof memory.code) / record_bytes;
    if (n == 0 || n > 5000) return 0;
    // One layer and one record source for the whole run: a new recording
    // (the load counter) makes the flow source reset what it decoded, and a
    // fixed capacity keeps its store.
    static ksx::flow_layer f;
    static record_source raw;
    static bool made = false;
    static ksx::trace_read_fn default_read = nullptr;
    if (!made) {
        ksx::flow_layer_init(f);
        f.services = services();
        default_read = f.descriptors[ksx::fd_trace].read_record;
        made = true;
    }
    f.settings = ksx::flow_settings{};
    f.settings.show_cycle_mode = choice & 3;
    const bool onchip = choice & 0x80;
    // Bits 2-5: MPC5xx or MPC8xx, CLOCKX2, PowerPC 403, PowerPC 405, both
    // PowerPC 440 (the 4xx with the data-trace option).
    memory.core = ((choice & 4) ? ksx::fcb_mpc8xx : ksx::fcb_mpc5xx) | ((choice & 8) ? ksx::fcb_clockx2 : 0);
    if (choice & 0x10) memory.core = ksx::fcb_ppc4xx;
    if (choice & 0x20) memory.core = ksx::fcb_ppc4xx | ksx::fcb_ppc405 | ksx::fcb_datatrace;
    if ((choice & 0x30) == 0x30) memory.core = ksx::fcb_ppc4xx | ksx::fcb_ppc440 | ksx::fcb_datatrace;
    raw.records.clear();
    const uint8_t* p = data + 1 + sizeof memory.code;
    f.descriptors[ksx::fd_trace].read_record =
        t256 ? ksx::type256_flow_read : nexus ? ksx::nexus_flow_read : default_read;
    if (nexus) {
        memory.core = ksx::fcb_mpc5xx | ksx::fcb_nexus_port | ((choice & 8) ? ksx::fcb_vle : 0);
        f.settings.vectors.clear();
        if (choice & 1) f.settings.vectors.push_back({0x1000, 0x103F});
        f.settings.mcko_factor = (choice & 2) ? 8 : 2;
        f.settings.nexus_width = (choice & 4) ? ksx::fnw_mdo12 : ksx::fnw_mdo4;
        f.settings.htm = choice & 8;
        f.settings.dismode = (choice & 8) ? ksx::fdm_access : ksx::fdm_auto;
        f.settings.icnt_includes_branch = choice & 0x40;
        if (t256) {
            f.settings.nexus_width = (choice & 4) ? ksx::fnw_mdo2 : ksx::fnw_mdo8;
            f.settings.ptsm = choice & 8;
            f.settings.overflow_length = 7;
            f.settings.flow_diagnostics = true;
            if (choice & 1) {
                f.settings.ext_vectors = {{0x1000, 0x1018}};
                int64_t failed = 0;
                f.settings.fingerprints = ksx::build_vector_fingerprints(f, f.settings.ext_vectors, &failed);
            }
        }
        f.settings.watchpoints[1] = {0x1004, 0x11100000u, true};
        for (size_t i = 0; i < n; ++i, p += record_bytes) {
            ksx::trace_record r;
            std::memcpy(r.samples, p, record_bytes);
            raw.records.push_back(r);
        }
    }
    for (size_t i = 0; i < n && !nexus; ++i, p += 8) {
        ksx::trace_record r;
        r.sample_status = p[0];
        r.cycle = p[1];
        r.size = p[2];
        r.status = p[3];
        const uint32_t a = uint32_t(p[4] << 24 | p[5] << 16 | p[6] << 8 | p[7]);
        r.second = {a, 0x11100000u};
        r.address = r.second;
        raw.records.push_back(r);
    }
    raw.last = int32_t(n) - 1;
    raw.capacity = 5000;
    raw.source.live = 0;
    raw.source.first = &raw.first;
    raw.source.last = &raw.last;
    raw.source.reference = &raw.reference;
    raw.source.capacity = &raw.capacity;
    raw.source.owner = &raw;
    ++raw.source.load_counter;
    raw.source.state = [](ksx::trace_source&, int* a) {
        if (a) *a = 0;
        return int(ksx::tss_unchanged);
    };
    raw.source.read_record = [](ksx::trace_source& s, int32_t k, ksx::trace_record& out, uint32_t) {
        const record_source& v = *static_cast<record_source*>(s.owner);
        if (k < v.first || k > v.last) return int(ksx::trr_no_access);
        out = v.records[size_t(k)];
        return int(ksx::trr_ok);
    };
    const ksx::flow_descriptor d = onchip && !nexus ? ksx::fd_onchip : ksx::fd_trace;
    ksx::flow_set_parent(f, d, &raw.source);
    ksx::trace_source& s = *f.cells[d];
    if (ksx::trace_source_state(s, nullptr) == ksx::tss_not_readable) return 0;
    if (choice & 0x40) f.flow_start = {0x1000, 0x11100000u};
    ksx::trace_record r;
    for (int32_t k = 0; k < int32_t(n); ++k) ksx::trace_source_read(s, k, r, ksx::frf_decode);
    return 0;
}
