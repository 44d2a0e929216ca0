// Compressed code on cores with the code decompressor (the MPC5xx class).
//
// While the decompressor is on (MSR[DCMPEN], 0x4, and the compression
// enable bit 0x400 of register word 64, as the debugger tests them for the
// program class) the PC holds a compressed address: the instruction stream
// is a bit stream that the compression model turns back into PowerPC
// words. The simulator does not know the model: whoever selects it (the
// debugger, through the same model its list windows use) installs a
// decoder here. Without one, or with the decompressor off, the core runs
// plain code as before and the loops of plain code never look here.
//
// In compressed code the core fetches each instruction through the
// decoder, runs it with the handlers of plain code and then puts the PC
// right: the next instruction's compressed address after a plain
// instruction, the decoder's branch target after a taken relative branch,
// the register's value after an indirect one; the link register and SRR0
// of a system call take compressed addresses too. The model's breakpoint
// code stops the core like a breakpoint instruction; code that cannot be
// decompressed stops it like an illegal one.
#pragma once
#include <cstdint>

namespace ksx {

struct sim_core;

// Reads a code word (big-endian) at a native byte address through the
// models' bus.
using sim_ccomp_read_fn = uint32_t (*)(void* models, uint32_t address);

inline constexpr int sim_ccomp_decoded = 1;
inline constexpr int sim_ccomp_breakpoint = 0;
inline constexpr int sim_ccomp_failed = -1;

struct sim_ccomp_decoder {
    // The instruction at compressed address `at` of page `page` (the class
    // byte of the first generation's 40-bit addresses): sim_ccomp_decoded
    // with its word and the next instruction's address, sim_ccomp_breakpoint
    // when the breakpoint code is there, sim_ccomp_failed otherwise.
    int (*decode)(void* self, sim_ccomp_read_fn read, void* models, uint32_t page, uint32_t at, uint32_t* word,
                  uint32_t* next) = nullptr;
    // The compressed target of the relative or absolute branch `word` at
    // `at`: true with the target.
    bool (*branch_target)(void* self, sim_ccomp_read_fn read, void* models, uint32_t page, uint32_t at, uint32_t word,
                          uint32_t* target) = nullptr;
    void* self = nullptr;
    // The address after the instruction decoded last (all ones: none).
    uint32_t expected = 0xFFFFFFFFu;
};

// Installs the decoder of a core (a decoder without `decode` removes it).
// A core with a decoder is configured for compressed code: the compression
// enable bit is set in its context (now and at every reset), so MSR[DCMPEN]
// alone switches the decompressor.
void sim_ccomp_install(sim_core& core, const sim_ccomp_decoder& decoder);
// The compression enable of a core coming out of reset.
void sim_ccomp_reset(sim_core& core);
// The decompressor is installed and on.
bool sim_ccomp_on(const sim_core& core);
// The compression page of the PC: bits 7-9 of register word 62.
uint32_t sim_ccomp_page(const sim_core& core);
// After one instruction of compressed code replayed from a trace (its
// compressed address and word, the class byte as page): the link register
// and SRR0 take the next instruction's compressed address, and so does the
// PC when the instruction did not branch.
void sim_ccomp_replayed(sim_core& core, uint32_t page, uint32_t at, uint32_t word);
// Runs up to count instructions of compressed code; returns as sim_run, and
// early (0) when the decompressor is switched off.
int sim_run_compressed(sim_core& core, int count);

}  // namespace ksx
