// The symbol browser's search and completion logic: the command line a
// chosen name completes, the typed search over the cross-compiled
// fixture's symbols (against a plain lower-case comparison), and the texts
// that name completion leaves alone.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "symbols/name_lookup.h"
#include "symbols/symbol_browser.h"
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
