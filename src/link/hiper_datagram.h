// How this host carries the high-speed load channel to the emulated probe:
// each message goes as one UDP datagram to the probe's node and port, the
// four tag bytes first, and the reply comes back the same way (tag, then the
// reply bytes). The tag keeps the channel's datagrams apart from those of
// the probe link, which shares the probe's port.
#pragma once
#include <cstdint>

namespace ksx {

inline constexpr uint8_t hiper_datagram_tag[4] = {'K', 'S', 'X', 'H'};
inline constexpr uint32_t hiper_datagram_tag_size = 4;
// The largest datagram of the channel (a message of a 16 KB block and its
// record headers, with room to spare).
inline constexpr uint32_t hiper_datagram_max = 20000;
// How long one send waits for its reply before it counts as not
// acknowledged.
inline constexpr int hiper_reply_wait_ms = 500;

}  // namespace ksx
