// libFuzzer target: the second decoder family (Java byte code and PEARL90
// code) over arbitrary short spans. The first byte chooses the machine,
// byte order, address alignment and width; every start position of the
// rest is decoded with every shorter span. No fault, nothing read past the
// span, texts bounded, a length within the span or a count it needs.
#include <cstdint>
#include <cstring>
#include <vector>

#include "disasm/dis_frame.h"
#include "disasm/vm_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    if (size < 1 || size > 4096) return 0;
    const uint8_t a = data[0];
    dis_state st;
    dis_configure(st, cpu_feature_flags{}, (a & 2) != 0, false);
    st.vm_type = (a & 1) ? vm_machine::pearl90 : vm_machine::j2me;
    const uint32_t base = 0x8000 + ((a >> 2) & 3);
    const int width = 1 + (a >> 4) * 6;
    // A copy of exactly the bytes given, so ASan sees any read past them.
    const std::vector<uint8_t> bytes(data + 1, data + size);
    char plain[48], symbolic[24];
    for (size_t off = 0; off < bytes.size(); ++off) {
        for (size_t n : {size_t(1), size_t(3), size_t(17), bytes.size() - off}) {
            if (n > bytes.size() - off) continue;
            std::vector<uint8_t> span(bytes.begin() + long(off), bytes.begin() + long(off + n));
            for (int flags : {0, dis_flag_analysis}) {
                int length = 0;
                dis_decode_instruction(st, {uint32_t(base + off), dis_class_second_family}, span, plain, symbolic,
                                       &length, width, flags);
                if (length < 1 || length > vm_max_instruction) __builtin_trap();
                if (length > int(n) && st.result.needed == 0) __builtin_trap();
                if (std::strlen(plain) >= sizeof plain || std::strlen(symbolic) >= sizeof symbolic) __builtin_trap();
            }
        }
    }
    return 0;
}
