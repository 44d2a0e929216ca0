// The time texts of the DORVAK settings (apart from dorvak.cpp: the time
// formatter's header and the trace sources name the same constant).
#include <string>

#include "base/scaled_fmt.h"

namespace ksx {

// Ten characters, three decimals and the unit, as the STOre lines write it.
std::string dorvak_time_text(int64_t ticks) {
    char buf[32] = {};
    format_time10(buf, ticks);
    return buf;
}

}  // namespace ksx
