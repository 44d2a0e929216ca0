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
    // Record flags above the kind (one enumeration, so that kinds and flags
    // combine without casts).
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

// An include record searched in place: kind 7, neither inactive nor locked
// (the variant and mark bits do not count).
constexpr bool cmd_is_plain_include(const command_record& r) {
    return (r.flags & ~(cf_variant | cf_bulk_mark | cf_bulk_mark2 | cf_no_softkey)) == ck_include;
}

// Whether the record has a softkey label that is not all blanks (what the
// softkey line and keyword completion offer).
constexpr bool cmd_record_labelled(const command_record& r) {
    if (!r.softkey) return false;
    for (const char* p = r.softkey; *p; ++p)
        if (*p != ' ') return true;
    return false;
}

// Switching whole tables or single records. Tables whose flags change are
// plain (non-const) arrays; lookups take them as const.
command_record* cmd_table_unlock_all(command_record* table);
command_record* cmd_table_lock_all(command_record* table);
command_record* cmd_table_set_locked_all(command_record* table, int on);
command_record* cmd_table_validate_all(command_record* table);
command_record* cmd_table_invalidate_all(command_record* table);
// Flags word of the first record whose full name, else abbreviation, is the
// name, after the change; 0 when none matches.
uint32_t cmd_table_set_invalid(command_record* table, const char* name, int on);
uint32_t cmd_table_set_locked(command_record* table, const char* name, int on);
void cmd_table_lock_marked(command_record* table, int on);
void cmd_table_lock_marked_200(command_record* table, int on);
// Records with a processor list become active when one of their names is in
// the ';'-separated list, else inactive; others are left alone.
void cmd_table_enable_by_names(command_record* table, const char* list);
// First record of kind 1, 2, 5, 6, 14, 16 or 17 whose abbreviation, else full
// name, is the name; null when none.
const command_record* cmd_table_find(const command_record* table, const char* name);

}  // namespace ksx
