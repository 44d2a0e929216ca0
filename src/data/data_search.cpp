/*
 * Copies, searches and compares target memory in blocks, and moves the tracking address. Each
 * command parses all its arguments first and stops there in a preview, before it touches target
 * memory or the kept state. Find and compare store their range, position and a fresh flag in
 * data_state; the step functions resume from the position, or from just outside the range when
 * fresh is set, and set fresh again when they run off the end. Offsets are computed in 64 bits so
 * that ranges reaching the top of the 32-bit space neither wrap nor loop forever.
 */
#include "data/data_search.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/input_queue.h"
#include "core/message.h"
#include "core/timing.h"
#include "data/data_state.h"
#include "debug/argument_reader.h"
#include "debug/data_values.h"
#include "debug/debugger_state.h"
#include "debug/link_requests.h"
#include "debug/target_memory.h"
#include "expr/evaluator.h"
#include "expr/host_queries.h"

namespace ksx {
namespace {

constexpr uint64_t space_end = 0x100000000ull;  // one past the highest offset

// Group base plus setting, told apart by the base: QUAD is 0x208, ComPare 0x102.
constexpr uint32_t co_verify = 0x100;  // + verify mode
constexpr uint32_t co_width = 0x200;   // + width

constexpr command_record copy_options[] = {
    cmd_header(),
    cmd_value({"V", "VERIFY"}, co_verify + 1),
    cmd_value({"CP", "COMPARE"}, co_verify + 2),
    cmd_value({"B", "BYTE"}, co_width + 1),
    cmd_value({"W", "WORD"}, co_width + 2),
    cmd_value({"L", "LONG"}, co_width + 4),
    cmd_value({"Q", "QUAD"}, co_width + 8),
    cmd_value({"TB", "TBYTE"}, co_width + 3),
    cmd_value({"TW", "TWORD"}, co_width + 6),
    cmd_end(),
};

// Single bits, because take_search_option ORs them together and both may be given at once.
enum search_option : uint32_t { so_back = 1, so_nofind = 2 };

constexpr command_record search_options[] = {
    cmd_header(),
    cmd_value({"B", "BACK"}, so_back),
    cmd_value({"NF", "NOFIND"}, so_nofind),
    cmd_end(),
};

struct copy_settings {
    int width = 0;
    int verify = 0;
};

void take_copy_option(void* context, uint32_t v) {
    copy_settings& s = *static_cast<copy_settings*>(context);
    if (v >= co_width) s.width = int(v - co_width);
    else s.verify = int(v - co_verify);
}

void take_search_option(void* context, uint32_t v) { *static_cast<uint32_t*>(context) |= v; }

address_value at_offset(const address_value& a, uint64_t offset) {
    address_value r = a;
    r.offset = uint32_t(offset);
    return r;
}

// Reads [from, to) cut at the top of the space; the bytes past it stay 0.
void read_window(debugger_state& d, const address_value& cls, uint64_t from, uint64_t to, uint8_t* out) {
    // Rounding to units or reading ahead for a pattern can ask for bytes past the top. A window
    // that lies wholly above it causes no read at all.
    to = std::min(to, space_end);
    if (to > from) range_read_or_raise(d, at_offset(cls, from), uint32_t(to - from), 0, out);
}

void show_progress(uint64_t covered, uint64_t total, const char* text) {
    // Scales the total down to at most 24 bits. The product below then stays under 2^56 even for
    // the full 4 GB space: half of it covered gives 0x7FFFFF of 0xFFFFFF. A total of 0 divides by
    // 1.
    const uint64_t capped = std::min<uint64_t>(total, 0xFFFFFF);
    const uint64_t done = std::min<uint64_t>(covered, total) * capped / (total ? total : 1);
    progress_show(progress_percent(done, capped), text);
}

// The items of the pattern as the report shows them.
std::string pattern_items(debugger_state& d, const memory_find_state& f) {
    const int w = f.width == 2 || f.width == 3 || f.width == 4 ? f.width : 1;
    const int order = target_byte_order(d);
    // A byte is counted as three columns, two digits and a space, after the address column and 20
    // more are set aside. With a column width of 9 that is 51 / 3 = 17 bytes, so four 4-byte items
    // are shown and the rest of the pattern is left out.
    const int fit = (80 - d.addresses.column_width - 20) / 3;
    std::string s;
    for (int i = 0; i + w <= f.length && i + w <= fit; i += w)
        s += " " + hex_digits(bytes_value(f.pattern + i, w, order), 2 * w);
    return s;
}

}  // namespace

// --- Data.COPY ----------------------------------------------------------------------------

void data_copy_range(debugger_state& d, const address_span& source, const address_value& destination, int width,
                     int verify) {
    const uint64_t total = source.length();
    if (total == 0) return;
    const uint64_t w = width > 1 ? uint64_t(width) : 1;
    uint64_t chunk = std::max<uint64_t>(d.ring.max_transfer_length, 256);
    // Blocks are whole units, so an aligned copy stays aligned from block to block: width 3 turns
    // 256 into 255.
    chunk -= chunk % w;
    const int mode = write_mode_for_verify(verify);
    const uint64_t src = source.start.offset, dst = destination.offset;
    // When the destination starts inside the source, going up would overwrite source bytes before
    // they are read: copying 0x1000--0x1FFF to 0x1100 would destroy 0x1100 onward with the first
    // block. A destination below the source can go up, since each write then lands on bytes
    // already read.
    const bool down = dst > src && dst <= source.end.offset;
    ui_set_busy();
    progress_show(0, "Copying...");
    // A block rounded out on both sides grows by less than one unit at each end, hence the room
    // for two more units.
    std::vector<uint8_t> in(chunk + 2 * w), out(chunk + 2 * w);
    uint64_t done = 0;
    while (done < total) {
        const uint64_t c = std::min(chunk, total - done);
        // Down: the blocks are taken from the top of the range.
        const uint64_t rel = down ? total - done - c : done;
        const uint64_t s = src + rel, t = dst + rel;
        // Tested for each block before it is read. Going up, the blocks below the limit have been
        // written by the time the error is raised.
        if (t + c > space_end) raise_cmd_error_key("#emu_errnoacc");
        // Source and destination spans rounded out to whole units.
        const uint64_t s0 = s - s % w, s1 = (s + c + w - 1) / w * w;
        // With width 4, t = 0x1002 and c = 8, the span becomes 0x1000 to 0x100C.
        const uint64_t t0 = t - t % w, t1 = (t + c + w - 1) / w * w;
        // The edge units are fetched from the destination first, so that the whole-unit write puts
        // back the neighbouring bytes unchanged. In the example above, bytes 0-1 and 10-11 of the
        // buffer keep the target's values while the copied data fills bytes 2-9. If both edges
        // fall into one unit, it is read twice into the same place.
        if (t0 != t) range_read_or_raise(d, at_offset(destination, t0), uint32_t(w), width, out.data());
        if (t1 != t + c) range_read_or_raise(d, at_offset(destination, t1 - w), uint32_t(w), width, out.data() + (t1 - w - t0));
        read_window(d, source.start, s0, s1, in.data());
        std::memcpy(out.data() + (t - t0), in.data() + (s - s0), size_t(c));
        range_write_or_raise(d, at_offset(destination, t0), uint32_t(t1 - t0), width, out.data(), mode);
        done += c;
        progress_show(progress_percent(done, total), "Copying...");
        // Comes after the block is written, so a break leaves whole blocks copied: the lower part
        // of the range when going up, the upper part when going down.
        stop_on_user_break();
    }
}

void data_copy_command(data_state&, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    const std::vector<address_span> ranges = read_address_ranges(d);
    address_value destination{};
    const bool given = read_optional_address(d, destination);
    copy_settings s;
    read_slash_options(copy_options, take_copy_option, &s);
    if (args_end() == exec_preview || ranges.empty()) return;
    // Only the first range is copied, even if several were given.
    const address_span& source = ranges.front();
    // Without a destination the range is written back onto itself.
    if (!given) destination = source.start;
    d.memory.written = true;
    data_copy_range(d, source, destination, s.width, s.verify);
}

// --- Data.Find ------------------------------------------------------------------------------

bool data_find_next(debugger_state& d, memory_find_state& f, bool back) {
    // Returns at the first hit and leaves its address in f.position, so that the next call goes on
    // behind it. Candidates are the offsets a whole number of units from the range start, and an
    // empty pattern never matches.
    const uint64_t w = uint64_t(f.width > 0 ? f.width : 1);
    const uint64_t start = f.start.offset, end = f.end.offset;
    if (end < start || f.length == 0) return false;
    const uint64_t total = end - start + 1;
    // Bytes read beyond the last candidate so that a pattern starting there is complete in the
    // buffer. A pattern of 5 bytes with width 4 needs 8.
    const uint64_t extra = (uint64_t(f.length) + w - 1) / w * w;
    const uint64_t window = std::max<uint64_t>(search_window_max / w * w, w);
    std::vector<uint8_t> buf(window + extra + w);
    // Positions run on 64 bits: the one below the start is -1 + start.
    int64_t pos = f.fresh ? (back ? int64_t(end) + 1 : int64_t(start) - int64_t(w)) : int64_t(f.position);
    f.fresh = false;
    ui_set_busy();
    for (;;) {
        pos += back ? -1 : int64_t(w);
        if (pos < int64_t(start) || pos > int64_t(end)) {
            // The next call starts over from the edge of the range instead of reporting nothing
            // for good.
            f.fresh = true;
            return false;
        }
        const uint64_t p = uint64_t(pos);
        if (!back) {
            // Counts candidate offsets, not bytes read. Only the start of a match must lie in the
            // range; its tail may reach past the end.
            const uint64_t n = std::min(window, end - p + 1);
            read_window(d, f.start, p, p + n + extra, buf.data());
            for (uint64_t i = 0; i < n; ++i) {
                // The cheap first-byte test rejects most offsets before the division and the full
                // comparison.
                if (buf[i] != f.pattern[0] || (p + i - start) % w) continue;
                if (std::memcmp(buf.data() + i, f.pattern, size_t(f.length)) == 0) {
                    f.position = p + i;
                    return true;
                }
            }
            // On to the window's last unit.
            pos = int64_t(p + n - (n % w ? n % w : w));
            show_progress(p + n - start, total, "Searching...");
        } else {
            // Compared as a sum because p + 1 - window would wrap below zero for low offsets.
            const uint64_t lo = p + 1 >= start + window ? p + 1 - window : start;
            read_window(d, f.start, lo, p + extra + 1, buf.data());
            // Testing before decrementing visits p down to lo inclusive and also ends properly
            // when lo is 0, where a c >= lo test on an unsigned value would not.
            for (uint64_t c = p + 1; c-- > lo;) {
                if (buf[c - lo] != f.pattern[0] || (c - start) % w) continue;
                if (std::memcmp(buf.data() + (c - lo), f.pattern, size_t(f.length)) == 0) {
                    f.position = c;
                    return true;
                }
            }
            // The step back by one makes lo - 1 the next candidate; once lo is the range start,
            // that ends the search.
            pos = int64_t(lo);
            show_progress(end - lo + 1, total, "Searching...");
        }
        stop_on_user_break();
    }
}

void data_find_command(data_state& st, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    memory_find_state& f = st.search.find;
    const std::vector<address_span> ranges = read_address_ranges(d, true);
    data_value_buffer buf;
    const address_value at = ranges.empty() ? f.start : ranges.front().start;
    // Remembered so that the error for an overlong list points at the list's beginning.
    const int data_at = interp().scan;
    if (scan_char() != '/' && scan_char() != 0) parse_data_value_list(d, buf, at, dlf_slash_ends);
    if (buf.length > uint32_t(find_pattern_max)) {
        interp().scan = data_at;
        raise_cmd_error("##cbf_nomorearg");
    }
    uint32_t options = 0;
    read_slash_options(search_options, take_search_option, &options);
    if (args_end() == exec_preview) return;
    const bool back = (options & so_back) != 0;
    // Without new data the former pattern and width stay in force. This must come before the range
    // is set, which is aligned to the width taken here.
    if (buf.length) {
        std::memcpy(f.pattern, buf.data, buf.length);
        f.length = int(buf.length);
        f.width = std::clamp(buf.first_width, 1, 4);
    }
    if (!ranges.empty()) {
        const uint64_t w = uint64_t(f.width);
        f.set_up = true;
        f.start = ranges.front().start;
        f.end = ranges.front().end;
        f.start.offset -= uint32_t(f.start.offset % w);
        // Both bounds move down to unit borders, so a partial unit at the end is dropped: with
        // width 4, 0x1001--0x100A becomes 0x1000--0x1007.
        f.end.offset = uint32_t((uint64_t(f.end.offset) + 1) / w * w - 1);
        f.fresh = true;
        // A range alone only sets up the search; a later command without a range runs it.
        if (!buf.length) return;
    }
    f.back = back;
    // Range, pattern and direction are kept by now, so NoFind prepares a search without running
    // it.
    if (options & so_nofind) return;
    if (!f.set_up) {
        msg_show_info("not setup");
        return;
    }
    const bool hit = data_find_next(d, f, back);
    std::string line = "data" + pattern_items(d, f) + (hit ? "" : " not") + " found in " +
                       range_text(d, f.start, f.end);
    if (hit) {
        const address_value a = at_offset(f.start, f.position);
        line += " at " + address_text(d, a);
        // Moves the tracking address to the hit; without one it stays where it was.
        set_tracking_address(d, a);
    }
    msg_show_info(line.c_str());
}

// --- Data.ComPare ----------------------------------------------------------------------------

bool data_compare_next(debugger_state& d, memory_compare_state& c, bool back, uint8_t* first_byte, uint8_t* second_byte) {
    const uint64_t start = c.start.offset, end = c.end.offset;
    if (end < start) return false;
    const uint64_t total = end - start + 1;
    // Signed, since the second area may lie below the first: areas at 0x2000 and 0x1000 give
    // -0x1000.
    const int64_t distance = int64_t(c.second.offset) - int64_t(start);
    std::vector<uint8_t> a(search_window_max), b(search_window_max);
    int64_t pos = c.fresh ? (back ? int64_t(end) + 1 : int64_t(start) - 1) : int64_t(c.position);
    c.fresh = false;
    ui_set_busy();
    for (;;) {
        pos += back ? -1 : 1;
        if (pos < int64_t(start) || pos > int64_t(end)) {
            c.fresh = true;
            return false;
        }
        const uint64_t p = uint64_t(pos);
        // Going back, the window ends at p and starts at most 3,840 bytes lower; going forward it
        // starts at p. Both are cut at the range.
        const uint64_t lo = back ? (p + 1 >= start + search_window_max ? p + 1 - search_window_max : start) : p;
        const uint64_t n = back ? p - lo + 1 : std::min<uint64_t>(search_window_max, end - p + 1);
        // Only the window about to be read is tested, so differences found in earlier windows are
        // reported before a second area running past the top raises the error.
        if (uint64_t(int64_t(lo) + distance) + n > space_end || int64_t(lo) + distance < 0)
            raise_cmd_error_key("#emu_errnoacc");
        read_window(d, c.start, lo, lo + n, a.data());
        read_window(d, c.second, uint64_t(int64_t(lo) + distance), uint64_t(int64_t(lo) + distance) + n, b.data());
        if (!back) {
            for (uint64_t i = 0; i < n; ++i)
                if (a[i] != b[i]) {
                    c.position = lo + i;
                    *first_byte = a[i];
                    *second_byte = b[i];
                    return true;
                }
            // The last byte compared, because the loop adds 1 before the next window.
            pos = int64_t(lo + n - 1);
            show_progress(lo + n - start, total, "Comparing...");
        } else {
            // Runs from the top of the window down, so the difference nearest to the previous
            // position is reported first.
            for (uint64_t i = n; i-- > 0;)
                if (a[i] != b[i]) {
                    c.position = lo + i;
                    *first_byte = a[i];
                    *second_byte = b[i];
                    return true;
                }
            pos = int64_t(lo);
            show_progress(end - lo + 1, total, "Comparing...");
        }
        stop_on_user_break();
    }
}

void data_compare_command(data_state& st, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    memory_compare_state& c = st.search.compare;
    const std::vector<address_span> ranges = read_address_ranges(d);
    address_value second{};
    // A second address is read only after a range; a bare command continues with the stored pair.
    const bool given = !ranges.empty() && read_optional_address(d, second);
    uint32_t options = 0;
    read_slash_options(search_options, take_search_option, &options);
    if (args_end() == exec_preview) return;
    const bool back = (options & so_back) != 0;
    if (!ranges.empty()) {
        // Without a second address the second area starts where the
        // previous first area started.
        const address_value previous = c.start;
        c.start = ranges.front().start;
        c.end = ranges.front().end;
        // Comparing A and then B, each given alone, checks B against A. On the very first use
        // there is no earlier area, and the range is compared with itself.
        c.second = given ? second : (c.set_up ? previous : c.start);
        c.set_up = true;
        c.fresh = true;
    }
    c.back = back;
    if (!c.set_up) {
        msg_show_info("not setup");
        return;
    }
    uint8_t x = 0, y = 0;
    const bool hit = data_compare_next(d, c, back, &x, &y);
    std::string line = hit ? "difference " + hex_digits(x, 2) + "/" + hex_digits(y, 2) + " " : "no difference ";
    line += "found in " + range_text(d, c.start, c.end) + "/" + address_text(d, c.second);
    if (hit) {
        const address_value a = at_offset(c.start, c.position);
        // The same distance into the second area: a hit at 0x1010 with areas at 0x1000 and 0x3000
        // gives 0x3010.
        const address_value b =
            at_offset(c.second, uint64_t(int64_t(c.position) + int64_t(c.second.offset) - int64_t(c.start.offset)));
        line += " at " + address_text(d, a) + "/" + address_text(d, b);
        set_tracking_address(d, a);
    }
    msg_show_info(line.c_str());
}

// --- Data.GOTO ----------------------------------------------------------------------------

void data_goto_command(data_state&, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    address_value a{};
    const bool given = read_optional_address(d, a);
    // Without an address the tracking address is left alone.
    if (args_end() == exec_preview || !given) return;
    set_tracking_address(d, a);
}

}  // namespace ksx
