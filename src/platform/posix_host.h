// The POSIX side of the core's direct host hooks (processes, program file,
// file queries) and the host-services driver (driver 0).
#pragma once
#include <string>

#include "core/driver.h"

namespace ksx {

// Installs the POSIX hooks into host().
void posix_host_install();
// Installs only the clocks (ticks and microseconds), for tools that run
// parts of the system without the rest of the host.
void posix_clock_install();
// The host-services driver's state back to its start (a command's output
// file closed and removed).
void posix_host_reset();

// Driver 0: settings of the OS section, version information, host commands,
// time, program arguments, environment, exit, and the paths of screen
// messages and remote replies.
void host_services_driver(const driver_request& req, driver_reply& reply, uint32_t& state);

// Creates the private temporary directory (mode 0700) in shared_base (TEMP
// or TMP), else under $TMPDIR, when none is configured; returns it with its
// separator.
std::string posix_default_temp_dir(const std::string& shared_base);

// The system directory when KSXSYS is not set: the build tree's share/
// beside the program, else the installed share/kestrel/.
std::string posix_default_system_dir(const std::string& program_dir);

// Whether a window system can be reached (DISPLAY or WAYLAND_DISPLAY).
bool posix_display_available();

// The host().path_problem hook: "is a directory", "not a regular file",
// "too many links", or null.
const char* posix_path_problem(const char* path);
// host_interface::file_private: 1 a regular file (no link) of the user that
// no one else may write, 0 missing, -1 otherwise.
int posix_file_private(const char* path);

// Waits up to ms milliseconds (0: just looks) until the descriptor can be
// read without blocking (data, or its end). 1 ready, 0 not yet (the time
// ran out, or a signal came).
int posix_wait_readable(int fd, int ms);

}  // namespace ksx
