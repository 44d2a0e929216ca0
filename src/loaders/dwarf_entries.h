// The byte level of DWARF debugging-information entries (versions 2 to
// 5): unit headers, abbreviation tables and attribute values by form. The
// entry walk of dwarf_reader.cpp and the later stages (line programs need
// the unit's DW_AT_stmt_list and bases) read entries through these. Every
// read is bounded by the end the cursor was given.
#pragma once
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace ksx {

// Unit types of DWARF 5 headers (earlier versions: compile).
enum dwarf_unit_type : uint8_t {
    dwut_compile = 1,
    dwut_type = 2,
    dwut_partial = 3,
    dwut_skeleton = 4,
    dwut_split_compile = 5,
    dwut_split_type = 6,
};

struct dwarf_unit_header {
    uint64_t offset = 0;         // of the header
    uint64_t end = 0;            // first byte after the unit
    uint64_t first_entry = 0;    // offset of the first entry
    uint64_t abbrev_offset = 0;
    uint16_t version = 0;
    uint8_t unit_type = dwut_compile;
    uint8_t address_size = 4;
    uint8_t offset_size = 4;     // 8 in 64-bit DWARF
};

enum dwarf_header_result : int {
    dwh_ok,
    dwh_short,        // fewer bytes than a header
    dwh_bad_version,  // not 2 to 5
    dwh_bad_length,   // the unit runs past the section
    dwh_other_unit,   // type, skeleton or split unit: skip it by its length
};

// Reads the unit header at `offset` of .debug_info.
dwarf_header_result dwarf_parse_unit_header(const uint8_t* info, uint64_t size, uint64_t offset, bool big_endian,
                                            dwarf_unit_header& h);

// One attribute of an abbreviation: its name and form.
struct dwarf_attr_form {
    uint32_t name;
    uint32_t form;
    int64_t implicit_const;   // DW_FORM_implicit_const
};

struct dwarf_abbrev {
    uint32_t tag = 0;
    bool children = false;
    bool present = false;
    uint32_t first = 0, count = 0;   // its attributes in the table's list
};

// One parsed abbreviation table: dense codes in a vector, sparse ones in
// a map.
struct dwarf_abbrev_table {
    std::vector<dwarf_abbrev> dense;      // index = code (0 unused)
    std::unordered_map<uint64_t, dwarf_abbrev> sparse;
    std::vector<dwarf_attr_form> attr_forms;
    uint64_t offset = 0;
    uint64_t end = 0;                     // first byte after the table
    bool chained = false;                 // ended by a repeated code
    uint64_t repeated_code = 0;

    const dwarf_abbrev* find(uint64_t code) const;
};

enum dwarf_abbrev_result : int {
    dwa_ok,
    dwa_malformed,   // a number or a list runs past the section
};

// Parses the table at `offset` of .debug_abbrev. A code met twice ends the
// table (the next unit's table follows without its terminating 0).
dwarf_abbrev_result dwarf_parse_abbrevs(const uint8_t* data, uint64_t size, uint64_t offset, dwarf_abbrev_table& t);

// Forms.
enum dwarf_form : uint32_t {
    dwf_addr = 0x01,
    dwf_block2 = 0x03,
    dwf_block4 = 0x04,
    dwf_data2 = 0x05,
    dwf_data4 = 0x06,
    dwf_data8 = 0x07,
    dwf_string = 0x08,
    dwf_block = 0x09,
    dwf_block1 = 0x0a,
    dwf_data1 = 0x0b,
    dwf_flag = 0x0c,
    dwf_sdata = 0x0d,
    dwf_strp = 0x0e,
    dwf_udata = 0x0f,
    dwf_ref_addr = 0x10,
    dwf_ref1 = 0x11,
    dwf_ref2 = 0x12,
    dwf_ref4 = 0x13,
    dwf_ref8 = 0x14,
    dwf_ref_udata = 0x15,
    dwf_indirect = 0x16,
    dwf_sec_offset = 0x17,
    dwf_exprloc = 0x18,
    dwf_flag_present = 0x19,
    dwf_strx = 0x1a,
    dwf_addrx = 0x1b,
    dwf_ref_sup4 = 0x1c,
    dwf_strp_sup = 0x1d,
    dwf_data16 = 0x1e,
    dwf_line_strp = 0x1f,
    dwf_ref_sig8 = 0x20,
    dwf_implicit_const = 0x21,
    dwf_loclistx = 0x22,
    dwf_rnglistx = 0x23,
    dwf_ref_sup8 = 0x24,
    dwf_strx1 = 0x25,
    dwf_strx2 = 0x26,
    dwf_strx3 = 0x27,
    dwf_strx4 = 0x28,
    dwf_addrx1 = 0x29,
    dwf_addrx2 = 0x2a,
    dwf_addrx3 = 0x2b,
    dwf_addrx4 = 0x2c,
    dwf_gnu_addr_index = 0x1f01,
    dwf_gnu_str_index = 0x1f02,
    dwf_gnu_ref_alt = 0x1f20,
    dwf_gnu_strp_alt = 0x1f21,
};

// What a value is, whatever its form.
enum dwarf_value_class : uint8_t {
    dwv_constant,    // data*, sdata, udata, implicit_const, flag (u, s)
    dwv_address,     // addr (u)
    dwv_reference,   // a .debug_info offset (u)
    dwv_block,       // block*, exprloc (block, length)
    dwv_string,      // inline text (text, length)
    dwv_strp,        // offset into .debug_str (u)
    dwv_line_strp,   // offset into .debug_line_str (u)
    dwv_strx,        // index into the unit's string offsets (u)
    dwv_addrx,       // index into the unit's address table (u)
    dwv_sec_offset,  // offset into another section (u)
    dwv_loclistx,    // index into the unit's location-list offsets (u)
    dwv_rnglistx,    // index into the unit's range-list offsets (u)
    dwv_signature,   // ref_sig8: a type unit's type, not read
    dwv_foreign,     // a supplementary or alternate file's reference or string
};

struct dwarf_value {
    uint32_t form = 0;
    uint8_t cls = dwv_constant;
    bool is_signed = false;    // sdata / implicit_const
    uint64_t u = 0;
    const uint8_t* block = nullptr;
    uint64_t length = 0;
    const char* text = nullptr;
};

// Reads entries of one unit: position p, end of the unit.
struct dwarf_entry_cursor {
    const uint8_t* base;       // start of .debug_info
    const uint8_t* p;
    const uint8_t* end;
    const dwarf_unit_header* unit;
    bool big_endian;
    bool ok = true;

    uint64_t offset() const { return uint64_t(p - base); }
    uint64_t fixed(int n);
    uint64_t uleb();
    int64_t sleb();
    // One value of the form (DW_FORM_indirect followed at most 8 times);
    // false (ok cleared) on a form it does not know or a value past the end.
    bool value(uint32_t form, int64_t implicit_const, dwarf_value& v);
};

}  // namespace ksx
