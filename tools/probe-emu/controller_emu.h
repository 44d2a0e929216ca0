// The emulated probe's controller: the boot loader the host drives before
// the first target request (the RAM test, the hand-shake, the cable's
// identification and configuration, the firmware download, its
// verification and start, the self-test) and the firmware that then passes
// the target requests on to the debug module. It can offer a core dump of
// its own.
//
// Its memory, as the loader's requests 210 and 211 see it (spaces 35 and
// 51), is sparse: pages are made when first written.
#pragma once
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "debug/link_request.h"

namespace ksx {

struct controller_emu {
    int kind = 0;            // the device kind in the adapter's list; 0: no controller
    int position = 1;        // its module position
    int cable_kind = 2;      // byte 0 of the cable's configuration memory
    uint32_t offer_dump = 0; // bytes of its own core dump it offers (0: none)
    std::map<uint32_t, std::vector<uint8_t>> pages;
    bool running = false;    // the firmware runs (after request 5)
    int handshake_reads = 0; // status reads that still see the loader busy
    int selftest_polls = 0;  // self-test polls that still see it running
    uint32_t code_bytes = 0; // firmware bytes taken since the last loader reset
    int code_blocks = 0;
    int boots = 0;
    int marker_state = 0;    // 0 no dump, 1 offered, 2 taken by the host
    uint32_t requests = 0;   // requests it was sent
    std::ofstream* log = nullptr;
};

// The state request's option of the DIAG value read.
inline constexpr uint8_t diag_value_request = 1;

// "KIND[:POSITION]" (kinds 34 to 39 and 48); false when the text is none.
bool controller_emu_configure(controller_emu& c, const std::string& text);
// The module address of the controller's position as the link carries it.
uint16_t controller_emu_address(const controller_emu& c);
// One request to the controller. Requests the loader or the firmware do
// not answer themselves go to `target` (the debug module) once the
// firmware runs; the reply length.
using controller_target_fn = int (*)(void* context, link_request& r, uint32_t length);
int controller_emu_request(controller_emu& c, link_request& r, uint32_t length, controller_target_fn target,
                           void* context);

}  // namespace ksx
