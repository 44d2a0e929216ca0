// The trigger logic of the simulated trace probe: what the downloaded
// trigger program decides for every bus cycle the probe sees.
//
// Two kinds of trigger hardware are modelled, each from the very bytes
// the trigger compilers send:
// - the bus analyzer's trigger RAM: per level 16,384 words addressed by
//   the four status lines and ten multiplexer outputs, with the 56-byte
//   setup block (multiplexer selections, mode bytes, data comparators and
//   counter values);
// - the on-chip trigger unit: four level images of 128 entries of 64 bits
//   addressed by the three counter zero states and four multiplexer
//   outputs, with the 33-byte counter set-up.
// The cycle's status lines, the breakpoint comparators' hit lines and the
// data comparators are formed from the cycle itself; the comparators'
// address ranges are handed over with the program.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

enum anahw_trigger_kind : int {
    atk_none = 0,     // no program: every cycle is recorded
    atk_bus = 1,      // the bus analyzer's trigger RAM
    atk_onchip = 2,   // the on-chip trigger unit
};

// One address range of a breakpoint comparator and the cycles it sees
// (bit 0 fetches, bit 1 reads, bit 2 writes).
struct anahw_sim_comparator_range {
    uint32_t start = 0, end = 0;
    uint8_t cycles = 7;
};

inline constexpr int anahw_sim_comparator_lines = 8;

struct anahw_sim_trigger_unit {
    int kind = atk_none;
    // The bus analyzer: level images (levels x 16,384 words) and setup block.
    std::vector<uint32_t> ram;
    std::array<uint8_t, 56> setup{};
    uint32_t start_level = 0;
    // The program's level names (empty for a level without one).
    std::string level_names[8];
    // The on-chip unit's message type (a Nexus recording): selected or
    // not, its TCODE and sub-code; and whether the messages of the cycle
    // before were of that type (the unit sees a message once it is sent).
    bool message_selected = false;
    uint8_t message_tcode = 0;
    bool message_has_subcode = false;
    uint8_t message_subcode = 0;
    bool message_seen = false;
    // The IN line: a message of any type left the port in the cycle before
    // (IN names the port's messages as such and selects no type).
    bool message_in = false;
    // The on-chip unit: 4,096 bytes of level images and the counter set-up.
    std::vector<uint8_t> images;
    std::array<uint8_t, 33> counter_setup{};
    // Hit lines: bus analyzer _BREAK0 .. _BREAK3, on-chip _SEL0 .. _SEL7.
    std::vector<anahw_sim_comparator_range> comparators[anahw_sim_comparator_lines];

    // The running state, set back when a recording begins.
    uint32_t level = 0;
    uint64_t counts[4] = {};
    bool counter_running[4] = {};
    bool sampling = true;
    bool flags[2] = {};
    uint8_t select[4] = {};
    uint64_t last_time_ps = 0;
    bool timed = false;
    bool triggered = false;
    // The on-chip unit's dead time: cycles left in which it reads no new
    // entry, and whether the entry it holds records.
    uint32_t hold = 0;
    bool hold_sample = false;
    // The output lines the program drives (anahw_output_line bits) as the
    // last cycle left them, the lines active in any cycle since the
    // recording began, and the cycles each line was active.
    uint8_t outputs = 0;
    uint8_t outputs_seen = 0;
    uint64_t output_cycles[8] = {};
};

// The output lines of both units: the trigger outputs and the probe's bus
// lines.
enum anahw_output_line : uint8_t {
    aol_out_a = 0x01,
    aol_out_b = 0x02,
    aol_out_c = 0x04,
    aol_bus_a = 0x08,
    aol_bus_b = 0x10,
    aol_bus_c = 0x20,
    aol_bus_d = 0x40,
    aol_pulse = 0x80,  // the trigger pulse output
};

// What the program decided for one cycle.
struct anahw_trigger_result {
    bool sample = true;
    bool trigger = false;     // the analyser's trigger: TDELAY more records, then the end
    bool stop = false;        // the recording ends with this cycle
    uint8_t marks = 0;        // bits 0-2: marks A, B, C
    bool break_program = false;  // the target program is stopped
};

// The program as the host sends it to a probe's recorder, in two tables of
// words (as they lie in memory): the header table (the unit's kind, start
// level, message type, counter set-up and every hit line's ranges) and the
// image table (the bus analyzer's RAM words); the bus analyzer's setup
// block goes on its own. The on-chip unit's level images and counter
// set-up are its compiler's own two messages, sent at each compile: its
// image table is empty and its header's counter set-up is zero. No
// program: kind atk_none and an empty image table.
std::vector<uint32_t> anahw_trigger_header_table(const anahw_sim_trigger_unit& t);
std::vector<uint32_t> anahw_trigger_image_table(const anahw_sim_trigger_unit& t);
// The largest tables a probe takes, in words.
inline constexpr uint32_t anahw_trigger_header_max_words = 4096;
inline constexpr uint32_t anahw_trigger_image_max_words = 8 * 16384;
// The program of the tables received (the running state is not set), an
// on-chip one with the compiler's level images (4,096 bytes) and counter
// set-up (33 bytes) last received (null: none yet): false, with `out` left
// as it was, when the header is malformed, the images do not fit its kind
// or an on-chip program has no images or set-up.
bool anahw_trigger_from_tables(const std::vector<uint32_t>& header, const std::vector<uint32_t>& images,
                               const uint8_t* setup, size_t setup_length, const uint8_t* onchip_images,
                               const uint8_t* onchip_setup, anahw_sim_trigger_unit& out);

// The running state back to the program's start.
void anahw_sim_trigger_restart(anahw_sim_trigger_unit& t);
// One cycle (kind: 0 fetch, 1 read, 2 write; width in bytes).
anahw_trigger_result anahw_sim_trigger_cycle(anahw_sim_trigger_unit& t, uint32_t address, uint32_t data, int kind,
                                             uint32_t width, uint64_t time_ps);

}  // namespace ksx
