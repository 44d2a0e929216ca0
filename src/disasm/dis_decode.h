// Pure decoding of one PowerPC or VLE instruction: bytes and a
// configuration in, a value out (mnemonic, operands, undefined flag, data
// access note, flow flags, length). No state, no allocation, no outside
// call; the frame (dis_frame.h) renders the result.
#pragma once
#include <cstdint>
#include <span>

#include "ppc/ppc_insn.h"

namespace ksx {

enum class dis_isa : uint8_t { ppc, vle };

struct dis_config {
    cpu_feature_flags features;
    bool simplified = true;     // SETUP.DIS Simple (1) or Generic (0)
    bool little_endian = false; // target byte order
    dis_isa isa = dis_isa::ppc;
};

// One operand: the formatter that prints it (named by the operand kind),
// its value and an auxiliary word (the base register of a displacement).
using dis_fmt = ppc_opnd;
struct dis_operand {
    dis_fmt fmt = dis_fmt::end;
    uint32_t value = 0;
    uint32_t aux = 0;
};

inline constexpr int dis_max_operands = 5;

// The data access of an instruction: kind (ppc_access_read, _write, 0
// none) and width in bytes.
struct dis_effect_note {
    uint8_t kind = 0;
    uint8_t width = 0;
};

inline constexpr int dis_mnemonic_max = 19;

struct dis_decoded {
    char mnemonic[dis_mnemonic_max + 1] = {};
    uint8_t mnemonic_length = 0;
    uint8_t operand_count = 0;
    uint8_t length = 4;       // 2 or 4
    bool undefined = false;
    dis_operand ops[dis_max_operands];
    dis_effect_note note;
    uint32_t flow = 0;        // ppc_flow bits
    uint32_t word = 0;        // the instruction word (a 16-bit VLE form in the upper half)
    const ppc_insn_desc* record = nullptr;
};

// Decodes the instruction at the start of code. Fewer bytes than the
// instruction needs give an undefined word; nothing past code is read.
dis_decoded dis_decode_word(const dis_config& config, std::span<const uint8_t> code);

// The classic decoder on an assembled word (VLE code uses it for primary
// opcodes 4 and 5).
void dis_decode_classic(const dis_config& config, uint32_t word, dis_decoded& out);

}  // namespace ksx
