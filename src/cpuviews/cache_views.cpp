/*
 * Turns the cache tags, state bits and data of a PowerPC target into a scrolling dump window, and
 * compares, flushes and lists cache contents. Sets are fetched with cache_read_set into the
 * descriptors of cache_model(), which the dump, the compare and the address lookup share. The dump
 * numbers its lines set * ways + way, and way_at and cache_dump_line split that number again.
 * cache_dump_header and cache_dump_line must agree column for column. Commands take their words
 * first and then call args_end, where a preview ends before any window or target access.
 */
#include "cpuviews/cache_views.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/bytes.h"
#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "cli/window_command.h"
#include "core/devices.h"
#include "core/message.h"
#include "data/mark_columns.h"
#include "data/mark_lists.h"
#include "cpuviews/per_window.h"
#include "debug/address_classes.h"
#include "debug/address_menu.h"
#include "debug/cpu_profile.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/target_memory.h"
#include "screen/local_menu.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"

namespace ksx {

cache_views_state g_cache_views;
cache_views_state& cache_views() { return g_cache_views; }
void cache_views_reset() { g_cache_views = cache_views_state{}; }

namespace {

// The classes of the dump's addresses and of the compare's memory reads.
constexpr uint32_t tag_class_ic = 0x40040000;
// The PPC440 instruction side has a class of its own here and for the memory reads below;
// cache_tag_class and cache_compare each pick theirs by the same test of family and code, so a
// change to one belongs in the other too.
constexpr uint32_t tag_class_ic_440 = 0x40000;
constexpr uint32_t tag_class_dc = 0x40050000;
constexpr uint32_t memory_class = cache_line_memory_class;
constexpr uint32_t memory_class_ic_440 = 0x60000;

// Indexed by cache code: cache_keyword returns the position of the matching name as the code, so
// the order must follow the cc_ values.
const char* const cache_names[cache_code_count] = {"IC", "DC", "L2"};

// Gives exactly the asked number of upper-case digits, filled from the right; higher digits are
// dropped, so hex(0x123, 2) is "23". The fixed width is what keeps the dump's columns aligned.
std::string hex(uint64_t v, int digits) {
    static const char h[] = "0123456789ABCDEF";
    std::string s(size_t(digits), '0');
    for (int i = digits - 1; i >= 0; --i, v >>= 4) s[size_t(i)] = h[v & 15];
    return s;
}

}  // namespace

// With 32-byte lines this is 9 * 8 + 70 = 142 columns. Set, way and state take 20 and the words
// 72, which leaves 50 for the symbol the window appends.
int cache_dump_width(const cache_descriptor& c) { return 9 * (c.line_bytes() / 4) + 70; }

// Just the instruction cache depends on the family; any other code, L2 included, gets the data
// class.
uint32_t cache_tag_class(cache_family f, int code) {
    if (code == cc_instruction) return f == cf_ppc440 ? tag_class_ic_440 : tag_class_ic;
    return tag_class_dc;
}

namespace {

// The longest state text is 10 characters, so 12 leaves a gap before the words. A new state column
// must still fit, because the lines are padded to this width but not cut.
constexpr size_t state_field = 12;

// The PPC440 is tested first because its captions apply whatever split_valid() says. The letters
// must stay over the characters that cache_dump_line writes for the same family and cache.
const char* state_caption(const cache_descriptor& c, cache_family f, int code) {
    if (f == cf_ppc440) return code == cc_data ? " v era  d u " : " v tid ts td";
    if (c.split_valid()) return " vv l dd u ";
    if (f == cf_mpc55xx) return " v ll  d ";
    return " v l d u ";
}

}  // namespace

std::string cache_dump_header(const cache_descriptor& c, cache_family f, int code) {
    // Columns as the lines have them: set, way, the state field (12), the
    // words (9 each).
    // "set" over the set's digits, "way" over the way's; the caption's
    // first blank over the blank after the way, its letters over the state
    // characters.
    std::string t = "set way";
    std::string caption = state_caption(c, f, code);
    // One more than the field, for the blank after the way: 7 + 13 puts the words at column 20,
    // the same as 8 + 12 in a line.
    caption.resize(state_field + 1, ' ');
    t += caption;
    const int words = c.line_bytes() / 4;
    for (int i = 0; i < words; ++i) {
        char buf[16];
        // Byte offset of the word within the line, padded to the 9 columns that a blank and 8 hex
        // digits take below it.
        std::snprintf(buf, sizeof buf, " %02x      ", unsigned(4 * i));
        t += buf;
    }
    return t + " address";
}

// Formats one way of one set; with 8 ways, entry 19 is set 2, way 3 and starts "0002 03 ". The
// descriptor must have at least one way, as the entry is divided by it. An unread set still gives
// a line of full width, with "-" for the valid state and blanks for the rest.
std::string cache_dump_line(const cache_descriptor& c, cache_family f, int code, int entry, bool all) {
    const int set = entry / c.ways, w = entry % c.ways;
    std::string t = hex(uint32_t(set), 4) + " " + hex(uint32_t(w), 2) + " ";
    // Stays null for a set outside the allocated rows or not yet read, so each later use has to
    // test it first.
    const cache_way* way =
        (size_t(set) < c.rows.size() && c.rows[size_t(set)].read) ? &c.rows[size_t(set)].ways[size_t(w)] : nullptr;
    const bool valid = way && way->valid;
    // Decides whether bits 1 and 2 of valid stand for the first and second half of the line.
    // PPC440 and PPC4xx are left out even if the descriptor reports split valid bits, and their
    // valid is then a plain yes or no.
    const bool split = c.split_valid() && f != cf_ppc440 && f != cf_ppc4xx;
    const size_t state_end = t.size() + state_field;
    if (split) {
        t += way && (way->valid & 1) ? "V" : "-";
        t += way && (way->valid & 2) ? "V" : "-";
    } else {
        t += valid ? "V" : "-";
    }
    if (way && (valid || all)) {
        // The value -1 lets the split layout take precedence over the layout of the family.
        switch (split ? -1 : int(f)) {
        case -1:
            t += std::string(" ") + (way->locked ? "L" : "-") + " " + ((way->dirty & 1) ? "D" : "-") +
                 ((way->dirty & 2) ? "D" : "-") + " " + hex(way->lru, c.ways < 3 ? 1 : 2);
            break;
        case cf_ppc440:
            if (code == cc_data) {
                t += " " + hex(way->extra & 0xF, 1) + " ";
                // Four dirty bits, highest first: 0xA shows as "D-D-".
                for (int bit : {8, 4, 2, 1}) t += (way->dirty & bit) ? "D" : "-";
                t += " " + hex(way->lru & 0xF, 1);
            } else {
                // The low byte comes first, then bit 9, then bit 8, so an extra of 0x2A5 shows as
                // "A5 1 0".
                t += " " + hex(way->extra & 0xFF, 2) + " " + ((way->extra & 0x200) ? "1" : "0") + " " +
                     ((way->extra & 0x100) ? "1" : "0");
            }
            break;
        case cf_mpc55xx:
            t += std::string(" ") + ((way->locked & 1) ? "I" : "-") + ((way->locked & 2) ? "D" : "-") + " " +
                 (way->dirty ? "D" : "-");
            break;
        default:
            t += std::string(" ") + (way->locked ? "L" : "-") + " " + (way->dirty ? "D" : "-") + " " +
                 hex(way->lru, c.ways < 3 ? 1 : 2);
            break;
        }
    }
    // Lines without state characters, and the shorter layouts, are filled up so that the words
    // start in the same column everywhere.
    if (t.size() < state_end) t.resize(state_end, ' ');
    const int words = c.line_bytes() / 4;
    for (int i = 0; i < words; ++i) {
        // A split-valid line shows the words of its valid halves (all with ALL).
        const bool shown = split ? (way && (all || (way->valid & (i < words / 2 ? 1 : 2)))) : (valid || all);
        // Word i needs 4 * i + 4 bytes of data; when the way holds fewer, the word becomes 9
        // blanks instead of a read past the end. The bytes are joined in big-endian order.
        if (way && shown && way->data.size() >= size_t(4 * i + 4))
            t += " " + hex(get_u32be(way->data.data() + 4 * i), 8);
        else
            t += "         ";
    }
    return t;
}

// Returns the offset of the first differing byte, or -1 both for an equal line and for an invalid
// one. The memory buffer must hold line_bytes bytes; bytes beyond the way's own data are not
// compared. For a split 32-byte line with valid 2, only bytes 16 to 31 count.
int cache_line_difference(const cache_way& w, const uint8_t* memory, int line_bytes, bool split_valid) {
    if (!w.valid) return -1;
    for (int i = 0; i < line_bytes && size_t(i) < w.data.size(); ++i) {
        // The invalid half of a split-valid line holds no data of the line.
        if (split_valid && !(w.valid & (i < line_bytes / 2 ? 1 : 2))) continue;
        if (w.data[size_t(i)] != memory[i]) return i;
    }
    return -1;
}

std::string cache_description_file_name(const cpu_profile& p) {
    static constexpr struct {
        uint64_t flags;
        const char* file;
    } files[] = {
        {cff_74xx, "permpc74xxcc.per"}, {cff_745_755, "per755cc.per"},  {cff_750fxgx, "per750fxcc.per"},
        {cff_7xx, "per750cc.per"},      {cff_85xx, "per8500c.per"},     {cff_55xx, "per5500c.per"},
        {cff_52xx | cff_8240_8266 | cff_824x, "per8200c.per"},          {cff_603, "per603cc.per"},
        {cff_8xx, "per860cc.per"},      {cff_5xx | cff_505 | cff_509, "per505cc.per"},
        {cff_405, "per405cc.per"},      {cff_440, "per440cc.per"},      {cff_403, "per403cc.per"},
    };
    // The first match wins, so the table order is the precedence for a profile that carries
    // several of these flags. No match gives an empty name.
    for (const auto& f : files)
        if (cpu_has(p, f.flags)) return f.file;
    return "";
}

bool cache_views_offered(const cpu_profile& p) {
    return cpu_has(p, cff_403 | cff_603 | cff_85xx | cff_55xx | cff_8xx | cff_5xx);
}

// Locks or unlocks the CACHE command group for the current core. It works from the CPU profile and
// markers as they are at the call, so it has to run again after either changes.
void cache_commands_update(debugger_state& d) {
    device_record* dev = debugger_device();
    if (!dev || !dev->commands) return;
    // The condition covers both tests: either a core with cache views or the cts marker gives 0,
    // which unlocks, and neither gives 1.
    cmd_table_set_locked(dev->commands, "CACHE", cache_views_offered(d.cpu) || d.markers.cts ? 0 : 1);
}

// --- commands -------------------------------------------------------------------------

namespace {

// Blanks are dropped and letters raised to upper case, so the result can be compared directly with
// names like "IC". No token gives an empty string.
std::string upper_token() {
    std::string t;
    for (const char* p = args_token(); p && *p; ++p)
        if (*p != ' ') t += char(std::toupper(static_cast<unsigned char>(*p)));
    return t;
}

// An optional IC, DC (or, with `l2`, L2) keyword; IC without one. A cache
// the core does not have is refused like a locked keyword.
int cache_keyword(bool l2) {
    if (!args_word(" <cache> ", 9, nullptr)) return cc_instruction;
    const std::string w = upper_token();
    int code = -1;
    // Without l2 the loop ends before the last name, which makes "L2" an unknown keyword for
    // COMPARE and FLUSH.
    for (int i = 0; i < (l2 ? 3 : 2); ++i)
        if (w == cache_names[i]) code = i;
    // This raise has to leave the function: a code of -1 would otherwise index in front of the
    // caches array on the next line.
    if (code < 0) raise_cmd_error_at_element("##cbf_invkeyw");
    if (cache_model().caches[code].size == 0) raise_cmd_error_at_element("##cbf_lockcomm");
    return code;
}

std::string address_column(debugger_state& d, const cache_way* way, cache_family f, int code) {
    // A tag of all ones stands for no address and gives an empty column; the click handler and
    // cache_dump_window_address apply the same test.
    if (!way || way->tag == 0xFFFFFFFFu) return "";
    address_value a{};
    a.offset = way->tag;
    a.mode = cache_tag_class(f, code);
    char buf[address_text_max];
    const int n = format_address(d.addresses, buf, a);
    return std::string(buf, size_t(n > 0 ? n : 0));
}

// Lives in the window's private store: cache_dump_command asks win_open for its size and
// constructs it there, and the draw and event handlers cast it back. No destructor is run here, so
// keep the members plain values.
struct cache_window_state {
    int code = cc_instruction;
    bool all = false;
    int selected = -1;  // the line noted by a click
};

// Null for a negative entry, which is how "nothing selected" arrives, for a cache without ways,
// and for a set that is not allocated or not read. Callers can therefore pass a stored selection
// unchecked.
const cache_way* way_at(const cache_descriptor& c, int entry) {
    if (entry < 0 || c.ways == 0) return nullptr;
    const int set = entry / c.ways, w = entry % c.ways;
    if (size_t(set) >= c.rows.size() || !c.rows[size_t(set)].read) return nullptr;
    return &c.rows[size_t(set)].ways[size_t(w)];
}

// Width of the address column the window puts before the dump text. One blank follows it, so the
// dump starts at column 13 in the header and in the lines alike.
constexpr int address_width = 12;

// Draws the header and the lines in view, fetching sets as they are needed. Answers 0 when there
// is no state or debugger or a read failed, 2 when more lines follow below the view, and otherwise
// 1.
int cache_window_draw(window_record* w) {
    auto* s = static_cast<cache_window_state*>(w->priv);
    debugger_state* d = debugger_of(debugger_device());
    if (!s || !d) return 0;
    cache_descriptor& c = cache_model().caches[s->code];
    const cache_family f = cache_family_of(d->cpu);
    // Must come before the loop, which indexes the rows by set without a bounds check.
    cache_descriptor_alloc(c);
    win_select_region(region_scroll_all);
    out_position(0, 0);
    out_attribute(0);
    const std::string header = std::string("address") + std::string(address_width + 1 - 7, ' ') +
                               cache_dump_header(c, f, s->code);
    out_text(header.data(), int(header.size()));
    win_clear_to_eol(' ');
    const int total = c.sets * c.ways;
    const int first = w->view.scroll_line;
    // The header takes one screen line, so a height of 25 shows 24 entries; at least one is drawn
    // even in a window of height 1.
    const int visible = w->view.height > 1 ? w->view.height - 1 : 1;
    for (int line = 0; line < visible && first + line < total; ++line) {
        const int e = first + line;
        const int set = e / c.ways;
        // Only sets that are on screen and not yet read go to the target; scrolling brings in the
        // others.
        if (!c.loaded || !c.rows[size_t(set)].read) {
            const int r = cache_read_set(*d, s->code, set);
            if (r != link_result_done) {
                // The error is reported here and not raised as in the commands. The lines below
                // stay undrawn and the content size keeps its previous value.
                emu_error_report(*d);
                return 0;
            }
        }
        const cache_way* way = way_at(c, e);
        std::string t = address_column(*d, way && (way->valid || s->all) ? way : nullptr, f, s->code);
        // Pads a short or empty address and also cuts a long one, so the dump text keeps its
        // column.
        t.resize(address_width + 1, ' ');
        t += cache_dump_line(c, f, s->code, e, s->all);
        std::string symbol;
        if (way && way->valid) {
            address_value a{};
            a.offset = way->tag;
            a.mode = cache_tag_class(f, s->code);
            // The lookup is optional and is tested before the call. It gets the same offset and
            // class as the address column, and only for valid lines, even with ALL.
            if (d->addresses.symbols.name_at && d->addresses.symbols.name_at(d->addresses.symbols.symbols, a, symbol))
                t += " " + symbol;
        }
        out_position(0, line + 1);
        out_text(t.data(), int(t.size()));
        win_clear_to_eol(' ');
    }
    w->content_width = cache_dump_width(c) + address_width + 1;
    w->content_height = total + 1;
    return first + visible < total ? 2 : 1;
}

// Codes 1 and 2 store the line under the mouse; 4 and 100 act on the line stored before, which is
// why those two come after the check of the selection. An answer of 0 means the event was not
// used.
int cache_window_event(window_record* w, int code) {
    auto* s = static_cast<cache_window_state*>(w->priv);
    debugger_state* d = debugger_of(debugger_device());
    if (!s || !d) return 0;
    const cache_descriptor& c = cache_model().caches[s->code];
    const window_ops_state& m = mouse();
    if (code == 2) {
        s->selected = m.line + w->view.scroll_line - 1;
        return 1;
    }
    if (code == 1) {
        // The data-address menu over the line under the mouse.
        s->selected = m.line + w->view.scroll_line - 1;
        build_address_menu(*d, d->address_menu);
        return 1;
    }
    const cache_way* way = way_at(c, s->selected);
    if (!way || way->tag == 0xFFFFFFFFu) return 0;
    const std::string at = address_column(*d, way, cache_family_of(d->cpu), s->code);
    if (code == 4) {
        // The formatted address goes back through the command line, so it has to be text the
        // command parser accepts. Any cache but the instruction cache, L2 included, opens the data
        // view.
        const std::string text = s->code == cc_instruction ? "Data.List " + at + " /ICACHE"
                                                           : "Data.View %var " + at + " /DCACHE";
        cmd_execute_in_window_device(text.c_str());
        return 1;
    }
    if (code == 100) {
        address_value a{};
        a.offset = way->tag;
        a.mode = cache_tag_class(cache_family_of(d->cpu), s->code);
        // Makes the address of the line both the tracked and the last used one.
        remember_track_address(d->addresses, a);
        remember_last_address(d->addresses, a);
        return 1;
    }
    return 0;
}

void cache_window_prepare(window_record* w) { w->update_flags |= wu_live; }

constexpr local_menu_tables cache_dump_menu{
    {address_menu_table, address_menu_local_state},
    {},
    nullptr,
};

void cache_dump_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    const int code = cache_keyword(true);
    bool all = false;
    while (args_word(" /<opt>  ", 9, nullptr)) {
        const std::string o = upper_token();
        if (o == "/ALL" || o == "ALL") all = true;
        else raise_cmd_error_at_element("##cbf_invkeyw");
    }
    // Ends the argument list once the options are taken. A preview returns here, after the words
    // were checked but before a window is opened; the other commands place this call the same way,
    // ahead of their effects.
    if (args_end() == exec_preview) return;
    window_record* w = win_open(wo_reuse | wo_text8 | wo_store_variant, 0, 1, 0, 0, sizeof(cache_window_state));
    if (!w) return;
    // Starts from the defaults whatever the store held before, so a selection from an earlier dump
    // does not carry over.
    auto* s = new (w->priv) cache_window_state;
    s->code = code;
    s->all = all;
    const cache_descriptor& c = cache_model().caches[code];
    // The content size is set here as well because a draw that fails to read a set returns before
    // it gets to its own assignment.
    w->content_width = cache_dump_width(c) + address_width + 1;
    w->content_height = c.sets * c.ways + 1;
    w->on_draw = cache_window_draw;
    w->on_prepare = cache_window_prepare;
    w->on_window_event = cache_window_event;
    w->local_menu = &cache_dump_menu;
    cache_window_draw(w);
    win_output_done();
    (void)d;
}

void cache_compare_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    const int code = cache_keyword(false);
    if (args_end() == exec_preview) return;
    address_value a{};
    if (!cache_compare(d, code, &a)) {
        msg_show_info("no difference found");
        return;
    }
    char buf[address_text_max];
    const int n = format_address(d.addresses, buf, a);
    msg_show_info(("difference at " + std::string(buf, size_t(n > 0 ? n : 0))).c_str());
}

void cache_flush_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    // Tested before the arguments, so other cores get this message whatever was typed. cache_flush
    // has no such test and relies on its callers for it.
    if (!cpu_has(d.cpu, cff_403)) raise_message("##notimp");
    const int code = cache_keyword(false);
    if (args_end() == exec_preview) return;
    cache_flush(d, code);
}

void cache_reload_command(const cmd_call&) {
    if (args_end() == exec_preview) return;
    cache_views_invalidate();
}

void cache_get_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    if (args_end() == exec_preview) return;
    cache_views_invalidate();
    // Reads all sets of all caches; one with no sets is passed over by the inner loop. The first
    // failed read raises its error and ends the command, with the remaining sets unread.
    for (int code = 0; code < cache_code_count; ++code)
        for (int set = 0; set < cache_model().caches[code].sets; ++set)
            if (cache_read_set(d, code, set) != link_result_done) emu_raise_pending_error(d);
}

// The parameters of the list commands.
enum cache_list_kind : uint32_t {
    cl_addresses = 1,  // LIST
    cl_functions = 2,  // LISTFUNC
    cl_variables = 3,  // LISTVAR
    cl_lines = 4,      // LISTLINE, LISTMODULE
};

const mark_column& cache_column(int code) {
    return code == cc_data ? dcache_mark_column : code == cc_level2 ? l2cache_mark_column : icache_mark_column;
}

void cache_list_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    const uint32_t kind = call.rec.value;
    // The typed cache picks the mark column for LIST; the object lists replace it further down.
    int code = cache_keyword(true);
    data_state* st = g_cache_views.data;
    if (!st) raise_message("##notimp");
    for (cache_descriptor& c : cache_model().caches) cache_descriptor_alloc(c);
    if (kind == cl_addresses) {
        open_address_list_window(*st, d, cache_column(code), 0, &cache_list_menu);
        return;
    }
    // The program's objects are listed over the instruction cache; the
    // variables over the data cache when there is one.
    code = kind == cl_variables && cache_model().caches[cc_data].size ? cc_data : cc_instruction;
    // LISTLINE and LISTMODULE share one parameter value and both end up with the module tree.
    const int tree = kind == cl_functions ? tk_functions : kind == cl_variables ? tk_variables : tk_modules;
    open_address_list_window_2(*st, d, tree, cache_column(code), 0, &cache_list_menu);
}

// The control-register view is the peripheral window's, which is not
// there yet.
void cache_view_command(const cmd_call&) {
    debugger_state* d = debugger_of(debugger_device());
    // Without a debugger, or for a core that has no description file, the name passed on is empty.
    per_view_open(per_variant_cache, d ? cache_description_file_name(d->cpu) : std::string());
}

}  // namespace

// Goes through the sets in order and stops at the first valid line that differs from memory,
// returning true with the address of the differing byte. When nothing differs it returns false and
// leaves *difference untouched. Failed reads of a set or of memory are raised, not returned.
bool cache_compare(debugger_state& d, int code, address_value* difference) {
    cache_descriptor& c = cache_model().caches[code];
    const cache_family f = cache_family_of(d.cpu);
    std::vector<uint8_t> memory(size_t(c.line_bytes()));
    for (int set = 0; set < c.sets; ++set) {
        if (cache_read_set(d, code, set) != link_result_done) emu_raise_pending_error(d);
        for (const cache_way& way : c.rows[size_t(set)].ways) {
            if (!way.valid) continue;
            address_value a{};
            a.offset = way.tag;
            // The tag is the address of the line's first byte. The class has to be one for memory
            // and not that of cache_tag_class, since the cached copy is to be checked against what
            // memory holds.
            a.mode = code == cc_instruction && f == cf_ppc440 ? memory_class_ic_440 : memory_class;
            if (mem_read(d, a, uint32_t(c.line_bytes()), 0, memory.data()) != link_result_done)
                emu_raise_pending_error(d);
            // The split condition must stay the same as in cache_dump_line, or the compare would
            // judge other halves of a line than the dump shows as valid.
            const int at = cache_line_difference(way, memory.data(), c.line_bytes(),
                                                 c.split_valid() && f != cf_ppc440 && f != cf_ppc4xx);
            if (at < 0) continue;
            // Moves from the line to the byte: a tag of 0x1000 with a difference at byte 6 gives
            // 0x1006, which also becomes the tracked and last used address.
            a.offset += uint32_t(at);
            remember_track_address(d.addresses, a);
            remember_last_address(d.addresses, a);
            *difference = a;
            return true;
        }
    }
    return false;
}

void cache_flush(debugger_state& d, int code) {
    // Comes before the write, so the sets read earlier are given up even when the write fails and
    // raises.
    cache_views_invalidate();
    const cache_descriptor& c = cache_model().caches[code];
    std::vector<uint8_t> zeros(c.size);
    address_value a{};
    a.mode = code == cc_data ? cache_array_class_dc : cache_array_class_ic;  // the PPC403 flush
    // Writes zeros over the whole cache array from offset 0. A cache of size 0 is skipped, and any
    // result other than 0 counts as a failure.
    if (c.size && mem_write_checked(d, a, c.size, 0, zeros.data())) emu_raise_pending_error(d);
}

bool cache_dump_window_address(window_record* w, window_address* out) {
    // The draw function identifies the window: only a window drawn by cache_window_draw has a
    // cache_window_state in its private store, so this test must come before the cast.
    if (!w || w->on_draw != cache_window_draw || !w->priv) return false;
    const auto* s = static_cast<const cache_window_state*>(w->priv);
    debugger_state* d = debugger_of(debugger_device());
    const cache_way* way = way_at(cache_model().caches[s->code], s->selected);
    if (!d || !way || way->tag == 0xFFFFFFFFu) return false;
    *out = window_address{};
    out->present = true;
    out->start.offset = way->tag;
    out->start.mode = cache_tag_class(cache_family_of(d->cpu), s->code);
    out->end = out->start;
    // The end is inclusive: a 32-byte line at 0x1000 gives the range 0x1000 to 0x101F.
    out->end.offset += uint32_t(cache_model().caches[s->code].line_bytes() - 1);
    out->range = true;
    return true;
}

// Pairs in braces give a short and a long form of one command. The value set with param reaches
// cache_list_command as call.rec.value, which is how one handler serves all the list commands.
constexpr command_record cache_commands[] = {
    cmd_header(),
    cmd_command("VIEW", cache_view_command, "emu:cache."),
    cmd_command("DUMP", cache_dump_command, "emu:cache.dump"),
    cmd_command({"L", "LIST"}, cache_list_command, "emu:cache.l").param(cl_addresses),
    cmd_command({"LM", "LISTMODULE"}, cache_list_command, "emu:cache.lf").param(cl_lines),
    cmd_command({"LF", "LISTFUNC"}, cache_list_command, "emu:cache.lf").param(cl_functions),
    cmd_command({"LL", "LISTLINE"}, cache_list_command, "emu:cache.ll").param(cl_lines),
    cmd_command({"LV", "LISTVAR"}, cache_list_command, "emu:cache.lv").param(cl_variables),
    cmd_command({"RELOAD", "RELOAD"}, cache_reload_command, "emu:cache.reload"),
    cmd_command("GET", cache_get_command, "emu:cache.get"),
    cmd_command({"CP", "COMPARE"}, cache_compare_command, "emu:cache.cp"),
    cmd_command("FLUSH", cache_flush_command, "emu:cache.flush"),
    cmd_end(),
};

}  // namespace ksx
