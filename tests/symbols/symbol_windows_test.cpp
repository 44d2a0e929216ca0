// The symbol windows' texts (click commands, scope and location columns)
// and sYmbol.ForEach, sYmbol.Browse, Y.COUNT and Y.MATCHES in
// kestrel-headless on symbols made by command.
#include <gtest/gtest.h>

#include <string>

#include "support/headless_script.h"
#include "support/scratch_dir.h"
#include "symbols/symbol_windows.h"
#include "symbols/symdb_records.h"

namespace ksx::test {
namespace {

TEST(symbol_windows, ClickCommandExpansion) {
    const struct {
        const char* command;
        const char* text;
        int marker;
    } cases[] = {
        {"Var.View", "Var.View main_v", 0},          // no marker: a blank and the name
        {"Data.dump *", "Data.dump  main_v", 0},     // marker last: a blank is added
        {"Break.Set * /Program", "Break.Set main_v /Program", 0},
        {"Var.View ?", "Var.View  main_v", 9},       // "?" is for editing
        {"Data.List *`", "Data.List \\\\prog\\mod\\main_v", 0},
        {"x*y*", "xmain_vy*", 0},                     // only the first marker
    };
    // The marker starts at -1, a value that no row expects, so the function must write it even
    // when the command has no question mark.
    for (const auto& c : cases) {
        int marker = -1;
        // The fourth row expects 9, the index of the question mark in the command: \"Var.View\"
        // takes 0 to 7 and the blank 8. A marker at the very end also gets an extra blank, hence
        // the two blanks before the name. With a backquote behind the star, the full path is
        // inserted instead of the name.
        EXPECT_EQ(expand_click_command(c.command, "main_v", "\\\\prog\\mod\\main_v", &marker), c.text) << c.command;
        EXPECT_EQ(marker, c.marker) << c.command;
    }
}

TEST(symbol_windows, ScopeAndLocationColumns) {
    symdb_header h{};
    h.kind = symk_variable;
    const struct {
        uint8_t flags;
        const char* scope;
        const char* location;
    } cases[] = {
        {symf_global | symf_memory, "global", "static  "},
        {symf_static | symf_memory, "module", "static  "},
        {symf_local | symf_register, "local ", "register"},
        {uint8_t(0x84 | symf_based), "param ", "stack   "},
        {uint8_t(symf_local | 0x60), "local ", "overlay "},
        {0, "?     ", "?       "},
    };
    // Both texts are padded to a fixed width, six characters for the scope and eight for the
    // location, including the question marks for flags of 0. Columns stay aligned only while the
    // functions return the blanks too.
    for (const auto& c : cases) {
        h.flags = c.flags;
        EXPECT_EQ(symbol_scope_text(h), c.scope) << int(c.flags);
        EXPECT_EQ(symbol_location_text(h), c.location) << int(c.flags);
    }
    // The flags are still 0 from the last row, which gave question marks for a variable. The
    // blanks here therefore come from the kind alone.
    h.kind = symk_module;
    EXPECT_EQ(symbol_scope_text(h), "      ");
    EXPECT_EQ(symbol_location_text(h), "        ");
}

TEST(symbol_windows, ForEachSelection) {
    symdb_header f{}, reg{}, mem{}, local_mem{};
    f.kind = symk_function;
    f.flags = symf_global | symf_memory;
    reg.kind = symk_variable;
    reg.flags = symf_local | symf_register;
    mem.kind = symk_variable;
    mem.flags = symf_global | symf_memory;
    local_mem.kind = symk_variable;
    // Despite its name this variable is module-static, not local. It differs from mem only in its
    // scope, so the last check isolates the global filter.
    local_mem.flags = symf_static | symf_memory;
    // An empty mask filters nothing, so even a register variable passes.
    EXPECT_TRUE(foreach_selects(0, reg));
    // /StaticVar skips register and stack variables.
    EXPECT_FALSE(foreach_selects(foreach_static_var, reg));
    EXPECT_TRUE(foreach_selects(foreach_static_var, mem));
    EXPECT_FALSE(foreach_selects(foreach_static_var, f));
    EXPECT_TRUE(foreach_selects(foreach_var, reg));
    EXPECT_TRUE(foreach_selects(foreach_function, f));
    // Kind and scope options combine as a conjunction: a variable must be of a chosen kind and
    // also global. Hence mem passes and local_mem fails with the same mask.
    EXPECT_TRUE(foreach_selects(foreach_var | foreach_global, mem));
    EXPECT_FALSE(foreach_selects(foreach_var | foreach_global, local_mem));
}

TEST(symbol_windows, ForEachBrowseAndCounts) {
    scratch_dir dir;
    // The script runs in one go and all its output comes back as one string, so the checks below
    // search that string. Inside a quoted command a doubled quote stands for one quote, and the
    // star is replaced by each symbol's name, giving lines such as \"sym alpha_f\".
    const std::string out = run_headless_script(dir.path,
                                                "sYmbol.NEW.Function alpha_f 0x1000--0x10FF\n"
                                                "sYmbol.NEW.Function alpha_g 0x1100--0x11FF\n"
                                                "sYmbol.NEW.Var alpha_v 0x2000\n"
                                                "sYmbol.NEW.Label beta 0x3000\n"
                                                "PRINT \"count \" Y.COUNT(\"alpha*\")\n"
                                                "sYmbol.ForEach \"PRINT \"\"sym *\"\"\" alpha*\n"
                                                "sYmbol.ForEach \"PRINT \"\"fn *\"\"\" alpha* /Function\n"
                                                "PRINT \"matches \" Y.MATCHES()\n"
                                                "sYmbol.ForEach \"PRINT \"\"x *\"\"\" nomatch*\n"
                                                "PRINT \"after\"\n"
                                                "WinPOS 0. 0. 90. 5.\n"
                                                "sYmbol.Browse.Function alpha*\n"
                                                "@dump\n"
                                                "ENDDO\n");
    // Three of the four symbols begin with alpha; beta must not be counted.
    EXPECT_NE(out.find("count 3"), std::string::npos) << out;
    for (const char* name : {"sym alpha_f", "sym alpha_g", "sym alpha_v", "fn alpha_f", "fn alpha_g"})
        EXPECT_NE(out.find(name), std::string::npos) << name << "\n" << out;
    // alpha_v matches the pattern but is a variable, so the run limited to functions must not
    // print it.
    EXPECT_EQ(out.find("fn alpha_v"), std::string::npos) << out;
    // The count before the kind options.
    EXPECT_NE(out.find("matches 3"), std::string::npos) << out;
    // The run with no match reports a message key. Its position is asserted to exist first,
    // because the next line compares it with the text printed by the command that follows.
    const size_t notfound = out.find("##sym_notfnd");
    ASSERT_NE(notfound, std::string::npos) << out;
    EXPECT_LT(notfound, out.find("after")) << out;
    // The function browser lists the functions with their kind and range.
    EXPECT_NE(out.find("alpha_f                   FUNCTION"), std::string::npos) << out;
    EXPECT_NE(out.find("alpha_g                   FUNCTION"), std::string::npos) << out;
    EXPECT_NE(out.find("C:00001100--000011FF"), std::string::npos) << out;
}

}  // namespace
}  // namespace ksx::test
