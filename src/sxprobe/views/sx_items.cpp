/*
 * Keeps the vocabulary of columns and search conditions for recordings, turns command line words
 * into lists of them, and prints, compares or tests records by such lists. The tables hold
 * prototype items whose function pointers say how to print, evaluate, parse and test; lookup finds
 * a prototype and append copies it into the caller's list with the formats in force. Parsing reads
 * and advances the interpreter's scan position. The tables are one shared object that must be
 * built before a lookup. Groups and parsed items point into it, so a rebuild has to redirect the
 * group members.
 */
#include "sxprobe/views/sx_items.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/numfmt.h"
#include "base/scaled_fmt.h"
#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"

namespace ksx {

namespace {

// The smallest 64-bit value marks a missing time. It has to be tested with time_valid before any
// subtraction, since a difference taken from it would look like a real time or overflow.
constexpr int64_t no_time = int64_t(0x8000000000000000ULL);

sx_item_tables g_sx_items;

std::string upper(std::string s) {
    for (char& ch : s) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

// Pads to 12 columns with the odd blank on the right: "x.5" gets 4 blanks before and 5 behind.
// Titles of 12 or more characters pass unchanged.
std::string centred(const std::string& t) {
    if (t.size() >= 12) return t;
    const size_t left = (12 - t.size()) / 2;
    return std::string(left, ' ') + t + std::string(12 - t.size() - left, ' ');
}

std::string trimmed(const std::string& s) {
    size_t a = 0;
    while (a < s.size() && s[a] == ' ') ++a;
    size_t b = s.size();
    while (b > a && s[b - 1] == ' ') --b;
    return s.substr(a, b - a);
}

// Abbreviation and full name of a display name: the last point-separated
// part, its characters below 'a' and the part in upper case (empty when
// the two are equal).
void names_of(const std::string& display, std::string& abbrev, std::string& full) {
    std::string t = trimmed(display);
    const size_t dot = t.rfind('.');
    if (dot != std::string::npos) t = t.substr(dot + 1);
    abbrev.clear();
    // Digits and punctuation are below 'a' too. " ti.Back " gives "B" and "BACK", while "x.12"
    // gives "12" with the full name left empty.
    for (char ch : t)
        if (static_cast<unsigned char>(ch) < 'a') abbrev += ch;
    full = upper(t);
    if (full == abbrev) full.clear();
}

// Accepts the abbreviation or the full name and nothing in between: "DEFault" matches DEF and
// DEFAULT but not DEFA. The typed word must already be in upper case.
bool name_matches(const std::string& display, const std::string& typed_upper) {
    std::string a, f;
    names_of(display, a, f);
    return typed_upper == a || (!f.empty() && typed_upper == f);
}

bool time_valid(int64_t t) { return t != no_time; }

// --- values ------------------------------------------------------------------------

int64_t channel_value(const sx_item_eval& e, const sx_list_item& it) {
    // Results are 0 and 1 for the level, 2 when the channel has no data and 3 when the record
    // marks it as changed. Callers rely on 2 and 3 being distinct from a level.
    const sx_record& r = *e.record;
    // A byte_index other than 255 names a record byte directly, and format then serves as the bit
    // mask. The channel map is not consulted.
    if (it.byte_index != 255) return (r.bytes[it.byte_index] & it.format) ? 1 : 0;
    // The source's own map comes first, then the display map of its copy; with neither, the
    // channel has no data.
    const sx_channel_map* map = e.src && e.src->map ? e.src->map : (e.src && e.src->copy ? &e.src->copy->display_map : nullptr);
    if (!map || it.channel < 0 || size_t(it.channel) >= map->size()) return 2;
    const int32_t m = (*map)[size_t(it.channel)];
    if (m == -1) return 2;
    // A map entry packs the bit mask into the low byte and the record byte into the next one:
    // 0x0310 means mask 0x10 in byte 3.
    const int mask = m & 0xFF, offset = (m >> 8) & 0xFF;
    if (offset >= 136) return 2;
    // Tested before the level, so a change marked in the first eight bytes hides the level that
    // the same bit holds.
    if (r.bytes[145] == 70 && offset < 8 && (r.changed[size_t(offset)] & mask)) return 3;
    return (r.bytes[size_t(offset)] & mask) ? 1 : 0;
}

int64_t pattern_value(const sx_item_eval& e, const sx_list_item& it) {
    // Pattern bits are numbered straight through the record without a map: 13 is bit 5 of byte 1.
    // Numbers outside the 136 bytes read as 0.
    const int n = it.channel;
    if (n < 0 || n >= 136 * 8) return 0;
    return (e.record->bytes[size_t(n / 8)] >> (n % 8)) & 1;
}

int64_t word_value(const sx_item_eval& e, const sx_list_item& it) {
    uint64_t v = 0;
    // The first channel listed becomes bit 0, and channels after the 64th are ignored. Masking
    // with 1 makes a channel without data count as 0 and a changed one as 1.
    for (size_t i = 0; i < it.channels.size() && i < 64; ++i) {
        sx_list_item bit;
        bit.channel = it.channels[i];
        if (channel_value(e, bit) & 1) v |= uint64_t(1) << i;
    }
    return int64_t(v);
}

bool neighbour_time(const sx_item_eval& e, int offset, int64_t& t) {
    // An offset of 0 means that there is no neighbour. The caller may use t only when the result
    // is true.
    if (!e.src || !e.src->read || offset == 0) return false;
    sx_record n;
    if (!e.src->read(e.number + offset, n)) return false;
    t = n.time();
    return time_valid(t);
}

int64_t time_item_value(const sx_item_eval& e, const sx_list_item& it) {
    const int64_t t = e.record->time();
    if (!time_valid(t)) return no_time;
    int64_t other = 0;
    // The item's channel selects the kind of time. Fore and Back subtract so that rising times
    // give positive results; the others are distances from a reference point, which is 0 without a
    // source.
    switch (it.channel) {
    case 0:  // ti.Fore
        if (!neighbour_time(e, e.next_offset, other)) return no_time;
        return other - t;
    case 1:  // ti.Back
        if (!neighbour_time(e, e.previous_offset, other)) return no_time;
        return t - other;
    case 2: return t - (e.src ? e.src->trigger_time : 0);
    case 3: return t - (e.src ? e.src->ref_time : 0);
    default: return t - (e.src ? e.src->zero_time : 0);
    }
}

int64_t one_value(const sx_item_eval&, const sx_list_item&) { return 1; }
int64_t sync_value(const sx_item_eval& e, const sx_list_item&) { return (e.record->bytes[144] & 0x20) ? 1 : 0; }

// --- prints ------------------------------------------------------------------------

int active_level(const sx_list_item& it) { return it.polarity ? 0 : 1; }

// Leaves the text empty for the inactive level. The name also appears for value 3, where the
// channel changed within the record.
void print_bit_default(const sx_item_eval& e, const sx_list_item& it, std::string& out) {
    const int64_t v = it.value(e, it);
    if (v == active_level(it) || v == 3) out = it.name;
}

void print_bit_timing(const sx_item_eval& e, const sx_list_item& it, std::string& out) {
    const int64_t cur = it.value(e, it);
    // Without a readable neighbour the previous level equals the current one, so the cell for a
    // steady level is drawn.
    int64_t prev = cur;
    if (e.src && e.src->read && e.previous_offset) {
        sx_record p;
        if (e.src->read(e.number + e.previous_offset, p)) {
            sx_item_eval pe = e;
            pe.record = &p;
            prev = it.value(pe, it);
        }
    }
    // Values 2 and 3 would index past the four cells, so the column stays empty for them.
    if (cur > 1 || prev > 1) return;
    static constexpr char cells[4][2] = {{0x0A, 0x20}, {0x09, 0x06}, {0x03, 0x0C}, {0x2E, 0x0A}};
    // Chosen by the pair of levels: a rise from 0 to 1 takes cell 1, a fall from 1 to 0 takes cell
    // 2.
    const char* c = cells[prev * 2 + cur];
    // The cells hold two bytes without a terminating zero, so the length has to be given.
    out.assign(c, 2);
}

void print_bit_highlow(const sx_item_eval& e, const sx_list_item& it, std::string& out) {
    switch (it.value(e, it)) {
    case 0: out = "LOW "; break;
    case 1: out = "HIGH"; break;
    case 3: out = "HILO"; break;
    default: break;
    }
}

void print_word(const sx_item_eval& e, const sx_list_item& it, std::string& out) {
    const uint64_t v = uint64_t(it.value(e, it));
    // A byte count of 0 is treated as one byte; otherwise the binary and ASCII forms would print
    // no digits or characters.
    const int bytes = std::max(1, int(it.byte_count));
    char buf[80];
    switch (it.format & 0x0F) {
    case sxf_decimal: {
        const uint32_t w = uint32_t(v);
        if (it.format & sxf_signed) std::snprintf(buf, sizeof buf, "%d", int32_t(w));
        else std::snprintf(buf, sizeof buf, "%u", w);
        out = buf;
        break;
    }
    case sxf_binary:
        out.clear();
        // Runs from the highest bit down, so the channel listed last in the word stands leftmost
        // when the word fills its bytes.
        for (int b = bytes * 8 - 1; b >= 0; --b) out += ((v >> b) & 1) ? '1' : '0';
        break;
    case sxf_ascii: {
        out = "'";
        for (int i = 0; i < bytes; ++i) {
            // Follows the byte order of the source; without a source the high byte comes first.
            // For 0x4142 in two bytes that gives 'AB', and a little-endian source gives 'BA'.
            const int b = e.src && !e.src->big_endian ? i : bytes - 1 - i;
            const char ch = char((v >> (8 * b)) & 0xFF);
            out += std::isprint(static_cast<unsigned char>(ch)) ? ch : '.';
        }
        out += "'";
        break;
    }
    default: {
        // The number is formatted with 16 digits and the tail is kept: two bytes use the last 4
        // digits, and three bytes are shown with 8 like four.
        const int digits = bytes == 1 ? 2 : bytes == 2 ? 4 : bytes <= 4 ? 8 : 16;
        format_hex64(buf, v);
        out.assign(buf + 16 - digits, size_t(digits));
        break;
    }
    }
}

void print_time(const sx_item_eval& e, const sx_list_item& it, std::string& out) {
    const int64_t v = time_item_value(e, it);
    if (!time_valid(v)) {
        // A missing neighbour prints ERROR for Fore and Back. The other times leave the column
        // blank when the record has no time.
        if (it.channel <= 1) out = "ERROR";
        return;
    }
    char buf[40];
    // With timeform_mode off, a zero difference is printed as below the smallest step shown
    // instead of as an exact zero.
    if (v == 0 && !format_modes().timeform_mode) {
        out = it.width >= 20 ? "       <0.000000020s" : "  <0.020us";
        return;
    }
    // Width 20 selects the form in seconds, any smaller width the ten-column form. append sets one
    // of the two from TimeFixed or TimeAuto.
    const int n = it.width >= 20 ? format_time_seconds20(buf, v) : format_time10(buf, v);
    out.assign(buf, size_t(n));
}

void print_sync(const sx_item_eval& e, const sx_list_item& it, std::string& out) {
    if (sync_value(e, it)) out = "SyncClock";
}

void print_diag(const sx_item_eval& e, const sx_list_item&, std::string& out) {
    out = "DATA:";
    for (int i = 0; i < 8; ++i) out += std::string(hex_pair(e.record->bytes[size_t(i)]), 2) + " ";
    out += " TS:";
    for (int i = 8; i < 12; ++i) out += std::string(hex_pair(e.record->bytes[size_t(i)]), 2) + " ";
}

void print_nothing(const sx_item_eval&, const sx_list_item&, std::string&) {}

// --- search values and tests ------------------------------------------------------

// The next word of the command line (not consumed).
std::string peek_word(int* end) {
    interp_state& in = interp();
    int p = in.scan;
    while (in.buffer[p] == ' ' || in.buffer[p] == '\t') ++p;
    int q = p;
    while (in.buffer[q] && !std::strchr(" \t,\n/%", in.buffer[q])) ++q;
    // The scan position itself does not move. A caller that accepts the word sets it to this end;
    // one that does not can read the same place again.
    if (end) *end = q;
    return std::string(in.buffer + p, size_t(q - p));
}

void parse_level(const sx_list_item& it, sx_item_value& v) {
    int end = 0;
    const std::string w = upper(peek_word(&end));
    v.kind = sx_item_value::level;
    int level = -1;
    // ON and OFF follow the item's polarity, so ON means 0 for an active-low channel. LOW and HIGH
    // name the level itself.
    if (w == "ON") level = active_level(it);
    else if (w == "OFF") level = 1 - active_level(it);
    else if (w == "L" || w == "LOW" || w == "0") level = 0;
    else if (w == "H" || w == "HIGH" || w == "1") level = 1;
    // Without a level word the condition means "active", and the scan position stays put because
    // the word read belongs to the next item.
    if (level < 0) {
        v.value = uint64_t(active_level(it));
        return;
    }
    interp().scan = end;
    v.value = uint64_t(level);
}

// Like the other tests, returns 0 for a match and 1 for none. A channel whose value is 2 or 3
// matches neither level.
int test_level(const sx_item_eval& e, const sx_list_item& it, const sx_item_value& v) {
    return it.value(e, it) == int64_t(v.value) ? 0 : 1;
}

void parse_word(const sx_list_item&, sx_item_value& v) {
    skip_blanks();
    const uint32_t type = args_value_checked(tm_int | tm_range | tm_bitmask);
    const expr_result& r = par_result();
    // A range counts only with both ends present; anything that is neither a range nor a bit mask
    // is compared as a single number.
    if (type == tm_range && r.value.r.elnumber >= 2) {
        v.kind = sx_item_value::range;
        v.value = r.value.r.elemente[0];
        v.to = r.value.r.elemente[1];
    } else if (type == tm_bitmask) {
        v.kind = sx_item_value::mask;
        v.value = r.value.bitmask.value_bits;
        v.mask_bits = r.value.bitmask.mask_bits;
    } else {
        v.kind = sx_item_value::equal;
        v.value = uint64_t(args_value_number());
    }
}

int test_word(const sx_item_eval& e, const sx_list_item& it, const sx_item_value& v) {
    const uint64_t x = uint64_t(it.value(e, it));
    switch (v.kind) {
    case sx_item_value::range: return (x >= v.value && x <= v.to) ? 0 : 1;
    // Bits set in mask_bits do not matter. With value 0x10 and mask_bits 0x0F, 0x1A matches
    // because both sides reduce to 0x10.
    case sx_item_value::mask: return ((x & ~v.mask_bits) == (v.value & ~v.mask_bits)) ? 0 : 1;
    default: return x == v.value ? 0 : 1;
    }
}

void parse_time_range(const sx_list_item&, sx_item_value& v) {
    skip_blanks();
    const uint32_t type = args_value_checked(tm_timerange | av_time);
    const expr_result& r = par_result();
    v.kind = sx_item_value::time_range;
    if (type == tm_timerange) {
        v.t_from = r.value.tr.from;
        v.t_to = r.value.tr.to;
    } else {
        // A single time becomes a range whose ends are equal, so test_back then matches that exact
        // distance only.
        v.t_from = v.t_to = r.value.i;
    }
}

int test_back(const sx_item_eval& e, const sx_list_item& it, const sx_item_value& v) {
    // Never matches when the caller has not allowed neighbours. Otherwise both ends of the range
    // belong to it.
    if (!e.search_neighbours) return 1;
    const int64_t d = time_item_value(e, it);
    if (!time_valid(d)) return 1;
    return (d >= v.t_from && d <= v.t_to) ? 0 : 1;
}

void parse_nothing(const sx_list_item&, sx_item_value& v) { v.kind = sx_item_value::none; }

// Matches where time starts over: no valid time, a time before the zero point, or a time below the
// previous record's. With zero at 100, a record at 150 matches after one at 200 but not after one
// at 120.
int test_zero(const sx_item_eval& e, const sx_list_item&, const sx_item_value&) {
    const int64_t t = e.record->time();
    if (!time_valid(t)) return 0;
    if (t - (e.src ? e.src->zero_time : 0) < 0) return 0;
    const int64_t prev = e.previous ? e.previous->time() : 0;
    return t < prev ? 0 : 1;
}

void parse_offset(const sx_list_item&, sx_item_value& v) {
    v.kind = sx_item_value::offset;
    // The number is optional; without one the offset is the next record.
    v.n = 1;
    const char ch = skip_blanks();
    // Looks at one character to decide whether a number follows, so that the next condition is not
    // evaluated as an expression.
    if ((ch >= '0' && ch <= '9') || ch == '-' || ch == '+' || ch == '(') {
        args_value_checked(tm_int);
        v.n = int32_t(args_value_number());
    }
}

// Evaluates the same item against another record through a copied context. Only the record is
// swapped; source and number remain those of the first.
int change_value(const sx_item_eval& e, const sx_list_item& it, const sx_record& other) {
    sx_item_eval o = e;
    o.record = &other;
    return it.value(e, it) != it.value(o, it) ? 1 : 0;
}

// --- tables ---------------------------------------------------------------------------

sx_list_item channel_item(const std::string& title, int32_t channel) {
    // Base for the x, s and p tables. The item can be listed, searched and compared, and its value
    // comes through the channel map unless the caller replaces the function.
    sx_list_item it;
    it.flags = sxi_bit | sxi_analyzer;
    it.name = centred(title);
    it.width = 4;
    it.print = print_bit_default;
    it.value = channel_value;
    it.test = test_level;
    it.parse = parse_level;
    it.change = change_value;
    it.channel = channel;
    return it;
}

sx_list_item time_item(const char* title, int index, uint32_t extra) {
    sx_list_item it;
    it.flags = sxi_time | extra;
    it.name = title;
    it.width = 10;
    it.print = print_time;
    it.value = time_item_value;
    it.change = change_value;
    // The index 0 to 4 is what time_item_value and print_time switch on, so for time items the
    // channel field is no channel.
    it.channel = index;
    if (extra & sxi_needs_previous) it.byte_index = '$';
    return it;
}

// Computes the search keys once per table. The table letter is needed later, when a rebuild
// redirects group members and when usable decides between x and s.
void set_keys(std::vector<sx_list_item>& t, char table) {
    for (sx_list_item& it : t) {
        names_of(it.name, it.key_abbrev, it.key_full);
        it.table = table;
    }
}

// Positions matter here: the default sets take ti.Back and Trigger as time[1] and time[2], and
// special falls back to the first entry of its table.
void build_static(sx_item_tables& t) {
    t.x.clear();
    for (int n = 0; n < 64; ++n) t.x.push_back(channel_item("x." + std::to_string(n), n));
    t.p.clear();
    for (int n = 0; n < 9; ++n) {
        // Starts from a channel item to inherit print, test and parse, then swaps the value
        // function because pattern bits need no map.
        sx_list_item it = channel_item("p." + std::to_string(n), n);
        it.flags = sxi_bit | sxi_pattern_bit;
        it.value = pattern_value;
        t.p.push_back(it);
    }
    t.time.clear();
    t.time.push_back(time_item(" ti.Fore ", 0, 0));
    t.time.push_back(time_item(" ti.Back ", 1, sxi_analyzer | sxi_pattern_default | sxi_needs_previous));
    // Having both a test and a parse function is what makes a time item acceptable in a search; of
    // the time items ti.Back and ti.Zero get them.
    t.time.back().test = test_back;
    t.time.back().parse = parse_time_range;
    t.time.push_back(time_item(" Trigger ", 2, sxi_analyzer | sxi_view_default | sxi_pattern_default));
    t.time.push_back(time_item(" ti.REF  ", 3, sxi_view_default));
    t.time.push_back(time_item(" ti.Zero ", 4, sxi_view_default));
    t.time.back().test = test_zero;
    t.time.back().parse = parse_nothing;
    t.special.clear();
    sx_list_item sample;
    sample.name = " SAMPLE  ";
    sample.value = one_value;
    t.special.push_back(sample);
    sx_list_item sync;
    sync.name = "SyncClock";
    sync.width = 9;
    sync.print = print_sync;
    sync.value = sync_value;
    sync.change = change_value;
    t.special.push_back(sync);
    sx_list_item at;
    // The flags must be exactly this value, because usable and sx_item_search_match compare for
    // equality instead of testing the bit.
    at.flags = sxi_search_operator;
    at.name = "   AT    ";
    at.parse = parse_offset;
    t.special.push_back(at);
    sx_list_item orr;
    orr.flags = sxi_search_operator;
    orr.name = "   OR    ";
    orr.parse = parse_nothing;
    t.special.push_back(orr);
    sx_list_item diag;
    diag.flags = sxi_diag;
    diag.name = "  DIAG   ";
    diag.width = 40;
    diag.print = print_diag;
    t.special.push_back(diag);
    sx_list_item spare;
    // sxi_len lets the LEN format replace the width of 32; the column itself prints blanks to be
    // filled in.
    spare.flags = sxi_len;
    spare.name = "  SPARE  ";
    spare.width = 32;
    spare.print = print_nothing;
    t.special.push_back(spare);
    set_keys(t.x, 'x');
    set_keys(t.p, 'p');
    set_keys(t.time, 0);
    set_keys(t.special, 0);
}

// Looks up by the trimmed title. An unknown title yields the first special item and no error, so
// the spelling must agree with build_static.
const sx_list_item& special(const char* title) {
    for (const sx_list_item& it : g_sx_items.special)
        if (trimmed(it.name) == title) return it;
    return g_sx_items.special.front();
}

// --- the parse --------------------------------------------------------------------------

struct list_formats {
    int len = 0;
    int bits = 0;  // 0 name when active, 1 Timing, 2 HighLow
    uint8_t base = sxf_hex;
    bool is_signed = false;
    bool fixed = false;
};

struct parse_run {
    // May be null for the pattern and protocol defaults, which need no channel limits.
    const sx_copy* copy = nullptr;
    uint32_t mode = 0;
    sx_item_list* out = nullptr;
    int capacity = 0;
    // Formats apply to the items appended after them; those already in the list keep what they
    // got.
    list_formats f;
};

uint32_t use_of(uint32_t mode) { return mode & sxu_mask; }

// At least one channel is counted even if the shift brings the count to 0. A count of 64 with
// shift 1 gives 32.
int live_channels(const sx_copy& c) { return std::max(1, c.d.channel_count >> c.d.shift); }

bool channel_hidden(const sx_copy& c, int32_t ch) {
    if (!c.id.multiplexer_present) return ch >= live_channels(c);
    if (ch >= 32) {
        // Extension channels start at 32 and take 32 numbers per module, whether used or not. With
        // width 16 and factor 2, channel 50 is place 18 of module 0 and hidden, channel 70 is
        // place 6 of module 1 and visible, and channel 100 falls in module 2 and is hidden.
        const int k = ch - 32;
        const int per_module = c.d.mux_group_width > 0 ? c.d.mux_group_width : 32;
        return k % 32 >= per_module || k / 32 >= c.d.mux_factor;
    }
    return ch >= live_channels(c);
}

bool usable(const parse_run& r, const sx_list_item& it) {
    const uint32_t use = use_of(r.mode);
    // An item qualifies for a use only if it has the functions that use will call, so later code
    // can call them without checking. Operators such as AT and OR are valid in a search alone.
    if (it.flags != sxi_search_operator) {
        if (use == sxu_list && !it.print) return false;
        if (use == sxu_timing && !it.value) return false;
        if (use == sxu_search && (!it.test || !it.parse)) return false;
        if (use == sxu_compare && !it.change) return false;
    } else if (use != sxu_search) {
        return false;
    }
    const bool pattern_rec = r.mode & sxm_pattern_recording;
    if (it.flags & sxi_pattern_bit) return pattern_rec || (r.mode & sxm_pattern_bits);
    // Beside the pattern bits accepted above, a pattern recording offers only time items; the
    // analyser's channels do not exist in it.
    if (pattern_rec && !(it.flags & sxi_time)) return false;
    if ((it.flags & sxi_bit) && it.byte_index == 255 && r.copy) {
        // Only one channel family is offered: x.32-63 without, s with the extension.
        if (it.channel >= 32 && it.channel < 64 && it.table == 'x' && r.copy->id.multiplexer_present)
            return false;
        if (it.table == 's' && !r.copy->id.multiplexer_present) return false;
        if (channel_hidden(*r.copy, it.channel)) return false;
    }
    if (it.flags & sxi_word_list) {
        if (!r.copy) return true;
        // One hidden channel excludes the whole word, since the value would have a gap.
        for (int32_t ch : it.channels)
            if (channel_hidden(*r.copy, ch)) return false;
    }
    return true;
}

// Copies the item into the array with the formats of the parse; raises when full.
void append(parse_run& r, const sx_list_item& src) {
    // Skipped without a message, which lets a group or default set pass all its items here and
    // keep those that fit.
    if (!usable(r, src)) return;
    sx_item_list& out = *r.out;
    // Checked after the filter, so items that do not fit never use up capacity.
    if (int(out.items.size()) >= r.capacity) raise_cmd_error("##cbf_nomorearg");
    sx_list_item it = src;
    // Ties the copy to its table entry so that ".OFF" can find it again. For channel items the
    // pointer holds until the tables are rebuilt.
    it.origin = &src;
    std::string t = trimmed(src.name);
    for (char& ch : t) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    // Cuts the title at the first blank left after trimming; column names are lower case and carry
    // no padding.
    if (const size_t b = t.find(' '); b != std::string::npos) t.resize(b);
    it.name = t;
    const uint32_t use = use_of(r.mode);
    const bool bit = it.flags & sxi_bit;
    // In a timing list an active-low channel gets one column more.
    if (use == sxu_timing && bit && it.polarity && it.print == print_bit_default) ++it.width;
    if ((it.flags & sxi_word) && it.width != 10 && it.width != 20) {
        const int bytes = std::max(1, int(it.byte_count));
        // Width follows from the byte count: a two-byte word takes 4 columns in hex, 16 in binary
        // and 3 * 2 = 6 in decimal or ASCII.
        it.format = uint8_t(r.f.base | (r.f.is_signed ? sxf_signed : 0));
        it.width = bytes * (r.f.base == sxf_binary ? 8 : r.f.base == sxf_hex ? 2 : 3);
    }
    if ((it.flags & sxi_time) && (it.width == 10 || it.width == 20)) it.width = r.f.fixed ? 20 : 10;
    if (use == sxu_list) {
        if ((it.flags & sxi_len) && r.f.len) it.width = r.f.len;
        // Bits with a print function of their own keep it; the Timing and HighLow formats replace
        // the default one only.
        if (bit && it.print == print_bit_default) {
            if (r.f.bits == 1) {
                it.print = print_bit_timing;
                it.width = 2;
            } else if (r.f.bits == 2) {
                it.print = print_bit_highlow;
                it.width = 4;
            } else {
                it.width = int(it.name.size());
            }
        }
        // Either the column grows to the name or the name gives way to the column. When cutting,
        // characters go from the left because the number at the end tells channels apart: "x.123"
        // in four columns becomes ".123".
        if (r.mode & sxm_widen) {
            it.width = std::max(it.width, int(it.name.size()));
        } else {
            while (int(it.name.size()) > it.width && !it.name.empty()) it.name.erase(0, 1);
            if (int(it.name.size()) < it.width && it.width <= 12) it.name.resize(size_t(it.width), ' ');
        }
    }
    out.items.push_back(it);
    if (use == sxu_search) {
        // Keeps values parallel to items. parse reads from the scan position, which run_parse has
        // already moved behind the keyword, so the condition's value is taken directly after its
        // name.
        sx_item_value v;
        if (it.parse) it.parse(it, v);
        out.values.push_back(v);
    }
}

// The next token: up to a blank, tab, comma, '/', '%' or the end.
std::string read_token(int* end) { return peek_word(end); }

bool at_line_end() {
    const char ch = skip_blanks();
    return ch == 0 || ch == '\n';
}

// Commas count as blanks here, so leading or repeated commas do not produce empty arguments.
void skip_separators() {
    interp_state& in = interp();
    while (in.buffer[in.scan] == ' ' || in.buffer[in.scan] == '\t' || in.buffer[in.scan] == ',') ++in.scan;
}

bool format_keyword(parse_run& r) {
    interp_state& in = interp();
    ++in.scan;  // '%'
    // A percent sign standing alone puts all formats back to their defaults, the same as %DEFault.
    const char next = in.buffer[in.scan];
    if (!next || next == ' ' || next == '\t' || next == ',' || next == '\n') {
        r.f = list_formats{};
        return true;
    }
    int end = 0;
    const std::string w = upper(read_token(&end));
    // The position in this array is the case number of the switch below; a new name must be added
    // in both places.
    static constexpr const char* names[] = {"DEFault", "LEN",    "Timing",   "HighLow",  "Hex",       "Decimal",
                                            "BINary",  "Ascii",  "Signed",   "Unsigned", "TimeAuto",  "TimeFixed"};
    int which = -1;
    for (int i = 0; i < int(std::size(names)); ++i)
        if (name_matches(names[i], w)) which = i;
    if (which < 0) raise_syntax_error_at_element();
    in.scan = end;
    switch (which) {
    case 0: r.f = list_formats{}; break;
    case 1: {
        skip_blanks();
        args_value_checked(tm_int);
        const int64_t v = args_value_number();
        // LEN accepts 4 to 120 and raises an error outside that range; no value is clipped.
        if (v < 4) raise_value_too_small();
        if (v > 120) raise_value_too_large();
        r.f.len = int(v);
        break;
    }
    case 2: r.f.bits = 1; break;
    case 3: r.f.bits = 2; break;
    // Choosing a base clears the sign, so the order counts: "%Decimal %Signed" prints signed
    // numbers, "%Signed %Decimal" unsigned ones.
    case 4: r.f.base = sxf_hex, r.f.is_signed = false; break;
    case 5: r.f.base = sxf_decimal, r.f.is_signed = false; break;
    case 6: r.f.base = sxf_binary, r.f.is_signed = false; break;
    case 7: r.f.base = sxf_ascii, r.f.is_signed = false; break;
    case 8: r.f.is_signed = true; break;
    case 9: r.f.is_signed = false; break;
    case 10: r.f.fixed = false; break;
    default: r.f.fixed = true; break;
    }
    return true;
}

// What a keyword of the item vocabulary stands for.
struct keyword_hit {
    // none covers unknown words as well as known items that do not suit the current use.
    enum kind_t { none, one, group, def, all } kind = none;
    const sx_list_item* item = nullptr;
    const sx_item_group* grp = nullptr;
    bool off = false;
};

bool key_matches(const sx_list_item& it, const std::string& part) {
    // The name check skips the free slots of the word table, whose empty keys would otherwise
    // match an empty name as in "W.".
    return !it.name.empty() && (it.key_abbrev == part || (!it.key_full.empty() && it.key_full == part));
}

const sx_list_item* in_table(const std::vector<sx_list_item>& t, const std::string& part) {
    for (const sx_list_item& it : t)
        if (key_matches(it, part)) return &it;
    return nullptr;
}

const sx_list_item* word_named(const std::string& part) { return in_table(g_sx_items.words, part); }
const sx_item_group* group_named(const std::string& part) {
    for (const sx_item_group& g : g_sx_items.groups)
        if (!g.name.empty() && upper(g.name) == part) return &g;
    return nullptr;
}

// Looks the token up: "DEF", "ALL", "X.12", "TI.BACK", "W.NAME", with ".OFF" behind.
keyword_hit lookup(const parse_run& r, std::string tok) {
    keyword_hit h;
    tok = upper(tok);
    // Strips ".OFF" and looks up the rest by recursion. Only a single item can be taken off; DEF,
    // ALL and groups with this ending count as unknown. A search does not know the ending.
    if (use_of(r.mode) != sxu_search && tok.size() > 4 && tok.compare(tok.size() - 4, 4, ".OFF") == 0) {
        h = lookup(r, tok.substr(0, tok.size() - 4));
        if (h.kind == keyword_hit::one) h.off = true;
        else h.kind = keyword_hit::none;
        return h;
    }
    const size_t dot = tok.find('.');
    const std::string head = tok.substr(0, dot);
    const std::string rest = dot == std::string::npos ? std::string() : tok.substr(dot + 1);
    // An item that does not suit the use is reported as not found, so the caller treats it like an
    // unknown word.
    auto single = [&](const sx_list_item* it) {
        if (it && usable(r, *it)) h.kind = keyword_hit::one, h.item = it;
        return h;
    };
    if (dot == std::string::npos) {
        // The comma expression sets the kind first and then returns the whole hit, not just the
        // kind.
        if (name_matches("DEFault", head)) return h.kind = keyword_hit::def, h;
        if (name_matches("ALL", head)) return h.kind = keyword_hit::all, h;
        return single(in_table(g_sx_items.special, head));
    }
    if (name_matches("eXt", head)) return single(in_table(g_sx_items.x, rest));
    if (name_matches("Soc", head)) return single(in_table(g_sx_items.s, rest));
    if (name_matches("Pattern", head)) return single(in_table(g_sx_items.p, rest));
    if (name_matches("TIme", head)) return single(in_table(g_sx_items.time, rest));
    if (name_matches("Word", head)) return single(word_named(rest));
    // Not offered in a search, where append reads a value from the line for every item it adds.
    if (name_matches("Group", head) && use_of(r.mode) != sxu_search) {
        const sx_item_group* g = group_named(rest);
        if (!g) return h;
        // One usable member is enough for a hit; append drops the others later.
        for (const sx_list_item* m : g->members)
            if (m && usable(r, *m)) {
                h.kind = keyword_hit::group;
                h.grp = g;
                break;
            }
    }
    return h;
}

void remove_origin(parse_run& r, const sx_list_item* origin) {
    auto& items = r.out->items;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].origin == origin) {
            // Removes the first copy of the item and the value at the same index, or the two lists
            // would drift apart. Nothing happens if the item is not in the list.
            items.erase(items.begin() + long(i));
            if (i < r.out->values.size()) r.out->values.erase(r.out->values.begin() + long(i));
            return;
        }
}

void append_default(parse_run& r);
void append_all(parse_run& r);

// Reads a record number, a range or (second argument of kinds 2/3) its value.
void plain_argument(parse_run& r, int& kind, int& stage) {
    sx_item_list& out = *r.out;
    // These two kinds take a second argument. The first one sets stage to 1; the second lands here
    // and ends the plain arguments by setting the kind to sxk_none.
    if ((kind == sxk_range_scale || kind == sxk_compare) && stage == 1) {
        if (kind == sxk_range_scale) {
            args_value_checked(tm_time | av_time | tm_int);
            out.scale = par_result().value.i;
            out.scale_given = true;
        } else {
            args_value_checked(tm_int);
            out.compare_start = int32_t(args_value_number());
        }
        kind = sxk_none;
        return;
    }
    const uint32_t type = args_value_checked(kind == sxk_record ? uint32_t(tm_int) : uint32_t(tm_int | tm_range));
    const expr_result& res = par_result();
    // A range fills first and last, whereas a single number sets first and leaves last as it was.
    if (type == tm_range && res.value.r.elnumber >= 2) {
        out.first = int32_t(int64_t(res.value.r.elemente[0]));
        out.last = int32_t(int64_t(res.value.r.elemente[1]));
    } else {
        out.first = int32_t(args_value_number());
    }
    if (kind == sxk_range_scale || kind == sxk_compare) {
        // Other kinds are finished after one argument, so a second plain word raises a syntax
        // error in run_parse.
        stage = 1;
    } else {
        kind = sxk_none;
    }
}

// Works through the line word by word: formats, then vocabulary, then plain arguments as allowed
// by kind. Returns the length of the list, which with one set includes the items it held before.
int run_parse(const sx_copy& c, int kind, uint32_t mode, sx_item_list& out, int capacity, bool one, bool quiet) {
    parse_run r;
    r.copy = &c;
    r.mode = mode;
    r.out = &out;
    r.capacity = capacity;
    if (g_sx_items.x.empty()) sx_item_tables_build(c);
    int stage = 0;
    interp_state& in = interp();
    for (;;) {
        skip_separators();
        const char ch = in.buffer[in.scan];
        if (!ch || ch == '\n') break;
        // Stops on the slash without consuming it, so the caller can read the options from there.
        if (ch == '/') {
            out.options_follow = true;
            break;
        }
        if (ch == '%') {
            format_keyword(r);
            continue;
        }
        int end = 0;
        const std::string tok = read_token(&end);
        const int start = in.scan;
        const keyword_hit h = tok.empty() ? keyword_hit{} : lookup(r, tok);
        if (h.kind != keyword_hit::none) {
            // Has to precede append, because a search item's parse function reads its value from
            // this position.
            in.scan = end;
            switch (h.kind) {
            case keyword_hit::one:
                if (h.off) remove_origin(r, h.item);
                else append(r, *h.item);
                break;
            case keyword_hit::group:
                for (const sx_list_item* m : h.grp->members)
                    if (m) append(r, *m);
                break;
            case keyword_hit::def: append_default(r); break;
            case keyword_hit::all: append_all(r); break;
            default: break;
            }
            // A single item is wanted, so the rest of the line stays unread. Formats in front of
            // it have already been applied, since they loop back instead of returning.
            if (one) return int(out.items.size());
            continue;
        }
        if (one) {
            // In quiet mode an unknown word is no error and remains at the scan position for the
            // caller to interpret.
            if (quiet) return 0;
            raise_syntax_error_at_element();
        }
        // A word of a channel table that names nothing here is no record number.
        const size_t dot = tok.find('.');
        // A word such as "x.99" is meant as a channel even if that channel is missing, so it
        // raises an error here and is not evaluated as an expression.
        const std::string head = upper(tok.substr(0, dot));
        const bool table_word = dot != std::string::npos && !head.empty() && std::isalpha(static_cast<unsigned char>(head[0])) &&
                                (name_matches("eXt", head) || name_matches("Soc", head) || name_matches("Pattern", head) ||
                                 name_matches("TIme", head) || name_matches("Word", head) || name_matches("Group", head));
        if (kind == sxk_none || table_word) raise_syntax_error_at_element();
        in.scan = start;
        plain_argument(r, kind, stage);
    }
    return int(out.items.size());
}

// Order of the analyser default: groups, words, selected extension channels, direct channels, then
// two time columns. covered collects the channels shown so far, so that a channel inside a group
// or word is not repeated as a single column.
void append_default(parse_run& r) {
    if (r.mode & sxm_pattern_recording) {
        for (const sx_list_item& it : g_sx_items.p) append(r, it);
        append(r, g_sx_items.time[1]);
        append(r, g_sx_items.time[2]);
        return;
    }
    // From here on the copy is required; only the pattern branch above works without one.
    const sx_copy& c = *r.copy;
    const bool ext = c.id.multiplexer_present;
    auto selected = [&](int32_t ch) {
        return std::find(c.set.selected_channels.begin(), c.set.selected_channels.end(), ch) !=
               c.set.selected_channels.end();
    };
    std::vector<int32_t> covered;
    auto cover = [&](const sx_list_item* m) {
        if (m->flags & sxi_word_list) covered.insert(covered.end(), m->channels.begin(), m->channels.end());
        else covered.push_back(m->channel);
    };
    auto is_covered = [&](int32_t ch) { return std::find(covered.begin(), covered.end(), ch) != covered.end(); };
    std::vector<const sx_list_item*> shown;
    for (const sx_item_group& g : g_sx_items.groups) {
        if (g.name.empty()) continue;
        // Without the extension any channel brings the group in. With it, a group needs a direct
        // channel below 32 or a selected one; a group whose members have no channel is left out.
        bool take = false;
        for (const sx_list_item* m : g.members) {
            if (!m) continue;
            std::vector<int32_t> chs = (m->flags & sxi_word_list) ? m->channels : std::vector<int32_t>{m->channel};
            for (int32_t ch : chs)
                if (!ext || ch < 32 || selected(ch)) take = true;
        }
        if (!take) continue;
        for (const sx_list_item* m : g.members) {
            if (!m) continue;
            append(r, *m);
            cover(m);
            shown.push_back(m);
        }
    }
    for (const sx_list_item& w : g_sx_items.words) {
        // Compared by address with the members already taken, so a word listed through its group
        // does not appear twice.
        if (w.name.empty() || std::find(shown.begin(), shown.end(), &w) != shown.end()) continue;
        // Stricter than for groups: every extension channel of the word must be selected, since a
        // word with unrecorded bits would show a false value.
        bool all_selected = true;
        for (int32_t ch : w.channels)
            if (ch >= 32 && !selected(ch)) all_selected = false;
        if (!all_selected) continue;
        append(r, w);
        cover(&w);
    }
    if (ext) {
        for (int32_t ch : c.set.selected_channels)
            if (ch >= 32 && ch - 32 < int(g_sx_items.s.size()) && !is_covered(ch)) {
                // Entry n of the s table is channel n + 32, so channel 40 is found at index 8.
                append(r, g_sx_items.s[size_t(ch - 32)]);
                covered.push_back(ch);
            }
    }
    // With the extension, numbers from 32 belong to the s table, so the direct channels end at 32
    // instead of 64.
    const int n = std::min(live_channels(c), ext ? 32 : 64);
    for (int ch = 0; ch < n; ++ch)
        if (!is_covered(ch)) append(r, g_sx_items.x[size_t(ch)]);
    append(r, g_sx_items.time[1]);
    append(r, g_sx_items.time[2]);
}

void append_all(parse_run& r) {
    if (r.mode & sxm_pattern_recording) {
        append_default(r);
        return;
    }
    // Offers both channel tables in full and leaves the choice to usable, which drops one family
    // and the hidden channels. Words and groups are not added.
    for (const sx_list_item& it : g_sx_items.x) append(r, it);
    for (const sx_list_item& it : g_sx_items.s) append(r, it);
    append(r, g_sx_items.time[1]);
    append(r, g_sx_items.time[2]);
}

parse_run run_for(const sx_copy* c, uint32_t mode, sx_item_list& out, int capacity) {
    parse_run r;
    r.copy = c;
    r.mode = mode;
    r.out = &out;
    r.capacity = capacity;
    // Building needs a copy. Callers that pass null depend on the tables having been built before.
    if (g_sx_items.x.empty() && c) sx_item_tables_build(*c);
    return r;
}

}  // namespace

sx_item_tables& sx_items() { return g_sx_items; }

std::string sx_item_centred(const std::string& title) { return centred(title); }

void sx_items_reset() { g_sx_items = sx_item_tables{}; }

void sx_item_tables_build(const sx_copy& c) {
    // Built aside first, so running out of memory leaves the tables in use unchanged.
    sx_item_tables t;
    try {
        build_static(t);
        t.s.reserve(1024);
        // Extension channel s.0 is channel 32; the lower numbers are the direct channels.
        for (int n = 0; n < 1024; ++n) t.s.push_back(channel_item("s." + std::to_string(n), n + 32));
        set_keys(t.s, 's');
    } catch (const std::bad_alloc&) {
        msg_show_out_of_memory();
        return;
    }
    // Stored so that sx_item_tables_refresh can tell whether a later copy still has the same
    // layout.
    t.extended = c.id.multiplexer_present;
    t.channels_per_module = c.d.mux_group_width;
    t.modules = c.d.mux_factor;
    t.direct_channels = c.d.channel_count;
    // The user's words and groups stay.
    t.words = std::move(g_sx_items.words);
    // Moving the vectors keeps their elements at the same addresses, so members that point to
    // words remain valid.
    t.groups = std::move(g_sx_items.groups);
    t.words.resize(256);
    t.groups.resize(256);
    // Group members point into the old channel tables: re-pointed by
    // table and channel.
    auto repoint = [&](const sx_list_item* m) -> const sx_list_item* {
        if (!m || m->table == 'w') return m;
        const std::vector<sx_list_item>* tab = m->table == 'x' ? &t.x : m->table == 's' ? &t.s : m->table == 'p' ? &t.p : nullptr;
        // Time and special items belong to none of these tables, so such a member becomes null.
        // That is why loops over members test for null.
        if (!tab) return nullptr;
        for (const sx_list_item& it : *tab)
            if (it.channel == m->channel) return &it;
        return nullptr;
    };
    // Must run before the assignment below, because the old channel tables the members point into
    // are destroyed by it.
    for (sx_item_group& g : t.groups)
        for (const sx_list_item*& m : g.members) m = repoint(m);
    g_sx_items = std::move(t);
}

void sx_item_tables_refresh(const sx_copy& c) {
    const sx_item_tables& t = g_sx_items;
    // Rebuilds only when the layout changed or nothing was built yet, which keeps the pointers to
    // channel items valid otherwise.
    if (!t.x.empty() && t.extended == c.id.multiplexer_present && t.channels_per_module == c.d.mux_group_width &&
        t.modules == c.d.mux_factor && t.direct_channels == c.d.channel_count)
        return;
    sx_item_tables_build(c);
}

int sx_list_begin(const sx_copy& c, int kind, uint32_t mode, sx_item_list& out, int capacity) {
    // Starts from an empty list, unlike sx_list_one, which adds to what the caller already has.
    out = sx_item_list{};
    return run_parse(c, kind, mode, out, capacity, false, false);
}

int sx_list_one(const sx_copy& c, uint32_t mode, bool quiet, sx_item_list& out, int capacity) {
    return run_parse(c, sxk_none, mode, out, capacity, true, quiet);
}

void sx_default_analyzer_set(const sx_copy& c, uint32_t mode, sx_item_list& out, int capacity) {
    parse_run r = run_for(&c, mode, out, capacity);
    append_default(r);
}

void sx_default_pattern_set(uint32_t mode, sx_item_list& out, int capacity) {
    parse_run r = run_for(nullptr, mode | sxm_pattern_recording, out, capacity);
    append_default(r);
}

void sx_default_view_set(const sx_copy& c, uint32_t mode, sx_item_list& out, int capacity) {
    parse_run r = run_for(&c, mode, out, capacity);
    append_default(r);
    // The default's ti.Back/Trigger columns give way to the view's time set.
    while (!out.items.empty() && (out.items.back().flags & sxi_time)) {
        out.items.pop_back();
        // Only a search fills values, so an entry is removed only where the list has become longer
        // than the items.
        if (out.values.size() > out.items.size()) out.values.pop_back();
    }
    // Appends Trigger, ti.REF and ti.Zero in table order, the items flagged for the view.
    for (const sx_list_item& it : g_sx_items.time)
        if (it.flags & sxi_view_default) append(r, it);
}

void sx_default_protocol_set(uint32_t mode, sx_item_list& out, int capacity) {
    // Works without a copy, so the tables must exist already. SPARE leaves a blank column in front
    // of the two times.
    parse_run r = run_for(nullptr, mode, out, capacity);
    append(r, special("SPARE"));
    append(r, g_sx_items.time[1]);
    append(r, g_sx_items.time[2]);
}

// Reads one word and adds its channels to out without removing duplicates. Returns how many were
// added, or 0 at the end of the line or before an option.
int sx_channel_set_parse(const sx_copy& c, int mode, std::vector<int32_t>& out) {
    if (g_sx_items.x.empty()) sx_item_tables_build(c);
    skip_separators();
    if (at_line_end() || interp().buffer[interp().scan] == '/') return 0;
    int end = 0;
    const std::string tok = upper(read_token(&end));
    const size_t before = out.size();
    const bool ext = c.id.multiplexer_present;
    if (mode == 2) {
        static constexpr const char* specials[] = {"TRIGGER", "ASYNC", "BUSA", "CLOCK"};
        for (int i = 0; i < 4; ++i)
            if (tok == specials[i]) {
                interp().scan = end;
                // These names are no channels and get numbers from 0x10000 up, clear of the
                // channel tables: BUSA becomes 0x10002.
                out.push_back(0x10000 + i);
                return 1;
            }
    }
    const size_t dot = tok.find('.');
    const std::string head = tok.substr(0, dot), rest = dot == std::string::npos ? "" : tok.substr(dot + 1);
    auto channel_of = [&](const std::vector<sx_list_item>& t) {
        const sx_list_item* it = in_table(t, rest);
        if (it && !channel_hidden(c, it->channel)) out.push_back(it->channel);
    };
    if (dot != std::string::npos) {
        // The mode decides which prefixes count: x from mode 1 on, words and groups below 2, and s
        // in mode 2 only with the extension.
        if (name_matches("eXt", head) && mode >= 1) {
            channel_of(g_sx_items.x);
        } else if (name_matches("Soc", head) && (mode < 2 || ext)) {
            if (ext) channel_of(g_sx_items.s);
        } else if (name_matches("Word", head) && mode < 2) {
            if (const sx_list_item* w = word_named(rest)) out.insert(out.end(), w->channels.begin(), w->channels.end());
        } else if (name_matches("Group", head) && mode < 2) {
            if (const sx_item_group* g = group_named(rest))
                for (const sx_list_item* m : g->members) {
                    if (!m) continue;
                    if (m->flags & sxi_word_list) out.insert(out.end(), m->channels.begin(), m->channels.end());
                    else out.push_back(m->channel);
                }
        }
    }
    // A known prefix that yields no channel ends here as well, for example one whose channel is
    // hidden. The scan position still stands on the word.
    if (out.size() == before) raise_cmd_error_at_element("##ana_noschan");
    interp().scan = end;
    return int(out.size() - before);
}

const sx_list_item* sx_item_by_letter(char letter, const std::string& name) {
    const std::string u = upper(name);
    switch (std::tolower(static_cast<unsigned char>(letter))) {
    // A group is no single item, so the letter is recognised but yields null.
    case 'g': return nullptr;
    case 'w': return word_named(u);
    case 'x': return in_table(g_sx_items.x, u);
    case 's': return in_table(g_sx_items.s, u);
    case 'p': return in_table(g_sx_items.p, u);
    default: return nullptr;
    }
}

const sx_list_item* sx_item_by_name(const std::string& typed) {
    const std::string u = upper(typed);
    // Expects a one-letter prefix, the point and at least one character: "x.5" is found, whereas
    // the long prefix in "ext.5" is not.
    if (u.size() < 3 || u[1] != '.') return nullptr;
    const char l = u[0];
    if (l != 'W' && l != 'S' && l != 'X') return nullptr;
    return sx_item_by_letter(l, u.substr(2));
}

std::string sx_item_channel_name(int32_t channel) {
    // Channels 32 to 63 are in both tables and the x table is searched first, so 40 is named
    // "x.40" and not "s.8".
    for (const auto* t : {&g_sx_items.x, &g_sx_items.s})
        for (const sx_list_item& it : *t)
            if ((it.flags & sxi_bit) && it.channel == channel) return trimmed(it.name);
    return {};
}

void sx_item_names(int mode, const std::function<void(char, const std::string&)>& fn) {
    // Mode 2 leaves out groups and words, and mode 3 adds the pattern bits. Free slots have empty
    // names and are skipped.
    if (mode != 2) {
        for (const sx_item_group& g : g_sx_items.groups)
            if (!g.name.empty()) fn('g', g.name);
        for (const sx_list_item& w : g_sx_items.words)
            if (!w.name.empty()) fn('w', w.key_abbrev);
    }
    for (const sx_list_item& it : g_sx_items.x) fn('x', trimmed(it.name));
    for (const sx_list_item& it : g_sx_items.s) fn('s', trimmed(it.name));
    if (mode == 3)
        for (const sx_list_item& it : g_sx_items.p) fn('p', trimmed(it.name));
}

// An item without a value function counts as 0.
int64_t sx_item_value_of(const sx_item_eval& e, const sx_list_item& it) { return it.value ? it.value(e, it) : 0; }

std::string sx_item_print(const sx_item_eval& e, const sx_list_item& it) {
    std::string s;
    if (it.print) it.print(e, it, s);
    const size_t w = size_t(std::max(0, it.width));
    // Cuts on the left to keep the low digits: "123456" in four columns becomes "3456".
    if (s.size() > w) s.erase(0, s.size() - w);
    if (s.size() < w) {
        // Numbers and times right-aligned, names and glyphs left.
        if ((it.flags & (sxi_word | sxi_time)) && !s.empty()) s.insert(0, w - s.size(), ' ');
        else s.resize(w, ' ');
    }
    return s;
}

// Returns 0 as soon as one alternative matches and 1 if none does, which includes an empty list.
// Within an alternative all conditions must hold.
int sx_item_search_match(const sx_item_eval& e, const sx_item_list& l) {
    size_t i = 0;
    while (i < l.items.size()) {
        // One alternative: up to the next OR.
        bool ok = true;
        // AT moves the conditions behind it to another record. Offsets add up, so after "AT 2" and
        // "AT 3" the tests read record number + 5; the next OR starts from 0 again.
        int offset = 0;
        sx_record prev_buffer;
        bool have_prev = false;
        for (; i < l.items.size(); ++i) {
            const sx_list_item& it = l.items[i];
            const sx_item_value& v = i < l.values.size() ? l.values[i] : sx_item_value{};
            if (it.flags == sxi_search_operator) {
                if (upper(trimmed(it.name)) == "OR") {
                    ++i;
                    break;
                }
                offset += v.n;
                continue;
            }
            // After a failure the loop still runs on without testing, because it has to reach the
            // OR where the next alternative begins.
            if (!ok || !it.test) continue;
            sx_record at;
            sx_item_eval te = e;
            if (offset) {
                // A record that cannot be read fails the alternative, so conditions reaching past
                // the recording do not match.
                if (!e.src || !e.src->read || !e.src->read(e.number + offset, at)) {
                    ok = false;
                    continue;
                }
                te.record = &at;
                te.number = e.number + offset;
            }
            if (it.flags & sxi_needs_previous) {
                // Previous means the record before the one under test, with AT already counted in.
                have_prev = te.src && te.src->read && te.src->read(te.number - 1, prev_buffer);
            }
            if (!have_prev) prev_buffer.set_time(0);
            // Set even when no previous record was read; its time is then 0, the same value
            // test_zero assumes without one.
            te.previous = &prev_buffer;
            if (it.test(te, it, v) != 0) ok = false;
        }
        if (ok) return 0;
    }
    return 1;
}

// Defines or replaces a word, the name compared without regard to case. Returns the slot's index,
// or -1 when all 256 are taken. Replacing happens in place, so groups that point to the word use
// the new definition.
int sx_word_define(const std::string& name, const std::vector<int32_t>& channels) {
    auto& words = g_sx_items.words;
    if (words.size() < 256) words.resize(256);
    sx_list_item* slot = nullptr;
    for (sx_list_item& w : words)
        if (!w.name.empty() && w.key_abbrev == upper(name)) slot = &w;
    if (!slot)
        for (sx_list_item& w : words)
            if (w.name.empty()) {
                slot = &w;
                break;
            }
    if (!slot) return -1;
    sx_list_item it;
    it.flags = sxi_word | sxi_word_list | sxi_analyzer;
    const std::string u = upper(name);
    it.name = centred("w." + u);
    it.key_abbrev = u;
    it.table = 'w';
    // Rounds up to whole sizes: 12 channels take 2 bytes and therefore 4 hex digits. More than 16
    // channels take 4 bytes.
    it.byte_count = channels.size() <= 8 ? 1 : channels.size() <= 16 ? 2 : 4;
    it.width = 2 * it.byte_count;
    it.format = sxf_hex;
    it.print = print_word;
    it.value = word_value;
    it.test = test_word;
    it.parse = parse_word;
    it.change = change_value;
    it.channels = channels;
    *slot = it;
    return int(slot - words.data());
}

// Stores pointers to table entries, not copies, so members must come from these tables. A group of
// the same name in any case is replaced; -1 means that no slot is free.
int sx_group_define(const std::string& name, const std::vector<const sx_list_item*>& members) {
    auto& groups = g_sx_items.groups;
    if (groups.size() < 256) groups.resize(256);
    sx_item_group* slot = nullptr;
    for (sx_item_group& g : groups)
        if (!g.name.empty() && upper(g.name) == upper(name)) slot = &g;
    if (!slot)
        for (sx_item_group& g : groups)
            if (g.name.empty()) {
                slot = &g;
                break;
            }
    if (!slot) return -1;
    slot->name = name;
    slot->members = members;
    return int(slot - groups.data());
}

void sx_words_groups_clear() {
    // Both tables are emptied together so that no group keeps a member pointing to a cleared word,
    // and they keep their 256 slots.
    g_sx_items.words.assign(256, sx_list_item{});
    g_sx_items.groups.assign(256, sx_item_group{});
}

}  // namespace ksx
