// The printer stream: the byte code that the core sends in driver packets
// to printer drivers, its writer (one page of window cells per call) and
// the graphic cell encodings of charts and bitmaps with their scaling
// tables. The drivers' side of the same codes (reading text blocks and
// decoding graphic cells) is here too, so writer and readers share one
// definition.
//
// Packet: {u16 length, driver index, stream bytes}; the length counts the
// index and the stream bytes. Every packet is answered; length 0 is success.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

// Stream codes outside a text block.
enum : uint8_t {
    ps_end = 0,           // end of the packet (also the driver start)
    ps_close = 1,         // release the driver's state
    ps_option = 2,        // one configuration line, NUL-ended
    ps_list = 3,          // the driver's type list
    ps_cursor = 4,        // cursor mark: column, line, width, height, kind
    ps_text = 5,          // a text block, to code 4
    ps_page_start = 6,
    ps_page_end = 7,
    ps_doc_start = 8,
    ps_doc_end = 9,
    ps_type = 10,         // type code
    ps_status = 11,
    ps_packet_end = 13,
    ps_packet_more = 14,  // end of a packet inside a text block
    ps_text_more = 15,    // the text block of the previous packet goes on
    ps_raw = 16,          // raw bytes for the output (rest of the packet)
};

// Codes inside a text block.
enum : uint8_t {
    tb_literal = 0,  // the next byte is a character (for 0 to 4)
    tb_attribute = 1,
    tb_newline = 2,
    tb_repeat = 3,   // count, then the character or graphic cell
    tb_end = 4,
};

// The answer of a driver that could not write its output.
constexpr uint16_t print_output_failure = 0xFFFF;
// The room that must be left in a packet before another line or cell.
constexpr size_t print_packet_margin = 1200;
constexpr size_t print_packet_capacity = 16384;

// The 64-byte type record as drivers answer their list request.
constexpr size_t printer_type_size = 64;
struct printer_type_row {
    uint8_t code;
    uint8_t flags;
    uint8_t columns, lines;
    uint8_t graphic[7];  // bytes 4 to 10
    const char* name;
    const char* description;
};
void printer_type_write(std::vector<uint8_t>& out, const printer_type_row& t);
// A header record: '0', two bytes, the title.
void printer_type_header(std::vector<uint8_t>& out, uint8_t a, uint8_t b, const char* title);

// Settings bytes 2 to 9 of a type record.
struct print_type_settings {
    uint8_t columns = 0, lines = 0;
    uint8_t cursor_width = 1, cursor_height = 1;
    uint8_t chart_dots = 0;
    uint8_t bitmap_detail = 0;
    uint8_t bitmap_across = 1;
    uint8_t bitmap_rows = 1;
};

// Scaling tables of the graphic cell writers, rebuilt when the window's
// pixels per cell (n) or pixel rows (a) change, or when a type is applied.
struct print_graphic_scale {
    int n = -1, a = -1;
    print_type_settings type;
    uint32_t pixel_mask[32] = {};
    uint32_t line_table[16][3] = {};
    uint32_t centre = 0;
    uint32_t across[256] = {};
    std::vector<uint8_t> row_step;  // per printer row: 1 when the next window row follows
};
void print_graphic_scale_build(print_graphic_scale& s, const print_type_settings& t, int n, int a);
// The OR of the pixel masks of the set bits of a layer byte.
uint32_t print_graphic_mask(const print_graphic_scale& s, uint8_t layer);

// Options of the chart cell form (the graph windows' settings).
struct print_chart_options {
    int rows = 1;              // the chart's pixel rows per cell
    bool extra_layers = false; // bytes 8-11 are used
    bool second_layer = false; // byte 10 goes into the second flags byte
};
// One chart cell (12 bytes) as written into a text block.
void print_chart_cell(std::vector<uint8_t>& out, const uint8_t* cell, uint8_t attribute,
                      const print_graphic_scale& s, const print_chart_options& o);
// One bitmap cell: planes of `rows` bytes each, selected by bits 0-5 of the
// plane mask, a character byte behind them with bit 7.
void print_bitmap_cell(std::vector<uint8_t>& out, const uint8_t* data, size_t length, uint8_t plane_mask, int rows,
                       const print_graphic_scale& s);

// What the page writer needs of the cells and of the job.
struct print_area {
    const uint32_t* cells = nullptr;  // character bits 0-7, attribute bits 8-15
    int cells_per_line = 0;
    int first_col = 0, last_col = -1, first_line = 0, last_line = -1;
    int start_col = 0;  // the first line starts here
    // The graphic data of the cells (null: graphic cells print as blanks).
    const uint8_t* graphic_data = nullptr;
    int graphic_cell_size = 0;   // 12 for chart cells
    bool bitmap = false;
    uint8_t plane_mask = 0;
    int graphic_px_width = 1, graphic_px_height = 1;
    print_chart_options chart;
    // Cursor mark: line (-1 none), column, size in cells, kind.
    int cursor_line = -1, cursor_col = 0, cursor_width = 1, cursor_height = 1, cursor_kind = 0;
};

// Sends one packet and returns the answer's error code (0 success).
using print_packet_send = uint16_t (*)(const std::vector<uint8_t>& packet, void* context);

struct print_stream_writer {
    uint8_t driver = 0;
    int left_margin = 0, top_margin = 0;
    print_type_settings type;
    print_graphic_scale scale;
    print_packet_send send = nullptr;
    void* context = nullptr;
    // The first error answer of the job (0 none); later answers are not
    // looked at.
    uint16_t error = 0;
    // Working state of one page.
    std::vector<uint8_t> packet;
    int attribute = -1;
    int run_char = -1, run_count = 0;
};

// Writes one page of the area and sends it.
void print_stream_area(print_stream_writer& w, const print_area& a);
// Closes and sends the current packet (final: 13, else 4 14 and the next
// packet continues the text block).
void print_stream_flush(print_stream_writer& w, bool final);

// --- the drivers' side ------------------------------------------------------

// A decoded graphic cell: 24 (or fewer) rows of 32-bit masks for bitmaps,
// and the chart flags with their masks.
struct print_chart_decoded {
    uint32_t layer_mask[12] = {};  // masks by window layer byte (0-11)
    bool has[12] = {};
    int character = 0;
};
struct print_bitmap_decoded {
    uint32_t rows[256] = {};
    int character = 0;
};
// Each reads one cell at p (not past end) and returns the bytes used; 0
// when the cell does not fit (the packet is malformed).
size_t print_chart_decode(const uint8_t* p, const uint8_t* end, bool odd_attribute, print_chart_decoded& out);
size_t print_bitmap_decode(const uint8_t* p, const uint8_t* end, print_bitmap_decoded& out);

}  // namespace ksx
