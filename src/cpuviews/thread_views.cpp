/*
 * Answers the THREAD command and function with no effect and an empty string, and separately turns
 * a time-processor unit's state word into fixed-width text for the state line; the two halves
 * share nothing.
 */
#include "cpuviews/thread_views.h"

#include <cstring>

#include "cli/args.h"
#include "cli/interp.h"

namespace ksx {

void thread_select_command(const cmd_call&) { args_end(); }

void thread_cpu_select_hook() {}

void fn_thread(expr_value* r, void* const*) { fn_set_text(r, ""); }

constexpr command_record thread_commands[] = {
    cmd_header(),
    cmd_command("SELECT", thread_select_command, "emu:thread."),
    cmd_end(),
};

void tpu_state_text(const tpu_state_inputs& in, char text[9], uint8_t status[3]) {
    text[0] = in.selected > 0 && in.selected <= 26 ? char('A' + in.selected - 1) : ' ';
    status[0] = 0;
    if (in.state == -1) {
        std::memset(text + 1, ' ', 8);
        status[1] = status[2] = 0;
        return;
    }
    // Idle is tested before hot, so a word with both bits set reads as idle. With unit 1 selected,
    // 0x8048 gives "Ahot4P..F": hot, with the flags 0x40 and 0x8.
    const uint32_t s = uint32_t(in.state);
    if (s & tpu_state_idle) {
        std::memcpy(text + 1, "idle", 4);
        status[1] = 1;
    } else if (s & tpu_state_hot) {
        std::memcpy(text + 1, "hot4", 4);
        status[1] = 0;
    } else {
        std::memcpy(text + 1, "run ", 4);
        status[1] = 2;
    }
    status[2] = 0;
    static constexpr struct {
        uint32_t bit;
        char letter;
    } flags[] = {{tpu_state_p, 'P'}, {tpu_state_c, 'C'}, {tpu_state_s, 'S'}, {tpu_state_f, 'F'}};
    for (int i = 0; i < 4; ++i) text[5 + i] = (s & flags[i].bit) ? flags[i].letter : '.';
}

}  // namespace ksx
