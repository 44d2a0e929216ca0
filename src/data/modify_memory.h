// The command texts of the memory dialogs: the "Modify Memory" dialog
// builds one of six memory commands (Data.Set, Data.PATTERN, Data.Test,
// Data.COPY, Data.ComPare, Data.SUM) from its source, target, data and
// width; the "Find in Memory" and "Goto Location" dialogs build Data.Find
// and Data.GOTO lines from their fields and the kept search state. The
// texts are run in the window's device by the caller.
#pragma once
#include <string>

#include "data/data_search.h"
#include "hostcmd/history.h"

namespace ksx {

enum modify_operation : int { mo_fill = 0, mo_pattern = 1, mo_test = 2, mo_copy = 3, mo_compare = 4, mo_sum = 5 };

// The dialog's state; it persists between openings except what
// modify_memory_reset sets.
struct modify_memory_state {
    std::string source;  // at most 4,096 characters
    bool source_hll = false;
    std::string target;
    bool target_hll = false;
    std::string data;
    int width = 0;  // bytes: 0 none, 1, 2, 3, 4, 6, 8
    int operation = mo_fill;
};

// The opening: operation Fill, both HLL flags as given, texts empty.
void modify_memory_reset(modify_memory_state& s, bool hll, int width);
// "Byte", "Word", "TByte", "Long", "TWord", "Quad"; "" for another count.
const char* modify_width_name(int bytes);
// The width a choice names, by its first letter: B 1, W 2, L 4, Q 8,
// T followed by W 6, another T 3; 0 for anything else.
int modify_width_from_choice(const char* text);

struct modify_memory_line {
    bool run = false;      // a line to execute
    bool success = true;   // the button's result when nothing runs
    std::string text;
    int history = ih_address;  // the input history of the source
};
// Ok and Execute: an empty source runs nothing (success); Copy and Compare
// without a target run nothing (failure, so Ok keeps the dialog).
modify_memory_line modify_memory_build(const modify_memory_state& s);
// The input history of a source text: the HLL list for HLL text, the range
// list when the text names a range, else the address list.
int modify_history_of(const std::string& text, bool hll);

// "Find in Memory": the data field's text for the kept pattern ("%Word ",
// "%TByte " or "%Long " by item width, then the items as 0x numbers).
std::string find_dialog_data_text(const memory_find_state& f, int byte_order);
enum find_dialog_item : int {
    fdi_data = 0,    // the data field was edited (typed: the new data)
    fdi_range = 1,   // the range field was edited (typed: the new range)
    fdi_up = 2,
    fdi_down = 3,
    fdi_next = 4,
    fdi_first = 5,
};
// The command line of an item; "" when the item runs nothing (Find Next
// and Find First without a pattern).
std::string find_dialog_command(const memory_find_state& f, int item, const std::string& range, const std::string& data,
                                const std::string& typed);
// "Goto Location": "Data.GOTO " and the typed text.
std::string goto_dialog_command(const std::string& typed);

}  // namespace ksx
