// Command tables: arrays of `command_record`, ended by a record whose flags
// word is 0. Every device's commands, the device prefixes and option lists
// are such tables; the command interpreter walks them.
#pragma once
#include <cstdint>

namespace ksx {

struct command_record;
using cmd_handler = void (*)(const command_record& rec);

// Record kinds (flags bits 0-4).
enum : uint32_t {
    ck_end = 0,
    ck_group = 1,
    ck_value = 2,
    ck_device = 3,
    ck_qualifier = 5,
    ck_final = 6,
    ck_include = 7,
    ck_argument = 11,
    ck_menu = 12,
    ck_subtable = 14,
    ck_header = 15,
    ck_symbol = 16,
    ck_symbol2 = 17,
    ck_kind_mask = 0x1F,
};

// Record flags above the kind.
enum : uint32_t {
    cf_variant = 0x20,
    cf_inactive = 0x40,
    cf_locked = 0x80,
    cf_bulk_mark = 0x100,
    cf_bulk_mark2 = 0x200,
    cf_no_softkey = 0x1000,
};

struct command_record {
    uint32_t flags = 0;
    const char* abbrev = nullptr;     // minimum abbreviation, upper case
    const char* full_name = nullptr;  // null when the abbreviation is the whole name;
                                      // for an argument prompt a writable buffer
    const char* softkey = nullptr;    // nine-character softkey label
    uint32_t value = 0;               // parameter as a value or bit mask
    const void* ref = nullptr;        // parameter as a table or variable address
    cmd_handler handler = nullptr;
    const char* help = nullptr;       // help topic ("emu:map.norom")
    const char* processors = nullptr; // ';'-separated processor names, or null

    constexpr uint32_t kind() const { return flags & ck_kind_mask; }
    const command_record* table() const { return static_cast<const command_record*>(ref); }
};

}  // namespace ksx
