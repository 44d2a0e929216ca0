// The APU module against a unit library of the test's own, registered
// through the service table the way a loaded library does: memory
// classes, breakpoints planted into and restored from the unit's memory,
// fills in pieces, the state text and the run-control errors.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpuviews/apu/apu_commands.h"
#include "cpuviews/apu/apu_unit.h"

namespace ksx::test {
namespace {

// The unit: 4 KiB of memory, a state and a record of the writes.
struct fake_unit {
    std::vector<uint8_t> memory = std::vector<uint8_t>(0x1000, 0);
    int state = 0;
    uint32_t pc = 0;
    char text[16] = {};
    std::vector<std::pair<uint32_t, uint32_t>> writes;  // offset, length
    std::vector<int> write_widths;
    int fail_write_at = -1;
    int go_calls = 0, step_calls = 0;
};
fake_unit* g_fake = nullptr;

int state_entry(const apu_service_table*, apu_request* r, apu_word) {
    r->word[1] = apu_word(g_fake->pc);
    r->word[2] = g_fake->state;
    std::strcpy(reinterpret_cast<char*>(r->word[3]), g_fake->text);
    return 1;
}
int read_entry(const apu_service_table*, apu_request* r, apu_word) {
    const uint32_t a = uint32_t(r->word[1]), n = uint32_t(r->word[3]);
    if (a + n > g_fake->memory.size()) return 16;
    std::memcpy(reinterpret_cast<void*>(r->word[5]), g_fake->memory.data() + a, n);
    return 1;
}
int write_entry(const apu_service_table*, apu_request* r, apu_word) {
    const uint32_t a = uint32_t(r->word[1]), n = uint32_t(r->word[3]);
    if (int(a) == g_fake->fail_write_at || a + n > g_fake->memory.size()) return 16;
    std::memcpy(g_fake->memory.data() + a, reinterpret_cast<const void*>(r->word[5]), n);
    g_fake->writes.push_back({a, n});
    g_fake->write_widths.push_back(int(r->word[4]));
    return 1;
}
int step_entry(const apu_service_table*, apu_request*, apu_word) {
    ++g_fake->step_calls;
    g_fake->pc += 4;
    return 1;
}
int go_entry(const apu_service_table*, apu_request*, apu_word) {
    ++g_fake->go_calls;
    g_fake->state = 1;
    return 1;
}
int map_entry(const apu_service_table*, apu_request* r, apu_word) {
    r->word[2] = 1;
    return 1;
}

struct apu_fixture : ::testing::Test {
    fake_unit fake;
    apu_unit u;
    const uint8_t code[4] = {0xBB, 0xBB, 0xBB, 0xBB};
    void SetUp() override {
        g_fake = &fake;
        apu_make_current(&u);
        const apu_service_table& s = apu_services();
        s.define_memory_class(0, "P", 4, 4);
        s.define_memory_class(1, "D", 1, 1);
        s.breakpoint_code(4, code);
        s.register_state(state_entry, 0);
        s.register_read(read_entry, 0);
        s.register_write(write_entry, 0);
        s.register_step(step_entry, 0);
        s.register_go(go_entry, 0);
        for (size_t i = 0; i < fake.memory.size(); ++i) fake.memory[i] = uint8_t(i);
    }
    void TearDown() override { apu_make_current(nullptr); }
    static address_value at(uint32_t offset, uint32_t cls = apu_program_class) {
        address_value a{};
        a.offset = offset;
        a.mode = cls;
        return a;
    }
};

TEST_F(apu_fixture, MemoryClassesAndAddresses) {
    const apu_service_table& s = apu_services();
    EXPECT_EQ(s.register_map(map_entry, 0), 27);
    s.define_memory_class(16, "X", 8, 8);  // ignored
    s.define_memory_class(2, "D", 2, 2);   // same class word as index 1: the first counts
    EXPECT_EQ(apu_class_index(u, apu_data_class), 1);
    EXPECT_EQ(apu_class_unit_size(u, apu_data_class), 1);
    EXPECT_EQ(apu_class_unit_size(u, apu_program_class), 4);
    EXPECT_EQ(apu_class_unit_size(u, 0x31100000), 1);  // no such class
    EXPECT_EQ(u.program_class_index, 0);
    // A "PX" class is data, not program.
    s.define_memory_class(3, "PX", 2, 2);
    EXPECT_EQ(u.classes[3].class_word, apu_data_class);

    u.classes[1].unit_size = 4;
    EXPECT_EQ(apu_print_address(u, at(0x100, apu_data_class)), "D:00000040");
    EXPECT_EQ(apu_print_address(u, at(0x100)), "P:00000040");
    EXPECT_EQ(apu_print_range(u, at(0x100), 0x10F), "P:00000040--P:00000043");
    EXPECT_FALSE(s.breakpoint_code(21, fake.memory.data()));
    EXPECT_EQ(u.breakpoint_code.size(), 4u);
}

TEST_F(apu_fixture, FillGoesInPiecesOfWholePatterns) {
    fake.memory.assign(0x4000, 0);
    const uint8_t pattern[3] = {1, 2, 3};
    ASSERT_EQ(apu_fill_memory(u, at(0, apu_data_class), 9999, 3, 1, pattern), 1);
    const std::vector<std::pair<uint32_t, uint32_t>> pieces = {{0, 4095}, {4095, 4095}, {8190, 1809}, {9999, 1}};
    EXPECT_EQ(fake.writes, pieces);
    EXPECT_EQ(fake.memory[9999], 1);  // the last piece is the pattern's first byte
    EXPECT_EQ(fake.memory[8190], 1);
    EXPECT_EQ(fake.memory[8192], 3);
    EXPECT_EQ(fake.memory[10000], 0);

    // A piece that is no whole number of units goes with width 0.
    fake.writes.clear();
    fake.write_widths.clear();
    const uint8_t word[4] = {9, 9, 9, 9};
    ASSERT_EQ(apu_fill_memory(u, at(0x10, apu_data_class), 0x1F, 4, 4, word), 1);
    ASSERT_EQ(apu_fill_memory(u, at(0x21, apu_data_class), 0x28, 4, 4, word), 1);
    EXPECT_EQ(fake.write_widths, (std::vector<int>{4, 0}));

    // A failing write ends the fill with its code.
    fake.fail_write_at = 0x100;
    EXPECT_EQ(apu_fill_memory(u, at(0x100, apu_data_class), 0x1FF, 1, 1, word), apu_err_entry_failed);
}

TEST_F(apu_fixture, BreakpointsPlantRestoreAndMerge) {
    apu_breakpoint_add(u, at(0x40), at(0x40), 0);
    ASSERT_EQ(apu_breakpoints_commit(u), 1);
    EXPECT_EQ(fake.memory[0x40], 0xBB);
    EXPECT_EQ(fake.memory[0x43], 0xBB);
    // Set twice: one breakpoint, planted once.
    apu_breakpoint_add(u, at(0x40), at(0x40), 0);
    ASSERT_EQ(apu_breakpoints_commit(u), 1);
    EXPECT_EQ(apu_breakpoint_list(u).size(), 1u);
    EXPECT_EQ(fake.writes.size(), 1u);

    // A temporary breakpoint made permanent by a later Set.
    apu_breakpoint_add(u, at(0x80), at(0x80), apu_bp_temporary);
    ASSERT_EQ(apu_breakpoints_commit(u), 1);
    apu_breakpoint_add(u, at(0x80), at(0x80), 0);
    ASSERT_EQ(apu_breakpoints_commit(u), 1);
    ASSERT_EQ(apu_breakpoint_list(u).size(), 2u);
    EXPECT_EQ(apu_breakpoint_at(u, 0x80)->options & apu_bp_temporary, 0u);
    EXPECT_EQ(fake.memory[0x80], 0xBB);
    // Break.Init leaves it, Break.Delete without a range restores all.
    ASSERT_EQ(apu_breakpoints_delete(u, 0, 0xFFFFFFFFu, true), 1);
    EXPECT_EQ(apu_breakpoint_list(u).size(), 2u);
    ASSERT_EQ(apu_breakpoints_delete(u, 0, 0xFFFFFFFFu), 1);
    EXPECT_TRUE(apu_breakpoint_list(u).empty());
    for (uint32_t a : {0x40u, 0x43u, 0x80u, 0x83u}) EXPECT_EQ(fake.memory[a], uint8_t(a)) << a;

    // Break.RESet forgets without restoring.
    apu_breakpoint_add(u, at(0x20), at(0x20), 0);
    ASSERT_EQ(apu_breakpoints_commit(u), 1);
    apu_breakpoints_forget(u);
    EXPECT_TRUE(apu_breakpoint_list(u).empty());
    EXPECT_EQ(fake.memory[0x20], 0xBB);

    // A failing plant ends the commit with its code.
    fake.fail_write_at = 0x60;
    apu_breakpoint_add(u, at(0x60), at(0x60), 0);
    EXPECT_EQ(apu_breakpoints_commit(u), apu_err_entry_failed);

    // The click and toggle commands of the code list.
    EXPECT_EQ(apu_toggle_breakpoint_command(u, at(0x60)), "APU.B.D P:00000018");
    EXPECT_EQ(apu_toggle_breakpoint_command(u, at(0x64)), "APU.B.S P:00000019");
    EXPECT_EQ(apu_code_click_command(u, at(0x64)), "APU.G P:00000019");
    // The dump's breakpoint column: bytes under a program breakpoint.
    uint32_t words[8] = {};
    apu_breakpoint_marks(u, 0x5E, 8, words);
    EXPECT_EQ(words[1], 0u);
    EXPECT_EQ(words[2], 0x10001u);  // the breakpoint at 0x60 covers one byte
    EXPECT_EQ(words[3], 0u);
    char cell[11] = {};
    apu_breakpoint_cell(2, words, cell);
    EXPECT_STREQ(cell, "          ");
    apu_breakpoint_cell(4, words + 2, cell);
    EXPECT_STREQ(cell, "         P");
    // Go Till Here: on a breakpoint a plain Go runs to it.
    EXPECT_EQ(apu_go_till_command(u, at(0x60)), "APU.G");
    EXPECT_EQ(apu_go_till_command(u, at(0x64)), "APU.G P:00000019");
    EXPECT_EQ(apu_set_pc_command(u, at(0x64)), "APU.R.S PC P:00000019");
}

TEST_F(apu_fixture, GoFromABreakpointStepsFirstAndDropsTheTemporaryOne) {
    apu_breakpoint_add(u, at(0x10), at(0x10), 0);
    ASSERT_EQ(apu_breakpoints_commit(u), 1);
    fake.pc = 0x10;
    const address_value to = at(0x30);
    const apu_run_result r = apu_go(u, &to);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.key, nullptr);
    EXPECT_EQ(fake.step_calls, 1);
    EXPECT_EQ(fake.go_calls, 1);
    EXPECT_EQ(fake.memory[0x30], 0xBB);
    EXPECT_EQ(u.state, apu_running);
    EXPECT_STREQ(apu_go(u, nullptr).key, "#emu_apuisrun");
    EXPECT_STREQ(apu_step(u).key, "#emu_apuisrun");
    // The unit stops: the temporary breakpoint goes, its code comes back.
    fake.state = 0;
    apu_step_hook(u);
    EXPECT_EQ(u.run_kind, apu_run_none);
    EXPECT_EQ(fake.memory[0x30], 0x30);
    EXPECT_EQ(fake.memory[0x10], 0xBB);
    EXPECT_STREQ(apu_break_now(u).key, "#emu_apuisstop");
    fake.state = 2;
    EXPECT_STREQ(apu_step(u).key, "#emu_apuisidle");
    EXPECT_STREQ(apu_break_now(u).key, "#emu_apuisidle");
    // No break entry: emulator error 10.
    fake.state = 1;
    EXPECT_EQ(apu_break_now(u).code, apu_err_not_implemented);
}

TEST_F(apu_fixture, StateText) {
    const struct {
        int state;
        const char* library_text;
        const char* text;
        int colour;
    } cases[] = {
        {-1, "", "noaccess ", 3},
        {0, "", "stopped  ", 0},
        {1, "", "running  ", 2},
        {2, "", "idle     ", 0},
        {0, "halted", "halted   ", 0},
        {0, "\x01hidden", "stopped  ", 0},
        {1, "abcdefghijk", "abcdefghi", 2},
        {1, "ab\ncd", "ab       ", 2},
    };
    for (const auto& c : cases) {
        u.state = c.state;
        u.state_text = c.library_text;
        int colour = -1;
        EXPECT_EQ(apu_state_text(u, &colour), c.text) << c.library_text;
        EXPECT_EQ(colour, c.colour);
    }
}

TEST_F(apu_fixture, SymbolicAddressesThroughTheMapping) {
    const auto finder = [](const address_value& a, std::string* name, address_value* start) {
        if (a.offset < 0x100) return false;
        *name = "apu_main";
        *start = a;
        start->offset = 0x100;
        return true;
    };
    // Without a mapping entry nothing is written.
    EXPECT_EQ(apu_print_address_symbolic(u, at(0x104), 20, finder), "");
    apu_services().register_map(map_entry, 0);
    EXPECT_EQ(apu_print_address_symbolic(u, at(0x104), 16, finder), "apu_main+0x4    ");
    EXPECT_EQ(apu_print_address_symbolic(u, at(0x100), 8, finder), "apu_main");
    EXPECT_EQ(apu_print_address_symbolic(u, at(0x104), 8, finder), std::string("\x1d") + "ain+0x4");
    EXPECT_EQ(apu_print_address_symbolic(u, at(0x10), 16, finder), "");
    // The label: only at the symbol's start, cut with the mark before ":".
    EXPECT_EQ(apu_print_symbol(u, at(0x100), 10, finder), "apu_main:");
    EXPECT_EQ(apu_print_symbol(u, at(0x100), 8, finder), std::string("apu_ma\x1d:"));
    EXPECT_EQ(apu_print_symbol(u, at(0x104), 10, finder), "");
    EXPECT_EQ(apu_print_symbol(u, at(0x10), 10, finder), "");
    // The label shows the name as the host's demangling gives it.
    u.host.demangle = [](const std::string& name) { return name == "apu_main" ? std::string("run") : name; };
    EXPECT_EQ(apu_print_symbol(u, at(0x100), 10, finder), "run:");
}

TEST_F(apu_fixture, BreakpointListLinesHeaderAndStatus) {
    const auto finder = [](const address_value& a, std::string* name, address_value* start) {
        if (a.offset < 0x100) return false;
        *name = "apu_main";
        *start = a;
        start->offset = 0x100;
        return true;
    };
    apu_services().register_map(map_entry, 0);
    apu_breakpoint_add(u, at(0x104), at(0x104), 0);
    apu_breakpoint_add(u, at(0x40), at(0x4F), 0);
    ASSERT_EQ(apu_breakpoints_commit(u), 1);
    // "address" over the address column, which is as wide as a range and a
    // blank; the lines in address order, in units of the class (4 bytes).
    EXPECT_EQ(apu_breakpoint_list_header(), "address                types  ");
    const std::vector<std::string> l = apu_breakpoint_list_lines(u, finder);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0], "P:00000010--P:00000013  SOFT  P");
    EXPECT_EQ(l[1], "P:00000041              SOFT  P apu_main+0x4");
    EXPECT_EQ(l[1].find(" SOFT"), size_t(apu_address_column));
    // The status line: the address and the symbol there (none below 0x100).
    const std::vector<const apu_breakpoint*> b = apu_breakpoint_list(u);
    EXPECT_EQ(apu_breakpoint_status_text(u, *b[1], finder), "P:00000041  apu_main+0x4");
    EXPECT_EQ(apu_breakpoint_status_text(u, *b[0], finder), "P:00000010");
}

}  // namespace
}  // namespace ksx::test
