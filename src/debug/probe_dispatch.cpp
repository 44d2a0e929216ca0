#include "debug/probe_dispatch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/host.h"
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

int zembal_request_controller(void* backend, link_request& r, request_length_word length, uint32_t) {
    const debugger_state& d = *static_cast<const debugger_state*>(backend);
    return probe_link_send(dfn_controller, r, length, d.scan.controller);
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

void probe_device_list(debugger_state& d, uint8_t* kinds, int max) {
    if (!probe_device_present()) return;
    // The probe answers over USB or Ethernet: a packet link (a controller
    // at position 0 then boots from flash).
    d.ring.packet_link = true;
    uint8_t id[adapter_identification_size];
    zembal_query_adapter(id);
    if (id[0] == 0xFF) return;
    for (int i = 0; i < max && i < int(adapter_identification_size); ++i) kinds[i] = id[i];
}

}  // namespace ksx

// --- link diagnostics --------------------------------------------------------------------

namespace ksx {
namespace {

// The Ethernet configuration record of function 6, as it was read when
// IFCONFIG opened (zeros, switches 2 and link 3 without a link).
struct ether_config {
    uint8_t record[48] = {};
    bool read = false;
};
struct probe_dispatch_state {
    ether_config config;
};
probe_dispatch_state g_probe_dispatch;

enum : uint32_t { iftest_download = 1, iftest_upload = 2, iftest_latency = 4, iftest_warp = 8 };
constexpr uint32_t iftest_period_ms = 1000;
constexpr uint32_t iftest_module = 0x7FFFFFFFu;
enum : uint8_t { ift_upload = 21, ift_download = 22, ift_echo = 24 };

void config_default(uint8_t r[48]) {
    std::memset(r, 0, 48);
    r[14] = r[15] = r[16] = r[17] = 2;
    r[46] = 3;
    r[47] = 2;
}

std::string dotted(const uint8_t* a) {
    if (!a[0] && !a[1] && !a[2] && !a[3]) return "";
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

std::string phy(const uint8_t* a) {
    bool any = false;
    for (int i = 0; i < 6; ++i) any = any || a[i];
    if (!any) return "";
    char t[24];
    std::snprintf(t, sizeof t, "%02X-%02X-%02X-%02X-%02X-%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
    return t;
}

std::string check(uint8_t v) { return v == 2 ? "(not available)" : v ? "[x]" : "[ ]"; }

std::string row(const char* label, const std::string& value) {
    std::string s = label;
    s.resize(20, ' ');
    return s + value;
}

// One echo of n bytes through the IFTEST request; false on failure.
bool iftest_request(link_request& r, uint8_t code, uint32_t n) {
    std::memset(r.bytes, 0, link_field::data);
    link_set_request_code(r, code);
    request_length_word w{};
    switch (code) {
        case ift_echo:
            link_set_u16(r, link_field::param1, uint16_t(n));
            w = request_length(n, n);
            break;
        case ift_download: w = request_length(n ? n + 144 : 16, 0x20); break;
        default:
            link_set_u32(r, link_field::param1, n);
            w = request_length(20, 0);
            break;
    }
    return probe_link_send(dfn_adapter, r, w, iftest_module) >= 0 && link_result(r) != link_result_not_served;
}

// Repeats a test for a second: the count of requests and the milliseconds.
bool iftest_run(link_request& r, uint8_t code, uint32_t n, uint32_t* count, uint32_t* elapsed) {
    const uint32_t start = ticks_now();
    *count = 0;
    do {
        if (!iftest_request(r, code, n)) return false;
        ++*count;
        *elapsed = ticks_now() - start;
    } while (*elapsed < iftest_period_ms);
    return true;
}

}  // namespace

void probe_dispatch_reset() { g_probe_dispatch = probe_dispatch_state{}; }

bool probe_link_statistics_fetch(uint32_t words[7]) {
    if (!probe_device_present()) return false;
    uint8_t buffer[probe_payload_max] = {};
    const long n = probe_device_exchange(pmm_control, probe_module_none, pcf_statistics, buffer, 1, 0);
    if (n < 28) return false;
    for (int i = 0; i < 7; ++i) words[i] = get_u32le(buffer + 4 * i);
    return true;
}

void probe_link_counters_now(uint32_t counters[7]) {
    uint32_t w[7] = {};
    probe_link_statistics_fetch(w);
    for (int i = 0; i < 7; ++i) counters[i] = w[i];
    counters[1] += uint32_t(probe_device_counters().retries);
    counters[6] = w[6] / 1024;
}

std::vector<std::string> probe_ifconfig_lines(bool read_config) {
    if (read_config || !g_probe_dispatch.config.read) {
        config_default(g_probe_dispatch.config.record);
        uint8_t buffer[probe_payload_max] = {};
        if (probe_device_present() &&
            probe_device_exchange(pmm_control, probe_module_none, pcf_ether_config_read, buffer, 1, 0) >= 48)
            std::memcpy(g_probe_dispatch.config.record, buffer, 48);
        g_probe_dispatch.config.read = true;
    }
    const uint8_t* c = g_probe_dispatch.config.record;
    uint32_t counters[7];
    probe_link_counters_now(counters);
    std::string link;
    if (probe_device().usb_link) {
        link = probe_device().usb.high_speed ? "USB2" : "USB";
    } else {
        static const char* const speeds[] = {"10BT", "100BT", "1000BT", "USB"};
        link = c[46] < 4 ? speeds[c[46]] : "";
        if (c[46] < 3 && c[47] != 1) link += "/HDX";
    }
    const std::string host_name(reinterpret_cast<const char*>(c + 20), strnlen(reinterpret_cast<const char*>(c + 20), 16));
    return {
        row("ip address", dotted(c)),
        row("phy address", phy(c + 4)),
        row("host ip address", dotted(c + 36)),
        row("host phy address", phy(c + 40)),
        row("RARP enable", check(c[14])),
        row("BOOTP enable", check(c[15])),
        row("DHCP", check(c[16]) + (c[16] == 1 ? " " + host_name : "")),
        row("full duplex", check(c[17])),
        row("configuration:", link),
        "statistics",
        row("recv packets", std::to_string(counters[4])),
        row("send packets", std::to_string(counters[3])),
        row("kbytes", std::to_string(counters[6])),
        row("collisions", std::to_string(counters[5])),
        row("retries", std::to_string(counters[1])),
        row("resyncs", std::to_string(counters[0])),
        row("errors", std::to_string(counters[2])),
    };
}

std::string probe_iftest(int mask) {
    if (!probe_device_present()) return "";
    auto r = std::make_unique<link_request>();
    const uint32_t block = probe_interface().block_size;
    // Warm-up.
    if (!iftest_request(*r, ift_echo, 40 + uint32_t(ticks_now() % 26)) ||
        !iftest_request(*r, ift_echo, 480 + uint32_t(ticks_now() % 41)))
        return "ERRORS ";
    std::string download, upload, latency;
    uint32_t count = 0, elapsed = 0;
    if (mask & iftest_latency) {
        if (!iftest_run(*r, ift_echo, 20, &count, &elapsed)) return "ERRORS ";
        latency = "latency: " + std::to_string(uint64_t(elapsed) * 1000 / count) + "usec";
    }
    if (mask & iftest_download) {
        if (!iftest_run(*r, ift_download, block, &count, &elapsed)) return "ERRORS ";
        download = "download: " + std::to_string(uint64_t(block) * count / 1024 * 1000 / elapsed) + "KByte/sec, ";
    }
    if (mask & iftest_upload) {
        if (!iftest_run(*r, ift_upload, block, &count, &elapsed)) return "ERRORS ";
        upload = "upload: " + std::to_string(uint64_t(block) * count / 1024 * 1000 / elapsed) + "KByte/sec, ";
    }
    // WARP runs only with a stream depth from the trace set-up; none here.
    return download + upload + latency;
}

}  // namespace ksx
