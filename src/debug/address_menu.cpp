/*
 * Builds the command texts behind the address menu, the breakpoint toggles and the marker column,
 * and decides which menu records are shown, greyed or checked. A command starts from the window's
 * current address, completed with a space number, and ends as text for the execute callback in
 * d.menus; without an address the text is empty and nothing runs. build_address_menu must fill an
 * address_menu_state before address_menu_record_state can judge records against it. The kind table
 * serves both halves: its index is the number that kind records carry, and its rows give types,
 * options and labels.
 */
#include "debug/address_menu.h"

#include <string_view>

#include "cli/window_command.h"
#include "debug/address_classes.h"
#include "debug/bp_query.h"
#include "debug/breakpoints.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"

namespace ksx {

// The position in the array is the kind number used by the menu records and the marker column
// arithmetic, so rows cannot be reordered. Type 0 marks an unused number, which
// breakpoint_kind_option rejects and build_address_menu skips. Kind 1 has no label and is in none
// of the submenus.
constexpr std::array<breakpoint_kind, breakpoint_kind_count> breakpoint_kind_table{{
    {bpt_program, " /P", "&Program"},
    {bpt_hll, " /H", nullptr},
    {bpt_spot, " /S", "&Spot"},
    {bpt_read, " /R", "&Read"},
    {bpt_write, " /W", "&Write"},
    {bpt_alpha, " /A", "&Alpha"},
    {bpt_beta, " /B", "&Beta"},
    {bpt_charly, " /C", "&Charly"},
    {bpt_delta, " /D", "&Delta"},
    {bpt_echo, " /E", "&Echo"},
    {0, "", nullptr},
    {0, "", nullptr},
    {0, "", nullptr},
    {0, "", nullptr},
    {0, "", nullptr},
    {bpt_read | bpt_write, " /R /W", "ReadWrite"},
    {bpo_watch, " /WATCH", "WATCH"},
    {bpo_trace_enable, " /TE", "TraceEnable"},
    {bpo_trace_data, " /TD", "TraceData"},
    {bpo_trace_on, " /TON", "TraceON"},
    {bpo_trace_off, " /TOFF", "TraceOFF"},
    {bpo_trace_trigger, " /TT", "TraceTrigger"},
    {bpo_bus_trigger, " /BT", "BusTrigger"},
    {bpo_bus_count, " /BC", "BusCount"},
}};

namespace {

// The same bits as acc_program and acc_data; generic and combined classes have both.
constexpr uint32_t class_program_bit = 0x10000000u;
constexpr uint32_t class_data_bit = 0x20000000u;
constexpr uint32_t read_write_bits = bpt_read | bpt_write;
// The query's bits that count on hardware with kind columns.
constexpr uint32_t kind_columns_answer = 0x00FF00FFu;

bool kind_columns(const debugger_state& d) { return (d.backend.flags & hw_kind_columns) != 0; }
bool running(const debugger_state& d) { return d.target.run_state != run_stopped; }

std::string address_text(debugger_state& d, const window_address& w) {
    // Doubled because a range text holds a full address, two dashes and a second offset.
    char buf[2 * address_text_max + 4];
    if (w.range) format_address_range(d.addresses, buf, w.start, w.end);
    else format_address(d.addresses, buf, w.start);
    return buf;
}

// Uses the start alone even when the window marks a range, for commands that take one address.
std::string start_text(debugger_state& d, const window_address& w) {
    char buf[address_text_max + 4];
    format_address(d.addresses, buf, w.start);
    return buf;
}

// The breakpoint query asks for the address as program code would reach it.
uint32_t types_at(debugger_state& d, const window_address& w) {
    // Resolving a copy keeps the window's own class in the command text; only the query sees the
    // concrete one.
    address_value a = w.start;
    resolve_program_class(a, d.registers.words[default_program_class_word],
                          d.registers.words[default_data_class_word]);
    uint32_t t = bp_types_at(d, a);
    if (kind_columns(d)) t &= kind_columns_answer;
    return t;
}

// A breakpoint of the kind's types at the address that is disabled.
bool disabled_at(debugger_state& d, const address_value& a, uint32_t type) {
    // One shared type bit is enough, so a disabled read breakpoint also counts for the ReadWrite
    // kind. The end offset of a record is inclusive.
    for (const breakpoint_record& r : d.bp.main.slots) {
        if (!r.state || !(r.types & type)) continue;
        if (r.start.offset <= a.offset && a.offset <= r.end.offset && bp_disabled(r)) return true;
    }
    return false;
}

// "B.D " when the kind is set, "B.EN " when it is set but disabled, else
// "B.S ", then the address and the option.
std::string toggle_text(debugger_state& d, const window_address& w, int kind, bool data_menu, bool disable) {
    std::string option;
    const bool set = breakpoint_kind_option(kind, types_at(d, w), data_menu, kind_columns(d), &option);
    const char* verb = "B.S ";
    // This test comes before the set test, so a disabled breakpoint is enabled again rather than
    // deleted. With disable, a set one gets B.DIS instead of B.D. The table is read without a
    // range check, so kind must be a valid index.
    if (disabled_at(d, w.start, breakpoint_kind_table[size_t(kind)].type)) verb = "B.EN ";
    else if (set) verb = disable ? "B.DIS " : "B.D ";
    return verb + address_text(d, w) + option;
}

// A file name as a command word: in double quotes (a quote doubled) when
// it holds a blank or a quote; empty when it holds a line break or another
// control character, which no command line can carry.
std::string file_word(const std::string& name) {
    bool quote = false;
    for (const char c : name) {
        // Without the cast, a byte such as 0xC3 would be negative where char is signed, compare
        // below 0x20 and reject names with non-ASCII letters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::string();
        if (c == ' ' || c == '"') quote = true;
    }
    if (!quote) return name;
    std::string out = "\"";
    for (const char c : name) {
        // The name a"b c comes out as "a""b c".
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

// The parenthesis is left open; address_menu_command appends the address and closes it. Widths
// other than 8, 4 and 3 use d.w(.
const char* indirect_access(int width) {
    switch (width) {
    case 8: return "d.q(";
    case 4: return "d.l(";
    case 3: return "d.tb(";
    default: return "d.w(";
    }
}

// Takes the address by value, so the caller's own stays unchanged. The end is completed only when
// there is a range.
window_address completed(const debugger_state& d, window_address w) {
    complete_address_space(d, w.start);
    if (w.range) complete_address_space(d, w.end);
    return w;
}

// The current window's address, completed: false when there is none.
bool window_address_now(debugger_state& d, window_address* out) {
    // The callback may succeed and still report present as false; both cases count as no address.
    // *out may have been written even then, so it is meaningful only after true.
    if (!d.menus.current_address(d, out) || !out->present) return false;
    *out = completed(d, *out);
    return true;
}

}  // namespace

void complete_address_space(const debugger_state& d, address_value& a) {
    // A space number of 0 counts as missing: mode 0x11100000 with a program default of 0x11000005
    // becomes 0x11100005. A number already there is kept. Physical and register-space classes get
    // none, because their low bits do not hold such a number.
    if (d.addresses.space_mode == 0 || (a.mode & acc_space_mask) || (a.mode & acc_absolute) ||
        class_register_space(a.mode))
        return;
    a.mode |= d.registers.words[default_program_class_word] & acc_space_mask;
}

// The menu_no_ functions fit callbacks of d.menus and give the plainest answer. With this one
// window_address_now fails, so the command builders return empty texts and the menu stays in its
// reset state.
bool menu_no_address(debugger_state&, window_address*) { return false; }
int menu_execute_in_window(debugger_state&, const char* text) { return cmd_execute_in_window_device(text); }
bool menu_no_source(debugger_state&, const address_value&, std::string*, int*) { return false; }
// False makes the info command use the address itself; true with an empty name would suppress the
// command.
bool menu_no_symbol(debugger_state&, const address_value&, std::string*) { return false; }
const char* menu_pc_name(debugger_state&) { return "PC"; }
// Width 4 makes the indirect commands use d.l(.
int menu_width_4(debugger_state&) { return 4; }
bool menu_no_register(debugger_state&, std::string*) { return false; }
void menu_no_browser(const std::string&, window_record*, void (*)(window_record*, const std::string&)) {}

address_menu_class address_menu_class_of(uint32_t access_class) {
    // A class with both bits, such as "C:" or the combined 0x31100000, counts as data. One with
    // neither, such as SPR, is amc_other.
    if ((access_class & class_program_bit) && !(access_class & class_data_bit)) return amc_program;
    if (access_class & class_data_bit) return amc_data;
    return amc_other;
}

// Returns whether the kind is set in types and, when out is not null, writes its command option
// there. An index out of range or an unused row gives false and leaves out untouched, so callers
// start with an empty string.
bool breakpoint_kind_option(int index, uint32_t types, bool data_menu, bool columns, std::string* out) {
    if (index < 0 || index >= breakpoint_kind_count) return false;
    const breakpoint_kind& k = breakpoint_kind_table[size_t(index)];
    if (!k.type) return false;
    bool set;
    // Read and Write count only while the other bit is clear, so with both set ReadWrite alone is
    // reported, not all three.
    if (index == bki_read) set = (types & read_write_bits) == bpt_read;
    else if (index == bki_write) set = (types & read_write_bits) == bpt_write;
    else if (index == bki_read_write) set = (types & read_write_bits) == read_write_bits;
    else if (index == bki_spot && !columns) set = (types & bp_answer_spot) != 0;
    else set = (types & k.type) != 0;
    if (out) {
        *out = k.option;
        // Without kind columns, Spot and the kinds from bki_watch on also name an access, which
        // depends on the menu: Spot gives " /S /P" for program and " /S /RW" for data.
        if (!columns && (index == bki_spot || index >= bki_watch)) *out += data_menu ? " /RW" : " /P";
    }
    return set;
}

std::string address_menu_command(debugger_state& d, address_menu_entry entry) {
    window_address w;
    if (!window_address_now(d, &w)) return std::string();
    const std::string at = address_text(d, w);
    // Goes before the indirect and register expressions while the target runs: with width 4,
    // P:0x1000 gives "Data.List e:d.l(P:0x1000)".
    const std::string e = running(d) ? "e:" : "";
    switch (entry) {
    // A running target gets the same B command as the double click in the list; a stopped one gets
    // G.
    case ame_go_till: return (running(d) ? "B " : "G ") + at;
    case ame_go_back_till: return "G.B " + at;
    case ame_breakpoint_dialog: return "Break.Set " + at + " /DIALOG";
    case ame_set_pc_here: return std::string("R.S ") + d.menus.program_pointer(d) + " " + at;
    case ame_view_info: {
        std::string name;
        // A name is used when there is one, true with an empty name gives no command, and false
        // falls through to the address. build_address_menu greys the entry in the second case.
        if (d.menus.symbol_of(d, w.start, &name)) return name.empty() ? std::string() : "Y.INFO " + name;
        return "Y.INFO " + at;
    }
    case ame_edit_source: {
        std::string file;
        int line = 0;
        if (!d.menus.source_line(d, w.start, &file, &line)) return std::string();
        const std::string word = file_word(file);
        // Reached both by an empty file name and by one with control characters.
        if (word.empty()) return std::string();
        return "EDIT " + word + " " + std::to_string(line) + ".";
    }
    case ame_toggle_bookmark: return "BM.T , " + start_text(d, w);
    case ame_list: return "Data.List " + at;
    case ame_view: return "Data.View " + at;
    case ame_dump: return "Data.dump " + at + " /DIALOG";
    case ame_indirect_list:
    case ame_indirect_view:
    case ame_indirect_dump: {
        static constexpr const char* commands[] = {"Data.List ", "Data.View ", "Data.dump "};
        // The subtraction relies on the three indirect entries having consecutive values in the
        // order list, view, dump. The register entries below need the same.
        std::string t = commands[entry - ame_indirect_list] + e + indirect_access(d.menus.default_width(d)) + at + ")";
        return entry == ame_indirect_dump ? t + " /DIALOG" : t;
    }
    case ame_register_list:
    case ame_register_view:
    case ame_register_dump: {
        static constexpr const char* commands[] = {"Data.List ", "Data.View ", "Data.dump "};
        std::string name;
        if (!d.menus.register_under_cursor(d, &name)) return std::string();
        std::string t = commands[entry - ame_register_list] + e + "r(" + name + ")";
        return entry == ame_register_dump ? t + " /DIALOG" : t;
    }
    case ame_count: break;
    }
    return std::string();
}

std::string kind_toggle_command(debugger_state& d, int kind, bool data_menu) {
    window_address w;
    if (!window_address_now(d, &w)) return std::string();
    std::string option;
    const bool set = breakpoint_kind_option(kind, types_at(d, w), data_menu, kind_columns(d), &option);
    // Unlike toggle_text, this does not look for disabled breakpoints and chooses only between
    // deleting and setting, by the same test that draws the check mark.
    return (set ? "B.D " : "B.S ") + address_text(d, w) + option;
}

std::string go_till_kind_command(debugger_state& d, int kind, bool back, bool data_menu) {
    window_address w;
    if (!window_address_now(d, &w)) return std::string();
    std::string option;
    // Only the option text is wanted, so the types are passed as 0 and the result is dropped. Kind
    // 3 gives " /R".
    breakpoint_kind_option(kind, 0, data_menu, kind_columns(d), &option);
    return (back ? "G.B " : "G ") + address_text(d, w) + option;
}

int run_window_address_command(debugger_state& d, const char* prefix, const char* suffix) {
    window_address w;
    if (!window_address_now(d, &w)) return -1;
    // Nothing is inserted between the parts, so prefix and suffix must bring their own blanks.
    const std::string text = prefix + address_text(d, w) + suffix;
    return d.menus.execute(d, text.c_str());
}

int run_address_menu_entry(debugger_state& d, address_menu_entry entry) {
    const std::string text = address_menu_command(d, entry);
    // An empty text stands for no address or an entry that does not apply here, and it is not
    // passed to execute.
    if (text.empty()) return -1;
    return d.menus.execute(d, text.c_str());
}

std::string list_breakpoint_toggle_command(debugger_state& d, int mode) {
    window_address w;
    if (!window_address_now(d, &w)) return std::string();
    return list_breakpoint_toggle_command_at(d, w, mode);
}

std::string list_breakpoint_toggle_command_at(debugger_state& d, const window_address& given, int mode) {
    if (!given.present) return std::string();
    // An address coming from the function above is already completed; doing it again is harmless
    // because an existing space number is kept.
    const window_address w = completed(d, given);
    if (mode == ltm_double_click) {
        const bool set = breakpoint_kind_option(bki_program, types_at(d, w), false, kind_columns(d), nullptr);
        // The double click handles the Program kind alone, with no option and no enable step: a
        // set breakpoint is deleted, otherwise one is set.
        return (set ? "B.D " : "B ") + address_text(d, w);
    }
    return toggle_text(d, w, bki_program, false, mode == ltm_disable);
}

std::string marker_column_breakpoint_toggle(debugger_state& d, int c) {
    window_address w;
    if (!window_address_now(d, &w)) return std::string();
    return marker_column_breakpoint_toggle_at(d, w, c);
}

std::string marker_column_breakpoint_toggle_at(debugger_state& d, const window_address& given, int c) {
    if (!given.present) return std::string();
    const window_address w = completed(d, given);
    int kind = -1;
    if (kind_columns(d)) {
        // Columns count down through the kind table: 9 is Program, 7 is Spot and 2 is Charly.
        // Columns outside 2 to 9 leave kind at -1 and give an empty text.
        if (c >= 2 && c <= 9) kind = 9 - c;
    } else if (c >= 0 && c <= 4) {
        // Columns 0 to 4 give kinds 9 to 5, Echo down to Alpha. Columns 5 and 6 belong to no kind.
        kind = 9 - c;
    } else if (c == 7) {
        kind = bki_write;
    } else if (c == 8) {
        kind = bki_read;
    } else if (c == 9) {
        kind = bki_program;
    }
    if (kind < 0) return std::string();
    // Only data classes get the data form of the option; amc_other is treated like program.
    return toggle_text(d, w, kind, address_menu_class_of(w.start.mode) == amc_data, false);
}

void build_address_menu(debugger_state& d, address_menu_state& m) {
    // The reset comes before the address check, so nothing from the last menu survives when there
    // is no address. Once one is found, the lock is lifted, the entries start as shown and the
    // lines below switch off what does not fit.
    m = address_menu_state{};
    window_address w;
    if (!window_address_now(d, &w)) return;
    m.locked = false;
    m.types = types_at(d, w);
    m.shown.fill(true);
    // Both entries aim at a single address, so a marked range hides them.
    if (w.range) m.shown[ame_set_pc_here] = m.shown[ame_view_info] = false;
    std::string symbol;
    m.info_greyed = d.menus.symbol_of(d, w.start, &symbol) && symbol.empty();
    std::string file;
    int line = 0;
    m.shown[ame_edit_source] = d.menus.source_line(d, w.start, &file, &line);
    m.cls = address_menu_class_of(w.start.mode);
    m.title = m.cls == amc_program ? "Program Address" : m.cls == amc_data ? "Data Address" : "Address";
    m.shown[ame_go_till] = m.cls == amc_program;
    const bool replay = d.run.cts_replay_active(d);
    m.shown[ame_go_back_till] = m.cls == amc_program && replay;
    const bool code_menu = m.cls == amc_program;
    // Any one of the three signs is enough. On-chip support unlocks Read, Write, ReadWrite and
    // Alpha to Echo, and also Spot outside program addresses.
    const bool onchip = (d.backend.flags & bf_ice) || kind_columns(d) || d.core_backend.onchip_bp_handler != nullptr;
    const uint32_t caps = d.cpu.bp_feature_word;
    bool any = false;
    for (int k = 0; k < breakpoint_kind_count; ++k) {
        const breakpoint_kind& kind = breakpoint_kind_table[size_t(k)];
        if (!kind.type) continue;
        bool offered = false;
        if (k == bki_program || k == bki_hll) offered = true;
        else if (k == bki_spot) offered = code_menu || onchip;
        else if (k == bki_read || k == bki_write || k == bki_read_write || (k >= bki_alpha && k <= bki_echo))
            offered = onchip;
        else offered = (caps & kind.type) != 0;
        // Replay hides the kinds but leaves their check marks, and any still counts them as
        // offered; the popup is greyed by the separate replay test below.
        m.kind_shown[size_t(k)] = offered && !replay;
        // With a null out no option is built, so the data_menu argument has no effect here.
        m.kind_checked[size_t(k)] = breakpoint_kind_option(k, m.types, !code_menu, kind_columns(d), nullptr);
        any |= offered;
    }
    // Data addresses: Go Till with a kind (Program, and the access kinds
    // with on-chip breakpoints).
    for (const int k : {int(bki_program), int(bki_read_write), int(bki_read), int(bki_write)})
        m.go_kind_shown[size_t(k)] = m.cls == amc_data && !replay && (k <= bki_spot || onchip);
    m.breakpoints_greyed = !any || replay;
    m.breakpoints_checked = m.types != 0;
    m.shown[ame_breakpoint_dialog] = !replay;
}

// --- records -------------------------------------------------------------------------------------

namespace {

// May be null; the handlers then do nothing.
debugger_state* menu_state() { return debugger_of(debugger_device()); }

void entry_handler(const cmd_call& call) {
    if (debugger_state* d = menu_state()) run_address_menu_entry(*d, address_menu_entry(call.rec.value));
}

void kind_handler(const cmd_call& call) {
    debugger_state* d = menu_state();
    if (!d) return;
    window_address w;
    // The class is read from the window when the record runs, not from the menu state built
    // earlier. A window without an address gives false here, and the command below then comes back
    // empty.
    const bool data_menu = window_address_now(*d, &w) && address_menu_class_of(w.start.mode) == amc_data;
    const std::string text = kind_toggle_command(*d, int(call.rec.value), data_menu);
    if (!text.empty()) d->menus.execute(*d, text.c_str());
}

void go_kind_handler(const cmd_call& call) {
    debugger_state* d = menu_state();
    if (!d) return;
    window_address w;
    const bool data_menu = window_address_now(*d, &w) && address_menu_class_of(w.start.mode) == amc_data;
    // The low byte is the kind, and bit 0x200 selects G.B instead of G.
    const int kind = int(call.rec.value & 0xFF);
    const std::string text = go_till_kind_command(*d, kind, (call.rec.value & 0x200) != 0, data_menu);
    if (!text.empty()) d->menus.execute(*d, text.c_str());
}

// The entry number travels in the record's value, which entry_handler and
// address_menu_record_state read back.
constexpr command_record entry(const char* label, address_menu_entry e) {
    return cmd_menu(label, "", entry_handler).param(uint32_t(e));
}
// The label comes from the table, so only kinds that have one belong here, which rules out 1 and
// 10 to 14.
constexpr command_record kind_entry(int k) {
    return cmd_menu(breakpoint_kind_table[size_t(k)].label, "", kind_handler).param(uint32_t(k));
}
// go_kind_param must leave the low byte clear, since the kind is read back with a 0xFF mask.
constexpr command_record go_kind_entry(int k) {
    return cmd_menu(breakpoint_kind_table[size_t(k)].label, "", go_kind_handler).param(go_kind_param | uint32_t(k));
}

}  // namespace

// The numbers are positions in breakpoint_kind_table. Read, Write, ReadWrite and TraceData (3, 4,
// 15, 18) are not listed for program addresses. The list holds candidates only; kind_shown decides
// which of them appear.
constexpr command_record program_kind_menu[] = {
    cmd_header(),
    kind_entry(0),  kind_entry(2),  kind_entry(5),  kind_entry(6),  kind_entry(7),  kind_entry(8),
    kind_entry(9),  kind_entry(16), kind_entry(17), kind_entry(19), kind_entry(20), kind_entry(21),
    kind_entry(22), kind_entry(23), cmd_end(),
};

// Adds the access kinds and TraceData, and has no Program kind.
constexpr command_record data_kind_menu[] = {
    cmd_header(),
    kind_entry(15), kind_entry(3),  kind_entry(4),  kind_entry(2),  kind_entry(5),  kind_entry(6),
    kind_entry(7),  kind_entry(8),  kind_entry(9),  kind_entry(16), kind_entry(17), kind_entry(18),
    kind_entry(19), kind_entry(20), kind_entry(21), kind_entry(22), kind_entry(23), cmd_end(),
};

// Stops at kind 15, so addresses that are neither program nor data are offered no watch, trace or
// bus kinds.
constexpr command_record other_kind_menu[] = {
    cmd_header(),
    kind_entry(0), kind_entry(2), kind_entry(15), kind_entry(3), kind_entry(4), kind_entry(5),
    kind_entry(6), kind_entry(7), kind_entry(8),  kind_entry(9), cmd_end(),
};

constexpr command_record go_till_kind_menu[] = {
    cmd_header(), go_kind_entry(0), go_kind_entry(15), go_kind_entry(3), go_kind_entry(4), cmd_end(),
};

// Recognised by its address in address_menu_record_state, as the kind tables are, so a copy of a
// table would not be matched.
constexpr command_record memory_submenu_table[] = {
    cmd_header(),
    entry("[:list]&List", ame_list),
    entry("[:view]&View Detailed", ame_view),
    entry("[:dump]&Dump", ame_dump),
    entry("[:ilist]Indirect List", ame_indirect_list),
    entry("[:iview]Indirect View", ame_indirect_view),
    entry("[:idump]&Indirect Dump", ame_indirect_dump),
    cmd_end(),
};

// Holds the records for all address classes at once, and address_menu_record_state leaves out
// those that do not fit. Hence three titles, three Breakpoints popups and two forms of Go Till: a
// plain entry for program and a popup for data addresses.
constexpr command_record address_menu_table[] = {
    cmd_header(),
    cmd_menu_title("Program Address"),
    cmd_menu_title("Data Address"),
    cmd_menu_title("Address"),
    entry("[:gotillc]Go &Till", ame_go_till),
    cmd_menu_popup("[:gotillc]Go &Till", go_till_kind_menu),
    entry("[:gobacktillc]Go Back Till", ame_go_back_till),
    entry("[:breaknew]Breakpoint...", ame_breakpoint_dialog),
    cmd_menu_popup("[:break]&Breakpoints", program_kind_menu),
    cmd_menu_popup("[:break]&Breakpoints", data_kind_menu),
    cmd_menu_popup("[:break]&Breakpoints", other_kind_menu),
    cmd_menu_separator(),
    entry("[:here]Set PC &Here", ame_set_pc_here),
    entry("[:edit]&Edit Source", ame_edit_source),
    entry("[:symbols]View &Info", ame_view_info),
    cmd_menu_popup("[:listordump]Display &Memory", memory_submenu_table),
    entry("[:bookmark]Toggle Bookmark", ame_toggle_bookmark),
    cmd_end(),
};

uint32_t address_menu_record_state(const address_menu_state& m, const command_record& r) {
    // The bits can combine: a replay with breakpoints at the address gives the Breakpoints popup
    // 0x80 | 0x20 = 0xA0. A result of 0 shows the record normally.
    constexpr uint32_t checked = 0x20, left_out = 0x40, greyed = 0x80;
    const uint32_t locked = m.locked ? greyed : 0;
    if (r.kind() == ck_menu_title) {
        // A locked menu has no class to name, so it keeps the neutral title whatever m.title
        // holds.
        if (m.locked) return r.abbrev == std::string_view("Address") ? 0 : left_out;
        return r.abbrev == std::string_view(m.title) ? 0 : left_out;
    }
    if (r.kind() == ck_include) {
        const command_record* t = r.table();
        if (t == memory_submenu_table) return locked;
        if (t == go_till_kind_menu) return m.cls == amc_data ? locked : left_out;
        const command_record* wanted = m.cls == amc_program ? program_kind_menu
                                       : m.cls == amc_data  ? data_kind_menu
                                                            : other_kind_menu;
        // This test must come before the locked one: the three popups share a label, and a locked
        // menu would otherwise show all of them greyed.
        if (t != wanted) return left_out;
        if (m.locked) return greyed;
        // Greyed when the class's submenu offers no kind.
        bool offered = false;
        // kind_shown can include kinds that this submenu does not list, such as Read for a program
        // address with on-chip support, so only the submenu's own records are counted.
        for (const command_record* k = t; !k->at_end(); ++k)
            if (k->kind() == ck_menu && k->value < uint32_t(breakpoint_kind_count)) offered |= m.kind_shown[k->value];
        return (offered && !m.breakpoints_greyed ? 0 : greyed) | (m.breakpoints_checked ? checked : 0);
    }
    // Other records, such as separators, have no state of their own and keep what they declare.
    if (r.kind() != ck_menu) return r.declared & (left_out | greyed);
    if (r.handler == entry_handler) {
        // Without an address the entries stay visible but greyed, except Go Back Till, which is
        // left out.
        if (m.locked) return r.value == ame_go_back_till ? left_out : greyed;
        if (!m.shown[r.value]) return left_out;
        return r.value == ame_view_info && m.info_greyed ? greyed : 0;
    }
    const size_t k = r.value & 0xFF;
    // Guards the kind arrays indexed below.
    if (k >= size_t(breakpoint_kind_count)) return left_out;
    if (r.handler == kind_handler) {
        if (m.locked) return greyed;
        return (m.kind_shown[k] ? 0 : left_out) | (m.kind_checked[k] ? checked : 0);
    }
    if (r.handler == go_kind_handler) {
        if (m.locked) return greyed;
        return m.go_kind_shown[k] ? 0 : left_out;
    }
    return 0;
}

uint32_t address_menu_local_state(window_record*, const command_record& r) {
    const debugger_state* d = menu_state();
    // Reads the stored state without rebuilding it, so build_address_menu must have filled it for
    // the current address first. With no debugger state, 0x80 greys the record.
    return d ? address_menu_record_state(d->address_menu, r) : 0x80u;
}

}  // namespace ksx
