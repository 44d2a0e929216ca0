/*
 * Shows a block of target memory as a picture in a window, as bit planes drawn through a colour
 * table or as ready colour pixels. data_image_command reads address, size and options into an
 * image_request, opens the window, builds an image_window_state in the record's private memory and
 * sets the hooks. image_draw then refreshes a target palette, works out the visible cells and
 * calls the raw or the JPEG renderer, which turn source rows into graphic cells. A long render
 * stops at a cell line after a time slice; the state keeps the line to go on from, and zero there
 * means the top.
 */
#include "data/data_image.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "core/timing.h"
#include "data/data_state.h"
#include "data/jpeg_reader.h"
#include "data/range_access.h"
#include "debug/argument_reader.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/target_memory.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "screen/win_output.h"
#include "screen/window_refresh.h"

namespace ksx {

namespace {

constexpr uint32_t dimension_max = 2048;
constexpr uint32_t palette_values = 768;
// Milliseconds one pass may render. The clock is looked at only between cell lines, so a slow
// target read can overrun it.
constexpr uint32_t slice_ms = 100;
constexpr uint32_t read_block = 4096;     // rows are read in blocks up to this size
constexpr uint32_t buffer_size = 8192;    // the largest read: one RGBX888 row of 2,048 pixels
constexpr int plane_stride = 16;          // bytes from one plane of a cell to the next
constexpr int pixel_cell_bytes = 384;     // 8 × 16 pixels of 3 bytes

// Window open flags of the two cell kinds and their plane counts.
constexpr uint32_t open_base = wo_reuse | wo_graphic_big | wo_fit_scroll_bars;
constexpr uint32_t open_mono = open_base;                    // plane 0
constexpr uint32_t open_rgb111 = open_base | wo_graphic_60;  // planes 0-2
constexpr uint32_t open_cga = open_base | wo_graphic_76;     // planes 0-3
constexpr uint32_t open_palette = open_base | wo_graphic_128;  // eight planes
constexpr uint32_t open_pixels = open_base | wo_graphic_384;  // 3-byte pixels

// Cell attributes: plane cells are drawn through the window's colour table
// (the screen side's eight-plane mode of attribute 0xFE), pixel cells as
// colour pixels (0xFC). The character's top bit flips at every completed
// render, so that the screen update sends the cells whose data changed.
constexpr window_cell attr_planes = 0xFE00;
constexpr window_cell attr_pixels = 0xFC00;
constexpr window_cell attr_flip = 0x80;

}  // namespace

// Picked by format code, so the order of the rows must match the imf_ values. The last three
// numbers are the multiplier, divisor and rounding term that image_row_bytes uses.
const image_format_info image_formats[imf_count] = {
    {open_mono, image_cells::planes, 1, 1, 8, 7},      // MONO
    {open_rgb111, image_cells::planes, 3, 1, 1, 0},    // RGB111
    {open_cga, image_cells::planes, 4, 1, 2, 1},       // CGA
    {open_palette, image_cells::planes, 8, 1, 1, 0},   // palette formats
    {open_pixels, image_cells::pixels, 0, 3, 1, 0},    // RGB888
    {open_pixels, image_cells::pixels, 0, 3, 1, 0},    // RGB888LE
    {open_pixels, image_cells::pixels, 0, 4, 1, 0},    // RGBX888
    {open_pixels, image_cells::pixels, 0, 4, 1, 0},    // RGBX888LE
    {open_pixels, image_cells::pixels, 0, 1, 1, 0},    // YUV422 (the Y plane)
    {open_pixels, image_cells::pixels, 0, 1, 1, 0},    // YUV420 (the Y plane)
    {open_pixels, image_cells::pixels, 0, 2, 1, 0},    // YUV422P
    {open_pixels, image_cells::pixels, 0, 2, 1, 0},    // YUV422PS
    {open_pixels, image_cells::pixels, 0, 2, 1, 0},    // RGB555
    {open_pixels, image_cells::pixels, 0, 2, 1, 0},    // RGB555LE
    {open_pixels, image_cells::pixels, 0, 2, 1, 0},    // RGB565
    {open_pixels, image_cells::pixels, 0, 2, 1, 0},    // RGB565LE
    {open_pixels, image_cells::pixels, 0, 1, 1, 0},    // YUV422W (the Y plane)
    {open_pixels, image_cells::pixels, 0, 1, 1, 0},    // YUV422WS (the Y plane)
    {open_pixels, image_cells::pixels, 0, 3, 1, 0},    // JPEG (decoded rows)
};

// Bytes of one packed row, rounded up where pixels share a byte: 13 MONO pixels give (13 + 7) / 8
// = 2, 5 CGA pixels give (5 + 1) / 2 = 3. A format code out of range counts as MONO.
uint32_t image_row_bytes(uint32_t format, uint32_t width) {
    const image_format_info& f = image_formats[format < imf_count ? format : 0];
    return (width * f.num + f.add) / f.den;
}

// Chooses how many rows one target read covers. Reading across the gaps between rows pays only
// while the pitch is small or at most twice the useful bytes; otherwise rows are read singly and
// the padding is left out.
uint32_t image_rows_per_read(uint32_t pitch, uint32_t row_bytes, uint32_t cell_height) {
    if (pitch == 0 || cell_height == 0) return 1;
    if (!((pitch <= 256 || pitch <= 2 * row_bytes) && pitch <= read_block)) return 1;
    uint32_t n = read_block / pitch;
    // The count becomes a multiple or a divisor of the cell height, so batches starting on a cell
    // line keep meeting cell line boundaries, where the renderer may pause. With 16-pixel cells a
    // pitch of 100 gives 40, cut to 32; a pitch of 320 gives 12, lowered to 8.
    if (n > cell_height) {
        n -= n % cell_height;
    } else {
        while (n > 1 && cell_height % n) --n;
    }
    return n ? n : 1;
}

// Fixed-point conversion with 16 fraction bits. The constants fold in the luma offset 16, the
// chroma offset 128 and half a unit for rounding: Y 16 with U and V 128 leaves 32768, which shifts
// to 0, and Y 235 gives 255. 64-bit terms keep the sums from overflowing, and clamp catches
// results outside 0 to 255.
void image_yuv_to_rgb(int y, int u, int v, uint8_t rgb[3]) {
    auto clamp = [](int64_t c) { return uint8_t(c < 0 ? 0 : c > 255 ? 255 : c); };
    const int64_t Y = y, U = u, V = v;
    rgb[2] = clamp((76284 * Y + 132252 * U - 18116032) >> 16);
    rgb[1] = clamp((76284 * Y - 53281 * V - 25625 * U + 8912192) >> 16);
    rgb[0] = clamp((76284 * Y + 104595 * V - 14575936) >> 16);
}

// Scales by 255 / 31 or 255 / 63 instead of shifting, so that a full field reaches 255: a 5-bit 31
// gives 255 and 16 gives 131. With six green bits the red field moves up from bit 10 to bit 11.
void image_rgb16_to_rgb(uint32_t word, bool green6, uint8_t rgb[3]) {
    rgb[2] = uint8_t((word & 0x1F) * 255 / 31);
    if (green6) {
        rgb[1] = uint8_t((word >> 5 & 0x3F) * 255 / 63);
        rgb[0] = uint8_t((word >> 11 & 0x1F) * 255 / 31);
    } else {
        rgb[1] = uint8_t((word >> 5 & 0x1F) * 255 / 31);
        rgb[0] = uint8_t((word >> 10 & 0x1F) * 255 / 31);
    }
}

// The kind is the entry's size in bytes. Kind 1 holds two bits per colour, times 85: 0x2D gives
// red 170, green 255, blue 85. Kind 2 holds four bits, times 17: 0xF80 gives 255, 136, 0. Other
// kinds take eight bits per colour, red highest.
void image_palette_entry(uint32_t kind, uint32_t c, uint8_t rgb[3]) {
    switch (kind) {
        case 1:
            rgb[0] = uint8_t((c >> 4 & 3) * 85);
            rgb[1] = uint8_t((c >> 2 & 3) * 85);
            rgb[2] = uint8_t((c & 3) * 85);
            break;
        case 2:
            rgb[0] = uint8_t((c >> 8 & 15) * 17);
            rgb[1] = uint8_t((c >> 4 & 15) * 17);
            rgb[2] = uint8_t((c & 15) * 17);
            break;
        default:
            rgb[0] = uint8_t(c >> 16);
            rgb[1] = uint8_t(c >> 8);
            rgb[2] = uint8_t(c);
            break;
    }
}

namespace {

// The colours of the fixed plane formats: MONO lights a pixel white on
// black; RGB111 takes bit 0 for red, 1 for green, 2 for blue; CGA the
// sixteen colours of the classic adapter (bit 0 blue, 1 green, 2 red, 3
// intensity; colour 6 brown).
void fixed_palette(uint32_t format, uint8_t* pal) {
    // Entries not set below stay black, and so does the whole table for the pixel formats, which
    // don't draw through it.
    std::memset(pal, 0, palette_values);
    auto set = [&](int i, int r, int g, int b) {
        pal[3 * i] = uint8_t(r);
        pal[3 * i + 1] = uint8_t(g);
        pal[3 * i + 2] = uint8_t(b);
    };
    if (format == imf_mono) {
        set(1, 255, 255, 255);
    } else if (format == imf_rgb111) {
        for (int i = 0; i < 8; ++i) set(i, i & 1 ? 255 : 0, i & 2 ? 255 : 0, i & 4 ? 255 : 0);
    } else if (format == imf_cga) {
        for (int i = 0; i < 16; ++i) {
            const int hi = i & 8 ? 85 : 0;
            // Intensity adds 85 to all three colours: colour 4 is (170, 0, 0) and colour 12 is
            // (255, 85, 85). The exception for 6 halves its green from 170 to 85; 14 keeps the
            // regular sum.
            const int r = (i & 4 ? 170 : 0) + hi, g = (i & 2 ? 170 : 0) + hi, b = (i & 1 ? 170 : 0) + hi;
            set(i, r, i == 6 ? 85 : g, b);
        }
    }
}

// Option records: the format codes, then the others.
enum : uint32_t {
    // Format codes and these values arrive through the same callback, and take_option tells them
    // apart by comparing with imf_count. The formats must therefore stay below 100.
    opt_gs8 = 100,
    opt_palette256,
    opt_palette256x6,
    opt_palette256x12,
    opt_palette256x24,
    opt_bottomup,
    opt_fullupdate,
    opt_stride,
};

constexpr command_record image_options[] = {
    cmd_header(),
    cmd_value("MONO", imf_mono),
    cmd_value({"RGB", "RGB111"}, imf_rgb111),
    cmd_value("CGA", imf_cga),
    cmd_value({"RGB24", "RGB888"}, imf_rgb888),
    cmd_value({"BGR24", "RGB888LE"}, imf_rgb888le),
    cmd_value({"RGB32", "RGBX888"}, imf_rgbx888),
    cmd_value({"BGR32", "RGBX888LE"}, imf_rgbx888le),
    cmd_value("RGB555", imf_rgb555),
    cmd_value("RGB555LE", imf_rgb555le),
    cmd_value("RGB565", imf_rgb565),
    cmd_value("RGB565LE", imf_rgb565le),
    cmd_value("YUV420", imf_yuv420),
    cmd_value("YUV422", imf_yuv422),
    cmd_value("YUV422W", imf_yuv422w),
    cmd_value("YUV422WS", imf_yuv422ws),
    cmd_value("YUV422P", imf_yuv422p),
    cmd_value("YUV422PS", imf_yuv422ps),
    cmd_value("JPEG", imf_jpeg),
    cmd_value("GS8", opt_gs8),
    cmd_value({"P256", "PALETTE256"}, opt_palette256),
    cmd_value({"P256X6", "PALETTE256X6"}, opt_palette256x6),
    cmd_value({"P256X12", "PALETTE256X12"}, opt_palette256x12),
    cmd_value({"P256X24", "PALETTE256X24"}, opt_palette256x24),
    cmd_value({"BU", "BOTTOMUP"}, opt_bottomup),
    cmd_value({"FA", "FULLUPDATE"}, opt_fullupdate),
    cmd_value("STRIDE", opt_stride),
    cmd_end(),
};

// What the command line asked for.
struct image_request {
    debugger_state* d = nullptr;
    uint32_t format = imf_mono;
    uint32_t palette_kind = 0;
    uint32_t palette_count = 0;
    uint8_t palette[palette_values] = {};
    // Used by the PALETTE256X options; palette_kind stays 0 when the colours come from the command
    // line or from GS8.
    address_value palette_address{};
    bool full_update = false, bottom_up = false;
    uint32_t stride = 0;
};

// The private part of the window record. A JPEG window keeps the reader
// state behind it (at jpeg_offset).
struct image_window_state {
    debugger_state* d = nullptr;
    address_value address{};
    uint32_t width = 0, height = 0;
    uint32_t stride = 0;      // 0: rows are packed
    uint32_t byte_limit = 0;  // width × height × 4: the most a JPEG stream may occupy
    uint32_t format = 0;
    bool full_update = false, bottom_up = false;
    uint32_t progress = 0;    // the next cell line to render (0: from the top)
    window_cell attribute = 0;
    address_value palette_address{};
    uint32_t palette_kind = 0;  // 0 none; 1, 2, 4: bytes of a target palette entry
    char message[jpeg_message_size] = {};
    // open_failed means the JPEG reader was not opened, so it must be neither used nor closed.
    // restart asks the next successful pass to blank the window before it writes the picture's
    // cells.
    bool open_failed = false, restart = false, more = false;
    bool read_failed = false;   // a read of the JPEG stream failed since the start
    uint32_t jpeg_row_bytes = 0, jpeg_width = 0, jpeg_height = 0;
    uint32_t palette_count = 0;
    uint8_t palette[palette_values] = {};
    // Fixed read buffers: nothing is allocated while rendering.
    uint8_t rows[buffer_size];
    uint8_t chroma[2][buffer_size];
};

// Rounded up to a multiple of 16 so that the reader state behind this struct starts aligned; a
// size of 100 would give 112. data_image_command adds the same offset to the size it requests.
constexpr size_t jpeg_offset = (sizeof(image_window_state) + 15) & ~size_t(15);

image_window_state& state_of(window_record* w) { return *static_cast<image_window_state*>(w->priv); }
void* jpeg_of(window_record* w) { return static_cast<uint8_t*>(w->priv) + jpeg_offset; }

// Reads a width or height from 1 to 2048. This range bounds the buffers and products used later:
// 2048 pixels of 4 bytes just fill the 8192-byte row buffer.
uint32_t read_dimension(const char* prompt) {
    const int at = interp().scan;
    args_value_typed(tm_integer, prompt);
    const int64_t v = par_result().value.i;
    if (v < 1) {
        // The scan position goes back to the start of the number before the error is raised. The
        // checks are made on the 64-bit value, since narrowing first would turn 0x100000001 into
        // an acceptable 1.
        interp().scan = at;
        raise_cmd_error("##cbf_valtoosmall");
    }
    if (v > int64_t(dimension_max)) {
        interp().scan = at;
        raise_cmd_error("##cbf_valtoolarge");
    }
    return uint32_t(v);
}

address_value read_address(debugger_state& d) {
    parse_argument(d, tm_address | arg_data_space);
    address_value a = par_result().value.adr;
    resolve_data_address(d, a);
    return a;
}

// Called by read_slash_options with the value of an option it found; options that take arguments
// read them here from the command line. When several formats are given, the last one stands.
void take_option(void* context, uint32_t value) {
    image_request& o = *static_cast<image_request*>(context);
    debugger_state& d = *o.d;
    if (value < imf_count) {
        o.format = value;
        return;
    }
    switch (value) {
        case opt_gs8:
            o.format = imf_palette;
            o.palette_kind = 0;
            for (uint32_t i = 0; i < 256; ++i) o.palette[3 * i] = o.palette[3 * i + 1] = o.palette[3 * i + 2] = uint8_t(i);
            o.palette_count = palette_values;
            break;
        case opt_palette256: {
            o.format = imf_palette;
            o.palette_kind = 0;
            o.palette_count = 0;
            std::memset(o.palette, 0, sizeof o.palette);
            // Numbers up to the next option or the end; those beyond 768
            // are read and dropped.
            for (;;) {
                const uint32_t type = parse_argument(d, tm_empty | arg_slash_ends | tm_hex | tm_integer);
                if (type == tm_empty) break;
                if (o.palette_count < palette_values) o.palette[o.palette_count++] = uint8_t(par_result().value.i);
            }
            break;
        }
        case opt_palette256x6:
        case opt_palette256x12:
        case opt_palette256x24:
            o.format = imf_palette;
            o.palette_kind = value == opt_palette256x6 ? 1 : value == opt_palette256x12 ? 2 : 4;
            // Just the address is taken now; refresh_palette reads the colours at the first draw
            // and again at later ones, so the picture follows changes in target memory.
            o.palette_address = read_address(d);
            break;
        case opt_bottomup: o.bottom_up = true; break;
        case opt_fullupdate: o.full_update = true; break;
        case opt_stride:
            args_value_typed(tm_hex | tm_integer, " <stride> ");
            o.stride = uint32_t(par_result().value.i);
            break;
        default: break;
    }
}

// --- cells ------------------------------------------------------------------

struct cell_target {
    window_record* w;
    int cw, ch;        // pixels of a cell
    int columns;       // cells of a rendered row
    int lines;         // cell lines rendered
    int cell_size;
};

// Clips the wanted columns and lines to the cell buffer without its fixed part. The cell writers
// rely on this limit to stay inside graphic_data. With zero columns and lines the result still
// gives the cell's pixel size, which image_draw needs first.
cell_target target_of(window_record* w, int columns, int lines) {
    cell_target t{w, std::clamp<int>(w->gcell_px_width, 1, 8), std::clamp<int>(w->gcell_px_height, 1, 16), columns,
                  lines, w->graphic_cell_size};
    // A pixel cell holds at most 8 × 16 pixels.
    if (w->graphic_code == 0 && t.cw * t.ch * 3 > pixel_cell_bytes) t.ch = pixel_cell_bytes / 3 / t.cw;
    const int buffer_columns = w->buf_width - w->fixed_cols;
    const int buffer_lines = w->buf_height - w->fixed_lines;
    t.columns = std::min(t.columns, buffer_columns);
    t.lines = std::min(t.lines, buffer_lines);
    return t;
}

// Cells lie line after line over the full buffer width, so the fixed lines and columns must be
// counted in although the picture does not draw on them.
uint8_t* cell_at(const cell_target& t, int column, int line) {
    const size_t index = size_t(t.w->fixed_lines + line) * size_t(t.w->buf_width) + size_t(t.w->fixed_cols + column);
    return t.w->graphic_data[0] + index * size_t(t.cell_size);
}

void clear_cell_line(const cell_target& t, int line) {
    if (line < 0 || line >= t.lines) return;
    std::memset(cell_at(t, 0, line), 0, size_t(t.columns) * size_t(t.cell_size));
}

// Where picture row y lands: the cell line and the pixel row in it; true
// when that pixel row comes first in the rendering direction (the cell line
// is cleared before it).
struct row_place {
    int line, sub;
    bool first;
};
row_place place_of(const image_window_state& s, const cell_target& t, uint32_t y) {
    const int D = t.lines * t.ch;
    const int row = s.bottom_up ? D - 1 - int(y) : int(y);
    row_place p{row / t.ch, row % t.ch, false};
    p.first = s.bottom_up ? p.sub == t.ch - 1 : p.sub == 0;
    return p;
}

// Sets bits and clears none, so the cell line must have been cleared before its first row arrives.
// That is also why a pixel of value 0 needs no work.
void put_plane_pixel(const cell_target& t, const row_place& p, uint32_t x, uint32_t value, int planes) {
    const int c = int(x) / t.cw;
    if (c >= t.columns || !value) return;
    uint8_t* cell = cell_at(t, c, p.line) + p.sub;
    // The leftmost pixel takes the highest of the bits in use. With 8-pixel cells, x = 10 falls in
    // cell 1 at position 2 and gets bit 0x20; a value of 5 sets it in planes 0 and 2.
    const uint8_t bit = uint8_t(1u << (t.cw - 1 - int(x) % t.cw));
    for (int k = 0; k < planes; ++k)
        if (value >> k & 1) cell[k * plane_stride] |= bit;
}

// Pixel rows in a cell are packed at the cell's real width, not at 8: with 8-pixel cells, x = 10
// in row 2 starts at byte 3 × (2 × 8 + 2) = 54. The bytes are stored blue first, the reverse of
// the rgb array.
void put_rgb_pixel(const cell_target& t, const row_place& p, uint32_t x, const uint8_t rgb[3]) {
    const int c = int(x) / t.cw;
    if (c >= t.columns) return;
    uint8_t* px = cell_at(t, c, p.line) + 3 * (p.sub * t.cw + int(x) % t.cw);
    px[0] = rgb[2];
    px[1] = rgb[1];
    px[2] = rgb[0];
}

// One source row into its cells. `src` holds the row's bytes, `u` and `v`
// its chroma (planar YUV: the U and V rows; W forms: the pair row in `u`).
void render_row(const image_window_state& s, const cell_target& t, const row_place& p, const uint8_t* src,
                const uint8_t* u, const uint8_t* v, uint32_t chroma_pitch) {
    // Pixels right of the rendered columns are not converted at all.
    const uint32_t width = std::min<uint32_t>(s.width, uint32_t(t.columns * t.cw));
    uint8_t rgb[3];
    switch (s.format) {
        case imf_mono:
            for (uint32_t x = 0; x < width; ++x) put_plane_pixel(t, p, x, src[x / 8] >> (7 - x % 8) & 1, 1);
            break;
        case imf_rgb111:
            for (uint32_t x = 0; x < width; ++x) put_plane_pixel(t, p, x, src[x] & 7, 3);
            break;
        case imf_cga:
            // Two pixels share a byte, the left one in the high half: 0x4E gives colour 4, then
            // 14.
            for (uint32_t x = 0; x < width; ++x) put_plane_pixel(t, p, x, (x & 1 ? src[x / 2] : src[x / 2] >> 4) & 15, 4);
            break;
        case imf_palette:
            for (uint32_t x = 0; x < width; ++x) put_plane_pixel(t, p, x, src[x], 8);
            break;
        case imf_rgb888:
        case imf_rgb888le:
        case imf_rgbx888:
        case imf_rgbx888le: {
            // This and the green6 test below compare format codes by order, so the codes have to
            // keep the sequence of the image_formats rows.
            const uint32_t step = s.format >= imf_rgbx888 ? 4 : 3;
            const bool le = s.format == imf_rgb888le || s.format == imf_rgbx888le;
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t* b = src + step * x;
                rgb[0] = le ? b[2] : b[0];
                rgb[1] = b[1];
                rgb[2] = le ? b[0] : b[2];
                put_rgb_pixel(t, p, x, rgb);
            }
            break;
        }
        case imf_rgb555:
        case imf_rgb555le:
        case imf_rgb565:
        case imf_rgb565le: {
            const bool le = s.format == imf_rgb555le || s.format == imf_rgb565le;
            const bool green6 = s.format >= imf_rgb565;
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t* b = src + 2 * x;
                image_rgb16_to_rgb(le ? uint32_t(b[1]) << 8 | b[0] : uint32_t(b[0]) << 8 | b[1], green6, rgb);
                put_rgb_pixel(t, p, x, rgb);
            }
            break;
        }
        case imf_yuv422:
        case imf_yuv420:
            for (uint32_t x = 0; x < width; ++x) {
                // An odd width's last pixel takes the last chroma of its row.
                const uint32_t c = chroma_pitch ? std::min(x / 2, chroma_pitch - 1) : 0;
                // A picture one pixel wide has a chroma pitch of 0 and so no chroma bytes to read;
                // the neutral value 128 makes it gray.
                image_yuv_to_rgb(src[x], chroma_pitch ? u[c] : 128, chroma_pitch ? v[c] : 128, rgb);
                put_rgb_pixel(t, p, x, rgb);
            }
            break;
        case imf_yuv422w:
        case imf_yuv422ws: {
            const bool swapped = s.format == imf_yuv422ws;
            for (uint32_t x = 0; x < width; ++x) {
                const uint32_t c = std::min(x & ~1u, chroma_pitch >= 2 ? chroma_pitch - 2 : 0);
                // U and V lie side by side, one pair for two pixels: in a row of 8, pixels 6 and 7
                // both use bytes 6 and 7. The swapped form has V in front.
                const int first = chroma_pitch >= 2 ? u[c] : 128, second = chroma_pitch >= 2 ? u[c + 1] : 128;
                image_yuv_to_rgb(src[x], swapped ? second : first, swapped ? first : second, rgb);
                put_rgb_pixel(t, p, x, rgb);
            }
            break;
        }
        case imf_yuv422p:
        case imf_yuv422ps: {
            const bool swapped = s.format == imf_yuv422ps;
            // Taken from the full picture width, not the clipped one, so a pair cut by the window
            // edge still counts as complete. A width of 5 has 10 bytes: pixel 4 starts at byte 8,
            // its group would end at 12, and so it is handled as half a pair.
            const uint32_t row_bytes = image_row_bytes(s.format, s.width);
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t* b = src + 4 * (x / 2);
                int Y0, Y1, U, V = 128;
                if (4 * (x / 2) + 4 <= row_bytes) {
                    Y0 = swapped ? b[1] : b[0];
                    Y1 = swapped ? b[3] : b[2];
                    U = swapped ? b[0] : b[1];
                    V = swapped ? b[2] : b[3];
                } else {
                    // An odd width's last pixel: half a pair, no V.
                    Y0 = Y1 = swapped ? b[1] : b[0];
                    U = swapped ? b[0] : b[1];
                }
                image_yuv_to_rgb(x & 1 ? Y1 : Y0, U, V, rgb);
                put_rgb_pixel(t, p, x, rgb);
            }
            break;
        }
        default: break;
    }
}

// --- renderers ----------------------------------------------------------------

// The debugger's clock (tests step it).
uint32_t now(const image_window_state& s) { return s.d->services.ticks_ms(); }
// The signed difference keeps the test right when the 32-bit millisecond counter wraps: a deadline
// of 0x10 seen at 0xFFFFFFF0 gives -32, not yet past.
bool past(const image_window_state& s, uint32_t deadline) { return int32_t(now(s) - deadline) >= 0; }

// Turns both an error result and an exception into -1, so that a failed read ends the render in an
// orderly way and image_draw can show the error.
int read_bytes(image_window_state& s, const address_value& base, uint32_t offset, uint32_t length, uint8_t* out) {
    address_value a = base;
    a.offset += offset;
    try {
        return mem_read(*s.d, a, length, 0, out) == link_result_done ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

// Renders picture rows from cell line `progress` on; the cell line to go on
// from when the time ran out, 0 when done, -1 when a read failed.
int image_render_raw(window_record* w, const cell_target& t, uint32_t progress) {
    image_window_state& s = state_of(w);
    const uint32_t deadline = now(s) + slice_ms;
    const uint32_t D = uint32_t(t.lines) * uint32_t(t.ch);
    const uint32_t end = std::min(D, s.height);
    const uint32_t row_bytes = image_row_bytes(s.format, s.width);
    // A stride smaller than the packed row, including 0 for none given, is ignored.
    const uint32_t pitch = s.stride > row_bytes ? s.stride : row_bytes;
    const bool planar = s.format == imf_yuv422 || s.format == imf_yuv420;
    const bool paired = s.format == imf_yuv422w || s.format == imf_yuv422ws;
    const uint32_t chroma_pitch = planar ? s.width / 2 : paired ? s.width : 0;
    // Byte offsets of the chroma planes behind the Y plane. For 320 × 240 in YUV420, U starts at
    // 76800 and V at 76800 + 240 × 160 / 2 = 96000; in YUV422, V starts at 115200.
    const uint32_t plane_u = s.width * s.height;
    const uint32_t plane_v = plane_u + (s.format == imf_yuv420 ? s.height * (s.width / 2) / 2 : s.height * (s.width / 2));
    const uint32_t n = image_rows_per_read(pitch, row_bytes, uint32_t(t.ch));
    bool first_batch = true;
    for (uint32_t y = progress * uint32_t(t.ch); y < end;) {
        const uint32_t k = std::min(n, end - y);
        if (y % uint32_t(t.ch) == 0 && !first_batch) {
            if (s.full_update)
                s.d->services.link_poll();
            else if (past(s, deadline))
                return int(y / uint32_t(t.ch));
        }
        first_batch = false;
        // A single row is read without its padding, which keeps it within the buffer even when the
        // stride is larger. Several rows come in one read of at most 4096 bytes.
        if (read_bytes(s, s.address, pitch * y, k == 1 ? row_bytes : k * pitch, s.rows) < 0) return -1;
        // The chroma lines of the batch: the first and how many.
        uint32_t c0 = y, cn = k;
        if (s.format == imf_yuv420) {
            c0 = y / 2;
            cn = (y + k - 1) / 2 - c0 + 1;
        }
        if (chroma_pitch) {
            if (read_bytes(s, s.address, plane_u + chroma_pitch * c0, chroma_pitch * cn, s.chroma[0]) < 0) return -1;
            if (planar && read_bytes(s, s.address, plane_v + chroma_pitch * c0, chroma_pitch * cn, s.chroma[1]) < 0)
                return -1;
        }
        for (uint32_t j = 0; j < k; ++j) {
            const row_place p = place_of(s, t, y + j);
            // The clearing waits until a line's first row is about to be drawn, so lines a paused
            // render has not reached keep their earlier picture. It also blanks the pixel rows
            // below the picture in a partly used last cell line.
            if (p.first) clear_cell_line(t, p.line);
            const uint32_t cl = (s.format == imf_yuv420 ? (y + j) / 2 : y + j) - c0;
            render_row(s, t, p, s.rows + size_t(j) * pitch, s.chroma[0] + size_t(cl) * chroma_pitch,
                       s.chroma[1] + size_t(cl) * chroma_pitch, chroma_pitch);
        }
        y += k;
    }
    return 0;
}

// The data source of the JPEG reader: the stream's bytes at the picture
// address, up to the byte limit.
int image_jpeg_read(void* user, uint32_t position, uint8_t* buffer, uint32_t max) {
    auto* w = static_cast<window_record*>(user);
    image_window_state& s = state_of(w);
    // Returning 0 tells the reader that the stream has ended. The limit keeps a stream without an
    // end mark from being read on through target memory.
    if (position >= s.byte_limit) return 0;
    const uint32_t n = std::min(max, s.byte_limit - position);
    if (read_bytes(s, s.address, position, n, buffer) < 0) {
        s.read_failed = true;
        return -1;
    }
    return int(n);
}

int jpeg_failed(image_window_state& s) {
    // A failed target read: the emulator's error is shown, not the
    // library's message about the stream it cut short.
    if (s.read_failed) s.message[0] = 0;
    return -1;
}

// Works like image_render_raw, but rows come from the reader strictly in sequence. A resumed pass
// must not start it again: its next row is the one that belongs to the first pixel row of cell
// line progress.
int image_render_jpeg(window_record* w, const cell_target& t, uint32_t progress) {
    image_window_state& s = state_of(w);
    const uint32_t deadline = now(s) + slice_ms;
    if (progress == 0) {
        s.read_failed = false;
        if (jpeg_reader_start(jpeg_of(w), &s.jpeg_row_bytes, &s.jpeg_width, &s.jpeg_height) < 0) return jpeg_failed(s);
    }
    const uint32_t D = uint32_t(t.lines) * uint32_t(t.ch);
    // Bytes per decoded pixel, which select CMYK, RGB or gray below. A reported width of 0 gives 0
    // and no pixel is drawn.
    const uint32_t components = s.jpeg_width ? s.jpeg_row_bytes / s.jpeg_width : 0;
    const uint32_t width = std::min(s.jpeg_width, s.width);
    for (uint32_t y = progress * uint32_t(t.ch); y < D; ++y) {
        // As in the raw renderer, the starting cell line is not checked, so that a pass moves
        // forward and never returns its own starting point.
        if (y % uint32_t(t.ch) == 0 && y != progress * uint32_t(t.ch)) {
            if (s.full_update)
                s.d->services.link_poll();
            else if (past(s, deadline))
                return int(y / uint32_t(t.ch));
        }
        const uint8_t* row = nullptr;
        const int r = jpeg_reader_next_row(jpeg_of(w), &row);
        if (r < 0) return jpeg_failed(s);
        if (r == 1) {
            // The picture has ended before the requested height. The cell lines not begun yet are
            // cleared so that nothing of an earlier picture stays in them.
            for (; y < D; ++y) {
                const row_place p = place_of(s, t, y);
                if (p.first) clear_cell_line(t, p.line);
            }
            return 0;
        }
        const row_place p = place_of(s, t, y);
        if (p.first) clear_cell_line(t, p.line);
        uint8_t rgb[3];
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* b = row + size_t(x) * components;
            if (components >= 4) {
                // Adobe CMYK (stored inverted): each of C, M, Y scaled by K.
                rgb[0] = uint8_t(b[0] * b[3] / 255);
                rgb[1] = uint8_t(b[1] * b[3] / 255);
                rgb[2] = uint8_t(b[2] * b[3] / 255);
            } else if (components == 3) {
                rgb[0] = b[0], rgb[1] = b[1], rgb[2] = b[2];
            } else {
                rgb[0] = rgb[1] = rgb[2] = b[0];  // gray
            }
            put_rgb_pixel(t, p, x, rgb);
        }
    }
    return 0;
}

// Palette refresh: the target palette of kinds 1, 2 and 4, read at every
// draw; a change is sent to the screen side. false when the read failed.
bool refresh_palette(window_record* w) {
    image_window_state& s = state_of(w);
    if (!s.palette_kind) return true;
    uint8_t raw[256 * 4];
    if (read_bytes(s, s.palette_address, 0, 256 * s.palette_kind, raw) < 0) return false;
    const bool little = target_byte_order(*s.d) == 1;
    uint8_t pal[palette_values];
    for (uint32_t i = 0; i < 256; ++i) {
        const uint8_t* e = raw + i * s.palette_kind;
        uint32_t v = 0;
        // Builds the entry from its lowest byte up. The bytes 12 34 become 0x3412 on a
        // little-endian target and 0x1234 on a big-endian one.
        for (uint32_t b = 0; b < s.palette_kind; ++b)
            v |= uint32_t(e[little ? b : s.palette_kind - 1 - b]) << (8 * b);
        image_palette_entry(s.palette_kind, v, pal + 3 * i);
    }
    // The colour table is sent again only after a real change. The new colours apply at once to
    // cells already drawn, because plane cells hold colour numbers rather than colours.
    if (std::memcmp(pal, s.palette, palette_values) != 0) {
        std::memcpy(s.palette, pal, palette_values);
        s.palette_count = palette_values;
        w->colour_table.assign(s.palette, s.palette + palette_values);
        w->update_flags |= wu_colours;
    }
    return true;
}

void restart(image_window_state& s) {
    s.progress = 0;
    s.restart = true;
    s.more = true;
}

void image_track_hook(window_record* w) { w->update_flags |= wu_live; }

int image_event(window_record*, int) { return 0; }

// The state was built in place in the private memory, so its destructor has to be called by hand;
// that memory itself is not freed here. The reader is closed first because its functions work on
// the same block.
void image_destroy(window_record* w) {
    if (!w->priv) return;
    image_window_state& s = state_of(w);
    if (s.format == imf_jpeg && !s.open_failed) jpeg_reader_close(jpeg_of(w));
    s.~image_window_state();
}

}  // namespace

int image_draw(window_record* w) {
    image_window_state& s = state_of(w);
    if (w->update_flags & wu_full_redraw) {
        win_hscroll_update();
        win_vscroll_update();
    }
    win_select_region(region_scroll);
    const int visible_columns = w->view.width - w->view.fixed_cols_shown;
    const int visible_lines = w->visible_rows();
    // Nothing is visible, so nothing is read from the target and the render position stays as it
    // is.
    if (visible_columns <= 0 || visible_lines <= 0) return 1;
    if (s.open_failed) {
        win_show_message_in_window(w, "out of memory", false);
        return 1;
    }
    int r = -1;
    // Zero columns and lines serve to learn the cell's pixel size, from which the number of cells
    // follows; the target is then built again with the real counts.
    cell_target t = target_of(w, 0, 0);
    if (refresh_palette(w)) {
        // A partly used cell counts as a whole one: 100 pixels at 8 per cell need 13 columns,
        // fewer if the window shows fewer.
        const int columns = std::min<int>(visible_columns, int((s.width + uint32_t(t.cw) - 1) / uint32_t(t.cw)));
        const int lines = std::min<int>(visible_lines, int((s.height + uint32_t(t.ch) - 1) / uint32_t(t.ch)));
        t = target_of(w, columns, lines);
        r = s.format == imf_jpeg ? image_render_jpeg(w, t, s.progress) : image_render_raw(w, t, s.progress);
    }
    if (r >= 0) {
        s.progress = uint32_t(r);
        if (r == 0) s.more = false;
        // Blanks the whole visible area once, which removes an error text or the remains of an
        // earlier window content outside the picture.
        if (s.restart) {
            s.restart = false;
            out_fill(visible_columns - 1, visible_lines - 1, 0, 0, cell_unwritten);
        }
        out_fill(t.columns - 1, t.lines - 1, 0, 0, s.attribute);
        // Flipped after the fill, so the next pass writes another cell value, 0xFE80 after 0xFE00
        // for planes. Without it the cells would look unchanged although their graphic data is
        // new. A pass cut short flips it too.
        s.attribute ^= attr_flip;
        w->update_flags |= wu_cells;
        // A render cut short by its time goes on at the next pass.
        return r > 0 ? -1 : 1;
    }
    // After a failure the next draw begins at the top again and first wipes the message shown
    // here. A message from the JPEG library goes before the emulator's error; jpeg_failed empties
    // it when a target read was the cause.
    restart(s);
    if (s.message[0])
        win_show_message_in_window(w, s.message, false);
    else
        emu_show_error_message(*s.d, w);
    return 1;
}

void data_image_command(data_state&, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    image_request o;
    o.d = &d;
    const address_value address = read_address(d);
    const uint32_t width = read_dimension(" <width> ");
    const uint32_t height = read_dimension(" <height> ");
    read_slash_options(image_options, take_option, &o);
    // In a preview the line has been parsed and its errors raised, and the command ends before any
    // window is opened.
    if (args_end() == exec_preview) return;
    if (o.format == imf_jpeg) msg_show_command_info("JPEG decoding based on work of the Independent JPEG Group");

    const image_format_info& f = image_formats[o.format];
    const size_t priv = jpeg_offset + (o.format == imf_jpeg ? jpeg_reader_state_size() : 0);
    window_record* w = win_open(f.open_flags, 0, 0, 0, 0, priv);
    if (!w) return;  // the same picture is shown already
    // Constructed in place in the memory that win_open provided. The hooks set below cast that
    // memory back to this type, so the state has to exist before one of them can run.
    image_window_state& s = *new (w->priv) image_window_state();
    w->on_draw = image_draw;
    w->on_prepare = image_track_hook;
    w->on_window_event = image_event;
    w->on_close = image_destroy;
    const int cw = std::clamp<int>(w->gcell_px_width, 1, 8), ch = std::clamp<int>(w->gcell_px_height, 1, 16);
    w->content_width = int((width + uint32_t(cw) - 1) / uint32_t(cw));
    w->content_height = int((height + uint32_t(ch) - 1) / uint32_t(ch));
    s.d = &d;
    s.address = address;
    s.width = width;
    s.height = height;
    s.stride = o.stride;
    // At most 2048 × 2048 × 4 = 16,777,216, so the product fits 32 bits.
    s.byte_limit = width * height * 4;
    s.format = o.format;
    s.full_update = o.full_update;
    s.bottom_up = o.bottom_up;
    s.attribute = f.cells == image_cells::planes ? attr_planes : attr_pixels;
    s.palette_address = o.palette_address;
    s.palette_kind = o.palette_kind;
    if (o.format == imf_palette) {
        s.palette_count = o.palette_count;
        std::memcpy(s.palette, o.palette, palette_values);
    } else {
        fixed_palette(o.format, s.palette);
        s.palette_count = f.cells == image_cells::planes ? palette_values : 0;
    }
    // The window's colour table is the state's palette (the planes are
    // drawn through it).
    if (f.cells == image_cells::planes) {
        w->colour_table.assign(s.palette, s.palette + palette_values);
        w->update_flags |= wu_colours;
    }
    restart(s);
    // Comes after the state is filled in, since the reader gets the window as its data source and
    // image_jpeg_read needs the address, the limit and the debugger from it. A failure leaves the
    // window open, and image_draw shows the message in it.
    if (o.format == imf_jpeg && jpeg_reader_open(jpeg_of(w), image_jpeg_read, w, s.message) < 0) s.open_failed = true;
    win_select_region(region_scroll);
    // Cells and graphic data start out empty, so nothing undefined is shown before the first
    // render has reached a cell line.
    for (size_t i = 0; i < w->cell_count(); ++i) w->cells[i] = cell_unwritten;
    if (w->graphic_data[0]) std::memset(w->graphic_data[0], 0, w->cell_count() * size_t(w->graphic_cell_size));
    win_output_done();
}

}  // namespace ksx
