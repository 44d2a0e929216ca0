// The emulated probe's SNOOPer sampler: with a buffering probe link the
// host hands the sampling of target memory to the probe (request 91 sets it
// up and switches it, 92 asks its status, 90 fetches 128 samples as
// run-length coded byte columns). The probe samples the simulated target's
// memory at the rate asked while it is armed, keeps the samples in a ring of
// SIZE records, and acts on the trigger itself: TRACE marks the recording
// triggered, PROGRAM stops the target, PULSE and BUSA pulse the pulse
// generator and trigger bus A (named in the log).
#pragma once
#include <cstdint>
#include <fstream>
#include <vector>

#include "debug/link_request.h"

namespace ksx {

struct snoop_emu_item {
    uint32_t size = 1;
    uint8_t trigger_enable = 0;
    uint32_t offset = 0, access_class = 0;
    uint8_t value[8] = {}, mask[8] = {};
    uint8_t last[8] = {};
    uint64_t unchanged_time = 0;
};

struct snoop_emu_target {
    void* context = nullptr;
    // Reads `length` bytes of target memory at the item's access address; 1 on success.
    int (*read)(void* context, uint32_t offset, uint32_t access_class, uint8_t* out, uint32_t length) = nullptr;
    bool (*running)(void* context) = nullptr;
    void (*stop)(void* context) = nullptr;
};

struct snoop_emu {
    uint8_t state = 4;  // 0 OFF, 1 Arm, 2 trigger, 3 break, 4 DISable
    uint8_t output = 0;
    bool stack = false, changes = false, slave = true;
    uint32_t delay = 0, size = 0, rate = 1;
    std::vector<snoop_emu_item> items;
    std::vector<uint8_t> ring;  // size records of 16 bytes
    uint32_t write = 0;
    bool wrapped = false;
    int64_t trigger_at = -1;
    uint32_t remaining = 0;
    int64_t next_due_us = 0, last_us = -1;
    int64_t largest = 0;  // the longest interval between two sampling steps, in 1/12,800 us
    uint32_t pulses = 0, bus_pulses = 0;
    std::ofstream* log = nullptr;
};

// One request of codes 90 to 92: the reply length (the record is answered in place).
int snoop_emu_request(snoop_emu& s, link_request& r, uint32_t length, int64_t now_us);
// Takes the sampling steps due at `now_us`; the milliseconds until the next one (-1: none due).
int snoop_emu_poll(snoop_emu& s, const snoop_emu_target& t, int64_t now_us);

}  // namespace ksx
