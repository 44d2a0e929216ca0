#include "devices/jtag_sim_cable.h"

#include <algorithm>

namespace ksx {

namespace {

// The target is powered: the reference voltage reads high; nothing set the
// latches of reset and voltage events.
uint8_t input_level(const jtag_sim_cable& cable, const jtag_sim_chain& chain, int pin) {
    switch (pin) {
    case jpin_tdo >> 2: return uint8_t(jtag_sim_tdo(chain));
    case jpin_vtref >> 2: return 1;
    case jpin_reset_latch >> 2:
    case jpin_vtref_latch >> 2: return 0;
    default: return cable.level[pin];
    }
}

bool outputs_enabled(const jtag_sim_cable& cable) { return cable.level[jpin_enable >> 2] == 0; }

}  // namespace

void jtag_sim_cable_reset(jtag_sim_cable& cable) {
    cable = jtag_sim_cable{};
    cable.level[jpin_tms >> 2] = 1;
    cable.level[jpin_ntrst >> 2] = 1;
    cable.level[jpin_nreset >> 2] = 1;
}

uint8_t jtag_sim_cable_op(jtag_sim_cable& cable, jtag_sim_chain& chain, uint8_t op) {
    const int pin = jtag_pin_number(op);
    if (pin >= jtag_pin_count) return 0;
    if (!(op & jtag_op_drive)) return input_level(cable, chain, pin);
    const uint8_t level = op & jtag_op_level;
    // TDO and the sensed lines are inputs of the cable.
    if (pin == (jpin_tdo >> 2) || pin == (jpin_vtref >> 2) || pin == (jpin_reset_latch >> 2) ||
        pin == (jpin_vtref_latch >> 2))
        return input_level(cable, chain, pin);
    const uint8_t before = cable.level[pin];
    cable.level[pin] = level;
    if (outputs_enabled(cable)) {
        if (pin == (jpin_tck >> 2) && !before && level)
            jtag_sim_clock(chain, cable.level[jpin_tms >> 2], cable.level[jpin_tdi >> 2]);
        if (pin == (jpin_ntrst >> 2) && !level) jtag_sim_trst(chain);
    }
    return level;
}

bool jtag_sim_cable_serves(uint8_t code) {
    return code == link_code_raw_probe_message || code == link_code_jtag_pins || code == link_code_jtag_shift_cable;
}

bool jtag_sim_module_port_serves(const link_request& r) {
    const uint8_t code = link_request_code(r);
    if (code == link_code_onchip_debug)
        return link_param(r, 1) == uint32_t(jtag_port_trace_module) &&
               (link_request_option(r) == jmo_shift || link_request_option(r) == jmo_shift_read);
    return code == link_code_jtag_shift_module || code == link_code_jtag_shift_module_2;
}

int jtag_sim_module_port_request(jtag_sim_chain& chain, link_request& r) {
    const uint8_t code = link_request_code(r);
    const bool read_back = code == link_code_onchip_debug ? link_request_option(r) == jmo_shift_read
                                                          : code == link_code_jtag_shift_module_2;
    const uint32_t count = std::min<uint32_t>(link_param(r, 3), link_request_data_size);
    jtag_sim_port_io(&chain, int32_t(link_param(r, 1)), link_data(r), int(count), read_back);
    link_set_result(r, link_result_done);
    return int(link_field::data + (read_back ? count : 0));
}

int jtag_sim_cable_request(jtag_sim_cable& cable, jtag_sim_chain& chain, link_request& r) {
    const uint8_t code = link_request_code(r);
    if (code == link_code_jtag_shift_cable) {
        // The player's port on the cable: open and close with the port
        // words, or cycle bytes shifted (with read-back, TDO in bit 0).
        link_set_result(r, link_result_done);
        const uint8_t option = link_request_option(r);
        if (link_param(r, 1) != uint32_t(jtag_port_cable)) {
            link_set_result(r, link_result_not_served);
        } else if (option == jso_open || option == jso_close) {
            (option == jso_open ? chain.opens : chain.closes) += 1;
        } else if (option == jso_shift || option == jso_shift_read) {
            const uint32_t count = std::min<uint32_t>(link_param(r, 3), link_request_data_size);
            jtag_sim_port_io(&chain, jtag_port_cable, link_data(r), int(count), option == jso_shift_read);
            if (option == jso_shift_read) return int(link_field::data + count);
        } else {
            link_set_result(r, link_result_not_served);
        }
        return int(link_field::data);
    }
    if (code == link_code_jtag_pins) {
        const uint32_t count = std::min<uint32_t>(link_length(r), link_request_data_size);
        for (uint32_t i = 0; i < count; ++i)
            link_data(r)[i] = i < uint32_t(jtag_pin_count) ? input_level(cable, chain, int(i)) : 0;
        link_set_result(r, link_result_done);
        return int(link_field::data + count);
    }
    if (code != link_code_raw_probe_message) {
        link_set_result(r, link_result_not_served);
        return int(link_field::data);
    }
    // The total length travels in the first parameter.
    const uint32_t total = std::min<uint32_t>(link_param(r, 1), link_request_data_size);
    jtag_message_view m;
    if (!jtag_message_parse(link_data(r), total, &m)) {
        link_set_result(r, link_result_not_served);
        return int(link_field::data);
    }
    for (size_t i = 0; i < m.count; ++i) {
        uint8_t& op = link_data(r)[m.first + i];
        op = jtag_sim_cable_op(cable, chain, op);
    }
    cable.lock_held = (link_slot_byte(r) & link_slot_keep_lock) != 0 || !m.terminated;
    ++cable.messages;
    link_set_result(r, link_result_done);
    return int(link_field::data + total);
}

}  // namespace ksx
