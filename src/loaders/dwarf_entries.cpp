/*
 * Decodes the building blocks of .debug_info: unit headers, abbreviation tables and single
 * attribute values. A unit header gives the abbreviation offset, the offset size and the address
 * size; the table found at that offset gives the forms, and the cursor's value() turns a form and
 * the bytes at p into a dwarf_value. Strings and blocks in a value point into the section's bytes,
 * which therefore have to outlive it. Indexes and string offsets are returned as read, for the
 * caller to resolve.
 */
#include "loaders/dwarf_entries.h"

#include <cstring>

#include "loaders/dwarf_loc.h"

namespace ksx {

namespace {

// Codes up to this go in the dense vector.
constexpr uint64_t dense_code_max = 100000;

}  // namespace

// h is reset first and filled step by step, so after a failure it holds what was read up to then.
// first_entry is set only with dwh_ok.
dwarf_header_result dwarf_parse_unit_header(const uint8_t* info, uint64_t size, uint64_t offset, bool big,
                                            dwarf_unit_header& h) {
    h = dwarf_unit_header{};
    h.offset = offset;
    // 11 bytes is the smallest header before version 5: length 4, version 2, abbreviation offset
    // 4, address size 1.
    if (offset > size || size - offset < 11) return dwh_short;
    const uint8_t* p = info + offset;
    const uint8_t* end = info + size;
    uint64_t length = dwarf_fixed(p, 4, big);
    p += 4;
    if (length == 0xFFFFFFFFu) {
        if (end - p < 8 + 2 + 8 + 1) return dwh_short;
        length = dwarf_fixed(p, 8, big);
        p += 8;
        h.offset_size = 8;
    } else if (length >= 0xFFFFFFF0u) {
        return dwh_bad_length;
    }
    const uint64_t after_length = uint64_t(p - info);
    // Comparing with the bytes left, instead of adding first, keeps a huge 64-bit length from
    // wrapping around.
    if (length > size - after_length) {
        // The version still tells a misplaced header from a long unit.
        const uint16_t v = uint16_t(dwarf_fixed(p, 2, big));
        return v >= 2 && v <= 5 ? dwh_bad_length : dwh_bad_version;
    }
    // The length counts from behind its own field: a unit at 0 with a 4-byte length of 0x30 ends
    // at 0x34.
    h.end = after_length + length;
    const uint8_t* unit_end = info + h.end;
    if (unit_end - p < 2) return dwh_bad_length;
    h.version = uint16_t(dwarf_fixed(p, 2, big));
    p += 2;
    if (h.version < 2 || h.version > 5) return dwh_bad_version;
    const int os = h.offset_size;
    if (h.version >= 5) {
        // Version 5 puts the unit type and address size before the abbreviation offset; older
        // versions put the address size after it.
        if (unit_end - p < 2 + os) return dwh_bad_length;
        h.unit_type = p[0];
        h.address_size = p[1];
        p += 2;
        h.abbrev_offset = dwarf_fixed(p, os, big);
        p += os;
        if (h.unit_type == dwut_skeleton || h.unit_type == dwut_split_compile) {
            if (unit_end - p < 8) return dwh_bad_length;
            p += 8;
        }
        // h.end is already set here, so a caller can step over a unit of another kind.
        if (h.unit_type != dwut_compile && h.unit_type != dwut_partial) return dwh_other_unit;
    } else {
        if (unit_end - p < os + 1) return dwh_bad_length;
        h.abbrev_offset = dwarf_fixed(p, os, big);
        p += os;
        h.address_size = p[0];
        p += 1;
    }
    h.first_entry = uint64_t(p - info);
    return dwh_ok;
}

// The result points into the table and becomes invalid when dwarf_parse_abbrevs fills the same
// table again.
const dwarf_abbrev* dwarf_abbrev_table::find(uint64_t code) const {
    if (code < dense.size()) return dense[code].present ? &dense[code] : nullptr;
    auto it = sparse.find(code);
    return it == sparse.end() ? nullptr : &it->second;
}

// Reads one table, up to its zero code, the end of the data or a code it has already seen. With
// codes 1, 2, 3, 1 the second 1 ends the table, and repeated_code is 1. After dwa_malformed the
// table keeps the abbreviations completed so far.
dwarf_abbrev_result dwarf_parse_abbrevs(const uint8_t* data, uint64_t size, uint64_t offset, dwarf_abbrev_table& t) {
    t.dense.clear();
    t.sparse.clear();
    t.attr_forms.clear();
    t.offset = offset;
    t.chained = false;
    t.repeated_code = 0;
    if (offset > size) return dwa_malformed;
    const uint8_t* p = data + offset;
    const uint8_t* end = data + size;
    std::vector<bool> seen;
    while (p < end) {
        const uint8_t* entry = p;
        uint64_t code;
        if (!dwarf_uleb(p, end, &code)) return dwa_malformed;
        if (code == 0) break;
        const bool known = code < dense_code_max ? code < seen.size() && seen[code] : t.sparse.count(code) != 0;
        if (known) {
            // The next unit's table starts here.
            t.chained = true;
            t.repeated_code = code;
            // Goes back to before the code, so that t.end is the place where the following table
            // begins.
            p = entry;
            break;
        }
        dwarf_abbrev a;
        a.present = true;
        uint64_t tag;
        if (!dwarf_uleb(p, end, &tag) || p >= end) return dwa_malformed;
        a.tag = uint32_t(tag);
        a.children = *p++ != 0;
        // An index and a count stay valid while attr_forms grows; pointers into it would not.
        a.first = uint32_t(t.attr_forms.size());
        for (;;) {
            uint64_t name, form;
            if (!dwarf_uleb(p, end, &name) || !dwarf_uleb(p, end, &form)) return dwa_malformed;
            if (name == 0 && form == 0) break;
            dwarf_attr_form s{uint32_t(name), uint32_t(form), 0};
            // This form's value stands in the abbreviation itself and must be consumed here, or
            // the next name would be read from its bytes.
            if (form == dwf_implicit_const && !dwarf_sleb(p, end, &s.implicit_const)) return dwa_malformed;
            t.attr_forms.push_back(s);
        }
        a.count = uint32_t(t.attr_forms.size()) - a.first;
        if (code < dense_code_max) {
            // Growing to twice the code spares a resize per entry: code 1 makes 18 slots, enough
            // up to code 17.
            if (code >= t.dense.size()) t.dense.resize(size_t(code) * 2 + 16);
            if (code >= seen.size()) seen.resize(size_t(code) * 2 + 16);
            t.dense[code] = a;
            seen[code] = true;
        } else {
            t.sparse[code] = a;
        }
    }
    t.end = uint64_t(p - data);
    return dwa_ok;
}

// A read past the end consumes the rest and clears ok, which stays false, so a caller can test it
// after several reads.
uint64_t dwarf_entry_cursor::fixed(int n) {
    if (end - p < n) {
        ok = false;
        p = end;
        return 0;
    }
    const uint64_t v = dwarf_fixed(p, n, big_endian);
    p += n;
    return v;
}

uint64_t dwarf_entry_cursor::uleb() {
    uint64_t v = 0;
    if (!dwarf_uleb(p, end, &v)) {
        ok = false;
        p = end;
    }
    return v;
}

int64_t dwarf_entry_cursor::sleb() {
    int64_t v = 0;
    if (!dwarf_sleb(p, end, &v)) {
        ok = false;
        p = end;
    }
    return v;
}

// Reads one value and leaves p behind it, so the attributes of an entry must be read in order,
// including those the caller does not want.
bool dwarf_entry_cursor::value(uint32_t form, int64_t implicit_const, dwarf_value& v) {
    v = dwarf_value{};
    for (int depth = 0; form == dwf_indirect; ++depth) {
        // Up to eight nested indirections are followed; the limit stops a long chain of them.
        if (depth == 8) return ok = false;
        form = uint32_t(uleb());
        if (!ok) return false;
        if (form == dwf_implicit_const) return ok = false;   // its value lives in the abbreviation
    }
    v.form = form;
    const int os = unit->offset_size;
    auto block = [&](uint64_t n) {
        // ok is tested first because a failed length read can yield 0, which would pass as an
        // empty block.
        if (!ok || n > uint64_t(end - p)) return ok = false;
        v.cls = dwv_block;
        v.block = p;
        v.length = n;
        p += n;
        return true;
    };
    auto ref = [&](uint64_t rel) {
        v.cls = dwv_reference;
        // Unit-relative references become section offsets: 0x2B in a unit at 0x200 gives 0x22B.
        v.u = unit->offset + rel;
    };
    switch (form) {
    case dwf_addr: v.cls = dwv_address; v.u = fixed(unit->address_size); break;
    case dwf_data1: case dwf_flag: v.u = fixed(1); break;
    case dwf_data2: v.u = fixed(2); break;
    case dwf_data4: v.u = fixed(4); break;
    case dwf_data8: v.u = fixed(8); break;
    // Only the first eight bytes are kept; the second read steps over the rest.
    case dwf_data16: v.u = fixed(8); fixed(8); break;
    case dwf_sdata: v.u = uint64_t(sleb()); v.is_signed = true; break;
    case dwf_udata: v.u = uleb(); break;
    case dwf_implicit_const: v.u = uint64_t(implicit_const); v.is_signed = true; break;
    // Presence is the value, so no byte is consumed.
    case dwf_flag_present: v.u = 1; break;
    case dwf_block1: return block(fixed(1));
    case dwf_block2: return block(fixed(2));
    case dwf_block4: return block(fixed(4));
    case dwf_block: case dwf_exprloc: return block(uleb());
    case dwf_string: {
        // The search stops at the cursor's end, so an unterminated string fails instead of running
        // on.
        const void* nul = std::memchr(p, 0, size_t(end - p));
        if (!nul) return ok = false;
        v.cls = dwv_string;
        v.text = reinterpret_cast<const char*>(p);
        v.length = uint64_t(static_cast<const uint8_t*>(nul) - p);
        p += v.length + 1;
        break;
    }
    case dwf_strp: v.cls = dwv_strp; v.u = fixed(os); break;
    case dwf_line_strp: v.cls = dwv_line_strp; v.u = fixed(os); break;
    case dwf_strx: case dwf_gnu_str_index: v.cls = dwv_strx; v.u = uleb(); break;
    case dwf_strx1: v.cls = dwv_strx; v.u = fixed(1); break;
    case dwf_strx2: v.cls = dwv_strx; v.u = fixed(2); break;
    case dwf_strx3: v.cls = dwv_strx; v.u = fixed(3); break;
    case dwf_strx4: v.cls = dwv_strx; v.u = fixed(4); break;
    case dwf_addrx: case dwf_gnu_addr_index: v.cls = dwv_addrx; v.u = uleb(); break;
    case dwf_addrx1: v.cls = dwv_addrx; v.u = fixed(1); break;
    case dwf_addrx2: v.cls = dwv_addrx; v.u = fixed(2); break;
    case dwf_addrx3: v.cls = dwv_addrx; v.u = fixed(3); break;
    case dwf_addrx4: v.cls = dwv_addrx; v.u = fixed(4); break;
    case dwf_ref1: ref(fixed(1)); break;
    case dwf_ref2: ref(fixed(2)); break;
    case dwf_ref4: ref(fixed(4)); break;
    case dwf_ref8: ref(fixed(8)); break;
    case dwf_ref_udata: ref(uleb()); break;
    case dwf_ref_addr:
        v.cls = dwv_reference;
        // This reference is already a section offset and gets no unit base. Version 2 stores it in
        // the size of an address, later versions in the offset size.
        v.u = fixed(unit->version <= 2 ? unit->address_size : os);
        break;
    case dwf_sec_offset: v.cls = dwv_sec_offset; v.u = fixed(os); break;
    case dwf_loclistx: v.cls = dwv_loclistx; v.u = uleb(); break;
    case dwf_rnglistx: v.cls = dwv_rnglistx; v.u = uleb(); break;
    case dwf_ref_sig8: v.cls = dwv_signature; v.u = fixed(8); break;
    // The target lies in another file, so the bytes are consumed and just the class is reported.
    case dwf_ref_sup4: v.cls = dwv_foreign; fixed(4); break;
    case dwf_ref_sup8: v.cls = dwv_foreign; fixed(8); break;
    case dwf_strp_sup: case dwf_gnu_ref_alt: case dwf_gnu_strp_alt: v.cls = dwv_foreign; fixed(os); break;
    // The size of an unknown form is unknown, so the attributes behind it cannot be located
    // either.
    default: return ok = false;
    }
    return ok;
}

}  // namespace ksx
