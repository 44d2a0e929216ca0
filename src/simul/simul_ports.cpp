// The port image.
#include "simul/simul_ports.h"

#include <algorithm>
#include <new>

namespace ksx {

namespace {

// Port -n is bit n-1, port p >= 0 bit p+8.
uint32_t start_bit(int port) { return port < 0 ? uint32_t(-port - 1) : uint32_t(port) + 8; }

bool field_ok(int port, uint32_t width, uint32_t max_width) {
    if (port < -8 || width > max_width) return false;
    return uint64_t(start_bit(port)) + width <= uint64_t(simul_port_bits_max);
}

int bit_of(const simul_port_image& p, uint32_t b) {
    return b / 8 < p.bytes.size() ? (p.bytes[b / 8] >> (b & 7)) & 1 : 0;
}

uint64_t read_field(const simul_port_image& p, uint32_t start, uint32_t width) {
    uint64_t v = 0;
    if (start >= p.used_bits) return 0;
    if ((start & 7) == 0 && (width & 7) == 0) {
        for (uint32_t i = width / 8; i-- > 0;) {
            const size_t at = start / 8 + i;
            v = (v << 8) | (at < p.bytes.size() ? p.bytes[at] : 0);
        }
        return v;
    }
    for (uint32_t i = width; i-- > 0;) v = (v << 1) | uint64_t(bit_of(p, start + i));
    return v;
}

}  // namespace

int simul_get_port(const simul_instance& s, int port, uint32_t width, uint32_t max_width, uint64_t* value) {
    *value = 0;
    if (!field_ok(port, width, max_width)) return -1;
    *value = read_field(s.ports_image, start_bit(port), width);
    return 1;
}

int simul_set_port(simul_instance& s, int port, uint32_t width, uint32_t max_width, uint64_t value) {
    if (port < 0) s.continue_word = 2;
    if (!field_ok(port, width, max_width)) return -1;
    if (width == 0) return 1;
    simul_port_image& p = s.ports_image;
    const uint32_t start = start_bit(port);
    const uint32_t end = start + width;
    if (end > p.bytes.size() * 8) {
        const size_t bits = std::min<size_t>(2 * size_t(end) + 512, simul_port_bits_max);
        try {
            p.bytes.resize((bits + 7) / 8, 0);
        } catch (const std::bad_alloc&) {
            simul_fail(s, "SIMUL_SetPort out of memory");
            return -1;
        }
    }
    if (end > p.used_bits) p.used_bits = end;
    if (width < 64) value &= (uint64_t(1) << width) - 1;
    for (uint32_t i = 0; i < width; ++i) {
        uint8_t& byte = p.bytes[(start + i) / 8];
        const uint8_t bit = uint8_t(1u << ((start + i) & 7));
        byte = ((value >> i) & 1) ? uint8_t(byte | bit) : uint8_t(byte & ~bit);
    }
    // Port history and the change callbacks of the field come with the
    // port-callback tables.
    return 1;
}

int simul_set_port_simple(simul_instance& s, int port, uint32_t width, uint32_t value) {
    return simul_set_port(s, port, width, 32, value);
}

uint8_t simul_core_pins(const simul_instance& s) {
    return s.ports_image.bytes.empty() ? 0 : s.ports_image.bytes[0];
}

void simul_core_pins_clear(simul_instance& s) {
    if (!s.ports_image.bytes.empty()) s.ports_image.bytes[0] = 0;
}

void simul_ports_free(simul_instance& s) { s.ports_image = simul_port_image{}; }

}  // namespace ksx
