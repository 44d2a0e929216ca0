// A simulated JTAG scan chain: the TAP controller of IEEE 1149.1 and a few
// devices in series, each with an instruction register, IDCODE, BYPASS, a
// boundary-scan register (SAMPLE/PRELOAD, EXTEST) and a 32-bit user data
// register whose updates persist (a stand-in for programming a cell). The
// JTAG player drives it where a probe would drive real hardware: one call
// per TCK cycle with TMS and TDI, TDO as it was before the clock edge.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

// The sixteen controller states, in the order of the standard's diagram
// (DR column, then IR column).
enum jtag_sim_state : int {
    jss_test_logic_reset,
    jss_run_test_idle,
    jss_select_dr_scan,
    jss_capture_dr,
    jss_shift_dr,
    jss_exit1_dr,
    jss_pause_dr,
    jss_exit2_dr,
    jss_update_dr,
    jss_select_ir_scan,
    jss_capture_ir,
    jss_shift_ir,
    jss_exit1_ir,
    jss_pause_ir,
    jss_exit2_ir,
    jss_update_ir,
    jss_count,
};
// The next state for a TMS level.
jtag_sim_state jtag_sim_next(jtag_sim_state s, int tms);
// The state's name as programming files spell it ("RESET", "IDLE", "DRSHIFT"...).
const char* jtag_sim_state_name(jtag_sim_state s);

struct jtag_sim_device {
    std::string name;
    int ir_length = 8;
    uint32_t idcode = 1;  // bit 0 is 1 by the standard
    int boundary_length = 16;
    uint32_t op_idcode = 1;
    uint32_t op_sample = 2;
    uint32_t op_extest = 0;
    uint32_t op_user = 0x10;
    // What the device's pins show when the boundary register captures.
    std::vector<uint8_t> pins;
    // State.
    uint32_t instruction = 0;           // the updated instruction
    std::vector<uint8_t> shift;         // the selected register while shifting, bit 0 nearest TDO
    std::vector<uint8_t> boundary;      // the update latches of the boundary register
    uint32_t user = 0;                  // the user data register
    int user_updates = 0;
    uint32_t bypass_opcode() const { return ir_length >= 32 ? 0xFFFFFFFFu : (1u << ir_length) - 1; }
};

struct jtag_sim_chain {
    jtag_sim_state state = jss_test_logic_reset;
    std::vector<jtag_sim_device> devices;  // devices[0] is nearest TDO
    uint64_t cycles = 0;
    // Optional record of the states passed (one entry per cycle: the state
    // after the edge), for tests.
    bool record = false;
    std::vector<jtag_sim_state> trail;
    int opens = 0;
    int closes = 0;
    int transfers = 0;
};

// A chain of two devices: a CPLD (IR 10 bits) nearest TDO and a
// microcontroller (IR 8 bits).
void jtag_sim_default_chain(jtag_sim_chain& c);
// Everything back to power-on (devices kept): state Test-Logic-Reset, IDCODE
// selected, registers cleared.
void jtag_sim_power_on(jtag_sim_chain& c);
// One TCK cycle: the TDO level before the edge.
int jtag_sim_clock(jtag_sim_chain& c, int tms, int tdi);
// TDO between edges: the bit nearest TDO of the register being shifted, 0
// outside the shift states.
int jtag_sim_tdo(const jtag_sim_chain& c);
// TRST low: the controllers go to Test-Logic-Reset at once.
void jtag_sim_trst(jtag_sim_chain& c);
// Cycle bytes of the player's port (bit 2 TDI, bit 1 TMS); with read-back
// bit 0 of each byte becomes the TDO of its cycle.
void jtag_sim_port_io(void* chain, int32_t port, uint8_t* bytes, int count, bool read_back);

}  // namespace ksx
