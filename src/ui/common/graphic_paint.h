// Painting of graphic cells: charts, timing diagrams, waveforms and pictures
// that the core sends as cells of a graphic attribute. The bytes of a cell
// are those proto/graphic_cell.h reads (small cells: 12 feature bytes;
// bitmap cells: planes with their tag bytes, or 3-byte pixels); the
// window's format picks the family, the attribute word's graphic mode the
// drawing within it: colour pixels (mode 1), colour planes (2-5) and line
// features per pixel column (6-9).
#pragma once
#include <cstddef>
#include <cstdint>

#include "proto/graphic_cell.h"
#include "ui/common/cell_paint.h"

namespace ksx {

// One decoded cell of a run, drawn `count` times, with its overlay
// character (0 or a blank: none).
struct graphic_cell_ref {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    int count = 1;
    uint8_t overlay = 0;
};

// The drawing mode a cell of the window's format gets: the attribute's
// mode when it belongs to the format's family, else the family's first
// (line features 6, planes 3 or 5 for eight-plane windows, pixels 1).
int graphic_draw_mode(int attribute_mode, const proto::graphic_format& f);

// Paints a run of graphic cells at the painter's position in its current
// attribute and advances x by the run's width.
void graphic_cells_paint(cell_painter& p, const graphic_cell_ref* cells, size_t n, const proto::graphic_format& f);

// Line features: the 12-bit feature word of every pixel column of a small
// cell and the cell's flags, mapped from the decoded bytes by their place
// on the wire (b8, b9 are feature bits 8, 9; b11, read behind header bit
// 7, is feature bit 10; b10, read behind the second header's bit 2, is
// feature bit 11).
struct line_cell {
    uint16_t features[8] = {};
    uint16_t flags = 0;
    uint8_t overlay = 0;
};
line_cell line_cell_of(const uint8_t* b, int width, int mode);

// Planes: the value and flags of every pixel of a plane cell.
struct plane_pixel {
    uint16_t value = 0;
    uint16_t flags = 0;
};
struct plane_cell {
    plane_pixel px[16][8];
    uint8_t overlay = 0;
};
plane_cell plane_cell_of(const uint8_t* bytes, size_t size, uint8_t mask, int width, int height);

}  // namespace ksx
