// Expressions against a cross-compiled program: Var.SHADOW in
// kestrel-headless after Data.LOAD.Elf (silence for a valid expression,
// the key with the mark on the failing character otherwise), each plain-C
// row refused exactly when gdb-multiarch's ptype refuses it at the syntax
// level, values and the lines of the Var command against gdb's print
// at the same stop, and the bytes of Var.DUMP windows against gdb's x at
// that stop. (Macros of the -g3 build: hll_language_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/headless_script.h"
#include "support/scratch_dir.h"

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
            else if (run(tool() + " build '" + f.dir.path + "'", &out) != 0 ||
                     run(tool() + " build-values '" + f.dir.path + "'", &out) != 0)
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
    {"counter*/2", "##hll_syntax@9", true},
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

// --- values against gdb --------------------------------------------------------

// One expression of the values fixture stopped at ksx_stop: its value (as a
// float when `real`) against gdb's, and, when gdb gives it an address, its
// address and size. Rows run in order on both sides, so the assignments
// near the end are seen by the rows after them.
struct value_row {
    const char* text;
    bool real;
};

const value_row value_rows[] = {
    // Globals of every basic type.
    {"sc", false}, {"uc", false}, {"ch", false}, {"ss", false}, {"us", false}, {"si", false}, {"ui", false},
    {"sl", false}, {"ul", false}, {"sll", false}, {"ull", false}, {"fl", true}, {"db", true}, {"fneg", true},
    {"dbig", true}, {"paint", false}, {"shade", false}, {"zero", false}, {"minint", false},
    // Arrays, strings and pointers.
    {"table", false}, {"table[3]", false}, {"table[9]", false}, {"grid[2][1]", false}, {"grid[1]", false},
    {"&grid[1][1]", false}, {"*grid[2]", false}, {"text", false}, {"text[1]", false}, {"*text", false},
    {"cp", false}, {"cp[4]", false}, {"*(cp+1)", false}, {"ip", false}, {"*ip", false}, {"ip[-2]", false},
    {"ip[1]", false}, {"*(ip+3)", false}, {"ip+1", false}, {"ip-1", false}, {"&table[7]-&table[2]", false},
    {"ip-table", false}, {"&table[2]", false}, {"ratios[1]", true}, {"ratios[2]", true},
    // Structs, unions, enums and bit-fields.
    {"origin", false}, {"origin.x", false}, {"origin.y", false}, {"corner.y", false}, {"list[1]", false},
    {"list[1].at.x", false}, {"list[2].name[1]", false}, {"list[2].name", false}, {"head", false},
    {"head->value", false}, {"(*head).at.y", false}, {"head->next->value", false},
    {"head->next->next->value", false}, {"head->next->next->next", false}, {"&list[1].at", false},
    {"&head->next->at.y", false}, {"w.u", false}, {"w.b[0]", false}, {"w.b[3]", false}, {"w.hi", false},
    {"w.lo", false}, {"flags.a", false}, {"flags.b", false}, {"flags.c", false}, {"flags.d", false},
    {"flags.e", false}, {"flags.c>>8", false}, {"flags.e+1", false}, {"flags.a*2", false},
    {"paint==BLUE", false}, {"paint==CYAN", false}, {"shade==MAGENTA", false},
    {"sizeof(struct node)", false}, {"sizeof(list)", false}, {"sizeof(flags)", false},
    {"sizeof(union word)", false}, {"sizeof(grid[0])", false}, {"sizeof(point_t)", false},
    // Casts.
    {"(short)si", false}, {"(unsigned char)ui", false}, {"(long long)si", false}, {"(int)db", false},
    {"(unsigned short)ss", false}, {"(double)si", true}, {"(float)db", true}, {"(char)ss", false},
    {"*(int*)&fl", false}, {"*(unsigned short*)&ui", false}, {"(int)&table[1]", false},
    {"*(struct point*)&corner", false}, {"((struct point*)&corner)->y", false}, {"(enum color)1", false},
    // Operators.
    {"-si", false}, {"~ui", false}, {"!zero", false}, {"!si", false}, {"-sll", false}, {"~sll", false},
    {"si/7", false}, {"si%7", false}, {"-7/2", false}, {"-7%2", false}, {"ui/3", false}, {"ui%7", false},
    {"us*2", false}, {"ss>>2", false}, {"ss<<3", false}, {"sll/3", false}, {"sll%1000", false},
    {"ull>>4", false}, {"ull%1000", false}, {"sll*2", false}, {"ull+sll", false}, {"si&0xFF", false},
    {"si|1", false}, {"si^ss", false}, {"fl*2", true}, {"db+si", true}, {"db/8", true}, {"fl-db", true},
    {"si&&zero", false}, {"zero||ss", false}, {"si?1:2", false}, {"zero?table[1]:table[2]", false},
    {"ui>5", false}, {"sc<(int)uc", false}, {"db<0", false}, {"fl==3.25", false}, {"head==&list[0]", false},
    {"head->next!=0", false}, {"cp==text", false}, {"si<=ss", false}, {"ull>=sll", false},
    {"(si,ss)", false}, {"zero&&(si=1)", false}, {"si", false},
    // Locals of leaf (stack slots at -O0).
    {"a", false}, {"b", false}, {"sum", false}, {"half", false}, {"scaled", true}, {"p", false}, {"p.x", false},
    {"p.y", false}, {"arr[1]", false}, {"arr[2]*2", false}, {"&p", false}, {"&arr[2]", false},
    // Assignments, then what they wrote.
    {"si=77", false}, {"si", false}, {"table[9]=-1", false}, {"table[9]", false}, {"flags.a=5", false},
    {"flags.a", false}, {"flags.e=4095", false}, {"flags.e", false}, {"flags.d", false},
    {"flags.c=0xffffffffff", false}, {"flags.c", false}, {"flags.b=1", false}, {"flags.a", false},
    {"w.b[0]=0xAA", false}, {"w.u", false}, {"w.lo=0x5566", false}, {"w.u", false}, {"db=2.5", true},
    {"db", true}, {"fl=-1.5", true}, {"fl", true}, {"sc=100", false}, {"uc=257", false}, {"uc", false},
    {"list[2].next=&list[0]", false}, {"list[2].next->value", false}, {"ss+=10", false}, {"ss", false},
    {"ui-=1", false}, {"ui", false}, {"sum=sum*2", false}, {"sum", false}, {"p.y=-1", false},
    {"arr[0]++", false}, {"arr[0]", false}, {"--arr[1]", false}, {"half=300", false}, {"ch='z'", false},
    {"table[0]+=table[1]", false}, {"head=head->next", false}, {"head->value", false}, {"shade=GREEN", false},
    {"shade", false},
    // The bytes the assignments left.
    {"((unsigned char*)&flags)[0]", false}, {"((unsigned char*)&flags)[3]", false},
    {"((unsigned char*)&flags)[4]", false}, {"((unsigned char*)&flags)[7]", false},
    {"((unsigned char*)&flags)[8]", false}, {"((unsigned char*)&flags)[12]", false},
    {"((unsigned char*)&flags)[13]", false}, {"((unsigned char*)&flags)[14]", false},
    {"((unsigned char*)&flags)[15]", false}, {"((unsigned char*)&w)[0]", false},
    {"((unsigned char*)&w)[2]", false}, {"((unsigned char*)&db)[0]", false}, {"((unsigned char*)&db)[1]", false},
    {"((unsigned char*)&fl)[0]", false}, {"((unsigned char*)&fl)[1]", false}, {"((unsigned char*)&p)[7]", false},
};

// What kestrel-headless printed between the markers "@@k" of each row.
std::vector<std::string> answers_by_marker(const std::string& out, size_t count) {
    std::vector<std::string> answers(count);
    int current = -1;
    for (const std::string& l : lines_of(out)) {
        if (l.rfind("@@", 0) == 0) {
            current = l == "@@end" ? -1 : std::stoi(l.substr(2));
            continue;
        }
        if (current >= 0) answers[size_t(current)] += (answers[size_t(current)].empty() ? "" : "|") + l;
    }
    return answers;
}

std::string run_headless(const std::string& dir, const std::string& name, const std::string& script) {
    return run_headless_script(dir, script, name);
}

// The fields of one "a|b|c" answer (or of a line with another separator).
std::vector<std::string> fields_of(const std::string& s, char separator = '|') {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        const size_t bar = s.find(separator, at);
        out.push_back(s.substr(at, bar - at));
        if (bar == std::string::npos) break;
        at = bar + 1;
    }
    return out;
}

// A printed hex number; an error key or other text reads as a value no row
// has (the failing check prints the text).
uint64_t hex_of(const std::string& s) {
    try {
        return std::stoull(s, nullptr, 16);
    } catch (const std::exception&) {
        return ~uint64_t(0) - 1;
    }
}

// Assignments and increments: evaluated once, for their value only.
bool writes(const std::string& t) {
    if (t.find("++") != std::string::npos || t.find("--") != std::string::npos) return true;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] != '=') continue;
        const char before = i ? t[i - 1] : 0, after = i + 1 < t.size() ? t[i + 1] : 0;
        if (after == '=' || before == '=' || before == '!' || before == '<' || before == '>') continue;
        return true;
    }
    return false;
}

TEST(HllProgram, ValuesAddressesAndSizesAgreeWithGdbAtTheSameStop) {
    NEED_PROGRAMS();
    const std::string elf = progs.dir / "values.elf";
    std::string script = "SYStem.Up\nData.LOAD.Elf " + elf + "\nBreak.Set ksx_stop\nGo\nWAIT !STATE.RUN() 60s\n";
    size_t k = 0;
    for (const value_row& r : value_rows) {
        script += "PRINT \"@@" + std::to_string(k++) + "\"\n";
        script += std::string("PRINT ") + (r.real ? "V.FVALUE(" : "V.VALUE(") + r.text + ")\n";
        if (writes(r.text)) continue;
        script += std::string("PRINT ADDRESS.OFFSET(V.ADDRESS(") + r.text + "))\n";
        script += std::string("PRINT V.SIZEOF(") + r.text + ")\n";
    }
    script += "PRINT \"@@end\"\n";
    const std::string out = run_headless(progs.dir.path, "values.cmm", script);
    const std::vector<std::string> ours = answers_by_marker(out, std::size(value_rows));

    {
        std::ofstream f(progs.dir / "value_rows.txt");
        for (const value_row& r : value_rows) f << r.text << "\n";
    }
    std::string gdb;
    const int rc = run(tool() + " values '" + elf + "' '" + (progs.dir / "value_rows.txt") + "'", &gdb);
    if (rc == 77 * 256 || gdb.rfind("SKIP", 0) == 0) GTEST_SKIP() << gdb;
    ASSERT_EQ(rc, 0) << gdb;
    // One line per row, in the rows' order (texts repeat).
    std::vector<std::vector<std::string>> theirs;
    for (const std::string& l : lines_of(gdb)) {
        std::vector<std::string> f = fields_of(l, '\t');
        if (f.size() == 4) theirs.push_back(f);
    }
    ASSERT_EQ(theirs.size(), std::size(value_rows)) << gdb;
    int compared = 0;
    for (size_t i = 0; i < std::size(value_rows); ++i) {
        const value_row& r = value_rows[i];
        const std::vector<std::string>& g = theirs[i];
        ASSERT_EQ(g[0], r.text);
        ASSERT_NE(g[1], "error") << r.text << ": gdb " << g[2];
        const std::vector<std::string> f = fields_of(ours[i]);
        const bool once = writes(r.text);
        ASSERT_EQ(f.size(), once ? 1u : 3u) << r.text << ": " << ours[i];
        const int size = std::stoi(g[1]);
        if (g[2] != "-") {
            if (r.real) {
                const double a = std::strtod(f[0].c_str(), nullptr), b = std::strtod(g[2].c_str(), nullptr);
                EXPECT_NEAR(a, b, std::abs(b) * 1e-6) << r.text << ": ours " << f[0] << ", gdb " << g[2];
            } else {
                const uint64_t mask = size >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * size)) - 1;
                EXPECT_EQ(hex_of(f[0]) & mask, hex_of(g[2])) << r.text << ": ours " << f[0] << ", gdb " << g[2];
            }
            ++compared;
        }
        // gdb keeps the address of the pointer on p+1 (not an lvalue for
        // us), and gives a bit-field the address of its word (for us the
        // byte with its first bit).
        const bool temporary = f.size() == 3 && f[1].rfind("#hll_nolvalue", 0) == 0 &&
                               std::string(r.text).find_first_of("+-") != std::string::npos;
        if (g[3] != "-" && !once && !temporary) {
            const uint64_t at = hex_of(f[1]), word = hex_of(g[3]);
            const bool bitfield = std::string(r.text).rfind("flags.", 0) == 0;
            EXPECT_TRUE(at == word || (bitfield && at > word && at < word + uint64_t(size)))
                << r.text << ": address ours " << f[1] << ", gdb " << g[3];
            EXPECT_EQ(hex_of(f[2]), uint64_t(size)) << r.text << ": size ours " << f[2];
        }
    }
    EXPECT_GT(compared, 0);
}

// Locals of held() in tests/hll/programs/regs.c, built at -O1: each lives in
// a register or, for the long longs, a register pair, described by a DWARF
// location list. At ksx_stop V.VALUE reads what gdb's print reads at the
// same stop, and assignments to them leave the values gdb's assignments
// leave; rows gdb finds optimized out (the arguments) are not compared.
TEST(HllProgram, RegisterLocalsOfAnOptimisedBuildAgreeWithGdb) {
    NEED_PROGRAMS();
    const char* const rows[] = {
        "count", "mask", "small", "letter", "wide", "uwide",       // one register, then register pairs
        "count+1", "mask>>4", "-small", "(int)wide", "wide>>36",  // in expressions
        "a", "b",
        // (gdb 13 stops with an internal error on uwide%1000, wide+uwide and
        // wide==uwide: a lazy value with an enclosing type from the pieces.)
        // Assignments write the register or both registers of the pair;
        // every local read again shows that no neighbour was touched.
        "count=0x5a5a", "wide=0x1122334455667788", "small=-3", "letter=122", "uwide=0xfedcba9876543210",
        "mask=~mask", "count", "mask", "small", "letter", "wide", "uwide", "wide>>36",
    };
    const std::string elf = progs.dir / "regs.elf";
    std::string script = "SYStem.Up\nData.LOAD.Elf " + elf + "\nBreak.Set ksx_stop\nGo\nWAIT !STATE.RUN() 60s\n";
    size_t k = 0;
    for (const char* r : rows) {
        script += "PRINT \"@@" + std::to_string(k++) + "\"\n";
        script += std::string("PRINT V.VALUE(") + r + ")\n";
    }
    script += "PRINT \"@@end\"\n";
    const std::vector<std::string> ours =
        answers_by_marker(run_headless(progs.dir.path, "regs.cmm", script), std::size(rows));

    {
        std::ofstream f(progs.dir / "reg_rows.txt");
        for (const char* r : rows) f << r << "\n";
    }
    std::string gdb;
    const int rc = run(tool() + " values '" + elf + "' '" + (progs.dir / "reg_rows.txt") + "'", &gdb);
    if (rc == 77 * 256 || gdb.rfind("SKIP", 0) == 0) GTEST_SKIP() << gdb;
    ASSERT_EQ(rc, 0) << gdb;
    const std::vector<std::string> theirs = lines_of(gdb);
    ASSERT_EQ(theirs.size(), std::size(rows)) << gdb;
    int compared = 0;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const std::vector<std::string> g = fields_of(theirs[i], '\t');
        ASSERT_EQ(g.size(), 4u) << theirs[i];
        ASSERT_EQ(g[0], rows[i]);
        if (g[1] == "error" && g[2].find("optimized out") != std::string::npos) continue;
        ASSERT_NE(g[1], "error") << rows[i] << ": gdb " << g[2];
        const int size = std::stoi(g[1]);
        const uint64_t mask = size >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * size)) - 1;
        EXPECT_EQ(hex_of(ours[i]) & mask, hex_of(g[2])) << rows[i] << ": ours " << ours[i] << ", gdb " << g[2];
        ++compared;
    }
    // The six locals and their expressions, the assignments and the re-reads.
    EXPECT_GE(compared, 24);
}

// A struct of held() in five register pieces (tests/hll/programs/regs.c at
// -O1; the loader keeps such a location as a stored list): its members read
// as gdb's `print split` shows them, and the struct assigned whole from a
// global writes every piece's register. (A member of a value in registers
// is no lvalue. gdb 13 stops with an internal error on a member of such a
// value, so it is asked for the whole struct only.)
TEST(HllProgram, StructInRegisterPiecesAgreesWithGdb) {
    NEED_PROGRAMS();
    const char* const names[] = {"p", "q", "r", "s", "t"};
    const std::string elf = progs.dir / "regs.elf";
    std::string script = "SYStem.Up\nData.LOAD.Elf " + elf + "\nBreak.Set ksx_stop\nGo\nWAIT !STATE.RUN() 60s\n";
    size_t k = 0;
    auto ask = [&](const std::string& expr) {
        script += "PRINT \"@@" + std::to_string(k++) + "\"\nPRINT %Decimal V.VALUE(" + expr + ")\n";
    };
    for (const char* n : names) ask(std::string("split.") + n);
    script += "PRINT \"@@" + std::to_string(k++) + "\"\nVar.Assign split=spare\n";
    for (const char* n : names) ask(std::string("split.") + n);
    script += "PRINT \"@@end\"\n";
    const std::vector<std::string> ours = answers_by_marker(run_headless(progs.dir.path, "split.cmm", script), k);

    {
        std::ofstream f(progs.dir / "split_rows.txt");
        f << "print split\n";
    }
    std::string gdb;
    const int rc = run(tool() + " prints '" + elf + "' '" + (progs.dir / "split_rows.txt") + "'", &gdb);
    if (rc == 77 * 256 || gdb.rfind("SKIP", 0) == 0) GTEST_SKIP() << gdb;
    ASSERT_EQ(rc, 0) << gdb;
    std::vector<std::string> theirs;
    for (const char* n : names) {
        const std::string key = std::string(n) + " = ";
        const size_t at = gdb.find(key);
        ASSERT_NE(at, std::string::npos) << gdb;
        theirs.push_back(gdb.substr(at + key.size(), gdb.find_first_of(",}", at) - at - key.size()));
    }
    auto number = [](const std::string& text) { return text.substr(0, text.find_last_not_of(". ") + 1); };
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(number(ours[i]), theirs[i]) << "split." << names[i];
        EXPECT_EQ(number(ours[6 + i]), std::to_string(7 + i)) << "split." << names[i] << " after split=spare";
    }
}

// \NAME calls of the debugger's functions inside expressions (a '.' of the
// function's name written '_'): the data functions read at addresses the
// expression computes, and their results take part in the arithmetic; gdb
// reads the same places through casts.
TEST(HllProgram, HostFunctionCallsReadWhatGdbReads) {
    NEED_PROGRAMS();
    const std::pair<const char*, const char*> rows[] = {
        {"\\Data_Long(&table[3])", "*(unsigned int*)&table[3]"},
        {"\\Data_Word(&grid[1][2])", "*(unsigned short*)&grid[1][2]"},
        {"\\Data_Byte(text+1)", "*(unsigned char*)(text+1)"},
        {"\\Data_Long(ip)*2", "*(unsigned int*)ip*2"},
        {"\\Data_Long(&table[2])+\\Data_Byte(&text[0])", "*(unsigned int*)&table[2]+*(unsigned char*)&text[0]"},
        {"table[\\Data_Byte((char*)&grid[0][1]+1)]", "table[*(unsigned char*)((char*)&grid[0][1]+1)]"},
    };
    const std::string elf = progs.dir / "values.elf";
    std::string script = "SYStem.Up\nData.LOAD.Elf " + elf + "\nBreak.Set ksx_stop\nGo\nWAIT !STATE.RUN() 60s\n";
    for (size_t k = 0; k < std::size(rows); ++k)
        script += "PRINT \"@@" + std::to_string(k) + "\"\nPRINT V.VALUE(" + rows[k].first + ")\n";
    script += "PRINT \"@@end\"\n";
    const std::vector<std::string> ours =
        answers_by_marker(run_headless(progs.dir.path, "hostcalls.cmm", script), std::size(rows));
    {
        std::ofstream f(progs.dir / "host_rows.txt");
        for (const auto& r : rows) f << r.second << "\n";
    }
    std::string gdb;
    const int rc = run(tool() + " values '" + elf + "' '" + (progs.dir / "host_rows.txt") + "'", &gdb);
    if (rc == 77 * 256 || gdb.rfind("SKIP", 0) == 0) GTEST_SKIP() << gdb;
    ASSERT_EQ(rc, 0) << gdb;
    const std::vector<std::string> theirs = lines_of(gdb);
    ASSERT_EQ(theirs.size(), std::size(rows)) << gdb;
    for (size_t k = 0; k < std::size(rows); ++k) {
        const std::vector<std::string> g = fields_of(theirs[k], '\t');
        ASSERT_EQ(g.size(), 4u) << theirs[k];
        ASSERT_NE(g[1], "error") << rows[k].second << ": gdb " << g[2];
        EXPECT_EQ(hex_of(ours[k]), hex_of(g[2])) << rows[k].first << ": ours " << ours[k] << ", gdb " << g[2];
    }
}

// Integer operators on cast constants against the python oracle of this
// system's rules (tools/hllref.py rules): signedness by a 4-byte unsigned
// operand, the 64-bit path, shift counts, INT_MIN / -1, comparisons.
TEST(HllProgram, OperatorsFollowTheRulesOracle) {
    NEED_PROGRAMS();
    std::string oracle;
    ASSERT_EQ(run(tool() + " rules", &oracle), 0) << oracle;
    std::vector<std::pair<std::string, std::string>> rows;
    for (const std::string& l : lines_of(oracle)) {
        const size_t tab = l.find('\t');
        if (tab != std::string::npos) rows.push_back({l.substr(0, tab), l.substr(tab + 1)});
    }
    ASSERT_FALSE(rows.empty());
    std::string script = "SYStem.Up\nData.LOAD.Elf " + (progs.dir / "values.elf") + "\n";
    for (size_t k = 0; k < rows.size(); ++k)
        script += "PRINT \"@@" + std::to_string(k) + "\"\nPRINT V.VALUE(" + rows[k].first + ")\n";
    script += "PRINT \"@@end\"\n";
    const std::vector<std::string> ours =
        answers_by_marker(run_headless(progs.dir.path, "rules.cmm", script), rows.size());
    for (size_t k = 0; k < rows.size(); ++k) {
        const std::string& want = rows[k].second;
        if (want[0] == '#') {
            EXPECT_EQ(ours[k].substr(0, want.size()), want) << rows[k].first;
        } else {
            EXPECT_EQ(hex_of(ours[k]), hex_of(want)) << rows[k].first << ": ours " << ours[k] << ", rules " << want;
        }
    }
}

// Data addresses named by variable and member path: the address of each
// item (V.ADDRESS, itself compared with gdb above) names the item again;
// inside an item the distance follows; a union names its structure
// member, a byte shared by bit-fields names all of them.
TEST(HllProgram, DataAddressesNameTheirItems) {
    NEED_PROGRAMS();
    const std::pair<const char*, const char*> rows[] = {
        {"V.ADDRESS(table[3])", "table[3]"},
        {"V.ADDRESS(table[3])+2", "table[3]+0x2"},
        {"V.ADDRESS(grid[2][3])", "grid[2][3]"},
        {"V.ADDRESS(grid[1][0])+1", "grid[1][0]+0x1"},
        {"V.ADDRESS(list[1].at.y)", "list[1].at.y"},
        {"V.ADDRESS(list[2].name[4])", "list[2].name[4]"},
        {"V.ADDRESS(list[1].next)+3", "list[1].next+0x3"},
        {"V.ADDRESS(origin.y)", "origin.y"},
        {"V.ADDRESS(corner.x)", "corner.x"},
        {"V.ADDRESS(w.lo)", "w.lo"},
        {"V.ADDRESS(w.u)", "w.hi"},
        {"V.ADDRESS(flags.b)", "flags.b"},
        {"V.ADDRESS(flags.d)", "flags.d/e"},
        {"V.ADDRESS(ratios[2])+7", "ratios[2]+0x7"},
        {"V.ADDRESS(sll)", "sll"},
        {"V.ADDRESS(head)", "head"},
        {"V.ADDRESS(text)+0x0A", "text[10]"},
        {"D:0x0", ""},
    };
    std::string script = "SYStem.Up\nData.LOAD.Elf " + (progs.dir / "values.elf") + "\n";
    for (size_t k = 0; k < std::size(rows); ++k)
        script += "PRINT \"@@" + std::to_string(k) + "\"\nPRINT Y.VARNAME(" + rows[k].first + ")\n";
    script += "PRINT \"@@end\"\n";
    const std::vector<std::string> ours =
        answers_by_marker(run_headless(progs.dir.path, "varname.cmm", script), std::size(rows));
    for (size_t k = 0; k < std::size(rows); ++k) EXPECT_EQ(ours[k], rows[k].second) << rows[k].first;
}

// sYmbol.ForEach /Members, /Pointers and /Arrays run the command once per
// expression the variable expands into; without them the variable itself.
TEST(HllProgram, ForEachExpandsVariablesIntoMembersPointerTargetsAndElements) {
    NEED_PROGRAMS();
    const std::pair<const char*, const char*> rows[] = {
        {"origin /Members", "origin.x|origin.y"},
        {"origin", "origin"},
        {"counter /Members /Pointers /Arrays", "counter"},
        {"table /Arrays", "table[0]|table[1]|table[2]|table[3]|table[4]|table[5]|table[6]|table[7]|table[8]|table[9]"},
        {"table /Members", "table"},
        {"head /Pointers", "(*(head))"},
        {"head /Members", "head"},
        {"head /Pointers /Members", "(*(head)).value|(*(head)).next|(*(head)).at.x|(*(head)).at.y"},
        {"list /Members", "list"},
        {"corner /Members", "corner.x|corner.y"},
    };
    std::string script = "SYStem.Up\nData.LOAD.Elf " + (progs.dir / "vars.elf") + "\n";
    for (size_t k = 0; k < std::size(rows); ++k)
        script += "PRINT \"@@" + std::to_string(k) + "\"\nsYmbol.ForEach \"PRINT \"\"*\"\"\" " + rows[k].first + "\n";
    script += "PRINT \"@@end\"\n";
    const std::vector<std::string> ours =
        answers_by_marker(run_headless(progs.dir.path, "foreach.cmm", script), std::size(rows));
    for (size_t k = 0; k < std::size(rows); ++k) EXPECT_EQ(ours[k], rows[k].second) << rows[k].first;
}

// Data.Print in the Var format shows the variable item at each address:
// at an item's first byte its path and the value the Var renderer gives
// (V.STRING of the same item); a byte shared by bit-fields names them all.
TEST(HllProgram, VarFormatOfTheMemoryViewsShowsTheItemAtTheAddress) {
    NEED_PROGRAMS();
    const char* items[] = {"table[3]", "origin.y", "list[1].at.y", "sll", "grid[2][3]", "corner.x", "paint"};
    const char* union_member = "w.u";
    std::string script = "SYStem.Up\nData.LOAD.Elf " + (progs.dir / "values.elf") +
                         "\nWINPOS 0. 0. 200. 20.\nData.Print %Var";
    for (const char* item : items) script += std::string(" V.ADDRESS(") + item + ")";
    script += " V.ADDRESS(flags.d) V.ADDRESS(table[3])+1 V.ADDRESS(w)\n@dump\n";
    for (size_t k = 0; k < std::size(items); ++k)
        script += "PRINT \"@@" + std::to_string(k) + "\"\nPRINT V.STRING(" + items[k] + ")\n";
    script += "PRINT \"@@" + std::to_string(std::size(items)) + "\"\nPRINT V.STRING(" + union_member + ")\n";
    script += "PRINT \"@@end\"\n";
    const std::string out = run_headless(progs.dir.path, "varview.cmm", script);
    const std::vector<std::string> values = answers_by_marker(out, std::size(items) + 1);
    const std::string window = out.substr(0, out.find("@@0"));
    for (size_t k = 0; k < std::size(items); ++k) {
        ASSERT_FALSE(values[k].empty()) << items[k];
        EXPECT_NE(window.find(std::string(" ") + items[k] + " = " + values[k] + " "), std::string::npos)
            << items[k] << " = " << values[k] << "\n" << window;
    }
    EXPECT_NE(window.find(" flags.d/e "), std::string::npos) << window;
    EXPECT_EQ(window.find("flags.d/e ="), std::string::npos) << window;
    // Inside an item: a marker, no value.
    const size_t inside = window.find("table+0xD");
    ASSERT_NE(inside, std::string::npos) << window;
    const size_t line_start = window.rfind('\n', inside) + 1;
    EXPECT_EQ(window.substr(line_start, inside - line_start).find('='), std::string::npos) << window;
    // A union: each member in turn, the first under the variable's name.
    EXPECT_NE(window.find(" w.u = " + values.back() + " "), std::string::npos) << window;
}

// Errors of evaluation come back as their keys.
TEST(HllProgram, EvaluationErrorsGiveTheirKeys) {
    NEED_PROGRAMS();
    const std::pair<const char*, const char*> rows[] = {
        {"nosuch+1", "##sym_notfnd"}, {"*db", "#hll_noptr"},         {"&1", "#hll_nolvalue"},
        {"si=", "##hll_syntax"},       {"si/zero", "#sym_divzero"},    {"sll%zero", "#sym_divzero"},
        {"origin+1", "#hll_nonumber"}, {"ip-db", "#hll_incoptr"},     {"origin.z", "#hll_nofield"},
        {"si.x", "#hll_smnotstr"},    {"origin<corner", "#hll_invop"}, {"1=si", "#hll_nolvalue"},
        {"origin==1", "#hll_invop"},  {"sizeof(origin)+", "##hll_syntax"},
    };
    std::string script = "SYStem.Up\nData.LOAD.Elf " + (progs.dir / "values.elf") + "\n";
    for (size_t k = 0; k < std::size(rows); ++k)
        script += "PRINT \"@@" + std::to_string(k) + "\"\nPRINT V.VALUE(" + rows[k].first + ")\n";
    script += "PRINT \"@@end\"\n";
    const std::vector<std::string> ours =
        answers_by_marker(run_headless(progs.dir.path, "errors.cmm", script), std::size(rows));
    for (size_t k = 0; k < std::size(rows); ++k) {
        const std::string want = rows[k].second;
        EXPECT_EQ(ours[k].substr(0, ours[k].find(' ')), want) << rows[k].first << ": " << ours[k];
    }
}

// V.STRING gives the rendered value without the quotes of a string;
// aggregate lists compare and fill structures member by member and fill
// array extracts; ranges inside a subscript list make nested extracts.
TEST(HllProgram, StringsAndAggregateLists) {
    NEED_PROGRAMS();
    const std::pair<const char*, const char*> rows[] = {
        {"V.STRING(text)", "hello"},
        {"V.STRING(list[2].name)", "three"},
        {"V.STRING(si)", "-123456"},
        {"V.STRING(paint)", "BLUE"},
        {"V.STRING(origin)", "(x = 3, y = -4)"},
        {"V.STRING(origin.y)", "-4"},
        {"V.STRING(nosuch)", "##sym_notfnd"},
        {"V.VALUE(origin==(3,-4))", "1"},
        {"V.VALUE(origin==(3,4))", "0"},
        {"V.VALUE(origin!=(3,4))", "1"},
        {"V.VALUE(origin!=(3,-4))", "0"},
        {"V.VALUE(origin==(3,-4,5))", "#hll_tmvalues"},
        // Without a comma the parentheses hold one number.
        {"V.VALUE(origin==(3))", "#hll_invop"},
        // The assignment's value is the structure itself.
        {"V.VALUE(corner=(7,8))", "#hll_nonumber"},
        {"V.VALUE(corner.x)", "7"},
        {"V.VALUE(corner.y)", "8"},
        {"V.VALUE(corner=(1,2,3))", "#hll_tmvalues"},
        {"V.VALUE(corner.x)", "1"},
        {"V.VALUE(corner.y)", "2"},
        {"V.VALUE(table[2..4]=(5,6,7))", "#hll_nonumber"},
        {"V.VALUE(table[1])", "B"},
        {"V.VALUE(table[2])", "5"},
        {"V.VALUE(table[3])", "6"},
        {"V.VALUE(table[4])", "7"},
        {"V.VALUE(table[5])", "37"},
        // Elements past the extract are refused, not written beside it.
        {"V.VALUE(table[5..6]=(1,2,3))", "#hll_tmvalues"},
        {"V.VALUE(table[6])", "2"},
        {"V.VALUE(table[7])", "4D"},
    };
    std::string script = "SYStem.Up\nData.LOAD.Elf " + (progs.dir / "values.elf") + "\nBreak.Set ksx_stop\nGo\nWAIT !STATE.RUN() 60s\n";
    for (size_t k = 0; k < std::size(rows); ++k)
        script += "PRINT \"@@" + std::to_string(k) + "\"\nPRINT " + rows[k].first + "\n";
    script += "PRINT \"@@end\"\n";
    const std::vector<std::string> ours =
        answers_by_marker(run_headless(progs.dir.path, "strings.cmm", script), std::size(rows));
    for (size_t k = 0; k < std::size(rows); ++k) {
        const std::string want = rows[k].second;
        const std::string& got = ours[k];
        if (want[0] == '#') EXPECT_EQ(got.substr(0, got.find(' ')), want) << rows[k].first << ": " << got;
        else if (std::string(rows[k].first).rfind("V.VALUE", 0) == 0) EXPECT_EQ(hex_of(got), hex_of(want)) << rows[k].first << ": " << got;
        else EXPECT_EQ(got, want) << rows[k].first;
    }
}

// A copy of the values fixture whose units say they are Pascal: a range in
// a subscript list makes the value a nested extract (of grid's rows
// first..last, of each row the columns first..last; a single subscript
// after a range is a range of one). The elements shown are those of gdb's
// print of grid under qemu-ppc. (A subscript list in a V.* argument goes
// in parentheses: the argument's raw text ends at a comma outside them.)
TEST(HllProgram, PascalSubscriptListsWithRangesAreNestedExtracts) {
    NEED_PROGRAMS();
    std::string out;
    ASSERT_EQ(run(tool() + " relang '" + (progs.dir / "values.elf") + "' '" + (progs.dir / "pasvalues.elf") + "' 0x09",
                  &out),
              0)
        << out;
    struct extract_row {
        const char* text;
        int rows[2];     // first and last row
        int columns[2];  // first and last column; one column of a single subscript
        bool nested;     // rows of columns; else the columns of one row
    };
    const extract_row rows[] = {
        {"grid[1..2,1..2]", {1, 2}, {1, 2}, true},
        {"grid[0..2,3]", {0, 2}, {3, 3}, true},
        {"grid[0..0,0..3]", {0, 0}, {0, 3}, true},
        {"grid[1..2]", {1, 2}, {0, 3}, true},
        {"grid[2,0..1]", {2, 2}, {0, 1}, false},
    };
    std::string script = "SYStem.Up\nData.LOAD.Elf pasvalues.elf\n";
    size_t k = 0;
    for (const extract_row& r : rows) script += "PRINT \"@@" + std::to_string(k++) + "\"\nVar " + r.text + "\n";
    const char* values[] = {"V.VALUE((grid[2,1]))", "V.VALUE((grid[1..2,1..2]=grid[1..2,1..2]))",
                            "V.VALUE((grid[1..2,1..2]=grid[0..1,1..2]))"};
    for (const char* v : values) script += "PRINT \"@@" + std::to_string(k++) + "\"\nPRINT " + v + "\n";
    script += "PRINT \"@@end\"\n";
    const std::string all = run_headless(progs.dir.path, "nested.cmm", script);
    const std::vector<std::string> ours = answers_by_marker(all, k);

    {
        std::ofstream f(progs.dir / "grid_rows.txt");
        f << "print grid\n";
    }
    std::string gdb;
    const int rc = run(tool() + " prints '" + (progs.dir / "values.elf") + "' '" + (progs.dir / "grid_rows.txt") + "'",
                       &gdb);
    if (rc == 77 * 256 || gdb.rfind("SKIP", 0) == 0) GTEST_SKIP() << gdb;
    ASSERT_EQ(rc, 0) << gdb;
    // gdb's {{1, 2, 3, 4}, {5, ...}, ...} as a matrix.
    std::vector<std::vector<std::string>> grid;
    const std::vector<std::string> printed = lines_of(gdb);
    ASSERT_FALSE(printed.empty());
    // Each innermost {...} is a row.
    const std::string& line = printed[0];
    for (size_t open = line.find('{'); open != std::string::npos; open = line.find('{', open + 1)) {
        const size_t close = line.find('}', open);
        if (close == std::string::npos || line.find('{', open + 1) < close) continue;
        std::vector<std::string> row(1);
        for (size_t i = open + 1; i < close; ++i) {
            if (line[i] == ',') row.emplace_back();
            else if (line[i] != ' ') row.back() += line[i];
        }
        grid.push_back(row);
    }
    ASSERT_EQ(grid.size(), 3u) << gdb;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const extract_row& r = rows[i];
        std::string want;
        for (int row = r.rows[0]; row <= r.rows[1]; ++row) {
            std::string cells;
            for (int column = r.columns[0]; column <= r.columns[1]; ++column)
                cells += (cells.empty() ? "" : ", ") + grid[size_t(row)][size_t(column)];
            want += (want.empty() ? "" : ", ") + std::string(r.nested ? "(" : "") + cells + (r.nested ? ")" : "");
        }
        EXPECT_EQ(ours[i], std::string(r.text) + " = (" + want + ")") << all.substr(0, 2000);
    }
    EXPECT_EQ(hex_of(ours[std::size(rows)]), std::stoull(grid[2][1])) << values[0];
    EXPECT_EQ(hex_of(ours[std::size(rows) + 1]), 1u) << values[1] << ": " << ours[std::size(rows) + 1];
    EXPECT_EQ(hex_of(ours[std::size(rows) + 2]), 0u) << values[2] << ": " << ours[std::size(rows) + 2];
}

// A VarCONDition is evaluated when its breakpoint hits: a false one runs
// on to the program's end, a true one and one that cannot be evaluated
// keep the stop. The condition names a local of the stopped function.
TEST(HllProgram, VarConditionsDecideAtTheHit) {
    NEED_PROGRAMS();
    const std::pair<const char*, bool> rows[] = {
        {"(sum==42)", true}, {"sum==41", false}, {"(arr[2]>40&&p.y==35)", true}, {"nosuch==1", true},
        {"(p.x==8)", false},
    };
    for (const auto& [condition, stops] : rows) {
        const std::string script = "SYStem.Up\nData.LOAD.Elf " + (progs.dir / "values.elf") +
                                   "\nBreak.Set ksx_stop /VarCONDition " + condition +
                                   "\nGo\nWAIT !STATE.RUN() 60s\nPRINT \"@@0\"\nPRINT V.VALUE(sum)\nPRINT \"@@end\"\n";
        const std::string got = answers_by_marker(run_headless(progs.dir.path, "cond.cmm", script), 1)[0];
        if (stops) {
            EXPECT_EQ(hex_of(got), 0x2Au) << condition << ": " << got;
        } else {
            // Past leaf the local is gone.
            EXPECT_EQ(got.substr(0, 1), "#") << condition << ": " << got;
        }
    }
}

}  // namespace
}  // namespace ksx::test

// --- Var lines against gdb's print ---------------------------------------------------

namespace ksx::test {
namespace {

// A Var command at ksx_stop, the gdb commands its parts are compared with
// (parts split at the separator cell 0x1B and at the pointer arrow), and
// the exact line (golden; "|" stands for the separator, "->" for the
// arrow).
struct var_row {
    const char* var;
    std::vector<const char*> gdb;
    const char* golden;
};

std::string readable(const std::string& s) {
    std::string o;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\x1B') o += '|';
        else if (s[i] == '\x05' && i + 1 < s.size() && s[i + 1] == '\x01') o += "->", ++i;
        else o += s[i];
    }
    return o;
}

// The parts of one of our values: split at " | " and " -> ".
std::vector<std::string> value_parts(std::string v) {
    std::vector<std::string> out;
    for (;;) {
        size_t a = v.find(" | "), b = v.find(" -> ");
        const size_t at = std::min(a, b);
        if (at == std::string::npos) break;
        out.push_back(v.substr(0, at));
        v = v.substr(at + (at == a ? 3 : 4));
    }
    out.push_back(v);
    return out;
}

// Top-level items of an aggregate's inside, split at ", " outside brackets
// and quotes.
std::vector<std::string> items_of(const std::string& s) {
    std::vector<std::string> out;
    int depth = 0;
    bool quoted = false;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '\\' && quoted) {
            ++i;
            continue;
        }
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '{' || c == '(') ++depth;
        if (c == '}' || c == ')') --depth;
        if (depth == 0 && c == ',' && i + 1 < s.size() && s[i + 1] == ' ') {
            out.push_back(s.substr(start, i - start));
            start = i + 2;
        }
    }
    out.push_back(s.substr(start));
    return out;
}

// A scalar in one form for both sides: hex in upper case, a gdb pointer
// without its type and symbol, a character by its code, a string cut at
// its first NUL, a binary number without "0y" and dots.
std::string scalar_form(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    if (s.rfind("(", 0) == 0 && s.find(") 0x") != std::string::npos) s = s.substr(s.find(") 0x") + 2);
    if (s.rfind("0x", 0) == 0) {
        // The number in upper case, gdb's <symbol> left out, a string kept.
        const size_t blank = s.find(' ');
        std::string number = s.substr(0, blank), rest = blank == std::string::npos ? "" : s.substr(blank);
        for (size_t i = 2; i < number.size(); ++i) number[i] = char(std::toupper(uint8_t(number[i])));
        if (rest.rfind(" <", 0) == 0 && rest.find('>') != std::string::npos) rest = rest.substr(rest.find('>') + 1);
        s = number + rest;
    }
    if (s.size() == 3 && s[0] == '\'' && s[2] == '\'') return std::to_string(int(uint8_t(s[1])));
    const size_t q = s.find(" '");
    if (q != std::string::npos && s.back() == '\'') s = s.substr(0, q);  // gdb: 65 'A'
    const size_t nul = s.find("\\000");
    if (s.find('"') != std::string::npos && nul != std::string::npos) s = s.substr(0, nul) + "\"";
    if (s.rfind("0y", 0) == 0) {
        std::string b;
        for (char c : s.substr(2))
            if (c != '.') b += c;
        s = b;
    }
    return s;
}

// Path=value pairs of a value (aggregates flattened; anonymous members
// into their parent's path).
void flatten(const std::string& value, const std::string& path, std::vector<std::pair<std::string, std::string>>& out) {
    std::string v = value;
    while (!v.empty() && v.back() == ' ') v.pop_back();
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    if (!v.empty() && (v.front() == '{' || v.front() == '(') && (v.back() == '}' || v.back() == ')')) {
        const std::vector<std::string> items = items_of(v.substr(1, v.size() - 2));
        for (size_t i = 0; i < items.size(); ++i) {
            std::string item = items[i];
            while (!item.empty() && item.front() == ' ') item.erase(0, 1);
            const size_t eq = item.find(" = ");
            const size_t open = item.find_first_of("{(\"'");
            if (item.rfind("= ", 0) == 0) {
                flatten(item.substr(2), path, out);  // our anonymous member
            } else if (eq != std::string::npos && (open == std::string::npos || eq < open)) {
                const std::string name = item.substr(0, eq);
                flatten(item.substr(eq + 3), name.empty() || name[0] == '[' ? path + name : path + "." + name, out);
            } else if (!item.empty() && item.front() == '{' && i > 0 && v.front() == '{' &&
                       items[0].find(" = ") != std::string::npos) {
                flatten(item, path, out);  // gdb's anonymous member
            } else {
                flatten(item, path + "[" + std::to_string(i) + "]", out);
            }
        }
        return;
    }
    out.push_back({path, scalar_form(v)});
}

bool same_scalar(const std::string& a, const std::string& b) {
    if (a == b) return true;
    if (a.find_first_of(".e") != std::string::npos || b.find_first_of(".e") != std::string::npos) {
        char* ea;
        char* eb;
        const double x = std::strtod(a.c_str(), &ea), y = std::strtod(b.c_str(), &eb);
        if (*ea == 0 && *eb == 0) return std::abs(x - y) <= std::abs(y) * 1e-6;
    }
    return false;
}

const var_row var_rows[] = {
    {"Var si", {"print si"}, "si = -123456"},
    {"Var %hex si", {"print/x si"}, "si = 0xFFFE1DC0"},
    {"Var %d %hex uc", {"print uc", "print/x uc"}, "uc = 200 | 0xC8"},
    {"Var %binary uc", {"print/t uc"}, "uc = 0y11001000"},
    {"Var %ascii ch", {"print ch"}, "ch = 'A'"},
    {"Var ss", {"print ss"}, "ss = -1234"},
    {"Var ull", {"print ull"}, "ull = 18364758544493064720"},
    {"Var %hex sll", {"print/x sll"}, "sll = 0xFEDCBA9876543211"},
    {"Var origin", {"print origin"}, "origin = (x = 3, y = -4)"},
    {"Var corner", {"print corner"}, "corner = (x = 100, y = 200)"},
    {"Var %string list[1]", {"print list[1]"}, "list[1] = (value = 20, next = 0x100200A8, at = (x = 3, y = 4), name = \"two\")"},
    {"Var w", {"print/d w"}, "w = (u = 287454020, b = (17, 34, 51, 68),  = (hi = 4386, lo = 13124))"},
    {"Var %string text", {"print text"}, "text = \"hello\""},
    {"Var %index table", {"print table"},
     "table = ([0] = 0, [1] = 11, [2] = 22, [3] = 33, [4] = 44, [5] = 55, [6] = 66, [7] = 77, [8] = 88, [9] = 99)"},
    {"Var grid", {"print grid"}, "grid = ((1, 2, 3, 4), (5, 6, 7, 8), (9, 10, 11, 12))"},
    {"Var %type %location head", {"print head"}, "struct node * [D:0x10020118] head = 0x10020078"},
    {"Var paint", {"print paint"}, "paint = BLUE"},
    {"Var shade", {"print shade"}, "shade = MAGENTA"},
    {"Var db", {"print db"}, "db = -1234.5625"},
    {"Var fl", {"print fl"}, "fl = 3.25"},
    {"Var fneg", {"print fneg"}, "fneg = -0.1"},
    {"Var dbig", {"print dbig"}, "dbig = 1.0e+300"},
    {"Var ratios", {"print ratios"}, "ratios = (0.5, -2.25, 0.001)"},
    {"Var flags", {"print flags"}, "flags = (a = -3, b = 3735928559, c = 78187493530, d = 17, e = 2748)"},
    {"Var %recursive.1 %string head", {"print head", "print *head"},
     "head = 0x10020078 -> (value = 10, next = 0x10020090, at = (x = 1, y = 2), name = \"one\")"},
    {"Var %recursive.1 list[2].next", {"print list[2].next", "print list[2].next"}, "list[2].next = 0x0 -> NULL"},
    {"Var %string cp", {"print cp"}, "cp = 0x10020040 \"hello\""},
    {"Var ip", {"print ip"}, "ip = 0x10020010"},
    {"Var p", {"print p"}, "p = (x = 7, y = 35)"},
    {"Var arr", {"print arr"}, "arr = (7, 35, 42)"},
    {"Var scaled", {"print scaled"}, "scaled = 63.0"},
    {"Var sum*2", {"print sum*2"}, "sum*2 = 84"},
};

TEST(HllProgram, VarLinesAgreeWithGdbPrint) {
    NEED_PROGRAMS();
    const std::string elf = progs.dir / "values.elf";
    std::string script = "SYStem.Up\nData.LOAD.Elf " + elf + "\nBreak.Set ksx_stop\nGo\nWAIT !STATE.RUN() 60s\n";
    for (size_t k = 0; k < std::size(var_rows); ++k)
        script += "PRINT \"@@" + std::to_string(k) + "\"\n" + var_rows[k].var + "\n";
    script += "PRINT \"@@end\"\n";
    const std::vector<std::string> ours =
        answers_by_marker(run_headless(progs.dir.path, "var.cmm", script), std::size(var_rows));
    std::vector<size_t> first_gdb;
    {
        std::ofstream f(progs.dir / "var_rows.txt");
        size_t n = 0;
        for (const var_row& r : var_rows) {
            first_gdb.push_back(n);
            for (const char* g : r.gdb) f << g << "\n", ++n;
        }
    }
    std::string gdb;
    const int rc = run(tool() + " prints '" + elf + "' '" + (progs.dir / "var_rows.txt") + "'", &gdb);
    if (rc == 77 * 256 || gdb.rfind("SKIP", 0) == 0) GTEST_SKIP() << gdb;
    ASSERT_EQ(rc, 0) << gdb;
    const std::vector<std::string> theirs = lines_of(gdb);
    for (size_t k = 0; k < std::size(var_rows); ++k) {
        const var_row& r = var_rows[k];
        const std::string line = readable(ours[k]);
        EXPECT_EQ(line, r.golden) << r.var;
        const size_t eq = line.find(" = ");
        ASSERT_NE(eq, std::string::npos) << r.var << ": " << line;
        const std::vector<std::string> parts = value_parts(line.substr(eq + 3));
        ASSERT_EQ(parts.size(), r.gdb.size()) << r.var << ": " << line;
        for (size_t i = 0; i < parts.size(); ++i) {
            ASSERT_LT(first_gdb[k] + i, theirs.size()) << gdb;
            const std::string& g = theirs[first_gdb[k] + i];
            if (parts[i] == "NULL") {
                EXPECT_EQ(scalar_form(g), "0x0") << r.var;
                continue;
            }
            std::vector<std::pair<std::string, std::string>> a, b;
            flatten(parts[i], "", a);
            flatten(g, "", b);
            ASSERT_EQ(a.size(), b.size()) << r.var << "\nours " << parts[i] << "\ngdb  " << g;
            for (size_t j = 0; j < a.size(); ++j) {
                EXPECT_EQ(a[j].first, b[j].first) << r.var;
                EXPECT_TRUE(same_scalar(a[j].second, b[j].second))
                    << r.var << " " << a[j].first << ": ours " << a[j].second << ", gdb " << b[j].second;
            }
        }
    }
}

// Var.ASSIGN writes what gdb's set var writes and shows nothing; Var with an
// assignment shows its line; errors come back with their mark; SETUP.VAR
// changes the next lines, SETUP.VARPTR the pointers followed.
TEST(HllProgram, VarAssignSetupAndErrors) {
    NEED_PROGRAMS();
    const std::string elf = progs.dir / "values.elf";
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"Var.ASSIGN zero=7", ""},
        {"Var %dump zero", "zero = 7 | <00 00 00 07>"},
        {"Var zero=8", "zero=8 = 8"},
        {"Var.A ss=-2", ""},
        {"Var %hex ss", "ss = 0xFFFE"},
        {"Var nosuch+1", "##sym_notfnd @7"},
        {"Var si+", "##hll_syntax @10"},
        {"Var %nosuch si", "##cbf_invkeyw @8"},
        {"Var %hex.off %d si", "si = -123456"},
        {"Var.CALL si+1", "si+1 = -123455"},
        {"SETUP.VAR %hex", ""},
        {"Var si", "si = 0xFFFE1DC0"},
        {"Var %std si", "si = -123456"},
        {"SETUP.VAR %std", ""},
        {"Var si", "si = -123456"},
        {"SETUP.VARPTR 0x100--0x1FF 0x10020000--0x10020070", ""},
        {"Var %pdump head", "head = 0x10020078 -> INVALID"},
        {"Var %recursive.1 head", "head = 0x10020078 -> INVALID"},
        {"SETUP.VARPTR 0x10000000--0x1003FFFF", ""},
        {"Var %pdump head", "head = 0x10020078 -> <00 00 00 0A 10 02 00 90 00 00 00 01 00 00 00 02>"},
        {"SETUP.VARPTR 0x0--0x1 0x10--0x11 0x20--0x21 0x30--0x31 0x40--0x41 0x50--0x51 0x60--0x61 0x70--0x71 "
         "0x80--0x81 0x90--0x91 0xA0--0xA1",
         "##cbf_valtoolarge @134"},
        {"Var %pdump head", "head = 0x10020078 -> <00 00 00 0A 10 02 00 90 00 00 00 01 00 00 00 02>"},
    };
    std::string script = "SYStem.Up\nData.LOAD.Elf " + elf + "\nBreak.Set ksx_stop\nGo\nWAIT !STATE.RUN() 60s\n";
    for (size_t k = 0; k < rows.size(); ++k) script += "PRINT \"@@" + std::to_string(k) + "\"\n" + rows[k].first + "\n";
    script += "PRINT \"@@end\"\n";
    const std::vector<std::string> ours =
        answers_by_marker(run_headless(progs.dir.path, "assign.cmm", script), rows.size());
    for (size_t k = 0; k < rows.size(); ++k) {
        std::string got = readable(ours[k]);
        if (got.rfind("##", 0) == 0) got = got.substr(0, got.find(' ')) + got.substr(got.find(" @"));
        EXPECT_EQ(got, rows[k].second) << rows[k].first;
    }
    // The bytes gdb's set var leaves.
    {
        std::ofstream f(progs.dir / "assign_rows.txt");
        f << "set var zero=7\nx/4xb &zero\n";
    }
    std::string gdb;
    const int rc = run(tool() + " prints '" + elf + "' '" + (progs.dir / "assign_rows.txt") + "'", &gdb);
    if (rc == 77 * 256 || gdb.rfind("SKIP", 0) == 0) GTEST_SKIP() << gdb;
    ASSERT_EQ(rc, 0) << gdb;
    const std::vector<std::string> g = lines_of(gdb);
    ASSERT_EQ(g.size(), 2u) << gdb;
    std::string bytes;
    for (size_t at = g[1].find("0x", g[1].find(':')); at != std::string::npos; at = g[1].find("0x", at + 2))
        bytes += (bytes.empty() ? "" : " ") + scalar_form(g[1].substr(at, 4)).substr(2);
    EXPECT_EQ("zero = 7 | <" + bytes + ">", readable(ours[1]));
}

// Var.LOG writes a line of its expressions at once and at every stop
// (with CHANGES only when a value changed; ONTIME while the target runs);
// an expression that fails shows its error once at the command and " = ?"
// in each line; Var.PRINT writes one line or the error with its mark, and
// Var.WRITE the same line into a script file.
TEST(HllProgram, VarLogPrintAndWrite) {
    NEED_PROGRAMS();
    const std::string elf = progs.dir / "values.elf";
    const std::string sep = " \x10 ";
    const std::string written = progs.dir / "varwrite.txt";
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"Var.LOG zero si", "zero = 0" + sep + "si = -123456"},
        {"Step", "zero = 0" + sep + "si = -123456"},
        {"Var.LOG zero /CHANGES", "zero = 0"},
        {"Step", ""},
        {"Var.ASSIGN zero=9\nStep", "zero = 9"},
        {"Var.LOG nosuch zero", "##sym_notfnd @11"},
        {"Step", "nosuch = ?" + sep + "zero = 9"},
        {"Var.LOG\nStep", ""},
        {"Var.PRINT zero %hex si", "zero = 9 si = 0xFFFE1DC0"},
        {"Var.PRINT zero nosuch", "##sym_notfnd @18"},
        {"Var.LOG zero /ONFLAG", "zero = 9"},
        {"OPEN #1 " + written + " /Create\nVar.WRITE #1 zero %hex si\nCLOSE #1", ""},
        {"Var.WRITE #2 zero", "#pra_filenopen"},
        {"Var.LOG zero /TIMESTAMP\nStep", ""},
        {"Register.Set PC ksx_stop\nData.Set ksx_stop %Long 0x48000000\nVar.LOG %E zero /ONTIME 0.1s\nGo\n@wait 1s", ""},
        {"Break", ""},
    };
    std::string script = "SYStem.Up\nData.LOAD.Elf " + elf + "\nBreak.Set ksx_stop\nGo\nWAIT !STATE.RUN() 60s\nBreak.Delete /ALL\n";
    for (size_t k = 0; k < rows.size(); ++k) script += "PRINT \"@@" + std::to_string(k) + "\"\n" + rows[k].first + "\n";
    script += "PRINT \"@@end\"\n";
    const std::vector<std::string> ours =
        answers_by_marker(run_headless(progs.dir.path, "varlog.cmm", script), rows.size());
    for (size_t k = 0; k + 3 < rows.size(); ++k) {
        std::string got = ours[k];
        if (got.rfind("##", 0) == 0) got = got.substr(0, got.find(' ')) + got.substr(got.find(" @"));
        if (got.rfind("#pra", 0) == 0) got = got.substr(0, got.find(' '));
        EXPECT_EQ(got, rows[k].second) << rows[k].first;
    }
    std::ifstream in(written);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "zero = 9 si = 0xFFFE1DC0");
    // Time stamps: since the start, then since the last line (blank for the
    // first line), each in ten columns.
    const std::vector<std::string> stamped = fields_of(ours[rows.size() - 3]);
    ASSERT_EQ(stamped.size(), 2u) << ours[rows.size() - 3];
    EXPECT_EQ(stamped[0].substr(10), sep + "          " + sep + "zero = 9");
    EXPECT_EQ(stamped[1].substr(10, 3), sep);
    EXPECT_EQ(stamped[1].substr(23), sep + "zero = 9");
    // About ten lines a second while the target runs, one when it stops.
    const std::vector<std::string> timed = fields_of(ours[rows.size() - 2]);
    EXPECT_GE(timed.size(), 5u) << ours[rows.size() - 2];
    EXPECT_LE(timed.size(), 12u) << ours[rows.size() - 2];
    for (const std::string& l : timed) EXPECT_EQ(l, "zero = 9");
    EXPECT_EQ(ours[rows.size() - 1].substr(ours[rows.size() - 1].rfind('|') + 1), "zero = 9");
}

// The lines a window of the last @dump shows, by title, each without the
// frame and the two columns of its item marks.
std::map<std::string, std::vector<std::string>> window_lines(const std::string& out) {
    std::map<std::string, std::vector<std::string>> windows;
    std::vector<std::string>* current = nullptr;
    for (const std::string& l : lines_of(out)) {
        if (l.rfind("window ", 0) == 0) {
            const size_t q = l.find("\"B::");
            current = q == std::string::npos ? nullptr : &windows[l.substr(q + 4, l.rfind('"') - q - 4)];
            if (current) current->clear();
            continue;
        }
        if (!l.empty() && l.rfind("  |", 0) != 0) current = nullptr;
        if (current) current->push_back(l.size() > 5 ? l.substr(5) : "");
    }
    return windows;
}

// Var.View draws an item a line (one that fails as its text and " = ?");
// the watch window takes Var.AddWatch's items above its own, in the order
// written, drops its oldest item when full, and STOre writes the added
// items from the bottom up.
TEST(HllProgram, VarViewAndWatchWindows) {
    NEED_PROGRAMS();
    const std::string elf = progs.dir / "values.elf";
    const std::string stored = progs.dir / "watch_win.cmm", full = progs.dir / "watch_full.cmm";
    std::string script = "SYStem.Up\nData.LOAD.Elf " + elf + "\nBreak.Set ksx_stop\nGo\nWAIT !STATE.RUN() 60s\n" +
                         "Var.View zero si nosuch %hex ss\nWinPOS 0. 0. 40. 10.\nVar.Watch zero si\n"
                         "Var.AddWatch ss %hex zero\n"
                         "Var.DelWatch si\n@dump\nSTOre " + stored + " Win\n";
    for (int i = 1; i <= 100; ++i) script += "Var.AddWatch zero+" + std::to_string(i) + "\n";
    script += "STOre " + full + " Win\nVar.ASSIGN zero=3\nStep\n@dump\n";
    const std::string out = run_headless(progs.dir.path, "views.cmm", script);
    EXPECT_NE(out.find("##sym_notfnd"), std::string::npos) << out;
    const std::size_t first_dump = out.find("window 0");
    ASSERT_NE(first_dump, std::string::npos) << out;
    std::map<std::string, std::vector<std::string>> shown =
        window_lines(out.substr(first_dump, out.find("message:", first_dump) - first_dump));
    const std::vector<std::string> view = {"zero = 0", "si = -123456", "nosuch = ?", "ss = 0xFB2E"};
    ASSERT_TRUE(shown.count("Var.View zero si nosuch %hex ss")) << out;
    EXPECT_EQ(std::vector<std::string>(shown["Var.View zero si nosuch %hex ss"].begin(),
                                       shown["Var.View zero si nosuch %hex ss"].begin() + 4),
              view);
    ASSERT_TRUE(shown.count("Var.Watch zero si")) << out;
    const std::vector<std::string> watch = {"ss = -1234", "zero = 0x0", "zero = 0", ""};
    EXPECT_EQ(std::vector<std::string>(shown["Var.Watch zero si"].begin(), shown["Var.Watch zero si"].begin() + 4),
              watch);
    // STOre: the window's command, then the added items from the bottom up.
    std::ifstream in(stored);
    std::vector<std::string> adds;
    for (std::string l; std::getline(in, l);)
        if (l.find("VAR.ADDWATCH") != std::string::npos) adds.push_back(l);
    EXPECT_EQ(adds, (std::vector<std::string>{" VAR.ADDWATCH zero", " VAR.ADDWATCH ss"}));
    // A hundred more: the oldest three dropped out, the first added is at
    // the bottom.
    std::ifstream in_full(full);
    adds.clear();
    for (std::string l; std::getline(in_full, l);)
        if (l.find("VAR.ADDWATCH") != std::string::npos) adds.push_back(l);
    ASSERT_EQ(adds.size(), 100u);
    EXPECT_EQ(adds.front(), " VAR.ADDWATCH zero+1");
    EXPECT_EQ(adds.back(), " VAR.ADDWATCH zero+100");
    // Items are evaluated again when the target stopped.
    shown = window_lines(out.substr(out.rfind("window 0")));
    EXPECT_EQ(shown["Var.View zero si nosuch %hex ss"].front(), "zero = 3") << out;
    EXPECT_EQ(shown["Var.Watch zero si"].front(), "zero+100 = 103") << out;
}

// The lines of the first pending popup after `from`, as "title X",
// "item X", "popup X" and "separator" (icons and numbers dropped), top
// level only.
std::vector<std::string> popup_after(const std::string& out, size_t from) {
    std::vector<std::string> shown;
    const size_t at = out.find("popup at", from);
    if (at == std::string::npos) return shown;
    for (const std::string& l : lines_of(out.substr(out.find('\n', at) + 1))) {
        if (l.rfind("  ", 0) != 0) break;
        if (l.rfind("   ", 0) == 0) continue;  // inside a sub-menu
        std::string t = l.substr(2);
        const size_t icon = t.find(" icon ");
        if (icon != std::string::npos) t.resize(icon);
        while (!t.empty() && (std::isdigit(static_cast<unsigned char>(t.back())) || t.back() == ' ')) t.pop_back();
        shown.push_back(t);
    }
    return shown;
}

// The Var windows' pop-up menus: the "Variable" menu over data with the
// menu files' "EMU:VAR" menu behind it and the window's own entries after,
// "Function" over a function, "Selection" over what does not evaluate;
// their entries build ordinary commands (Add to Watch Window opens the
// watch window, Remove takes the line out). The watch window's panel
// assigns or watches its entry; Var.Ref lists the variables the source
// lines from the program counter on name; Var.EXPORT prints the view into
// a file as comma-separated values.
TEST(HllProgram, VarWindowMenusPanelReferencesAndExport) {
    NEED_PROGRAMS();
    const std::string elf = progs.dir / "values.elf";
    {
        std::ofstream men(progs.dir / "var.men");
        men << "MENU \"Var\"\n(\n  MENUITEM \"Sum\" \"PRINT 1+2\"\n)\n";
    }
    const std::string exported = progs.dir / "exported.txt";
    // Lines are 16 pixels high: y 0x20 is the third line.
    const std::string script =
        "SYStem.Up\nData.LOAD.Elf " + elf + "\nBreak.Set ksx_stop\nGo\nWAIT !STATE.RUN() 60s\nMENU.ReProgram var.men\n"
        "WinPOS 0. 0. 60. 6.\nVar.View zero table leaf nosuch\n"
        "@item 620B 0000 0006 0000 0000\n@item 620B 0000 0002 0010 0000\n@item 620B 0000 0001 0010 0000\n"
        "@dump menus\n@menu Sum\n"
        "@item 620B 0000 0002 0010 0020\n@item 620B 0000 0001 0010 0020\n@dump menus\n"
        "@item 620B 0000 0002 0010 0030\n@item 620B 0000 0001 0010 0030\n@dump menus\n"
        "@item 620B 0000 0002 0010 0010\n@item 620B 0000 0001 0010 0010\n@menu Add to Watch Window\n"
        "PRINT \"@@watch\"\n@dump\n"
        "@item 620B 0001 0002 0020 0000\n@item 620B 0001 0001 0020 0000\n@menu Remove\n"
        "PRINT \"@@removed\"\n@dump\n"
        // The panel: "zero=5" assigns, "zero==5" is watched.
        "@item 6211 0001 0006 0000 0000 657A 6F72 353D\n@item 620A 0001 0003\n"
        "@item 6211 0001 0007 0000 0000 657A 6F72 3D3D 0035\n@item 620A 0001 0003\n"
        "PRINT \"@@panel\"\n@dump\n"
        "WinPOS 0. 10. 40. 20.\nVar.Ref\nPRINT \"@@ref\"\n@dump\n"
        "Var.EXPORT " + exported + " zero si %hex ss nosuch\n";
    const std::string out = run_headless(progs.dir.path, "menus.cmm", script);
    // Over zero: the Variable menu, the "Var" menu of the file (compiled
    // under the debugger as EMU:VAR), then Format...; Sum runs.
    const std::vector<std::string> variable = popup_after(out, 0);
    const std::vector<std::string> expected = {"title Variable",
                                               "item &Add to Watch Window",
                                               "item &View in Window",
                                               "item Set Value...",
                                               "item Modify Value...",
                                               "popup Go &Till",
                                               "item Breakpoint...",
                                               "popup Advanced Breakpoint",
                                               "popup &Breakpoints",
                                               "popup Display &Memory",
                                               "item Grep in Sourcefiles",
                                               "popup other",
                                               "item Sum",
                                               "separator",
                                               "item Format..."};
    EXPECT_EQ(variable, expected) << out;
    const size_t sum = out.find("\n0x3\n");
    EXPECT_NE(sum, std::string::npos) << out;
    const std::vector<std::string> function = popup_after(out, sum);
    ASSERT_FALSE(function.empty()) << out;
    EXPECT_EQ(function.front(), "title Function");
    EXPECT_EQ(std::count(function.begin(), function.end(), "item Sum"), 0);
    const size_t second = out.find("popup at", out.find("popup at", sum) + 1);
    const std::vector<std::string> selection = popup_after(out, second);
    EXPECT_EQ(selection, (std::vector<std::string>{"title Selection", "item &Add to Watch Window",
                                                   "item &View in Window", "item Grep in Sourcefiles", "separator",
                                                   "item Format..."}))
        << out;
    // Add to Watch Window on table: the watch window opens with it; Remove
    // empties it again.
    std::map<std::string, std::vector<std::string>> shown =
        window_lines(out.substr(out.find("@@watch"), out.find("@@removed") - out.find("@@watch")));
    ASSERT_TRUE(shown.count("Var.Watch")) << out;
    EXPECT_EQ(shown["Var.Watch"].front().rfind("table = ", 0), 0u) << out;
    shown = window_lines(out.substr(out.find("@@removed"), out.find("@@panel") - out.find("@@removed")));
    EXPECT_EQ(shown["Var.Watch"].front(), "") << out;
    shown = window_lines(out.substr(out.find("@@panel"), out.find("@@ref") - out.find("@@panel")));
    EXPECT_EQ(shown["Var.Watch"].front(), "zero==5 = 1") << out;  // zero was set to 5 first
    // Var.Ref: the variables of the stop's line and those after it, each
    // once, the functions and words that are no variables left out.
    shown = window_lines(out.substr(out.find("@@ref")));
    const std::vector<std::string>& ref = shown["Var.Ref"];
    for (const char* line : {"sum = 42", "half = 21", "zero = 5"})
        EXPECT_EQ(std::count(ref.begin(), ref.end(), line), 1) << line << "\n" << out;
    for (const std::string& l : ref) {
        EXPECT_NE(l.rfind("leaf", 0), 0u) << l;
        EXPECT_NE(l.rfind("return", 0), 0u) << l;
    }
    std::ifstream in(exported);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // Var.EXPORT prints the view through the printer as comma-separated
    // values: texts quoted, numbers bare, the items' marker cell ("(" before
    // the items that evaluate) a text of its own.
    EXPECT_EQ(lines, (std::vector<std::string>{"", "\"(\",\"zero\",\"=\",5", "\"(\",\"si\",\"=\",\"-123456\"",
                                               "\"(\",\"ss\",\"=\",0xFB2E", "\"nosuch\",\"=\",\"?\""}));
}

// The bytes each window of the last @dump shows from its first line on,
// by window title (lines "  |  ... D:0000ABCD . 01 02 ...": the cells up to
// the character column).
// The bytes of one line of gdb's x output (its addresses have more than two
// digits).
std::vector<uint8_t> gdb_bytes(const std::string& line) {
    std::vector<uint8_t> b;
    for (size_t at = line.find("0x"); at != std::string::npos; at = line.find("0x", at + 2)) {
        size_t n = 0;
        while (at + 2 + n < line.size() && std::isxdigit(static_cast<unsigned char>(line[at + 2 + n]))) ++n;
        if (n == 2) b.push_back(uint8_t(std::stoul(line.substr(at + 2, 2), nullptr, 16)));
    }
    return b;
}

std::map<std::string, std::vector<uint8_t>> dumped_bytes(const std::string& out, int per_line) {
    std::map<std::string, std::vector<uint8_t>> windows;
    std::vector<uint8_t>* current = nullptr;
    for (const std::string& l : lines_of(out)) {
        if (l.rfind("window ", 0) == 0) {
            const size_t q = l.find("\"B::");
            const size_t e = l.rfind('"');
            current = q == std::string::npos ? nullptr : &windows[l.substr(q + 4, e - q - 4)];
            if (current) current->clear();
            continue;
        }
        if (!current || l.rfind("  |", 0) != 0) continue;
        const size_t colon = l.find(':');
        if (colon == std::string::npos || l.size() < colon + 12) continue;
        std::istringstream cells(l.substr(colon + 12));
        std::string h;
        for (int i = 0; i < per_line && cells >> h; ++i) current->push_back(uint8_t(std::stoul(h, nullptr, 16)));
    }
    return windows;
}

// Var.DUMP opens the dump window at the address an expression names (an
// array's first element, a pointer's target, a struct's first byte) and
// follows it when the expression changes; the bytes equal those gdb's x
// reads at the same stop under qemu-ppc.
TEST(HllProgram, VarDumpShowsTheBytesGdbReads) {
    NEED_PROGRAMS();
    const std::string elf = progs.dir / "values.elf";
    struct dump_row {
        const char* expression;
        const char* gdb;  // x/Nxb of the same place
    };
    const dump_row rows[] = {
        {"table", "x/16xb table"},         {"ip", "x/16xb ip"},          {"&origin", "x/8xb &origin"},
        {"corner", "x/8xb &corner"},       {"arr", "x/12xb arr"},        {"head->name", "x/6xb head->name"},
        {"list[1].at", "x/8xb &list[1].at"}, {"text ip", "x/16xb text"}, {"%hex cp+1", "x/4xb cp+1"},
    };
    const char* options = " /Byte /NoOrient /WIDTH 8.";
    std::string script = "SYStem.Up\nData.LOAD.Elf " + elf + "\nBreak.Set ksx_stop\nGo\nWAIT !STATE.RUN() 60s\n";
    for (const dump_row& r : rows) script += std::string("Var.DUMP ") + r.expression + options + "\n";
    script += "@dump\nPRINT \"@@moved\"\nVar.ASSIGN ip=&table[8]\n@wait 1s\n@dump\n";
    const std::string out = run_headless(progs.dir.path, "vardump.cmm", script);
    const size_t moved = out.find("@@moved");
    ASSERT_NE(moved, std::string::npos) << out;
    const auto before = dumped_bytes(out.substr(0, moved), 8);
    const auto after = dumped_bytes(out.substr(moved), 8);
    {
        std::ofstream f(progs.dir / "dump_rows.txt");
        for (const dump_row& r : rows) f << r.gdb << "\n";
        f << "set var ip=&table[8]\nx/16xb ip\n";
    }
    std::string gdb;
    const int rc = run(tool() + " prints '" + elf + "' '" + (progs.dir / "dump_rows.txt") + "'", &gdb);
    if (rc == 77 * 256 || gdb.rfind("SKIP", 0) == 0) GTEST_SKIP() << gdb;
    ASSERT_EQ(rc, 0) << gdb;
    const std::vector<std::string> g = lines_of(gdb);
    ASSERT_EQ(g.size(), std::size(rows) + 2) << gdb;
    for (size_t k = 0; k < std::size(rows); ++k) {
        const std::string title = std::string("Var.DUMP ") + rows[k].expression + options;
        const std::vector<uint8_t> want = gdb_bytes(g[k]);
        ASSERT_FALSE(want.empty()) << rows[k].gdb << ": " << g[k];
        auto it = before.find(title);
        ASSERT_NE(it, before.end()) << title << "\n" << out.substr(0, 3000);
        ASSERT_GE(it->second.size(), want.size()) << title;
        EXPECT_EQ(std::vector<uint8_t>(it->second.begin(), it->second.begin() + long(want.size())), want)
            << title << " / " << g[k];
    }
    // After the assignment the window of "ip" shows where ip points now.
    const std::vector<uint8_t> want = gdb_bytes(g.back());
    auto it = after.find(std::string("Var.DUMP ip") + options);
    ASSERT_NE(it, after.end());
    ASSERT_GE(it->second.size(), want.size());
    EXPECT_EQ(std::vector<uint8_t>(it->second.begin(), it->second.begin() + long(want.size())), want);
    EXPECT_EQ(want[3], 88);  // table[8]
}

// After the same assignments on both sides (scalars of every size,
// bit-fields, union members, floats, locals, whole structures, array
// elements), the eight bytes at each assigned place read as gdb's x/8xb
// reads them under qemu-ppc: nothing beside a target was written.
TEST(HllProgram, AssignmentsLeaveTheBytesGdbLeaves) {
    NEED_PROGRAMS();
    const std::string elf = progs.dir / "values.elf";
    const char* assignments[] = {
        "si=77",           "table[9]=-1",      "flags.a=5",         "flags.e=4095",    "flags.c=0xffffffffff",
        "flags.b=1",       "w.b[0]=0xAA",      "w.lo=0x5566",       "db=2.5",          "fl=-1.5",
        "sc=100",          "uc=257",           "ss+=10",            "ull=~ull",        "sll=-2",
        "p.y=-1",          "arr[0]++",         "origin=corner",     "list[1].at=origin", "text[2]='Z'",
        "ch='z'",          "half=300",         "scaled=0.125",      "grid[1][2]=-3",   "ratios[0]=1e10",
        "us=us*2",         "paint=MAGENTA",
    };
    // (object, byte offset): x/8xb of the object's bytes from the offset.
    const std::pair<const char*, int> places[] = {
        {"si", 0},     {"table", 32}, {"flags", 0},  {"flags", 8},  {"w", 0},     {"db", 0},     {"fl", 0},
        {"sc", 0},     {"uc", 0},     {"ss", 0},     {"ull", 0},    {"sll", 0},   {"p", 0},      {"arr", 0},
        {"origin", 0}, {"list", 32},  {"text", 0},   {"ch", 0},     {"half", 0},  {"scaled", 0}, {"grid", 8},
        {"ratios", 0}, {"us", 0},     {"paint", 0},
    };
    std::string script = "SYStem.Up\nData.LOAD.Elf " + elf + "\nBreak.Set ksx_stop\nGo\nWAIT !STATE.RUN() 60s\n";
    for (const char* a : assignments) script += std::string("Var.ASSIGN ") + a + "\n";
    for (size_t k = 0; k < std::size(places); ++k) {
        script += "PRINT \"@@" + std::to_string(k) + "\"\nPRINT";
        for (int i = 0; i < 8; ++i)
            script += std::string(i ? " \" \" " : " ") + "Data.Byte(V.ADDRESS(" + places[k].first + ")+" +
                      std::to_string(places[k].second + i) + ".)";
        script += "\n";
    }
    script += "PRINT \"@@end\"\n";
    const std::string out = run_headless(progs.dir.path, "assign_bytes.cmm", script);
    const std::vector<std::string> ours = answers_by_marker(out, std::size(places));
    {
        std::ofstream f(progs.dir / "assign_bytes.txt");
        for (const char* a : assignments) f << "set var " << a << "\n";
        for (const auto& [object, offset] : places) f << "x/8xb (char*)&" << object << "+" << offset << "\n";
    }
    std::string gdb;
    const int rc = run(tool() + " prints '" + elf + "' '" + (progs.dir / "assign_bytes.txt") + "'", &gdb);
    if (rc == 77 * 256 || gdb.rfind("SKIP", 0) == 0) GTEST_SKIP() << gdb;
    ASSERT_EQ(rc, 0) << gdb;
    const std::vector<std::string> g = lines_of(gdb);
    ASSERT_EQ(g.size(), std::size(assignments) + std::size(places)) << gdb;
    for (size_t k = 0; k < std::size(assignments); ++k) EXPECT_EQ(g[k].rfind("error", 0), std::string::npos) << g[k];
    for (size_t k = 0; k < std::size(places); ++k) {
        const std::vector<uint8_t> want = gdb_bytes(g[std::size(assignments) + k]);
        ASSERT_EQ(want.size(), 8u) << g[std::size(assignments) + k];
        std::vector<uint8_t> got;
        std::istringstream cells(ours[k]);
        std::string cell;
        while (cells >> cell) got.push_back(uint8_t(hex_of(cell)));
        EXPECT_EQ(got, want) << places[k].first << "+" << places[k].second << ": ours " << ours[k] << "\n"
                             << out.substr(0, 2000);
    }
}

}  // namespace
}  // namespace ksx::test

// --- Var breakpoints, script branches and display rules against gdb --------------------------

namespace ksx::test {
namespace {

// The "0x..." address in a line of gdb's print.
uint32_t gdb_address(const std::string& line) {
    const size_t at = line.find("0x");
    return at == std::string::npos ? 0 : uint32_t(std::stoul(line.substr(at), nullptr, 16));
}

std::string sd(uint32_t a) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "SD:0x%08X", a);
    return buf;
}

// The breakpoint lines of a settings file STOre wrote.
std::vector<std::string> stored_breakpoints(const std::string& path) {
    std::ifstream f(path);
    std::vector<std::string> out;
    for (std::string l; std::getline(f, l);) {
        const size_t at = l.find("B.S");
        if (at == std::string::npos) continue;
        std::string s = l.substr(at + 3);
        s.erase(0, s.find_first_not_of(' '));
        out.push_back(s);
    }
    return out;
}

// Var.Break.Set on an element sets one address, on an array or a structure
// the range of its bytes (addresses and sizes from gdb), with the options'
// types; Var.Break.Delete removes them; an object without an address is
// refused with the mark on it; Var.Go.Back needs a replay. Var.IF and
// Var.WHILE steer a script by HLL conditions (ELSE Var.IF, the loop count
// from gdb's table) and count all 64 bits; AddInfo scalings of a variable,
// a member and an address show the values gdb prints, scaled.
TEST(HllProgram, VarBreakpointsBranchesAndScalingsAgreeWithGdb) {
    NEED_PROGRAMS();
    const std::string elf = progs.dir / "values.elf";
    {
        std::ofstream f(progs.dir / "branches.cmm");
        f << "Var.IF sum==41.\n  PRINT \"41\"\nELSE Var.IF sum==42.\n  PRINT \"42\"\nELSE\n  PRINT \"other\"\n"
             "&i=0\nVar.WHILE table[&i]<50.\n  &i=&i+1\nPRINT \"while \" %Decimal &i\n"
             "&j=0\nRePeaT\n(\n  &j=&j+1\n)\nVar.WHILE table[&j]<30.\nPRINT \"repeat \" %Decimal &j\n"
             "Var.IF (long long)0x100000000\n  PRINT \"high\"\nVar.IF\nPRINT \"end\"\nENDDO\n";
    }
    const std::string script =
        "SYStem.Up\nData.LOAD.Elf " + elf + "\nBreak.Set ksx_stop\nGo\nWAIT !STATE.RUN() 60s\n"
        // The core's data comparators hold one range at a time: the read
        // range is set once the write range is deleted.
        "Var.Break.Set table[2]\nVar.Break.Set table /Write\n"
        "STOre bp1 NODATE HEX Break\nVar.Break.Delete table\nVar.Break.Set list[1].at /Read\n"
        "STOre bp2 NODATE HEX Break\n"
        "PRINT \"@@0\"\nVar.Break.Set sum+1\nPRINT \"@@1\"\nVar.Go.Back table\n"
        "PRINT \"@@2\"\nDO branches.cmm\n"
        "PRINT \"@@3\"\nsYmbol.AddInfo.Var sum Scaled 2. 1. \"%6.2 V\"\nVar sum\n"
        "PRINT \"@@4\"\nsYmbol.AddInfo.Member \"struct point\" y RScaled 400. \"Hz\"\nVar list[1].at\n"
        "PRINT \"@@5\"\nsYmbol.AddInfo.Address V.ADDRESS(table[3]) Scaled 0.5 -1.\nVar table[3]\n"
        "PRINT \"@@6\"\nsYmbol.AddInfo.RESet\nVar sum\nPRINT \"@@end\"\n";
    const std::vector<std::string> ours = answers_by_marker(run_headless(progs.dir.path, "varbreak.cmm", script), 7);
    {
        std::ofstream f(progs.dir / "varbreak_rows.txt");
        f << "print &table[2]\nprint &table\nprint sizeof(table)\nprint &list[1].at\nprint sizeof(list[1].at)\n"
             "print sum\nprint table\nprint list[1].at.y\n";
    }
    std::string gdb;
    const int rc = run(tool() + " prints '" + elf + "' '" + (progs.dir / "varbreak_rows.txt") + "'", &gdb);
    if (rc == 77 * 256 || gdb.rfind("SKIP", 0) == 0) GTEST_SKIP() << gdb;
    ASSERT_EQ(rc, 0) << gdb;
    const std::vector<std::string> g = lines_of(gdb);
    ASSERT_EQ(g.size(), 8u) << gdb;
    const uint32_t element = gdb_address(g[0]), array = gdb_address(g[1]), at = gdb_address(g[3]);
    const uint32_t array_size = uint32_t(std::stoul(g[2])), at_size = uint32_t(std::stoul(g[4]));
    const int sum = std::stoi(g[5]);
    ASSERT_EQ(sum, 42);

    const std::vector<std::string> set = stored_breakpoints(progs.dir / "bp1.cmm");
    const std::vector<std::string> want_set = {
        sd(array) + "--" + sd(array + array_size - 1).substr(3) + " /W",
        sd(element) + " /P",
        sd(at) + "--" + sd(at + at_size - 1).substr(3) + " /R",
    };
    auto has = [](const std::vector<std::string>& v, const std::string& s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    };
    for (size_t i = 0; i < 2; ++i)
        EXPECT_TRUE(has(set, want_set[i])) << want_set[i] << " in\n" << ::testing::PrintToString(set);
    const std::vector<std::string> left = stored_breakpoints(progs.dir / "bp2.cmm");
    EXPECT_FALSE(has(left, want_set[0])) << ::testing::PrintToString(left);
    EXPECT_FALSE(has(left, want_set[1])) << ::testing::PrintToString(left);
    EXPECT_TRUE(has(left, want_set[2])) << ::testing::PrintToString(left);

    EXPECT_EQ(ours[0].substr(0, 13), "#hll_nolvalue") << ours[0];
    EXPECT_EQ(ours[1].substr(0, 14), "##cbf_lockcomm") << ours[1];

    // The loop counts from gdb's table.
    std::vector<int> table;
    for (size_t p = g[6].find('{') + 1; p < g[6].size();) {
        table.push_back(std::stoi(g[6].substr(p)));
        p = g[6].find(',', p);
        if (p == std::string::npos) break;
        p += 2;
    }
    ASSERT_EQ(table.size(), 10u) << g[6];
    int first50 = 0, first30 = 1;
    while (table[size_t(first50)] < 50) ++first50;
    while (table[size_t(first30)] < 30) ++first30;
    EXPECT_EQ(ours[2], "42|while " + std::to_string(first50) + "|repeat " + std::to_string(first30) + "|high|end");

    // Scaled values: a number with ".0" when it has no fraction.
    const auto number = [](double x) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", x);
        std::string t = buf;
        return t.find('.') == std::string::npos ? t + ".0" : t;
    };
    EXPECT_EQ(readable(ours[3]), "sum = " + std::to_string(sum) + " | " + std::to_string(2 * sum + 1) + ".00 V");
    const int y = std::stoi(g[7]);
    ASSERT_NE(y, 0);
    EXPECT_NE(readable(ours[4]).find("y = " + std::to_string(y) + " | " + number(400.0 / y) + "Hz)"),
              std::string::npos)
        << readable(ours[4]);
    EXPECT_EQ(readable(ours[5]), "table[3] = " + std::to_string(table[3]) + " | " + number(table[3] * 0.5 - 1));
    EXPECT_EQ(ours.back(), "sum = " + std::to_string(sum));
}

// The object of an array extract is its selected elements: V.ADDRESS and
// V.SIZEOF of extracts of an array, of a pointer and of a row of a 2-D
// array agree with gdb's address and size of the same elements (gdb's
// artificial array a[i]@n), and Var.Break.Set on an extract covers those
// bytes only, in the runtime-access class with the E option.
TEST(HllProgram, ExtractsStandForTheirSelectedElements) {
    NEED_PROGRAMS();
    const std::string elf = progs.dir / "values.elf";
    const std::pair<const char*, const char*> rows[] = {
        {"table[2..4]", "table[2]@3"},
        {"ip[1..2]", "ip[1]@2"},
        {"grid[1][1..3]", "grid[1][1]@3"},
        {"table[7..7]", "table[7]@1"},
    };
    std::string script = "SYStem.Up\nData.LOAD.Elf " + elf + "\nBreak.Set ksx_stop\nGo\nWAIT !STATE.RUN() 60s\n";
    for (size_t k = 0; k < std::size(rows); ++k) {
        script += "PRINT \"@@" + std::to_string(k) + "\"\n";
        script += std::string("PRINT ADDRESS.OFFSET(V.ADDRESS(") + rows[k].first + "))\n";
        script += std::string("PRINT V.SIZEOF(") + rows[k].first + ")\n";
    }
    // With the runtime-access option the object's class says so.
    // One range at a time (the core's data comparators hold one).
    script += "Var.Break.Set table[3..5] /Write\nSTOre extract NODATE HEX Break\nVar.Break.Delete table[3..5]\n"
              "Var.Break.Set %E table[8..9] /Write\nSTOre extract2 NODATE HEX Break\nPRINT \"@@end\"\n";
    const std::vector<std::string> ours =
        answers_by_marker(run_headless(progs.dir.path, "extracts.cmm", script), std::size(rows));
    {
        std::ofstream f(progs.dir / "extract_rows.txt");
        for (const auto& r : rows) f << "print &(" << r.second << ")\nprint sizeof(" << r.second << ")\n";
        f << "print &table[3]\n";
    }
    std::string gdb;
    const int rc = run(tool() + " prints '" + elf + "' '" + (progs.dir / "extract_rows.txt") + "'", &gdb);
    if (rc == 77 * 256 || gdb.rfind("SKIP", 0) == 0) GTEST_SKIP() << gdb;
    ASSERT_EQ(rc, 0) << gdb;
    const std::vector<std::string> g = lines_of(gdb);
    ASSERT_EQ(g.size(), 2 * std::size(rows) + 1) << gdb;
    for (size_t k = 0; k < std::size(rows); ++k) {
        const std::vector<std::string> f = fields_of(ours[k]);
        ASSERT_EQ(f.size(), 2u) << rows[k].first << ": " << ours[k];
        EXPECT_EQ(hex_of(f[0]), gdb_address(g[2 * k])) << rows[k].first << ": ours " << f[0] << ", gdb " << g[2 * k];
        EXPECT_EQ(hex_of(f[1]), std::stoull(g[2 * k + 1])) << rows[k].first << ": ours " << f[1];
    }
    const uint32_t at = gdb_address(g.back());
    std::vector<std::string> writes;
    for (const char* file : {"extract.cmm", "extract2.cmm"})
        for (const std::string& b : stored_breakpoints(progs.dir / file))
            if (b.size() > 3 && b.compare(b.size() - 3, 3, " /W") == 0) writes.push_back(b);
    std::sort(writes.begin(), writes.end());
    const std::vector<std::string> want = {"E" + sd(at + 20) + "--" + sd(at + 27).substr(3) + " /W",
                                           sd(at) + "--" + sd(at + 11).substr(3) + " /W"};
    EXPECT_EQ(writes, want);
}

}  // namespace
}  // namespace ksx::test
