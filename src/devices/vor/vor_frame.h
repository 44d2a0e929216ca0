// The stimulus generator "VOR::": a module on the probe's module bus that
// drives and reads 64 lines in eight ports A..H, reads eight analog inputs,
// drives four analog outputs, gives pulses on one line and counts events on
// another. This is the device's frame: the module link and its presence
// detection, the settings record, the requests every command sends, the
// logic-image load, RESET and the state line. The commands are in
// vor_commands.h.
//
// Without a probe the module is simulated (vor_sim.h): KSX_VOR_MODULE names
// the module type ("0x1C", "0x11" or "0x10"; empty or "0" for no module),
// optionally followed by "@" and its bus position ("0x1C@2").
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/devices.h"
#include "devices/vor/vor_sim.h"

namespace ksx {

// Request codes of the module.
enum : uint8_t {
    vrq_init = 1,
    vrq_indicator = 3,
    vrq_settings = 4,
    vrq_status = 5,
    vrq_analog_out = 6,
    vrq_analog_in = 7,
    vrq_pulse = 8,
    vrq_single = 9,
    vrq_logic = 12,
};

// Total lengths sent per request code.
enum : uint32_t {
    vrq_init_length = 32,
    vrq_indicator_length = 24,
    vrq_settings_length = 34,
    vrq_status_length = 34,
    vrq_analog_length = 20,
    vrq_pulse_length = 32,
    vrq_single_length = 16,
};

// Module types of the adapter's identification list.
enum : uint8_t {
    vor_type_small = 0x10,    // no analog lines, no pulses; signal indicator
    vor_type_plain = 0x11,
    vor_type_pattern = 0x1C,  // carries the pattern generator; needs its logic image
    vor_id_end = 0xFF,
};

// Positions of the logic-image chunks (byte 9 of request 12).
enum : uint8_t {
    vor_chunk_first = 1,
    vor_chunk_middle = 2,
    vor_chunk_last = 4,
};

constexpr uint32_t vor_chunk_max = 4096;
constexpr uint32_t vor_poll_ms = 1000;
constexpr int vor_poll_after_steps = 10;

struct vor_settings {
    uint8_t status_valid = 0;
    uint8_t level = 0;          // 0 HI-Z, 1 HIGH, 2 LOW, 3 FREQ
    uint8_t con = 0;
    uint8_t status_byte = 0;
    uint8_t mode_plane0 = 0xFF;
    uint8_t mode_plane1 = 0;
    uint8_t counter_input = 0xFF;  // signal 0-63, 0xFF none
    uint8_t edge_mode = 0;
    uint8_t pending_edges = 0;
    uint8_t edge_plane0 = 0;
    uint8_t edge_plane1 = 0;
    std::array<uint8_t, 8> input{};
    std::array<uint8_t, 8> output{};
    std::array<uint8_t, 8> analog_mode{};
    std::array<int32_t, 4> analog_out{};
};

// Port modes (2 x plane 1 + plane 0).
enum : int {
    vor_mode_out = 0,
    vor_mode_in = 1,
    vor_mode_out_enable = 2,
    vor_mode_in_edge = 3,
};

struct vor_pulse {
    int64_t width = 12800;  // ticks of 1/12,800,000,000 s
    int64_t period = 0;
    bool periodic = false;
    int polarity = 1;       // 0 "+", 1 "-"
    int line = -1;          // 0-63, -1 none
};

// One selectable signal: the lines A0..H7, the ports, the words and the
// analog lines.
struct vor_signal_record {
    char name[10] = {};
    char user[10] = {};
    char label[10] = {};
    uint16_t code = 0;
};

enum : int {
    vor_signal_ports = 64,   // index of port A
    vor_signal_words = 72,   // AB, CD, EF, GH
    vor_signal_quads = 76,   // ABCD, EFGH
    vor_signal_all = 78,     // ABCDEFGH
    vor_signal_inputs = 79,  // I0..I7
    vor_signal_outputs = 87, // O0..O3
    vor_signal_count = 91,
};

// The module link: the adapter's identification and the request channel.
struct vor_module_link {
    // Copies the 17-byte identification; false when the adapter does not answer.
    bool (*query_adapter)(void* self, uint8_t id[17]) = nullptr;
    // Sends the first `length` bytes of the request to the module address;
    // the reply is left in the record.
    void (*request)(void* self, uint32_t module_address, uint8_t* request, uint32_t length) = nullptr;
    void* self = nullptr;
    uint32_t position_words[2] = {1, 0xFFFFFFFFu};
};

struct vor_state {
    vor_module_link link;
    vor_sim_module sim;
    int presence = -1;          // -1 unknown, 0 absent, 1 present
    bool type_small = false;    // type 0x10
    bool type_pattern = false;  // type 0x1C
    uint32_t module_address = 0xFFFF7FFF;
    uint32_t change_mask = 0xFFFFFFFF;
    uint32_t change_time_ms = 0;
    int steps = 0;
    uint32_t next_poll_ms = 0;
    int indicator = 0;          // 0 off, 1 shown, 2 to be switched off
    uint8_t indicator_bits = 0xFF, indicator_port = 0xFF;
    bool builtin_image_due = true;
    bool con_beep = false;
    vor_settings settings;
    std::array<uint8_t, 8> port_codes{};  // per port: mode 0-2, or 4 + edge kind
    vor_pulse pulse;
    std::array<vor_signal_record, vor_signal_count> signals{};
    std::string signal_choices;  // the 64 line labels, each followed by ','
};

vor_state& vor();
// Everything back to the start, the module simulated as the environment says.
void vor_reset_state();

// Fills the device record's hooks, command table and expression functions.
void vor_install(device_record& d);

// --- requests ---------------------------------------------------------------------
// A request record: code at byte 8, module type flags at 9, status at 12,
// payload from 16, data from 144.
struct vor_request {
    std::vector<uint8_t> b;
    explicit vor_request(uint8_t code, uint32_t length);
    void put16(size_t at, uint32_t v);
    void put32(size_t at, uint32_t v);
    uint32_t get32(size_t at) const;
};
constexpr size_t vrq_code_at = 8, vrq_type_at = 9, vrq_status_at = 12, vrq_payload_at = 16, vrq_data_at = 144;
uint8_t vor_type_byte();
// Sends the request's first `length` bytes to the module.
void vor_send(vor_request& r, uint32_t length);

// --- the frame's operations ---------------------------------------------------------
void vor_reset();
void vor_detect(bool announce);
void vor_read_status();
void vor_write_settings();
void vor_init_module();
// 1 when the image was accepted (a zero length at once), else 0 after
// "!!VOR PLD load error".
int vor_pld_load(const uint8_t* image, uint32_t length);
bool vor_present_now();
// The per-step, idle and start-up hooks.
void vor_step(int full);
void vor_idle();
void vor_startup();
// The 72 characters of the state line; attribute of the CON field in *con_attribute.
std::string vor_state_text(int* con_attribute);
// One step of the signal indicator; lighting it for a selector code.
void vor_indicator_step();
void vor_indicator_light(uint16_t code);

// --- signals ------------------------------------------------------------------------
void vor_signals_reset();
// Rebuilds one record's display label from its user name or name.
void vor_signal_relabel(vor_signal_record& s);
// The index of a name or user name (case-insensitive), -1 when unknown.
int vor_signal_find(const std::string& name);
// The value of a selector in a port image: line 0/1, port byte, pair, quad, all.
uint64_t vor_signal_value(int index, const std::array<uint8_t, 8>& ports);
// Writes the value into the ports the selector covers (SET's rule).
void vor_signal_store(int index, uint64_t value, std::array<uint8_t, 8>& ports);

// --- pulse --------------------------------------------------------------------------
void vor_pulse_reset();
void vor_pulse_apply();
void vor_pulse_polarity_update();

// --- counter group and profile -------------------------------------------------------
void vor_count_select(int index);
std::string vor_store_count_select();
int vor_analog_in_value(int line);
int vor_analog_in_mv(int line);

// --- logic image files ----------------------------------------------------------------
// Reads a hexadecimal record file (data records 00 at the extended linear
// base of records 04, end record 01) into an image of at most `limit`
// bytes. Returns "" or the message key that abandons ("!!illegal file");
// *checksum_warnings counts records with a wrong checksum (still used).
std::string vor_hex_read(const uint8_t* data, size_t size, size_t limit, std::vector<uint8_t>& image,
                         int* checksum_warnings);

}  // namespace ksx
