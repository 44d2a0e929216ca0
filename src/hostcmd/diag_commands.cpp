#include "hostcmd/diag_commands.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "expr/arg_values.h"
#include "hostcmd/bus/bus_commands.h"
#include "screen/area.h"

namespace ksx {
namespace {

diag_state g_diag_commands;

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
    diag_run_hooks(n[0], n[1], n[2], n[3]);
}

}  // namespace

diag_state& diag_hooks() { return g_diag_commands; }
void diag_hooks_reset() { g_diag_commands = diag_state{}; }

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

constexpr command_record diag_command_table[] = {
    cmd_command("DIAG", diag_cmd, ":diag").no_softkey(),
    cmd_include(bus_command_table),
    cmd_end(),
};

}  // namespace ksx
