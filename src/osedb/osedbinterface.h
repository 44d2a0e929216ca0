// The OSE debug signal codec: the wire form of every signal the OSE debug
// server and this client exchange, and the routines that pack a signal from
// its values and read a received one back.
//
// A signal is a header (signal number, total size, both u32) and a body of
// fixed fields at their natural alignment followed by variable parts (a u32
// count at the next multiple of 4, then the data). Every integer on the
// wire is big-endian. Each signal's body is one entry of the layout table,
// written as a string of field letters:
//   L u32, S u16, B u8          fixed fields
//   T text  (count = characters + 1, data ends with NUL)
//   Y bytes (count = bytes)
//   W words (count = bytes, a multiple of 4; each u32 big-endian)
// The offsets follow from the letters, so the table is all there is to the
// layout of the 151 signals (32900 to 33050).
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace ksx {

// The signals the client sends or reads, by name.
enum osedb_signo : uint32_t {
    ose_sig_first = 32900,
    ose_sig_hunt_request = 32900,        // discovery broadcast
    ose_sig_hunt_reply = 32901,          // discovery answer: port, name
    ose_sig_connect_request = 32902,
    ose_sig_connect_reply = 32903,
    ose_sig_disconnect = 32906,
    ose_sig_features = 32909,
    ose_sig_list_processes = 32959,
    ose_sig_process = 32961,
    ose_sig_end_of_processes = 32965,
    ose_sig_end_of_blocks = 32966,
    ose_sig_list_blocks = 32988,
    ose_sig_block = 32989,
    ose_sig_read_memory = 32994,
    ose_sig_memory_data = 32995,
    ose_sig_write_memory = 33022,
    ose_sig_write_memory_reply = 33023,
    ose_sig_read_registers = 33024,
    ose_sig_read_registers_reply = 33025,
    ose_sig_write_registers = 33026,
    ose_sig_write_registers_reply = 33027,
    ose_sig_set_scope = 33028,
    ose_sig_set_scope_reply = 33029,
    ose_sig_set_bp = 33030,
    ose_sig_set_bp_reply = 33031,
    ose_sig_bp_hit = 33032,
    ose_sig_clear_bp = 33033,
    ose_sig_clear_bp_reply = 33034,
    ose_sig_step = 33035,
    ose_sig_step_reply = 33036,
    ose_sig_step_complete = 33037,
    ose_sig_intercept = 33038,
    ose_sig_intercept_reply = 33039,
    ose_sig_resume = 33040,
    ose_sig_resume_reply = 33041,
    ose_sig_list_programs = 33042,
    ose_sig_program = 33043,
    ose_sig_end_of_programs = 33044,
    ose_sig_notification = 33045,
    ose_sig_notify_request = 33046,
    ose_sig_notify_request_reply = 33047,
    ose_sig_debug_request = 33048,
    ose_sig_set_bp_extended = 33050,
    ose_sig_last = 33050,
};

// Feature codes of the features signal that the client acts on.
enum osedb_feature : uint32_t {
    ose_feature_programs = 4,       // separately linked programs can be listed
    ose_feature_source_debug = 9,   // required at connection
    ose_feature_extended_bp = 13,   // scope word and conditions (33050)
};

// Sizes of the protocol.
inline constexpr size_t osedb_header_size = 8;
inline constexpr size_t osedb_max_signal = 4096;    // sent and received
inline constexpr size_t osedb_connect_buffer = 4100; // the two connect answers
inline constexpr size_t osedb_bp_condition_words = 17;

// Letters of the layout strings.
enum osedb_field : char {
    ose_field_u32 = 'L',
    ose_field_u16 = 'S',
    ose_field_u8 = 'B',
    ose_field_text = 'T',
    ose_field_bytes = 'Y',
    ose_field_words = 'W',
};

struct osedb_layout {
    uint32_t signo;
    const char* body;            // field letters, fixed ones first
    const char* words[10];       // names of the words parts, in order
};

// The layout of a signal number; nullptr outside 32900..33050.
const osedb_layout* osedb_layout_of(uint32_t signo);

using osedb_signal = std::vector<uint8_t>;

// A signal buffer of size bytes whose first word holds signo in host
// order; a size below 4 is a programming error.
osedb_signal osedb_alloc(size_t size, uint32_t signo);

// One variable part given to the constructor: a text (NUL-terminated), or
// data with a byte count (bytes; words as host-order u32 values).
struct osedb_part {
    const char* text = nullptr;
    const void* data = nullptr;
    size_t size = 0;
    static osedb_part of_text(const char* t) { return {t, nullptr, 0}; }
    static osedb_part of_bytes(const void* d, size_t n) { return {nullptr, d, n}; }
};

// Constructor of any signal: the fixed fields in order (u16/u8 take the low
// bits), then one part per variable part of the layout. A words part whose
// byte count is no multiple of 4, or values that do not match the layout,
// are programming errors (std::logic_error naming the field).
osedb_signal osedb_build(uint32_t signo, std::initializer_list<uint32_t> fixed,
                         std::initializer_list<osedb_part> parts = {});
osedb_signal osedb_build(uint32_t signo, const uint32_t* fixed, size_t nfixed, const osedb_part* parts,
                         size_t nparts);

// What a received signal is found to be.
enum osedb_decode_result : int {
    ose_decode_ok = 0,
    ose_decode_short,             // fewer than 8 bytes, or size word past the data
    ose_decode_unknown,           // number outside the signal set
    ose_decode_fixed_overrun,     // fixed fields end past the size
    ose_decode_part_overrun,      // a count word or its data runs past the size
    ose_decode_text_unterminated, // a text without its NUL at the end of its count
    ose_decode_words_misaligned,  // a words count that is no multiple of 4
};

// A received signal read back into host values (the converter). Fixed
// fields are widened to u32; parts are places inside the signal.
struct osedb_fields {
    uint32_t signo = 0;
    uint32_t size = 0;
    uint32_t fixed[32] = {};
    uint32_t fixed_offset[32] = {};
    int nfixed = 0;
    struct part {
        char kind = 0;
        uint32_t offset = 0;  // of the data
        uint32_t count = 0;
    } parts[16];
    int nparts = 0;
    const uint8_t* base = nullptr;

    // The text of part k without its NUL.
    std::string_view text(int k) const;
    const uint8_t* data(int k) const { return base + parts[k].offset; }
    uint32_t count(int k) const { return parts[k].count; }
    // Element i of words part k.
    uint32_t word(int k, size_t i) const;
};

// Reads signal [sig, sig + length): the header's size must lie within
// length and every field and part within the size.
osedb_decode_result osedb_convert(const uint8_t* sig, size_t length, osedb_fields& out);
const char* osedb_decode_text(osedb_decode_result r);

// Header of a signal (network order) without looking at the body.
inline uint32_t osedb_header_signo(const uint8_t* sig) {
    return uint32_t(sig[0]) << 24 | uint32_t(sig[1]) << 16 | uint32_t(sig[2]) << 8 | sig[3];
}
inline uint32_t osedb_header_size_of(const uint8_t* sig) { return osedb_header_signo(sig + 4); }

}  // namespace ksx
