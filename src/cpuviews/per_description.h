// Peripheral description files (.per): the compiled form of a description
// and its compiler. A description lays out a window: groups of registers
// read from target memory, lines with a register name and its value, bit
// fields with named values, texts, buttons and collapsible trees, plus
// conditions decided when the window is drawn.
//
// The compiler is a pure function of the text and a small service record
// (expressions beyond plain literals, the target's byte order, SIF
// conditions); errors are thrown as `per_parse_error` with the message key
// and the place, which the PER commands turn into the interpreter's error.
// A compiled description is one value owned by whoever holds it and freed
// as a whole.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ksx {

// --- items ---------------------------------------------------------------------------
// Low byte of an item's kind, then the visibility flags of its high byte.
inline constexpr uint16_t pik_end = 0x00;    // ends the list (only with no flags)
inline constexpr uint16_t pik_tree = 0x00;   // with pif_tree
inline constexpr uint16_t pik_title = 0x01;  // title of a group, or a plain text line
inline constexpr uint16_t pik_group = 0x03;
inline constexpr uint16_t pif_visible = 0x100;
inline constexpr uint16_t pif_tree = 0x200;
inline constexpr uint16_t pif_hidden_condition = 0x400;
inline constexpr uint16_t pif_hidden_tree = 0x800;
inline constexpr uint16_t per_kind_low(uint16_t k) { return k & 0xFF; }

// One entry of the item list: a group, a group's title, or a tree.
struct per_item {
    uint16_t kind = pik_end;
    int16_t end_column = -1;  // items take whole lines
    int16_t indent = 0;       // two columns per tree level
    int32_t last_line = -1;   // lines of the whole layout: more than 16 bits hold
    int32_t first_line = 0;
    uint32_t address = 0;     // group: address offset; tree: items inside
    int first_field = -1;     // group: index into the field list, -1 none
    std::string text;         // title or tree text
    uint32_t size = 0;        // group: bytes; tree: closed flag
    int group = -1;           // index of the per_group (groups and their titles)
    int help = -1;            // index of the help record, -1 none
};

// --- groups and access sequences -----------------------------------------------------
enum per_step_kind : uint8_t { pst_set = 1, pst_getx = 2, pst_setx = 3, pst_constx = 4 };

// Largest data list of OUT, SAVEOUT and a sequence step.
inline constexpr int per_data_max = 16;
// Largest group.
inline constexpr uint32_t per_group_max = 4096;

struct per_sequence_step {
    uint32_t offset = 0, access_class = 0;  // CONSTX: low byte of offset is the buffer offset
    uint32_t length = 0;
    int width = 1;
    per_step_kind kind = pst_set;
    uint8_t data[per_data_max] = {};        // GETX/SETX: data[0] is the buffer offset
};

// Class words below this value name a BASE record, not an access class.
inline constexpr uint32_t per_base_class_limit = 0x10000;
// The run-time access bit of an access class word.
inline constexpr uint32_t per_runtime_class_bit = 0x80000000u;
// The class word of a sequence group's buffer address.
inline constexpr uint32_t per_sequence_class = 0x21000000u;

enum per_out_mode : uint8_t { pom_saveout = 1, pom_two_elements = 2 };

struct per_group {
    uint32_t offset = 0, access_class = 0;
    int condition = -1, if_number = 0;
    uint32_t size = 0;
    int munging = 0, head = 0, tail = 0, misalign = 0;
    int element_width = 1;
    bool write_only = false, read_only = false, hidden = false, shadow = false, single_address = false;
    bool sequence = false;
    int byte_order = 0;  // 0 the target's, 1 little, 2 big
    int mark_state = 1;  // 1 before the first read, 2 afterwards (per window)
    std::vector<uint8_t> event_mask;  // empty, or one byte per data byte
    int next_alternative = -1;        // item index of the next group of the same IF
    // OUT / SAVEOUT.
    bool out_used = false;
    uint8_t out_mode = 0;
    int out_width = 1;
    uint32_t out_offset = 0, out_class = 0;
    uint8_t out_data[per_data_max] = {}, out_mask[per_data_max] = {};
    // WSGROUP.
    uint32_t shadow_offset = 0, shadow_class = 0;
    std::vector<per_sequence_step> read_sequence, write_sequence;
};

// --- fields ----------------------------------------------------------------------------
enum per_field_kind : uint16_t { pfk_end = 0, pfk_text = 0x101, pfk_value = 0x102 };

// How a cell is drawn (its draw operation).
enum per_cell_op : uint8_t {
    pco_text,      // a name or plain text
    pco_value,     // LINE / HEXFLD value
    pco_hidden,    // HIDE value
    pco_bits,      // BIT / BITFLD / EVENTFLD / SETCLRFLD
    pco_hexmask,
    pco_ascii,
    pco_in,
    pco_button,
};

// Click kinds handed to the window.
enum per_click_kind : int {
    pck_value = 0,
    pck_bitfield = 1,
    pck_in = 2,
    pck_hexmask = 3,
    pck_tree = 4,
    pck_help = 5,
    pck_button = 6,
    pck_none = -1,
};

// Width codes of LINE, HIDE and HEXFLD values.
enum per_width_code : uint8_t { pwc_byte = 0, pwc_word = 1, pwc_long = 2, pwc_tbyte = 3, pwc_quad = 4 };
int per_width_bytes(int code);
int per_width_digits(int code);

inline constexpr uint32_t per_bitfield_flag = 0x800000;

struct per_bit_descriptor {
    std::vector<std::string> values;  // blank-padded to value_width
    std::string name;
    uint64_t multiplier = 1, addend = 0;
    uint32_t data_offset = 0, set_offset = 0, clear_offset = 0;
    int segments = 1;
    int low[4] = {}, high[4] = {};
    int set_low = 0, clear_low = 0;
    int value_width = 0, spare = 0;
    int width_code = pwc_byte;   // width of the data word the field lies in
    int digits = 2;              // HEXMASK: digits shown
    bool setclr = false, event = false;
};

struct per_field {
    uint16_t kind = pfk_end;
    int16_t end_column = 0, start_column = 0;
    int32_t line = 0;            // from the group's first line
    per_cell_op op = pco_text;
    int click = pck_none;
    int width_code = pwc_byte;   // value cells
    bool hide = false;
    uint32_t data = 0;           // bits 0-15 offset; bit fields: low bit 16-22, flag, high bit 24-31
    int offset = 0;              // the byte offset (-1: a TEXTLINE's line)
    std::string text;            // text cell, IN text, button label
    int descriptor = -1;         // bit field / HEXMASK
    std::string extra;           // data-access text, IN width option, button command
    std::string comment;
    int group_item = -1;         // the item of the group the field belongs to
};

// --- bases, conditions and help --------------------------------------------------------
enum per_base_kind : int { pbk_fixed = 0, pbk_variable = 1, pbk_condition = 1, pbk_else = 2 };

struct per_base {
    int kind = 0;              // BASE: the expression's variable flag; 1 IF/ELIF, 2 ELSE
    bool condition = false;    // an IF/ELIF/ELSE record, not a BASE
    int due = 0;
    std::string text;
    uint64_t offset = 0;       // address, or a condition's result
    uint32_t access_class = 0;
    bool failed = false;       // the condition gave no value (its error was shown)
};

struct per_help {
    int kind = 1;  // 0 ONLINE, 1 WINHELP
    std::string topic;
};

// --- the description -------------------------------------------------------------------
struct per_description {
    std::vector<per_item> items;    // ended by a kind-0 entry
    std::vector<per_field> fields;  // groups' fields, each run ended by a kind-0 entry
    std::vector<per_base> bases;
    std::vector<per_group> groups;
    std::vector<per_bit_descriptor> descriptors;
    std::vector<per_help> helps;
    int line_count = 0;
    int full_line_count = 0;
    int width = 0;
    bool runtime = false;
    bool has_version = false;
    std::string version;
    std::string file_name;
};

// --- compiling ---------------------------------------------------------------------------
// An error of the language: the message key, the line (from 1) and the
// column (from 0) of the failing element.
struct per_parse_error {
    const char* key;
    int line;
    int column;
};

// What the compiler asks of the system.
struct per_parse_services {
    // Evaluates an expression that is not a plain literal. kind 0: an
    // address (result offset and class; class 0 when the text named none),
    // 1: an integer, 2: a boolean. False when it does not give one.
    bool (*evaluate)(void* context, const std::string& text, int kind, uint64_t* value, uint32_t* access_class,
                     bool* variable);
    void* context;
    // The SYStem options LittleEnd and PPCLittleEnd.
    bool little_end;
    bool ppc_little_end;
};
// Literals only: anything else is a syntax error; the target is big endian.
bool per_literals_only(void* context, const std::string& text, int kind, uint64_t* value, uint32_t* access_class,
                       bool* variable);
inline constexpr per_parse_services per_default_parse_services{per_literals_only, nullptr, false, false};

// The passes.
enum per_pass : int { per_pass_check = 0, per_pass_count = 1, per_pass_fill = 2 };

// Compiles a whole text; throws per_parse_error.
std::unique_ptr<per_description> per_parse(const std::string& text, const per_parse_services& services);
// The editor's syntax check (pass 0) of one line; throws per_parse_error.
void per_check_line(const std::string& line, const per_parse_services& services);

// The statement keywords in table order (the editor's table and help).
struct per_keyword {
    const char* name;
    const char* help;
};
extern const per_keyword per_keyword_table[];
extern const int per_keyword_count;

// --- layout helpers shared with the window --------------------------------------------------
// The data-access text of a width code and byte order ("d.w.le").
const char* per_access_text(int width_code, int byte_order);
// A field value of `bytes` bytes at `p` in byte order `little`.
uint64_t per_value_at(const uint8_t* p, int bytes, bool little);
// The value of a bit field from its data word.
uint64_t per_bits_extract(const per_bit_descriptor& b, uint64_t word);
// The data word with the value distributed over the segments (first
// segment least significant).
uint64_t per_bits_insert(const per_bit_descriptor& b, uint64_t word, uint64_t value);
// The mask of all segments.
uint64_t per_bits_mask(const per_bit_descriptor& b);
// HEXMASK's shown value.
uint64_t per_hexmask_value(const per_bit_descriptor& b, uint64_t word);
// Munges a field offset of width code c in group g.
int per_munge_offset(const per_group& g, int offset, int width_code);

}  // namespace ksx
