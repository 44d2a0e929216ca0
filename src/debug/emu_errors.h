// The emulator error codes and the debugger's current error.
//
// Every result of a target request other than 1 is an emulator error code
// (2 to 255); the probe, the external back-ends and the local answerer
// answer with them. The debugger keeps one current error: its code, the
// message key the message layer shows, a short text that windows show in
// place of their contents, a detail (an address, a byte, or the code itself)
// and the address the failing request was about. Callers either set and show
// the error (the command goes on) or raise it (the command is abandoned).
#pragma once
#include <cstdint>
#include <string>

#include "expr/expr_result.h"

namespace ksx {

struct debugger_state;
struct link_request;
struct window_record;

// Codes that the debugger core names in more than one place.
enum emu_error_code : uint8_t {
    emu_ok = 1,
    emu_err_running = 2,
    emu_err_not_running = 3,
    emu_err_reset = 4,
    emu_err_timeout = 6,
    emu_err_not_implemented = 10,
    emu_err_dualport_locked = 13,
    emu_err_verify = 15,
    emu_err_bus_error = 16,
    emu_err_dtack = 17,  // the bus cycle got no acknowledge
    emu_err_align = 18,
    emu_err_flash_program = 20,
    emu_err_no_memory = 22,
    emu_err_monitor_trap = 23,
    emu_err_monitor_reset = 24,
    emu_err_monitor_bus_error = 25,
    emu_err_monitor_no_response = 26,
    emu_err_dualport_busy = 27,
    emu_err_no_cpu_access = 28,
    emu_err_monitor_address = 29,
    emu_err_monitor_illegal = 30,
    emu_err_memory_not_valid = 37,
    emu_err_cts_active = 38,
    emu_err_bp_verify = 42,
    emu_err_vm_active = 45,
    emu_err_wait_for_reset = 47,
    emu_err_reply_text_120 = 120,
    emu_err_decompress = 122,  // compressed code could not be decoded
    emu_err_access_locked = 123,
    emu_err_not_yet_running = 124,
    emu_err_fpu_off = 127,
    emu_err_power_fail = 128,
    emu_err_no_debug_device = 147,
    emu_err_rom_mapping = 148,
    emu_err_reply_text = 149,
    emu_err_monitor_communication = 151,  // a forwarding peer did not answer
    emu_err_reply_text_153 = 153,
    emu_err_probe_shared = 154,
    emu_err_fatal_memory = 157,
    emu_err_debug_port = 158,
    emu_err_target_reset_fail = 161,
};

// What a code's message carries after its text.
enum emu_detail_kind : uint8_t {
    emu_detail_none,
    emu_detail_address,      // the error address in column form
    emu_detail_byte,         // the reply's detail byte in hexadecimal
    emu_detail_reply_text,   // the reply's data text is the message
};

// One row of the code table.
struct emu_error_info {
    uint8_t code;
    const char* key;         // message key
    const char* short_text;  // shown in place of a window's contents
    emu_detail_kind detail;
};

// The row of a code; codes without a row (and 0, 1) get the fatal row with
// the key "#emu_errfatal".
const emu_error_info& emu_error_lookup(int code);
// Every defined row, for table walks.
const emu_error_info* emu_error_table(int* count);
extern const emu_error_info emu_error_fatal_row;

// The longest reply text kept, after "!!".
inline constexpr size_t emu_probe_text_max = 197;

struct emu_error_state {
    int code = emu_ok;               // 1: no error
    std::string key;                 // message key, or "!!" and a reply text
    std::string short_text;
    std::string detail;              // shown with the message (parameter slot 0)
    address_value address{};         // the address the failing request was about
    uint8_t detail_byte = 0;         // byte 13 of the failing record
    int access_log_error = emu_ok;   // the last code other than 4 and 6
};

// Sets the error from a code: 0 and 1 store 1 and leave the texts; any other
// code records the access-log error (unless 4 or 6) and takes key, text and
// detail from the table. Returns the code stored.
int emu_set_error(debugger_state& d, int code);
// For codes above 1 keeps the address first.
void emu_set_error_at(debugger_state& d, int code, const address_value& address);
// Takes the address (parameters 1 and 2) and the detail byte of the record
// (none: detail 0); codes 120, 149 and 153 take their text from the record's
// data area.
void emu_set_error_from_reply(debugger_state& d, int code, const link_request* record);
// The current code; codes 2 to 127 are shown (not raised).
int emu_error_report(debugger_state& d);
// Shows the current error in the message line whatever its code (the
// fatal results of the request layer).
void emu_error_show(debugger_state& d);
// Raises the current error when the code is above 1 (the command is
// abandoned); returns otherwise.
void emu_raise_pending_error(debugger_state& d);
// Sets the code (above 1) and raises it.
[[noreturn]] void emu_raise_error(debugger_state& d, int code);
[[noreturn]] void emu_raise_cts_active(debugger_state& d);
[[noreturn]] void emu_raise_vm_active(debugger_state& d);
// Shows the short text in place of the window's contents, highlighted for
// codes 6, 13 and 27.
void emu_show_error_message(debugger_state& d, window_record* w);
// Whether a window shows the short text of a code highlighted.
bool emu_error_highlighted(int code);
// The debugger's start: no error texts, the register images invalid, one
// breakpoint flag map, then the request ring is created.
void emu_error_reset(debugger_state& d);

// ERROR.ADDRESS(): the error address as an Address value.
address_value emu_error_address(const debugger_state& d);

}  // namespace ksx
