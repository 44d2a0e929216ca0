// The serial-port service of the host-services driver (operation 17):
// the core opens up to 9 ports by slot, writes and reads them, and closes
// them.
#pragma once
#include <cstdint>

#include "core/driver.h"

namespace ksx {

// Sub-operations (operand byte 0).
enum serial_service_op : uint8_t {
    serial_op_transfer = 0,  // u8 slot at 1, u16 write count at 6, u16 read count at 8, data from 10
    serial_op_open = 1,      // u32 baud, u8 data bits, stop bits, parity, flags, then the port's name
    serial_op_close = 2,     // u8 slot
};

// Flags of an open.
enum serial_service_flag : uint8_t {
    serial_flag_rts_cts = 1,
    serial_flag_dtr_dsr = 2,
    serial_flag_xon_xoff = 4,
};

inline constexpr int serial_service_slots = 9;

struct serial_service_state {
    int fd[serial_service_slots + 1] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};  // slots 1-9
};

void serial_service_request(serial_service_state& s, const uint8_t* operands, size_t size, driver_reply& reply);
void serial_service_close_all(serial_service_state& s);

}  // namespace ksx
