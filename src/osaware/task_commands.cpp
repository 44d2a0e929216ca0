// The TASK commands and their windows.
#include "osaware/task_commands.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "core/timing.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "files/file_layer.h"
#include "osaware/orti.h"
#include "osaware/task_model.h"
#include "osaware/taskdef.h"
#include "screen/win_output.h"
#include "screen/window.h"

namespace ksx {

namespace {

constexpr window_cell attr_plain = 0x0000;
constexpr window_cell attr_header = 0x0100;
// The key by which find_stack_view recognises the stack window. The ADD, ReMove, RESet, pattern
// and direction commands reach the open window's rows through it, and its view pointer is cast to
// stack_view on the strength of this key alone.
constexpr int32_t stack_window_key = 0x7A5C0001;
// Splits the parameter of a file-defined command: with the top bit set, the lower 31 bits are the
// index of an ORTI type item; with it clear, the value is an index into t.def.commands.
// task_other_table writes it and task_file_command takes it apart.
constexpr uint32_t orti_command_flag = 0x80000000u;
// Size of the read buffer in coverage_search, so also the upper bound of one target read there.
constexpr uint32_t coverage_chunk = 256;
// Limit for the coverage search within one redraw. It is tested between rows, so the search of a
// single long stack can run past it.
constexpr uint32_t coverage_time_ms = 100;

const char separator = '\x10';

// Cuts and fills, so a column keeps its width whatever the text; the later columns of a line
// depend on that.
std::string pad(std::string s, int w) {
    if (int(s.size()) > w) s.resize(size_t(w));
    s.append(size_t(w - int(s.size())), ' ');
    return s;
}
// Right-aligns in w characters. A text that is too long loses its end, not its beginning.
std::string right(std::string s, int w) {
    if (int(s.size()) > w) s.resize(size_t(w));
    return std::string(size_t(w - int(s.size())), ' ') + s;
}

// --- windows whose lines come from a function ------------------------------------------

// The window's private area holds one pointer to its heap object.
template <class T>
T* view_of(window_record* w) {
    return w->priv ? *static_cast<T**>(w->priv) : nullptr;
}

// Deletes the view and clears the stored pointer, so a draw call that still arrives gets null from
// view_of and returns without touching freed memory.
template <class T>
void close_view(window_record* w) {
    delete view_of<T>(w);
    if (w->priv) *static_cast<T**>(w->priv) = nullptr;
}

// Takes ownership of the view: it is deleted here when no window can be opened, otherwise by
// close_view. A key of 0 opens an ordinary window. The pointer must be stored before the first
// draw, because the draw functions fetch their view from the private area.
template <class T>
window_record* open_view(T* view, int (*draw)(window_record*), int32_t key = 0) {
    window_record* w = key ? win_open_keyed(wo_text8, 0, 1, 0, 1, sizeof(T*), key)
                           : win_open(wo_text8, 0, 1, 0, 1, sizeof(T*));
    if (!w) {
        delete view;
        return nullptr;
    }
    *static_cast<T**>(w->priv) = view;
    w->on_draw = draw;
    w->on_close = close_view<T>;
    w->update_flags |= wu_live;
    draw(w);
    win_output_done();
    return w;
}

// State behind the list windows that share lines_draw; kind decides which of the other fields
// count. Kind 2 uses param as the item index of the ORTI type, kind 3 the presentation, kind 4 the
// side lines.
struct lines_view {
    task_state* t;
    int kind;        // 0 names, 1 interpreter trace, 2 ORTI type, 3 file window, 4 side list
    int param = 0;
    // The configuration generation at opening. Kinds 2 and 3 refer to data of one particular
    // configuration and go blank once t.window_generation has moved on.
    uint32_t generation = 0;
    taskdef_presentation presentation;
    std::vector<uint8_t> area;
    std::vector<std::string> side;  // the side window's lines
};

// Builds the text anew at each draw from the current task state; kind 4 alone shows lines fixed at
// opening. The first line of the result is the header, which is why a blank window still gets one
// empty line.
int lines_draw(window_record* w) {
    lines_view* v = view_of<lines_view>(w);
    if (!v) return 0;
    task_state& t = *v->t;
    std::vector<std::string> lines;
    switch (v->kind) {
    case 0: lines = task_name_lines(t); break;
    case 1: lines = taskdef_trace_lines(t); break;
    case 2: {
        // After another configuration was loaded, param would index an item list that has been
        // replaced, so the window is emptied instead of evaluated.
        if (v->generation != t.window_generation) {
            lines = {""};
            break;
        }
        std::string error;
        // A failed evaluation may still deliver the lines before it; these are drawn and the error
        // is reported as well.
        lines = orti_window_lines(t, v->param, &error);
        if (lines.empty()) lines = {""};
        if (!error.empty()) msg_show_error(error.c_str());
        break;
    }
    case 3: {
        if (v->generation != t.window_generation) {
            lines = {""};
            break;
        }
        const taskdef_presentation& p = v->presentation;
        std::string header;
        for (const std::string& h : p.headers) header += (header.empty() ? "" : "  ") + h;
        // Tells the definition's draw code which lines matter, with a reserve of 64 below the
        // window. With scroll_line 10 and 20 visible rows the range is 9 to 94; a window without
        // visible rows counts as one row.
        taskdef_output out;
        out.first_visible = int(w->view.scroll_line) - 1;
        out.last_visible = int(w->view.scroll_line) + std::max(w->visible_rows(), 1) + 64;
        // The draw works on a fresh copy of the area saved when the command ran, so nothing it may
        // leave there carries over into the next redraw.
        std::vector<uint8_t> area = p.area;
        taskdef_window_draw(t, p, area, out);
        lines.push_back(header);
        for (const std::string& l : out.lines) lines.push_back(l);
        break;
    }
    case 4: lines = v->side; break;
    default: break;
    }
    win_draw_header_list(w, lines, attr_header, attr_plain);
    return 1;
}

// For the kinds that need no more than a number. Kinds 3 and 4 carry a presentation or prepared
// lines, so their callers build the view themselves.
void open_lines(task_state& t, int kind, int param = 0) {
    auto* v = new lines_view{&t, kind, param, t.window_generation, {}, {}, {}};
    open_view(v, lines_draw);
}

// --- the stack window ------------------------------------------------------------------

struct stack_row {
    task_stack_entry e;
    std::string name;  // ORTI STACK objects: the instance's name
};

// The rows keep the coverage found by earlier redraws, so a long list fills up step by step.
// resume is the row at which the last redraw ran out of time.
struct stack_view {
    task_state* t;
    std::vector<stack_row> rows;
    size_t resume = 0;
};

// Null when no stack window is open. The pointer belongs to the window and ends with it, so
// callers fetch it anew for each command.
stack_view* find_stack_view() {
    for (window_record* w : windows().list)
        if (w->key == stack_window_key) return view_of<stack_view>(w);
    return nullptr;
}

// A class of 0 in the entry means that none was set; the default class then applies.
uint32_t stack_class(task_state& t, const task_stack_entry& e) { return e.low_class ? e.low_class : task_default_class(t); }

// The range of one task from its source; false when none knows it.
bool source_range(task_state& t, uint32_t magic, stack_row& row) {
    task_stack_entry& e = row.e;
    // The sources are asked in a fixed order: the definition's list hook, the extension, then
    // ORTI. A loaded hook is final: its answer is taken even if the range is empty.
    if (t.def.loaded && t.def.list_hook) {
        std::vector<uint8_t> area(taskdef_area_size, 0);
        // The hook gets the magic in word 0 of its area and leaves the stack pointer, the high end
        // and the low end in words 1 to 3. A stack pointer of 0 counts as unknown.
        std::memcpy(area.data(), &magic, 4);
        taskdef_run(t, t.def.list_hook, area.data(), area.size());
        uint32_t w[4];
        std::memcpy(w, area.data(), sizeof w);
        e.sp_known = w[1] != 0;
        e.sp = w[1];
        e.high = w[2];
        e.low = w[3];
        return true;
    }
    uint32_t low = 0, high = 0, sp = 0;
    if (t.extension.task_stack(t.extension.context, magic, &low, &high, &sp)) {
        e.low = low;
        e.high = high;
        e.sp = sp;
        e.sp_known = sp != 0;
        return true;
    }
    // With ORTI the magic is itself an item index. Bounds and kind are tested before the item is
    // used, since the number may come straight from the command line.
    if (t.orti.loaded && magic >= uint32_t(orti_first_item) && magic < t.orti.items.size() &&
        t.orti.items[magic].kind == ok_instance) {
        row.name = t.orti.items[magic].name;
        return orti_stack_of(t, int(magic), &e.low, &e.high);
    }
    return false;
}

// Completes a row after its range is known; the magic must be set already, because the space id is
// looked up by it. Classes that came with an explicit range are kept, while a class of 0 is
// replaced.
void finish_row(task_state& t, stack_row& row) {
    task_stack_entry& e = row.e;
    e.used = true;
    uint32_t cls = t.access_class ? t.access_class : task_default_class(t);
    // The space id goes into the lower 16 bits beside the class in the upper ones: an access class
    // of 0x00010000 and space 0x12 give 0x00010012.
    if (t.platform.spaces_in_use(t.platform.context) && t.extension.loaded(t.extension.context))
        cls |= task_space_id(t, e.magic) & 0xffff;
    if (!e.low_class) e.low_class = cls;
    if (!e.high_class) e.high_class = cls;
}

// All tasks from the configured source.
std::vector<stack_row> all_stacks(task_state& t) {
    std::vector<stack_row> rows;
    if (t.def.loaded && t.def.list_hook) {
        // The walk starts with cursor 0. Each run of the hook receives the cursor in word 0 and
        // returns the task's magic there, the stack data in words 1 to 3 and the next cursor in
        // word 4.
        uint32_t cursor = 0;
        // The bound also ends a walk over a list that runs in a circle on the target.
        for (int i = 0; i < task_stack_max; ++i) {
            std::vector<uint8_t> area(taskdef_area_size, 0);
            std::memcpy(area.data(), &cursor, 4);
            taskdef_run(t, t.def.list_hook, area.data(), area.size());
            uint32_t w[5];
            std::memcpy(w, area.data(), sizeof w);
            // This magic marks the end of the list; no row is made for it.
            if (w[0] == t.other_magic) break;
            stack_row row;
            row.e.magic = w[0];
            row.e.sp_known = w[1] != 0;
            row.e.sp = w[1];
            row.e.high = w[2];
            row.e.low = w[3];
            finish_row(t, row);
            rows.push_back(row);
            // A zero cursor would start the walk again.
            if (w[4] == 0 || w[4] == cursor) break;
            cursor = w[4];
        }
        return rows;
    }
    uint32_t magics[task_list_max];
    if (t.extension.loaded(t.extension.context)) {
        const int n = task_list(t, magics);
        for (int i = 0; i < n && int(rows.size()) < task_stack_max; ++i) {
            stack_row row;
            row.e.magic = magics[i];
            // The result is not needed: a task without a known range still gets its row, and
            // stack_lines leaves the range and coverage columns blank unless high lies above low.
            source_range(t, magics[i], row);
            finish_row(t, row);
            rows.push_back(row);
        }
        return rows;
    }
    if (t.orti.loaded)
        for (int item : orti_stack_objects(t)) {
            if (int(rows.size()) >= task_stack_max) break;
            stack_row row;
            row.e.magic = uint32_t(item);
            source_range(t, uint32_t(item), row);
            finish_row(t, row);
            rows.push_back(row);
        }
    return rows;
}

// The coverage boundary of one entry; false when a read failed.
bool coverage_search(task_state& t, task_stack_entry& e) {
    // Decided at first use and then kept: flag memory is preferred when the platform has it,
    // otherwise the fill pattern is compared.
    if (t.coverage == tsc_undecided)
        t.coverage = t.platform.has_flag_memory(t.platform.context) ? tsc_flags : tsc_pattern;
    const uint32_t cls = stack_class(t, e);
    if (e.high <= e.low) return false;
    uint8_t buf[coverage_chunk];
    // At least 1, because the chunk size is computed modulo this unit and the pattern loops
    // advance by it.
    const int unit = std::max(t.pattern_length, 1);
    // A stack growing down is used from its high end, so the search runs upwards from the low end
    // and stops at the first touched byte.
    if (!t.stack_up) {
        for (uint32_t at = e.low; at < e.high;) {
            // Chunks are a multiple of the pattern length so that each one starts at the beginning
            // of a pattern: a length of 3 gives chunks of 255 bytes, not 256.
            const uint32_t n = std::min(coverage_chunk - coverage_chunk % uint32_t(unit), e.high - at);
            if (t.coverage == tsc_flags) {
                if (!t.platform.read_flags(t.platform.context, at, cls, buf, n)) return false;
                for (uint32_t i = 0; i < n; ++i)
                    if (buf[i] & 0x02) {
                        e.boundary = at + i;
                        e.coverage_found = true;
                        return true;
                    }
            } else {
                if (!t.platform.read(t.platform.context, at, cls, buf, n)) return false;
                // Compares whole patterns, so the boundary is exact to one pattern length. A
                // shorter rest at the end of the range is compared with the start of the pattern.
                for (uint32_t i = 0; i < n; i += uint32_t(unit))
                    if (std::memcmp(buf + i, t.pattern, std::min<uint32_t>(uint32_t(unit), n - i)) != 0) {
                        e.boundary = at + i;
                        e.coverage_found = true;
                        return true;
                    }
            }
            at += n;
        }
        // Nothing touched: the boundary falls on the end where the stack begins. stack_lines
        // recognises an unused stack by exactly this value.
        e.boundary = e.high;
    } else {
        // A stack growing up is searched from the high end downwards, in chunks that end where the
        // previous one began.
        for (uint32_t end = e.high; end > e.low;) {
            const uint32_t n = std::min(coverage_chunk - coverage_chunk % uint32_t(unit), end - e.low);
            const uint32_t at = end - n;
            if (t.coverage == tsc_flags) {
                if (!t.platform.read_flags(t.platform.context, at, cls, buf, n)) return false;
                for (uint32_t i = n; i-- > 0;)
                    if (buf[i] & 0x02) {
                        // One past the last touched byte, so that boundary minus low is the used
                        // size: a hit at index 0x0F of a chunk at 0x1000 gives 0x1010.
                        e.boundary = at + i + 1;
                        e.coverage_found = true;
                        return true;
                    }
            } else {
                if (!t.platform.read(t.platform.context, at, cls, buf, n)) return false;
                for (uint32_t i = n; i >= uint32_t(unit); i -= uint32_t(unit))
                    if (std::memcmp(buf + i - unit, t.pattern, size_t(unit)) != 0) {
                        e.boundary = at + i - uint32_t(unit) + 1;
                        e.coverage_found = true;
                        return true;
                    }
            }
            end = at;
        }
        e.boundary = e.low;
    }
    // Means that the search came to an end, also for an untouched stack. After a failed read the
    // flag keeps its earlier value.
    e.coverage_found = true;
    return true;
}

// Used share in whole percent, rounded down. For a range 0x1000 to 0x2000 growing down, address
// 0x1C00 has 0x400 of 0x1000 bytes used, so 25. The address must lie within the range, ends
// included, or the difference wraps around.
int percent_of(const task_state& t, const task_stack_entry& e, uint32_t at) {
    // 64 bits, because used * 100 would overflow 32 bits from about 43 MB of used stack.
    const uint64_t size = uint64_t(e.high) - e.low;
    if (!size) return 0;
    const uint64_t used = t.stack_up ? uint64_t(at) - e.low : uint64_t(e.high) - at;
    return int(used * 100 / size);
}

std::string hex8(uint32_t v) { return task_hex8(v); }

// Looks at bits 16 to 19 of the class. For the values 1 and 2 stack_lines prints the range divided
// by 4, so a low end of 0x1000 appears as 0x400.
bool word_addressed(uint32_t cls) {
    const uint32_t unit = (cls >> 16) & 0xf;
    return unit == 1 || unit == 2;
}

// Does more than format: it runs the coverage search and stores results and resume position in the
// view. Every caller therefore moves the search forward.
std::vector<std::string> stack_lines(task_state& t, stack_view& v) {
    std::vector<std::string> lines;
    const std::string sep(1, separator);
    lines.push_back(right("name", 32) + sep + "low      high    " + sep + "sp          %" + sep +
                    "low      spare    max " + sep + "0   10   20   30   40   50   60   70   80   90  100");
    if (v.rows.empty()) {
        lines.push_back("no task information found");
        return lines;
    }
    uint32_t sp = 0;
    const bool have_sp = t.platform.stack_pointer(t.platform.context, &sp);
    bool sp_shown = false;
    const uint32_t started = ticks_ms();
    // Rows may have been removed since the last redraw; a resume position behind the end starts
    // over at the first row.
    size_t searched_from = v.resume < v.rows.size() ? v.resume : 0;
    bool searching = true;
    for (size_t i = 0; i < v.rows.size(); ++i) {
        stack_row& row = v.rows[i];
        task_stack_entry& e = row.e;
        std::string line = right(row.name.empty() ? task_name_of_id(t, e.magic) : row.name, 32) + sep;
        const bool range = e.high > e.low;
        if (range) {
            const uint32_t div = word_addressed(e.low_class) ? 4 : 1;
            line += hex8(e.low / div) + " " + hex8(e.high / div);
        } else {
            // Two eight-digit numbers and the blank between them, so that the separator stays in
            // its column.
            line += std::string(17, ' ');
        }
        line += sep;
        // The stack pointer: the live one in the first range holding it.
        std::string spcol(13, ' ');
        uint32_t shown = 0;
        bool have = false;
        // Both ends count as inside, since the pointer of an empty stack can stand exactly on the
        // end. The live value goes to one row at most; the others show their saved pointer, if
        // known.
        if (have_sp && !sp_shown && range && sp >= e.low && sp <= e.high) {
            shown = sp;
            have = sp_shown = true;
        } else if (e.sp_known) {
            shown = e.sp;
            have = true;
        }
        if (have) {
            char b[16];
            // percent_of is valid just inside the range, so a pointer outside it gets a dash.
            if (range && shown >= e.low && shown <= e.high)
                std::snprintf(b, sizeof b, "%3d%%", percent_of(t, e, shown));
            else
                std::snprintf(b, sizeof b, "  - ");
            spcol = hex8(shown) + " " + b;
        }
        line += pad(spcol, 13) + sep;
        // Coverage, searched within the time limit from where the last
        // redraw stopped.
        if (range && searching && i >= searched_from) {
            if (ticks_ms() - started > coverage_time_ms) {
                searching = false;
                // This row comes first in the next redraw. Rows not reached now keep showing what
                // an earlier redraw found.
                v.resume = i;
            } else {
                coverage_search(t, e);
            }
        }
        if (range && e.coverage_found) {
            // An untouched stack shows no boundary address, but its spare size and 0% are printed.
            const bool untouched = e.boundary == (t.stack_up ? e.low : e.high);
            // From the boundary to the end the stack grows towards. For 0x1000 to 0x2000 growing
            // down with the boundary at 0x1C00, 0xC00 bytes are spare, use is 25% and the bar has
            // 12 cells.
            const uint32_t spare = t.stack_up ? e.high - e.boundary : e.boundary - e.low;
            const int use = percent_of(t, e, e.boundary);
            char b[16];
            std::snprintf(b, sizeof b, "%3d%%", use);
            line += (untouched ? std::string(8, ' ') : hex8(e.boundary)) + " " + hex8(spare) + " " + b + sep;
            int cells = use >= 102 ? 50 : use / 2;
            // A touched stack below 2% would have an empty bar; a special character keeps it apart
            // from an untouched one.
            if (cells == 0 && use >= 0 && !untouched && use <= 1)
                line += '\x04';
            else
                line += std::string(size_t(std::min(cells, 50)), '\x18');
        } else {
            // Boundary, spare size and percentage take 8, 8 and 4 characters plus two blanks.
            line += std::string(22, ' ') + sep;
        }
        lines.push_back(line);
    }
    // All rows were handled in time, so the next redraw starts at the top and refreshes the
    // coverage.
    if (searching) v.resume = 0;
    // The processor's stack pointer lies in none of the listed ranges and gets a line of its own.
    if (have_sp && !sp_shown) lines.push_back(right("(other)", 32) + sep + std::string(17, ' ') + sep + hex8(sp));
    return lines;
}

int stack_draw(window_record* w) {
    stack_view* v = view_of<stack_view>(w);
    if (!v) return 0;
    win_draw_header_list(w, stack_lines(*v->t, *v), attr_header, attr_plain);
    return 1;
}

// A magic argument (a number) and an optional address range.
struct stack_arguments {
    bool task = false;
    uint32_t magic = 0;
    bool range = false;
    uint32_t low = 0, high = 0, cls = 0;
};

// Reads the arguments but leaves args_end to the caller. A range is looked for only after a magic,
// so without a magic both flags stay false.
stack_arguments read_stack_arguments(bool with_range) {
    stack_arguments a;
    if (args_value_checked(tm_int | tm_address | tm_empty) != tm_empty) {
        const expr_result& r = par_result();
        a.task = true;
        a.magic = r.type == tm_address ? r.value.adr.offset : uint32_t(r.value.i);
        if (with_range) {
            const uint32_t type = args_value_checked(tm_addressrange | tm_empty | av_to_addressrange);
            if (type == tm_addressrange) {
                const adrrange_value& ar = par_result().value.adrr;
                a.range = true;
                a.low = ar.elemente[0].offset;
                // The range names its last address, while high is the first address behind it:
                // 0x1000 to 0x1FFF gives a high of 0x2000.
                a.high = ar.elemente[1].offset + 1;
                // Keeps the class in the upper half of the mode and drops the lower 16 bits.
                a.cls = ar.elemente[0].mode & 0xffff0000u;
            }
        }
    }
    return a;
}

// An explicit range takes precedence and no source is asked. Without one, a task unknown to the
// sources still yields a row.
stack_row row_for(task_state& t, const stack_arguments& a) {
    stack_row row;
    row.e.magic = a.magic;
    if (a.range) {
        row.e.manual = true;
        row.e.low = a.low;
        row.e.high = a.high;
        row.e.low_class = row.e.high_class = a.cls;
    } else {
        source_range(t, a.magic, row);
    }
    finish_row(t, row);
    return row;
}


// Fills in the type of the first argument alone, so it suits functions with at most one. Without a
// function table it does nothing.
void set_function_slot(task_state& t, int slot, const char* name, int args, int text_mask) {
    if (!t.functions) return;
    expr_function_record& r = t.functions[slot];
    std::snprintf(r.name, sizeof r.name, "%s", name);
    r.result_type = ty_hex;
    r.arg_count = args;
    r.text_arg_mask = text_mask;
    r.arg_types[0] = args ? ty_string : 0;
}

// Lets task_other_table return a valid, empty table where there are no commands at all.
const command_record empty_table[] = {cmd_end()};

}  // namespace

// --- the other include -----------------------------------------------------------------

const command_record* task_other_table(task_state& t, cmd_handler handler) {
    const size_t wanted = t.def.commands.size() + (t.orti.loaded ? orti_types(t).size() : 0);
    // Without commands from a definition or ORTI, the extension's own table is used if it has one.
    if (!wanted) {
        const command_record* extension = t.extension.commands(t.extension.context);
        return extension ? extension : empty_table;
    }
    // The table is rebuilt when the number of commands or the handler has changed; the count
    // includes the end record.
    if (t.file_table.size() == wanted + 1 && t.file_table[0].handler == handler) return t.file_table.data();
    t.file_table.clear();
    t.file_texts.clear();
    // The names are handed over as plain pointers, so each string gets its own heap object. Growth
    // of file_texts moves the owning pointers but not the characters; strings held directly in the
    // vector could change their address.
    const auto keep = [&](std::string s) {
        t.file_texts.push_back(std::make_unique<std::string>(std::move(s)));
        return t.file_texts.back()->c_str();
    };
    for (size_t i = 0; i < t.def.commands.size(); ++i) {
        const taskdef_command& c = t.def.commands[i];
        std::string full = c.full;
        for (char& ch : full) ch = char(std::toupper(uint8_t(ch)));
        const char* abbrev = keep(c.abbrev);
        // No second name if the full form is missing or, once in capitals, equals the
        // abbreviation. An abbreviation DT with the full name DTask gives DT and DTASK.
        const char* name = full.empty() || full == c.abbrev ? nullptr : keep(full);
        command_record r = cmd_command(name ? cmd_names(abbrev, name) : cmd_names(abbrev), handler).param(uint32_t(i));
        r.set_label(c.label.c_str());
        t.file_table.push_back(r);
    }
    if (t.orti.loaded)
        for (int type : orti_types(t)) {
            // A type named Task becomes the command DTASK with the label DTask.
            std::string upper = "D" + t.orti.items[size_t(type)].name;
            for (char& ch : upper) ch = char(std::toupper(uint8_t(ch)));
            command_record r = cmd_command(keep(upper), handler).param(orti_command_flag | uint32_t(type));
            r.set_label(("D" + t.orti.items[size_t(type)].name).c_str());
            t.file_table.push_back(r);
        }
    t.file_table.push_back(cmd_end());
    return t.file_table.data();
}

// Runs a command from task_other_table; the record's value tells whether it is an ORTI type or a
// definition command.
void task_file_command(task_state& t, const cmd_call& call) {
    const uint32_t v = call.rec.value;
    if (v & orti_command_flag) {
        if (args_end() == exec_preview) return;
        open_lines(t, 2, int(v & ~orti_command_flag));
        return;
    }
    if (v >= t.def.commands.size()) {
        args_end();
        return;
    }
    // Runs before the mode is tested, so in preview as well; there its result is dropped.
    taskdef_presentation p = taskdef_command_run(t, t.def.commands[v].code);
    if (call.interp.execute_mode == exec_preview) return;
    // Kind 5 is a message and kind 4 a window. Any other kind shows nothing.
    if (p.kind == 5) {
        msg_show_info(p.message.c_str());
    } else if (p.kind == 4) {
        auto* view = new lines_view{&t, 3, 0, t.window_generation, std::move(p), {}, {}};
        open_view(view, lines_draw);
    }
}

// --- configuration ---------------------------------------------------------------------------

void task_config_command(task_state& t, const cmd_call&) {
    std::string name;
    args_file_name(name, file_kind_config);
    // Arguments that are not given stay 0; the first empty one ends the list.
    uint32_t values[task_config_args] = {};
    for (int i = 0; i < task_config_args; ++i) {
        const uint32_t type = args_value_checked(tm_int | tm_address | tm_empty);
        if (type == tm_empty) break;
        const expr_result& r = par_result();
        values[i] = type == tm_address ? r.value.adr.offset : uint32_t(r.value.i);
    }
    // Nothing has been changed up to here, and a preview does not even read the file.
    if (args_end() == exec_preview) return;
    std::vector<uint8_t> bytes = task_read_file(name);
    // The content decides what is loaded, not the file name.
    if (taskdef_is_definition(bytes.data(), bytes.size())) {
        task_extension_reset(t);
        orti_clear(t);
        // Windows opened under the previous configuration go blank at their next draw.
        ++t.window_generation;
        taskdef_load(t, std::move(bytes), name);
        std::memcpy(t.config_args, values, sizeof values);
        return;
    }
    // Five bytes are compared, so the zero after the four letters belongs to the signature. The
    // size test comes first to keep the comparison inside the data.
    if (bytes.size() >= 5 && std::memcmp(bytes.data(), "KSXM", 5) == 0) {
        task_config_reset(t);
        std::memcpy(t.config_args, values, sizeof values);
        t.extension.load(t.extension.context, name.c_str(), values, task_config_args);
        t.extension_by_config = true;
        return;
    }
    // Neither form was recognised; the configuration in use has not been touched.
    raise_message("#task_invmagic");
}

void task_orti_command(task_state& t, const cmd_call&) {
    std::string name;
    args_file_name(name, file_kind_none);
    if (args_end() == exec_preview) return;
    // The old configuration is dropped before the file is read, so a failed read leaves no
    // previous one to fall back on.
    taskdef_clear(t);
    t.names.clear();
    task_extension_reset(t);
    ++t.window_generation;
    t.other_magic = task_other_orti;
    t.kernel_magic = task_kernel_orti;
    orti_read_file(t, name.c_str());
    // Slot 0 then answers through ORTI; task_function_call makes that choice.
    set_function_slot(t, 0, "TASK.CONFIG", 1, 1);
    t.config_args[0] = t.config_args[1] = t.config_args[2] = 0;
}

void task_access_command(task_state& t, const cmd_call&) {
    const uint32_t type = args_value_checked(tm_address | tm_int | tm_empty);
    uint32_t cls = 0;
    // Just the class of the address is used. A plain number or no argument sets 0, which returns
    // to the default class.
    if (type == tm_address) cls = par_result().value.adr.mode & 0xffff0000u;
    if (args_end() == exec_preview) return;
    t.access_class = cls;
    // The current task was determined under the previous class and must be determined again.
    t.current_valid = false;
}

void task_reset_command(task_state& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    task_config_reset(t);
    t.platform.refresh(t.platform.context);
}

// --- names ---------------------------------------------------------------------------------

std::vector<std::string> task_name_lines(const task_state& t) {
    std::vector<std::string> lines{"   magic  name                             flag"};
    for (const task_name_entry& e : t.names) {
        // The header and 255 names at most.
        if (lines.size() > 255) break;
        lines.push_back(task_hex8(e.magic) + "  " + pad(e.name, 32) + " " + (e.origin == tno_manual ? "m" : "a"));
    }
    return lines;
}

void task_name_view_command(task_state& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    open_lines(t, 0);
}

void task_name_set_command(task_state& t, const cmd_call&) {
    args_value(" <magic> ");
    const uint32_t magic = uint32_t(args_value_number());
    args_value_checked(tm_string);
    const std::string name = par_result().value.s;
    if (args_end() == exec_preview) return;
    // A name that is too long is refused, not cut, and an existing entry stays as it was.
    if (name.size() > size_t(task_name_max)) {
        msg_show_info("too long task name");
        return;
    }
    // A known magic is renamed in place, so this command adds no second entry for it. The entry
    // counts as manual from then on.
    for (task_name_entry& e : t.names)
        if (e.magic == magic) {
            std::snprintf(e.name, sizeof e.name, "%s", name.c_str());
            e.origin = tno_manual;
            return;
        }
    task_name_entry e;
    e.magic = magic;
    std::snprintf(e.name, sizeof e.name, "%s", name.c_str());
    t.names.push_back(e);
}

// A magic without an entry is ignored silently.
void task_name_delete_command(task_state& t, const cmd_call&) {
    args_value(" <magic> ");
    const uint32_t magic = uint32_t(args_value_number());
    if (args_end() == exec_preview) return;
    for (auto it = t.names.begin(); it != t.names.end(); ++it)
        if (it->magic == magic) {
            t.names.erase(it);
            return;
        }
}

void task_name_reset_command(task_state& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    t.names.clear();
}

// --- the stack window ------------------------------------------------------------------------

std::vector<std::string> task_stack_lines(task_state& t) {
    // Works on the view of the open window, so a call also continues its coverage search. Without
    // a window the result is empty.
    stack_view* v = find_stack_view();
    if (!v) return {};
    return stack_lines(t, *v);
}

void task_stack_view_command(task_state& t, const cmd_call&) {
    const stack_arguments a = read_stack_arguments(true);
    if (args_end() == exec_preview) return;
    auto* v = new stack_view{&t, {}, 0};
    if (a.task)
        v->rows.push_back(row_for(t, a));
    else
        v->rows = all_stacks(t);
    open_view(v, stack_draw, stack_window_key);
}

namespace {
// The side window of ADD and ReMove without a task: the tasks not in the
// stack window (ADD) or those in it (ReMove).
void open_side_window(task_state& t, stack_view& v, bool adding) {
    // The list is made once at opening and does not follow later changes of the stack window.
    auto* view = new lines_view{&t, 4, 0, t.window_generation, {}, {}, {}};
    view->side.push_back("magic     id     name");
    uint32_t magics[task_list_max];
    std::vector<uint32_t> candidates;
    if (adding) {
        const int n = task_list(t, magics);
        for (int i = 0; i < n; ++i) {
            bool present = false;
            for (const stack_row& r : v.rows) present = present || r.e.magic == magics[i];
            if (!present) candidates.push_back(magics[i]);
        }
        // Tells an empty task list apart from one whose tasks are all shown already; the latter
        // leaves just the header.
        if (!n) view->side.push_back("no task information found");
    } else {
        for (const stack_row& r : v.rows) candidates.push_back(r.e.magic);
    }
    for (uint32_t m : candidates) {
        int32_t id = 0;
        // The id takes six characters, right-aligned with its dot: 12 appears as three blanks and
        // "12.". Without an id the column is blank.
        const std::string ids =
            t.extension.task_id(t.extension.context, m, &id) ? right(std::to_string(id) + ".", 6) : std::string(6, ' ');
        view->side.push_back(task_hex8(m) + "  " + ids + " " + task_name_of_id(t, m));
    }
    open_view(view, lines_draw);
}
}  // namespace

void task_stack_add_command(task_state& t, const cmd_call&) {
    const stack_arguments a = read_stack_arguments(true);
    if (args_end() == exec_preview) return;
    stack_view* v = find_stack_view();
    if (!v) {
        msg_show_info("no task.stack window found");
        return;
    }
    if (!a.task) {
        open_side_window(t, *v, true);
        return;
    }
    // The same limit that all_stacks keeps when it fills the window.
    if (v->rows.size() >= size_t(task_stack_max)) {
        msg_show_info("maximum task stacks exceeded");
        return;
    }
    v->rows.push_back(row_for(t, a));
}

void task_stack_remove_command(task_state& t, const cmd_call&) {
    const stack_arguments a = read_stack_arguments(false);
    if (args_end() == exec_preview) return;
    stack_view* v = find_stack_view();
    if (!v) {
        msg_show_info("no task.stack window found");
        return;
    }
    if (!a.task) {
        open_side_window(t, *v, false);
        return;
    }
    for (auto it = v->rows.begin(); it != v->rows.end(); ++it)
        if (it->e.magic == a.magic) {
            // Removes the first row with this magic. The iterator is invalid afterwards, hence the
            // immediate return; stack_lines copes with a resume position now behind the end.
            v->rows.erase(it);
            return;
        }
    msg_show_info("magic not found");
}

void task_stack_reset_command(task_state& t, const cmd_call&) {
    const stack_arguments a = read_stack_arguments(false);
    if (args_end() == exec_preview) return;
    stack_view* v = find_stack_view();
    if (!v) {
        msg_show_info("no task.stack window found");
        return;
    }
    bool found = false;
    for (stack_row& r : v->rows) {
        // Without a task argument all rows are reset.
        if (a.task && r.e.magic != a.magic) continue;
        found = true;
        if (t.platform.has_flag_memory(t.platform.context) && r.e.high > r.e.low)
            t.platform.clear_flags(t.platform.context, r.e.low, stack_class(t, r.e), r.e.high - r.e.low);
        // The old boundary is hidden until a search finds a new one. Memory is altered just where
        // flags exist; stack contents are not refilled with the pattern.
        r.e.coverage_found = false;
    }
    if (a.task && !found) msg_show_info("magic not found");
}

namespace {
// Settles an undecided method too, so the text names the one that coverage_search will use. OFF
// stands for flag memory; otherwise the pattern is listed in hex, such as "AA 55" for two bytes.
void show_pattern(task_state& t) {
    if (t.coverage == tsc_undecided)
        t.coverage = t.platform.has_flag_memory(t.platform.context) ? tsc_flags : tsc_pattern;
    std::string text = "Task Stack Coverage Pattern is ";
    if (t.coverage == tsc_flags) {
        text += "OFF";
    } else {
        for (int i = 0; i < t.pattern_length; ++i) {
            char b[8];
            std::snprintf(b, sizeof b, "%02X ", t.pattern[i]);
            text += b;
        }
        if (text.back() == ' ') text.pop_back();
    }
    msg_show_info(text.c_str());
}

constexpr command_record pattern_words[] = {
    cmd_value("ON", 1),
    cmd_value("OFF", 0),
    cmd_end(),
};
constexpr command_record direction_words[] = {
    cmd_value("DOWN", 0),
    cmd_value("UP", 1),
    cmd_end(),
};
}  // namespace

void task_stack_pattern_command(task_state& t, const cmd_call& call) {
    interp_state& in = call.interp;
    skip_blanks();
    const char c = in.buffer[in.scan];
    int keyword = -1;
    std::string text;
    int number = -1;
    // A word that is not ON or OFF falls through to the expression below, so a number or string
    // may also come from a symbol or function.
    if (std::isalpha(uint8_t(c)) && cmd_parse_optional_keyword(pattern_words)) {
        keyword = int(cmd_last_match()->value);
        // Without flag memory the pattern is the sole method, so there is nothing to switch.
        if (!t.platform.has_flag_memory(t.platform.context)) raise_cmd_error_at_element("##cbf_lockcomm");
    } else if (c) {
        const uint32_t type = args_value_checked(tm_int | tm_string);
        // Only the low byte of a number is kept: 0x1FF becomes 0xFF.
        if (type == tm_string)
            text = par_result().value.s;
        else
            number = int(par_result().value.i & 0xff);
    }
    if (args_end() == exec_preview) return;
    // The setting is reported before the change and again after it; without an argument this first
    // report is all.
    show_pattern(t);
    if (keyword >= 0) {
        // Switches the method and leaves the stored pattern as it is.
        t.coverage = keyword ? tsc_pattern : tsc_flags;
    } else if (!text.empty()) {
        if (text.size() > size_t(task_pattern_max)) text.resize(task_pattern_max);
        // Clears the whole buffer so that no bytes of a longer earlier pattern remain behind the
        // new one.
        std::memset(t.pattern, 0, sizeof t.pattern);
        std::memcpy(t.pattern, text.data(), text.size());
        t.pattern_length = int(text.size());
        t.coverage = tsc_pattern;
    } else if (number >= 0) {
        t.pattern[0] = uint8_t(number);
        t.pattern_length = 1;
        t.coverage = tsc_pattern;
    } else {
        // Also reached with an empty string, which therefore leaves the pattern unchanged.
        return;
    }
    // Boundaries found with the previous method or pattern no longer apply; the next redraws
    // search again.
    if (stack_view* v = find_stack_view())
        for (stack_row& r : v->rows) r.e.coverage_found = false;
    show_pattern(t);
}

void task_stack_direction_command(task_state& t, const cmd_call&) {
    int chosen = -1;
    if (cmd_parse_optional_keyword(direction_words)) chosen = int(cmd_last_match()->value);
    if (args_end() == exec_preview) return;
    msg_show_info(t.stack_up ? "Task Stack grows up" : "Task Stack grows down");
    if (chosen < 0) return;
    t.stack_up = chosen == 1;
    // The meaning of a boundary depends on the direction, so a stored one would give wrong spare
    // and percentage values.
    if (stack_view* v = find_stack_view())
        for (stack_row& r : v->rows) r.e.coverage_found = false;
    msg_show_info(t.stack_up ? "Task Stack grows up" : "Task Stack grows down");
}

void task_mtxtrc_command(task_state& t, const cmd_call&) {
    if (args_end() == exec_preview) return;
    // The window shows what was recorded; recording starts anew and stops
    // at the next END.
    open_lines(t, 1);
    // The window keeps no copy: it was drawn once inside open_lines, before the records are wiped
    // here. A later redraw shows what has been recorded by then.
    t.def.tracing = true;
    // The entries are allocated at full length in advance; position 0 without wrap marks the trace
    // as empty.
    t.def.trace.assign(taskdef_trace_entries, {});
    t.def.trace_next = 0;
    t.def.trace_wrapped = false;
}

std::vector<std::string> task_store_lines() { return {"TASK.RESET"}; }

void task_function_call(task_state& t, int slot, expr_value* r, void* const* args) {
    // ORTI answers slot 0 only while no definition is loaded. Everything else goes to the
    // definition's functions.
    if (slot == 0 && t.orti.loaded && !t.def.loaded) {
        r->i = int64_t(orti_config_function(t, fn_arg_text(args, 0)));
        return;
    }
    taskdef_function_call(t, slot, r, args);
}

}  // namespace ksx
