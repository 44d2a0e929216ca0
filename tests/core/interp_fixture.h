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
    static void plain(const command_record& r) {
        args_end();
        ran.push_back(name_of(r));
    }
    // A qualifier: the next keyword comes from the same table.
    static void qualifier(const command_record&) { cmd_dispatch_keyword_in(interp().top->element); }
    static void option(const command_record& r) { options |= r.value; }
    static inline command_record option_table[] = {
        {ck_header, "[ok]", nullptr, "  [ok]   ", 0, nullptr, nullptr, "_cbf_entryok", nullptr},
        {ck_value, "A", "ALPHA", "  Alpha  ", 1, nullptr, option, nullptr, nullptr},
        {ck_value, "B", "BETA", "  Beta   ", 2, nullptr, option, nullptr, nullptr},
        {},
    };
    // A command with options.
    static void with_options(const command_record& r) {
        cmd_parse_options(option_table);
        args_end();
        ran.push_back(name_of(r));
    }
    static void os_prefix(const command_record&) { device_prefix_execute(&os); }
    static void dbg_prefix(const command_record&) { device_prefix_execute(&dbg); }

    static inline command_record data_table[] = {
        {ck_header, "[ok]", nullptr, "  [ok]   ", 0, nullptr, nullptr, "_cbf_entryok", nullptr},
        {ck_group, "D", "DUMP", "  Dump   ", 0, nullptr, plain, "emu:data.dump", nullptr},
        {ck_group, "S", "SET", "   Set   ", 0, nullptr, plain, "emu:data.set", nullptr},
        {ck_group, "OPT", nullptr, "  OPT    ", 0, nullptr, with_options, nullptr, nullptr},
        {},
    };
    static inline command_record included[] = {
        {ck_group, "INC", "INCLUDED", "Included ", 0, nullptr, plain, nullptr, nullptr},
        {},
    };
    static inline command_record dbg_table[] = {
        {ck_subtable, "D", "DATA", "  Data   ", 0, data_table, nullptr, "emu:data", nullptr},
        {ck_group, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234", nullptr, "  long   ", 0, nullptr, plain, nullptr, nullptr},
        {ck_group, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", nullptr, "  long2  ", 0, nullptr, plain, nullptr, nullptr},
        {ck_group | cf_locked, "LOCKED", nullptr, " Locked  ", 0, nullptr, plain, nullptr, nullptr},
        {ck_group | cf_inactive, "GONE", nullptr, "  Gone   ", 0, nullptr, plain, nullptr, nullptr},
        {ck_final, "FIN", "FINAL", "  Final  ", 0, nullptr, plain, nullptr, nullptr},
        {ck_value, "V", "VALUE", "  Value  ", 7, nullptr, plain, nullptr, nullptr},
        {ck_qualifier, "Q", "QUALIFY", " Qualify ", 0, nullptr, qualifier, nullptr, nullptr},
        {ck_include, nullptr, nullptr, nullptr, 0, included, nullptr, nullptr, nullptr},
        {ck_group, "BOTH", nullptr, "  Both   ", 0, nullptr, plain, nullptr, nullptr},
        {},
    };
    static inline command_record os_cmds[] = {
        {ck_group, "OSCMD", nullptr, "  OsCmd  ", 0, nullptr, plain, ":oscmd", nullptr},
        // Also in the debugger's table: behind "B::" the debugger's runs.
        {ck_group, "BOTH", "OSBOTH", "  Both   ", 0, nullptr, plain, nullptr, nullptr},
        {},
    };
    static inline command_record os_table[] = {
        {ck_include, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr},  // device prefixes
        {ck_include, nullptr, nullptr, nullptr, 0, os_cmds, nullptr, nullptr, nullptr},
        {},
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
        os_table[0].ref = devreg().prefix_table;
        interp_install();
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
