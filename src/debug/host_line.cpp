// No line: what the stub and monitor back-ends see until the program
// installs the host's lines.
#include "debug/host_line.h"

#include "core/host.h"

namespace ksx {

void peer_deadline::start(int limit_ms) {
    end = ticks_now() + uint32_t(limit_ms);
    set = true;
}

// The signed difference stays right when the tick counter wraps: with end 0x10 and now 0xFFFFFFF0,
// 32 ms are left. Without a started limit, wanted is returned unchanged.
int peer_deadline::left(int wanted) const {
    if (!set) return wanted;
    const int32_t rest = int32_t(end - ticks_now());
    if (rest <= 0) return 0;
    return rest < wanted ? int(rest) : wanted;
}

int no_line_open(const char*, const char*, int*, std::string* error) {
    if (error) *error = "Cannot open communication port";
    return -1;
}
void no_line_close(int) {}
// Returns -1 rather than 0, because 0 would read as a time-out and invite the caller to keep
// waiting.
int no_line_read(int, uint8_t*, int, int) { return -1; }
int no_line_write(int, const uint8_t*, int, int) { return -1; }
int no_line_modem(int, int, int) { return -1; }
int no_line_open_datagram(const char*, int, int, std::string* error) {
    if (error) *error = "cannot create socket";
    return -1;
}
int no_line_send(int, const uint8_t*, int) { return -1; }
int no_line_receive(int, uint8_t*, int, int) { return -1; }

}  // namespace ksx
