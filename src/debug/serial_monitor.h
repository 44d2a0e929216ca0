// The serial monitor client: a target back-end that drives a debug monitor
// running on the target itself, over a serial line or over UDP ("NET
// host[:port]").
//
// Each request becomes monitor packets; each packet travels in a small
// byte-level exchange (handshake characters, a 16-bit check, re-asks and
// passes with resynchronisation). A failed exchange leaves diagnostic items
// in the reply for the core to print while DIAG is on.
#pragma once
#include <cstdint>
#include <string>

#include "debug/host_line.h"
#include "debug/link_request.h"

namespace ksx {

struct debugger_state;

// Monitor commands (byte 0 of a packet).
enum monitor_command : uint8_t {
    mon_status = 0,
    mon_read_memory = 1,
    mon_write_memory = 2,
    mon_read_registers = 3,
    mon_write_registers = 4,
    mon_go = 5,
    mon_step = 6,
};

// Handshake bytes of the exchange.
enum monitor_byte : uint8_t {
    mon_byte_null = 0x00,
    mon_byte_ready = 0x20,   // host's attention and the monitor's acknowledgement
    mon_byte_ask = 0x3F,     // "?": the monitor is ready / the host asks for the reply
    mon_byte_resync = 0xFF,
};

// Kinds of diagnostic items (kind byte, value byte).
enum monitor_item : uint8_t {
    mon_item_byte = 0,         // a received byte (dump)
    mon_item_not_ready = 1,    // another byte instead of "?"
    mon_item_not_acked = 2,    // another byte instead of 0x20
    mon_item_protocol = 3,     // a status with a low-nibble error
    mon_item_failure = 4,      // a status with a high-nibble failure
    mon_item_too_long = 5,     // a reply longer than the caller's buffer
    mon_item_check = 6,        // a wrong reply check
    mon_item_timeout = 8,
    mon_item_transmit = 9,
    mon_item_exhausted = 10,
};

inline constexpr int mon_max_data = 240;      // data bytes per packet
inline constexpr int mon_header_size = 9;
inline constexpr int mon_items_max = 600;     // item bytes kept
inline constexpr int mon_default_port = 20000;

// Bits of the reset and break configuration bytes.
enum monitor_line_bit : uint8_t {
    mon_line_rts = 0x01,
    mon_line_dtr = 0x02,
    mon_line_active_high = 0x80,
};

struct serial_monitor {
    debugger_state* debugger = nullptr;
    host_line_services lines = no_host_lines;

    int line = -1;
    bool datagram = false;
    int char_timeout = 1;      // ms per character on a serial line
    int timeout_factor = 1;    // SETUP.TIMEOUT (1-15)
    // The end of the request being served: a monitor that trickles its reply
    // just under the per-byte gap cannot hold it longer.
    peer_deadline deadline;
    // Reset and break functions on the modem lines; lines under hardware
    // handshake are left alone.
    uint8_t reset_config = 0, break_config = 0;
    bool dtr_handshake = false, rts_handshake = false;

    // Bytes received and not consumed yet (datagrams arrive whole).
    uint8_t in[2048];
    int in_pos = 0, in_len = 0;

    // Diagnostic items of the current request.
    uint8_t items[mon_items_max];
    int item_bytes = 0;
};

void serial_monitor_reset(serial_monitor& m);

// The back-end (backend: the serial_monitor). The open request (code 1,
// option not 0) carries the connection text in the data area and the
// reset and break configuration bytes in the low two bytes of parameter 1.
int serial_monitor_request(void* backend, link_request& r, request_length_word length, uint32_t module_address);
bool serial_monitor_serves(void* backend, uint8_t code);

// The header check of a packet: the sum of bytes 0-7 plus the packet's
// total length, modulo 256.
uint8_t monitor_header_check(const uint8_t* header, int total_length);
// The result code of a failure status.
uint8_t monitor_status_result(uint8_t status);

}  // namespace ksx
