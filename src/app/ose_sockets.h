// The host's sockets for the OSE debug client.
#pragma once
#include "osedb/ose_transport.h"

namespace ksx {

ose_socket_services posix_ose_sockets();

}  // namespace ksx
