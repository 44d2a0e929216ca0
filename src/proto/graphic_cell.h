// Graphic cells inside a content stream (messages 31): the one definition of
// their two encodings, with a writer the core's encoders use and a reader the
// screen side uses.
//
// A cell whose attribute byte is 0xF0 or more is a graphic cell. Its
// picture lives in the window's graphic data, one block of bytes per cell;
// the stream carries the block in one of two encodings, chosen by the
// window's kind:
//
//  - Small cells (windows opened with flag 0x40): 12 bytes b0..b11, each a
//    byte of one feature bit for the cell's pixel columns (byte r is pixel
//    row r of a chart's bitmap). Encoded as one flag byte that announces the
//    bytes that follow (graphic mode 0 of old screen sides: one byte alone).
//  - Bitmap cells (flag 0x20): planes of 16 row bytes and 12 tag bytes
//    t0..t11 behind the last plane, or (plane mask 0) 3-byte pixels. The
//    window's graphic code is the plane mask: 0 pixels, bit 0x40 eight
//    planes, else planes in bits 0-3. Encoded as a header byte (planes and
//    extras present), per plane a list of row groups ended by 240, then the
//    extras.
//
// In a graphic attribute, code 3 of the stream is {3, n} followed by one
// encoded cell that stands for n equal cells; codes 0, 1, 2 and 4 keep
// their meaning. The first byte of an encoded cell is never 0-4: a flag byte
// has bit 3 or one of bits 4-7 set, and a bitmap header of 4 or less gets
// an empty plane 3 (its list is the end mark 240 alone, its bit 3 set).
//
// Wire: a reader learns which encoding a window uses from message 30: flag
// 0x40 small cells, else flag 0x20 bitmap cells whose plane mask is the third
// flag byte (the core sends the window's graphic code there for bitmap
// windows).
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/packet.h"

namespace ksx::proto {

constexpr size_t small_cell_size = 12;
constexpr size_t plane_size = 16;     // bytes of one plane: one per pixel row
constexpr size_t tag_count = 12;      // tag bytes t0..t11 behind the last plane
constexpr uint8_t plane_end = 240;    // ends a plane's row list
constexpr uint8_t plane_mask_eight = 0x40;
constexpr uint8_t bitmap_pixel_header = 64;
constexpr int cell_max_rows = 16;
constexpr size_t graphic_cell_max = 8 * 16 * 3;  // the largest cell: 3-byte pixels

// How a window's graphic cells are encoded (none: a text window, whose
// cells are all characters).
enum class graphic_kind : uint8_t { none, small, bitmap };
struct graphic_format {
    graphic_kind kind = graphic_kind::none;
    uint8_t mask = 0;  // bitmap: the plane mask (graphic code)
};
// The format of a window from its open flags (low 16 bits) and third flag
// byte as message 30 carries them.
graphic_format graphic_format_of(uint16_t flags, uint8_t third_flag_byte);
// Bytes of one cell in the window's graphic data.
size_t graphic_cell_bytes(const graphic_format& f);
// Bitmap cells: bytes of a cell with that plane mask (0: 3-byte pixels of
// an 8 × 16 cell; 0x40: eight planes; else planes 0-3 up to the highest bit
// of the mask, then the 12 tag bytes).
size_t bitmap_cell_bytes(uint8_t mask);
// Offset of the tag bytes of a plane-form cell.
size_t bitmap_tag_offset(uint8_t mask);

// Small cells. `version` is the screen side's; `one_byte` is graphic mode 0.
// Plain form up to version 48 or when b8..b11 are 0 (b5, b8 and b9 travel
// OR-ed together), else the extended form; b10 only from version 52.
void small_cell_write(packet_writer& w, const uint8_t* cell, int version, bool one_byte);
// Reads one flag-byte encoded cell into 12 bytes; false when it runs past
// the end. Wire: the bytes land by their place on the wire, not by the
// painter's feature numbers. In the extended form (flag bit 3 clear) the
// bytes behind flag bits 5, 6, 7 go to b8, b9, b11 and the one behind bit 2
// of the second flag byte to b10; the line-feature painter takes b8, b9,
// b11, b10 as its feature bits 8, 9, 10, 11 (ui/common/graphic_paint).
bool small_cell_read(packet_reader& r, uint8_t* cell);

// Bitmap cells. `size` is the cell's length, `rows` its pixel height (at
// most 16 row bytes a plane are sent), `pixels` the number of 3-byte pixels
// in the pixel form (bounded by size / 3). Below version 56 a plane cell is
// sent without its tag bytes; without bit 0x40 its tag bytes t2..t6 are then
// folded into the rows of plane 0 (columns shown in every row).
void bitmap_cell_write(packet_writer& w, const uint8_t* cell, size_t size, uint8_t mask, int version, int rows,
                       int pixels);
// Reads one cell into `cell` (size bytes, zeroed first); false when the
// encoding runs past the end or writes outside the cell.
bool bitmap_cell_read(packet_reader& r, uint8_t mask, uint8_t* cell, size_t size);

}  // namespace ksx::proto
