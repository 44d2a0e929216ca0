// The symbol browser's search and completion logic: the command line a
// chosen name completes, the typed search over the cross-compiled
// fixture's symbols (against a plain lower-case comparison), and the texts
// that name completion leaves alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "debug/debugger_state.h"
#include "symbols/name_lookup.h"
#include "symbols/symbol_browser.h"
#include "symbols/symbol_info.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_records.h"
#include "symbols_fixture.h"

namespace ksx {
namespace {

using test::make_symdb;
using testing_support::feed_program_rows;

TEST(symbol_browser, CompletedCommandLine) {
    const struct {
        const char* line;
        int column;
        const char* completed;
    } cases[] = {
        {"Data.dump cou*", 10, "Data.dump counter"},                     // the last word
        {"Data.dump cou* /Byte", 10, "Data.dump counter /Byte"},         // up to the blank
        {"Data.dump\tcou*\t/Byte", 10, "Data.dump\tcounter\t/Byte"},     // up to a tab
        {"B.S ma*--0x100", 4, "B.S counter"},                            // the whole word, "--" included
        {"sYmbol.INFO *", 12, "sYmbol.INFO counter"},
        {"Data.dump ", 10, "Data.dump counter"},                         // at the end: appended
        {"Data.dump x*", 40, "Data.dump x*"},                            // outside the line: unchanged
        {"Data.dump x*", -1, "Data.dump x*"},
    };
    for (const auto& c : cases) EXPECT_EQ(browse_complete_line(c.line, c.column, "counter"), c.completed) << c.line;
}

TEST(symbol_browser, CompletionLeavesPlainNamesAlone) {
    auto st = make_symdb();
    // Without the choose flag only a name ending in "*" is browsed; an
    // empty text never is.
    EXPECT_EQ(complete_symbol_wildcard(*st, nullptr, "main", 4, 10, browse_symbols_all), 0);
    EXPECT_EQ(complete_symbol_wildcard(*st, nullptr, "ma*in", 5, 10, browse_symbols_all), 0);
    EXPECT_EQ(complete_symbol_wildcard(*st, nullptr, "", 0, 10, browse_symbols_all), 0);
    EXPECT_EQ(complete_symbol_wildcard(*st, nullptr, "", 0, 10, 0x82), 0);
}

// The first entry whose name begins with the text, case-insensitively, as
// a plain lower-case comparison finds it.
int reference_prefix(const std::vector<symdb_header*>& list, const std::string& typed) {
    auto lower = [](std::string t) {
        for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    const std::string want = lower(typed);
    for (size_t i = 0; i < list.size(); ++i)
        if (lower(std::string(list[i]->name, list[i]->name_length)).rfind(want, 0) == 0) return int(i);
    return -1;
}

TEST(symbol_browser, TypedSearchOverTheFixture) {
    KSX_NEED_FIXTURE();
    auto st = make_symdb();
    const auto programs = testing_support::read_feed_file(test::fixture_dir() + "/fixture.rows");
    feed_program_rows(*st, programs.at(0));
    st->demangle.enabled = false;
    for (const uint32_t kinds : {uint32_t(browse_symbols_all), uint32_t(browse_functions), uint32_t(browse_variables)}) {
        std::vector<std::string> levels;
        path_split split{};
        ASSERT_GE(browse_levels(*st, kinds, "*", levels, split), 1);
        const std::vector<symdb_header*> list = browse_collect(*st, kinds, levels, "");
        ASSERT_FALSE(list.empty());
        // Texts made from the names: their beginnings in both cases, and
        // texts nothing begins with.
        std::set<std::string> texts = {"zzzz_none", "~", "_", "m", "M"};
        for (size_t i = 0; i < list.size(); i += 7) {
            const std::string name(list[i]->name, list[i]->name_length);
            for (size_t n = 1; n <= 4 && n <= name.size(); ++n) {
                std::string t = name.substr(0, n);
                texts.insert(t);
                for (char& c : t) c = char(std::toupper(static_cast<unsigned char>(c)));
                texts.insert(t);
            }
        }
        int found = 0;
        for (const std::string& t : texts) {
            const int want = reference_prefix(list, t);
            EXPECT_EQ(browse_find_prefix(*st, list, t), want) << t << " kinds " << kinds;
            found += want >= 0;
        }
        EXPECT_GT(found, 4) << kinds;
    }
}

TEST(symbol_browser, KindsKeepTheScopesThatAreEntered) {
    KSX_NEED_FIXTURE();
    auto st = make_symdb();
    const auto programs = testing_support::read_feed_file(test::fixture_dir() + "/fixture.rows");
    feed_program_rows(*st, programs.at(0));
    std::vector<std::string> levels;
    path_split split{};
    ASSERT_EQ(browse_levels(*st, browse_functions, "", levels, split), 3);
    // The default levels list the modules (entered) and no variables.
    const std::vector<symdb_header*> functions = browse_collect(*st, browse_functions, levels, "");
    ASSERT_FALSE(functions.empty());
    for (const symdb_header* h : functions) {
        EXPECT_TRUE(h->kind == symk_function || browse_can_enter(browse_functions, *h)) << h->name;
        EXPECT_NE(h->kind, symk_variable) << h->name;
    }
    // Modules: two levels; a module is chosen there, not entered.
    ASSERT_EQ(browse_levels(*st, browse_modules, "", levels, split), 2);
    for (const symdb_header* h : browse_collect(*st, browse_modules, levels, ""))
        if (h->kind == symk_module) EXPECT_FALSE(browse_can_enter(browse_modules, *h)) << h->name;
    // A name search never enters a scope.
    symdb_header module{};
    module.kind = symk_module;
    EXPECT_TRUE(browse_can_enter(browse_symbols_all, module));
    EXPECT_FALSE(browse_can_enter(browse_symbols_all | 0x20, module));
}

}  // namespace
}  // namespace ksx

// --- the information window's address lines under an MMU ------------------------------

namespace ksx {
namespace {

using test::make_symdb;

// Pages of 0x800 bytes in C: map to A:0x2000 + page x 0x1000; page 5 maps
// onto itself (no translation); page 7 does not translate.
bool fake_mmu_on(debugger_state&) { return true; }
bool fake_mmu_off(debugger_state&) { return false; }
bool fake_translate(debugger_state&, address_value& a, uint32_t* length) {
    const uint32_t page = a.offset / 0x800, in_page = a.offset % 0x800;
    if (page == 7) return false;
    if (length) *length = std::min<uint32_t>(*length, 0x800 - in_page);
    if (page == 5) return true;
    a.offset = 0x2000 + page * 0x1000 + in_page;
    a.mode = 0x12000000;
    return true;
}

TEST(symbol_info, AddressLinesWithTranslations) {
    auto st = make_symdb();
    auto d = std::make_unique<debugger_state>();
    d->memory.services.mmu_on = fake_mmu_on;
    d->memory.services.mmu_translate = fake_translate;
    const uint32_t c = 0x11100000;
    const auto lines = [&](uint32_t start, uint32_t end) {
        return address_lines_with_translations(*st, d.get(), start, end, c);
    };
    // Within one page: the whole range translated, behind the range.
    std::vector<std::string> one = lines(0x810, 0x81F);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_NE(one[0].find("--0000081F   "), std::string::npos) << one[0];
    EXPECT_NE(one[0].find(":00003010--0000301F"), std::string::npos) << one[0];
    // An empty range: its start alone, without "...".
    one = lines(0x10, 0x0F);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].find("..."), std::string::npos) << one[0];
    EXPECT_NE(one[0].find(":00002010"), std::string::npos) << one[0];
    // Across four pages: the first translation's start and "...", the
    // others on lines of their own.
    const std::vector<std::string> four = lines(0x7F0, 0x1810);
    ASSERT_EQ(four.size(), 4u);
    EXPECT_NE(four[0].find(":000027F0..."), std::string::npos) << four[0];
    EXPECT_NE(four[1].find(":00003000   "), std::string::npos) << four[1];
    EXPECT_NE(four[2].find(":00004000   "), std::string::npos) << four[2];
    EXPECT_NE(four[3].find(":00005000   "), std::string::npos) << four[3];
    // A page mapped onto itself adds nothing; an untranslatable page ends
    // the walk.
    const std::vector<std::string> gaps = lines(0x2000, 0x3FFF);
    ASSERT_EQ(gaps.size(), 2u);
    EXPECT_NE(gaps[0].find(":00006000..."), std::string::npos) << gaps[0];
    EXPECT_NE(gaps[1].find(":00008000   "), std::string::npos) << gaps[1];
    // At most ten translations of a long range.
    EXPECT_EQ(lines(0x8000, 0xFFFF).size(), 10u);
    // Translation off, or no debugger: the range alone.
    d->memory.services.mmu_on = fake_mmu_off;
    EXPECT_EQ(lines(0x7F0, 0x1810).size(), 1u);
    EXPECT_EQ(address_lines_with_translations(*st, nullptr, 0x7F0, 0x1810, c).size(), 1u);
}

}  // namespace
}  // namespace ksx
