// The default services: no symbols, no sections, no memory, no registers,
// no Java code; the second decoder family answers "unused".
#include "disasm/dis_services.h"

#include "base/numfmt.h"
#include "disasm/dis_state.h"

namespace ksx {

int dis_no_symbol(char*, dis_address, int32_t, int, int) { return 0; }
int dis_no_section(dis_address) { return -1; }
int dis_no_memory(dis_address, uint8_t*, int) { return dis_error_no_memory; }
uint32_t dis_no_register(int) { return 0; }
bool dis_no_java(dis_address) { return false; }
void dis_no_error(int) {}

int dis_second_family_unused(dis_state& st, dis_address, std::span<const uint8_t> code, std::span<char> plain,
                             std::span<char> symbolic, int* length_out, int, int flags) {
    dis_text p{plain.data(), int(plain.size()), 0};
    dis_text s{symbolic.data(), int(symbolic.size()), 0};
    p.truncate(0);
    s.truncate(0);
    st.result = dis_result{};
    st.result.length = 1;
    st.result.flow = pfl_undefined;
    if (length_out) *length_out = 1;
    if (!(flags & dis_flag_analysis)) {
        // The mnemonic field of the second family is 19 characters.
        p.put("unused");
        while (p.len < 19 && p.len < p.size - 1) p.put(' ');
        char buf[16];
        p.put(buf, format_hex_0x(buf, code.empty() ? 0 : code[0]));
        st.result.plain_length = p.len;
    }
    return 0;
}

}  // namespace ksx
