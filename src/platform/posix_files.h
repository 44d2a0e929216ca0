// Driver 3 on POSIX: the host OS and file service. Every file, directory,
// pipe and path question of the core arrives here as a request packet of
// core/file_service.h and is answered with a status and data; the driver
// never raises. Also the host's network adapter address.
#pragma once
#include <cstdint>

#include "core/driver.h"

namespace ksx {

void host_file_driver(const driver_request& req, driver_reply& reply, uint32_t& state);

// Closes every file, pipe, listing and the diagnostic log the driver holds
// and puts its description record back to the start values (tests).
void host_file_driver_reset();

// Writes two zero bytes and the six bytes of the first Ethernet adapter's
// address (first in name order, not all zero) into out[8] and returns 1;
// returns 0 when there is none.
int host_mac_address(uint8_t* out);

}  // namespace ksx
