// The serial-port service.
#include "platform/posix_serial_service.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "platform/posix_line.h"

namespace ksx {

namespace {

// Operand offsets (the driver's request bytes 1 onward; byte 0 is the
// sub-operation).
constexpr size_t at_slot = 1;
constexpr size_t at_baud = 2;
constexpr size_t at_data_bits = 6;
constexpr size_t at_stop_bits = 7;
constexpr size_t at_parity = 8;
constexpr size_t at_flags = 9;
constexpr size_t at_name = 10;
// Offsets 6 to 10 have a second meaning here: a transfer's counts and data lie where an open has
// its line settings and name. Which set applies depends on the sub-operation in byte 0.
constexpr size_t at_write_count = 6;
constexpr size_t at_read_count = 8;
constexpr size_t at_write_data = 10;

constexpr int write_timeout_ms = 1000;
// A constant sent in each transfer answer; it is not measured on the port.
constexpr uint16_t buffer_word = 4096;

// The answer to a successful open or close. Failures send nothing, so an empty reply is how the
// core sees them.
void answer_slot(driver_reply& reply, uint8_t slot) {
    const uint8_t b[2] = {slot, 0};
    reply.set_data(b, 2);
}

// The device-control string of an open: the port's other settings are
// ours here, so everything is named.
std::string control_of(const uint8_t* p) {
    // Baud bytes 80 25 00 00, 8 data bits, stop 1, parity 0 and flags 1 give "baud=9600 data=8
    // stop=1 parity=N rts=hs octs=on dtr=off". Unknown stop values become 1 and parities above 4
    // become N, which also keeps the index inside the table.
    std::string c = "baud=" + std::to_string(get_u32le(p + at_baud));
    c += " data=" + std::to_string(p[at_data_bits]);
    c += p[at_stop_bits] == 2 ? " stop=2" : p[at_stop_bits] == 3 ? " stop=1.5" : " stop=1";
    static const char* const parity[] = {"N", "E", "O", "S", "M"};
    c += std::string(" parity=") + (p[at_parity] <= 4 ? parity[p[at_parity]] : "N");
    const uint8_t f = p[at_flags];
    c += f & serial_flag_rts_cts ? " rts=hs octs=on" : " rts=off";
    c += f & serial_flag_dtr_dsr ? " dtr=hs odsr=on" : " dtr=off";
    if (f & serial_flag_xon_xoff) c += " xon=on";
    return c;
}

void open_port(serial_service_state& s, const uint8_t* p, size_t size, driver_reply& reply) {
    // At least one byte must follow the fixed fields. This also covers the reads that control_of
    // makes at offsets 2 to 9.
    if (size <= at_name) return;
    // The lowest free slot is taken. With all nine in use the count reaches 10 and the open fails.
    int slot = 1;
    while (slot <= serial_service_slots && s.fd[slot] >= 0) ++slot;
    if (slot > serial_service_slots) return;
    // The name ends at the first NUL or at the end of the packet, so the NUL may be missing.
    const std::string name(reinterpret_cast<const char*>(p + at_name),
                           std::find(p + at_name, p + size, uint8_t(0)) - (p + at_name));
    int kind = 0;
    std::string error;
    const int fd = posix_line_open(name.c_str(), control_of(p).c_str(), &kind, nullptr, &error);
    if (fd < 0) return;
    s.fd[slot] = fd;
    answer_slot(reply, uint8_t(slot));
}

// Writes first, then reads, in one request. Either count may be 0, which skips that half.
void transfer(serial_service_state& s, const uint8_t* p, size_t size, driver_reply& reply) {
    if (size < at_write_data) return;
    const int slot = p[at_slot];
    if (slot < 1 || slot > serial_service_slots || s.fd[slot] < 0) return;
    const size_t to_write = get_u16le(p + at_write_count);
    size_t to_read = get_u16le(p + at_read_count);
    // The data to write must be in the packet.
    if (at_write_data + to_write > size) return;
    // A short or failed write ends the transfer with an empty reply, and nothing is read.
    if (to_write && posix_line_write(s.fd[slot], p + at_write_data, int(to_write), write_timeout_ms) != int(to_write))
        return;
    // The read is cut to the reply's room.
    if (reply.capacity < 4) return;
    // The capacity is known to be at least 4 here, so the subtraction cannot wrap. With room for
    // 260 bytes, a request for 1000 reads at most 256.
    to_read = std::min(to_read, reply.capacity - 4);
    std::vector<uint8_t> out(4 + to_read);
    out[0] = uint8_t(slot);
    out[1] = 0;
    put_u16le(out.data() + 2, buffer_word);
    int got = 0;
    if (to_read) got = posix_line_read(s.fd[slot], out.data() + 4, int(to_read), 0);
    // A failed read is answered like one that found no data: the four header bytes still go out.
    if (got < 0) got = 0;
    // Three bytes read from slot 2 make a 7-byte answer: 02 00 00 10, then the data.
    reply.set_data(out.data(), 4 + size_t(got));
}

void close_port(serial_service_state& s, const uint8_t* p, size_t size, driver_reply& reply) {
    if (size <= at_slot) return;
    const int slot = p[at_slot];
    if (slot < 1 || slot > serial_service_slots || s.fd[slot] < 0) return;
    posix_line_close(s.fd[slot]);
    // The slot must become -1, or later requests would use a closed descriptor and the slot could
    // not be given out again.
    s.fd[slot] = -1;
    answer_slot(reply, uint8_t(slot));
}

}  // namespace

// The length is cleared before the dispatch, so each early return in the handlers leaves an empty
// reply. The handlers rely on this and do not clear it themselves.
void serial_service_request(serial_service_state& s, const uint8_t* operands, size_t size, driver_reply& reply) {
    reply.set_length(0);
    if (size < 1) return;
    switch (operands[0]) {
        case serial_op_transfer: transfer(s, operands, size, reply); return;
        case serial_op_open: open_port(s, operands, size, reply); return;
        case serial_op_close: close_port(s, operands, size, reply); return;
        default: return;
    }
}

// Afterwards slots 1 to 9 are free, and the state can serve new opens. Entry 0 is not used, since
// slots count from 1.
void serial_service_close_all(serial_service_state& s) {
    for (int i = 1; i <= serial_service_slots; ++i) {
        posix_line_close(s.fd[i]);
        s.fd[i] = -1;
    }
}

}  // namespace ksx
