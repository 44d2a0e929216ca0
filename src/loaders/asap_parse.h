// ASAP2 description files: the tokenizer (words, quoted strings,
// comments), the walker of the nested "/begin" ... "/end" blocks and the
// record parsers of the understood blocks (PROJECT, MODULE,
// CHARACTERISTIC, MEASUREMENT, AXIS_PTS, COMPU_METHOD, COMPU_TAB,
// RECORD_LAYOUT with AXIS_DESCR and IF_DATA inside them), which fill the
// parse database `asap_db`. Other blocks are skipped with their nesting
// checked. asap_symbols.h turns the database into symbols and value
// conversions.
//
// Messages are shown as warnings in the message line with the line
// number: the first error ends the parse; syntax messages and warnings
// count warnings and the parse goes on. Every shown text is also kept in
// the scanner's `messages`.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/softfloat.h"
#include "loaders/asap_containers.h"

namespace ksx {

struct file_handle;

struct asap_data_type {
    std::string name;
    uint32_t size = 0;
};

// factor × raw value + offset, when `linear` is set.
struct asap_linear {
    bool linear = false;
    fp_value factor{};
    fp_value offset{};
};

struct asap_compu_tab {
    std::string name;
    std::string conversion_type;
    std::vector<fp_value> values;   // x0, y0, x1, y1 ...
    asap_linear linear;
};

struct asap_compu_method {
    std::string name;
    std::string conversion_type;
    std::string format;
    std::string unit;
    std::string display;            // format + " " + unit
    std::string tab_ref;            // COMPU_TAB_REF
    asap_compu_tab* tab = nullptr;  // resolved
    fp_value coeffs[6]{};           // a .. f
    bool have_coeffs = false;
    asap_linear linear;
};

struct asap_layout_item {
    std::string kind;               // FNC_VALUES, NO_AXIS_PTS_X ..., AXIS_PTS_X ..., RESERVED
    uint32_t position = 0;
    const asap_data_type* type = nullptr;
};

struct asap_record_layout {
    std::string name;
    item_array<asap_layout_item> items{10, 10};   // index: position - 1
};

struct asap_axis_descr {
    std::string attribute;
    std::string conversion;
    asap_compu_method* method = nullptr;   // resolved
    uint32_t max_axis_points = 0;
    fp_value lower{}, upper{};
    bool read_only = false;
};

enum asap_kind : int { asap_characteristic = 0, asap_measurement = 1, asap_axis_pts = 2 };

struct asap_identifier {
    std::string name;
    int kind = asap_characteristic;
    std::string char_type;
    int64_t address = -1;                  // -1: none given
    std::string deposit;
    std::string conversion;
    const asap_data_type* data_type = nullptr;
    fp_value resolution{}, accuracy{}, max_diff{}, lower_limit{}, upper_limit{};
    uint32_t max_axis_points = 0;
    uint32_t count = 1;
    bool read_only = false;
    item_list<std::unique_ptr<asap_axis_descr>> axes;
    asap_compu_method* method = nullptr;   // resolved
    asap_record_layout* layout = nullptr;  // resolved
};

struct asap_db {
    name_map<std::unique_ptr<asap_identifier>> identifiers;
    name_map<std::unique_ptr<asap_compu_method>> compu_methods;
    name_map<std::unique_ptr<asap_compu_tab>> compu_tabs;
    name_map<asap_data_type> data_types;
    name_map<std::unique_ptr<asap_record_layout>> record_layouts;
    std::string module_name, project_name;
    std::string version_major, version_minor;
};

// The progress display and user-break check, called every 100 lines with
// the file position; false stops the parse ("interrupted").
using asap_progress_fn = bool (*)(void* user, uint64_t position);

struct asap_scanner {
    file_handle* file = nullptr;
    std::string line;                 // the current line
    size_t pos = 0;
    bool in_comment = false;
    std::string token;
    std::string tag;
    value_stack<std::string> tags;    // open blocks
    bool begin_seen = false, end_seen = false, error = false, eof = false;
    bool held = false;                // the last "/begin" or "/end" is read again
    int line_number = 0;
    int warnings = 0;
    asap_progress_fn progress = nullptr;
    void* progress_user = nullptr;
    std::vector<std::string> messages;   // the texts shown
    bool show = true;                    // show them in the message line
};

inline constexpr size_t asap_line_max = 50000;

std::unique_ptr<asap_db> asap_db_create();
// Parses the open file into the database. The error flag and the warning
// count come back in the scanner.
void asap_parse(asap_db& db, asap_scanner& sc);
void asap_db_destroy(std::unique_ptr<asap_db>& db);

// The scanner operations of the record parsers.
int asap_next_word(asap_scanner& sc);
void asap_enter_block(asap_scanner& sc);
void asap_close_block(asap_scanner& sc);
void asap_skip_block(asap_scanner& sc);
int asap_next_block(asap_scanner& sc);
void asap_error(asap_scanner& sc, const char* text);
void asap_syntax(asap_scanner& sc, const char* text);
void asap_warning(asap_scanner& sc, const std::string& text);

// Linear relations, computed when a COMPU_METHOD or COMPU_TAB ends.
asap_linear asap_method_linear(const asap_compu_method& m);
asap_linear asap_tab_linear(const asap_compu_tab& t);

}  // namespace ksx
