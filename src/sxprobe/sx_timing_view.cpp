// The timing view's commands, option table, window state and horizontal
// axis model (scale modes, zoom codes, pixel and record conversions).
#include "sxprobe/sx_timing_view.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/scaled_fmt.h"

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "cli/window_command.h"
#include "core/timing.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "hostcmd/os_commands.h"
#include "screen/local_menu.h"
#include "screen/plot.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_refresh.h"
#include "sxprobe/sx_analyzer.h"
#include "trace/protocol.h"
#include "sxprobe/sx_device.h"
#include "sxprobe/sx_pattern.h"
#include "sxprobe/views/sx_find_dialog.h"
#include "sxprobe/views/sx_list_window.h"
#include "sxprobe/views/sx_recording_file.h"
#include "trace/trace_tracking.h"

namespace ksx {

// Assembles the time stamp from the eight bytes at svb_time, lowest byte first, by starting at the
// highest one and shifting left. The shift runs unsigned because shifting a negative signed value
// is not portable. Bytes 10 27 followed by six zero bytes give 0x2710, that is 10000.
int64_t sx_tview_record::time() const {
    int64_t t = 0;
    for (int i = 7; i >= 0; --i) t = int64_t(uint64_t(t) << 8 | b[svb_time + i]);
    return t;
}

namespace {

// Storage behind the pattern descriptor: rec holds pointers to the cells next to it, so the object
// has to stay at one address while a view uses it. The initial range 0 to -1 describes an empty
// recording.
struct pattern_recording {
    sx_tview_recording rec;
    sx_item_source items;
    int32_t first = 0, last = -1, current = sx_no_record, reference = sx_no_record;
    int64_t start_time = 0, end_time = 0, reference_time = sx_tview_no_time, trigger_time = 0;
    uint32_t generation_seen = 0;
};
struct view_module {
    // Owns the views. A window holds just a raw pointer in its private slot, so close_view clears
    // that slot before the view is erased here.
    std::vector<std::unique_ptr<timing_view>> views;
    // The pattern generator's step buffer as a recording.
    pattern_recording pattern;
    sx_tview_services services;
    sx_tview_tracking tracking;
    // One request cell shared by the descriptors of the copy recordings and of the pattern
    // recording; -1 is its idle value, which sx_timing_view_reset restores.
    int32_t track_request = -1;
};
// Built on first use and kept for the rest of the program, so references and pointers into it,
// such as the cells of the pattern recording, stay valid.
view_module& vm() {
    static view_module m;
    return m;
}

int64_t default_zero_time() { return os_zero_point(); }
// The analyser's simple trigger (TSYNC) on a channel: its level 0-3, 5 none.
int default_trigger(const sx_tview_recording& r, int32_t channel) {
    // Without a copy behind the items, or for a recording with kind flags such as the pattern
    // generator's, there is no analyser trigger to show and the answer is 5.
    if (!r.items || !r.items->copy || r.kind_flags != 0) return 5;
    const sx_analyzer_settings& s = r.items->copy->set;
    // The first entry that names the channel decides, and later entries for the same channel are
    // not looked at. The mask keeps the result in 0 to 3, so it cannot collide with the 5 for no
    // trigger.
    for (size_t i = 0; i < s.tsync_channel.size(); ++i)
        if (s.tsync_channel[i] == channel) return int(s.tsync_level[i] & 3);
    return 5;
}
void default_execute(const std::string& text) { cmd_execute_in_window_device(text.c_str()); }
// The record number as the record lists show it ("T00000000" for the
// trigger record, else a sign and the last 8 of 10 digits) and its time
// from the trigger.
std::string default_cursor_line(sx_tview_recording& r, int32_t record) {
    char text[40];
    if (record == 0) {
        std::snprintf(text, sizeof text, "T00000000");
    } else {
        // Widened to 64 bits before the sign change, because the smallest 32-bit number has no
        // positive counterpart in 32 bits. The remainder then keeps the low eight digits: record
        // 1234567890 shows as +34567890.
        const uint64_t magnitude = record < 0 ? uint64_t(-int64_t(record)) : uint64_t(record);
        std::snprintf(text, sizeof text, "%c%08llu", record < 0 ? '-' : '+',
                      static_cast<unsigned long long>(magnitude % 100'000'000ull));
    }
    // The number is copied out here because the time is formatted into the same buffer further
    // down.
    std::string s = text;
    sx_tview_record b;
    // The range is checked before reading. A record outside it, or one that cannot be read, yields
    // the number alone without a time.
    if (record >= *r.first && record <= *r.last && r.read(r, record, b, 0)) {
        const int n = format_time_compact(text, b.time() - *r.trigger_time);
        s += "  " + std::string(text, size_t(std::max(n, 0)));
    }
    return s;
}

}  // namespace

// Fills in a default for each service that is still unset and leaves those already set alone. The
// reference returned is the live table, so a caller can replace an entry; clearing one brings its
// default back on the next call.
sx_tview_services& sx_tview_neighbours() {
    sx_tview_services& s = vm().services;
    if (!s.zero_time) s.zero_time = default_zero_time;
    if (!s.trigger_condition) s.trigger_condition = default_trigger;
    if (!s.execute) s.execute = default_execute;
    if (!s.cursor_line) s.cursor_line = default_cursor_line;
    return s;
}
// Polls the host's tracked time and turns a change into a new tracking event. The publisher
// becomes null then, which tells such an event from one a view published, and the serial lets
// readers notice it even if they compare nothing else.
sx_tview_tracking& sx_tview_tracked() {
    sx_tview_tracking& t = vm().tracking;
    const int64_t host = sx_tracked_time();
    if (host != t.host_seen) {
        t.host_seen = host;
        t.time = host;
        t.valid = true;
        t.publisher = nullptr;
        ++t.serial;
    }
    return t;
}

// Publishes a time on behalf of a view window. Calling sx_tview_tracked first takes in a pending
// host change, so that it cannot later override the time set here.
void sx_tview_publish_time(int64_t time, window_record* publisher) {
    sx_tview_tracking& t = sx_tview_tracked();
    t.time = time;
    t.valid = true;
    t.publisher = publisher;
    ++t.serial;
    trace_set_track_time(time);
    // Noting the published time as already seen keeps the next poll from treating it as a fresh
    // host change, which would raise the serial again and lose the publisher.
    t.host_seen = time;
}

// --- the device copy's live recording ------------------------------------------------------

namespace {

// The cells that a copy's descriptor points to, refreshed by copy_prepare, together with the
// values copy_changes compared last. The *_seen members belong to change detection alone and are
// separate from first and last, which the views read.
struct copy_recording {
    sx_copy* copy = nullptr;
    bool file = false;           // the loaded file, else the live recording (or the opened file)
    sx_tview_recording rec;
    sx_item_source items;
    int32_t first = 0, last = -1, reference = sx_no_record;
    int64_t start_time = 0, end_time = 0;
    int64_t trigger_time = 0, reference_time = sx_tview_no_time;
    int32_t changes_seen = 0;
    int32_t first_seen = 0, last_seen = -1;
};

sx_view_recording view_of(const copy_recording& cr) {
    sx_view_recording v;
    v.copy = cr.copy;
    v.file = cr.file;
    return v;
}

// Gives the file the cells are fed from, or null for the live recording. A copy in the file state
// reads its opened file even though its descriptor is the live one.
const sx_file_recording* file_of(const copy_recording& cr) {
    if (cr.file) return &sx_loaded_file(*cr.copy);
    if (cr.copy->set.state == sxs_file) return &sx_opened_file(*cr.copy);
    return nullptr;
}

// Brings the cells up to date from the recording the descriptor reads.
int copy_prepare(sx_tview_recording& r, int* area) {
    // Called before the descriptor's cells are used. It returns -1 when the recording cannot be
    // read and then leaves the cells at their earlier values; the progress value is handed out
    // through area in both cases.
    copy_recording& cr = *static_cast<copy_recording*>(r.owner);
    const sx_view_recording vr = view_of(cr);
    int progress = -1;
    const bool readable = sx_view_readable(vr, &progress);
    if (area) *area = progress;
    if (!readable) return -1;
    const sx_item_source src = sx_view_item_source(vr);
    cr.first = sx_view_first(vr);
    cr.last = sx_view_last(vr);
    cr.trigger_time = src.trigger_time;
    cr.items.trigger_time = src.trigger_time;
    cr.items.ref_time = src.ref_time;
    cr.items.zero_time = src.zero_time;
    cr.items.map = src.map;
    sx_record rec;
    // The range test comes first, so an empty recording is not read at all. Empty or unreadable
    // ends give time 0.
    cr.start_time = cr.first <= cr.last && sx_view_read(vr, cr.first, rec) ? rec.time() : 0;
    cr.end_time = cr.first <= cr.last && sx_view_read(vr, cr.last, rec) ? rec.time() : 0;
    const sx_file_recording* f = file_of(cr);
    cr.reference = f ? f->reference : cr.copy->rec.reference;
    // Set to the no-time mark before the read, so that a missing or unreadable reference record
    // does not leave the time of an earlier one behind.
    cr.reference_time = sx_tview_no_time;
    if (cr.reference != sx_no_record && sx_view_read(vr, cr.reference, rec)) cr.reference_time = rec.time();
    return 0;
}

// Copies the raw record bytes into the view's own record type; sx_tview_record_bytes of them must
// be present in both. On failure out is left untouched.
bool copy_read(sx_tview_recording& r, int32_t n, sx_tview_record& out, int) {
    const copy_recording& cr = *static_cast<copy_recording*>(r.owner);
    sx_record rec;
    if (!sx_view_read(view_of(cr), n, rec)) return false;
    std::memcpy(out.b, rec.bytes.data(), sx_tview_record_bytes);
    return true;
}

bool copy_loading(sx_tview_recording& r) {
    const copy_recording& cr = *static_cast<copy_recording*>(r.owner);
    // A recording taken from a file does not count as loading. For the live one, a resume index
    // other than -1 means that reading is still under way.
    return !file_of(cr) && cr.copy->rec.resume_index != -1;
}

// A new recording (the owner's change counter, or another range of records
// such as a newly loaded or opened file).
uint32_t copy_changes(sx_tview_recording& r) {
    copy_recording& cr = *static_cast<copy_recording*>(r.owner);
    const sx_view_recording vr = view_of(cr);
    const int32_t now = cr.copy->rec.change_counter;
    const int32_t first = sx_view_first(vr), last = sx_view_last(vr);
    // The range is compared as well as the counter, since loading or opening a file may change the
    // records without moving the counter. Storing the new values below consumes the change: it is
    // reported once per recording, to whichever caller asks first.
    if (now == cr.changes_seen && first == cr.first_seen && last == cr.last_seen) return 0;
    cr.changes_seen = now;
    cr.first_seen = first;
    cr.last_seen = last;
    return 1 | 4;
}

}  // namespace

// Binds and returns the descriptor for a copy, live or loaded file. Four static sets of cells
// exist, for probe method copy or not and file or not, so views of different recordings do not
// share ranges. Calling it again for the same pair refills the same descriptor with the same
// pointers, which keeps open views working.
sx_tview_recording& sx_tview_copy_recording(sx_copy& c, bool file) {
    static copy_recording device_copy, probe_copy, device_file, probe_file;
    const bool probe = &c == &sx_probe_method_copy();
    copy_recording& cr = file ? (probe ? probe_file : device_file) : (probe ? probe_copy : device_copy);
    cr.copy = &c;
    cr.file = file;
    sx_tview_recording& r = cr.rec;
    r.owner = &cr;
    // Also used as a marker: open_chart recognises the loaded file by a live value of 0.
    r.live = file ? 0 : 1;
    r.kind_flags = 0;
    r.current_record = &c.rec.tracked;
    r.track_request = &vm().track_request;
    r.first = &cr.first;
    r.last = &cr.last;
    r.reference = &cr.reference;
    r.start_time = &cr.start_time;
    r.end_time = &cr.end_time;
    r.reference_time = &cr.reference_time;
    r.trigger_time = &cr.trigger_time;
    r.prepare = copy_prepare;
    r.read = copy_read;
    r.loading = copy_loading;
    r.take_changes = copy_changes;
    r.group = c.prefix;
    cr.items.copy = &c;
    cr.items.map = &c.display_map;
    // Captures the cells by reference, which is valid because they are static. The copy and file
    // flag are therefore looked up at the time of the read, not frozen here.
    cr.items.read = [&cr](int32_t n, sx_record& out) { return sx_view_read(view_of(cr), n, out); };
    r.items = &cr.items;
    return r;
}

// The pattern generator's step buffer as a recording.
namespace {


// Refreshes the pattern cells whatever state the poll reports; the state is handed back as the
// result, and callers treat a negative one as not readable.
int pattern_prepare(sx_tview_recording&, int* area) {
    pattern_recording& pr = vm().pattern;
    if (area) *area = -1;
    const int s = pattern_poll_state();
    const sx_pattern_settings& p = sx_pattern();
    pr.first = 0;
    pr.last = p.last_step;
    // The stored reference counts only while it lies within the buffer. With last_step at 9, a
    // reference of 12 is shown as no reference, and its time becomes the no-time mark below.
    pr.reference = p.reference >= 0 && p.reference <= p.last_step ? p.reference : sx_no_record;
    sx_record r;
    // Step 0 serves as both start and trigger, so times counted from the trigger begin at 0 on the
    // first step.
    pr.start_time = pr.trigger_time = pattern_read_step(0, r) ? r.time() : 0;
    pr.end_time = p.last_step >= 0 ? p.end_time : 0;
    pr.reference_time = pr.reference != sx_no_record && pattern_read_step(pr.reference, r) ? r.time() : sx_tview_no_time;
    pr.items.trigger_time = pr.trigger_time;
    pr.items.ref_time = pr.reference_time;
    return s;
}

bool pattern_read(sx_tview_recording&, int32_t n, sx_tview_record& out, int) {
    sx_record r;
    if (!pattern_read_step(n, r)) return false;
    std::memcpy(out.b, r.bytes.data(), sx_tview_record_bytes);
    return true;
}

bool pattern_loading(sx_tview_recording&) { return false; }

uint32_t pattern_changes(sx_tview_recording&) {
    pattern_recording& pr = vm().pattern;
    const uint32_t now = sx_pattern().generation;
    // The generation number stands for the contents of the buffer. An equal number means nothing
    // new, and a differing one is stored at once so that the change is reported a single time.
    if (now == pr.generation_seen) return 0;
    pr.generation_seen = now;
    return 1 | 4;
}

}  // namespace

// Binds the step buffer as a recording with the same interface as a copy's, so views need not tell
// them apart except by kind_flags. That flag selects the pattern default items, switches off the
// simple trigger lookup and stops TIMING from following the analyser's default rows.
sx_tview_recording& sx_tview_pattern_recording() {
    pattern_recording& pr = vm().pattern;
    sx_tview_recording& r = pr.rec;
    r.owner = &pr;
    r.live = 1;
    r.kind_flags = sxm_pattern_recording;
    r.current_record = &pr.current;
    r.track_request = &vm().track_request;
    r.first = &pr.first;
    r.last = &pr.last;
    r.reference = &pr.reference;
    r.start_time = &pr.start_time;
    r.end_time = &pr.end_time;
    r.reference_time = &pr.reference_time;
    r.trigger_time = &pr.trigger_time;
    r.prepare = pattern_prepare;
    r.read = pattern_read;
    r.loading = pattern_loading;
    r.take_changes = pattern_changes;
    // The text is used in two ways: goto_key and find_key put it in front of their command, and
    // run_for looks at its first letter to choose between Pattern and Analyzer.
    r.group = "PATTERN.";
    pr.items.copy = &sx_device_copy();
    pr.items.pattern = true;
    pr.items.map = &sx_device_copy().display_map;
    pr.items.read = [](int32_t n, sx_record& out) { return pattern_read_step(n, out); };
    r.items = &pr.items;
    return r;
}

// --- items ------------------------------------------------------------------------------------

namespace {

// Reduces the masked bits of one record byte to 0 or 1; a single set bit is enough. With mask
// 0x06, byte 0x02 gives 1 and byte 0x08 gives 0. A mask of 0 gives 0 for whatever byte is read.
uint64_t byte_mask_value(const sx_tview_item& it, const uint8_t* record) {
    const uint8_t v = record[it.byte_index] & it.mask;
    if (it.mask && (v & it.mask) == it.mask) return 1;
    return v ? 1 : 0;
}

}  // namespace

// Builds a row that reads its bit straight from the record bytes, without an item source. Index
// and mask are cut to eight bits.
sx_tview_item sx_tview_channel_item(const std::string& name, int byte_index, int mask) {
    sx_tview_item it;
    it.name = name;
    it.flags = 0x40010;
    it.byte_index = uint8_t(byte_index);
    it.mask = uint8_t(mask);
    it.value = byte_mask_value;
    return it;
}

// Evaluates a list item on raw record bytes by wrapping them in an sx_record first. The item's
// source is used at evaluation time, so it must outlive the row; bind_rows may exchange it before
// the view opens.
uint64_t sx_tview_list_value(const sx_tview_item& t, const uint8_t* record) {
    sx_record r;
    std::memcpy(r.bytes.data(), record, sx_tview_record_bytes);
    sx_item_eval e;
    e.src = t.source;
    e.record = &r;
    return uint64_t(sx_item_value_of(e, t.item));
}

sx_tview_item sx_tview_row(const sx_list_item& it, const sx_item_source* source) {
    sx_tview_item t;
    t.item = it;
    t.source = source;
    t.name = it.name;
    // Strips leading blanks. For a name made of blanks the search returns npos, which the minimum
    // turns into the full length, so the name becomes empty instead of erase being given an
    // arbitrary count.
    t.name.erase(0, std::min(t.name.size(), t.name.find_first_not_of(' ')));
    t.flags = it.flags;
    t.byte_count = it.byte_count;
    // Just single-bit items carry a channel number; for others -1 marks that there is none, so
    // that a group is not mistaken for channel 0.
    t.channel = (it.flags & sxi_bit) ? it.channel : -1;
    t.inverted = it.polarity != 0;
    t.colour = it.colour;
    t.value = sx_tview_list_value;
    return t;
}

// The search condition and the rows are combined with AND: the search must report 0, its value for
// a match, and each row must evaluate to exactly 1. A filter with neither lets the record pass.
// The search runs first, so rows are not evaluated for records it has dropped.
bool sx_tview_filter::passes(const uint8_t* record) const {
    if (!search.items.empty()) {
        sx_record r;
        std::memcpy(r.bytes.data(), record, sx_tview_record_bytes);
        sx_item_eval e;
        e.src = source;
        e.record = &r;
        if (sx_item_search_match(e, search) != 0) return false;
    }
    for (const sx_tview_item& it : rows)
        if (it.eval(record) != 1) return false;
    return true;
}

// --- geometry ------------------------------------------------------------------------------------

int tview_cell_width(const window_record* w) {
    // A plot geometry without a width falls back to 8, so callers get a positive cell size to
    // multiply and divide by.
    const plot_geometry g = plot_geometry_of(w);
    return g.w > 0 ? g.w : 8;
}
int tview_cell_height(const window_record* w) {
    const plot_geometry g = plot_geometry_of(w);
    return g.h > 0 ? g.h : 8;
}
int tview_columns(const window_record* w) {
    // Counts the columns right of the fixed ones. A view width of 80 with 17 fixed columns shown
    // gives 63, and a buffer with 70 columns limits that to 53. Without a view width the buffer
    // alone decides, and the clamp turns a window narrower than its fixed part into 0.
    int n = w->view.width > 0 ? w->view.width - w->view.fixed_cols_shown : w->buf_width - w->fixed_cols;
    n = std::min<int>(n, w->buf_width - w->fixed_cols);
    return std::clamp(n, 0, sx_tview_columns_max);
}
int tview_lines(const window_record* w) {
    return std::clamp(std::min(w->visible_rows(), w->buf_height - w->fixed_lines), 0, 255);
}
int tview_width(const window_record* w) { return tview_columns(w) * tview_cell_width(w); }

uint8_t* tview_cell(window_record* w, int column, int line) {
    // Columns count from the first one behind the fixed columns, hence the reduced upper bound.
    // Callers must expect null, both here and when the window has no graphic cells.
    if (!w->graphic_data[0] || column < 0 || line < 0 || column >= w->buf_width - w->fixed_cols) return nullptr;
    const size_t i = size_t(plot_base(w)) + size_t(line) * size_t(w->buf_width) + size_t(column);
    // The line has no upper test of its own; this check of the final index against the cell count
    // covers it.
    if (i >= w->cell_count()) return nullptr;
    return w->graphic_data[0] + i * size_t(w->graphic_cell_size);
}

// --- axis model -------------------------------------------------------------------------------------

int64_t tview_scale_of(int32_t code) { return int64_t(zoom_scale_mul(code, 1)); }

// Changes zoom and per_pixel together, since the conversions use both and would disagree if one
// were set alone. Codes out of range are limited to the nearest end.
void tview_set_zoom(timing_view& v, int32_t code) {
    v.zoom = std::clamp(code, sx_tview_zoom_min, sx_tview_zoom_max);
    v.per_pixel = tview_scale_of(v.zoom);
}

// Maps an x position to a pixel relative to the left edge. Rounding goes toward zero on both
// sides, so at 4 units per pixel the distances 3 and -3 both land on pixel 0; a position just left
// of the view is thus not told apart from the first pixel.
int32_t tview_x_to_pixel(const timing_view& v, int64_t x) {
    const int64_t d = x - v.left;
    // Truncating division toward zero, then the arithmetic shift.
    const int64_t p = d >= 0 ? int64_t(zoom_scale_div(v.zoom, uint64_t(d)))
                             : -int64_t(zoom_scale_div(v.zoom, uint64_t(0) - uint64_t(d)));
    // Distances too large for 32 bits become the clamp value with the matching sign; a plain
    // conversion would wrap and could place a far point inside the window.
    if (p >= (int64_t(1) << 31)) return sx_tview_pixel_clamp;
    if (p < -(int64_t(1) << 31)) return -sx_tview_pixel_clamp;
    return int32_t(p);
}

// Gives the x at which pixel p begins. With left at 1000 and 10 units per pixel, pixel 7 starts at
// 1070. The product is formed in 64 bits.
int64_t tview_pixel_to_x(const timing_view& v, int32_t p) { return v.left + int64_t(p) * v.per_pixel; }

int64_t tview_record_to_x(const timing_view& v, int32_t record, int64_t time) {
    // On the time scales x is the time itself. On the record scale the time is ignored and records
    // lie 256 units apart, counted from the first: with first at -100, record -97 sits at 768.
    if (v.scale_mode != tvs_records) return time;
    return int64_t(uint32_t(record - *v.rec->first) * 256u);
}

// Finds the last record whose time is not later than t by halving the range, which needs times
// that do not decrease. Results outside the recording are meaningful: first - 1 for a time before
// it, and last + 1 for an empty recording. Callers must check the range before reading.
int32_t sx_record_at_time(sx_tview_recording& r, int64_t t) {
    const int32_t first = *r.first, last = *r.last;
    int64_t n = int64_t(last) - first + 1;
    if (n <= 0) return last + 1;
    int32_t lo = first;
    sx_tview_record rec;
    auto time_of = [&](int32_t k) { return r.read(r, k, rec, 0) ? rec.time() : int64_t(0); };
    while (n > 1) {
        const int64_t half = n / 2;
        // The wanted record stays within the n records from lo. For times 10, 20, 30, 40 and t =
        // 25, the probe at index 2 finds 30 and keeps the lower two; the probe at index 1 finds 20
        // and moves lo there, giving index 1. Among equal times the last one wins.
        if (time_of(int32_t(lo + half)) <= t) {
            lo = int32_t(lo + half);
            n -= half;
        } else {
            n = half;
        }
    }
    if (lo == first) return time_of(first) > t ? first - 1 : lo;
    // Reached with more than one record. A time past the last record reports last + 1, so that it
    // differs from a hit on the last record itself.
    if (lo == last) return time_of(last) < t ? last + 1 : lo;
    return lo;
}

int32_t tview_record_at_x(timing_view& v, int64_t x) {
    sx_tview_recording& r = *v.rec;
    if (v.scale_mode != tvs_records) return sx_record_at_time(r, x);
    // The bounds are tested before the division: a small negative x would otherwise round to the
    // first record, and a very large one would not fit the 32-bit result.
    if (x < 0) return *r.first - 1;
    if (x >= (int64_t(1) << 32)) return *r.last + 1;
    // Each record covers 256 units: with first at -100, x = 1000 gives -97. The result is not
    // limited to the last record, so it may name one that does not exist.
    return *r.first + int32_t(x / 256);
}

// Sets the cursor's pixel, x and record together, each derived from the one before. Code that
// moves the pixel alone, as the zoom functions do, relies on cursor_x and the record remaining
// right.
void tview_set_cursor_pixel(window_record* w, int32_t p) {
    timing_view* v = sx_tview_of(w);
    if (!v) return;
    v->cursor_px = p;
    v->cursor_x = tview_pixel_to_x(*v, p);
    v->cursor_record = tview_record_at_x(*v, v->cursor_x);
}

int64_t tview_extent_start(timing_view& v) { return v.scale_mode == tvs_records ? 0 : *v.rec->start_time; }
int64_t tview_extent_end(timing_view& v) {
    // The end is where the last record begins, not where it stops: records 0 to 99 reach from 0 to
    // 25344.
    if (v.scale_mode == tvs_records) return int64_t(*v.rec->last - *v.rec->first) * 256;
    return *v.rec->end_time;
}

// On the record scale this is the x of record 0, found by the same rule as in tview_record_to_x:
// with first at -100 it is 25600. On the time scales it is the trigger time.
int64_t tview_recording_origin(timing_view& v) {
    if (v.scale_mode == tvs_records) return -int64_t(*v.rec->first) * 256;
    return *v.rec->trigger_time;
}

int64_t tview_scale_zero(timing_view& v) {
    // Selects the point from which the axis is labelled, separately from the origin of the
    // recording. Of these cases just the reference scale stores its result in the view; scale
    // modes without a case of their own use the trigger time.
    switch (v.scale_mode) {
        case tvs_records: return 0;
        case tvs_time_zero: return sx_tview_neighbours().zero_time();
        case tvs_time_ref:
            // Kept while the recording has no reference time.
            if (sx_tview_time_valid(*v.rec->reference_time)) v.scale_zero = *v.rec->reference_time;
            return v.scale_zero;
        default: return *v.rec->trigger_time;
    }
}

namespace {

void end_measuring(timing_view& v) {
    v.measuring = false;
    v.value_measuring = false;
}

// Requests a full redraw through the update flags; nothing is drawn at this point.
void mark_full(window_record* w) { w->update_flags |= tvf_clear_all | tvf_changed; }

}  // namespace

// Moves the zoom by one code while holding the cursor's x under its pixel. A negative direction
// goes to a smaller code, which means fewer units per pixel. It neither ends measuring nor asks
// for a redraw; the calling functions do that after their last step.
void tview_zoom_step(window_record* w, int direction) {
    timing_view* v = sx_tview_of(w);
    if (!v) return;
    // The zoom needs a fixed point, so without a cursor one is placed in the middle of the plot.
    if (v->cursor_px < 0) tview_set_cursor_pixel(w, tview_width(w) / 2);
    const int32_t code = v->zoom + (direction < 0 ? -1 : 1);
    // At either limit the view stays as it is. tview_zoom_in and tview_zoom_out detect the end by
    // the unchanged code.
    if (code < sx_tview_zoom_min || code > sx_tview_zoom_max) return;
    tview_set_zoom(*v, code);
    // With cursor_x at 10000 on pixel 100 and 40 units per pixel, the left edge moves to 6000. If
    // cursor_x were 1000 the edge would be -3000 and is held at 0, which is why the pixel is
    // worked out again afterwards and becomes 25.
    v->left = v->cursor_x - int64_t(v->cursor_px) * v->per_pixel;
    if (v->left < 0) v->left = 0;
    v->cursor_px = tview_x_to_pixel(*v, v->cursor_x);
}

void tview_zoom_in(window_record* w) {
    timing_view* v = sx_tview_of(w);
    if (!v) return;
    // Steps at least once and then on to the next multiple of 16, so code 37 goes to 32 and code
    // 32 goes to 16. The break is needed at the smallest code, where a step changes nothing and
    // the loop might not end.
    do {
        const int32_t before = v->zoom;
        tview_zoom_step(w, -1);
        if (v->zoom == before) break;
    } while (v->zoom % 16 != 0);
    end_measuring(*v);
    mark_full(w);
}

void tview_zoom_out(window_record* w) {
    timing_view* v = sx_tview_of(w);
    if (!v) return;
    // The counterpart toward larger codes: 37 goes to 48, and 48 to 64 if the limit allows it. The
    // comparison with the code before the step ends the loop at the limit.
    do {
        const int32_t before = v->zoom;
        tview_zoom_step(w, 1);
        if (v->zoom == before) break;
    } while (v->zoom % 16 != 0);
    end_measuring(*v);
    mark_full(w);
}

// Shows the range between two positions, given in either order, at the finest zoom that holds it,
// centred in the window. A range too wide for the largest code is cut evenly at both sides.
void tview_fit_range(window_record* w, int64_t x1, int64_t x2) {
    timing_view* v = sx_tview_of(w);
    if (!v) return;
    const int64_t width = std::max(tview_width(w), 1);
    const int64_t span = x2 > x1 ? x2 - x1 : x1 - x2;
    int32_t code = sx_tview_zoom_min;
    while (code < sx_tview_zoom_max && width * tview_scale_of(code) < span) ++code;
    tview_set_zoom(*v, code);
    // Half of the unused width goes in front of the range. For 100 pixels at 20 units and a span
    // of 1500, 500 units are spare and the view starts 250 before the range, or at 0 if that would
    // be negative.
    v->left = std::min(x1, x2) - ((width * v->per_pixel - span) >> 1);
    if (v->left < 0) v->left = 0;
    v->scroll_columns = 0;
    // The cursor keeps its x and record, and just its pixel follows. It may fall left of the
    // window, and such a negative pixel is then taken as no cursor by the tests for >= 0.
    if (v->cursor_px >= 0) v->cursor_px = tview_x_to_pixel(*v, v->cursor_x);
    mark_full(w);
}

void tview_zoom_full(window_record* w) {
    timing_view* v = sx_tview_of(w);
    if (!v) return;
    end_measuring(*v);
    // Has to come before the extent is read, since the extent functions use the cells that prepare
    // refreshes. An unreadable recording leaves zoom and position alone, though measuring has
    // already ended.
    if (v->rec->prepare(*v->rec, nullptr) < 0) return;
    const int64_t start = tview_extent_start(*v), end = tview_extent_end(*v);
    v->left = start;
    const int64_t width = std::max(tview_width(w), 1);
    int32_t code = sx_tview_zoom_min;
    while (code < sx_tview_zoom_max && width * tview_scale_of(code) < end - start) ++code;
    tview_set_zoom(*v, code);
    if (v->cursor_px >= 0) v->cursor_px = tview_x_to_pixel(*v, v->cursor_x);
    mark_full(w);
}

// --- views ------------------------------------------------------------------------------------------

timing_view* sx_tview_of(window_record* w) {
    // A window counts as a timing view when its draw callback is tview_draw; only then is the
    // private slot known to hold a view pointer. The result is also null after close_view has
    // cleared the slot, so callers test it before use.
    if (!w || w->on_draw != tview_draw || !w->priv) return nullptr;
    return *static_cast<timing_view**>(w->priv);
}

namespace {

void close_view(window_record* w) {
    timing_view* v = sx_tview_of(w);
    if (!v) return;
    // The tracking state must not keep pointing to a window that is closing. The published time
    // itself stays in force.
    if (vm().tracking.publisher == w) vm().tracking.publisher = nullptr;
    *static_cast<timing_view**>(w->priv) = nullptr;
    auto& r = vm().views;
    r.erase(std::remove_if(r.begin(), r.end(), [v](const auto& p) { return p.get() == v; }), r.end());
}

void status_callback(window_record* w) {
    const std::string t = tview_status_text(w);
    out_text(t.data(), int(t.size()));
}

window_record* current_view() { return sx_tview_of(windows().current) ? windows().current : nullptr; }

void run_for(window_record* w, const char* tail) {
    timing_view* v = sx_tview_of(w);
    if (!v) return;
    // Builds the command from the recording's group and the tail: Pattern.OFF for the pattern
    // recording, Analyzer.Arm for a copy, and the bare name when the tail is empty, as for Setup.
    sx_tview_neighbours().execute(std::string(v->rec->group[0] == 'P' ? "Pattern" : "Analyzer") + tail);
}

void setup_key(const cmd_call&) { run_for(current_view(), ""); }
void name_key(const cmd_call&) { sx_tview_neighbours().execute("NAME"); }
// The device's Goto and Find dialogs; other copies' views run the
// group's command.
void goto_key(const cmd_call&) {
    timing_view* v = sx_tview_of(current_view());
    if (v && !sx_goto_dialog_open(current_view())) sx_tview_neighbours().execute(std::string(v->rec->group) + "GOTO");
}
void find_key(const cmd_call&) {
    timing_view* v = sx_tview_of(current_view());
    if (v && !sx_find_dialog_open(current_view())) sx_tview_neighbours().execute(std::string(v->rec->group) + "FIND");
}
void zoom_in_key(const cmd_call&) {
    if (window_record* w = current_view()) tview_zoom_in(w);
}
void zoom_out_key(const cmd_call&) {
    if (window_record* w = current_view()) tview_zoom_out(w);
}
void zoom_full_key(const cmd_call&) {
    if (window_record* w = current_view()) tview_zoom_full(w);
}
void y_in_key(const cmd_call&) {
    if (window_record* w = current_view()) tview_y_zoom_in(w);
}
void y_out_key(const cmd_call&) {
    if (window_record* w = current_view()) tview_y_zoom_out(w);
}
void y_full_key(const cmd_call&) {
    if (window_record* w = current_view()) tview_y_zoom_full(w);
}
void off_key(const cmd_call&) { run_for(current_view(), ".OFF"); }
void arm_key(const cmd_call&) { run_for(current_view(), ".Arm"); }
void test_key(const cmd_call&) { run_for(current_view(), ".Test"); }

constexpr command_record timing_keys[] = {
    cmd_header(),
    cmd_menu("[:aconfig]Setup...", " Setup   ", setup_key),
    cmd_menu("[:name]Name...", "  Name   ", name_key),
    cmd_menu("[:jumpto]Goto...", "  GOTO   ", goto_key),
    cmd_menu("[:find]Find...", "  FIND   ", find_key),
    cmd_menu("[:zoomin]In", " [z.tin] ", zoom_in_key),
    cmd_menu("[:zoomout]Out", "[z.tout] ", zoom_out_key),
    cmd_menu("[:zoomfull]Full", "[z.tfull]", zoom_full_key),
    cmd_menu("[:off]OFF", "   OFF   ", off_key),
    cmd_menu("[:on]Arm", "   Arm   ", arm_key),
    cmd_menu("[:init]Test", "  Test   ", test_key),
    cmd_end(),
};
// Softkeys for views with a value axis: vertical zoom keys take the place of Name, OFF, Arm and
// Test. tview_open picks between the two tables.
constexpr command_record value_keys[] = {
    cmd_header(),
    cmd_menu("[:aconfig]Setup...", " Setup   ", setup_key),
    cmd_menu("[:jumpto]Goto...", "  GOTO   ", goto_key),
    cmd_menu("[:find]Find...", "  FIND   ", find_key),
    cmd_menu("[:zoomin]In", " [z.tin] ", zoom_in_key),
    cmd_menu("[:zoomout]Out", "[z.tout] ", zoom_out_key),
    cmd_menu("[:zoomfull]Full", "[z.tfull]", zoom_full_key),
    cmd_menu("[:zoominx]In", " [z.yin] ", y_in_key),
    cmd_menu("[:zoomoutx]Out", "[z.yout] ", y_out_key),
    cmd_menu("[:zoomfullx]Full", "[z.yfull]", y_full_key),
    cmd_end(),
};

}  // namespace

const local_menu_tables& sx_tview_menus();

// Creates the window and its view from a parsed request, then stores the range to show for the
// drawing code. It returns null when no window could be opened, before a view exists. The view
// keeps a pointer to rec, so the recording must outlive it, and a state chart moves the protocol
// out of r.
window_record* tview_open(sx_tview_recording& rec, tview_open_request& r) {
    const uint32_t kind = r.kind;
    const bool value_view = (kind & tvk_value_kind) != 0;
    const bool states = !value_view && (kind & tvk_state_chart_mask) != 0;
    // 0x180040: small 12-byte cells; 0x380020: bitmap cells (0x20000 more
    // for three colour planes).
    uint32_t flags = value_view ? (wo_desc_bit20 | wo_desc_bit21 | wo_graphic_big) : (wo_desc_bit20 | wo_reuse | wo_graphic_small);
    if (value_view) flags |= wo_reuse;
    if (value_view && (r.draw_mode & tvd_color)) flags |= wo_graphic_60;
    const int fixed = value_view ? 16 : states ? 32 : 17;
    window_record* w = win_open(flags | wo_ext_attributes, fixed, 3, 0, 3, sizeof(timing_view*));
    if (!w) return nullptr;
    // The window returned may be a reused one that still carries a view; that view is released
    // before its pointer in the private slot is overwritten.
    if (sx_tview_of(w)) close_view(w);
    // Views are allocated one by one, so growing the vector does not move them and the pointers
    // held by windows stay valid.
    vm().views.push_back(std::make_unique<timing_view>());
    timing_view& v = *vm().views.back();
    *static_cast<timing_view**>(w->priv) = &v;
    v.rec = &rec;
    v.kind = kind;
    v.sub_kind = (kind & tvk_value_kind) ? int32_t(kind & 0xFF) : 0;
    v.state_class = value_view ? 0 : kind & tvk_state_chart_mask;
    v.protocol = (kind & 0x80) != 0;
    v.scale_mode = r.scale_mode;
    v.track = r.track;
    v.rows = r.items;
    if (v.rows.size() > size_t(sx_tview_items_max)) v.rows.resize(size_t(sx_tview_items_max));
    v.follow_default_items = r.follow_default_items;
    v.filter_a = r.filter_a;
    v.filter_b = r.filter_b;
    v.draw_mode = r.draw_mode;
    v.value_log = r.log;
    v.format_word = r.format_word;
    if (states) {
        // The items are the key of the evaluation; the rows become its states.
        v.states = std::make_unique<sx_stat_context>();
        // The order matters here: keys and filter are filled before sx_stat_setup, and the rows
        // are cleared after their items have been copied as keys. The key width leaves the last
        // fixed column for the separator.
        sx_stat_context& c = *v.states;
        c.kind = v.protocol ? ssk_protocol : ssk_distrib;
        c.flags = ssf_chart;
        for (const sx_tview_item& it : v.rows)
            if (c.keys.size() < size_t(sx_stat_keys_max)) c.keys.push_back(it.item);
        c.key_width = fixed - 1;
        c.filter = v.filter_a.search;
        sx_stat_setup(c);
        v.rows.clear();
        v.proto = std::move(r.proto);
    }
    // Evaluated after a state chart has emptied its rows, so such a chart starts with a height of
    // 0 and not with the number of its key items.
    w->content_height = kind == tvk_distrib ? 0 : int32_t(v.rows.size());
    // The initial range.
    const int64_t now = int64_t(ticks_ms()) * 12'800'000;
    int64_t x1 = now, x2 = now;
    bool valid = false;
    // At least two records are needed for a range with a width. Otherwise both ends stay at the
    // current time and valid stays false. The count is formed in 64 bits because the difference of
    // two record numbers may exceed 32.
    if (rec.prepare(rec, nullptr) >= 0 && int64_t(*rec.last) - *rec.first + 1 >= 2) {
        valid = true;
        // Turns a record number into x on the chosen scale. One end outside the recording, or
        // unreadable, makes the whole range invalid through the captured flag.
        auto x_of = [&](int32_t n) -> int64_t {
            sx_tview_record b;
            if (n < *rec.first || n > *rec.last || !rec.read(rec, n, b, 0)) {
                valid = false;
                return now;
            }
            return v.scale_mode == tvs_records ? int64_t(n - *rec.first) * 256 : b.time();
        };
        x1 = x_of(r.first == sx_tview_no_record ? *rec.first : r.first);
        x2 = x_of(r.last == sx_tview_no_record ? *rec.last : r.last);
    }
    if (value_view) {
        tview_value_setup(v, r);
        const int rows_per_line = std::max(tview_cell_height(w), 1);
        // Pixel rows are rounded up to whole text lines: 100 rows at 16 per line need 7 lines, so
        // the last partial line can still be scrolled to.
        w->content_height = (v.value_rows + rows_per_line - 1) / rows_per_line;
    }
    // Callbacks, softkeys and menu.
    w->on_draw = tview_draw;
    w->on_prepare = tview_refresh_check;
    w->on_scroll = tview_scroll;
    w->on_status_text = status_callback;
    w->on_close = close_view;
    w->on_window_event = tview_event;
    w->buttons = value_view ? value_keys : timing_keys;
    w->local_menu = &sx_tview_menus();
    // The frame: separators on the two header lines, the axis label on the
    // third line.
    const char* label = v.protocol ? "protocol"
                        : kind == tvk_rate ? " events/s"
                        : (kind == tvk_distance || kind == tvk_duration) ? "     time"
                        : kind == tvk_draw ? nullptr
                        : kind == tvk_distrib ? "  class"
                                              : "line";
    std::string text = label ? label : (v.rows.empty() ? std::string() : v.rows[0].name);
    win_select_region(region_whole);
    for (int line = 0; line < 2; ++line) {
        out_position(0, line);
        out_attribute(0);
        win_clear_to_eol(' ');
        out_position(fixed - 1, line);
        out_cell(0xCE00 | 16);
    }
    out_position(0, 2);
    out_attribute(0);
    win_clear_to_eol(' ');
    // A label that is too long keeps its end. With 17 fixed columns there is room for 16
    // characters, so a name of 20 loses its first four; a shorter one is right-aligned against the
    // separator.
    if (int(text.size()) > fixed - 1) text = text.substr(text.size() - size_t(fixed - 1));
    out_position(fixed - 1 - int(text.size()), 2);
    out_attribute(0xC800);
    out_text(text.data(), int(text.size()));
    out_cell(0xCC00 | 16);
    // Axis.
    v.origin = tview_recording_origin(v);
    // The finest zoom is just a starting value. The wanted range is kept in range_x1 and range_x2
    // with a request code, 1 for a range found in the recording and 2 for the fallback.
    tview_set_zoom(v, sx_tview_zoom_min);
    v.range_x1 = x1;
    v.range_x2 = x2;
    v.range_request = valid ? 1 : 2;
    // A given scale replaces the end of the range: 800 pixels at 50 units each reach 40000 units
    // beyond the start. The request code becomes 1 even if the records gave no valid range.
    if (r.scale > 0) {
        v.range_x2 = v.range_x1 + int64_t(std::max(tview_width(w), 1)) * r.scale;
        v.range_request = 1;
    }
    v.first_draw = true;
    v.done = 0;
    // Event pairs of DURATION (A 16, B 32; none: 0, 256).
    static constexpr int32_t pairs[4][2] = {{16, 16}, {16, 32}, {32, 16}, {32, 32}};
    // The mode indexes the table in the order ATOA, ATOB, BTOA, BTOB, which parse_options must
    // keep to. Charts without event pairs pass -1 and leave the view's own defaults.
    if (r.pair_mode >= 0 && r.pair_mode < 4) {
        v.pair_a = pairs[r.pair_mode][0];
        v.pair_b = pairs[r.pair_mode][1];
    }
    // A view that replaces an older one keeps its zoom and place.
    if (w->replaced && sx_tview_of(w->replaced)) tview_take_settings(w, w->replaced);
    win_output_done();
    return w;
}

// --- commands --------------------------------------------------------------------------------------

namespace {

// The values double as bit positions in the 64-bit mask that accepted builds, so they must be
// distinct and stay below 64.
enum view_option : int32_t {
    vo_file = 1, vo_track, vo_recscale, vo_timescale, vo_timezero, vo_timeref, vo_cts,
    vo_points, vo_vector, vo_steps, vo_impulses, vo_minmax, vo_color, vo_log, vo_first,
    vo_filter, vo_atoa, vo_atob, vo_btoa, vo_btob, vo_filter_a, vo_filter_b,
    vo_ht, vo_ft, vo_bt, vo_fill, vo_fillfirst, vo_decode,
};

// One table serves all the view commands; whether an option is allowed is decided afterwards by
// accepted. HT, FT, BT, FILL, FILLFIRST and DECODE are in no accepted set, so they are recognised
// and then refused.
constexpr command_record view_options[] = {
    cmd_header(),
    cmd_value({"FILE", "FILE"}, vo_file),
    cmd_value({"T", "TRACK"}, vo_track),
    cmd_value({"RS", "RECSCALE"}, vo_recscale),
    cmd_value({"TS", "TIMESCALE"}, vo_timescale),
    cmd_value({"TZ", "TIMEZERO"}, vo_timezero),
    cmd_value({"TREF", "TIMEREF"}, vo_timeref),
    cmd_value({"CTS", "CTS"}, vo_cts),
    cmd_value({"P", "POINTS"}, vo_points),
    cmd_value({"V", "VECTOR"}, vo_vector),
    cmd_value({"S", "STEPS"}, vo_steps),
    cmd_value({"I", "IMPULSES"}, vo_impulses),
    cmd_value({"MM", "MINMAX"}, vo_minmax),
    cmd_value({"C", "COLOR"}, vo_color),
    cmd_value({"LOG", "LOG"}, vo_log),
    cmd_value({"FIRST", "FIRST"}, vo_first),
    cmd_value({"F", "FILTER"}, vo_filter),
    cmd_value({"ATOA", "ATOA"}, vo_atoa),
    cmd_value({"ATOB", "ATOB"}, vo_atob),
    cmd_value({"BTOA", "BTOA"}, vo_btoa),
    cmd_value({"BTOB", "BTOB"}, vo_btob),
    cmd_value({"FA", "FILTERA"}, vo_filter_a),
    cmd_value({"FB", "FILTERB"}, vo_filter_b),
    cmd_value({"HT", "HT"}, vo_ht),
    cmd_value({"FT", "FT"}, vo_ft),
    cmd_value({"BT", "BT"}, vo_bt),
    cmd_value({"FILL", "FILL"}, vo_fill),
    cmd_value({"FILLFIRST", "FILLFIRST"}, vo_fillfirst),
    cmd_value({"DECODE", "DECODE"}, vo_decode),
    cmd_end(),
};

constexpr uint64_t bit(view_option o) { return uint64_t(1) << o; }

// Gives the options a view kind takes, as a mask of bit positions. TIMING has just the common set,
// while DURATION has a filter for either event in place of the single FILTER.
uint64_t accepted(uint32_t kind) {
    const uint64_t common = bit(vo_file) | bit(vo_track) | bit(vo_recscale) | bit(vo_timescale) | bit(vo_timezero) |
                            bit(vo_timeref);
    if (kind == tvk_timing) return common;
    uint64_t a = common | bit(vo_cts);
    if (kind == tvk_draw)
        a |= bit(vo_points) | bit(vo_vector) | bit(vo_steps) | bit(vo_impulses) | bit(vo_minmax) | bit(vo_color) |
             bit(vo_log) | bit(vo_first) | bit(vo_filter);
    if (kind == tvk_distrib || kind == tvk_protocol || kind == tvk_rate || kind == tvk_distance) a |= bit(vo_filter);
    if (kind == tvk_duration)
        a |= bit(vo_atoa) | bit(vo_atob) | bit(vo_btoa) | bit(vo_btob) | bit(vo_filter_a) | bit(vo_filter_b);
    return a;
}

sx_copy& command_copy() { return sx_command_copy(); }

uint32_t parse_mode(const sx_tview_recording& rec) { return rec.kind_flags | sxu_timing; }

std::vector<sx_tview_item> rows_of(const sx_item_list& l, const sx_tview_recording& rec) {
    std::vector<sx_tview_item> out;
    // The source set here is provisional: a FILE option parsed later changes the recording, and
    // bind_rows then redirects the rows.
    for (const sx_list_item& it : l.items) out.push_back(sx_tview_row(it, rec.items));
    return out;
}

// The default rows: the analyser's default columns that have values.
std::vector<sx_tview_item> default_items(const sx_tview_recording& rec) {
    sx_item_list l;
    if (rec.kind_flags & sxm_pattern_recording) sx_default_pattern_set(parse_mode(rec), l, sx_tview_items_max);
    else sx_default_analyzer_set(command_copy(), parse_mode(rec), l, sx_tview_items_max);
    return rows_of(l, rec);
}

// The recording a command of the views works on: the pattern generator's
// step buffer while a PATTERN command runs, else the command's copy.
sx_tview_recording& command_recording() {
    return sx_view_pattern_source() ? sx_tview_pattern_recording() : sx_tview_copy_recording(command_copy());
}

}  // namespace

void tview_default_rows(timing_view& v) {
    const sx_tview_recording& rec = *v.rec;
    // Uses the copy stored with the recording and not the one of a running command, so it can be
    // called outside command execution. Without such a copy the rows stay as they are.
    if (!rec.items || !rec.items->copy) return;
    sx_item_list l;
    if (rec.kind_flags & sxm_pattern_recording) sx_default_pattern_set(parse_mode(rec), l, sx_tview_items_max);
    else sx_default_analyzer_set(*rec.items->copy, parse_mode(rec), l, sx_tview_items_max);
    v.rows = rows_of(l, rec);
}

namespace {

// A record or record range, then an optional time.
void parse_range(tview_open_request& r, bool time_allowed) {
    const char ch = skip_blanks();
    if (!ch || ch == '/') return;
    const uint32_t type = args_value_checked(tm_range | tm_integer | tm_hex | tm_empty | av_options);
    const expr_result& res = par_result();
    // Two elements set both ends. A single number sets the start alone, and default_range later
    // puts the end at the last record. With no value both ends remain unset.
    if (type == tm_range && res.value.r.elnumber >= 2) {
        r.first = int32_t(int64_t(res.value.r.elemente[0]));
        r.last = int32_t(int64_t(res.value.r.elemente[1]));
    } else if (type != tm_empty) {
        r.first = int32_t(args_value_number());
    }
    const char next = skip_blanks();
    if (time_allowed && next && next != '/') {
        const uint32_t t = args_value_checked(tm_time | tm_integer | tm_empty | av_time | av_options);
        if (t != tm_empty) r.scale = par_result().value.i;
    }
}

void parse_filter(sx_tview_filter& out, const sx_tview_recording& rec) {
    // Starts from an empty filter, so repeating the option replaces the earlier condition instead
    // of adding to it.
    out = sx_tview_filter{};
    sx_list_begin(command_copy(), sxk_none, sxu_search, out.search, 20);
    out.source = rec.items;
}

sx_tview_recording* parse_options(tview_open_request& r, uint32_t kind) {
    const uint64_t ok = accepted(kind);
    sx_tview_recording& rec = command_recording();
    bool file = false;
    while (skip_blanks() == '/') {
        ++interp().scan;
        if (!args_try_keyword(view_options)) {
            args_need_keyword(view_options);
            raise_cmd_error_at_element("##cbf_invcomm");
        }
        const auto o = view_option(cmd_last_match()->value);
        // An option that exists but does not suit this view kind ends in the same error as an
        // unknown one.
        if (!(ok & bit(o))) raise_cmd_error_at_element("##cbf_invcomm");
        switch (o) {
            case vo_file: file = true; break;
            case vo_track: r.track = 1; break;
            case vo_recscale: r.scale_mode = tvs_records; break;
            case vo_timescale: r.scale_mode = tvs_time; break;
            case vo_timezero: r.scale_mode = tvs_time_zero; break;
            case vo_timeref: r.scale_mode = tvs_time_ref; break;
            // The drawing styles exclude one another and the last one given wins, but the colour
            // flag is carried over, so COLOR may stand before or after the style.
            case vo_points: r.draw_mode = (r.draw_mode & tvd_color) | tvd_points; break;
            case vo_vector: r.draw_mode = (r.draw_mode & tvd_color) | tvd_vector; break;
            case vo_steps: r.draw_mode = (r.draw_mode & tvd_color) | tvd_steps; break;
            case vo_impulses: r.draw_mode = (r.draw_mode & tvd_color) | tvd_impulses; break;
            case vo_minmax: r.draw_mode = (r.draw_mode & tvd_color) | tvd_minmax; break;
            case vo_color: r.draw_mode |= tvd_color; break;
            case vo_log: r.log = true; break;
            case vo_filter:
            case vo_filter_a: parse_filter(r.filter_a, rec); break;
            case vo_filter_b: parse_filter(r.filter_b, rec); break;
            case vo_atoa: r.pair_mode = 0; break;
            case vo_atob: r.pair_mode = 1; break;
            case vo_btoa: r.pair_mode = 2; break;
            case vo_btob: r.pair_mode = 3; break;
            default: break;  // CTS, FIRST: accepted, no effect
        }
    }
    // FILE takes effect after the loop, so its place among the options does not matter. Filters
    // parsed before it still refer to the other recording until bind_rows is called.
    if (!file) return &rec;
    // The loaded recording file; it must be there.
    sx_tview_recording& loaded = sx_tview_copy_recording(command_copy(), true);
    if (!sx_loaded_file(command_copy()).open) raise_cmd_error_at_element("#ana_notload");
    return &loaded;
}

// The rows and filters evaluate against the recording the options chose.
void bind_rows(tview_open_request& r, const sx_tview_recording& rec) {
    // Must run after parse_options, which decides on the recording, and before the view copies the
    // rows and filters.
    for (sx_tview_item& it : r.items) it.source = rec.items;
    r.filter_a.source = rec.items;
    r.filter_b.source = rec.items;
}

void default_range(sx_tview_recording& rec, tview_open_request& r) {
    // An unreadable recording leaves the ends unset; tview_open accepts that and falls back to its
    // own range.
    if (rec.prepare(rec, nullptr) < 0) return;
    if (r.first == sx_tview_no_record) r.first = *rec.first;
    if (r.last == sx_tview_no_record) r.last = *rec.last;
}

// Items, a record range and a time (the scale).
void parse_items(tview_open_request& r, int kind) {
    sx_tview_recording& rec = command_recording();
    sx_item_list l;
    sx_list_begin(command_copy(), kind, parse_mode(rec), l, sx_tview_items_max);
    r.items = rows_of(l, rec);
    r.first = l.first;
    r.last = l.last;
    r.scale = l.scale_given ? l.scale : 0;
}

void timing_cmd(const cmd_call&) {
    tview_open_request r;
    r.kind = tvk_timing;
    parse_items(r, sxk_range_scale);
    r.scale = 0;  // TIMING takes the time and does not use it
    sx_tview_recording* rec = parse_options(r, tvk_timing);
    bind_rows(r, *rec);
    // In preview the line has been parsed in full, which checks its syntax, and the command stops
    // before it touches the recording or opens a window.
    if (args_end() == exec_preview) return;
    default_range(*rec, r);
    if (r.items.empty()) {
        r.items = default_items(*rec);
        // The rows track later changes of the defaults only if the user named no items and the
        // recording is a copy's, whose kind flags are 0.
        r.follow_default_items = rec->kind_flags == 0;
    }
    tview_open(*rec, r);
}

// Shared by the chart commands. The kind decides what is parsed: DRAW takes items, DISTRIB items
// with a range and scale, the others a range and a time. protocol_text is null unless a decoder
// was named on the command line.
void open_chart(uint32_t kind, const std::string* protocol_text) {
    tview_open_request r;
    r.kind = kind;
    // DURATION measures from event A to event B unless an option says otherwise; for the other
    // kinds -1 leaves the pairs unset.
    r.pair_mode = kind == tvk_duration ? 1 : -1;
    if (kind == tvk_draw) {
        r.format_word = 1;
        parse_items(r, sxk_none);
    } else if (kind == tvk_distrib) {
        parse_items(r, sxk_range_scale);
    } else {
        parse_range(r, true);
    }
    sx_tview_recording* rec = parse_options(r, kind);
    bind_rows(r, *rec);
    if (args_end() == exec_preview) return;
    default_range(*rec, r);
    // Missing items are reported after the preview exit, so an incomplete line raises this error
    // just on execution.
    if (kind == tvk_draw && (r.items.empty() || r.items[0].byte_count == 0)) raise_syntax_error_at_element();
    if (kind == tvk_distrib && r.items.empty()) raise_syntax_error_at_element();
    if (kind == tvk_protocol) {
        // The decoder given, or the one the analyser selected last.
        sx_view_recording vr;
        vr.copy = &command_copy();
        // The decoder is selected for the same recording the chart will show, the loaded file if
        // FILE was given.
        vr.file = rec->live == 0;
        r.proto = sx_protocol_select(vr, protocol_text ? *protocol_text : sx_protocol_selected(), spu_chart);
    }
    tview_open(*rec, r);
}

void chart_cmd(const cmd_call& call) { open_chart(call.rec.value, nullptr); }

// The commands share one handler; the parameter carries the view kind, which chart_cmd reads from
// the matched record. A new chart needs a row here and its options in accepted.
constexpr command_record chart_rows[] = {
    cmd_header(),
    cmd_command({"DB", "DISTRIB"}, chart_cmd, "sx:a.c.db").param(tvk_distrib),
    cmd_command({"R", "RATE"}, chart_cmd, "sx:a.c.r").param(tvk_rate),
    cmd_command({"DIS", "DISTANCE"}, chart_cmd, "sx:a.c.dis").param(tvk_distance),
    cmd_command({"DUR", "DURATION"}, chart_cmd, "sx:a.c.dur").param(tvk_duration),
    cmd_command({"P", "PROTOCOL"}, chart_cmd, "sx:a.c.p").param(tvk_protocol),
    cmd_command({"D", "DRAW"}, chart_cmd, "").param(tvk_draw),
    cmd_end(),
};

}  // namespace

void sx_protocol_chart_command(const cmd_call&) {
    // The decoder text is fetched before open_chart goes on to parse the range and the options.
    const std::string text = sx_protocol_line_text(spu_chart);
    open_chart(tvk_protocol, &text);
}

constexpr command_record sx_timing_view_rows[] = {
    cmd_header(),
    cmd_command({"T", "TIMING"}, timing_cmd, "sx:a.t"),
    cmd_group({"C", "CHART"}, chart_rows, "sx:a.c"),
    cmd_command({"DRAW", "DRAW"}, chart_cmd, "sx:a.draw").param(tvk_draw),
    cmd_end(),
};

// Drops the views and returns tracking and the pattern cells to their initial state; the services
// are kept. The pattern descriptor is empty afterwards until sx_tview_pattern_recording binds it
// again.
void sx_timing_view_reset() {
    vm().views.clear();
    vm().tracking = sx_tview_tracking{};
    // Takes the host's present time as already seen, so that the next poll does not report a time
    // from before the reset as a new event.
    vm().tracking.host_seen = sx_tracked_time();
    vm().track_request = -1;
    vm().pattern = pattern_recording{};
}

}  // namespace ksx
