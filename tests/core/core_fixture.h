// Shared set-up of the core tests: every module's state back to its start,
// a fake clock, and a scripted screen driver whose replies deliver queued
// input items.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/program_services.h"
#include "app/system_modules.h"
#include "base/bytes.h"
#include "cli/args_words.h"
#include "cli/command_line.h"
#include "cli/completion.h"
#include "cli/interp.h"
#include "cli/softkeys.h"
#include "cli/window_command.h"
#include "cli/window_events.h"
#include "core/config.h"
#include "files/config_file.h"
#include "core/devices.h"
#include "core/driver.h"
#include "core/host.h"
#include "core/input_queue.h"
#include "core/mainloop.h"
#include "core/memory.h"
#include "core/message.h"
#include "core/msgtext.h"
#include "core/nesting.h"
#include "core/peer_requests.h"
#include "core/remote.h"
#include "core/services.h"
#include "core/timing.h"
#include "files/file_layer.h"
#include "cli/file_select.h"
#include "platform/posix_files.h"
#include "screen/area.h"
#include "screen/graphic_runs.h"
#include "screen/panel.h"
#include "screen/screen_requests.h"
#include "screen/screen_update.h"
#include "screen/window.h"
#include "screen/window_marks.h"
#include "screen/window_ops.h"
#include "cli/window_pages.h"
#include "screen/window_refresh.h"

namespace ksx::test {

struct fake_clock {
    static inline uint32_t now = 1000;
    static inline uint64_t spin = 0;
    static uint32_t ticks() { return now; }
    // The microsecond clock moves a little with every reading, so busy
    // waits end while the tick clock stays where the test put it.
    static uint32_t us(uint32_t* high) {
        spin += 50;
        const uint64_t v = uint64_t(now) * 1000 + spin;
        if (high) *high = uint32_t(v >> 32);
        return uint32_t(v);
    }
};

struct scripted_screen {
    static inline std::vector<uint16_t> pending;
    static inline int polls = 0;
    static inline int packets = 0;
    static void driver(const driver_request& req, driver_reply& reply, uint32_t&) {
        reply.set_length(0);
        if (req.op() == 32 || req.op() == 33 || req.op() == 35) {
            ++packets;
            if (req.length() <= 2) ++polls;
            size_t n = pending.size();
            for (size_t i = 0; i < n; ++i) {
                reply.data()[2 * i] = uint8_t(pending[i]);
                reply.data()[2 * i + 1] = uint8_t(pending[i] >> 8);
            }
            reply.set_length(2 * n);
            pending.clear();
        }
    }
    // A command-line event that executes the text.
    static void type(const std::string& text) {
        pending.push_back(item_command_text);
        pending.push_back(uint16_t(text.size()));
        pending.push_back(uint16_t(text.size()));
        pending.push_back(1);
        for (size_t i = 0; i < text.size() + 1; i += 2) {
            uint8_t lo = i < text.size() ? uint8_t(text[i]) : 0;
            uint8_t hi = i + 1 < text.size() ? uint8_t(text[i + 1]) : 0;
            pending.push_back(uint16_t(lo | (hi << 8)));
        }
    }
};

// Driver 0 as the tests need it: screen packets go on to the screen driver.
// Remote replies (operations 34 and 37) go to host().remote_reply.
inline void test_host_driver(const driver_request& req, driver_reply& reply, uint32_t&) {
    reply.set_length(0);
    if (req.op() == 32 || req.op() == 33 || req.op() == 35) {
        driver_state& t = drivers();
        t.table[drv_screen](req, reply, t.state[drv_screen]);
    } else if (req.op() == 34 || req.op() == 37) {
        const uint8_t* o = req.operands();
        const size_t at = req.op() == 37 ? 1 : 0;
        if (req.operand_size() >= at + 2)
            host().remote_reply(req.op() == 37 ? o[0] : -1, uint16_t(o[at] | (o[at + 1] << 8)), o + at + 2,
                                req.operand_size() - at - 2);
    }
}

// The services the core tests run with: the screen, the file layer and the
// window-event handler of the program, and of the command language only
// what the runtime uses to start the interpreter and to run peers' lines.
// Tests of the interpreter and of the subsystems above it install their
// records on top (install_command_language and the like).
inline void install_core_services() {
    const service_set& program = program_services();
    services().screen = program.screen;
    services().file = program.file;
    services().window_event = program.window_event;
    services().command.init = program.command.init;
    services().command.execute = program.command.execute;
    services().command.guard_depth = program.command.guard_depth;
}

// The command language as the program installs it.
inline void install_command_language() { services().command = program_services().command; }

// Every module back to its start (the program's list of modules), then the
// services of the core tests.
inline void reset_core() {
    system_modules_reset();
    install_core_services();
    fake_clock::now = 1000;
    scripted_screen::pending.clear();
    scripted_screen::polls = 0;
    scripted_screen::packets = 0;
}

// Queues items as one reply of the screen side (u16 byte length, then the
// words) to the packet that is outstanding; returns what queue_put_reply
// returns.
inline int queue_deliver(const std::vector<uint16_t>& words) {
    std::vector<uint8_t> b(2 + 2 * words.size());
    put_u16le(b.data(), uint16_t(2 * words.size()));
    for (size_t i = 0; i < words.size(); ++i) put_u16le(b.data() + 2 + 2 * i, words[i]);
    queue().outstanding = 1;
    return queue_put_reply(b.data());
}

struct core_test : ::testing::Test {
    void SetUp() override {
        reset_core();
        host().ticks_ms = fake_clock::ticks;
        host().time_us = fake_clock::us;
        driver_install(drv_host, test_host_driver);
        driver_install(drv_screen, scripted_screen::driver);
        driver_install(drv_file, host_file_driver);
    }
    void TearDown() override { reset_core(); }
};

}  // namespace ksx::test
