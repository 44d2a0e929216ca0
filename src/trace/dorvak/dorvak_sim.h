// A stand-in for the DORVAK unit of the trace probe: it answers the
// requests 100, 101 and 102 the way the unit does and records the line
// levels it is fed (on this machine the simulator's port pins).
//
// A record is stored when the levels change, and once when the recording
// is armed (the levels found at that moment). The trigger fires on the
// first sample that matches the TSYNC pattern; after it the unit records
// TDelay more records and stops (state Break). The recording holds SIZE
// records: FIFO wraps there and reports the memory full, STACK stops. The
// configuration block carries neither the pattern (only the trigger-enable
// byte) nor SIZE beyond 16 bits, so the host hands both over with
// `dorvak_sim_set_host`.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "trace/dorvak/dorvak.h"

namespace ksx {

struct dorvak_sim_probe {
    uint32_t capacity = dorvak_capacity;
    std::vector<std::array<uint8_t, dorvak_sample_size>> ring;  // grows to the capacity, then wraps
    uint64_t written = 0;
    uint8_t state = dks_off;
    bool recording = false;
    uint8_t mode = dkm_fifo;
    bool trigger_enable = false;
    uint32_t tdelay = 0;
    uint32_t remaining = 0;
    uint32_t trigger_count = 0;  // trigger events seen
    uint32_t width = 0;
    std::vector<dorvak_tsync_entry> pattern;
    uint32_t size = dorvak_capacity;  // SIZE: the records the recording holds
    uint32_t levels = 0;         // bits 0-15 the lines, bit 16 the clock
    uint32_t previous = 0;
    bool have_previous = false;
    int64_t now = 0;             // time of the last sample fed
    uint8_t activity = 0;
    std::vector<uint8_t> config; // the last configuration block
    uint32_t requests[3] = {};   // requests 100, 101, 102 seen
    uint32_t controls[33] = {};  // control codes seen
};

// The probe interface of a stand-in.
dorvak_probe dorvak_sim_interface(dorvak_sim_probe& p);
// Answers one request in place: the result byte.
uint8_t dorvak_sim_request(dorvak_sim_probe& p, link_request& r, uint32_t send, uint32_t answer);
// The levels now (lines in bits 0-15, the clock in bit 16) at a time.
void dorvak_sim_sample(dorvak_sim_probe& p, uint32_t levels, int64_t time);
// The TSYNC pattern and SIZE (a new SIZE empties the recording).
void dorvak_sim_set_host(dorvak_sim_probe& p, const std::vector<dorvak_tsync_entry>& pattern, uint32_t size);
// Whether the pattern matches the levels after `before`.
bool dorvak_sim_matches(const std::vector<dorvak_tsync_entry>& pattern, uint32_t before, uint32_t now);

}  // namespace ksx
