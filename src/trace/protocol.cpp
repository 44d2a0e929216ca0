// The protocol-analysis framework: the decoder context with its host
// slots, decoder selection, level-by-level decoding, the event index and
// the walks over it (stepping, search, chart, export).
#include "trace/protocol.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "core/timing.h"
#include "expr/record_range.h"
#include "files/file_layer.h"

namespace ksx {

namespace {

// The active context the PROtocol commands share, and the private copy an
// export decodes in.
struct protocol_state {
    protocol_context active;
    protocol_context export_copy;
};
protocol_state g_protocol;

// The cast holds because the table is the beginning of the context; the table must stay its first
// member.
protocol_context& ctx_of(proto_ops* ops) { return *reinterpret_cast<protocol_context*>(ops); }

// Largest event buffer a level may grow to (bytes): a decoder that keeps
// asking for more is out of memory here, not after the host's memory.
constexpr uint64_t level_buffer_limit = uint64_t(1) << 30;

// --- words ----------------------------------------------------------------------

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A choice keyword matches when the word is a prefix of it at least as long
// as its leading upper-case part (its minimum abbreviation).
bool choice_matches(const std::string& choice, const std::string& word) {
    if (word.empty() || word.size() > choice.size()) return false;
    // For the choice "STandard" the minimum is 2, so "st" and "STAND" match but "S" does not.
    // Digits count as part of the leading run, as the scan stops only at a lower-case letter.
    size_t minimum = 0;
    while (minimum < choice.size() && !std::islower(static_cast<unsigned char>(choice[minimum]))) ++minimum;
    if (word.size() < std::min(minimum, choice.size())) return false;
    return upper(choice.substr(0, word.size())) == upper(word);
}

// Blanks around a comma stay part of the choice, and a null or empty list gives one empty choice,
// which no word matches. Empty places are kept so that the index equals the position in the list.
std::vector<std::string> split_choices(const char* list) {
    std::vector<std::string> out;
    std::string cur;
    for (const char* p = list ? list : ""; *p; ++p) {
        if (*p == ',') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    out.push_back(cur);
    return out;
}

// A whole word as a signed integer in the command language's notation
// (default radix hexadecimal, "0x", a trailing '.' for decimal).
bool parse_integer(const std::string& w, int64_t* out) {
    if (w.empty()) return false;
    size_t i = 0;
    bool negative = false;
    if (w[0] == '-' || w[0] == '+') {
        negative = w[0] == '-';
        i = 1;
    }
    // A number starts with a digit: "DEF" is a keyword, not 0xDEF.
    if (i >= w.size() || !std::isdigit(static_cast<unsigned char>(w[i]))) return false;
    const char* p = w.c_str() + i;
    const char* start = p;
    uint64_t v = text_scan_number(&p, 0);
    // The whole word must be used up, so a number with trailing characters is refused.
    if (p == start || *p != 0) return false;
    *out = negative ? -int64_t(v) : int64_t(v);
    return true;
}

// A number with a unit (decimal, optional fraction): value × scale of the
// unit; a bare number in the language's notation is taken as it is.
struct unit {
    const char* name;
    double scale;
};
bool parse_with_units(const std::string& w, const unit* units, size_t n, int64_t* out) {
    std::string u = upper(w);
    for (size_t k = 0; k < n; ++k) {
        std::string name = upper(units[k].name);
        // The suffix is compared without regard to case and must leave something in front of it.
        // The first unit that fits decides: if the rest is not a plain number the word is refused,
        // and later units are not tried.
        if (u.size() > name.size() && u.compare(u.size() - name.size(), name.size(), name) == 0) {
            std::string num = w.substr(0, w.size() - name.size());
            if (num.empty()) return false;
            char* end = nullptr;
            double d = std::strtod(num.c_str(), &end);
            // The range test is written so that NaN fails it too. The bound lies just inside
            // int64_t, which keeps the later conversion defined.
            if (end == num.c_str() || *end != 0 || !(d >= -9.2e18 && d <= 9.2e18)) return false;
            // The result is rounded to the nearest integer, halves away from zero: "1.5us" is 1.5
            // * 12800 = 19200 ticks, while "10ps" is 0.128 and becomes 0.
            double v = d * units[k].scale;
            if (!(v >= -9.2e18 && v <= 9.2e18)) return false;
            *out = int64_t(v + (v >= 0 ? 0.5 : -0.5));
            return true;
        }
    }
    return parse_integer(w, out);
}

// "Hz" must stay last because the other names end in it: tried first, it would cut "10kHz" to
// "10k" and refuse it. The same holds for "s" in the time units.
constexpr unit frequency_units[] = {{"GHz", 1e9}, {"MHz", 1e6}, {"kHz", 1e3}, {"Hz", 1.0}};
// Times in trace ticks.
constexpr unit time_units[] = {{"ns", 12.8}, {"us", 12800.0}, {"ms", 12800000.0}, {"ps", 0.0128},
                               {"s", 12800000000.0}};

// --- output -------------------------------------------------------------------------

uint16_t control_attribute(int32_t code, bool* known) {
    *known = true;
    // Codes not listed here are cursor and line controls; known = false sends host_output on to
    // handle them.
    switch (code) {
        case pc_normal:
        case pc_plain: return 0;
        case pc_level1: return 0x1C00;
        case pc_level2: return 0x1400;
        case pc_level3: return 0x2400;
        case pc_level4: return 0x2800;
        case pc_level5: return 0x2C00;
        case pc_label: return 0x7E00;
        case pc_mark: return 0x200;
        case pc_error: return 0x7800;
        case pc_text: return 0x7000;
        default: *known = false; return 0;
    }
}

// Creates lines on demand up to the cursor's line. The reference is good only until o.lines is
// resized again.
std::vector<protocol_cell>& out_line(protocol_output& o) {
    if (o.line < 0) o.line = 0;
    if (size_t(o.line) >= o.lines.size()) o.lines.resize(size_t(o.line) + 1);
    return o.lines[size_t(o.line)];
}

void window_put(protocol_output& o, char c) {
    std::vector<protocol_cell>& l = out_line(o);
    if (o.column < 0) o.column = 0;
    if (o.column > 4096) return;  // a line has no use beyond this
    // A cursor beyond the end of the line fills the gap with default cells; inside the line the
    // old character is overwritten.
    if (size_t(o.column) >= l.size()) l.resize(size_t(o.column) + 1);
    l[size_t(o.column)] = protocol_cell{c, o.attribute};
    ++o.column;
}

void window_clear_to_end(protocol_output& o) {
    std::vector<protocol_cell>& l = out_line(o);
    if (size_t(o.column) < l.size()) l.resize(size_t(o.column));
}

void sink_write(protocol_context& c, const char* s, size_t n) {
    // The failure is remembered, not raised, because the decoder's callback is still running;
    // protocol_export looks at the flag between events.
    if (!c.sink->write(c.sink->object, s, n)) c.sink_failed = true;
}

void emit_text(protocol_context& c, const char* s, size_t n) {
    // A sink takes precedence over a window, and it receives the text without attributes. With
    // neither, the text is dropped.
    if (c.sink) {
        sink_write(c, s, n);
        return;
    }
    if (!c.window) return;
    for (size_t i = 0; i < n; ++i) window_put(*c.window, s[i]);
}

// --- host slots --------------------------------------------------------------------

void* host_alloc(proto_ops* ops, uint32_t size) {
    protocol_context& c = ctx_of(ops);
    // The block is zeroed and preceded by a header that links it into the context's list, so
    // protocol_context_free can release what a decoder did not free itself.
    void* raw = std::calloc(1, sizeof(protocol_context::block_header) + size_t(size));
    if (!raw) return nullptr;
    auto* h = static_cast<protocol_context::block_header*>(raw);
    h->next = c.blocks;
    // prev holds the address of the pointer that leads to this block, either the list head or
    // another block's next. Unlinking then needs no special case for the first block.
    h->prev = &c.blocks;
    if (c.blocks) c.blocks->prev = &h->next;
    c.blocks = h;
    return h + 1;
}

void host_free(proto_ops*, void* block) {
    if (!block) return;
    // The block must come from host_alloc, since the header is expected right before it. The
    // context is not needed, as prev already addresses the link to change.
    auto* h = static_cast<protocol_context::block_header*>(block) - 1;
    *h->prev = h->next;
    if (h->next) h->next->prev = h->prev;
    std::free(h);
}

void host_set_detail(proto_ops* ops, int32_t level) {
    // A negative level leaves the setting alone.
    if (level >= 0) ctx_of(ops).detail = level;
}

int32_t argument_error(protocol_context& c, const char* key) {
    // The first error wins, together with the word it occurred at. It is only noted here;
    // protocol_select_on raises it once the decoder's init function has returned.
    if (!c.argument_error) {
        c.argument_error = key;
        c.argument_word = c.args ? int32_t(c.args->next) : -1;
    }
    return -1;
}

int32_t host_argument(proto_ops* ops, void* out, const char* prompt, uint32_t kind) {
    protocol_context& c = ctx_of(ops);
    // After one failed argument the later requests fail too, so a decoder that ignores the result
    // cannot take words out of place.
    if (c.argument_error) return -1;
    const bool optional = (kind & proto_arg_optional) != 0;
    const bool ranged = (kind & proto_arg_ranged) != 0;
    const uint32_t k = kind & proto_arg_kind_mask;
    protocol_args* a = c.args;
    // With the words used up, an optional argument is simply omitted, while a required one is an
    // error.
    if (!a || a->at_end()) return optional ? 0 : argument_error(c, "##cbf_serror");
    const std::string& w = a->words[a->next];
    if (w.empty()) {  // an empty place between commas: the value is omitted
        ++a->next;
        return optional ? 0 : argument_error(c, "##cbf_serror");
    }
    // A word that is not of the kind leaves an optional argument omitted
    // for the next parameter to take.
    auto not_this_kind = [&]() -> int32_t { return optional ? 0 : argument_error(c, "##cbf_serror"); };
    switch (k) {
        case proto_arg_channel: {
            int32_t id = 0;
            if (!c.parser.parse || !c.parser.parse(c.parser.object, w.c_str(), &id)) return not_this_kind();
            if (c.channel_count >= protocol_max_channels) return argument_error(c, "##cbf_valtoolarge");
            // The decoder receives the channel's ordinal, not its id: the first declared channel
            // gives 0, the second 1. host_read_sample delivers the values in the same order.
            c.channels[c.channel_count] = id;
            if (out) static_cast<int32_t*>(out)[0] = c.channel_count;
            ++c.channel_count;
            break;
        }
        case proto_arg_int32: {
            int64_t v = 0;
            if (!parse_integer(w, &v)) return not_this_kind();
            auto* o = static_cast<int32_t*>(out);
            // For a ranged argument out is also input: the caller puts the lower limit in o[1] and
            // the upper in o[2] before the call, and o[0] receives the value.
            if (ranged) {
                if (v < o[1]) return argument_error(c, "##cbf_valtoosmall");
                if (v > o[2]) return argument_error(c, "##cbf_valtoolarge");
            } else if (v < INT32_MIN || v > int64_t(UINT32_MAX)) {
                return argument_error(c, "##cbf_valtoolarge");
            }
            o[0] = int32_t(v);
            break;
        }
        case proto_arg_int64:
        case proto_arg_time: {
            int64_t v = 0;
            bool ok = k == proto_arg_time ? parse_with_units(w, time_units, std::size(time_units), &v)
                                          : parse_integer(w, &v);
            if (!ok) return not_this_kind();
            auto* o = static_cast<int32_t*>(out);
            if (ranged) {
                // The limits are 64-bit values at byte offsets 8 and 16 behind the result. They
                // are copied with memcpy because out is addressed here as an array of 32-bit
                // integers.
                int64_t lo, hi;
                std::memcpy(&lo, o + 2, 8);
                std::memcpy(&hi, o + 4, 8);
                if (v < lo) return argument_error(c, "##cbf_valtoosmall");
                if (v > hi) return argument_error(c, "##cbf_valtoolarge");
            }
            std::memcpy(o, &v, 8);
            break;
        }
        case proto_arg_frequency: {
            int64_t v = 0;
            if (!parse_with_units(w, frequency_units, std::size(frequency_units), &v)) return not_this_kind();
            // The result and its limits are unsigned here, so frequencies up to 4294967295 Hz fit.
            // The negative test must come before the unsigned comparisons.
            auto* o = static_cast<uint32_t*>(out);
            if (v < 0) return argument_error(c, "##cbf_valtoosmall");
            if (ranged) {
                if (uint64_t(v) < o[1]) return argument_error(c, "##cbf_valtoosmall");
                if (uint64_t(v) > o[2]) return argument_error(c, "##cbf_valtoolarge");
            } else if (v > int64_t(UINT32_MAX)) {
                return argument_error(c, "##cbf_valtoolarge");
            }
            o[0] = uint32_t(v);
            break;
        }
        case proto_arg_choice: {
            // For a choice the prompt is the comma-separated list of keywords. Full matches are
            // looked for first, so that with "ABcd,AB" the word "AB" selects the second entry and
            // not the first by abbreviation.
            std::vector<std::string> choices = split_choices(prompt);
            int32_t found = -1;
            for (size_t i = 0; i < choices.size() && found < 0; ++i)
                if (upper(choices[i]) == upper(w)) found = int32_t(i);
            for (size_t i = 0; i < choices.size() && found < 0; ++i)
                if (choice_matches(choices[i], w)) found = int32_t(i);
            if (found < 0) return not_this_kind();
            static_cast<int32_t*>(out)[0] = found;
            break;
        }
        // The caller's buffer must hold 256 bytes, the terminating zero included; a longer word is
        // cut without an error.
        case proto_arg_string: {
            // The buffer's size is not passed: at most 255 characters.
            size_t n = std::min<size_t>(w.size(), 255);
            std::memcpy(out, w.data(), n);
            static_cast<char*>(out)[n] = 0;
            break;
        }
        default: return argument_error(c, "##cbf_serror");
    }
    // Reached only when a value was stored. A word that did not fit an optional argument stays in
    // place for the next request.
    ++a->next;
    return 1;
}

int32_t host_check_break(proto_ops*) {
    if (check_user_break_noshow()) {
        print_interrupted();
        return 1;
    }
    return 0;
}

int32_t host_read_sample(proto_ops* ops, int32_t index, int64_t* time, int32_t* values) {
    protocol_context& c = ctx_of(ops);
    // Gives the reader somewhere to write when the decoder wants only the time.
    int32_t scratch[protocol_max_channels] = {};
    int64_t t = trace_no_time;
    if (!c.reader.read) return -1;
    // Decoders count samples from 0; adding c.first turns that into a record number of the source.
    int32_t r = c.reader.read(c.reader.object, c.source, c.first + index, c.channels, c.channel_count, &t,
                              values ? values : scratch);
    // Without a time from the reader this is trace_no_time, so the caller does not keep a stale
    // value.
    if (time) *time = t;
    return r;
}

void host_write_line(proto_ops* ops, const char* text) {
    protocol_context& c = ctx_of(ops);
    if (!text) text = "";
    if (c.sink) {
        sink_write(c, text, std::strlen(text));
        sink_write(c, "\n", 1);
        return;
    }
    emit_text(c, text, std::strlen(text));
    // In a window the rest of the old line is removed before the cursor moves down, or text drawn
    // there earlier would remain behind the new one.
    if (c.window) {
        window_clear_to_end(*c.window);
        ++c.window->line;
        c.window->column = 0;
    }
}

void host_print(proto_ops* ops, const char* format, va_list* arguments) {
    char buffer[4096];
    va_list copy;
    // Formatting uses up a copy, so the caller's list is still at its start afterwards.
    va_copy(copy, *arguments);
    int n = std::vsnprintf(buffer, sizeof buffer, format ? format : "", copy);
    va_end(copy);
    if (n < 0) return;
    // vsnprintf returns the length the full text would have had, so it is limited to what the
    // buffer holds: at most 4095 characters are output.
    emit_text(ctx_of(ops), buffer, std::min<size_t>(size_t(n), sizeof buffer - 1));
}

void host_output(proto_ops* ops, int32_t code) {
    protocol_context& c = ctx_of(ops);
    bool known = false;
    uint16_t attr = control_attribute(code, &known);
    if (known) {
        // The attribute applies to characters written from now on. A sink has no attributes, so
        // these codes add nothing to an export.
        if (c.window) c.window->attribute = attr;
        return;
    }
    switch (code) {
        case pc_line_end:
            if (c.sink) {
                sink_write(c, "\n", 1);
            } else if (c.window) {
                window_clear_to_end(*c.window);
                ++c.window->line;
                c.window->column = 0;
            }
            break;
        case pc_indent:
            // Higher levels stand further left: with three levels a level 3 event starts in column
            // 0 and a level 1 event in column 4.
            if (!c.sink && c.window) c.window->column = std::max(0, 2 * (c.level_count - c.current_level));
            break;
        case pc_line_restart:
            if (!c.sink && c.window) {
                // The line is cut at the cursor before the cursor goes back to line_start, so the
                // text already written stays until something overwrites it.
                window_clear_to_end(*c.window);
                c.window->column = c.window->line_start;
            }
            break;
        case pc_zero_char: {
            char z = 0;
            emit_text(c, &z, 1);
            break;
        }
        default: break;
    }
}

int32_t host_register_decoder(proto_ops* ops, proto_decode_fn fn, void* data, int32_t event_size, int32_t level) {
    protocol_context& c = ctx_of(ops);
    int32_t l = proto_level_of(level);
    protocol_level& v = c.levels[l];
    // The capacity counts events, so a buffer sized for another event size cannot be reused.
    // Decoding allocates a new one.
    if (v.events && v.event_size != event_size) {
        std::free(v.events);
        v.events = nullptr;
        v.capacity = 0;
    }
    v.decode = fn;
    v.decode_data = data;
    v.event_size = std::max<int32_t>(event_size, 8);  // every event starts with its time
    return l;
}

int32_t host_register_display(proto_ops* ops, proto_event_fn fn, void* data, int32_t level) {
    protocol_context& c = ctx_of(ops);
    int32_t l = proto_level_of(level);
    c.levels[l].display = fn;
    c.levels[l].display_data = data;
    return l;
}

void host_register_name(proto_ops* ops, proto_name_fn fn, void* data, int32_t level) {
    // The context holds one name callback, not one per level; a later registration replaces the
    // earlier. The chart, filter and export callbacks work the same way.
    ctx_of(ops).name = {reinterpret_cast<void*>(fn), data, proto_level_of(level)};
}

void host_register_chart(proto_ops* ops, proto_chart_fn fn, void* data, int32_t level, int32_t lines,
                         int32_t value2, int32_t value3) {
    protocol_context& c = ctx_of(ops);
    c.chart = {reinterpret_cast<void*>(fn), data, proto_level_of(level)};
    // The line count is limited to 16 whatever the decoder asks for.
    c.chart_lines = std::clamp(lines, 0, 16);
    c.chart_value2 = value2;
    c.chart_value3 = value3;
}

void host_register_filter(proto_ops* ops, proto_filter_fn fn, void* data, int32_t level) {
    ctx_of(ops).filter = {reinterpret_cast<void*>(fn), data, proto_level_of(level)};
}

void host_register_export(proto_ops* ops, proto_event_fn fn, void* data, int32_t level) {
    ctx_of(ops).export_reg = {reinterpret_cast<void*>(fn), data, proto_level_of(level)};
}

// Must run before a decoder's init function, which reads its arguments and registers its callbacks
// through these slots. The library slot is left alone.
void fill_ops(protocol_context& c) {
    c.ops.reserved = 0;
    c.ops.alloc = host_alloc;
    c.ops.free = host_free;
    c.ops.set_level = host_set_detail;
    c.ops.argument = host_argument;
    c.ops.check_break = host_check_break;
    c.ops.read_sample = host_read_sample;
    c.ops.write_line = host_write_line;
    c.ops.print = host_print;
    c.ops.output = host_output;
    c.ops.channel = host_register_decoder;
    c.ops.display = host_register_display;
    c.ops.sample_callback = host_register_name;
    c.ops.values_callback = host_register_chart;
    c.ops.search_filter = host_register_filter;
    c.ops.export_event = host_register_export;
}

// --- built-in decoders ----------------------------------------------------------------

struct builtin_decoder {
    const char* keyword;
    int32_t (*init)(proto_ops* ops, int32_t mode);
};
// The keywords are repeated in protocol_args_name_builtin, so a decoder added here has to be added
// there as well.
constexpr builtin_decoder builtin_decoders[] = {
    {"JTAG", jtag_init}, {"CAN", can_init}, {"USB", usb_init}, {"I2C", i2c_init}, {"ASYNC", async_init},
};

using proto_interface_fn = int32_t (*)(proto_ops* ctx, int32_t mode);

const uint8_t* event_ptr(const protocol_context& c, int32_t level, int32_t n) {
    // Neither level nor number is checked; callers compare with event_count or take both from the
    // index.
    const protocol_level& v = c.levels[level];
    return v.events + size_t(n) * size_t(v.event_size);
}

int32_t event_count(const protocol_context& c, int32_t level) {
    // A level outside the table counts as empty, which lets callers test an event number without
    // checking the level first.
    return level >= 1 && level <= protocol_max_levels ? c.levels[level].count : 0;
}

bool grow_index(protocol_context& c) {
    // Capacities run 1024, 3072, 7168 and so on. The next test keeps the byte size within 31 bits.
    int64_t want = int64_t(c.index_capacity) * 2 + 1024;
    if (want > INT32_MAX / int64_t(sizeof(protocol_index_entry))) return false;
    auto* p = static_cast<protocol_index_entry*>(
        std::realloc(c.index, size_t(want) * sizeof(protocol_index_entry)));
    // A failed realloc leaves the old block valid, so the context keeps it and frees it later.
    if (!p) return false;
    c.index = p;
    c.index_capacity = int32_t(want);
    return true;
}


}  // namespace

// --- text and bit helpers ---------------------------------------------------------

protocol_args protocol_args_from_text(const char* text) {
    protocol_args a;
    a.text = text ? text : "";
    const char* const base = a.text.c_str();
    const char* p = base;
    // "a,,b" gives three words with the middle one empty, while "a, b" gives two. Blanks do not
    // clear the flag, so "a, ,b" also has an empty place. A leading or trailing comma adds no
    // word.
    bool pending_comma = false;
    while (*p) {
        if (*p == ' ' || *p == '\t') {
            ++p;
            continue;
        }
        if (*p == ',') {
            if (pending_comma) {  // ",," leaves a place empty
                a.words.emplace_back();
                a.starts.push_back(int(p - base));
            }
            pending_comma = true;
            ++p;
            continue;
        }
        // starts runs parallel to words and holds offsets into the text; for a quoted word that is
        // the opening quote. Error positions and the amount taken depend on it.
        a.starts.push_back(int(p - base));
        std::string w;
        // Inside quotes blanks and commas belong to the word. A missing closing quote extends it
        // to the end of the text.
        if (*p == '"') {
            ++p;
            while (*p && *p != '"') w += *p++;
            if (*p == '"') ++p;
        } else {
            while (*p && *p != ' ' && *p != '\t' && *p != ',') w += *p++;
        }
        a.words.push_back(w);
        pending_comma = false;
    }
    return a;
}

std::string protocol_args::taken_text() const {
    // The clamp keeps the cut inside the text, whatever position taken() reports.
    std::string t = text.substr(0, size_t(std::clamp(taken(), 0, int(text.size()))));
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == ',')) t.pop_back();
    return t;
}

protocol_args protocol_args_from_line() {
    interp_state& in = interp();
    skip_blanks();
    const char* from = in.buffer + in.scan;
    // A '/' ends the decoder's words only at the start or after a blank, so "lib/dec.so" stays one
    // word while " /FILE" is left for the command.
    const char* slash = from;
    while (*slash && !(*slash == '/' && (slash == from || slash[-1] == ' ' || slash[-1] == '\t'))) ++slash;
    protocol_args a = protocol_args_from_text(std::string(from, slash).c_str());
    // Remembering the start lets word offsets be turned back into line positions. The
    // interpreter's scan position stays here until protocol_args_done moves it.
    a.line_start = in.scan;
    return a;
}

bool protocol_args_name_builtin(const protocol_args& a) {
    if (a.at_end()) return false;
    std::string w = a.words[a.next];
    for (char& ch : w) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    // This must list the same names as builtin_decoders. The whole word has to match, in either
    // case, and it is not consumed.
    for (const char* k : {"JTAG", "CAN", "USB", "I2C", "ASYNC"})
        if (w == k) return true;
    return false;
}

void protocol_args_done(const protocol_args& a) {
    // Moves past the words the decoder took and leaves the rest for the command. Arguments made
    // from plain text have no line_start and do not touch the interpreter.
    if (a.line_start >= 0) interp().scan = a.line_start + a.taken();
}

std::string protocol_output::text(int n) const {
    if (n < 0 || size_t(n) >= lines.size()) return {};
    std::string s;
    for (const protocol_cell& c : lines[size_t(n)]) s += c.ch;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

int32_t protocol_bit_samples(void*, trace_source* source, int32_t record, const int32_t* channels, int32_t count,
                             int64_t* time, int32_t* values) {
    if (!source) return trr_no_access;
    trace_record r;
    int st = trace_source_read(*source, record, r, trf_all);
    // On failure the status is returned and neither time nor values are written.
    if (st != 0) return st;
    *time = r.time;
    for (int32_t i = 0; i < count; ++i) {
        int32_t ch = channels[i];
        // A channel is a bit number across the sample bytes: 13 is bit 5 of byte 1. A channel
        // outside the sample reads as 0.
        values[i] = ch >= 0 && ch < trace_record_sample_bytes * 8 ? (r.samples[ch / 8] >> (ch % 8)) & 1 : 0;
    }
    return 0;
}

bool protocol_bit_channel(void*, const char* word, int32_t* channel) {
    if (!word || !*word) return false;
    int v = 0;
    for (const char* p = word; *p; ++p) {
        // Testing v before multiplying keeps a long row of digits from overflowing; the exact
        // limit is checked after the loop.
        if (!std::isdigit(static_cast<unsigned char>(*p)) || v > 1000) return false;
        v = v * 10 + (*p - '0');
    }
    if (v >= trace_record_sample_bytes * 8) return false;
    *channel = v;
    return true;
}

// --- context ----------------------------------------------------------------------

protocol_context& protocol_active() { return g_protocol.active; }

void protocol_reset() {
    protocol_context_free(g_protocol.active);
    protocol_context_free(g_protocol.export_copy);
}

void protocol_context_free(protocol_context& c) {
    while (c.blocks) host_free(&c.ops, c.blocks + 1);
    // The memory the host gave out goes first and the library is closed after it. The final
    // assignment clears the freed pointers, so a second call finds nothing to release.
    for (protocol_level& l : c.levels) std::free(l.events);
    std::free(c.index);
    if (c.ops.library) c.libraries.close(c.ops.library);
    c = protocol_context{};
}

void protocol_context_reset(protocol_context& copy) {
    // This moves the active decoder instead of duplicating it: the pointers are copied, then the
    // active context is emptied so that they have one owner. What copy held before must already
    // have been freed.
    copy = g_protocol.active;
    // The first block still points back at the active context's list head. Without this, freeing
    // it would change that head instead, and the copy's list would never become empty.
    if (copy.blocks) copy.blocks->prev = &copy.blocks;
    g_protocol.active = protocol_context{};
}

namespace {

// An argument's error: on the command line at the word it failed at (at the
// end of the decoder's words when it was missing), else without a place.
[[noreturn]] void raise_argument_error(const protocol_args& args, int32_t word, const char* key) {
    // Keys starting with "##" are shown at a place in the command line. Other keys, and arguments
    // that did not come from the line, raise a plain message.
    if (args.line_start < 0 || key[0] != '#' || key[1] != '#') raise_message(key);
    // A word index outside the list means that the argument was missing, so the position is the
    // end of the text.
    const int at = word >= 0 && size_t(word) < args.starts.size() ? args.starts[size_t(word)] : int(args.text.size());
    interp().scan = args.line_start + at;
    // A line that ends before the decoder's words are complete is still
    // being typed while it is only checked.
    args_stop_if_preview_end();
    raise_cmd_error(key);
}

}  // namespace

int32_t protocol_select_on(protocol_context& c, protocol_args& args, const protocol_channel_parser& parser,
                           const protocol_sample_reader& reader, int32_t mode, const library_services& libraries) {
    // The previous decoder is gone even if the selection below fails.
    protocol_context_free(c);
    c.parser = parser;
    c.reader = reader;
    // The words are reachable only while the decoder's init function runs. The paths below set the
    // pointer back to null before they raise or return, since args belongs to the caller.
    c.args = &args;
    c.libraries = libraries;
    c.detail = 1;
    fill_ops(c);

    int32_t result = 0;
    const builtin_decoder* builtin = nullptr;
    if (!args.at_end()) {
        // A built-in keyword must be written in full, in either case. Any other word is taken as
        // the name of a library.
        std::string w = upper(args.words[args.next]);
        for (const builtin_decoder& d : builtin_decoders)
            if (w == d.keyword) builtin = &d;
    }
    if (builtin) {
        ++args.next;
        result = builtin->init(&c.ops, mode);
    } else {
        if (args.at_end() || args.words[args.next].empty()) {
            c.args = nullptr;
            raise_argument_error(args, int32_t(args.next), "##cbf_morearg");
        }
        // A library name must be exact, so one with wildcards is refused before anything is
        // opened.
        if (args.words[args.next].find_first_of("?*") != std::string::npos) {
            c.args = nullptr;
            raise_argument_error(args, int32_t(args.next), "##cbf_serror");
        }
        std::string name = args.words[args.next++];
        std::string error;
        void* handle = libraries.open_path(name.c_str(), &error);
        void* entry = handle ? libraries.symbol(handle, "PROTO_Interface", &error) : nullptr;
        // Covers both a library that did not open and one without the entry point; the latter has
        // to be closed again here.
        if (!entry) {
            if (handle) libraries.close(handle);
            c.args = nullptr;
            msg_show_error(error.c_str());
            raise_abort();
        }
        c.ops.library = handle;
        result = reinterpret_cast<proto_interface_fn>(entry)(&c.ops, mode);
        // A library stays open only when its init function returns 1. The handle is cleared after
        // closing so that protocol_context_free does not close it a second time.
        if (result != 1) {
            libraries.close(handle);
            c.ops.library = nullptr;
        }
    }
    c.args = nullptr;
    // Checked before the result, because the noted error names the word at fault while a negative
    // result only says that something failed.
    if (c.argument_error) {
        const char* key = c.argument_error;
        c.argument_error = nullptr;
        const int32_t word = c.argument_word;
        c.argument_word = -1;
        raise_argument_error(args, word, key);
    }
    if (result < 0) raise_message("!!Proctol API failed to parse");
    return result;
}

int32_t protocol_select(protocol_args& args, const protocol_channel_parser& parser,
                        const protocol_sample_reader& reader, int32_t mode, const library_services& libraries) {
    return protocol_select_on(g_protocol.active, args, parser, reader, mode, libraries);
}

// --- decoding -----------------------------------------------------------------------

int32_t protocol_decode_record(protocol_context& c, trace_source* source, int64_t key, int32_t n, int32_t first,
                               int32_t last) {
    // key identifies what was decoded last, such as the source's load counter, and an unchanged
    // key keeps the events. The result is 0 for nothing to do, 1 for decoded and -1 for a failure.
    if (key == c.key) return 0;
    c.source = source;
    c.sample_count = n;
    c.first = first;
    c.last = last;
    c.index_count = 0;
    int32_t levels = 0;
    // Levels must be registered without gaps from 1 up: the loop ends at the first level that has
    // no decoder.
    for (int32_t l = 1; l <= protocol_max_levels && c.levels[l].decode; ++l) {
        protocol_level& v = c.levels[l];
        if (!v.events) {
            // Small recordings get room for one event per sample, larger ones for one per eight.
            // With 24-byte events, 10,000 samples give 10,000 places but 1,000,000 samples give
            // 125,000.
            int64_t cap = int64_t(n) * v.event_size < 0x100000 ? n : n / 8;
            v.capacity = int32_t(std::clamp<int64_t>(cap, 16, 0x100000));
        }
        for (;;) {
            if (!v.events) v.events = static_cast<uint8_t*>(std::malloc(size_t(v.capacity) * size_t(v.event_size)));
            if (!v.events) {
                // The key is stored on failure as well, so the same recording is not decoded again
                // and the message is not repeated at every call.
                c.key = key;
                msg_show_out_of_memory();
                return -1;
            }
            std::memset(v.events, 0, size_t(v.capacity) * size_t(v.event_size));
            int32_t r = 0;
            if (l == 1) {
                // Level 1 gets no input events, just a sample count of last - first; the decoder
                // fetches the samples itself through read_sample.
                r = last < first ? 0 : v.decode(&c.ops, v.events, v.capacity, nullptr, last - first, v.decode_data);
            } else {
                const protocol_level& below = c.levels[l - 1];
                // A higher level works on the events of the level below, which are complete by
                // now. With none there it is not called.
                r = below.count <= 0 ? 0
                                     : v.decode(&c.ops, v.events, v.capacity, below.events, below.count, v.decode_data);
            }
            // The buffer was too small: it is doubled and the level decoded again from its start,
            // so the old content need not be kept. Levels already done are not repeated.
            if (r == -1) {
                std::free(v.events);
                v.events = nullptr;
                uint64_t bigger = uint64_t(v.capacity) * 2;
                if (bigger * uint64_t(v.event_size) > level_buffer_limit) {
                    v.capacity = 16;
                    c.key = key;
                    msg_show_out_of_memory();
                    return -1;
                }
                v.capacity = int32_t(bigger);
                continue;
            }
            // A user break or another failure ends the decoding. The index was emptied above, so
            // the walks find no events.
            if (r < 0) {
                v.count = 0;
                c.key = key;
                return -1;
            }
            // Guards against a decoder that reports more events than it had room for.
            v.count = std::min(r, v.capacity);
            break;
        }
        levels = l;
    }
    c.level_count = levels;
    c.key = key;

    // The index: every event at the first sample at or after its time.
    int32_t cursor[protocol_max_levels + 1] = {};
    for (int32_t s = first; s < last; ++s) {
        // Called once in 4096 samples, as indexing a long recording takes a while.
        if (((s - first) & 4095) == 0) link_poll_throttled();
        int64_t t = trace_no_time;
        int32_t values[protocol_max_channels];
        host_read_sample(&c.ops, s - first, &t, values);
        // At one sample the higher levels are entered first, so an enclosing event precedes the
        // lower-level events indexed at the same record.
        for (int32_t l = levels; l >= 1; --l) {
            const protocol_level& v = c.levels[l];
            while (cursor[l] < v.count) {
                int64_t et;
                std::memcpy(&et, v.events + size_t(cursor[l]) * size_t(v.event_size), 8);
                // A level's events have to be in time order, because its cursor waits at the first
                // one later than the sample. With samples at 100 and 200, an event at 150 is
                // indexed at the second.
                if (et > t) break;
                if (c.index_count >= c.index_capacity && !grow_index(c)) {
                    msg_show_out_of_memory();
                    return -1;
                }
                c.index[c.index_count++] = protocol_index_entry{et, s, cursor[l], uint8_t(l)};
                ++cursor[l];
            }
        }
    }
    return 1;
}

int32_t protocol_change_detail(protocol_context& c, bool more) {
    if (more) {
        // The detail moves between 0 and the number of decoded levels and stops at either end.
        if (c.detail < c.level_count) ++c.detail;
    } else if (c.detail > 0) {
        --c.detail;
    }
    return c.detail;
}

// --- drawing -------------------------------------------------------------------------

void protocol_draw_record_lines(protocol_context& c, int32_t event, int32_t level, int32_t first_line,
                                int32_t line_count) {
    if (level < 1 || level > protocol_max_levels || !c.window) return;
    protocol_level& v = c.levels[level];
    // The indent control computes its column from this, so it must be set before the event draws.
    c.current_level = level;
    protocol_output& o = *c.window;
    // The entry's lines are blank before the event draws into them: what it
    // leaves is blank, and a line it went back over (control 32 puts the
    // cursor to the line's start) keeps its text.
    const int32_t end = first_line + line_count;
    for (int32_t l = std::max(first_line, 0); l < end && size_t(l) < o.lines.size(); ++l) o.lines[size_t(l)].clear();
    o.line = first_line;
    o.column = 0;
    o.line_start = 0;
    // The event starts in its level's colour and leaves that colour set afterwards, whatever it
    // switched to. Levels above 5 have no colour and use the normal one.
    host_output(&c.ops, level <= 5 ? level : pc_normal);
    if (v.display && event >= 0 && event < v.count) v.display(&c.ops, v.events, event, v.count, v.display_data);
    host_output(&c.ops, level <= 5 ? level : pc_normal);
}

int32_t protocol_draw_event(protocol_context& c, int32_t event, int32_t level, std::string* text) {
    if (level < 1 || level > protocol_max_levels) return 0;
    protocol_level& v = c.levels[level];
    protocol_output line;
    protocol_output* saved = c.window;
    const protocol_sink* saved_sink = c.sink;
    // The event is drawn into a private output. The window and the sink are set aside and put
    // back, so drawing for measurement or text disturbs neither.
    c.window = &line;
    c.sink = nullptr;
    c.current_level = level;
    if (v.display && event >= 0 && event < v.count) v.display(&c.ops, v.events, event, v.count, v.display_data);
    c.window = saved;
    c.sink = saved_sink;
    // The result is the cursor's final column plus one. An event that draws nothing still gives at
    // least 1, which keeps 0 free to mean that there is no event.
    int32_t reached = std::min(line.column, 255);
    if (text) *text = line.text(0).substr(0, 256);
    return reached + 1;
}

std::vector<protocol_line> protocol_event_lines(protocol_context& c) {
    std::vector<protocol_line> out;
    // Detail 0 is treated like 1, so it lists the events of every level.
    const int32_t level = std::max(c.detail, 1);
    for (int32_t i = 0; i < c.index_count; ++i) {
        const protocol_index_entry& e = c.index[i];
        if (e.level < level) continue;
        protocol_line l;
        l.record = e.record;
        l.level = e.level;
        protocol_draw_event(c, e.event, e.level, &l.text);
        out.push_back(std::move(l));
    }
    return out;
}

// --- index walks -----------------------------------------------------------------------

int32_t protocol_find_event(const protocol_context& c, int32_t record, bool backward) {
    const protocol_index_entry* b = c.index;
    const protocol_index_entry* e = c.index + c.index_count;
    if (c.index_count <= 0) return -1;
    // Backward gives the last entry at or before the record. With entries at records 10, 10 and
    // 20, record 15 gives entry 1, record 10 also entry 1, and record 5 gives -1.
    if (backward) {
        const protocol_index_entry* u =
            std::upper_bound(b, e, record, [](int32_t r, const protocol_index_entry& x) { return r < x.record; });
        return u == b ? -1 : int32_t(u - b) - 1;
    }
    // Forward gives the first entry of the record itself. With the same entries, record 10 gives
    // entry 0, 15 gives entry 1, 5 gives entry 0, and 25 gives -1.
    const protocol_index_entry* l =
        std::lower_bound(b, e, record, [](const protocol_index_entry& x, int32_t r) { return x.record < r; });
    if (l == e) return -1;
    if (l->record == record || l == b) return int32_t(l - b);
    return int32_t(l - b) - 1;  // the entry whose successor lies beyond the record
}

int32_t protocol_event_prev(protocol_context& c, protocol_step& s, int32_t min_level) {
    s.time = trace_no_time;
    // Used when the current record has no event to show. At level 0 the step goes one record back;
    // otherwise it jumps to the nearest earlier entry's record, or just before the first record.
    // Returning 0 tells the caller that no event was drawn.
    auto move_record = [&](int32_t pos) {
        if (min_level == 0)
            --s.record;
        else
            s.record = pos >= 0 && c.index[pos].record < s.record ? c.index[pos].record : c.first - 1;
        return 0;
    };
    if (c.index_count <= 0 || s.position < 0) return move_record(-1);
    // The position is where the last step stopped, so usually only a few entries have to be
    // passed. It is limited first in case the index has become shorter.
    int32_t pos = std::min(s.position, c.index_count - 1);
    while (pos > 0 && c.index[pos].record > s.record) --pos;
    if (c.index[pos].record != s.record) return move_record(pos);
    while (pos >= 0 && c.index[pos].record == s.record && c.index[pos].level < min_level) --pos;
    if (pos < 0 || c.index[pos].record != s.record) {
        s.position = pos;
        return move_record(pos);
    }
    const protocol_index_entry& e = c.index[pos];
    // The next call continues at the entry before this one, so several events at one record are
    // delivered one by one.
    s.position = pos - 1;
    s.level = e.level;
    s.event = e.event;
    s.time = e.time;
    return protocol_draw_event(c, e.event, e.level);
}

int32_t protocol_event_next(protocol_context& c, protocol_step& s, int32_t min_level) {
    s.time = trace_no_time;
    // The mirror image of the backward step: one record on at level 0, otherwise to the next
    // entry's record, or just behind the last record when there is none.
    auto move_record = [&](int32_t pos) {
        if (min_level == 0)
            ++s.record;
        else
            s.record = pos >= 0 && pos < c.index_count && c.index[pos].record > s.record ? c.index[pos].record
                                                                                         : c.last + 1;
        return 0;
    };
    if (c.index_count <= 0 || s.position >= c.index_count) return move_record(-1);
    int32_t pos = std::max(s.position, 0);
    while (pos < c.index_count - 1 && c.index[pos].record < s.record) ++pos;
    if (c.index[pos].record != s.record) return move_record(pos);
    while (pos < c.index_count && c.index[pos].record == s.record && c.index[pos].level < min_level) ++pos;
    if (pos >= c.index_count || c.index[pos].record != s.record) {
        s.position = pos;
        return move_record(pos);
    }
    const protocol_index_entry& e = c.index[pos];
    // Pointing behind the entry keeps a repeated call from delivering the same event again while
    // the record stays the same.
    s.position = pos + 1;
    s.level = e.level;
    s.event = e.event;
    s.time = e.time;
    return protocol_draw_event(c, e.event, e.level);
}

// --- chart and statistic ---------------------------------------------------------------

int32_t protocol_chart_find(const protocol_context& c, int64_t time, int32_t* count) {
    int32_t l = c.chart.level;
    int32_t n = event_count(c, l);
    if (count) *count = n;
    // The binary search relies on the level's events being in time order. With events at 10, 20
    // and 30, time 25 ends at lo = 2 and gives event 1; a time before the first gives -1.
    int32_t lo = 0, hi = n;  // first event after time
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        int64_t t;
        std::memcpy(&t, event_ptr(c, l, mid), 8);
        if (t <= time)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo - 1;
}

uint32_t protocol_chart_values(protocol_context& c, int32_t event, int64_t* time, uint32_t* values) {
    int32_t l = c.chart.level;
    // Without a chart callback, or for an event that does not exist, the answer is 0: no value is
    // set, and time and values stay untouched.
    if (!c.chart.fn || event < 0 || event >= event_count(c, l)) return 0;
    if (time) std::memcpy(time, event_ptr(c, l, event), 8);
    return reinterpret_cast<proto_chart_fn>(c.chart.fn)(&c.ops, c.levels[l].events, event, c.levels[l].count,
                                                        c.chart.data, values);
}

void protocol_chart_info(const protocol_context& c, int32_t* lines, int32_t* value2, int32_t* value3) {
    *lines = c.chart_lines;
    *value2 = c.chart_value2;
    *value3 = c.chart_value3;
}

const char* protocol_event_name(protocol_context& c, int32_t event, int64_t* time) {
    int32_t l = c.name.level;
    // Null stands for no callback or no such event, besides what the callback itself may return.
    if (!c.name.fn || event < 0 || event >= event_count(c, l)) return nullptr;
    if (time) std::memcpy(time, event_ptr(c, l, event), 8);
    return reinterpret_cast<proto_name_fn>(c.name.fn)(&c.ops, c.levels[l].events, event, c.levels[l].count,
                                                      c.name.data);
}

// --- search and export ------------------------------------------------------------------

int32_t protocol_search_event(protocol_context& c, int32_t* record, int32_t limit, bool backward) {
    msg_show_info("Searching...");
    if (!c.filter.fn) return 0;
    auto filter = reinterpret_cast<proto_filter_fn>(c.filter.fn);
    const int32_t start = *record;
    // The search begins one record beyond the starting one, so repeating it from a hit finds the
    // following hit.
    int32_t pos = protocol_find_event(c, backward ? start - 1 : start + 1, backward);
    if (pos < 0) return 0;
    int32_t scanned = 0;
    for (; pos >= 0 && pos < c.index_count; pos += backward ? -1 : 1, ++scanned) {
        if ((scanned & 4095) == 4095) {
            progress_show_and_poll(int(int64_t(scanned) * 200 / c.index_count), "Searching...");
            if (check_user_break_noshow()) {
                print_interrupted();
                return -1;
            }
        }
        const protocol_index_entry& e = c.index[pos];
        // Past the limit the search ends without a hit; *record is changed only when one is found.
        if (backward ? e.record < limit : e.record > limit) return 0;
        if (e.level != c.filter.level) continue;
        // A forward search can begin at an entry before the wanted record, as protocol_find_event
        // falls back to the earlier one. Such entries must not count as hits.
        if (backward ? e.record >= start : e.record <= start) continue;
        const protocol_level& v = c.levels[e.level];
        if (filter(&c.ops, v.events, e.event, v.count, c.filter.data)) {
            *record = e.record;
            return 1;
        }
    }
    return 0;
}

bool protocol_export(protocol_context& c, int32_t first, int32_t last, const protocol_sink& sink) {
    msg_show_info("Exporting...");
    // A decoder without an export callback counts as success with nothing written.
    if (!c.export_reg.fn) return true;
    auto fn = reinterpret_cast<proto_event_fn>(c.export_reg.fn);
    // From here on the output slots write to the sink. It belongs to the caller, so the returns
    // below take it out of the context again.
    c.sink = &sink;
    c.sink_failed = false;
    // Equal limits stand for the whole recording, not for a single record.
    const bool all = first == last;
    int32_t pos = all ? 0 : protocol_find_event(c, first, false);
    int32_t scanned = 0;
    for (; pos >= 0 && pos < c.index_count && !c.sink_failed; ++pos, ++scanned) {
        if ((scanned & 4095) == 4095) {
            progress_show_and_poll(int(int64_t(scanned) * 200 / c.index_count), "Exporting...");
            if (check_user_break_noshow()) {
                print_interrupted();
                c.sink = nullptr;
                return false;
            }
        }
        const protocol_index_entry& e = c.index[pos];
        // The index is ordered by record, so nothing further on can lie within the range.
        if (!all && e.record > last) break;
        if (e.level != c.export_reg.level) continue;
        c.current_level = e.level;
        const protocol_level& v = c.levels[e.level];
        fn(&c.ops, v.events, e.event, v.count, c.export_reg.data);
    }
    c.sink = nullptr;
    return !c.sink_failed;
}

namespace {
bool file_sink_write(void* object, const char* bytes, size_t n) {
    // A short write counts as a failure, just like an error.
    return file_write(static_cast<file_handle*>(object), bytes, n) == int(n);
}
}  // namespace

void protocol_export_file(protocol_context& c, int32_t first, int32_t last, const char* file_name) {
    file_handle* h = file_open(file_name, FILE_WRITE | FILE_CREATE | FILE_TRUNCATE | FILE_TEXT | FILE_ABORT_MASK);
    protocol_sink sink{h, file_sink_write};
    // An export that was interrupted or failed leaves the file as it was.
    if (!protocol_export(c, first, last, sink)) {
        file_discard(h);
        return;
    }
    file_close(h);
}

// --- bus-cycle summaries -------------------------------------------------------------------

void protocol_level_flags(const protocol_context& c, int32_t level, uint32_t* a, uint32_t* b, uint32_t* d) {
    *a = *b = *d = 0;
    int32_t n = event_count(c, level);
    // Reading three words behind the time needs events of at least 8 + 12 = 20 bytes. For smaller
    // ones the results stay 0.
    if (n <= 0 || c.levels[level].event_size < 20) return;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t* e = event_ptr(c, level, i);
        uint32_t w[3];
        // The words are combined with OR over the level's events, so a result bit is set if at
        // least one event has it.
        std::memcpy(w, e + 8, 12);
        *a |= w[0];
        *b |= w[1];
        *d |= w[2];
    }
}

const void* protocol_event_at(const protocol_context& c, int32_t record, int32_t level, int32_t* position) {
    // A position from an earlier call is taken as the starting point, which keeps lookups in
    // record order short. It must belong to the current index, as its upper end is not checked.
    int32_t pos = position && *position >= 0 ? *position : protocol_find_event(c, record, false);
    if (pos < 0) return nullptr;
    while (pos > 0 && c.index[pos].record > record) --pos;
    while (pos < c.index_count && c.index[pos].record < record) ++pos;
    for (; pos < c.index_count && c.index[pos].record == record; ++pos) {
        if (c.index[pos].level == level) {
            if (position) *position = pos;
            return event_ptr(c, level, c.index[pos].event);
        }
    }
    // Even without a match the place reached is stored, so that the next lookup can start nearby.
    if (position) *position = std::min(pos, c.index_count - 1);
    return nullptr;
}

}  // namespace ksx

namespace ksx {

std::string protocol_argument_text() {
    interp_state& in = interp();
    skip_blanks();
    const char* from = in.buffer + in.scan;
    const char* slash = from;
    while (*slash && !(*slash == '/' && (slash == from || slash[-1] == ' '))) ++slash;
    std::string text(from, slash);
    // Advanced before the trailing blanks are removed, so the interpreter stands right at the
    // option or the end of the line.
    in.scan += int(text.size());
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

void protocol_export_arguments(std::string& file, int32_t& first, int32_t& last) {
    // An option where the name should stand ("/FILE") is no file name: the
    // name is missing. A path from the root has a further '/' or a '.'.
    if (skip_blanks() == '/') {
        const interp_state& in = interp();
        const char* w = in.buffer + in.scan + 1;
        const size_t n = std::strcspn(w, " \t");
        // "/FILE" has neither character and is refused, while "/tmp/out" and "/out.txt" pass as
        // names.
        if (std::string(w, n).find_first_of("/.") == std::string::npos) raise_cmd_error("##cbf_morearg");
    }
    args_file_name(file, file_kind_trace | fname_required | fname_save);
    args_record_range(trace_record_unset, false, first, last);
}

void protocol_export_command(trace_source& source, const std::string& file, int32_t first, int32_t last) {
    trace_source_check_state(source);
    protocol_context_free(g_protocol.export_copy);
    // The active context is empty from here on, so the decoder has to be selected again after an
    // export. The copy was freed just before, because the move overwrites it.
    protocol_context_reset(g_protocol.export_copy);
    if (g_protocol.export_copy.levels[1].decode) {
        const int32_t f = trace_source_first(source), l = trace_source_last(source);
        // The third argument only sizes the event buffers and is a little above the record count:
        // records 0 to 99 give 116. A result of 0 means that these events were already decoded and
        // can be exported as they are.
        if (protocol_decode_record(g_protocol.export_copy, &source, source.load_counter, l - f + 17, f, l) >= 0) {
            try {
                protocol_export_file(g_protocol.export_copy, first, last, file.c_str());
            } catch (...) {
                // The copy may hold a loaded library and large buffers, so it is released before
                // the error travels on.
                protocol_context_free(g_protocol.export_copy);
                throw;
            }
        }
    }
    protocol_context_free(g_protocol.export_copy);
}

}  // namespace ksx
