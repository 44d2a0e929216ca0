// The diagnostic commands of the OS device's hidden table: DIAG and its
// hooks, DIAGOPT, the timing of commands (TDIAG) and redraws (UDIAG), the
// QDIAG copy of the diagnostic lines, the file-layer tests FDIAGW and
// FDIAGR, and FLASHPROG, the probe's firmware update. The windows PDIAG,
// XDIAG, WDIAG, COLOR and CHSET are in diag_windows.cpp.
#include "hostcmd/diag_commands.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/devices.h"
#include "core/message.h"
#include "core/timing.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "expr/functions.h"
#include "files/file_layer.h"
#include "hostcmd/bus/bus_commands.h"
#include "hostcmd/diag_windows.h"
#include "screen/area.h"
#include "screen/window.h"
#include "screen/window_refresh.h"
#include "script/script_engine.h"

namespace ksx {
namespace {

diag_state g_diag_commands;

// The sizes FLASHPROG takes: the file is read up to this, and the image
// must be one of the two firmware sizes.
constexpr uint32_t flashprog_read_max = 98304;
constexpr uint32_t firmware_size_small = 49152, firmware_size_large = 65536;

int no_link() { return 0; }
int no_firmware_write(const uint8_t*, uint32_t) { return 1; }
int no_special_request(const uint8_t*) { return 0; }

// "50.123 msec.": the milliseconds, a point and three digits.
void show_time(uint32_t us) {
    char text[48];
    std::snprintf(text, sizeof text, "%u.%03u msec.", us / 1000, us % 1000);
    msg_show_info(text);
}

// DIAG [a [b [c [d]]]] [/AREA name]: the numbers default to 1, 0, 0, 0;
// the area named (else area 0) receives the hooks' lines.
void diag_cmd(const cmd_call&) {
    uint32_t n[4] = {1, 0, 0, 0};
    static constexpr const char* prompts[4] = {" <code>  ", "  <b>    ", "  <c>    ", "  <d>    "};
    for (int i = 0; i < 4; ++i) {
        if (skip_blanks() == '/') break;
        const uint32_t type = args_value(prompts[i]);
        if (type == tm_empty) break;
        n[i] = uint32_t(args_value_number());
    }
    int area = 0;
    if (skip_blanks() == '/') {
        args_word(" /option ", 0x8000 | 15, nullptr);
        std::string option = args_token();
        for (char& ch : option) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        if (option != "/AREA" && option != "/A") raise_cmd_error_at_element("##cbf_invkeyw");
        if (args_word(" <area>  ", 0x8000 | 31, nullptr)) {
            area = area_find(args_token());
            if (area < 0) raise_cmd_error_at_element("##com_invarea");
        }
    }
    if (args_end() == exec_preview) return;
    areas().diag = area;
    g_diag_commands.result[0] = uint32_t(diag_run_hooks(n[0], n[1], n[2], n[3]));
}

// DIAGOPT value: the option word; bit 0 switches the parser's dump on.
void diagopt_cmd(const cmd_call&) {
    const uint32_t type = args_value_end(" <value> ");
    if (interp().execute_mode == exec_preview) return;
    if (type == tm_empty) {
        char text[32];
        std::snprintf(text, sizeof text, "0x%X", g_diag_commands.option_word);
        msg_show_info(text);
        return;
    }
    g_diag_commands.option_word = uint32_t(args_value_number());
    par_set_diagnostics((g_diag_commands.option_word & 1) != 0);
}

// TDIAG command line: runs the rest of the line and shows how long it took.
// A command of a script line that waits (WAIT) runs the line again on
// later passes; the time then runs from its first run to its last.
void tdiag_cmd(const cmd_call&) {
    diag_state& g = g_diag_commands;
    const bool run = interp().execute_mode != exec_preview;
    const void* line = run ? static_cast<const void*>(script_executing_line()) : nullptr;
    if (run) {
        if (!line || g.tdiag_line != line) g.tdiag_start_us = time_us();
        g.tdiag_line = nullptr;
    }
    device_record* d = device_current();
    cmd_dispatch_line(d ? d->commands : nullptr);
    if (!run) return;
    if (line && script_statement_repeats()) {
        g.tdiag_line = line;
        return;
    }
    g.tdiag_us = time_us() - g.tdiag_start_us;
    show_time(g.tdiag_us);
}

// UDIAG [flags]: one redraw of the topmost window with the update flags
// given (a full redraw by default), timed.
void udiag_cmd(const cmd_call&) {
    uint32_t flags = wu_full_redraw;
    if (args_value(" <flags> ") != tm_empty) flags = uint32_t(args_value_number());
    if (args_end() == exec_preview) return;
    window_state& ws = windows();
    if (ws.list.empty()) raise_message("diag.nowindow");
    window_record* const was = ws.current;
    window_record* w = ws.list.front();
    ws.current = w;
    w->update_flags |= flags & wu_draw_requests;
    const uint32_t start = time_us();
    win_draw_current();
    g_diag_commands.tdiag_us = time_us() - start;
    ws.current = was;
    show_time(g_diag_commands.tdiag_us);
}

// QDIAG [file]: with a name the lines of the diagnostic message area are
// copied into the file from now on; without, the copy is closed.
void qdiag_cmd(const cmd_call&) {
    std::string name;
    const bool named = args_file_name(name, file_kind_plain | fname_optional | fname_save) != 0 && !name.empty();
    if (args_end() == exec_preview) return;
    if (!named) {
        area_diag_copy(nullptr);
        return;
    }
    file_handle* h = file_open(name.c_str(), FILE_TEXT | FILE_WRITE | FILE_CREATE | FILE_TRUNCATE | FILE_ABORT_MASK);
    area_diag_copy(h);
}

// FDIAGW file blocks: writes the numbered blocks through the file layer.
void fdiagw_cmd(const cmd_call&) {
    std::string name;
    args_file_name(name, file_kind_plain | fname_required | fname_save);
    args_value(" <blocks> ");
    const int64_t blocks = args_value_number();
    if (args_end() == exec_preview) return;
    if (blocks < 0 || blocks > 0x7FFFFFFF) raise_cmd_error("##cbf_valtoolarge");
    file_handle* f = file_open(name.c_str(), FILE_WRITE | FILE_CREATE | FILE_TRUNCATE | FILE_ABORT_MASK);
    std::vector<uint8_t> block(fdiag_block_size);
    for (int64_t i = 0; i < blocks; ++i) {
        fdiag_block_fill(block.data(), uint32_t(i));
        if (file_write(f, block.data(), block.size()) < 0 || check_user_break()) {
            // The file stays as it was before the command.
            const bool broke = break_requested();
            file_discard(f);
            if (broke) {
                print_interrupted();
                return;
            }
            file_error_report(FILE_ABORT_ALL, name.c_str());
            return;
        }
    }
    if (file_close(f) < 0) file_error_report(FILE_ABORT_ALL, name.c_str());
    g_diag_commands.result[1] = uint32_t(blocks);
}

// FDIAGR file: reads the file in blocks; each must carry its position.
void fdiagr_cmd(const cmd_call&) {
    std::string name;
    args_file_name(name, file_kind_plain | fname_required | fname_must_exist);
    if (args_end() == exec_preview) return;
    file_handle* f = file_open(name.c_str(), FILE_READ | FILE_ABORT_MASK);
    std::vector<uint8_t> block(fdiag_block_size);
    uint32_t index = 0;
    for (;;) {
        const int n = file_read(f, block.data(), block.size());
        if (n <= 0) break;
        // A short last block is checked as far as it holds the word.
        if (n < 12 || get_u32le(block.data() + 8) != index) {
            file_close(f);
            raise_message("!!verify error");
        }
        ++index;
        if (check_user_break()) {
            file_close(f);
            print_interrupted();
            return;
        }
    }
    file_close(f);
    g_diag_commands.result[1] = index;
}

// FLASHPROG section check [file | data list].
void flashprog_cmd(const cmd_call&) {
    args_value(" <section> ");
    const int64_t section = args_value_number();
    args_value(" <check> ");
    const uint32_t check = uint32_t(args_value_number());
    const probe_firmware_hooks& h = g_diag_commands.firmware;
    if (section != 0) {
        std::string name;
        args_file_name(name, file_kind_plain | fname_required | fname_must_exist);
        if (args_end() == exec_preview) return;
        file_handle* f = file_open(name.c_str(), FILE_READ | FILE_ABORT_MASK);
        std::vector<uint8_t> image(flashprog_read_max + 1);
        const int n = file_read(f, image.data(), image.size());
        file_close(f);
        if (n != int(firmware_size_small) && n != int(firmware_size_large)) raise_message("!!Filesize Failed");
        const int link = h.connected_link();
        int failed = 1;
        if (link == 1) failed = h.usb_write(image.data(), uint32_t(n));
        else if (link == 2) failed = h.eth_write(image.data(), uint32_t(n));
        if (failed) raise_message("!!Flash Update failed");
        return;
    }
    arg_values_reset();
    const int count = args_data_list(dl_skip_blanks);
    if (args_end() == exec_preview) return;
    // The protected request: six bytes, the check value and the hidden
    // diagnostic mode, else nothing is sent.
    if (count != 6 || check != flashprog_check_value || !g_diag_commands.hidden_mode) return;
    h.special_request(data_list().bytes);
}

void fn_diag_tdiag(expr_value* r, void* const*) { r->i = int64_t(g_diag_commands.tdiag_us); }

void fn_diag_value(expr_value* r, void* const* args) {
    r->i = int64_t(g_diag_commands.result[fn_arg_int(args, 0) == 2 ? 1 : 0]);
}

const expr_function_record diag_function_table[] = {
    {0, "DIAG.TDIAG", fn_diag_tdiag, ty_integer, 0, 0, {}},
    {0, "DIAG.VALUE", fn_diag_value, ty_hex, 1, 0, {ty_hex}},
    {0, "", nullptr, 0, 0, 0, {}, bus_function_rows()},
};

}  // namespace

const probe_firmware_hooks probe_firmware_default_hooks{no_link, no_firmware_write, no_firmware_write,
                                                        no_special_request};

diag_state& diag_hooks() { return g_diag_commands; }
void diag_hooks_reset() {
    // The firmware hooks installed at start-up stay.
    const probe_firmware_hooks firmware = g_diag_commands.firmware;
    g_diag_commands = diag_state{};
    g_diag_commands.firmware = firmware;
    par_set_diagnostics(false);
}

int diag_hook_add(diag_hook_fn fn, void* context) {
    for (const diag_hook& h : g_diag_commands.hooks)
        if (h.fn == fn && h.context == context) return 0;
    if (int(g_diag_commands.hooks.size()) >= diag_hooks_max) return -1;
    g_diag_commands.hooks.push_back({fn, context});
    return 0;
}

int diag_run_hooks(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    // A hook may register another; the list is walked by index.
    for (size_t i = 0; i < g_diag_commands.hooks.size(); ++i) {
        const diag_hook h = g_diag_commands.hooks[i];
        h.fn(h.context, a, b, c, d);
    }
    if (a == diag_access_code[0])
        g_diag_commands.hidden_mode = b == diag_access_code[1] && c == diag_access_code[2] && d == diag_access_code[3];
    return g_diag_commands.callback ? g_diag_commands.callback(a, b, c, d) : 0;
}

void fdiag_block_fill(uint8_t* block, uint32_t index) {
    std::memset(block, 0, fdiag_block_size);
    put_u32le(block + 8, index);
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08X", index);
    std::memcpy(block + 12, digits, 8);
}

const expr_function_record* diag_function_rows() { return diag_function_table; }

constexpr command_record diag_command_table[] = {
    cmd_command("DIAG", diag_cmd, ":diag").no_softkey(),
    cmd_command("DIAGOPT", diagopt_cmd, ":diag").no_softkey(),
    cmd_command("PDIAG", pdiag_command, ":diag").no_softkey(),
    cmd_command("XDIAG", xdiag_command, ":diag").no_softkey(),
    cmd_command("WDIAG", wdiag_command, ":diag").no_softkey(),
    cmd_command("UDIAG", udiag_cmd, ":diag").no_softkey(),
    cmd_command("TDIAG", tdiag_cmd, ":diag").no_softkey(),
    cmd_command("QDIAG", qdiag_cmd, ":diag").no_softkey(),
    cmd_command("FDIAGW", fdiagw_cmd, ":diag").no_softkey(),
    cmd_command("FDIAGR", fdiagr_cmd, ":diag").no_softkey(),
    cmd_command("COLOR", color_command, ":diag").no_softkey(),
    cmd_command("CHSET", chset_command, ":diag").no_softkey(),
    cmd_command("FLASHPROG", flashprog_cmd, ":diag").no_softkey(),
    cmd_include(bus_command_table),
    cmd_end(),
};

}  // namespace ksx
