// An optional record or record range of the recording views' commands
// (PROtocol List, STATistic ...): after an optional ',' either nothing (an
// option or the end follows), one record number, or a range.
#pragma once
#include <cstdint>

namespace ksx {

// first and last stay `none` without an argument; a range gives its ends
// in order; one number sets first, and last too when `single_sets_last`.
void args_record_range(int32_t none, bool single_sets_last, int32_t& first, int32_t& last);

}  // namespace ksx
