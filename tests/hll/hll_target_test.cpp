// HLL values over a target whose memory map denies a block (the unmapped
// hole): a structure reaching into it keeps its readable prefix and the
// failure's status; an assignment, a fill or a move that would reach into
// it fails before writing anything.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "debug/backend_select.h"
#include "debug/debug_fixture.h"
#include "debug/emu_errors.h"
#include "debug/target_memory.h"
#include "debug/target_state.h"
#include "hll/hll_context.h"
#include "hll/hll_object.h"
#include "hll/hll_target.h"
#include "hll/hll_types.h"
#include "hll/hll_value.h"

namespace ksx::test {
namespace {

inline constexpr uint32_t hole_first = 0x8000, hole_last = 0x8FFF;

// 64 KB of memory; every write that reaches it is recorded.
struct memory_target {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x10000);
    std::vector<uint32_t> writes;  // start addresses
    static int handle(void* self, link_request& r, request_length_word, uint32_t) {
        auto& t = *static_cast<memory_target*>(self);
        link_set_result(r, link_result_done);
        const uint32_t a = link_address(r) & 0xFFFF, n = link_length(r);
        if (link_request_code(r) == link_code_write_memory) {
            std::memcpy(t.bytes.data() + a, link_data(r), n);
            t.writes.push_back(a);
        } else if (link_request_code(r) == link_code_read_memory) {
            std::memcpy(link_data(r), t.bytes.data() + a, n);
            return int(link_field::data + n);
        }
        return 16;
    }
};

// The map: the hole denies access, the rest is plain memory.
uint32_t hole_map(debugger_state&, const address_value& a, uint32_t* length) {
    const uint32_t at = a.offset;
    if (at >= hole_first && at <= hole_last) {
        if (length) *length = std::min(*length, hole_last - at + 1);
        return map_attr_no_access;
    }
    if (length && at < hole_first) *length = std::min(*length, hole_first - at);
    return 0;
}

struct hole : debug_test {
    memory_target target;
    std::unique_ptr<hll_state> h = std::make_unique<hll_state>();

    void SetUp() override {
        debug_test::SetUp();
        d.backend.flags = bf_gdb;
        d.backend.installed = {memory_target::handle, &target, nullptr, "memory"};
        d.target.system_state = system_state_up;
        d.system.mem_access = mem_access_cpu;
        d.memory.services.map_lookup = hole_map;
        h->debugger = &d;
        h->language_override = &hll_powerpc_c_language();
        ASSERT_TRUE(hll_init_context(*h));
        h->formats.current.open = var_open_plain;
        for (size_t i = 0; i < target.bytes.size(); ++i) target.bytes[i] = uint8_t(i * 7 + 1);
    }
    void TearDown() override {
        hll_reset_context(*h);
        debug_test::TearDown();
    }
    symdb_type* structure(int32_t size) {
        symdb_type* t = static_cast<symdb_type*>(hll_alloc(*h, sizeof(symdb_type)));
        std::memset(t, 0, sizeof *t);
        t->code = hll_kind_struct;
        t->size = size;
        t->name = "s";
        t->name_length = 1;
        return t;
    }
    hll_value* at(symdb_type* t, uint32_t offset) { return hll_value_at(*h, t, {offset, class_d}); }
    template <class F>
    std::string key_of(F f) {
        try {
            f();
        } catch (const hll_error& e) {
            return e.key;
        }
        return "";
    }
};

TEST_F(hole, AStructureReachingIntoTheHoleKeepsItsReadablePrefix) {
    hll_value* v = at(structure(16), hole_first - 8);
    hll_value_fetch_window(*h, v, 0);
    EXPECT_EQ(v->status, hvs_no_memory);
    EXPECT_EQ(v->window_start, 0);
    ASSERT_EQ(v->window_length, 8);
    EXPECT_EQ(0, std::memcmp(v->cache, target.bytes.data() + hole_first - 8, 8));
    // The prefix reads; a byte of the hole does not, and says why.
    EXPECT_NE(hll_value_bytes(*h, v, 4, 4), nullptr);
    EXPECT_EQ(hll_value_bytes(*h, v, 6, 4), nullptr);
    EXPECT_EQ(v->status, hvs_no_memory);
    // Wholly readable: good, whole.
    hll_value* w = at(structure(16), hole_first - 16);
    hll_value_fetch_window(*h, w, 0);
    EXPECT_EQ(w->status, hvs_good);
    EXPECT_EQ(w->window_length, 16);
}

TEST_F(hole, WritesReachingIntoTheHoleWriteNothing) {
    const std::vector<uint8_t> before = target.bytes;
    // A structure of 200 bytes (two write pieces) assigned across the
    // hole's start, and one of 8 bytes straddling it.
    for (const auto& [size, offset] : {std::pair<int32_t, uint32_t>{200, hole_first - 100}, {8, hole_first - 4}}) {
        SCOPED_TRACE(size);
        hll_value* source = at(structure(size), 0x1000);
        hll_value* destination = at(structure(size), offset);
        target.writes.clear();
        EXPECT_EQ(key_of([&] { hll_assign(*h, destination, source); }), "#emu_errnomem");
        EXPECT_TRUE(target.writes.empty());
    }
    // A fill and a move across the hole's start, and into its end.
    target.writes.clear();
    hll_value* one = hll_value_new_int(*h, hll_basic_type(*h, hbt_int), 5);
    EXPECT_EQ(key_of([&] { hll_fill_target(*h, one, hole_first - 4096, class_d, 4, 8192); }), "#emu_errnomem");
    EXPECT_EQ(key_of([&] { hll_copy_target(*h, hole_first - 16, class_d, 0x1000, class_d, 32); }), "#emu_errnomem");
    EXPECT_EQ(key_of([&] { hll_copy_target(*h, hole_last - 3, class_d, 0x1000, class_d, 8); }), "#emu_errnomem");
    EXPECT_TRUE(target.writes.empty());
    EXPECT_TRUE(target.bytes == before);
    // Beside the hole the same assignment writes.
    hll_value* source = at(structure(8), 0x1000);
    hll_value* destination = at(structure(8), hole_first - 8);
    EXPECT_EQ(key_of([&] { hll_assign(*h, destination, source); }), "");
    EXPECT_EQ(0, std::memcmp(target.bytes.data() + hole_first - 8, target.bytes.data() + 0x1000, 8));
}

}  // namespace
}  // namespace ksx::test
