// The VERSION group: the version panel (product, build, the devices'
// titles, the system's directories, buttons for the two reports) and the
// list windows of the software and hardware reports that the devices fill
// through their event hooks.
#include "hostcmd/version_windows.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/numfmt.h"
#include "cli/args.h"
#include "cli/interp.h"
#include "core/config.h"
#include "core/devices.h"
#include "core/version.h"
#include "files/host_files.h"
#include "hostcmd/version_report.h"
#include "screen/panel.h"
#include "screen/win_output.h"
#include "screen/window.h"

namespace ksx {
namespace {

enum : uint32_t { version_detail = 1 };
constexpr int titles_max = 5;
constexpr window_cell attr_line = 0x2000000;

enum : int32_t {
    pk_label = 0,
    pk_button = 9,
};

// --- the report lists ------------------------------------------------------------

struct list_view {
    std::vector<std::string> lines;
};

// The private block holds one pointer, and the window owns the object behind it. The block itself
// is not tested, so the window must have been opened with room for the pointer.
list_view* list_of(window_record* w) { return w ? *static_cast<list_view**>(w->priv) : nullptr; }

// Returns 0 without a list, 2 when lines remain below the visible rows and 1 otherwise. With 30
// lines, 20 rows and top 5, rows 5 to 24 are drawn and 30 > 25 gives 2.
int list_draw(window_record* w) {
    const list_view* v = list_of(w);
    if (!v) return 0;
    win_select_region(region_scroll_all);
    const int top = w->view.scroll_line;
    const int rows = w->buf_height - w->fixed_lines;
    const int count = int(v->lines.size());
    int widest = 1;
    for (const std::string& l : v->lines) widest = std::max(widest, int(l.size()));
    out_attribute(attr_line);
    for (int i = top; i < top + rows; ++i) {
        out_position(0, i);
        if (i < count) out_text(v->lines[size_t(i)].data(), int(v->lines[size_t(i)].size()));
        // Runs for rows past the last line too, so text left from a longer list is wiped.
        win_clear_to_eol(attr_line | ' ');
    }
    out_position(0, top + rows);
    win_clear_to_region_bottom();
    w->content_width = widest;
    w->content_height = std::max(count, 1);
    return count > top + rows ? 2 : 1;
}

// The pointer is cleared after the delete, so a later draw finds no list and returns 0 instead of
// reading freed memory.
void list_close(window_record* w) {
    delete list_of(w);
    *static_cast<list_view**>(w->priv) = nullptr;
}

// The window gets its own copy of the lines, because the shared report list is emptied by the next
// build while this window may still be open.
void open_list(const std::vector<std::string>& lines) {
    window_record* w = win_open(wo_reuse | wo_text8 | wo_store_variant, 0, 0, 0, 0, sizeof(list_view*));
    if (!w) return;
    // A reused window still carries the list of its last use, which is freed before the new one
    // takes its place. A new window has to arrive with a null pointer here.
    if (list_view* old = list_of(w)) delete old;
    *static_cast<list_view**>(w->priv) = new list_view{lines};
    w->on_draw = list_draw;
    w->on_close = list_close;
    list_draw(w);
    win_output_done();
}

// SOFTWARE (-4) and HARDWARE (-3); with the detail parameter SOFTWARE2
// asks no device and HARDWARE2 sends -2.
void software_cmd(const cmd_call& call) {
    // A preview ends here, before a device is asked or a window opens.
    if (args_end() == exec_preview) return;
    if (call.rec.value & version_detail) {
        version_report_reset();
        open_list(version_report_lines());
        return;
    }
    open_list(version_report_build(-4));
}

void hardware_cmd(const cmd_call& call) {
    if (args_end() == exec_preview) return;
    open_list(version_report_build((call.rec.value & version_detail) ? -2 : -3));
}

// --- the panel -------------------------------------------------------------------------

struct version_panel {
    std::vector<std::string> texts;  // reserved before the elements point into it
    std::vector<panel_element> elements;
};

version_panel* panel_of(window_record* w) { return w ? *static_cast<version_panel**>(w->priv) : nullptr; }

void panel_close(window_record* w) {
    delete panel_of(w);
    *static_cast<version_panel**>(w->priv) = nullptr;
}

// Acts on activation alone. Closing the window runs panel_close, which deletes the panel that
// holds this button's element, so the element must not be used after win_close.
int close_button(const panel_element*, char*, int, int mode) {
    if (mode == panel_cb_activate && windows().current) win_close(windows().current);
    return 0;
}

// The elements of the panel: the product and build, the devices' titles,
// the probe's serial number, the system's directories, the buttons.
version_panel* build_panel() {
    auto* p = new version_panel;
    const config_state& c = config();
    std::vector<std::pair<std::string, std::string>> rows;
    char build[16];
    format_signed_decimal_mark(build, kestrel_build_number);
    const char* titles[device_registry_size] = {};
    const int n = devices_collect_titles(titles);
    // The elements keep raw pointers into these strings, so the vector must not reallocate. At
    // most 4 heading lines, 5 titles, 2 serial texts and 10 directory texts are added, 21 in all,
    // well below 64.
    p->texts.reserve(64);
    auto text = [&](const std::string& t) -> const char* {
        p->texts.push_back(t);
        return p->texts.back().c_str();
    };
    auto label = [&](int left, int top, const std::string& t) {
        p->elements.push_back(panel_element_make(1, -1, -1, left, top, pk_label, nullptr, 0, text(t)));
    };
    int line = 0;
    label(1, line++, "KESTREL");
    label(1, line++, "MICROPROCESSOR DEVELOPMENT SYSTEM");
    label(1, line++, "PowerPC debugger for Linux hosts");
    label(1, line++, std::string("Build ") + build);
    for (int i = 0; i < n && i < titles_max; ++i) label(1, line++, titles[i]);
    ++line;
    // No probe records a serial number or cables here.
    label(1, line, "Serial:");
    // The label before it leaves the row number alone, so this value stands at column 10 of the
    // same row, and the step to the next row comes here.
    label(10, line++, "");
    const std::pair<const char*, std::string> dirs[] = {
        {"ID:", c.instance_id},        {"SYS:", c.system_dir}, {"TMP:", c.temp_dir},
        {"HELP:", c.help_dir},         {"CONFIG:", c.config_name},
    };
    for (const auto& [name, value] : dirs) {
        label(1, line, name);
        label(10, line++, value);
    }
    ++line;
    // Builds a button ten columns wide on the current row. The name and command are string
    // literals at the calls, so they need no place in texts.
    auto button = [&](int left, const char* name, const char* command, panel_callback cb) {
        panel_element e = panel_element_make(1, left + 10, -1, left, line, pk_button, cb, 0, name);
        e.command = command;
        p->elements.push_back(e);
    };
    button(1, "Software", "VERSION.SOFTWARE", nullptr);
    button(13, "Hardware", "VERSION.HARDWARE", nullptr);
    button(25, "Close", nullptr, close_button);
    // The window receives a bare pointer to the elements without a count, so an empty element has
    // to close the list.
    p->elements.push_back(panel_element{});
    return p;
}

void view_cmd(const cmd_call&) {
    if (args_end() == exec_preview) return;
    window_record* w = win_open(wo_reuse | wo_panel, 0, 0, 0, 0, sizeof(version_panel*));
    if (!w) return;
    // From this delete until panel_list is set again, a reused window still points at freed
    // elements, so nothing may draw it in between.
    if (version_panel* old = panel_of(w)) delete old;
    version_panel* p = build_panel();
    *static_cast<version_panel**>(w->priv) = p;
    w->on_close = panel_close;
    // The pointer stays valid because the panel lives on the heap until the window closes and its
    // element vector no longer grows after build_panel.
    w->view.panel_list = p->elements.data();
    w->view.panel_mode = 1;
    panel_measure(w);
    win_output_done();
}

}  // namespace

constexpr command_record version_table[] = {
    cmd_header(),
    cmd_command("VIEW", view_cmd, ":version").label("  view   "),
    cmd_command("SOFTWARE", software_cmd, ":version.software"),
    cmd_command("HARDWARE", hardware_cmd, ":version.hardware"),
    cmd_command("SOFTWARE2", software_cmd, ":version.software").param(version_detail).no_softkey(),
    cmd_command("HARDWARE2", hardware_cmd, ":version.hardware").param(version_detail).no_softkey(),
    cmd_end(),
};

void version_group_cmd(const cmd_call& call) {
    // VERSION alone opens the panel.
    if (call.interp.token != tok_group) {
        view_cmd(call);
        return;
    }
    // The group's table is pushed before the keyword after VERSION is looked up in that same
    // table.
    parse_push(call.rec.table());
    cmd_dispatch_keyword_in(call.rec.table());
}

void version_add_file(const char* name) {
    char full[file_path_max];
    // A zero result means that full holds the resolved name. Otherwise the directory and the name
    // are joined with nothing between them, and a null name adds nothing.
    if (!file_path_resolve_system(full, name)) {
        version_add_line(full);
        return;
    }
    version_add_line((file_conventions().system_dir + (name ? name : "")).c_str());
}

}  // namespace ksx
