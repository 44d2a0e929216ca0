// The entry tables that the Sornix logic-analyser probe and the Dravonel
// probe hand to the timing analyser with every PROGRAM, REPROGRAM and reset
// call: the probe's analyser control, its configuration, the channel-name
// lookups, the downloads of the timing images and (Dravonel) the
// breakpoint services of the address comparators. The front end checks a
// table slot by slot before it uses it (sxta_frontend.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "trigger/sxta/sxta_compiler.h"

namespace ksx {

struct command_record;

// The counter set-up of the timing analyser (probe requests 22 and 23).
struct sxta_counter_setup {
    uint8_t modes[3] = {};
    uint64_t values[3] = {};
    uint8_t flags = 0;
};
// Its payload: bytes 0-2 the modes, 4-27 the values (low word first), 28
// the flags byte.
std::vector<uint8_t> sxta_counter_payload(const sxta_counter_setup& s);

// A channel lookup at text[at..]: flags as the probe module reads them;
// `used` the characters of the name.
using sxta_code_lookup = int (*)(void* context, std::string_view text, size_t at, size_t& used, int flags);
using sxta_list_lookup = const std::vector<int>* (*)(void* context, std::string_view text, size_t at, size_t& used,
                                                     int flags);

struct sornix_module_table {
    static constexpr int slot_count = 19;
    void* context = nullptr;
    void (*stop)(void*) = nullptr;                 // 0
    void (*prepare)(void*) = nullptr;              // 1
    void (*arm)(void*) = nullptr;                  // 2
    int (*is_armed)(void*) = nullptr;              // 3
    void (*configuration)(void*, int* soc, int* fast_timer, int* mhz200, int* mhz400) = nullptr;  // 4
    const std::vector<int32_t>* soc_table = nullptr;  // 5
    void (*restore_names)(void*) = nullptr;        // 6
    void (*prepare_names)(void*) = nullptr;        // 7
    sxta_code_lookup ext_lookup = nullptr;         // 8
    sxta_code_lookup soc_lookup = nullptr;         // 9
    sxta_list_lookup group_lookup = nullptr;       // 10
    sxta_list_lookup word_lookup = nullptr;        // 11
    const command_record* softkeys[4] = {};        // 12-15: EXT, SOC, GROUP, WORD
    void (*download_ram)(void*, const uint8_t* image, size_t size) = nullptr;        // 16
    void (*download_counter)(void*, const sxta_counter_setup&) = nullptr;            // 17
    void (*download_selector)(void*, const uint8_t* image, size_t size) = nullptr;   // 18

    bool slot_set(int slot) const;
};

struct dravonel_module_table {
    static constexpr int slot_count = 26;
    void* context = nullptr;
    void (*stop)(void*) = nullptr;                 // 0
    void (*prepare)(void*) = nullptr;              // 1
    void (*arm)(void*) = nullptr;                  // 2
    int (*is_armed)(void*) = nullptr;              // 3
    void (*configuration)(void*, int* mhz500, int* recording_mode, int* second_clock, int* first_input,
                          int* second_input) = nullptr;  // 4
    void (*restore_tables)(void*) = nullptr;       // 5
    void (*prepare_single)(void*) = nullptr;       // 6
    sxta_code_lookup kordian_lookup = nullptr;     // 7
    sxta_list_lookup group_lookup = nullptr;       // 8
    sxta_list_lookup word_lookup = nullptr;        // 9
    const command_record* softkeys[3] = {};        // 10-12: KORDIAN, GROUP, WORD
    void (*download_ram)(void*, const uint8_t* image, size_t size) = nullptr;        // 13
    void (*download_counter)(void*, const sxta_counter_setup&) = nullptr;            // 14
    void (*download_dsel_piece)(void*, int number, const uint8_t* data, size_t size) = nullptr;  // 15
    int (*transient_class)(void*, int code) = nullptr;                               // 16
    const std::vector<int>* simple_channels = nullptr;                               // 17
    const std::vector<int>* simple_kinds = nullptr;                                  // 18
    void (*download_mux_package)(void*, const uint8_t* data, size_t size) = nullptr; // 19
    int (*break_line)(void*, uint32_t break_bit) = nullptr;                          // 20
    void (*bp_commit)(void*) = nullptr;                                              // 21
    // 22: adds a breakpoint of the types with the options (flag 1: do not
    // commit yet) and the option block (null: none).
    void (*bp_add)(void*, const sxta_value::address_bounds& a, uint32_t types, uint32_t options,
                   const std::string* block) = nullptr;
    // 23: deletes the breakpoints of the types in the range.
    void (*bp_delete_range)(void*, uint32_t start, uint32_t end, uint32_t access, uint32_t types, int mode) = nullptr;
    const uint32_t* address_limit = nullptr;       // 24
    const uint32_t* address_class = nullptr;       // 25

    bool slot_set(int slot) const;
};

}  // namespace ksx
