// The host's lines for the stub and monitor back-ends: terminals and
// sockets of the platform layer behind the back-ends' line services.
#pragma once
#include "debug/host_line.h"

namespace ksx {

host_line_services posix_host_lines();

}  // namespace ksx
