// Program bases and task magics of relocation: sYmbol.RELOCate.Base,
// Magic, Passive, Auto and List, the automatic pass that follows the OS
// awareness's task list, and the loaders' shift of the program being built.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "debug/address_classes.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "symbols/symbol_commands.h"
#include "symbols/symbol_lists.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"
#include "symbols/symref.h"

namespace ksx {

namespace {

constexpr uint32_t class_program_bit = 0x10000000u;
constexpr uint32_t class_data_bit = 0x20000000u;
// Carries the program bit, so symdb_relocate treats it as a move of code.
constexpr uint32_t program_class = 0x11100000u;
// Carries the data bit but not the program bit, so symdb_relocate stops before the code tables.
constexpr uint32_t data_class = 0x21100000u;
// Set on a program once a task entry has been applied to it; relocation_auto_update clears it at
// the start of each full pass.
constexpr uint32_t relocated_mark = 1u;
// A task entry with this value in a base column leaves that base of the program as it is.
constexpr uint32_t unknown_base = 0xFFFFFFFFu;
constexpr int name_max = 255;
constexpr int name_field = 20;
// Lies below 32, which makes relocation_draw send it out as a cell and not as text.
constexpr char mark_char = char(31);

// Recognizes a record without an address, which no shift may touch.
bool placeholder(uint32_t start, uint32_t end) { return start == 0xFFFFFFFFu && end == 0; }

// With a class word: the record shares its program or data bit; with 0:
// the record's class is the exact class.
bool matches(uint32_t class_word, uint32_t exact, uint32_t record_class) {
    // Class word 0x11100000 takes any record with the program bit. With class word 0 and exact
    // class 0x21100000, a record of class 0x21000000 is not taken, though both have the data bit.
    return class_word ? (class_word & record_class & 0x30000000u) != 0 : record_class == exact;
}

// A mode below 0x10000 holds no class in its upper half, so the generic class is filled in.
uint32_t class_of(const address_value& a) { return a.mode < 0x10000u ? class_generic | a.mode : a.mode; }

// Climbs to the root of the parent chain; the result is null when the root is not a program or h
// is null.
symdb_program* program_of(const symdb_header* h) {
    while (h && h->parent) h = h->parent;
    return h && h->kind == symk_program ? static_cast<symdb_program*>(const_cast<symdb_header*>(h)) : nullptr;
}

// The programs a Base or Magic command names: the one program given (or
// the program holding the symbol given), else those whose start lies in
// the range, all without either.
std::vector<symdb_program*> programs_named(symdb_state& st) {
    std::vector<symdb_program*> out;
    interp_state& s = interp();
    // Saved because a word that turns out not to be a symbol is read again as an address or range.
    const int start = s.scan;
    if (!args_word("<range>", name_max, nullptr)) {
        for (uint32_t i = 0; i < st.programs.count; ++i)
            if (st.programs.items[i]) out.push_back(st.programs.items[i]);
        return out;
    }
    const std::string word = args_token();
    const bool address_form = std::isdigit(static_cast<unsigned char>(word[0])) ||
                              word.find(':') != std::string::npos || word.find("--") != std::string::npos ||
                              word.find("++") != std::string::npos || word.find("..") != std::string::npos;
    if (!address_form)
        if (const symdb_header* h = resolve_symbol_reference(st, word.c_str())) {
            // A symbol that lies in no program yields an empty result, not all programs, so the
            // calling command then changes nothing.
            if (symdb_program* p = program_of(h)) out.push_back(p);
            return out;
        }
    s.scan = start;
    const uint32_t t = args_value_checked(av_address | av_addressrange | av_to_addressrange | tm_range);
    const expr_result& r = par_result();
    uint32_t first = 0, last = 0;
    if (t == tm_address) {
        first = last = r.value.adr.offset;
    } else if (t == tm_addressrange) {
        first = r.value.adrr.elemente[0].offset;
        last = r.value.adrr.elemente[1].offset;
    } else if (t == tm_range && r.value.r.elnumber >= 2) {
        first = uint32_t(r.value.r.elemente[0]);
        last = uint32_t(r.value.r.elemente[1]);
    } else {
        // Unlike the case of a missing argument, one that gives neither an address nor a range is
        // refused, so a mistyped word cannot select every program.
        raise_cmd_error("##cbf_serror");
    }
    for (uint32_t i = 0; i < st.programs.count; ++i) {
        symdb_program* p = st.programs.items[i];
        // Only the program's start is compared, with both limits inclusive. A single address
        // therefore finds just the programs that begin exactly there.
        if (p && first <= p->start && p->start <= last) out.push_back(p);
    }
    return out;
}

address_value address_argument() {
    if (args_value_checked(av_address) != tm_address) raise_cmd_error("##cbf_morearg");
    return par_result().value.adr;
}

// The list exists from the first use on; a new one is empty.
void make_list(symdb_relocation& r) {
    if (r.list_made) return;
    // Each entry is three words: magic, code base, data base. A magic of 0 ends the list, so
    // clearing both arrays makes them empty.
    std::memset(r.current, 0, sizeof r.current);
    std::memset(r.applied, 0, sizeof r.applied);
    r.list_made = true;
}

// Has the OS awareness fill the current list. The applied list is not changed here, so a later
// comparison still sees what was last carried out.
void start_awareness(symdb_state& st) {
    symdb_relocation& r = st.relocation;
    make_list(r);
    st.services.relocation_list_start(r.current, symdb_relocation_entries);
    // The word behind the last entry is a fixed end mark, so a completely filled list is
    // terminated as well.
    r.current[symdb_relocation_entries * 3] = 0;
}

// The program a task entry belongs to: the first with the entry's magic,
// or one without magic whose range holds the magic.
symdb_program* program_of_task(symdb_state& st, uint32_t magic) {
    for (uint32_t i = 0; i < st.programs.count; ++i) {
        symdb_program* p = st.programs.items[i];
        if (!p) continue;
        // A magic set on the program must match exactly. With magic 0 the program's range decides:
        // one from 0x8000 to 0x8FFF takes a task whose magic is 0x8120.
        if (p->magic ? p->magic == magic : (p->start <= magic && magic <= p->end)) return p;
    }
    return nullptr;
}

// Works on the linked lists of a program still being built, where shift and match rules are the
// same as for the finished tables.
template <class R>
void shift_header_list(R* head, uint32_t class_word, uint32_t exact, uint32_t offset) {
    for (symdb_header* h = head; h; h = h->next) {
        if (placeholder(h->start, h->end) || !matches(class_word, exact, h->access_class)) continue;
        h->start += offset;
        h->end += offset;
    }
}

// The window's private data. It holds only a pointer, so the symbol state must outlive the window.
struct relocation_window {
    symdb_state* st;
};

// Builds the rows afresh on each call and spreads them over the window regions: the magic stays in
// the fixed column, and the bases, mark and name go to the scrolling part.
int relocation_draw(window_record* w) {
    auto* rw = static_cast<relocation_window*>(w->priv);
    const std::vector<std::string> rows = relocation_list_lines(*rw->st);
    const int count = int(rows.size());
    win_select_region(region_whole);
    out_position(0, 0);
    out_attribute(0xC800);
    out_cstring("   magic");
    out_attribute(0xCC00);
    out_char(uint8_t(list_separator));
    win_select_region(region_header_all);
    out_position(0, 0);
    out_attribute(0xC800);
    out_cstring("  prog     data  active name");
    win_clear_to_eol(0xC800 | ' ');
    for (int i = 0; i < count; ++i) {
        const std::string& row = rows[size_t(i)];
        // The first separator in a row marks the border between the fixed and the scrolling part.
        const size_t at = row.find(list_separator);
        win_select_region(region_fixed_cols_all);
        out_position(0, i);
        out_attribute(0xC400);
        out_text(row.data(), int(at));
        out_attribute(0x7E00);
        out_char(uint8_t(list_separator));
        win_select_region(region_scroll_all);
        out_position(0, i);
        out_attribute(0);
        for (size_t k = at + 1; k < row.size(); ++k) {
            const uint8_t ch = uint8_t(row[k]);
            // The active mark has code 31 and takes this path; names and digits are printed as
            // ordinary characters.
            if (ch < 32) out_cell(ch);
            else out_char(ch);
        }
        win_clear_to_eol(' ');
    }
    for (const int region : {region_fixed_cols_all, region_scroll_all}) {
        win_select_region(region);
        // Blanks at least one row, and otherwise a full window height, below the list, so rows of
        // a longer earlier list do not stay on screen.
        for (int k = count; k < count + std::max(w->visible_rows(), 1); ++k) {
            out_position(0, k);
            win_clear_to_eol(' ');
        }
    }
    w->content_height = count;
    w->content_width = 48;
    return 1;
}

// Asks for a redraw at every prepare, because bases and marks can change without any input to this
// window.
void relocation_refresh(window_record* w) { w->update_flags |= wu_redraw; }

}  // namespace

// One row per program, skipping empty slots. relocation_draw relies on the separator that follows
// the eight digits of the magic.
std::vector<std::string> relocation_list_lines(const symdb_state& st) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < st.programs.count; ++i) {
        const symdb_program* p = st.programs.items[i];
        if (!p) continue;
        char head[16];
        std::snprintf(head, sizeof head, "%08X", p->magic);
        char bases[32];
        std::snprintf(bases, sizeof bases, "%08X %08X", p->code_base, p->data_base);
        // Both forms are three characters wide. After the separator come 17 characters of bases
        // and 2 blanks, so the mark stands in column 20 and the name starts in column 24, under
        // its heading.
        std::string mark = (p->relocation_flags & relocated_mark) ? std::string(" ") + mark_char + " " : "   ";
        out.push_back(std::string(head) + list_separator + bases + "  " + mark + "  " +
                      list_fit(std::string(p->name, p->name_length), name_field));
    }
    return out;
}

// Shifts the program under construction while its records are still in its own linked lists. It
// leaves code_base and data_base alone, and does nothing when no program is being built.
void symdb_relocate_current_program(symdb_state& st, uint32_t class_word, uint32_t exact_class, uint32_t offset) {
    symdb_program* p = st.build.current;
    if (!p) return;
    // With a class word its program bit decides; without one, only the exact program class counts
    // as code.
    const bool program = class_word ? (class_word & class_program_bit) != 0 : exact_class == program_class;
    if (program && !placeholder(p->start, p->end)) {
        p->start += offset;
        p->end += offset;
    }
    shift_header_list(p->modules.head, class_word, exact_class, offset);
    shift_header_list(p->globals.head, class_word, exact_class, offset);
    shift_header_list(p->functions.head, class_word, exact_class, offset);
    shift_header_list(p->sections.head, class_word, exact_class, offset);
    // Blocks follow the code, register and based locals move their location pair, and memory
    // locals move by class, as in symdb_relocate.
    for (symdb_header* h = p->locals.head; h; h = h->next) {
        if (h->kind == symk_block) {
            if (program && !placeholder(h->start, h->end)) h->start += offset, h->end += offset;
        } else if (h->flags & (symf_register | symf_based)) {
            if (program && h->form == symform_full) {
                auto& v = static_cast<symdb_symbol&>(*h);
                v.location1 += offset;
                v.location2 += offset;
            }
        } else if ((h->flags & symf_memory) && !placeholder(h->start, h->end) &&
                   matches(class_word, exact_class, h->access_class)) {
            h->start += offset;
            h->end += offset;
        }
    }
    // Lines, stacks, attributes and frames describe code and stay put when only data moves.
    if (!program) return;
    for (symdb_line* l = p->lines.head; l; l = l->next) {
        if (placeholder(l->start, l->end)) continue;
        l->start += offset;
        l->end += offset;
        l->own_end += offset;
    }
    for (symdb_stack_record* r = p->stacks.head; r; r = r->link.next) r->address += offset;
    for (symdb_attribute_record* r = p->attributes.head; r; r = r->link.next) r->address += offset;
    // A frame record without a class goes with the code in every case.
    for (symdb_frame_record* r = p->frames.head; r; r = r->link.next)
        if (!r->access_class || matches(class_word, exact_class, r->access_class)) r->address += offset;
}

// Moves the programs to the bases in the task list and returns whether anything moved. Unless
// forced, it first compares the new list with the one last applied and leaves early if they agree.
// Programs named by a task are handled first, the rest then go to the passive bases, and the
// tables are sorted once at the end.
bool relocation_auto_update(symdb_state& st, bool force) {
    symdb_relocation& r = st.relocation;
    // Without a list, or when the refresh reports failure, the symbols stay as they are.
    if (!r.list_made || !st.services.relocation_list_refresh(r.current, symdb_relocation_entries)) return false;
    r.current[symdb_relocation_entries * 3] = 0;
    if (!force) {
        int i = 0;
        bool differs = false;
        for (; i < symdb_relocation_entries && r.current[3 * i]; ++i)
            if (std::memcmp(&r.current[3 * i], &r.applied[3 * i], 3 * sizeof(uint32_t)) != 0) {
                differs = true;
                break;
            }
        // All current entries agreed, but the applied list may be longer. If it held three tasks
        // and only two are left, i is 2 and applied[6] is still nonzero, so the pass goes on.
        if (!differs && (i >= symdb_relocation_entries || !r.applied[3 * i])) return false;
    }
    st.services.symbols_changed();
    // Marks of the previous pass must go first, or programs whose task has ended would still count
    // as active.
    for (uint32_t i = 0; i < st.programs.count; ++i)
        if (st.programs.items[i]) st.programs.items[i]->relocation_flags &= ~relocated_mark;
    bool code_moved = false, data_moved = false;
    int i = 0;
    for (; i < symdb_relocation_entries && r.current[3 * i]; ++i) {
        const uint32_t* e = &r.current[3 * i];
        // Recorded even if no program fits the task; otherwise the entry would look new at each
        // update and start a full pass again.
        std::memcpy(&r.applied[3 * i], e, 3 * sizeof(uint32_t));
        symdb_program* p = program_of_task(st, e[0]);
        // The first task that leads to a program wins; later entries for the same program are
        // ignored.
        if (!p || (p->relocation_flags & relocated_mark)) continue;
        if (e[1] != unknown_base && e[1] != p->code_base) {
            // The offset is the distance from the present base. From 0x8000 to 0x4000 it is
            // 0xFFFFC000, and adding it wraps round to 0x4000.
            symdb_relocate(st, program_class, p, e[1] - p->code_base, false, 0, 0);
            code_moved = true;
        }
        if (e[2] != unknown_base && e[2] != p->data_base) {
            symdb_relocate(st, data_class, p, e[2] - p->data_base, false, 0, 0);
            data_moved = true;
        }
        // Set even when both bases already fitted, so that the passive bases below do not take
        // effect on an active program.
        p->relocation_flags |= relocated_mark;
    }
    // Ends the applied list behind its last entry; a full list has no entry left to clear.
    if (i < symdb_relocation_entries) r.applied[3 * i] = 0;
    for (uint32_t k = 0; k < st.programs.count; ++k) {
        symdb_program* p = st.programs.items[k];
        if (!p || (p->relocation_flags & relocated_mark)) continue;
        // A passive base of 0 counts as not set, and the program keeps the base it has.
        if (r.passive_data && r.passive_data != p->data_base) {
            symdb_relocate(st, data_class, p, r.passive_data - p->data_base, false, 0, 0);
            data_moved = true;
        }
        if (r.passive_code && r.passive_code != p->code_base) {
            symdb_relocate(st, program_class, p, r.passive_code - p->code_base, false, 0, 0);
            code_moved = true;
        }
    }
    // The program class brings the larger resort, which includes the data tables, so it also
    // serves when both kinds moved.
    if (code_moved || data_moved) symdb_relocate_resort(st, code_moved ? program_class : data_class);
    return code_moved || data_moved;
}

void symbol_relocate_list_command(symdb_state& st, const cmd_call&) {
    if (args_end() == exec_preview) return;
    window_record* w = win_open(wo_text8, 9, 1, 0, 1, sizeof(relocation_window));
    if (!w) return;
    // Built in the private memory that win_open was asked to reserve for exactly this type.
    new (w->priv) relocation_window{&st};
    w->title_override = "Relocation";
    w->content_width = 48;
    w->on_draw = relocation_draw;
    w->on_prepare = relocation_refresh;
    relocation_draw(w);
    win_output_done();
}

// Only states where a program is taken to lie; no record moves. Later automatic moves measure
// their offset from this value, so a base of 0x8000 and a task at 0xA000 shift the code by 0x2000.
void symbol_relocate_base_command(symdb_state& st, const cmd_call&) {
    const address_value a = address_argument();
    const std::vector<symdb_program*> programs = programs_named(st);
    if (args_end() == exec_preview) return;
    const uint32_t cls = class_of(a);
    for (symdb_program* p : programs) {
        // The two tests are independent, so a class with both bits sets both bases.
        if (cls & class_program_bit) p->code_base = a.offset;
        if (cls & class_data_bit) p->data_base = a.offset;
    }
    symdb_reset_lookup_caches(st);
}

void symbol_relocate_magic_command(symdb_state& st, const cmd_call&) {
    const address_value a = address_argument();
    const std::vector<symdb_program*> programs = programs_named(st);
    if (args_end() == exec_preview) return;
    // Only the offset of the address is used. A magic of 0 returns the program to being found by
    // its address range.
    for (symdb_program* p : programs) p->magic = a.offset;
    symdb_reset_lookup_caches(st);
}

// Stores the base for programs without a task; the records move at the next pass of
// relocation_auto_update.
void symbol_relocate_passive_command(symdb_state& st, const cmd_call&) {
    const address_value a = address_argument();
    if (args_end() == exec_preview) return;
    // The mode must equal the program class exactly; any other mode sets the data base.
    if (a.mode == program_class) st.relocation.passive_code = a.offset;
    else st.relocation.passive_data = a.offset;
    symdb_reset_lookup_caches(st);
}

// With on or off it switches the automatic mode; without an argument it runs a single pass and
// leaves the mode unchanged.
void symbol_relocate_auto_command(symdb_state& st, const cmd_call&) {
    uint8_t on = 0;
    const int given = args_on_off_optional(&on);
    if (args_end() == exec_preview) return;
    symdb_relocation& r = st.relocation;
    if (given) {
        r.automatic = on != 0;
        symdb_reset_lookup_caches(st);
        // Switching off moves nothing back; the programs keep their present addresses.
        if (!r.automatic) return;
        start_awareness(st);
    } else if (!r.automatic) {
        // With automatic mode off the list may not exist or may be out of date, so it is started
        // for this one pass.
        symdb_reset_lookup_caches(st);
        start_awareness(st);
    }
    // Forced, so the bases are applied even if the task list equals the one applied last, for
    // instance after a Base command has changed a program's base.
    relocation_auto_update(st, true);
    // The pass itself resets the caches only when something moved.
    symdb_reset_lookup_caches(st);
}

}  // namespace ksx
