// The configuration file, read before the main window exists.
//
// The file is found as the -c name, else KSXCONFIG, else config.ksx in the
// current directory, else in the system directory. It is a list of
// sections: a header line ("OS=", "FILE=", "SCREEN=HEADLESS", ...) assigns a
// host driver to a slot of the driver table, and the lines after it, up to
// the next empty line, are that driver's configuration lines. "$INCLUDE
// name" reads another file the same way. Every error ends the start with
// exit code 2 and a text (startup_fatal). What it sets is the system's
// configuration record (core/config.h).
#pragma once
#include <cstddef>
#include <string>

#include "core/config.h"

namespace ksx {

struct file_handle;

// Forgets the chain of files being read.
void config_file_reset();

// Fills the directories and the identifier from the host and the
// environment. Returns an empty text, or the start error ("KSXSYS too
// long", ...).
std::string env_read();

// Reads the environment and the configuration file, assigning drivers and
// passing them their lines. Ends the process (startup_fatal) on any error.
void config_load();
// Reads sections until the end of the open file.
void config_read_file(file_handle* h);
// The next line that is not a comment, with ${NAME} replaced and trailing
// blanks removed; null at the end of the file. buffer holds size bytes.
const char* config_read_line(char* buffer, size_t size, file_handle* h);

// Include nesting of "$INCLUDE" lines.
constexpr int config_include_depth_max = 8;

}  // namespace ksx
