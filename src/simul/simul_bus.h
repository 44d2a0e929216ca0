// The simulated buses: 256 address spaces of 32 bits in 64 KB pages, each
// byte with the index of an attribute record that says how accesses to it
// behave (plain memory, wait states, a narrower port, write protection, a
// model's bus callback, a data-breakpoint check, the end of the run
// slice). Bus 0 is the core's memory, 1 its SPR space, 2 its DCR space.
//
// The map is rebuilt from its sources (memory map, model registrations,
// terminal and FDX channel addresses, data breakpoints) whenever one of
// them changes; memory contents stay until a reset. Reads of a page never
// written give 0; a write allocates the page. Timed accesses (cycle code
// other than 0) advance the simulated time by their waits, expiring timers
// on the way, and can be recorded in the bus trace.
//
// An access that crosses a 64 KB page goes byte by byte, each byte an
// access of its own. Accesses of 1 to 4 bytes are assembled in the
// target's byte order (processor record word 0).
#pragma once
#include <cstdint>

#include "simul/simul_instance.h"

namespace ksx {

// One access. width in bytes (1-4), cycle a simul_cycle code. 1, or the
// bus callback's result (negative: failure).
int simul_bus_read(simul_instance& s, uint32_t bus, uint32_t address, uint32_t width, uint32_t cycle,
                   uint32_t* value);
int simul_bus_write(simul_instance& s, uint32_t bus, uint32_t address, uint32_t width, uint32_t cycle,
                    uint32_t value);
// Instruction fetches of bus 0 (cycle 2) through the fetch cache; a failed
// fetch gives the trapping word 0x7FE00008.
uint32_t simul_fetch8(simul_instance& s, uint32_t address);
uint32_t simul_fetch16(simul_instance& s, uint32_t address);
uint32_t simul_fetch32(simul_instance& s, uint32_t address);
// A 4-byte word of plain memory (no model, no wait to charge) read without
// any side effect: what a prefetch puts on the bus ahead of the core. False
// where the address is not plain memory or the word crosses a page.
bool simul_peek_plain_word(const simul_instance& s, uint32_t address, uint32_t* out);
// The same for the simulator's model services (the instance as a context
// word).
uint32_t simul_fetch16_of(void* instance, uint32_t address);
uint32_t simul_fetch32_of(void* instance, uint32_t address);
// Debugger transfers (cycle 0) in units of 1, 2 or 4 bytes stored in the
// target's byte order (a shorter last unit for a length that is not a
// multiple); the callback budget is refilled before each unit. 1, or 16
// when an access failed.
int simul_block_read(simul_instance& s, uint8_t* buffer, uint32_t bus, uint32_t address, uint32_t length,
                     uint32_t unit);
int simul_block_write(simul_instance& s, const uint8_t* buffer, uint32_t bus, uint32_t address,
                      uint32_t length, uint32_t unit);

// Whether the byte at address of bus 0 is plain memory (no special
// attribute); a page whose bytes all answer alike is remembered in the
// plain-page table until its map changes.
bool simul_plain_memory(simul_instance& s, uint32_t address);

// Rebuilds every bus's attribute indices from the sources.
void simul_build_callback_map(simul_instance& s);
// The attribute index of one byte.
uint32_t simul_map_lookup(const simul_instance& s, uint32_t bus, uint32_t address);
// Gives first..last (within one record's range) the index; 1, or -1 when
// a page cannot be allocated.
int simul_map_fill(simul_instance& s, uint32_t bus, uint32_t first, uint32_t last, uint32_t index);
// Gives first..last a record of its own split from the record at index;
// the new index, or -1.
int simul_attribute_split(simul_instance& s, uint32_t index, uint32_t bus, uint32_t first, uint32_t last);

// Frees every page and page table (memory contents are lost) and rebuilds
// the map; pages watched for decoded code are reported as written.
void simul_bus_free_all(simul_instance& s);
// Forgets the one-page caches and the direct-access pages.
void simul_bus_caches_reset(simul_instance& s);
// Makes the bus trace buffer in the size the trace settings give.
void simul_alloc_trace_buffers(simul_instance& s);
// Bus trace recording on or off while the models run (an on-chip trace
// records through it): on makes a fresh ring when its size differs, else
// the ring goes on where it stopped; the mode is the full mode (0 wraps,
// 1 recording off at the wrap, 2 also stops the target near the end).
// Off keeps the records.
void simul_bus_trace_switch(simul_instance& s, bool on, uint32_t records, int mode);
// Empties the ring (write position 0, not wrapped).
void simul_bus_trace_clear(simul_instance& s);

// The range counter unit. clear: counting stops and no range is loaded;
// load: positions first .. first + count - 1 get the ranges of `words`
// (start and end per position); start: counting begins; read: the counters
// of the positions go to `words` and start again from 0. False when the
// simulator has no counter unit (or a position lies beyond the loaded).
enum simul_counter_op : int { sco_clear, sco_load, sco_start, sco_read };
bool simul_range_counters(simul_instance& s, simul_counter_op op, uint32_t first, uint32_t count, uint32_t* words);

// Flag memory of bus 0. The flag bytes of [address, address + length):
// bit 0 read, bit 1 written, bit 4 the read flag and bit 5 the write flag
// not kept there, 0xFF no flag memory at all.
void simul_flags_read(const simul_instance& s, uint32_t address, uint32_t length, uint8_t* out);
// Sets the flag bits of mask (bits 0 and 1) to those of value over count
// addresses from address.
void simul_flags_write(simul_instance& s, uint32_t address, uint32_t count, uint8_t value, uint8_t mask);

// Direct access for the simulator: the page table of sim_fast_memory and
// the code watch (see sim_services.h).
void simul_watch_code(simul_instance& s, uint32_t page, bool on);
bool simul_code_watched(const simul_instance& s, uint32_t page);

}  // namespace ksx
