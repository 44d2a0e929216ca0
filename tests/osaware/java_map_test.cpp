// The Java map: splitting and merging of ranges, the rules of the marks,
// lookups by access class, and the map built from address attributes.
#include <gtest/gtest.h>

#include <string>

#include "osaware/java/java_map.h"

namespace ksx::test {
namespace {

// The map as "first-last:flags" items in address order.
std::string shape(const java_map& m) {
    // Each range becomes one item with an inclusive end and its marks in hex. Comparing the whole
    // string therefore also catches a gap, a leftover split or a wrong order that single lookups
    // would miss.
    std::string out;
    char buf[48];
    for (const java_map_range* r : java_map_ranges(m)) {
        // The longest item is a space, three numbers of 8 hex digits, two separators and the
        // terminating zero, 28 bytes, so 48 is enough.
        std::snprintf(buf, sizeof buf, "%s%x-%x:%x", out.empty() ? "" : " ", r->start.offset, r->end.offset,
                      r->flags);
        out += buf;
    }
    return out;
}

java_address data(uint32_t offset) { return {offset, 0x21100000u}; }

// The order in SetUp matters: the reset builds its single range up to max_address, so the limit
// must be set first. debug_on must be nonzero, or the queries ignore the marks.
struct java_map_test : testing::Test {
    java_state j;
    void SetUp() override {
        j.map.max_address = 0xFFFFFFFFu;
        java_map_reset(j.map);
        j.debug_on = 1;
    }
    // The last two arguments are the marks to change and their new values. Passing the mark twice
    // sets it, passing 0 clears it, and marks outside the mask stay.
    void set(uint32_t first, uint32_t last, uint32_t mark) { java_map_change(j.map, first, last, mark, mark); }
    void clear(uint32_t first, uint32_t last, uint32_t mark) { java_map_change(j.map, first, last, mark, 0); }
};

TEST_F(java_map_test, ResetIsOneUnmarkedRange) {
    EXPECT_EQ(shape(j.map), "0-ffffffff:0");
    EXPECT_FALSE(j.map.any_vm || j.map.any_vmstop || j.map.any_bytecode);
}

TEST_F(java_map_test, NeighboursWithEqualMarksMerge) {
    set(0x1000, 0x1fff, jmk_vm);
    set(0x2000, 0x2fff, jmk_vm);
    EXPECT_EQ(shape(j.map), "0-fff:0 1000-2fff:1 3000-ffffffff:0");
    EXPECT_TRUE(j.map.any_vm);

    // A dispatch point inside splits the range in three, and clearing it
    // merges them back.
    set(0x1800, 0x1800, jmk_vmstop);
    // 3 is the machine mark 1 plus the dispatch mark 2, on a range of a single address.
    EXPECT_EQ(shape(j.map), "0-fff:0 1000-17ff:1 1800-1800:3 1801-2fff:1 3000-ffffffff:0");
    EXPECT_TRUE(j.map.any_vmstop);
    clear(0x1800, 0x1800, jmk_vmstop);
    EXPECT_EQ(shape(j.map), "0-fff:0 1000-2fff:1 3000-ffffffff:0");
    EXPECT_FALSE(j.map.any_vmstop);

    // A change that overlaps two ranges splits both ends.
    set(0x0800, 0x27ff, jmk_bytecode);
    // 0x0800 cuts the unmarked range and 0x27ff the machine range. The new mark is added to what
    // is there: 0 becomes 4, and 1 becomes 5.
    EXPECT_EQ(shape(j.map), "0-7ff:0 800-fff:4 1000-27ff:5 2800-2fff:1 3000-ffffffff:0");
}

TEST_F(java_map_test, DispatchPointsBringTheirMachine) {
    set(0x5000, 0x5000, jmk_vmstop);
    EXPECT_EQ(shape(j.map), "0-4fff:0 5000-5000:3 5001-ffffffff:0") << "VMSTOP outside the machine marks it VM";
    clear(0x4000, 0x6000, jmk_vm);
    EXPECT_EQ(shape(j.map), "0-4fff:0 5000-5000:3 5001-ffffffff:0") << "NoVM leaves a VMSTOP address VM";
}

TEST_F(java_map_test, InstructionPointerOnlyOnTheMachine) {
    set(0x1000, 0x1fff, jmk_vm);
    java_ip_location ip{jip_register, 3, {}};
    // The request reaches past the machine range on both sides, but only 1000-1fff takes the mark,
    // giving 0x10 + 1 = 11.
    java_map_change(j.map, 0x0800, 0x27ff, jmk_ip, jmk_ip, ip);
    EXPECT_EQ(shape(j.map), "0-fff:0 1000-1fff:11 2000-ffffffff:0");
    for (const java_map_range* r : java_map_ranges(j.map)) {
        EXPECT_EQ(r->ip.kind, (r->flags & jmk_ip) ? jip_register : jip_none);
        if (r->flags & jmk_ip) EXPECT_EQ(r->ip.reg, 3);
    }
    // Another location keeps the ranges apart.
    java_ip_location frame{jip_frame, 1, {0x10, 0}};
    // Both halves now show flags 11, so the split remains only because merging also compares the
    // locations.
    java_map_change(j.map, 0x1800, 0x1fff, jmk_ip, jmk_ip, frame);
    EXPECT_EQ(shape(j.map), "0-fff:0 1000-17ff:11 1800-1fff:11 2000-ffffffff:0");
}

TEST_F(java_map_test, WholeSpaceWithoutArgument) {
    set(0, 0xFFFFFFFFu, jmk_bytecode);
    // The end is inclusive, as 0xFFFFFFFF + 1 would wrap to 0 in 32 bits.
    EXPECT_EQ(shape(j.map), "0-ffffffff:4");
    clear(0, 0xFFFFFFFFu, jmk_bytecode);
    EXPECT_EQ(shape(j.map), "0-ffffffff:0");
}

TEST_F(java_map_test, AddressesMaskedToTheSpace) {
    j.map.max_address = 0x00FFFFFFu;
    // A second reset is needed because SetUp built the range for the full 32-bit space.
    java_map_reset(j.map);
    set(0x7F001000, 0x7F001FFF, jmk_vm);
    EXPECT_EQ(shape(j.map), "0-fff:0 1000-1fff:1 2000-ffffff:0");
    // Lookups are masked like changes: 0x55001800 & 0x00FFFFFF is 0x1800, inside the range.
    EXPECT_TRUE(java_is_vm_address(j, data(0x55001800)));
}

TEST_F(java_map_test, QueriesByClassAndSwitch) {
    set(0x1000, 0x1fff, jmk_vm);
    set(0x4000, 0x4fff, jmk_bytecode);
    EXPECT_TRUE(java_is_vm_address(j, data(0x1234)));
    EXPECT_FALSE(java_is_vm_address(j, data(0x2000)));
    EXPECT_TRUE(java_is_bytecode_address(j, data(0x4000)));
    EXPECT_TRUE(java_is_bytecode_address(j, {0x4fff, 0x11100000u}));
    EXPECT_FALSE(java_is_bytecode_address(j, data(0x5000)));

    // Classes the map never applies to.
    for (uint32_t word : {0x00010000u, 0x00020000u, 0x00810000u, 0x40820000u, 0x008C0000u, 0x00040000u,
                          0x00050000u, 0x000D0000u}) {
        // Both offsets lie in marked ranges, so only the class word can make these answers false.
        EXPECT_FALSE(java_is_vm_address(j, {0x1234, word})) << std::hex << word;
        EXPECT_FALSE(java_is_bytecode_address(j, {0x4010, word})) << std::hex << word;
    }

    // Off: only the Java class counts as byte code.
    j.debug_on = 0;
    EXPECT_FALSE(java_is_vm_address(j, data(0x1234)));
    EXPECT_FALSE(java_is_bytecode_address(j, data(0x4000)));
    // 0x9000 has no mark, so the answer comes from the class alone.
    EXPECT_TRUE(java_is_bytecode_address(j, {0x9000, java_class_bytecode}));
}

TEST_F(java_map_test, LookupCacheFollowsChanges) {
    set(0x1000, 0x1fff, jmk_vm);
    // This lookup has to come before the clear, so that a range is cached when the map changes.
    EXPECT_TRUE(java_is_vm_address(j, data(0x1800)));
    clear(0x1000, 0x1fff, jmk_vm);
    EXPECT_FALSE(java_is_vm_address(j, data(0x1800))) << "the cached range is gone";
    const java_map_range* r = nullptr;
    // Flags of 0 have two meanings, told apart by the range pointer: an unmarked range is returned
    // here, while a class outside the map gives null.
    EXPECT_EQ(java_map_lookup(j.map, data(0x1800), &r), 0u);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->end.offset, 0xFFFFFFFFu);
    EXPECT_EQ(java_map_lookup(j.map, {0x1800, 0x00010000u}, &r), 0u);
    EXPECT_EQ(r, nullptr);
}

TEST_F(java_map_test, MapFromAddressAttributes) {
    const uint32_t other = 0x434F4445u;  // "CODE"
    // An entry holds up to the address before the next one, here 0x17fff, and the last entry runs
    // to the end of the space.
    java_map_load_attributes(j.map, {{0x10000, java_attribute_java}, {0x18000, other}});
    EXPECT_EQ(shape(j.map), "0-ffff:0 10000-17fff:4 18000-ffffffff:0");
    java_map_load_attributes(j.map, {{0x10000, java_attribute_java}, {0x14000, java_attribute_java}, {0x18000, other}});
    EXPECT_EQ(shape(j.map), "0-ffff:0 10000-17fff:4 18000-ffffffff:0") << "two JAVA entries: one range";
    java_map_load_attributes(j.map, {{0, java_attribute_java}});
    EXPECT_EQ(shape(j.map), "0-ffffffff:4");
    // Each load replaces the byte-code marks of the one before, so an empty list clears them.
    java_map_load_attributes(j.map, {});
    EXPECT_EQ(shape(j.map), "0-ffffffff:0");
}

}  // namespace
}  // namespace ksx::test
