// CTS.CAPTURE: the target's present state copied into the host's VM image,
// from which a later replay takes the bytes it does not know (CTS.UseVM).
// The copy itself is the installer's (it knows the target, the MMU and the
// loaded programs); the default copies nothing.
#pragma once

namespace ksx {

struct cts_state;

struct cts_capture_services {
    // Creates VM pages for the programs' address ranges and copies the
    // target's memory into them; with `caches` the target's cache views are
    // read as well. Raises the target's error when it cannot be read.
    void (*copy_to_vm)(cts_state& c, bool caches);
};

cts_capture_services cts_capture_default_services();

}  // namespace ksx
