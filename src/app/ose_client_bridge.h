// The OSE back-end's client record filled with the OSE debug client of
// src/osedb over the host's sockets: each operation calls the client's
// own, and the client's callbacks reach the back-end's.
#pragma once
#include "debug/osedb_client.h"

namespace ksx {

osedb_client ose_client_bridge();

}  // namespace ksx
