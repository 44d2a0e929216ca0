// The system's directories and names, set from the environment and the
// configuration file (files/config_file.h) before the main window exists,
// and the names of the host drivers a configuration section may choose.
// Directory texts end with the separator '/'.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/driver.h"

namespace ksx {

struct config_state {
    std::string start_dir;    // current directory at start
    std::string program_dir;  // directory of the program file
    std::string system_dir;   // KSXSYS or SYS=
    std::string temp_dir;     // KSXTMP, TMP= or a private folder in TEMP, TMP or TMPDIR
    // TEMP or TMP when KSXTMP is not set: a folder others may share, so the
    // temporary directory is a private one inside it.
    std::string shared_temp_base;
    std::string help_dir;     // KSXHELP or HELP=
    std::string instance_id = "ksx";  // KSXID or ID=
    std::string config_name;  // -c name, KSXCONFIG, or the file found
    // Found in the system directory: the installation's file, which the
    // settings commands do not rewrite.
    bool config_installed = false;
    // Program arguments after the configuration option (at most 20).
    std::vector<std::string> args;
    // Values of ${NAME} in configuration lines when the environment has no
    // NAME (the program entry sets KSXSCREEN=HEADLESS without a display).
    std::vector<std::pair<std::string, std::string>> var_defaults;
    // Defaults of the host side: the system directory when KSXSYS is not
    // set, and the temporary directory when neither the environment nor
    // the OS section names one.
    std::string (*system_dir_default)(const std::string& program_dir) = nullptr;
    std::string (*temp_dir_default)(const std::string& shared_base) = nullptr;
    // Counted and remembered while the file is read.
    int rcl_sections = 0;
    // The slot of the REMOTE= section's driver, -1 when there is none: its
    // host provides the host and file services.
    int remote_slot = -1;
};

config_state& config();
void config_reset();

// Appends the separator when the text is not empty and lacks it.
std::string dir_with_separator(const std::string& dir);

// Identifiers are shorter than this.
constexpr size_t instance_id_max = 40;
// Whether a text can serve as the instance identifier, which becomes part
// of temporary file names: short enough and without directory parts ('/'
// or "..").
bool instance_id_acceptable(const std::string& id);

// Copies a directory text: "~~/" at the start stands for the system
// directory, "~/" for the program directory, "./" for the start directory;
// a non-empty result gets a trailing separator. Returns 1 when the result
// is shorter than 200 characters, else 0.
int path_copy_expand(std::string& dest, const std::string& text);
// "0x" prefix hexadecimal, else decimal; anything else (or empty) gives 0.
uint32_t parse_uint_text(const char* text);

// Drivers that a section header may name behind its '=' ("SCREEN=HEADLESS"):
// the program entry provides the ones its build has.
void config_driver_provide(const char* name, driver_fn fn);
struct config_driver_name {
    const char* name;
    int slot_class;  // 8: slot 8 or above; other values: that slot
    driver_fn builtin;  // null: provided by the program, or absent
};
extern const config_driver_name config_driver_names[];
extern const size_t config_driver_name_count;
// The driver a name behind a header's '=' chooses for the slot (built in or
// provided); null when there is none.
driver_fn config_driver_find(const std::string& name, int slot);

// The driver of "RCL=" sections: answers the information request with the
// name "RCL (empty)".
void rcl_stub_driver(const driver_request& req, driver_reply& reply, uint32_t& state);

}  // namespace ksx
