// A recording 64 KB target behind the debugger with the Data and PER
// groups (and Break) as the device's commands: command lines run as typed.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "cli/interp.h"
#include "core/input_queue.h"
#include "core/message.h"
#include "core/screen_state.h"
#include "data/data_commands.h"
#include "data/data_state.h"
#include "debug/break_commands.h"
#include "debug/debug_fixture.h"
#include "debug/debugger_device.h"
#include "debug/target_memory.h"
#include "hostcmd/os_device.h"

namespace ksx::test {

// Runs typed command lines against simulated memory and keeps what they did to it. SetUp installs
// per_target::handle as the debugger's backend and points the debugger device at this test's state
// and command table. A test then calls run(), which executes one line and returns the message key
// it left, while the handler serves the memory requests from a byte array and logs them. TearDown
// undoes the device changes, so both have to run for each test.
struct write_seen {
    uint32_t address;
    std::vector<uint8_t> bytes;
};

struct per_target {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x10000);
    std::vector<write_seen> writes;
    std::vector<int> progress;  // the progress display at each write
    int reads = 0;
    static int handle(void* self, link_request& r, request_length_word, uint32_t) {
        auto& t = *static_cast<per_target*>(self);
        link_set_result(r, link_result_done);
        // Only the start address wraps: 0x12345 becomes 0x2345. The length is used as is, so a + n
        // must not exceed 0x10000.
        const uint32_t a = link_address(r) & 0xFFFF, n = link_length(r);
        if (link_request_code(r) == link_code_write_memory) {
            std::memcpy(t.bytes.data() + a, link_data(r), n);
            // The bytes are copied out, so the record does not depend on the request buffer
            // afterwards.
            t.writes.push_back({a, std::vector<uint8_t>(link_data(r), link_data(r) + n)});
            t.progress.push_back(queue().progress);
        } else if (link_request_code(r) == link_code_read_memory) {
            ++t.reads;
            std::memcpy(link_data(r), t.bytes.data() + a, n);
            // The data travels back inside the request, so the reply length is the data field's
            // offset plus n.
            return int(link_field::data + n);
        }
        return 16;
    }
};

// Set by SetUp and null again after TearDown; fixture_data() may be called only in between.
inline data_state* current_data = nullptr;
inline data_state& fixture_data() { return *current_data; }

inline constexpr command_record fixture_top[] = {
    cmd_header(),
    cmd_include(data_tables<fixture_data>::group),
    cmd_include(break_group),
    cmd_end(),
};

struct data_command_test : debug_test {
    per_target target;
    data_state st;
    device_record* dev = nullptr;
    void* saved_state = nullptr;
    const command_record* saved_commands = nullptr;

    void SetUp() override {
        debug_test::SetUp();
        data_state_reset(st);
        current_data = &st;
        d.backend.flags = bf_gdb;
        d.backend.installed = {per_target::handle, &target, nullptr, "per"};
        d.target.system_state = system_state_up;
        d.system.mem_access = mem_access_cpu;
        dev = debugger_device();
        // Saved before the overwrite below, or the device would keep pointers into a finished
        // test.
        saved_state = dev->state;
        saved_commands = dev->commands;
        dev->state = &d;
        dev->commands = fixture_top;
        device_register(os_device());
        device_register(dev);
        device_registry_setup();
        install_command_language();
        cmd_interpreter_init();
        device_activate_tables(dev);
    }
    void TearDown() override {
        dev->state = saved_state;
        dev->commands = saved_commands;
        current_data = nullptr;
        debug_test::TearDown();
    }
    // Clears the key and the read and write logs first, so they describe this line alone; memory
    // contents carry over between calls. An empty result means no key was set.
    std::string run(const char* line) {
        msg_state().last_key.clear();
        target.writes.clear();
        target.reads = 0;
        cmd_execute(line);
        return msg_state().last_key;
    }
    uint32_t byte_at(uint32_t a) const { return target.bytes[a]; }
    // Big-endian: bytes 12 34 56 78 give 0x12345678. Unlike in handle, the address is not masked,
    // so a + 3 must stay below 0x10000.
    uint32_t long_at(uint32_t a) const {
        return uint32_t(target.bytes[a]) << 24 | uint32_t(target.bytes[a + 1]) << 16 |
               uint32_t(target.bytes[a + 2]) << 8 | target.bytes[a + 3];
    }
};

}  // namespace ksx::test
