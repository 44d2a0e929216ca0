// The Register window on the simulator when the replay of recorded
// execution supplies the context: registers and MSR bits it does not know
// are left blank, the stack column goes when the stack pointer is not
// known, and every change of the supplied context (or of the CPU) lays the
// window out again, clearing what an earlier layout left.
#include <memory>
#include <string>

#include "cpuviews/register_images.h"
#include "cpuviews/register_window.h"
#include "cpuviews/vector_views.h"
#include "debug/debug_fixture.h"
#include "debug/register_file.h"
#include "debug/register_transfer.h"
#include "debug/sim_device_fixture.h"
#include "screen/window.h"
#include "screen/window_refresh.h"

namespace ksx::test {
namespace {

struct register_window_context : debug_test {
    std::unique_ptr<simul_instance> target = std::make_unique<simul_instance>();
    device_record* dev = nullptr;
    void* saved_state = nullptr;

    void SetUp() override {
        debug_test::SetUp();
        dev = sim_debugger_device_up(d, *target, saved_state, true);
        debugger_device_start();
    }
    void TearDown() override {
        dev->state = saved_state;
        sim_services_reset();
        debug_test::TearDown();
    }
    std::string run(const std::string& line) {
        msg_state().last_key.clear();
        cmd_execute(line.c_str());
        return msg_state().last_key;
    }
    static window_record* register_window() {
        for (window_record* w : windows().list)
            if (w->on_draw == register_window_draw) return w;
        return nullptr;
    }
    static void draw(window_record* w) {
        windows().current = w;
        win_draw_current();
    }
    // A cell of the panel: lines count below the window's fixed (title) lines.
    static window_cell& cell(window_record* w, int column, int line) {
        return w->cells[size_t(line + w->fixed_lines) * size_t(w->buf_width) + size_t(column)];
    }
    static std::string text(window_record* w, int column, int line, int n) {
        std::string t;
        for (int i = 0; i < n; ++i) t += char(cell(w, column + i, line) & 0xFF);
        return t;
    }
};

// The wide layout of an MPC750: R3's value in columns 5-13 of line 3, the
// EE cell at column 40 of line 16, the stack column at 64.
TEST_F(register_window_context, UnknownRegistersBitsAndStackShowBlank) {
    ASSERT_EQ(run("SYStem.CPU 750A2"), "");
    ASSERT_EQ(run("SYStem.Up"), "");
    reg_write_raise(d, 0, 1, 0xFFFFFFFFu, 0x2000);
    reg_write_raise(d, 0, 3, 0xFFFFFFFFu, 0x1234);
    reg_write_raise(d, 0, regw::msr, 0xFFFFFFFFu, 0x8000);
    ASSERT_EQ(run("WinPOS 0. 0. 80. 24."), "");
    ASSERT_EQ(run("Register.view"), "");
    window_record* w = register_window();
    ASSERT_NE(w, nullptr);
    draw(w);
    EXPECT_EQ(text(w, 5, 3, 9), "     1234");
    EXPECT_EQ(text(w, 40, 16, 1), "E");
    EXPECT_EQ(text(w, 64, 0, 3), "SP>");
    const std::string r4 = text(w, 5, 4, 9);

    // The replay knows everything but R3, the EE bit and the stack pointer.
    register_file validity;
    for (uint32_t& v : validity.words) v = 0xFFFFFFFFu;
    validity.words[3] = 0xFFFF0000u;
    validity.words[regw::msr] = ~0x8000u;
    validity.words[regw::stack_pointer] = 0;
    register_cts_context(d, &validity);
    EXPECT_TRUE(d.markers.cts);
    draw(w);
    EXPECT_EQ(text(w, 5, 3, 9), std::string(9, ' '));
    EXPECT_EQ(text(w, 5, 4, 9), r4);
    EXPECT_EQ(text(w, 40, 16, 1), " ");
    // The ME bit is known and clear.
    EXPECT_EQ(text(w, 61, 16, 1), "_");
    EXPECT_EQ(text(w, 64, 0, 12), std::string(12, ' '));

    // A known stack pointer brings the column back.
    validity.words[regw::stack_pointer] = 0xFFFFFFFFu;
    register_cts_context(d, &validity);
    draw(w);
    EXPECT_EQ(text(w, 64, 0, 3), "SP>");
    EXPECT_EQ(text(w, 5, 3, 9), std::string(9, ' '));

    // The live target again: every value shows.
    register_cts_context(d, nullptr);
    EXPECT_FALSE(d.markers.cts);
    draw(w);
    EXPECT_EQ(text(w, 5, 3, 9), "     1234");
    EXPECT_EQ(text(w, 40, 16, 1), "E");
}

// A draw writes only its own cells; a new layout generation (the replay's
// context; the CPU selection bumps it too) clears the window first.
TEST_F(register_window_context, NewGenerationClearsWhatEarlierLayoutsLeft) {
    ASSERT_EQ(run("SYStem.CPU 750A2"), "");
    ASSERT_EQ(run("SYStem.Up"), "");
    ASSERT_EQ(run("WinPOS 0. 0. 80. 24."), "");
    ASSERT_EQ(run("Register.view"), "");
    window_record* w = register_window();
    ASSERT_NE(w, nullptr);
    draw(w);
    // A cell no element of the layout covers, as a wider stack entry of
    // an earlier draw would leave it.
    cell(w, 76, 5) = 'x';
    draw(w);
    EXPECT_EQ(text(w, 76, 5, 1), "x");
    register_views_generation_bump();
    draw(w);
    EXPECT_EQ(text(w, 76, 5, 1), " ");
    // The replay's context comes and goes: laid out again each time.
    cell(w, 76, 5) = 'x';
    register_file validity;
    register_cts_context(d, &validity);
    draw(w);
    EXPECT_EQ(text(w, 76, 5, 1), " ");
    cell(w, 76, 5) = 'x';
    register_cts_context(d, nullptr);
    draw(w);
    EXPECT_EQ(text(w, 76, 5, 1), " ");
}

// What the CPU selection does for the unit windows (vector_commands_update)
// sets their modes: AltiVec 15/10, SPE 51/34; one window shows the part
// its mode selects.
TEST_F(register_window_context, UnitWindowModesFollowTheCpu) {
    ASSERT_EQ(run("SYStem.CPU MPC7400"), "");
    ASSERT_EQ(run("SYStem.Up"), "");
    vector_commands_update(d);
    EXPECT_EQ(vector_modes_for(vector_unit_of(d)).full, 15u);
    EXPECT_EQ(vector_modes_for(vector_unit_of(d)).update, 10u);
    ASSERT_EQ(run("WinPOS 0. 0. 60. 36."), "");
    ASSERT_EQ(run("VPU.view"), "");
    window_record* w = nullptr;
    for (window_record* v : windows().list)
        if (v->content_width == 52) w = v;
    ASSERT_NE(w, nullptr);
    draw(w);
    EXPECT_EQ(text(w, 0, 3, 6), "VR3   ");
    ASSERT_EQ(run("SYStem.Down"), "");
    ASSERT_EQ(run("SYStem.CPU 8540"), "");
    ASSERT_EQ(run("SYStem.Up"), "");
    vector_commands_update(d);
    EXPECT_EQ(vector_modes_for(vector_unit_of(d)).full, 51u);
    EXPECT_EQ(vector_modes_for(vector_unit_of(d)).update, 34u);
    // The same window now shows the SPE part (its R3 line: the name and
    // 16 digits), the AltiVec part's longer lines cleared.
    draw(w);
    EXPECT_EQ(text(w, 0, 3, 6), "R3    ");
    EXPECT_EQ(text(w, 22, 3, 20), std::string(20, ' '));
}

}  // namespace
}  // namespace ksx::test
