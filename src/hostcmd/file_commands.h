// The file and directory commands of the OS device: ChDir and PWD (with the
// CD.<command> form), DEL/RM, REN/MV, MKDIR, RMDIR, ComPare, COPY and PATH,
// and the search path that file_open_on_path tries when a file is not found.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "files/file_layer.h"

namespace ksx {

// The search path: at most 30 full directory names, 4,200 bytes with their
// NULs.
constexpr int search_path_max = 30;
constexpr size_t search_path_bytes = 4200;

struct file_commands_state {
    std::vector<std::string> search_path;
    size_t search_path_used = 0;
};

file_commands_state& file_commands();
void file_commands_reset();

void chdir_cmd(const cmd_call& call);
void del_cmd(const cmd_call& call);
void ren_cmd(const cmd_call& call);
void mkdir_cmd(const cmd_call& call);
void rmdir_cmd(const cmd_call& call);
void compare_cmd(const cmd_call& call);
void copy_cmd(const cmd_call& call);
void path_cmd(const cmd_call& call);

// file_open; when that fails and the search path is not empty, the name's
// last component in each search directory in order (the path found is
// written back into name); when none opens, a last plain file_open, whose
// failure reports the error.
file_handle* file_open_on_path(std::string& name, uint32_t mode);

// The bytes from the handle's position to the end of the file. A read
// error ends them early; the file layer reports it by the handle's abort
// mask.
std::string file_read_rest(file_handle* h);

}  // namespace ksx
