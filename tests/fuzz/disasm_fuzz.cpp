// libFuzzer target: the disassembler frame over arbitrary bytes and
// configurations. The first two bytes choose the feature flags, style, byte
// order, DisMode, access class and width; every position of the rest is
// decoded and rendered. No fault, texts bounded, lengths 2 or 4.
#include <cstdint>
#include <cstring>

#include "disasm/dis_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    if (size < 2) return 0;
    const uint8_t a = data[0], b = data[1];
    dis_state st;
    dis_configure(st, cpu_feature_flags{a & pf_all}, (b & 1) != 0, (b & 2) != 0);
    st.settings.style = (b >> 2) & 1;
    st.mode = dis_mode((b >> 3) & 3);
    static constexpr uint32_t classes[] = {0, dis_class_fixed_length, dis_class_vle, dis_class_compressed};
    const uint32_t access_class = classes[(b >> 5) & 3];
    const int width = 1 + (a >> 7) * 40 + (b >> 7) * 8;
    const uint8_t* code = data + 2;
    const size_t n = size - 2;
    char plain[64], symbolic[32];
    for (size_t off = 0; off < n; off += 2) {
        for (int flags : {0, dis_flag_analysis}) {
            int length = 0;
            dis_decode_instruction(st, {uint32_t(0x1000 + off), access_class}, std::span<const uint8_t>(code + off, n - off),
                                   plain, symbolic, &length, width, flags);
            if (length != 2 && length != 4) __builtin_trap();
            if (std::strlen(plain) >= sizeof plain || std::strlen(symbolic) >= sizeof symbolic) __builtin_trap();
        }
        dis_access acc[8];
        if (dis_get_operand_accesses(st, {uint32_t(0x1000 + off), access_class},
                                     std::span<const uint8_t>(code + off, n - off), acc) > 8)
            __builtin_trap();
    }
    return 0;
}
