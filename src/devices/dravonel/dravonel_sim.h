// A simulated Dravonel probe for when no probe is attached (the
// environment variable KSX_DRAVONEL_PROBE set to a record count, or a test,
// switches it on; ":XX" behind the count, repeated, gives the current input
// levels in hexadecimal from channel byte 0 on). It answers the module's requests on the frame layout of
// dravonel_hw.h: it keeps the settings block, the recording state and a
// trace memory of 38-byte records, compresses the time and data streams as
// the module does, and reports the status. A recording is made when the
// armed probe is triggered or stopped: `records` records of a counting
// pattern, an absolute-time record every 64 records and at the newest; an
// armed probe that is stopped (OFF) records the same. Request 11 writes one
// byte a record into the record's channel bytes (the self test's path).
// On the simulator the probe's pods see the core's bus: while it is armed,
// every bus cycle the simulator reports becomes a record (see
// dravonel_sim_bus_cycle), and a recording holds those records instead of
// the counting pattern.
// Pods A-F and J-O are fitted and measure (identification 0xAA at request
// 56); a pod whose converter is in test mode (request 57: the slot mask,
// then command 0x91) shows in its two channel bytes of the current inputs
// the slot in bits 12-14 and that slot's reading in bits 0-11.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "devices/dravonel/dravonel_hw.h"

namespace ksx {

struct dravonel_sim_probe {
    bool present = false;
    uint32_t depth = 524288;
    uint32_t records = 1000;        // records a recording makes
    std::vector<uint8_t> memory;    // depth × 38 bytes, allocated at first use
    uint8_t settings[dravonel_settings_block_size] = {};
    dravonel_status status;
    uint32_t start = 0;             // write position at the last arm
    uint8_t inputs[34] = {};        // the current input levels (32 channel bytes, 2 extra)
    // 15-bit readings of request 22 and their flags (bit 0: measured): the
    // groups' clocks run at 100 MHz (ABCDEF) and 50 MHz (JKLMNO).
    uint16_t clock_a = 13107, clock_j = 6553;
    uint8_t clock_flags_a = 1, clock_flags_j = 1;
    uint8_t last_record_code = 0xFF;
    uint32_t settings_sent = 0;
    uint8_t fail_arm = 0;           // answer this many arms with status 133
    std::vector<uint8_t> codes;     // request codes in order, for tests
    int64_t bad_record = -1;        // a record whose channel byte 6 reads back wrong (tests)
    // What request 41 and the images of requests 12, 23, 40 and 43 carried
    // last (tests).
    std::vector<uint8_t> last_image;
    uint8_t last_image_kind = 0;
    // The logic images of request 12 by kind, put together from the chunks;
    // `fail_pld` refuses that many chunks (tests). The module takes an image
    // of its own by role and length: kind 0 holds a clock mode's logic,
    // kind 1 the self test's; an image whose head names its role but whose
    // length or kind disagrees is refused at its last chunk. Images of
    // configuration files (no such head) are taken as they are. `logic`
    // is the role each kind holds (dri_none before a load); the module
    // shows it, with the length, at dravonel_sim_logic_address (kind 0,
    // then kind 1: the role byte, three zeros, the length, 8 bytes each).
    std::vector<uint8_t> pld[2];
    uint8_t logic[2] = {0xFF, 0xFF};
    std::vector<uint8_t> pld_positions;
    uint8_t fail_pld = 0;
    // The pods fitted, each one's identification byte, and the converters:
    // the last data bytes written, the slot mask, the test mode and the
    // 12-bit readings of the eight slots.
    uint16_t pods = 0x3F3F;
    uint8_t pod_id[16] = {};
    struct converter {
        uint8_t data[4] = {};
        uint8_t mask = 0;
        bool testing = false;
        uint16_t reading[8] = {};
    };
    converter adc[16];
    // The probe's memory as the debugger reads and writes it (requests 56
    // and 57): the bytes written, by address; an unwritten byte reads 0.
    std::map<uint32_t, uint8_t> probe_bytes;
    uint8_t fail_probe_memory = 0;  // refuse that many of these requests (tests)
    // The bus cycles seen while armed (dravonel_sim_bus_cycle), and what
    // the flow strobe needs to know of the fetch before.
    struct bus_cycle {
        uint32_t address, data;
        uint8_t strobes;
    };
    std::vector<bus_cycle> bus;
    bool fetched = false;
    uint32_t last_fetch = 0;
    bool last_changes_flow = false;
    dravonel_sim_probe();
};

// The pods' wiring on the simulator's bus: pods A and B carry the address
// (channel A0 its bit 0), pods C and D the data, pod E's first channels the
// strobes: E0 a fetch that starts a sequential run (the first fetch, the
// fetch after a branch instruction and any fetch that does not follow the
// one before), E1 any fetch, E2 a read, E3 a write.
enum dravonel_sim_strobe : uint8_t {
    dss_run = 1,
    dss_fetch = 2,
    dss_read = 4,
    dss_write = 8,
};
inline constexpr int dravonel_sim_strobe_byte = 8;
enum dravonel_sim_cycle : int { dsc_fetch = 0, dsc_read = 1, dsc_write = 2 };
// One cycle of the simulator's bus; taken only while the probe is armed.
void dravonel_sim_bus_cycle(dravonel_sim_probe& p, uint32_t address, uint32_t data, int cycle);
// Whether the probe takes bus cycles now.
inline bool dravonel_sim_watching(const dravonel_sim_probe& p) { return p.present && p.status.state == 1; }
// The reading a fitted pod's slot gives until a test changes it.
inline constexpr uint16_t dravonel_sim_reading(int pod, int slot) { return uint16_t(0x100 * (slot + 1) + pod); }

inline constexpr uint32_t dravonel_sim_logic_address = 0x1FFFF00;
inline constexpr int dik_sim_apex = 0;  // the kind of a clock mode's logic
// The PLL arm's answer while the module holds the logic without a PLL.
inline constexpr uint8_t drp_sim_wrong_logic = 0x40;

void dravonel_sim_from_text(dravonel_sim_probe& p, const char* text);
// The module's side of one request: the reply is left in the frame.
void dravonel_sim_request(void* self, uint8_t* frame, uint32_t length);
// Writes a recording of `count` records ending at the write position.
void dravonel_sim_record(dravonel_sim_probe& p, uint32_t count);
// The 38-byte record `i` (0 oldest) of the recordings the simulator makes.
void dravonel_sim_make_record(uint32_t i, uint32_t count, uint8_t out[38]);

}  // namespace ksx
