#include "debug/emulator_map.h"

#include "base/bytes.h"
#include "debug/backend_select.h"
#include "debug/debugger_state.h"
#include "debug/link_requests.h"

namespace ksx {
namespace {

constexpr uint8_t request_map_list = 25;

}  // namespace

uint64_t emulator_map_ram_sum(const uint8_t* entries, uint32_t length) {
    uint64_t sum = 0;
    for (uint32_t at = 0; at + emulator_map_entry_size <= length; at += emulator_map_entry_size)
        sum += get_u32le(entries + at);
    return sum;
}

uint64_t emulator_map_ram_size(debugger_state& d) {
    if (!(d.backend.flags & bf_ice)) return 0;
    link_request& r = link_request_new(d, request_map_list);
    const uint8_t result = link_request_send(d, r, request_length(16, 16), 16);
    uint64_t sum = 0;
    if (result == link_result_done) {
        const uint32_t length = link_reply_data_length(r);
        sum = emulator_map_ram_sum(link_data(r), length < link_request_data_size ? length : uint32_t(link_request_data_size));
    }
    link_set_request_code(r, 0);
    return sum;
}

}  // namespace ksx
