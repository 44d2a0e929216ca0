// The argument scanner's value readers: expression values of the types a
// command accepts, with the conversions commands rely on (an integer where
// an address is asked becomes an address; an integer or a float where a time
// is asked is taken as seconds), lists of data items with their width and
// byte order, and frequencies with unit suffixes ("1.5MHZ", "10K").
//
// Every reader pushes its argument element (a header "[ok]" and the prompts
// of what may come: " <value> ", "<address>", " <data>  ", " <freq>  "...)
// so that the command line offers them as softkeys, and notes which record
// matched. The values come through the expression language's par_expect and
// stay in par_result() (expr/evaluator.h) until the next expression.
//
// These readers sit on top of the expression language, so they live beside
// it; the word and file-name readers of the same scanner are core/args_words.
#pragma once
#include <cstdint>

#include "expr/expr_result.h"

namespace ksx {

// Flags of args_value_checked (the low 16 bits are type masks).
enum : uint32_t {
    av_address = 0x100,      // Address; Hex and Integer become addresses
    av_addressrange = 0x200, // Addressrange; Range too
    av_time = 0x400,         // Time; Integer and Float are seconds
    av_options = 0x1000,     // '/' may follow: options (result Empty)
    av_to_addressrange = 0x2000,  // a Range becomes an Addressrange (one interval)
    av_format = 0x10000,     // '%' may follow: a format (result Empty)
    av_no_reuse = 0x20000,   // (the evaluator keeps nothing to reuse)
    av_range_form = 0x40000, // (every range is a plain interval list)
    av_no_push = 0x80000,    // read without pushing the element
};

// One argument through the expression language, converted as the flags
// say. Returns the type mask of the result (Empty when left out or when
// '/' or '%' follow where allowed).
uint32_t args_value_checked(uint32_t flags);

// One integer argument (Empty, Hex, Integer); '/' gives Empty (options
// follow). An Empty result holds 0.
uint32_t args_value(const char* prompt);
uint32_t args_value_prompted(const char* prompt, int64_t default_value);
uint32_t args_value_typed(uint32_t mask, const char* prompt);
uint32_t args_count_value(const char* prompt, int64_t default_value);
uint32_t args_value_end(const char* prompt);
uint32_t args_plain_value();
// args_value with " <value> ": the value's low and high words in out.
uint32_t args_value_pair(uint32_t out[2]);
// A value in an element of its own prompt with the caller's type mask (the
// dialogs' values); the prompt is noted when a value was given.
uint32_t args_value_in_element(uint32_t mask, const char* prompt);
// The value of the last reader as a 64-bit number (0 for Empty).
int64_t args_value_number();

// --- data lists ---------------------------------------------------------------

constexpr int data_list_max = 256;

struct arg_values_state {
    uint8_t bytes[data_list_max] = {};
    int count = 0;
    int width = 1;            // item width in bytes: 1, 2 or 4
    bool big_endian = false;
    int used_width = -1;      // -1 none yet, 1, 2 or 4, 0 when mixed
};
arg_values_state& data_list();
// An empty data list; the range and address prompts forget their last
// texts.
void arg_values_reset();

// Flags of args_data_list.
enum : int {
    dl_options = 1,     // '/' ends the list (options follow)
    dl_skip_blanks = 2, // blanks after each item are skipped
    dl_big_endian = 4,
};

// Reads items up to the end of the line, a line feed or '/' into the data
// list; "%Byte", "%Word", "%Long", "%BE", "%LE" set the width and order of
// the items that follow. Returns the number of bytes stored.
int args_data_list(int flags);

// --- frequencies ----------------------------------------------------------------

// A frequency in Hz: a literal with a unit ("1.5MHZ", "10K", "50HZ"; 1),
// or an expression: Empty (0), an integer (2), a float rounded (3).
int args_frequency(uint64_t* out);
// The same, with an expression value outside [min, max] taken as MHz, else
// as kHz, when that puts it inside; then "##cbf_valtoosmall" and
// "##cbf_valtoolarge" at the element.
int args_frequency_in_range(uint64_t* out, uint64_t min, uint64_t max);

}  // namespace ksx
