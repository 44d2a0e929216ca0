// The Dravonel probe's requests on the module bus: the request frame, the
// 257-byte settings block, the status read-out and the PLL word. One
// definition for the probe control (dravonel_probe.h) and for the simulated
// probe (dravonel_sim.h).
//
// Frame: byte 8 request code, 9 sub-code, 10 argument, 12 reply status
// (1 done), 32-bit little-endian parameters at 16, 20, 24, data and reply
// from byte 144.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "devices/dravonel/dravonel_settings.h"

namespace ksx {

enum dravonel_request_code : uint8_t {
    drq_init_module = 1,
    drq_selftest_start = 2,
    drq_read_records = 10,
    drq_write_memory = 11,
    drq_pld_chunk = 12,
    drq_settings = 20,
    drq_status = 21,
    drq_current = 22,
    drq_trigger_registers = 23,
    drq_pll = 24,
    drq_trigger_memory = 40,
    drq_trigger_table = 41,
    drq_trigger_program = 43,
    drq_record = 50,
    drq_read_probe = 56,
    drq_write_probe = 57,
};

// Recording codes of request 50.
enum dravonel_record_code : uint8_t {
    drc_stop = 0,
    drc_arm = 1,
    drc_trigger = 2,
    drc_break = 3,
    drc_init = 4,
    drc_arm_pll = 5,
    drc_snapshot = 6,
    drc_auto_extension = 16,
};

// Reply statuses that have a message of their own.
enum dravonel_reply : uint8_t {
    drp_done = 1,
    drp_no_clock_ab = 2,
    drp_no_clock_jk = 3,
    drp_pll_failed = 133,
};

enum dravonel_frame : size_t {
    dfr_code = 8,
    dfr_sub = 9,
    dfr_arg = 10,
    dfr_status = 12,
    dfr_p0 = 16,
    dfr_p1 = 20,
    dfr_p2 = 24,
    dfr_data = 144,
};

inline constexpr size_t dravonel_settings_block_size = 257;
inline constexpr size_t dravonel_frame_max = 144 + 16384 + 16;
inline constexpr uint32_t dravonel_pld_chunk = 16384;
// The largest logic image (the inflate buffer of the firmware images).
inline constexpr size_t dravonel_image_max = 1048576;
// The trigger-program images the module takes.
inline constexpr size_t dravonel_trigger_memory_bytes = 4096;
inline constexpr size_t dravonel_trigger_register_bytes = 32;
inline constexpr size_t dravonel_dsel_piece_bytes = 9984;
inline constexpr size_t dravonel_dsel_last_bytes = 384;
inline constexpr int dravonel_dsel_last_piece = 4;
inline constexpr size_t dravonel_mux_package_bytes = 14688;

// Chunk positions of request 12.
enum dravonel_chunk_position : uint8_t { dcp_first = 1, dcp_middle = 2, dcp_last = 4 };

struct dravonel_frame_buffer {
    std::vector<uint8_t> b;
    explicit dravonel_frame_buffer(uint8_t code, size_t data = 0) : b(dfr_data + data + 1, 0) { b[dfr_code] = code; }
    void put32(size_t at, uint32_t v);
    uint32_t get32(size_t at) const;
};

// Everything the settings block needs besides the settings.
struct dravonel_block_inputs {
    bool raw_access = false;
    bool force_double_rate = false;  // the self test's first step
    uint32_t depth = 524288;
    // The pods' threshold codes (25 mV steps), pods A-F at 0-5 and J-O at
    // 8-13; 64 is 1.6 V.
    uint8_t thresholds[16] = {64, 64, 64, 64, 64, 64, 0, 0, 64, 64, 64, 64, 64, 64, 0, 0};
    uint16_t pods_present = 0;
    uint8_t counter_mode = 0;
    uint16_t pll_a[2] = {}, pll_j[2] = {};  // the groups' PLL parameters
    bool clock_measured_a = false, clock_measured_j = false;
    // The two channel-kind masks (272 bits; 1 keeps the channel).
    uint8_t kind_mask[2][34] = {};
};

// The three TSYNC images over the 272 channels: care (1 = don't care),
// level bits (HIGH, RISING), edge bits (FALLING, RISING).
struct dravonel_tsync_images {
    uint8_t care[34], level[34], edge[34];
};
dravonel_tsync_images dravonel_tsync_build(const dravonel_settings& s);
// Hardware number of a counter channel code.
uint16_t dravonel_counter_hw_number(int32_t code);
// A delay in units of 10 records.
uint32_t dravonel_delay_value(const dravonel_settings& s, const dravonel_delay& d, bool pre);
void dravonel_build_settings_block(const dravonel_settings& s, const dravonel_block_inputs& in,
                                   uint8_t out[dravonel_settings_block_size]);

// Request 21's reply.
struct dravonel_status {
    int state = 0;  // 0 off, 1 armed, 3 triggered, 2 break
    uint32_t write_position = 0;
    bool stopped = false;
    uint8_t events = 0;
    uint64_t trigger_field = 0;  // 40-bit, 128 ticks a unit
    uint16_t pods = 0;
    uint32_t trigger_counter = 0xFFFFFF;
    int32_t predelay_progress = -1, delay_progress = -1;
    int64_t end_time = 0;  // ticks
    uint64_t counters[3] = {};
    uint8_t counter_status = 0;
};
dravonel_status dravonel_parse_status(const uint8_t* frame, size_t size, bool double_rate);
void dravonel_put_status(uint8_t* frame, const dravonel_status& s);

// The delay code of a sample point (37 entries) and the 290-bit PLL word
// of request 24 for a group with measured frequency `mhz`; also the
// group's two PLL parameters.
uint16_t dravonel_delay_code(int sample_point);
void dravonel_pll_word(int sample_point, int64_t mhz, bool focus_test, uint8_t bits[290], uint16_t params[2]);

// Request 22's reply: the clock frequency (MHz) of a group, 0 none.
int dravonel_clock_mhz(uint16_t reading, uint8_t flags, int clock_input, bool jklmno);

}  // namespace ksx
