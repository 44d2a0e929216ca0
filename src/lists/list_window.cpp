// The code list windows: opening, refresh, scrolling, events, the context
// menu and the status line.
#include "lists/list_window.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "base/numfmt.h"
#include "cli/args.h"
#include "cli/interp.h"
#include "cli/window_command.h"
#include "core/message.h"
#include "debug/address_classes.h"
#include "debug/address_menu.h"
#include "debug/argument_reader.h"
#include "debug/breakpoints.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/link_requests.h"
#include "debug/register_file.h"
#include "debug/run_commands.h"
#include "debug/target_memory.h"
#include "disasm/dis_frame.h"
#include "disasm/vm_decode.h"
#include "ppc/ppc_insn.h"
#include "expr/arg_values.h"
#include "files/file_layer.h"
#include "hll/hll_expression_finder.h"
#include "hostcmd/window_commands.h"
#include "hll/hll_state.h"
#include "hll/var_selection.h"
#include "expr/evaluator.h"
#include "screen/local_menu.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_marks.h"
#include "screen/window_ops.h"
#include "screen/window_refresh.h"
#include "screen/panel.h"
#include "screen/screen_requests.h"
#include "core/timing.h"
#include "symbols/source_reader.h"
#include "symbols/sym_wildcard.h"
#include "symbols/symdb_lines.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"
#include "files/host_files.h"
#include "symbols/symref.h"
#include "symbols/symtext.h"

namespace ksx {

namespace {
constexpr const char* list_popup_items_labels[lp_count] = {
    "[:gobacktillc]Go Back Till There", "[:gotillc]Go Till There", "[:gotill]Go Till There",
    "[:ilist]List There",               "Assemble here ...",       "Modify here ...",
};
}  // namespace

const list_popup_item list_popup_items[lp_count] = {
    {list_popup_items_labels[0], 2}, {list_popup_items_labels[1], 1}, {list_popup_items_labels[2], 1},
    {list_popup_items_labels[3], 0}, {list_popup_items_labels[4], 0}, {list_popup_items_labels[5], 1},
};

namespace {

// Cell attributes of the list windows.
constexpr window_cell attr_plain = 0;
constexpr window_cell attr_header = 0xcc00;
constexpr window_cell attr_header_separator = 0xcc10;
constexpr window_cell attr_address = 0xc400;
constexpr window_cell attr_separator = 0xc410;
constexpr window_cell attr_bookmarked = 0x0900;
// The address of a row the step trace holds, by age (0 newest).
constexpr window_cell attr_step_trace[step_trace_size] = {0x5e00, 0x5c00, 0x5a00, 0x5800, 0x5600};

// Options of the list windows.
enum list_option : uint32_t {
    lo_mark = 1, lo_flag, lo_coverage, lo_icache, lo_dcache, lo_l2cache, lo_ichits, lo_dchits,
    lo_track, lo_torder, lo_sorder, lo_word, lo_case,
};

constexpr command_record list_option_table[] = {
    cmd_header(),
    cmd_value({"M", "MARK"}, lo_mark),
    cmd_value({"F", "FLAG"}, lo_flag),
    cmd_value({"COV", "COVERAGE"}, lo_coverage),
    cmd_value("ICACHE", lo_icache),
    cmd_value("DCACHE", lo_dcache),
    cmd_value("L2CACHE", lo_l2cache),
    cmd_value({"ICH", "ICACHEHITS"}, lo_ichits),
    cmd_value({"DCH", "DCACHEHITS"}, lo_dchits),
    cmd_value({"T", "TRACK"}, lo_track),
    cmd_value({"TO", "TORDER"}, lo_torder),
    cmd_value({"SO", "SORDER"}, lo_sorder),
    cmd_end(),
};

// The options of Data.GREP.
constexpr command_record grep_option_table[] = {
    cmd_header(),
    cmd_value({"W", "WORD"}, lo_word),
    cmd_value({"C", "CASE"}, lo_case),
    cmd_end(),
};

// The grep window's second argument: the file-name mask, then options.
constexpr command_record grep_mask_prompt[] = {
    cmd_header(),
    cmd_prompt(" <file>  "),
    cmd_symbol("/", " options ", "_cbf_options"),
    cmd_end(),
};

constexpr command_record grep_options_prompt[] = {
    cmd_header(),
    cmd_symbol("/", " options ", "_cbf_options"),
    cmd_end(),
};

const mark_column* provider_of(uint32_t option) {
    switch (option) {
        case lo_flag: return &flag_mark_column;
        case lo_coverage: return &coverage_mark_column;
        case lo_icache: return &icache_mark_column;
        case lo_dcache: return &dcache_mark_column;
        case lo_l2cache: return &l2cache_mark_column;
        case lo_ichits: return &ic_hits_mark_column;
        case lo_dchits: return &dc_hits_mark_column;
        default: return &bp_mark_column;
    }
}

char cur() { return interp().buffer[interp().scan]; }

int visible_rows(const window_record* w) {
    const int rows = w->visible_rows();
    return rows > 0 ? rows : 1;
}

address_value at_offset(const address_value& base, uint32_t offset) {
    address_value a = base;
    a.offset = offset;
    return a;
}

// --- what the rows read through ---------------------------------------------------------

int read_for_rows(void* context, dis_address at, int length, uint8_t* buffer, uint8_t* status) {
    list_window_state& s = *static_cast<list_window_state*>(context);
    address_value a{};
    a.offset = at.offset;
    a.mode = at.access_class;
    const int rc = mem_read_with_status(*s.debugger, a, uint32_t(length), 1, buffer, status);
    // A byte is readable when its unit answered 1; the walk's own end with
    // an error leaves the rest unreadable.
    for (int i = 0; i < length; ++i) status[i] = status[i] == 1 ? 1 : 0;
    if (rc == link_result_done) return 1;
    // Only a failure of the whole request ends the refresh; the results a
    // read shows per unit (a bus error, no acknowledge, no memory, memory
    // not valid) leave rows of unreadable bytes.
    for (int i = 0; i < length; ++i)
        if (status[i]) return 1;
    const bool per_unit = rc == emu_err_bus_error || rc == emu_err_dtack || rc == emu_err_no_memory ||
                          rc == emu_err_memory_not_valid;
    return per_unit ? 1 : rc;
}

int label_for_rows(void* context, char* dst, dis_address at, int width) {
    list_window_state& s = *static_cast<list_window_state*>(context);
    if (!s.symbols || width <= 0) return 0;
    // The label printer writes into the output sink: into a text buffer
    // here, the window's own output put back after it.
    const win_output_state saved = output();
    char text[300];
    std::memset(text, 0, sizeof text);
    const int n = std::min(width, int(sizeof text) - 1);
    win_select_text_buffer(text, n);
    out_position(0, 0);
    print_symbol_label_at(*s.symbols, at.offset, at.access_class, n);
    output() = saved;
    int len = int(std::strlen(text));
    while (len > 0 && text[len - 1] == ' ') --len;
    std::memcpy(dst, text, size_t(len));
    return len;
}

// The first line record that starts inside an instruction: from the
// record holding its last byte back to the earliest one after its start.
uint32_t line_inside_for_rows(void* context, dis_address at, int length) {
    list_window_state& s = *static_cast<list_window_state*>(context);
    if (!s.symbols || length < 2) return 0;
    const uint32_t last = at.offset + uint32_t(length - 1);
    if (last < at.offset) return 0;
    uint32_t first = 0;
    for (const symdb_line* l = find_line_at_address(*s.symbols, last, at.access_class);
         l && l->start > at.offset && l->start <= last;
         l = find_line_at_address(*s.symbols, l->start - 1, at.access_class))
        first = l->start;
    return first;
}

list_memory memory_of(list_window_state& s) {
    list_memory m{read_for_rows, label_for_rows};
    m.line_inside = line_inside_for_rows;
    m.context = &s;
    return m;
}

// The disassembler as the window wants it: its settings of the opening,
// the target's byte order and DisMode.
dis_state& prepared_disassembler(list_window_state& s) {
    dis_state& dis = s.lists->disasm;
    dis_settings_install(dis, s.settings);
    dis.little_endian = target_byte_order(*s.debugger) != 0;
    dis.mode = dis_mode(s.debugger->system.dismode & 3);
    return dis;
}

// Rows at an address decode through the second family for instruction
// family 2, and for family 1 at an address that holds Java byte code.
bool second_family_at(list_window_state& s, const address_value& a) {
    if (s.family >= lf_second) return true;
    if (s.family == lf_by_address) return s.lists->disasm.target->java_is_bytecode_address({a.offset, a.mode});
    return false;
}

// What a refresh records of the step trace: its position, and whether it
// records at all (a window redraws when either changes).
int step_trace_stamp(const code_lists& l) { return l.setup.ring.index + (l.setup.ring.enabled ? 0 : 8); }

address_value program_counter(const debugger_state& d) {
    address_value a{};
    a.offset = d.registers.words[regw::pc];
    a.mode = d.registers.words[regw::program_class];
    return a;
}

// The program counter a window follows and marks: the unit's in an APU
// list, else the main core's.
address_value shown_pc(const list_window_state& s) {
    return s.apu ? s.lists->apu.pc() : program_counter(*s.debugger);
}

// --- source rows ---------------------------------------------------------------------------

std::string path_of(const symdb_source_file* f) {
    if (f->path[0]) return f->path;
    return std::string(f->name, size_t(f->name_length));
}

// The source text of the views comes from the symbol database's source
// text cache: line n of a file with the cache's markers, or false without
// one.
bool cached_line(symdb_state* st, const symdb_source_file* f, int line, std::string& out) {
    return st && source_view_line(*st, const_cast<symdb_source_file*>(f), line, out);
}
int cached_line_count(symdb_state* st, const symdb_source_file* f) {
    return st ? source_view_line_count(*st, const_cast<symdb_source_file*>(f)) : 0;
}

// Line n of a file as plain text (markers dropped, tabs expanded).
bool plain_line(symdb_state* st, const symdb_source_file* f, int line, std::string& out) {
    std::string raw;
    if (!cached_line(st, f, line, raw)) return false;
    out = source_line_plain(raw, source_tab_size(*st));
    return true;
}

// A row of source text: line n of a file, its cells coloured by the
// cache's markers and the keyword table (no text when the file cannot be
// read); the address of its line record when it has one.
list_text_row source_row(list_window_state& s, const symdb_source_file* f, int line, const symdb_line* record) {
    list_text_row r;
    r.row.line = record;
    r.row.line_number = line;
    r.row.line_start = record ? 1 : -1;
    r.row.file = f;
    if (record) {
        r.row.address = record->start;
        r.row.length = 0;
    }
    std::string raw;
    if (cached_line(s.symbols, f, line, raw)) {
        const int tab = source_tab_size(*s.symbols);
        r.text = source_line_plain(raw, tab);
        source_line_cells(*s.symbols, raw, attr_plain, tab, r.cells);
    }
    return r;
}

bool is_source_row(const list_text_row& r) { return r.row.file != nullptr; }

// The source line a record was made for: the last of the lines it covers
// (the first with forward ranges, where a record covers its own line up
// to the next record's).
bool forward_ranges(const list_window_state& s) {
    return (s.symbols->program_settings.line_options & line_opt_forward) != 0;
}
int own_line(const list_window_state& s, const symdb_line* l) {
    return forward_ranges(s) ? source_record_first(l) : source_record_last(l);
}
// The line record of exactly line n of a file, or null (the lookup itself
// gives the nearest record). The lookup takes the file unqualified but
// does not change it.
const symdb_line* line_record(list_window_state& s, const symdb_source_file* f, int n) {
    if (!s.symbols) return nullptr;
    const symdb_line* record = find_line_by_number(*s.symbols, n, -1, const_cast<symdb_source_file*>(f));
    return record && own_line(s, record) == n ? record : nullptr;
}

// A row of the line the reader delivered last: its number, its cells (no
// text: filled with the reader's mark), and the address of its record on
// the record's own line.
list_text_row reader_row(list_window_state& s, const source_reader& rd, std::vector<uint32_t>& cells) {
    list_text_row r;
    const symdb_line* record = rd.line_mark != slm_cut && rd.shown_line == own_line(s, rd.record) ? rd.record : nullptr;
    r.row.line = record;
    r.row.line_number = rd.shown_line;
    r.row.line_start = record ? 1 : -1;
    r.row.file = rd.file;
    if (record) {
        r.row.address = record->start;
        r.row.length = 0;
    }
    r.text.reserve(cells.size());
    for (const uint32_t c : cells) r.text += char(c & 0xFF);
    r.cells = std::move(cells);
    r.no_text = rd.no_text;
    return r;
}

// The rows of the line records that start at an address, read through the
// source line reader (a record longer than sYmbol.CUTLINE is cut to "..."
// and its last lines), at most `room` of them.
void record_rows(list_window_state& s, const list_row& at, int room, std::vector<list_text_row>& out) {
    symdb_state& st = *s.symbols;
    const symdb_line* first = room > 0 ? find_line_starting_at(st, at.address, at.access_class) : nullptr;
    if (!first) return;
    int count = source_run_lines(st, first);
    source_reader rd;
    symdb_line* record = nullptr;
    if (!source_reader_open(st, rd, at.address, at.access_class, -1, &record, false, &count)) return;
    std::vector<uint32_t> cells;
    for (int n = 0; n < room; ++n) {
        const int next = read_source_line(st, rd, nullptr, 0, attr_plain, cells);
        if (rd.file) out.push_back(reader_row(s, rd, cells));
        if (!next) break;
    }
}

// The mixed view: before each code row, the rows of the line records that
// start at its address.
void interleave_source(list_window_state& s, std::vector<list_text_row>& code, int h) {
    if (!s.symbols) return;
    std::vector<list_text_row> out;
    for (list_text_row& r : code) {
        if (int(out.size()) >= h) break;
        record_rows(s, r.row, h - int(out.size()), out);
        if (int(out.size()) < h) out.push_back(std::move(r));
    }
    code = std::move(out);
}

// The views that list a file's lines in source order: the source view
// (unless /TOrder) and the mixed view with /SOrder.
bool lines_in_source_order(const list_window_state& s) {
    return (s.view_kind == lv_hll || s.view_kind == lv_mix) && s.source_order == 1;
}

// The source view in target order: the lines of the code's records in
// address order (without source lines the source view shows the code).
bool hll_target_order(const list_window_state& s) { return s.view_kind == lv_hll && s.source_order == 0; }

// The line records of line n of a file, in address order.
std::vector<const symdb_line*> records_of_line(list_window_state& s, const symdb_source_file* f, int n) {
    std::vector<const symdb_line*> out;
    if (f->lines) {
        // The file's own table is ordered by line.
        const symdb_line* const* first = f->lines;
        const symdb_line* const* last = f->lines + f->line_count;
        const symdb_line* const* at = std::lower_bound(
            first, last, n, [&](const symdb_line* l, int line) { return own_line(s, l) < line; });
        for (; at != last && own_line(s, *at) == n; ++at) out.push_back(*at);
    } else {
        const symtab_table& t = s.symbols->tables.lines;
        for (uint32_t i = 0; i < t.count; ++i) {
            const auto* l = t.at<symdb_line>(i);
            if (l->file == f && own_line(s, l) == n) out.push_back(l);
        }
    }
    std::sort(out.begin(), out.end(), [](const symdb_line* a, const symdb_line* b) { return a->start < b->start; });
    return out;
}

int code_rows(list_window_state& s, const address_value& from, const uint32_t* to, int h,
              std::vector<list_text_row>& out, const address_value* tracked);

// The source view: the lines of the file from the first line shown, each
// with the address of its line record; in the mixed view each line is
// followed by the code of its records (within the window's range).
int source_view_rows(list_window_state& s, int h, std::vector<list_text_row>& out, const address_value* tracked) {
    out.clear();
    const symdb_source_file* f = s.source_file;
    if (!f || !s.symbols) return 1;
    const int last = std::max(cached_line_count(s.symbols, f), f->highest_line);
    for (int n = std::max(s.first_line, 1); n <= last && int(out.size()) < h; ++n) {
        out.push_back(source_row(s, f, n, line_record(s, f, n)));
        if (s.view_kind != lv_mix) continue;
        for (const symdb_line* l : records_of_line(s, f, n)) {
            if (int(out.size()) >= h) break;
            // The code rows from the record's start to its end, cut by the
            // range of the window.
            uint32_t from = l->start, to = l->end >= l->start ? l->end : l->start;
            if (s.has_end && (from > s.end || to < s.start.offset)) continue;
            if (s.has_end) to = std::min(to, s.end);
            std::vector<list_text_row> code;
            const int rc = code_rows(s, at_offset(s.start, from), &to, h - int(out.size()), code, tracked);
            if (rc != 1) return rc;
            // Not the rows before the record's start (the list starts at a
            // multiple of the step unit).
            for (list_text_row& r : code)
                if (r.row.address >= from) out.push_back(std::move(r));
        }
    }
    return 1;
}

// The source position of an address: its file and line (false without a
// line record).
bool source_position(list_window_state& s, const address_value& a, const symdb_source_file** file, int* line) {
    if (!s.symbols) return false;
    const symdb_line* l = find_line_at_address(*s.symbols, a.offset, a.mode);
    if (!l || !l->file) return false;
    *file = l->file;
    *line = own_line(s, l);
    return true;
}

// --- the vertical bar over a source file -----------------------------------------------

// The file a window shows and the line its bar stands at: the source
// views' file from their first line; the mixed view's the file of the
// record at its start, from that record's first line. False without one.
bool shown_source(list_window_state& s, const symdb_source_file** file, int* line) {
    if (s.view_kind == lv_grep || !s.symbols) return false;
    if (lines_in_source_order(s) && s.source_file) {
        *file = s.source_file;
        *line = std::max(s.first_line, 1);
        return true;
    }
    if (s.view_kind != lv_mix) return false;
    const symdb_line* l = find_line_at_address(*s.symbols, s.start.offset, s.start.mode);
    if (!l || !l->file) return false;
    *file = l->file;
    // The first line its rows show.
    int count = source_run_lines(*s.symbols, l);
    source_reader rd;
    symdb_line* record = nullptr;
    *line = source_reader_open(*s.symbols, rd, l->start, s.start.mode, -1, &record, false, &count);
    if (*line <= 0) *line = source_record_first(l);
    return true;
}

int file_line_count(list_window_state& s, const symdb_source_file* f) {
    return std::max(cached_line_count(s.symbols, f), f->highest_line);
}

// The vertical bar of a window that shows a source file: the file's lines
// at list_thumb_units each, and the file's name after the title; other
// windows keep the bar of their rows.
void update_source_bar(window_record* w, list_window_state& s, int h) {
    const symdb_source_file* f = nullptr;
    int line = 0;
    w->own_vbar = shown_source(s, &f, &line);
    // The title names the file shown.
    w->title_extra.clear();
    if (!w->own_vbar) return;
    const std::string path = path_of(f);
    const size_t slash = path.find_last_of("/\\");
    w->title_extra = " - " + (slash == std::string::npos ? path : path.substr(slash + 1));
    const int lines = std::max(file_line_count(s, f), line);
    window_record* was = windows().current;
    windows().current = w;
    win_vscroll_compute(lines * list_thumb_units, (line - 1) * list_thumb_units, h * list_thumb_units);
    windows().current = was;
}

// A drag of the thumb to position p: the line p / list_thumb_units of the
// shown file, gone to when it lies more than a window's height away (the
// mixed view starts at the code of the first line from there that has
// some). 2 when the list moved.
int thumb_scroll(window_record* w, list_window_state& s, int32_t p, int h) {
    const symdb_source_file* f = nullptr;
    int line = 0;
    if (!shown_source(s, &f, &line)) return 1;
    const int lines = file_line_count(s, f);
    const int target = std::clamp(int(p / list_thumb_units) + 1, 1, std::max(lines, 1));
    if (std::abs(target - line) <= h) return 1;
    if (lines_in_source_order(s) && s.source_file) {
        s.first_line = target;
    } else {
        const symdb_line* record = nullptr;
        for (int n = target; n <= lines && !record; ++n)
            for (const symdb_line* l : records_of_line(s, f, n))
                if (!s.has_end || (l->start >= s.start.offset && l->start <= s.end)) {
                    record = l;
                    break;
                }
        if (!record || record->start == s.start.offset) return 1;
        s.start.offset = record->start;
    }
    w->update_flags |= wu_redraw;
    w->active = 1;
    return 2;
}

// --- grep --------------------------------------------------------------------------------

bool word_character(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string folded(const std::string& t) {
    std::string out = t;
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The source files whose name matches the mask ("" or "*": all).
void grep_collect_files(list_window_state& s) {
    s.grep_files.clear();
    if (!s.symbols) return;
    const symtab_table& t = s.symbols->tables.sources;
    const bool all = s.grep_mask.empty() || s.grep_mask == "*";
    for (uint32_t i = 0; i < t.count; ++i) {
        const auto* f = t.at<symdb_source_file>(i);
        const std::string path = path_of(f);
        const size_t slash = path.rfind('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (all || sym_match_wildcard(s.grep_mask.c_str(), name.c_str()) == 0 ||
            sym_match_wildcard(s.grep_mask.c_str(), path.c_str()) == 0)
            s.grep_files.push_back(f);
    }
}

// One slice of the search: at most list_grep_limit lines or the slice's
// time; the state goes to idle at the end of the last file.
void grep_step(list_window_state& s) {
    const uint32_t begin = ticks_ms();
    if (s.grep_state == lg_loading) {
        grep_collect_files(s);
        for (const symdb_source_file* f : s.grep_files) cached_line_count(s.symbols, f);
        s.grep_file = 0;
        s.grep_line = 0;
        s.grep_state = lg_searching;
        if (ticks_ms() - begin >= list_grep_slice_ms) return;
    }
    int lines = 0;
    while (s.grep_state == lg_searching) {
        if (s.grep_file >= s.grep_files.size()) {
            s.grep_state = lg_idle;
            break;
        }
        const symdb_source_file* f = s.grep_files[s.grep_file];
        std::string text;
        if (s.grep_line >= cached_line_count(s.symbols, f) || !plain_line(s.symbols, f, s.grep_line + 1, text)) {
            ++s.grep_file;
            s.grep_line = 0;
            continue;
        }
        if (list_grep_line_matches(text, s.grep_text, s.grep_flags)) s.grep_hits.push_back({f, s.grep_line + 1});
        ++s.grep_line;
        if (++lines >= list_grep_limit) {
            lines = 0;
            if (ticks_ms() - begin >= list_grep_slice_ms) break;
        }
    }
}

// The rows of the hits from the first shown.
void grep_rows(list_window_state& s, int h, std::vector<list_text_row>& out) {
    out.clear();
    for (size_t i = size_t(std::max(s.first_line, 0)); i < s.grep_hits.size() && int(out.size()) < h; ++i) {
        const symdb_source_file* f = s.grep_hits[i].first;
        const int n = s.grep_hits[i].second;
        out.push_back(source_row(s, f, n, line_record(s, f, n)));
    }
}

// --- drawing -------------------------------------------------------------------------------

void draw_header(window_record* w, const list_window_state& s) {
    win_select_region(region_whole);
    out_attribute(attr_header);
    out_position(0, 0);
    if (s.view_kind == lv_grep) {
        win_fill_chars(' ', mark_cell_width);
        out_cstring("       line ");
    } else {
        out_text(s.marks->title, mark_cell_width);
        out_cstring("  addr/line ");
    }
    win_goto_column(w->fixed_cols - 1);
    out_cell(attr_header_separator);
    // The column header above the rows.
    win_select_region(region_header_all);
    out_attribute(attr_header);
    out_position(0, 0);
    const list_columns& c = s.columns;
    int column = 0;
    auto put = [&](const char* name, int width) {
        if (width <= 0) return;
        win_goto_column(column);
        out_text(name, std::min(int(std::strlen(name)), std::max(width - 1, 0)));
        column += width;
        win_goto_column(column - 1);
        out_cell(attr_header_separator);
    };
    if (s.view_kind == lv_grep) {
        put("source", 80);
        // The search's progress: files loading, then the hits.
        char progress[32];
        if (s.grep_state == lg_loading) std::snprintf(progress, sizeof progress, "load files ");
        else std::snprintf(progress, sizeof progress, "hits:%5d", int(s.grep_hits.size()));
        win_goto_column(column);
        out_cstring(progress);
    } else if (s.view_kind == lv_hll) {
        put("source", 80);
    } else {
        put("code", c.code);
        put("label", c.label);
        put("mnemonic", c.mnemo);
        put("comment", c.comment);
    }
    win_clear_to_eol(attr_header | ' ');
}


// The marker provider's cell of the bytes [a, a + n), and the attribute
// it is drawn with.
uint32_t marker_cell(list_window_state& s, const address_value& a, uint32_t n, char* cell) {
    std::vector<uint32_t> words(n, 0);
    if (s.marks->read(*s.debugger, a, n, words.data(), -1) != 1) std::fill(words.begin(), words.end(), 0);
    uint32_t attribute = attr_plain;
    s.marks->write_cells(&attribute, int(n), words.data(), cell);
    return attribute;
}

// The marker cell of a source row of the source view: the marks of the
// code of its line, so a breakpoint on the line shows on its row. In
// source order a row stands for every record of its line (a line's code
// may lie in several places), in target order for its own record. False
// for a row without code (its cell stays blank).
constexpr uint32_t list_line_mark_span = 0x1000;  // the most bytes of one record read
bool source_marker_cell(list_window_state& s, const list_text_row& r, char* cell, uint32_t* attribute) {
    if (s.view_kind != lv_hll || !r.row.line || !s.symbols) return false;
    const auto* f = static_cast<const symdb_source_file*>(r.row.file);
    std::vector<const symdb_line*> records;
    if (lines_in_source_order(s)) records = records_of_line(s, f, r.row.line_number);
    if (records.empty()) records.push_back(static_cast<const symdb_line*>(r.row.line));
    std::vector<uint32_t> words;
    for (const symdb_line* l : records) {
        const uint32_t n = l->end >= l->start ? std::min(l->end - l->start + 1, list_line_mark_span) : 1;
        const size_t at = words.size();
        words.resize(at + n, 0);
        if (s.marks->read(*s.debugger, at_offset(s.start, l->start), n, words.data() + at, -1) != 1)
            std::fill(words.begin() + long(at), words.end(), 0);
    }
    *attribute = attr_plain;
    s.marks->write_cells(attribute, int(words.size()), words.data(), cell);
    return true;
}

void draw_row(window_record* w, list_window_state& s, int y, const list_text_row* r) {
    debugger_state& d = *s.debugger;
    const int line = w->view.scroll_line + y;
    win_select_region(region_fixed_cols_all);
    out_attribute(attr_plain);
    out_position(0, line);
    if (!r) {
        win_clear_to_eol(' ');
        win_select_region(region_scroll_all);
        out_position(0, line);
        win_clear_to_eol(' ');
        return;
    }
    if (is_source_row(*r)) {
        // The marks of the line's code, the line number in the address
        // column, the text in the rows.
        char cell[mark_cell_width];
        uint32_t attribute = attr_plain;
        if (source_marker_cell(s, *r, cell, &attribute)) {
            out_attribute(attribute);
            out_text(cell, mark_cell_width);
            out_attribute(attr_plain);
            out_cell(' ');
        } else {
            win_fill_chars(' ', mark_cell_width + 1);
        }
        char number[24];
        std::snprintf(number, sizeof number, "%*d", d.addresses.column_width, r->row.line_number);
        out_attribute(attr_address);
        out_cstring(number);
        out_attribute(attr_plain);
        win_goto_column(w->fixed_cols - 1);
        out_cell(attr_separator);
        win_select_region(region_scroll_all);
        out_position(0, line);
        for (const uint32_t cell : r->cells) out_cell(cell);
        out_attribute(attr_plain);
        // A line without text is filled with the reader's mark.
        win_clear_to_eol(r->no_text ? attr_plain | source_no_text_char : ' ');
        return;
    }
    const address_value a = at_offset(s.start, r->row.address);
    char cell[mark_cell_width];
    const uint32_t length = uint32_t(std::max(r->row.length, 1));
    out_attribute(marker_cell(s, a, length, cell));
    out_text(cell, mark_cell_width);
    out_attribute(attr_plain);
    // The cell between the marks and the address shows the address's group.
    uint32_t group = ' ';
    if (!s.apu) s.lists->marks.group_cell(a, &group);
    out_cell(group);
    if (s.apu) {
        // The unit's address as it writes it.
        const std::string text = s.lists->apu.address_text(a);
        out_attribute(attr_address);
        out_text(text.data(), std::min(int(text.size()), d.addresses.column_width));
        out_attribute(attr_plain);
        win_goto_column(w->fixed_cols - 1);
        out_cell(attr_separator);
        win_select_region(region_scroll_all);
        out_position(0, line);
        out_text(r->text.data(), int(r->text.size()));
        win_clear_to_eol(' ');
        return;
    }
    const int age = dis_step_trace_age(s.lists->setup.ring, r->row.address);
    out_attribute(s.lists->marks.bookmarked(a, length) ? attr_bookmarked
                  : age >= 0                            ? attr_step_trace[age]
                                                        : attr_address);
    print_address_column(d.addresses, a);
    out_attribute(attr_plain);
    win_goto_column(w->fixed_cols - 1);
    out_cell(attr_separator);
    win_select_region(region_scroll_all);
    out_attribute(attr_plain);
    out_position(0, line);
    out_text(r->text.data(), int(r->text.size()));
    win_clear_to_eol(' ');
}

// Builds the code rows of the range from..to (to none: up to h rows); 1
// or the read's error.
int code_rows(list_window_state& s, const address_value& from, const uint32_t* to, int h,
              std::vector<list_text_row>& out, const address_value* tracked) {
    if (s.apu) return list_apu_rows(s.lists->apu, s.columns, from, to, h, out);
    dis_state& dis = prepared_disassembler(s);
    list_view v;
    v.start = {from.offset, from.mode};
    v.has_end = to != nullptr;
    v.end = to ? *to : 0;
    v.rows = h;
    v.second_family = second_family_at(s, from);
    if (tracked) {
        v.has_tracked = true;
        v.tracked = tracked->offset;
    }
    return list_build_code_rows(dis, memory_of(s), s.columns, s.settings.absolute != 0, v, out);
}

// Builds the rows from the start; 1 or the read's error.
int build_rows(list_window_state& s, int h, std::vector<list_text_row>& out, const address_value* tracked) {
    return code_rows(s, s.start, s.has_end ? &s.end : nullptr, h, out, tracked);
}

// The address to keep between the margins: the program counter when the
// window follows it, the common tracking address when it tracks.
bool placed_address(list_window_state& s, address_value& a) {
    debugger_state& d = *s.debugger;
    // An APU list follows the unit's program counter, or with /Track the
    // tracking address while it is one of the unit's, or stays where it is.
    if (s.apu) {
        if (s.update_mode == lu_follow_pc) {
            a = s.lists->apu.pc();
            return true;
        }
        if (s.update_mode != lu_track_given && s.update_mode != lu_track_common) return false;
        a = d.addresses.track_program;
        if ((a.mode != 0 || a.offset != 0) && s.lists->apu.unit_address(a)) return true;
        if (s.update_mode == lu_track_common) return false;
        a = s.track_given;
        return true;
    }
    if (s.update_mode == lu_follow_pc) {
        // The unit's in an APU list; Java's while Java debugging is
        // active.
        if (s.apu) a = s.lists->apu.pc();
        else if (!s.lists->java.pc(&a)) a = program_counter(d);
        return true;
    }
    if (s.update_mode == lu_track_given || s.update_mode == lu_track_common) {
        // The common tracking address; a window given its own address keeps
        // that one in view until another window sets one.
        a = d.addresses.track_program;
        if (a.mode == 0 && a.offset == 0) {
            if (s.update_mode == lu_track_common) return false;
            a = s.track_given;
        }
        return true;
    }
    return false;
}

}  // namespace

bool list_grep_line_matches(const std::string& line, const std::string& text, uint32_t flags) {
    if (text.empty()) return false;
    const std::string hay = flags & lg_case ? line : folded(line);
    const std::string needle = flags & lg_case ? text : folded(text);
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) {
        if (!(flags & lg_word)) return true;
        const size_t end = at + needle.size();
        if ((at == 0 || !word_character(hay[at - 1])) && (end >= hay.size() || !word_character(hay[end])))
            return true;
    }
    return false;
}

bool list_source_line(code_lists& l, const symdb_source_file* f, int line, std::string& out) {
    return plain_line(l.symbols, f, line, out);
}

int list_apu_rows(const list_apu_services& apu, const list_columns& cols, const address_value& from,
                  const uint32_t* to, int h, std::vector<list_text_row>& out) {
    static const char hex[] = "0123456789ABCDEF";
    std::vector<list_text_row> rows;
    // The library's lengths are kept within the bytes a row reads.
    const int usual = std::clamp(apu.insn_length(), 1, list_apu_code_bytes);
    uint32_t a = from.offset;
    bool readable = true;
    for (int y = 0; y < h; ++y) {
        if (to && a > *to) break;
        list_text_row r;
        r.row.address = a;
        r.row.access_class = from.mode;
        address_value at = from;
        at.offset = a;
        uint8_t code[list_apu_code_bytes] = {};
        // The unit's memory may end before the bytes a decode could use:
        // then only the usual length is read.
        int rc = readable ? apu.read(at, list_apu_code_bytes, code) : 0;
        if (readable && rc != 1) rc = apu.read(at, uint32_t(std::min(usual, list_apu_code_bytes)), code);
        if (rc != 1) {
            if (y == 0) return rc;
            readable = false;
        }
        list_apu_instruction insn;
        if (readable && apu.decode(at, code, &insn) == 1 && insn.length > 0) {
            r.row.length = std::min(insn.length, list_apu_code_bytes);
            const int shown = std::max(0, (cols.code - 1) / 2);
            for (int i = 0; i < std::min(shown, r.row.length); ++i) {
                r.text += hex[code[i] >> 4];
                r.text += hex[code[i] & 15];
            }
            if (r.row.length > shown && shown > 0) r.text += list_continuation_mark;
            r.text.resize(size_t(std::max(cols.code, 0)), ' ');
            if (cols.label > 0) r.text += apu.label(at, cols.label).substr(0, size_t(cols.label));
            r.text.resize(size_t(std::max(cols.code, 0)) + size_t(std::max(cols.label, 0)), ' ');
            r.text += insn.mnemonic;
            if (!insn.operands.empty()) {
                // The operands behind the mnemonic field.
                r.text.resize(std::max(r.text.size() + 1, size_t(cols.code + cols.label + 8)), ' ');
                r.text += insn.operands;
            }
        } else {
            r.row.length = usual;
            r.text = list_unreadable_text;
        }
        rows.push_back(std::move(r));
        const uint32_t next = a + uint32_t(rows.back().row.length);
        if (next < a) break;  // the end of the address space
        a = next;
    }
    out = std::move(rows);
    return 1;
}

std::vector<uint32_t> list_apu_rows_above(const list_apu_services& apu, const address_value& position, int count) {
    std::vector<uint32_t> table;
    if (count <= 0) return table;
    const uint32_t usual = uint32_t(std::clamp(apu.insn_length(), 1, list_apu_code_bytes));
    const uint64_t distance = uint64_t(count + 10) * usual;
    uint32_t a = position.offset > distance ? uint32_t(position.offset - distance) : 0;
    a -= a % usual;
    for (int steps = 0; a < position.offset && steps < list_back_steps; ++steps) {
        table.push_back(a);
        address_value at = position;
        at.offset = a;
        uint8_t code[list_apu_code_bytes] = {};
        // As the rows read: the longest instruction, else the usual length
        // where the unit's memory ends sooner.
        int rc = apu.read(at, list_apu_code_bytes, code);
        if (rc != 1) rc = apu.read(at, usual, code);
        list_apu_instruction insn;
        uint32_t length = usual;
        if (rc == 1 && apu.decode(at, code, &insn) == 1 && insn.length > 0)
            length = uint32_t(std::min(insn.length, list_apu_code_bytes));
        a += length;
    }
    if (int(table.size()) > count) table.erase(table.begin(), table.end() - count);
    return table;
}

list_window_state* list_state_of(window_record* w) {
    // Only list windows hold a list state behind their private pointer.
    if (!w || w->on_draw != list_draw || !w->priv) return nullptr;
    return *static_cast<list_window_state**>(w->priv);
}

bool list_window_address(window_record* w, window_address* out) {
    const list_window_state* s = list_state_of(w);
    if (!s) return false;
    *out = window_address{};
    // The row the menu was asked on, else the selected row.
    if (s->popup_address.mode || s->popup_address.offset) out->start = s->popup_address;
    else if (s->selection_kind != ls_none) out->start = s->selected;
    else return false;
    out->end = out->start;
    out->present = true;
    return true;
}

int list_view_kind_for_mode(int debug_mode) {
    if (debug_mode == debug_mode_mix) return lv_mix;
    if (debug_mode == debug_mode_hll) return lv_hll;
    return lv_asm;
}

int list_draw(window_record* w) {
    list_window_state* sp = list_state_of(w);
    if (!sp) return 0;
    list_window_state& s = *sp;
    debugger_state& d = *s.debugger;
    const int h = visible_rows(w);
    // The tool bar by the debugger's mode.
    if (const command_record* bar = list_tool_bar(s); w->buttons != bar) {
        w->buttons = bar;
        w->update_flags |= wu_toolbar_text;
    }
    address_value tracked{};
    const bool has_tracked = placed_address(s, tracked);
    std::vector<list_text_row> rows;
    const bool moved = has_tracked && (tracked.offset != s.placed || !s.placed_valid || h != s.placed_rows);
    if (lines_in_source_order(s)) {
        // The source view follows the line of the program counter (or of
        // the tracked address), kept between the margins.
        const symdb_source_file* file = nullptr;
        int line = 0;
        if (moved && source_position(s, tracked, &file, &line)) {
            int head = 0, bottom = 0;
            list_margin_rows(h, s.head_percent, s.bottom_percent, head, bottom);
            if (file != s.source_file || line < s.first_line + head || line > s.first_line + h - bottom) {
                s.source_file = file;
                s.first_line = std::max(1, line - head);
            }
            s.placed = tracked.offset;
            s.placed_rows = h;
            s.placed_valid = true;
        } else if (!s.source_file && source_position(s, s.start, &file, &line)) {
            s.source_file = file;
            s.first_line = line;
        }
    }
    int rc = 1;
    if (s.view_kind == lv_grep) {
        if (w->view.panel_list) panel_serialize_state(w);
        if (s.grep_state != lg_idle) {
            grep_step(s);
        }
        grep_rows(s, h, rows);
    } else if (lines_in_source_order(s) && s.source_file) {
        rc = source_view_rows(s, h, rows, has_tracked ? &tracked : nullptr);
    } else {
        // The source view in target order takes its lines from the code of
        // four times its rows.
        const int count = hll_target_order(s) ? std::min(4 * h, list_back_table) : h;
        rc = build_rows(s, count, rows, has_tracked ? &tracked : nullptr);
    }
    if (rc == 1 && moved && s.apu) {
        // A position outside the margins starts the head rows above it,
        // found by the backward search through the unit's decoder.
        int head = 0, bottom = 0;
        list_margin_rows(h, s.head_percent, s.bottom_percent, head, bottom);
        bool inside = false;
        for (int y = head; y <= h - bottom && y < int(rows.size()); ++y) {
            const list_row& r = rows[size_t(y)].row;
            if (tracked.offset >= r.address && tracked.offset - r.address < uint32_t(std::max(r.length, 1)))
                inside = true;
        }
        s.placed = tracked.offset;
        s.placed_rows = h;
        s.placed_valid = true;
        const std::vector<uint32_t> above = list_apu_rows_above(s.lists->apu, tracked, head);
        const uint32_t start = above.empty() ? tracked.offset : above.front();
        if (!inside && start != s.start.offset) {
            s.start.offset = start;
            rc = build_rows(s, h, rows, &tracked);
        }
    } else if (rc == 1 && moved && s.view_kind != lv_grep && !(lines_in_source_order(s) && s.source_file)) {
        // The program counter (or tracked address) between the margins: a
        // new position moves the start, a scroll keeps it until the
        // position changes again.
        dis_state& dis = prepared_disassembler(s);
        const uint32_t start =
            list_place_address(dis, memory_of(s), rows, s.start.offset, {tracked.offset, tracked.mode}, h,
                               s.head_percent, s.bottom_percent, second_family_at(s, tracked));
        s.placed = tracked.offset;
        s.placed_rows = h;
        s.placed_valid = true;
        if (start != s.start.offset) {
            s.start.offset = start;
            rc = build_rows(s, hll_target_order(s) ? std::min(4 * h, list_back_table) : h, rows, &tracked);
        }
    }
    if (rc != 1) {
        // The rows stay as they were; the message line shows the error.
        emu_show_error_message(d, w);
        win_release_cursor(w);
        return 1;
    }
    if (s.view_kind == lv_mix && !(lines_in_source_order(s) && s.source_file)) interleave_source(s, rows, h);
    if (hll_target_order(s)) {
        // Target order: the lines of the code's records, without the code.
        interleave_source(s, rows, int(rows.size()) * 2 + 1);
        rows.erase(std::remove_if(rows.begin(), rows.end(), [](const list_text_row& r) { return !is_source_row(r); }),
                   rows.end());
        if (int(rows.size()) > h) rows.resize(size_t(h));
    }
    s.rows = std::move(rows);
    s.seen_breakpoints = d.bp.change_counter;
    s.seen_pc = shown_pc(s).offset;
    s.seen_ring = step_trace_stamp(*s.lists);
    w->content_height = h;
    w->view.scroll_line = 0;
    draw_header(w, s);
    const address_value pc = shown_pc(s);
    const symdb_source_file* pc_file = nullptr;
    int pc_line = 0;
    const bool pc_source = s.view_kind == lv_hll && source_position(s, pc, &pc_file, &pc_line);
    s.pc_row = -1;
    for (int y = 0; y < h; ++y) {
        const list_text_row* r = y < int(s.rows.size()) ? &s.rows[size_t(y)] : nullptr;
        if (r && s.pc_row < 0) {
            if (is_source_row(*r)) {
                if (pc_source && r->row.file == pc_file && r->row.line_number == pc_line) s.pc_row = y;
            } else if (pc.offset >= r->row.address &&
                       pc.offset - r->row.address < uint32_t(std::max(r->row.length, 1))) {
                s.pc_row = y;
            }
        }
        draw_row(w, s, y, r);
    }
    update_source_bar(w, s, h);
    window_record* was = windows().current;
    windows().current = w;
    if (s.pc_row >= 0) win_set_line_marker(-1, -1, s.pc_row, 1, 1);
    else win_clear_line_marker();
    windows().current = was;
    return 1;
}

namespace {

// The target-order mixed view moved by `lines` source lines: from line
// record to line record of the start's file in line order; false when no
// record holds the start or none lies that way.
bool source_line_jump(list_window_state& s, int lines) {
    if (!s.symbols) return false;
    uint32_t at = s.start.offset;
    int moved = 0;
    for (; lines != 0; lines += lines > 0 ? -1 : 1) {
        if (!address_of_adjacent_line(*s.symbols, at, s.start.mode, lines > 0 ? 0 : 1)) break;
        ++moved;
    }
    if (!moved) return false;
    s.start.offset = at;
    return true;
}

}  // namespace

int list_scroll(window_record* w) {
    list_window_state* sp = list_state_of(w);
    if (!sp) return win_scroll_by(w);
    list_window_state& s = *sp;
    const int32_t dy = w->scroll_dy;
    w->scroll_dy = 0;
    const int h = visible_rows(w);
    // The thumb of a window over a source file moves by the file's lines.
    if (w->scroll_thumb >= 0 && w->own_vbar) return thumb_scroll(w, s, w->scroll_thumb, h);
    const uint32_t before = s.start.offset;
    if ((lines_in_source_order(s) && s.source_file) || s.view_kind == lv_grep) {
        // The source view moves by lines, the grep window by hits.
        const int first = s.first_line;
        const int lowest = s.view_kind == lv_grep ? 0 : 1;
        if (dy > -0x10000 && dy < 0x10000) s.first_line = std::max(lowest, s.first_line + int(dy));
        if (s.first_line == first) return 1;
        w->update_flags |= wu_redraw;
        w->active = 1;
        return 2;
    }
    if (s.view_kind == lv_mix && !lines_in_source_order(s) && (dy > h || dy < -h) && dy > -0x10000 && dy < 0x10000 &&
        source_line_jump(s, int(dy))) {
        // A jump larger than the window moves by source lines.
    } else if (dy > 0 && dy < 0x10000 && !s.rows.empty()) {
        // Down: the start becomes the address of the row dy rows below
        // (at most a page), or the address after the last row.
        const list_text_row& last = s.rows.back();
        if (dy >= int(s.rows.size())) s.start.offset = last.row.address + uint32_t(std::max(last.row.length, 1));
        else s.start.offset = s.rows[size_t(std::min(int(dy), h))].row.address;
    } else if (dy < 0 && dy > -0x10000 && s.apu) {
        // Up in the unit's code: the backward search through its decoder.
        const std::vector<uint32_t> above = list_apu_rows_above(s.lists->apu, s.start, std::min(int(-dy), h));
        s.start.offset = above.empty() ? 0 : above.front();
    } else if (dy < 0 && dy > -0x10000) {
        // Up: the backward search gives the rows above the first one.
        const int count = std::min(int(-dy), h);
        dis_state& dis = prepared_disassembler(s);
        const std::vector<uint32_t> above = list_rows_above(dis, memory_of(s), {s.start.offset, s.start.mode}, count,
                                                            /*lower_limit=*/0, second_family_at(s, s.start));
        s.start.offset = above.empty() ? 0 : above.front();
    }
    if (s.start.offset != before) {
        w->update_flags |= wu_redraw;
        w->active = 1;
        return 2;
    }
    return 1;
}

void list_prepare(window_record* w) {
    list_window_state* sp = list_state_of(w);
    if (!sp) return;
    // The rows follow the target: redrawn when the screen has time.
    w->update_flags |= wu_live;
    list_window_state& s = *sp;
    debugger_state& d = *s.debugger;
    const address_value pc = program_counter(d);
    // A stepping command left a new position: the ring takes it.
    dis_push_recent_pc(s.lists->setup.ring, pc.offset, pc.mode, d.runs.debug_mode);
    // A search that has more to do goes on at every pass.
    if (s.view_kind == lv_grep && s.grep_state != lg_idle) w->update_flags |= wu_redraw;
    if (d.bp.change_counter != s.seen_breakpoints || shown_pc(s).offset != s.seen_pc ||
        step_trace_stamp(*s.lists) != s.seen_ring)
        w->update_flags |= wu_redraw;
    // A unit's list that tracks: a new tracking address moves it.
    address_value tracked{};
    if (s.apu && s.update_mode != lu_follow_pc && placed_address(s, tracked) &&
        (!s.placed_valid || tracked.offset != s.placed))
        w->update_flags |= wu_redraw;
}

namespace {

// The row under the mouse, or null.
const list_text_row* row_at_mouse(window_record* w, list_window_state& s) {
    const window_ops_state& m = mouse();
    const int line = m.line - w->view.fixed_lines_shown;
    if (line < 0 || line >= int(s.rows.size())) return nullptr;
    return &s.rows[size_t(line)];
}

void select_row(window_record* w, list_window_state& s, const list_text_row& r) {
    s.selected = at_offset(s.start, r.row.address);
    s.selection_kind = r.row.file ? ls_source : ls_code;
    // A source line without code has no address to act on.
    if (r.row.file && !r.row.line) s.selection_kind = ls_none;
    const int line = int(&r - s.rows.data());
    s.selected_row = line;
    s.selected_text.clear();
    win_set_cursor(w, 0, -1, line);
    w->update_flags |= wu_redraw;
}

void take_probe_address(list_window_state& s, const hll_state& h) {
    const var_selection& v = h.selection;
    s.variable_address_known = v.address_known;
    s.variable_address = at_offset(s.start, v.address);
    s.variable_address.mode = v.address_class;
}

// The expression under the mouse in a source row: selected (kind 3) and
// marked. False when the mouse is on none.
bool select_expression(window_record* w, list_window_state& s, const list_text_row& r) {
    const int column = mouse().column - w->view.fixed_cols_shown + w->view.scroll_col;
    if (r.text.empty() || column < 0 || column >= int(r.text.size())) return false;
    std::vector<hll_line_cell> cells;
    cells.reserve(r.text.size());
    for (char c : r.text) cells.push_back(hll_line_cell_of(c));
    int first = 0, last = 0;
    if (!hll_find_expression_in_line(cells, column, int(cells.size()) - 1, &first, &last)) return false;
    s.selection_kind = ls_variable;
    s.selected_text = r.text.substr(size_t(first), size_t(last - first + 1));
    s.selected_first = first;
    s.selected_last = last;
    win_set_cursor(w, first, last, s.selected_row);
    // Where the expression's object lives (the status line shows it): a
    // probe that shows nothing.
    s.variable_address_known = false;
    if (hll_state* h = s.lists->hll) {
        var_selection_reset(*h);
        h->selection.text = s.selected_text;
        hll_evaluate_expression(*h, var_probe_output{});
        take_probe_address(s, *h);
    }
    return true;
}

std::string address_text(debugger_state& d, const address_value& a) {
    char text[address_text_max + 2];
    format_address(d.addresses, text, a);
    return text;
}

bool context_tracking(list_window_state& s) { return s.debugger->memory.services.cts_active(*s.debugger); }

// The bytes of the instruction at an address, read from the word boundary
// below it: code() gives the readable bytes from the address on.
struct instruction_bytes {
    static constexpr int read_length = 20;
    uint8_t data[read_length + 4] = {};
    int skip = 0, avail = 0;
    std::span<const uint8_t> code() const { return {data + skip, size_t(avail)}; }
};

// False when the read failed as a whole.
bool read_instruction(list_window_state& s, const address_value& at, instruction_bytes& out) {
    uint8_t status[instruction_bytes::read_length + 4] = {};
    const uint32_t base = at.offset & ~3u;
    if (read_for_rows(&s, {base, at.mode}, instruction_bytes::read_length, out.data, status) != 1) return false;
    out.skip = int(at.offset - base);
    out.avail = 0;
    while (out.skip + out.avail < instruction_bytes::read_length && status[out.skip + out.avail]) ++out.avail;
    return true;
}

// A double click in the marker cells of the breakpoint provider: the
// kind of the clicked column at the row's address. False when the mouse
// is not over those cells.
bool marker_toggle(window_record* w, list_window_state& s, const address_value& a) {
    const window_ops_state& m = mouse();
    if (s.marks != &bp_mark_column || m.window != w || m.column < 0 || m.column >= mark_cell_width) return false;
    window_address at;
    at.present = true;
    at.start = at.end = a;
    const std::string command = marker_column_breakpoint_toggle_at(*s.debugger, at, m.column);
    if (!command.empty()) cmd_execute_in_window_device(command.c_str());
    return true;
}

// The six items as menu records: each runs its item in the window the
// menu opened in.
void popup_item_handler(const cmd_call& call) { list_popup_run(windows().current, int(call.rec.value)); }

constexpr command_record popup_record(int i) {
    return cmd_menu(list_popup_items_labels[i], "", popup_item_handler).param(uint32_t(i));
}

constexpr command_record popup_table[] = {
    cmd_header(),   popup_record(0), popup_record(1), popup_record(2),
    popup_record(3), popup_record(4), popup_record(5), cmd_end(),
};

// The items' state words as the menu shows them: hidden items left out,
// unavailable ones greyed.
uint32_t popup_state(window_record* w, const command_record& r) {
    const list_window_state* s = list_state_of(w);
    if (!s || r.value >= uint32_t(lp_count)) return lm_left_out;
    const uint8_t st = s->popup_state[r.value];
    return (st & popup_hidden ? uint32_t(lm_left_out) : 0u) | (st & popup_unavailable ? uint32_t(lm_greyed) : 0u);
}

// The tool bars: stepping commands by the debugger's mode, and the find
// field.
constexpr command_record bar(const char* command, const char* label) { return menu_command(label, command); }

constexpr command_record normal_bar[] = {
    cmd_header(),
    bar("S", "[:step]Step"),   bar("S.O", "[:stepover]Over"), bar("G.N", "[:gonext]Next"),
    bar("G.R", "[:goreturn]Return"), bar("G.U", "[:goup]Up"), bar("G", "[:go]Go"),
    bar("B", "[:brk]Break"),   bar("M", "[:mode]Mode"),       cmd_prompt("Find:"),
    cmd_end(),
};
constexpr command_record cts_bar[] = {
    cmd_header(),
    bar("S", "[:stepc]Step"),          bar("S.O", "[:stepoverc]Over"),        bar("G.N", "[:gonextc]Next"),
    bar("G.R", "[:goreturnc]Return"),  bar("G.U", "[:goupc]Up"),              bar("S.B", "[:stepbackc]Step"),
    bar("S.BO", "[:stepbackoverc]Over"), bar("G.BE", "[:gobackentryc]Entry"), bar("B", "[:brkc]Off"),
    bar("M", "[:mode]Mode"),           cmd_prompt("Find:"),                   cmd_end(),
};
constexpr command_record vm_bar[] = {
    cmd_header(),
    bar("S", "[:stepc]Step"),         bar("S.O", "[:stepoverc]Over"), bar("G.N", "[:gonextc]Next"),
    bar("G.R", "[:goreturnc]Return"), bar("G.U", "[:goupc]Up"),       bar("G", "[:goc]Go"),
    bar("B", "[:brkc]Off"),           bar("M", "[:mode]Mode"),        cmd_prompt("Find:"),
    cmd_end(),
};

// --- the grep window's panel --------------------------------------------------------------

list_window_state* panel_grep() {
    list_window_state* s = list_state_of(windows().current);
    return s && s->view_kind == lv_grep ? s : nullptr;
}

int grep_field(std::string list_window_state::*member, char* text, int capacity, int mode) {
    list_window_state* s = panel_grep();
    if (!s) return 0;
    std::string& field = s->*member;
    if (mode == panel_cb_text) return std::snprintf(text, size_t(capacity) + 1, "%s", field.c_str());
    if (mode == panel_cb_activate) field = text;
    return 0;
}
int grep_text_field(const panel_element*, char* text, int capacity, int mode) {
    return grep_field(&list_window_state::grep_text, text, capacity, mode);
}
int grep_mask_field(const panel_element*, char* text, int capacity, int mode) {
    return grep_field(&list_window_state::grep_mask, text, capacity, mode);
}

int grep_search(const panel_element*, char*, int, int mode) {
    list_window_state* s = panel_grep();
    if (mode == panel_cb_activate && s) list_grep_restart(windows().current, *s);
    return 0;
}

// The switches: bit 0 whole words, bit 1 case-sensitive.
int grep_switch(const panel_element* e, char*, int, int mode) {
    list_window_state* s = panel_grep();
    if (!s) return 0;
    const uint32_t bit = e->value == lge_case ? lg_case : lg_word;
    if (mode == panel_cb_state) return (s->grep_flags & bit) ? 1 : 0;
    if (mode == panel_cb_activate) s->grep_flags ^= bit;
    return 0;
}

// Element kinds of the panel language used here.
enum : int32_t { gpk_label = 0, gpk_check_cb = 8, gpk_button = 9, gpk_edit = 10 };
constexpr uint16_t grep_panel_mode = 1;

}  // namespace

//   mode right bottom left top kind callback value label
const panel_element list_grep_panel[] = {
    {grep_panel_mode, 30, -1, 0, 0, gpk_edit, grep_text_field, 255, nullptr, nullptr, nullptr, nullptr},
    {grep_panel_mode, 40, -1, 31, 0, gpk_button, grep_search, 0, "Search", nullptr, nullptr, nullptr},
    {grep_panel_mode, 48, -1, 41, 0, gpk_check_cb, grep_switch, lge_word, "Word", nullptr, nullptr, nullptr},
    {grep_panel_mode, 56, -1, 49, 0, gpk_check_cb, grep_switch, lge_case, "Case", nullptr, nullptr, nullptr},
    {grep_panel_mode, 62, -1, 57, 0, gpk_label, nullptr, 0, "File:", nullptr, nullptr, nullptr},
    {grep_panel_mode, 80, -1, 63, 0, gpk_edit, grep_mask_field, 255, nullptr, nullptr, nullptr, nullptr},
    {},
};

namespace {

// The list's local menu: its six items, then the debugger's address menu.
constexpr local_menu_tables list_menu{
    {popup_table, popup_state},
    {address_menu_table, address_menu_local_state},
    nullptr,
};

// The menu of an expression selection: add it to the watch window or view
// it in a window of its own.
enum list_variable_action : uint32_t { lva_watch = 0, lva_view = 1 };
void variable_item_handler(const cmd_call& call) {
    window_record* w = windows().current;
    list_window_state* s = list_state_of(w);
    if (!s || !list_variable_selection(s->selection_kind) || s->selected_text.empty()) return;
    const char* command = call.rec.value == lva_watch ? "Var.AddWatch " : "Var.View ";
    cmd_execute_in_window_device((command + s->selected_text).c_str());
}
constexpr command_record variable_table[] = {
    cmd_header(),
    cmd_menu_title("Variable"),
    cmd_menu("[:varwatch]&Add to Watch Window", "", variable_item_handler).param(lva_watch),
    cmd_menu("[:var]&View in Window", "", variable_item_handler).param(lva_view),
    cmd_end(),
};
constexpr local_menu_tables list_variable_menu{
    {variable_table, local_menu_declared_state},
    {},
    nullptr,
};

}  // namespace

const command_record* list_tool_bar(list_window_state& s) {
    if (s.view_kind == lv_grep) return nullptr;  // the grep window has its panel
    debugger_state& d = *s.debugger;
    if (d.memory.services.cts_active(d)) return cts_bar;
    if (d.run.vm_mode_active(d)) return vm_bar;
    return normal_bar;
}

void list_grep_restart(window_record* w, list_window_state& s) {
    s.grep_hits.clear();
    s.grep_state = lg_loading;
    s.first_line = 0;
    w->update_flags |= wu_redraw;
}

bool list_find_text(window_record* w, list_window_state& s, const std::string& text) {
    if (text.empty()) return false;
    if (!lines_in_source_order(s) || !s.source_file) {
        // No source text (the assembler and mixed views): the window's own
        // lines, from the cursor on, page by page. A list over the whole
        // address space has no end, so the walk stops after a bounded
        // number of lines.
        window_record* const current = windows().current;
        const bool found = win_find_text(w, text, false, false, list_find_line_budget);
        windows().current = current;
        return found;
    }
    const int n = cached_line_count(s.symbols, s.source_file);
    if (n == 0) return false;
    const std::string needle = folded(text);
    // From the line after the last hit (or after the first line shown),
    // around to the start.
    const int from = s.found_line > 0 ? s.found_line : s.first_line - 1;
    for (int k = 1; k <= n; ++k) {
        const int line = (std::max(from, 0) + k - 1) % n + 1;
        std::string text;
        if (!plain_line(s.symbols, s.source_file, line, text) || folded(text).find(needle) == std::string::npos)
            continue;
        s.found_line = line;
        s.first_line = line;
        w->update_flags |= wu_redraw;
        return true;
    }
    return false;
}

list_click_command list_click_command_text(const std::string& pattern, const std::string& name) {
    list_click_command c;
    if (pattern.empty()) {
        c.text = "Var.View " + name;
        return c;
    }
    const size_t at = pattern.find_first_of("*?");
    if (at == std::string::npos) {
        c.text = pattern + (pattern.back() == ' ' ? "" : " ") + name;
    } else if (pattern[at] == '*') {
        // The template ends at the '*'.
        c.text = pattern.substr(0, at) + name;
    } else {
        c.edit = true;
        c.text = pattern.substr(0, at) + name + pattern.substr(at + 1);
        c.cursor = int(at + name.size());
    }
    return c;
}

void list_variable_double_click(const std::string& pattern, const std::string& name) {
    const list_click_command c = list_click_command_text(pattern, name);
    if (c.edit) win_execute_command("", c.text.c_str(), c.cursor);
    else cmd_execute_in_window_device(c.text.c_str());
}

void list_breakpoint_toggle(debugger_state& d, const address_value& a) {
    window_address at;
    at.present = true;
    at.start = at.end = a;
    const std::string command = list_breakpoint_toggle_command_at(d, at, ltm_enable);
    if (!command.empty()) cmd_execute_in_window_device(command.c_str());
}

void list_popup_prepare(list_window_state& s, const address_value& at, bool cts) {
    s.popup_address = at;
    s.popup_has_target = false;
    for (uint8_t& st : s.popup_state) st = popup_unavailable;
    // Context tracking shows the back-stepping item and the first "Go Till
    // There"; otherwise the second one.
    s.popup_state[lp_go_back_till] |= cts ? 0 : popup_hidden;
    s.popup_state[lp_go_till_cts] |= cts ? 0 : popup_hidden;
    s.popup_state[lp_go_till] |= cts ? popup_hidden : 0;
    const bool second = second_family_at(s, at);
    instruction_bytes bytes;
    if (!read_instruction(s, at, bytes) || bytes.avail == 0) return;
    dis_state& dis = prepared_disassembler(s);
    char plain[64], symbolic[64];
    int length = 0;
    const std::span<const uint8_t> code = bytes.code();
    if (second)
        vm_decode_instruction(dis, {at.offset, at.mode | dis_class_second_family}, code, plain, symbolic, &length, 30,
                              dis_flag_analysis);
    else
        dis_decode_instruction(dis, {at.offset, at.mode}, code, plain, symbolic, &length, 30, dis_flag_analysis);
    if (!second && !cts) {
        s.popup_state[lp_assemble] &= uint8_t(~popup_unavailable);
        s.popup_state[lp_modify] &= uint8_t(~popup_unavailable);
    }
    if ((dis.result.flow & (pfl_direct | pfl_direct_cond | dis_flow_direct_other)) && dis.result.has_target) {
        s.popup_has_target = true;
        s.popup_target = at;
        s.popup_target.offset = dis.result.target.offset;
        for (int i : {lp_go_back_till, lp_go_till_cts, lp_go_till, lp_list_there})
            s.popup_state[i] &= uint8_t(~popup_unavailable);
    }
}

std::string list_popup_command(list_window_state& s, int index) {
    if (index < 0 || index >= lp_count || (s.popup_state[index] & (popup_unavailable | popup_hidden))) return {};
    debugger_state& d = *s.debugger;
    switch (index) {
        case lp_go_back_till: return "Go.Back " + address_text(d, s.popup_target) + " /p";
        case lp_go_till_cts:
        case lp_go_till: return "Go " + address_text(d, s.popup_target) + " /p";
        case lp_list_there: return "Data.List " + address_text(d, s.popup_target);
        case lp_assemble: return address_text(d, s.popup_address) + " ";
        case lp_modify: {
            std::string t = address_text(d, s.popup_address) + " ";
            const address_value a = s.popup_address;
            instruction_bytes bytes;
            if (!read_instruction(s, a, bytes)) return t;
            dis_state& dis = prepared_disassembler(s);
            char plain[200], symbolic[200];
            int length = 0;
            dis_decode_instruction(dis, {a.offset, a.mode}, bytes.code(), plain, symbolic, &length, 150, 0);
            std::string insn = plain;
            // One blank between the mnemonic and its operands, as typed.
            const size_t end = insn.find(' ');
            if (end != std::string::npos) {
                const size_t ops = insn.find_first_not_of(' ', end);
                insn = insn.substr(0, end) + (ops == std::string::npos ? "" : " " + insn.substr(ops));
            }
            return t + insn;
        }
        default: return {};
    }
}

void list_popup_run(window_record* w, int index) {
    list_window_state* sp = list_state_of(w);
    if (!sp) return;
    // The items' states as the menu showed them.
    list_popup_prepare(*sp, sp->popup_address, context_tracking(*sp));
    const std::string text = list_popup_command(*sp, index);
    if (text.empty()) return;
    window_record* was = windows().current;
    windows().current = w;
    if (index == lp_assemble || index == lp_modify)
        win_execute_command("D.A ", text.c_str(), -1);
    else
        cmd_execute_in_window_device(text.c_str());
    if (windows().current == w) windows().current = was;
}

namespace {

// The events an APU list takes in its own way: the unit's menu, its
// breakpoint column and code click, its tracked address. -1 for the
// others (handled as in every list).
int apu_event(window_record* w, list_window_state& s, int code) {
    const list_apu_services& apu = s.lists->apu;
    switch (code) {
        case le_popup: {
            w->local_menu = apu.menu ? apu.menu : &list_menu;
            const address_value at = s.popup_address.mode || s.popup_address.offset ? s.popup_address : s.selected;
            if (s.selection_kind != ls_none || s.popup_address.mode || s.popup_address.offset) apu.track(at);
            return 1;
        }
        case le_click:
        case le_right_click: {
            s.selection_kind = ls_none;
            const window_ops_state& m = mouse();
            s.marker_selected = m.window == w && m.column >= 0 && m.column < mark_cell_width;
            const list_text_row* r = row_at_mouse(w, s);
            if (!r) return 1;
            select_row(w, s, *r);
            s.popup_address = s.selected;
            apu.track(s.selected);
            return 1;
        }
        case le_double_click: {
            const list_text_row* r = row_at_mouse(w, s);
            if (!r) return 1;
            select_row(w, s, *r);
            apu.track(s.selected);
            const window_ops_state& m = mouse();
            // In the breakpoint column a toggle, on the code the click
            // command (go till there, or break there while running).
            if (m.window == w && m.column >= 0 && m.column < mark_cell_width) apu.toggle_breakpoint(s.selected);
            else apu.code_click(s.selected);
            return 1;
        }
        case le_mark_click:
        case le_mark_toggle: {
            const list_text_row* r = row_at_mouse(w, s);
            if (r) apu.toggle_breakpoint(at_offset(s.start, r->row.address));
            return 1;
        }
        case le_toggle_breakpoint:
            if (s.selection_kind != ls_none) apu.toggle_breakpoint(s.selected);
            return 1;
        case le_track:
            if (s.selection_kind != ls_none) apu.track(s.selected);
            return 1;
        // The main core's actions have no meaning on the unit's code.
        case le_hover:
        case le_go_till:
        case le_breakpoint_dialog:
        case le_tracking_notice:
            return 1;
        default: return -1;
    }
}

}  // namespace

int list_event(window_record* w, int code) {
    list_window_state* sp = list_state_of(w);
    if (!sp) return 0;
    list_window_state& s = *sp;
    debugger_state& d = *s.debugger;
    if (code >= list_popup_action_base && code < list_popup_action_base + lp_count) {
        list_popup_run(w, code - list_popup_action_base);
        return 1;
    }
    const int previous = s.last_event;
    s.last_event = code;
    if (s.apu) {
        if (const int rc = apu_event(w, s, code); rc >= 0) return rc;
    }
    // The grep panel's elements come as choice items that do not follow a
    // click.
    if (s.view_kind == lv_grep && (code == hook_choice_keys || (code == hook_choice && previous != le_click)) &&
        panel_on_event(w, code))
        return 1;
    switch (code) {
        case le_hover: {
            // Over an expression: its value in a field over it; a function
            // or a code symbol moves the selection on.
            if (list_variable_selection(s.selection_kind) && s.lists->hll) {
                hll_state& h = *s.lists->hll;
                var_selection_reset(h);
                h.selection.text = s.selected_text;
                char value[var_probe_text_size] = {};
                var_probe_output out;
                out.text = value;
                const int probe = hll_evaluate_expression(h, out);
                take_probe_address(s, h);
                if (probe == var_probe_function) s.selection_kind = ls_variable_function;
                else if (probe == var_probe_code) s.selection_kind = ls_variable_code;
                else s.selection_kind = ls_variable;
                if (probe != var_probe_value || !value[0]) return 1;
                const std::string text = value;
                // The field belongs to the window's update.
                win_begin_update(w);
                win_edit_begin(w, text, 0, s.selected_first, s.selected_row,
                               s.selected_first + std::max(int(text.size()), 1) - 1, s.selected_row);
                return 1;
            }
            // Over a selected source row: the name of the source file of
            // the program counter, in a field over the row.
            if (s.selection_kind != ls_source || s.selected_row < 0) return 0;
            const symdb_source_file* file = nullptr;
            int line = 0;
            if (!source_position(s, program_counter(d), &file, &line)) return 0;
            const std::string name = path_of(file);
            win_begin_update(w);
            win_edit_begin(w, name, 0, 0, s.selected_row, std::max(int(name.size()), 1) - 1, s.selected_row);
            return 1;
        }
        case le_popup: {
            // An expression: the variable menu; a row: the code menu.
            if (list_variable_selection(s.selection_kind)) {
                w->local_menu = &list_variable_menu;
                return 1;
            }
            w->local_menu = &list_menu;
            const address_value at = s.popup_address.mode || s.popup_address.offset ? s.popup_address : s.selected;
            list_popup_prepare(s, at, context_tracking(s));
            // The debugger's address menu follows the six items.
            build_address_menu(d, d.address_menu);
            return 1;
        }
        case le_click:
        case le_right_click: {
            s.selection_kind = ls_none;
            const window_ops_state& m = mouse();
            s.marker_selected = m.window == w && m.column >= 0 && m.column < mark_cell_width;
            const list_text_row* r = row_at_mouse(w, s);
            if (r) select_row(w, s, *r);
            if (r) s.popup_address = s.selected;
            // On a source row the expression under the mouse, marked.
            if (r && is_source_row(*r)) select_expression(w, s, *r);
            return 1;
        }
        case le_right_down: {
            if (const list_text_row* r = row_at_mouse(w, s)) s.popup_address = at_offset(s.start, r->row.address);
            return 1;
        }
        case le_double_click: {
            const list_text_row* r = row_at_mouse(w, s);
            if (!r) return 1;
            select_row(w, s, *r);
            if (s.view_kind == lv_grep) {
                // A hit opens a list at its code.
                if (s.selection_kind != ls_none)
                    cmd_execute_in_window_device(("Data.List " + address_text(d, s.selected)).c_str());
                return 1;
            }
            if (is_source_row(*r) && select_expression(w, s, *r)) {
                // A variable: the click command of SETUP.LISTCLICK with the
                // name in it, else its view.
                list_variable_double_click(d.setup.click_command, s.selected_text);
                return 1;
            }
            if (s.selection_kind == ls_none) return 1;
            // In the breakpoint marks the column chooses the kind.
            if (marker_toggle(w, s, s.selected)) return 1;
            list_breakpoint_toggle(d, s.selected);
            return 1;
        }
        case le_mark_click:
        case le_mark_toggle: {
            const list_text_row* r = row_at_mouse(w, s);
            if (!r || s.marks != &bp_mark_column) return 1;
            const address_value a = at_offset(s.start, r->row.address);
            if (!marker_toggle(w, s, a)) list_breakpoint_toggle(d, a);
            return 1;
        }
        case le_toggle_breakpoint:
            if (s.selection_kind != ls_none) list_breakpoint_toggle(d, s.selected);
            return 1;
        case le_go_till:
            if (s.selection_kind != ls_none)
                cmd_execute_in_window_device(("Go " + address_text(d, s.selected)).c_str());
            return 1;
        case le_breakpoint_dialog:
            if (s.selection_kind != ls_none)
                cmd_execute_in_window_device(("Break.Set " + address_text(d, s.selected) + " /DIALOG").c_str());
            return 1;
        case le_track:
            if (s.selection_kind != ls_none) {
                remember_track_address(d.addresses, s.selected);
                remember_last_address(d.addresses, s.selected);
            }
            return 1;
        case le_tracking_notice: {
            // Another window's tracking address: jump there and follow it.
            const std::string& text = windows().event_text;
            address_value a = d.addresses.track_program;
            if (!(text.size() >= 3 && text[0] == ':' && (text[1] == 'A' || text[2] == 'A'))) {
                if (!parse_argument_from_text(d, text.c_str(), tm_address | arg_program_space)) return 1;
                a = par_result().value.adr;
            }
            s.start = a;
            s.has_end = false;
            s.update_mode = lu_track_common;
            s.placed_valid = false;
            remember_track_address(d.addresses, a);
            w->update_flags |= wu_redraw;
            return 1;
        }
        case le_grep_search:
            if (s.view_kind != lv_grep) return 0;
            list_grep_restart(w, s);
            return 1;
        case le_drag_text:
            // The variable's name, else the address of the selected row.
            if (list_variable_selection(s.selection_kind)) windows().event_text = s.selected_text;
            else if (s.selection_kind != ls_none) windows().event_text = ":A:";
            return 1;
        case hook_field_text:
            // The tool bar's find field; without a source text the window
            // service has it.
            return list_find_text(w, s, windows().event_text) ? 1 : 0;
        default: return 0;
    }
}

void list_status_line(window_record* w) {
    list_window_state* sp = list_state_of(w);
    if (!sp || sp->selection_kind == ls_none) return;
    list_window_state& s = *sp;
    if (s.apu) {
        // The unit's address as it writes it, and its symbol.
        out_cstring(s.lists->apu.status_text(s.selected).c_str());
        return;
    }
    if (list_variable_selection(s.selection_kind) && s.variable_address_known) {
        // The expression's object: the nearest symbol with its scope path.
        print_address_column(s.debugger->addresses, s.variable_address);
        out_cstring("  ");
        if (s.symbols) print_address_symbolic(*s.symbols, s.variable_address.offset, s.variable_address.mode, 60);
        return;
    }
    if (s.marker_selected && !list_variable_selection(s.selection_kind)) {
        // The marker column's line: "F:" and the provider's marks there.
        const int row = s.selected_row;
        const int length = row >= 0 && row < int(s.rows.size()) ? std::max(s.rows[size_t(row)].row.length, 1) : 1;
        char cell[mark_cell_width + 1] = {};
        marker_cell(s, s.selected, uint32_t(length), cell);
        out_cstring("F:");
        out_text(cell, mark_cell_width);
        out_cstring("  ");
    }
    print_address_column(s.debugger->addresses, s.selected);
    out_cstring("  ");
    if (s.symbols) print_address_in_function(*s.symbols, s.selected.offset, s.selected.mode, 60);
}

namespace {

void close_list(window_record* w) {
    list_window_state** slot = static_cast<list_window_state**>(w->priv);
    list_window_state* s = *slot;
    *slot = nullptr;
    if (!s) return;
    auto& owned = s->lists->windows;
    for (auto it = owned.begin(); it != owned.end(); ++it)
        if (it->get() == s) {
            owned.erase(it);
            break;
        }
}

}  // namespace

window_record* list_window_open(code_lists& l, debugger_state& d, symdb_state& st, const list_open_request& r) {
    interp_state& ip = interp();
    skip_blanks();
    list_open_options o;
    if (r.view_kind == lv_grep) {
        // The search text, then an optional file-name mask, then /Word and
        // /Case.
        if (parse_argument(d, tm_string | arg_slash_ends) & tm_string) o.grep_text = par_result().value.s;
        // The mask offers its own prompt.
        parse_push(grep_mask_prompt);
        if (parse_argument(d, tm_string | tm_empty | arg_slash_ends | arg_text_mode) & tm_string)
            o.grep_mask = par_result().value.s;
        parse_push(grep_options_prompt);
        while (cur() == '/' && ip.buffer[ip.scan + 1] != '/') {
            ++ip.scan;
            skip_blanks();
            args_need_keyword(grep_option_table);
            o.grep_flags |= cmd_last_match()->value == lo_word ? lg_word : lg_case;
            skip_blanks();
        }
        if (args_end() == exec_preview) return nullptr;
        return list_window_create(l, d, &st, r, o);
    }
    if (r.apu) o.marks = &apu_mark_column;
    // The unit's addresses count in its addressing units; a plain number
    // is an address of its program class.
    const uint32_t type = parse_argument(d, tm_address | tm_addressrange | tm_empty | arg_slash_ends |
                                                (r.apu ? uint32_t(tm_hex) : uint32_t(arg_program_space)));
    expr_value value = par_result().value;
    while (cur() == '/' && ip.buffer[ip.scan + 1] != '/') {
        ++ip.scan;
        skip_blanks();
        args_need_keyword(list_option_table);
        const uint32_t v = cmd_last_match()->value;
        if (v == lo_track) o.track = true;
        else if (v == lo_torder) o.order = 0;
        else if (v == lo_sorder) o.order = 1;
        else o.marks = provider_of(v);
        skip_blanks();
    }
    if (args_end() == exec_preview) return nullptr;
    // The APU windows read and decode through the unit: without one the
    // command ends with its error.
    if (r.apu) {
        if (const int rc = l.apu.present(); rc != 1) emu_raise_error(d, rc);
        if (type != tm_empty) {
            address_value start = type == tm_addressrange ? value.adrr.elemente[0] : value.adr;
            if (type == tm_hex) {
                start = address_value{};
                start.kind = adr_kind_std;
                start.offset = uint32_t(value.i);
            }
            if (!(start.mode & ~acc_runtime)) start.mode |= list_apu_default_class;
            const uint32_t unit = uint32_t(std::max(l.apu.class_unit_size(start.mode), 1));
            o.has_start = true;
            o.start = start;
            o.start.offset = start.offset * unit;
            if (type == tm_addressrange && value.adrr.elnumber >= 2) {
                o.has_end = true;
                o.end = start;
                o.end.offset = (value.adrr.elemente[1].offset + 1) * unit - 1;
            }
        }
        return list_window_create(l, d, &st, r, o);
    }
    if (type == tm_address) {
        o.has_start = true;
        o.start = value.adr;
    } else if (type == tm_addressrange) {
        o.has_start = true;
        o.start = value.adrr.elemente[0];
        if (value.adrr.elnumber >= 2) {
            o.has_end = true;
            o.end = value.adrr.elemente[1];
        }
    }
    return list_window_create(l, d, &st, r, o);
}

window_record* list_window_create(code_lists& l, debugger_state& d, symdb_state* st, const list_open_request& r,
                                  const list_open_options& o) {
    auto state = std::make_shared<list_window_state>();
    list_window_state& s = *state;
    s.lists = &l;
    s.debugger = &d;
    s.symbols = st;
    s.view_kind = r.view_kind;
    s.family = r.family;
    s.apu = r.apu;
    s.source_order_option = o.order;
    s.source_order = o.order >= 0 ? o.order : (r.view_kind == lv_hll ? 1 : 0);
    s.marks = o.marks ? o.marks : &bp_mark_column;
    s.columns = list_columns_from(l.setup.setup);
    s.settings = dis_settings_save(l.setup.setup);
    s.head_percent = o.track ? 50 : l.setup.setup.field[dsf_head];
    s.bottom_percent = o.track ? 50 : l.setup.setup.field[dsf_bottom];
    if (r.view_kind == lv_grep) {
        s.grep_text = o.grep_text;
        s.grep_mask = o.grep_mask;
        s.grep_flags = o.grep_flags;
        s.grep_state = lg_loading;
        s.update_mode = lu_fixed;
    } else if (o.has_start) {
        s.start = o.start;
        s.has_end = o.has_end;
        s.end = o.end.offset;
        if (!r.apu)
            resolve_program_class(s.start, d.registers.words[regw::program_class], d.registers.words[regw::data_class]);
        s.update_mode = o.track ? lu_track_given : lu_fixed;
        s.track_given = s.start;
    } else {
        // The program counter, or Java's while Java debugging is active.
        address_value java_pc{};
        if (r.apu) s.start = l.apu.pc();
        else s.start = l.java.pc(&java_pc) ? java_pc : program_counter(d);
        s.update_mode = o.track ? lu_track_common : lu_follow_pc;
    }

    const int fixed = mark_cell_width + 1 + d.addresses.column_width + 1;
    const uint32_t panel = r.view_kind == lv_grep ? uint32_t(wo_panel) : 0u;
    window_record* w = win_open(wo_text8 | wo_reuse | panel, fixed, 1, 0, 1, sizeof(list_window_state*));
    if (!w) return nullptr;
    // The lists' state owns the window's state: it outlives a window system
    // reset that frees records without closing them.
    l.windows.push_back(state);
    *static_cast<list_window_state**>(w->priv) = state.get();
    w->on_draw = list_draw;
    w->on_scroll = list_scroll;
    w->on_prepare = list_prepare;
    w->on_window_event = list_event;
    w->local_menu = &list_menu;
    w->on_close = close_list;
    w->on_status_text = list_status_line;
    if (r.view_kind == lv_grep) {
        // The search's dialog panel above the hits.
        w->view.panel_list = list_grep_panel;
        w->view.panel_mode = 1;
        w->panel_header_height = int16_t(panel_measure_height(w));
    }
    list_draw(w);
    win_output_done();
    return w;
}

}  // namespace ksx
