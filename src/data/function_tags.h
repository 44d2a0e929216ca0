// Function tags and branch rerouting: patches of PowerPC code in target
// memory. Data.TAGFunc sends each function's entry and each return through
// a small stub that stores a byte to the function's tag address, so that a
// bus analyser sees entries and exits as data writes; Data.UNTAGFunc puts
// the code back. Data.TAG places one entry tag. Data.ReRoute makes every
// relative branch of a range that targets one address target another.
// Code is read and written with 32-bit accesses in target byte order.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "data/tag_words.h"
#include "expr/expr_result.h"

namespace ksx {

struct data_state;
struct debugger_state;

// A patched region and the bytes it held.
struct tag_region {
    address_value address{};
    std::vector<uint8_t> bytes;
};

struct function_tag_state {
    bool active = false;          // a "(tags)" program exists
    std::vector<tag_region> regions;  // in patching order
    bool parameters = false;      // tags with parameters active
    uint32_t parameter_first = 0, parameter_last = 0;
};

void function_tags_reset(function_tag_state& t);

// Results of patching one function.
enum tag_result : int {
    tag_patched = 1,
    tag_not_taggable = 0,
    tag_memory_error = -1,
    tag_overflow = -2,
    tag_unreachable = -3,  // a tag address that stb r0, tag(0) cannot reach
};

// Whether a store "stw/stb rN, a(0)" reaches the address: its 16-bit
// displacement is sign-extended, so only the lowest and highest 32 KB are
// reachable.
inline constexpr bool tag_address_reachable(uint32_t a) { return a <= 0x7FFFu || a >= 0xFFFF8000u; }

// One function or one entry (`exit_tags` false: Data.TAG): regions found,
// stubs written at *code (advanced), the regions' old bytes appended to
// `regions` (when given). `patched` counts the regions written.
struct tag_request {
    address_value start{};
    uint32_t end = 0;             // last address of the code to scan
    uint32_t code = 0, code_end = 0;
    uint32_t entry_tag = 0, exit_tag = 0;
    bool exit_tags = true;
    // With parameters: the stores after the entry tag, and the stores of
    // the return value before each exit tag (their slots must be reachable).
    std::vector<uint32_t> entry_stores, exit_stores;
};
int tag_patch_function(debugger_state& d, tag_request& r, std::vector<tag_region>* regions, int* patched);

// The word that replaces a branch when it is rerouted from `at` to `to`;
// false when the word is no unconditional 26-bit branch or `to` is out of
// its reach.
bool reroute_word(uint32_t word, uint32_t at, uint32_t to, uint32_t* out);

void data_tagfunc_command(data_state& st, const cmd_call& call);
void data_untagfunc_command(data_state& st, const cmd_call& call);
void data_tag_command(data_state& st, const cmd_call& call);
void data_reroute_command(data_state& st, const cmd_call& call);

}  // namespace ksx
