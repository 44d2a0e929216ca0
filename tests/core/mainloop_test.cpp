/*
 * Runs the core from core_entry to its exit with a scripted user and checks what was executed,
 * shown or dropped on the way. The core's wait for window messages is redirected to session::wait,
 * which performs one step per call and then asks to quit, so each run ends by itself. Commands,
 * script events and device hooks are replaced by small functions that note their calls in static
 * data, which the tests read after run() returns. Whatever a test changes in the services, devices
 * or configuration has to be in place before run().
 */
#include <algorithm>
#include <functional>

#include "base/bytes.h"
#include "core/recovery.h"
#include "core_fixture.h"

namespace ksx::test {
namespace {

// The steps a test's "user" takes each time the core waits for window
// messages; after the last step the main window is closed.
struct session {
    // Static because wait is installed as a plain function without an object. The contents outlive
    // a test, so SetUp has to clear them.
    static inline std::vector<std::function<void()>> steps;
    static inline size_t next = 0;
    static inline std::vector<std::string> executed;
    static inline int finished_failed = 0;
    static int wait(int ms) {
        // Waiting moves the fake clock instead of taking real time; a negative wait counts as 0.
        fake_clock::now += uint32_t(ms > 0 ? ms : 0);
        if (next < steps.size()) {
            // The index moves on before the step runs, so a step that throws or leads to another
            // wait is not repeated.
            steps[next++]();
        } else if (next == steps.size()) {
            // Going one past the size makes the quit request a single event: with three steps, the
            // fourth wait posts it and later waits do nothing.
            ++next;
            scripted_screen::pending.push_back(item_quit_request);
        }
        return 1;
    }
};

struct mainloop_test : core_test {
    device_record os{}, dbg{};
    static inline std::vector<uint16_t> startup_items;
    void SetUp() override {
        core_test::SetUp();
        session::steps.clear();
        session::next = 0;
        session::executed.clear();
        session::finished_failed = 0;
        host().wait_message = session::wait;
        // Stands in for the interpreter: a line is only noted and reported as successful, so tests
        // can compare the exact text the core would run.
        services().command.execute = [](const char* line) {
            session::executed.push_back(line);
            return 1;
        };
        services().command.finish = [](int ok) {
            if (!ok) ++session::finished_failed;
        };
        device_record_init(os, {"::", "::", ":", "", "", "   ::    ", "_logo", "t", 0, 0, 0, 0});
        device_record_init(dbg, {"B::", "B::", "emu:", "B", "B", "    B    ", "", "t", 0x1000, 0, 0, 0});
        device_register(&os);
        device_register(&dbg);
        // An existing directory, because start-up skips the startup script when the temporary
        // directory is not accessible.
        config().temp_dir = "/";
    }
    // The core leaves by throwing process_exit, whose code becomes the result. A plain return of
    // core_entry gives -1, so expecting 0 also proves that the exit was taken.
    int run() {
        try {
            core_entry();
        } catch (const process_exit& e) {
            return e.code;
        }
        return -1;
    }
};

TEST_F(mainloop_test, CheckedAllocationFailureAbandonsOnlyTheRunningCommand) {
    // Typed lines run through the interpreter: each command notes its name;
    // BIG fails an allocation on its way.
    static device_record* debugger;
    // The on_prefix hook below is a lambda without captures and can't reach the fixture's dbg,
    // hence the static pointer.
    debugger = &dbg;
    static constexpr command_record cmds[] = {
        cmd_command("FIRST", [](const cmd_call&) { session::executed.push_back("first"); }).label("  First  "),
        cmd_command("BIG", [](const cmd_call&) {
             session::executed.push_back("big");
             // Makes the very next allocation fail, so it stands directly before the one that is
             // to abort the command.
             mem_test_fail_after(0);
             mem_alloc_checked(1 << 20);
             session::executed.push_back("not reached");
         }).label("   Big   "),
        cmd_command("AFTER", [](const cmd_call&) { session::executed.push_back("after"); }).label("  After  "),
        cmd_end(),
    };
    static constexpr command_record os_table[] = {
        cmd_include(device_prefix_table),
        cmd_include(cmds),
        cmd_end(),
    };
    os.commands = os_table;
    dbg.on_prefix = [](const cmd_call&) { device_prefix_execute(debugger); };
    install_command_language();
    session::steps = {[] { scripted_screen::type("first"); }, [] { scripted_screen::type("big"); },
                      [] { scripted_screen::type("after"); }};
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(session::executed, (std::vector<std::string>{"first", "big", "after"}));
    bool fatal = false;
    for (const std::string& l : area0_lines()) fatal |= l == "FATAL ERROR: out of memory";
    EXPECT_TRUE(fatal);
    EXPECT_EQ(device_current(), &dbg);  // the debugger is the default device
}

TEST_F(mainloop_test, UnknownKeyRunsItsScriptEventElseRaises) {
    static std::vector<std::string> events;
    events.clear();
    services().script.event = [](const char* name) {
        events.push_back(name);
        // A result of 1 means the script took the key, 0 that it has no such event. Key 1234 thus
        // ends here, while 0ABC goes on to the error message with its code in place of <code>.
        return std::string(name) == "KEY 1234" ? 1 : 0;
    };
    msgtext_load("#win_illegalchar\tillegal key <code>\t0\n");
    session::steps = {[] { scripted_screen::pending.push_back(0x1234); },
                      [] { scripted_screen::pending.push_back(0x0ABC); }};
    EXPECT_EQ(run(), 0);
    EXPECT_NE(std::find(events.begin(), events.end(), "KEY 1234"), events.end());
    EXPECT_NE(std::find(area0_lines().begin(), area0_lines().end(), "illegal key 0ABC"), area0_lines().end());
}

TEST_F(mainloop_test, QueueOverflowItemRaisesItsKey) {
    session::steps = {[] { scripted_screen::pending.push_back(item_overflow); }};
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(session::finished_failed, 1);
}

TEST_F(mainloop_test, StartupScriptFromCommandLineWithArguments) {
    static void (*host_driver)(const driver_request&, driver_reply&, uint32_t&);
    host_driver = [](const driver_request& req, driver_reply& reply, uint32_t&) {
        reply.set_length(0);
        if (req.op() == drv_op_info) {
            uint8_t d[88] = {1, 21, 38};
            reply.set_data(d, 88);
        } else if (req.op() == 10) {
            // After the bytes 2, 0 come two NUL-terminated texts, a1 and b, which the expected
            // command carries behind the quoted script name, separated by blanks.
            const uint8_t d[] = {2, 0, 'a', '1', 0, 'b', 0};
            reply.set_data(d, sizeof d);
        } else {
            test_host_driver(req, reply, drivers().state[0]);
        }
    };
    driver_install(drv_host, host_driver);
    mainloop().startup_script = "my script.cmm";
    EXPECT_EQ(run(), 0);
    ASSERT_FALSE(session::executed.empty());
    EXPECT_EQ(session::executed[0], "do \"my script.cmm\" a1 b");
}

TEST_F(mainloop_test, HostNameOfAnOverlongInformationReplyEndsWhereTheCopyEnds) {
    // A host driver answering with more than the core reads and no NUL in
    // its name text.
    driver_install(drv_host, [](const driver_request&, driver_reply& reply, uint32_t&) {
        std::vector<uint8_t> d(400, 'A');
        d[1] = 21;
        reply.set_data(d.data(), d.size());
    });
    EXPECT_EQ(host_query_version(), 21);
    // The name starts at byte 66 and no NUL ends it, so it runs to the end of the copy at 319: 253
    // characters of the 400 bytes sent.
    EXPECT_EQ(mainloop().host_name, std::string(319 - 66, 'A'));
}

TEST_F(mainloop_test, ErrorDuringDeviceStartSuppressesTheStartupScript) {
    // The error is only shown, not raised: start-up continues and run() still gives 0, but the
    // script is skipped.
    dbg.on_start = [] { msg_show_error("#win_queueover"); };
    mainloop().startup_script = "x.cmm";
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(session::executed.empty());
}

TEST_F(mainloop_test, MissingTemporaryDirectorySuppressesTheStartupScript) {
    config().temp_dir = "/nonexistent-ksx-dir/";
    mainloop().startup_script = "x.cmm";
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(session::executed.empty());
    EXPECT_NE(std::find(area0_lines().begin(), area0_lines().end(), "KSXTMP directory not accessible"),
              area0_lines().end());
}

TEST_F(mainloop_test, ItemsOutsideWindowEventsAreDroppedDuringStartup) {
    static std::vector<uint16_t> seen;
    seen.clear();
    services().window_event.dispatch = [] {
        seen.push_back(event_current());
        // This dispatcher replaces the regular one and therefore has to act on the quit request
        // itself.
        if (event_current() == item_quit_request) system_quit(0);
        return event_current() >= item_window_first && event_current() <= item_window_last;
    };
    // Delivered with the first poll of the start-up: a key, the update-done
    // item and a close request of a window (with its window word).
    scripted_screen::pending = {'A', item_update_done, item_close_window, 5};
    EXPECT_EQ(run(), 0);
    ASSERT_FALSE(seen.empty());
    // The close request comes third in the queue, so finding it first shows that neither the key
    // nor the update-done item reached the dispatcher.
    EXPECT_EQ(seen[0], item_close_window);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), uint16_t('A')), 0);
}

}  // namespace
}  // namespace ksx::test
