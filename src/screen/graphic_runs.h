// Graphic cells of the content stream: the two cell encoders and the two
// families of run encoders that graphic windows put into the four graphic
// callback words of their record (win_open installs them: flag 0x40 the
// small-cell family, flag 0x20 alone the bitmap family).
//
// The line encoder (core/screen_content) hands every run of equal graphic
// cell values to word 1 (`draw_graphic_full`: every cell is encoded) or, when
// only the character's top bit or the field number of the cell value
// changed, to word 0 (`draw_graphic_partial`: only the cells whose graphic
// data changed, each run of them placed by a position message). So a window
// that changed a cell's graphic data flips the top bit of the cell's
// character (win_graphic_touch) to have it sent.
//
// Equal neighbouring cells of one call become one encoded cell behind a
// repeat header {3, count}; the packet is flushed (message 31 continued)
// whenever 1,200 bytes or fewer of it remain, after any encoded cell.
#pragma once
#include <cstddef>
#include <cstdint>

#include "screen/window.h"

namespace ksx {

// Cell encoders: write one cell at the packet's position (which they mark
// as the place of the last encoded cell).
void scr_encode_small_cell(const uint8_t* cell, window_record* w);
void scr_encode_bitmap_cell(const uint8_t* cell, uint8_t plane_mask, window_record* w);

// The small-cell family (12-byte cells).
void scr_small_run_partial(int first, int last, int line, window_cell cell, uint8_t* cur, uint8_t* prev, int cstride,
                           int pstride, window_record* w);
void scr_small_run_full(int first, int last, int line, window_cell cell, uint8_t* cur, uint8_t* prev, int cstride,
                        int pstride, window_record* w);
void scr_small_run_vertical(int first, int last, int line, window_cell cell, uint8_t* cur, uint8_t* prev,
                            int cstride, int pstride, int length, window_record* w);
void scr_small_run_print(int first, int last, int line, window_cell cell, const uint8_t* cur, int stride,
                         window_record* w);
// The bitmap family (cells of the length the strides give).
void scr_bitmap_run_partial(int first, int last, int line, window_cell cell, uint8_t* cur, uint8_t* prev, int cstride,
                            int pstride, window_record* w);
void scr_bitmap_run_full(int first, int last, int line, window_cell cell, uint8_t* cur, uint8_t* prev, int cstride,
                         int pstride, window_record* w);
void scr_bitmap_run_vertical(int first, int last, int line, window_cell cell, uint8_t* cur, uint8_t* prev,
                             int cstride, int pstride, int length, window_record* w);
void scr_bitmap_run_print(int first, int last, int line, window_cell cell, const uint8_t* cur, int stride,
                          window_record* w);

// Installs the family that fits the window's open flags (nothing for a
// window without graphic cells).
void win_graphic_install(window_record* w);

// Flips the top bit of the character of every graphic cell of the window
// and marks its cells changed: the next update sends the cells whose
// graphic data changed (word 0).
void win_graphic_touch(window_record* w);

// The print formatters' side of word 3: they install their own encoders,
// run closing and packet flush; by default word 3 writes what the screen
// side would get into the current packet.
struct graphic_print_hooks {
    void (*encode_small)(const uint8_t* cell, window_record* w, uint16_t attribute_word);
    void (*encode_bitmap)(const uint8_t* cell, uint8_t plane_mask, window_record* w);
    void (*close_repeat_run)();
    void (*packet_flush)(int kind);
};
graphic_print_hooks& graphic_print();
void graphic_print_reset();

}  // namespace ksx
