// sYmbol.MEMory (host memory of the tables, estimated per record) and
// sYmbol.CHECK (records that break the database's invariants).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "screen/area.h"
#include "symbols/symbol_commands.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"
#include "symbols/type_complete.h"

namespace ksx {

namespace {

// The length field is trusted rather than the text, so a name that overruns its field still counts
// only the bytes the field gives.
uint64_t name_bytes(const symdb_header& h) { return h.name_length; }

// Estimates one type record as a fixed 35 bytes plus its name, then adds the body its code calls
// for. A structure with a five-letter name and two members with one-letter names gives 40 + 2 *
// (16 + 1 + 7) = 88 bytes. Types it refers to are not followed, because each has its own entry in
// the type table and would be counted twice.
uint64_t type_bytes(const symdb_type& t) {
    uint64_t n = uint64_t(t.name_length) + 35;
    switch (t.code) {
        case symt_array: n += 16; break;
        case symt_struct:
        case symt_union: {
            const symdb_member* m = symdb_members_of(&t);
            // The test of m inside the loop condition makes a structure without a member array
            // cost only its fixed part, whatever its count says.
            for (int i = 0; m && i < t.count; ++i) n += 16 + uint64_t(m[i].name_length) + 7;
            // The class header may be asked for only when the flag is set. Its extras are charged
            // for both their name and their text.
            if (t.flags & symtf_class_header) {
                const symdb_class_header* h = symdb_class_header_of(&t);
                n += 16 * uint64_t(h->byte) + 16;
                for (int i = 0; h->extras && i < h->extra_count; ++i)
                    n += 24 + uint64_t(h->extras[i].name_length) + h->extras[i].text_length + 14;
            }
            break;
        }
        case symt_enum: {
            const symdb_enumerator* e = symdb_enumerators_of(&t);
            for (int i = 0; e && i < t.count; ++i) n += 16 + uint64_t(e[i].name_length) + 7;
            break;
        }
        case symt_range: n += 12; break;
        case symt_array_variant: n += 28; break;
        // A code without a case here costs only the fixed part and its name.
        default: break;
    }
    return n;
}

// Prints one line of the memory report. Bytes are rounded up to whole KB, so 0 stays 0, 1 to 1024
// give 1 and 1025 gives 2. The callers pad their labels to ten characters, which keeps the figures
// in one column.
void memory_line(symdb_state& st, const char* label, uint64_t bytes) {
    st.services.poll_link();
    char line[64];
    std::snprintf(line, sizeof line, "%s%10llu KB", label, static_cast<unsigned long long>((bytes + 1023) / 1024));
    area_print(0, line);
}

// --- consistency check ----------------------------------------------------------

struct checker {
    symdb_state& st;
    int errors = 0;
    int warnings = 0;
    // Nesting level of type(); it must be back at zero between table entries, or later types would
    // be checked less deeply or not at all.
    int depth = 0;

    // Builds the text that identifies a record in a message: its own name, then the nearest named
    // ancestor in brackets. Unnamed blocks on the way up are passed over, so a variable i in a
    // block of main reads "i (main)". The block itself reads like "[BLOCK at 0x1000] (main)". A
    // null record gives an empty text.
    static std::string item_text(const symdb_header* h) {
        if (!h) return {};
        std::string t;
        if (h->name && h->name_length) {
            t.assign(h->name, h->name_length);
        } else if (h->kind == symk_block) {
            char b[40];
            std::snprintf(b, sizeof b, "[BLOCK at 0x%x]", h->start);
            t = b;
        }
        for (const symdb_header* up = h->parent; up; up = up->parent)
            if (up->name && up->name_length) {
                t += " (" + std::string(up->name, up->name_length) + ")";
                break;
            }
        return t;
    }

    // Every finding goes through here, so the totals match the printed lines. The extra text is
    // given with its length and is appended after a slash, as in "ERROR: member outside structure:
    // point/y"; a null extra leaves the slash out.
    void report(bool error, const char* message, const std::string& item, const char* extra = nullptr,
                size_t extra_length = 0) {
        std::string line = std::string(error ? "ERROR: " : "WARNING: ") + message + ": " + item;
        if (extra) line += "/" + std::string(extra, extra_length);
        area_print(0, line.c_str());
        ++(error ? errors : warnings);
    }

    // A name's characters, its end and its length; a name whose text runs
    // past its length field is cut there.
    void name(const char* text, uint16_t length, const std::string& item) {
        // A missing name is passed over in silence; only a name that is present with length 0 is
        // an error.
        if (!text) return;
        if (length == 0) {
            report(true, "symbol name empty", item);
            return;
        }
        for (uint16_t i = 0; i < length; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            // Anything outside printable ASCII, 32 to 126, gives a warning. The break limits this
            // to one warning per name, however many such characters it has.
            if (c < 32 || c > 126) {
                report(false, "symbol contains illegal chars", item);
                break;
            }
        }
        // The character just behind the counted ones must be the terminator, so the name's storage
        // has to extend at least one byte past its length.
        if (text[length] != 0) {
            report(true, "symbol name too long", item);
            // This writes into the symbol database: the check shortens the name in place. Later
            // visits to the same record then find the terminator and do not report it again.
            const_cast<char*>(text)[length] = 0;
        }
    }
    void name(const symdb_header& h) { name(h.name, h.name_length, item_text(&h)); }

    // Tells whether a range ends before it starts. An end exactly one below the start passes as an
    // empty range: start 0x100 with end 0xFF is accepted, end 0xFE is inverse. With
    // wide_exceptions, an end of 0 or a start of 0xFFFFFFFF also exempts the record.
    static bool inverse(const symdb_header& h, bool wide_exceptions) {
        // Must come first, since adding 1 to this end would wrap to 0 and make nearly every start
        // look inverse.
        if (h.end == 0xFFFFFFFFu) return false;
        if (wide_exceptions && (h.end == 0 || h.start == 0xFFFFFFFFu)) return false;
        return h.end + 1 < h.start;
    }

    // Checks a type and, by recursion, the types it is built from. A type reached by several
    // routes is checked on each of them, so one defect can be reported more than once.
    void type(symdb_type* t) {
        // The depth limit ends the recursion for types that refer to themselves, such as a
        // structure holding a pointer to its own type. Five levels are checked from each starting
        // point; deeper types get their turn when run() starts from their own table entry.
        if (!t || depth >= 5) return;
        ++depth;
        const std::string item = t->name_length ? std::string(t->name, t->name_length) : std::string();
        if (t->name && t->name_length) name(t->name, t->name_length, item);
        switch (t->code) {
            case symt_pointer:
            case symt_reference: type(static_cast<symdb_type*>(t->base)); break;
            case symt_array: {
                symdb_array_body* a = symdb_array_of(t);
                if (!a) break;
                type(a->element);
                // Sizes below zero count as 0-sized here as well. It is a warning only, and the
                // element's name is given as the extra text.
                if (a->element && a->element->size < 1)
                    report(false, "array of 0-sized elements", item, a->element->name, a->element->name_length);
                type(a->index);
                break;
            }
            case symt_struct:
            case symt_union: {
                // A lazy record has to be completed before its members, count and class header are
                // read below, so this call must stay ahead of them.
                if (t->flags & symtf_lazy) complete_type_record(st, t);
                symdb_member* m = symdb_members_of(t);
                // Base classes occupy the first entries of the member array, so an index below
                // this count means a base class. Without a class header there are none.
                const int bases = (t->flags & symtf_class_header) ? symdb_class_header_of(t)->base_count : 0;
                for (int i = 0; m && i < t->count; ++i) {
                    const bool base = i < bases;
                    // A base-class entry is named by its type, and so is
                    // an anonymous structure or union member: no name of
                    // their own is right for them.
                    const bool by_type = base || (m[i].type && (m[i].type->code == symt_struct ||
                                                                m[i].type->code == symt_union));
                    // An unnamed entry is skipped only if its type supplies the name. An unnamed
                    // member of, say, integer type still goes to name() and can be reported as
                    // empty.
                    if (m[i].name_length || !by_type) name(m[i].name, m[i].name_length, item);
                    type(m[i].type);
                    if (base) {
                        // The offset is in bits and the size in bytes. For a size of 8, bit offset
                        // 64 is still accepted, as for an empty base at the very end, and 65 is
                        // reported. Virtual bases and types with a negative size skip the
                        // comparison.
                        if (!m[i].type) report(true, "baseclass without type", item, m[i].name, m[i].name_length);
                        else if (!(m[i].flags & symmf_virtual_base) && t->size >= 0 &&
                                 uint64_t(m[i].bit_offset) > 8 * uint64_t(t->size))
                            report(true, "baseclass outside class", item, m[i].name, m[i].name_length);
                    } else if (!(m[i].flags & symmf_static)) {
                        if (!m[i].type)
                            report(true, "structure member without type", item, m[i].name, m[i].name_length);
                        else if (t->size >= 0 && uint64_t(m[i].bit_offset) > 8 * uint64_t(t->size))
                            report(true, "member outside structure", item, m[i].name, m[i].name_length);
                    }
                }
                if (t->flags & symtf_class_header) {
                    const symdb_class_header* h = symdb_class_header_of(t);
                    // Base entries are part of the member count, so the count can never be the
                    // smaller of the two in a sound record.
                    if (t->count < h->base_count) report(true, "baseclasses outside structure", item);
                    for (int i = 0; h->extras && i < h->extra_count; ++i) {
                        name(h->extras[i].name, h->extras[i].name_length, item);
                        type(h->extras[i].type);
                    }
                }
                break;
            }
            case symt_enum: {
                // The enumeration's flags (unsigned values) share the
                // count's upper bits.
                const symdb_enumerator* e = symdb_enumerators_of(t);
                // A count field of 0x10003 therefore means three enumerators; without the mask the
                // loop would run far past the array.
                const int count = t->count & 0xFFFF;
                for (int i = 0; e && i < count; ++i) name(e[i].name, e[i].name_length, item);
                break;
            }
            case symt_function: type(static_cast<symdb_type*>(t->base)); break;
            case 5:
            case 10:
            case symt_xtract:
            case symt_range2:
            case symt_string: report(true, "illegal item in type table", item); break;
            default:
                // Codes 32 to 63 and those from 65 up are reported. Code 64 and the lower codes
                // without a case of their own pass without a message.
                if ((t->code >= 32 && t->code <= 63) || t->code >= 65) report(true, "illegal item in type table", item);
                break;
        }
        --depth;
        st.services.poll_link();
    }

    void symbol_type(const symdb_header& h) {
        // Only records of this form or above have the type field, so the test must precede the
        // cast; shorter records would be read past their end.
        if (h.form >= symform_short) type(static_cast<const symdb_symbol&>(h).type);
    }

    // Goes through the tables one after another. For each record it checks the name, the range
    // where there is one, whether the kind belongs in that table, and whether the parent has a
    // kind that may own it. Nothing stops at the first finding, so one record can produce several
    // lines.
    void run() {
        symdb_tables& t = st.tables;
        for (uint32_t i = 0; i < t.statics.count; ++i) {
            const symdb_header& h = *t.statics.at<symdb_header>(i);
            name(h);
            if (inverse(h, true)) report(true, "inverse range", item_text(&h));
            // Functions, variables and labels are the kinds allowed among the statics; labels have
            // no type to follow.
            if (h.kind == symk_function || h.kind == symk_variable) symbol_type(h);
            else if (h.kind != symk_label) report(true, "illegal item in symbol table", item_text(&h));
        }
        st.services.poll_link();
        for (uint32_t i = 0; i < t.functions.count; ++i) {
            const symdb_header& h = *t.functions.at<symdb_header>(i);
            name(h);
            if (inverse(h, true)) report(true, "inverse range", item_text(&h));
            if (h.kind == symk_function) symbol_type(h);
            else report(true, "illegal item in function table", item_text(&h));
        }
        st.services.poll_link();
        for (uint32_t i = 0; i < t.locals.count; ++i) {
            const symdb_header& h = *t.locals.at<symdb_header>(i);
            // Blocks may be unnamed, so their name is not checked, and a small overlap is
            // tolerated. With start 0x100, an end of 0xF8 passes and 0xF7 gives a warning, not an
            // error.
            if (h.kind == symk_block) {
                if (h.end != 0 && h.start != 0xFFFFFFFFu && h.end + 1 < h.start && h.end + 8 < h.start)
                    report(false, "inverse range", item_text(&h));
            } else if (h.kind == symk_variable) {
                name(h);
                const symdb_header* p = h.parent;
                if (h.flags == 0x12 && (!p || p->kind != symk_module))
                    report(true, "module wide register father not module", item_text(&h));
                else if (h.flags == 0x11 && (!p || p->kind != symk_module))
                    report(true, "global register father not program", item_text(&h));
                else if (h.flags != 0x12 && h.flags != 0x11) {
                    if (!p || (p->kind != symk_block && p->kind != symk_function))
                        report(true, "local father not block", item_text(&h));
                    else if ((h.flags & 0x60) == 0x20 && (h.access_class & 0xFFFFu) >= 256 &&
                             (h.access_class & 0xFFFFu) != symdb_base_cfa)
                        report(false, "invalid frame register", item_text(&h));
                }
                symbol_type(h);
            } else {
                report(true, "illegal item in local symbol table", item_text(&h));
            }
        }
        st.services.poll_link();
        for (uint32_t i = 0; i < t.modules.count; ++i) {
            const symdb_header& h = *t.modules.at<symdb_header>(i);
            name(h);
            if (h.kind == symk_module || h.kind == symk_inc_module) {
                // Modules get a narrower exemption than statics and functions: only end 0 together
                // with start 0xFFFFFFFF is let through. A module with start 0x100 and end 0 is
                // reported, while a static with the same range is not.
                if (inverse(h, false) && !(h.end == 0 && h.start == 0xFFFFFFFFu))
                    report(true, "inverse range", item_text(&h));
                const symdb_header* p = h.parent;
                if (!p || p->kind != symk_program)
                    report(true, "module father not program", item_text(&h), p ? p->name : nullptr,
                           p ? p->name_length : 0);
            } else {
                report(true, "illegal item in module table", item_text(&h));
            }
        }
        st.services.poll_link();
        // Types already visited through a symbol are checked again here as starting points, which
        // also covers types that no symbol uses.
        for (uint32_t i = 0; i < t.types.count; ++i) type(t.types.at<symdb_type>(i));
        for (uint32_t i = 0; i < t.macros.count; ++i) {
            const symdb_macro& m = *t.macros.at<symdb_macro>(i);
            // A macro has no symbol header, so its own name serves as the item text, with an empty
            // text standing in for a null name.
            name(m.name, m.name_length, std::string(m.name ? m.name : "", m.name ? m.name_length : 0));
        }
        st.services.poll_link();
        for (uint32_t i = 0; i < t.sources.count; ++i) {
            const symdb_header& h = *t.sources.at<symdb_header>(i);
            name(h);
            if (h.kind != symk_source_file) {
                report(true, "illegal item in source table", item_text(&h));
                // The parent rule below applies to source records only, so a record of the wrong
                // kind gets just the one message.
                continue;
            }
            const symdb_header* p = h.parent;
            if (!p) report(true, "source has no parent", item_text(&h));
            else if (p->kind != symk_module && p->kind != symk_source_file)
                report(true, "source father not module or source", item_text(&h), p->name, p->name_length);
        }
        st.services.poll_link();
        for (uint32_t i = 0; i < t.lines.count; ++i) {
            const symdb_line& l = *t.lines.at<symdb_line>(i);
            const symdb_source_file* f = l.file;
            if (!f) report(true, "line number without source", std::string());
            else if (f->kind != symk_source_file)
                report(true, "line number father not source", std::string(f->name, f->name_length));
            // Line records have no name, so a fixed text takes its place. An end of 0xFFFFFFFF is
            // left out because adding 1 would wrap to 0.
            if (l.end != 0xFFFFFFFFu && l.end + 1 < l.start) report(true, "inverse range", "line number");
        }
        st.services.poll_link();
        for (uint32_t i = 0; i < t.sections.count; ++i) {
            const symdb_header& h = *t.sections.at<symdb_header>(i);
            name(h);
            // Records in the section table carry the source file kind, so that is the one accepted
            // here.
            if (h.kind != symk_source_file) report(true, "illegal item in section table", item_text(&h));
        }
    }
};

}  // namespace

// Prints one line per table. The byte counts are fixed estimates per record plus the lengths of
// names and bodies, not measured allocations, so a change to a record's layout does not show here
// until the constants are adapted.
void symbol_memory_command(symdb_state& st, const cmd_call&) {
    // The arguments must be closed first, and in a preview the command ends here without printing
    // anything.
    if (args_end() == exec_preview) return;
    st.services.show_busy();
    const symdb_tables& t = st.tables;
    uint64_t n = 0;
    for (uint32_t i = 0; i < t.statics.count; ++i) {
        const symdb_header& h = *t.statics.at<symdb_header>(i);
        n += name_bytes(h) + 11;
        switch (h.kind) {
            case symk_module:
            case symk_inc_module: n += 44; break;
            case symk_function: n += 40; break;
            case symk_variable: n += (h.flags & 0x30) ? 40 : 32; break;
            case symk_label: n += 32; break;
            default: n += 28; break;
        }
    }
    memory_line(st, "  statics:", n);
    // Functions are charged a flat 76 bytes each, with no name length added: 1000 of them make
    // 76000 bytes, shown as 75 KB.
    memory_line(st, "functions:", 76ull * t.functions.count);
    n = 0;
    for (uint32_t i = 0; i < t.locals.count; ++i) {
        const symdb_header& h = *t.locals.at<symdb_header>(i);
        n += name_bytes(h) + 11 + (h.kind == symk_block ? 32 : h.kind == symk_variable ? 40 : 28);
    }
    memory_line(st, "   locals:", n);
    n = 0;
    for (uint32_t i = 0; i < t.modules.count; ++i) n += name_bytes(*t.modules.at<symdb_header>(i)) + 55;
    memory_line(st, "  modules:", n);
    n = 0;
    for (uint32_t i = 0; i < t.types.count; ++i) n += type_bytes(*t.types.at<symdb_type>(i));
    memory_line(st, "    types:", n);
    n = 0;
    for (uint32_t i = 0; i < t.macros.count; ++i) {
        const symdb_macro& m = *t.macros.at<symdb_macro>(i);
        // A negative body length counts as 0; cast directly to unsigned it would swamp the total.
        n += uint64_t(m.body_length > 0 ? m.body_length : 0) + m.name_length + 34;
    }
    memory_line(st, "   macros:", n);
    n = 0;
    for (uint32_t i = 0; i < t.sources.count; ++i) {
        const symdb_header& h = *t.sources.at<symdb_header>(i);
        n += name_bytes(h) + 591;
        // The cast is valid only for this kind. A source with a line index adds 4 bytes per line
        // and 4 more, so 100 lines cost 404 bytes.
        if (h.kind == symk_source_file) {
            const auto& f = static_cast<const symdb_source_file&>(h);
            if (f.lines) n += 4ull * f.line_count + 4;
        }
    }
    memory_line(st, "  sources:", n);
    // Line records are estimated 8 bytes larger when the database keeps address spaces.
    memory_line(st, "    lines:", (symdb_spaces_kept(st) ? 40ull : 32ull) * t.lines.count);
    memory_line(st, "   stacks:", 20ull * t.stacks.count);
    memory_line(st, "   frames:", 20ull * t.frames.count);
    memory_line(st, "attribute:", 20ull * t.attribute.count);
    memory_line(st, "     maps:", 24ull * t.maps.count);
    n = 0;
    for (uint32_t i = 0; i < t.sections.count; ++i) n += name_bytes(*t.sections.at<symdb_header>(i)) + 55;
    memory_line(st, " sections:", n);
}

void symbol_check_command(symdb_state& st, const cmd_call&) {
    if (args_end() == exec_preview) return;
    st.services.show_busy();
    checker c{st};
    c.run();
    // The totals count messages, not distinct records, since a type can be reported from several
    // places.
    const std::string text = "Scan complete, " + std::to_string(c.errors) + " error(s), " +
                             std::to_string(c.warnings) + " warning(s)";
    msg_show_info(text.c_str());
}

// Walks the code instruction by instruction from the first line record to the end of the last and
// pulls back each record that starts inside an instruction to that instruction's start. It relies
// on the table being in ascending start order. A moved record lands no lower than the ones before
// it, so the order holds. Only start addresses change. Returns the number of records moved.
int move_mid_instruction_lines(symdb_state& st) {
    symtab_table& lines = st.tables.lines;
    if (!lines.count) return 0;
    constexpr uint32_t block_max = 4096;
    constexpr uint32_t beyond_last = 81;
    constexpr uint32_t keep_ahead = 66;
    constexpr uint32_t block_back = 64;
    const symdb_line& first = *lines.at<symdb_line>(0);
    // The class comes from the first record and is used for every read, so the whole table is
    // decoded in that one address class.
    const uint32_t access_class = symdb_spaces_kept(st) ? first.space_key
                                  : first.file        ? first.file->access_class
                                                      : 0x11100000u;
    const uint32_t last_end = lines.at<symdb_line>(lines.count - 1)->end;
    const uint64_t read_limit = uint64_t(last_end) + beyond_last;
    std::vector<uint8_t> block(block_max);
    uint64_t block_start = 0, block_length = 0;
    bool have_block = false;
    uint32_t current = 0;
    // Addresses are kept in 64 bits so that sums near the top of the 32-bit range do not wrap and
    // restart the walk at 0.
    uint64_t address = first.start;
    int moved = 0;
    while (address <= last_end) {
        if (st.services.user_break()) raise_message("interrupted");
        // Code is read in blocks, and a new one is fetched while at least one instruction still
        // fits. With a block from 0x1000 to 0x1FFF, address 0x1FBE still has 66 bytes ahead and
        // 0x1FC0 does not, so the next block starts 64 bytes back at 0x1F80.
        if (!have_block || address < block_start || block_start + block_length < address + keep_ahead) {
            uint64_t from = address & ~uint64_t(7);
            if (have_block) from = from >= block_back ? from - block_back : 0;
            if (read_limit <= from || read_limit - from < 8) break;
            const uint64_t length = std::min<uint64_t>(block_max, read_limit - from);
            if (!have_block || from != block_start || length != block_length) {
                st.services.read_code(uint32_t(from), access_class, block.data(), uint32_t(length));
                block_start = from;
                block_length = length;
            }
            have_block = true;
            st.services.poll_link();
        }
        const uint32_t available = uint32_t(block_start + block_length - address);
        int length = st.services.instruction_length(uint32_t(address), access_class,
                                                    block.data() + (address - block_start), available);
        // An undecodable word is stepped over as one word.
        if (length <= 0) length = 4;
        const uint64_t start = address;
        const uint64_t end = address + uint32_t(length);
        if (end > 0xFFFFFFFFull) break;
        address = end;
        const symdb_line& line = *lines.at<symdb_line>(current);
        // An instruction that ends within the current record needs no search. With a record 0x100
        // to 0x107, an instruction at 0x104 of 4 bytes ends at 0x108 and is passed; one at 0x106
        // ends at 0x10A and goes on to the search.
        if (uint64_t(line.end) + 1 >= end) continue;
        // A record that starts on this instruction becomes the current one,
        // so that the records starting inside the instructions it covers
        // are seen too.
        bool next_found = false, starts_here = false;
        for (uint32_t k = current; k < lines.count; ++k) {
            symdb_line& l = *lines.at<symdb_line>(k);
            if (l.start == start && k > current) {
                current = k;
                starts_here = true;
            } else if (l.start > start && l.start < end) {
                l.start = uint32_t(start);
                ++moved;
            } else if (l.start >= end) {
                // Behind a record that starts here the walk goes on with
                // the next instruction.
                if (!starts_here) {
                    current = k;
                    address = l.start;
                }
                next_found = true;
                break;
            }
        }
        // No record starts here or further on, so nothing is left to move.
        if (!next_found && !starts_here) break;
    }
    // Cached lookups and open windows may rest on the old start addresses, so they are told of the
    // change; if nothing moved, they are left alone.
    if (moved) {
        symdb_reset_lookup_caches(st);
        ++st.generation;
        st.services.symbols_changed();
    }
    return moved;
}

// Runs the walk on the whole line table and reports the number of moved records, also when it is
// 0.
void symbol_cleanup_mid_inst_lines_command(symdb_state& st, const cmd_call&) {
    if (args_end() == exec_preview) return;
    const int moved = move_mid_instruction_lines(st);
    char text[48];
    std::snprintf(text, sizeof text, "%d lines moved.", moved);
    msg_show_notice(text);
}

}  // namespace ksx
