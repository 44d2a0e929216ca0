/*
 * Brings the program up and turns its outcome into an exit code. program_main takes the command
 * line and a screen side, fills the shared config() record from arguments and environment, then
 * loads message texts, registers devices and installs four drivers before it hands control to
 * core_entry. The order matters: the later steps read the host and the directories that earlier
 * ones set.
 */
#include "ui/program_entry.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/config.h"
#include "core/devices.h"
#include "core/host.h"
#include "core/mainloop.h"
#include "core/msgtext.h"
#include "core/recovery.h"
#include "debug/debugger_device.h"
#include "devices/eprom_device.h"
#include "devices/vor_device.h"
#include "hostcmd/os_device.h"
#include "platform/posix_host.h"
#include "sxprobe/sx_device.h"

namespace ksx {
namespace {

constexpr size_t max_program_args = 20;

// Keeps the trailing slash so that callers can append names directly: "/opt/k/bin/prog" gives
// "/opt/k/bin/", and a bare "prog" gives "./".
std::string parent_dir(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// The system directory when none is configured: the build tree's share/
// beside the program, else the installed share/kestrel.
std::string default_system_dir(const std::string& program_dir) {
    const std::string build = program_dir + "share/";
    if (host().file_exists((build + "messages.tsv").c_str())) return build;
    return program_dir + "../share/kestrel/";
}

// An unreadable file is no error: the function returns without calling msgtext_load and start-up
// goes on.
void load_message_table() {
    std::ifstream f(config().system_dir + "messages.tsv", std::ios::binary);
    if (!f) return;
    std::stringstream ss;
    ss << f.rdbuf();
    msgtext_load(ss.str());
}

void register_devices() {
    device_registry_reset();
    device_register(os_device());
    device_register(debugger_device());
    device_register(eprom_device());
    device_register(vor_device());
    device_register(sx_device());
}

}  // namespace

// Returns an empty string on success, else the error text. The option counts only as the first
// argument, joined or separate: "-cwork" and "-c work" both give "work". Later words go to args
// unchanged.
std::string program_parse_args(const std::vector<std::string>& argv, std::string& config_name,
                               std::vector<std::string>& args) {
    size_t i = 1;
    if (i < argv.size() && (argv[i].rfind("-c", 0) == 0 || argv[i].rfind("-C", 0) == 0)) {
        if (argv[i].size() > 2) {
            config_name = argv[i].substr(2);
        } else if (i + 1 < argv.size()) {
            config_name = argv[++i];
        } else {
            return "option -c needs a configuration file name";
        }
        ++i;
    }
    // Arguments beyond the limit are dropped silently; entries already in args count towards it.
    for (; i < argv.size() && args.size() < max_program_args; ++i) args.push_back(argv[i]);
    return "";
}

void info_driver(const driver_request& req, driver_reply& reply, uint32_t&) {
    // The empty reply set here is what any operation not handled below returns.
    reply.set_length(0);
    if (req.op() == drv_op_info) {
        const uint8_t type = 'I';
        reply.set_data(&type, 1);
    } else if (req.op() == 4) {
        // Whether the user cancelled a start-up warning: never here.
        const uint8_t no = 0;
        reply.set_data(&no, 1);
    }
}

void sound_driver(const driver_request& req, driver_reply& reply, uint32_t&) {
    reply.set_length(0);
    if (req.op() == drv_op_info) {
        const uint8_t type = 'S';
        reply.set_data(&type, 1);
    }
}

int program_main(const std::vector<std::string>& argv, const screen_side& side) {
    try {
        posix_host_install();
        if (side.install_hooks) side.install_hooks();
        system_config& cfg = config();
        std::string err = program_parse_args(argv, cfg.config_name, cfg.args);
        if (!err.empty()) {
            host().config_error_box(err.c_str());
            return 2;
        }
        // The script name also stays in cfg.args as its first entry.
        if (!cfg.args.empty()) mainloop().startup_script = cfg.args[0];
        err = env_read();
        if (!err.empty()) {
            host().config_error_box(err.c_str());
            return 2;
        }
        // With an error code, current_path does not throw on failure but yields an empty path.
        std::error_code ec;
        cfg.start_dir = dir_with_separator(std::filesystem::current_path(ec).string());
        cfg.program_dir = parent_dir(host().program_file_name());
        // Defaults fill only what is still empty at this point, so values set earlier win.
        if (cfg.system_dir.empty()) cfg.system_dir = default_system_dir(cfg.program_dir);
        if (cfg.temp_dir.empty()) cfg.temp_dir = posix_default_temp_dir();
        load_message_table();
        register_devices();
        driver_table_reset();
        driver_install(drv_host, host_services_driver);
        driver_install(drv_screen, side.screen_driver);
        driver_install(drv_info, info_driver);
        driver_install(drv_sound, sound_driver);
        drivers_start_all();
        core_entry();
    } catch (const process_exit& e) {
        // A process_exit thrown anywhere above ends here, and its code becomes the result; other
        // exceptions pass through.
        return e.code;
    }
    return 0;
}

}  // namespace ksx
