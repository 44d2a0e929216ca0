/*
 * Takes each unit that has a module and a macro list, decodes the list and stores its definitions
 * in the symbol database. Every read moves a cursor forward and is checked against the end of its
 * section; a failed check ends the load through bad(), which does not return. Both section formats
 * share the decoder of the common entry types and the routine that splits a definition. Position,
 * lists already read and the define count live in the caller's stage, so a call can stop between
 * units and the next one carries on.
 */
#include "loaders/dwarf_macros.h"

#include <cstring>
#include <vector>

#include "core/timing.h"
#include "loaders/dwarf_entries.h"
#include "loaders/dwarf_loc.h"
#include "loaders/load_frame.h"
#include "loaders/load_job.h"
#include "symbols/symdb_alloc.h"
#include "symbols/symdb_build.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"

namespace ksx {

namespace {

// Entry types of .debug_macinfo and .debug_macro (1-4 are common to both).
enum : uint8_t {
    mac_end = 0,
    mac_define = 1,
    mac_undef = 2,
    mac_start_file = 3,
    mac_end_file = 4,
    mac_define_strp = 5,
    mac_undef_strp = 6,
    mac_import = 7,
    mac_define_sup = 8,
    mac_undef_sup = 9,
    mac_import_sup = 10,
    mac_define_strx = 11,
    mac_undef_strx = 12,
    macinfo_vendor_ext = 255,
};

// Header flags of .debug_macro.
enum : uint8_t {
    macro_flag_offset_size = 0x01,
    macro_flag_line_offset = 0x02,
    macro_flag_operands_table = 0x04,
};

// Imports nested deeper than this are malformed (a cycle).
constexpr int import_depth_max = 64;

struct macro_reader {
    load_job& job;
    const dwarf_sections& sec;
    const dwarf_unit_record& u;
    dwarf_macro_stage& s;

    [[noreturn]] void bad() { load_error_wrong_item(job); }

    uint64_t fixed(const uint8_t*& p, const uint8_t* end, int n) {
        if (end - p < n) bad();
        const uint64_t r = dwarf_fixed(p, n, sec.big_endian);
        p += n;
        return r;
    }
    uint64_t uleb(const uint8_t*& p, const uint8_t* end) {
        uint64_t r = 0;
        if (!dwarf_uleb(p, end, &r)) bad();
        return r;
    }
    // An inline text: its start and length.
    std::pair<const char*, size_t> text(const uint8_t*& p, const uint8_t* end) {
        // The search stops at `end`, so an unterminated text is refused. The result points into
        // the section data; p moves past the zero byte.
        const void* nul = std::memchr(p, 0, size_t(end - p));
        if (!nul) bad();
        const char* t = reinterpret_cast<const char*>(p);
        const size_t n = size_t(static_cast<const uint8_t*>(nul) - p);
        p += n + 1;
        return {t, n};
    }
    std::pair<const char*, size_t> section_text(int id, uint64_t offset) {
        const dwarf_section_view& v = sec.sec[id];
        // An offset equal to the size is refused too: text() needs at least one byte to look at.
        if (!v.present || offset >= v.size) bad();
        const uint8_t* p = v.data + offset;
        return text(p, v.data + v.size);
    }

    void define(std::pair<const char*, size_t> t) {
        const char* blank = static_cast<const char*>(std::memchr(t.first, ' ', t.second));
        // "SIZE 16" splits at 4: name_length 4, body_length 7 - 4 - 1 = 2. "SIZE " gives an empty
        // body and is still stored.
        if (!blank) return;
        const size_t name_length = size_t(blank - t.first);
        const size_t body_length = t.second - name_length - 1;
        // A text starting with a blank has no name and ends the load. The body limit keeps the
        // cast to int below in range.
        if (name_length == 0 || name_length > 0xFFFF || body_length > 0x7FFFFFFF) bad();
        symdb_state& st = *job.symbols;
        const char* body = nullptr;
        symdb_store_block(st, &body, blank + 1, body_length);
        symdb_add_macro(st, body, int(body_length), t.first, int(name_length));
        ++s.defines;
    }

    // The entry types both sections share (1-4); false for another type.
    bool common_entry(uint8_t type, const uint8_t*& p, const uint8_t* end) {
        // The type byte is already taken. Operands of dropped entries must still be read, or the
        // next type byte would be taken from their middle.
        switch (type) {
        case mac_define:
            uleb(p, end);
            define(text(p, end));
            return true;
        case mac_undef:
            uleb(p, end);
            text(p, end);
            return true;
        case mac_start_file:
            uleb(p, end);
            uleb(p, end);
            return true;
        case mac_end_file: return true;
        default: return false;
        }
    }

    void macinfo(uint64_t offset) {
        const dwarf_section_view& v = sec.sec[dws_macinfo];
        if (!v.present || offset >= v.size) bad();
        const uint8_t* p = v.data + offset;
        const uint8_t* const end = v.data + v.size;
        for (;;) {
            // A list carries no length: only a zero type byte ends it, so reaching the section's
            // end first is an error.
            if (p >= end) bad();
            const uint8_t type = *p++;
            if (type == mac_end) return;
            if (common_entry(type, p, end)) continue;
            if (type != macinfo_vendor_ext) bad();
            uleb(p, end);
            text(p, end);
        }
    }

    void macro(uint64_t offset, int depth) {
        const dwarf_section_view& v = sec.sec[dws_macro];
        // A unit's own list has depth 0. Repeated targets are stopped by s.imported, so this
        // bounds the recursion for long chains of different lists.
        if (!v.present || offset >= v.size || depth > import_depth_max) bad();
        const uint8_t* p = v.data + offset;
        const uint8_t* const end = v.data + v.size;
        const uint64_t version = fixed(p, end, 2);
        if (version != 4 && version != 5) bad();
        const uint8_t flags = uint8_t(fixed(p, end, 1));
        // The width comes from this list's header, not from the unit's, and holds for all its
        // offsets, the skipped line offset included.
        const int offset_size = (flags & macro_flag_offset_size) ? 8 : 4;
        if (flags & macro_flag_line_offset) fixed(p, end, offset_size);
        // Operand forms of further opcodes.
        std::vector<std::vector<uint8_t>> operands(256);
        // Kept apart from `operands` because an opcode may be described with no operands, which an
        // empty list alone could not tell from an undescribed one.
        std::vector<bool> described(256, false);
        if (flags & macro_flag_operands_table) {
            const uint64_t count = fixed(p, end, 1);
            for (uint64_t i = 0; i < count; ++i) {
                const uint8_t op = uint8_t(fixed(p, end, 1));
                const uint64_t n = uleb(p, end);
                if (n > uint64_t(end - p)) bad();
                described[op] = true;
                operands[op].assign(p, p + n);
                p += n;
            }
        }
        for (;;) {
            if (p >= end) bad();
            const uint8_t type = *p++;
            if (type == mac_end) return;
            if (common_entry(type, p, end)) continue;
            switch (type) {
            case mac_define_strp:
                uleb(p, end);
                define(section_text(dws_str, fixed(p, end, offset_size)));
                break;
            // These texts are not recorded, the define of a supplementary file included; only the
            // operands are passed over.
            case mac_undef_strp:
            case mac_define_sup:
            case mac_undef_sup:
                uleb(p, end);
                fixed(p, end, offset_size);
                break;
            case mac_import: {
                const uint64_t target = fixed(p, end, offset_size);
                // The target is noted before it is read, so a list that imports itself, directly
                // or through others, is not entered again.
                if (s.imported.insert(target).second) macro(target, depth + 1);
                break;
            }
            case mac_import_sup: fixed(p, end, offset_size); break;
            case mac_define_strx:
            case mac_undef_strx: {
                uleb(p, end);
                const uint64_t index = uleb(p, end);
                if (type == mac_undef_strx) break;
                const dwarf_section_view& so = sec.sec[dws_str_offsets];
                // With base 8, index 3 and 4-byte offsets, the string's offset is read at 8 + 3 *
                // 4 = 20.
                const uint64_t at = u.str_offsets_base + index * uint64_t(offset_size);
                if (!so.present || at > so.size || so.size - at < uint64_t(offset_size)) bad();
                define(section_text(dws_str, dwarf_fixed(so.data + at, offset_size, sec.big_endian)));
                break;
            }
            default:
                // Without a description the operands' length is unknown and the next entry cannot
                // be found.
                if (!described[type]) bad();
                skip_operands(p, end, operands[type], offset_size);
                break;
            }
        }
    }

    // Operands of an opcode described by the header's table, in the forms
    // of the entry reader.
    void skip_operands(const uint8_t*& p, const uint8_t* end, const std::vector<uint8_t>& forms, int offset_size) {
        // The entry reader takes sizes from a unit header, so a stand-alone one carries this
        // list's offset size. The values are discarded; only the cursor's advance is kept.
        dwarf_unit_header h{};
        h.version = 5;
        h.offset_size = uint8_t(offset_size);
        for (uint8_t form : forms) {
            dwarf_entry_cursor c{p, p, end, &h, sec.big_endian};
            dwarf_value value;
            if (!c.value(form, 0, value)) bad();
            p = c.p;
        }
    }
};

}  // namespace

int dwarf_read_macros(load_job& job, const dwarf_state& d, dwarf_macro_stage& s) {
    const uint32_t deadline = ticks_ms() + job.time_slice_ms;
    while (s.unit < d.units.size()) {
        // The clock is checked between units only, so one long list can overrun the slice. The
        // signed difference stays right when the tick counter wraps.
        if (s.started && int32_t(ticks_ms() - deadline) > 0) return 1;
        s.started = true;
        const dwarf_unit_record& u = d.units[s.unit++];
        // All ones is what the unit record holds when its entry has no macro attribute.
        if (!u.module || u.macros == 0xFFFFFFFFu) continue;
        macro_reader r{job, d.sections, u, s};
        if (u.macro_form == 0) {
            const dwarf_section_view& v = d.sections.sec[dws_macinfo];
            if (!v.present) continue;
            // Offsets at or above the section's bias include it: with bias 0x1000, 0x1040 becomes
            // 0x40, while 0x40 stays.
            r.macinfo(u.macros - (u.macros >= v.bias ? v.bias : 0));
        } else {
            if (!d.sections.sec[dws_macro].present) continue;
            // Unit lists and imports share the set, so a list that several units name is stored
            // once.
            if (s.imported.insert(u.macros).second) r.macro(u.macros, 0);
        }
    }
    return 0;
}

}  // namespace ksx
