// The message-text table: the texts of all message keys, read from
// share/messages.tsv at start-up. The message line (core/message.h) composes
// its cells from them.
//
// Table lines: key TAB text [TAB slot list]. Keys are written as the system
// raises them ("##cbf_nomorearg"); a name in angle brackets in the text is a
// placeholder that takes the next parameter slot of the slot list
// (comma-separated, missing numbers are 0). Lines starting with '#' followed
// by a blank, and empty lines, are comments.
#pragma once
#include <cstdint>
#include <string>

namespace ksx {

struct msgtext_entry {
    std::string text;
    int slots[10] = {};
};

// Replaces the table by the given file contents. Returns the number of
// entries; a malformed line is skipped and counted in *bad when given.
int msgtext_load(const std::string& table, int* bad = nullptr);
void msgtext_clear();
bool msgtext_loaded();
// Looks a key up after normalising it (leading '#' become '.', upper case).
const msgtext_entry* msgtext_find(const char* key);
std::string msgtext_normalize(const char* key);

}  // namespace ksx
