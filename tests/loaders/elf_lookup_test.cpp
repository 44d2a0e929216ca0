// The lookups by address of tests/symbols/symdb_outside_test.cpp once more,
// on the same fixture program brought in by the ELF loader instead of the
// feeder: functions against addr2line -f, nearest symbols against nm, the
// symbolic form against gdb-multiarch's "info symbol", lines against
// addr2line.
#include "loaders/loader_fixture.h"
#include "symbols/outside_checks.h"

namespace ksx::test {
namespace {

using namespace outside;

struct elf_lookup : loader_test {
    uint32_t text_start = 0, text_end = 0;
    std::string elf() const { return fixture_dir() + "/fixture.elf"; }
    void load_fixture() {
        ASSERT_EQ(load_elf(elf()), "");
        // The load driver's last step: the program finished and sorted.
        symdb_set_sorting(*st, true);
        symdb_finish_load(*st);
        for (const elf_section_row& s : readelf_sections(elf()))
            if (s.name == ".text") {
                text_start = s.address;
                text_end = s.address + s.size - 1;
            }
        ASSERT_LT(text_start, text_end);
    }
};

TEST_F(elf_lookup, FunctionsAgreeWithAddr2line) {
    KSX_NEED_FIXTURE();
    load_fixture();
    // Functions come from the debug information, which only the fixture's
    // own module has: addresses inside its functions, each answered.
    uint32_t first = 0xFFFFFFFFu, last = 0;
    for (const nm_row& r : nm_symbols(elf()))
        if ((r.name == "twice" || r.name == "main") && r.sized) {
            first = std::min(first, r.value);
            last = std::max(last, r.value + r.size - 1);
        }
    ASSERT_LT(first, last);
    functions_agree_with_addr2line(*st, random_words(first, last, 35), 100);
}

TEST_F(elf_lookup, NearestSymbolAgreesWithNm) {
    KSX_NEED_FIXTURE();
    load_fixture();
    nearest_symbol_agrees_with_nm(*st, text_start, text_end);
}

TEST_F(elf_lookup, SymbolicAddressesAgreeWithGdb) {
    KSX_NEED_FIXTURE();
    if (!have_gdb()) GTEST_SKIP() << "gdb-multiarch not available";
    load_fixture();
    symbolic_addresses_agree_with_gdb(*st, text_start, text_end, 1000);
}

TEST_F(elf_lookup, LinesAgreeWithAddr2line) {
    KSX_NEED_FIXTURE();
    load_fixture();
    // The ELF loader keeps the statement rows of the line program; the
    // rows whose address only non-statement rows have are left out.
    std::string dump;
    run_tool("powerpc-linux-gnu-readelf --debug-dump=decodedline '" + elf() + "'", &dump);
    std::map<uint32_t, bool> statement_at;
    std::istringstream in(dump);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::vector<std::string> w;
        for (std::string t; f >> t;) w.push_back(t);
        if (w.size() < 3 || w[2].rfind("0x", 0) != 0) continue;
        statement_at[uint32_t(std::stoul(w[2], nullptr, 16))] |= w.back() == "x";
    }
    testing_support::feed_program rows = testing_support::read_feed_file(fixture_dir() + "/fixture.rows").at(0);
    std::erase_if(rows.lines, [&](const testing_support::feed_row& r) { return !statement_at[r.hex(2)]; });
    // The fixture's own module has few statement rows with an address to
    // themselves (the C library has no line information).
    lines_agree_with_addr2line(*st, rows, 2);
}

}  // namespace
}  // namespace ksx::test
