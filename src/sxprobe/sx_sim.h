// A simulated Sornix probe for when no probe hardware is attached: the
// host adapter's module list with the probe at one position, and the probe
// answering identification, depth, logic download, setup, state and status
// requests and trace-memory reads and writes as the hardware does.
//
// Its recording: once armed, every status request records `records_per_poll`
// more records (channel bytes from a counter, so that every channel has its
// own square wave); the trigger comes after `trigger_after` records, the
// recording stops `delay` records later (the delay of the last setup image)
// or on BREAK. The trigger program's counters (as the last counter set-up
// gave their modes) count from the arm: an event counter every record, a
// time counter the clock in the timer's units (256 ticks on the 50 MHz base,
// else 128); the program is at level 1
// once triggered, else at level 0. Tests can set `reply_status`, `refuse_module_read` and
// `stuck_bits` to see how the host copes.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "sxprobe/sx_probe.h"

namespace ksx {

struct sx_sim_probe {
    // Configuration.
    bool present = true;
    int slot = 0;                 // module-bus position
    bool multiplexer = false;
    bool program_logic = true;
    uint8_t depth_code = 2;       // 2: 128K records, 4: 256K, else 64K
    uint32_t records_per_poll = 0x10000;
    uint32_t trigger_after = 100;
    uint8_t reply_status = 1;     // the status of state and update replies
    bool refuse_module_read = false;
    uint8_t stuck_bits = 0;       // bits of trace RAM that read back 0
    // What the probe was told.
    std::vector<uint8_t> image;   // last setup image
    std::vector<uint8_t> logic;   // the logic image downloaded
    std::vector<uint8_t> sub_codes;  // sub-codes of the logic pieces
    uint32_t requests[128] = {};
    std::vector<uint8_t> block40;
    std::vector<uint8_t> block41, trigger_params;
    uint8_t last_state_mode = 0xFF;
    // Recording.
    std::vector<std::array<uint8_t, 12>> memory;
    uint64_t written = 0;
    bool running = false, triggered = false, stopped = false;
    uint64_t trigger_at = 0;
    uint64_t counter = 0;        // the value the next record's channel bytes take
    uint64_t clock = 0;          // 48-bit clock count at the newest record
    uint64_t arm_clock = 0;      // the clock count when it was armed
    std::array<uint8_t, 8> changed{};
    std::vector<uint8_t> registers = std::vector<uint8_t>(0x100, 0);
    // Pattern generator: the operations received, the last settings image
    // (control bytes 16-19), the program words, and the running program's
    // step (one step further per status request; a WAIT step waits while a
    // trigger input is selected, a STOP step stops, RESTART starts over).
    std::vector<uint8_t> pattern_operations;
    std::array<uint8_t, 4> sx_pattern_settings{};
    std::vector<uint16_t> pattern_words;
    bool pattern_running = false, pattern_stopped = false, pattern_waiting = false;
    size_t pattern_position = 0;
    // Pulse generator: the last image (request bytes 16-23) and the single
    // pulses sent.
    std::array<uint8_t, 8> pulse_image{};
    uint32_t pulse_singles = 0;
};

uint32_t sx_sim_depth(const sx_sim_probe& p);
// The bus over the simulated probe.
sx_bus sx_sim_bus(sx_sim_probe& p);
// Run-length encodes r records of w bytes column by column (the probe's
// compressed transfer).
std::vector<uint8_t> sx_rle_encode(const uint8_t* data, size_t records, size_t width);

}  // namespace ksx
