// The message-text table: the texts of all message keys, read from
// share/messages.tsv at start-up, and the composition of a message into the
// cells of the message line (prefix, parameters, the marker under the
// failing column of a command-syntax error).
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

// The forms of a resolved message.
enum : int {
    msg_form_error = 0,
    msg_form_warning = 1,
};

// Turns the current message (msg_state().text) into message cells of the
// form (msg_form_*). Implements the recursion guard, literal texts starting
// with '!', placeholders and the marker placement.
void help_message_show(int form);

}  // namespace ksx
