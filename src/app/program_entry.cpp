#include "app/program_entry.h"
#include "app/print_install.h"

#include "app/debugger_install.h"
#include "app/host_lines.h"
#include "app/program_services.h"
#include "app/system_record.h"
#include "core/config.h"
#include "files/config_file.h"
#include "core/devices.h"
#include "core/probe_interface.h"
#include "app/probe_install.h"
#include "link/probe_device_link.h"
#include "core/driver_shortcut.h"
#include "core/host.h"
#include "core/mainloop.h"
#include "core/msgtext.h"
#include "core/recovery.h"
#include "debug/debugger_device.h"
#include "devices/eprom_device.h"
#include "devices/vor_device.h"
#include "files/file_layer.h"
#include "hostcmd/command_log.h"
#include "hostcmd/history.h"
#include "hostcmd/os_device.h"
#include "platform/posix_files.h"
#include "platform/posix_host.h"
#include "hostcmd/codec_commands.h"
#include "script/script_engine.h"
#include "script/script_io.h"
#include "sxprobe/sx_device.h"
#include "ui/common/host_drivers.h"
#include "ui/headless/headless_side.h"

namespace ksx {
namespace {

constexpr size_t max_program_args = 20;

// The message texts from the system directory, through the file layer.
void load_message_table() {
    file_handle* h = file_open_system("messages.tsv", FILE_READ);
    if (h == file_none) return;
    std::string text;
    char buf[file_block_size];
    int n;
    while ((n = file_read(h, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    file_close(h);
    msgtext_load(text);
}

void register_devices() {
    device_registry_reset();
    os_device()->commands = os_top_table();
    device_register(os_device());
    debugger_device()->commands = debugger_top_table();
    debugger_device()->functions = debugger_functions();
    debugger_device()->on_pass_begin = run_queued_symbol_commands;
    device_register(debugger_device());
    device_register(eprom_device());
    device_register(vor_device());
    device_register(sx_device());
}

}  // namespace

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
    for (; i < argv.size() && args.size() < max_program_args; ++i) args.push_back(argv[i]);
    return "";
}

int program_main(const std::vector<std::string>& argv, const screen_side& side) {
    try {
        posix_host_install();
        if (side.install_hooks) side.install_hooks();
        config_state& cfg = config();
        std::string err = program_parse_args(argv, cfg.config_name, cfg.args);
        if (!err.empty()) {
            host().config_error_box(err.c_str());
            return 2;
        }
        if (!cfg.args.empty()) mainloop().startup_script = cfg.args[0];
        cfg.system_dir_default = posix_default_system_dir;
        cfg.temp_dir_default = posix_default_temp_dir;
        // The shipped configuration names its screen side as ${KSXSCREEN}:
        // without a display that is the headless side.
        if (!side.has_screen && !posix_display_available()) cfg.var_defaults.emplace_back("KSXSCREEN", "HEADLESS");
        config_driver_provide("HEADLESS", headless_screen_driver);
        config_driver_provide("NETLINK", netlink_driver);
        config_driver_provide("NETASSIST", netassist_driver);
        print_drivers_provide();
        system_install_services(system_state());
        register_devices();
        program_services_install();
        script_init();
        script_state().cipher = codec_script_cipher;
        history_reset();
        debugger_install();
        driver_table_reset();
        probe_sampler_install();
        driver_install(drv_host, host_services_driver);
        driver_install(drv_file, host_file_driver);
        driver_install(drv_screen, side.screen_driver);
        driver_install(drv_null, gui_null_driver);
        driver_install(drv_info, gui_info_driver);
        driver_install(drv_sound, side.sound_driver);
        // The QXI= section's lines configure the probe interface driver;
        // its start opens the Ethernet link they chose.
        driver_install(drv_probe, probe_link_driver);
        driver_install(drv_netlink, netlink_driver);
        // The host driver hands screen packets to the headless screen driver
        // unchanged: while those two hold the slots, packets go straight on.
        driver_screen_shortcut_set({host_services_driver, headless_screen_driver, headless_screen_packet});
        config_load();
        // "SCREEN=HEADLESS" in a program with another screen side.
        if (drivers().table[drv_screen] == headless_screen_driver && side.screen_driver != headless_screen_driver)
            headless_install_hooks();
        load_message_table();
        // From here on a REMOTE= section's host answers the host and file
        // services (the message table above is the program's own).
        if (cfg.remote_slot >= 0) driver_remote_mode_setup(cfg.remote_slot);
        drivers_start_all();
        core_entry();
    } catch (const process_exit& e) {
        return e.code;
    } catch (const command_abort&) {
        // A raise before the core's recovery points exist.
        return 2;
    }
    return 0;
}

}  // namespace ksx
