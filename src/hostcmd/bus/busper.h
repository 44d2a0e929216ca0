// The bus register description language ("diag.per") and its compiled
// form: groups of bus bytes read in one access, register lines with a name
// and a hexadecimal value, bit fields with named values, texts, buttons
// and collapsible trees, laid out as display lines of elements.
//
// The language is line-oriented: a line is blank, a comment (";" or "//")
// or one statement read with the argument scanner; errors are raised by
// message key at the failing argument.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hostcmd/bus/bus.h"

namespace ksx {

enum busper_kind : int {
    bpk_value = 0,    // value field of a register line or HEXFLD
    bpk_bit = 1,      // bit field
    bpk_in = 2,       // IN field (" BUSGET ")
    bpk_hexmask = 3,  // HEXMASK field
    bpk_tree = 4,     // tree header
    bpk_title = 5,    // group title
    bpk_button = 6,
    bpk_text = 7,     // register name, label or plain text
};

enum busper_order : int { bpo_default = 0, bpo_le = 1, bpo_be = 2 };

struct busper_base {
    std::string text;
    zembal_address address;
};

struct busper_group {
    uint32_t start = 0;
    uint32_t cycle = 0;       // the cycle code, or the base index when base_ref
    bool base_ref = false;
    uint32_t length = 0;
    int width = 1;            // access width in bytes
    bool write_only = false, read_only = false;
    int byte_order = bpo_default;
    bool out = false;
    int out_width = 1;
    bool out_two = false;     // the data list held more than one item
    uint32_t out_offset = 0, out_cycle = 0;
    bool out_base_ref = false;
    std::vector<uint8_t> out_data;  // at most 16 bytes
    std::string title;
};

struct busper_element {
    int kind = bpk_text;
    int line = 0;     // display line
    int column = 0;
    int width = 0;    // columns
    int group = -1;
    uint32_t offset = 0;  // byte offset in the group
    int access = 1;       // bytes: 1, 2, 3 or 4
    bool hidden = false;  // HIDE: "XX" instead of the value
    int lo = 0, hi = 0;   // bits of a bit field or HEXMASK
    int slot = 0;         // width of one value name
    std::vector<std::string> names;
    uint32_t mult = 1, add = 0;
    std::string text, hint, command;
};

struct busper_line {
    int tree_header = -1;  // element index of a tree header on this line
    bool closed = false;   // a tree header that is closed
    int tree_lines = 0;    // lines that belong to the tree
    int depth = 0;         // trees around the line
};

struct bus_register_description {
    std::vector<busper_base> bases;
    std::vector<busper_group> groups;
    std::vector<busper_line> lines;
    std::vector<busper_element> elements;
    int width = 0;  // widest column used + 1
};

// Compiles a whole source: the description, or a raise at the failing line
// (placed with prog_scan_line, so the loader reports file and line).
std::unique_ptr<bus_register_description> bus_description_compile(const std::string& source);
// Checks one line in the syntax-only pass (as while editing).
void bus_description_check_line(const std::string& line);

// The group's start address as the window reads it (a reference to base 0
// resolved).
zembal_address busper_group_address(const bus_register_description& d, const busper_group& g);
// The value of a field from the group's bytes.
uint32_t busper_field_value(const busper_element& e, const busper_group& g, const uint8_t* bytes);
// The text a field shows for the group's bytes.
std::string busper_field_text(const busper_element& e, const busper_group& g, const uint8_t* bytes);
// The BUSSET command that writes value v into a bit field (increment: v is
// added to the field's current value).
std::string busper_bitfield_command(const bus_register_description& d, const busper_element& e, uint32_t v,
                                    bool increment);
// The byte-order text of commands: "%LE ", "%BE " or "".
const char* busper_order_text(int order);

// Trees: opening or closing one header; all.
void busper_tree_set(bus_register_description& d, int line, bool closed);
void busper_trees_all(bus_register_description& d, bool closed);
// Whether a display line is hidden by a closed tree around it.
bool busper_line_hidden(const bus_register_description& d, int line);

}  // namespace ksx
