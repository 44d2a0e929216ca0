// The directory window of DIR and LS: the entries of a directory (with a
// pattern) in fields across the window, directories first, each field as
// wide as the host's file-name column; /PATH lists the search directories
// above them. A click selects an entry and shows its information; a double
// click or the window's menu runs a command on it (dir, dump, type, cd.do,
// edit, cd).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"

namespace ksx {

// The entries of one listing: at most 10 from the first read, 10,000 more.
constexpr int dir_window_entries_max = 10010;

enum : uint8_t {
    dir_entry_path = 0x20,       // a search directory (DIR /PATH)
    dir_entry_directory = 0x40,
    dir_entry_protected = 0x80,  // system, hidden or read-only
};

struct dir_window_entry {
    std::string name;
    uint8_t flags = 0;
};

// The entries DIR shows for a directory and pattern: the search
// directories first when with_path, then the listing sorted (directories
// first, then by name byte by byte). Raises the file error text when the
// directory cannot be listed.
std::vector<dir_window_entry> dir_window_entries(const std::string& dir, const std::string& pattern,
                                                 bool with_path);

void dir_cmd(const cmd_call& call);
void dir_window_reset();

}  // namespace ksx
