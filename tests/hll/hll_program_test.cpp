// Expressions against a cross-compiled program: Var.SHADOW in
// kestrel-headless after Data.LOAD.Elf (silence for a valid expression,
// the key with the mark on the failing character otherwise), each plain-C
// row refused exactly when gdb-multiarch's ptype refuses it at the syntax
// level, and macro expansion against gdb's `macro expand` of the -g3 build.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "hll/hll_context.h"
#include "hll/hll_entry.h"
#include "support/message_texts.h"
#include "support/scratch_dir.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_state.h"
#include "symbols/symdb_user.h"

namespace ksx::test {
namespace {

int run(const std::string& cmd, std::string* out = nullptr) {
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    const int rc = pclose(p);
    if (out) *out = text;
    return rc;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

std::string tool() { return std::string("python3 '") + KESTREL_SOURCE_TREE + "/tools/hllref.py'"; }

// The fixture programs, built once.
struct fixture_programs {
    scratch_dir dir;
    std::string error;
    static fixture_programs& get() {
        static fixture_programs f;
        static bool done = false;
        if (!done) {
            done = true;
            std::string out;
            if (run("powerpc-linux-gnu-gcc --version >/dev/null") != 0)
                f.error = "powerpc-linux-gnu-gcc not installed";
            else if (run(tool() + " build '" + f.dir.path + "'", &out) != 0)
                f.error = out;
        }
        return f;
    }
};

#define NEED_PROGRAMS()                                     \
    fixture_programs& progs = fixture_programs::get();      \
    if (!progs.error.empty()) GTEST_SKIP() << progs.error

struct shadow_row {
    const char* text;
    const char* expected;  // "" silent, "KEY@offset" (offset in the expression), or "KEY"
    bool plain_c;          // compared with gdb's ptype
};

// No blanks outside parentheses: the expression is the rest of the line.
const shadow_row shadow_rows[] = {
    {"counter", "", true},
    {"counter+1", "", true},
    {"counter*2+big", "", true},
    {"-counter", "", true},
    {"!counter", "", true},
    {"~counter", "", true},
    {"counter++", "", true},
    {"--counter", "", true},
    {"&counter", "", true},
    {"*head", "", true},
    {"head->next", "", true},
    {"head->at.x", "", true},
    {"list[1].at.x", "", true},
    {"list[1].next->value", "", true},
    {"table[counter]", "", true},
    {"table[1,2]", "", true},
    {"add(1,2)", "", true},
    {"add(counter,big)", "", true},
    {"handler(1,2)", "", true},
    {"(*handler)(1,2)", "", true},
    {"sizeof(int)", "", true},
    {"sizeof(long)", "", true},
    {"sizeof(counter)", "", true},
    {"(int)counter", "", true},
    {"(char*)text", "", true},
    {"(unsigned)big", "", true},
    {"(unsigned short)flags", "", true},
    {"(long long)big", "", true},
    {"(int*)head", "", true},
    {"(int(*)[3])table", "", true},
    {"counter?big:flags", "", true},
    {"counter?big=1:flags", "", true},
    {"counter=5", "", true},
    {"counter+=2", "", true},
    {"counter<<=1", "", true},
    {"counter>>2", "", true},
    {"counter&&big||flags", "", true},
    {"counter==big", "", true},
    {"counter!=big", "", true},
    {"counter<=big", "", true},
    {"big>=counter", "", true},
    {"counter^big|flags&1", "", true},
    {"counter%3", "", true},
    {"counter-->big", "", true},
    {"0x1F", "", true},
    {"017", "", true},
    {"10l", "", true},
    {"10u", "", true},
    {"4294967296", "", true},
    {"1.5", "", true},
    {"1.5e-3", "", true},
    {".5", "", true},
    {"'a'", "", true},
    {"'\\n'", "", true},
    {"\"abc\"", "", true},
    {"counter,big", "", true},
    {"::counter", "", true},
    {"((counter+1)*2)", "", true},
    {"text[0]", "", true},
    {"&table[2]", "", true},
    {"zz", "", true},
    {"zz(1)", "", true},
    {"this", "", true},
    {"counter+", "##hll_syntax@8", true},
    {"(counter", "##hll_syntax@8", true},
    {"(counter big)", "##hll_syntax@12", true},
    {"counter**", "##hll_syntax@9", true},
    {"counter[", "##hll_syntax@8", true},
    {"counter[]", "##hll_syntax@9", true},
    {"add(1,)", "##hll_syntax@7", true},
    {"?counter", "##hll_syntax@1", true},
    {"counter?big", "##hll_syntax@11", true},
    {"counter?big,flags:1", "##hll_syntax@12", true},
    {"counter=>big", "##hll_syntax@9", true},
    {"!counter!", "##hll_syntax@9", true},
    {"~", "##hll_syntax@1", true},
    {"struct", "##hll_syntax@6", true},
    {"(int))", "##hll_syntax@5", true},
    {"1.5.5", "##hll_invdigit@5", true},
    {"counter`", "##hll_syntax@8", true},
    {"counter)", "#hll_eolexp", true},
    {"08", "##hll_invdigit@2", true},
    {"09", "##hll_invdigit@2", true},
    {"0x1G", "##hll_invdigit@4", true},
    {"1e", "##hll_invdigit@2", true},
    {"0x", "##hll_invdigit@2", true},
    {"'ab'", "##hll_invccons@2", true},
    {"''", "##hll_invccons@2", true},
    {"\"abc", "##hll_invccons@4", true},
    {"counter#big", "##hll_invchar@7", true},
    {"#counter", "##hll_invchar@0", true},
    // This system's forms: binary numbers, one suffix letter, ranges.
    {"0y1010.0101", "", false},
    {"0y102", "##hll_invdigit@5", false},
    {"10ul", "##hll_invdigit@4", false},
    {"table[1..3]", "", false},
    {"counter..big", "##hll_syntax@9", false},
    {"'\\^A'", "", false},
    {"4294967296u", "", false},
    {"(struct nosuch*)head", "#hll_nostype", false},
    {"(unsigned nosuch)big", "##hll_syntax@16", false},
    {"int::x", "#hll_notclass", false},
    {"head->*counter", "", false},
};

TEST(HllProgram, ShadowMarksTheFailingCharacterAndAgreesWithGdb) {
    NEED_PROGRAMS();
    const std::string prefix = "Var.SHADOW ";
    std::string script = "SYStem.Up\nData.LOAD.Elf " + (progs.dir / "vars.elf") + "\n";
    size_t k = 0;
    for (const shadow_row& r : shadow_rows) script += "PRINT \"@@" + std::to_string(k++) + "\"\n" + prefix + r.text + "\n";
    script += "PRINT \"@@end\"\n";
    {
        std::ofstream f(progs.dir / "shadow.cmm");
        f << script;
    }
    std::string out;
    run("cd '" + progs.dir.path + "' && KSXSYS='" KESTREL_SOURCE_TREE "/share' KSXTMP='" + progs.dir.path +
            "' timeout 120 '" KESTREL_HEADLESS_BIN "' --keys --input shadow.cmm",
        &out);
    // What each row printed between its marker and the next.
    std::vector<std::string> answers(std::size(shadow_rows));
    int current = -1;
    for (const std::string& l : lines_of(out)) {
        if (l.rfind("@@", 0) == 0) {
            current = l == "@@end" ? -1 : std::stoi(l.substr(2));
            continue;
        }
        if (current >= 0) answers[size_t(current)] += (answers[size_t(current)].empty() ? "" : "|") + l;
    }
    // "KEY @P" with P counted in the command line ("B::" and the command
    // before the expression).
    const int base = 3 + int(prefix.size());
    for (size_t i = 0; i < answers.size(); ++i) {
        std::string got = answers[i];
        const size_t at = got.find(" @");
        if (at != std::string::npos) got = got.substr(0, at) + "@" + std::to_string(std::stoi(got.substr(at + 2)) - base);
        EXPECT_EQ(got, shadow_rows[i].expected) << shadow_rows[i].text;
    }

    // gdb's verdict on the plain-C rows.
    {
        std::ofstream f(progs.dir / "rows.txt");
        for (const shadow_row& r : shadow_rows)
            if (r.plain_c) f << r.text << "\n";
    }
    std::string gdb;
    ASSERT_EQ(run(tool() + " ptype '" + (progs.dir / "vars.elf") + "' '" + (progs.dir / "rows.txt") + "'", &gdb), 0)
        << gdb;
    std::map<std::string, std::string> verdict;
    for (const std::string& l : lines_of(gdb)) {
        const size_t t1 = l.find('\t');
        const size_t t2 = l.find('\t', t1 + 1);
        if (t1 != std::string::npos && t2 != std::string::npos)
            verdict[l.substr(0, t1)] = l.substr(t1 + 1, t2 - t1 - 1) + ": " + l.substr(t2 + 1);
    }
    int compared = 0;
    for (const shadow_row& r : shadow_rows) {
        if (!r.plain_c) continue;
        ASSERT_TRUE(verdict.count(r.text)) << r.text;
        const bool gdb_refused = verdict[r.text].rfind("refused", 0) == 0;
        EXPECT_EQ(*r.expected != 0, gdb_refused) << r.text << " gdb " << verdict[r.text];
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

// The #define lines of the fixture as sYmbol.NEW.MACRO would add them.
std::vector<std::pair<std::string, std::string>> fixture_macros() {
    std::ifstream f(std::string(KESTREL_SOURCE_TREE) + "/tests/hll/programs/vars.c");
    std::vector<std::pair<std::string, std::string>> out;
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("#define ", 0) != 0) continue;
        std::string rest = line.substr(8);
        size_t end = rest.find('(') < rest.find(' ') ? rest.find(')') + 1 : rest.find(' ');
        std::string head = rest.substr(0, end);
        std::string body = rest.substr(end);
        while (!body.empty() && body[0] == ' ') body.erase(0, 1);
        // Heads keep no blanks between their parameters.
        std::string compact;
        for (char c : head)
            if (c != ' ') compact += c;
        out.push_back({compact, body});
    }
    return out;
}

std::string without_blanks(const std::string& s) {
    std::string o;
    for (char c : s)
        if (c != ' ') o += c;
    return o;
}

TEST(HllProgram, MacrosExpandAsGdbDoes) {
    NEED_PROGRAMS();
    testing_support::load_message_texts();
    auto st = std::make_unique<symdb_state>();
    auto h = std::make_unique<hll_state>();
    h->symbols = st.get();
    const auto macros = fixture_macros();
    ASSERT_GE(macros.size(), 5u);
    for (const auto& m : macros) symdb_user_add_macro(*st, m.first.c_str(), m.second.c_str());
    symdb_finish_program(*st);
    const std::vector<std::string> rows = {"MAX(counter, big)", "SQ(counter)", "TWICE(counter)", "SQ(SQ(big))",
                                           "MAX(SQ(counter), LIMIT)", "table[LIMIT-1]", "stdin", "counter+1"};
    {
        std::ofstream f(progs.dir / "macros.txt");
        for (const std::string& r : rows) f << r << "\n";
    }
    std::string gdb;
    ASSERT_EQ(run(tool() + " expand '" + (progs.dir / "vars3.elf") + "' '" + (progs.dir / "macros.txt") + "'", &gdb), 0)
        << gdb;
    std::map<std::string, std::string> expected;
    for (const std::string& l : lines_of(gdb)) {
        const size_t t = l.find('\t');
        if (t != std::string::npos) expected[l.substr(0, t)] = l.substr(t + 1);
    }
    ASSERT_TRUE(hll_init_context(*h));
    for (const std::string& r : rows) {
        ASSERT_TRUE(expected.count(r)) << r << "\n" << gdb;
        EXPECT_EQ(without_blanks(hll_expand_macros(*h, r.c_str())), without_blanks(expected[r])) << r;
    }
    hll_reset_context(*h);
}

}  // namespace
}  // namespace ksx::test
