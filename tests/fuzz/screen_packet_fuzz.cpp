// libFuzzer target of the screen side's packet dispatcher: the input is a run
// of screen packets, each a length byte and that many bytes. Every packet
// runs through the shared screen side as the views run it (read into
// records, applied to one model, the screen's rules and the host record's
// notifications), so that later packets meet the windows and stream states
// earlier ones left; the model's dump then walks all of it. An unknown opcode
// ends the process there: the pump's exit stops the run instead.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ui/common/editor_window.h"
#include "ui/common/gui_side.h"
#include "ui/common/screen_driver.h"

namespace {

struct stop {};

void no_drivers(ksx::gui_side&) {}
void stop_run(ksx::gui_side&, int) { throw stop{}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto side = std::make_unique<ksx::gui_side>();
    side->pump.close_drivers = no_drivers;
    side->pump.exit = stop_run;
    // Editor windows as kestrel-headless keeps them: the model is the edit
    // control (line reports, the text sent back on request).
    side->host.editor_operation = [](ksx::gui_side& s, const ksx::proto::msg_editor& m) {
        ksx::editor_model_operation(s, m.window, m.kind);
    };
    ksx::gui_side_reset(*side);
    side->gui.dispatch_state = ksx::dispatch_core_waits;
    try {
        size_t pos = 0;
        while (pos < size) {
            const size_t left = size - pos - 1;
            const size_t n = data[pos] < left ? data[pos] : left;
            ksx::gui_screen_packet(*side, data + pos + 1, n, nullptr);
            pos += 1 + n;
        }
    } catch (const stop&) {
    }
    (void)ksx::proto::model_dump(side->model);
    return 0;
}
