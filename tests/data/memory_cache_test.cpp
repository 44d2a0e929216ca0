// The host caches behind the memory layer, on a recording target: the byte
// cache of UpdateOnce blocks (answers without a request, forgets at a run
// unless CONST, forgets written bytes, keeps P: and D: apart), the line
// cache (lines, expiry on the fake clock, writes and Data.UPDATE), and the
// pool's "memory overflow".
#include <cstring>
#include <vector>

#include "core/recovery.h"
#include "data/data_state.h"
#include "debug/debug_fixture.h"
#include "debug/target_memory.h"

namespace ksx::test {
namespace {

address_value at(uint32_t offset, uint32_t cls = 0x21100000) {
    address_value a{};
    a.offset = offset;
    a.mode = cls;
    return a;
}

// A target of 64 KB behind requests 10 and 11.
struct cached_target {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x10000);
    std::vector<recorded_request> seen;
    static int handle(void* self, link_request& r, request_length_word length, uint32_t) {
        auto& t = *static_cast<cached_target*>(self);
        t.seen.push_back(record_of(r, length));
        link_set_result(r, link_result_done);
        const uint32_t a = link_address(r) & 0xFFFF, n = link_length(r);
        if (link_request_code(r) == link_code_read_memory) {
            std::memcpy(link_data(r), t.bytes.data() + a, n);
            return int(link_field::data + n);
        }
        if (link_request_code(r) == link_code_write_memory) std::memcpy(t.bytes.data() + a, link_data(r), n);
        return 16;
    }
    size_t reads() const {
        size_t n = 0;
        for (const auto& e : seen) n += e.code == link_code_read_memory;
        return n;
    }
};

data_state* g_data = nullptr;

uint32_t lookup(debugger_state&, const address_value& a, uint32_t* length) {
    uint32_t left = 0;
    const uint32_t attributes = map_lookup_block(g_data->map, a, &left, nullptr);
    if (length) *length = std::min(*length, left);
    return attributes;
}
int cache_read(debugger_state& d, const address_value& a, uint8_t* out, uint32_t length, int width) {
    return mem_cache_lookup_read(d, g_data->cache, g_data->map, a, out, length, width);
}
void cache_store(debugger_state& d, const address_value& a, const uint8_t* data, uint32_t length) {
    mem_cache_store(d, g_data->cache, g_data->map, a, data, length);
}
void cache_invalidate(debugger_state& d, const address_value& a, uint32_t length) {
    mem_cache_write_invalidate(d, g_data->cache, a, length);
}

struct memory_cache_test : debug_test {
    cached_target target;
    data_state st;
    void SetUp() override {
        debug_test::SetUp();
        g_data = &st;
        data_state_reset(st);
        d.backend.flags = bf_gdb;
        d.backend.installed = {cached_target::handle, &target, nullptr, "cached"};
        d.target.system_state = system_state_up;
        d.system.mem_access = mem_access_cpu;
        d.memory.services.map_lookup = lookup;
        d.memory.services.cache_read = cache_read;
        d.memory.services.cache_store = cache_store;
        d.memory.services.cache_invalidate = cache_invalidate;
        // 0x1000-0x1FFF UpdateOnce, 0x2000-0x2FFF UpdateOnce and CONST.
        map_clear(st.map);
        map_add_block(st.map, {0, 0xFFF, map_class_reset, 0xFFF, map_class_reset});
        map_block once{0x1000, map_class_reset, 0x1FFF, map_class_reset};
        once.attributes = map_update_once;
        map_add_block(st.map, once);
        map_block kept{0x2000, map_class_reset, 0x2FFF, map_class_reset};
        kept.attributes = map_update_once | map_const;
        map_add_block(st.map, kept);
        map_add_block(st.map, {0x3000, 0xFFFF, map_class_reset, 0xFFFF, map_class_reset});
        map_rebuild_index(st.map);
        st.cache.byte_cache_enabled = true;
        for (size_t i = 0; i < target.bytes.size(); ++i) target.bytes[i] = uint8_t(i * 7);
    }
    void TearDown() override {
        g_data = nullptr;
        debug_test::TearDown();
    }
    std::vector<uint8_t> read(uint32_t offset, uint32_t n, uint32_t cls = 0x21100000) {
        std::vector<uint8_t> out(n);
        EXPECT_EQ(mem_read(d, at(offset, cls), n, 1, out.data()), link_result_done);
        return out;
    }
};

TEST_F(memory_cache_test, update_once_blocks_are_read_once) {
    const std::vector<uint8_t> first = read(0x1010, 32);
    EXPECT_EQ(target.reads(), 1u);
    EXPECT_EQ(read(0x1010, 32), first);
    EXPECT_EQ(target.reads(), 1u);  // answered by the host
    // Outside UpdateOnce blocks every read goes out.
    read(0x3000, 4);
    read(0x3000, 4);
    EXPECT_EQ(target.reads(), 3u);
    // A range half cached: only the part not cached is read.
    target.seen.clear();
    read(0x1000, 0x40);
    ASSERT_EQ(target.reads(), 2u);
    EXPECT_EQ(target.seen[0].params[0], 0x1000u);
    EXPECT_EQ(target.seen[0].params[2], 0x10u);
    EXPECT_EQ(target.seen[1].params[0], 0x1030u);
    // P: and D: never share bytes.
    target.seen.clear();
    read(0x1010, 8, 0x11100000);
    EXPECT_EQ(target.reads(), 1u);
}

TEST_F(memory_cache_test, a_run_forgets_unless_const_and_writes_go_out) {
    read(0x1000, 16);
    read(0x2000, 16);
    mem_cache_invalidate(st.cache);  // the target ran
    target.seen.clear();
    read(0x2000, 16);
    EXPECT_EQ(target.reads(), 0u);  // CONST is kept
    read(0x1000, 16);
    EXPECT_EQ(target.reads(), 1u);
    // A write forgets the written bytes: the next read goes out and sees it.
    const uint8_t value[2] = {0xAB, 0xCD};
    EXPECT_EQ(mem_write(d, at(0x2004), 2, 1, value, mwm_write), link_result_done);
    target.seen.clear();
    const std::vector<uint8_t> back = read(0x2000, 16);
    EXPECT_EQ(back[4], 0xAB);
    EXPECT_EQ(back[5], 0xCD);
    ASSERT_EQ(target.reads(), 1u);
    EXPECT_EQ(target.seen[0].params[0], 0x2004u);
    // Nothing kept: a run frees the whole cache.
    mem_cache_reset(st.cache);
    read(0x1000, 16);
    mem_cache_invalidate(st.cache);
    EXPECT_TRUE(st.cache.chunks.empty());
}

TEST_F(memory_cache_test, line_cache) {
    uint8_t two[2];
    target.seen.clear();
    // 2 bytes at 0x3F lie in two lines.
    EXPECT_EQ(line_cache_read(d, st.cache, at(0x303F), two, 2), link_result_done);
    EXPECT_EQ(target.reads(), 2u);
    EXPECT_EQ(two[0], uint8_t(0x303F * 7));
    EXPECT_EQ(two[1], uint8_t(0x3040 * 7));
    EXPECT_EQ(line_cache_read(d, st.cache, at(0x3000), two, 2), link_result_done);
    EXPECT_EQ(target.reads(), 2u);
    uint32_t word = 0;
    EXPECT_EQ(mem_cache_read_u32(d, st.cache, at(0x3004), &word), link_result_done);
    EXPECT_EQ(word, uint32_t(uint8_t(0x3004 * 7)) << 24 | uint32_t(uint8_t(0x3005 * 7)) << 16 |
                        uint32_t(uint8_t(0x3006 * 7)) << 8 | uint8_t(0x3007 * 7));
    // A write drops the lines it overlaps.
    EXPECT_EQ(mem_write_u8(d, at(0x3001), 0x55), link_result_done);
    EXPECT_EQ(line_cache_read(d, st.cache, at(0x3001), two, 1), link_result_done);
    EXPECT_EQ(two[0], 0x55);
    EXPECT_EQ(target.reads(), 3u);
    // Lines expire after 2,000 ms and up to 1,022 more.
    debug_clock::now += 1999;
    line_cache_read(d, st.cache, at(0x3001), two, 1);
    EXPECT_EQ(target.reads(), 3u);
    debug_clock::now += 1024;
    line_cache_read(d, st.cache, at(0x3001), two, 1);
    EXPECT_EQ(target.reads(), 4u);
    // Data.UPDATE (the reset) empties both.
    read(0x1000, 4);
    mem_cache_reset(st.cache);
    EXPECT_TRUE(st.cache.lines.empty());
    EXPECT_EQ(mem_cache_bytes_cached(st.cache, at(0x1000), 4), 0u);
}

TEST_F(memory_cache_test, exhausted_pool_raises_memory_overflow) {
    st.cache.chunk_limit = 1;
    bool raised = false;
    try {
        // Pages of many different 64 KB areas need more than one chunk.
        for (uint32_t i = 0; i < 64; ++i) {
            const uint8_t b = 1;
            address_value a = at(0x1000);
            a.mode = 0x21100000;
            a.offset = 0x1000 + (i << 24);
            map_block once{a.offset, map_class_reset, a.offset + 0xFF, map_class_reset};
            once.attributes = map_update_once;
            map_add_block(st.map, once);
            map_rebuild_index(st.map);
            mem_cache_store(d, st.cache, st.map, a, &b, 1);
        }
    } catch (const command_abort&) {
        raised = true;
    }
    EXPECT_TRUE(raised);
}

}  // namespace
}  // namespace ksx::test
