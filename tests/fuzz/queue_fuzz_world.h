// The world of the input-item fuzz targets: the core with the interpreter's
// test devices (their commands only note that they ran, so typed text can
// do no harm), one text window to receive window items and one with the
// editor flag to receive editors' line reports, and a reply sink
// for remote requests. deliver() hands words to the input queue as one
// reply of the screen side and dispatches everything queued, as the main
// loop does.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/interp_fixture.h"
#include "core/recovery.h"
#include "core/screen_fixture.h"

namespace ksx::test {

struct queue_fuzz_world : screen_test {
    void SetUp() override {
        screen_test::SetUp();
        cmd_world::setup();
        host().remote_reply = [](int, uint16_t, const uint8_t*, size_t) {};
        std::vector<std::string> text;
        for (int i = 0; i < 40; ++i) text.push_back(std::string(size_t(20 + i), 'x'));
        open_text(text);
        open_text({"editor"}, 1, wo_text8 | wo_editor);
    }
    static void deliver(const std::vector<uint16_t>& words) {
        std::vector<uint8_t> reply(2 + 2 * words.size());
        put_u16le(reply.data(), uint16_t(2 * words.size()));
        for (size_t i = 0; i < words.size(); ++i) put_u16le(reply.data() + 2 + 2 * i, words[i]);
        ++queue().outstanding;
        queue_put_reply(reply.data());
        // Each dispatch takes at least one item; the bound only guards the
        // target against a queue that refills itself.
        for (int n = 0; n < 100000 && !queue_empty(); ++n) {
            try {
                event_take();
                event_dispatch();
            } catch (const command_abort&) {
            } catch (const process_exit&) {
                return;  // a quit request ends the program: nothing more is read
            }
        }
    }
};

}  // namespace ksx::test
