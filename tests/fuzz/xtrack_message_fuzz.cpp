// libFuzzer target of the cross-tracking messages a peer sends over
// InterCom: byte 0 gives the analyser's reference time (times are
// relative to it), the rest is the message. Only a whole message of the
// track or zero code moves anything, and it moves exactly the time it
// carries; any other message leaves the track time and zero point alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/bytes.h"
#include "expr/host_queries.h"
#include "trace/trace_tracking.h"

namespace {
int64_t g_zero = 0;
int64_t g_reference = 0;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    if (size < 1 || size > 64) return 0;
    g_reference = int64_t(data[0]) * 1000;
    g_zero = -1;
    trace_tracking().hooks = {[] { return g_reference; }, nullptr, [](int64_t t) { g_zero = t; },
                              [] { return g_zero; }};
    trace_tracking_reset();
    host_queries().track_time = -1;
    const uint8_t* m = data + 1;
    const int n = int(size - 1);
    xtrack_receive(m, n, intercom_sender{});
    const bool whole = n == xtrack_message_size;
    const char code = whole ? char(m[2]) : 0;
    const int64_t carried = whole ? int64_t(get_u64le(m + 4) + uint64_t(g_reference)) : 0;
    const bool track = code == xtrack_code_track, zero = code == xtrack_code_zero;
    if (host_queries().track_time != (track ? carried : -1)) std::abort();
    if (g_zero != (zero ? carried : -1)) std::abort();
    if (trace_tracking().track_changed != track) std::abort();
    return 0;
}
