/*
 * Turns class words and target addresses into text, and unfinished classes into concrete ones. A
 * text request goes through a formatter's own cache in address_settings to the class table or,
 * failing that, to names chosen by bits; the address forms then add an optional space number and
 * the offset in display units. Resolution swaps the class bits of default or bare classes for
 * those of a program or data default and keeps E, A and the space number. Register-numbered spaces
 * are held as byte offsets and shown divided by 4. Formatting also writes to the settings, since
 * it fills the caches.
 */
#include "debug/address_classes.h"

#include <cstring>

#include "base/numfmt.h"
#include "screen/win_output.h"

namespace ksx {
namespace {

// Class names by class part: plain, with E (bit 31), with A (bit 30), with
// both. Every name is a five-character field, right-aligned.
struct class_name_row {
    // Compared with the result of class_part_of, so a row must leave bits 30 and 31 clear; with
    // either one set it could never match.
    uint32_t part;
    const char* plain;
    const char* e;
    const char* a;
    const char* ea;
};

// part          plain     E         A         E and A
constexpr class_name_row class_names[] = {
    {class_sp, "  SP:", " ESP:", " ASP:", "  EA:"},
    {class_up, "  UP:", " EUP:", " AUP:", "  EA:"},
    {class_p, "   P:", "  EP:", "  AP:", " EAP:"},
    {class_sf, "  SF:", " ESF:", "  AF:", " EAF:"},
    {class_uf, "  UF:", " EUF:", "  AF:", " EAF:"},
    {class_f, "   F:", "  EF:", "  AF:", " EAF:"},
    {class_sv, "  SV:", " ESV:", "  AV:", " EAV:"},
    {class_uv, "  UV:", " EUV:", "  AV:", " EAV:"},
    {class_v, "   V:", "  EV:", "  AV:", " EAV:"},
    {class_sd, "  SD:", " ESD:", " ASD:", "  EA:"},
    {class_sd | acc_variant_f, "  SD:", " ESD:", " ASD:", " EAF:"},
    {class_sd | acc_variant_v, "  SD:", " ESD:", " ASD:", " EAV:"},
    {class_ud, "  UD:", " EUD:", " AUD:", "  EA:"},
    {class_ud | acc_variant_f, "  UD:", " EUD:", " AUD:", " EAF:"},
    {class_ud | acc_variant_v, "  UD:", " EUD:", " AUD:", " EAV:"},
    {class_d, "   D:", "  ED:", "  AD:", " EAD:"},
    {class_d | acc_variant_f, "   D:", "  ED:", "  AD:", " EAF:"},
    {class_d | acc_variant_v, "   D:", "  ED:", "  AD:", " EAV:"},
    {class_spr, " SPR:", "   E:", "   A:", "  EA:"},
    {class_dcr, " DCR:", "   E:", "   A:", "  EA:"},
    {class_ic, "  IC:", " EIC:", " AIC:", "EAIC:"},
    {class_dc, "  DC:", " EDC:", " ADC:", "EADC:"},
    {class_nc, "  NC:", " ENC:", " ANC:", "EANC:"},
    {class_cp, "  CP:", "   E:", "   A:", "  EA:"},
    {class_j, "   J:", "  EJ:", "   A:", "  EA:"},
    {class_l2, "  L2:", "   E:", " AL2:", "EAL2:"},
    {class_vm, "  VM:", "   E:", " AVM:", "  EA:"},
    {class_usr, " USR:", "   E:", "   A:", "  EA:"},
    {class_pmr, " PMR:", "   E:", "   A:", "  EA:"},
    {class_dbg, " DBG:", "EDBG:", "   A:", "  EA:"},
    {class_tlb, " TLB:", "   E:", "   A:", "  EA:"},
};

// Any other class part by its bits.
const char* fallback_name(uint32_t cls) {
    // The absolute bit is tested first, and F before V, so a class with both variant bits is named
    // as F. The generic F class 0x3F300000 has no row in the table and gets its "F:" here.
    const bool e = cls & acc_runtime;
    if (cls & acc_absolute) {
        if (cls & acc_variant_f) return e ? " EAF:" : "  AF:";
        if (cls & acc_variant_v) return e ? " EAV:" : "  AV:";
        return e ? "  EA:" : "   A:";
    }
    if (cls & acc_variant_f) return e ? "  EF:" : "   F:";
    if (cls & acc_variant_v) return e ? "  EV:" : "   V:";
    return e ? "   E:" : "   C:";
}

const char* lookup_name(uint32_t cls) {
    // Bits 30 and 31 are stripped for the search and then pick the column: 0xD1100000 finds the
    // row of class_p and, with both bits set, gives "EAP:". The match is exact, so a variant bit
    // that no row lists sends the class to fallback_name.
    const uint32_t part = class_part_of(cls);
    for (const class_name_row& row : class_names) {
        if (row.part != part) continue;
        const bool e = cls & acc_runtime, a = cls & acc_absolute;
        return e ? (a ? row.ea : row.e) : (a ? row.a : row.plain);
    }
    return fallback_name(cls);
}

// The name field through one formatter's cache: the low 16 bits never
// change the name.
const char* cached_name(class_name_cache& c, uint32_t cls) {
    const uint32_t high = cls & acc_high_half;
    // A fresh cache holds 0xFFFFFFFF, which a masked class cannot equal because its low half is
    // zero, so the first call looks the name up. The names are string literals, so the stored
    // pointer stays valid.
    if (c.high != high || !c.name) {
        c.name = lookup_name(cls);
        c.high = high;
    }
    return c.name;
}

int copy_text(char* out, const char* text) {
    // The NUL is copied but not counted, so callers can append at the returned length.
    const size_t n = std::strlen(text);
    std::memcpy(out, text, n + 1);
    return int(n);
}

// The name without its leading blanks.
const char* trimmed(const char* field) {
    while (*field == ' ') ++field;
    return field;
}

// SPR 0x110 is held at byte offset 0x440, and 0x440 / 4 shows 0x110 again. TLB is a register space
// but not word addressed, so its offset is shown undivided.
uint32_t display_offset(uint32_t cls, uint32_t offset) { return class_word_addressed(cls) ? offset / 4 : offset; }

bool absolute_with_index(const address_settings& s, uint32_t cls) {
    return s.cpu_absolute_spaces && (cls & acc_absolute);
}

// Whether the text forms carry a space number in space modes 2 and 3, and
// which.
bool space_number_shown(const address_settings& s, uint32_t cls, uint32_t* number) {
    // With numbered CP pages, class_cp alone shows a number, taken from its low byte. Otherwise
    // the low 16 bits are shown, except for physical and register-space classes. *number is
    // written only when the result is true.
    if (s.space_mode >= 2) {
        if (s.cpu_cp_numbered) {
            if (class_part_of(cls) != class_cp) return false;
            *number = cls & 0xFFu;
            return true;
        }
        if ((cls & acc_absolute) || class_register_space(cls)) return false;
        *number = cls & acc_space_mask;
        return true;
    }
    // Below mode 2 only an absolute class can show a number, and just its low 4 bits: 0x40000012
    // gives 2.
    if (absolute_with_index(s, cls)) {
        *number = cls & acc_absolute_space_mask;
        return true;
    }
    return false;
}

}  // namespace

// E and A forms match too, because class_part_of removes their bits before the comparison.
bool class_register_space(uint32_t cls) {
    const uint32_t part = class_part_of(cls);
    return part == class_spr || part == class_dcr || part == class_pmr || part == class_dbg || part == class_tlb;
}

// The default name_at, needed because format_address_symbolic calls it without a null check; false
// sends that function to the numeric form.
bool no_symbol_at(void*, const address_value&, std::string&) { return false; }

// An address takes 4 name characters and 8 digits, 12 in all; a space number adds 4 digits and a
// colon, making 17. A range adds two dashes and 8 digits, so 22 or 27. Writing space_mode directly
// would leave the widths behind.
void address_space_mode_set(address_settings& s, int mode) {
    s.space_mode = mode;
    s.column_width = mode >= 2 ? 17 : 12;
    s.range_column_width = mode >= 2 ? 27 : 22;
}

// --- class names ---------------------------------------------------------------------

const char* access_class_name(address_settings& s, uint32_t cls) { return cached_name(s.name_cache, cls); }

int access_class_column_name(address_settings& s, char* out, uint32_t cls) {
    // Five bytes from the second character on are the last four characters and the NUL. This holds
    // only while each name is exactly five characters long, and out needs room for 5 bytes.
    std::memcpy(out, cached_name(s.column_cache, cls) + 1, 5);
    return 4;
}

void print_access_class_column(address_settings& s, uint32_t cls) {
    char buf[8];
    access_class_column_name(s, buf, cls);
    out_cstring(buf);
}

int format_access_class_name(address_settings& s, char* out, uint32_t cls) {
    return copy_text(out, trimmed(cached_name(s.text_cache, cls)));
}

// --- address texts -------------------------------------------------------------------

int format_address_column(address_settings& s, char* out, const address_value& a) {
    const uint32_t cls = a.mode;
    const char* name = cached_name(s.address_column_cache, cls);
    int n = 0;
    if (s.space_mode < 2) {
        // "A:", one hex digit and ":" fill the same 4 columns as a name, so the offset still
        // starts at column 4. The letters of the class, such as the P of "AP:", give way to the
        // index.
        if (absolute_with_index(s, cls)) {
            out[n++] = 'A';
            out[n++] = ':';
            out[n++] = "0123456789ABCDEF"[cls & acc_absolute_space_mask];
            out[n++] = ':';
        } else {
            std::memcpy(out, name + 1, 4);
            n = 4;
        }
    } else {
        uint32_t number = 0;
        if (space_number_shown(s, cls, &number)) {
            std::memcpy(out, name + 1, 4);
            n = 4;
            n += format_hex16(out + n, number);
            out[n++] = ':';
        } else {
            // Five blanks take the room of 4 digits and a colon, so the offset starts at column 9
            // with or without a space number.
            std::memset(out, ' ', 5);
            std::memcpy(out + 5, name + 1, 4);
            n = 9;
        }
    }
    n += format_hex32(out + n, display_offset(cls, a.offset));
    out[n] = 0;
    return n;
}

void print_address_column(address_settings& s, const address_value& a) {
    char buf[address_text_max];
    format_address_column(s, buf, a);
    out_cstring(buf);
}

int format_address(address_settings& s, char* out, const address_value& a) {
    const uint32_t cls = a.mode;
    // In mode 0 on a CPU with absolute spaces, a physical class_p address with index 1 and offset
    // 0x8000 becomes "AP:", then "0x1:", then "0x8000".
    int n = copy_text(out, trimmed(cached_name(s.address_text_cache, cls)));
    uint32_t number = 0;
    if (space_number_shown(s, cls, &number)) {
        n += format_hex_0x(out + n, number);
        out[n++] = ':';
    }
    n += format_hex_0x(out + n, display_offset(cls, a.offset));
    out[n] = 0;
    return n;
}

void print_address(address_settings& s, const address_value& a) {
    char buf[address_text_max];
    format_address(s, buf, a);
    out_cstring(buf);
}

int format_address_range_column(address_settings& s, char* out, const address_value& start,
                                const address_value& end) {
    // The dashes overwrite the NUL that ended the start text. The end offset is scaled by its own
    // class, not the start's, so both ends must carry matching classes to appear in the same
    // units.
    int n = format_address_column(s, out, start);
    out[n++] = '-';
    out[n++] = '-';
    n += format_hex32(out + n, display_offset(end.mode, end.offset));
    out[n] = 0;
    return n;
}

void print_address_range_column(address_settings& s, const address_value& start, const address_value& end) {
    char buf[address_text_max];
    format_address_range_column(s, buf, start, end);
    out_cstring(buf);
}

int format_address_range(address_settings& s, char* out, const address_value& start, const address_value& end) {
    int n = format_address(s, out, start);
    out[n++] = '-';
    out[n++] = '-';
    n += format_hex_0x(out + n, display_offset(end.mode, end.offset));
    out[n] = 0;
    return n;
}

void print_address_range(address_settings& s, const address_value& start, const address_value& end) {
    char buf[address_text_max];
    format_address_range(s, buf, start, end);
    out_cstring(buf);
}

int format_address_symbolic(address_settings& s, std::string& out, const address_value& start,
                            const address_value& end, bool is_range) {
    if (s.symbolic_output) {
        std::string first, last;
        // A range needs a name for both ends; if either is missing, the whole text falls back to
        // numbers and never mixes the two forms.
        if (s.symbols.name_at(s.symbols.symbols, start, first) &&
            (!is_range || s.symbols.name_at(s.symbols.symbols, end, last))) {
            out = "(" + first + ")";
            if (is_range) out += "--(" + last + ")";
            return int(out.size());
        }
    }
    char buf[address_text_max];
    const int n = is_range ? format_address_range(s, buf, start, end) : format_address(s, buf, start);
    out.assign(buf, size_t(n));
    return n;
}

// --- resolution -----------------------------------------------------------------------

namespace {

// These bits belong to the address rather than its class; resolution replaces everything outside
// them.
constexpr uint32_t keep_mask = acc_runtime | acc_absolute | acc_space_mask;

// Clearing the other variant leaves just one set: force_f turns SV, 0x11400000, into SF,
// 0x11200000.
constexpr uint32_t force_f(uint32_t cls) { return (cls & ~acc_variant_v) | acc_variant_f; }
constexpr uint32_t force_v(uint32_t cls) { return (cls & ~acc_variant_f) | acc_variant_v; }

// Only default or bare classes are resolved.
bool resolvable(uint32_t cls) { return (cls & acc_default) || class_part_of(cls) == 0; }

}  // namespace

// class_p has the default bit and is resolved, while SP lacks it and stays. With p as UP,
// 0x11080000, the mode 0x91100005 (E, P, space 5) keeps 0x80000005 and takes the class part of p,
// giving 0x91080005, which is named "EUP:".
void resolve_program_class(address_value& a, uint32_t p, uint32_t d) {
    if (!resolvable(a.mode)) return;
    const uint32_t keep = a.mode & keep_mask;
    const uint32_t pd = p & acc_high_half, dd = d & acc_high_half;
    uint32_t row;
    switch (class_part_of(a.mode)) {
        case class_f:
        case class_generic_f: row = force_f(pd); break;
        case class_v:
        case class_generic_v: row = force_v(pd); break;
        // Privilege comes from the class and the variant from p: with p as SF, the row is
        // 0x11080000 | 0x00200000, which is UF.
        case class_combined_user: row = class_up | (p & acc_variants); break;
        case class_combined_super: row = class_sp | (p & acc_variants); break;
        case class_combined_user_f: row = class_uf; break;
        case class_combined_user_v: row = class_uv; break;
        case class_combined_super_f: row = class_sf; break;
        case class_combined_super_v: row = class_sv; break;
        case class_d: row = dd; break;
        case class_d | acc_variant_f: row = force_f(dd); break;
        case class_d | acc_variant_v: row = force_v(dd); break;
        case class_generic:
            // While the program default is CP, "C:" is left unresolved.
            if (class_part_of(p) == class_cp) return;
            row = class_part_of(p);
            break;
        default: row = class_part_of(p); break;
    }
    a.mode = keep | (row & ~acc_space_mask);
}

// Generic and bare classes take d, while P, F and V still name program memory and take p. With d
// as UD, "C:" becomes 0x21080000 and the generic F class 0x21280000. Combined classes end as plain
// UD or SD, without a variant.
void resolve_data_class(address_value& a, uint32_t p, uint32_t d) {
    if (!resolvable(a.mode)) return;
    const uint32_t keep = a.mode & keep_mask;
    const uint32_t pd = p & acc_high_half, dd = d & acc_high_half;
    uint32_t row;
    switch (class_part_of(a.mode)) {
        case class_p: row = pd; break;
        case class_f: row = force_f(pd); break;
        case class_v: row = force_v(pd); break;
        case class_combined_user:
        case class_combined_user_f:
        case class_combined_user_v: row = class_ud; break;
        case class_combined_super:
        case class_combined_super_f:
        case class_combined_super_v: row = class_sd; break;
        case class_generic_f: row = force_f(dd); break;
        case class_generic_v: row = force_v(dd); break;
        default: row = dd; break;
    }
    a.mode = keep | (row & ~acc_space_mask);
}

// --- units ------------------------------------------------------------------------------

int address_to_internal_units(address_value& a) {
    // The return value is the factor applied. Nothing in the mode records which units the offset
    // is in, so a second call would scale it again.
    if (!class_word_addressed(a.mode)) return 1;
    a.offset *= 4;
    return 4;
}

void address_to_display_units(address_value& a) {
    if (class_word_addressed(a.mode)) a.offset /= 4;
}

void address_range_to_display_units(address_value& start, address_value& end) {
    if (!class_word_addressed(start.mode)) return;
    start.offset /= 4;
    // The end is inclusive, so it is made exclusive before the division: SPR bytes 0x440 to 0x447
    // become registers 0x110 to 0x111, from 0x448 / 4 - 1. The start's class decides for both
    // ends.
    end.offset = (end.offset + 1) / 4 - 1;
}

void address_range_to_internal_units(address_value& start, address_value& end) {
    if (!class_word_addressed(start.mode)) return;
    start.offset *= 4;
    // The last register covers 4 bytes, so 0x111 becomes 0x112 * 4 - 1 = 0x447, its last byte.
    end.offset = (end.offset + 1) * 4 - 1;
}

// --- tracking ---------------------------------------------------------------------------

void remember_track_address(address_settings& s, const address_value& a) {
    // A register-space address leaves the old address and its flag alone. Otherwise the flag is
    // set even when the address is the same as before.
    if (class_register_space(a.mode)) return;
    s.track_program = a;
    s.track_program_changed = true;
}

void remember_last_address(address_settings& s, const address_value& a) {
    if (class_register_space(a.mode)) return;
    s.track_data = a;
    s.track_data_changed = true;
}

}  // namespace ksx
