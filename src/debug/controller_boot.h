// Bringing up the probe's controller: the boot loader protocol the host
// drives over the controller request (cable-mode request, loader commands,
// the RAM test with the built-in boot program, the hand-shake), the
// identification of the debug cable, the boot of the firmware image of the
// cable's family (download, verification, start, self-test) and the ring
// restart. The loader sees the controller's memory through requests 210
// (read) and 211 (write) with an address, a space and a length.
//
// Every failure that leaves the controller unusable installs the local
// answerer first (on the main channel), so the host answers every request
// itself until the debugger starts again, and then raises its message.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

struct debugger_state;
struct link_request;

// Controller memory locations of the loader.
namespace loader_at {
inline constexpr uint32_t identification = 0x4000;  // four bytes of the cable
inline constexpr uint32_t handshake = 0x4004;       // loader status word
inline constexpr uint32_t core_marker = 0x4014;     // "CORE" when a dump waits
inline constexpr uint32_t start_word = 0x4040;      // cleared before the start
}  // namespace loader_at

// Spaces of the loader's memory requests: the write and read views, and the
// loader commands (zero-length writes at address 0).
enum loader_space : uint8_t {
    loader_space_write = 35,
    loader_space_read = 51,
    loader_cmd_192 = 192,
    loader_cmd_193 = 193,
    loader_cmd_195 = 195,
    loader_cmd_reset = 196,
    loader_cmd_197 = 197,
};
// The loader's status byte while it works.
inline constexpr uint8_t loader_busy = 0xFF;
// The ICE's flag in the option byte of loader requests, and in the cable
// mode of the hand-shake word.
inline constexpr uint8_t loader_option_ice = 0x40;
inline constexpr uint8_t handshake_mode_ice = 0x80;

// RAM-test passes before the controller's memory counts as broken.
inline constexpr int loader_ram_passes = 5;
// Waits of the loader (ms); DEB waits almost without end.
inline constexpr uint32_t identify_wait_ms = 2000;
inline constexpr uint32_t handshake_wait_ms = 5000;
inline constexpr uint32_t selftest_wait_ms = 60000;
inline constexpr uint32_t selftest_wait_long_ms = 3600000;  // SELFTEST's own run
inline constexpr uint32_t loader_debug_wait_ms = 1000000;

// The firmware image file.
inline constexpr int firmware_header_size = 256;
namespace firmware_at {
inline constexpr uint32_t date = 0x40;       // 16 bytes: YY?MM?DD digits
inline constexpr uint32_t boot_test = 0x50;  // u32 file offset of the boot-test section
inline constexpr uint32_t code = 0x60;       // u32 file offset of the code section
inline constexpr uint32_t code_size = 0x64;  // u32 total bytes of the code section
inline constexpr uint32_t logic = 0x70;      // u32 file offset of the logic image
inline constexpr uint32_t logic_size = 0x74; // u32
}  // namespace firmware_at
inline constexpr int firmware_record_header = 12;
inline constexpr uint32_t firmware_record_max = 15360;
inline constexpr uint32_t firmware_record_max_aux = 4096;
// Pieces of a code record longer than the link takes.
inline constexpr uint32_t firmware_piece = 4084;
// Bytes of the debug cable's configuration image (one read of request 56).
inline constexpr uint32_t cable_image_size = 256;
inline constexpr uint32_t logic_piece = 4096;

// One record of a boot section: where it loads, its third word (the byte
// sum in the boot-test section, a check value in the code section) and the
// bytes.
struct boot_record {
    uint32_t address = 0;
    uint32_t check = 0;
    std::vector<uint8_t> bytes;
};
uint32_t byte_sum(const uint8_t* bytes, size_t n);
// The built-in boot program of the cable identification: seven blocks of
// 4,084 bytes and one of 2,244 from 0xFFFE5000 up, and the reset vector.
const std::vector<boot_record>& builtin_boot_program();

// What the bring-up keeps.
struct controller_state {
    // DEB: the firmware counts as loaded; boots skip to the self-test.
    bool firmware_loaded = false;
    std::string image_name;      // the firmware image file of the family
    char firmware_date[16] = {}; // header bytes 0x40-0x4F
    uint8_t identification[4] = {};
    // The in-circuit emulator's name from request 24.
    std::string probe_name;
    std::string model_letters;
    uint8_t probe_version = 0;
    // The debug cable's configuration image and the cable kind it gives.
    uint8_t cable_image[cable_image_size] = {};
    bool cable_image_read = false;
    int cable_kind = 0;
    int boot_count = 0;
};

// The firmware image of a cable kind (the ICE by its identification).
const char* firmware_image_for(int cable_kind, bool ice, uint8_t identification0);

// One request through the probe link's controller request (the second
// channel's on `aux`): the result byte.
uint8_t controller_request_send(debugger_state& d, link_request& r, uint32_t send, uint32_t accept, bool aux = false);
// The ICE's option byte of the loader requests (0 for other probes).
uint8_t controller_ice_option(const debugger_state& d);

// Controller memory through the loader (`aux`: the second channel).
uint8_t controller_memory_write(debugger_state& d, uint32_t address, uint8_t space, const uint8_t* bytes,
                                uint32_t length, bool aux = false);
uint8_t controller_memory_read(debugger_state& d, uint32_t address, uint8_t space, uint8_t* out, uint32_t length,
                               bool aux = false);
void cable_mode_request(debugger_state& d, bool aux);
void loader_commands(debugger_state& d, bool aux);
void loader_handshake(debugger_state& d, int boot_argument, bool aux);
// The cable identification into `out` (four bytes).
void cable_identify(debugger_state& d, uint8_t* out, bool aux);
// Request 81: the first reply byte, or -1.
int controller_query(debugger_state& d);
void ring_restart(debugger_state& d);
// The boot of the firmware; the system ends Down.
void controller_boot(debugger_state& d, int boot_argument);
// Request 56: `cable_image_size` bytes of the cable's configuration memory at an offset.
uint8_t cable_config_read(debugger_state& d, uint32_t offset, uint8_t* out);
// Start-up's identification of the cable: the configuration image read and
// the cable kind taken from it (byte 0, signed). False when the image
// cannot be read.
bool cable_config_identify(debugger_state& d);

}  // namespace ksx
