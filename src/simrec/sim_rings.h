// The simulated target's recording rings as trace records: the bus trace
// (one record per timed access of the core) and the port history (one
// record per change of the port pins, plus a snapshot whenever port
// recording is switched on or off), both kept by the model side
// (simul/simul_instance.h). This module controls the two rings for the
// trace sources on the simulator, links every bus record to the port
// record current at its time, and turns records into `trace_record`s.
//
// Record n counts back from the newest (0 the record written last).
#pragma once
#include <cstdint>

#include "simul/simul_instance.h"
#include "trace/trace_source.h"

namespace ksx {

// Record byte (trace_record_byte) where the port bytes start: byte 0 the
// core pins (ports -1 to -8), then 32 bytes of ports 0-255 and 32 bytes of
// ports 256-511.
inline constexpr int sim_ring_port_record_byte = 64;
inline constexpr int sim_ring_port_bytes = 65;

// Back to an empty bus ring; with the port history linked to it, that too.
void sim_bus_ring_reset(simul_instance& s);
// The bus ring in `capacity` records (a new size makes an empty ring),
// recording on or off and its full mode (0 wraps, others stop at the
// end). A stop-mode ring that has filled stays off. The port history,
// when linked, follows the bus ring's recording and mode.
void sim_bus_ring_setup(simul_instance& s, bool recording, int mode, uint32_t capacity);
// The records held (the capacity once the ring has wrapped); the result is
// the recording flag.
bool sim_bus_ring_count(const simul_instance& s, uint32_t* count);
// Points every bus record at the newest port record not later than it
// (-1 when none, or when the port history is not linked). A record later
// than the last port record of a stop-mode history that no longer records
// has no known port state: -1.
void sim_bus_ring_link(simul_instance& s);
// Converts the n-th newest bus record; returns its cycle flags (bits 16-31
// of its kind word), or 0 without touching `out` when the ring is empty.
uint32_t sim_bus_ring_read(const simul_instance& s, uint32_t n, trace_record& out);

// Back to an empty port history.
void sim_port_ring_reset(simul_instance& s);
// Port recording on or off in `capacity` records with its full mode.
// Linked to the bus ring, recording and mode are the bus ring's. A switch
// on or off appends a snapshot of the whole port state, unless a
// stop-mode history has already filled (then recording stays off).
void sim_port_recording_set(simul_instance& s, bool linked, bool recording, int mode, uint32_t capacity);
// The records held (as sim_bus_ring_count) and the current port state:
// byte 0, ports 0-255 into `low`, ports 256-511 into `high` (unused bytes
// 0). The result is the recording flag.
bool sim_port_state_read(const simul_instance& s, uint32_t* count, uint8_t low[32], uint8_t high[32],
                         uint8_t* pins);
// Converts the n-th newest port record (nothing when the history is empty).
void sim_port_ring_read(const simul_instance& s, uint32_t n, trace_record& out);

// The eight data lanes of one bus access and the lanes that hold data (bit
// i set: lane i holds a byte of the access). `kind` is the access size
// kind (1 byte, 2 halfword, 3 three bytes, 4 word), `width` the bus width
// in bytes.
struct sim_bus_lanes {
    uint8_t bytes[8] = {};
    uint8_t used = 0;
};
sim_bus_lanes sim_bus_lanes_of(uint32_t kind, uint32_t width, uint32_t address, uint32_t data, bool big_endian);

}  // namespace ksx
