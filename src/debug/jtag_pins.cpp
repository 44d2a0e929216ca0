#include "debug/jtag_pins.h"

#include <cstdio>
#include <cstring>

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "debug/backend_select.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/link_requests.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"

namespace ksx {
namespace {

constexpr window_cell attr_plain = 0x0000;
constexpr window_cell attr_header = 0x200CC00;
// More pins than any cable has; the reply stays well inside a record.
constexpr int pin_level_max = 4096;

// The window's draw: the header, then one line per visible pin. 1 when
// every pin was listed, 2 when some lie below the window, -1 when the
// levels could not be read (the error is shown in the window).
int jtag_pin_draw(window_record* w) {
    debugger_state* d = debugger_of(debugger_device());
    if (!d) return 0;
    win_select_region(region_whole);
    out_attribute(attr_header);
    out_position(0, 0);
    out_text("value", 5);
    win_clear_to_eol(attr_header | ' ');
    win_select_region(region_scroll_all);
    const int top = w->view.scroll_line;
    const int rows = w->buf_height - w->fixed_lines;
    const int count = top + rows < pin_level_max ? top + rows : pin_level_max;
    std::vector<uint8_t> levels;
    out_attribute(attr_plain);
    if (jtag_pin_levels(*d, count, levels) != link_result_done) {
        emu_show_error_message(*d, w);
        return -1;
    }
    for (int i = top; i < count; ++i) {
        const std::string line = jtag_pin_line(i, levels[size_t(i)]);
        out_position(0, i);
        out_text(line.data(), int(line.size()));
        win_clear_to_eol(attr_plain | ' ');
    }
    w->content_height = count;
    w->content_width = 9;
    return count < top + rows ? 1 : 2;
}

void jtag_list_command(const cmd_call&) {
    if (args_end() == exec_preview) return;
    window_record* w = win_open(wo_text8, 0, 1, 0, 1, 0);
    if (!w) return;
    w->on_draw = jtag_pin_draw;
    jtag_pin_draw(w);
    win_output_done();
}

constexpr command_record jtag_table[] = {
    cmd_header(),
    cmd_command("STATE", jtag_list_command, "emu:jtag.state"),
    cmd_command({"L", "LIST"}, jtag_list_command, "emu:jtag.list"),
    cmd_end(),
};

void jtag_group_command(const cmd_call& call) {
    parse_push(call.rec.table());
    if (interp().token == tok_final) raise_need_keyword();
    cmd_dispatch_keyword_in(call.rec.table());
}

}  // namespace

int jtag_pin_levels(debugger_state& d, int count, std::vector<uint8_t>& levels) {
    levels.clear();
    if (count <= 0) return link_result_done;
    if (!backend_serves(d, link_code_jtag_pins)) return emu_set_error(d, emu_err_not_implemented);
    link_request& r = link_request_new(d, link_code_jtag_pins);
    link_request_fill(r, link_code_jtag_pins, 0, 0, 0, uint32_t(count), 0);
    const uint32_t length = uint32_t(link_field::data) + uint32_t(count);
    const uint8_t result = link_request_send(d, r, request_length(uint32_t(link_field::data), length), 16);
    if (result != link_result_done) return emu_set_error(d, result);
    levels.assign(link_data(r), link_data(r) + count);
    return link_result_done;
}

std::string jtag_pin_line(int pin, uint8_t level) {
    char text[16];
    std::snprintf(text, sizeof text, "%5d%s", pin, level ? "HIGH" : "LOW ");
    return text;
}

constexpr command_record jtag_group_record[] = {
    // Typed only: the group's softkey comes with its other commands.
    cmd_group("JTAG", jtag_table, "emu:jtag").calls(jtag_group_command).no_softkey(),
    cmd_end(),
};

}  // namespace ksx
