// A user break during Data.LOAD, typed on a recording target: the break key
// arrives through the screen between two blocks; the load says
// "interrupted", writes no result line and leaves no program of its own,
// while a program kept by NOCLEAR stays.
#include <fstream>

#include "data/data_command_fixture.h"
#include "data/data_load.h"
#include "loaders/load_job.h"
#include "symbols/symbols_fixture.h"

namespace ksx::test {
namespace {

struct load_break_test : data_command_test {
    load_job job;
    std::unique_ptr<symdb_state> symbols;
    scratch_dir dir;
    void SetUp() override {
        data_command_test::SetUp();
        symbols = make_symdb();
        st.load = &job;
        st.symbols = symbols.get();
        job.symbols = symbols.get();
    }
    void TearDown() override {
        st.load = nullptr;
        st.symbols = nullptr;
        data_command_test::TearDown();
        symbols.reset();
    }
    // A file of n bytes counting up.
    std::string file(const std::string& name, uint32_t n) {
        std::ofstream f(dir / name, std::ios::binary);
        for (uint32_t i = 0; i < n; ++i) f.put(char(i * 7 + 1));
        return dir / name;
    }
    std::vector<std::string> program_names() const {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < symbols->programs.count; ++i)
            out.emplace_back(symbols->programs.items[i]->name, symbols->programs.items[i]->name_length);
        return out;
    }
    size_t writes_in(uint32_t from, uint32_t to) const {
        size_t n = 0;
        for (const write_seen& w : target.writes)
            if (w.address >= from && w.address <= to) n += w.bytes.size();
        return n;
    }
    void press_break() {
        scripted_screen::pending = {item_user_break};
        fake_clock::now += 1000;
    }
};

TEST_F(load_break_test, ABreakBetweenBlocksIsInterruptedAndLeavesNoProgram) {
    // Three blocks of the link's transfer size.
    const std::string big = file("big.bin", 3 * link_transfer_max);
    const std::string small = file("small.bin", 64);

    ASSERT_EQ(run(("Data.LOAD.Binary " + small + " 0x100").c_str()), "");
    ASSERT_EQ(program_names(), std::vector<std::string>{"small"});
    EXPECT_EQ(shown.back(), "file '" + small + "' (Binary) loaded.");

    // Without NOCLEAR the symbols are cleared first; the break then leaves
    // no program at all.
    press_break();
    size_t from = shown.size();
    EXPECT_EQ(run(("Data.LOAD.Binary " + big + " 0x1000").c_str()), "");
    std::vector<std::string> lines = shown_since(from);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "interrupted"), lines.end());
    for (const std::string& l : lines) EXPECT_EQ(l.find("loaded"), std::string::npos) << l;
    EXPECT_EQ(program_names(), std::vector<std::string>{});
    EXPECT_EQ(symbols->build.current, nullptr);
    // One block was written before the break was seen, nothing after it.
    EXPECT_EQ(writes_in(0x1000, 0xFFFF), size_t(link_transfer_max));
    EXPECT_EQ(scripted_screen::pending, std::vector<uint16_t>{});

    // With NOCLEAR the earlier program stays, the interrupted one goes.
    ASSERT_EQ(run(("Data.LOAD.Binary " + small + " 0x100").c_str()), "");
    press_break();
    from = shown.size();
    EXPECT_EQ(run(("Data.LOAD.Binary " + big + " 0x1000 /NOCLEAR").c_str()), "");
    lines = shown_since(from);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "interrupted"), lines.end());
    EXPECT_EQ(program_names(), std::vector<std::string>{"small"});

    // Without a break the same load completes.
    from = shown.size();
    EXPECT_EQ(run(("Data.LOAD.Binary " + big + " 0x1000 /NOCLEAR").c_str()), "");
    EXPECT_EQ(shown.back(), "file '" + big + "' (Binary) loaded.");
    EXPECT_EQ(program_names(), (std::vector<std::string>{"small", "big"}));
    EXPECT_EQ(writes_in(0x1000, 0xFFFF), size_t(3 * link_transfer_max));
}

}  // namespace
}  // namespace ksx::test
