// Data-trace instrumentation decoding.
#include "flow/decode/data_trace.h"

#include <string>

namespace ksx {

namespace {

constexpr const char* routine_prefix = "KSX_DataTrace_";

struct routine_row {
    const char* suffix;
    uint8_t kind;  // bit 7 write, low four bits the size; 0 the address routine
};

// In the order they are compared.
constexpr routine_row routine_rows[] = {
    {"Write32_D", 0x84}, {"Write16_D", 0x82}, {"Write8_D", 0x81}, {"Read32_D", 0x04},
    {"Read16_D", 0x02},  {"Read8_D", 0x01},   {"Address_A", 0},
};

constexpr uint8_t kind_write = 0x80, kind_size = 0x0F;

// The character behind "KSX_DataTrace_" + suffix in the name of the symbol
// starting at the address, or -1 when the suffix is not there.
int routine_digit(const flow_services& sv, uint32_t address, const char* suffix) {
    const std::string stem = std::string(routine_prefix) + suffix;
    if (!sv.symbol_starts_with(sv.context, address, stem.c_str())) return -1;
    // Only the two low bits of the character count: the digits 0-3 first.
    for (const char c : {'0', '1', '2', '3'})
        if (sv.symbol_starts_with(sv.context, address, (stem + c).c_str())) return c;
    for (int c = 0x21; c < 0x7F; ++c)
        if (sv.symbol_starts_with(sv.context, address, (stem + char(c)).c_str())) return c;
    return 0;
}

}  // namespace

void data_trace_step(flow_layer& f, uint32_t address, uint32_t old_lr, uint32_t& new_lr, flow_entry& e,
                     uint8_t& pending_kind) {
    const flow_services& sv = f.services;
    if (!sv.symbol_starts_with(sv.context, address, routine_prefix)) return;
    for (const routine_row& row : routine_rows) {
        const int digit = routine_digit(sv, address, row.suffix);
        if (digit < 0) continue;
        if (row.kind) {
            pending_kind = row.kind;
            new_lr |= uint32_t(digit & 3);
            return;
        }
        if (pending_kind) {
            const uint8_t size = pending_kind & kind_size;
            e.flow |= fw_data_access | fw_data_address;
            if (pending_kind & kind_write) e.flow |= fw_data_write;
            e.size_code = size;
            e.data_value = size == 2 ? (old_lr & 0xFFFF) : size == 1 ? (old_lr & 0xFF) : old_lr;
            e.data_class = data_trace_access_class;
            new_lr |= uint32_t(digit & 3);
            e.data_address = new_lr;
        }
        pending_kind = 0;
        return;
    }
}

}  // namespace ksx
