// The memory map: lookups and translations against a brute-force model
// (tools/map_model.py) over random maps with per-space blocks and gaps, the
// edge rows, module-local addresses, module requests with interleave and
// SWAP, and the order of the map hardware's mode changes, on a recording
// module bus.
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "data/memory_map.h"
#include "debug/debug_fixture.h"

namespace ksx::test {
namespace {

address_value at(uint32_t offset, uint32_t cls) {
    address_value a{};
    a.offset = offset;
    a.mode = cls;
    return a;
}

map_block block(uint32_t first, uint32_t last, uint32_t cls, uint32_t attributes = 0) {
    map_block b;
    b.first = first;
    b.last = last;
    b.first_class = b.last_class = cls;
    b.attributes = attributes;
    return b;
}

struct lookup_answer {
    uint32_t attributes, left, start;
};

lookup_answer look(memory_map& m, uint32_t offset, uint32_t cls) {
    lookup_answer r{};
    r.attributes = map_lookup_block(m, at(offset, cls), &r.left, &r.start);
    return r;
}

TEST(memory_map, reset_map_is_one_block_for_every_space) {
    memory_map m;
    map_reset(m);
    for (uint32_t cls : {0x11100000u, 0x21000000u, 0x3F100000u, 0u}) {
        const lookup_answer r = look(m, 0x1234, cls);
        EXPECT_EQ(r.attributes, 0u);
        EXPECT_EQ(r.left, 0x40000000u);  // 2^32 - 0x1234 is above the limit
        EXPECT_EQ(r.start, 0u);
    }
}

TEST(memory_map, edge_rows) {
    memory_map m;
    map_add_block(m, block(0x0, 0xFFF, 0x3F100000, 0x11));
    map_add_block(m, block(0x2000, 0x2FFF, 0x3F100000, 0x22));
    map_add_block(m, block(0x3000, 0x3FFF, 0x3F100000, 0x33));
    map_add_block(m, block(0x10000, 0x1FFFF, 0x21000000, 0x44));  // D space only
    map_add_block(m, block(0x10000, 0x1FFFF, 0x11000000, 0x55));  // P space only
    map_rebuild_index(m);
    struct row {
        uint32_t offset, cls, attributes, left, start;
    };
    const row rows[] = {
        {0xFFF, 0x3F100000, 0x11, 1, 0},            // the last byte of a block
        {0x1800, 0x3F100000, 0, 0x800, 0},           // a gap: bytes left to the next block
        {0x2FFF, 0x3F100000, 0x22, 1, 0x2000},
        {0x3000, 0x3F100000, 0x33, 0x1000, 0x3000},  // the next block through the cursor
        {0x10010, 0x21000000, 0x44, 0xFFF0, 0x10000},
        {0x10010, 0x11000000, 0x55, 0xFFF0, 0x10000},  // the same offset in another space
        {0x10010, 0x3F100000, 0, 0x40000000, 0},      // no space: the gap runs to the end
        {0x800, 0x21000000, 0x11, 0x800, 0},          // blocks for every space are found in D
        {0x800, 0x00010000, 0, 0x40000000, 0},        // SPR: never lies in the map
        {0x800, 0x008C0000, 0, 0x40000000, 0},        // TLB:
    };
    for (const row& r : rows) {
        const lookup_answer a = look(m, r.offset, r.cls);
        EXPECT_EQ(a.attributes, r.attributes) << std::hex << r.offset << " " << r.cls;
        EXPECT_EQ(a.left, r.left) << std::hex << r.offset << " " << r.cls;
        EXPECT_EQ(a.start, r.start) << std::hex << r.offset << " " << r.cls;
    }
    // 0x2FFF then 0x3000: the second is found by moving the cursor on.
    look(m, 0x2FFF, 0x3F100000);
    const uint32_t cursor = m.cursor;
    look(m, 0x3000, 0x3F100000);
    EXPECT_EQ(m.cursor, cursor + 1);
    // A block reaching the top looked up at 0.
    memory_map whole;
    map_add_block(whole, block(0, 0xFFFFFFFF, 0));
    map_rebuild_index(whole);
    EXPECT_EQ(look(whole, 0, 0x21100000).left, 0x40000000u);
    EXPECT_EQ(look(whole, 0xFFFFFFFF, 0x21100000).left, 1u);
}

TEST(memory_map, cached_gap_answers_like_a_search) {
    memory_map m;
    map_add_block(m, block(0x1000, 0x1FFF, 0x3F100000, 7));
    map_add_block(m, block(0x4000, 0x4FFF, 0x3F100000, 9));
    map_rebuild_index(m);
    EXPECT_EQ(look(m, 0x2000, 0x21100000).left, 0x2000u);
    // Still inside the cached gap, and just past it.
    EXPECT_EQ(look(m, 0x3FFF, 0x21100000).left, 1u);
    const lookup_answer b = look(m, 0x4000, 0x21100000);
    EXPECT_EQ(b.attributes, 9u);
    EXPECT_EQ(look(m, 0x10, 0x21100000).left, 0xFF0u);
    // The empty map: every address in one gap.
    memory_map none;
    map_clear(none);
    EXPECT_EQ(look(none, 0xFFFFFF00, 0x21100000).left, 0x100u);
}

TEST(memory_map, next_mapped_range) {
    memory_map m;
    map_clear(m);
    map_add_block(m, block(0x0000, 0x0FFF, 0x3F100000, map_ram));
    map_add_block(m, block(0x1000, 0x1FFF, 0x3F100000, map_rom));
    map_add_block(m, block(0x2000, 0x2FFF, 0x3F100000, map_rom | map_word));
    map_add_block(m, block(0x3000, 0x3FFF, 0x3F100000, 0));
    map_add_block(m, block(0x8000, 0x80FF, 0x3F100000, map_rom));
    map_rebuild_index(m);
    struct row {
        uint32_t address;
        bool found;
        uint32_t start, end;
    };
    // The first mapped block starting at or after the address, and the run
    // of mapped blocks behind it.
    const row rows[] = {
        {0x0000, true, 0x1000, 0x2FFF},
        {0x1000, true, 0x1000, 0x2FFF},
        {0x1001, true, 0x2000, 0x2FFF},
        {0x2001, true, 0x8000, 0x80FF},
        {0x8001, false, 0, 0},
    };
    for (const row& r : rows) {
        uint32_t start = 0, end = 0;
        EXPECT_EQ(map_next_mapped(m, r.address, &start, &end), r.found) << std::hex << r.address;
        if (!r.found) continue;
        EXPECT_EQ(start, r.start) << std::hex << r.address;
        EXPECT_EQ(end, r.end) << std::hex << r.address;
    }
}

TEST(memory_map, translation_into_modules) {
    memory_map m;
    m.modules = {{0x0012}, {0x0012}, {0x0013 | map_module_512k}, {0x0013 | map_module_512k}};
    map_block b = block(0x100000, 0x13FFFF, 0x3F100000, map_rom | map_bonchip | map_dmux | 4);
    b.first_module = 1;
    b.module_count = 1;
    b.target_base = 0xF000;
    b.adelay = 3;
    b.wait = 5;
    map_add_block(m, b);
    map_block g = block(0x200000, 0x2FFFFF, 0x3F100000, map_rom | map_gap);
    g.first_module = 1;
    g.module_count = 1;
    map_add_block(m, g);
    map_rebuild_index(m);
    address_value out{};
    uint32_t length = 0;
    // 0x100 bytes below a 64 KB boundary of the module offset.
    EXPECT_EQ(map_translate_address(m, at(0x100F00, 0x21100000), out, &length), map_translated | map_onchip);
    EXPECT_EQ(out.offset, 0xFF00u);
    EXPECT_EQ(out.mode, 0x200001u);
    EXPECT_EQ(length, 0x100u);
    EXPECT_EQ(m.published.adelay, 3u);
    EXPECT_EQ(m.published.wait, 5u);
    EXPECT_TRUE(m.published.dmux);
    EXPECT_EQ(m.published.bus_width, 4u);
    // GAP keeps the address; the length runs to the block's end.
    EXPECT_EQ(map_translate_address(m, at(0x2FFFF0, 0x21100000), out, &length), 0);
    EXPECT_EQ(out.offset, 0x2FFFF0u);
    EXPECT_EQ(length, 0x10u);
    // Module addresses: beyond the 128 KB module, beyond the table.
    EXPECT_EQ(map_translate_address(m, at(0x1FFF0, 0x200001), out, &length), 0);
    EXPECT_EQ(out.mode, 0x200001u);
    EXPECT_EQ(length, 0x10u);
    map_translate_address(m, at(0x20000, 0x200001), out, &length);
    EXPECT_EQ(out.mode, 0u);
    map_translate_address(m, at(0x7FFFF, 0x200003), out, &length);
    EXPECT_EQ(out.mode, 0x200003u);  // a 512 KB module
    map_translate_address(m, at(0x10, 0x200009), out, &length);
    EXPECT_EQ(out.mode, 0u);
    // The module-local address: a 128 KB module at 0xF000 + 0x10.
    EXPECT_EQ(map_module_local_address(m, at(0x100010, 0x21100000)), 0xF010u + 0x20000u);
}

TEST(memory_map, volatile_blocks) {
    memory_map m;
    map_reset(m);
    EXPECT_EQ(map_is_volatile(m, at(0x10, 0x21100000)), 0);
    map_clear(m);
    map_add_block(m, block(0, 0xFFF, 0x3F100000, map_volatile));
    map_add_block(m, block(0x1000, 0x1FFF, 0x3F100000, 0));
    map_rebuild_index(m);
    EXPECT_EQ(map_is_volatile(m, at(0x10, 0x21100000)), 1);
    EXPECT_EQ(map_is_volatile(m, at(0x1010, 0x21100000)), 0);
}

// Random maps: per slot of the address space a gap, a block for every space,
// or blocks of the P and D spaces of their own.
void random_map(std::mt19937& rng, memory_map& m, int slots, uint32_t mask) {
    std::uniform_int_distribution<uint32_t> any;
    std::vector<uint32_t> cuts;
    for (int i = 0; i < slots - 1; ++i) cuts.push_back(any(rng) & mask);
    cuts.push_back(0);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    m.address_mask = mask;
    m.modules.clear();
    for (int i = 0; i < 6; ++i) m.modules.push_back({any(rng) & 0xA1FFFF});
    const uint32_t every_classes[] = {0, 0x3F100000, 0x11100000};
    auto with_fields = [&](map_block b) {
        b.attributes = any(rng);
        if (any(rng) % 2) b.attributes |= map_rom;
        b.target_base = any(rng);
        b.bank = any(rng) % 8;
        b.module_count = uint8_t(any(rng) % 4);
        b.first_module = uint8_t(any(rng) % 7);
        return b;
    };
    for (size_t i = 0; i < cuts.size(); ++i) {
        const uint32_t first = cuts[i];
        const uint32_t last = i + 1 < cuts.size() ? cuts[i + 1] - 1 : mask;
        const uint32_t kind = any(rng) % 10;
        if (kind < 3) continue;
        if (kind < 7) {
            map_add_block(m, with_fields(block(first, last, every_classes[any(rng) % 3])));
            continue;
        }
        for (uint32_t space : {0x11000000u, 0x21000000u}) {
            if (any(rng) % 10 < 4) continue;
            const uint32_t span = last - first;
            const uint32_t a = first + (span ? any(rng) % span : 0);
            const uint32_t b = a + ((last - a) ? any(rng) % (last - a + 1) : 0);
            map_add_block(m, with_fields(block(a, b, space)));
        }
    }
    map_rebuild_index(m);
}

TEST(memory_map, agrees_with_brute_force_model) {
    scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string cases = dir / "map_cases.txt";
    FILE* f = std::fopen(cases.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::mt19937 rng(20261214);
    std::uniform_int_distribution<uint32_t> any;
    const uint32_t classes[] = {0x11000000, 0x21000000, 0x11100000, 0x21100000, 0x3F100000, 0x31000000,
                                0x00010000, 0x00820000, 0x00200002, 0x00230001, 0x00200009, 0x3F300000};
    const uint32_t masks[] = {0xFFFFFFFF, 0xFFFFFFFF, 0x0FFFFFFF, 0xFFFFFFFF};
    int answers = 0;
    for (int map_number = 0; map_number < 4; ++map_number) {
        memory_map m;
        random_map(rng, m, 24 + 8 * map_number, masks[map_number]);
        std::fprintf(f, "map %x %zx", m.address_mask, m.modules.size());
        for (const map_module& x : m.modules) std::fprintf(f, " %x", x.descriptor);
        std::fprintf(f, "\n");
        std::vector<uint32_t> edges;
        for (const map_block& b : m.records) {
            std::fprintf(f, "b %x %x %x %x %x %x %x %x\n", b.first, b.last, b.first_class, b.attributes,
                         b.target_base, b.bank, b.module_count, b.first_module);
            for (uint32_t e : {b.first - 1, b.first, b.last, b.last + 1}) edges.push_back(e);
        }
        uint32_t offset = 0, cls = classes[0];
        for (int q = 0; q < 12500; ++q) {
            const uint32_t how = any(rng) % 4;
            if (how == 0) offset = any(rng);
            else if (how == 1) offset = edges[any(rng) % edges.size()];
            else offset += any(rng) % 0x40000;  // onward in the same class: cache and cursor
            if (how < 2) cls = classes[any(rng) % std::size(classes)];
            if (any(rng) % 8 == 0) offset |= 0xF0000000;  // bits above a narrower mask
            uint32_t left = 0, start = 0;
            const uint32_t attr = map_lookup_block(m, at(offset, cls), &left, &start);
            std::fprintf(f, "L %x %x %x %x %x\n", offset, cls, attr, left, start);
            address_value out{};
            uint32_t length = 0;
            const int result = map_translate_address(m, at(offset, cls), out, &length);
            std::fprintf(f, "T %x %x %x %x %x %x\n", offset, cls, unsigned(result), out.offset, out.mode, length);
            answers += 2;
        }
    }
    std::fclose(f);
    const std::string cmd =
        "python3 '" + std::string(KESTREL_SOURCE_TREE) + "/tools/map_model.py' '" + cases + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    EXPECT_EQ(pclose(p), 0) << out;
    EXPECT_EQ(out, "ok " + std::to_string(answers) + "\n");
}

// --- the module bus --------------------------------------------------------------------------------

struct bus_record {
    uint8_t code, option, select;
    uint32_t bus_address, address, cls, length;
    uint8_t control, step, stride, phase;
    uint32_t send_length;
    std::vector<uint8_t> data;
    uint32_t at_ms;
};

struct module_bus {
    std::vector<bus_record> log;
    uint8_t result = link_result_done;
    static int handle(void* self, link_request& r, request_length_word length, uint32_t bus_address) {
        auto& b = *static_cast<module_bus*>(self);
        bus_record e{link_request_code(r),
                     link_request_option(r),
                     link_core_select(r),
                     bus_address,
                     link_address(r),
                     link_access_class(r),
                     link_length(r),
                     r.bytes[map_request_field::control],
                     r.bytes[map_request_field::step],
                     r.bytes[map_request_field::stride],
                     r.bytes[map_request_field::phase],
                     request_send_length(length),
                     {},
                     debug_clock::now};
        const uint32_t sent = request_send_length(length);
        if (sent > link_field::data) e.data.assign(link_data(r), link_data(r) + (sent - link_field::data));
        b.log.push_back(e);
        link_set_result(r, b.result);
        return 16;
    }
};

struct map_bus_test : debug_test {
    module_bus bus;
    memory_map m;
    void SetUp() override {
        debug_test::SetUp();
        d.backend.probe_link = {module_bus::handle, &bus, nullptr, "module bus"};
    }
};

TEST_F(map_bus_test, single_module_request) {
    m.modules = {{0x21 | map_module_control_in_request}, {0x21 | map_module_control_in_request}};
    m.modules[1].control = 0x5A;
    link_request& r = link_request_alloc(d);
    link_request_fill(r, link_code_read_memory, 0, 0x20010, 0, 0x40, 4);
    link_set_param(r, 2, 0x200002);
    EXPECT_EQ(map_module_access(d, m, r), link_result_done);
    ASSERT_EQ(bus.log.size(), 1u);
    const bus_record& e = bus.log[0];
    EXPECT_EQ(e.bus_address, 0x21u);
    // A 128 KB module: an offset from 0x20000 on takes the upper half bit;
    // module 2 is the second of its pair.
    EXPECT_EQ(e.address, 0x20010u | 0x80000u);
    EXPECT_EQ(e.control, 0x5A);
    EXPECT_EQ(e.step, 1);
    EXPECT_EQ(e.stride, 1);
    EXPECT_EQ(e.send_length, 144u);
    EXPECT_EQ(link_address(r), 0x20010u);  // restored
}

// Offset 0x1001 over three interleaved modules: each module's phase, row and
// length, in the straight and the swapped order.
TEST_F(map_bus_test, interleaved_request_with_and_without_swap) {
    m.modules = {{0x30 | map_module_512k}, {0x30 | map_module_512k}, {0x31 | map_module_512k},
                 {0x31 | map_module_512k}};
    struct expect {
        uint32_t bus, address, length;
        uint8_t phase;
        uint32_t cls;
    };
    for (bool swap : {false, true}) {
        bus.log.clear();
        m.hardware.swap = swap;
        link_request& r = link_request_alloc(d);
        link_request_fill(r, link_code_write_memory, 0, 0x1001, 0, 10, 1);
        link_set_param(r, 2, 0x330002);  // modules 2, 3 and 4
        EXPECT_EQ(map_module_access(d, m, r), link_result_done);
        // 0x1001 = 3 x 0x555 + 2: module i holds remainder i (swap: 2 - i).
        const expect straight[] = {{0x30, 0x556 | 0x80000, 9, 1, 0x230002},
                                   {0x31, 0x556, 8, 2, 0x330003},
                                   {0x31, 0x555 | 0x80000, 10, 0, 0x230004}};
        const expect swapped[] = {{0x30, 0x555 | 0x80000, 10, 0, 0x230002},
                                  {0x31, 0x556, 8, 2, 0x330003},
                                  {0x31, 0x556 | 0x80000, 9, 1, 0x230004}};
        ASSERT_EQ(bus.log.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            const expect& x = swap ? swapped[i] : straight[i];
            const bus_record& e = bus.log[size_t(i)];
            EXPECT_EQ(e.bus_address, x.bus) << swap << i;
            EXPECT_EQ(e.address, x.address) << swap << i;
            EXPECT_EQ(e.length, x.length) << swap << i;
            EXPECT_EQ(e.phase, x.phase) << swap << i;
            EXPECT_EQ(e.stride, 3);
            EXPECT_EQ(e.send_length, 144u + 10u);
            EXPECT_EQ(e.cls & ~0xFFu, x.cls & ~0xFFu) << swap << i;
        }
        EXPECT_EQ(link_address(r), 0x1001u / 3);
        EXPECT_EQ(link_length(r), 10u);
    }
    // A module that fails ends the access.
    bus.log.clear();
    bus.result = emu_err_bus_error;
    link_request& r = link_request_alloc(d);
    link_request_fill(r, link_code_read_memory, 0, 0, 0, 8, 1);
    link_set_param(r, 2, 0x320001);
    EXPECT_EQ(map_module_access(d, m, r), emu_err_bus_error);
    EXPECT_EQ(bus.log.size(), 1u);
}

// The order of a mode change: emulation programs the modules before the
// lines change; idle pulses reset and NMI before the modules go idle.
TEST_F(map_bus_test, mode_changes_in_order) {
    m.modules = {{0x40 | map_module_control_20}, {0x40}, {0x41}, {0x41}};
    m.modules[0].programming = 0x00CF;
    m.modules[2].programming = 0;
    m.hardware.controller_bus_address = 0x40;
    m.hardware.comstart = 0x1000;
    m.hardware.reset_width = 2ull * 12800000u;
    m.hardware.nmi_width = 3ull * 12800000u;
    map_hardware_set_mode(d, m, 8);
    EXPECT_TRUE(m.hardware.active);
    EXPECT_EQ(m.hardware.mode, 8);
    struct line {
        uint8_t code, option, select;
        uint32_t bus;
    };
    // Polarities 1: control 0x18, reset inverts 0x10; emulation 0x20 by the
    // descriptor bit, 0x40 otherwise.
    const line go_emulation[] = {
        {1, 8, 0, 0x40}, {1, 0, 0, 0x41},                      // program: mode byte 0 without a word
        {1, 0x10, 0x08 | 0x20, 0x40}, {1, 0x10, 0x08 | 0x40, 0x41},  // reset active
        {1, 0x10, 0x18 | 0x20, 0x40}, {1, 0x10, 0x18 | 0x40, 0x41},  // both inactive
    };
    ASSERT_EQ(bus.log.size(), std::size(go_emulation));
    for (size_t i = 0; i < bus.log.size(); ++i) {
        EXPECT_EQ(bus.log[i].code, go_emulation[i].code) << i;
        EXPECT_EQ(bus.log[i].option, go_emulation[i].option) << i;
        if (bus.log[i].option == map_bus_lines_sub) {
            EXPECT_EQ(bus.log[i].select, go_emulation[i].select) << i;
        }
        EXPECT_EQ(bus.log[i].bus_address, go_emulation[i].bus) << i;
    }
    // The controller's module gets 0x8000 and the communication-area bits:
    // (~0x1000 & 0x800 | 0x1000 & 0x7FF000) << 5 = 0x10000 | 0x20000 -> cut.
    const uint16_t word = uint16_t(0x00CF | 0x8000 | (((0x800u) | 0x1000u) << 5));
    EXPECT_EQ(bus.log[0].data[0], uint8_t(word >> 8));
    EXPECT_EQ(bus.log[0].data[1], uint8_t(word));
    EXPECT_EQ(bus.log[0].send_length, 148u);
    // Reset width 2 ms, then NMI width 3 ms, before the lines go inactive.
    EXPECT_GE(bus.log[4].at_ms - bus.log[3].at_ms, 5u);
    EXPECT_EQ(m.modules[1].control, 0x18 | 0x20);  // the pair shares the control

    bus.log.clear();
    map_hardware_set_mode(d, m, 0);
    const line go_idle[] = {
        {1, 0x10, 0x80 | 0x08 | 0x60, 0x40}, {1, 0x10, 0x80 | 0x08 | 0x60, 0x41},  // reset active
        {1, 0x10, 0x80 | 0x60, 0x40},        {1, 0x10, 0x80 | 0x60, 0x41},         // and NMI active
        {1, 0, 0, 0x40},                     {1, 0, 0, 0x41},                      // modules idle
    };
    ASSERT_EQ(bus.log.size(), std::size(go_idle));
    for (size_t i = 0; i < bus.log.size(); ++i) {
        EXPECT_EQ(bus.log[i].option, go_idle[i].option) << i;
        if (bus.log[i].option == map_bus_lines_sub) {
            EXPECT_EQ(bus.log[i].select, go_idle[i].select) << i;
        }
        EXPECT_EQ(bus.log[i].bus_address, go_idle[i].bus) << i;
    }
    EXPECT_EQ(m.hardware.mode, 0);
    // No reset pulse while idle; NMI break only when NMIBREAK is on.
    bus.log.clear();
    map_reset_out_pulse(d, m);
    EXPECT_EQ(map_nmi_break_pulse(d, m), 0);
    EXPECT_TRUE(bus.log.empty());
    m.hardware.nmi_break = true;
    EXPECT_EQ(map_nmi_break_pulse(d, m), 1);
    EXPECT_EQ(bus.log.size(), 4u);
}

}  // namespace
}  // namespace ksx::test
