// ksx-dis: the disassembler outside the system, for the comparisons with
// objdump and llvm-mc (tools/dis_objdump.py) and for the benchmark beside
// objdump (bench/dis_vs_objdump.py).
//
//   ksx-dis --words FILE [--set NAME] [--generic] [--le] [--vle] [--base ADDR]
//       FILE holds one instruction per 4-byte unit (a 16-bit VLE form in
//       the first halfword). One line per unit, tab-separated:
//       index, defined (0/1), length, mnemonic, operands of the plain text,
//       flow flags, branch target or "-", bits the record reads, access
//       kind, access width, symbolic text.
//   ksx-dis --records [--set NAME] [--vle]
//       The records a feature set decodes (VLE code: the VLE families and
//       opcode 4), one per line: family, match, mask, bits read, name.
//   ksx-dis --elf FILE... [--set NAME] [--width N] [--analysis] [--repeat N]
//       Disassembles the executable sections of big-endian ELF32 files with
//       their dynamic symbols behind the symbol service, rendering both
//       texts at the width; prints instructions, seconds and the rate.
//
//   ksx-dis --vm FILE [--pearl] [--le] [--base ADDR]
//       FILE holds second-family code (Java byte code, or PEARL90 code with
//       --pearl) placed at ADDR; decodes it instruction by instruction, one
//       line each, tab-separated: offset from ADDR, length, mnemonic field,
//       operands of the plain text, flow flags, branch target offset or "-".
//
// Feature sets: generic, 603, 7400, e500x2, 405, 440, e200z4 (VLE code
// with --vle).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "disasm/dis_frame.h"
#include "disasm/vm_decode.h"
#include "ppc/ppc_lists.h"

using namespace ksx;

namespace {

struct named_set {
    const char* name;
    uint32_t features;
};

constexpr named_set sets[] = {
    {"generic", 0},
    {"603", pf_classic_6xx},
    {"7400", pf_classic_6xx | pf_altivec},
    {"e500x2", pf_booke_spe},
    {"405", pf_ppc4xx | pf_ppc405},
    {"440", pf_ppc4xx | pf_ppc440},
    {"e200z4", pf_booke_spe},
};

// Dynamic symbols of the loaded files, sorted by address.
struct symbol {
    uint32_t address;
    std::string name;
};
std::vector<symbol> symbols;

int symbol_at(char* dst, dis_address, int32_t value, int mode, int width) {
    if (mode != dis_lookup_address || width < 1) return 0;
    const uint32_t v = uint32_t(value);
    auto it = std::lower_bound(symbols.begin(), symbols.end(), v,
                               [](const symbol& s, uint32_t a) { return s.address < a; });
    if (it == symbols.end() || it->address != v) return 0;
    const int n = int(it->name.size());
    if (n <= width) {
        std::memcpy(dst, it->name.data(), size_t(n));
        return n;
    }
    std::memcpy(dst, it->name.data(), size_t(width - 1));
    dst[width - 1] = 29;
    return width;
}

constexpr dis_symbol_services elf_symbols = {symbol_at, dis_no_section};

bool read_file(const char* path, std::vector<uint8_t>& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

struct code_range {
    uint32_t address;
    std::vector<uint8_t> bytes;
};

// The executable sections and dynamic symbols of a big-endian ELF32 file.
bool load_elf(const char* path, std::vector<code_range>& code) {
    std::vector<uint8_t> f;
    if (!read_file(path, f) || f.size() < 52 || std::memcmp(f.data(), "\177ELF\1\2", 6) != 0) return false;
    const uint32_t shoff = get_u32be(&f[32]);
    const uint32_t shentsize = get_u16be(&f[46]), shnum = get_u16be(&f[48]);
    if (shentsize < 40 || uint64_t(shoff) + uint64_t(shnum) * shentsize > f.size()) return false;
    auto sh = [&](uint32_t i, int field) { return get_u32be(&f[shoff + i * shentsize + field * 4]); };
    for (uint32_t i = 0; i < shnum; ++i) {
        const uint32_t type = sh(i, 1), flags = sh(i, 2), addr = sh(i, 3), off = sh(i, 4), size = sh(i, 5);
        if (uint64_t(off) + size > f.size()) continue;
        if (type == 1 && (flags & 4)) code.push_back({addr, {f.begin() + off, f.begin() + off + size}});
        if (type == 11) {  // SHT_DYNSYM, names in the section it links to
            const uint32_t link = sh(i, 6);
            if (link >= shnum) continue;
            const uint32_t stroff = sh(link, 4), strsize = sh(link, 5);
            if (uint64_t(stroff) + strsize > f.size()) continue;
            for (uint32_t s = 0; s + 16 <= size; s += 16) {
                const uint32_t name = get_u32be(&f[off + s]), value = get_u32be(&f[off + s + 4]);
                if (name >= strsize || value == 0) continue;
                const char* n = reinterpret_cast<const char*>(&f[stroff + name]);
                symbols.push_back({value, std::string(n, strnlen(n, strsize - name))});
            }
        }
    }
    return true;
}

int usage() {
    std::fprintf(stderr,
                 "usage: ksx-dis --words FILE [--set NAME] [--generic] [--le] [--vle] [--base ADDR]\n"
                 "       ksx-dis --vm FILE [--pearl] [--le] [--base ADDR]\n"
                 "       ksx-dis --elf FILE... [--set NAME] [--width N] [--analysis] [--repeat N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const char* words = nullptr;
    const char* vm = nullptr;
    bool pearl = false;
    std::vector<const char*> elves;
    const char* set = "generic";
    bool generic = false, le = false, vle = false, analysis = false, records = false;
    uint32_t base = 0;
    int width = 100, repeat = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--words") words = value();
        else if (a == "--elf") { const char* v = value(); if (v) elves.push_back(v); }
        else if (a == "--set") set = value();
        else if (a == "--vm") vm = value();
        else if (a == "--pearl") pearl = true;
        else if (a == "--generic") generic = true;
        else if (a == "--le") le = true;
        else if (a == "--vle") vle = true;
        else if (a == "--analysis") analysis = true;
        else if (a == "--records") records = true;
        else if (a == "--base") { const char* v = value(); base = v ? uint32_t(std::strtoul(v, nullptr, 0)) : 0; }
        else if (a == "--width") { const char* v = value(); width = v ? std::atoi(v) : 100; }
        else if (a == "--repeat") { const char* v = value(); repeat = v ? std::max(1, std::atoi(v)) : 1; }
        else if (!a.empty() && a[0] != '-' && !elves.empty()) elves.push_back(argv[i]);
        else return usage();
        if (!set) return usage();
    }
    const named_set* chosen = nullptr;
    for (const named_set& s : sets)
        if (std::strcmp(s.name, set) == 0) chosen = &s;
    if (!chosen) return usage();

    dis_state st;
    dis_configure(st, cpu_feature_flags{chosen->features}, le, vle);
    st.mode = vle ? dis_mode::vle : dis_mode::fle;
    st.settings.style = generic ? 0 : 1;
    char plain[512], symbolic[512];

    if (vm) {
        std::vector<uint8_t> bytes;
        if (!read_file(vm, bytes)) {
            std::fprintf(stderr, "ksx-dis: cannot read %s\n", vm);
            return 2;
        }
        st.vm_type = pearl ? vm_machine::pearl90 : vm_machine::j2me;
        for (size_t i = 0; i < bytes.size();) {
            const dis_address at{base + uint32_t(i), dis_class_second_family};
            const std::span<const uint8_t> code(&bytes[i], bytes.size() - i);
            int length = 0;
            vm_decode_instruction(st, at, code, std::span<char>(plain), std::span<char>(symbolic), &length, width, 0);
            const uint32_t flow = st.result.flow;
            std::string text = plain;
            std::string mnemonic = text.substr(0, std::min<size_t>(text.size(), vm_mnemonic_column));
            std::string operands = text.size() > size_t(vm_mnemonic_column) ? text.substr(vm_mnemonic_column) : "";
            while (!mnemonic.empty() && mnemonic.back() == ' ') mnemonic.pop_back();
            if (!operands.empty() && operands[0] == ' ') operands.erase(0, 1);
            vm_decode_instruction(st, at, code, std::span<char>(), std::span<char>(), &length, width, dis_flag_analysis);
            char target[16] = "-";
            if (st.result.has_target) std::snprintf(target, sizeof target, "%X", st.result.target.offset - base);
            std::printf("%zu\t%d\t%s\t%s\t%X\t%s\n", i, length, mnemonic.c_str(), operands.c_str(), flow, target);
            i += size_t(std::max(length, 1));
        }
        return 0;
    }

    if (records) {
        const cpu_feature_flags fl{chosen->features};
        for (const ppc_family* f : ppc_all_families()) {
            const bool op4 = f->primary == 4;
            if (f->vle != vle && !op4) continue;
            if (op4 && ppc_classic_family(4, fl) != f) continue;
            for (const ppc_insn_desc& r : f->records)
                if (r.gate.open(fl))
                    std::printf("%s\t%08X\t%08X\t%08X\t%s\n", f->name, r.match, r.mask, ppc_used_bits(r), r.name);
        }
        return 0;
    }

    if (words) {
        std::vector<uint8_t> bytes;
        if (!read_file(words, bytes)) {
            std::fprintf(stderr, "ksx-dis: cannot read %s\n", words);
            return 2;
        }
        std::string out;
        char line[1400];
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            const dis_address at{base + uint32_t(i), 0};
            int length = 0;
            dis_decode_instruction(st, at, std::span<const uint8_t>(&bytes[i], 4), std::span<char>(plain), std::span<char>(symbolic), &length, width, 0);
            const dis_decoded d = st.decoded;
            const uint32_t flow = st.result.flow;
            const int start = d.mnemonic_length < dis_operand_column ? dis_operand_column : d.mnemonic_length + 1;
            const char* operands = st.result.plain_length > start ? plain + start : "";
            dis_decode_instruction(st, at, std::span<const uint8_t>(&bytes[i], 4), std::span<char>(), std::span<char>(), &length, width,
                                   dis_flag_analysis);
            char target[16] = "-";
            if (st.result.has_target) std::snprintf(target, sizeof target, "%X", st.result.target.offset);
            std::snprintf(line, sizeof line, "%zu\t%d\t%d\t%s\t%s\t%X\t%s\t%X\t%d\t%d\t%s\n", i / 4, d.undefined ? 0 : 1,
                          d.length, d.mnemonic, operands, flow, target, d.record ? ppc_used_bits(*d.record) : 0,
                          d.note.kind, d.note.width, symbolic);
            out += line;
        }
        std::fwrite(out.data(), 1, out.size(), stdout);
        return 0;
    }

    if (elves.empty()) return usage();
    std::vector<code_range> code;
    for (const char* e : elves)
        if (!load_elf(e, code)) {
            std::fprintf(stderr, "ksx-dis: not a big-endian ELF32 file: %s\n", e);
            return 2;
        }
    std::sort(symbols.begin(), symbols.end(), [](const symbol& a, const symbol& b) { return a.address < b.address; });
    st.symbols = &elf_symbols;
    const int flags = analysis ? dis_flag_analysis : 0;
    uint64_t count = 0, check = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < repeat; ++r)
        for (const code_range& c : code) {
            const size_t step = vle ? 2 : 4;
            for (size_t i = 0; i + step <= c.bytes.size();) {
                int length = 0;
                dis_decode_instruction(st, {c.address + uint32_t(i), 0}, std::span<const uint8_t>(c.bytes).subspan(i),
                                       std::span<char>(plain), std::span<char>(symbolic), &length, width, flags);
                check += uint64_t(st.result.plain_length + st.result.symbolic_length) + st.result.flow;
                i += size_t(length);
                ++count;
            }
        }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("instructions %llu\nseconds %.6f\nrate %.0f\ncheck %llu\n", (unsigned long long)count, seconds,
                double(count) / seconds, (unsigned long long)check);
    return 0;
}
