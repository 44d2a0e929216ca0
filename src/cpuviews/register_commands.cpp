/*
 * Carries out the commands that set, reset, swap, log or undo CPU registers, or show them from
 * another frame, task or code line. The handlers parse their whole command line first and leave
 * when args_end() gives exec_preview, before they write registers or change d.markers. Those that
 * move the PC for viewing then follow a fixed order: register_swap_back to drop an earlier view,
 * register_snapshot, the write, and last the new d.markers.swap value. That swap field is the
 * shared state that tells the next command which view is in force. Most of them also raise
 * d.markers.register_changes when the shown registers may differ.
 */
#include "cpuviews/register_commands.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "base/ieee_formats.h"
#include "cli/args.h"
#include "core/message.h"
#include "cpuviews/view_text.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "cpuviews/register_images.h"
#include "cpuviews/register_names.h"
#include "cpuviews/register_window.h"
#include "debug/address_classes.h"
#include "debug/argument_reader.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/register_transfer.h"
#include "debug/target_memory.h"
#include "expr/evaluator.h"
#include "hll/frame_unwind.h"
#include "screen/area.h"
#include "symbols/symdb_lookup.h"

namespace ksx {
namespace {

// The value of Register.Set: Binary, Hex, Integer, Float, Address or
// nothing; a '/' ends it (options follow).
constexpr uint32_t set_value_mask = tm_binary | tm_hex | tm_integer | tm_float | tm_address | arg_slash_ends | tm_empty;
// An address of Register.GOTO.
constexpr uint32_t goto_mask = tm_address | tm_hex | tm_integer | tm_empty;
// Lies above the low byte, so one cell holds both this bit and the character.
constexpr uint32_t log_line_attribute = 0x8000;
constexpr int log_line_cells = 2000;
constexpr int name_width = 9;

debugger_state& target_of(hll_state& h) { return *h.debugger; }

// Commands that show or change the context refuse while the replay or the
// host-side VM supplies it.
void guard(debugger_state& d) {
    // The replay is tested first, so its error is the one raised when both modes are active.
    if (d.run.cts_replay_active(d)) emu_raise_cts_active(d);
    if (d.run.vm_mode_active(d)) emu_raise_vm_active(d);
}

// For commands that need register values to go on. The raise takes no code, so the read's result
// must be stored in d before it.
void require_register_file(debugger_state& d) {
    const int read = register_file_read(d, false);
    if (read == link_result_done) return;
    emu_set_error(d, read);
    emu_raise_pending_error(d);
}

// The offset of an address argument (word-addressed classes count words).
uint32_t address_offset(const address_value& a) {
    // In a word-addressed class an offset of 0x1000 becomes 0x400; elsewhere it stays 0x1000.
    return class_word_addressed(a.mode) ? a.offset / 4 : a.offset;
}

// A register or MSR field name the current CPU offers: a name its family's
// Register window does not show is refused like an unknown one.
// With `fpr_names` (FPU.Set on cores whose floating point lives in the
// GPRs) F0-F31 name R0-R31, as the FPU window labels them.
const register_name_row* read_register_name(const debugger_state& d, bool fpr_names) {
    if (!fpr_names) {
        // The names as keywords: offered and completed while typing.
        register_names_mark_active(d);
        // Null means that no register was named. register_set then reads no value and only handles
        // the options and the switch of the register set.
        if (!parse_push(register_name_top) || skip_blanks() == '/') return nullptr;
        if (!args_match_keyword(register_name_top, match_no_push)) raise_cmd_error_at_element("##cbf_invkeyw");
        const command_record* r = cmd_last_match();
        parse_set_matched_record(r);
        skip_blanks();
        return register_name_row_of(r);
    }
    if (!args_word(" <reg>   ", name_width, nullptr)) return nullptr;
    std::string upper = args_token();
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (fpr_names) {
        // Only F0 to F31 are renamed, F5 to R5 for example. Other names give -1 and are looked up
        // as typed.
        const int n = fpr_name_number(upper.c_str());
        if (n >= 0) upper = "R" + std::to_string(n);
    }
    const register_name_row* row = register_name_find(upper.c_str());
    if (!row || !register_name_offered(d, upper.c_str())) raise_cmd_error_at_element("##cbf_invkeyw");
    return row;
}

// The register set a /TASK option names: 0 foreground, -1 background,
// -2 system, -3 temporary. Tasks need the OS awareness, which is not
// loaded: any other word is an unknown task.
struct task_keyword {
    // Accepted in full or as any leading part.
    const char* name;
    // Must match exactly. FG and BG need it because they are not leading parts of their names.
    const char* abbreviation;
    int set;
};
// The order decides between names that share a beginning: FO finds FOREGROUND before FORE, with
// the same set.
constexpr task_keyword task_keywords[] = {
    {"FOREGROUND", "FG", 0}, {"BACKGROUND", "BG", -1}, {"SYSTEM", "S", -2},
    {"FORE", "F", 0},        {"BACK", "B", -1},        {"TEMPORARY", "T", -3},
};

std::string upper_token() {
    std::string t = args_token();
    for (char& c : t) c = char(std::toupper(static_cast<unsigned char>(c)));
    return t;
}

int task_selector(const std::string& word) {
    // Exact abbreviations go first, then leading parts: BACKG matches no abbreviation but begins
    // BACKGROUND, so it gives -1. The second pass must exclude an empty word, since a comparison
    // over zero characters would match the first name.
    for (const task_keyword& k : task_keywords)
        if (word == k.abbreviation) return k.set;
    for (const task_keyword& k : task_keywords)
        if (!word.empty() && std::strncmp(k.name, word.c_str(), word.size()) == 0) return k.set;
    raise_cmd_error_at_element("##task_nstask");
}

// The options of Register.Set and Register.RESet: the selector (0 when
// none is given).
int read_set_options() {
    int selector = 0;
    // The option may be repeated and the last one counts: /T FG /T T gives -3.
    while (skip_blanks() == '/') {
        args_word(" /option ", 0x8000 | 15, nullptr);
        const std::string option = upper_token();
        if (option != "/TASK" && option != "/T") raise_cmd_error_at_element("##cbf_invkeyw");
        if (!args_word(" <task>  ", 0x8000 | 31, nullptr)) raise_cmd_error_at_element("##task_nstask");
        selector = task_selector(upper_token());
    }
    return selector;
}

// The set a selector writes: -2 and -3 stay, everything else is the
// foreground set.
int selected_set(int selector) {
    // BACKGROUND (-1) therefore writes the same set as FOREGROUND (0).
    return selector == regset_alternate_2 || selector == regset_alternate_3 ? selector : regset_main;
}

}  // namespace

// Returns -1 only when no word is given. An unknown name does not come back to the caller: it
// raises, after the name has been handed over for the message.
int register_parse_name(const char* prompt) {
    if (!args_word(prompt, name_width, nullptr)) return -1;
    const std::string name = upper_token();
    const int number = register_name_number(name.c_str());
    if (number < 0) {
        view_name_unknown_register(name);
        raise_cmd_error_at_element("##emu_unknreg");
    }
    return number;
}

// Expects upper case and gives 0 to 31, or -1 for anything else. F07 gives 7 and F31 gives 31; F32
// is out of range, F100 fails at its third digit, and a lone F has no number.
int fpr_name_number(const char* upper_name) {
    if (upper_name[0] != 'F' || !upper_name[1]) return -1;
    int n = 0;
    for (const char* p = upper_name + 1; *p; ++p) {
        if (!std::isdigit(static_cast<unsigned char>(*p)) || p - upper_name > 2) return -1;
        n = n * 10 + (*p - '0');
    }
    return n < 32 ? n : -1;
}

void register_set_command(hll_state& h, const cmd_call&) { register_set(target_of(h), false); }

// Parses name, value and options, brings the wanted register set into force, then writes. The
// value is read only when a name was given.
void register_set(debugger_state& d, bool fpr_names) {
    const register_name_row* row = read_register_name(d, fpr_names);
    uint32_t value = 0;
    if (row) {
        const uint32_t type = parse_argument(d, set_value_mask);
        const expr_result& r = par_result();
        // An address gives its offset and a float its single-precision bit pattern, so 1.0 becomes
        // 0x3F800000. Other numbers keep their low 32 bits, and an empty value writes 0.
        if (type & tm_address) value = address_offset(r.value.adr);
        else if (type & tm_float) value = float_to_ieee_single_bits(r.value.f);
        else if (!(type & tm_empty)) value = uint32_t(r.value.i);
        // For a field the value counts from the field's lowest bit. With mask 0x6000 the shift is
        // 13 and the largest value 3: 2 becomes 0x4000, while 4 is refused before the shift could
        // move it outside the field. A zero mask means a whole register and must not get here, as
        // its shift would be 32.
        if (row->field_mask) {
            const uint32_t shift = uint32_t(std::countr_zero(row->field_mask));
            if (value > (row->field_mask >> shift)) raise_cmd_error("##cbf_valtoolarge");
            value <<= shift;
        }
    }
    const int selector = read_set_options();
    if (args_end() == exec_preview) return;
    // Only the replay refuses here, unlike in guard: VM mode is dealt with below by writing its
    // context to the target.
    if (d.run.cts_replay_active(d)) emu_raise_cts_active(d);
    bool swap_back = true;
    if (d.run.vm_mode_active(d)) {
        // The host-side VM's context goes to the target first.
        const int written = regset_write_all(d, d.markers.foreground_set, d.registers);
        if (written != link_result_done) {
            emu_set_error(d, written);
            emu_error_report(d);
        }
        // The mode is read again after the write; while it is still on, the swap back below is
        // left out.
        swap_back = !d.run.vm_mode_active(d);
    }
    const int set = selected_set(selector);
    // When the temporary set is in force and is also the one to write, swapping back would end the
    // set this command is about to edit.
    if (swap_back && !(d.markers.swap == swap_temporary_set && set == regset_alternate_3)) register_swap_back(d);
    // On entry the temporary set starts as a copy of the current registers, so those not set
    // explicitly keep their values. This has to follow the swap back, or the copy would start from
    // the earlier view.
    if (set == regset_alternate_3 && d.markers.swap != swap_temporary_set) {
        d.markers.swap = swap_temporary_set;
        regset_of(d, regset_alternate_3) = d.registers;
    }
    // Without a name the switch of sets was the whole job, and no history entry is made.
    if (!row) return;
    // Pushed before the write, while the old values are still there for an undo.
    register_history_push(d, register_history_kind_command);
    reg_write_raise(d, set, row->number, row->field_mask ? row->field_mask : 0xFFFFFFFFu, value);
    // The write went to the stored temporary set, so its words are copied to d.registers, the file
    // that is shown.
    if (d.markers.swap == swap_temporary_set) {
        const register_file& temporary = regset_of(d, regset_alternate_3);
        std::copy_n(temporary.words, register_history_words, d.registers.words);
    }
    ++d.markers.register_changes;
}

void register_swap_command(hll_state& h, const cmd_call&) {
    debugger_state& d = target_of(h);
    if (args_end() == exec_preview) return;
    guard(d);
    register_swap(d);
}

// Makes the registers as shown the new saved state. It does not call guard, so an active replay or
// VM mode does not refuse it.
void register_copy_command(hll_state& h, const cmd_call&) {
    debugger_state& d = target_of(h);
    if (args_end() == exec_preview) return;
    register_snapshot(d);
    d.markers.swap = swap_real;
}

void register_up_down_command(hll_state& h, const cmd_call& call) {
    debugger_state& d = target_of(h);
    if (args_end() == exec_preview) return;
    guard(d);
    // A positive swap value is the number of frames gone up; other values count as 0. It must be
    // read before register_swap_back ends that view.
    int depth = d.markers.swap > 0 ? d.markers.swap : 0;
    register_swap_back(d);
    register_snapshot(d);
    ++d.markers.register_changes;
    // The walk starts afresh from the real registers with the new total. From depth 2, a record
    // value of 0 gives 3 and any other gives 1. At depth 0 or below only the swap back remains.
    depth += call.rec.value == 0 ? 1 : -1;
    if (depth > 0) frame_register_up(h, depth);
}

void register_goto_command(hll_state& h, const cmd_call&) {
    debugger_state& d = target_of(h);
    const uint32_t type = parse_argument(d, goto_mask);
    const bool given = !(type & tm_empty);
    const uint32_t address = (type & tm_address) ? address_offset(par_result().value.adr) : uint32_t(par_result().value.i);
    if (args_end() == exec_preview) return;
    guard(d);
    ++d.markers.register_changes;
    register_swap_back(d);
    // Without an address the command only returns to the real registers.
    if (!given) return;
    // Must come before the PC write, or the real PC would be overwritten with no copy kept.
    register_snapshot(d);
    reg_write_raise(d, regset_main, regw::pc, 0xFFFFFFFFu, address);
    d.markers.swap = swap_temporary_pc;
}

// Only stores a marker, so guard is not called. The offset is kept undivided even for
// word-addressed classes, and no argument stores 0.
void register_stacktop_command(hll_state& h, const cmd_call&) {
    debugger_state& d = target_of(h);
    const uint32_t type = parse_argument(d, goto_mask);
    const uint32_t address = (type & tm_address) ? par_result().value.adr.offset : uint32_t(par_result().value.i);
    if (args_end() == exec_preview) return;
    d.markers.stack_top = (type & tm_empty) ? 0 : address;
}

namespace {

struct log_keyword {
    const char* name;
    int mode;
};
constexpr log_keyword log_keywords[] = {{"DEFAULT", 0}, {"ALL", 1}, {"UISA", 2}};

// True for any leading part: U and UIS fit UISA, ALLX does not fit ALL. An empty word must be
// refused because it would fit every keyword.
bool abbreviates(const std::string& word, const char* full) {
    return !word.empty() && word.size() <= std::strlen(full) && std::strncmp(full, word.c_str(), word.size()) == 0;
}

}  // namespace

// A keyword turns logging on and writes a first line at once; without one, even with /AREA given,
// logging goes off. Of several keywords the last counts, so ALL UISA logs in mode 2.
void register_log_command(hll_state& h, const cmd_call&) {
    debugger_state& d = target_of(h);
    int mode = 0, area = 0;
    bool keyword = false;
    for (;;) {
        const char c = skip_blanks();
        if (c == 0 || c == '/') break;
        if (!args_word(" <mode>  ", 0x8000 | 15, nullptr)) break;
        std::string upper = args_token();
        for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        const log_keyword* hit = nullptr;
        for (const log_keyword& k : log_keywords)
            if (abbreviates(upper, k.name)) hit = &k;
        if (!hit) raise_cmd_error_at_element("##cbf_invkeyw");
        mode = hit->mode;
        keyword = true;
    }
    // One option is read at most. /AREA without a name leaves area 0.
    if (skip_blanks() == '/') {
        args_word(" /option ", 0x8000 | 15, nullptr);
        std::string option = args_token();
        for (char& ch : option) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        if (option != "/AREA" && option != "/A") raise_cmd_error_at_element("##cbf_invkeyw");
        if (args_word(" <area>  ", 0x8000 | 31, nullptr)) {
            area = area_find(args_token());
            if (area < 0) raise_cmd_error_at_element("##com_invarea");
        }
    }
    if (args_end() == exec_preview) return;
    d.markers.logging = false;
    d.markers.log_mode = mode;
    d.markers.log_area = area;
    if (!keyword) return;
    d.markers.logging = true;
    register_log_append(d);
}

void register_reset_command(hll_state& h, const cmd_call&) {
    debugger_state& d = target_of(h);
    const int selector = read_set_options();
    if (args_end() == exec_preview) return;
    guard(d);
    // Pushed ahead of the reset, which overwrites the values an undo would need.
    register_history_push(d, register_history_kind_command);
    const int result = register_reset(d, selected_set(selector));
    if (result != link_result_done) {
        emu_set_error(d, result);
        emu_raise_pending_error(d);
    }
    // The reset acts on the target, so d.registers has to be read anew.
    register_file_read(d, true);
}

// Serves both directions; the record's value tells register_history_step which way to go.
void register_undo_redo_command(hll_state& h, const cmd_call& call) {
    debugger_state& d = target_of(h);
    if (args_end() == exec_preview) return;
    guard(d);
    d.markers.cts = d.markers.vm = false;
    const int result = register_history_step(d, int(call.rec.value));
    d.markers.swap = swap_real;
    register_file_read(d, true);
    ++d.markers.register_changes;
    // Results 0 and 1 both pass without an error. Others are raised only now, after the registers
    // were read again and the swap state cleared, so a failed step still leaves the views up to
    // date.
    if (result != 1 && result != 0) {
        emu_set_error(d, result);
        emu_raise_pending_error(d);
    }
}

void register_task_command(hll_state& h, const cmd_call&) {
    debugger_state& d = target_of(h);
    // The task by the OS awareness (its number or magic); without one
    // loaded no task is known.
    uint32_t magic = 0;
    // Tells a task given as 0 from no task at all; the latter only swaps back.
    bool any = false;
    if (skip_blanks()) {
        const uint32_t type = parse_argument(d, tm_int | tm_hex | tm_empty);
        if (!(type & tm_empty)) {
            any = true;
            if (!d.breaks.tasks.resolve(d, uint64_t(par_result().value.i), &magic))
                raise_cmd_error_at_element("##task_nstask");
        }
    }
    if (args_end() == exec_preview) return;
    guard(d);
    register_swap_back(d);
    if (!any) return;
    // The current task's context is the file itself.
    address_value at{};
    int size = 0;
    // With another size, or when the read fails, no comparison is possible and the task is shown
    // through register_task_show.
    if (d.breaks.tasks.current_task_variable(d, &at, &size) && (size == 1 || size == 2 || size == 4)) {
        uint32_t current = 0;
        const int read = size == 1 ? mem_read_u8(d, at, &current)
                         : size == 2 ? mem_read_u16(d, at, &current)
                                     : mem_read_u32(d, at, &current);
        if (read == link_result_done && current == magic) return;
    }
    register_task_show(d, magic, register_names_mark_active(d));
}

namespace {

// The line records of the symbol database in address order: the index of
// a record, and the records a move reaches (the next or previous record
// at another address).
int line_index(const symtab_table& lines, const symdb_line* line) {
    // Compares pointers, not contents, so the record must come from this same table.
    for (uint32_t i = 0; i < lines.count; ++i)
        if (lines.at<symdb_line>(i) == line) return int(i);
    return -1;
}

// Several records may share an address, and a move treats them as one. With starts 100, 100, 104,
// 104, 108, index 2 moves forward to 4 and back to 0. Gives -1 when no other address lies that
// way; the index must be valid.
int line_move(const symtab_table& lines, int index, int direction) {
    const uint32_t start = lines.at<symdb_line>(uint32_t(index))->start;
    if (direction > 0) {
        for (uint32_t i = uint32_t(index) + 1; i < lines.count; ++i)
            if (lines.at<symdb_line>(i)->start != start) return int(i);
        return -1;
    }
    // Back to the first record of the previous run.
    int i = index;
    while (i >= 0 && lines.at<symdb_line>(uint32_t(i))->start == start) --i;
    if (i < 0) return -1;
    const uint32_t previous = lines.at<symdb_line>(uint32_t(i))->start;
    while (i > 0 && lines.at<symdb_line>(uint32_t(i - 1))->start == previous) --i;
    return i;
}

// SkipLine: |n| line records on; SkipFunc: only moves that land outside
// the function of the starting PC count (forward the n-th such line,
// backward the address before the last counted move of |n| + 1).
uint32_t skipped_address(symdb_state& st, uint32_t pc, uint32_t pc_class, int n, bool functions) {
    const symdb_function_range* start_function = find_function_at_address(st, pc, pc_class);
    const symdb_line* line = find_line_at_address(st, pc, pc_class);
    // Without a function or a line for the PC there is nothing to count from, so the PC stays.
    if (!start_function || !line) return pc;
    const symtab_table& lines = st.tables.lines;
    int index = line_index(lines, line);
    if (index < 0) return pc;
    const int direction = n > 0 ? 1 : -1;
    int count = functions && n < 0 ? n - 1 : n;
    uint32_t result = pc, reached = pc;
    while (count != 0) {
        index = line_move(lines, index, direction);
        // At the end of the table the last result stands: SkipLine 10 with three addresses left
        // lands on the third.
        if (index < 0) break;
        const uint32_t address = lines.at<symdb_line>(uint32_t(index))->start;
        if (!functions) {
            result = address;
            // Brings the count towards zero from either side: 3 to 2, -3 to -2.
            count -= direction;
            continue;
        }
        // Lines of the starting function are passed over uncounted, but remembered for the
        // backward case.
        if (find_function_at_address(st, address, pc_class) == start_function) {
            reached = address;
            continue;
        }
        if (direction > 0) {
            result = address;
            --count;
        } else {
            result = reached;
            ++count;
        }
        reached = address;
    }
    return result;
}

}  // namespace

void register_skip_command(hll_state& h, const cmd_call& call) {
    debugger_state& d = target_of(h);
    const uint32_t type = parse_argument(d, tm_integer | tm_hex | tm_empty);
    const int n = (type & tm_empty) ? 0 : int(par_result().value.i);
    if (args_end() == exec_preview) return;
    guard(d);
    require_register_file(d);
    ++d.markers.register_changes;
    // Taken before the swap back, so the skip starts from the PC now shown and repeated skips add
    // up.
    const uint32_t pc = d.registers.words[regw::pc], pc_class = d.registers.words[regw::program_class];
    register_swap_back(d);
    if (n == 0) return;
    register_snapshot(d);
    // Without symbols the shown PC itself is written back as the temporary PC.
    const uint32_t address = h.symbols ? skipped_address(*h.symbols, pc, pc_class, n, call.rec.value == 1) : pc;
    reg_write_raise(d, regset_main, regw::pc, 0xFFFFFFFFu, address);
    d.markers.swap = swap_temporary_pc;
}

void register_log_append(debugger_state& d) {
    if (!d.markers.logging) return;
    register_file_read(d, false);
    const register_name_marks marks = register_names_mark_active(d);
    const std::string text = register_print_assignments(d.registers, d.markers.log_mode, &marks);
    std::vector<uint32_t> cells;
    for (char c : text) {
        // Longer text is cut at the limit.
        if (int(cells.size()) >= log_line_cells) break;
        // The cast keeps characters above 0x7F from being sign-extended into the attribute bits; A
        // becomes 0x8041.
        cells.push_back(log_line_attribute | uint8_t(c));
    }
    area_write_line(d.markers.log_area, cells.data(), int(cells.size()));
}

void fn_register_address(expr_value* r, void* const* args) {
    r->adr = address_value{};
    r->adr.kind = adr_kind_std;
    // Outside a running command, or without a debugger, the empty address set above is returned
    // and no register is read.
    debugger_state* d = debugger_of(debugger_device());
    if (!d || !cmd_executing()) return;
    require_register_file(*d);
    // A register the replay does not know has no value to give: its word
    // holds a placeholder, not what the target had.
    const char* name = fn_arg_text(args, 0);
    const int word = register_index_by_name(name);
    // A name with no register index skips this test and goes on to register_value_by_name.
    if (word >= 0 && !register_cts_known(*d, word)) {
        msg_set_param(0, name);
        raise_message("#ana_ctsregunk");
    }
    r->adr.offset = uint32_t(register_value_by_name(d->registers, name));
    // The address gets the data class whichever register was named. It is set before the unit
    // conversion, which takes the whole address.
    r->adr.mode = d->registers.words[regw::data_class];
    address_to_display_units(r->adr);
}

}  // namespace ksx
