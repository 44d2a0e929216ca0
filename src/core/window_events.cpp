#include "core/window_events.h"

#include <vector>

#include "core/command_line.h"
#include "core/input_queue.h"
#include "core/interp.h"
#include "core/mainloop.h"
#include "core/timing.h"

namespace ksx {
namespace {

// 0x6202: text length, cursor (low 12 bits), sub-code, text.
void command_line_event(const std::vector<uint16_t>& p) {
    if (p.size() < 3) return;
    const std::string text = queue_payload_to_text(p.data() + 3, int(p.size()) - 3, p[0]);
    const int cursor = p[1] & 0xFFF;
    const uint16_t sub = p[2] & 0x7FFF;
    if (sub >= cmdline_sub_softkey) return;  // softkeys come with the command line's full form
    cmdline_set_text(text.c_str(), int(cmdline().prompt.size()) + cursor);
    if (sub == cmdline_sub_execute) {
        cmdline_enter();
    } else if (sub == 0 || sub >= 9) {
        // An edit: the line up to the cursor is parsed again in preview.
        cmd_preview_typed();
    }
}

// The main window is being closed: the system quits as QUIT does; without
// a QUIT command it ends all the same.
void quit_request() {
    interp_state& s = interp();
    const int by = s.by_program;
    s.by_program = run_silent;
    cmd_execute("QUIT");
    s.by_program = by;
    system_quit(0);
}

}  // namespace

std::string queue_payload_to_text(const uint16_t* words, int nwords, int bytes) {
    std::string t;
    for (int i = 0; i < bytes && i / 2 < nwords; ++i) {
        const uint16_t w = words[i / 2];
        const char c = char(i % 2 == 0 ? (w & 0xFF) : (w >> 8));
        if (!c) break;
        t += c;
    }
    return t;
}

bool window_event_dispatch() {
    const uint16_t code = event_current();
    if (code != item_idle) queue().window_event_pending = true;
    mainloop().pass_deadline = ticks_ms() + 500;
    parse_stack_use_main();
    if (code < item_window_first || code > item_window_last) return false;
    const int n = queue_current_payload_words();
    std::vector<uint16_t> payload(queue().words + 2, queue().words + 2 + n);
    queue_drop(n);
    switch (code) {
        case item_command_text: command_line_event(payload); break;
        case item_quit_request: quit_request(); break;
        default: break;
    }
    return true;
}

}  // namespace ksx
