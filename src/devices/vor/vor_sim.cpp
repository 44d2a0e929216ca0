/*
 * Stands in for a module on the bus, working on a vor_sim_module that the caller passes as an
 * untyped pointer. vor_sim_from_text sets up its type and position, vor_sim_query reports them,
 * and vor_sim_request answers by overwriting the request buffer in place. What one request stores,
 * such as the settings, shapes the answers to later ones.
 */
#include "devices/vor/vor_sim.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace ksx {

namespace {

uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

bool vor_sim_query(void* self, uint8_t id[17]) {
    auto& m = *static_cast<vor_sim_module*>(self);
    std::memset(id, 0xFF, 17);
    if (!m.type) return true;
    const int at = std::clamp(m.position, 0, 15);
    // Type 0x11 at position 2 reads FE FE 11, then FF to the end.
    for (int i = 0; i < at; ++i) id[i] = 0xFE;
    id[at] = m.type;
    return true;
}

void vor_sim_request(void* self, uint32_t module_address, uint8_t* r, uint32_t length) {
    auto& m = *static_cast<vor_sim_module*>(self);
    if (length < 16) return;
    // Logged before the buffer is overwritten with the answer.
    m.requests.emplace_back(r, r + length);
    // The signed shift moves the single zero bit right and fills with ones: position 0 gives
    // 0xFFFF7FFF, position 2 gives 0xFFFFDFFF.
    const uint32_t own = uint32_t(int32_t(0xFFFF7FFF) >> std::clamp(m.position, 0, 31));
    if (!m.type || module_address != own) {
        r[12] = 0;
        return;
    }
    r[12] = 1;
    switch (r[8]) {
        case 4:
            // Header included, so indexes into settings equal those of the request.
            if (length >= 34) std::memcpy(m.settings.data(), r, 34);
            break;
        case 5: {
            if (length < 34) break;
            // Read now, because r[18] is overwritten below.
            const uint8_t plane0 = r[18], plane1 = r[19];
            for (int p = 0; p < 8; ++p) {
                const int mode = ((plane1 >> p) & 1) * 2 + ((plane0 >> p) & 1);
                // Output ports read back what they drive.
                const bool drives = mode == 0 || mode == 2;
                r[24 + p] = drives ? m.settings[24 + size_t(p)] : m.outside[size_t(p)];
            }
            // An edge port stops waiting once its lines show a level.
            uint8_t pending = r[22];
            // Pending 0x05 with a level on port 0 becomes 0x04.
            for (int p = 0; p < 8; ++p)
                if (m.outside[size_t(p)]) pending = uint8_t(pending & ~(1u << p));
            r[22] = pending;
            r[16] = m.status_byte;
            r[17] = m.level;
            r[18] = m.con;
            break;
        }
        case 6:
            if (length >= 18 && r[16] < 4) m.analog_out[r[16]] = r[17];
            break;
        case 7:
            if (length >= 18) r[16] = r[16] < 8 ? m.analog_in[r[16]] : 0;
            break;
        case 12: {
            if (m.reject_logic || length < 144) {
                r[12] = 0;
                break;
            }
            const uint32_t offset = get32(r + 16), n = get32(r + 24);
            // length is at least 144 here, so the subtraction cannot wrap.
            if (n > length - 144 || offset > (1u << 24)) {
                r[12] = 0;
                break;
            }
            // This flag starts a new image; without it the block is added to the present one.
            if (r[9] & 1) m.logic.clear();
            if (m.logic.size() < offset + n) m.logic.resize(offset + n);
            std::memcpy(m.logic.data() + offset, r + 144, n);
            break;
        }
        default: break;
    }
}

void vor_sim_from_text(vor_sim_module& m, const char* text) {
    m = vor_sim_module{};
    if (!text || !*text) return;
    char* end = nullptr;
    const long type = std::strtol(text, &end, 0);
    // Any other type leaves 0, which means no module.
    if (type == 0x10 || type == 0x11 || type == 0x1C) m.type = uint8_t(type);
    if (end && *end == '@') m.position = int(std::clamp(std::strtol(end + 1, nullptr, 0), 0L, 15L));
    // A ramp of 0, 32 and so on up to 224 gives each input its own value.
    for (size_t i = 0; i < m.analog_in.size(); ++i) m.analog_in[i] = uint8_t(i * 32);
}

}  // namespace ksx
