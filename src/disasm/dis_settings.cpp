// Number formats of the disassembler, on the core's formatting routines.
#include "disasm/dis_settings.h"

#include "base/numfmt.h"

namespace ksx {

int dis_format_number(char* buf, dis_number_format format, uint32_t value) {
    switch (format) {
    case dis_number_format::signed_hex: return format_hex_0x_signed(buf, int32_t(value));
    case dis_number_format::hex: return format_hex_0x(buf, value);
    case dis_number_format::signed_decimal: return format_signed_decimal(buf, int32_t(value));
    case dis_number_format::unsigned_decimal: return format_unsigned_decimal(buf, value);
    }
    return format_hex_0x(buf, value);
}

}  // namespace ksx
