/*
 * Keeps the inactive and locked bits of command records apart from the records, in one shared list
 * of switches found by table address. A table gets its switches, copied from the declared state,
 * when it is first switched; until then queries fall back on the declaration. The setters go
 * through set_state or each_record, which also raise the generation so that remembered lookups
 * expire. The walk class finds a table's switches once and then answers for its records.
 */
#include "core/command_table.h"
#include "core/command_table_forget.h"

#include <cstring>
#include <functional>

namespace ksx {
namespace {

command_table_state g_command_table;

// Null equals nothing, not even another null, so a record without a full name cannot match by it.
bool same(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

size_t record_count(const command_record* table) {
    size_t n = 0;
    while (table && !table[n].at_end()) ++n;
    return n;
}

// The switches that hold the record, or null while its table was never
// switched.
const cmd_table_switches* switches_of(const command_record& r) {
    // The record and the tables may lie in different arrays, where a plain < on pointers has no
    // specified result; std::less gives a total order.
    const std::less<const command_record*> before;
    for (const cmd_table_switches& s : g_command_table.tables)
        if (!before(&r, s.table) && before(&r, s.table + s.inactive.size())) return &s;
    return nullptr;
}

// The table's switches, made from the declared state on first use and
// grown to the table's records (a table built at run time may have grown
// since it was first switched).
cmd_table_switches& switches_for(const command_record* table) {
    // The returned reference lasts only until another table is first switched, since push_back may
    // move the list.
    cmd_table_switches* s = nullptr;
    for (cmd_table_switches& e : g_command_table.tables)
        if (e.table == table) s = &e;
    if (!s) {
        g_command_table.tables.push_back(cmd_table_switches{table, {}, {}});
        s = &g_command_table.tables.back();
    }
    const size_t n = record_count(table);
    // Only records beyond the known size are added, so bits switched earlier keep their values
    // when a table grows.
    for (size_t k = s->inactive.size(); k < n; ++k) {
        s->inactive.push_back((table[k].declared & cf_inactive) != 0);
        s->locked.push_back((table[k].declared & cf_locked) != 0);
    }
    return *s;
}

// Sets one bit of a record of the table (none beyond its end record).
void set_state(const command_record* table, int index, bool locked_bit, int on) {
    if (!table || index < 0 || size_t(index) >= record_count(table)) return;
    cmd_table_switches& s = switches_for(table);
    (locked_bit ? s.locked : s.inactive)[size_t(index)] = on != 0;
    cmd_tables_changed();
}

// Calls f(switches, index) for every record of the table up to its end.
template <typename F>
const command_record* each_record(const command_record* table, F f) {
    // Returns the address of the end record, or null for a null table; the calls that switch whole
    // tables pass this on, except cmd_table_invalidate_all.
    if (!table) return nullptr;
    cmd_table_switches& s = switches_for(table);
    const size_t n = record_count(table);
    for (size_t i = 0; i < n; ++i) f(s, i);
    cmd_tables_changed();
    return table + n;
}

// Two passes let a full name anywhere in the table win over an earlier abbreviation. If record 0
// is "D"/"DUMP" and record 3 has the full name "D", then "D" gives 3, whereas cmd_table_find gives
// record 0.
int find_by_name(const command_record* table, const char* name) {
    for (const command_record* r = table; r && !r->at_end(); ++r)
        if (same(r->full_name, name)) return int(r - table);
    for (const command_record* r = table; r && !r->at_end(); ++r)
        if (same(r->abbrev, name)) return int(r - table);
    return -1;
}

// Whether the ';'-separated list holds the name (exact comparison).
bool list_has(const char* list, const char* name, size_t name_len) {
    const char* p = list;
    while (p && *p) {
        const char* e = std::strchr(p, ';');
        // The lengths must agree before the text is compared: in "A1;B2" the name "A" does not
        // match the item "A1".
        const size_t n = e ? size_t(e - p) : std::strlen(p);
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
        // Empty items are skipped, so two lists with stray semicolons do not match on nothing.
        if (n > 0 && list_has(b, p, n)) return true;
        p = e ? e + 1 : nullptr;
    }
    return false;
}

}  // namespace

command_table_state& command_tables() { return g_command_table; }
// Switches are found by address alone, so a table built later in the same place would inherit the
// old bits unless they are dropped here.
void cmd_table_forget(const command_record* table) {
    if (!table) return;
    auto& v = g_command_table.tables;
    // Going backwards keeps the indexes still to be visited valid after an erase.
    for (size_t i = v.size(); i-- > 0;)
        if (v[i].table == table) v.erase(v.begin() + std::ptrdiff_t(i));
    cmd_tables_changed();
}

void command_table_reset() {
    // A fresh state would start counting at 1 again, and a lookup remembered under an earlier 1
    // would seem current.
    const uint32_t generation = g_command_table.generation;
    g_command_table = command_table_state{};
    g_command_table.generation = generation + 1;
}

void cmd_tables_changed() {
    // 0 stays the mark of a lookup never remembered.
    if (++g_command_table.generation == 0) g_command_table.generation = 1;
}

// Needs the record inside its table, not a copy: a copy has another address and would not find the
// table's switches.
bool cmd_inactive(const command_record& r) {
    if (const cmd_table_switches* s = switches_of(r)) return s->inactive[size_t(&r - s->table)];
    return (r.declared & cf_inactive) != 0;
}

bool cmd_locked(const command_record& r) {
    if (const cmd_table_switches* s = switches_of(r)) return s->locked[size_t(&r - s->table)];
    return (r.declared & cf_locked) != 0;
}

uint32_t cmd_flags(const command_record& r) {
    // The starting bits are removed first, otherwise a record declared locked would still show as
    // locked after being unlocked.
    uint32_t f = r.declared & ~uint32_t(cf_inactive | cf_locked);
    if (cmd_inactive(r)) f |= cf_inactive;
    if (cmd_locked(r)) f |= cf_locked;
    return f;
}

bool cmd_is_plain_include(const command_record& r) {
    return r.kind() == ck_include && !cmd_inactive(r) && !cmd_locked(r);
}

// The walk keeps pointers into the shared list, so it must not be used after a table has been
// switched for the first time, forgotten or reset.
cmd_table_walk::cmd_table_walk(const command_record* table) : table_(table) {
    // Records from `table` up to `limit_` are held by the first switches
    // that hold table[0] (whole_), or by none; a record beyond the limit
    // (another table's switches start there, or whole_ ends) is asked the
    // slow way.
    const std::less<const command_record*> before;
    for (const cmd_table_switches& s : g_command_table.tables) {
        const command_record* end = s.table + s.inactive.size();
        if (!whole_ && !before(table, s.table) && before(table, end)) {
            whole_ = &s;
            first_ = size_t(table - s.table);
            // The limit may already be lower, when another switched table starts inside this one;
            // the nearer bound has to stay.
            if (!limit_ || before(end, limit_)) limit_ = end;
        } else if (before(table, s.table) && (!limit_ || before(s.table, limit_))) {
            limit_ = s.table;
        }
    }
}

bool cmd_table_walk::inactive(const command_record& r) const {
    if (limit_ && !std::less<const command_record*>()(&r, limit_)) return cmd_inactive(r);
    // The walk may start in the middle of a switched table: if it starts at record 5, the record
    // two further on has bit 7.
    if (whole_) return whole_->inactive[first_ + size_t(&r - table_)];
    return (r.declared & cf_inactive) != 0;
}

bool cmd_table_walk::locked(const command_record& r) const {
    if (limit_ && !std::less<const command_record*>()(&r, limit_)) return cmd_locked(r);
    if (whole_) return whole_->locked[first_ + size_t(&r - table_)];
    return (r.declared & cf_locked) != 0;
}

bool cmd_table_walk::plain_include(const command_record& r) const {
    return r.kind() == ck_include && !inactive(r) && !locked(r);
}

const command_record* cmd_table_unlock_all(const command_record* table) { return cmd_table_set_locked_all(table, 0); }
const command_record* cmd_table_lock_all(const command_record* table) { return cmd_table_set_locked_all(table, 1); }

const command_record* cmd_table_set_locked_all(const command_record* table, int on) {
    return each_record(table, [on](cmd_table_switches& s, size_t i) { s.locked[i] = on != 0; });
}

const command_record* cmd_table_validate_all(const command_record* table) {
    return each_record(table, [](cmd_table_switches& s, size_t i) { s.inactive[i] = false; });
}

const command_record* cmd_table_invalidate_all(const command_record* table) {
    each_record(table, [](cmd_table_switches& s, size_t i) { s.inactive[i] = true; });
    return nullptr;
}

void cmd_table_set_invalid_at(const command_record* table, int index, int on) { set_state(table, index, false, on); }
void cmd_table_set_locked_at(const command_record* table, int index, int on) { set_state(table, index, true, on); }

uint32_t cmd_table_set_invalid(const command_record* table, const char* name, int on) {
    const int i = find_by_name(table, name);
    // A result of 0 can only mean that no record matched, because a found record has a kind other
    // than 0.
    if (i < 0) return 0;
    cmd_table_set_invalid_at(table, i, on);
    return cmd_flags(table[i]);
}

uint32_t cmd_table_set_locked(const command_record* table, const char* name, int on) {
    const int i = find_by_name(table, name);
    if (i < 0) return 0;
    cmd_table_set_locked_at(table, i, on);
    return cmd_flags(table[i]);
}

void cmd_table_lock_marked(const command_record* table, int on) {
    each_record(table, [table, on](cmd_table_switches& s, size_t i) {
        // The mark is read from the declaration, which switching never alters, so the same records
        // are reached when unlocking.
        if (table[i].declared & cf_lock_mark) s.locked[i] = on != 0;
    });
}

void cmd_table_lock_map_marked(const command_record* table, int on) {
    each_record(table, [table, on](cmd_table_switches& s, size_t i) {
        if (table[i].declared & cf_map_lock_mark) s.locked[i] = on != 0;
    });
}

void cmd_table_enable_by_names(const command_record* table, const char* list) {
    each_record(table, [table, list](cmd_table_switches& s, size_t i) {
        if (!table[i].processors) return;
        // Each call sets the bit anew, whatever it was before. A null or empty list shares no
        // name, so it makes every record with processors inactive.
        s.inactive[i] = !lists_share_a_name(table[i].processors, list);
    });
}

const command_record* cmd_table_find(const command_record* table, const char* name) {
    for (const command_record* r = table; r && !r->at_end(); ++r) {
        // Kinds without a case here, such as device prefixes, menu entries and argument prompts,
        // are passed over, and included tables are not entered. Inactive and locked records are
        // still found.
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
