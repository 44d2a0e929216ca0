// The debugger over the simulator with the Data and FLASH groups as its
// commands, the flash module installed on the memory layer's paths, and
// flash chip models on the simulated bus.
#pragma once
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/interp.h"
#include "core/message.h"
#include "data/data_commands.h"
#include "data/data_state.h"
#include "debug/debug_fixture.h"
#include "debug/debugger_start.h"
#include "debug/sim_device_fixture.h"
#include "debug/system_commands.h"
#include "debug/target_memory.h"
#include "flash/flash_commands.h"
#include "flash/flashfile.h"
#include "flash/flash_write.h"
#include "support/flash_chip_model.h"

namespace ksx::test {

// Sets up a simulated target on which command lines and memory accesses reach one flash module
// owned by the test. The command tables and memory hooks are plain functions without an object
// argument, so they find the module and data state through the two global pointers, which are
// valid only between SetUp and TearDown. Commands go through run, and accesses through write and
// read pass the memory layer, whose hooks hand them to the flash module.
inline flash_module* current_flash = nullptr;
inline data_state* current_flash_data = nullptr;
// The command tables take this accessor as a template argument, which lets one constant table
// serve a new module in each test.
inline flash_module& fixture_flash() { return *current_flash; }
inline data_state& fixture_flash_data() { return *current_flash_data; }

inline constexpr command_record flash_fixture_top[] = {
    cmd_header(),
    cmd_include(data_tables<fixture_flash_data>::group),
    cmd_include(flash_tables<fixture_flash>::group),
    cmd_include(flashfile_tables<fixture_flash>::group),
    cmd_include(system_group_record),
    cmd_end(),
};

struct flash_test : debug_test {
    std::unique_ptr<simul_instance> target = std::make_unique<simul_instance>();
    flash_module f;
    data_state data;
    device_record* dev = nullptr;
    void* saved_state = nullptr;
    const command_record* saved_commands = nullptr;

    static int write_hook(debugger_state& d, const address_value& a, const uint8_t* p, uint32_t n, int w) {
        return flash_memory_write(*current_flash, d, a, p, n, w);
    }
    static int read_hook(debugger_state& d, const address_value& a, uint8_t* p, uint32_t n, int w) {
        return flash_memory_read(*current_flash, d, a, p, n, w);
    }
    static void flush_hook(debugger_state& d) { flash_auto_flush(*current_flash, d); }

    // The global pointers are set before the command table is swapped in, since its commands
    // dereference them. The closing FLASH.RESet needs that table and a running target.
    void SetUp() override {
        debug_test::SetUp();
        data_state_reset(data);
        current_flash = &f;
        current_flash_data = &data;
        dev = debugger_device();
        saved_commands = dev->commands;
        dev->commands = flash_fixture_top;
        sim_debugger_device_up(d, *target, saved_state, false);
        debugger_startup(d);
        d.memory.services.flash_copy_write = write_hook;
        d.memory.services.flash_copy_read = read_hook;
        d.run.flash_auto_flush = flush_hook;
        ASSERT_EQ(run("SYStem.Up"), "");
        d.system.mem_access = mem_access_cpu;
        ASSERT_EQ(run("FLASH.RESet"), "");
    }
    // The device record is reached by pointer and gets its old state and commands back. f and data
    // die with the test object, so the globals are cleared rather than left dangling.
    void TearDown() override {
        dev->state = saved_state;
        dev->commands = saved_commands;
        sim_services_reset();
        current_flash = nullptr;
        current_flash_data = nullptr;
        debug_test::TearDown();
    }

    // Runs a command line; "" when it worked, else the error's key.
    std::string run(const std::string& line) {
        // Cleared first, so that an empty result means this line raised no error and not that an
        // older key was left over.
        msg_state().last_key.clear();
        cmd_execute(line.c_str());
        return msg_state().last_key;
    }
    static address_value at(uint32_t offset) {
        address_value a{};
        a.offset = offset;
        return a;
    }
    // A debugger memory write / read as the memory commands make them.
    int write(uint32_t offset, const std::vector<uint8_t>& bytes, int width = 0) {
        return mem_write(d, at(offset), uint32_t(bytes.size()), width, bytes.data(), mwm_write);
    }
    std::vector<uint8_t> read(uint32_t offset, uint32_t n) {
        std::vector<uint8_t> out(n);
        // EXPECT is used because ASSERT cannot stand in a function that returns a value; after a
        // failed read the caller still gets n bytes.
        EXPECT_EQ(mem_read(d, at(offset), n, 0, out.data()), 1);
        return out;
    }
};

}  // namespace ksx::test
