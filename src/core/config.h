// The system's directories and names, read from the environment and the
// configuration file before the main window exists. Directory texts end
// with the separator '/'.
#pragma once
#include <string>
#include <vector>

namespace ksx {

struct system_config {
    std::string start_dir;    // current directory at start
    std::string program_dir;  // directory of the program file
    std::string system_dir;   // KSXSYS or SYS=
    std::string temp_dir;     // KSXTMP, TEMP, TMP or TMP=
    std::string help_dir;     // KSXHELP or HELP=
    std::string instance_id = "ksx";  // KSXID or ID=
    std::string config_name;  // -c name or KSXCONFIG
    // Program arguments after the configuration option (at most 20).
    std::vector<std::string> args;
};

system_config& config();
void config_reset();

// Appends the separator when the text is not empty and lacks it.
std::string dir_with_separator(const std::string& dir);

// Fills the directories and the identifier from the environment. Returns
// an empty text, or the start error ("KSXSYS too long", ...).
std::string env_read();

}  // namespace ksx
