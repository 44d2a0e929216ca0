// The bus analyzer's trigger memory: the compiled program (vexa_compiler.h)
// becomes one trigger RAM of 16,384 words per level, addressed by the four
// status lines and the ten multiplexer outputs, and the 56-byte setup block
// (multiplexer selections, mode bytes, data comparators, counter values);
// both go to the analyser, and the program data the trace views read is
// published.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "trigger/busana_hw.h"
#include "trigger/vexa_compiler.h"

namespace ksx {

constexpr uint32_t busana_level_words = 16384;
constexpr size_t busana_level_bytes = busana_level_words * 4;
constexpr size_t busana_setup_bytes = 56;

// Offsets in the setup block.
enum busana_setup_offset : size_t {
    bso_premux = 0,
    bso_mux = 6,
    bso_mode_a = 16,
    bso_mode_b = 17,
    bso_comparator_a = 18,
    bso_counter0 = 24,
    bso_counter1 = 32,
    bso_counter2 = 40,
    bso_counter3 = 44,
    bso_comparator_b = 50,
};

// What the trace views read after a successful compilation.
struct busana_counter_record {
    std::string name;  // empty for an unused unit
    int type = 0;
    int mode = 0;
    bool chained = false;
    int partner = -1;
    uint64_t value = 0;
};
struct busana_published {
    bool valid = false;
    uint32_t start_level = 0;
    uint8_t mode_a = 0;
    uint8_t mode_b = 0;
    busana_counter_record counters[vexa_counter_units];
    std::string level_names[vexa_max_levels];  // empty for unused levels
};

struct busana_images {
    std::vector<uint32_t> ram;  // levels available x 16,384 words
    std::array<uint8_t, busana_setup_bytes> setup{};
    // The diagnostic dumps ("TM": selections and setup bytes; "TM2": the
    // downloaded RAM bytes) when asked for.
    std::vector<uint8_t> dump_tm;
    std::vector<uint8_t> dump_tm2;
};

// The back end: builds the images, publishes the program data, downloads
// both tables and updates the loaded level count. Throws trigger_error.
void busana_ram_prog(const vexa_program& p, const vexa_environment& env, busana_hardware& hw, int& loaded_levels,
                     bool dump, busana_images& out, busana_published& published);

}  // namespace ksx
