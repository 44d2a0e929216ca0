// Expressions of a loaded program in the program's own terms: the macros
// that Data.LOAD.Elf /MACRO reads from the -g3 fixture expand as gdb's
// `macro expand` expands them and evaluate to what gdb prints; copies of
// the fixture whose units say they are Pascal, Modula-2 or Ada are loaded
// beside the C one, chosen with sYmbol.LANGUAGE, and parsed with the
// Pascal-family grammar over the program's real symbols. Var.NEW's script
// variables serve the expressions of the script level that made them.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hll/hll_context.h"
#include "hll/hll_entry.h"
#include "loaders/loader_fixture.h"
#include "support/scratch_dir.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_files.h"

namespace ksx::test {
namespace {

std::string hllref() { return std::string("python3 '") + KESTREL_SOURCE_TREE + "/tools/hllref.py'"; }

std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// The fixture (vars.c at -g and -g3) and its copies in other languages
// (DWARF language codes: Pascal83 0x09, Modula2 0x0a, Ada83 0x03), built
// once.
struct language_programs {
    scratch_dir dir;
    std::string error;
    static language_programs& get() {
        static language_programs p;
        static bool done = false;
        if (!done) {
            done = true;
            if (run_tool("powerpc-linux-gnu-gcc --version") != 0) {
                p.error = "powerpc-linux-gnu-gcc not installed";
                return p;
            }
            const std::string vars = p.dir / "vars.elf";
            for (const std::string& step :
                 {hllref() + " build '" + p.dir.path + "'", hllref() + " relang '" + vars + "' '" + (p.dir / "pas.elf") + "' 0x09",
                  hllref() + " relang '" + vars + "' '" + (p.dir / "m2.elf") + "' 0x0a",
                  hllref() + " relang '" + vars + "' '" + (p.dir / "ada.elf") + "' 0x03"}) {
                std::string out;
                if (run_tool(step, &out) != 0) {
                    p.error = step + ": " + out;
                    break;
                }
            }
        }
        return p;
    }
};

#define NEED_LANGUAGE_PROGRAMS()                              \
    language_programs& progs = language_programs::get();      \
    if (!progs.error.empty()) GTEST_SKIP() << progs.error

// A script run by kestrel-headless in the fixtures' directory; its output.
std::string run_script(const language_programs& progs, const std::string& name, const std::string& script) {
    progs.dir.write(name, script);
    std::string out;
    run_tool("cd '" + progs.dir.path + "' && KSXSYS='" KESTREL_SOURCE_TREE "/share' KSXTMP='" + progs.dir.path +
                 "' timeout 300 '" KESTREL_HEADLESS_BIN "' --keys --input " + name,
             &out);
    return out;
}

// What the script printed after each marker "@@k" (lines joined by "|");
// "@@-" ends a row without starting one.
std::vector<std::string> answers_after_markers(const std::string& out, size_t count) {
    std::vector<std::string> answers(count);
    int current = -1;
    for (const std::string& l : text_lines(out)) {
        if (l.rfind("@@", 0) == 0) {
            current = l == "@@-" ? -1 : std::stoi(l.substr(2));
            continue;
        }
        if (current >= 0 && size_t(current) < count)
            answers[size_t(current)] += (answers[size_t(current)].empty() ? "" : "|") + l;
    }
    return answers;
}

// "KEY @P" of a Var.SHADOW answer with P counted from the expression's
// start ("B::Var.SHADOW " before it).
std::string shadow_answer(std::string got) {
    const int base = int(std::string("B::Var.SHADOW ").size());
    const size_t at = got.find(" @");
    if (at != std::string::npos) got = got.substr(0, at) + "@" + std::to_string(std::stoi(got.substr(at + 2)) - base);
    return got;
}

std::string without_blanks(const std::string& s) {
    std::string o;
    for (char c : s)
        if (c != ' ') o += c;
    return o;
}

// gdb's answer to each row: `tool` is "expand" or "prints-static".
std::map<std::string, std::string> gdb_answers(const language_programs& progs, const char* tool, const std::string& elf,
                                               const std::vector<std::string>& rows) {
    std::string list;
    for (const std::string& r : rows) list += r + "\n";
    progs.dir.write(std::string(tool) + ".txt", list);
    std::string out;
    EXPECT_EQ(run_tool(hllref() + " " + tool + " '" + elf + "' '" + (progs.dir / (std::string(tool) + ".txt")) + "'",
                       &out),
              0)
        << out;
    std::map<std::string, std::string> answers;
    for (const std::string& l : text_lines(out)) {
        const size_t t = l.find('\t');
        if (t != std::string::npos) answers[l.substr(0, t)] = l.substr(t + 1);
    }
    return answers;
}

// --- macros from the -g3 fixture ----------------------------------------------------------

struct hll_macro_load : loader_test {};

TEST_F(hll_macro_load, MacrosReadWithTheMacroOptionExpandAsGdbExpandsThem) {
    NEED_LANGUAGE_PROGRAMS();
    ASSERT_EQ(load_elf(progs.dir / "vars3.elf", [](load_job& j) { j.settings.macro = true; }), "");
    symdb_finish_load(*st);
    ASSERT_GT(st->tables.macros.count, 0u);
    auto h = std::make_unique<hll_state>();
    h->symbols = st.get();
    const std::vector<std::string> rows = {"MAX(counter, big)",      "SQ(counter)",       "TWICE(counter)",
                                           "SQ(SQ(big))",            "MAX(SQ(counter), LIMIT)", "table[LIMIT-1]",
                                           "stdin",                  "counter+1",         "MAX(MAX(1,2),SQ(LIMIT))",
                                           "TWICE(TWICE(counter))"};
    std::map<std::string, std::string> expected = gdb_answers(progs, "expand", progs.dir / "vars3.elf", rows);
    ASSERT_TRUE(hll_init_context(*h));
    for (const std::string& r : rows) {
        ASSERT_TRUE(expected.count(r)) << r;
        EXPECT_EQ(without_blanks(hll_expand_macros(*h, r.c_str())), without_blanks(expected[r])) << r;
    }
    hll_reset_context(*h);
}

TEST_F(hll_macro_load, WithoutTheMacroOptionNoMacrosAreRead) {
    NEED_LANGUAGE_PROGRAMS();
    ASSERT_EQ(load_elf(progs.dir / "vars3.elf"), "");
    symdb_finish_load(*st);
    EXPECT_EQ(st->tables.macros.count, 0u);
}

// Data.LOAD.Elf /MACRO in kestrel-headless: the macros take part in
// expressions (values equal to gdb's print of the same text on the file),
// their errors are marked, and sYmbol.NEW.MACRO adds to them.
TEST(HllMacroCommands, LoadedMacrosEvaluateAsGdbPrintsThem) {
    NEED_LANGUAGE_PROGRAMS();
    const std::vector<std::string> values = {"SQ(text[1])",        "MAX(text[0],LIMIT)", "TWICE(text[2])",
                                             "SQ(SQ(LIMIT))",      "MAX(SQ(text[0]),SQ(text[1]))",
                                             "MAX(text[LIMIT-6],text[1])"};
    struct shadow_row {
        const char* text;
        const char* expected;
    };
    // Before /MACRO the names are unknown symbols (silent in a parse);
    // after it they are macros.
    const shadow_row before[] = {{"SQ", ""}, {"MAX(1)", ""}};
    const shadow_row after[] = {
        {"SQ", "#hll_macexperr"},      // a function-like macro without arguments
        {"MAX(1)", "#hll_macexperr"},  // too few arguments
        {"SQ(1", "#hll_macexperr"},    // no closing parenthesis
        {"stdin", ""},                   // names itself: left as it is
        {"table[LIMIT-1]", ""},
        {"ANSWER(1)", "#hll_macexperr"},  // sYmbol.NEW.MACRO's, without parameters
        {"stdout", ""},
    };
    std::string script = "SYStem.Up\nData.LOAD.Elf vars3.elf\n";
    size_t k = 0;
    for (const shadow_row& r : before) script += "PRINT \"@@" + std::to_string(k++) + "\"\nVar.SHADOW " + r.text + "\n";
    script += "PRINT \"@@-\"\nData.LOAD.Elf vars3.elf /MACRO\nsYmbol.NEW.MACRO ANSWER() 42\n";
    script += "sYmbol.NEW.MACRO stdout stdout\n";
    for (const shadow_row& r : after) script += "PRINT \"@@" + std::to_string(k++) + "\"\nVar.SHADOW " + r.text + "\n";
    for (const std::string& v : values) script += "PRINT \"@@" + std::to_string(k++) + "\"\nPRINT V.VALUE(" + v + ")\n";
    const std::vector<std::string> own = {"ANSWER()+1"};
    for (const std::string& v : own) script += "PRINT \"@@" + std::to_string(k++) + "\"\nPRINT V.VALUE(" + v + ")\n";
    script += "PRINT \"@@-\"\n";
    const std::string out = run_script(progs, "macros.cmm", script);
    const std::vector<std::string> answers = answers_after_markers(out, k);

    size_t i = 0;
    for (const shadow_row& r : before) EXPECT_EQ(shadow_answer(answers[i++]), r.expected) << "before: " << r.text;
    for (const shadow_row& r : after) EXPECT_EQ(shadow_answer(answers[i++]), r.expected) << r.text << "\n" << out;
    std::map<std::string, std::string> gdb = gdb_answers(progs, "prints-static", progs.dir / "vars3.elf", values);
    for (const std::string& v : values) {
        ASSERT_TRUE(gdb.count(v)) << v;
        // gdb prints decimal (a char with its character after it); ours hex.
        const long long theirs = std::stoll(gdb[v]);
        EXPECT_EQ(std::stoull(answers[i++], nullptr, 16), static_cast<unsigned long long>(theirs)) << v << "\n" << out;
    }
    EXPECT_EQ(std::stoull(answers[i++], nullptr, 16), 43u) << out;
}

// --- the Pascal family on the fixture's symbols -----------------------------------------

TEST(HllLanguages, PascalFamilyCopiesChosenWithSymbolLanguage) {
    NEED_LANGUAGE_PROGRAMS();
    struct row {
        const char* text;
        const char* expected;  // "" silent, "KEY@offset"
    };
    // Var.SHADOW under each of the Pascal family's languages.
    const row pascal_rows[] = {
        {"counter", ""},
        {"counter:=5", ""},
        {"head^.next^.value", ""},
        {"list[1].at.x", ""},
        {"table[1,2]", ""},
        {"(counter = big AND flags)", ""},
        {"(counter IN [1, 3..5])", ""},
        {"INC(counter,2)", ""},
        {"DEC(counter)", ""},
        {"SIZE(point_t)", ""},
        {"counter#big", ""},
        {"17B", ""},
        {"101C", ""},
        {"0FFH", ""},
        {"'xy'", ""},
        {"1E5", "##hll_invdigit@3"},
        {"18B", "##hll_invdigit@3"},
        {"ORD(counter)", "##hll_syntax@3"},
        {"(counter := big := 1)", "##hll_syntax@18"},
        {"head->next", "##hll_syntax@6"},
        {"counter{", "##hll_syntax@8"},
        {"(counter:1)", "##hll_invchar@8"},
        {"'abc", "##hll_invccons@4"},
    };
    // Values of the fixture's initialised data read through the same
    // grammar ("hello" in text).
    const struct {
        const char* text;
        unsigned long long value;
    } value_rows[] = {
        {"text[0]", 0x68},
        {"SIZE(origin)", 8},
        {"SIZE(point_t)", 8},
        {"17B", 15},
        {"101C", 0x41},
        {"0FFH", 0xFF},
        {"((text[0] = 104) AND (text[1] = 101))", 1},
        // AND binds tighter than "=": text[0] = (104 AND text[1]) = 101.
        {"(text[0] = 104 AND text[1] = 101)", 0},
        {"(text[1] DIV 10)", 10},
        {"(text[1] MOD 10)", 1},
    };
    // The C copy again: C's own rules.
    const row c_rows[] = {
        {"17B", "##hll_invdigit@3"},
        {"counter#big", "##hll_invchar@7"},
        {"head->next", ""},
    };
    const char* languages[] = {"ELF", "ELF-M2", "ELF-ADA"};

    std::string script = "SYStem.Up\nData.LOAD.Elf vars.elf\n";
    for (const char* copy : {"pas.elf", "m2.elf", "ada.elf"})
        script += std::string("Data.LOAD.Elf ") + copy + " /NoClear /NoCODE\n";
    size_t k = 0;
    for (const char* language : languages) {
        script += std::string("PRINT \"@@-\"\nsYmbol.LANGUAGE ") + language + "\n";
        for (const row& r : pascal_rows)
            script += "PRINT \"@@" + std::to_string(k++) + "\"\nVar.SHADOW " + r.text + "\n";
        for (const auto& v : value_rows)
            script += "PRINT \"@@" + std::to_string(k++) + "\"\nPRINT V.VALUE(" + v.text + ")\n";
    }
    script += "PRINT \"@@-\"\nsYmbol.LANGUAGE ELF-C\n";
    for (const row& r : c_rows) script += "PRINT \"@@" + std::to_string(k++) + "\"\nVar.SHADOW " + r.text + "\n";
    script += "PRINT \"@@-\"\n";
    const std::string out = run_script(progs, "languages.cmm", script);
    const std::vector<std::string> answers = answers_after_markers(out, k);

    size_t i = 0;
    for (const char* language : languages) {
        for (const row& r : pascal_rows)
            EXPECT_EQ(shadow_answer(answers[i++]), r.expected) << language << ": " << r.text;
        for (const auto& v : value_rows) {
            const std::string& a = answers[i++];
            EXPECT_EQ(a.empty() ? ~0ull : std::stoull(a, nullptr, 16), v.value) << language << ": " << v.text << " " << a;
        }
    }
    for (const row& r : c_rows) EXPECT_EQ(shadow_answer(answers[i++]), r.expected) << "C: " << r.text;
}

// --- script variables (Var.NEW) ---------------------------------------------------------

// Var.NEW makes host storage of the program's types for the script level
// that made it: the script reads, assigns and takes apart its variables
// (blocks of the script see them too), a script it calls does not, and
// they are gone once the script ends. Each row's answer is the value
// V.VALUE prints or the error a handler let through.
TEST(HllScriptVariables, VarNewStorageServesTheScriptLevelThatMadeIt) {
    NEED_LANGUAGE_PROGRAMS();
    struct row {
        const char* commands;  // before the PRINT of the row ("" none)
        const char* value;     // the expression V.VALUE prints ("" none)
        const char* expected;  // a hexadecimal value, or the message key
    };
    // Run by the script vnew.cmm (script level 1; text[] is "hello").
    const row script_rows[] = {
        {"Var.NEW int \\x", "\\x", "0"},
        {"Var.Assign \\x=40+text[0]-0x67", "\\x*2+1", "53"},
        {"Var.NEW point_t \\p\nVar.Assign \\p.y=\\x+1", "\\p.y", "2A"},
        {"", "sizeof(\\p)", "8"},
        {"", "\\p.x", "0"},
        {"Var.NEW char[8] \\s\nVar.Assign \\s=\"hi\"", "\\s[1]", "69"},
        {"", "\\s==\"hi\"", "1"},
        {"", "\\s!=\"hi\"", "0"},
        {"Var.NEW int[4] \\a\nVar.Assign \\a[2]=text[1]", "\\a[2]+\\a[1]", "65"},
        {"Var.NEW unsigned char \\c\nVar.Assign \\c=0x1ff", "\\c", "FF"},
        {"Var.NEW struct node \\n\nVar.Assign \\n.at.x=3", "\\n.at.x*\\p.y", "7E"},
        {"", "\\a[4]", "#hll_aidxovf"},
        // At most size - 1 characters and the NUL: "much to".
        {"Var.Assign \\s=\"much too long\"", "\\s[6]", "6F"},
        {"", "\\s[7]", "0"},
        {"Var.Assign \\a[0..1]=9", "\\a[0]+\\a[1]+\\a[2]", "77"},
        // An extract past the storage writes nothing.
        {"", "\\a[3..4]=1", "#hll_aidxovf"},
        {"", "\\a[3]", "0"},
        {"", "\\x(1)", "#hll_invop"},
        // Made again in place: zeroed, of the new type.
        {"Var.NEW short \\x", "sizeof(\\x)+\\x", "2"},
    };
    // Typed after the script ended (script level 0).
    const row typed_rows[] = {
        {"", "\\p.y", "##sym_notfnd @9"},
        // The mark on the name; on the start of the arguments for errors
        // of the type text.
        {"Var.NEW int y", "", "##cbf_serror @15"},
        {"Var.NEW nosuch_t \\y", "", "##sym_notfnd @11"},
        {"Var.NEW struct nosuch \\y", "", "#hll_nostype"},
        {"Var.NEW \\z\nVar.Assign \\z=-1", "sizeof(\\z)", "4"},
        {"", "\\z", "FFFFFFFFFFFFFFFF"},
        {"Data.LOAD.Elf vars.elf\nPMACRO.list\n@dump", "\\z", "#hll_varold"},
        {"Var.NEW int \\z", "\\z", "0"},
    };
    size_t k = 0;
    std::string script = "ON ERROR GOSUB shown\n";
    for (const row& r : script_rows) {
        if (*r.commands) script += std::string(r.commands) + "\n";
        script += "PRINT \"@@" + std::to_string(k++) + "\"\n";
        if (*r.value) script += std::string("PRINT V.VALUE(") + r.value + ")\n";
    }
    // A block of the script is the same script level; a called script is not.
    const size_t block_row = k++;
    script += "IF V.VALUE(\\p.y)==42.\n(\n  PRINT \"@@" + std::to_string(block_row) + "\"\n  PRINT V.VALUE(\\p.y)\n)\n";
    const size_t called_row = k++;
    script += "DO vnew_called.cmm\nENDDO\nshown:\n  RETURN\n";
    progs.dir.write("vnew_called.cmm", "ON ERROR GOSUB shown\nPRINT \"@@" + std::to_string(called_row) +
                                           "\"\nPRINT V.VALUE(\\p.y)\nENDDO\nshown:\n  RETURN\n");
    progs.dir.write("vnew.cmm", script);
    std::string typed = "SYStem.Up\nData.LOAD.Elf vars.elf\nDO vnew.cmm\n";
    const size_t typed_first = k;
    for (const row& r : typed_rows) {
        typed += "PRINT \"@@" + std::to_string(k++) + "\"\n";
        if (*r.commands) typed += std::string(r.commands) + "\n";
        if (*r.value) typed += std::string("PRINT V.VALUE(") + r.value + ")\n";
    }
    typed += "PRINT \"@@-\"\n@dump\n";
    const std::string out = run_script(progs, "vnew_typed.cmm", typed);
    const std::vector<std::string> answers = answers_after_markers(out, k);
    // The last line of an answer (a load's report goes before it): an
    // error's key and mark, or a value without its "0x".
    const auto answer = [](std::string a) {
        a = a.substr(a.rfind('|') + 1);
        if (a.rfind("0x", 0) == 0) a = a.substr(2);
        return a;
    };
    size_t i = 0;
    for (const row& r : script_rows) EXPECT_EQ(answer(answers[i++]), r.expected) << r.commands << " " << r.value << "\n" << out;
    EXPECT_EQ(answer(answers[block_row]), "2A") << out;
    EXPECT_EQ(answer(answers[called_row]), "##sym_notfnd") << out;
    i = typed_first;
    for (const row& r : typed_rows) EXPECT_EQ(answer(answers[i++]), r.expected) << r.commands << " " << r.value << "\n" << out;
    // The macro list shows each variable with its type, out of date once
    // the program was loaded again, and no longer once it is made again.
    const size_t end = out.rfind("@@-");
    ASSERT_NE(end, std::string::npos) << out;
    EXPECT_NE(out.substr(0, end).find("(int) \\z (out of date)"), std::string::npos) << out;
    const std::string last = out.substr(end);
    EXPECT_NE(last.find("(int) \\z\n"), std::string::npos) << out;
    EXPECT_EQ(last.find("(int) \\z (out of date)"), std::string::npos) << out;
}

}  // namespace
}  // namespace ksx::test
