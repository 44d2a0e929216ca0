// Lookups by address against the cross tools on the fixture program fed
// from its rows (tools/elf_fixture.py); tests/loaders runs the same checks
// after Data.LOAD.Elf of the program.
#include "symbols/outside_checks.h"

namespace ksx::test {
namespace {

using namespace outside;

struct loaded {
    std::unique_ptr<symdb_state> st = make_symdb();
    testing_support::feed_program rows;
    uint32_t text_start = 0, text_end = 0;
    explicit loaded(int line_options = 0) {
        rows = testing_support::read_feed_file(fixture_dir() + "/fixture.rows").at(0);
        testing_support::feed_options o;
        o.line_options = line_options;
        testing_support::feed_program_rows(*st, rows, o);
        for (const auto& s : rows.sections)
            if (s.f[1] == ".text") {
                text_start = s.hex(2);
                text_end = s.hex(3);
            }
    }
};

TEST(SymdbOutside, FunctionsAgreeWithAddr2line) {
    KSX_NEED_FIXTURE();
    loaded l;
    ASSERT_LT(l.text_start, l.text_end);
    // Padding between functions is all addr2line answers that we do not.
    functions_agree_with_addr2line(*l.st, random_words(l.text_start, l.text_end, 35), 90);
}

TEST(SymdbOutside, NearestSymbolAgreesWithNm) {
    KSX_NEED_FIXTURE();
    loaded l;
    nearest_symbol_agrees_with_nm(*l.st, l.text_start, l.text_end);
}

TEST(SymdbOutside, SymbolicAddressesAgreeWithGdb) {
    KSX_NEED_FIXTURE();
    if (!have_gdb()) GTEST_SKIP() << "gdb-multiarch not available";
    loaded l;
    symbolic_addresses_agree_with_gdb(*l.st, l.text_start, l.text_end, 1000);
}

TEST(SymdbOutside, LinesAgreeWithAddr2line) {
    KSX_NEED_FIXTURE();
    // Several records of one line are kept (as the ELF loader asks), so
    // that every address keeps the line the debug information gives it.
    loaded l(line_opt_multi);
    lines_agree_with_addr2line(*l.st, l.rows, 6);
}

}  // namespace
}  // namespace ksx::test
