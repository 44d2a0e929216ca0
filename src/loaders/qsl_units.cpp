/*
 * Configures, switches and polls a set of units by sending them short fixed-size requests through
 * the link callback in the shared state. Switching combines configuration, control bytes and timed
 * waits in an order that is reversed between on and off. Only every second slot is addressed, and
 * the mode stored by the last switch decides whether a poll may report a stopped unit.
 */
#include "loaders/qsl_units.h"

#include <cstddef>

namespace ksx {

namespace {

template <class F>
void each_unit(qsl_units& q, F fn) {
    // Visits slots 0, 2, 4 and so on. Five slots give three visits, matching the rounding up in
    // qsl_unit_count.
    for (std::size_t i = 0; i < q.slots.size(); i += 2) fn(q.slots[i]);
}

uint32_t address_of(const qsl_unit_slot& u) { return u.unit_word & 0xFFFF; }

bool bit(uint32_t v, int n) { return (v >> n) & 1; }

int send(qsl_units& q, const qsl_unit_slot& u, const uint8_t* request, uint32_t length, uint8_t* reply,
         uint32_t reply_length) {
    // Without a link the answer is 0. Polling treats that as a failed exchange; the configure and
    // control requests ignore it.
    if (!q.send) return 0;
    return q.send(q.link, address_of(u), request, length, reply, reply_length);
}

}  // namespace

uint32_t qsl_unit_count(const qsl_units& q) { return uint32_t((q.slots.size() + 1) / 2); }

int qsl_units_present(const qsl_units& q) { return qsl_unit_count(q) > 0 ? 1 : 0; }

void qsl_wait_pulse(qsl_units& q, int which) {
    const uint64_t ms = q.pulse[which ? 1 : 0] / qsl_pulse_units_per_ms;
    // The sleep of the runtime adds one millisecond.
    if (q.sleep) q.sleep(q.link, uint32_t(ms > 0xFFFFFFFEu ? 0xFFFFFFFEu : ms) + 1);
}

uint32_t qsl_config_word(const qsl_units& q, const qsl_unit_slot& unit, int mode) {
    const uint32_t w = unit.config_word;
    // Only the unit at the master address takes bits from the settings, and mode 3 suppresses even
    // that.
    if (address_of(unit) != q.master_address || mode == 3) return w;
    const uint32_t s = q.settings;
    uint32_t out = w | 0x8000;
    if (q.master) out |= 0x4000;
    if (!bit(s, 11)) out |= 0x10000;
    // Moves settings bits 12 to 22 to bits 17 to 27: settings 0x5000 contribute 0xA0000.
    out |= ((s >> 12) & 0x7FF) << 17;
    if ((w & 0x20FF) == 0x20CF && bit(s, 20)) out |= 0x1000;
    // Bit 6 of the unit's word selects which settings bit counts, 19 when set and 17 when clear.
    if ((bit(w, 6) && bit(s, 19)) || (!bit(w, 6) && bit(s, 17))) out |= 0x800;
    return out;
}

void qsl_units_configure(qsl_units& q, int mode) {
    each_unit(q, [&](qsl_unit_slot& u) {
        // A unit with a zero configuration word is sent mode 0 whatever was asked, and does not
        // mark emulation as active.
        const uint8_t m = u.config_word ? uint8_t(mode) : 0;
        const uint32_t word = qsl_config_word(q, u, mode);
        uint8_t r[qsl_configure_size] = {};
        r[0] = m;
        // The low half is sent twice, high byte first: 0x12345678 gives 56 78 here and 12 34 56 78
        // from byte 4 on. Byte 3 stays 0.
        r[1] = uint8_t(word >> 8);
        r[2] = uint8_t(word);
        r[4] = uint8_t(word >> 24);
        r[5] = uint8_t(word >> 16);
        r[6] = uint8_t(word >> 8);
        r[7] = uint8_t(word);
        send(q, u, r, qsl_configure_size, nullptr, 0);
        if (m) q.emulation_active = true;
    });
}

uint8_t qsl_control_byte(const qsl_units& q, const qsl_unit_slot& unit, int on, int invert_reset, int invert_second) {
    uint8_t b = on ? 0 : 0x80;
    // Each line's bit is set when its polarity and the requested inversion differ, so equal values
    // leave it clear.
    if ((q.reset_polarity != 0) != (invert_reset != 0)) b |= 0x10;
    if ((q.second_polarity != 0) != (invert_second != 0)) b |= 0x08;
    if (on) b |= (unit.unit_word & qsl_unit_flag) ? 0x20 : 0x40;
    else b |= 0x60;
    return b;
}

void qsl_units_control(qsl_units& q, int on, int invert_reset, int invert_second) {
    each_unit(q, [&](qsl_unit_slot& u) {
        u.last_control = qsl_control_byte(q, u, on, invert_reset, invert_second);
        uint8_t r[qsl_control_size] = {};
        r[0] = qsl_control_type;
        r[1] = u.last_control;
        send(q, u, r, qsl_control_size, nullptr, 0);
    });
}

void qsl_units_switch(qsl_units& q, int mode) {
    if (mode) {
        // Units are configured before being driven, and the inverted reset level is held for both
        // pulses before it is released.
        qsl_units_configure(q, mode);
        qsl_units_control(q, mode, 1, 0);
        qsl_wait_pulse(q, 0);
        qsl_wait_pulse(q, 1);
        qsl_units_control(q, mode, 0, 0);
    } else {
        qsl_units_control(q, 0, 1, 0);
        qsl_wait_pulse(q, 0);
        // Passing the polarity itself as the inversion makes the two equal, so bit 0x08 is clear
        // for either polarity.
        qsl_units_control(q, 0, 1, q.second_polarity);
        qsl_wait_pulse(q, 1);
        qsl_units_configure(q, 0);
    }
    q.mode = uint8_t(mode);
}

int qsl_units_poll(qsl_units& q, int check, void (*on_lost)(void* user), void* user) {
    if (!q.polling) return 1;
    int result = 1;
    bool stopped = false;
    for (std::size_t i = 0; i < q.slots.size(); i += 2) {
        const qsl_unit_slot& u = q.slots[i];
        if (!u.enabled) continue;
        uint8_t r[qsl_status_size] = {};
        r[0] = qsl_status_operation;
        uint8_t reply[qsl_status_size] = {};
        // A failed exchange ends the poll with the result gathered so far, and on_lost is not
        // called even if an earlier unit had stopped.
        if (send(q, u, r, qsl_status_size, reply, qsl_status_size) != 1) return result;
        result &= reply[2] ? 1 : 0;
        if (!reply[1]) stopped = true;
    }
    // Called after the loop, so several stopped units cause one report, and none while the mode is
    // 0.
    if (check && q.mode && stopped && on_lost) on_lost(user);
    return result;
}

}  // namespace ksx
