// libFuzzer target: the line assembler over arbitrary text. The first byte
// chooses the mode (typed line, whole source, line checks with and without
// prompts), the Book E set and the byte order; the rest is the text. Every
// failure must be an asm_error with a "##ASS_" key inside the text; the
// output stays within its buffer and the ranges within their list. With
// bit 5 the text is a program-window line up to the caret instead, whose
// prompts never throw and are labels of the prompt tables.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "disasm/asm_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    if (size < 1) return 0;
    const uint8_t a = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    static constexpr int modes[] = {asm_mode_line, asm_mode_source, asm_mode_check_prompts, asm_mode_check};
    asm_state st;
    st.mode = modes[a & 3];
    st.booke = (a & 4) != 0;
    st.little_endian = (a & 8) != 0;
    st.start = (a & 16) ? 0xFFFFFFF0u : 0x1000;
    st.cb.evaluate = asm_eval_plain;
    st.cb.context = &st;
    if (a & 32) {
        std::vector<std::string> labels;
        asm_line_prompts(st, text, labels);
        for (const std::string& l : labels)
            if (l.empty() || l.size() > 9) __builtin_trap();
        return 0;
    }
    try {
        if (st.mode == asm_mode_source) {
            asm_assemble(st, text);
        } else {
            asm_reset_output(st);
            asm_line(st, text);
        }
    } catch (const asm_error& e) {
        if (e.key.rfind("##ASS_", 0) != 0) __builtin_trap();
        if (e.position > text.size()) __builtin_trap();
    }
    if (st.out_pos > asm_output_limit) __builtin_trap();
    if (st.range_count < 0 || st.range_count > asm_range_max) __builtin_trap();
    return 0;
}
