/*
 * Finds the simulator modules on the adapter, measures them with test patterns and moves data in
 * and out of them, all through the callbacks in m.link. What is learned gathers as bits in the
 * halves descriptors, two neighbouring entries per module, whose low 16 bits hold the address its
 * requests are sent to. Detection fills in address and class, and the self-test then adds size and
 * width. The size functions, address translation and data requests rely on those bits, so both
 * steps have to come first.
 */
#include "devices/qsl/qsl_modules.h"

#include <algorithm>

#include "core/message.h"
#include "data/memory_map.h"

namespace ksx {

// Reads little-endian. A block too short for the four bytes gives 0, which a caller can't tell
// from a stored 0.
uint32_t qsl_request::get32(uint32_t at) const {
    if (at + 4 > bytes.size()) return 0;
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

void qsl_request::put32(uint32_t at, uint32_t v) {
    // The block grows on demand and new bytes are 0: writing at 12 into 10 bytes makes it 16 long.
    if (at + 4 > bytes.size()) bytes.resize(at + 4);
    for (int i = 0; i < 4; ++i) bytes[at + uint32_t(i)] = uint8_t(v >> (8 * i));
}

// The tests run from the largest size down because the bits add up: a half may carry qmd_class_b,
// qmd_1mb and qmd_8mb together, and the first hit must win. No bit at all means 128 KB.
uint32_t qsl_half_size(uint32_t d) {
    if (d & qmd_8mb) return 0x800000;
    if (d & qmd_class_b) return 0x100000;
    if (d & qmd_1mb) return 0x80000;
    return 0x20000;
}

// Twice the half size, except with qmd_8mb, where the half already spans the whole 8 MB.
uint32_t qsl_module_size(uint32_t d) {
    if (d & qmd_8mb) return 0x800000;
    if (d & qmd_class_b) return 0x200000;
    if (d & qmd_1mb) return 0x100000;
    return 0x40000;
}

// Must follow the steps of qsl_module_size(), for example 0x200000 / 1024 = 2048. Each text is six
// characters wide, so a column stays aligned.
const char* qsl_module_size_text(uint32_t d) {
    if (d & qmd_8mb) return " 8192K";
    if (d & qmd_class_b) return " 2048K";
    if (d & qmd_1mb) return " 1024K";
    return "  256K";
}

int qsl_module_detect(qsl_modules& m) {
    // Everything is cleared before the adapter is asked, so a failed query leaves no modules
    // rather than old ones.
    m.halves.fill(0);
    m.count = 0;
    m.first_address = 0;
    m.comm_module = -1;
    std::vector<uint8_t> ids;
    if (!m.link.query_adapter || !m.link.query_adapter(m.link.self, ids) || ids.empty() || ids[0] == 0xFF) return 0;
    // An id of 0xFF ends the list. Unknown ids and positions outside the mask are skipped, but the
    // position still counts towards the address.
    for (size_t j = 0; j < ids.size() && j < 16 && ids[j] != 0xFF; ++j) {
        if (!((m.link.position_mask >> j) & 1)) continue;
        uint32_t kind;
        switch (ids[j]) {
            case 0xFE: kind = 0; break;
            case 0xAA: kind = qmd_class_a; break;
            case 0xAB: kind = qmd_class_a | qmd_class_b; break;
            case 0xAC: kind = qmd_class_a | qmd_class_b | qmd_class_c; break;
            default: continue;
        }
        // A module needs two entries; the loop stops rather than store only one half.
        if (m.count + 2 > qsl_halves_max) break;
        // The address has one zero bit that moves down with the position: 0 gives 0x7FFF, 1 gives
        // 0xBFFF, 15 gives 0xFFFE.
        const uint32_t address = (0xFFFF7FFFu >> j) & 0xFFFF;
        m.halves[size_t(m.count++)] = kind | address;
        m.halves[size_t(m.count++)] = kind | address;
    }
    if (m.count) m.first_address = m.halves[0] & qmd_address_mask;
    return m.count;
}

namespace {

// The 16-byte test pattern; its last word is the address under test.
void put_pattern(qsl_request& r, uint32_t address) {
    r.put32(qrq_data, 0x08040201);
    r.put32(qrq_data + 4, 0x80402010);
    r.put32(qrq_data + 8, 0xFF00FF00);
    r.put32(qrq_data + 12, address);
}

qsl_request test_request(uint8_t code, uint32_t address) {
    qsl_request r;
    r.bytes.assign(qrq_data + 16, 0);
    r.bytes[qrq_code] = code;
    r.put32(qrq_address, address);
    // The class carries no half number here. Test addresses cover the whole module, with the H
    // half starting at 0x80000.
    r.put32(qrq_class, qsl_module_class);
    r.put32(qrq_length, 16);
    r.bytes[qrq_flags] = 1;
    r.bytes[qrq_lanes] = 1;
    r.bytes[qrq_lane] = 0;
    return r;
}

bool exchange(qsl_modules& m, uint32_t module_address, qsl_request& r) {
    if (!m.link.request || !m.link.request(m.link.self, module_address, r)) return false;
    // An answer too short to hold the result byte counts as a failure, like a refused request. The
    // answer replaces the request in r.
    return r.bytes.size() > qrq_result && r.bytes[qrq_result] == 1;
}

// 1 when the 16 bytes at the address are not the pattern written for it,
// 0 when they are, -1 on a link failure.
int check_pattern(qsl_modules& m, uint32_t module, uint32_t address) {
    qsl_request r = test_request(qrq_read, address);
    if (!exchange(m, module, r)) return -1;
    qsl_request want = test_request(qrq_read, address);
    put_pattern(want, address);
    return std::equal(want.bytes.begin() + qrq_data, want.bytes.end(), r.bytes.begin() + qrq_data) ? 0 : 1;
}

// The result 0 only shows that this address holds its data now. Shared memory comes to light when
// an earlier address is checked again after later writes, as its last word then names the other
// address.
int write_test(qsl_modules& m, uint32_t module, uint32_t address) {
    qsl_request r = test_request(qrq_write, address);
    put_pattern(r, address);
    if (!exchange(m, module, r)) return -1;
    return check_pattern(m, module, address);
}

bool fail(qsl_modules&) {
    msg_show_warning("#qsl_selffail");
    return false;
}

}  // namespace

bool qsl_module_selftest(qsl_modules& m, bool swap_default) {
    // Set before anything can fail, so the swap setting takes the default whatever the outcome.
    m.swap = swap_default;
    for (int i = 0; i < m.count; ++i) {
        uint32_t& d = m.halves[size_t(i)];
        const uint32_t module = d & qmd_address_mask;
        const bool high = (i & 1) != 0;
        // 1: identification.
        qsl_request id;
        id.bytes.assign(qrq_data + 16, 0);
        id.bytes[qrq_code] = qrq_identify;
        // Both halves answer at the module's address; bit 19 picks the H half.
        id.put32(qrq_address, high ? 0x80000 : 0);
        if (!exchange(m, module, id)) return fail(m);
        const uint8_t a = id.bytes[qrq_data];
        // 2: widths.
        if (high) {
            if ((a >= 0x80 && a <= 0x83) || a <= 3) d |= qmd_width8;
        } else {
            // The mask drops the two low bits, so 4 to 7 all take the first case and 32 to 35 set
            // both widths. Values 0 to 3 match no case and are picked up in the default branch.
            switch (a & 0xFC) {
                case 4: d |= qmd_width16; break;
                case 32: d |= qmd_width8 | qmd_width16; break;
                case 36:
                case 64: d |= qmd_width8; break;
                default:
                    if (a <= 3) d |= qmd_width8;
                    break;
            }
        }
        // 3: the size class from whether two writes 256 KB apart alias.
        const uint32_t b = high ? 0x80000 : 0;
        // Only link failures end the test here, and a mismatch is left to the check that follows.
        // If 0x60000 lands on the memory of 0x20000, that address now holds the pattern ending in
        // 0x60000 and no longer matches its own.
        if (write_test(m, module, b + 0x20000) < 0 || write_test(m, module, b + 0x60000) < 0) return fail(m);
        const int held = check_pattern(m, module, b + 0x20000);
        if (held < 0) return fail(m);
        uint32_t c, range;
        if (held == 0) {
            d |= qmd_1mb;
            c = b;
            range = 0x80000;
        } else {
            c = b + 0x20000;
            range = 0x20000;
            // Classes B and C must have the larger size, so aliasing at 256 KB contradicts their
            // identification.
            if (d & (qmd_class_b | qmd_class_c)) return fail(m);
        }
        // 4: banks of 1 MB.
        int banks = 1;
        if (d & qmd_class_c) {
            const int first = write_test(m, module, c);
            const int second = first < 0 ? -1 : write_test(m, module, c + 0x100000);
            if (second < 0) return fail(m);
            const int kept = check_pattern(m, module, c);
            if (kept < 0) return fail(m);
            // Either the address 1 MB higher holds nothing or it overwrote the first one. In both
            // cases there is a single bank, and dropping qmd_class_b makes the size functions
            // report 512 KB per half.
            if (second == 1 || kept == 1) {
                d &= ~qmd_class_b;
            } else {
                if (write_test(m, module, c + 0x200000) < 0 || write_test(m, module, c + 0x400000) < 0) return fail(m);
                const int changed = check_pattern(m, module, c + 0x200000);
                if (changed < 0) return fail(m);
                // The write at 4 MB replaced the one at 2 MB, so addresses repeat there and two
                // banks remain. If both survive, the module counts as eight banks.
                if (changed == 1) {
                    banks = 2;
                } else {
                    d |= qmd_8mb;
                    banks = 8;
                }
            }
        }
        // 5: address lines of every bank.
        for (int k = 0; k < banks; ++k) {
            const uint32_t base = c + uint32_t(k) * 0x100000;
            // The offsets are powers of two, one per address line, starting at the pattern's own
            // length: 16 up to 0x40000 for a range of 0x80000. All are written before any is
            // checked again, so a faulty line shows as an earlier offset overwritten by a later
            // one.
            for (uint32_t off = 16; off < range; off <<= 1)
                if (write_test(m, module, base + off) != 0) return fail(m);
            for (uint32_t off = 16; off < range; off <<= 1)
                if (check_pattern(m, module, base + off) != 0) return fail(m);
        }
        // 6: modules of the first size class are cleared after their test.
        if (d & qmd_class_a) {
            qsl_request r;
            r.bytes.assign(qrq_data + 2, 0);
            r.bytes[qrq_code] = qrq_clear;
            if (!exchange(m, module, r)) return fail(m);
        }
    }
    return true;
}

qsl_translation qsl_translate(const qsl_modules& m, uint32_t address, uint32_t access_class) {
    qsl_translation t;
    if ((access_class & ~0xFFu) == qsl_module_class && (access_class & 0xFF) != 0) {
        // The low byte of the class is the half number, counted from 1. A number above the count
        // or an address past the half's end returns the result unfilled. At 0x1F000 in a 128 KB
        // half, the limit is 0x1000.
        const int half = int(access_class & 0xFF);
        if (half > m.count) return t;
        const uint32_t size = qsl_half_size(m.halves[size_t(half - 1)]);
        if (address >= size) return t;
        t.found = 1;
        t.address = address;
        t.access_class = access_class;
        t.limit = size - address;
    }
    // Target addresses reach module memory through the allocated ROM ranges
    // of the memory map; without ranges nothing is module memory.
    return t;
}

// Splits the transfer into the pieces map_module_lanes() gives and sends them one by one. It
// returns 1 when all succeed, otherwise the first differing result, with earlier pieces already
// transferred.
int qsl_module_data_request(qsl_modules& m, uint8_t code, int half, int lanes, uint32_t address, uint32_t length,
                            uint8_t* data) {
    // Lanes use consecutive halves: half 3 with two lanes needs halves 3 and 4, so a count below 4
    // is refused.
    if (half < 1 || half + std::max(lanes, 1) - 1 > m.count) return 0;
    const uint32_t first = m.halves[size_t(half - 1)];
    const uint32_t base = (first & qmd_1mb) ? 0 : 0x20000;
    auto operation = [&](int h) -> uint8_t {
        // Class C halves get the low byte of their configuration word with every request, others
        // 0.
        return (m.halves[size_t(h - 1)] & qmd_class_c) ? uint8_t(m.config_image[size_t(h - 1)]) : 0;
    };
    auto send = [&](int h, uint32_t module_address, uint8_t lane_count, uint8_t lane, uint32_t lane_length) -> int {
        qsl_request r;
        r.bytes.assign(qrq_data + length, 0);
        r.bytes[qrq_code] = code;
        r.bytes[qrq_operation] = operation(h);
        r.put32(qrq_address, module_address);
        r.put32(qrq_class, qsl_module_class + uint32_t(h));
        r.put32(qrq_length, lane_length);
        r.bytes[qrq_flags] = 1;
        r.bytes[qrq_lanes] = lane_count;
        r.bytes[qrq_lane] = lane;
        // Each piece carries the whole block; lane count, lane and length tell which bytes belong
        // to it.
        if (code == qrq_write) std::copy(data, data + length, r.bytes.begin() + qrq_data);
        if (!m.link.request || !m.link.request(m.link.self, m.halves[size_t(h - 1)] & qmd_address_mask, r)) return 0;
        const int result = r.bytes.size() > qrq_result ? r.bytes[qrq_result] : 0;
        if (result == 1 && code == qrq_read && r.bytes.size() >= qrq_data + length) {
            // A lane owns every lane_count-th byte. With two lanes and length 8, lane 1 fills
            // bytes 1, 3, 5 and 7 and leaves the others to lane 0.
            for (uint32_t k = lane; k < length; k += lane_count) data[k] = r.bytes[qrq_data + k];
        }
        return result;
    };
    const uint32_t n = lanes <= 1 ? 0 : uint32_t(lanes);
    for (const map_module_lane& lane : map_module_lanes(uint32_t(half), n, address, length, m.swap, base != 0)) {
        // The lane count is raised to at least 1, because the copy loop above steps by it and
        // would not advance with 0.
        const int result = send(int(lane.number), lane.local, uint8_t(std::max(n, 1u)), lane.phase, lane.length);
        if (result != 1) return result;
    }
    return 1;
}

}  // namespace ksx
