/*
 * Keeps the shared settings for replacing files and derives names from them: file_backup_name
 * feeds the stored extension to path_set_extension.
 */
#include "files/file_replace.h"

namespace ksx {
namespace {

file_replace_state g_file_replace;

}  // namespace

file_replace_state& file_replace() { return g_file_replace; }
void file_replace_reset() { g_file_replace = file_replace_state{}; }

std::string path_set_extension(const std::string& path, const std::string& ext) {
    std::string p = path;
    if (!ext.empty() && ext[0] == '.') {
        const size_t slash = p.find_last_of('/');
        const size_t base = slash == std::string::npos ? 0 : slash + 1;
        const size_t dot = p.find_last_of('.');
        // In "a.b/c" the dot (1) lies before base (4), so nothing is cut.
        if (dot != std::string::npos && dot > base) p.resize(dot);
    }
    return p + ext;
}

std::string file_backup_name(const std::string& target) {
    if (!g_file_replace.backup || g_file_replace.backup_extension.empty()) return {};
    const std::string backup = path_set_extension(target, g_file_replace.backup_extension);
    // A target already ending in the extension would be its own backup.
    return backup == target ? std::string() : backup;
}

}  // namespace ksx
