// Command tables: arrays of `command_record` ended by an end record. Every
// device's commands, the device prefixes, keyword arguments and option lists
// are such tables; the command interpreter (cli/interp.h) walks them.
//
// A table is a `constexpr` array built with the constructors below; nothing
// writes into it at run time. Which records are inactive (never matched,
// never offered) or locked (matched only to report "##cbf_lockcomm") is kept
// apart from the records, in a bit set per table (`cmd_table_*` below); a
// record only declares the state it starts in. Tables built at run time
// (device prefixes, window pages, argument prompts) use the same
// constructors on a writable array.
//
// How to declare a command table and its handlers:
//
//   // A handler receives the call: the record that matched (its parameter,
//   // table, help topic), the interpreter state of the running line and
//   // the device the line runs for. It reads its arguments through
//   // cli/args.h and acts only when the line executes (not in a preview).
//   void dump_cmd(const cmd_call& call) {
//       const uint32_t width = call.rec.value;
//       ...read the arguments...
//       if (args_end() == exec_preview) return;
//       ...act on call.device...
//   }
//
//   constexpr command_record data_width[] = {
//       cmd_header(),                       // "[ok]": the argument may be left out
//       cmd_value({"B", "BYTE"}, 1),        // softkey label "  Byte   " derived
//       cmd_value({"L", "LONG"}, 4),
//       cmd_end(),
//   };
//
//   constexpr command_record data_table[] = {
//       cmd_header(),                                             // Enter alone runs the first command
//       cmd_command({"D", "DUMP"}, dump_cmd, "emu:data.dump"),
//       cmd_command("SET", set_cmd, "emu:data.set").param(4),     // parameter in call.rec.value
//       cmd_command("FILL", fill_cmd).label("  fill   "),         // a label that is not derived
//       cmd_command("FILLNE", fill_cmd).param(1).no_softkey(),    // typed only
//       cmd_include(data_extra_table),                            // searched in place
//       cmd_end(),
//   };
//
//   // In the device's top table: the group "Data." dispatches its table.
//   cmd_group({"D", "DATA"}, data_table, "emu:data"),
//
//   // At run time the state changes, never the table:
//   cmd_table_set_locked(data_table, "SET", 1);   // "##cbf_lockcomm" until unlocked
//   cmd_table_lock_marked(data_table, 1);         // every record with .mark(cf_lock_mark)
//
// The switches are found by the table's address, so a switched table lives
// as long as the system (a table on the stack is not switched).
//
// A table that another module includes is declared in that module's header
// (`extern const command_record data_table[];`) and defined `constexpr` in
// its source, so the include is a constant address. A table built at run
// time is included through a function that returns it (`cmd_include(fn)`).
//
// The softkey label is derived from the names unless given: the full name
// (else the abbreviation) with the abbreviation's letters in upper case and
// the rest in lower case ("RES"/"RESET" gives "RESet", "X"/"EXECUTE"
// "eXecute"), centred in nine characters. A name that cannot be derived
// (longer than nine, or an abbreviation that is not a subsequence of the
// full name) gives no label; the table-walk test asks for one then.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace ksx {

struct command_record;
struct interp_state;
struct device_record;

// The call of a command handler: the record that matched, the interpreter
// state of the line that runs it, and the device the line runs for (the
// current device).
struct cmd_call {
    const command_record& rec;
    interp_state& interp;
    device_record* device;
};
using cmd_handler = void (*)(const cmd_call& call);
// A table built at run time, included through the function that returns it.
using cmd_table_fn = const command_record* (*)();

// Record kinds: bits 0-4 of the flags word.
enum : uint32_t {
    ck_end = 0,
    ck_group = 1,      // group or command keyword: before '.' or alone
    ck_value = 2,      // keyword argument with a value
    ck_device = 3,     // device prefix ("B::")
    ck_qualifier = 5,  // keyword only before '.'
    ck_final = 6,      // keyword only alone
    ck_include = 7,    // another table, searched in place
    ck_argument = 11,  // argument prompt
    ck_menu = 12,      // menu or tool-bar entry, never matched by typing
    ck_subtable = 14,  // keyword whose table dispatches the next keyword
    ck_header = 15,    // table header: the "[ok]" softkey for Enter
    ck_symbol = 16,    // final symbols ("+", "-", "/")
    ck_symbol2 = 17,
    ck_menu_separator = 18,  // a separator line of a menu
    ck_menu_title = 19,      // a title entry of a menu
    ck_kind_mask = 0x1F,
    // The flags word of a record (`cmd_flags`) is the kind and these bits
    // (one enumeration, so that kinds and flags combine without casts). A
    // record declares the marks and the state it starts in; the current
    // inactive and locked bits come from its table's switches.
    cf_variant = 0x20,          // ignored by the include and sub-table tests
    cf_inactive = 0x40,         // never matched, never offered
    cf_locked = 0x80,           // matched only to report "##cbf_lockcomm"
    cf_lock_mark = 0x100,       // locked and unlocked by cmd_table_lock_marked
    cf_map_lock_mark = 0x200,   // locked and unlocked by cmd_table_lock_map_marked (memory-map commands)
    cf_no_softkey = 0x1000,     // not offered as a softkey
};

constexpr int cmd_label_size = 9;

struct command_record {
    // Kind and marks as declared (see cf_*); cf_inactive and cf_locked here
    // are only the state the record starts in: ask cmd_inactive and
    // cmd_locked for the current state.
    uint32_t declared = ck_end;
    const char* abbrev = nullptr;     // minimum abbreviation, upper case
    const char* full_name = nullptr;  // null when the abbreviation is the whole name;
                                      // for an argument prompt a writable default text
    char softkey[cmd_label_size + 1] = {};  // softkey label, empty for none
    uint32_t value = 0;               // parameter as a value or bit mask
    const void* ref = nullptr;        // parameter as a table or a text
    cmd_table_fn table_fn = nullptr;  // parameter as a table built at run time
    cmd_handler handler = nullptr;
    const char* help = nullptr;       // help topic ("emu:map.norom")
    const char* processors = nullptr; // ';'-separated processor names, or null

    constexpr uint32_t kind() const { return declared & ck_kind_mask; }
    constexpr bool at_end() const { return kind() == ck_end; }
    const command_record* table() const {
        return table_fn ? table_fn() : static_cast<const command_record*>(ref);
    }
    const char* text() const { return static_cast<const char*>(ref); }

    // Modifiers for the constructors below; each returns the changed copy.
    constexpr command_record param(uint32_t v) const {
        command_record r = *this;
        r.value = v;
        return r;
    }
    constexpr command_record label(const char* text) const {
        command_record r = *this;
        r.set_label(text);
        return r;
    }
    constexpr command_record no_softkey() const {
        command_record r = *this;
        r.declared |= cf_no_softkey;
        r.softkey[0] = 0;
        return r;
    }
    constexpr command_record mark(uint32_t bits) const {
        command_record r = *this;
        r.declared |= bits & (cf_variant | cf_lock_mark | cf_map_lock_mark);
        return r;
    }
    constexpr command_record cpus(const char* list) const {
        command_record r = *this;
        r.processors = list;
        return r;
    }
    constexpr command_record calls(cmd_handler h) const {
        command_record r = *this;
        r.handler = h;
        return r;
    }
    constexpr command_record with_text(const char* t) const {
        command_record r = *this;
        r.ref = t;
        return r;
    }
    constexpr command_record with_table(const command_record* t) const {
        command_record r = *this;
        r.ref = t;
        return r;
    }
    // The default text of an argument prompt (a buffer its reader keeps).
    constexpr command_record with_default(const char* text) const {
        command_record r = *this;
        r.full_name = text;
        return r;
    }
    constexpr command_record starts_inactive() const {
        command_record r = *this;
        r.declared |= cf_inactive;
        return r;
    }
    constexpr command_record starts_locked() const {
        command_record r = *this;
        r.declared |= cf_locked;
        return r;
    }

    // Copies a label of at most nine characters (a longer one is an error
    // in a constant table and cut at run time).
    constexpr void set_label(const char* text) {
        int n = 0;
        for (; text && text[n]; ++n) {
            if (n == cmd_label_size) {
                if (std::is_constant_evaluated()) throw "a softkey label has at most nine characters";
                break;
            }
            softkey[n] = text[n];
        }
        softkey[n] = 0;
    }
};

// The two names of a keyword: the minimum abbreviation and the full name
// (none when the abbreviation is the whole name). A plain string is a
// keyword without abbreviation: cmd_command("QUIT", ...), cmd_command({"X",
// "EXECUTE"}, ...).
struct cmd_names {
    const char* abbrev;
    const char* full = nullptr;
    constexpr cmd_names(const char* a) : abbrev(a) {}
    constexpr cmd_names(const char* a, const char* f) : abbrev(a), full(f) {}
};

namespace cmd_detail {

constexpr char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The derived label (see the header comment); empty when it cannot be
// derived.
constexpr void derive_label(char* out, const char* abbrev, const char* full) {
    out[0] = 0;
    const bool has_full = full && *full;
    const char* name = has_full ? full : abbrev;
    if (!name) return;
    char text[cmd_label_size + 1] = {};
    int n = 0;
    for (; name[n]; ++n) {
        if (n == cmd_label_size) return;
        text[n] = name[n];
    }
    if (has_full && abbrev) {
        const char* a = abbrev;
        for (int i = 0; i < n; ++i) {
            if (*a && upper(text[i]) == upper(*a)) {
                text[i] = upper(text[i]);
                ++a;
            } else {
                text[i] = lower(text[i]);
            }
        }
        if (*a) return;
    }
    const int left = (cmd_label_size - n) / 2;
    for (int i = 0; i < cmd_label_size; ++i) out[i] = ' ';
    for (int i = 0; i < n; ++i) out[left + i] = text[i];
    out[cmd_label_size] = 0;
}

constexpr command_record keyword(uint32_t kind, cmd_names names, const char* help) {
    command_record r;
    r.declared = kind;
    r.abbrev = names.abbrev;
    r.full_name = names.full;
    r.help = help;
    derive_label(r.softkey, names.abbrev, names.full);
    return r;
}

}  // namespace cmd_detail

// --- constructors ---------------------------------------------------------

// A command: a keyword (before '.' or alone) whose handler runs.
constexpr command_record cmd_command(cmd_names names, cmd_handler handler, const char* help = nullptr) {
    return cmd_detail::keyword(ck_group, names, help).calls(handler);
}
// A group: a keyword whose table holds the commands behind '.'; alone it
// runs the table's first record behind the header (cmd_record_dispatch). A
// group with a handler of its own adds .calls(handler).
constexpr command_record cmd_group(cmd_names names, const command_record* table, const char* help = nullptr);
// A keyword whose table dispatches the next keyword, without a handler.
constexpr command_record cmd_subtable(cmd_names names, const command_record* table, const char* help = nullptr) {
    command_record r = cmd_detail::keyword(ck_subtable, names, help);
    r.ref = table;
    return r;
}
// A keyword accepted only alone, and one only before '.'.
constexpr command_record cmd_final(cmd_names names, cmd_handler handler, const char* help = nullptr) {
    return cmd_detail::keyword(ck_final, names, help).calls(handler);
}
constexpr command_record cmd_qualifier(cmd_names names, cmd_handler handler, const char* help = nullptr) {
    return cmd_detail::keyword(ck_qualifier, names, help).calls(handler);
}
// A keyword argument standing for a value (cmd_last_match()->value).
constexpr command_record cmd_value(cmd_names names, uint32_t value, const char* help = nullptr) {
    return cmd_detail::keyword(ck_value, names, help).param(value);
}
// A final symbol ("%", "/") with its label.
constexpr command_record cmd_symbol(const char* symbol, const char* label, const char* help = nullptr) {
    command_record r = cmd_detail::keyword(ck_symbol, symbol, help);
    r.set_label(label);
    return r;
}
constexpr command_record cmd_symbol2(const char* symbol, const char* label, const char* help = nullptr) {
    command_record r = cmd_detail::keyword(ck_symbol2, symbol, help);
    r.set_label(label);
    return r;
}
// An argument prompt with its label (" <time>  ").
constexpr command_record cmd_prompt(const char* label, const char* help = nullptr) {
    command_record r;
    r.declared = ck_argument;
    r.abbrev = "";
    r.help = help;
    r.set_label(label);
    return r;
}
// The header of a table whose keyword may be left out: the "[ok]" softkey.
constexpr command_record cmd_header() {
    command_record r;
    r.declared = ck_header;
    r.help = "_cbf_entryok";
    r.set_label("  [ok]   ");
    return r;
}
// Another table searched in place (unlabelled: its records are offered as
// this table's; with .label(...) it is one softkey that opens it).
constexpr command_record cmd_include(const command_record* table) {
    command_record r;
    r.declared = ck_include;
    r.ref = table;
    return r;
}
constexpr command_record cmd_include(cmd_table_fn table) {
    command_record r;
    r.declared = ck_include;
    r.table_fn = table;
    return r;
}
// A menu or tool-bar entry: its handler runs, or without one the text is
// executed behind the current device's prompt.
constexpr command_record cmd_menu(const char* name, const char* label, cmd_handler handler) {
    command_record r;
    r.declared = ck_menu;
    r.abbrev = name;
    r.handler = handler;
    r.set_label(label);
    return r;
}
// Menus made of records: a submenu (an included table with a label), a
// separator line and a title entry.
constexpr command_record cmd_menu_popup(const char* name, const command_record* table) {
    command_record r;
    r.declared = ck_include;
    r.abbrev = name;
    r.ref = table;
    return r;
}
constexpr command_record cmd_menu_separator() {
    command_record r;
    r.declared = ck_menu_separator;
    r.abbrev = "";
    return r;
}
constexpr command_record cmd_menu_title(const char* name) {
    command_record r;
    r.declared = ck_menu_title;
    r.abbrev = name;
    return r;
}
// A device prefix ("B::"), built when the devices register.
constexpr command_record cmd_device(cmd_names names, const char* label, cmd_handler handler, const char* help) {
    command_record r = cmd_detail::keyword(ck_device, names, help).calls(handler);
    r.set_label(label);
    return r;
}
// The end of a table; cmd_continue ends it by going on in another table
// (for the softkey line and completion).
constexpr command_record cmd_end() { return command_record{}; }
constexpr command_record cmd_continue(const command_record* table) {
    command_record r;
    r.ref = table;
    return r;
}

// The default handler of a group: the next keyword through the record's
// table, or the group's default command (cmd_record_dispatch, cli/args.h).
void cmd_record_dispatch_handler(const cmd_call& call);

constexpr command_record cmd_group(cmd_names names, const command_record* table, const char* help) {
    command_record r = cmd_detail::keyword(ck_group, names, help).calls(cmd_record_dispatch_handler);
    r.ref = table;
    return r;
}

// --- state of the records ------------------------------------------------------

// The current state of a record: its table's switches, else as declared.
bool cmd_inactive(const command_record& r);
bool cmd_locked(const command_record& r);
// The record's flags word: kind, marks and the current state.
uint32_t cmd_flags(const command_record& r);

// An include record searched in place: kind 7, neither inactive nor locked.
bool cmd_is_plain_include(const command_record& r);
// How deep walks of a table follow include and continuation records.
inline constexpr int cmd_include_depth_max = 16;

struct cmd_table_switches;

// The state of the records of one table for a walk down it (command lookup
// runs one per table for every line): the switches that hold the table are
// found once instead of once per record. Answers as cmd_inactive and
// cmd_locked do.
class cmd_table_walk {
public:
    explicit cmd_table_walk(const command_record* table);
    bool inactive(const command_record& r) const;
    bool locked(const command_record& r) const;
    bool plain_include(const command_record& r) const;

private:
    const command_record* table_ = nullptr;
    const cmd_table_switches* whole_ = nullptr;
    size_t first_ = 0;
    const command_record* limit_ = nullptr;
};

// Whether the record has a softkey label that is not all blanks (what the
// softkey line and keyword completion offer).
constexpr bool cmd_record_labelled(const command_record& r) {
    for (const char* p = r.softkey; *p; ++p)
        if (*p != ' ') return true;
    return false;
}

// Switching whole tables or single records (the table's own records, not
// those of the tables it includes). The table is its first record.
const command_record* cmd_table_unlock_all(const command_record* table);
const command_record* cmd_table_lock_all(const command_record* table);
const command_record* cmd_table_set_locked_all(const command_record* table, int on);
const command_record* cmd_table_validate_all(const command_record* table);
const command_record* cmd_table_invalidate_all(const command_record* table);
// Flags word of the first record whose full name, else abbreviation, is the
// name, after the change; 0 when none matches.
uint32_t cmd_table_set_invalid(const command_record* table, const char* name, int on);
uint32_t cmd_table_set_locked(const command_record* table, const char* name, int on);
// The same for the record at an index of the table.
void cmd_table_set_invalid_at(const command_record* table, int index, int on);
void cmd_table_set_locked_at(const command_record* table, int index, int on);
// Locks or unlocks every record carrying cf_lock_mark, or cf_map_lock_mark.
void cmd_table_lock_marked(const command_record* table, int on);
void cmd_table_lock_map_marked(const command_record* table, int on);
// Records with a processor list become active when one of their names is in
// the ';'-separated list, else inactive; others are left alone.
void cmd_table_enable_by_names(const command_record* table, const char* list);
// First record of kind 1, 2, 5, 6, 14, 16 or 17 whose abbreviation, else full
// name, is the name; null when none.
const command_record* cmd_table_find(const command_record* table, const char* name);

// The switches of one table: a bit per record up to its end record, set
// from the declared state when the table is first switched.
struct cmd_table_switches {
    const command_record* table = nullptr;
    std::vector<bool> inactive;
    std::vector<bool> locked;
};

struct command_table_state {
    std::vector<cmd_table_switches> tables;
    // Counts changes of what a lookup can find: every switch, and every
    // rewrite of a table built at run time (cmd_tables_changed). The
    // interpreter keeps what it found under the count it found it at.
    uint32_t generation = 1;
};

command_table_state& command_tables();
// Every record back to its declared state (the generation goes on counting).
void command_table_reset();
// A table built at run time was written (records added, replaced or renamed
// in place, or moved): lookups remembered before no longer hold. Every
// writer of such a table calls it.
void cmd_tables_changed();

}  // namespace ksx
