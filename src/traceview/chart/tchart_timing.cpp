// The TIMING painter: one-bit channels as low and high levels with edges,
// words as bars with their value written in.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/timing.h"
#include "screen/plot.h"
#include "screen/window.h"
#include "traceview/chart/tchart_window.h"

namespace ksx {

namespace {

// The record fields channels read, as byte ranges of the record: the XOR
// and OR accumulation of a transition pixel runs over these.
template <typename F>
void for_fields(trace_record& d, const trace_record& a, F f) {
    // Hands f the raw bytes of the same field in both records. A field missing from the list below
    // keeps what d already had, so a field that a channel starts to read must be added here, or
    // its changes stay invisible in transition pixels.
    auto run = [&](auto& dm, const auto& am) {
        f(reinterpret_cast<uint8_t*>(&dm), reinterpret_cast<const uint8_t*>(&am), sizeof dm);
    };
    run(d.status, a.status);
    run(d.record_class, a.record_class);
    run(d.transfer, a.transfer);
    run(d.sub_kind, a.sub_kind);
    run(d.level, a.level);
    run(d.flags, a.flags);
    run(d.format, a.format);
    run(d.size, a.size);
    run(d.width, a.width);
    run(d.byte_offset, a.byte_offset);
    run(d.cycle, a.cycle);
    run(d.data, a.data);
    run(d.address_word, a.address_word);
    run(d.address_next, a.address_next);
    run(d.address, a.address);
    run(d.access, a.access);
    run(d.branch, a.branch);
    run(d.second, a.second);
    run(d.bus_data, a.bus_data);
    run(d.task, a.task);
    run(d.extra, a.extra);
    run(d.samples, a.samples);
    run(d.sample_flags, a.sample_flags);
    run(d.transaction, a.transaction);
    run(d.flow_values, a.flow_values);
    run(d.extension, a.extension);
    run(d.signals, a.signals);
}

// d = a XOR b, with a full lane mask so that word channels evaluate on it.
void xor_records(trace_record& d, const trace_record& a, const trace_record& b) {
    // The copy supplies the fields that for_fields does not visit; the two masks are among them
    // and are therefore set after the XOR.
    d = a;
    for_fields(d, b, [](uint8_t* x, const uint8_t* y, size_t n) {
        for (size_t i = 0; i < n; ++i) x[i] ^= y[i];
    });
    d.lanes = 0xFFFFFFFFu;
    d.data_present = 0xFFFFFFFFu;
}
void or_into(trace_record& d, const trace_record& a) {
    for_fields(d, a, [](uint8_t* x, const uint8_t* y, size_t n) {
        for (size_t i = 0; i < n; ++i) x[i] |= y[i];
    });
}
void and_into(trace_record& d, const trace_record& a) {
    for_fields(d, a, [](uint8_t* x, const uint8_t* y, size_t n) {
        for (size_t i = 0; i < n; ++i) x[i] &= y[i];
    });
}

struct painter {
    window_record* w;
    chart_window_state& c;
    trace_source& s;
    int W;
    int first_line, last_line;
    column_context ctx;

    // Mask of the pixels of cell cx that lie in x0 up to but excluding x1, leftmost pixel in the
    // highest bit. With W = 8, cx = 0, x0 = 3 and x1 = 6 the bits 4, 3 and 2 are set, giving 0x1C.
    uint8_t bits(int cx, int x0, int x1) const {
        const int a = std::max(x0, cx * W), b = std::min(x1, cx * W + W);
        uint8_t m = 0;
        for (int x = a; x < b; ++x) m |= uint8_t(1u << (W - 1 - x % W));
        return m;
    }
    uint8_t* cell(int cx, int l) const { return tchart_cell(w, cx, l); }
    const channel_record* channel_of(int l) const {
        const int line = w->view.scroll_line + l;
        return line >= 0 && line < c.line_count ? &c.line_channel[size_t(line)] : nullptr;
    }
    // Pixels are ORed into the plane, so neighbouring runs and transitions can share a cell. The
    // range is half open and an empty one draws nothing.
    void set(int l, int x0, int x1, int plane) const {
        if (x1 <= x0) return;
        for (int cx = x0 / W; cx <= (x1 - 1) / W; ++cx)
            if (uint8_t* p = cell(cx, l)) p[plane] |= bits(cx, x0, x1);
    }
    // Works on whole cells, even where the range covers only part of the first or last one.
    void clear_bytes(int l, int x0, int x1) const {
        if (x1 <= x0) return;
        for (int cx = x0 / W; cx <= (x1 - 1) / W; ++cx)
            if (uint8_t* p = cell(cx, l)) p[tpl_falling] = p[tpl_char] = 0;
    }
    uint64_t value(const channel_record& ch, const trace_record& r) const {
        return ch.evaluate ? ch.evaluate(ctx, r, ch) : 0;
    }
    void label(int l, int cx, uint64_t v, bool left, const channel_record& ch) const {
        uint8_t* base = cell(0, l);
        if (!base) return;
        tchart_bar_label(base, cx, tchart_graph_columns(w), (1 << W) - 1, v, left, ch);
    }

    // Draws the constant stretch between two transitions, where R holds for every pixel. Channels
    // with a negative size get nothing here; they show only as marks in transition().
    void run(int x0, int x1, const trace_record& R) const {
        for (int l = first_line; l <= last_line; ++l) {
            if (R.status & 8) {
                set(l, x0, x1, tpl_status);
                clear_bytes(l, x0, x1);
                continue;
            }
            const channel_record* ch = channel_of(l);
            if (!ch) continue;
            if (ch->size == 0) {
                // A value of 2 or more is neither level and leaves the stretch empty.
                const uint64_t v = value(*ch, R);
                if (v == 0) set(l, x0, x1, tpl_low);
                if (v == 1) set(l, x0, x1, tpl_high);
            } else if (ch->size > 0) {
                set(l, x0, x1, tpl_low);
                set(l, x0, x1, tpl_high);
                set(l, x0, x1, tpl_several);
                clear_bytes(l, x0, x1);
                // The label is anchored at the last cell the run touches, which may be only partly
                // filled; the text goes into the complete cells to its left. It must come after
                // the planes are set, since tchart_bar_label looks for filled cells.
                label(l, (x1 - 1) / W, value(*ch, R), true, *ch);
            }
        }
    }

    // Draws the single pixel x, into which one or more records fall. R is the state after the last
    // of them, C1 has the bits that changed at least once and C2 those that changed more than
    // once. Evaluating a channel on C1 or C2 therefore gives nonzero if one of its own bits
    // changed.
    void transition(int x, const trace_record& R, const trace_record& C1, const trace_record& C2) const {
        for (int l = first_line; l <= last_line; ++l) {
            // The status pixel is drawn only if the bit is set and did not change within this
            // pixel; otherwise the channels are drawn as usual.
            if ((R.status & 8) && !(C1.status & 8)) {
                set(l, x, x + 1, tpl_status);
                continue;
            }
            const channel_record* ch = channel_of(l);
            if (!ch) continue;
            if (ch->size == 0) {
                const uint64_t v = value(*ch, R);
                if (v >= 2) continue;
                if (value(*ch, C2)) {
                    set(l, x, x + 1, tpl_several);
                } else if (value(*ch, C1)) {
                    set(l, x, x + 1, tpl_low);
                    set(l, x, x + 1, tpl_high);
                    // Both levels together form the edge; the extra plane marks it as falling when
                    // the new level is 0.
                    if (v == 0) set(l, x, x + 1, tpl_falling);
                } else {
                    set(l, x, x + 1, v ? tpl_high : tpl_low);
                }
            } else if (ch->size > 0) {
                const bool changed = value(*ch, C1) != 0;
                // An unchanged word means its bar goes on through this pixel, so the value may be
                // written into the complete cells before it. A changed word gets its label from
                // the next run.
                if (!changed) label(l, x / W, value(*ch, R), true, *ch);
                if (changed && value(*ch, C2)) {
                    set(l, x, x + 1, tpl_several);
                } else if (changed) {
                    set(l, x, x + 1, tpl_low);
                    set(l, x, x + 1, tpl_high);
                } else {
                    set(l, x, x + 1, tpl_low);
                    set(l, x, x + 1, tpl_high);
                    set(l, x, x + 1, tpl_several);
                }
            } else if (value(*ch, R)) {
                set(l, x, x + 1, tpl_low);
                set(l, x, x + 1, tpl_high);
            }
        }
    }
};

// A cell inside a solid bar: the first three planes set in every pixel and the fourth empty. For
// cells 8 pixels wide, full is 255.
bool complete_cell(const uint8_t* p, int full, bool text_free) {
    return p[0] == full && p[1] == full && p[2] == full && p[3] == 0 && (!text_free || p[tpl_char] == 0);
}

}  // namespace

// Returns the text length. The low four bits of format choose decimal (1), quoted characters (3)
// or, for other values, hexadecimal. The buffer needs room for 24 bytes.
int tchart_format_bar_value(char* buffer, uint64_t value, int size, uint32_t format, bool little_endian) {
    switch (format & 0xF) {
        case 1:
            // Decimal uses the low 32 bits only: 0xFFFFFFFF prints as -1 with 0x10 set and as
            // 4294967295 without it.
            if (format & 0x10) return std::snprintf(buffer, 24, "%d", int32_t(uint32_t(value)));
            return std::snprintf(buffer, 24, "%u", uint32_t(value));
        case 3: {
            const int n = size == 2 ? 2 : size == 4 ? 4 : 1;
            int k = 0;
            buffer[k++] = '\'';
            for (int i = 0; i < n; ++i) {
                // Little endian puts the lowest byte first: for size 2 the value 0x4142 gives
                // 'BA', otherwise 'AB'.
                const int byte = little_endian ? i : n - 1 - i;
                const uint8_t ch = uint8_t(value >> (8 * byte));
                buffer[k++] = ch <= 32 || ch > 126 ? '.' : char(ch);
            }
            buffer[k++] = '\'';
            buffer[k] = 0;
            return k;
        }
        default: {
            const int digits = size == 2 ? 4 : size == 4 ? 8 : size == 8 ? 16 : 2;
            // Cuts the value to its digits, so 0x1FF with size 1 prints as FF. Sixteen digits skip
            // the mask because shifting a 64-bit one by 64 is undefined.
            const uint64_t v = digits == 16 ? value : value & ((uint64_t(1) << (digits * 4)) - 1);
            return std::snprintf(buffer, 24, "%0*llX", digits, static_cast<unsigned long long>(v));
        }
    }
}

// Writes the value into a bar, left of column if allowed and possible, else right of it. Returns
// the number of characters, or 0 if neither side has enough complete cells, in which case nothing
// is changed.
int tchart_bar_label(uint8_t* line, int column, int columns, int full_mask, uint64_t value, bool draw_left,
                     const channel_record& channel) {
    auto at = [&](int k) -> uint8_t* { return k >= 0 && k < columns ? line + size_t(k) * tchart_cell_bytes : nullptr; };
    char text[32];
    const int n = tchart_format_bar_value(text, value, channel.size, 0);
    // Does not test for null, so the callers below first check each cell of the range.
    auto write = [&](int from) {
        for (int i = 0; i < n; ++i) {
            uint8_t* p = at(from + i);
            p[0] = p[1] = p[2] = p[3] = 0;
            p[tpl_char] = uint8_t(text[i]);
        }
    };
    auto blank = [&](uint8_t* p) {
        p[0] = p[1] = p[2] = p[3] = 0;
        p[tpl_char] = ' ';
    };
    if (draw_left && at(column - 1) && complete_cell(at(column - 1), full_mask, false)) {
        // The text needs n cells plus one blank in front. With column 10 and n = 4, cells 5 to 9
        // must be complete; the text goes into 6 to 9 and the blank into 5.
        bool room = true;
        for (int k = column - 1 - n; k <= column - 1; ++k)
            if (!at(k) || !complete_cell(at(k), full_mask, false)) room = false;
        if (room) {
            write(column - n);
            blank(at(column - n - 1));
            return n;
        }
    }
    // The mirror case, which also requires cells without text: with column 10 and n = 4, cells 11
    // to 14 take the text and 15 the blank.
    for (int k = column + 1; k <= column + n + 1; ++k)
        if (!at(k) || !complete_cell(at(k), full_mask, true)) return 0;
    write(column + 1);
    blank(at(column + n + 1));
    return n;
}

// Paints columns from start_column up to but excluding end_column, and stores in painted how many
// are finished. It may stop early when its time slice runs out, returning 0 with a smaller count,
// or return a read error.
int tchart_paint_timing(window_record* w, int end_column, int last_line, int start_column, int first_line,
                        int* painted) {
    chart_window_state* cp = tchart_of(w);
    *painted = 0;
    if (!cp || !cp->source_slot) return 0;
    chart_window_state& c = *cp;
    trace_source& s = *c.source_slot;
    painter P{w, c, s, tchart_cell_width(w), first_line, last_line, {}};
    P.ctx.source_kind = s.kind;
    const int W = P.W;
    const uint32_t flags = c.read_flags + 0x100;
    const uint32_t slice_end = ticks_ms() + tchart_slice_ms;
    const int E = end_column * W;
    int x = start_column * W;
    const int32_t first = trace_source_first(s), last = trace_source_last(s);
    const int all = end_column - start_column;
    if (last < first) {
        *painted = all;
        return 0;
    }
    auto read = [&](int32_t n, trace_record& r) { return trace_source_read(s, n, r, flags); };
    auto pixel = [&](int32_t n, const trace_record& r) { return tchart_time_to_x(c, tchart_record_time(c, s, r, n)); };
    int32_t rn = 0;
    if (int e = tchart_time_to_record(c, s, c.view_start + int64_t(x) * c.time_per_pixel, &rn)) return e;
    if (rn > last) {
        *painted = all;
        return 0;
    }
    trace_record R, N, C1, C2, D;
    // The view starts before the first record, so the pixels ahead of that record stay empty.
    if (rn < first) {
        if (int e = read(first, R)) return e;
        const int p = pixel(first, R);
        if (p >= E) {
            *painted = all;
            return 0;
        }
        x = p < 0 ? 0 : std::max(x, p);
        rn = first;
    }
    if (int e = read(rn, R)) return e;
    // The record found lies at or after x, so the one before it is needed for the level with which
    // the view begins.
    if (pixel(rn, R) >= x && rn != first) {
        --rn;
        if (int e = read(rn, R)) return e;
    }
    int32_t Rn = rn, Nn;
    // From here R is the state in force at x and N, with number Nn, the next record to draw. In
    // the other branch both are the same record, so C1 comes out zero and its pixel shows a plain
    // level instead of an edge.
    if (pixel(Rn, R) < x) {
        Nn = Rn + 1;
        if (Nn <= last)
            if (int e = read(Nn, N)) return e;
    } else {
        // R is the first record and lies in the view: its level starts at
        // its own pixel.
        N = R;
        Nn = Rn;
    }
    int reads = 0;
    int result = 0;
    while (x < E && Nn <= last) {
        const int p = pixel(Nn, N);
        if (p > x) {
            // Nothing changes before pixel p, so R fills the gap, cut at the right end of the
            // range.
            P.run(x, std::min(p, E), R);
            x = p;
            if (x >= E) break;
        }
        // Time at which pixel x + 1 begins; records before it are merged into pixel x.
        const int64_t T = c.view_start + int64_t(zoom_scale_mul(c.zoom_code, uint64_t(x + 1)));
        xor_records(C1, N, R);
        xor_records(C2, N, N);  // all zero
        R = N;
        Rn = Nn;
        for (;;) {
            Nn = Rn + 1;
            if (Nn > last) break;
            int e = read(Nn, N);
            // A failed read leaves Rn alone, so continue tries the same record again. It gives up
            // at once without access or when finished columns can be handed back, otherwise when
            // the counter, which also counts merged records, passes 1000.
            if (e) {
                if ((e & trr_no_access) || x / W > start_column) {
                    result = e;
                    *painted = std::max(0, x / W - start_column);
                    return result;
                }
                if (++reads > 1000) return e;
                continue;
            }
            if (tchart_record_time(c, s, N, Nn) >= T) break;
            xor_records(D, N, R);
            trace_record both = D;
            // C2 must be updated before C1 takes in D, or a first change would count as a repeated
            // one. For a bit going 0, 1, 0 within the pixel, C1 is 1 after the first step; the
            // second gives D = 1, so C2 becomes 1.
            and_into(both, C1);
            or_into(C2, both);
            or_into(C1, D);
            R = N;
            Rn = Nn;
            // Many records can fall into one pixel, so the clock is also checked here, every 100
            // reads. The signed difference survives a wrap of the tick counter, and at least one
            // column must be finished so that each call makes progress.
            if (++reads % 100 == 0 && int32_t(ticks_ms() - slice_end) >= 0 && x / W > start_column) {
                *painted = std::max(0, x / W - start_column);
                return 0;
            }
        }
        P.transition(x, R, C1, C2);
        ++x;
        // The column containing x is not counted when stopping: with W = 8, start_column 3 and x =
        // 45, two columns are reported and column 5 is left for later.
        if (int32_t(ticks_ms() - slice_end) >= 0 && x / W > start_column && x < E && Nn <= last) {
            *painted = std::max(0, x / W - start_column);
            return 0;
        }
    }
    *painted = Nn > last ? all : std::clamp(x / W - start_column, 0, all);
    // Once the records are used up, every column counts as painted, although nothing is drawn
    // after the last record's pixel.
    return result;
}

}  // namespace ksx
