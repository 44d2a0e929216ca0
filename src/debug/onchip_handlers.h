// The on-chip and hard breakpoint handlers of the core families (the
// variants of `core_debug_backend`, core_backend.h): each takes the list the
// commit or the go hands it, assigns the family's comparators (writing the
// comparator number into the records of the on-chip list), computes the
// register images and, for kind 1, brings them to the target by the
// family's road: SPR writes, the on-chip debug request (66), or the images
// of the go.
//
// Comparator numbers (byte 0 of a record's saved code): 1 and 2 the first
// and second data comparator, 16 + n the instruction comparator n of the
// family's register order (IAC1 = 16, CMPA = 16, IABR = 16 ...); byte 1
// holds the second register of a pair plus one (0: no pair).
#pragma once
#include <cstdint>
#include <string>

namespace ksx {

struct debugger_state;
struct breakpoint_record;

// 4xx and Book E (PPC440, e500, PPC405, PPC403).
int onchip_booke_handler(debugger_state& d, breakpoint_record* const* list, int kind, int* step);
int onchip_e500_handler(debugger_state& d, breakpoint_record* const* list, int kind, int* step);
int onchip_ppc405_handler(debugger_state& d, breakpoint_record* const* list, int kind, int* step);
int onchip_ppc403_handler(debugger_state& d, breakpoint_record* const* list, int kind, int* step);
// The 6xx class: MPC603e, G2, MPC7xx/74xx (and MGT5100), e300.
int onchip_603e_handler(debugger_state& d, breakpoint_record* const* list, int kind, int* step);
int onchip_7xx_handler(debugger_state& d, breakpoint_record* const* list, int kind, int* step);
int onchip_e300_handler(debugger_state& d, breakpoint_record* const* list, int kind, int* step);
// The 6xx class: the 603e, G2, 7xx, MGT5100 and e300 comparators.
bool onchip_six_class(const debugger_state& d);
// The 6xx-class images travel with the go and step requests of the probes
// that take a go register block (the simulator and the controllers take
// them by the on-chip debug request).
bool onchip_images_in_go(const debugger_state& d);
// A 6xx-class core behind a probe (a debug module or a controller), whose
// debug module reports the comparator that stopped it as the simulator's
// core does.
bool onchip_6xx_behind_probe(const debugger_state& d);
// The 6xx-class IABR value that holds the trap vector when no breakpoint
// uses it.
uint32_t onchip_default_iabr(debugger_state& d, bool second);
// MPC5xx/8xx watchpoints and the MPC55xx debug unit.
int onchip_mpc5xx_handler(debugger_state& d, breakpoint_record* const* list, int kind, int* step);
int onchip_mpc55xx_handler(debugger_state& d, breakpoint_record* const* list, int kind, int* step);
// The MPC5xx handler works for the MPC565 emulation module of the in-circuit
// emulator (the MPC565 pod): the emulator's data trace windows, the images
// by the on-chip debug request, BusCount on the emulator's event counter.
bool onchip_mpc5xx_emulation_module(const debugger_state& d);
// The MPC55xx handler works for the MPC5554 pod's emulation module: its
// data trace windows, BusCount on the emulator's event counter, and the
// module's two hard comparator channels.
bool onchip_mpc55xx_emulation_module(const debugger_state& d);

// The hard comparators of the trace hardware.
int hard_trace_pair_handler(debugger_state& d, breakpoint_record* const* list, int kind, int* step);
int hard_trace_pair_attr_handler(debugger_state& d, breakpoint_record* const* list, int kind, int* step);
int hard_bus_comparator_handler(debugger_state& d, breakpoint_record* const* list, int kind, int* step);
int hard_mpc55xx_handler(debugger_state& d, breakpoint_record* const* list, int kind, int* step);
// The MPC55xx emulation module's unit block (40 bytes) from the channels
// of hard_mpc55xx: returns its length.
inline constexpr uint32_t emu_trace_unit_block_size = 40;
uint32_t emu_trace_unit_block_fill(const debugger_state& d, uint8_t* out);
// Sends it to the emulator (request 21 with the unit option); the result.
uint8_t emu_trace_unit_block_send(debugger_state& d);
// Which hardware carries a marker kind, for the trigger programs: the
// marker masks of the two hard channels (0 for a channel not in use) and a
// third channel word, which stays 0 (result 0); and the index 0..3 of the
// first watchpoint group that serves one of the type bits, -1 none.
int emu_trace_unit_values(const debugger_state& d, uint32_t* first, uint32_t* second, uint32_t* third);
int emu_trace_unit_index(const debugger_state& d, uint32_t types);

// The name of a comparator number for the selected family ("IAC1",
// "DAC1/2", "CMPA", "IABR" ...); "" when the record has none.
std::string onchip_comparator_name(const debugger_state& d, const breakpoint_record& r);

}  // namespace ksx
