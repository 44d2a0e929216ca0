/*
 * Answers what lies at a target address: its attributes, how far they reach, and where its bytes
 * sit in a memory module. Blocks are collected as records, and map_rebuild_index sorts the live
 * ones into indexes by space, so lookups see a new record only after a rebuild. A cursor and a
 * one-entry cache shorten repeated lookups and are reset with the indexes. map_module_access takes
 * the module class and offset that translation yields and sends the requests, split over
 * interleaved modules. The remaining functions drive the modules' mode and their reset and NMI
 * lines.
 */
#include "data/memory_map.h"

#include <algorithm>

#include "debug/address_classes.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"

namespace ksx {
namespace {

// The spaces that never lie in the map: SPR:, DCR:, PMR:, DBG:, TLB:.
bool space_outside_map(uint32_t cls) { return class_register_space(cls); }

bool block_for_every_space(const map_block& b) {
    return b.first_class == 0 || (b.first_class & map_class_all_spaces) != 0;
}

// A block over the whole 32-bit space has 0x100000000 bytes, which does not fit the result, so
// lengths are capped at map_length_max.
uint32_t limit_length(uint64_t n) { return (n == 0 || n > map_length_max) ? map_length_max : uint32_t(n); }

// The index of the blocks valid for the address's space.
int index_for(const memory_map& m, uint32_t cls) {
    // Index 0 holds only the blocks valid for every space, so it serves a space that has no blocks
    // of its own.
    const uint32_t space = cls & map_class_space;
    for (size_t i = 1; i < m.indexes.size(); ++i)
        if (m.indexes[i].space == space) return int(i);
    return 0;
}

// The entry of the index whose block holds the search offset, or -1 with
// `next` set to the first entry above it (or the entry count).
struct found {
    int entry = -1;
    uint32_t next = 0;
};

// Needs entries sorted by start and free of overlaps, because the search tests only the last entry
// that starts at or below the offset.
found find_block(memory_map& m, int ix, uint32_t off) {
    const map_index& x = m.indexes[size_t(ix)];
    const uint32_t n_live = uint32_t(x.firsts.size());
    found f;
    // The cursor answers accesses into the block used last and the next one.
    if (m.cursor_index == ix && m.cursor < n_live && x.firsts[m.cursor] <= off) {
        if (x.lasts[m.cursor] >= off) {
            f.entry = int(m.cursor);
            return f;
        }
        const uint32_t nx = m.cursor + 1;
        if (nx >= n_live) {
            f.next = n_live;
            return f;
        }
        // If this fails, the offset lies before or beyond the next entry, and the binary search
        // below decides.
        if (x.firsts[nx] <= off && x.lasts[nx] >= off) {
            m.cursor = nx;
            f.entry = int(nx);
            return f;
        }
    }
    if (n_live == 0) {
        f.next = 0;
        return f;
    }
    // Binary search for the last entry starting at or below the offset,
    // without branches on the keys (a conditional move per step).
    const uint32_t* keys = x.firsts.data();
    // With the keys 0, 0x100, 0x200 and the offset 0x150, the first step moves pos to 1, the
    // second rejects 0x200, and pos stays at 1. At least one key must exist, which the check above
    // ensures.
    uint32_t pos = 0, n = n_live;
    while (n > 1) {
        const uint32_t half = n / 2;
        pos = keys[pos + half] <= off ? pos + half : pos;
        n -= half;
    }
    // The cursor is set on a miss too, so the next access near this gap starts from here.
    m.cursor_index = ix;
    m.cursor = pos;
    if (keys[pos] > off) {
        f.next = pos;  // every block starts above the offset
        return f;
    }
    if (x.lasts[pos] >= off) {
        f.entry = int(pos);
        return f;
    }
    f.next = pos + 1;
    return f;
}

// Module numbers start at 1; 0 and numbers past the list give null.
const map_module* module_of(const memory_map& m, uint32_t number) {
    if (number == 0 || number > m.modules.size()) return nullptr;
    return &m.modules[number - 1];
}

// The larger sizes are tested first, and a descriptor with no size flag counts as 128 KB.
uint32_t module_size(uint32_t descriptor) {
    if (descriptor & map_module_8m) return 0x800000;
    if (descriptor & map_module_1m) return 0x100000;
    if (descriptor & map_module_512k) return 0x80000;
    return 0x20000;
}

// Sends a request to a module on the module bus (through the probe link,
// addressed by the module's bus address).
uint8_t module_send(debugger_state& d, link_request& r, request_length_word length, uint32_t bus_address) {
    // Clears the previous result, since map_module_access sends the same request several times and
    // an old result could pass for the new one.
    link_set_result(r, link_result_pending);
    const target_handler& h = d.backend.probe_link;
    if (h.fn) h.fn(h.backend, r, length, bus_address);
    else no_probe_link(nullptr, r, length, bus_address);
    return link_result(r);
}

}  // namespace

// --- building ------------------------------------------------------------------------

void map_clear(memory_map& m) {
    // The rebuild still creates index 0, now empty, so lookups answer one gap over the whole
    // space.
    m.records.clear();
    map_rebuild_index(m);
}

// Leaves one block from 0 to the address mask, not an empty map. The modules and the other
// hardware settings stay as they are.
void map_reset(memory_map& m) {
    m.records.clear();
    m.group = map_group_state{};
    m.hardware.comstart = 0x1000;
    m.hardware.comarea_1k = false;
    map_block b;
    b.first = 0;
    b.last = m.address_mask;
    b.first_class = b.last_class = map_class_reset;
    m.records.push_back(b);
    map_rebuild_index(m);
}

// The block is not found by lookups until map_rebuild_index runs. `b` must not refer to an element
// of m.records, because the reserve may move the records before `b` is copied.
void map_add_block(memory_map& m, const map_block& b) {
    // Grows the way the MAP group's array does: twice the capacity plus 16.
    if (m.records.size() == m.records.capacity()) m.records.reserve(m.records.capacity() * 2 + 16);
    m.records.push_back(b);
}

// Builds index 0 from the blocks valid for every space, and one more index per space named by a
// block. With one common block and one block for a single space, index 0 gets one entry and index
// 1 gets both.
void map_rebuild_index(memory_map& m) {
    std::vector<uint32_t> live;
    std::vector<uint32_t> spaces;
    m.any_volatile = false;
    for (uint32_t i = 0; i < m.records.size(); ++i) {
        const map_block& b = m.records[i];
        if (!b.in_use) continue;
        live.push_back(i);
        if (b.attributes & map_volatile) m.any_volatile = true;
        if (!block_for_every_space(b)) spaces.push_back(b.first_class & map_class_space);
    }
    std::sort(spaces.begin(), spaces.end());
    spaces.erase(std::unique(spaces.begin(), spaces.end()), spaces.end());
    // The sort is stable, so of two blocks with the same start the later record comes last, which
    // is the one the binary search lands on.
    std::stable_sort(live.begin(), live.end(),
                     [&](uint32_t a, uint32_t b) { return m.records[a].first < m.records[b].first; });
    m.indexes.assign(1 + spaces.size(), map_index{});
    for (size_t s = 0; s < spaces.size(); ++s) m.indexes[s + 1].space = spaces[s];
    for (uint32_t i : live) {
        const map_block& b = m.records[i];
        const bool every = block_for_every_space(b);
        for (size_t s = 0; s < m.indexes.size(); ++s) {
            map_index& x = m.indexes[s];
            if (every || (s > 0 && (b.first_class & map_class_space) == x.space)) {
                // The four arrays run in parallel: one position describes one block. The
                // attributes are copies, so changing them in a record needs a rebuild before
                // map_lookup_block reports them.
                x.firsts.push_back(b.first);
                x.blocks.push_back(i);
                x.lasts.push_back(b.last);
                x.attributes.push_back(b.attributes);
            }
        }
    }
    // The cursor holds a position and the cache holds copies from the old indexes; keeping either
    // would give stale answers.
    m.cursor_index = -1;
    m.cursor = 0;
    m.cache.cls = 0xFFFFFFFFu;
}

// Works on the records directly, so it needs no rebuilt index. It starts at the first live map_rom
// block that begins at or above the address, then runs on until a live block without map_rom.
// Unmapped space does not end the run: blocks at 0 to 0xFFF and 0x2000 to 0x2FFF give 0 to 0x2FFF.
// On false the outputs are untouched.
bool map_next_mapped(const memory_map& m, uint32_t address, uint32_t* start, uint32_t* end) {
    std::vector<const map_block*> live;
    for (const map_block& b : m.records)
        if (b.in_use) live.push_back(&b);
    std::stable_sort(live.begin(), live.end(), [](const map_block* a, const map_block* b) { return a->first < b->first; });
    size_t i = 0;
    while (i < live.size() && !(live[i]->first >= address && (live[i]->attributes & map_rom))) ++i;
    if (i == live.size()) return false;
    size_t j = i;
    while (j + 1 < live.size() && (live[j + 1]->attributes & map_rom)) ++j;
    *start = live[i]->first;
    *end = live[j]->last;
    return true;
}

// --- lookup -----------------------------------------------------------------------------

uint32_t map_lookup_block(memory_map& m, const address_value& a, uint32_t* bytes_left, uint32_t* block_start) {
    const uint32_t off = a.offset & m.address_mask;
    const uint32_t cls = a.mode;
    // The start keeps the address bits above the mask: with the mask 0xFFFF, the address 0x12345
    // in a block from 0x2000 answers 0x12000. In a gap only those upper bits remain, here 0x10000.
    auto answer = [&](uint32_t first, uint32_t last, uint32_t attributes, bool gap) {
        if (bytes_left) *bytes_left = limit_length(uint64_t(last) - off + 1);
        if (block_start) *block_start = gap ? a.offset - off : a.offset - std::min(off - first, a.offset);
        return attributes;
    };
    // The class must match as well, because two spaces can hold different blocks at the same
    // offset. Gaps are cached like blocks.
    if (cls == m.cache.cls && m.cache.first <= off && off <= m.cache.last)
        return answer(m.cache.first, m.cache.last, m.cache.attributes, m.cache.gap);
    uint32_t gap_first = 0, gap_last = m.address_mask;
    if (!space_outside_map(cls) && !m.indexes.empty()) {
        const int ix = index_for(m, cls);
        const found f = find_block(m, ix, off);
        const map_index& x = m.indexes[size_t(ix)];
        if (f.entry >= 0) {
            const size_t e = size_t(f.entry);
            m.cache = {cls, x.firsts[e], x.lasts[e], x.attributes[e], false};
            return answer(x.firsts[e], x.lasts[e], x.attributes[e], false);
        }
        // A gap: from the end of the block before to the start of the next.
        if (f.next > 0) gap_first = x.lasts[f.next - 1] + 1;
        // Neither step can wrap: the block before ends below the offset, and the next one starts
        // above it.
        if (f.next < x.firsts.size()) gap_last = x.firsts[f.next] - 1;
    }
    m.cache = {cls, gap_first, gap_last, 0, true};
    return answer(gap_first, gap_last, 0, true);
}

// Returns flags and changes `out` only where needed; an unmapped address comes back unchanged with
// 0. m.published is written only when a block is found.
int map_translate_address(memory_map& m, const address_value& in, address_value& out, uint32_t* length) {
    out = in;
    const uint32_t off = in.offset & m.address_mask;
    // Up to the end of the address space, at most 0x40000000 bytes.
    const uint32_t len = uint32_t(std::min<uint64_t>(map_length_max, (uint64_t(1) << 32) - in.offset));
    const uint32_t cls = in.mode;
    // The address already names a module, so only its range is checked. A mode of 0 in `out` marks
    // a missing module or an offset past its end.
    if ((cls & map_class_module) && (cls & 0xFF)) {
        const map_module* mod = module_of(m, cls & 0xFF);
        if (!mod) {
            out.mode = 0;
            if (length) *length = len;
            return 0;
        }
        const uint32_t size = module_size(mod->descriptor);
        if (off >= size) out.mode = 0;
        if (length) *length = size - off;
        return 0;
    }
    if (space_outside_map(cls) || m.indexes.empty()) {
        if (length) *length = len;
        return 0;
    }
    const int ix = index_for(m, cls);
    const found f = find_block(m, ix, off);
    if (f.entry < 0) {
        if (length) *length = len;
        return 0;
    }
    const map_block& b = m.records[m.indexes[size_t(ix)].blocks[size_t(f.entry)]];
    int result = (b.attributes & map_bonchip) ? map_onchip : 0;
    m.published = {b.adelay, b.wait, (b.attributes & map_dmux) != 0, b.attributes & map_bus_width,
                   (b.attributes & map_protect) != 0};
    uint64_t n = uint64_t(b.last) - off + 1;
    // Without module memory behind it, a block keeps its target address, and only the length and
    // the on-chip flag are reported.
    if ((b.attributes & map_rom) && !(b.attributes & map_gap) && b.first_module && b.module_count) {
        uint32_t target = b.target_base + (off - b.first);
        // Banks are 0x4000 bytes apart: bank 3 with target base 0 and an offset 0x10 into the
        // block gives 0xC010.
        if (b.attributes & map_page) target += b.bank * 0x4000u;
        out.offset = target;
        // The low byte carries the first module's number. Bits from 16 up carry the module count
        // only when there are several, so a count of 0 there later means no interleaving.
        out.mode = map_class_module + b.first_module;
        if (b.module_count > 1) out.mode |= uint32_t(b.module_count) << 16;
        n = std::min<uint64_t>(n, map_length_max);
        // A translated piece ends at the next 64 KB boundary of the module offset: 0x1FFF0 leaves
        // 0x10 bytes, and 0x20000 leaves 0x10000. The 64-bit sum keeps the boundary above
        // 0xFFFFFFFF from wrapping.
        const uint64_t boundary = ((uint64_t(target) + 0x10000) & ~uint64_t(0xFFFF)) - target;
        n = n == 0 ? boundary : std::min(n, boundary);
        if (length) *length = uint32_t(n);
        return result | map_translated;
    }
    if (length) *length = limit_length(n);
    return result;
}

int map_is_volatile(memory_map& m, const address_value& a) {
    // The flag from the last rebuild saves the lookup when no live block is volatile.
    if (!m.any_volatile) return 0;
    return (map_lookup_block(m, a, nullptr, nullptr) & map_volatile) ? 1 : 0;
}

// Returns 0 when the address is not translated to a module.
uint32_t map_module_local_address(memory_map& m, const address_value& a) {
    address_value t{};
    if (!(map_translate_address(m, a, t, nullptr) & map_translated)) return 0;
    uint32_t b = t.offset;
    uint32_t number = t.mode & 0xFF;
    const uint32_t c = (t.mode >> 16) & 0xF;
    if (c) {
        // The remainder picks the module and the quotient below is the offset inside it. With two
        // modules, offset 5 goes to the second one at 2; with swap, 0x0FFFFFFF - 5 is even and
        // picks the first.
        number += (m.hardware.swap ? (0x0FFFFFFFu - b) : b) % c;
        b /= c;
    }
    const map_module* mod = module_of(m, number);
    const uint32_t desc = mod ? mod->descriptor : 0;
    uint32_t e = (desc & map_module_512k) ? b : b + 0x20000;
    if (!(desc & map_module_512k) && b > 0x1FFFF) e = (e - 0x20000) | map_module_pair_bit;
    // Bits 19 to 21 move up by one and leave bit 19 clear: 0x80000 becomes 0x100000.
    // map_module_lanes uses the same layout.
    if (c > 1) e = (e & 0x7FFFF) | ((e & 0x380000) << 1);
    // An even number is the second module of a pair (1 and 2, 3 and 4). The pair shares one bus
    // address, so this bit tells the halves apart.
    if (number % 2 == 0) e |= map_module_pair_bit;
    return e;
}

// --- module access ---------------------------------------------------------------------

std::vector<map_module_lane> map_module_lanes(uint32_t first, uint32_t n, uint32_t offset, uint32_t length,
                                              bool swap, bool small) {
    // Splits a range over n modules that hold the bytes in turn; n of 0 means a single module.
    // With first 1, n 2, offset 5 and length 4, module 1 gets row 3, phase 1 and length 3, and
    // module 2 gets row 2, phase 0 and length 4.
    std::vector<map_module_lane> lanes;
    if (n == 0) {
        uint32_t local = small ? (offset >= 0x20000 ? offset | map_module_pair_bit : offset + 0x20000) : offset;
        if (first % 2 == 0) local |= map_module_pair_bit;
        lanes.push_back({first, local, 0, length});
        return lanes;
    }
    const uint32_t rem = offset % n, row = offset / n;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t number = first + i;
        const uint32_t held = swap ? n - 1 - i : i;  // the remainder this half holds
        // The phase is the position in the caller's buffer of the first byte this module holds.
        // Adding n before the subtraction keeps the unsigned value from wrapping.
        const uint32_t phase = (held + n - rem) % n;
        // A module whose remainder lies before the starting one has its first byte in the next
        // row.
        const uint32_t module_row = row + (held < rem ? 1 : 0);
        uint32_t local = (module_row & 0x7FFFF) | ((module_row & 0x380000) << 1);
        if (number % 2 == 0) local |= map_module_pair_bit;
        if (small) local += 0x20000;
        lanes.push_back({number, local, uint8_t(phase), length > phase ? length - phase : 0});
    }
    return lanes;
}

// Reuses the caller's request for the sends, rewriting its parameters for one module after
// another. The first module must exist, or nothing is sent.
uint8_t map_module_access(debugger_state& d, memory_map& m, link_request& r) {
    const uint32_t cls = link_access_class(r);
    const uint32_t first = cls & 0xFF;
    const uint32_t n = (cls >> 16) & 0xF;
    const uint32_t offset = link_address(r);
    const uint32_t length = link_length(r);
    const bool write = link_request_code(r) == link_code_write_memory;
    const map_module* mod = module_of(m, first);
    if (!mod) {
        link_set_result(r, emu_err_no_memory);
        return emu_err_no_memory;
    }
    // Taken from the first module and applied to the whole group, so interleaved modules must be
    // of the same kind.
    const bool small = !(mod->descriptor & map_module_512k);
    auto control_of = [&](uint32_t number) -> uint8_t {
        const map_module* x = module_of(m, number);
        return (x && (x->descriptor & map_module_control_in_request)) ? x->control : 0;
    };
    const uint32_t send = uint32_t(link_field::data) + (write ? length : 0);
    const std::vector<map_module_lane> lanes = map_module_lanes(first, n, offset, length, m.hardware.swap, small);
    if (n == 0) {
        r.bytes[map_request_field::control] = control_of(first);
        r.bytes[map_request_field::step] = 1;
        r.bytes[map_request_field::stride] = 1;
        r.bytes[map_request_field::phase] = 0;
        link_set_param(r, 1, lanes[0].local);
        const uint8_t result = module_send(d, r, request_length(send), mod->descriptor & map_module_bus_address);
        // Puts back the offset that the module's local address replaced, so the caller finds its
        // own address in the request.
        link_set_param(r, 1, offset);
        return result;
    }
    uint8_t result = link_result_done;
    for (uint32_t i = 0; i < n; ++i) {
        const map_module_lane& lane = lanes[i];
        const map_module* x = module_of(m, lane.number);
        if (!x) {
            link_set_result(r, emu_err_no_memory);
            return emu_err_no_memory;
        }
        r.bytes[map_request_field::control] = control_of(lane.number);
        r.bytes[map_request_field::step] = 1;
        r.bytes[map_request_field::stride] = uint8_t(n);
        r.bytes[map_request_field::phase] = lane.phase;
        link_set_param(r, 3, lane.length);
        link_set_param(r, 1, lane.local);
        link_set_param(r, 2, i % 2 == 0 ? cls & ~map_class_all_spaces : cls);
        result = module_send(d, r, request_length(uint32_t(link_field::data) + length),
                             x->descriptor & map_module_bus_address);
        // The first failure ends the loop and becomes the result; a write may then have reached
        // the earlier modules only.
        if (result != link_result_done) break;
    }
    link_set_param(r, 1, offset / n);
    // The loop replaced the class and the length, so the caller's values are put back.
    link_set_param(r, 2, cls);
    link_set_param(r, 3, length);
    r.bytes[map_request_field::stride] = 1;
    return result;
}

// --- map hardware -------------------------------------------------------------------------

void map_hardware_wait(debugger_state& d, memory_map& m, int which) {
    const uint64_t width = which == 0 ? m.hardware.reset_width : m.hardware.nmi_width;
    // A width of 128,000,000 gives 10 ms, and one below 12,800,000 gives no wait. The cap keeps
    // the value within int.
    d.services.sleep_ms(int(std::min<uint64_t>(width / 12800000u, 0x7FFFFFFF)));
}

// The polarity bits set the idle levels and the XOR flips a line to active. With mode 1, reset
// polarity set and no 0x20 option, the byte is 0x50 at rest and 0x40 during reset.
void map_hardware_set_lines(debugger_state& d, memory_map& m, int mode, bool reset, bool nmi) {
    const map_hardware& h = m.hardware;
    for (size_t i = 0; i < m.modules.size(); i += 2) {
        uint8_t control = mode == 0 ? 0x80 : 0;
        if (h.reset_polarity) control |= 0x10;
        if (h.nmi_polarity) control |= 0x08;
        if (reset) control ^= 0x10;
        if (nmi) control ^= 0x08;
        if (mode != 0) control |= (m.modules[i].descriptor & map_module_control_20) ? 0x20 : 0x40;
        else control |= 0x60;
        // The pair shares the bus address and so the control lines.
        m.modules[i].control = control;
        // Stored for later use: map_module_access copies it into requests for modules that want it
        // there. The check covers an odd number of modules.
        if (i + 1 < m.modules.size()) m.modules[i + 1].control = control;
        link_request& r = link_request_alloc(d);
        link_request_fill(r, map_bus_control, map_bus_lines_sub);
        link_set_core_select(r, control);
        module_send(d, r, request_length(16), m.modules[i].descriptor & map_module_bus_address);
    }
}

void map_hardware_program_modules(debugger_state& d, memory_map& m, int mode) {
    const map_hardware& h = m.hardware;
    for (size_t i = 0; i < m.modules.size(); i += 2) {
        const map_module& mod = m.modules[i];
        // A module without programming gets mode 0 even while the others are switched on.
        const uint8_t mode_byte = mod.programming == 0 ? 0 : uint8_t(mode);
        uint32_t control = mod.programming;
        if ((mod.descriptor & map_module_bus_address) == h.controller_bus_address && mode != 3) {
            control |= 0x8000;
            if (h.comarea_1k) control |= 0x4000;
        }
        control |= (((~h.comstart) & 0x800) | (h.comstart & 0x7FF000)) << 5;
        control &= 0xFFFF;
        if ((control & 0x20FF) == 0x20CF && (h.comstart & 0x100000)) control |= 0x1000;
        if (((control & 0x40) && (h.comstart & 0x80000)) || (!(control & 0x40) && (h.comstart & 0x20000)))
            control |= 0x800;
        link_request& r = link_request_alloc(d);
        link_request_fill(r, map_bus_control, mode_byte);
        uint8_t* p = link_data(r);
        p[0] = uint8_t(control >> 8);
        p[1] = uint8_t(control);
        put_u16le(p + 2, uint16_t(control));
        module_send(d, r, request_length(uint32_t(link_field::data) + 4), mod.descriptor & map_module_bus_address);
        // Set once a module has been sent a nonzero mode; switching to mode 0 does not clear it
        // here.
        if (mode_byte) m.hardware.active = true;
    }
}

// When switching on, the modules are programmed before reset is pulsed, so the target leaves reset
// with the new mode in place. When switching off, reset is asserted first and stays asserted while
// the modules are programmed back.
void map_hardware_set_mode(debugger_state& d, memory_map& m, int mode) {
    if (mode != 0) {
        map_hardware_program_modules(d, m, mode);
        map_hardware_set_lines(d, m, mode, true, false);
        map_hardware_wait(d, m, 0);
        map_hardware_wait(d, m, 1);
        map_hardware_set_lines(d, m, mode, false, false);
    } else {
        map_hardware_set_lines(d, m, 0, true, false);
        map_hardware_wait(d, m, 0);
        // Drives the NMI bit to 0 for either polarity: a set polarity bit is flipped off, and a
        // clear one is left alone.
        map_hardware_set_lines(d, m, 0, true, m.hardware.nmi_polarity != 0);
        map_hardware_wait(d, m, 1);
        map_hardware_program_modules(d, m, 0);
    }
    // Recorded last, so the mode changes only after the whole sequence has run.
    m.hardware.mode = mode;
}

// Does not look at the current hardware mode, unlike map_reset_out_pulse. The wait between the two
// line changes sets the pulse width.
int map_nmi_out_pulse(debugger_state& d, memory_map& m) {
    map_hardware_set_lines(d, m, 1, false, true);
    map_hardware_wait(d, m, 1);
    map_hardware_set_lines(d, m, 1, false, false);
    return 1;
}

// Returns 0 when the option is off, which tells the caller that no pulse was sent.
int map_nmi_break_pulse(debugger_state& d, memory_map& m) {
    if (!m.hardware.nmi_break) return 0;
    return map_nmi_out_pulse(d, m);
}

// In mode 0 it does nothing, so the lines stay as map_hardware_set_mode left them.
void map_reset_out_pulse(debugger_state& d, memory_map& m) {
    if (m.hardware.mode == 0) return;
    map_hardware_set_lines(d, m, 1, true, false);
    map_hardware_wait(d, m, 0);
    map_hardware_set_lines(d, m, 1, false, false);
}

// Sends the idle levels again with the current mode, without a pulse, and only if the option is on
// and the mode is not 0.
void map_lines_refresh(debugger_state& d, memory_map& m) {
    if (m.hardware.refresh_lines && m.hardware.mode != 0)
        map_hardware_set_lines(d, m, m.hardware.mode, false, false);
}

}  // namespace ksx
