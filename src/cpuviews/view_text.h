// Small text pieces the register views share: names typed by the user in
// upper case, fixed-width fields and right-aligned hex words.
#pragma once
#include <cctype>
#include <cstdint>
#include <string>

#include "base/numfmt.h"
#include "core/message.h"

namespace ksx {

// The text in upper case without blanks (register names as typed).
inline std::string view_upper_name(const char* text) {
    std::string t;
    for (const char* p = text; p && *p; ++p)
        if (*p != ' ') t += char(std::toupper(static_cast<unsigned char>(*p)));
    return t;
}

// A register name the unit does not know: the next "##emu_unknreg"
// message names it ("unknown register SDR1").
inline void view_name_unknown_register(const std::string& name) { msg_set_param(0, name.empty() ? "\"\"" : name); }
[[noreturn]] inline void view_raise_unknown_register(const std::string& name) {
    view_name_unknown_register(name);
    raise_message("##emu_unknreg");
}

// The text cut or padded with blanks to width characters.
inline std::string view_field(std::string text, int width) {
    if (int(text.size()) > width) text.resize(size_t(width));
    return text + std::string(size_t(width - int(text.size())), ' ');
}

// A blank, then the word in hex right-aligned in eight characters.
inline std::string view_hex_right8(uint32_t v) {
    char buf[16];
    const int n = format_hex_right8(buf, v);
    return " " + std::string(buf, size_t(n));
}

}  // namespace ksx
