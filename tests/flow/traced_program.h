// A real PowerPC program for the flow decoder tests: compiled with the
// cross compiler, its code placed in the test's target memory, and the
// addresses it executed taken from qemu-ppc's instruction log. Decoder
// tests turn that execution into the records their trace hardware would
// record and check the decoded flow against it.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "flow_fixture.h"
#include "support/scratch_dir.h"

namespace ksx::test {

inline std::string traced_run(const std::string& cmd, int* status) {
    std::string out;
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    *status = ::pclose(p);
    return out;
}

// A program with loops, calls through the link register, a jump table
// (bctr) and returns; it ends with the exit system call.
inline const char* traced_program_source =
    "volatile int sink;\n"
    "static int __attribute__((noinline)) leaf(int x) { return x * 3 + 1; }\n"
    "int __attribute__((noinline)) pick(int k) {\n"
    "  switch (k) { case 0: return leaf(1); case 1: return 7; case 2: return leaf(k) + 2;\n"
    "  case 3: return 9; case 4: return leaf(4); default: return -1; } }\n"
    "void entry(void) { for (int i = 0; i < 10; ++i) { if (i & 1) sink += pick(i); else sink -= leaf(i); }\n"
    "  __asm__ volatile(\"li 0,1\\n li 3,0\\n sc\"); }\n";

struct traced_program {
    uint32_t base = 0x10000000;
    std::vector<uint8_t> text;
    std::vector<uint32_t> pcs;  // executed addresses in order
    std::vector<uint32_t> lr, ctr;  // the link and count registers before each
    std::string skip;           // why the tools could not be used

    uint32_t word(uint32_t a) const {
        const size_t i = a - base;
        return i + 4 <= text.size() ? uint32_t(text[i] << 24 | text[i + 1] << 16 | text[i + 2] << 8 | text[i + 3]) : 0;
    }
    void place(flow_memory& mem) const {
        mem.put_bytes(base, text);
        for (uint32_t a = uint32_t(text.size()); a % 128; ++a) mem.bytes[base + a] = 0;
    }
};

inline traced_program trace_program(const std::string& source = traced_program_source) {
    traced_program p;
    int status = 0;
    traced_run("powerpc-linux-gnu-gcc --version", &status);
    if (status != 0) {
        p.skip = "powerpc-linux-gnu-gcc not installed";
        return p;
    }
    traced_run("qemu-ppc --version", &status);
    if (status != 0) {
        p.skip = "qemu-ppc not installed";
        return p;
    }
    scratch_dir dir;
    dir.write("p.c", source);
    const std::string elf = dir / "p.elf", bin = dir / "p.bin", log = dir / "exec.log";
    std::string out = traced_run("powerpc-linux-gnu-gcc -O2 -static -nostdlib -ffreestanding -Wl,-Ttext=0x10000000 "
                                 "-Wl,--build-id=none -Wl,-e,entry -o '" + elf + "' '" + (dir / "p.c") + "'",
                                 &status);
    if (status != 0) {
        p.skip = "compile failed: " + out;
        return p;
    }
    traced_run("powerpc-linux-gnu-objcopy -O binary -j .text '" + elf + "' '" + bin + "'", &status);
    std::ifstream in(bin, std::ios::binary);
    p.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    out = traced_run("qemu-ppc -singlestep -d cpu,exec,nochain -D '" + log + "' '" + elf + "'", &status);
    if (status != 0) {
        p.skip = "qemu-ppc failed: " + out;
        return p;
    }
    // "Trace 0: 0x7f97440000c0 [00000000/10000100/00006000/00000201] entry"
    std::ifstream lg(log);
    const std::regex line(R"(^Trace \d+: \S+ \[[0-9a-f]+/([0-9a-f]+)/)");
    // "NIP 10000100   LR 00000000 CTR 00000000 XER 00000000 CPU#0"
    const std::regex regs(R"(^NIP [0-9a-f]+ +LR ([0-9a-f]+) CTR ([0-9a-f]+))");
    std::string l;
    while (std::getline(lg, l)) {
        std::smatch m;
        if (std::regex_search(l, m, line)) p.pcs.push_back(uint32_t(std::stoul(m[1], nullptr, 16)));
        else if (std::regex_search(l, m, regs)) {
            p.lr.push_back(uint32_t(std::stoul(m[1], nullptr, 16)));
            p.ctr.push_back(uint32_t(std::stoul(m[2], nullptr, 16)));
        }
    }
    if (p.pcs.size() < 50 || p.text.empty() || p.lr.size() != p.pcs.size()) p.skip = "no instruction log from qemu-ppc";
    return p;
}

// Instruction shapes the record builders need.
inline uint32_t insn_primary(uint32_t w) { return w >> 26; }
inline bool insn_is_direct(uint32_t w) { return insn_primary(w) == 18 || insn_primary(w) == 16; }
inline bool insn_is_indirect(uint32_t w) {
    return insn_primary(w) == 19 && (((w >> 1) & 0x3FF) == 16 || ((w >> 1) & 0x3FF) == 528);
}
inline bool insn_is_branch(uint32_t w) { return insn_is_direct(w) || insn_is_indirect(w); }
inline bool insn_is_mtlr(uint32_t w) { return (w & 0xFC1FFFFEu) == 0x7C0803A6u; }
inline bool insn_is_mtctr(uint32_t w) { return (w & 0xFC1FFFFEu) == 0x7C0903A6u; }
inline bool insn_always(uint32_t w) { return insn_primary(w) == 18 || ((w >> 21) & 0x14) == 0x14; }

// Where two address sequences part, for a readable failure.
inline std::string first_difference(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want) {
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    if (i == got.size() && i == want.size()) return "";
    std::ostringstream o;
    o << std::hex << "at " << std::dec << i << std::hex << ": got";
    for (size_t j = i; j < got.size() && j < i + 6; ++j) o << " " << got[j];
    o << " want";
    for (size_t j = i; j < want.size() && j < i + 6; ++j) o << " " << want[j];
    o << " (" << std::dec << got.size() << " vs " << want.size() << ")";
    return o.str();
}

}  // namespace ksx::test
