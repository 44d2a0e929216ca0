// The SNOOPer's SELect dialog (SNOOP.SELect /DIALOG): an address or HLL
// expression field with its proposals and the symbol browser; Ok replaces
// the selection with the field, Add appends the field to it.
#pragma once
#include <string>

namespace ksx {

struct trace_store;

struct snoop_select_fields {
    std::string field;
    bool hll = false;
};

// The command Ok (add false) or Add (add true) runs; `selection` is the
// SNOOPer's selection text (empty: none).
std::string snoop_select_command_text(const snoop_select_fields& f, bool add, const std::string& selection);
// The input history the field's text joins: the HLL history, the range
// history for a text with "--" or "++" outside back-quoted parts, else the
// address history.
int snoop_select_history(const snoop_select_fields& f);

// Opens the dialog with the text in its field; the address proposals come
// from `address_proposals` (entries ended by the byte 1).
void snoop_select_dialog_open(trace_store& t, const std::string& text, std::string (*address_proposals)());
snoop_select_fields& snoop_select_dialog_state();
void snoop_select_dialog_reset();

}  // namespace ksx
