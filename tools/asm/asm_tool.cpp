// ksx-asm: the line assembler over lines read from standard input, for the
// comparison with the GNU assembler (tools/asm_gas.py).
//
//   ksx-asm [--booke] [--at ADDRESS] [--little]   one line in, one line out
//       (a line may begin with "@ADDRESS " to be assembled there):
//       the code bytes in hexadecimal, or "! KEY POSITION" for an error
//   ksx-asm --missing                             mnemonics without records
//   ksx-asm --mnemonics                           every mnemonic with its forms
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "disasm/asm_line.h"
#include "disasm/asm_table.h"

using namespace ksx;

int main(int argc, char** argv) {
    bool booke = false, little = false;
    uint32_t at = 0x10000;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--booke")) booke = true;
        else if (!std::strcmp(argv[i], "--little")) little = true;
        else if (!std::strcmp(argv[i], "--at") && i + 1 < argc) at = uint32_t(std::strtoul(argv[++i], nullptr, 0));
        else if (!std::strcmp(argv[i], "--missing")) {
            for (std::string_view m : asm_get_tables().missing) std::printf("%.*s\n", int(m.size()), m.data());
            return 0;
        } else if (!std::strcmp(argv[i], "--mnemonics")) {
            const asm_tables& t = asm_get_tables();
            for (const asm_keyword& k : t.keywords) {
                if (k.token != asm_tok_mnemonic) continue;
                std::printf("%.*s", int(k.name.size()), k.name.data());
                for (int16_t r : t.candidates[k.number].record) {
                    if (r < 0) continue;
                    const asm_instruction& rec = t.records[size_t(r)];
                    std::printf("\t%u:%08X", rec.set, rec.opcode);
                    for (uint32_t kind : rec.kinds)
                        if (kind != ak_none) std::printf(",%X", kind);
                }
                std::printf("%s\n", k.variant & asm_v_booke ? "\tbooke" : k.variant & asm_v_classic ? "\tclassic" : "");
            }
            return 0;
        } else {
            std::fprintf(stderr, "usage: ksx-asm [--booke] [--little] [--at ADDRESS] | --missing | --mnemonics\n");
            return 2;
        }
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        uint32_t here = at;
        // "@ADDRESS " before a line assembles it at that address.
        if (!line.empty() && line[0] == '@') {
            const size_t blank = line.find(' ');
            here = uint32_t(std::strtoul(line.c_str() + 1, nullptr, 0));
            line = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        }
        asm_state st;
        st.mode = asm_mode_line;
        st.start = here;
        st.booke = booke;
        st.little_endian = little;
        st.cb.evaluate = asm_eval_plain;
        st.cb.context = &st;
        try {
            asm_reset_output(st);
            asm_line(st, line);
            for (size_t i = 0; i < st.out_pos; ++i) std::printf("%02X", st.output[i]);
            std::printf("\n");
        } catch (const asm_error& e) {
            std::printf("! %s %zu\n", e.key.c_str(), e.position);
        }
    }
    return 0;
}
