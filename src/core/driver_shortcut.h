// The screen pass's packet straight to the screen driver's packet routine.
//
// Every pass of the main loop sends one screen packet to the host driver,
// which hands it on to the screen driver, which hands it on to its packet
// routine. A program whose host and screen drivers do nothing else with the
// packet names the pair and the routine here: while both slots still hold
// that pair, the dispatch calls the routine at once. Everything around the
// call stays as it is (the peers' mirror, the counters, the calling index).
#pragma once

#include "core/driver.h"

namespace ksx {

using driver_packet_fn = void (*)(const driver_request& req, driver_reply& reply);

struct driver_screen_shortcut {
    driver_fn host = nullptr;    // the host driver that hands packets on
    driver_fn screen = nullptr;  // the screen driver it hands them to
    driver_packet_fn packet = nullptr;  // what that screen driver does with one
};

// Sets the pair and the routine (a record of nulls: none). driver_table_reset
// lets it go.
void driver_screen_shortcut_set(const driver_screen_shortcut& s);

}  // namespace ksx
