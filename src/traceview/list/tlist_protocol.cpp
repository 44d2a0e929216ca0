// The protocol list's line builder and the drawing of its entries.
#include "traceview/list/tlist_protocol.h"

#include <algorithm>
#include <map>
#include <vector>

#include "screen/win_output.h"
#include "trace/protocol.h"

namespace ksx {

namespace {

// Draws one event into a cell buffer of its own (the window output and an
// export in progress stay as they were).
protocol_output draw_event(protocol_context& ctx, int32_t event, int32_t level) {
    protocol_output o;
    protocol_output* saved = ctx.window;
    const protocol_sink* saved_sink = ctx.sink;
    ctx.window = &o;
    ctx.sink = nullptr;
    protocol_draw_record_lines(ctx, event, level, 0, 1);
    ctx.window = saved;
    ctx.sink = saved_sink;
    return o;
}

// The first index entry at a record or after it.
int32_t first_entry_from(const protocol_context& ctx, int32_t record) {
    const protocol_index_entry* b = ctx.index;
    const protocol_index_entry* e = ctx.index + std::max(ctx.index_count, 0);
    return int32_t(std::lower_bound(b, e, record, [](const protocol_index_entry& x, int32_t r) {
                       return x.record < r;
                   }) - b);
}

struct builder {
    protocol_context& ctx;
    int32_t first, last;
    bool records;       // detail level 0: every record has its line
    int32_t min_level;  // the events shown

    // The record before (after) r that has lines: the neighbour record at
    // level 0, else the nearest record with an event shown; outside the
    // trace when none.
    int32_t previous(int32_t r) const {
        if (records || r > last) return r > last ? last : r - 1;
        for (int32_t i = first_entry_from(ctx, r) - 1; i >= 0; --i)
            if (ctx.index[i].level >= min_level) return ctx.index[i].record;
        return first - 1;
    }
    int32_t next(int32_t r) const {
        if (records || r < first) return r < first ? first : r + 1;
        for (int32_t i = first_entry_from(ctx, r + 1); i < ctx.index_count; ++i)
            if (ctx.index[i].level >= min_level) return ctx.index[i].record;
        return last + 1;
    }
    // The lines of one record; their screen-line count.
    int lines_of(int32_t r, std::vector<tlist_line>& out) const {
        tlist_line l;
        l.position = trace_position(r);
        l.lines = 1;
        if (r < first || r > last) {
            l.kind = tlk_not_read;
            out.push_back(l);
            return 1;
        }
        int n = 0;
        if (records) {
            l.kind = tlk_record;
            l.address = 0xFFFFFFFFu;
            out.push_back(l);
            ++n;
        }
        for (int32_t i = first_entry_from(ctx, r); i < ctx.index_count && ctx.index[i].record == r; ++i) {
            const protocol_index_entry& e = ctx.index[i];
            if (e.level < min_level) continue;
            tlist_line x;
            x.kind = tlk_protocol | tlk_record;
            x.position = l.position;
            x.time = e.time;
            x.address = uint32_t(e.event);
            x.access_class = e.level;
            x.lines = uint16_t(std::min(tlist_protocol_event_lines(ctx, e.event, e.level), 0xFFFF));
            n += x.lines;
            out.push_back(x);
        }
        return n;
    }
};

}  // namespace

int tlist_protocol_event_lines(protocol_context& ctx, int32_t event, int32_t level) {
    const protocol_output o = draw_event(ctx, event, level);
    int n = int(o.lines.size());
    while (n > 1 && o.lines[size_t(n - 1)].empty()) --n;
    return std::max(1, n);
}

void tlist_protocol_paint(protocol_context& ctx, int32_t event, int32_t level, int sub, uint32_t plain) {
    const protocol_output o = draw_event(ctx, event, level);
    if (sub < 0 || size_t(sub) >= o.lines.size()) return;
    for (const protocol_cell& c : o.lines[size_t(sub)]) {
        const uint8_t ch = c.ch ? uint8_t(c.ch) : uint8_t(' ');
        out_cell((c.attribute ? window_cell(c.attribute) : window_cell(plain)) | ch);
    }
}

int tlist_protocol_lines(protocol_context& ctx, trace_source& s, tlist_fetch& f, int64_t position, int before,
                         int after) {
    f.lines.clear();
    const builder b{ctx, trace_source_first(s), trace_source_last(s), ctx.detail <= 0, std::max(ctx.detail, 1)};
    const int32_t at = trace_position_record(position);
    // Backward: the position's record and the records before it, nearest
    // first, until enough lines lie before the position.
    std::vector<std::vector<tlist_line>> back;
    int count = 0;
    for (int32_t r = at;; r = b.previous(r)) {
        back.emplace_back();
        count += b.lines_of(r, back.back());
        if (r < b.first || (r != at && count >= before)) break;
        if (r == at) count = 0;  // the position's own lines are not before it
    }
    for (auto g = back.rbegin(); g != back.rend(); ++g) f.lines.insert(f.lines.end(), g->begin(), g->end());
    // Forward: the records after the position's.
    count = 0;
    for (int32_t r = b.next(at); count < after;) {
        std::vector<tlist_line> g;
        count += b.lines_of(r, g);
        f.lines.insert(f.lines.end(), g.begin(), g.end());
        if (r > b.last) break;
        r = b.next(r);
    }
    // The records of the lines.
    if (f.records.size() < size_t(f.record_capacity) + 2) f.records.resize(size_t(f.record_capacity) + 2);
    std::map<int32_t, size_t> slot_of;
    int status = 0;
    for (tlist_line& l : f.lines) {
        if (!(l.kind & tlk_record)) continue;
        const int32_t n = trace_position_record(l.position);
        auto found = slot_of.find(n);
        if (found == slot_of.end()) {
            if (slot_of.size() >= f.records.size()) break;
            const size_t k = slot_of.size();
            trace_record_clear(f.records[k]);
            status = trace_source_read(s, n, f.records[k], trf_all);
            if (status != 0) break;
            found = slot_of.emplace(n, k).first;
        }
        l.record = &f.records[found->second];
        if (!trace_time_valid(l.time)) l.time = l.record->time;
    }
    tlist_line end;
    end.kind = tlk_end;
    f.lines.push_back(end);
    return status;
}

}  // namespace ksx
