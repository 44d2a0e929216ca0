// Shared set-up of the script engine tests: the OS and debugger devices with
// their real command tables, the interpreter and the script engine
// installed, message texts loaded, and a scratch directory as the current
// directory where scripts are written and run.
#pragma once
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/interp.h"
#include "core/core_fixture.h"
#include "core/file_test_support.h"
#include "core/recovery.h"
#include "debug/debugger_device.h"
#include "files/host_files.h"
#include "hostcmd/os_device.h"
#include "screen/area.h"
#include "script/script_commands.h"
#include "script/script_engine.h"
#include "script/script_io.h"
#include "script/script_macros.h"
#include "support/message_texts.h"

namespace ksx::test {

struct script_test : core_test {
    scratch_dir dir;

    void SetUp() override {
        core_test::SetUp();
        testing_support::load_message_texts();
        device_register(os_device());
        device_register(debugger_device());
        device_registry_setup();
        install_command_language();
        services().script = program_services().script;
        services().intercom.on_idle_answer = program_services().intercom.on_idle_answer;
        file_layer_init();
        file_conventions().current_dir = dir.path;
        cmd_interpreter_init();
        area_reset();
    }
    // A typed command line; returns its result.
    static int type(const std::string& line) {
        cmdline_set_text(line.c_str());
        return cmdline_enter();
    }
    // Steps the running script as the main loop does (a raise outside a
    // command ends the step at the main recovery point).
    static void drive() {
        for (int i = 0; i < 10000 && script_running(); ++i) {
            try {
                script_step();
            } catch (const command_abort&) {
            }
        }
    }
    // Writes a script file into the scratch directory.
    void write(const std::string& name, const std::string& text) { dir.write(name, text); }
    // Writes and runs a script with a typed DO; returns the lines that
    // entered message area 0 meanwhile.
    std::vector<std::string> run(const std::string& name, const std::string& text, const std::string& args = "") {
        write(name, text);
        return run_file(name, args);
    }
    std::vector<std::string> run_file(const std::string& name, const std::string& args = "") {
        area_reset();
        type("DO " + name + (args.empty() ? "" : " " + args));
        drive();
        return area0_lines();
    }
    // Parses a text as a script and leaves it halted at its first line.
    static script_frame* load(const std::string& text) {
        script_state().step_state = 1;
        script_start_text(text.data(), text.size(), "()");
        return script_state().current;
    }
    static std::vector<std::string> lines(std::initializer_list<const char*> l) {
        return std::vector<std::string>(l.begin(), l.end());
    }
};

}  // namespace ksx::test
