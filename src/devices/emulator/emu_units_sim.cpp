/*
 * Plays the devices by answering request records in place. The setup text decides which modules
 * are present, the scan gives their addresses or -1, and both request handlers log a copy of the
 * record before altering it, so the log keeps what the caller sent.
 */
#include "devices/emulator/emu_units_sim.h"

#include <cstring>
#include <string>

namespace ksx {
namespace {

constexpr int32_t trpod_address = 3, target_address = 5;

// The top byte is widened before its shift, because p[3] << 24 as an int could reach the sign bit.
uint32_t get32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24; }

int64_t get64(const uint8_t* p) {
    uint64_t v = 0;
    for (int k = 7; k >= 0; --k) v = v << 8 | p[k];
    return int64_t(v);
}
void put64(uint8_t* p, int64_t v) {
    for (int k = 0; k < 8; ++k) p[k] = uint8_t(uint64_t(v) >> (8 * k));
}

int blocks_seen(const emu_units_sim& s) {
    int n = 0;
    for (const auto& r : s.requests)
        if (r.size() > 8 && r[8] == 12) ++n;
    return n;
}

}  // namespace

void emu_units_sim_from_text(emu_units_sim& s, const char* text) {
    // Starts from the defaults, so logged requests, logic and a chosen refuse_block are lost; set
    // those fields after this call.
    s = emu_units_sim{};
    const std::string t = text ? text : "";
    s.trpod = t.find("trpod") != std::string::npos;
    s.target = t.find("target") != std::string::npos;
    s.unit = t.find("xunit") != std::string::npos;
}

void emu_units_sim_scan(void* self, int32_t* trpod, int32_t* target) {
    const auto& s = *static_cast<emu_units_sim*>(self);
    *trpod = s.trpod ? trpod_address : -1;
    *target = s.target ? target_address : -1;
}

void emu_units_sim_module_request(void* self, int32_t address, uint8_t* r, uint32_t length) {
    auto& s = *static_cast<emu_units_sim*>(self);
    s.requests.emplace_back(r, r + length);
    const bool here = (address == trpod_address && s.trpod) || (address == target_address && s.target);
    r[12] = here ? 1 : 255;
    if (!here) return;
    switch (r[8]) {
    case 16:
        r[144] = s.status;
        r[145] = s.hit;
        // A hit is reported once and then cleared.
        s.hit = 0;
        break;
    case 12: {
        const uint32_t offset = get32(r + 16), n = get32(r + 20);
        // The current request is already logged, hence the minus 1: the first block has index 0,
        // and the default of -1 matches none.
        if (blocks_seen(s) - 1 == s.refuse_block) {
            r[12] = 2;
            break;
        }
        if (n && offset + n <= 0x100000) {
            if (s.logic.size() < offset + n) s.logic.resize(offset + n);
            std::memcpy(s.logic.data() + offset, r + 144, n);
        }
        break;
    }
    default: break;
    }
}

int emu_units_sim_emu_request(void* self, uint8_t* r, uint32_t length) {
    auto& s = *static_cast<emu_units_sim*>(self);
    s.requests.emplace_back(r, r + length);
    if (s.result != 1) return s.result;
    if (r[8] == 9 && r[9] == 0) {
        // The unit realises times in whole steps of 10 ns.
        put64(r + 144, get64(r + 144) / 128 * 128);
        // The division truncates: 300 becomes 256, and 100 becomes 0.
        put64(r + 152, get64(r + 152) / 128 * 128);
    }
    return 1;
}

}  // namespace ksx
