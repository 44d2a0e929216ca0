/*
 * Holds the fixed tables of the trigger language and the searches that turn a spelling into a
 * table row. Each search by name is linear and exact and gives -1 for an unknown name; the scanner
 * adds the base from trigger_token_code to the row to get a token code, so the order of the rows
 * matters as much as their content. The formula of an inline event is itself condition text and
 * may name another event: READ stands for R, and R for the input line _ST1. The tables are
 * constant, so the lookups share no changing state.
 */
#include "trigger/trigger_vocabulary.h"

namespace ksx {

// The row is part of the token code: AB in row 10 is 260 + 10 = 270, and inserting a row renumbers
// the ones behind it. The 83 rows end at code 342; they must stay below input_line_base, 512, or
// trigger_is_keyword would claim input lines too. Spellings are upper case because the scanner
// folds names before it looks them up.
const trigger_keyword trigger_keywords[] = {
    // Declarations.
    {"ADDR", kwm_address, 0},
    {"ADDRESS", kwm_address, 0},
    {"DATA", kwm_data, 0},
    {"EVENT", kwm_event, 0},
    {"EVCNT", kwm_event, 0},
    {"EVENTCOUNTER", kwm_event, 0},
    {"TIME", kwm_time, 0},
    {"TICNT", kwm_time, 0},
    {"TIMECOUNTER", kwm_time, 0},
    {"VDATA", kwm_vdata, 0},
    // On-chip breakpoints.
    {"AB", kwm_breakpoint, tbp_alpha},
    {"ALPHAB", kwm_breakpoint, tbp_alpha},
    {"ALPHABREAK", kwm_breakpoint, tbp_alpha},
    {"BB", kwm_breakpoint, tbp_beta},
    {"BETAB", kwm_breakpoint, tbp_beta},
    {"BETABREAK", kwm_breakpoint, tbp_beta},
    {"CB", kwm_breakpoint, tbp_charly},
    {"CHARLYB", kwm_breakpoint, tbp_charly},
    {"CHARLYBREAK", kwm_breakpoint, tbp_charly},
    {"DB", kwm_breakpoint, tbp_delta},
    {"DELTAB", kwm_breakpoint, tbp_delta},
    {"DELTABREAK", kwm_breakpoint, tbp_delta},
    {"EB", kwm_breakpoint, tbp_echo},
    {"ECHOB", kwm_breakpoint, tbp_echo},
    {"ECHOBREAK", kwm_breakpoint, tbp_echo},
    {"RB", kwm_breakpoint, tbp_read},
    {"READBREAK", kwm_breakpoint, tbp_read},
    {"SB", kwm_breakpoint, tbp_spot},
    {"SPOTBREAK", kwm_breakpoint, tbp_spot},
    {"WB", kwm_breakpoint, tbp_write},
    {"WRITEBREAK", kwm_breakpoint, tbp_write},
    // Commands.
    {"BREAK", kwm_break, 0},
    {"B", kwm_bus, 0},
    {"BUS", kwm_bus, 0},
    {"CONT", kwm_cont, 0},
    {"CONTINUE", kwm_cont, 0},
    {"C", kwm_counter, 0},
    {"COUNT", kwm_counter, 0},
    {"COUNTER", kwm_counter, 0},
    {"GOTO", kwm_goto, 0},
    {"M", kwm_mark, 0},
    {"MARK", kwm_mark, 0},
    {"O", kwm_out, 0},
    {"OUT", kwm_out, 0},
    {"S", kwm_sample, 0},
    {"SAMPLE", kwm_sample, 0},
    {"T", kwm_trigger, 0},
    {"TRIGGER", kwm_trigger, 0},
    {"IF", kwm_if, 0},
    // Options.
    {"A", kwm_letter, 0},
    {"D", kwm_letter, 0},
    {"PROGRAM", kwm_program, 0},
    {"TRACE", kwm_trace, 0},
    {"E", kwm_enable, 0},
    {"ENABLE", kwm_enable, 0},
    {"I", kwm_increment, 0},
    {"INCREMENT", kwm_increment, 0},
    {"R", kwm_restart, 0},
    {"RESTART", kwm_restart, 0},
    {"FSTOP", kwm_fstop, 0},
    {"P", kwm_pulse, 0},
    {"PULS", kwm_pulse, 0},
    {"PULSE", kwm_pulse, 0},
    {"PULSEHIGH", kwm_pulsehigh, 0},
    {"PULSHIGH", kwm_pulsehigh, 0},
    {"TETRIG", kwm_tetrig, 0},
    {"TRCNT", kwm_trcnt, 0},
    // Data widths ("B" is above).
    {"B0", kwm_width, 0},
    {"B1", kwm_width, 0},
    {"B2", kwm_width, 0},
    {"B3", kwm_width, 0},
    {"W", kwm_width, 0},
    {"W0", kwm_width, 0},
    {"W1", kwm_width, 0},
    {"W2", kwm_width, 0},
    {"T0", kwm_width, 0},
    {"T1", kwm_width, 0},
    {"L0", kwm_width, 0},
    {"L", kwm_width_reserved, 0},
    {"START", kwm_start, 0},
    {"HARD", kwm_reserved, 0},
    {"ONCHIP", kwm_reserved, 0},
    {"SOFT", kwm_reserved, 0},
};
// Computed from the array, so a new row also moves the upper bound that trigger_is_keyword tests.
const int trigger_keyword_count = int(sizeof trigger_keywords / sizeof trigger_keywords[0]);

// Folding to upper case is the caller's job: BUS is found, bus is not. The first match wins, so a
// spelling may stand in the table only once.
int trigger_keyword_find(std::string_view name) {
    for (int i = 0; i < trigger_keyword_count; ++i)
        if (name == trigger_keywords[i].spelling) return i;
    return -1;
}

// User names (negative codes) and plain tokens such as tok_eol give an empty view, so a caller can
// compare the result with option names without testing the code first.
std::string_view trigger_keyword_spelling(int code) {
    return trigger_is_keyword(code) ? std::string_view(trigger_keyword_at(code).spelling) : std::string_view();
}

namespace {
// This table and breakpoint_names below share one row order, which also indexes the compiler's
// bp_declared, bp_used and bp_declaration. A new breakpoint needs the same place in both.
constexpr uint32_t breakpoint_rows[trigger_breakpoint_count] = {tbp_alpha, tbp_beta, tbp_charly, tbp_delta,
                                                                tbp_echo,  tbp_read, tbp_spot,   tbp_write};
constexpr const char* breakpoint_names[trigger_breakpoint_count] = {
    "AlphaBreak", "BetaBreak", "CharlyBreak", "DeltaBreak", "EchoBreak", "ReadBreak", "SpotBreak", "WriteBreak"};
}  // namespace

// The type bits are not in row order, hence the search: tbp_alpha, 0x20, is row 0 and tbp_spot,
// 0x4, is row 6. A value with two bits set matches no row and gives -1.
int trigger_breakpoint_row(uint32_t type) {
    for (int i = 0; i < trigger_breakpoint_count; ++i)
        if (breakpoint_rows[i] == type) return i;
    return -1;
}
// The row is not checked; it must be 0 to 7.
uint32_t trigger_breakpoint_type_of_row(int row) { return breakpoint_rows[row]; }
const char* trigger_breakpoint_display_name(uint32_t type) {
    const int r = trigger_breakpoint_row(type);
    // An unknown type gives an empty string rather than null, so the result can go straight into a
    // std::string.
    return r < 0 ? "" : breakpoint_names[r];
}

// The rows are fixed by input_line_index and by the compiler's multiplexer tables, which hold them
// as plain numbers. _ST0 to _ST3 must stay together in rows 34 to 37, since the compiler turns
// their distance from _ST0 into an address bit.
const input_line input_lines[input_line_count] = {
    {"_ST4", ilp_high_active},       {"_XT0", ilp_high_active},     {"_XT1", ilp_high_active},
    {"_ST5", ilp_high_active},       {"_XT2", ilp_high_active},     {"_XT3", ilp_high_active},
    {"_ST6", ilp_high_active},       {"_XT4", ilp_high_active},     {"_XT5", ilp_high_active},
    {"_ST7", ilp_high_active},       {"_TRIGINPUT0", ilp_high_active}, {"_TRIGINPUT1", ilp_high_active},
    {"_FMUX0", ilp_high_active},     {"_ZERO0", ilp_high_active},   {"_BREAK0", ilp_high_active},
    {"_FMUX1", ilp_high_active},     {"_DSEL", ilp_high_active},    {"_TR", ilp_high_active},
    {"_RUNFOR", ilp_high_active},    {"_FMUX2", ilp_high_active},   {"_BREAK1", ilp_high_active},
    {"_TRIGGER", ilp_high_active},   {"_FMUX3", ilp_high_active},   {"_ZERO1", ilp_high_active},
    {"_TREXT", ilp_high_active},     {"_DSEL2", ilp_high_active},   {"_FMUX4", ilp_high_active},
    {"_BREAK2", ilp_high_active},    {"_ZERO2", ilp_high_active},   {"_FMUX5", ilp_high_active},
    {"_SWTRIGGER", ilp_high_active}, {"_ZERO3", ilp_high_active},   {"_TVALID", ilp_high_active},
    {"_BREAK3", ilp_high_active},    {"_ST0", ilp_high_active},     {"_ST1", ilp_high_active},
    {"_ST2", ilp_high_active},       {"_ST3", ilp_high_active},
};

// The row plus input_line_base is the token code: _TR in row 17 becomes 529.
int input_line_find(std::string_view name) {
    for (int i = 0; i < input_line_count; ++i)
        if (name == input_lines[i].name) return i;
    return -1;
}

// The general names first, then the bus-status names, then every input
// line standing for itself.
const inline_event inline_events[inline_event_count] = {
    {"AB", "_AB", nullptr},
    {"ALPHAB", "_AB", nullptr},
    {"ALPHABREAK", "_AB", "AlphaBreak"},
    {"BB", "_BB", nullptr},
    {"BETAB", "_BB", nullptr},
    {"BETABREAK", "_BB", "BetaBreak"},
    {"BUSA", "_TR", "BUSA"},
    {"BUSB", "_TR", "BUSB"},
    {"BUSC", "_TR", "BUSC"},
    {"BUSD", "_TR", "BUSD"},
    {"CB", "_CB", nullptr},
    {"CHARLYB", "_CB", nullptr},
    {"CHARLYBREAK", "_CB", "CharlyBreak"},
    {"EXTA", "_TRIGINPUT0", "EXTA"},
    {"EXTB", "_TRIGINPUT1", "EXTB"},
    {"FALSE", "_ST0&&!_ST0", "FALSE"},
    {"RB", "_RB", nullptr},
    {"READBREAK", "_RB", "ReadBreak"},
    {"RUNF", "_RUNFOR", nullptr},
    {"RUNFOREGROUND", "RUNF", nullptr},
    {"TRIGGER", "_TRIGGER", nullptr},
    {"TRUE", "_ST0||!_ST0", "TRUE"},
    {"TVALID", "_TVALID", nullptr},
    {"WB", "_WB", nullptr},
    {"WRITEBREAK", "_WB", "WriteBreak"},
    // Bus status.
    {"BYTE", "_ST3", "BYTE"},
    {"DATA", "_ST0", "DATA"},
    {"DMA", "_ST5", "DMA"},
    {"FETCH", "!_ST0", "FETCH"},
    {"R", "_ST1", nullptr},
    {"READ", "R", "Read"},
    {"SHOWCYCLE", "_ST7", "SHOWCYCLE"},
    {"W", "!_ST1", nullptr},
    {"WORD", "_ST2", "WORD"},
    {"WRITE", "W", "Write"},
    // The input lines.
    {"_ST4", "_ST4", nullptr},
    {"_XT0", "_XT0", nullptr},
    {"_XT1", "_XT1", nullptr},
    {"_ST5", "_ST5", nullptr},
    {"_XT2", "_XT2", nullptr},
    {"_XT3", "_XT3", nullptr},
    {"_ST6", "_ST6", nullptr},
    {"_XT4", "_XT4", nullptr},
    {"_XT5", "_XT5", nullptr},
    {"_ST7", "_ST7", nullptr},
    {"_TRIGINPUT0", "_TRIGINPUT0", nullptr},
    {"_TRIGINPUT1", "_TRIGINPUT1", nullptr},
    {"_FMUX0", "_FMUX0", nullptr},
    {"_ZERO0", "_ZERO0", nullptr},
    {"_BREAK0", "_BREAK0", nullptr},
    {"_FMUX1", "_FMUX1", nullptr},
    {"_DSEL", "_DSEL", nullptr},
    {"_TR", "_TR", nullptr},
    {"_RUNFOR", "_RUNFOR", nullptr},
    {"_FMUX2", "_FMUX2", nullptr},
    {"_BREAK1", "_BREAK1", nullptr},
    {"_TRIGGER", "_TRIGGER", nullptr},
    {"_FMUX3", "_FMUX3", nullptr},
    {"_ZERO1", "_ZERO1", nullptr},
    {"_TREXT", "_TREXT", nullptr},
    {"_DSEL2", "_DSEL2", nullptr},
    {"_FMUX4", "_FMUX4", nullptr},
    {"_BREAK2", "_BREAK2", nullptr},
    {"_ZERO2", "_ZERO2", nullptr},
    {"_FMUX5", "_FMUX5", nullptr},
    {"_SWTRIGGER", "_SWTRIGGER", nullptr},
    {"_ZERO3", "_ZERO3", nullptr},
    {"_TVALID", "_TVALID", nullptr},
    {"_BREAK3", "_BREAK3", nullptr},
    {"_ST0", "_ST0", nullptr},
    {"_ST1", "_ST1", nullptr},
    {"_ST2", "_ST2", nullptr},
    {"_ST3", "_ST3", nullptr},
};

// Some names are keywords as well, DATA and TRIGGER among them; which table is asked first is
// decided in the scanner, not here.
int inline_event_find(std::string_view name) {
    for (int i = 0; i < inline_event_count; ++i)
        if (name == inline_events[i].name) return i;
    return -1;
}

// The bounds are the rows of BYTE, 25, and WRITE, 34. WRITEBREAK in row 24 and _ST4 in row 35 lie
// just outside, so a row added before or inside the block means changing these numbers too.
bool inline_event_is_bus_status(int row) { return row >= 25 && row < 35; }

}  // namespace ksx
