#include "debug/probe_dispatch.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/message.h"
#include "core/probe_interface.h"
#include "debug/debugger_state.h"
#include "link/probe_device_link.h"
#include "link/probe_wire.h"

namespace ksx {
namespace {

int fail(link_request& r, int value) {
    link_set_result(r, link_result_not_served);
    return value;
}

}  // namespace

int probe_link_send(uint8_t function, link_request& r, request_length_word length, uint32_t module_address) {
    if (!probe_device_present()) return fail(r, probe_send_absent);
    uint32_t send = request_send_length(length);
    if (send > link_request_size) send = uint32_t(link_request_size);
    // The reply lands in the record: never more than it holds.
    const uint32_t accept = std::min<uint32_t>(request_accept_length(length) ? request_accept_length(length)
                                                                             : uint32_t(link_request_size),
                                               uint32_t(link_request_size));
    const uint16_t module = uint16_t(module_address);
    long n;
    if (probe_interface().compression == 1) {
        std::vector<uint8_t> coded = link_request_pack(r.bytes, send);
        std::vector<uint8_t> buffer(probe_payload_max);
        std::memcpy(buffer.data(), coded.data(), std::min(coded.size(), buffer.size()));
        n = probe_device_exchange(pmm_coded, module, function, buffer.data(), uint32_t(coded.size()), 0);
        if (n >= 0) n = link_reply_unpack(buffer.data(), std::min<size_t>(size_t(n), buffer.size()), r.bytes, accept);
    } else {
        n = probe_device_exchange(pmm_plain, module, function, r.bytes, send, accept);
    }
    if (n < 0) {
        msg_show_fatal("LINK ERROR: Communication with KESTREL failed.");
        return fail(r, probe_send_driver_failed);
    }
    return int(n);
}

int zembal_request(link_request& r, request_length_word length, uint32_t module_address) {
    return probe_link_send(dfn_adapter, r, length, module_address);
}

int probe_handler_df7(void*, link_request& r, request_length_word length, uint32_t module_address) {
    return probe_link_send(dfn_module_df7, r, length, module_address);
}

int probe_handler_df8(void*, link_request& r, request_length_word length, uint32_t module_address) {
    return probe_link_send(dfn_module_df8, r, length, module_address);
}

int zembal_request_probe(void*, link_request& r, request_length_word length, uint32_t module_address) {
    return probe_link_send(dfn_probe, r, length, module_address);
}

int zembal_adapter_status() {
    link_request r{};
    return probe_link_send(dfn_adapter, r, request_length(16), probe_main_module);
}

void zembal_query_adapter(uint8_t out[adapter_identification_size]) {
    link_request r{};
    link_set_request_code(r, arc_query);
    link_set_u16(r, link_field::param1, uint16_t(probe_main_module));
    probe_link_send(dfn_adapter, r, request_length(18), probe_main_module);
    if (link_result(r) != link_result_done) {
        std::memset(out, 0xFF, adapter_identification_size);
        return;
    }
    std::memcpy(out, r.bytes + link_field::param1, adapter_identification_size);
}

bool zembal_version_check() {
    link_request r{};
    link_set_request_code(r, arc_version);
    probe_link_send(dfn_adapter, r, request_length(16), probe_main_module);
    return link_result(r) == link_result_done && link_u16(r, link_field::data) == probe_protocol_version;
}

void probe_device_list(debugger_state&, uint8_t* kinds, int max) {
    if (!probe_device_present()) return;
    uint8_t id[adapter_identification_size];
    zembal_query_adapter(id);
    if (id[0] == 0xFF) return;
    for (int i = 0; i < max && i < int(adapter_identification_size); ++i) kinds[i] = id[i];
}

}  // namespace ksx
