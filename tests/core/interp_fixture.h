// A small world of commands for the interpreter tests: an OS device ("::")
// and a debugger ("B::") with test command tables that cover every record
// kind, and handlers that note what ran.
#pragma once
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/command_line.h"
#include "cli/interp.h"
#include "core/remote.h"
#include "core_fixture.h"

namespace ksx::test {

struct cmd_world {
    static inline device_record os{}, dbg{};
    // Names of the records whose handlers ran, in order.
    static inline std::vector<std::string> ran;
    static inline uint32_t options = 0;

    static std::string name_of(const command_record& r) {
        return r.full_name && *r.full_name ? r.full_name : (r.abbrev ? r.abbrev : "");
    }
    // A command without arguments.
    static void plain(const cmd_call& call) {
        args_end();
        ran.push_back(name_of(call.rec));
    }
    // A qualifier: the next keyword comes from the same table.
    static void qualifier(const cmd_call&) { cmd_dispatch_keyword_in(interp().top->element); }
    static void option(const cmd_call& call) { options |= call.rec.value; }
    static constexpr command_record option_table[] = {
        cmd_header(),
        cmd_value({"A", "ALPHA"}, 1).calls(option),
        cmd_value({"B", "BETA"}, 2).calls(option),
        cmd_end(),
    };
    // A command with options.
    static void with_options(const cmd_call& call) {
        cmd_parse_options(option_table);
        args_end();
        ran.push_back(name_of(call.rec));
    }
    static void os_prefix(const cmd_call&) { device_prefix_execute(&os); }
    static void dbg_prefix(const cmd_call&) { device_prefix_execute(&dbg); }

    static constexpr command_record data_table[] = {
        cmd_header(),
        cmd_command({"D", "DUMP"}, plain, "emu:data.dump"),
        cmd_command({"S", "SET"}, plain, "emu:data.set"),
        cmd_command("OPT", with_options).label("  OPT    "),
        cmd_end(),
    };
    static constexpr command_record included[] = {
        cmd_command({"INC", "INCLUDED"}, plain).label("Included "),
        cmd_end(),
    };
    static constexpr command_record dbg_table[] = {
        cmd_subtable({"D", "DATA"}, data_table, "emu:data"),
        cmd_command("ABCDEFGHIJKLMNOPQRSTUVWXYZ01234", plain).label("  long   "),
        cmd_command("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", plain).label("  long2  "),
        cmd_command("LOCKED", plain).label(" Locked  ").starts_locked(),
        cmd_command("GONE", plain).label("  Gone   ").starts_inactive(),
        cmd_final({"FIN", "FINAL"}, plain).label("  Final  "),
        cmd_value({"V", "VALUE"}, 7).calls(plain),
        cmd_qualifier({"Q", "QUALIFY"}, qualifier),
        cmd_include(included),
        cmd_command("BOTH", plain).label("  Both   "),
        cmd_end(),
    };
    static constexpr command_record os_cmds[] = {
        cmd_command("OSCMD", plain, ":oscmd").label("  OsCmd  "),
        // Also in the debugger's table: behind "B::" the debugger's runs.
        cmd_command({"BOTH", "OSBOTH"}, plain).label("  Both   "),
        cmd_end(),
    };
    static constexpr command_record os_table[] = {
        cmd_include(device_prefix_table),
        cmd_include(os_cmds),
        cmd_end(),
    };

    // Registers the two devices with these tables and installs the
    // interpreter (call after reset_core).
    // The message texts of share/ (KSXSYS points there in the tests).
    static void load_messages() {
        const char* sys = std::getenv("KSXSYS");
        std::ifstream f(std::string(sys ? sys : "share") + "/messages.tsv");
        std::stringstream ss;
        ss << f.rdbuf();
        msgtext_load(ss.str());
    }

    static void setup() {
        load_messages();
        ran.clear();
        options = 0;
        os = device_record{};
        dbg = device_record{};
        device_record_init(os, {"::", "::", ":", "", "", "   ::    ", "_logo", "t", 0, 0, 0, 0});
        device_record_init(dbg, {"B::", "B::", "emu:", "B", "B", "    B    ", "", "t", 0x1000, 0, 0, 0});
        os.on_prefix = os_prefix;
        dbg.on_prefix = dbg_prefix;
        os.commands = os_table;
        dbg.commands = dbg_table;
        device_register(&os);
        device_register(&dbg);
        device_registry_setup();
        install_command_language();
        remote_reset();
        cmdline_reset();
        cmd_interpreter_init();
        ran.clear();
    }

    // Types a line behind the command line's prompt and runs it; returns the
    // result of the typed line.
    static int type(const std::string& text) {
        cmdline_store_text(text.c_str());
        return cmdline_enter();
    }
};

}  // namespace ksx::test
