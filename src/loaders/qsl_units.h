// The unit requests of the EPROM-simulator device: whether any unit is
// present, switching emulation on and off with the reset sequence of the
// device's EXCEPTION settings, sending each unit its configuration word
// and control byte, and polling the units' status over the probe's module
// bus.
//
// The device's unit state and the module-bus link are reached through
// `qsl_units`: the device fills in its slots and settings, and the link's
// send and the sleep are callbacks (the device supplies the probe link;
// tests record the requests).
#pragma once
#include <cstdint>
#include <vector>

namespace ksx {

struct qsl_unit_slot {
    uint32_t unit_word = 0;        // low 16 bits: module-bus address; bit 0x40000: unit flag
    uint32_t config_word = 0;
    uint8_t last_control = 0;      // the last control byte sent
    bool enabled = false;
};

inline constexpr uint32_t qsl_unit_flag = 0x40000;
inline constexpr uint32_t qsl_pulse_units_per_ms = 12800000;

// Request sizes and operations on the module bus.
inline constexpr uint32_t qsl_configure_size = 148;
inline constexpr uint32_t qsl_control_size = 16;
inline constexpr uint8_t qsl_control_type = 0x10;
inline constexpr uint32_t qsl_status_size = 16;
inline constexpr uint8_t qsl_status_operation = 12;

// Sends one request to a unit's module address: 1 success (the reply, at
// most `reply_length` bytes, in `reply`), else a failure.
using qsl_send_fn = int (*)(void* self, uint32_t module_address, const uint8_t* request, uint32_t length,
                            uint8_t* reply, uint32_t reply_length);
using qsl_sleep_fn = void (*)(void* self, uint32_t ms);

struct qsl_units {
    // Units occupy every second slot.
    std::vector<qsl_unit_slot> slots;
    uint32_t master_address = 0;
    bool master = false;
    // EXCEPTION settings.
    uint8_t reset_polarity = 0;
    uint8_t second_polarity = 0;
    uint32_t settings = 0;
    uint64_t pulse[2] = {0, 0};    // in 1/12,800,000 ms
    uint8_t mode = 0;              // the current emulation mode
    bool polling = false;          // status polling enabled
    bool emulation_active = false;

    qsl_send_fn send = nullptr;
    qsl_sleep_fn sleep = nullptr;
    void* link = nullptr;
};

// The number of units (every second slot).
uint32_t qsl_unit_count(const qsl_units& q);
int qsl_units_present(const qsl_units& q);
void qsl_wait_pulse(qsl_units& q, int which);
// The configuration word sent to a unit in a mode.
uint32_t qsl_config_word(const qsl_units& q, const qsl_unit_slot& unit, int mode);
void qsl_units_configure(qsl_units& q, int mode);
// The control byte of a unit.
uint8_t qsl_control_byte(const qsl_units& q, const qsl_unit_slot& unit, int on, int invert_reset, int invert_second);
void qsl_units_control(qsl_units& q, int on, int invert_reset, int invert_second);
void qsl_units_switch(qsl_units& q, int mode);
// 1 when polling is off; else the AND of the units' result bytes. With
// `check`, an active mode and a unit that stopped running, `on_lost` runs.
int qsl_units_poll(qsl_units& q, int check, void (*on_lost)(void* user), void* user);

}  // namespace ksx
