// The second request channel's analyser messages: the recording set-up
// (81), the record count (82), the upload of raw records in blocks of 128
// with the byte-plane run-length code (80), table downloads with the word
// run-length code (83) or as one 56-byte block (84), and the hardware's
// 64-bit counters (86).
//
// Beside them: the host cache of raw records, the unpacking of a raw
// record into a `trace_record` with the completion step, and five
// alternative analyser sources (kind 0) over that cache: A reads the probe
// upload, B the second record interface, C to E read nothing. They share
// the analyser's record cells (`anahw_state`).
//
// Everything goes through `anahw_state::probe` on its second channel; on
// this machine that is the simulated probe (anahw_sim.h).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "trace/analyzer/anahw.h"
#include "trace/analyzer/anahw_sim_trigger.h"

namespace ksx {

enum anahw_message_subcode : uint8_t {
    ams_upload = 1,         // 80
    ams_statistic = 0,      // 81: the set-up sent for a recording
    ams_buffer_info = 9,    // 81: the set-up with the capacity asked back
    ams_plain = 0,          // 82, 83, 84, 86
};
inline constexpr uint8_t aam_statistic_counters = 86;

inline constexpr uint32_t anahw_upload_records = 128;     // one message 80
// Parameter 3 of a raw upload (80/1 of 128 records): which recording; the
// HT recording's reply begins with the count the probe keeps.
enum anahw_upload_recording : uint32_t { aur_analyzer = 0, aur_ht = 1 };
inline constexpr uint32_t anahw_upload_group = 1024;      // loaded together (8 messages)
inline constexpr uint32_t anahw_table_piece_max = 8192;   // bytes of one message 83
inline constexpr uint32_t anahw_params_block = 56;        // message 84
// Parameter 2 (P1) of a message 83: which table it carries. Table 0 is the
// on-chip trigger compiler's level images, whole in one message under the
// reset flag's sub-code (trace_aux_send_table); the others come in
// word-coded pieces.
enum anahw_probe_table : uint32_t {
    apt_onchip_images = 0,  // the on-chip unit's four level images, 4,096 bytes
    apt_images = 1,         // the bus analyzer's trigger RAM (levels x 65,536 bytes)
    apt_header = 2,         // the program's header table (kind, start level, hit lines)
    apt_count,
};
// The on-chip compiler's two messages: the level images (83: P0 0, P1 0,
// P2 4096, the 144-byte request head and the images) and the counter set-up
// (84, the head and 33 bytes).
inline constexpr uint32_t anahw_onchip_images_bytes = 4096;
inline constexpr uint32_t anahw_onchip_images_send = 4240;
inline constexpr uint32_t anahw_onchip_setup_bytes = 33;
inline constexpr uint32_t anahw_onchip_setup_send = 177;
inline constexpr uint32_t anahw_buffer_length_flag = 0x920000;

// Flags of the raw record's cycle-flags byte (byte 21) the completion reads.
enum anahw_raw_cycle_flag : uint8_t {
    arc_data = 0x01,      // a data access (else a program fetch)
    arc_read = 0x02,      // a read (with arc_data), else a write
    arc_lane_byte = 0x08, // one byte lane: width 1
    arc_special = 0x20,   // a special cycle
    arc_second = 0x40,    // the second half of a split access
};

// Hardware-flag and mode bits the messages read.
enum anahw_message_flag : uint32_t {
    amf_short_setup = 0x40,     // hardware flag word: a 16-byte set-up body
    amf_wide_port = 0x2000,
};

// What the trace services tell the messages (Part of the trace hardware).
struct anahw_message_options {
    uint8_t option_20 = 0;          // set-up byte 20
    uint8_t options_36[4] = {};     // set-up bytes 36-39
    uint32_t record_divider = 1;    // d
    bool post_store = false;        // ANALYZER.MODE.POSTSTORE
    bool auto_arm = false;          // ANALYZER.AUTOARM
    bool auto_arm_permitted = true; // the trace hardware allows the automatic arm
    bool short_records = false;     // 24-byte raw records
    bool wide_records = false;      // 40-byte records in the buffer info
    bool halved = false;            // the halved record mode
    bool program_flow = false;      // records are program flow
    // Trace port: kind 0 none, 1 or 2; width setting; the extended flag and
    // three further port options.
    int port_kind = 0;
    int port_width = 1;
    bool port_extended = false;
    bool port_option[3] = {};
    bool wide_counters = true;      // message 86 answers four 64-bit counters
    uint8_t ht_mode = 0;            // the HT mode (set-up byte 25, anahw_ht_mode)
};

// The counter table of message 86.
struct anahw_counter_table {
    uint64_t counter[4] = {};
    uint8_t status_a = 0, status_b = 0;
    uint32_t extra = 0;
};

// A second record interface (the OS-awareness's record stream); the
// defaults hold nothing.
struct anahw_second_interface {
    void* context = nullptr;
    uint32_t (*count)(void* context) = [](void*) -> uint32_t { return 0; };
    void (*prepare)(void* context) = [](void*) {};
    // Raw record i (unpacked size) into out; false when there is none.
    bool (*read)(void* context, uint32_t i, uint8_t* out) = [](void*, uint32_t, uint8_t*) { return false; };
    void (*start)(void* context, bool recording, uint8_t mode, uint32_t size) = [](void*, bool, uint8_t, uint32_t) {};
};

// The target's side of the completion of a record (none: no translation,
// no marks).
struct anahw_upload_target {
    void* context = nullptr;
    // The physical address of a logical one through the MMU; false while
    // translation is off or the address does not translate.
    bool (*translate)(void* context, uint32_t address, uint32_t access_class, uint32_t* physical) = nullptr;
    // The breakpoint type words covering a range (0 when none).
    uint32_t (*bp_types)(void* context, uint32_t address, uint32_t size) = nullptr;
};

struct anahw_upload {
    anahw_message_options options;
    anahw_upload_target target;
    uint32_t capacity = 0;          // C (message 81/9)
    uint32_t raw_size = 32;         // the buffer's record size
    uint32_t unpacked_size = 32;    // the upload's record size
    uint32_t mode_flags = 0;        // anahw_compute_mode_flags
    uint32_t delay_count = 0;       // the TDELAY sent, in records / d
    bool buffer_known = false;
    bool new_data = true;
    bool upload_error = false;
    uint32_t transfer_size = 0;
    std::vector<uint8_t> cache;     // C records, then one loaded byte per 128
    uint32_t cache_capacity = 0;
    uint32_t upload_requests = 0;
    anahw_counter_table counters;
    anahw_second_interface second;
    std::array<std::unique_ptr<link_request>, 2> slots = {std::make_unique<link_request>(),
                                                          std::make_unique<link_request>()};
    // The five sources: A, B, C, D, E.
    std::array<trace_source, 5> sources;
    anahw_state* owner = nullptr;
};

void anahw_upload_init(anahw_upload& u, anahw_state& a);

// --- messages -----------------------------------------------------------------------

// Bytes 16.. of a message 81 (16 or 24 bytes, written to out); the length.
size_t anahw_setup_body(const anahw_state& a, anahw_upload& u, uint8_t mode_byte, uint8_t out[24]);
void anahw_request_buffer_info(anahw_state& a, anahw_upload& u);
void anahw_send_statistic_setup(anahw_state& a, anahw_upload& u, uint8_t mode_byte);
uint32_t anahw_compute_mode_flags(const anahw_message_options& o);
void anahw_start_second_interface(anahw_state& a, anahw_upload& u);
// Messages 80/1 of aur_ht: the second channel's HT recording, the oldest record
// first (at most anahw_ht_depth); false when the probe did not answer.
bool anahw_upload_ht(anahw_state& a, std::vector<std::array<uint8_t, 32>>& out);
// Message 82: the status byte; the count (the capacity when wrapped).
uint8_t anahw_query_count(anahw_state& a, anahw_upload& u, uint32_t* count);
// Message 86 into the counter table: the result byte.
uint8_t anahw_read_statistic_counters(anahw_state& a, anahw_upload& u, uint32_t* extra);
// The statistic counter table of a reply's data: the two status bytes, the
// counter pairs from byte 8 (four 64-bit ones and the extra counter at 40
// on the wide form; two 64-bit and two 32-bit ones and the extra at 32
// else).
anahw_counter_table anahw_statistic_counters_of(const uint8_t* data, bool wide);
// to_probe: messages 83 in pieces of table `table`, the length, or -1 when
// the probe refused a piece or a user break ended the download (reported);
// else 56 bytes as one message 84 (its result), any other length nothing
// (the length).
int anahw_download_table(anahw_state& a, anahw_upload& u, bool to_probe, const uint8_t* data, uint32_t length,
                         uint32_t table = apt_images);
// The trigger program to the second channel's recorder: the header table
// and the image table as messages 83, then the setup block as message 84,
// on which the probe takes the program. False when the probe did not take
// it (reported).
bool anahw_send_trigger_program(anahw_state& a, anahw_upload& u, const anahw_sim_trigger_unit& t);

// --- codes ----------------------------------------------------------------------------

// The word code: `words` words in, the words written to out (out holds at
// least words + words / 0x7FFF + 2). Words are taken as they lie in memory.
size_t anahw_encode_words(const uint32_t* in, size_t words, uint32_t* out);
// The inverse (for the probe side), appended to out: false on a malformed
// code or one that gives more than max_words words.
bool anahw_decode_words(const uint32_t* in, size_t words, std::vector<uint32_t>& out, size_t max_words);
// Byte-plane code of `count` records of n bytes: false when the input ends
// before every column is full. Runs never go beyond their column.
bool anahw_unpack_columns(const uint8_t* in, size_t length, uint32_t n, uint32_t count, uint8_t* out);
// A byte-plane code the decoder reads back (literals and repeats).
std::vector<uint8_t> anahw_pack_columns(const uint8_t* records, uint32_t n, uint32_t count);

// --- records ----------------------------------------------------------------------------

void anahw_unpack_record(const anahw_upload& u, const uint8_t* raw, trace_record& out);
using anahw_upload_neighbour = bool (*)(anahw_upload& u, int32_t n, trace_record& out);
// Read flag bit 0: the physical address and the breakpoint marks too.
void anahw_complete_record(anahw_upload& u, int32_t n, trace_record& r, anahw_upload_neighbour neighbour,
                           uint32_t flags = 0);
void anahw_load_blocks(anahw_state& a, anahw_upload& u, uint32_t index);
int anahw_prepare(anahw_upload& u, int source);
int anahw_read_record(anahw_upload& u, int32_t n, trace_record& out, int source, uint32_t flags = 0);

}  // namespace ksx
