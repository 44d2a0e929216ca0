// The programming hex files of the probes' logic (LOADPLD, PLDLOAD, PLOAD
// of the logic-analyser probe, LOADAPEX and LOADACEX of the Dravonel
// probe): Intel HEX with data records (type 0) at the base of the
// extended-linear-address records (type 4). The reader works on bytes in
// memory and never raises; the commands turn its result into messages.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ksx {

enum sx_hex_status : int {
    sx_hex_ok = 0,
    sx_hex_illegal = 1,        // "!!illegal file"
    sx_hex_illegal_field = 2,  // "illegal file": a bad digit in a record's fixed fields
};

struct sx_hex_result {
    sx_hex_status status = sx_hex_ok;
    std::vector<uint8_t> image;  // up to the highest end offset written
    int checksum_errors = 0;     // records whose sum was wrong (still used)
};

// Reads a programming hex file; the image holds at most size / 2 bytes.
sx_hex_result sx_read_hex(const uint8_t* data, size_t size);
// The message of a failed read ("" for success).
const char* sx_hex_message(sx_hex_status s);

}  // namespace ksx
