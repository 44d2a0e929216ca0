// Short texts the device settings lists, commands and windows share.
#pragma once
#include <cstdint>
#include <string>

#include "base/scaled_fmt.h"

namespace ksx {

// A time in its shortest form: "1.000us", "250.000ns".
inline std::string device_time_text(int64_t ticks) {
    char buf[32] = {};
    const int n = format_time_compact(buf, ticks);
    return std::string(buf, size_t(n > 0 ? n : 0));
}

}  // namespace ksx
