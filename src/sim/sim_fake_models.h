// Stand-in simulator models: the model services the simulator uses (bus,
// instruction fetch, block transfers, clocks, timers, input lines, run
// control) over sparse RAM of 64 KB pages, an SPR and a DCR space of plain
// words, and clocks that only move when told to. They keep the contract of
// the real model services so those replace them without changes to the
// simulator; until then the tools, tests and benchmarks run on these.
//
// Memory exists only inside mapped ranges; an access outside them is a bus
// error (negative result, failed fetch). Pages are allocated on first touch.
#pragma once
#include <cstdint>

#include "sim/sim_context.h"
#include "sim/sim_services.h"

namespace ksx {

// The services table of the fake models.
sim_model_services fake_models_services();
// Everything back to empty: no RAM, clocks at 0, no timers, lines low,
// stopped, big-endian.
void fake_models_reset();

// Declares RAM from address for length bytes (zero-filled).
void fake_models_map(uint32_t address, uint32_t length);
void fake_models_set_little_endian(bool little);
// Direct access for loaders and tests (bytes as stored, no byte order);
// false when a byte lies outside RAM.
bool fake_models_load(uint32_t address, const uint8_t* bytes, uint32_t length);
bool fake_models_peek(uint32_t address, uint8_t* bytes, uint32_t length);

// Moves a clock forward; timers on clock 2 that come due fire in order.
void fake_models_advance(int clock, uint64_t ticks);
// Current input-line byte, bus-error count, reset-callback count.
uint8_t fake_models_lines();
int fake_models_bus_errors();
int fake_models_reset_callbacks();
// Instruction fetches so far (16- and 32-bit): in classic mode the number of
// instructions the engine has started.
uint64_t fake_models_fetches();

// Memory callbacks for clients that run the engine straight on the models:
// data reads and writes through the models' bus, all known on success, a
// known mask of 0 when the bus fails.
void fake_models_sim_read(uint32_t address, int kind, uint32_t* value, uint32_t address_known,
                          uint32_t* known);
void fake_models_sim_write(uint32_t address, int kind, uint32_t value, uint32_t address_known,
                           uint32_t value_known);

}  // namespace ksx
