// The port image, its change callbacks and its history.
#include "simul/simul_ports.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>

namespace ksx {

namespace {

// The list pool is bounded: beyond it the tables overflow.
constexpr size_t pool_limit = size_t(1) << 22;

// The sum is made in 64 bits so that a huge width cannot wrap around and pass. Width 0 is accepted
// here; callers that need at least one bit check that themselves.
bool field_ok(int port, uint32_t width, uint32_t max_width) {
    if (port < -8 || width > max_width) return false;
    return uint64_t(simul_port_bit(port)) + width <= uint64_t(simul_port_bits_max);
}

// Bits beyond the stored bytes read as 0, so the image need not be grown for a read.
int bit_of(const simul_port_image& p, uint32_t b) {
    return b / 8 < p.bytes.size() ? (p.bytes[b / 8] >> (b & 7)) & 1 : 0;
}

// The lowest bit of the field is the lowest bit of the result. Byte-aligned fields take the first
// path, others go bit by bit, with the same outcome: bytes 0x34, 0x12 read as 16 bits give 0x1234.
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

// A shift by 64 is undefined in C++, so the full width gets its own case.
uint64_t width_mask(uint32_t width) { return width >= 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1; }

// Grows the image so that bit end-1 exists: twice the bits needed plus 512.
bool image_reach(simul_port_image& p, uint32_t end) {
    if (end <= p.bytes.size() * 8) return true;
    // Growing ahead spares a resize for each new port: an end of 40 gives 592 bits, or 74 bytes.
    // The cap still covers end, since field_ok has checked it against the same limit.
    const size_t bits = std::min<size_t>(2 * size_t(end) + 512, simul_port_bits_max);
    try {
        p.bytes.resize((bits + 7) / 8, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The value a registration's range had before a write of the field
// [start, start + width) whose old contents were old_field.
uint64_t old_range_value(uint64_t now, uint32_t reg_bit, uint32_t reg_width, uint32_t start, uint32_t width,
                         uint64_t old_field) {
    // Puts the old bits back into the present value where field and range overlap. For a range at
    // bit 8, 8 wide, now 0xA3, a 4-bit write at bit 12 over an old 0x5 gives 0x53. An 8-bit write
    // at bit 4 over an old 0xC7 reaches only the low half and gives 0xAC. The shifts stay below 64
    // because the lists hold only ranges that overlap the field.
    uint64_t mask, bits;
    if (start >= reg_bit) {
        const uint32_t shift = start - reg_bit;
        mask = width_mask(width) << shift;
        bits = old_field << shift;
    } else {
        const uint32_t shift = reg_bit - start;
        mask = width_mask(width) >> shift;
        bits = old_field >> shift;
    }
    mask &= width_mask(reg_width);
    return (now & ~mask) | (bits & mask);
}

void history_add(simul_instance& s) {
    simul_port_history& h = s.port_history;
    if (!h.recording || h.ring.empty()) return;
    const uint32_t size = uint32_t(h.ring.size());
    const uint32_t last = h.next == 0 ? size - 1 : h.next - 1;
    // Changes at the same time share one record, which is refilled with the latest image. The test
    // of written keeps an empty ring's zeroed slot from passing for a record made at time 0.
    const bool same_time = h.written > 0 && h.ring[last].time == s.time.now;
    simul_port_trace_record& r = h.ring[same_time ? last : h.next];
    const simul_port_image& p = s.ports_image;
    const uint32_t used = std::min<uint32_t>(simul_port_trace_bytes_max, uint32_t((p.used_bits + 7) / 8));
    // At least 8 bytes are copied where the image has them, even if used is smaller.
    const uint32_t copied = std::min<uint32_t>(std::max<uint32_t>(used, 8), uint32_t(p.bytes.size()));
    std::memset(&r, 0, sizeof r);
    r.time = s.time.now;
    r.used = used;
    std::memcpy(r.bytes, p.bytes.data(), copied);
    h.last = int32_t(same_time ? last : h.next);
    if (same_time) return;
    ++h.written;
    // In a ring of 4 the fourth record brings next back to 0 and sets overflow. Mode 0 then goes
    // on over the oldest records; a mode of 1 or more stops with the ring full.
    if (++h.next == size) {
        h.next = 0;
        h.overflow = true;
        if (h.mode >= 1) h.recording = false;
    }
}

// Gives the pool index of the callback list for this exact start and width. 0 means no list, also
// for fields beyond the last registered bit.
uint32_t list_of(const simul_instance& s, uint32_t start, uint32_t width) {
    const simul_port_callbacks& c = s.port_callbacks;
    if (width == 0 || width > simul_port_width_max || start >= c.bits) return 0;
    return c.entries[size_t(start) * simul_port_width_max + width - 1];
}

int run_callbacks(simul_instance& s, uint32_t list, uint32_t start, uint32_t width, uint64_t old_field) {
    // One write takes from the budget once, however many callbacks its list holds.
    if (!simul_budget_take(s)) return -1;
    for (uint32_t i = list; i < s.port_callbacks.pool.size(); ++i) {
        const simul_registration* r = s.port_callbacks.pool[i];
        if (!r) break;
        const uint32_t rb = uint32_t(r->port_bit), rw = uint32_t(r->port_width);
        // Read anew for each registration, as the ranges differ and an earlier callback may have
        // set ports itself.
        const uint64_t now = read_field(s.ports_image, rb, rw);
        const uint64_t before = old_range_value(now, rb, rw, start, width, old_field);
        // Overlapping the field is not enough: if an 8-bit write turns 0x0F into 0x1F, a
        // registration on the low four bits is not called.
        if (now == before) continue;
        simul_callback_record rec{};
        simul_record_header(s, rec, SIMUL_TYPE_PORT);
        if (r->wide) {
            rec.x.port64.new_value[0] = uint32_t(now);
            rec.x.port64.new_value[1] = uint32_t(now >> 32);
            rec.x.port64.old_value[0] = uint32_t(before);
            rec.x.port64.old_value[1] = uint32_t(before >> 32);
        } else {
            rec.x.port.new_value = uint32_t(now);
            rec.x.port.old_value = uint32_t(before);
        }
        const int result = r->callback(&s.processor.record, &rec, r->user);
        if (result < 0) return result;
    }
    return 1;
}

}  // namespace

int simul_get_port(const simul_instance& s, int port, uint32_t width, uint32_t max_width, uint64_t* value) {
    *value = 0;
    // The value is already 0 at this point, so a refused read still leaves the caller a defined
    // result.
    if (!field_ok(port, width, max_width)) return -1;
    *value = read_field(s.ports_image, simul_port_bit(port), width);
    return 1;
}

int simul_set_port(simul_instance& s, int port, uint32_t width, uint32_t max_width, uint64_t value) {
    // Done ahead of the checks, so a refused or unchanged write to a negative port sets it too.
    if (port < 0) s.continue_word = 2;
    if (!field_ok(port, width, max_width)) return -1;
    if (width == 0) return 1;
    simul_port_image& p = s.ports_image;
    const uint32_t start = simul_port_bit(port);
    const uint32_t end = start + width;
    if (!image_reach(p, end)) {
        simul_fail(s, "SIMUL_SetPort out of memory");
        return -1;
    }
    // Must be read before the loop below overwrites the bits; both the change test and the
    // callbacks' old values depend on it.
    const uint64_t old_field = read_field(p, start, width);
    if (end > p.used_bits) p.used_bits = end;
    // Drops bits above the width, which would otherwise make the comparison with old_field report
    // a change: a 4-bit write of 0x1F counts as 0xF.
    value &= width_mask(width);
    for (uint32_t i = 0; i < width; ++i) {
        uint8_t& byte = p.bytes[(start + i) / 8];
        const uint8_t bit = uint8_t(1u << ((start + i) & 7));
        byte = ((value >> i) & 1) ? uint8_t(byte | bit) : uint8_t(byte & ~bit);
    }
    // A write that changes nothing may still extend used_bits, but makes no history record and
    // runs no callbacks.
    if (value == old_field) return 1;
    history_add(s);
    const uint32_t list = list_of(s, start, width);
    if (list == 0) return 1;
    return run_callbacks(s, list, start, width, old_field);
}

int simul_set_port_simple(simul_instance& s, int port, uint32_t width, uint32_t value) {
    return simul_set_port(s, port, width, 32, value);
}

// Consecutive ports are written as whole fields, so a callback over several of them sees one
// change instead of one for each bit. Other orders fall back to single-bit writes. The first
// negative result is kept and the remaining bits are still written; a count of 0 gives 1.
int simul_set_port_bits(simul_instance& s, const int* ports, const uint8_t* values, int count) {
    int result = 1;
    auto keep = [&](int r) {
        if (r < 0 && result >= 0) result = r;
    };
    bool consecutive = true;
    for (int i = 1; i < count && consecutive; ++i)
        consecutive = ports[i] >= -8 && ports[i - 1] >= -8 && simul_port_bit(ports[i]) == simul_port_bit(ports[i - 1]) + 1;
    if (!consecutive) {
        for (int i = 0; i < count; ++i) keep(simul_set_port(s, ports[i], 1, 32, values[i] & 1));
        return result;
    }
    for (int i = 0; i < count; i += int(simul_port_width_max)) {
        const int n = std::min<int>(count - i, int(simul_port_width_max));
        uint64_t v = 0;
        // The first port is the lowest bit: values 1, 0, 1, 1 make 0xD.
        for (int j = 0; j < n; ++j) v |= uint64_t(values[i + j] & 1) << j;
        keep(simul_set_port(s, ports[i], uint32_t(n), simul_port_width_max, v));
    }
    return result;
}

simul_registration* simul_register_port_change(simul_instance& s, simul_callback cb, simul_user user, int port,
                                               uint32_t width, bool wide) {
    const char* service = "SIMUL_RegisterPortChangeCallback";
    if (width < 1 || width > (wide ? simul_port_width_max : 32u)) {
        simul_fail(s, std::string(service) + " width out of range");
        return nullptr;
    }
    if (!field_ok(port, width, simul_port_width_max)) {
        simul_fail(s, std::string(service) + " offset out of range");
        return nullptr;
    }
    try {
        // The result can be ignored: missing bytes read as 0, and simul_set_port tries to grow the
        // image again.
        image_reach(s.ports_image, simul_port_bit(port) + width);
        auto r = std::make_unique<simul_registration>();
        r->kind = simul_reg_kind::port;
        // Null outside an initialisation, in which case no model owns the registration.
        r->model = s.initialising;
        r->callback = cb;
        r->user = user;
        r->wide = wide;
        r->port_bit = int(simul_port_bit(port));
        r->port_width = int(width);
        // This adds to the list only. Writes find the callback once simul_build_port_callback_map
        // has run again, as rebuild_maps does after a load.
        s.ports.push_back(std::move(r));
        return s.ports.back().get();
    } catch (const std::bad_alloc&) {
        simul_fail(s, std::string(service) + " out of memory");
        return nullptr;
    }
}

// Works out beforehand, for each start bit and width, which registrations a write touches, so that
// a write needs one table lookup. Lists lie in one pool, each ended by a null.
void simul_build_port_callback_map(simul_instance& s) {
    simul_port_callbacks& c = s.port_callbacks;
    c.entries.clear();
    // The null in slot 0 makes index 0 the empty list, which is what fresh table entries refer to.
    c.pool.assign(1, nullptr);
    c.bits = 0;
    uint32_t bits = 0;
    for (const auto& r : s.ports) bits = std::max<uint32_t>(bits, uint32_t(r->port_bit + r->port_width));
    try {
        c.entries.assign(size_t(bits) * simul_port_width_max, 0);
    } catch (const std::bad_alloc&) {
        simul_fail(s, "Port Callbacks overflow");
        return;
    }
    // Set only once the table exists. If its allocation fails, bits stays 0 and list_of finds
    // nothing instead of reading an empty table.
    c.bits = bits;
    for (const auto& reg : s.ports) {
        const uint32_t b = uint32_t(reg->port_bit), w = uint32_t(reg->port_width);
        // Entries whose lists were equal before get one new list.
        std::map<uint32_t, uint32_t> made;
        bool overflow = false;
        // A field of the greatest width can start 63 bits before the range and still touch it. For
        // a range at bit 100, 8 wide, d runs from 37 to 107; at 98 the narrowest field that
        // reaches it has width 3, so j starts at 2.
        for (uint32_t d = b >= 63 ? b - 63 : 0; d <= b + w - 1 && !overflow; ++d) {
            for (uint32_t j = d >= b ? 0 : b - d; j < simul_port_width_max; ++j) {
                uint32_t& entry = c.entries[size_t(d) * simul_port_width_max + j];
                const auto found = made.find(entry);
                if (found != made.end()) {
                    entry = found->second;
                    continue;
                }
                size_t length = 0;
                while (entry != 0 && c.pool[entry + length]) ++length;
                if (c.pool.size() + length + 2 > pool_limit) {
                    overflow = true;
                    break;
                }
                const uint32_t at = uint32_t(c.pool.size());
                // The old list is copied, not extended, because fields that miss this range may
                // still use it. Appending the new registration last keeps callbacks in
                // registration order.
                for (size_t k = 0; k < length; ++k) c.pool.push_back(c.pool[entry + k]);
                c.pool.push_back(reg.get());
                c.pool.push_back(nullptr);
                made.emplace(entry, at);
                entry = at;
            }
        }
        // Lists finished so far stay usable, each with its closing null; the rest of this
        // registration's fields and the later registrations are left out.
        if (overflow) {
            simul_fail(s, "Port Callbacks overflow");
            return;
        }
    }
}

std::vector<const simul_registration*> simul_port_callbacks_of(const simul_instance& s, uint32_t start,
                                                               uint32_t width) {
    std::vector<const simul_registration*> out;
    for (uint32_t i = list_of(s, start, width); i != 0 && s.port_callbacks.pool[i]; ++i)
        out.push_back(s.port_callbacks.pool[i]);
    return out;
}

void simul_port_history_alloc(simul_instance& s) {
    const simul_neighbours& n = s.neighbours;
    simul_port_history& h = s.port_history;
    h.ring.assign(n.port_trace_records(n.context), simul_port_trace_record{});
    h.next = 0;
    h.written = 0;
    h.overflow = false;
    h.last = -1;
    h.mode = n.port_trace_mode(n.context);
    // A ring of no records turns recording off, whatever the neighbours ask for.
    h.recording = !h.ring.empty() && n.port_trace_recording(n.context);
}

uint8_t simul_core_pins(const simul_instance& s) {
    return s.ports_image.bytes.empty() ? 0 : s.ports_image.bytes[0];
}

void simul_core_pins_clear(simul_instance& s) {
    // Bypasses simul_set_port, so clearing the pins makes no history record and runs no port
    // callbacks.
    if (!s.ports_image.bytes.empty()) s.ports_image.bytes[0] = 0;
}

// Reads give 0 afterwards. The registrations, their map and the history are separate and remain.
void simul_ports_free(simul_instance& s) { s.ports_image = simul_port_image{}; }

}  // namespace ksx
