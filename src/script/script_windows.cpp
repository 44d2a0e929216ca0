/*
 * Draws two script windows, a listing of the current script and a list of the frames with their
 * macros, ON entries and open files, and carries out the commands that open them. Each command
 * reads its arguments, opens a window, installs a draw callback and calls it once directly. The
 * callbacks read script_state() afresh on each draw, so the windows keep no copy of the script.
 * The listing also has a small plist_view in the window's priv block, which its draw, selection
 * and event functions share.
 */
#include "script/script_windows.h"

#include <cstdio>
#include <cstring>

#include "cli/args.h"
#include "files/file_layer.h"
#include "cli/interp.h"
#include "core/message.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "script/script_commands.h"
#include "script/script_engine.h"
#include "script/script_macros.h"

namespace ksx {
namespace {

// Indexed by the line type, 0 to 9: types 0 to 2 show a blank, 3 shows 'g' and 9 shows 'e'.
// plist_row checks the range before it indexes.
constexpr char type_marks[] = "   gsSr()e";
constexpr int level_marks_max = 5;

// Cell attributes of the script windows.
constexpr window_cell attr_plain = 0x0000;
constexpr window_cell attr_comment = 0x0300;
constexpr window_cell attr_next_line = 0x0800;  // the cursor attribute
constexpr window_cell attr_title = 0x200CC00;

// Type mark, block levels, line number and a blank stand before the text.
constexpr size_t row_prefix = 1 + level_marks_max + 5 + 1;

// Columns count from the start of the text, not of the window row. With a tab size of 8, "ab", a
// tab and "c" give six blanks, so "c" lands in column 8. The text ends at n characters or at its
// zero byte, and a tab size of 0 or less counts as 8.
std::string expand_tabs(const char* text, size_t n, int tab_size) {
    const int tab = tab_size > 0 ? tab_size : 8;
    std::string t;
    for (size_t i = 0; i < n && text[i]; ++i) {
        if (text[i] == '\t')
            t.append(size_t(tab - int(t.size()) % tab), ' ');
        else
            t += text[i];
    }
    return t;
}

// Lives in the window's priv block, whose size plist_open passes to win_open. plist_open fills all
// fields before the first draw reads them.
struct plist_view {
    script_line* fixed;  // a line that stays in view, or null: follow the next line
    int32_t selected;    // selected line (1-based), 0 none
    bool placed;         // the view has been placed once
};

// The rest of the row is cleared in the same attribute, so that no longer text from an earlier
// draw stays behind.
void put_line(int y, const std::string& text, window_cell attr) {
    out_attribute(attr);
    out_position(0, y);
    out_text(text.data(), int(text.size()));
    win_clear_to_eol(attr | ' ');
}

// Clears the rows from y to the bottom of the region.
void clear_below(int y) {
    out_attribute(attr_plain);
    out_position(0, y);
    win_clear_to_region_bottom();
}

// Leaves the whole window selected as the region, so the caller must select the scroll region
// again before it draws rows.
void draw_title(window_record* w, const std::string& text) {
    win_select_region(region_whole);
    out_attribute(attr_title);
    out_position(0, 0);
    out_cstring(text.c_str());
    win_clear_to_eol(attr_title | ' ');
    (void)w;
}

// Places the PLIST view: a fixed line stays in view; otherwise the next
// line is kept between a tenth and two thirds of the height.
void place_view(window_record* w, plist_view* v, int line_index, int line_count) {
    const int h = w->visible_rows();
    int top = w->view.scroll_line;
    if (v->fixed) {
        if (!v->placed) top = line_index;
    } else {
        // With h = 30 the line may stand 3 to 19 rows below the top without moving the view. At 30
        // rows below, with line_index 50 and top 20, the top becomes 50 - 6 = 44. The gap between
        // the limits keeps single steps from scrolling each time.
        const int below = line_index - top;
        if (below >= h - h / 3 || below < h / 10) top = line_index - 2 * (h / 10);
    }
    // The lower limit comes last: with no lines the first test gives -1, which the second turns
    // into 0.
    if (top > line_count - 1) top = line_count - 1;
    if (top < 0) top = 0;
    w->view.scroll_line = top;
    v->placed = true;
}

int plist_draw(window_record* w) {
    plist_view* v = static_cast<plist_view*>(w->priv);
    const script_engine_state& g = script_state();
    const script_frame* f = g.current;
    win_select_region(region_scroll_all);
    if (!script_loaded() || !f->lines) {
        draw_title(w, "file: | line:");
        win_select_region(region_scroll_all);
        put_line(0, g.step_state == 1 ? "single step" : "no program", attr_plain);
        w->content_height = 1;
        w->content_width = 12;
        clear_below(1);
        return 1;
    }
    const int count = f->line_count;
    const int next = int(f->pc - f->lines);
    // Zero-based, like next, while v->selected and the number in the title are 1-based. An anchor
    // equal to count, one past the last line, is accepted because place_view limits the top to the
    // last line.
    const int anchor = v->fixed ? int(v->fixed - f->lines) : next;
    if (anchor >= 0 && anchor <= count) place_view(w, v, anchor, count);
    const int selected = v->selected ? v->selected : next + 1;
    draw_title(w, std::string("file: ") + f->file + " | line: " + std::to_string(selected));
    win_select_region(region_scroll_all);
    w->content_height = count;
    int width = 1;
    if (f->encrypted) {
        // The lines of an encrypted script are never shown.
        clear_below(0);
        w->content_width = width;
        return 1;
    }
    const int top = w->view.scroll_line;
    const int rows = w->buf_height - w->fixed_lines;
    // Rows are addressed by their line index, not by their distance from the top. With top 10, 20
    // rows and 25 lines, this draws 10 to 24 and the clearing below starts at 25.
    for (int i = top; i < count && i < top + rows; ++i) {
        const script_line* l = f->lines + i;
        std::string row = plist_row(l, i + 1, windows().tab_size);
        width = int(row.size()) > width ? int(row.size()) : width;
        const window_cell attr = i == next ? attr_next_line : attr_plain;
        // The comment in its own attribute.
        const std::string& text = row;
        size_t comment_at = std::string::npos;
        // l->comment is an offset into the raw text, so the part before it is expanded to find its
        // column. For a tab, "x", a blank and then the comment, the offset 3 becomes 10 columns at
        // tab size 8, and 22 with the 12 columns of the prefix.
        if (l->comment >= 0 && l->type != sl_empty)
            comment_at = row_prefix + expand_tabs(l->text, size_t(l->comment), windows().tab_size).size();
        out_attribute(attr);
        out_position(0, i);
        if (comment_at != std::string::npos && comment_at < text.size()) {
            out_text(text.data(), int(comment_at));
            // On the next line the comment keeps the cursor attribute, so the highlight runs
            // through the whole row.
            out_attribute(i == next ? attr_next_line : attr_comment);
            out_text(text.data() + comment_at, int(text.size() - comment_at));
        } else {
            out_text(text.data(), int(text.size()));
        }
        win_clear_to_eol(attr | ' ');
    }
    w->content_width = width;
    clear_below(count < top + rows ? count : top + rows);
    return 1;
}

// The list is built again on each draw. content_height is the number of rows drawn, not the length
// of the list.
int pmacro_draw(window_record* w) {
    const std::vector<std::string> lines = pmacro_list_lines();
    win_select_region(region_scroll_all);
    const int rows = w->buf_height - w->fixed_lines;
    int width = 1;
    int y = 0;
    for (const std::string& t : lines) {
        // The list stops when the window is full.
        if (y >= rows) break;
        put_line(y++, t, attr_plain);
        width = int(t.size()) > width ? int(t.size()) : width;
    }
    clear_below(y);
    w->content_height = y;
    w->content_width = width;
    return 1;
}

const char* action_name(int32_t a) {
    switch (a) {
        case on_goto: return "GOTO";
        case on_jumpto: return "JUMPTO";
        case on_gosub: return "GOSUB";
        default: return "NOTHING";
    }
}

// The frame that holds a line (the frame whose table it belongs to).
const script_frame* frame_of_line(const script_line* l) {
    // Searches from the innermost frame outward and leaves out the base frame g.frames[0]. The
    // position one past a table's last line still counts as belonging to it.
    const script_engine_state& g = script_state();
    for (const script_frame* f = g.current; f > g.frames; --f)
        if (f->lines && l >= f->lines && l <= f->lines + f->line_count) return f;
    return nullptr;
}

}  // namespace

// Builds a 12-column prefix and the expanded text; the prefix must match row_prefix, from which
// plist_draw finds the comment's column. Depth 3 gives two bars and three blanks, and depths above
// 6 stay at five bars. A null line gives an empty row.
std::string plist_row(const script_line* l, int number, int tab_size) {
    std::string row;
    if (!l) return row;
    row += l->type >= 0 && l->type <= 9 ? type_marks[l->type] : ' ';
    const int levels = l->depth > 1 ? (l->depth - 1 > level_marks_max ? level_marks_max : l->depth - 1) : 0;
    row.append(size_t(levels), '|');
    row.append(size_t(level_marks_max - levels), ' ');
    char num[16];
    // Only a line without any text loses its number; an sl_empty line of some length keeps it.
    if (l->type == sl_empty && l->length == 0)
        std::snprintf(num, sizeof num, "%5s", "");
    else
        std::snprintf(num, sizeof num, "%5d", number);
    row += num;
    row += ' ';
    row += expand_tabs(l->text, std::strlen(l->text), tab_size);
    return row;
}

std::vector<std::string> pmacro_list_lines() {
    std::vector<std::string> out;
    const script_engine_state& g = script_state();
    bool locked = false;
    // Goes from the innermost frame to the base. An encrypted frame ends the walk, so neither it
    // nor the frames outside it are listed, but the open files still are.
    for (const script_frame* f = g.current; f >= g.frames; --f) {
        if (f->encrypted) break;
        const script_line* caller = script_caller_line(const_cast<script_frame*>(f));
        auto caller_number = [&]() -> int {
            // 0 stands for a line that cannot be placed: there is no caller, or no frame's table
            // holds it.
            if (!caller) return 0;
            const script_frame* cf = frame_of_line(caller);
            return cf ? script_line_number(cf, caller) : 0;
        };
        std::string t;
        switch (f->state) {
            case sf_script:
            case sf_subroutine:
                t = (f->state == sf_script ? "do " : "gosub ") + std::string(f->file) + " " + f->args;
                if (f->mode == 0 && caller && f > g.frames + 1) t += " from line " + std::to_string(caller_number());
                break;
            case sf_block:
                t = "block from line " + std::to_string(caller_number());
                if (caller && caller->partner) t += " to " + std::to_string(script_line_number(f, caller->partner));
                break;
            case sf_while: t = "while at line " + std::to_string(caller_number()); break;
            case sf_repeat:
            case sf_repeat_while:
                t = "repeat at line " + std::to_string(caller_number());
                // A repeat value of -1 adds no count; 3 adds ", 3 iterations".
                if (f->repeat != -1) t += ", " + std::to_string(f->repeat) + " iterations";
                break;
            default: break;
        }
        if (!t.empty()) out.push_back(t);
        // Set before the frame's own items are listed and never cleared: the items of the locked
        // frame and of the frames outside it appear in parentheses, those of frames further in do
        // not.
        if (f->lock) locked = true;
        for (const script_item* it = f->items; it; it = it->next) {
            std::string s;
            if (it->print) it->print(it, s);
            if (s.empty()) continue;
            out.push_back(locked ? "(" + s + ")" : s);
        }
        for (const script_on_entry* e = f->on_list; e; e = e->next) {
            std::string s = "ON ";
            s.append(e->event).append(" ").append(action_name(e->action));
            // The file and line are added only when the action has a destination; the number ends
            // in '.', as decimal numbers do in the command language.
            if (e->action != on_nothing && e->target && e->frame) {
                s.append(" ").append(e->frame->file).append(" ");
                s.append(std::to_string(script_line_number(e->frame, e->target))).append(".");
            }
            out.push_back(s);
        }
    }
    for (int i = 0; i < script_file_slots; ++i) {
        file_handle* h = g.files[i];
        if (h && file_is_open(h)) out.push_back("FILE #" + std::to_string(i) + " " + file_get_name(h));
    }
    return out;
}

void plist_open(script_line* fixed) {
    window_record* w = win_open(wo_text8, 0, 1, 0, 1, sizeof(plist_view));
    if (!w) return;
    plist_view* v = static_cast<plist_view*>(w->priv);
    v->fixed = fixed;
    v->selected = 0;
    v->placed = false;
    // The callbacks go in after the view is filled, since plist_draw works from it.
    // plist_select_line also compares on_draw to recognise a listing window.
    w->on_draw = plist_draw;
    w->on_window_event = plist_window_event;
    plist_draw(w);
    win_output_done();
}

void plist_cmd(const cmd_call&) {
    script_line* target = nullptr;
    script_frame* holder = nullptr;
    const bool given = script_arg_label_or_line(&target, &holder);
    // The arguments are read and their end is checked before the preview test, so a preview parses
    // the line in full but opens no window.
    args_end();
    if (interp().execute_mode == exec_preview) return;
    // plist_draw measures the fixed line from the start of the current frame's table, so a line
    // held by another frame is refused here.
    if (given && holder != script_state().current) raise_message("#pra_labnloc");
    plist_open(given ? target : nullptr);
}

void pmacro_list_cmd(const cmd_call&) {
    args_end();
    if (interp().execute_mode == exec_preview) return;
    // No private block is requested, because pmacro_draw takes what it shows from the script
    // state.
    window_record* w = win_open(wo_text8, 0, 1, 0, 1, 0);
    if (!w) return;
    w->on_draw = pmacro_draw;
    pmacro_draw(w);
    win_output_done();
}

void plist_select_line(window_record* w, int line) {
    if (w && w->on_draw == plist_draw) static_cast<plist_view*>(w->priv)->selected = line;
}

int plist_window_event(window_record* w, int code) {
    plist_view* v = static_cast<plist_view*>(w->priv);
    const script_engine_state& g = script_state();
    if (code == 4) {
        // Toggle the breakpoint at the selected line.
        const script_frame* f = g.current;
        if (!v->selected || !script_loaded()) return 1;
        std::string cmd = "PBREAK";
        // An empty bp_file matches whichever file is current. On a match PBREAK goes out without
        // arguments, otherwise with the line and, where it has one, the file.
        const bool here = g.bp_line == v->selected &&
                          (g.bp_file.empty() || std::strcmp(g.bp_file.c_str(), f->file) == 0);
        if (!here) {
            cmd.append(" ").append(std::to_string(v->selected)).append(".");
            if (f->file[0] != '(') {
                const bool quote = std::strchr(f->file, ' ') != nullptr;
                cmd.append(quote ? " \"" : " ").append(f->file);
                if (quote) cmd.push_back('"');
            }
        }
        cmd_execute(cmd.c_str());
        w->update_flags |= wu_redraw;
        return 1;
    }
    // Codes 1 and 2 return 1 as code 4 does, but change nothing here; other codes return 0.
    return code == 1 || code == 2 ? 1 : 0;
}

}  // namespace ksx
