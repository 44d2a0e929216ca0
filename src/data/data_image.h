// Data.IMAGE: a block of target memory shown as a picture (a frame buffer,
// a camera image, a bitmap of the target program). The window reads the
// memory row by row in slices of about 100 ms, converts every pixel of the
// chosen format into its graphic cells (bit planes drawn through the
// window's colour table, or 3-byte pixels) and repaints itself from the top
// whenever it is updated. JPEG streams in target memory are decoded by the
// JPEG adapter (data/jpeg_reader.h).
//
// Cells: a plane cell holds one byte per pixel row, bit (W - 1 - x) for
// pixel column x, planes 16 bytes apart; a pixel cell holds per pixel row
// W pixels of three bytes blue, green, red. W × H is the window's graphic
// cell size.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/command_table.h"
#include "expr/expr_result.h"
#include "screen/window.h"

namespace ksx {

struct data_state;
struct debugger_state;

// Pixel formats (the codes the window keeps).
enum image_format : uint32_t {
    imf_mono = 0,        // 1 bit, 8 pixels a byte, most significant bit first
    imf_rgb111 = 1,      // 1 byte, bits 0-2 to planes 0-2
    imf_cga = 2,         // 4 bits, 2 pixels a byte, the first in the high nibble
    imf_palette = 3,     // 1 byte, a palette index
    imf_rgb888 = 4,      // R, G, B
    imf_rgb888le = 5,    // B, G, R
    imf_rgbx888 = 6,     // R, G, B, unused
    imf_rgbx888le = 7,   // B, G, R, unused
    imf_yuv422 = 8,      // planar Y, U, V; chroma width / 2 a row
    imf_yuv420 = 9,      // as YUV422, one chroma row per two picture rows
    imf_yuv422p = 10,    // packed Y0, U, Y1, V
    imf_yuv422ps = 11,   // packed U, Y0, V, Y1
    imf_rgb555 = 12,     // 16 bits, first byte high: blue 0-4, green 5-9, red 10-14
    imf_rgb555le = 13,   // the same, first byte low
    imf_rgb565 = 14,     // 16 bits, first byte high: blue 0-4, green 5-10, red 11-15
    imf_rgb565le = 15,   // the same, first byte low
    imf_yuv422w = 16,    // Y plane, then one plane of U, V pairs (width bytes a row)
    imf_yuv422ws = 17,   // as YUV422W with V, U pairs
    imf_jpeg = 18,       // a JPEG stream
    imf_count = 19,
};

// How the source of a format is laid out and what cells it fills.
enum class image_cells : uint8_t { planes, pixels };
struct image_format_info {
    uint32_t open_flags;  // win_open flags (the cell kind)
    image_cells cells;
    uint8_t planes;       // plane formats: planes per pixel
    // Row bytes = (width × num + add) / den: the luma plane for planar YUV.
    uint8_t num, den, add;
};
extern const image_format_info image_formats[imf_count];

// Bytes of one picture row of the format (the luma row for planar YUV).
uint32_t image_row_bytes(uint32_t format, uint32_t width);
// Picture rows read at once for a row pitch (bytes from row to row), the
// row bytes and the cell height: as many as fit 4,096 bytes, whole cell
// lines or a divisor of one; 1 for wide rows.
uint32_t image_rows_per_read(uint32_t pitch, uint32_t row_bytes, uint32_t cell_height);

// One YUV pixel (ITU-R BT.601, video-range luma) as red, green, blue.
void image_yuv_to_rgb(int y, int u, int v, uint8_t rgb[3]);
// A 16-bit RGB555 or RGB565 word as red, green, blue.
void image_rgb16_to_rgb(uint32_t word, bool green6, uint8_t rgb[3]);
// A palette entry read from the target (kind 1: 6-bit colour byte, 2:
// 16-bit 4-4-4 word, 4: 32-bit 8-8-8 word; `value` in target order already
// combined) as red, green, blue.
void image_palette_entry(uint32_t kind, uint32_t value, uint8_t rgb[3]);

// The Data.IMAGE command: address width height [/option ...].
void data_image_command(data_state& st, const cmd_call& call);

// The window's draw (its kind is known by it).
int image_draw(window_record* w);

}  // namespace ksx
