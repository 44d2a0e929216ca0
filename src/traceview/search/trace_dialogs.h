// The Find and Goto dialogs of the trace list: what their fields make of a
// search expression and the command texts their buttons execute.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

enum tfind_tab : int { tft_expert = 0, tft_cycle = 1, tft_group = 2, tft_changes = 3, tft_signal = 4 };

// Signal conditions (the radio buttons' values).
enum tfind_condition : int {
    tfc_static_low = 0,
    tfc_static_high = 1,
    tfc_falling = 2,
    tfc_rising = 3,
    tfc_pulse_low_shorter = 4,
    tfc_pulse_high_shorter = 5,
    tfc_pulse_low_longer = 6,
    tfc_pulse_high_longer = 7,
};

struct tfind_dialog_state {
    int tab = tft_expert;
    bool up = false;           // search backwards
    bool start_afresh = true;
    std::string items;         // the Expert text
    std::string address;
    bool hll = false;          // the address is an HLL expression
    std::string cycle, data, width;
    std::string group;
    std::string signal;
    int condition = tfc_static_high;
    std::string level, pulse;
};

// The level a condition suggests: "1" for the odd ones, "0" for the even.
const char* tfind_condition_level(int condition);
// The items text of the tab (the Expert text as typed; none on Changes).
std::string tfind_items_text(const tfind_dialog_state& d);
// Whether the tab has input for a search.
bool tfind_tab_has_input(const tfind_dialog_state& d);
// The command of a new search: the group (for example "Onchip"), Find or
// FindChange, the start record (trace_record_unset: none), the items and
// the options. Empty when Find has no items.
std::string tfind_command_text(const tfind_dialog_state& d, const std::string& group, int32_t start, bool file,
                               bool ht);

// The dialog of a protocol list searches the decoder's events: a new
// search is the group's PROtocol.Find with the list's decoder words, the
// Expert text as the decoder's find arguments, the start record and the
// options. Empty without a decoder or find arguments.
std::string tfind_protocol_command_text(const tfind_dialog_state& d, const std::string& group,
                                        const std::string& decoder, int32_t start, bool file, bool ht);

// The Goto dialog: the command prefix and the Ref argument by source kind.
struct tgoto_words {
    const char* prefix;
    const char* ref;
};
tgoto_words tgoto_words_for(int kind);
// " /FILE" or six blanks, then " /HT" or four blanks.
std::string tgoto_option_suffix(bool file, bool ht);
const char* tgoto_track_argument(bool has_time);
// The bookmark Previous or Next takes: the one before or after the quoted
// name in the field, else (and at the ends) the last or the first. The
// name comes back in double quotes; empty without bookmarks.
std::string tgoto_bookmark_step(const std::vector<std::string>& names, const std::string& field, bool next);

}  // namespace ksx
