/*
 * Walks a linked list of allocated blocks in target memory, checks the guard bytes around each
 * block and shows the result in a window, block by block or summed by caller. The command at the
 * end creates the window and its state; each draw then advances the walk by one time slice, and a
 * completed walk yields the items, the summaries and a vector of display indices that the drawing
 * and the mouse events share. When the register change count moves, the prepare hook drops the
 * finished walk and the next draw begins a new one. The window's private area holds just a
 * pointer; the owning reference sits in the data state until the window closes.
 */
#include "data/data_alloclist.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <unordered_set>

#include "cli/args.h"
#include "cli/interp.h"
#include "cli/window_command.h"
#include "core/timing.h"
#include "data/data_state.h"
#include "data/modify_dialog.h"
#include "data/range_access.h"
#include "debug/address_classes.h"
#include "debug/argument_reader.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/register_file.h"
#include "debug/target_memory.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "expr/std_address.h"
#include "screen/panel.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"
#include "symbols/symref.h"
#include "symbols/symtext.h"

namespace ksx {

namespace {

constexpr const char* anchor_symbol = "KSX_FirstNode";
constexpr int emu_err_no_anchor = 44;
constexpr int alloc_fatal_code = 0xFF;  // a failure without a code of its own (the fatal row)
// The walk uses three words of the block header: the next pointer at byte 4, the caller at byte 8
// and the size at byte 12.
constexpr uint32_t header_bytes_32 = 16;
constexpr int content_width = 98;
constexpr int range_columns = 19;  // "start--end" and a separator cell
constexpr int symbol_width = 60;
constexpr window_cell attr_plain = 0x0000;
constexpr window_cell attr_header = 0xcc00;
constexpr window_cell attr_error = 0x4400;
constexpr window_cell attr_cursor = 0x0100;

// Assembled byte by byte, so the host's own byte order has no influence: the bytes 12 34 56 78
// give 0x78563412 when little, else 0x12345678.
uint32_t word_at(const uint8_t* p, bool little) {
    return little ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                  : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Guard bytes are 1, 2, 3 ... modulo 256.
bool guard_intact(const uint8_t* p, uint32_t n) {
    // The cast makes the pattern wrap: index 254 expects 255 and index 255 expects 0. With n = 0
    // nothing is compared and the guard counts as intact.
    for (uint32_t i = 0; i < n; ++i)
        if (p[i] != uint8_t(i + 1)) return false;
    return true;
}

// Reads n bytes: emu_ok, or the error code of the failed read (set as the
// debugger's current error).
int alloc_read_block(debugger_state& d, address_value a, uint8_t* out, uint32_t n) {
    // A guard width of 0 ends here without a target access; the buffer passed for it may then be
    // null, as it comes from an empty vector.
    if (n == 0) return emu_ok;
    const int r = mem_read_block(d, a, out, n);
    if (r == link_result_done) return emu_ok;
    // Results that are not above emu_ok are mapped to the fatal code, so a failed read can't be
    // mistaken for success by the callers' comparison with emu_ok.
    const int code = r > emu_ok ? r : alloc_fatal_code;
    emu_set_error(d, code);
    return code;
}

// Sorting by caller makes the blocks of one caller neighbours, so a single pass can fold them.
// Blocks of 16 and 32 bytes from one caller and 8 from another give two summaries: total 48,
// smallest 16, largest 32, blocks 2, and total 8, blocks 1. The pointers refer into s.items, which
// must not grow meanwhile.
void build_summaries(alloc_scan& s) {
    std::vector<const alloc_item*> by_caller;
    by_caller.reserve(s.items.size());
    for (const alloc_item& i : s.items) by_caller.push_back(&i);
    std::stable_sort(by_caller.begin(), by_caller.end(),
                     [](const alloc_item* a, const alloc_item* b) { return a->caller < b->caller; });
    s.summaries.clear();
    for (const alloc_item* i : by_caller) {
        // A change of caller opens a new summary. Its first block also passes through the updates
        // below, which leaves the bounds set here unchanged and adds its size and count once.
        if (s.summaries.empty() || s.summaries.back().caller != i->caller) {
            alloc_summary m;
            m.start = i->start;
            m.end = i->end;
            m.caller = i->caller;
            m.smallest = m.largest = i->size;
            s.summaries.push_back(m);
        }
        alloc_summary& m = s.summaries.back();
        // The range runs from the lowest start to the highest end of the caller's blocks, so it
        // can also cover blocks of other callers lying in between.
        m.start = std::min(m.start, i->start);
        m.end = std::max(m.end, i->end);
        m.total += i->size;
        m.smallest = std::min(m.smallest, i->size);
        m.largest = std::max(m.largest, i->size);
        m.guard |= i->guard;
        ++m.blocks;
    }
}

}  // namespace

// Returns alloc_walk_done, alloc_walk_more when the time is used up, or an error code, which
// alloc_draw recognises by being greater than alloc_walk_done. A slice_ms of 0 sets no time limit.
int alloc_scan_slice(data_state& st, debugger_state& d, alloc_scan& s, uint32_t slice_ms) {
    if (s.complete) return alloc_walk_done;
    const bool little = target_byte_order(d) == 1;
    // PowerPC pointers are 32 bits: 16-byte headers.
    const uint32_t header = header_bytes_32;
    // A resume offset of 0 marks a fresh walk, so results of an earlier one are dropped here; any
    // other value continues behind the last stored block. Anchor and guard width are settings and
    // stay.
    if (s.resume == 0) {
        s.items.clear();
        s.walked.clear();
        s.summaries.clear();
        s.total_size = 0;
        s.errors = 0;
        if (!s.anchor_given) {
            const symdb_header* h = st.symbols ? resolve_symbol_reference(*st.symbols, anchor_symbol) : nullptr;
            // Resume is still 0 at this point, so the next call tries the symbol again.
            if (!h) return emu_set_error(d, emu_err_no_anchor);
            s.anchor = std_address(h->start, d.registers.words[regw::data_class]);
        }
        s.resume = s.anchor.offset;
    }
    const uint32_t since = ticks_ms();
    std::vector<uint8_t> bytes;
    // A failed read ends the walk: the next one starts afresh.
    auto failed = [&s](int code) {
        s.resume = 0;
        return code;
    };
    for (;;) {
        // The header reached: its next field names the following block.
        uint8_t h[header_bytes_32];
        // Copying the anchor keeps its access mode for each read of the walk; only the offset
        // changes.
        address_value at = s.anchor;
        at.offset = s.resume;
        // The anchor's header supplies just the link and is not listed as a block. Later rounds
        // read the header of the block stored last a second time to follow its link.
        if (const int r = alloc_read_block(d, at, h, header); r != emu_ok) return failed(r);
        const uint32_t next = word_at(h + 4, little);
        // A list that comes back to a block already walked (a damaged
        // next field) ends there rather than walking forever.
        if (next == 0 || next == s.anchor.offset || !s.walked.insert(next).second) break;
        address_value block = s.anchor;
        block.offset = next;
        // Header and head guard lie next to each other and are fetched in one read: 20 bytes for a
        // guard width of 4.
        bytes.assign(header + s.guard, 0);
        if (const int r = alloc_read_block(d, block, bytes.data(), uint32_t(bytes.size())); r != emu_ok)
            return failed(r);
        alloc_item item;
        item.caller = word_at(bytes.data() + 8, little);
        item.size = word_at(bytes.data() + 12, little);
        // The data follows the header and the head guard. With next = 0x1000, a guard width of 4
        // and size 0x20, start is 0x1014, the inclusive end is 0x1033 and the tail guard begins at
        // 0x1034.
        item.start = next + header + s.guard;
        item.end = item.start + item.size - 1;
        if (!guard_intact(bytes.data() + header, s.guard)) item.guard |= ag_head;
        std::vector<uint8_t> tail(s.guard);
        address_value tail_at = s.anchor;
        tail_at.offset = item.start + item.size;
        if (const int r = alloc_read_block(d, tail_at, tail.data(), s.guard); r != emu_ok) return failed(r);
        if (!guard_intact(tail.data(), s.guard)) item.guard |= ag_tail;
        // Counts damaged blocks, not damaged guards: a block with both guards overwritten adds
        // one.
        if (item.guard) ++s.errors;
        s.total_size += item.size;
        // Grows in large steps to keep reallocations rare: an empty vector asks for 1024 entries,
        // a full one of 1024 for 3072.
        if (s.items.size() == s.items.capacity()) s.items.reserve(2 * s.items.size() + 1024);
        s.items.push_back(item);
        // Moved on only after the block is stored, so a slice that ends here neither repeats nor
        // skips a block.
        s.resume = next;
        d.memory.alloc_list_errors = s.errors;
        // Tested after a block has been handled, so even a very short slice makes progress.
        if (slice_ms && ticks_ms() - since >= slice_ms) return alloc_walk_more;
    }
    // Clearing resume along with setting complete means that resetting complete later is enough to
    // begin a new walk from the anchor.
    s.complete = true;
    s.resume = 0;
    build_summaries(s);
    d.memory.alloc_list_errors = s.errors;
    return alloc_walk_done;
}

// The result holds indices into s.summaries for the two sum sorts and into s.items otherwise, so
// it must be used with the same sort value. as_time falls to the default case and keeps the order
// of the walk. Sizes 8, 32, 16 under as_size give 1, 2, 0.
std::vector<uint32_t> alloc_display_order(const alloc_scan& s, int sort) {
    const bool summaries = sort == as_sum_caller || sort == as_sum_size;
    std::vector<uint32_t> order(summaries ? s.summaries.size() : s.items.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    auto by = [&](auto key, bool descending) {
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            // Descending order swaps the operands instead of negating the result; the comparison
            // stays strict, as the sort requires, and equal keys keep their walk order in both
            // directions.
            return descending ? key(b) < key(a) : key(a) < key(b);
        });
    };
    switch (sort) {
        case as_address: by([&](uint32_t i) { return s.items[i].start; }, false); break;
        case as_caller: by([&](uint32_t i) { return s.items[i].caller; }, false); break;
        case as_size: by([&](uint32_t i) { return s.items[i].size; }, true); break;
        case as_sum_caller: by([&](uint32_t i) { return s.summaries[i].caller; }, false); break;
        case as_sum_size: by([&](uint32_t i) { return s.summaries[i].total; }, true); break;
        default: break;
    }
    return order;
}

// --- the window -------------------------------------------------------------------------

struct alloc_window_state {
    // Borrowed pointers, set by the command; the window state does not own either object.
    data_state* st = nullptr;
    debugger_state* d = nullptr;
    alloc_scan scan;
    int sort = as_time;
    bool track = false;
    bool has_cursor = false;
    uint32_t cursor = 0;
    uint32_t register_changes = 0;  // the registers-changed count last seen
    // Indices into scan.items or scan.summaries, depending on sort; a line number of the list is a
    // position in this vector.
    std::vector<uint32_t> order;
    // The last walk failed: the window shows why until a walk completes.
    bool failed = false;
    // The failure was reported in the message line and no walk has been
    // completed since: the same failure again stays quiet.
    bool failure_reported = false;
    std::string failure_key;   // the message key of the failure shown
    std::string failure_text;  // what the window shows in place of the list
    bool failure_highlight = false;
};

namespace {

// Ten right-aligned digits and a point fill 11 cells, the width of each number column in the
// header; a longer value widens its column.
std::string decimal(uint64_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "%10llu.", static_cast<unsigned long long>(v));
    return text;
}

std::string hex8(uint32_t v) {
    char text[12];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

void put(const std::string& text) { out_text(text.data(), int(text.size())); }

void put_header(window_record* w) {
    win_select_region(region_whole);
    out_attribute(attr_header);
    out_position(0, 0);
    put("   address   to");
    win_goto_column(w->fixed_cols - 1);
    out_char(' ');
    win_select_region(region_header_all);
    out_attribute(attr_header);
    out_position(0, 0);
    put("size       min        max        blocks     caller");
    win_clear_to_eol(attr_header | ' ');
}

// The caller in command form, a blank and its symbolic text.
std::string caller_text(alloc_window_state& s, uint32_t caller) {
    // The caller is a code address, so it takes the program class, while the anchor found by
    // symbol takes the data class.
    const address_value a = std_address(caller, s.d->registers.words[regw::program_class]);
    std::string t = address_text(*s.d, a);
    if (s.st->symbols) {
        char text[512];
        const int n = format_address_symbolic(*s.st->symbols, text, a.offset, a.mode);
        if (n > 0) t += " " + std::string(text, size_t(std::min(n, symbol_width)));
    }
    return t;
}

// The index refers to summaries or items according to the sort. Both are reduced to the same five
// values, and m stays null for single blocks, which the column choice below relies on.
void put_line(alloc_window_state& s, uint32_t index, int y) {
    const bool summary = s.sort == as_sum_caller || s.sort == as_sum_size;
    uint32_t start, end, caller, guard;
    uint64_t size;
    const alloc_summary* m = nullptr;
    if (summary) {
        m = &s.scan.summaries[index];
        start = m->start, end = m->end, caller = m->caller, guard = m->guard, size = m->total;
    } else {
        const alloc_item& i = s.scan.items[index];
        start = i.start, end = i.end, caller = i.caller, guard = i.guard, size = i.size;
    }
    // Both bounds are inclusive. Ranges of summaries can overlap, so one cursor address may
    // highlight several lines.
    const bool at_cursor = s.has_cursor && s.cursor >= start && s.cursor <= end;
    const window_cell base = at_cursor ? attr_cursor : attr_plain;
    win_select_region(region_fixed_cols_all);
    out_attribute(base);
    out_position(0, y);
    put(hex8(start) + "--" + hex8(end) + " ");
    win_select_region(region_scroll_all);
    out_position(0, y);
    out_attribute(base);
    put(decimal(size));
    // Guard errors take the place of the min, max and blocks columns. Three strings of 11 cells
    // fill the same 33 cells, so the caller column does not move.
    if (guard) {
        out_attribute(attr_error);
        put(guard & ag_head ? "ERROR HEAD " : "           ");
        put(guard & ag_tail ? "ERROR TAIL " : "           ");
        out_attribute(base);
        put("           ");
    } else if (m && m->blocks >= 2) {
        put(decimal(m->smallest) + decimal(m->largest) + decimal(m->blocks));
    } else {
        put(std::string(33, ' '));
    }
    put(caller_text(s, caller));
    win_clear_to_eol(base | ' ');
}

}  // namespace

// A window is recognised by its draw function, so on_draw has to be set before this can find the
// state. The private area holds a pointer to the state, which is null once the window has been
// closed.
alloc_window_state* alloc_state_of(window_record* w) {
    if (!w || w->on_draw != alloc_draw || !w->priv) return nullptr;
    return *static_cast<alloc_window_state**>(w->priv);
}

alloc_scan* alloc_window_scan(window_record* w) {
    alloc_window_state* s = alloc_state_of(w);
    return s ? &s->scan : nullptr;
}

// Runs at most one slice of the walk, then shows one of three things: the failure text, the header
// alone with a request for another draw, or the finished list.
int alloc_draw(window_record* w) {
    alloc_window_state* sp = alloc_state_of(w);
    if (!sp) return 0;
    alloc_window_state& s = *sp;
    debugger_state& d = *s.d;
    put_header(w);
    int walked = alloc_walk_done;
    if (!s.scan.complete) {
        try {
            walked = alloc_scan_slice(*s.st, d, s.scan, alloc_slice_ms);
        } catch (...) {
            // Raised inside the target access: the message is out already.
            walked = d.error.code > emu_ok ? d.error.code : alloc_fatal_code;
            // An exception bypasses the scan's own failure path, so resume is reset here. Storing
            // the flag and the key also keeps the check below from showing the same message a
            // second time.
            s.scan.resume = 0;
            s.failure_reported = true;
            s.failure_key = d.error.key;
        }
        if (walked > alloc_walk_done) {
            // A list that stays unreadable is walked again at each draw
            // (the target may come up), but its message is shown once,
            // when the failure starts or changes.
            if (!s.failure_reported || s.failure_key != d.error.key) emu_error_show(d);
            s.failed = true;
            s.failure_reported = true;
            s.failure_key = d.error.key;
            s.failure_text = d.error.short_text;
            s.failure_highlight = emu_error_highlighted(d.error.code);
        } else if (walked == alloc_walk_done) {
            s.failed = false;
            s.failure_reported = false;
            s.order = alloc_display_order(s.scan, s.sort);
        }
    }
    if (s.failed) {
        // The failure stays in the window until a walk completes.
        win_show_message_in_window(w, s.failure_text.c_str(), false, s.failure_highlight);
        panel_serialize_state(w);
        return 1;
    }
    if (walked == alloc_walk_more) {
        // The walk goes on at the next draw.
        w->update_flags |= wu_redraw;
        panel_serialize_state(w);
        return 1;
    }
    // alloc_window_scan gives others access to the scan, so it may be completed outside this
    // function. A differing count reveals an outdated order, whose indices could run past the
    // vector. The comparison needs the two sum sorts to be the highest sort values.
    if (s.order.size() != (s.sort >= as_sum_caller ? s.scan.summaries.size() : s.scan.items.size()))
        s.order = alloc_display_order(s.scan, s.sort);
    w->content_height = int(s.order.size());
    w->content_width = content_width;
    if (s.has_cursor) {
        for (size_t k = 0; k < s.order.size(); ++k) {
            const bool summary = s.sort >= as_sum_caller;
            const uint32_t lo = summary ? s.scan.summaries[s.order[k]].start : s.scan.items[s.order[k]].start;
            const uint32_t hi = summary ? s.scan.summaries[s.order[k]].end : s.scan.items[s.order[k]].end;
            if (s.cursor >= lo && s.cursor <= hi) {
                w->view.scroll_line = std::max(0, int(k) - std::max(w->visible_rows(), 1) / 2);
                break;
            }
        }
    }
    const int first = std::max(w->view.scroll_line, 0);
    const int rows = std::max(w->visible_rows(), 1);
    int y = first;
    for (; y < first + rows && size_t(y) < s.order.size(); ++y) put_line(s, s.order[size_t(y)], y);
    // Clears below the last line in both regions, so that lines of an earlier, longer list
    // disappear.
    for (const int region : {region_fixed_cols_all, region_scroll_all}) {
        win_select_region(region);
        out_attribute(attr_plain);
        out_position(0, y);
        win_clear_to_region_bottom();
    }
    panel_serialize_state(w);
    return 1;
}

std::string alloc_status_text(window_record* w) {
    alloc_window_state* s = alloc_state_of(w);
    if (!s) return {};
    if (!s->scan.complete) {
        // While a walk is under way this is the offset of the last stored block; before the first
        // slice and after a failure resume is 0 and the field is empty.
        if (s->scan.resume) return "Scan:" + hex8(s->scan.resume);
        return {};
    }
    if (s->scan.errors) return "ALLOC ERRORS";
    return "total: " + std::to_string(s->scan.total_size) + " blocks: " + std::to_string(s->scan.items.size());
}

namespace {

// --- panel, events ----------------------------------------------------------------------

enum : int32_t {
    pk_check_cb = 8,
    pk_button = 9,
    pk_choice = 19,
    pk_text = 11,
};

// The panel callbacks receive no window and work on the current one; the result is null when that
// is not a window of this kind.
alloc_window_state* panel_alloc() { return alloc_state_of(windows().current); }

int goto_button(const panel_element*, char*, int, int mode) {
    alloc_window_state* s = panel_alloc();
    if (s && mode == panel_cb_activate) data_goto_dialog(*s->st, *s->d);
    return 0;
}

int find_button(const panel_element*, char*, int, int mode) {
    alloc_window_state* s = panel_alloc();
    if (s && mode == panel_cb_activate) data_find_dialog(*s->st, *s->d, nullptr, nullptr);
    return 0;
}

// Indexed by the sort value, so the order here must match the as_ values.
constexpr const char* sort_names[] = {"TIme", "Address", "Caller", "Size", "SumCaller", "SumSize"};

// The choice by first letter: S with "C" or "S" as its fourth letter is
// SumCaller or SumSize, else Size.
int sort_of_text(const char* t) {
    // "SumSize" has S as its fourth letter and "Size" has e; a lone "S" is too short and also
    // means Size. An empty text or another first letter gives -1, which leaves the sort as it is.
    switch (std::toupper(static_cast<unsigned char>(t[0]))) {
        case 'T': return as_time;
        case 'A': return as_address;
        case 'C': return as_caller;
        case 'S': {
            const size_t n = std::strlen(t);
            const char c = n > 3 ? char(std::toupper(static_cast<unsigned char>(t[3]))) : 0;
            return c == 'C' ? as_sum_caller : c == 'S' ? as_sum_size : as_size;
        }
        default: return -1;
    }
}

int sort_choice(const panel_element*, char* text, int capacity, int mode) {
    alloc_window_state* s = panel_alloc();
    if (!s) return 0;
    // The buffer must hold capacity characters and the terminator, hence the added 1.
    if (mode == panel_cb_text) return std::snprintf(text, size_t(capacity) + 1, "%s", sort_names[s->sort]);
    if (mode == panel_cb_activate) {
        const int k = sort_of_text(text);
        if (k >= 0 && k != s->sort) {
            s->sort = k;
            // A new sort only reorders what has been read, without another walk. During an
            // unfinished walk the order is provisional, as alloc_draw rebuilds it on completion.
            s->order = alloc_display_order(s->scan, k);
            windows().current->update_flags |= wu_redraw;
        }
    }
    return 0;
}

int track_check(const panel_element*, char*, int, int mode) {
    alloc_window_state* s = panel_alloc();
    if (!s) return 0;
    if (mode == panel_cb_state) return s->track ? 1 : 0;
    if (mode == panel_cb_activate) s->track = !s->track;
    return 0;
}

int status_field(const panel_element*, char* text, int capacity, int mode) {
    if (mode != panel_cb_text || !panel_alloc()) return 0;
    return std::snprintf(text, size_t(capacity) + 1, "%s", alloc_status_text(windows().current).c_str());
}

//   mode right bottom left top kind callback value label
const panel_element alloc_panel[] = {
    {1, 11, -1, 0, 0, pk_button, goto_button, 0, "[:JUMPTO]Goto...", nullptr, nullptr, nullptr},
    {1, 23, -1, 12, 0, pk_button, find_button, 0, "[:FIND]Find...", nullptr, nullptr, nullptr},
    {1, 36, -1, 24, 0, pk_choice, sort_choice, 0, "TIme,Address,Caller,Size,SumCaller,SumSize", nullptr, nullptr,
     nullptr},
    {1, 44, -1, 37, 0, pk_check_cb, track_check, 0, "Track", nullptr, nullptr, nullptr},
    {1, 80, -1, 45, 0, pk_text, status_field, 34, nullptr, nullptr, nullptr, nullptr},
    {},
};

// The line under the mouse: its index in the display order, -1 none.
int line_at_mouse(window_record* w, const alloc_window_state& s) {
    const int y = mouse().line - w->view.fixed_lines_shown + std::max(w->view.scroll_line, 0);
    return y >= 0 && size_t(y) < s.order.size() ? y : -1;
}

void list_caller(alloc_window_state& s, uint32_t caller) {
    debugger_state& d = *s.d;
    uint32_t at = caller;
    const uint32_t cls = d.registers.words[regw::program_class];
    // With a matching line record the listing starts at the beginning of that source line instead
    // of in its middle; otherwise the caller address itself is used.
    if (s.st->symbols)
        if (const symdb_line* l = find_line_at_address(*s.st->symbols, caller, cls)) at = l->start;
    address_value a = std_address(at, cls);
    // Run-time (e:) access unless the register file holds a stopped target.
    if (!d.registers.words[regw::valid]) a.mode |= acc_runtime;
    const std::string text = address_text(d, a) + " /T";
    win_execute_command("Data.List ", text.c_str(), -1);
}

int alloc_event(window_record* w, int code) {
    alloc_window_state* sp = alloc_state_of(w);
    if (!sp) return 0;
    alloc_window_state& s = *sp;
    // The panel gets the choice events first; what it does not take falls through to the code
    // check below.
    if ((code == hook_choice_keys || code == hook_choice) && panel_on_event(w, code)) return 1;
    if (code != 2 && code != hook_double_outside && code != 100) return 0;
    if (code == 100) {
        if (!s.has_cursor) return 1;
        // Publishes the cursor through the shared address settings, where alloc_prepare of a
        // window with tracking on picks it up.
        address_settings& as = s.d->addresses;
        as.track_data = std_address(s.cursor, s.d->registers.words[regw::data_class]);
        as.track_data_changed = true;
        return 1;
    }
    const int k = line_at_mouse(w, s);
    if (k < 0) return 1;
    const bool summary = s.sort >= as_sum_caller;
    const uint32_t index = s.order[size_t(k)];
    const uint32_t start = summary ? s.scan.summaries[index].start : s.scan.items[index].start;
    const uint32_t caller = summary ? s.scan.summaries[index].caller : s.scan.items[index].caller;
    if (code == 2) {
        s.has_cursor = true;
        // The cursor becomes the start of the block or summary under the mouse, and the redraw
        // brings its line to the middle.
        s.cursor = start;
        w->update_flags |= wu_redraw;
        return 1;
    }
    list_caller(s, caller);
    return 1;
}

void alloc_prepare(window_record* w) {
    alloc_window_state* sp = alloc_state_of(w);
    if (!sp) return;
    alloc_window_state& s = *sp;
    w->update_flags |= wu_live;
    // Registers written or frames moved: the target's state may differ, so
    // the list is walked again.
    if (s.d->markers.register_changes != s.register_changes) {
        s.register_changes = s.d->markers.register_changes;
        s.scan.complete = false;
        // Resume must be cleared too: otherwise an interrupted walk would continue and mix blocks
        // read before and after the change.
        s.scan.resume = 0;
        w->update_flags |= wu_redraw;
    }
    if (!s.track) return;
    address_settings& as = s.d->addresses;
    if (!as.track_data_changed && !as.track_program_changed) return;
    // When both addresses have changed, the data address wins.
    s.cursor = (as.track_data_changed ? as.track_data : as.track_program).offset;
    s.has_cursor = true;
    w->update_flags |= wu_redraw;
}

void alloc_close(window_record* w) {
    auto** slot = static_cast<alloc_window_state**>(w->priv);
    // The slot is emptied before the state is released, so alloc_state_of no longer finds it and a
    // second close does nothing.
    alloc_window_state* s = *slot;
    *slot = nullptr;
    if (!s) return;
    data_window_release(s->st->unit_windows, s);
}

// The options being read (the option handlers write them here).
struct alloc_options {
    int sort = as_time;
    bool track = false;
    uint32_t guard = alloc_guard_default;
};
// The option handlers have no parameter for their result, so they share this static object. The
// command resets it before parsing and copies it afterwards.
alloc_options& pending() {
    static alloc_options o;
    return o;
}

void opt_sort(const cmd_call& call) { pending().sort = int(call.rec.value); }
void opt_track(const cmd_call&) { pending().track = true; }
void opt_guard(const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    const int at = interp().scan;
    const uint32_t type = parse_argument(d, tm_int | tm_empty | arg_slash_ends);
    // GUARD without a number means 0, so no guard bytes are read or checked; leaving the option
    // out keeps alloc_guard_default instead.
    const int64_t n = (type & tm_empty) ? 0 : par_result().value.i;
    if (n < 0) {
        // The scan position goes back to the start of the argument before the error is raised.
        interp().scan = at;
        raise_cmd_error("##cbf_valtoosmall");
    }
    if (n > int64_t(alloc_guard_max)) {
        interp().scan = at;
        raise_cmd_error("##cbf_valtoolarge");
    }
    pending().guard = uint32_t(n);
}

constexpr command_record alloc_options_table[] = {
    cmd_header(),
    cmd_final({"TI", "TIME"}, opt_sort, "emu:d.al").param(as_time),
    cmd_final({"A", "ADDRESS"}, opt_sort, "emu:d.al").param(as_address),
    cmd_final({"C", "CALLER"}, opt_sort, "emu:d.al").param(as_caller),
    cmd_final({"S", "SIZE"}, opt_sort, "emu:d.al").param(as_size),
    cmd_final({"SC", "SUMCALLER"}, opt_sort, "emu:d.al").param(as_sum_caller),
    cmd_final({"SS", "SUMSIZE"}, opt_sort, "emu:d.al").param(as_sum_size),
    cmd_final({"T", "TRACK"}, opt_track, "emu:d.al"),
    cmd_final({"G", "GUARD"}, opt_guard, "emu:d.al"),
    cmd_end(),
};

}  // namespace

void data_alloclist_command(data_state& st, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    // Without this reset, options of the previous command would carry over.
    pending() = alloc_options{};
    const uint32_t type = parse_argument(d, tm_address | tm_empty | arg_slash_ends | arg_data_space);
    const bool given = !(type & tm_empty);
    address_value anchor{};
    if (given) {
        anchor = par_result().value.adr;
        resolve_data_address(d, anchor);
    }
    cmd_parse_options(alloc_options_table);
    // In preview the arguments and options are parsed, but no window is opened.
    if (args_end() == exec_preview) return;
    const alloc_options o = pending();
    window_record* w = win_open(wo_text8 | wo_panel, range_columns, 1, 0, 1, sizeof(alloc_window_state*));
    if (!w) return;
    // The window gets room for one pointer only; the shared pointer in unit_windows keeps the
    // state alive until alloc_close releases it.
    auto owned = std::make_shared<alloc_window_state>();
    st.unit_windows.push_back(owned);
    alloc_window_state& s = *owned;
    *static_cast<alloc_window_state**>(w->priv) = &s;
    s.st = &st;
    s.d = &d;
    s.scan.anchor = anchor;
    s.scan.anchor_given = given;
    s.scan.guard = o.guard;
    s.sort = o.sort;
    s.track = o.track;
    // Taking over the current count keeps the first prepare from restarting the walk without a
    // change.
    s.register_changes = d.markers.register_changes;
    if (o.track) {
        const address_settings& as = d.addresses;
        // A data address of 0 counts as not set, and the program address is used instead.
        s.cursor = as.track_data.offset ? as.track_data.offset : as.track_program.offset;
        s.has_cursor = true;
    }
    w->on_draw = alloc_draw;
    w->on_prepare = alloc_prepare;
    w->on_window_event = alloc_event;
    w->on_close = alloc_close;
    w->view.panel_list = alloc_panel;
    w->view.panel_mode = 1;
    w->panel_header_height = int16_t(panel_measure_height(w));
    w->content_width = content_width;
    w->update_flags |= wu_live;
    // The first slice runs at once; a longer list is finished by the draws that follow.
    alloc_draw(w);
    win_output_done();
}

}  // namespace ksx
