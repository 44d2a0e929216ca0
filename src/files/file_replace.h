// How files the user names are replaced: every open that writes a file from
// its start (FILE_WRITE with FILE_TRUNCATE, not a temporary file) writes a
// new file beside the target, and only the close of a complete file puts it
// in the target's place. These are the settings of that step: whether the
// old file is kept as a backup and under which extension (SETUP.BAKfile and
// the file kind BAK), and the names they give.
#pragma once
#include <string>

namespace ksx {

struct file_replace_state {
    // SETUP.BAKfile (on at start) and the extension of the file kind BAK.
    bool backup = true;
    std::string backup_extension = ".bak";
};
file_replace_state& file_replace();
void file_replace_reset();

// Replaces the extension of the last path component (when ext begins with
// '.'; a '.' at the start of the component is no extension), then appends
// ext.
std::string path_set_extension(const std::string& path, const std::string& ext);
// The name the old file of target is kept under at the commit, or an empty
// text when no backup is kept.
std::string file_backup_name(const std::string& target);

}  // namespace ksx
