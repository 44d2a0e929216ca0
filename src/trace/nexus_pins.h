// The message-port pins of a Nexus trace port as the channel tables name
// them: MDO (message data out) and MSEO (message start/end out), sampled
// several times per trace record. Sample 0 carries the plain names, the
// later samples the suffixes "(1)", "(2)" ...
//
// The pins live in the record's raw sample area: the channel key of a pin
// is nexus_pin_key_base + (sample x pins per sample) + pin, and bit
// (key mod 512) of the sample area is its level. The keys lie in the key
// space of channels stored with a presence mask, so that the list columns
// read the same level from the record's signal bytes (nexus_pin_signal_byte).
#pragma once
#include <cstdint>
#include <string>

namespace ksx {

// The two message ports the channel tables know.
enum nexus_port_kind : int {
    npk_none = 0,
    npk_wide = 1,    // MDO0-MDO11, MSEO0, MSEO1; four samples per record (the MPC55xx port)
    npk_eight = 2,   // MDO0-MDO7, MSEO0, MSEO1; nine samples per record (the MPC56x port)
};

struct nexus_port_layout {
    int mdo;      // MDO pins per sample
    int samples;  // samples per record
};
inline constexpr nexus_port_layout nexus_port_layouts[3] = {{0, 0}, {12, 4}, {8, 9}};

// Bit 256 of the sample area: after the 32 bytes the analyser's raw
// entries fill.
inline constexpr int64_t nexus_pin_key_base = 0x20000 + 0x100;
// The record byte (offset into the record, 32 and up the signal bytes) of
// a pin's level for the list columns, and of its presence bit (set: not
// recorded).
inline constexpr unsigned nexus_pin_signal_byte(int64_t key) { return 32 + (unsigned(key >> 3) & 0xFF); }
inline constexpr unsigned nexus_pin_presence_byte(int64_t key) { return 48 + (unsigned(key >> 3) & 0xFF); }

inline constexpr int nexus_pins_per_sample(int kind) { return nexus_port_layouts[kind].mdo + 2; }
// The key of pin `pin` (0..mdo-1 MDO, mdo MSEO0, mdo+1 MSEO1) of sample `sample`.
inline constexpr int64_t nexus_pin_key(int kind, int sample, int pin) {
    return nexus_pin_key_base + int64_t(sample) * nexus_pins_per_sample(kind) + pin;
}
// The channel name of that pin.
inline std::string nexus_pin_name(int kind, int sample, int pin) {
    const int mdo = nexus_port_layouts[kind].mdo;
    std::string n = pin < mdo ? "MDO" + std::to_string(pin) : "MSEO" + std::to_string(pin - mdo);
    if (sample) n += "(" + std::to_string(sample) + ")";
    return n;
}

}  // namespace ksx
