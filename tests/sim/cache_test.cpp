// The caches of a simulated core: write-back with allocation, eviction of
// the oldest way, the enable registers of each family, the debugger's reads
// through the MPC8xx core, and the array words the debugger decodes.
#include <algorithm>
#include <array>
#include <vector>

#include "sim/sim_cache.h"
#include "sim/sim_core.h"
#include "sim/sim_step.h"
#include "sim_fixture.h"

namespace ksx::test {
namespace {

// Four sets of two 16-byte ways: lines 64 bytes apart share a set.
constexpr sim_cache_geometry small{4, 2, 16};
constexpr uint32_t base = 0x8000;

// xorshift: all 32 bits, a fixed sequence from its seed.
struct xorshift {
    uint32_t seed;
    uint32_t operator()() {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    }
};

// A plain model of a set-associative write-back cache of 16-byte lines:
// each way's tag, state, age (an order of use within its set) and bytes,
// and the memory image of `span` bytes from base. A line missed takes a
// free way first, else the oldest; a dirty victim is written back.
struct plain_cache {
    // Every way may be filled.
    struct no_way_disabled {
        bool operator()(size_t) const { return false; }
    };

    sim_cache_geometry g;
    std::vector<uint32_t> tags;
    std::vector<uint8_t> state, age, bytes, memory;

    plain_cache(sim_cache_geometry geometry, uint32_t span)
        : g(geometry), tags(size_t(g.sets) * g.ways, 0), state(tags.size(), 0), age(tags.size()),
          bytes(tags.size() * g.line, 0), memory(span) {
        for (size_t i = 0; i < age.size(); ++i) age[i] = uint8_t(i % g.ways);
    }
    size_t set_of(uint32_t line) const { return size_t((line >> 4) & (g.sets - 1)) * g.ways; }
    uint32_t line_address(uint32_t address) const { return address & ~uint32_t(g.line - 1); }
    uint8_t& byte_of(size_t way, uint32_t address) { return bytes[way * g.line + (address & (g.line - 1))]; }
    // The way that holds `line`, or -1.
    long find(uint32_t line) const {
        for (size_t w = set_of(line); w < set_of(line) + g.ways; ++w)
            if ((state[w] & sim_line_valid) && tags[w] == line) return long(w);
        return -1;
    }
    // The way of `address`'s line, made the newest; filled where no way
    // holds it, from the ways of its set that `disabled` (a way's number in
    // the set) leaves free.
    template <class Disabled = no_way_disabled>
    size_t line_of(uint32_t address, const Disabled& disabled = {}) {
        const uint32_t line = line_address(address);
        long i = find(line);
        if (i < 0) {
            const size_t first = set_of(line);
            long victim = -1;
            for (size_t w = first; w < first + g.ways; ++w) {
                if (disabled(w - first)) continue;
                if (!(state[w] & sim_line_valid)) {
                    victim = long(w);
                    break;
                }
                if (victim < 0 || age[w] > age[size_t(victim)]) victim = long(w);
            }
            const size_t v = size_t(victim);
            if ((state[v] & sim_line_valid) && (state[v] & sim_line_dirty))
                std::copy_n(&bytes[v * g.line], g.line, &memory[tags[v] - base]);
            std::copy_n(&memory[line - base], g.line, &bytes[v * g.line]);
            tags[v] = line;
            state[v] = sim_line_valid;
            i = victim;
        }
        const size_t first = size_t(i) - size_t(i) % g.ways;
        for (size_t w = first; w < first + g.ways; ++w)
            if (age[w] < age[size_t(i)]) ++age[w];
        age[size_t(i)] = 0;
        return size_t(i);
    }
    // A store of `width` bytes into its line, which it leaves dirty.
    template <class Disabled = no_way_disabled>
    void store(uint32_t address, int width, uint32_t value, const Disabled& disabled = {}) {
        const size_t i = line_of(address, disabled);
        for (int k = 0; k < width; ++k) byte_of(i, address + uint32_t(k)) = uint8_t(value >> (8 * (width - 1 - k)));
        state[i] |= sim_line_dirty;
    }
    // What a load of `width` bytes reads from its line.
    template <class Disabled = no_way_disabled>
    uint32_t load(uint32_t address, int width, const Disabled& disabled = {}) {
        const size_t i = line_of(address, disabled);
        uint32_t value = 0;
        for (int k = 0; k < width; ++k) value = value << 8 | byte_of(i, address + uint32_t(k));
        return value;
    }
    // A debugger's write: memory and the bytes of the lines that hold it.
    void debugger_write(uint32_t address, const uint8_t* data, uint32_t length) {
        for (uint32_t k = 0; k < length; ++k) {
            const uint32_t at = address + k;
            memory[at - base] = data[k];
            const long i = find(line_address(at));
            if (i >= 0) byte_of(size_t(i), at) = data[k];
        }
    }
    void invalidate() { std::fill(state.begin(), state.end(), uint8_t(0)); }
    // Every way of `c` as the model has it: its state and age, and while it
    // is valid its tag and bytes.
    void expect_ways(const sim_cache& c) const {
        for (size_t i = 0; i < state.size(); ++i) {
            ASSERT_EQ(c.state[i], state[i]) << "way " << i;
            ASSERT_EQ(c.age[i], age[i]) << "way " << i;
            if (!(state[i] & sim_line_valid)) continue;
            ASSERT_EQ(c.tags[i], tags[i]) << "way " << i;
            ASSERT_TRUE(std::equal(bytes.begin() + long(i * g.line), bytes.begin() + long((i + 1) * g.line),
                                   c.bytes.begin() + long(i * g.line)))
                << "way " << i;
        }
    }
};

class SimCache : public SimTest {
protected:
    // The selected core outlives the test: it leaves without caches, as the
    // other suites expect it (a PPC440's caches are on from reset).
    void TearDown() override {
        sim_cache_configure(core(), scf_none, {}, {});
        SimTest::TearDown();
    }
    static sim_core& core() { return sim_selected_core(); }
    static void configure(uint8_t family) { sim_cache_configure(core(), family, small, small); }
    static uint32_t memory_word(uint32_t address) {
        uint8_t b[4] = {};
        EXPECT_TRUE(peek_bytes(address, b, 4));
        return get_u32be(b);
    }
    static uint32_t load(uint32_t address) {
        uint32_t v = 0;
        EXPECT_TRUE(sim_cache_load(core(), address, 4, &v));
        return v;
    }
    // A write of the debugger's as the debug port makes it: into memory,
    // then into every cached copy of the bytes.
    static bool debugger_write(uint32_t address, const uint8_t* bytes, uint32_t length) {
        if (!load_bytes(address, bytes, length)) return false;
        sim_cache_debugger_write(core(), address, bytes, length);
        return true;
    }
    // The same write in the core and in a plain model of its data cache.
    static bool debugger_write(plain_cache& model, uint32_t address, const uint8_t* bytes, uint32_t length) {
        if (!debugger_write(address, bytes, length)) return false;
        model.debugger_write(address, bytes, length);
        return true;
    }
    // Random bytes from `next` in the model's memory and in the simulator's.
    static bool random_memory(plain_cache& model, xorshift& next) {
        for (auto& b : model.memory) b = uint8_t(next());
        return load_bytes(base, model.memory.data(), uint32_t(model.memory.size()));
    }
    // The simulator's memory as the model has it.
    static void expect_memory(const plain_cache& model) {
        std::vector<uint8_t> now(model.memory.size());
        ASSERT_TRUE(peek_bytes(base, now.data(), uint32_t(now.size())));
        EXPECT_TRUE(now == model.memory) << "memory";
    }
};

TEST_F(SimCache, StoresStayInTheLineUntilItIsEvicted) {
    configure(scf_6xx);
    put_words(base, {0x11111111});
    ASSERT_TRUE(sim_cache_spr_write(core(), 1008, 0x4000));  // HID0 DCE
    ASSERT_TRUE(core().cache.data_on);
    ASSERT_TRUE(sim_cache_store(core(), base, 4, 0xCAFEF00D));
    EXPECT_EQ(memory_word(base), 0x11111111u);  // write-back: memory keeps the old word
    EXPECT_EQ(load(base), 0xCAFEF00Du);
    // Two more lines of the same set: the first line is the oldest way and
    // goes back to memory.
    EXPECT_EQ(load(base + 64), 0u);
    EXPECT_EQ(memory_word(base), 0x11111111u);
    EXPECT_EQ(load(base + 128), 0u);
    EXPECT_EQ(memory_word(base), 0xCAFEF00Du);
}

TEST_F(SimCache, EnableBitsOfEachFamily) {
    struct row {
        uint8_t family;
        uint32_t spr, value;
        bool data_on, fetch_on;
    };
    const row rows[] = {
        {scf_6xx, 1008, 0x8000, false, true},       // HID0 ICE
        {scf_6xx, 1008, 0xC000, true, true},        // ICE, DCE
        {scf_e500, 1010, 0x1, true, false},         // L1CSR0 CE
        {scf_e500, 1011, 0x1, false, true},         // L1CSR1 CE
        {scf_8xx, 568, 0x02000000, true, false},    // DC_CST enable
        {scf_8xx, 560, 0x02000000, false, true},    // IC_CST enable
        {scf_4xx, 1018, 0x80000000, true, false},   // DCCR region 0
        {scf_4xx, 1019, 0x80000000, false, true},   // ICCR region 0
        {scf_e200, 1010, 0x1, true, true},          // L1CSR0 CE: the one cache
        {scf_440, 0, 0, true, true},                // on from reset
    };
    for (const row& r : rows) {
        configure(r.family);
        sim_cache_spr_write(core(), r.spr, r.value);
        if (r.family == scf_e500 || r.family == scf_e200) ctx().reg[rw::l1csr0] = r.spr == 1010 ? r.value : 0;
        sim_cache_derive(core(), ctx());
        EXPECT_EQ(core().cache.data_on, r.data_on) << int(r.family) << " " << r.spr;
        EXPECT_EQ(core().cache.fetch_on, r.fetch_on) << int(r.family) << " " << r.spr;
    }
}

TEST_F(SimCache, TheMpc8xxDebugPortReadsThroughAnEnabledDataCache) {
    configure(scf_8xx);
    put_words(base, {0x11111111});
    sim_cache_spr_write(core(), 568, 0x02000000);
    ASSERT_TRUE(sim_cache_store(core(), base, 4, 0x22222222));
    uint8_t b[4] = {};
    ASSERT_TRUE(peek_bytes(base, b, 4));
    sim_cache_debugger_read(core(), base, b, 4);
    EXPECT_EQ(get_u32be(b), 0x22222222u);
    // Disabled, the read sees memory; the line is still there.
    sim_cache_spr_write(core(), 568, 0x04000000);
    ASSERT_TRUE(peek_bytes(base, b, 4));
    sim_cache_debugger_read(core(), base, b, 4);
    EXPECT_EQ(get_u32be(b), 0x11111111u);
    // The tag word of DC_DAT: the line address, valid (0x20 with at most
    // 32 sets) and dirty (0x40).
    uint32_t tag = 0;
    sim_cache_spr_write(core(), 569, uint32_t((base >> 4) & 3) << 4);  // DC_ADR: the set, way 0
    ASSERT_TRUE(sim_cache_spr_read(core(), 570, &tag));
    EXPECT_EQ(tag, base | 0x20u | 0x40u);
    // Invalidate all writes the dirty line back first.
    sim_cache_spr_write(core(), 568, 0x0C000000);
    EXPECT_EQ(memory_word(base), 0x22222222u);
    ASSERT_TRUE(sim_cache_spr_read(core(), 570, &tag));
    EXPECT_EQ(tag, 0u);
}

TEST_F(SimCache, ArrayHeadersCarryTagAndState) {
    configure(scf_6xx);
    sim_cache_spr_write(core(), 1008, 0x4000);
    ASSERT_TRUE(sim_cache_store(core(), base + 4, 4, 0x12345678));
    // Set (base >> 4) & 3 = 0: way 0 holds the line; a way is 4 + 16 bytes.
    uint8_t set[2 * 20] = {};
    sim_cache_array_read(core(), 1, 0, set, sizeof set);
    EXPECT_EQ(get_u32be(set), base | 0x10u | 0x20u);  // valid, dirty, newest
    EXPECT_EQ(get_u32be(set + 4 + 4), 0x12345678u);
    EXPECT_EQ(get_u32be(set + 20), 0u);  // way 1 empty
    // A debugger write reaches memory and the cached copy.
    const uint8_t bytes[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    ASSERT_TRUE(debugger_write(base + 4, bytes, 4));
    EXPECT_EQ(load(base + 4), 0xAABBCCDDu);
}

TEST_F(SimCache, TheSecondLevelCacheTakesEvictedLinesAndHoldsThemDirty) {
    // Eight sets of two 16-byte ways behind the first-level caches.
    sim_cache_configure(core(), scf_6xx, small, small, {8, 2, 16});
    put_words(base, {0x11111111});
    ASSERT_TRUE(sim_cache_spr_write(core(), 1017, 0x80200000));  // L2CR L2E, L2I
    uint32_t l2cr = 0;
    ASSERT_TRUE(sim_cache_spr_read(core(), 1017, &l2cr));
    EXPECT_EQ(l2cr, 0x80200000u);
    ASSERT_TRUE(sim_cache_spr_write(core(), 1008, 0x4000));  // HID0 DCE
    ASSERT_TRUE(sim_cache_store(core(), base, 4, 0xCAFEF00D));
    // Two more lines of the first-level set evict the dirty line into the
    // second level (their own set there is another one); memory keeps the old word.
    load(base + 64);
    load(base + 192);
    EXPECT_EQ(memory_word(base), 0x11111111u);
    // Way 0 of set 0 of the second-level array: the line, valid and dirty.
    uint8_t way[20] = {};
    sim_cache_array_read(core(), 2, 0, way, sizeof way);
    EXPECT_EQ(get_u32be(way) & ~7u, base | 0x10u | 0x20u);
    EXPECT_EQ(get_u32be(way + 4), 0xCAFEF00Du);
    // Read again, the first level takes the line from the second.
    EXPECT_EQ(load(base), 0xCAFEF00Du);
    // L2I empties it without writing back.
    sim_cache_spr_write(core(), 1017, 0x00200000);
    sim_cache_array_read(core(), 2, 0, way, sizeof way);
    EXPECT_EQ(get_u32be(way), 0u);
}

// The block transfers of the models, counted: a fill reads its line, a
// write-back writes it.
struct counted_blocks {
    static inline int reads = 0, writes = 0;
    static inline int (*read_next)(void*, uint8_t*, int, uint32_t, uint32_t, int) = nullptr;
    static inline int (*write_next)(void*, const uint8_t*, int, uint32_t, uint32_t, int) = nullptr;
    static int read(void* c, uint8_t* b, int space, uint32_t address, uint32_t length, int width) {
        ++reads;
        return read_next(c, b, space, address, length, width);
    }
    static int write(void* c, const uint8_t* b, int space, uint32_t address, uint32_t length, int width) {
        ++writes;
        return write_next(c, b, space, address, length, width);
    }
    static void install() {
        sim_model_services& m = core().services.models;
        if (m.read_block != read) {
            read_next = m.read_block;
            write_next = m.write_block;
        }
        m.read_block = read;
        m.write_block = write;
        reads = writes = 0;
    }
};

// dcbz's block allocated without a fill: no read of memory and nothing in
// the second-level cache; the line zeroed, valid and dirty, memory as it
// was until the line is cast out, which writes the zeroes back as any
// eviction of a dirty line. A line already cached is zeroed in its way.
TEST_F(SimCache, ZeroingABlockAllocatesItsLineWithoutAFill) {
    sim_cache_configure(core(), scf_6xx, small, small, {8, 2, 16});
    put_words(base, {0xA5A5A5A5, 0xA5A5A5A5, 0xA5A5A5A5, 0xA5A5A5A5});
    put_words(base + 64, {0x11111111});
    ASSERT_TRUE(sim_cache_spr_write(core(), 1017, 0x80200000));  // L2CR L2E, L2I
    ASSERT_TRUE(sim_cache_spr_write(core(), 1008, 0x4000));      // HID0 DCE
    counted_blocks::install();
    ASSERT_TRUE(sim_cache_zero_block(core(), base, 16));
    EXPECT_EQ(counted_blocks::reads, 0) << "no fill";
    EXPECT_EQ(memory_word(base), 0xA5A5A5A5u);
    uint8_t way[20] = {};
    sim_cache_array_read(core(), 1, 0, way, sizeof way);
    EXPECT_EQ(get_u32be(way), base | 0x10u | 0x20u);  // valid, dirty, newest
    for (int k = 0; k < 4; ++k) EXPECT_EQ(get_u32be(way + 4 + 4 * k), 0u) << k;
    uint8_t level2[2 * 2 * 20] = {};  // every way of the second level's sets 0 and 1
    sim_cache_array_read(core(), 2, 0, level2, sizeof level2);
    EXPECT_EQ(std::count(level2, level2 + sizeof level2, 0), long(sizeof level2)) << "the second level took nothing";
    EXPECT_EQ(load(base + 12), 0u);
    // A load of another line of the set fills it (through the second
    // level); the next block of the set evicts the oldest line, the
    // zeroed one, to memory.
    EXPECT_EQ(load(base + 64), 0x11111111u);
    EXPECT_EQ(counted_blocks::reads, 1);
    const int writes = counted_blocks::writes;
    ASSERT_TRUE(sim_cache_zero_block(core(), base + 128, 16));
    EXPECT_EQ(counted_blocks::reads, 1);
    EXPECT_EQ(counted_blocks::writes, writes + 1);
    for (uint32_t k = 0; k < 16; k += 4) EXPECT_EQ(memory_word(base + k), 0u) << k;
    // A held line is zeroed where it is; the way it takes is the newest.
    ASSERT_TRUE(sim_cache_store(core(), base + 64 + 8, 4, 0x22222222));
    ASSERT_TRUE(sim_cache_zero_block(core(), base + 64, 16));
    EXPECT_EQ(load(base + 64), 0u);
    EXPECT_EQ(load(base + 64 + 8), 0u);
    EXPECT_EQ(counted_blocks::reads, 1);
}

// Where the cache would not take a store's line, it takes no block either
// and nothing changes: the caller stores the zeroes.
TEST_F(SimCache, ZeroingABlockTheCacheCannotTakeChangesNothing) {
    struct row {
        const char* what;
        uint8_t family;
        uint32_t spr, value;
        uint32_t address, length;
        bool lock_set;
    } rows[] = {
        {"the data cache off", scf_6xx, 1008, 0x8000, base, 16, false},
        {"a block smaller than a line", scf_6xx, 1008, 0x4000, base, 8, false},
        {"a block off its alignment", scf_6xx, 1008, 0x4000, base + 8, 16, false},
        {"every way of the set locked", scf_6xx, 1008, 0x4000, base, 16, true},
        {"a region DCCR leaves uncached", scf_4xx, 1018, 0x40000000, base, 16, false},
        {"the data cache of an MPC8xx off", scf_8xx, 568, 0x04000000, base, 16, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        configure(r.family);
        put_words(base, {0xA5A5A5A5});
        sim_cache_spr_write(core(), r.spr, r.value);
        sim_cache& dc = core().cache.dc;
        if (r.lock_set)
            for (int w = 0; w < small.ways; ++w) dc.state[w] = sim_line_locked;
        const std::vector<uint8_t> state = dc.state, bytes = dc.bytes;
        counted_blocks::install();
        EXPECT_FALSE(sim_cache_zero_block(core(), r.address, r.length));
        EXPECT_EQ(counted_blocks::reads + counted_blocks::writes, 0);
        EXPECT_EQ(dc.state, state);
        EXPECT_EQ(dc.bytes, bytes);
        EXPECT_EQ(memory_word(base), 0xA5A5A5A5u);
    }
    // The e200's data keeps out of the ways WDD disables: the block takes
    // way 1 of its set, or nothing when both are disabled.
    sim_cache_configure(core(), scf_e200, small, {});
    sim_cache_spr_write(core(), 1010, 0x08000001);  // CE, WDD way 0
    ASSERT_TRUE(sim_cache_zero_block(core(), base, 16));
    EXPECT_EQ(core().cache.dc.state[0], 0);
    EXPECT_EQ(core().cache.dc.state[1], sim_line_valid | sim_line_dirty);
    sim_cache_spr_write(core(), 1010, 0x0C000003);  // CINV; WDD ways 0 and 1
    EXPECT_FALSE(sim_cache_zero_block(core(), base, 16));
}

// The e500 switches its second-level cache through the memory-mapped
// L2CTL (no SPR 1017): L2E on, L2I empties it and reads back clear.
TEST_F(SimCache, TheE500SecondLevelCacheFollowsItsControlRegister) {
    sim_cache_configure(core(), scf_e500, small, small, {8, 2, 16});
    uint32_t value = 0;
    EXPECT_FALSE(sim_cache_spr_read(core(), 1017, &value));
    EXPECT_FALSE(sim_cache_spr_write(core(), 1017, 0x80200000));
    EXPECT_FALSE(core().cache.l2.enabled);
    sim_cache_l2ctl_write(core(), 0xC0000000u);
    EXPECT_TRUE(core().cache.l2.enabled);
    EXPECT_EQ(sim_cache_l2ctl_read(core()), 0x80000000u);
    sim_cache_l2ctl_write(core(), 0);
    EXPECT_FALSE(core().cache.l2.enabled);
    // A core without the e500's second-level cache has no such register.
    sim_cache_configure(core(), scf_6xx, small, small, {8, 2, 16});
    sim_cache_l2ctl_write(core(), 0x80000000u);
    EXPECT_FALSE(core().cache.l2.enabled);
    EXPECT_EQ(sim_cache_l2ctl_read(core()), 0u);
}

TEST_F(SimCache, TheE200WayDisableBitsKeepDataOrFetchesOutOfAWay) {
    sim_cache_configure(core(), scf_e200, small, {});
    // CE, WDD of way 0: data fills way 1 only; fetches may fill way 0.
    sim_cache_spr_write(core(), 1010, 0x08000001);
    ASSERT_TRUE(core().cache.data_on && core().cache.fetch_on);
    ASSERT_TRUE(sim_cache_store(core(), base, 4, 0x5A5A5A5A));
    sim_cache_fetch(core(), base + 64);
    // The one cache is the instruction array: ways of 4 + 16 bytes.
    uint8_t set[2 * 20] = {};
    sim_cache_array_read(core(), 0, 0, set, sizeof set);
    EXPECT_EQ(get_u32be(set) & ~0xFu, (base + 64) | 0x10u);
    EXPECT_EQ(get_u32be(set + 20) & ~0xFu, base | 0x10u | 0x20u);
    // CINV empties it.
    sim_cache_spr_write(core(), 1010, 0x08000003);
    sim_cache_array_read(core(), 0, 0, set, sizeof set);
    EXPECT_EQ(get_u32be(set), 0u);
    EXPECT_EQ(get_u32be(set + 20), 0u);
}

TEST_F(SimCache, ThePpc440ArrayHasTwoHeaderWordsAndPortWritesLeaveLinesDirty) {
    configure(scf_440);
    put_words(base, {0x11111111});
    EXPECT_EQ(load(base), 0x11111111u);
    // Way 0 of set 0: tag with valid 0x80, then the state word (clean, newest).
    uint8_t way[24] = {};
    sim_cache_array_read(core(), 1, 0, way, sizeof way);
    EXPECT_EQ(get_u32be(way), base | 0x80u);
    EXPECT_EQ(get_u32be(way + 4), 0u);
    EXPECT_EQ(get_u32be(way + 8), 0x11111111u);
    // The debug port writes through the core: the line takes the bytes
    // and is dirty.
    const uint8_t bytes[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    ASSERT_TRUE(debugger_write(base, bytes, 4));
    sim_cache_array_read(core(), 1, 0, way, sizeof way);
    EXPECT_EQ(get_u32be(way + 4), 0xF0u);
    EXPECT_EQ(get_u32be(way + 8), 0xAABBCCDDu);
}

// An entry maps only its address space (MSR[DS]), its TID (0: every PID)
// and its page; anything else keeps its address, cacheable.
TEST_F(SimCache, ThePpc440TlbMatchesSpaceTidAndPageSize) {
    configure(scf_440);
    uint32_t& msr = core().engine.ctx.reg[rw::msr];
    uint32_t& pid = core().engine.ctx.reg[rw::pid];
    const uint32_t msr_before = msr, pid_before = pid;
    bool inhibited = true;
    EXPECT_EQ(sim_tlb440_translate(core(), 0x30004, false, &inhibited), 0x30004u);  // no entry: identity
    EXPECT_FALSE(inhibited);
    // Entry 5: 16 KB at 0x30000 -> 0x80000, TS 1, TID 7, cache-inhibited.
    ASSERT_TRUE(sim_tlb440_write(core(), 5, 2, 0x43F));
    ASSERT_TRUE(sim_tlb440_write(core(), 5, 1, 0x80000));
    ASSERT_TRUE(sim_cache_spr_write(core(), 946, 7));
    ASSERT_TRUE(sim_tlb440_write(core(), 64 + 5, 0, 0x30000 | 0x200 | 0x100 | 0x20));
    struct Case {
        uint32_t msr, pid, ea, real;
        bool inhibited;
    } cases[] = {
        {0x10, 7, 0x33FFC, 0x83FFC, true},   // inside the 16 KB page
        {0x10, 7, 0x34000, 0x34000, false},  // past it
        {0x00, 7, 0x30004, 0x30004, false},  // the other address space
        {0x10, 8, 0x30004, 0x30004, false},  // another PID
    };
    for (const Case& c : cases) {
        msr = c.msr;
        pid = c.pid;
        EXPECT_EQ(sim_tlb440_translate(core(), c.ea, false, &inhibited), c.real) << std::hex << c.ea;
        EXPECT_EQ(inhibited, c.inhibited) << std::hex << c.ea;
    }
    // tlbre of word 0 gives the TID back to MMUCR.
    ASSERT_TRUE(sim_cache_spr_write(core(), 946, 0));
    uint32_t word = 0, mmucr = 0;
    ASSERT_TRUE(sim_tlb440_read(core(), 5, 0, &word));
    EXPECT_EQ(word, 0x30320u);
    ASSERT_TRUE(sim_cache_spr_read(core(), 946, &mmucr));
    EXPECT_EQ(mmucr, 7u);
    // The debugger's image of entry 9 (TID, word 0, word 2, word 1) is
    // written as tlbwe writes it and read back; MMUCR stays.
    const uint8_t image[16] = {0, 0, 0, 3, 0, 0x05, 0x02, 0x10, 0, 0, 0x04, 0x3F, 0, 0x06, 0, 0};
    sim_tlb440_image_write(core(), 9 * 16, image, sizeof image);
    ASSERT_TRUE(sim_tlb440_read(core(), 9, 1, &word));
    EXPECT_EQ(word, 0x60000u);
    uint8_t back[16] = {};
    sim_tlb440_image_read(core(), 9 * 16, back, sizeof back);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 16), std::vector<uint8_t>(image, image + 16));
    ASSERT_TRUE(sim_cache_spr_read(core(), 946, &mmucr));
    EXPECT_EQ(mmucr, 7u);
    // Another core has no such TLB.
    configure(scf_4xx);
    EXPECT_FALSE(sim_tlb440_write(core(), 0, 0, 0x200));
    msr = msr_before;
    pid = pid_before;
}

// A reset leaves the PPC440's last 4 KB page to its fetches at their own
// real addresses, whatever the entries map, until the next tlbwe; data
// accesses and the pages below it are translated as before.
TEST_F(SimCache, ThePpc440ResetFetchesFromItsBootPageUntilTheNextTlbWrite) {
    configure(scf_440);
    const sim_context saved = core().engine.ctx;
    ASSERT_TRUE(sim_tlb440_write(core(), 0, 2, 0x3F));
    ASSERT_TRUE(sim_tlb440_write(core(), 0, 1, 0x10000));
    ASSERT_TRUE(sim_tlb440_write(core(), 0, 0, 0x10000 | 0x200 | 0x30));
    const auto found = [](uint32_t ea, sim_tlb440_access access) {
        uint32_t real = 0;
        bool inhibited = true;
        const sim_tlb440_result r = sim_tlb440_lookup(core(), ea, access, &real, &inhibited);
        return r == sim_tlb440_mapped ? int64_t(real) : -int64_t(r);
    };
    EXPECT_EQ(found(0xFFFFFFFC, sim_tlb440_executing), -int64_t(sim_tlb440_miss));
    sim_reset(core());
    EXPECT_EQ(found(0xFFFFFFFC, sim_tlb440_executing), int64_t(0xFFFFFFFC));
    EXPECT_EQ(found(0xFFFFF000, sim_tlb440_executing), int64_t(0xFFFFF000));
    EXPECT_EQ(found(0xFFFFEFFC, sim_tlb440_executing), -int64_t(sim_tlb440_miss));
    EXPECT_EQ(found(0xFFFFFFFC, sim_tlb440_reading), -int64_t(sim_tlb440_miss));
    EXPECT_EQ(found(0x10004, sim_tlb440_executing), int64_t(0x10004));
    ASSERT_TRUE(sim_tlb440_write(core(), 1, 2, 0));
    EXPECT_EQ(found(0xFFFFFFFC, sim_tlb440_executing), -int64_t(sim_tlb440_miss));
    core().engine.ctx = saved;
    configure(scf_4xx);
}

// The PPC440's instruction cache beside a plain model of it on random
// fetches while its TLB translates: pages of 4 KB entries (one
// cache-inhibited, one without execute permission) and of a 64 KB one,
// MSR[IS] and PID changed now and then (no entry maps the other space or
// TID), an entry written again between fetches. Each fetch fills and ages
// the line of the real address sim_tlb440_lookup gives, none when it
// faults or the page is inhibited: after every step each way's state and
// age, and the tag of each valid one, are the model's.
TEST_F(SimCache, ThePpc440FetchesUnderItsTlbKeepEveryWayAsAPlainModelHasIt) {
    configure(scf_440);
    ASSERT_TRUE(core().cache.fetch_on);
    uint32_t& msr = core().engine.ctx.reg[rw::msr];
    uint32_t& pid = core().engine.ctx.reg[rw::pid];
    const uint32_t msr_before = msr, pid_before = pid;
    msr = 0;
    pid = 0;
    constexpr uint32_t valid = 0x200, size_4k = 0x10, size_64k = 0x30, all = 0x3F, no_execute = 0x1B, inhibit = 0x400;
    const std::array<uint32_t, 3> entries[] = {{0x40001000 | valid | size_4k, 0x9000, all},
                                               {0x40002000 | valid | size_4k, 0xB000, all | inhibit},
                                               {0x40003000 | valid | size_4k, 0xA000, no_execute},
                                               {0x50000000 | valid | size_64k, 0x10000, all}};
    for (uint32_t e = 0; e < 4; ++e)
        for (uint32_t ws = 0; ws < 3; ++ws) ASSERT_TRUE(sim_tlb440_write(core(), e, 2 - ws, entries[e][2 - ws]));
    const sim_cache& c = core().cache.ic;
    const size_t n = size_t(small.sets) * small.ways;
    std::vector<uint32_t> tags(n, 0);
    std::vector<uint8_t> state(n, 0), age(n);
    for (size_t i = 0; i < n; ++i) age[i] = c.age[i];
    uint32_t seed = 97;
    auto next = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    auto fill = [&](uint32_t real) {
        const uint32_t line = real & ~uint32_t(small.line - 1);
        const size_t first = size_t((line / small.line) % small.sets) * small.ways;
        long i = -1;
        for (size_t w = first; w < first + small.ways; ++w)
            if ((state[w] & sim_line_valid) && tags[w] == line) i = long(w);
        if (i < 0) {
            size_t victim = first;
            for (size_t w = first; w < first + small.ways; ++w) {
                if (!(state[w] & sim_line_valid)) {
                    victim = w;
                    break;
                }
                if (age[w] > age[victim]) victim = w;
            }
            tags[victim] = line;
            state[victim] = sim_line_valid;
            i = long(victim);
        }
        for (size_t w = first; w < first + small.ways; ++w)
            if (age[w] < age[size_t(i)]) ++age[w];
        age[size_t(i)] = 0;
    };
    int filled = 0;
    for (int step = 0; step < 4000; ++step) {
        SCOPED_TRACE(step);
        const uint32_t r = next();
        if (r % 64 == 0) msr ^= 0x20;  // MSR[IS]
        if (r % 64 == 1) pid ^= 3;
        if (r % 64 == 2) {
            // Entry 0 to the other real page.
            const uint32_t real = (next() & 1) ? 0x9000 : 0xC000;
            ASSERT_TRUE(sim_tlb440_write(core(), 0, 1, real));
        }
        static constexpr uint32_t pages[] = {0x40001000, 0x40002000, 0x40003000, 0x50000000, 0x50008000, 0x40004000};
        const uint32_t pc = pages[(r >> 8) % 6] + ((r >> 12) % 24) * 16 + ((r >> 20) & 0xC);
        sim_cache_fetch(core(), pc);
        uint32_t real = 0;
        bool inhibited = false;
        if (sim_tlb440_lookup(core(), pc, sim_tlb440_executing, &real, &inhibited) == sim_tlb440_mapped &&
            !inhibited) {
            fill(real);
            ++filled;
        }
        for (size_t i = 0; i < n; ++i) {
            ASSERT_EQ(c.state[i], state[i]) << "way " << i;
            ASSERT_EQ(c.age[i], age[i]) << "way " << i;
            if (state[i] & sim_line_valid) ASSERT_EQ(c.tags[i], tags[i]) << "way " << i;
        }
    }
    EXPECT_GT(filled, 500);
    for (uint32_t e = 0; e < 4; ++e) ASSERT_TRUE(sim_tlb440_write(core(), e, 0, 0));
    msr = msr_before;
    pid = pid_before;
}

// A plain model of a set-associative write-back cache (the oldest way
// evicted, a free way taken first, ages as an order of use) beside the
// core's, on random loads, stores, debugger writes and flash
// invalidations: after every step each way's tag, state, age and bytes,
// each loaded value and memory are the model's. Forty ways, so that a
// set's scan covers a full group of sixteen and a partial one; an
// invalidation leaves the ways' old tags behind.
TEST_F(SimCache, RandomAccessesKeepEveryWayAsAPlainModelHasIt) {
    constexpr sim_cache_geometry wide{4, 40, 16};
    constexpr uint32_t span = 0x4000;  // 256 lines of each set
    sim_cache_configure(core(), scf_6xx, small, wide);
    ASSERT_TRUE(sim_cache_spr_write(core(), 1008, 0x4000));  // HID0 DCE
    plain_cache model(wide, span);
    xorshift next{12345};
    ASSERT_TRUE(random_memory(model, next));
    const sim_cache& c = core().cache.dc;
    for (int step = 0; step < 8000; ++step) {
        SCOPED_TRACE(step);
        const uint32_t r = next();
        const int width = 1 << (r % 3);
        // Mostly a few lines (hits on other ways than the last), else
        // anywhere (the sets fill up and evict between invalidations).
        const uint32_t line_index = (r >> 4) % 4 ? (r >> 8) % 24 : (r >> 8) % (span / wide.line);
        const uint32_t address = base + line_index * wide.line + ((r >> 20) % wide.line & ~uint32_t(width - 1));
        const uint32_t kind = (r >> 28) % 16;
        if (kind == 0 && (r & 0x7F) == 0) {
            ASSERT_TRUE(sim_cache_spr_write(core(), 1008, 0x4000 | 0x400));  // DCFI: no write-back
            model.invalidate();
        } else if (kind == 0) {
            const uint8_t data[3] = {uint8_t(r), uint8_t(r >> 8), uint8_t(r >> 16)};
            const uint32_t at = base + ((r >> 4) % (span - 3));
            ASSERT_TRUE(debugger_write(model, at, data, 3));
        } else if (kind < 7) {
            const uint32_t value = next();
            ASSERT_TRUE(sim_cache_store(core(), address, width, value));
            model.store(address, width, value);
        } else {
            uint32_t value = 0;
            ASSERT_TRUE(sim_cache_load(core(), address, width, &value));
            ASSERT_EQ(value, model.load(address, width));
        }
        ASSERT_NO_FATAL_FAILURE(model.expect_ways(c));
    }
    expect_memory(model);
}

// The e200's one cache beside a plain model of it, on random fetches,
// loads (some asked of sim_cache_serves first, as compiled code asks),
// stores, the hit path of compiled code (nothing changes when the line is
// not held), debugger writes, way-disable changes and invalidations: after
// every step each way's tag, state, age and bytes are the model's, and
// memory at the end. Forty-eight ways (three full groups of sixteen for a
// set's scan); a few lines of each set are used most, so that a line is
// found in its set's youngest way, in a way found lately, or by a scan.
TEST_F(SimCache, RandomFetchesAndDataInTheUnifiedCacheKeepEveryWayAsAPlainModelHasIt) {
    constexpr sim_cache_geometry wide{4, 48, 16};
    constexpr uint32_t span = 0x4000;
    constexpr uint32_t ce = 0x1, cinv = 0x2;
    sim_cache_configure(core(), scf_e200, wide, {});
    sim_cache_spr_write(core(), 1010, ce);
    ASSERT_TRUE(core().cache.data_on && core().cache.fetch_on);
    plain_cache model(wide, span);
    xorshift next{424242};
    ASSERT_TRUE(random_memory(model, next));
    uint32_t l1csr0 = ce;
    // The ways L1CSR0 keeps fetches (WID) or data (WDD) from filling:
    // ways 0-3 a bit each, ways 4-7 one bit.
    auto disabled = [&](bool fetch) {
        return [&l1csr0, fetch](size_t way) {
            if (way < 4) return (l1csr0 & ((fetch ? 0x80000000u : 0x08000000u) >> way)) != 0;
            return way < 8 && (l1csr0 & (fetch ? 0x00800000u : 0x00400000u)) != 0;
        };
    };
    const sim_cache& c = core().cache.dc;
    for (int step = 0; step < 12000; ++step) {
        SCOPED_TRACE(step);
        const uint32_t r = next();
        const int width = 1 << (r % 3);
        const uint32_t line_index = (r >> 4) % 4 ? (r >> 8) % 20 : (r >> 8) % (span / wide.line);
        const uint32_t address = base + line_index * wide.line + ((r >> 20) % wide.line & ~uint32_t(width - 1));
        const uint32_t kind = (r >> 27) % 32;
        if (kind == 0) {
            // New way-disable bits (every fourth time also CINV: no
            // write-back).
            const uint32_t invalidate = (r & 3) == 0 ? cinv : 0;
            l1csr0 = ce | (next() & 0xFFC00000u);
            sim_cache_spr_write(core(), 1010, l1csr0 | invalidate);
            if (invalidate) model.invalidate();
        } else if (kind == 1) {
            const uint8_t data[3] = {uint8_t(r), uint8_t(r >> 8), uint8_t(r >> 16)};
            const uint32_t at = base + ((r >> 4) % (span - 3));
            ASSERT_TRUE(debugger_write(model, at, data, 3));
        } else if (kind < 13) {
            sim_cache_fetch(core(), address & ~3u);
            model.line_of(address, disabled(true));
        } else if ((kind == 19 || (kind >= 20 && kind < 23)) && model.find(model.line_address(address)) < 0) {
            // Compiled code's hit path: a line not held, nothing changes.
            uint32_t value = 0;
            ASSERT_FALSE(kind == 19 ? sim_cache_hit_store(core(), address, width, next())
                                    : sim_cache_hit_load(core(), address, width, &value));
        } else if (kind < 20) {
            const uint32_t value = next();
            ASSERT_TRUE(kind == 19 ? sim_cache_hit_store(core(), address, width, value)
                                   : sim_cache_store(core(), address, width, value));
            model.store(address, width, value, disabled(false));
        } else {
            const bool served = (r & 1) != 0;
            uint32_t value = 0;
            if (kind < 23) {
                ASSERT_TRUE(sim_cache_hit_load(core(), address, width, &value));
            } else {
                if (served) ASSERT_TRUE(sim_cache_serves(core(), address, width));
                ASSERT_TRUE(sim_cache_load(core(), address, width, &value, served));
            }
            ASSERT_EQ(value, model.load(address, width, disabled(false)));
        }
        ASSERT_NO_FATAL_FAILURE(model.expect_ways(c));
    }
    expect_memory(model);
}

// Registers of a peripheral that a model maps over memory the cache has
// already taken as plain: from the map's change on, accesses there go past
// the cache; once the model is gone the memory is cacheable again.
struct register_block {
    static inline simul_word first = 0, last = 0;
    static int read(simul_processor_record*, simul_callback_record*, simul_user) { return 1; }
    static int init(simul_processor_record* p, simul_callback_record*) {
        SIMUL_RegisterBusReadCallback(p, read, 0, 0, &first, &last, 4);
        return 1;
    }
};

TEST_F(SimCache, MemoryThatTurnsIntoAPeripheralsRegistersGoesPastTheCache) {
    configure(scf_6xx);
    ASSERT_TRUE(sim_cache_spr_write(core(), 1008, 0x4000));  // HID0 DCE
    const struct {
        const char* what;
        uint32_t first, last, probe, plain_beside;
    } cases[] = {
        {"a whole page", 0x30000, 0x3FFFF, 0x30040, 0x40040},
        {"part of a page", 0x50100, 0x501FF, 0x50100, 0x50040},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t v = 0;
        ASSERT_TRUE(sim_cache_load(core(), c.probe, 4, &v)) << "plain memory is cached";
        ASSERT_TRUE(sim_cache_load(core(), c.plain_beside, 4, &v));
        register_block::first = c.first;
        register_block::last = c.last;
        ASSERT_NE(attach_model(*target, register_block::init, "registers"), nullptr);
        EXPECT_FALSE(sim_cache_load(core(), c.probe, 4, &v)) << "the register is the model's";
        EXPECT_FALSE(sim_cache_load(core(), c.last - 3, 4, &v));
        EXPECT_TRUE(sim_cache_load(core(), c.plain_beside, 4, &v)) << "memory beside it stays cached";
        ASSERT_EQ(simul_unload_named(*target, "registers"), 1);
        EXPECT_TRUE(sim_cache_load(core(), c.probe, 4, &v)) << "the model unloaded: plain memory again";
    }
}

}  // namespace
}  // namespace ksx::test
