/*
 * Turns failures met while symbols load into raised messages or warnings; parameters are set
 * before the key goes out, and an address is shown in hexadecimal, so 4096 appears as 0x1000.
 */
#include "symbols/symdb_errors.h"

#include <cstdio>
#include <string>

#include "core/message.h"
#include "core/recovery.h"

namespace ksx {

void symdb_out_of_memory(symdb_state& st) {
    st.services.load_abort_out_of_memory();
    // A loader's exit that came back: unwind from here all the same.
    throw command_abort{};
}

void symdb_load_error_inconsistent(symdb_state& st, int number) {
    msg_set_param(0, std::to_string(number));
    symdb_load_error(st, "#load_inconsp");
}

void symdb_load_error(symdb_state&, const char* key) { raise_message(key); }

void symdb_load_warning_at(symdb_state& st, const char* key, const char* program_name, uint32_t address) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", address);
    // A null name becomes an empty parameter, and a name of 300 characters is cut to its first
    // 254.
    std::string name = program_name ? program_name : "";
    if (name.size() > 254) name.resize(254);
    msg_set_param(0, name);
    msg_set_param(1, hex);
    st.services.load_warning(key);
}

void symdb_check_break(symdb_state& st) {
    if (st.services.user_break()) raise_abort();
}

}  // namespace ksx
