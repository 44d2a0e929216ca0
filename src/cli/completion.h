// Completion of the word at the cursor (the completion key, Tab). The
// element on top of the main parse stack decides what is offered: its
// completion callback (file and directory names, symbols), or the names of
// the keywords its table offers that begin with the typed text (upper-cased
// for the comparison); an element at the start of the edit text also offers
// the device prefixes, and a device's top table the OS device's commands.
//
// One choice is inserted at once; several are listed in the message line,
// and each further press inserts the next one (the previous one backwards);
// after the last the typed text comes back and the list is closed.
#pragma once
#include <string>

namespace ksx {

constexpr size_t choice_list_max = 4100;
constexpr size_t completion_typed_max = 256;

struct completion_state {
    std::string choices;  // LF-separated
    int count = 0;
    int current = -1;     // the choice inserted last, -1 none
    std::string typed;    // the element's text before completion
    int start = -1;       // where the completed text begins (absolute)
    int cursor = -1;      // the cursor when completion began
    bool open = false;
};

completion_state& completion();
void completion_reset();

// Appends a choice while the list stays under 4,100 characters; returns
// the number of choices.
int choice_list_add(const char* text);
// The same, unless the text is in the list already.
int choice_list_add_unique(const char* text);
// The choice at index n ("" when none).
std::string choice_at(int n);

// The completion key: `backwards` steps back through an open list;
// `cont` continues the list of the previous completion (a new one is built
// otherwise).
void cmdline_complete(int backwards, int cont);
// Lists the choices in the message line (information); an empty list
// clears a shown list.
void cmdline_show_choices();
// Forgets the list.
void completion_close();

}  // namespace ksx
