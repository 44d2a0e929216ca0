// The TAP layer of the player: keeps the state of the target's TAP
// controller, moves it along a fixed path table, and performs IR and DR scans
// framed by preamble and postamble bits. It exists in two flavours with one
// behaviour: the byte-code flavour holds bit vectors as bytes and shifts whole
// scans at once; the source flavour holds them as 32-bit words, clocks every
// bit, knows the state names and resumes an IR shift from IRPAUSE without an
// update.
#pragma once
#include <cstdint>
#include <vector>

#include "flash/player_frame.h"

namespace ksx {

enum tap_state : int {
    tap_unknown = -1,
    tap_reset = 0,
    tap_idle = 1,
    tap_drselect = 2,
    tap_drcapture = 3,
    tap_drshift = 4,
    tap_drexit1 = 5,
    tap_drpause = 6,
    tap_drexit2 = 7,
    tap_drupdate = 8,
    tap_irselect = 9,
    tap_ircapture = 10,
    tap_irshift = 11,
    tap_irexit1 = 12,
    tap_irpause = 13,
    tap_irexit2 = 14,
    tap_irupdate = 15,
    tap_state_count = 16,
};

// One row per state: its name as the source language spells it, the next
// state for TMS 1 and 0, and the path mask (bit t: the next cycle toward t
// has TMS 1).
struct tap_state_info {
    const char* name;
    int8_t next_tms1;
    int8_t next_tms0;
    uint16_t path_mask;
};
extern const tap_state_info tap_states[tap_state_count];
// The state whose name equals the text exactly; -1 for none.
int tap_state_by_name(const char* name);

enum class tap_flavour { bytecode, source };

// A bit vector as the caller holds it: bytes (bit i in byte i/8) or 32-bit
// words (bit i in word i/32). Null data stands for all ones.
struct tap_bits {
    const void* data = nullptr;
    bool words = false;
    int bit(long i) const {
        if (!data) return 1;
        if (words) return int((static_cast<const uint32_t*>(data)[i >> 5] >> (i & 31)) & 1);
        return (static_cast<const uint8_t*>(data)[i >> 3] >> (i & 7)) & 1;
    }
};
struct tap_bits_out {
    void* data = nullptr;
    bool words = false;
    void set(long i, int v) const {
        if (words) {
            uint32_t& w = static_cast<uint32_t*>(data)[i >> 5];
            w = v ? (w | (1u << (i & 31))) : (w & ~(1u << (i & 31)));
        } else {
            uint8_t& b = static_cast<uint8_t*>(data)[i >> 3];
            b = v ? uint8_t(b | (1u << (i & 7))) : uint8_t(b & ~(1u << (i & 7)));
        }
    }
};

// Limits with a workspace (bits).
constexpr long tap_dr_pad_limit = 1024;
constexpr long tap_ir_pad_limit = 256;
constexpr long tap_dr_scan_limit = 2048;
constexpr long tap_ir_scan_limit = 512;
// Without a workspace padding grows as needed, up to this many bits.
constexpr long tap_pad_max = 1L << 24;
// The byte-code player's workspace must hold the layer's vectors.
constexpr size_t tap_workspace_bytes = 640;

struct tap_layer {
    tap_flavour flavour = tap_flavour::bytecode;
    player_state* player = nullptr;
    bool workspace = false;  // fixed limits, nothing allocated
    int state = tap_unknown;
    int dr_stop = tap_idle;
    int ir_stop = tap_idle;
    // Padding as bits (one byte per bit) and the scan buffers.
    std::vector<uint8_t> dr_pre, dr_post, ir_pre, ir_post;
    std::vector<uint8_t> dr_buffer, ir_buffer;  // packed bytes
    size_t allocated = 0;                       // bytes counted against the player's heap
};

void tap_init(tap_layer& t, player_state& p, tap_flavour flavour, bool workspace);
int tap_set_dr_stop(tap_layer& t, int state);
int tap_set_ir_stop(tap_layer& t, int state);
enum class tap_pad { dr_pre, dr_post, ir_pre, ir_post };
// count bits from the vector from start (null vector: count 1 bits).
int tap_set_padding(tap_layer& t, tap_pad which, long count, long start, tap_bits bits);
int tap_clock_reset(tap_layer& t);
int tap_goto_state(tap_layer& t, int target);
int tap_wait_cycles(tap_layer& t, long count, int state);
int tap_wait_us(tap_layer& t, long us, int state);
// A scan of count bits of data from start; with a capture vector, the TDO
// bits of the data part go there from capture_start.
int tap_scan(tap_layer& t, bool ir, long count, tap_bits data, long start, tap_bits_out capture, long capture_start);
void tap_finish(tap_layer& t, bool reset_at_end);

}  // namespace ksx
