// Flag memory: the access flags the in-circuit emulator keeps beside its
// emulation memory (a read and a write flag per address). The host keeps no
// copy: views read the flags from the probe, commands change them there
// (request 71). Here: the FLAG command group, the range setter other views
// use, the reset that locks the group without flag memory, and the
// settings writer of STOre.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "debug/link_request.h"
#include "expr/expr_result.h"

namespace ksx {

struct data_state;
struct debugger_state;

enum flag_command_code : uint32_t {
    flag_cmd_delete = 0,
    flag_cmd_set = 1,
    flag_cmd_list,
    flag_cmd_list_module,
    flag_cmd_list_func,
    flag_cmd_list_line,
    flag_cmd_list_var,
    flag_cmd_init,
};

// The /FLAG keywords, ORed into the mark filter.
enum flag_filter_bit : uint32_t {
    flag_filter_read = 0x100,
    flag_filter_write = 0x200,
    flag_filter_no_read = 0x1000100,
    flag_filter_no_write = 0x2000200,
};

// Flag bits of the write request's value and mask.
enum flag_bit : uint8_t { flag_bit_read = 1, flag_bit_write = 2, flag_bits_all = 255 };

// Request 71 (set or clear flag bits) and its layout.
inline constexpr uint8_t flag_write_request_code = 71;
inline constexpr uint32_t flag_request_length = 146;
inline constexpr uint32_t flag_reply_length = 28;
inline constexpr uint32_t flag_piece = 4096;
inline constexpr uint32_t flag_all_piece = 0x10000;
inline constexpr uint8_t flag_err_untranslatable = 125;

struct flag_state {
    // The table that holds the FLAG group record (locked without flag
    // memory); set where the command tables are bound.
    const command_record* group_table = nullptr;
    bool diag_registered = false;
};

// Fills one request 71.
void flag_write_request_fill(link_request& r, uint8_t sub_code, uint8_t mask, const address_value& a, uint32_t count,
                             uint8_t value);
// Sets or clears the flags of [start, end] in pieces of 4096 addresses.
void flag_set_range(debugger_state& d, uint8_t sub_code, uint8_t mask, const address_value& start, uint32_t end,
                    uint8_t value);
// The same over every emulation-memory block of the whole space.
void flag_set_all(data_state& st, debugger_state& d, uint8_t sub_code, uint8_t mask, uint8_t value);
// Clears the write flags (bit 0 of `which`) or the read flags of each range
// of a range-list value; -1 (nothing done) without flag memory or when the
// value is no address range, else 0.
int set_flags_from_range_list(debugger_state& d, int which, uint32_t value_type, const expr_value& value);
// Locks or unlocks the FLAG group; called at every system reset.
void flag_reset(data_state& st, debugger_state& d);
// The STOre lines of the flag state (none without flag memory).
std::vector<std::string> store_flag_settings(debugger_state& d);
// The mask a mark filter selects (1 exactly Read, 2 exactly Write, else 255).
uint8_t flag_mask_of_filter(uint32_t filter);

void flag_command(data_state& st, debugger_state& d, int code);

}  // namespace ksx
