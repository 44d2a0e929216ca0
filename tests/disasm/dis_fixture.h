// Shared set-up of the disassembler tests: a state record for a feature set
// and style, and a decode that returns both texts with the blanks after the
// mnemonic collapsed to one.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disasm/dis_frame.h"

namespace ksx::test {

struct rendered {
    std::string plain;     // as the frame wrote it
    std::string text;      // mnemonic, one blank, operands
    std::string symbolic;
    int length = 0;
    uint32_t flow = 0;
    dis_effect_note note;
};

inline std::string collapse(const std::string& plain) {
    const size_t end = plain.find(' ');
    if (end == std::string::npos) return plain;
    size_t start = plain.find_first_not_of(' ', end);
    if (start == std::string::npos) return plain.substr(0, end);
    return plain.substr(0, end) + " " + plain.substr(start);
}

inline std::vector<uint8_t> be32(uint32_t w) {
    return {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
}

inline rendered render(dis_state& st, const std::vector<uint8_t>& bytes, uint32_t address = 0x1000, int width = 100,
                       uint32_t access_class = 0) {
    char plain[256], symbolic[256];
    int length = 0;
    dis_decode_instruction(st, {address, access_class}, bytes, plain, symbolic, &length, width, 0);
    rendered r;
    r.plain = plain;
    r.text = collapse(plain);
    r.symbolic = symbolic;
    r.length = length;
    r.flow = st.result.flow;
    r.note = st.decoded.note;
    return r;
}

inline dis_state make_state(uint32_t features, bool simplified = true, bool vle = false, bool little_endian = false) {
    dis_state st;
    dis_configure(st, cpu_feature_flags{features}, little_endian, vle);
    st.mode = vle ? dis_mode::vle : dis_mode::fle;
    st.settings.style = simplified ? 1 : 0;
    return st;
}

}  // namespace ksx::test
