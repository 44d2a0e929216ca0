// What the assembled system gives the symbol database: the state line's
// program-counter text built again once lookups are forgotten, and the
// prefetch-safe part of Y.PRANGE from SETUP.PreFetch.
#include <gtest/gtest.h>

#include "app/system_record.h"
#include "core/core_fixture.h"
#include "debug/address_classes.h"
#include "debug/register_file.h"
#include "debug/state_line.h"
#include "support/symbol_feeder.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symtext.h"

namespace ksx::test {
namespace {

constexpr uint32_t P = 0x11100000;

struct system_symbols_test : core_test {
    system_record& s = system_state();
    void SetUp() override {
        core_test::SetUp();
        system_record_reset();
        system_install_services(s);
        register_file& r = s.debugger.registers;
        r.words[regw::valid] = 1;
        r.words[regw::pc] = 0x1000;
        r.words[regw::program_class] = P;
    }
    void TearDown() override {
        system_record_reset();
        core_test::TearDown();
    }
    void feed(const char* rows) {
        testing_support::feed_program_rows(s.symbols, testing_support::read_feed_rows(rows).at(0));
    }
};

TEST_F(system_symbols_test, StateLineNamesTheSymbolLoadedAtThePcAfterTheTextWasBuilt) {
    debugger_state& d = s.debugger;
    const std::string before = state_line_address(d, d.device.line);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before.find("start"), std::string::npos) << before;
    // Loading resets the lookup caches: the cached text of the same PC goes.
    feed("program\tp\tp.elf\n"
         "module\tm\t1000\t1fff\n"
         "symbol\tstart\t1000\t10ff\tF\t1\tm\n");
    EXPECT_EQ(state_line_address(d, d.device.line), before + "  start");
    symdb_reset_lookup_caches(s.symbols);
    EXPECT_FALSE(d.device.line.valid);
}

TEST_F(system_symbols_test, CodeCompressionOffsetsAreTheDisassemblersNoCacheText) {
    // Offsets in the code-compression class come from the disassembler's
    // decode cache; without one it answers "xi".
    char out[32];
    EXPECT_EQ(format_symbol_offset(s.symbols, out, 0x1000, 0x1008, class_cp), 2);
    EXPECT_STREQ(out, "xi");
    EXPECT_EQ(format_symbol_offset(s.symbols, out, 0x1000, 0x1008, P), 3);
    EXPECT_STREQ(out, "0x8");
}

TEST_F(system_symbols_test, PrefetchSettingsComeFromSetup) {
    EXPECT_EQ(s.symbols.services.prefetch_alignment(), 1);
    EXPECT_EQ(s.symbols.services.prefetch_size(), 0u);
    s.debugger.setup.prefetch = 8;
    s.debugger.setup.alignment = 4;
    EXPECT_EQ(s.symbols.services.prefetch_alignment(), 4);
    EXPECT_EQ(s.symbols.services.prefetch_size(), 8u);
}

}  // namespace
}  // namespace ksx::test
