/*
 * Collects the help file names and command tables that callers register into one shared list of
 * each, keeping the order of first registration.
 */
#include "cli/help_files.h"

#include <algorithm>

namespace ksx {
namespace {

help_files_state g_help_files;

void add_file(const std::string& name) {
    std::vector<std::string>& files = g_help_files.files;
    if (name.empty() || name.size() > help_file_name_max || files.size() >= help_files_max) return;
    // Names are compared exactly, so spellings that differ in case count as two files.
    if (std::find(files.begin(), files.end(), name) == files.end()) files.push_back(name);
}

}  // namespace

void help_register_files(const char* list, const command_record* table) {
    if (list) {
        std::string name;
        // The ending NUL also closes a name, so the last one needs no ';': "a;;b" registers "a"
        // and "b".
        for (const char* p = list;; ++p) {
            if (*p == ';' || *p == 0) {
                add_file(name);
                name.clear();
                if (*p == 0) break;
            } else {
                name += *p;
            }
        }
    }
    std::vector<const command_record*>& tables = g_help_files.tables;
    // Tables are compared by address, not by content.
    if (table && tables.size() < help_tables_max && std::find(tables.begin(), tables.end(), table) == tables.end())
        tables.push_back(table);
}

const help_files_state& help_files() { return g_help_files; }

void help_files_reset() { g_help_files = help_files_state{}; }

}  // namespace ksx
