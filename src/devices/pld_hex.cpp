/*
 * Maps the outcome of the general Intel HEX reader to a status and message text; a failed read
 * returns its status with an empty image.
 */
#include "devices/pld_hex.h"

#include "base/intel_hex.h"

namespace ksx {

const char* sx_hex_message(sx_hex_status s) {
    switch (s) {
    case sx_hex_illegal: return "!!illegal file";
    case sx_hex_illegal_field: return "illegal file";
    default: return "";
    }
}

sx_hex_result sx_read_hex(const uint8_t* data, size_t size) {
    sx_hex_result r;
    intel_hex_image image;
    switch (intel_hex_read(data, size, 0xFF, image)) {
    case intel_hex_result::ok: break;
    case intel_hex_result::illegal: r.status = sx_hex_illegal; return r;
    case intel_hex_result::illegal_field: r.status = sx_hex_illegal_field; return r;
    }
    r.checksum_errors = image.checksum_errors;
    // Must precede the move, so the result carries no bytes past the end.
    image.bytes.resize(image.end);
    r.image = std::move(image.bytes);
    return r;
}

}  // namespace ksx
