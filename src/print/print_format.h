// Host-side formatters of printouts: plain ASCII, enhanced ASCII, CSV,
// WordStar and PostScript. Each takes a rectangle of window cells (the
// character in bits 0-7, the attribute in bits 8-15; attributes 0xF0 and
// above are graphic cells) and writes through the job's output.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "print/print_stream.h"

namespace ksx {

// Type codes of the host-formatted types and their classes.
enum : uint8_t {
    ptc_ascii = 'A',
    ptc_ascii_paged = 'B',
    ptc_ascii_enhanced = 'C',
    ptc_csv = 'D',
    ptc_wordstar = 0x21,
    ptc_wordstar_special = 0x22,
    ptc_letter_class = 0x40,
    ptc_wordstar_class = 0x20,
    ptc_postscript_class = 0x80,
};
// Type flag bit 1: a PostScript type with proportional text.
constexpr uint8_t type_flag_proportional = 0x02;
constexpr uint8_t type_flag_dialog = 0x80;

// Where formatted bytes go (the job's output buffer).
struct print_output {
    void (*bytes)(const char* data, size_t n, void* context) = nullptr;
    void* context = nullptr;
    std::string line_end = "\n";
};

struct print_format_job {
    print_output out;
    uint8_t type_code = ptc_ascii_enhanced;
    uint8_t type_flags = 0;
    bool packed = true, paging = false;
    int width = 250, length = 50;
    int left_margin = 0, top_margin = 0;
    bool latch = false;       // the job failed: nothing is formatted
    bool hex_window = false;  // the window shows hexadecimal numbers (CSV)
    // PostScript document state.
    int ps_pages = 0, ps_line_count = 0, ps_column = 0;
    bool ps_position_pending = false, ps_string_open = false;
    int ps_style = 0;
    bool ps_proportional = false;
    std::string ps_overlay;  // one character per column, ' ' free
    std::string ps_last_graphic;
    int ps_last_graphic_column = -1;
    int ps_chart_dots = 8;
    print_graphic_scale scale;
};

struct print_cells {
    const uint32_t* cells = nullptr;
    int cells_per_line = 0;
    int first_col = 0, last_col = -1, first_line = 0, last_line = -1;
    int start_col = 0;
    // Chart and bitmap data of graphic cells (null: graphic cells are drawn
    // empty).
    const uint8_t* graphic_data = nullptr;
    int graphic_cell_size = 0;
    bool bitmap = false;
    uint8_t plane_mask = 0;
    int graphic_px_width = 8, graphic_px_height = 16;
    int chart_rows = 1;
};

// One line with the host's line end (at most 264 characters of it).
void print_out_line(print_format_job& j, const std::string& text);
void print_out_bytes(print_format_job& j, const void* data, size_t n);

void fmt_ascii_area(print_format_job& j, const print_cells& c);
void fmt_ascii_enhanced_area(print_format_job& j, const print_cells& c);
void fmt_csv_area(print_format_job& j, const print_cells& c);
void fmt_wordstar_area(print_format_job& j, const print_cells& c);
void ps_area(print_format_job& j, const print_cells& c);
// Dispatches by the job's type code (host-formatted types only).
void print_format_area(print_format_job& j, const print_cells& c);

// The PostScript document: start (the prolog's bytes copied in front) and
// end (the trailer with the page count).
void ps_document_start(print_format_job& j, const std::string& prolog);
void ps_document_end(print_format_job& j);

// The attribute class word of the ASCII formatters.
uint16_t ascii_attribute_class(uint8_t attribute);

}  // namespace ksx
