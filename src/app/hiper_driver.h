// The high-speed load channel's host driver on this machine: UDP to the
// probe's node (link/hiper_datagram.h).
#pragma once

#include "loaders/load_job.h"

namespace ksx {

hiper_driver posix_hiper_driver();
// Closes the channel's socket.
void hiper_driver_reset();

}  // namespace ksx
