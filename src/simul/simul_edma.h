// The eDMA engine of the simulated MPC55xx chips: 64 channels, each with its
// transfer control descriptor (TCD) in memory-mapped registers, started by
// software, and a done flag the program polls. The register block is laid
// out after the MPC55xx eDMA at 0xFFF44000 (the subset a program needs to
// copy a buffer):
//   0x0000 DMACR    control (kept, no effect)
//   0x0004 DMAES    error status: VLD 0x80000000, the configuration error
//                   bits below and the channel of the last error (bits 8-13)
//   0x001E DMASSRT  byte: writing n sets channel n's START (0x40 and up: all)
//   0x001F DMACDNE  byte: writing n clears channel n's DONE (0x40 and up: all)
//   0x0024 DMAINTL, 0x0020 DMAINTH  the major-loop interrupt flags of
//                   channels 0-31 and 32-63 (write 1 to clear)
//   0x002C DMAERRL, 0x0028 DMAERRH  the error flags (write 1 to clear)
//   0x1000 + 32 n   channel n's TCD, eight big-endian words:
//     0 SADDR; 1 SMOD 31-27, SSIZE 26-24, DMOD 23-19, DSIZE 18-16, SOFF 15-0;
//     2 NBYTES; 3 SLAST; 4 DADDR; 5 CITER 30-16, DOFF 15-0; 6 DLAST;
//     7 BITER 30-16, DONE 0x80, ACTIVE 0x40, INT_MAJ 0x02, START 0x01.
// Sizes: 0 byte, 1 half-word, 2 word. SMOD/DMOD (address modulo) and the
// channel links are not modelled (a non-zero modulo is a configuration
// error).
//
// A start runs at once: the write that sets START moves the channel's minor
// loop (NBYTES) before the instruction that wrote it completes, every
// element a timed read of the source and a timed write of the destination
// on the bus (cycle codes `simul_cycle_dma_read` and `simul_cycle_dma_write`,
// which the trace probe sees as the DMA's own accesses). The minor loop is
// bounded (`simul_edma_minor_loop_max` bytes; beyond it, or with sizes that
// do not divide NBYTES, the channel stops with a configuration error and
// moves nothing). After the minor loop CITER counts down; at 0 the
// addresses take SLAST and DLAST, CITER is reloaded from BITER and DONE is
// set (with INT_MAJ also the channel's interrupt flag). ACTIVE is never seen
// set by the program.
#pragma once
#include <cstdint>

#include "simul/simul_instance.h"

namespace ksx {

inline constexpr uint32_t simul_edma_base = 0xFFF44000u;
inline constexpr uint32_t simul_edma_channels = 64;
inline constexpr uint32_t simul_edma_tcd_offset = 0x1000u;
inline constexpr uint32_t simul_edma_tcd_bytes = 32;
inline constexpr uint32_t simul_edma_block_bytes = simul_edma_tcd_offset + simul_edma_channels * simul_edma_tcd_bytes;
inline constexpr uint32_t simul_edma_minor_loop_max = 0x10000;
inline constexpr const char* simul_edma_model_name = "edma";

enum simul_edma_register : uint32_t {
    ser_dmacr = 0x0000,
    ser_dmaes = 0x0004,
    ser_dmassrt = 0x001E,
    ser_dmacdne = 0x001F,
    ser_dmainth = 0x0020,
    ser_dmaintl = 0x0024,
    ser_dmaerrh = 0x0028,
    ser_dmaerrl = 0x002C,
};
enum simul_edma_tcd_word : uint32_t {
    stw_saddr = 0,
    stw_sizes_soff = 1,
    stw_nbytes = 2,
    stw_slast = 3,
    stw_daddr = 4,
    stw_citer_doff = 5,
    stw_dlast = 6,
    stw_biter_csr = 7,
};
enum simul_edma_csr : uint32_t {
    sec_start = 0x01,
    sec_int_major = 0x02,
    sec_active = 0x40,
    sec_done = 0x80,
};
enum simul_edma_error : uint32_t {
    see_valid = 0x80000000u,
    see_source_offset = 0x00000080u,  // SSIZE, SMOD or SOFF unusable
    see_destination_offset = 0x00000020u,  // DSIZE, DMOD or DOFF unusable
    see_nbytes = 0x00000010u,  // NBYTES not a multiple of the sizes, or above the bound
};

// Puts the engine on the bus at `simul_edma_base` for a CPU that has one
// (replacing that of a former selection), or takes it away (false).
simul_model* simul_edma_attach(simul_instance& s, bool present);

}  // namespace ksx
