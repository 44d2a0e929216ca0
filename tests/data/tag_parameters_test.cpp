// Parameter stores of function tags: the slot layout as a table (floating
// values skipped, sizes rounded up, eight parameters at most, parameters
// on the stack skipped, the return value last), and Data.TAGFunc
// /Parameter on a cross-compiled program run on the simulator: the
// parameter area holds what the calls passed and returned, "(tags)" has a
// variable per slot, Data.UNTAGFunc puts the code back.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "data/function_tags.h"
#include "data/tag_parameters.h"
#include "support/headless_script.h"
#include "support/scratch_dir.h"

namespace ksx::test {
namespace {

tag_value value(const char* name, uint32_t size, std::vector<uint32_t> registers, bool floating = false) {
    tag_value v;
    v.name = name;
    v.size = size;
    v.registers = std::move(registers);
    v.floating = floating;
    return v;
}

struct slot_row {
    const char* what;
    bool convention;
    std::vector<tag_value> parameters;
    bool has_result;
    tag_value result;
    // Expected: name@offset:size per slot, the result last; the area the
    // function asks for when it is sized.
    std::vector<std::string> slots;
    uint32_t need;
};

std::vector<std::string> layout(const tag_slot_plan& p, uint32_t area) {
    std::vector<std::string> out;
    auto one = [&](const tag_slot& s) {
        out.push_back(s.value->name + "@" + std::to_string(s.address - area) + ":" + std::to_string(s.size));
    };
    for (const tag_slot& s : p.parameters) one(s);
    if (p.has_result) one(p.result);
    return out;
}

TEST(tag_slots, LayoutTable) {
    const slot_row rows[] = {
        {"three words and the result",
         true,
         {value("a", 4, {3}), value("b", 4, {4}), value("c", 4, {5})},
         true,
         value("return", 4, {3}),
         {"a@0:4", "b@4:4", "c@8:4", "return@12:4"},
         16},
        {"floats skipped (counted 4 when sized), a char rounded up, a long long in a pair",
         true,
         {value("x", 8, {}, true), value("k", 4, {3}), value("ch", 1, {4}), value("ll", 8, {5, 6})},
         false,
         {},
         {"k@0:4", "ch@4:4", "ll@8:8"},
         4 + 4 + 4 + 8},
        {"eight at most: the ninth is not stored but sized",
         true,
         {value("p1", 4, {3}), value("p2", 4, {4}), value("p3", 4, {5}), value("p4", 4, {6}), value("p5", 4, {7}),
          value("p6", 4, {8}), value("p7", 4, {9}), value("p8", 4, {10}), value("p9", 4, {})},
         false,
         {},
         {"p1@0:4", "p2@4:4", "p3@8:4", "p4@12:4", "p5@16:4", "p6@20:4", "p7@24:4", "p8@28:4"},
         36},
        {"a float does not count among the eight",
         true,
         {value("f", 8, {}, true), value("p1", 4, {3}), value("p2", 4, {4}), value("p3", 4, {5}), value("p4", 4, {6}),
          value("p5", 4, {7}), value("p6", 4, {8}), value("p7", 4, {9}), value("p8", 4, {10})},
         false,
         {},
         {"p1@0:4", "p2@4:4", "p3@8:4", "p4@12:4", "p5@16:4", "p6@20:4", "p7@24:4", "p8@28:4"},
         36},
        {"on the stack, or in a register that is no argument register: no store",
         true,
         {value("s", 4, {}), value("b", 4, {4}), value("late", 4, {31})},
         false,
         {},
         {"b@0:4"},
         12},
        {"without the register convention only the result",
         false,
         {value("a", 4, {3})},
         true,
         value("return", 2, {3}),
         {"return@0:4"},
         8},
        {"a floating result or one not in registers gets no slot",
         true,
         {value("a", 4, {3})},
         true,
         value("return", 8, {}, true),
         {"a@0:4"},
         8},
        {"a long long result in r3:r4",
         true,
         {},
         true,
         value("return", 8, {3, 4}),
         {"return@0:8"},
         8},
    };
    for (const slot_row& r : rows) {
        tag_function_values f;
        f.register_convention = r.convention;
        f.parameters = r.parameters;
        f.has_result = r.has_result;
        f.result = r.result;
        const tag_slot_plan p = tag_plan_slots(f, 0x7000);
        EXPECT_EQ(layout(p, 0x7000), r.slots) << r.what;
        EXPECT_EQ(tag_parameter_need(f), r.need) << r.what;
        uint32_t used = 0;
        for (const tag_slot& s : p.parameters) used += s.size;
        if (p.has_result) used += p.result.size;
        EXPECT_EQ(p.used, used) << r.what;
    }
    // The area for all functions: needs plus 7, rounded down to 4.
    EXPECT_EQ(tag_parameter_area_size(0), 4u);
    EXPECT_EQ(tag_parameter_area_size(16), 20u);
}

TEST(tag_slots, StoreWordsPerRegister) {
    tag_function_values f;
    f.register_convention = true;
    f.parameters = {value("k", 4, {3}), value("ll", 8, {5, 6})};
    f.has_result = true;
    f.result = value("return", 4, {3});
    const tag_slot_plan p = tag_plan_slots(f, 0x7F00);
    EXPECT_EQ(tag_store_words(p.parameters),
              (std::vector<uint32_t>{ppc_stw | 3u << 21 | 0x7F00, ppc_stw | 5u << 21 | 0x7F04, ppc_stw | 6u << 21 | 0x7F08}));
    EXPECT_EQ(tag_store_words({p.result}), (std::vector<uint32_t>{ppc_stw | 3u << 21 | 0x7F0C}));
}

// --- a real program --------------------------------------------------------------------

int shell(const std::string& cmd, std::string* out = nullptr) {
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    const int rc = pclose(p);
    if (out) *out = text;
    return rc;
}

// Built with -O1 so the parameters arrive in registers; linked low, where
// the stubs' absolute branches reach the code, with the tags and the
// parameter area in the lowest 32 KB.
const char* program_source =
    "#define CALLED __attribute__((noinline, used))\n"
    "volatile int sink;\n"
    "CALLED int add3(int a, int b, int c) { return a + b + c; }\n"
    "CALLED int mixed(double x, int k, char ch) { return (int)(x * k) + ch; }\n"
    "CALLED long long wide(int a, long long x) { return x + a; }\n"
    "CALLED int nine(int a, int b, int c, int d, int e, int f, int g, int h, int i) {\n"
    "    return a + b + c + d + e + f + g + h + i; }\n"
    "CALLED void ksx_stop(void) { sink = 0; }\n"
    "int main(void) {\n"
    "    sink = add3(1, 2, 3);\n"
    "    sink += add3(10, 20, 30);\n"
    "    sink += mixed(2.5, 4, 7);\n"
    "    sink += (int)wide(5, 0x100000002LL);\n"
    "    sink += nine(11, 12, 13, 14, 15, 16, 17, 18, 19);\n"
    "    ksx_stop();\n"
    "    return 0; }\n"
    "static char stack[4096] __attribute__((aligned(16)));\n"
    "char *const stack_top = stack + sizeof stack - 16;\n"
    "__asm__(\".globl _start\\n_start:\\n lis 1,stack_top@ha\\n lwz 1,stack_top@l(1)\\n li 0,0\\n stw 0,0(1)\\n"
    " bl main\\n li 0,1\\n sc\\n\");\n";

// What the run printed after each marker line "@@NAME", up to the next.
std::map<std::string, std::vector<std::string>> by_marker(const std::string& out) {
    std::map<std::string, std::vector<std::string>> m;
    std::istringstream in(out);
    std::string line, current;
    while (std::getline(in, line)) {
        if (line.rfind("@@", 0) == 0) {
            current = line.substr(2);
            continue;
        }
        if (!current.empty()) m[current].push_back(line);
    }
    return m;
}

TEST(tag_parameters_program, StoresWhatTheCallsPassedAndReturned) {
    if (shell("powerpc-linux-gnu-gcc --version >/dev/null") != 0) GTEST_SKIP() << "powerpc-linux-gnu-gcc not installed";
    scratch_dir dir;
    dir.write("p.c", program_source);
    std::string out;
    ASSERT_EQ(shell("powerpc-linux-gnu-gcc -O1 -g -gdwarf-3 -gstrict-dwarf -fno-asynchronous-unwind-tables -nostdlib "
                    "-static -ffreestanding -Wl,--build-id=none -Wl,-Ttext=0x10000 -o '" +
                        (dir / "p.elf") + "' '" + (dir / "p.c") + "'",
                    &out),
              0)
        << out;
    const char* functions[] = {"add3", "mixed", "wide", "nine", "ksx_stop", "main"};
    std::string script = "SYStem.Up\nData.LOAD.Elf p.elf\n";
    auto starts = [&](const char* marker) {
        script += std::string("PRINT \"@@") + marker + "\"\n";
        for (const char* f : functions) script += std::string("PRINT Data.Long(D:ADDRESS.OFFSET(") + f + "))\n";
    };
    starts("before");
    script += "PRINT \"@@tag\"\nData.TAGFunc 0x10000--0x1FFFF 0x6000--0x7FFF /Parameter\n";
    // The records: one per stored parameter and return value; none for
    // the double, nor for the ninth parameter (on the stack).
    script += "PRINT \"@@records\"\n";
    const char* records[] = {"add3.a", "add3.b", "add3.c", "add3.return", "mixed.x", "mixed.k", "mixed.ch",
                             "mixed.return", "wide.a", "wide.x", "wide.return", "nine.h", "nine.i", "nine.return"};
    for (const char* r : records) script += std::string("PRINT Y.EXIST(") + r + ")\n";
    script += "Break.Set ksx_stop\nGo\nWAIT !STATE.RUN() 60s\nPRINT \"@@values\"\n";
    const char* values[] = {"add3.a", "add3.b", "add3.c", "add3.return", "mixed.k", "mixed.ch", "mixed.return",
                            "wide.a", "wide.x", "wide.return", "nine.a", "nine.h", "nine.return"};
    for (const char* v : values) script += std::string("PRINT V.VALUE(`") + v + "`)\n";
    // The slots are where the records say, inside the area the tag state
    // watches with an Alpha breakpoint.
    script += "PRINT \"@@raw\"\nPRINT Data.Long(D:add3.a)\nPRINT Data.Long(D:wide.x)\nPRINT Data.Long(D:wide.x+4)\n";
    script += "PRINT \"@@untag\"\nData.UNTAGFunc\n";
    starts("after");
    script += "PRINT \"@@gone\"\nPRINT Y.EXIST(add3.a)\nPRINT \"@@end\"\n";
    const auto m = by_marker(run_headless_script(dir.path, script, "tags.cmm", 120));

    ASSERT_EQ(m.count("tag"), 1u) << script;
    EXPECT_EQ(m.at("tag"), (std::vector<std::string>{"program patched at 12 locations, failed for 0 functions."}));
    EXPECT_EQ(m.at("records"), (std::vector<std::string>{"TRUE", "TRUE", "TRUE", "TRUE", "FALSE", "TRUE", "TRUE", "TRUE",
                                                         "TRUE", "TRUE", "TRUE", "TRUE", "FALSE", "TRUE"}));
    ASSERT_EQ(m.count("values"), 1u);
    // add3 holds its last call; the char sits in the low byte of its word;
    // the long long came in r5:r6 and went back in r3:r4.
    EXPECT_EQ(m.at("values"), (std::vector<std::string>{"0x0A", "0x14", "0x1E", "0x3C", "0x4", "0x7", "0x11", "0x5",
                                                        "0x100000002", "0x100000007", "0x0B", "0x12", "0x87"}));
    EXPECT_EQ(m.at("raw"), (std::vector<std::string>{"0x0A", "0x1", "0x2"}));
    ASSERT_EQ(m.count("before"), 1u);
    ASSERT_EQ(m.count("after"), 1u);
    EXPECT_EQ(m.at("before").size(), std::size(functions));
    EXPECT_EQ(m.at("after"), m.at("before")) << "UNTAGFunc restores every entry";
    EXPECT_EQ(m.at("gone"), (std::vector<std::string>{"FALSE"}));
}

}  // namespace
}  // namespace ksx::test
