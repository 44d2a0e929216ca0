// Softkeys of the command line: the records that the element on top of the
// main parse stack offers. A softkey either inserts its keyword at the
// element that holds the cursor, or acts: "[ok]" runs the line, "  other  "
// pages to the records that did not fit, the previous-level key goes back
// one element, an included table is opened as a level of its own, a menu
// entry runs its command.
//
// The last slot always holds the previous-level key (blank when there is
// no element below the top); when the records do not fit, the slot before
// it holds the paging key. The rest are filled in table order, labelled
// records only; an include record labelled "  other  " comes last among
// them. Unlabelled plain includes are walked in place, as the interpreter's
// lookup walks them, and behind a device's top table the OS device's
// commands are offered too: every device understands them. An element that
// is a lone argument-prompt record (not a table) offers that prompt alone.
#pragma once
#include <cstdint>
#include <vector>

#include "core/command_table.h"

namespace ksx {

struct parse_element;
struct softkey_entry;

// Record kinds only the softkey line uses.
enum : uint32_t {
    ck_other = 8,     // the paging key
    ck_previous = 10, // the previous-level key
};

constexpr int softkey_count_max = 50;

struct softkeys_state {
    // The softkey line as built last: `count` entries, null for a blank.
    std::vector<const command_record*> values;
    // Slots: the SETUP setting (4-50) limited by the screen side's count.
    int setting = softkey_count_max;
    int screen_limit = 0;  // 0: the screen side named none
    // The softkey line is switched off (SOFTKEYS OFF): blank labels.
    bool labels_off = false;
    // The start of the next page when the paging key is offered.
    int next_page = 0;
    // Argument history stepping of repeated presses on one prompt.
    const command_record* history_prompt = nullptr;
    // (Argument prompts with history 1-3 take their text from the
    // session's argument histories; without them, the text typed last.)
    int history_index = -1;
};

softkeys_state& softkeys();
void softkeys_reset();
// The number of softkey slots in use.
int softkey_count();

const command_record* softkey_paging_record();
const command_record* softkey_previous_record();

// Fills `values` (count entries) from the element's table; returns count.
int softkeys_build(const parse_element* element, const parse_element* previous, const command_record** values,
                   int count);
// Presses softkey `index`: 0 when the index is beyond the count, 2 when
// "[ok]" ran the line successfully, else 1.
int softkey_press(int index, const command_record* const* values, int count);
// Presses softkey `index` of the line built from the main stack's top.
int softkey_press_current(int index);

// Inserts a record's keyword at the element that holds the cursor (the
// whole edit text when none does) and parses the line again.
void cmdline_insert_keyword(const command_record* record);
// Back one level: the cursor to the start of the top element's text, or
// the top element dropped.
void cmdline_back();

// What follows a keyword that a softkey or completion inserts: a blank
// behind a final word, "::" behind a device prefix, '.' behind a group
// that takes a sub-keyword.
const char* keyword_suffix(uint32_t kind);

// The top of the main stack changed: rebuild the labels at the next update.
void softkeys_changed();
// Builds the labels of the current softkey line for the screen update;
// true (there is a command line to label).
bool softkey_labels(std::vector<softkey_entry>& out);

// The offerable records of a table, in softkey order (see above); with
// `os_fallback` the OS device's commands follow a device's top table.
void softkey_records(const command_record* table, std::vector<const command_record*>& out, bool os_fallback);

}  // namespace ksx
