// Names of the special-purpose registers (three tables by core family) and
// of the performance-monitor registers, indexed by register number.
#pragma once
#include <cstdint>

#include "ppc/ppc_features.h"

namespace ksx {

enum class dis_spr_table : uint8_t { mpc5xx_8xx, classic_6xx, booke };

// The table the feature flags choose: Book E when booke_spe is set, else the
// classic table when classic_6xx is set, else the MPC5xx/8xx table.
dis_spr_table dis_spr_table_for(cpu_feature_flags features);

// The name of an SPR in a table, or null (number 0-1023).
const char* dis_spr_name(dis_spr_table table, uint32_t spr);
// The name of a PMR, or null.
const char* dis_pmr_name(uint32_t pmr);

}  // namespace ksx
