// The PowerPC instruction words that function tags write into target code.
#pragma once
#include <cstdint>

namespace ksx {

inline constexpr uint32_t ppc_stb_r0 = 0x98000000u;   // | 16-bit address: stb r0, a(0)
inline constexpr uint32_t ppc_stw = 0x90000000u;      // | rS << 21 | 16-bit address
inline constexpr uint32_t ppc_branch = 0x48000000u;   // | 26-bit displacement
inline constexpr uint32_t ppc_branch_absolute = 0x2;  // AA
inline constexpr uint32_t ppc_branch_link = 0x1;      // LK
inline constexpr uint32_t ppc_branch_field = 0x03FFFFFCu;

}  // namespace ksx
