// Step.Over, Go.Next, Go.Return, Go.Up and the line steps on the simulator
// (SYStem.CPU 7400) with a C program built -O0 -g by the cross compiler.
// Where the PC stops is checked against gdb-multiarch driving the same
// program under qemu-ppc's GDB stub (nexti, stepi, next, up, $lr at entry);
// the flow decoding against objdump. Lines and functions come from the
// program's own tables: objdump --dwarf=decodedline and nm -S.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/debugger_install.h"
#include "app/system_record.h"
#include "cli/interp.h"
#include "debug/bp_query.h"
#include "debug/breakpoints.h"
#include "debug/code_walk.h"
#include "debug/debugger_device.h"
#include "debug/debugger_start.h"
#include "debug/go_till.h"
#include "debug/register_transfer.h"
#include "debug/run_commands.h"
#include "debug/run_control.h"
#include "debug/system_commands.h"
#include "debug/target_memory.h"
#include "debug_fixture.h"
#include "sim_device_fixture.h"
#include "hostcmd/os_device.h"
#include "loaders/load_frame.h"
#include "loaders/load_job.h"
#include "sim/sim_backend.h"
#include "sim/sim_services.h"
#include "sim/sim_step.h"
#include "simul/simul_instance.h"
#include "simul/simul_sim.h"

namespace ksx::test {
namespace {

bool have_gdb() {
    return std::system("command -v qemu-ppc >/dev/null && command -v gdb-multiarch >/dev/null") == 0;
}

// gdb-multiarch on the program under qemu-ppc -cpu 7400 -g <socket>, with
// the commands given; the values of every `printf "V %x %x\n", ...` line.
std::vector<std::pair<uint32_t, uint32_t>> gdb_values(const std::string& elf, const std::vector<std::string>& cmds) {
    std::vector<std::pair<uint32_t, uint32_t>> r;
    if (!have_gdb()) return r;
    scratch_dir dir;
    const std::string sock = dir / "stub.sock";
    std::string line = "qemu-ppc -cpu 7400 -g '" + sock + "' '" + elf + "' >/dev/null 2>&1 & " +
                       "for i in 1 2 3 4 5 6 7 8 9 10; do [ -S '" + sock + "' ] && break; sleep 0.2; done; " +
                       "timeout 60 gdb-multiarch -nx -batch -ex 'set architecture powerpc:common' -ex 'target remote " +
                       sock + "'";
    for (const std::string& c : cmds) line += " -ex '" + c + "'";
    line += " -ex kill '" + elf + "'";
    const std::string out = tool_output(line);
    // With the tools present, gdb must have answered.
    EXPECT_NE(out.find("\nV "), std::string::npos) << out;
    for (size_t p = out.find("V "); p != std::string::npos; p = out.find("V ", p + 1)) {
        if (p && out[p - 1] != '\n') continue;
        unsigned a = 0, b = 0;
        if (std::sscanf(out.c_str() + p, "V %x %x", &a, &b) == 2) r.push_back({a, b});
    }
    return r;
}
const char* const print_pc_r3 = "printf \"V %x %x\\n\", $pc, $r3";

// The program, its image, line rows and function ranges.
struct stepping_program {
    std::string error;
    std::string elf;
    uint32_t base = 0;
    std::vector<uint8_t> image;
    std::map<std::string, std::pair<uint32_t, uint32_t>> functions;  // name -> first, last
    std::map<std::string, uint32_t> symbols;
    // Line rows of the C file: start, end (inclusive), number.
    std::vector<step_line> lines;
    std::string disassembly;

    static const stepping_program& get() {
        static stepping_program p = build();
        return p;
    }
    // The VLE program: assembled (with its .loc line table), its code
    // section placed at vle_base.
    static const stepping_program& get_vle() {
        static stepping_program p = build_vle();
        return p;
    }
    static constexpr uint32_t vle_base = 0x10000;

private:
    // "step_over.c   28   0x100000fc   x": one record per row, up to the
    // next row; `offset` added to the addresses.
    void read_lines(const std::string& object, const char* file, uint32_t offset) {
        std::istringstream dl(tool_output("powerpc-linux-gnu-objdump --dwarf=decodedline '" + object + "'"));
        std::vector<std::pair<uint32_t, int>> rows;
        for (std::string l; std::getline(dl, l);) {
            if (l.rfind(file, 0) != 0) continue;
            std::istringstream w(l);
            std::string name, number, address;
            w >> name >> number >> address;
            if (address.rfind("0x", 0) != 0 && address != "0") continue;
            rows.push_back({uint32_t(std::stoul(address, nullptr, 16)) + offset,
                            number == "-" ? 0 : std::stoi(number)});
        }
        for (size_t i = 0; i + 1 < rows.size(); ++i) {
            if (!rows[i].second || rows[i + 1].first == rows[i].first) continue;
            step_line s;
            s.start = rows[i].first;
            s.end = rows[i + 1].first - 1;
            s.number = rows[i].second;
            s.file = file;
            lines.push_back(s);
        }
    }

    static stepping_program build_vle() {
        stepping_program p;
        static scratch_dir dir;
        const std::string src = std::string(KESTREL_SOURCE_TREE) + "/tests/debug/programs/step_vle.S";
        p.elf = dir / "step_vle.o";
        const std::string bin = dir / "step_vle.bin";
        if (std::system(("powerpc-linux-gnu-as -mvle -o '" + p.elf + "' '" + src + "' >/dev/null 2>&1").c_str()) !=
                0 ||
            std::system(("powerpc-linux-gnu-objcopy -O binary -j .text_vle '" + p.elf + "' '" + bin + "' 2>/dev/null")
                            .c_str()) != 0) {
            p.error = "no VLE assembler";
            return p;
        }
        FILE* f = std::fopen(bin.c_str(), "rb");
        if (!f) {
            p.error = "no image";
            return p;
        }
        int c;
        while ((c = std::fgetc(f)) != EOF) p.image.push_back(uint8_t(c));
        std::fclose(f);
        p.base = vle_base;
        // Labels have no sizes: a function reaches up to the next label.
        std::istringstream nm(tool_output("powerpc-linux-gnu-nm -n '" + p.elf + "'"));
        std::vector<std::pair<uint32_t, std::string>> labels;
        for (std::string l; std::getline(nm, l);) {
            std::istringstream w(l);
            std::string a, kind, name;
            if (w >> a >> kind >> name && (kind == "t" || kind == "T"))
                labels.push_back({uint32_t(std::stoul(a, nullptr, 16)) + vle_base, name});
        }
        for (size_t i = 0; i < labels.size(); ++i) {
            const uint32_t end = i + 1 < labels.size() ? labels[i + 1].first - 1
                                                       : vle_base + uint32_t(p.image.size()) - 1;
            p.functions[labels[i].second] = {labels[i].first, end};
            p.symbols[labels[i].second] = labels[i].first;
        }
        p.read_lines(p.elf, "step_vle.c", vle_base);
        p.disassembly = tool_output("powerpc-linux-gnu-objdump -d -M vle --adjust-vma=" + std::to_string(vle_base) +
                                    " '" + p.elf + "'");
        return p;
    }

    static stepping_program build() {
        stepping_program p;
        static scratch_dir dir;
        const std::string src = std::string(KESTREL_SOURCE_TREE) + "/tests/debug/programs/step_over.c";
        p.elf = dir / "step_over.elf";
        const std::string bin = dir / "step_over.bin";
        if (std::system(("python3 '" + std::string(KESTREL_SOURCE_TREE) + "/tools/ppcref.py' build '" + src +
                         "' -o '" + p.elf + "' --cflags '-O0 -g' >/dev/null 2>&1")
                            .c_str()) != 0 ||
            std::system(("powerpc-linux-gnu-objcopy -O binary '" + p.elf + "' '" + bin + "' 2>/dev/null").c_str()) != 0) {
            p.error = "no cross compiler";
            return p;
        }
        FILE* f = std::fopen(bin.c_str(), "rb");
        if (!f) {
            p.error = "no image";
            return p;
        }
        int c;
        while ((c = std::fgetc(f)) != EOF) p.image.push_back(uint8_t(c));
        std::fclose(f);
        std::istringstream nm(tool_output("powerpc-linux-gnu-nm -S '" + p.elf + "'"));
        for (std::string l; std::getline(nm, l);) {
            std::istringstream w(l);
            std::string a, b, c2, d2;
            w >> a >> b >> c2;
            if (w >> d2) {
                const uint32_t start = uint32_t(std::stoul(a, nullptr, 16));
                const uint32_t size = uint32_t(std::stoul(b, nullptr, 16));
                if (c2 == "T" || c2 == "t") p.functions[d2] = {start, start + size - 1};
                p.symbols[d2] = start;
            } else {
                p.symbols[c2] = uint32_t(std::stoul(a, nullptr, 16));
            }
        }
        p.base = p.symbols.count("_start") ? p.symbols["_start"] : 0;
        p.read_lines(p.elf, "step_over.c", 0);
        p.disassembly = tool_output("powerpc-linux-gnu-objdump -d '" + p.elf + "'");
        return p;
    }
};

// The lookups the go-till commands ask, from the program's tables.
const stepping_program* program = nullptr;

const step_line* row_at(uint32_t a) {
    for (const step_line& l : program->lines)
        if (a >= l.start && a <= l.end) return &l;
    return nullptr;
}
bool table_line_at(debugger_state&, uint32_t a, uint32_t, step_line* out) {
    const step_line* l = row_at(a);
    if (l) *out = *l;
    return l != nullptr;
}
bool table_line_starts(debugger_state&, uint32_t a, uint32_t) {
    const step_line* l = row_at(a);
    return l && l->start == a;
}
bool table_next_line(debugger_state&, uint32_t a, uint32_t, step_line* out) {
    const step_line* l = row_at(a);
    if (!l) return false;
    const step_line* n = row_at(l->end + 1);
    if (n) *out = *n;
    return n != nullptr;
}
bool table_function(debugger_state&, uint32_t a, uint32_t, uint32_t* start, uint32_t* end) {
    for (const auto& [name, range] : program->functions)
        if (a >= range.first && a <= range.second) {
            *start = range.first;
            *end = range.second;
            return true;
        }
    return false;
}

int fail_after = -1;  // temporary breakpoints that still go in; -1 all
int fail_times = 0;   // then this many refused before they go in again
bool flash_auto = false;
bool failing_temporary(debugger_state& d, const address_value& at) {
    if (fail_after == 0) {
        if (fail_times == 0) return step_add_temporary(d, at);
        --fail_times;
        return false;
    }
    if (fail_after > 0) --fail_after;
    return step_add_temporary(d, at);
}
bool fake_flash_auto(debugger_state&) { return flash_auto; }

struct go_till : debug_test {
    std::unique_ptr<simul_instance> target = std::make_unique<simul_instance>();
    device_record* dev = nullptr;
    void* saved_state = nullptr;

    void SetUp() override {
        debug_test::SetUp();
        dev = sim_debugger_device_up(d, *target, saved_state, true);
        debugger_startup(d);
        ASSERT_EQ(run("SYStem.CPU MPC7400"), "");
        ASSERT_EQ(run("SYStem.Up"), "");
        d.system.mem_access = mem_access_cpu;
        host().ticks_ms = [] {
            static uint32_t t = 0;
            return ++t;
        };
        fail_after = -1;
        fail_times = 0;
        flash_auto = false;
    }
    void TearDown() override {
        dev->state = saved_state;
        sim_services_reset();
        debug_test::TearDown();
    }
    std::string run(const std::string& line) {
        msg_state().last_key.clear();
        cmd_execute(line.c_str());
        return msg_state().last_key;
    }
    static std::string hex(uint32_t v) {
        char b[16];
        std::snprintf(b, sizeof b, "0x%X", v);
        return b;
    }
    // The program last loaded (the C program until one is).
    const stepping_program* current = nullptr;
    const stepping_program& p() const { return current ? *current : stepping_program::get(); }
    // The program in the simulator with the tables as its lines, PC at
    // _start, a stack.
    bool load() { return load(stepping_program::get()); }
    bool load(const stepping_program& sp) {
        if (!sp.error.empty()) return false;
        program = &sp;
        d.steps.line_at = table_line_at;
        d.steps.line_starts_at = table_line_starts;
        d.steps.next_line_after = table_next_line;
        d.steps.function_at = table_function;
        d.steps.temporary_add = failing_temporary;
        d.steps.flash_auto_active = fake_flash_auto;
        address_value at{};
        at.offset = sp.base;
        at.mode = class_d;
        EXPECT_EQ(mem_write(d, at, uint32_t(sp.image.size()), 0, sp.image.data(), mwm_write), 1);
        EXPECT_EQ(register_file_read(d, true), 1);
        reg_write_raise(d, regset_main, regw::pc, 0xFFFFFFFFu, sp.base);
        reg_write_raise(d, regset_main, 1, 0xFFFFFFFFu, 0x10080000);
        current = &sp;
        return true;
    }
    void finish() {
        for (int i = 0; i < 100 && d.target.run_state != run_stopped; ++i) emu_wait_stopped(d, 1000);
        ASSERT_EQ(d.target.run_state, run_stopped);
        debugger_run_end(d);
        ASSERT_EQ(register_file_read(d, false), 1);
    }
    // Runs a command that may start the target, and waits for the stop.
    void go(const std::string& command) {
        ASSERT_EQ(run(command), "") << command;
        finish();
    }
    uint32_t pc() const { return d.registers.words[regw::pc]; }
    uint32_t r3() const { return d.registers.words[3]; }
    uint32_t fn(const char* name) const { return p().functions.at(name).first; }
    // The address of the first instruction of objdump's listing of a
    // function whose text holds `what` ("bl", "addi" ...).
    uint32_t insn_in(const char* function, const std::string& what, int nth = 0) const {
        const std::string& dis = p().disassembly;
        size_t at = dis.find("<" + std::string(function) + ">:");
        const size_t end = dis.find("\n\n", at);
        for (size_t l = dis.find('\n', at) + 1; l < end; l = dis.find('\n', l) + 1) {
            const std::string line = dis.substr(l, dis.find('\n', l) - l);
            const size_t tab = line.find('\t', line.find('\t') + 1);
            if (tab != std::string::npos && line.compare(tab + 1, what.size(), what) == 0 &&
                (line.size() == tab + 1 + what.size() || line[tab + 1 + what.size()] == ' ' ||
                 line[tab + 1 + what.size()] == '\t') &&
                nth-- == 0)
                return uint32_t(std::stoul(line, nullptr, 16));
        }
        ADD_FAILURE() << what << " not in " << function;
        return 0;
    }
};

// The flow bits of the branches, as the walker reads them.
struct flow_row {
    const char* mnemonic;
    uint32_t flow;
};
constexpr flow_row flow_rows[] = {
    {"b", 0x001}, {"bl", 0x041}, {"blr", 0x014}, {"bctr", 0x004}, {"bctrl", 0x044}, {"sc", 0x048},
    {"beq", 0x002}, {"bne", 0x002}, {"bgt", 0x002}, {"ble", 0x002}, {"blt", 0x002}, {"bge", 0x002},
};

TEST_F(go_till, TheDecodingAgreesWithObjdumpOnEveryBranch) {
    if (!load()) {
        GTEST_SKIP() << p().error;
    }
    std::istringstream dis(p().disassembly);
    int checked = 0;
    for (std::string line; std::getline(dis, line);) {
        // "10000108:\t4b ff ff 51 \tbl      10000058 <middle>"
        const size_t t1 = line.find('\t'), t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
        if (t2 == std::string::npos || line.find(':') == std::string::npos) continue;
        std::istringstream w(line.substr(t2 + 1));
        std::string mnemonic, operands;
        w >> mnemonic >> operands;
        if (mnemonic.empty() || (mnemonic[0] != 'b' && mnemonic != "sc")) continue;
        const uint32_t address = uint32_t(std::stoul(line, nullptr, 16));
        uint8_t bytes[4];
        std::istringstream hx(line.substr(t1 + 1, t2 - t1 - 1));
        for (uint8_t& b : bytes) {
            unsigned v;
            hx >> std::hex >> v;
            b = uint8_t(v);
        }
        const step_decoded x = d.steps.decode(d, address, class_p, bytes, 4);
        ASSERT_EQ(x.length, 4) << line;
        for (const flow_row& r : flow_rows)
            if (mnemonic == r.mnemonic) {
                EXPECT_EQ(x.flow & 0xFF, r.flow) << line;
            }
        // Direct branches: objdump's target (its last operand).
        if (x.flow & (sfl_direct | sfl_direct_cond)) {
            const std::string target = operands.substr(operands.rfind(',') + 1);
            EXPECT_EQ(x.target, uint32_t(std::stoul(target, nullptr, 16))) << line;
        } else {
            EXPECT_TRUE(x.flow & (sfl_indirect | sfl_indirect_cond | sfl_call)) << line;
        }
        ++checked;
    }
    EXPECT_GT(checked, 10);
}

TEST_F(go_till, StepOverInAsmModeStopsWhereNextiAndStepiDo) {
    if (!load()) {
        GTEST_SKIP() << p().error;
    }
    const uint32_t call = insn_in("main", "bl");
    const uint32_t add = insn_in("main", "addi", 2);  // b = b + 3
    const auto ref = gdb_values(p().elf, {"break *" + hex(call), "continue", "nexti", print_pc_r3,
                                          "break *" + hex(add), "continue", "stepi", print_pc_r3});
    go("Go " + hex(call));
    ASSERT_EQ(pc(), call);
    ASSERT_EQ(run("Step.Over"), "");
    EXPECT_EQ(pc(), call + 4);
    EXPECT_EQ(d.target.run_state, run_stopped);
    // No temporary breakpoint is left behind.
    address_value next{};
    next.offset = call + 4;
    next.mode = class_p;
    EXPECT_EQ(bp_types_at(d, next), 0u);
    if (!ref.empty()) {
        ASSERT_EQ(ref.size(), 2u);
        EXPECT_EQ(pc(), ref[0].first);
        EXPECT_EQ(r3(), ref[0].second);
    }
    go("Go " + hex(add));
    ASSERT_EQ(run("Step.Over"), "");
    EXPECT_EQ(pc(), add + 4);
    if (ref.size() == 2) {
        EXPECT_EQ(pc(), ref[1].first);
    }
}

TEST_F(go_till, GoNextReachesTheNextInstructionAlsoBySteppingWhenNoBreakpointGoesIn) {
    if (!load()) {
        GTEST_SKIP() << p().error;
    }
    const uint32_t first = insn_in("main", "bl");
    const uint32_t second = insn_in("main", "bl", 1);
    go("Go " + hex(first));
    go("Go.Next");
    EXPECT_EQ(pc(), first + 4);
    const uint32_t r3_by_breakpoint = r3();
    // The temporary breakpoint cannot be added: single steps through the
    // call reach the same place.
    go("Go " + hex(second));
    fail_after = 0;
    fail_times = 1;
    ASSERT_EQ(run("Go.Next"), "");
    EXPECT_EQ(d.target.run_state, run_stopped);
    EXPECT_EQ(pc(), second + 4);
    EXPECT_NE(r3(), r3_by_breakpoint);  // middle ran: its result differs from the first call's
    EXPECT_EQ(bp_count(d.bp.main), 0u);
}

TEST_F(go_till, UnderFlashAutoSteppingRetriesWithBreakpointsAfterAHundredSteps) {
    // Go.Return from main's first line: far more than 100 instructions to
    // its blr. Without FLASH.AUTO every one is stepped; with it the
    // breakpoint goes in on the retry and the go ends the procedure.
    for (const bool flash : {false, true}) {
        if (!load()) {
            GTEST_SKIP() << p().error;
        }
        go("Go " + hex(insn_in("main", "li")));
        fail_after = 0;
        fail_times = 1;
        flash_auto = flash;
        ASSERT_EQ(run("Go.Return"), "");
        finish();
        EXPECT_EQ(pc(), insn_in("main", "blr")) << flash;
        EXPECT_EQ(d.runs.stepping, !flash);
        EXPECT_EQ(fail_times, 0);
        EXPECT_EQ(bp_count(d.bp.main), 0u);
    }
}

TEST_F(go_till, GoReturnStopsAtTheReturnReachedAndAStepGivesTheLinkRegisterAtEntry) {
    if (!load()) {
        GTEST_SKIP() << p().error;
    }
    const uint32_t entry = fn("two_ret");
    const uint32_t first_blr = insn_in("two_ret", "blr"), second_blr = insn_in("two_ret", "blr", 1);
    const auto ref = gdb_values(p().elf, {"break *" + hex(entry), "continue", "printf \"V %x %x\\n\", $lr, $r3",
                                          "continue", "printf \"V %x %x\\n\", $lr, $r3"});
    // The first call is two_ret(1): the first blr; the second two_ret(0).
    const uint32_t expected_blr[] = {first_blr, second_blr};
    for (int call = 0; call < 2; ++call) {
        go("Go " + hex(entry));
        ASSERT_EQ(pc(), entry);
        const uint32_t lr_at_entry = d.registers.words[regw::lr];
        go("Go.Return");
        EXPECT_EQ(pc(), expected_blr[call]) << call;
        EXPECT_EQ(bp_count(d.bp.main), 0u);
        ASSERT_EQ(run("Step"), "");
        EXPECT_EQ(pc(), lr_at_entry);
        if (ref.size() == 2) {
            EXPECT_EQ(pc(), ref[size_t(call)].first) << call;
        }
    }
}

TEST_F(go_till, GoUpRunsToTheCallersPcOrToAnAddress) {
    if (!load()) {
        GTEST_SKIP() << p().error;
    }
    // Inside middle, after its prologue (its second line).
    const step_line* body = nullptr;
    for (const step_line& l : p().lines)
        if (l.start > fn("middle") && l.start < fn("middle") + 0x40 && !body) body = &l;
    ASSERT_NE(body, nullptr);
    const auto ref = gdb_values(p().elf, {"break *" + hex(body->start), "continue", "up", print_pc_r3});
    go("Go " + hex(body->start));
    const uint32_t after_call = insn_in("main", "bl") + 4;
    go("Go.Up");
    EXPECT_EQ(pc(), after_call);
    if (!ref.empty()) {
        EXPECT_EQ(pc(), ref[0].first);
    }
    // Two levels up from leaf (called by middle): main again.
    go("Go " + hex(fn("leaf")) );
    go("Go " + hex(fn("leaf") + 0x10));
    go("Go.Up 2");
    EXPECT_EQ(pc(), insn_in("main", "bl", 1) + 4);
    // An address: run there.
    const uint32_t end_of_main = fn("main") + 0x90;
    go("Go.Up P:" + hex(end_of_main));
    EXPECT_EQ(pc(), end_of_main);
}

TEST_F(go_till, StepOverInHllModeStopsWhereGdbsNextDoes) {
    if (!load()) {
        GTEST_SKIP() << p().error;
    }
    const uint32_t main_start = fn("main"), main_end = p().functions.at("main").second;
    // Each line of main has one row (the tables are the test's premise).
    std::map<int, int> rows_per_line;
    std::vector<uint32_t> line_starts;
    for (const step_line& l : p().lines)
        if (l.start >= main_start && l.start <= main_end) {
            ++rows_per_line[l.number];
            line_starts.push_back(l.start);
        }
    for (const auto& [number, rows] : rows_per_line) ASSERT_EQ(rows, 1) << "line " << number;
    // From the first line after the prologue to the return line.
    const int steps = int(line_starts.size()) - 3;
    ASSERT_GE(steps, 6);
    std::vector<std::string> cmds = {"break main", "continue", print_pc_r3};
    for (int i = 0; i < steps; ++i) {
        cmds.push_back("next");
        cmds.push_back(print_pc_r3);
    }
    const auto ref = gdb_values(p().elf, cmds);
    for (const bool by_step : {false, true}) {
        ASSERT_EQ(load(), true);
        d.setup.step_by_step = by_step;
        go("Go " + hex(line_starts[1]));
        ASSERT_EQ(run("Mode.Hll"), "");
        std::vector<uint32_t> pcs = {pc()};
        for (int i = 0; i < steps; ++i) {
            ASSERT_EQ(run("Step.Over"), "") << i;
            ASSERT_EQ(d.target.run_state, run_stopped);
            pcs.push_back(pc());
            // Every stop is a line start of main.
            EXPECT_NE(std::find(line_starts.begin(), line_starts.end(), pc()), line_starts.end()) << hex(pc());
        }
        EXPECT_EQ(bp_count(d.bp.main), 0u);
        if (!ref.empty()) {
            ASSERT_EQ(ref.size(), pcs.size());
            for (size_t i = 0; i < pcs.size(); ++i) EXPECT_EQ(pcs[i], ref[i].first) << i << " by_step " << by_step;
        }
        ASSERT_EQ(run("Mode.Asm"), "");
    }
}

TEST_F(go_till, ALineEndingInABranchToALineStartStopsThere) {
    if (!load()) {
        GTEST_SKIP() << p().error;
    }
    // b = b + 3 ends with "b" over the else line to "total = b".
    const uint32_t branch = insn_in("main", "b");
    const step_line* then_line = row_at(branch);
    ASSERT_NE(then_line, nullptr);
    uint8_t bytes[4];
    address_value at{};
    at.offset = branch;
    at.mode = class_p;
    ASSERT_EQ(mem_read_block(d, at, bytes, 4), 1);
    const uint32_t target = d.steps.decode(d, branch, class_p, bytes, 4).target;
    ASSERT_TRUE(table_line_starts(d, target, class_p));
    ASSERT_EQ(analyse_line_exits(d, then_line->start, then_line->end, walk_step_over, class_p), 1);
    EXPECT_TRUE(is_run_target(d.walk, target));
    go("Go " + hex(then_line->start));
    ASSERT_EQ(run("Mode.Hll"), "");
    ASSERT_EQ(run("Step.Over"), "");
    EXPECT_EQ(pc(), target);
}

// --- VLE code on an e200 core: the same commands over 16- and 32-bit instructions ---

// objdump -M vle's branch mnemonics in the VLE program and their flow bits.
constexpr flow_row vle_flow_rows[] = {
    {"e_b", 0x001},    {"e_bl", 0x041},   {"se_bl", 0x041}, {"se_blr", 0x014},
    {"se_blt", 0x002}, {"se_bne", 0x002}, {"e_beq", 0x002},
};

struct go_till_vle : go_till {
    // The VLE program on SYStem.CPU MPC55XX in VLE mode: the program class
    // carries the V variant.
    bool load_vle() {
        const stepping_program& v = stepping_program::get_vle();
        if (!v.error.empty()) return false;
        EXPECT_EQ(run("SYStem.Down"), "");
        EXPECT_EQ(run("SYStem.CPU MPC55XX"), "");
        EXPECT_EQ(run("SYStem.Up"), "");
        d.system.mem_access = mem_access_cpu;
        if (!load(v)) return false;
        // The simulator runs VLE code by DisMode; the registers say so
        // from the first stop on, and from here on already.
        EXPECT_EQ(run("SYStem.Option DisMode VLE"), "");
        sim_debugger_services s = sim_default_debugger_services();
        s.dismode = [] { return 3; };
        sim_install_debugger_services(s);
        d.registers.words[regw::isa_mode] = 1;
        regset_update_access_classes(d);
        EXPECT_EQ(d.registers.words[regw::program_class] & acc_variants, acc_variant_v);
        return true;
    }
    uint32_t line_start(int number) const {
        for (const step_line& l : p().lines)
            if (l.number == number) return l.start;
        ADD_FAILURE() << "no line " << number;
        return 0;
    }
};

TEST_F(go_till_vle, TheDecodingAgreesWithObjdumpOnEveryInstruction) {
    if (!load_vle()) {
        GTEST_SKIP() << stepping_program::get_vle().error;
    }
    const uint32_t cls = d.registers.words[regw::program_class];
    std::istringstream dis(p().disassembly);
    int branches = 0, others = 0;
    for (std::string line; std::getline(dis, line);) {
        // "   10008:\t78 00 00 2d \te_bl    10034 <leaf>"
        const size_t t1 = line.find('\t'), t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
        if (t2 == std::string::npos || line.find(':') == std::string::npos) continue;
        std::istringstream w(line.substr(t2 + 1));
        std::string mnemonic, operands;
        w >> mnemonic >> operands;
        const uint32_t address = uint32_t(std::stoul(line, nullptr, 16));
        std::vector<uint8_t> bytes;
        std::istringstream hx(line.substr(t1 + 1, t2 - t1 - 1));
        for (unsigned v; hx >> std::hex >> v;) bytes.push_back(uint8_t(v));
        const step_decoded x = d.steps.decode(d, address, cls, bytes.data(), int(bytes.size()));
        EXPECT_EQ(x.length, int(bytes.size())) << line;
        const flow_row* row = nullptr;
        for (const flow_row& r : vle_flow_rows)
            if (mnemonic == r.mnemonic) row = &r;
        if (!row) {
            EXPECT_EQ(x.flow & sfl_branch, 0u) << line;
            ++others;
            continue;
        }
        EXPECT_EQ(x.flow & 0xFF, row->flow) << line;
        if (x.flow & (sfl_direct | sfl_direct_cond)) {
            const std::string target = operands.substr(operands.rfind(',') + 1);
            EXPECT_EQ(x.target, uint32_t(std::stoul(target, nullptr, 16))) << line;
        }
        ++branches;
    }
    EXPECT_EQ(branches, 11);
    EXPECT_GT(others, 10);
}

TEST_F(go_till_vle, StepOverOnA32And16BitCallStopsBehindIt) {
    if (!load_vle()) {
        GTEST_SKIP() << stepping_program::get_vle().error;
    }
    const uint32_t long_call = insn_in("start", "e_bl"), short_call = insn_in("start", "se_bl");
    go("Go " + hex(long_call));
    ASSERT_EQ(pc(), long_call);
    ASSERT_EQ(r3(), 0u);
    ASSERT_EQ(run("Step.Over"), "");
    EXPECT_EQ(pc(), long_call + 4);
    EXPECT_EQ(r3(), 2u);  // leaf ran
    ASSERT_EQ(run("Step.Over"), "");  // se_addi: one step
    EXPECT_EQ(pc(), long_call + 6);
    EXPECT_EQ(r3(), 3u);
    ASSERT_EQ(pc(), short_call);
    ASSERT_EQ(run("Step.Over"), "");
    EXPECT_EQ(pc(), short_call + 2);
    EXPECT_EQ(r3(), 5u);
    EXPECT_EQ(bp_count(d.bp.main), 0u);
}

TEST_F(go_till_vle, StepOverInHllModeFollowsTheLineTable) {
    // Line 13 branches back to line 12 twice; line 14 branches over 15 when
    // r3 is 0 (it is not); 15 branches over 16 to 17; 18 calls.
    const int expected[] = {10, 11, 12, 13, 12, 13, 12, 13, 14, 15, 17, 18, 19};
    for (const bool by_step : {false, true}) {
        if (!load_vle()) {
            GTEST_SKIP() << stepping_program::get_vle().error;
        }
        d.setup.step_by_step = by_step;
        ASSERT_EQ(run("Mode.Hll"), "");
        ASSERT_EQ(pc(), line_start(10));
        for (size_t i = 1; i < std::size(expected); ++i) {
            ASSERT_EQ(run("Step.Over"), "") << i;
            ASSERT_EQ(d.target.run_state, run_stopped);
            EXPECT_EQ(pc(), line_start(expected[i])) << "step " << i << " by_step " << by_step;
        }
        EXPECT_EQ(r3(), 2u);  // two_returns(109)
        EXPECT_EQ(bp_count(d.bp.main), 0u);
        ASSERT_EQ(run("Mode.Asm"), "");
    }
}

TEST_F(go_till_vle, TheLineExitsOfALoopLine) {
    if (!load_vle()) {
        GTEST_SKIP() << stepping_program::get_vle().error;
    }
    const uint32_t cls = d.registers.words[regw::program_class];
    const step_line* loop = row_at(line_start(13));
    ASSERT_NE(loop, nullptr);
    ASSERT_EQ(analyse_line_exits(d, loop->start, loop->end, walk_step_over, cls), 1);
    std::vector<uint32_t> targets = d.walk.targets;
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (std::vector<uint32_t>{line_start(12), line_start(14)}));
    // The 16-bit instructions walked straight through, for the recorder:
    // the compare and the conditional branch, after which nothing is sure.
    ASSERT_EQ(d.walk.saved.size(), 2u);
    EXPECT_EQ(d.walk.saved[0].address, loop->start);
    EXPECT_EQ(d.walk.saved[1].address, loop->start + 2);
    EXPECT_EQ(d.walk.saved[1].length, 2);
}

TEST_F(go_till_vle, GoReturnStopsAtTheReturnReached) {
    if (!load_vle()) {
        GTEST_SKIP() << stepping_program::get_vle().error;
    }
    const uint32_t entry = fn("two_returns");
    go("Go " + hex(entry));
    ASSERT_EQ(pc(), entry);
    const uint32_t lr_at_entry = d.registers.words[regw::lr];
    EXPECT_EQ(lr_at_entry, insn_in("start", "e_bl", 1) + 4);
    go("Go.Return");
    EXPECT_EQ(pc(), insn_in("two_returns", "se_blr", 1));  // r5 is 109: the second return
    ASSERT_EQ(run("Step"), "");
    EXPECT_EQ(pc(), lr_at_entry);
    EXPECT_EQ(r3(), 2u);
}

// A synthetic code space for the walker's limits: each line is one
// instruction that branches into the middle of the next line (65 deep), or
// one line of 1,025 conditional branches to distinct line starts.
int synthetic_kind = 0;
bool synth_line(debugger_state&, uint32_t a, uint32_t, step_line* out) {
    if (synthetic_kind == 0) {
        // Lines of 8 bytes from 0x1000.
        out->start = a & ~7u;
        out->end = out->start + 7;
    } else {
        if (a < 0x1000 || a >= 0x1000 + 4 * 1025) {
            out->start = a & ~3u;
            out->end = out->start + 3;
        } else {
            out->start = 0x1000;
            out->end = 0x1000 + 4 * 1025 - 1;
        }
    }
    out->number = 1;
    return true;
}
step_decoded synth_decode(debugger_state&, uint32_t a, uint32_t, const uint8_t*, int) {
    step_decoded x;
    x.length = 4;
    if (synthetic_kind == 0) {
        x.flow = sfl_direct_cond;
        x.target = (a & ~7u) + 8 + 4;  // into the next line's middle
    } else {
        x.flow = sfl_direct_cond;
        x.target = 0x100000 + (a - 0x1000) * 4;
    }
    return x;
}

TEST_F(go_till, WalksTooDeepOrWithTooManyTargetsAnswerMinusOneWithoutAnError) {
    d.steps.line_at = synth_line;
    d.steps.decode = synth_decode;
    synthetic_kind = 0;
    EXPECT_EQ(analyse_line_exits(d, 0x1000, 0x1007, walk_step_over, class_p), -1);
    EXPECT_LE(d.error.code, 1);  // nothing raised or shown
    synthetic_kind = 1;
    EXPECT_EQ(analyse_line_exits(d, 0x1000, 0x1000 + 4 * 1025 - 1, walk_step_over, class_p), -1);
    // 1,024 branches fit.
    EXPECT_EQ(analyse_line_exits(d, 0x1000, 0x1000 + 4 * 1023 - 1, walk_step_over, class_p), 1);
    EXPECT_EQ(d.walk.targets.size(), 1024u);
    // A range walked already answers 0.
    EXPECT_EQ(walk_code_flow(d, 0x1000, 0x1003, 0xFFFFFFFFu, walk_step_over), 0);
}

TEST_F(go_till, AfterALoadWithGoTheTargetStartsOnceAndGoIsCleared) {
    if (!load()) {
        GTEST_SKIP() << p().error;
    }
    load_job job;
    job.debugger = &d;
    EXPECT_EQ(load_go_after(job), 0);  // no GO: nothing
    EXPECT_EQ(d.target.run_state, run_stopped);
    // GO as the option reader leaves it.
    static load_job* reading = nullptr;
    reading = &job;
    std::snprintf(interp().buffer, sizeof interp().buffer, "%s", "/GO");
    interp().scan = 0;
    interp().execute_mode = exec_run;
    ASSERT_EQ(cmd_guarded_call([](const command_record*) { load_parse_options(*reading, load_option_table); },
                               nullptr),
              1);
    ASSERT_TRUE(job.settings.go);
    ASSERT_EQ(run("Break.Set " + hex(fn("leaf"))), "");
    load_go_after(job);
    EXPECT_FALSE(job.settings.go);
    EXPECT_NE(d.target.run_state, run_stopped);
    finish();
    EXPECT_EQ(pc(), fn("leaf"));  // a normal go: the breakpoint was in
    EXPECT_EQ(load_go_after(job), 0);
    EXPECT_EQ(d.target.run_state, run_stopped);
    // A load that started the target while it read the symbols: GO is
    // cleared, nothing starts a second time.
    job.settings.go = true;
    EXPECT_EQ(load_go_after(job), 0);
    EXPECT_FALSE(job.settings.go);
    EXPECT_EQ(d.target.run_state, run_stopped);
    EXPECT_EQ(pc(), fn("leaf"));
}

TEST_F(go_till, ErrorsOfTheGoTillCommands) {
    if (!load()) {
        GTEST_SKIP() << p().error;
    }
    // Outside a function (_start has no size).
    EXPECT_EQ(run("Go.Return"), "#emu_nofunc");
    // In code with no return: a range of main before its epilogue.
    d.steps.function_at = [](debugger_state&, uint32_t a, uint32_t, uint32_t* s, uint32_t* e) {
        *s = a;
        *e = a + 0x20;
        return true;
    };
    go("Go " + hex(fn("main") + 0x28));
    EXPECT_EQ(run("Go.Return"), "#emu_nogoret2");
    d.steps.function_at = table_function;
    EXPECT_EQ(run("Go.BackEntry"), "##cbf_lockcomm");
    EXPECT_EQ(run("Step.Back"), "##cbf_lockcomm");
    EXPECT_EQ(run("Step.BackOver"), "##cbf_lockcomm");
    EXPECT_EQ(run("Go.TillViolation"), "##cbf_lockcomm");
    EXPECT_EQ(run("Go.BackTillWarning"), "##cbf_lockcomm");
    // A count of levels below 1 (or beyond an int) is refused: it would
    // run to address 0.
    EXPECT_EQ(run("Go.Up 0"), "##cbf_valtoosmall");
    EXPECT_EQ(run("Go.Up -2"), "##cbf_valtoosmall");
    EXPECT_EQ(run("Go.Up 100000000000"), "##cbf_valtoolarge");
    // Go.Till alone only drops a pending condition: nothing runs. A step
    // back needs a replay.
    EXPECT_EQ(run("Go.Till"), "");
    EXPECT_EQ(run("Step.Change"), "");
    EXPECT_EQ(run("Step.BackTill 1==1"), "##cbf_lockcomm");
    EXPECT_EQ(d.target.run_state, run_stopped);
    d.bp.validity = -1;
    EXPECT_EQ(run("Go.Next"), "#emu_bpinvalid");
    EXPECT_EQ(run("Step.Over"), "#emu_bpinvalid");
    d.bp.validity = 0;
    // A target that runs: main's blr made a branch to itself.
    const uint8_t loop[4] = {0x48, 0x00, 0x00, 0x00};
    address_value blr{};
    blr.offset = insn_in("main", "blr");
    blr.mode = class_d;
    ASSERT_EQ(mem_write(d, blr, 4, 0, loop, mwm_write), 1);
    ASSERT_EQ(run("Go"), "");
    ASSERT_NE(d.target.run_state, run_stopped);
    EXPECT_EQ(run("Go.Return"), "#emu_errrun");
    EXPECT_EQ(run("Go.Up"), "#emu_errrun");
}

}  // namespace
}  // namespace ksx::test
