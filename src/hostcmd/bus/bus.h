// Diagnostic access to the probe's ZEMBAL module bus: bus addresses with
// their cycle prefixes, the access routing to the module-bus hooks of the
// debugger core, and the recorder of BUSBEGIN / BUSREPEAT / BUSEND.
//
// A bus address is a 32-bit offset and a cycle code (0..20) written as a
// three-character prefix ("FI:", "FD:"...). Only codes 8 to 20 reach the
// bus; the others do nothing and leave the caller's buffer as it was.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ksx {

struct zembal_address {
    uint32_t offset = 0;
    uint32_t cycle = 0;
};

enum zembal_cycle : uint32_t {
    zc_none = 0,
    zc_fi = 8,
    zc_fm = 9,
    zc_fc = 10,
    zc_ee = 11,
    zc_pb = 12,
    zc_fd = 13,
    zc_fr = 14,
    zc_ft = 15,
    zc_fb = 16,
    zc_pa = 17,
    zc_tr = 18,
    zc_ps = 19,
    zc_sx = 20,
    zc_first_bus = zc_fi,
    zc_last = zc_sx,
};

// The prefix of a cycle code ("FI:"); "" outside the table.
const char* zembal_prefix(uint32_t cycle);
// "FI:000001234" and "FI:0x1234".
std::string zembal_print_address(const zembal_address& a);
std::string zembal_format_address(const zembal_address& a);

// The hook families of the debugger core's module-bus access.
enum bus_family : int { zbf_controller, zbf_config, zbf_probe, zbf_module, zbf_trace };

// The module-bus access hooks (installed by the debugger core; the
// defaults do nothing). Each answers false when the access failed; it has
// then said why on the message line (no probe connected, the probe's
// error), and the caller shows no bytes of it.
struct bus_access_hooks {
    void* context = nullptr;
    bool (*read)(void* c, int family, int sub, uint32_t offset, uint8_t* buffer, uint32_t length, int width);
    bool (*write)(void* c, int family, int sub, uint32_t offset, const uint8_t* data, uint32_t length, int width);
};
extern const bus_access_hooks bus_default_hooks;

// Recorded access kinds.
enum bus_record_kind : uint32_t { brk_end = 0, brk_set = 1, brk_fill = 2, brk_get = 3 };

inline constexpr int bus_records_max = 100;
inline constexpr int bus_record_data = 40;
inline constexpr uint32_t bus_piece_max = 4096;

struct bus_record {
    uint32_t kind = brk_end;
    uint32_t offset = 0;
    uint32_t cycle = 0;
    uint32_t end_offset = 0;
    uint32_t end_cycle = 0;
    uint32_t length = 0;
    uint32_t width = 1;
    uint8_t data[bus_record_data] = {};
};

struct bus_state {
    bus_access_hooks hooks = bus_default_hooks;
    // The recording list: allocated by the first BUSBEGIN, freed by BUSEND.
    std::unique_ptr<std::array<bus_record, bus_records_max + 1>> records;
    int count = 0;
};

bus_state& bus();
void bus_reset();

// False when the hook reported a failure; a cycle that does not reach the
// bus (or a configuration write outside the hidden diagnostic mode) does
// nothing and answers true.
bool zembal_read(const zembal_address& a, uint8_t* buffer, uint32_t length, int width);
bool zembal_write(const zembal_address& a, const uint8_t* data, uint32_t length, int width);
// Fills [start, end] with the data repeated, in pieces of at most 4,096
// bytes; false when a user break or a failed write ended it.
bool zembal_fill(const zembal_address& start, uint32_t end, const uint8_t* data, uint32_t length, int width);

// Kinds the bus-address argument reader accepts and answers.
enum zembal_arg : uint32_t {
    za_number = 0x8,
    za_string = 0x40,
    za_number_range = 0x80,
    za_address = 0x100,
    za_range = 0x200,
    za_options = 0x1000,
    za_optional = 0x8000,
    za_none = 0x8000,
};

struct zembal_arg_value {
    uint32_t kind = za_none;
    zembal_address start, end;
    std::string text;
};

// Reads one bus-address argument as the mask allows (prefix, then the
// expression); raises "##wrong_cycle" and "##cbf_simplerange".
zembal_arg_value zembal_parse_address(uint32_t mask);
// The cycle code of a prefix name ("FI"), -1 when it is none.
int zembal_cycle_of(const std::string& name);

// Two upper-case digits and a blank per byte, cut to an 80-character text.
std::string bus_bytes_text(const char* head, const uint8_t* data, uint32_t length);

}  // namespace ksx
