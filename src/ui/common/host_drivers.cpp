/*
 * Answers the requests to three small drivers. Each reply starts out empty and is filled only for
 * the description query, so an operation not handled here needs no branch of its own.
 */
#include "ui/common/host_drivers.h"

#include <cstring>

#include "ui/common/gui_side.h"

namespace ksx {
namespace {

// A driver record: type, two version bytes, the driver's name, and 1 in
// bytes 97-103.
void record(uint8_t* r, size_t size, uint8_t type, uint8_t v2, const char* name) {
    // The zero fill also ends the name, which is copied without its NUL. The size must be at least
    // 104 for the loop below.
    std::memset(r, 0, size);
    r[0] = type;
    r[1] = 0x10;
    r[2] = v2;
    std::memcpy(r + 3, name, std::strlen(name));
    for (size_t i = 97; i <= 103; ++i) r[i] = 1;
}

}  // namespace

void gui_null_driver(const driver_request&, driver_reply& reply, uint32_t&) { reply.set_length(0); }

void gui_info_driver(const driver_request& req, driver_reply& reply, uint32_t&) {
    reply.set_length(0);
    if (req.op() != drv_op_info) return;
    uint8_t r[info_record_size];
    record(r, sizeof r, info_record_type, 0x10, "WINDOWS KEYB");
    reply.set_data(r, sizeof r);
}

void gui_sound_driver(gui_side& s, const driver_request& req, driver_reply& reply) {
    reply.set_length(0);
    if (req.op() == sound_op_beep) {
        s.host.beep(s);
    } else if (req.op() == drv_op_info) {
        // The extra byte stays 0 from the fill in record.
        uint8_t r[sound_record_size + 1];
        record(r, sizeof r, sound_record_type, 0x11, "WINDOWS Bell");
        r[88] = 3;
        reply.set_data(r, sizeof r);
    }
}

}  // namespace ksx
