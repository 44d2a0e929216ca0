#include "hostcmd/file_writers.h"

#include "files/host_files.h"
#include "core/timing.h"

namespace ksx {
namespace {

file_writers_state g_file_writers;

}  // namespace

file_writers_state& file_writers() { return g_file_writers; }
void file_writers_reset() { g_file_writers = file_writers_state{}; }

std::string path_set_extension(const std::string& path, const std::string& ext) {
    std::string p = path;
    if (!ext.empty() && ext[0] == '.') {
        const size_t slash = p.find_last_of('/');
        const size_t base = slash == std::string::npos ? 0 : slash + 1;
        const size_t dot = p.find_last_of('.');
        if (dot != std::string::npos && dot > base) p.resize(dot);
    }
    return p + ext;
}

int file_make_backup(const std::string& name) {
    if (!g_file_writers.backup || g_file_writers.backup_extension.empty()) return 1;
    const std::string backup = path_set_extension(name, g_file_writers.backup_extension);
    if (backup == name || !host_is_file(name.c_str())) return 1;
    file_delete(backup.c_str(), 0);
    file_rename(name.c_str(), backup.c_str(), 0);
    return 1;
}

std::string file_header_line() {
    // The system's id is the instance id of the host conventions ("ksx"
    // unless the configuration names another).
    return "// " + file_conventions().instance_id + " " + host_get_time_text();
}

}  // namespace ksx
