// The dialogs of the dump window: the dialog that Data.dump without an
// address opens (it builds the Data.dump command from its fields and runs
// it), the panel a dump window opened with /DIALOG carries above its lines
// (address field, width choice, E, Track, Hex and Ascii), and the value tip
// of the cursor unit.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "screen/panel.h"

namespace ksx {

struct data_state;
struct debugger_state;
struct dump_window_state;
struct window_record;

enum dump_dialog_width : uint8_t { ddw_default = 0, ddw_byte, ddw_word, ddw_long };
enum dump_dialog_access : uint8_t { dda_default = 0, dda_e, dda_icache, dda_dcache };

// The fields of the Data.dump dialog; they stay between openings.
struct dump_dialog_state {
    int kind = 0;  // 0 Data.dump, 1 variable dump, 2 APU dump
    std::string address;
    uint8_t hll = 0;
    uint8_t width = ddw_default;
    uint8_t access = dda_default;
    uint8_t track = 0, orient = 1, ascii = 1, spotlight = 0;
    uint8_t flag_read = 0, flag_write = 0;
    // The elements of the open dialog (bound to the fields above).
    std::vector<panel_element> elements;
};

// The command the Ok button runs ("Data.dump (...) ... /DIALOG"); empty
// when the address is empty and Track is off (Ok then only closes).
std::string dump_dialog_command(const dump_dialog_state& s, int default_spotlight);
// The input history a dialog's address text goes into: -1 none (APU), else
// the plain, address or range list.
int dump_dialog_history(const dump_dialog_state& s);
// Opens the dialog (one at a time; an open one is replaced).
window_record* dump_dialog_open(data_state& st, debugger_state& d, int kind);
// Ok: the command runs in the window's device; the dialog closes when it
// succeeds (or when there is nothing to run) and stays when it fails.
int dump_dialog_ok(data_state& st, window_record* w);

// The /DIALOG panel of a dump window (every dump window shares the list;
// its callbacks act on the window being drawn or activated).
extern const panel_element dump_panel[];
// The panel's width choice: the width index of an entry's text ("Byte" 1
// ... "TWord" 6, by the first letter, 'T' then 'W' TWord); 0 for none.
int dump_panel_width_of(const char* text);

// The tip of a value: "Hex: ", "\nDec: " and "\nBin: " lines of a unit of
// `unit_size` bytes.
std::string value_tip_text(uint64_t value, int unit_size);

}  // namespace ksx
