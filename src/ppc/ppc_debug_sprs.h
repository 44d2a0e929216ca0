// The special-purpose register numbers of the cores' debug units (Book E,
// PPC4xx, the 6xx class, MPC5xx/8xx): the simulated units answer them and
// the debugger's comparator handlers write them.
#pragma once
#include <cstdint>

namespace ksx::debug_spr {

// Book E
inline constexpr uint32_t dbsr = 304, dbcr0 = 308, dbcr1 = 309, dbcr2 = 310, iac1 = 312, dac1 = 316, dvc1 = 318;
inline constexpr uint32_t dbcr3 = 561, dbcnt = 562;
// DBCR0's debug events: branch taken, interrupt, return, critical
// interrupt and critical return.
inline constexpr uint32_t dbcr0_brt = 0x04000000u, dbcr0_irpt = 0x02000000u, dbcr0_ret = 0x00008000u,
                          dbcr0_cirpt = 0x00000040u, dbcr0_cret = 0x00000020u;
// PPC4xx
inline constexpr uint32_t dbsr_4xx = 1008, dbcr0_4xx = 1010;
inline constexpr uint32_t iac1_4xx = 1012, iac2_4xx = 1013, dac1_4xx = 1014, dac2_4xx = 1015;
inline constexpr uint32_t iac3_405 = 948, iac4_405 = 949, dvc1_405 = 950, dvc2_405 = 951;
// 6xx class
inline constexpr uint32_t iabr = 1010, dabr = 1013, iabr2 = 1018, dabr2 = 317, ibcr = 309, dbcr_e300 = 310;
// MPC5xx/8xx
inline constexpr uint32_t cmpa = 144, icr = 148, der = 149, counta = 150, countb = 151, cmpe = 152, lctrl1 = 156,
                          lctrl2 = 157, ictrl = 158, bar = 159;

}  // namespace ksx::debug_spr
