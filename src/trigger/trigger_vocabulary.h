// The vocabulary of the bus analyzer's trigger-program language: token
// codes, the keyword table, the analyser's input lines and the predefined
// condition names (inline events) with their formula texts and softkey
// labels. The compiler (vexa_compiler.h), its back end and the editor
// guidance read the same tables.
#pragma once
#include <cstdint>
#include <string_view>

namespace ksx {

// Token codes. Keywords are keyword_base plus their row, input lines
// input_line_base plus their row, inline events inline_event_base plus their
// row, user names minus their symbol index.
enum trigger_token_code : int {
    tok_colon = 10,
    tok_lparen = 11,
    tok_rparen = 12,
    tok_comma = 13,
    tok_point = 14,
    tok_eol = 15,
    tok_eot = 16,
    tok_blank = 17,
    tok_slash = 19,
    tok_not = 20,
    tok_and = 21,
    tok_xor = 22,
    tok_or = 23,
    keyword_base = 260,
    input_line_base = 512,
    inline_event_base = 2048,
};

// Formula operator codes: the negated operator tokens.
enum rpn_operator : int16_t { rpn_not = -20, rpn_and = -21, rpn_xor = -22, rpn_or = -23 };

// What a keyword means; one spelling has one meaning, read by context
// ("B" is the Bus command at the start of a command and the byte width
// after "DATA.").
enum trigger_keyword_meaning : uint8_t {
    kwm_address,
    kwm_data,
    kwm_event,
    kwm_time,
    kwm_vdata,
    kwm_breakpoint,
    kwm_break,
    kwm_bus,  // also the width B and the letter B
    kwm_cont,
    kwm_counter,  // also the letter C
    kwm_goto,
    kwm_mark,
    kwm_out,
    kwm_sample,
    kwm_trigger,
    kwm_if,
    kwm_letter,  // A, D
    kwm_program,
    kwm_trace,
    kwm_enable,
    kwm_increment,
    kwm_restart,
    kwm_fstop,
    kwm_pulse,
    kwm_pulsehigh,
    kwm_tetrig,
    kwm_trcnt,
    kwm_width,
    kwm_width_reserved,
    kwm_start,
    kwm_reserved,
};

struct trigger_keyword {
    const char* spelling;
    trigger_keyword_meaning meaning;
    uint32_t breakpoint;  // kwm_breakpoint: the breakpoint type bit
};

// The breakpoint type bits of the debugger's on-chip breakpoints.
enum trigger_breakpoint_type : uint32_t {
    tbp_spot = 0x4,
    tbp_read = 0x8,
    tbp_write = 0x10,
    tbp_alpha = 0x20,
    tbp_beta = 0x40,
    tbp_charly = 0x80,
    tbp_delta = 0x100,
    tbp_echo = 0x200,
};

extern const trigger_keyword trigger_keywords[];
extern const int trigger_keyword_count;

// The row of an exactly spelled keyword (upper case), or -1.
int trigger_keyword_find(std::string_view name);
inline const trigger_keyword& trigger_keyword_at(int code) { return trigger_keywords[code - keyword_base]; }
inline bool trigger_is_keyword(int code) { return code >= keyword_base && code < keyword_base + trigger_keyword_count; }
// The spelling of a keyword row ("" outside the table).
std::string_view trigger_keyword_spelling(int code);

// Breakpoint display names ("AlphaBreak" ...) and the row of the eight
// breakpoints by type bit (0 Alpha .. 4 Echo, 5 Read, 6 Spot, 7 Write).
constexpr int trigger_breakpoint_count = 8;
int trigger_breakpoint_row(uint32_t type);
uint32_t trigger_breakpoint_type_of_row(int row);
const char* trigger_breakpoint_display_name(uint32_t type);

// --- the bus analyzer's input lines -----------------------------------------------

constexpr int input_line_count = 38;
enum input_line_index : int {
    il_st4 = 0,
    il_xt0 = 1,
    il_trig_input0 = 10,
    il_trig_input1 = 11,
    il_fmux0 = 12,
    il_zero0 = 13,
    il_break0 = 14,
    il_fmux1 = 15,
    il_dsel = 16,
    il_tr = 17,
    il_runfor = 18,
    il_fmux2 = 19,
    il_break1 = 20,
    il_trigger = 21,
    il_fmux3 = 22,
    il_zero1 = 23,
    il_trext = 24,
    il_dsel2 = 25,
    il_fmux4 = 26,
    il_break2 = 27,
    il_zero2 = 28,
    il_fmux5 = 29,
    il_swtrigger = 30,
    il_zero3 = 31,
    il_tvalid = 32,
    il_break3 = 33,
    il_st0 = 34,
    il_st3 = 37,
};
// Lines 0 to 11 reach the multiplexers only through a pre-multiplexer.
constexpr int input_line_premux_last = 11;

enum input_line_polarity : uint8_t { ilp_low_active = 1, ilp_high_active = 2 };

struct input_line {
    const char* name;
    input_line_polarity polarity;
};
extern const input_line input_lines[input_line_count];
int input_line_find(std::string_view name);

// --- inline events ---------------------------------------------------------------------

struct inline_event {
    const char* name;
    const char* formula;
    const char* label;  // softkey label, or null
};
constexpr int inline_event_count = 73;
extern const inline_event inline_events[inline_event_count];
int inline_event_find(std::string_view name);

// The editor's two groups of inline events: the bus-status names and the
// general ones before them.
bool inline_event_is_bus_status(int row);

}  // namespace ksx
