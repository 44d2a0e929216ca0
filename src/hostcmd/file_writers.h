// Helpers of the commands that write files (LOG, HISTORY.SAVE, and later the
// STOre and trace writers): the backup of a file about to be replaced, a
// path's extension, and the header line with which settings and log files
// begin.
#pragma once
#include <string>

namespace ksx {

struct file_writers_state {
    // SETUP.BAKfile (on at start) and the extension of the file kind BAK.
    bool backup = true;
    std::string backup_extension = ".bak";
};
file_writers_state& file_writers();
void file_writers_reset();

// When backups are on and the extension is not empty: the file with the
// same name and the backup extension is deleted and the file renamed to it
// (errors ignored: a missing file has no backup). Returns 1.
int file_make_backup(const std::string& name);
// Replaces the extension of the last path component (when ext begins with
// '.'; a '.' at the start of the component is no extension), then appends
// ext.
std::string path_set_extension(const std::string& path, const std::string& ext);
// "// ", the system's id, a blank and the host's date and time.
std::string file_header_line();

}  // namespace ksx
