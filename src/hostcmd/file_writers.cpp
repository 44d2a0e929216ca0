#include "hostcmd/file_writers.h"

#include "files/host_files.h"
#include "core/timing.h"

namespace ksx {

std::string file_header_line() {
    // The system's id is the instance id of the host conventions ("ksx"
    // unless the configuration names another).
    return "// " + file_conventions().instance_id + " " + host_get_time_text();
}

}  // namespace ksx
