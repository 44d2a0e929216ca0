// Helpers of the commands that write files: the header line with which
// settings and log files begin. How their files are replaced (beside the
// target, with a backup) is the file layer's (files/file_replace.h).
#pragma once
#include <string>

#include "files/file_replace.h"

namespace ksx {

// "// ", the system's id, a blank and the host's date and time.
std::string file_header_line();

}  // namespace ksx
