// Stand-in for the window output sink as the formatters see it: one line of
// cells, clipped to its width; every write advances the column whether or
// not it was stored.
#include "core/fmt_sink.h"

namespace ksx {

namespace {

struct fmt_sink_state {
    uint32_t* cells = nullptr;
    int width = 0;
    int column = 0;
    uint32_t attribute = 0;
    int resolution = 1;
};
fmt_sink_state g_sink;

void store(uint32_t cell) {
    if (g_sink.cells && g_sink.column >= 0 && g_sink.column < g_sink.width) g_sink.cells[g_sink.column] = cell;
    ++g_sink.column;
}

}  // namespace

void fmt_sink_reset() { g_sink = fmt_sink_state{}; }

void fmt_sink_select_line(uint32_t* cells, int width, int resolution) {
    g_sink = fmt_sink_state{cells, width, 0, 0, resolution > 0 ? resolution : 1};
}

int fmt_sink_text(const char* text, int n) {
    for (int i = 0; i < n; ++i) store(g_sink.attribute | uint8_t(text[i]));
    return g_sink.column;
}

int fmt_sink_char(char c) {
    store(g_sink.attribute | uint8_t(c));
    return g_sink.column;
}

int fmt_sink_cell(uint32_t cell) {
    store(cell);
    return g_sink.column;
}

int fmt_sink_column() { return g_sink.column; }

void fmt_sink_goto_column(int column) {
    while (g_sink.column < column) store(g_sink.attribute | ' ');
    g_sink.column = column;
}

uint32_t fmt_sink_attribute() { return g_sink.attribute; }
void fmt_sink_set_attribute(uint32_t attribute) { g_sink.attribute = attribute; }
int fmt_sink_resolution() { return g_sink.resolution; }
uint32_t fmt_sink_glyph(uint8_t c) { return c; }

}  // namespace ksx
