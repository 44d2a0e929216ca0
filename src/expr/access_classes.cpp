/*
 * Translates class names to mode words and back, and builds or reclasses addresses with those
 * words. The current descriptor, taken from a test override or from the device's function table,
 * supplies the address kind and the class table for name lookups; message texts and prefix
 * refusals use fixed tables here. The constructors check the kind before they fill their output.
 * The class and prefix changes first check the type, the count and the first address, then rewrite
 * the mode word of each address in place. The only shared state is the override pointer.
 */
#include "expr/access_classes.h"

#include <cstdio>
#include <cstring>

#include "expr/evaluator.h"
#include "expr/functions.h"

namespace ksx {

// The classes of kind 15 in the order the lookups search them. An E in
// front of a name adds 0x80000000, an A adds 0x40000000; EAF and EAV keep
// the words of AF and AV, and the E form of ASF is named EASR, as stored
// in every configuration that names them.
const access_class access_classes_std[] = {
    {"C", 0x3F100000}, {"E", 0xBF100000}, {"D", 0x21100000}, {"ED", 0xA1100000},
    {"P", 0x11100000}, {"EP", 0x91100000}, {"S", 0x39100000}, {"ES", 0xB9100000},
    {"SD", 0x21000000}, {"ESD", 0xA1000000}, {"SP", 0x11000000}, {"ESP", 0x91000000},
    {"U", 0x31100000}, {"EU", 0xB1100000}, {"UD", 0x21080000}, {"EUD", 0xA1080000},
    {"UP", 0x11080000}, {"EUP", 0x91080000}, {"A", 0x7F100000}, {"EA", 0xFF100000},
    {"AD", 0x61100000}, {"EAD", 0xE1100000}, {"AP", 0x51100000}, {"EAP", 0xD1100000},
    {"AS", 0x79100000}, {"EAS", 0xF9100000}, {"ASD", 0x61000000}, {"EASD", 0xE1000000},
    {"ASP", 0x51000000}, {"EASP", 0xD1000000}, {"AU", 0x71100000}, {"EAU", 0xF1100000},
    {"AUD", 0x61080000}, {"EAUD", 0xE1080000}, {"AUP", 0x51080000}, {"EAUP", 0xD1080000},
    {"F", 0x3F300000}, {"EF", 0xBF300000}, {"V", 0x3F500000}, {"EV", 0xBF500000},
    {"UF", 0x11280000}, {"EUF", 0x91280000}, {"UV", 0x11480000}, {"EUV", 0x91480000},
    {"SF", 0x11200000}, {"ESF", 0x91200000}, {"SV", 0x11400000}, {"ESV", 0x91400000},
    {"FD", 0x21200000}, {"EFD", 0xA1200000}, {"FP", 0x11200000}, {"EFP", 0x91200000},
    {"VD", 0x21400000}, {"EVD", 0xA1400000}, {"VP", 0x11400000}, {"EVP", 0x91400000},
    {"AF", 0x7F300000}, {"EAF", 0x7F300000}, {"AV", 0x7F500000}, {"EAV", 0x7F500000},
    {"AUF", 0x51280000}, {"EAUF", 0xD1280000}, {"AUV", 0x51480000}, {"EAUV", 0xD1480000},
    {"ASF", 0x51200000}, {"EASR", 0xD1200000}, {"ASV", 0x51400000}, {"EASV", 0xD1400000},
    {"AFD", 0x61200000}, {"EAFD", 0xE1200000}, {"AFP", 0x51200000}, {"EAFP", 0xD1200000},
    {"AVD", 0x61400000}, {"EAVD", 0xE1400000}, {"AVP", 0x51400000}, {"EAVP", 0xD1400000},
    {"ADC", 0x40050000}, {"EADC", 0xC0050000}, {"AIC", 0x40040000}, {"EAIC", 0xC0040000},
    {"ANC", 0x40060000}, {"EANC", 0xC0060000}, {"SPR", 0x00010000}, {"DCR", 0x00020000},
    {"PMR", 0x00810000}, {"DC", 0x00050000}, {"EDC", 0x80050000}, {"IC", 0x00040000},
    {"EIC", 0x80040000}, {"NC", 0x00060000}, {"ENC", 0x80060000}, {"CP", 0x11070000},
    {"ECP", 0x91070000}, {"L2", 0x000D0000}, {"TLB", 0x008C0000}, {"ETLB", 0x808C0000},
    {"USR", 0x000F0000}, {"VM", 0x000E0000}, {"DBG", 0x00820000}, {"EDBG", 0x80820000},
    {"AVM", 0x400E0000}, {"J", 0x000B0000}, {"EJ", 0x800B0000},
    {"", 0},
};
// The count leaves out the end record; searches stop at its empty name, so it has to stay last.
static_assert(sizeof(access_classes_std) / sizeof(access_classes_std[0]) == access_classes_std_count + 1);

namespace {

struct access_classes_state {
    const access_mode_descriptor* override_descriptor = nullptr;
};
access_classes_state g_access_classes;

bool kind_defined(uint32_t kind) { return kind == adr_kind_std; }

// Classes that refuse a prefix, compared without the E bit.
constexpr uint32_t e_refused[] = {0x00010000, 0x00020000, 0x000D0000, 0x000E0000, 0x000F0000, 0x00810000, 0x400E0000};
// VM (0x000E0000) is absent here, so an A prefix turns it into 0x400E0000, the word of AVM, which
// then refuses E through the other list.
constexpr uint32_t a_refused[] = {0x00010000, 0x00020000, 0x000B0000, 0x000D0000, 0x000F0000,
                                  0x00810000, 0x00820000, 0x008C0000, 0x11070000};

// Only the E bit and the space number are masked out, the A bit still counts. EDBG, 0x80820000,
// becomes 0x00820000 and is found in the A list, while 0x400E0000 and 0x000E0000 need separate
// entries in the E list.
template <size_t N>
bool refused(const uint32_t (&list)[N], uint32_t mode) {
    for (uint32_t m : list)
        if ((mode & mode_class_mask & ~mode_e_bit) == m) return true;
    return false;
}

[[noreturn]] void internal_kind(const char* routine, uint32_t kind) { par_error_detail(par_err::internal, routine, kind); }

bool is_address_type(const expr_result& r) { return r.type == ty_address || r.type == ty_addressrange; }

// The first address of an Address or Addressrange.
const address_value& first_address(const expr_result& r) {
    // Reads element 0 without looking at the count, so callers rule out an empty Addressrange
    // first.
    return r.type == ty_address ? r.value.adr : r.value.adrr.elemente[0];
}

// Calls fn on the Address or on every address of the Addressrange.
template <typename Fn>
void each_address(expr_result& r, Fn fn) {
    if (r.type == ty_address) return fn(r.value.adr);
    // The count is held to the array size, so a too large elnumber cannot lead the loop past the
    // elements.
    const int n = r.value.adrr.elnumber < adrrange_bounds_max ? r.value.adrr.elnumber : adrrange_bounds_max;
    for (int i = 0; i < n; ++i) fn(r.value.adrr.elemente[i]);
}

// Shared first step of both prefixes; its nonzero codes are passed on unchanged. The type comes
// first because it decides which member of the value may be read.
int prefix_check(const expr_result& r) {
    if (!is_address_type(r)) {
        char d[16];
        std::snprintf(d, sizeof d, "%X", unsigned(r.type));
        par_set_detail(d, "resulttype");
        return 2;
    }
    // Has to stand before the kind check, which reads the first element.
    if (r.type == ty_addressrange && r.value.adrr.elnumber <= 0) return 1;
    if (!kind_defined(first_address(r).kind)) {
        par_set_detail("addresstype");
        return 1;
    }
    return 0;
}

}  // namespace

const access_mode_descriptor* access_descriptor_current() {
    if (g_access_classes.override_descriptor) return g_access_classes.override_descriptor;
    const expr_function_record* t = expr_device_table();
    // An empty name ends the function table, so record 1 is looked at only when record 0 has a
    // name.
    if (!t || !t[0].name[0] || !t[1].name[0]) return nullptr;
    return static_cast<const access_mode_descriptor*>(t[1].data);
}

void access_descriptor_override(const access_mode_descriptor* d) { g_access_classes.override_descriptor = d; }
void access_classes_reset() { g_access_classes = access_classes_state{}; }

bool address_model_present() {
    const access_mode_descriptor* d = access_descriptor_current();
    return d && d->kind != 0;
}

// Folds the name to upper case and takes the first record that matches: "eaf" becomes "EAF" and
// gives 0x7F300000. The descriptor and its table are checked before the name, so their errors are
// raised even for a name that could not match.
int access_class_by_name(const char* name, uint32_t* mode) {
    const access_mode_descriptor* d = access_descriptor_current();
    if (!d) par_error_detail(par_err::no_descriptor, "no access-mode descriptor", 0, false);
    if (!d->class_table) par_error_detail(par_err::no_access_classes, "no access classes", 0, false);
    char up[sizeof(access_class::name)];
    const size_t n = std::strlen(name);
    // A record holds at most 19 characters and the terminator, so a longer name cannot match and
    // would not fit the buffer.
    if (n >= sizeof up) return 0;
    // The loop runs to n inclusive in order to copy the terminator.
    for (size_t i = 0; i <= n; ++i) up[i] = name[i] >= 'a' && name[i] <= 'z' ? char(name[i] - 32) : name[i];
    for (const access_class* c = d->class_table; c->name[0]; ++c) {
        if (std::strcmp(c->name, up) == 0) {
            *mode = c->mode;
            return 1;
        }
    }
    return 0;
}

// Unlike access_class_by_name this raises no error and compares the case exactly, so "sd" does not
// find "SD". The 64-bit result keeps words with the E bit positive: ED gives 0xA1100000 as
// 2702180352, which cannot be mistaken for -1.
int64_t access_class_lookup(const char* name) {
    const access_mode_descriptor* d = access_descriptor_current();
    if (!d || !d->class_table || !name || !name[0] || std::strlen(name) >= 4096) return -1;
    for (const access_class* c = d->class_table; c->name[0]; ++c)
        if (std::strcmp(c->name, name) == 0) return int64_t(c->mode & mode_class_mask);
    return -1;
}

// Compares the whole word, so a caller has to remove the space number first. Where words occur
// twice the table order decides: 0x7F300000 yields AF rather than EAF, and 0x11200000 yields SF
// rather than FP.
const access_class* access_class_find(const access_class* table, uint32_t mode) {
    for (const access_class* c = table; c && c->name[0]; ++c)
        if (c->mode == mode) return c;
    return nullptr;
}

const char* access_mode_text(uint32_t kind, uint32_t mode) {
    if (!kind_defined(kind)) internal_kind("PAR_Convert_AccessMode_To_String: e2", kind);
    if (!(mode & mode_class_mask)) return "empty:";
    // The space number is masked off for the search: 0x3F100005 gives "C".
    const access_class* c = access_class_find(access_classes_std, mode & mode_class_mask);
    return c ? c->name : ":";
}

// Keeps the low 32 bits of the integer, so 0x100000010 becomes offset 0x10. On failure out is left
// as it was.
int address_from_integer(uint64_t v, uint32_t mode, address_value& out) {
    const access_mode_descriptor* d = access_descriptor_current();
    if (!d || !kind_defined(d->kind)) return -1;
    out = address_value{};
    out.kind = d->kind;
    out.offset = uint32_t(v);
    out.mode = mode;
    return 0;
}

// Works without a descriptor too; the kind is then 0, which the kind checks elsewhere reject.
address_value address_class_alone(uint32_t mode) {
    const access_mode_descriptor* d = access_descriptor_current();
    address_value a;
    a.kind = d ? d->kind : 0;
    a.mode = mode;
    return a;
}

int adrrange_from_range(const range_value& r, uint32_t mode, adrrange_value& out) {
    const access_mode_descriptor* d = access_descriptor_current();
    if (!d || !kind_defined(d->kind)) return 1;
    if (r.elnumber > adrrange_bounds_max) return 2;
    out.elnumber = r.elnumber;
    out.pad = 0;
    // The result can be ignored, since the kind, its only cause of failure, was checked above.
    for (int i = 0; i < r.elnumber; ++i) address_from_integer(r.elemente[i], mode, out.elemente[i]);
    return 0;
}

// The space is combined into the lower half of the mode word, which is why it must be below
// 0x10000 and why mode should arrive with that half clear. Class 0x39100000 with space 0x12 gives
// 0x39100012; class 0x79100000 has the A bit, so the same space returns 4.
int address_segment_offset(uint32_t mode, uint64_t space, uint64_t offset, address_value& out) {
    const access_mode_descriptor* d = access_descriptor_current();
    const uint32_t kind = d ? d->kind : 0;
    if (!kind_defined(kind)) return 3;
    if (space >= 0x10000) return 1;
    if ((mode & mode_a_bit) && space > 15) return 4;
    out = address_value{};
    out.kind = kind;
    out.offset = uint32_t(offset);
    out.mode = mode | uint32_t(space);
    return 0;
}

int address_bank_segment_offset(uint32_t, uint64_t, uint64_t, uint64_t, address_value&) { return 3; }

int address_apply_class(expr_result& r, uint32_t mode) {
    if (!is_address_type(r)) return 2;
    if (r.type == ty_addressrange && r.value.adrr.elnumber <= 0) return 1;
    if (!kind_defined(first_address(r).kind)) return 1;
    each_address(r, [mode](address_value& a) {
        // Decided separately for each address. 0x39100005 given class 0x21100000 becomes
        // 0x21100005; given 0x79100000 the A bits differ, and the space falls to 0.
        const uint32_t space = (mode ^ a.mode) & mode_a_bit ? 0 : a.mode & mode_space_mask;
        a.mode = mode | space;
    });
    return 0;
}

int access_e_refused(uint32_t kind, uint32_t mode) {
    if (!kind_defined(kind)) internal_kind("PAR_Unvalid_E_AccessMode: not implemented addresstype", kind);
    if (!refused(e_refused, mode)) return 0;
    par_set_detail(access_mode_text(kind, mode));
    return -1;
}

int access_a_refused(uint32_t kind, uint32_t mode) {
    if (!kind_defined(kind)) internal_kind("PAR_Unvalid_A_AccessMode: not implemented addresstype", kind);
    if (!refused(a_refused, mode)) return 0;
    par_set_detail(access_mode_text(kind, mode));
    return -1;
}

// The first address alone decides whether the class refuses, and nothing is changed before that is
// settled. The bit is then set in every address, and the space numbers stay.
int address_prefix_e(expr_result& r) {
    if (int c = prefix_check(r)) return c;
    const address_value& a = first_address(r);
    if (access_e_refused(a.kind, a.mode)) return 3;
    each_address(r, [](address_value& x) { x.mode |= mode_e_bit; });
    return 0;
}

int address_prefix_a(expr_result& r) {
    if (int c = prefix_check(r)) return c;
    const address_value& a = first_address(r);
    if (access_a_refused(a.kind, a.mode)) return 3;
    each_address(r, [](address_value& x) {
        // An address that has the A bit already keeps its space number. Otherwise the space is
        // dropped: 0x39100005 becomes 0x79100000.
        if (!(x.mode & mode_a_bit)) x.mode = (x.mode & mode_class_mask) | mode_a_bit;
    });
    return 0;
}

}  // namespace ksx
