/*
 * Changes the state bits of command records in place and finds records by name. The changes stay
 * in the table and so hold for whatever reads it afterwards. The functions work on one table and
 * do not follow its includes. Those that change bits stop at the first record whose flags are
 * zero, while cmd_table_find stops at the end kind.
 */
#include "cli/command_table.h"

#include <cstring>

namespace ksx {
namespace {

// A null on either side is no match, so records without one of their names are passed over.
bool same(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// Walks the records of one table (not its includes) up to its end record.
template <typename F>
command_record* each_record(command_record* table, F f) {
    // A flags word of zero ends the walk, so a callback must leave some bit set in the records it
    // changes. A null table gives null back.
    command_record* r = table;
    for (; r && r->flags != 0; ++r) f(*r);
    return r;
}

void set_bit(command_record& r, uint32_t bit, int on) {
    if (on)
        r.flags |= bit;
    else
        r.flags &= ~bit;
}

// Two passes, so that a full name anywhere in the table wins over an equal abbreviation in an
// earlier record.
command_record* find_by_name(command_record* table, const char* name) {
    for (command_record* r = table; r && r->flags != 0; ++r)
        if (same(r->full_name, name)) return r;
    for (command_record* r = table; r && r->flags != 0; ++r)
        if (same(r->abbrev, name)) return r;
    return nullptr;
}

// Whether the ';'-separated list holds the name (exact comparison).
bool list_has(const char* list, const char* name, size_t name_len) {
    const char* p = list;
    while (p && *p) {
        const char* e = std::strchr(p, ';');
        const size_t n = e ? size_t(e - p) : std::strlen(p);
        // `name` may point into a longer list and not end after `name_len`, hence the length test:
        // "AB" does not match "ABC".
        if (n == name_len && std::strncmp(p, name, n) == 0) return true;
        p = e ? e + 1 : nullptr;
    }
    return false;
}

bool lists_share_a_name(const char* a, const char* b) {
    const char* p = a;
    while (p && *p) {
        const char* e = std::strchr(p, ';');
        const size_t n = e ? size_t(e - p) : std::strlen(p);
        // Empty entries, as in "A;;B", are skipped, or two lists with nothing but a gap in common
        // would match.
        if (n > 0 && list_has(b, p, n)) return true;
        p = e ? e + 1 : nullptr;
    }
    return false;
}

}  // namespace

command_record* cmd_table_unlock_all(command_record* table) { return cmd_table_set_locked_all(table, 0); }
command_record* cmd_table_lock_all(command_record* table) { return cmd_table_set_locked_all(table, 1); }

command_record* cmd_table_set_locked_all(command_record* table, int on) {
    return each_record(table, [on](command_record& r) { set_bit(r, cf_locked, on); });
}

command_record* cmd_table_validate_all(command_record* table) {
    return each_record(table, [](command_record& r) { r.flags &= ~cf_inactive; });
}

// Returns null, not the end record that cmd_table_validate_all returns.
command_record* cmd_table_invalidate_all(command_record* table) {
    each_record(table, [](command_record& r) { r.flags |= cf_inactive; });
    return nullptr;
}

// Returns the record's new flags, or 0 when no record has the name.
uint32_t cmd_table_set_invalid(command_record* table, const char* name, int on) {
    command_record* r = find_by_name(table, name);
    if (!r) return 0;
    set_bit(*r, cf_inactive, on);
    return r->flags;
}

uint32_t cmd_table_set_locked(command_record* table, const char* name, int on) {
    command_record* r = find_by_name(table, name);
    if (!r) return 0;
    set_bit(*r, cf_locked, on);
    return r->flags;
}

// Unmarked records keep the lock state they had.
void cmd_table_lock_marked(command_record* table, int on) {
    each_record(table, [on](command_record& r) {
        if (r.flags & cf_bulk_mark) set_bit(r, cf_locked, on);
    });
}

void cmd_table_lock_marked_200(command_record* table, int on) {
    each_record(table, [on](command_record& r) {
        if (r.flags & cf_bulk_mark2) set_bit(r, cf_locked, on);
    });
}

void cmd_table_enable_by_names(command_record* table, const char* list) {
    each_record(table, [list](command_record& r) {
        // A record without a processor list keeps its state, even if it was made inactive before.
        if (!r.processors) return;
        // The bit is set or cleared anew on each call: "A;B" is active for the list "B;C" and
        // inactive for "C". An empty list makes every record with processors inactive.
        set_bit(r, cf_inactive, !lists_share_a_name(r.processors, list));
    });
}

// Takes the first record with either name, without the preference for full names that the setters
// have. Kinds outside the list below, such as device prefixes and arguments, are never returned.
const command_record* cmd_table_find(const command_record* table, const char* name) {
    for (const command_record* r = table; r && r->kind() != ck_end; ++r) {
        switch (r->kind()) {
            case ck_group: case ck_value: case ck_qualifier: case ck_final:
            case ck_subtable: case ck_symbol: case ck_symbol2:
                if (same(r->abbrev, name) || same(r->full_name, name)) return r;
                break;
            default: break;
        }
    }
    return nullptr;
}

}  // namespace ksx
