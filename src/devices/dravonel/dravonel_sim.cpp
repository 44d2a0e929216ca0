#include "devices/dravonel/dravonel_sim.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "devices/dravonel/dravonel_decode.h"
#include "devices/dravonel/dravonel_images.h"

namespace ksx {

namespace {

uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void ensure_memory(dravonel_sim_probe& p) {
    if (p.memory.size() != size_t(p.depth) * dravonel_record_bytes)
        p.memory.assign(size_t(p.depth) * dravonel_record_bytes, 0);
}

// Records of memory positions first.. (modulo the depth).
std::vector<uint8_t> records_at(dravonel_sim_probe& p, uint32_t first, uint32_t count) {
    ensure_memory(p);
    std::vector<uint8_t> out(size_t(count) * dravonel_record_bytes);
    for (uint32_t k = 0; k < count; ++k)
        std::memcpy(&out[size_t(k) * dravonel_record_bytes],
                    &p.memory[size_t((first + k) % p.depth) * dravonel_record_bytes], dravonel_record_bytes);
    return out;
}

}  // namespace

dravonel_sim_probe::dravonel_sim_probe() {
    for (int pod = 0; pod < 16; ++pod) {
        pod_id[pod] = (pods >> pod) & 1 ? 0xAA : 0;
        for (int slot = 0; slot < 8; ++slot) adc[pod].reading[slot] = dravonel_sim_reading(pod, slot);
    }
}

void dravonel_sim_from_text(dravonel_sim_probe& p, const char* text) {
    p = dravonel_sim_probe();
    if (!text || !*text) return;
    p.present = true;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 0);
    if (n > 0 && n <= long(p.depth)) p.records = uint32_t(n);
    // ":XX:YY..." the current input levels, channel byte 0 on.
    for (size_t k = 0; end && *end == ':' && k < sizeof p.inputs; ++k) {
        const char* from = end + 1;
        const unsigned long v = std::strtoul(from, &end, 16);
        if (end == from || v > 0xFF) break;
        p.inputs[k] = uint8_t(v);
    }
}

void dravonel_sim_make_record(uint32_t i, uint32_t count, uint8_t out[38]) {
    std::memset(out, 0, 38);
    // 25 counts (100 ns) a record; absolute-time records every 64 and at the newest.
    const uint64_t t100 = 1000 + uint64_t(i) * 1;  // in 100 ns
    const uint32_t counter = uint32_t((uint64_t(i) * 25) & 0xFFFFFF);
    const bool absolute = (i % 64) == 0 || i + 1 == count;
    out[0] = absolute ? drk_absolute_time : 1;
    out[1] = uint8_t(counter);
    out[2] = uint8_t(counter >> 8);
    out[3] = uint8_t(counter >> 16);
    if (absolute) {
        for (int k = 0; k < 6; ++k) out[6 + k] = uint8_t(t100 >> (8 * k));
        return;
    }
    out[4] = uint8_t(i >> 8);
    out[5] = 0;
    out[6] = uint8_t(i);
    out[7] = uint8_t(i >> 8);
    out[8] = uint8_t((i & 1) ? 0xFF : 0x00);
}

namespace {

// A branch, system call or return from interrupt ends a sequential run.
bool changes_flow(uint32_t word) {
    const uint32_t op = word >> 26;
    if (op == 16 || op == 17 || op == 18) return true;
    if (op != 19) return false;
    const uint32_t xo = (word >> 1) & 0x3FF;
    return xo == 16 || xo == 528 || xo == 50 || xo == 51 || xo == 38;
}

// Records for the bus cycles: a sample record each, between the
// absolute-time records that the pattern has at every 64th record and
// at the newest.
uint32_t bus_record_count(size_t cycles) {
    uint32_t count = 0;
    for (size_t samples = 0; samples < cycles; ++count)
        if (count % 64 != 0) ++samples;
    return count + 1;
}

}  // namespace

void dravonel_sim_bus_cycle(dravonel_sim_probe& p, uint32_t address, uint32_t data, int cycle) {
    if (!dravonel_sim_watching(p)) return;
    // Room for the absolute-time records the recording puts between them.
    if (p.bus.size() + p.bus.size() / 63 + 2 >= p.depth) return;
    uint8_t strobes = cycle == dsc_fetch ? dss_fetch : cycle == dsc_read ? dss_read : dss_write;
    if (cycle == dsc_fetch) {
        if (!p.fetched || p.last_changes_flow || address != p.last_fetch + 4) strobes |= dss_run;
        p.fetched = true;
        p.last_fetch = address;
        p.last_changes_flow = changes_flow(data);
    }
    p.bus.push_back({address, data, strobes});
}

void dravonel_sim_record(dravonel_sim_probe& p, uint32_t count) {
    ensure_memory(p);
    if (!p.bus.empty()) count = bus_record_count(p.bus.size());
    if (count > p.depth) count = p.depth;
    size_t next = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* r = &p.memory[size_t((p.start + i) % p.depth) * dravonel_record_bytes];
        dravonel_sim_make_record(i, count, r);
        if (p.bus.empty() || r[0] == drk_absolute_time) continue;
        std::memset(r + 4, 0, dravonel_record_bytes - 4);
        if (next >= p.bus.size()) continue;
        const dravonel_sim_probe::bus_cycle& c = p.bus[next++];
        for (int k = 0; k < 4; ++k) {
            r[6 + k] = uint8_t(c.address >> (8 * k));
            r[10 + k] = uint8_t(c.data >> (8 * k));
        }
        r[6 + dravonel_sim_strobe_byte] = c.strobes;
    }
    p.status.write_position = (p.start + count) % p.depth;
    p.status.stopped = count >= p.depth;
    // The newest record is absolute: its time is the end time.
    p.status.end_time = int64_t(1000 + (count ? count - 1 : 0)) * 1280;
    // The trigger at the newest record.
    p.status.trigger_field = 0;
}

void dravonel_sim_request(void* self, uint8_t* f, uint32_t length) {
    dravonel_sim_probe& p = *static_cast<dravonel_sim_probe*>(self);
    const uint8_t code = f[dfr_code];
    p.codes.push_back(code);
    f[dfr_status] = drp_done;
    switch (code) {
    case drq_read_records: {
        const uint32_t first = get32(f + dfr_p0), count = get32(f + dfr_p2);
        const uint8_t stream = f[dfr_sub];
        std::vector<uint8_t> recs = records_at(p, first, count);
        if (stream == dst_raw && p.bad_record >= 0) {
            const uint64_t at = (uint64_t(p.bad_record) + p.depth - first % p.depth) % p.depth;
            if (at < count) recs[size_t(at) * dravonel_record_bytes + 6] ^= 1;
        }
        std::vector<uint8_t> out = recs;
        if (stream == dst_time) out = dravonel_encode_time_stream(recs.data(), count);
        else if (stream == dst_data) out = dravonel_encode_data_stream(recs.data(), count);
        // The reply travels in the frame: the caller sized it for the raw records.
        const size_t room = length > dfr_data ? length - dfr_data : 0;
        const size_t n = out.size() < room ? out.size() : room;
        std::memcpy(f + dfr_data, out.data(), n);
        break;
    }
    case drq_write_memory: {
        ensure_memory(p);
        const uint32_t off = get32(f + dfr_p0), n = get32(f + dfr_p2);
        for (uint32_t k = 0; k < n && dfr_data + k < length; ++k) {
            uint8_t* r = &p.memory[size_t((off + k) % p.depth) * dravonel_record_bytes];
            std::memset(r + 6, f[dfr_data + k], dravonel_record_bytes - 6);
        }
        break;
    }
    case drq_pld_chunk: {
        if (p.fail_pld) {
            --p.fail_pld;
            f[dfr_status] = 0;
            break;
        }
        const uint32_t off = get32(f + dfr_p0), n = get32(f + dfr_p2);
        std::vector<uint8_t>& img = p.pld[f[dfr_arg] & 1];
        if (f[dfr_sub] == dcp_first) img.clear();
        if (n > length - dfr_data || off > (1u << 24)) {
            f[dfr_status] = 0;
            break;
        }
        if (img.size() < size_t(off) + n) img.resize(size_t(off) + n);
        std::memcpy(img.data() + off, f + dfr_data, n);
        p.pld_positions.push_back(f[dfr_sub]);
        // The image is whole at its last chunk, or at a first one shorter
        // than a chunk.
        if (f[dfr_sub] == dcp_last || (f[dfr_sub] == dcp_first && n < dravonel_pld_chunk)) {
            const int kind = f[dfr_arg] & 1;
            uint8_t role = dravonel_image_role_of(img.data(), img.size());
            const bool named = img.size() >= 5 && std::memcmp(img.data(), "DRVM", 4) == 0;
            const bool fits = role == dri_foreign ? !named : (kind == 1) == (role == dri_selftest);
            if (!fits) {
                p.logic[kind] = 0xFF;
                f[dfr_status] = 0;
                break;
            }
            p.logic[kind] = role;
        }
        break;
    }
    case drq_trigger_registers:
    case drq_trigger_memory:
    case drq_trigger_program:
        if (length < dfr_data) break;
        p.last_image.assign(f + dfr_data, f + length);
        p.last_image_kind = f[dfr_arg];
        break;
    case drq_trigger_table:
        if (length <= dfr_data) break;
        p.last_image.assign(f + dfr_data + 1, f + length);
        p.last_image_kind = f[dfr_data];
        break;
    case drq_settings:
        std::memcpy(p.settings, f + dfr_data, dravonel_settings_block_size);
        ++p.settings_sent;
        break;
    case drq_record: {
        std::memcpy(p.settings, f + dfr_data, dravonel_settings_block_size);
        const uint8_t rc = uint8_t(f[dfr_sub] & 15);
        p.last_record_code = f[dfr_sub];
        if ((rc == drc_arm || rc == drc_arm_pll) && p.fail_arm) {
            --p.fail_arm;
            f[dfr_status] = drp_pll_failed;
            break;
        }
        // The PLL arm needs the logic of a PLL mode: the image without a
        // PLL cannot take it (a configuration file's logic is taken as it is).
        if (rc == drc_arm_pll && p.logic[dik_sim_apex] == dri_mode0) {
            f[dfr_status] = drp_sim_wrong_logic;
            break;
        }
        switch (rc) {
        case drc_stop:
            // Stopping an armed recording leaves what it recorded.
            if (p.status.state == 1) dravonel_sim_record(p, p.records);
            p.status.state = 0;
            break;
        case drc_arm:
        case drc_arm_pll:
        case drc_snapshot:
            p.start = get32(f + dfr_p0);
            p.status.state = 1;
            p.bus.clear();
            p.fetched = false;
            break;
        case drc_trigger:
            if (p.status.state == 1) dravonel_sim_record(p, p.records);
            p.status.state = 3;
            break;
        case drc_break:
            if (p.status.state == 1) dravonel_sim_record(p, p.records);
            p.status.state = 2;
            break;
        case drc_init:
            p.status = dravonel_status{};
            p.start = get32(f + dfr_p0);
            p.status.write_position = p.start;
            break;
        default: break;
        }
        break;
    }
    case drq_status:
        p.status.pods = p.pods;
        dravonel_put_status(f, p.status);
        break;
    case drq_current:
        std::memcpy(f + 144, p.inputs + 32, 2);
        std::memcpy(f + 146, p.inputs, 32);
        for (int pod = 0; pod < 16; ++pod) {
            const dravonel_sim_probe::converter& c = p.adc[pod];
            if (!c.testing || !c.mask) continue;
            const int slot = __builtin_ctz(c.mask);
            const uint16_t word = uint16_t(slot << 12 | (c.reading[slot] & 0xFFF));
            f[146 + 2 * pod] = uint8_t(word);
            f[147 + 2 * pod] = uint8_t(word >> 8);
        }
        f[196] = uint8_t(p.clock_a);
        f[197] = uint8_t(p.clock_a >> 8);
        f[198] = p.clock_flags_a;
        f[200] = uint8_t(p.clock_j);
        f[201] = uint8_t(p.clock_j >> 8);
        f[202] = p.clock_flags_j;
        break;
    case drq_read_probe: {
        const uint32_t address = get32(f + dfr_p0), n = get32(f + dfr_p2);
        if (p.fail_probe_memory) {
            --p.fail_probe_memory;
            f[dfr_status] = 0;
            break;
        }
        for (uint32_t k = 0; k < n && dfr_data + k < length; ++k) {
            const auto at = p.probe_bytes.find(address + k);
            f[dfr_data + k] = at == p.probe_bytes.end() ? 0 : at->second;
        }
        for (uint32_t k = 0; k < n && dfr_data + k < length; ++k) {
            const uint32_t at = address + k - dravonel_sim_logic_address;
            if (address + k < dravonel_sim_logic_address || at >= 16) continue;
            const int kind = int(at / 8);
            const uint32_t size = p.logic[kind] == 0xFF ? 0 : uint32_t(p.pld[kind].size());
            f[dfr_data + k] = at % 8 == 0 ? p.logic[kind] : at % 8 >= 4 ? uint8_t(size >> (8 * (at % 8 - 4))) : 0;
        }
        const uint32_t pod = (address - 0x150000) / 0x100000;
        if (address >= 0x150000 && (address - 0x150000) % 0x100000 == 0 && pod < 16 && n && dfr_data < length)
            f[dfr_data] = (p.pods >> pod) & 1 ? p.pod_id[pod] : 0;
        break;
    }
    case drq_write_probe: {
        const uint32_t address = get32(f + dfr_p0), n = get32(f + dfr_p2);
        if (p.fail_probe_memory) {
            --p.fail_probe_memory;
            f[dfr_status] = 0;
            break;
        }
        if (dfr_data + n > length) break;
        for (uint32_t k = 0; k < n; ++k) p.probe_bytes[address + k] = f[dfr_data + k];
        if (address < 0x150000 || n == 0) break;
        const uint32_t pod = (address - 0x150000) / 0x100000, reg = (address - 0x150000) % 0x100000;
        if (pod >= 16 || !((p.pods >> pod) & 1)) break;
        dravonel_sim_probe::converter& c = p.adc[pod];
        if (reg == 0) {
            std::memset(c.data, 0, sizeof c.data);
            std::memcpy(c.data, f + dfr_data, std::min<size_t>(n, sizeof c.data));
            if (n == 3) c.testing = false;  // the start-up write resets the converter
        } else if (reg == 1) {
            const uint8_t command = f[dfr_data];
            if (command == 0x51) c.mask = c.data[0];
            if (command == 0x91) c.testing = true;
        }
        break;
    }
    default: break;
    }
}

}  // namespace ksx
