#include "devices/jtag_sim_chain.h"

namespace ksx {

jtag_sim_state jtag_sim_next(jtag_sim_state s, int tms) {
    switch (s) {
    case jss_test_logic_reset: return tms ? jss_test_logic_reset : jss_run_test_idle;
    case jss_run_test_idle: return tms ? jss_select_dr_scan : jss_run_test_idle;
    case jss_select_dr_scan: return tms ? jss_select_ir_scan : jss_capture_dr;
    case jss_capture_dr: return tms ? jss_exit1_dr : jss_shift_dr;
    case jss_shift_dr: return tms ? jss_exit1_dr : jss_shift_dr;
    case jss_exit1_dr: return tms ? jss_update_dr : jss_pause_dr;
    case jss_pause_dr: return tms ? jss_exit2_dr : jss_pause_dr;
    case jss_exit2_dr: return tms ? jss_update_dr : jss_shift_dr;
    case jss_update_dr: return tms ? jss_select_dr_scan : jss_run_test_idle;
    case jss_select_ir_scan: return tms ? jss_test_logic_reset : jss_capture_ir;
    case jss_capture_ir: return tms ? jss_exit1_ir : jss_shift_ir;
    case jss_shift_ir: return tms ? jss_exit1_ir : jss_shift_ir;
    case jss_exit1_ir: return tms ? jss_update_ir : jss_pause_ir;
    case jss_pause_ir: return tms ? jss_exit2_ir : jss_pause_ir;
    case jss_exit2_ir: return tms ? jss_update_ir : jss_shift_ir;
    case jss_update_ir: return tms ? jss_select_dr_scan : jss_run_test_idle;
    default: return jss_test_logic_reset;
    }
}

const char* jtag_sim_state_name(jtag_sim_state s) {
    static const char* const names[jss_count] = {
        "RESET", "IDLE", "DRSELECT", "DRCAPTURE", "DRSHIFT", "DREXIT1", "DRPAUSE", "DREXIT2", "DRUPDATE",
        "IRSELECT", "IRCAPTURE", "IRSHIFT", "IREXIT1", "IRPAUSE", "IREXIT2", "IRUPDATE",
    };
    return s >= 0 && s < jss_count ? names[s] : "?";
}

namespace {

void bits_of(std::vector<uint8_t>& out, uint64_t value, int n) {
    out.assign(size_t(n), 0);
    for (int i = 0; i < n; ++i) out[size_t(i)] = uint8_t((value >> i) & 1);
}

uint64_t value_of(const std::vector<uint8_t>& bits) {
    uint64_t v = 0;
    for (size_t i = 0; i < bits.size() && i < 64; ++i) v |= uint64_t(bits[i]) << i;
    return v;
}

// Capture-DR: the register the instruction selects, loaded.
void capture_dr(jtag_sim_device& d) {
    if (d.instruction == d.op_idcode) {
        bits_of(d.shift, d.idcode, 32);
    } else if (d.instruction == d.op_sample || d.instruction == d.op_extest) {
        d.shift.assign(size_t(d.boundary_length), 0);
        for (int i = 0; i < d.boundary_length && size_t(i) < d.pins.size(); ++i) d.shift[size_t(i)] = d.pins[size_t(i)];
    } else if (d.instruction == d.op_user) {
        bits_of(d.shift, d.user, 32);
    } else {
        d.shift.assign(1, 0);  // BYPASS and every unknown instruction
    }
}

void update_dr(jtag_sim_device& d) {
    if (d.instruction == d.op_sample || d.instruction == d.op_extest) {
        d.boundary = d.shift;
    } else if (d.instruction == d.op_user) {
        d.user = uint32_t(value_of(d.shift));
        ++d.user_updates;
    }
}

}  // namespace

void jtag_sim_default_chain(jtag_sim_chain& c) {
    c.devices.clear();
    jtag_sim_device cpld;
    cpld.name = "CPLD";
    cpld.ir_length = 10;
    cpld.idcode = 0x0A5C1093;
    cpld.boundary_length = 48;
    cpld.op_idcode = 0x006;
    cpld.op_sample = 0x005;
    cpld.op_extest = 0x000;
    cpld.op_user = 0x00E;
    cpld.pins.assign(48, 0);
    for (int i = 0; i < 48; i += 3) cpld.pins[size_t(i)] = 1;
    jtag_sim_device mcu;
    mcu.name = "MCU";
    mcu.ir_length = 8;
    mcu.idcode = 0x1B2C3D4F;
    mcu.boundary_length = 20;
    mcu.op_idcode = 0x01;
    mcu.op_sample = 0x02;
    mcu.op_extest = 0x00;
    mcu.op_user = 0x10;
    mcu.pins.assign(20, 1);
    c.devices.push_back(cpld);
    c.devices.push_back(mcu);
    jtag_sim_power_on(c);
}

void jtag_sim_power_on(jtag_sim_chain& c) {
    c.state = jss_test_logic_reset;
    c.cycles = 0;
    c.trail.clear();
    c.opens = c.closes = c.transfers = 0;
    for (jtag_sim_device& d : c.devices) {
        d.instruction = d.op_idcode;
        d.shift.clear();
        d.boundary.assign(size_t(d.boundary_length), 0);
        d.user = 0;
        d.user_updates = 0;
    }
}

int jtag_sim_tdo(const jtag_sim_chain& c) {
    const bool shifting = c.state == jss_shift_dr || c.state == jss_shift_ir;
    return shifting && !c.devices.empty() && !c.devices[0].shift.empty() ? c.devices[0].shift[0] : 0;
}

void jtag_sim_trst(jtag_sim_chain& c) {
    c.state = jss_test_logic_reset;
    for (jtag_sim_device& d : c.devices) d.instruction = d.op_idcode;
    if (c.record) c.trail.push_back(c.state);
}

int jtag_sim_clock(jtag_sim_chain& c, int tms, int tdi) {
    const int tdo = jtag_sim_tdo(c);
    // The rising edge: what the state does, then the move.
    switch (c.state) {
    case jss_test_logic_reset:
        for (jtag_sim_device& d : c.devices) d.instruction = d.op_idcode;
        break;
    case jss_capture_dr:
        for (jtag_sim_device& d : c.devices) capture_dr(d);
        break;
    case jss_capture_ir:
        // The two lowest bits capture 01; the rest 0.
        for (jtag_sim_device& d : c.devices) bits_of(d.shift, 1, d.ir_length);
        break;
    case jss_shift_dr:
    case jss_shift_ir:
        for (size_t i = 0; i < c.devices.size(); ++i) {
            jtag_sim_device& d = c.devices[i];
            if (d.shift.empty()) continue;
            int in = tdi;
            if (i + 1 < c.devices.size() && !c.devices[i + 1].shift.empty()) in = c.devices[i + 1].shift[0];
            d.shift.erase(d.shift.begin());
            d.shift.push_back(uint8_t(in & 1));
        }
        break;
    case jss_update_dr:
        for (jtag_sim_device& d : c.devices) update_dr(d);
        break;
    case jss_update_ir:
        for (jtag_sim_device& d : c.devices) d.instruction = uint32_t(value_of(d.shift));
        break;
    default:
        break;
    }
    // The shift registers of the devices further along the chain must move
    // with the values they had before the edge: the loop above runs from TDO
    // toward TDI, reading the next device before it shifts.
    c.state = jtag_sim_next(c.state, tms);
    ++c.cycles;
    if (c.record) c.trail.push_back(c.state);
    return tdo;
}

void jtag_sim_port_io(void* chain, int32_t, uint8_t* bytes, int count, bool read_back) {
    jtag_sim_chain& c = *static_cast<jtag_sim_chain*>(chain);
    ++c.transfers;
    for (int i = 0; i < count; ++i) {
        const int tdo = jtag_sim_clock(c, (bytes[i] >> 1) & 1, (bytes[i] >> 2) & 1);
        if (read_back) bytes[i] = uint8_t((bytes[i] & ~1u) | uint8_t(tdo));
    }
}

}  // namespace ksx
