/*
 * Carries request records to the probe hardware over the open device link, brings each reply back
 * into the same record, and measures and configures that link. The wrappers only choose a driver
 * function and module address; probe_link_send does the locking, size limits, optional coding and
 * error results for them. Statistics and Ethernet configuration skip that path and call
 * probe_device_exchange in control mode with a payload buffer of their own. Stream calls work on
 * an Ethernet link alone, and probe_link_stream_capacity must have stored a depth above 0 before
 * the warp test can run.
 */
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
#include "debug/emu_errors.h"
#include "link/probe_device_link.h"
#include "link/probe_wire.h"

namespace ksx {
namespace {

// Marks the record as not served and hands back the small positive code. Callers need the mark,
// because a code such as 14 could also be read as a reply length.
int fail(link_request& r, int value) {
    link_set_result(r, link_result_not_served);
    return value;
}

// The request's line of the DIAG log: its code, length, the length sent
// (run-length coded or not) and the largest reply.
void diag_line(const link_request& r, uint32_t length, uint32_t sent, uint32_t accept) {
    char t[96];
    std::snprintf(t, sizeof t, "send:: cmd: %02x, len: %u(%u), maxreturn: %u\n", link_request_code(r), length, sent,
                  accept);
    probe_device_diag(t);
}

}  // namespace

// The request is sent from r and the reply overwrites it, so a caller must read what it needs from
// the request beforehand. The absent and lock-failed exits come before the lock is held and
// therefore release nothing.
int probe_link_send(uint8_t function, link_request& r, request_length_word length, uint32_t module_address) {
    if (!probe_device_present()) return fail(r, probe_send_absent);
    // A probe other instances share: its lock first.
    if (!probe_device_lock()) {
        // A result of its own, not the not-served mark, lets the caller tell a busy shared probe
        // from a dead link.
        link_set_result(r, emu_err_probe_shared);
        return probe_send_lock_failed;
    }
    uint32_t send = request_send_length(length);
    // Both directions are held to the record size. An accept length of 0 stands for the whole
    // record, as the upload test uses it.
    if (send > link_request_size) send = uint32_t(link_request_size);
    // The reply lands in the record: never more than it holds.
    const uint32_t accept = std::min<uint32_t>(request_accept_length(length) ? request_accept_length(length)
                                                                             : uint32_t(link_request_size),
                                               uint32_t(link_request_size));
    // Only the low 16 bits travel: probe_main_module 0xFFFFFFFF goes out as 0xFFFF, and scan
    // position 0, 0xFFFF7FFF, as 0x7FFF.
    const uint16_t module = uint16_t(module_address);
    long n;
    if (probe_interface().compression == 1) {
        std::vector<uint8_t> coded = link_request_pack(r.bytes, send);
        diag_line(r, send, uint32_t(coded.size()), accept);
        // The coded request and the coded reply share this buffer, so it has the full payload size
        // and not just that of the request.
        std::vector<uint8_t> buffer(probe_payload_max);
        std::memcpy(buffer.data(), coded.data(), std::min(coded.size(), buffer.size()));
        // The accept limit is passed as 0 here and applied when the reply is unpacked, since it
        // counts unpacked bytes.
        n = probe_device_exchange(pmm_coded, module, function, buffer.data(), uint32_t(coded.size()), 0);
        // From here n is the unpacked length. The n < 0 test below thus covers the exchange and
        // the unpacking alike.
        if (n >= 0) n = link_reply_unpack(buffer.data(), std::min<size_t>(size_t(n), buffer.size()), r.bytes, accept);
    } else {
        diag_line(r, send, send, accept);
        n = probe_device_exchange(pmm_plain, module, function, r.bytes, send, accept);
    }
    if (n < 0) {
        msg_show_fatal("LINK ERROR: Communication with KESTREL failed.");
        // The lock is released here because this path returns before the release test below.
        probe_device_unlock();
        return fail(r, probe_send_driver_failed);
    }
    // A completed request gives the lock back unless it asked to keep it.
    if (link_result(r) != 0 && !(r.bytes[link_field::slot_byte] & link_slot_keep_lock)) probe_device_unlock();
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

// Here backend must point to a debugger_state. The address is taken from the last module scan, so
// it is module_none until a scan has found a controller.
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
    // The length is 18 where the queries without a parameter use 16, as the two-byte parameter
    // goes along.
    probe_link_send(dfn_adapter, r, request_length(18), probe_main_module);
    if (link_result(r) != link_result_done) {
        // The 0xFF fill is the failure mark that probe_device_list tests in the first byte.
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

// Leaves kinds untouched when the probe is absent or the query fails. zembal_module_scan fills its
// list with 255 beforehand, so it then sees an empty list, and with a good answer the entries
// after the first 17 still end it.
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

// Bits of the probe_iftest mask, which combine: 5 asks for download and latency.
enum : uint32_t { iftest_download = 1, iftest_upload = 2, iftest_latency = 4, iftest_warp = 8 };
constexpr uint32_t iftest_period_ms = 1000;
constexpr uint32_t iftest_module = 0x7FFFFFFFu;
enum : uint8_t { ift_upload = 21, ift_download = 22, ift_warp = 23, ift_echo = 24 };
// The bytes of one warp stream block.
constexpr uint64_t iftest_warp_block_bytes = 3968;

// Without a device link: the fields 0, the switches not available, USB.
void config_default(uint8_t r[ether_config_size]) {
    std::memset(r, 0, ether_config_size);
    r[ecf_rarp] = r[ecf_bootp] = r[ecf_dhcp] = r[ecf_full_duplex] = ether_switch_unavailable;
    // Index 3 selects the text "USB" in probe_ifconfig_read, which adds no duplex suffix to it.
    r[ecf_link] = 3;
    r[ecf_duplex] = 2;
}

// One echo of n bytes through the IFTEST request; false on failure.
bool iftest_request(link_request& r, uint8_t code, uint32_t n) {
    // Clears the fields before the data only; the data bytes go out as the previous request left
    // them.
    std::memset(r.bytes, 0, link_field::data);
    link_set_request_code(r, code);
    request_length_word w{};
    switch (code) {
        case ift_echo:
            link_set_u16(r, link_field::param1, uint16_t(n));
            w = request_length(n, n);
            break;
        // The 144 bytes on top of n are sent but not counted in the rate that probe_iftest prints.
        case ift_download: w = request_length(n ? n + 144 : 16, 0x20); break;
        default:
            link_set_u32(r, link_field::param1, n);
            w = request_length(20, 0);
            break;
    }
    // A closed link and a failed exchange return 16 and 14, both positive, so the sign alone would
    // miss them; the not-served result shows them.
    return probe_link_send(dfn_adapter, r, w, iftest_module) >= 0 && link_result(r) != link_result_not_served;
}

// One warp step: the request asks the probe for `depth` stream blocks,
// which are taken until all arrived; false when the request failed or a
// block was lost.
struct warp_countdown {
    int remaining = 0;
};
// Answers true while more blocks are due. With a depth of 3 the answers are true, true, false, and
// remaining ends at 0. A null block answers false and leaves the count above 0.
bool warp_block(void* context, const uint8_t* data, size_t) {
    auto& c = *static_cast<warp_countdown*>(context);
    if (!data) return false;
    return --c.remaining > 0;
}

bool iftest_warp_step(link_request& r, int depth) {
    std::memset(r.bytes, 0, link_field::data);
    link_set_request_code(r, ift_warp);
    link_set_request_option(r, uint8_t(depth));
    if (probe_link_send(dfn_adapter, r, request_length(16, 16), iftest_module) < 0 ||
        link_result(r) != link_result_done)
        return false;
    warp_countdown c{depth};
    probe_link_stream_install(warp_block, &c);
    // A step result of 0 means that no stream can arrive, as on a USB link; treating it as a
    // failure keeps this loop from running forever.
    while (c.remaining > 0)
        if (probe_link_stream_step() <= 0) return false;
    return true;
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

bool probe_link_statistics_fetch(uint32_t words[7]) {
    if (!probe_device_present()) return false;
    uint8_t buffer[probe_payload_max] = {};
    const long n = probe_device_exchange(pmm_control, probe_module_none, pcf_statistics, buffer, 1, 0);
    // Seven little-endian words take 28 bytes. A negative error fails the same test, and words is
    // then left unchanged.
    if (n < 28) return false;
    for (int i = 0; i < 7; ++i) words[i] = get_u32le(buffer + 4 * i);
    return true;
}

// The fetch result is not needed: w starts at zero, so after a failure the counters read 0 apart
// from the host's retries. Index 6 is rounded down, 5000 bytes giving 4.
void probe_link_counters_now(uint32_t counters[7]) {
    uint32_t w[7] = {};
    probe_link_statistics_fetch(w);
    for (int i = 0; i < 7; ++i) counters[i] = w[i];
    counters[1] += uint32_t(probe_device_counters().retries);
    counters[6] = w[6] / 1024;
}

// The defaults go in first and are replaced only by a complete record, so the caller never gets a
// partly filled one. Link 1 with duplex 2 gives "100BT/HDX", with duplex 1 "100BT"; a link value
// of 4 or more gives no speed text.
std::string probe_ifconfig_read(uint8_t record[ether_config_size]) {
    config_default(record);
    uint8_t buffer[probe_payload_max] = {};
    if (probe_device_present() &&
        probe_device_exchange(pmm_control, probe_module_none, pcf_ether_config_read, buffer, 1, 0) >=
            long(ether_config_size))
        std::memcpy(record, buffer, ether_config_size);
    if (probe_device().usb_link) return probe_device().usb.high_speed ? "USB2" : "USB";
    static const char* const speeds[] = {"10BT", "100BT", "1000BT", "USB"};
    const uint8_t link = record[ecf_link], duplex = record[ecf_duplex];
    std::string text = link < 4 ? speeds[link] : "";
    if (link < 3 && duplex != 1) text += "/HDX";
    return text;
}

bool probe_ifconfig_write(const uint8_t record[ether_write_size]) {
    if (!probe_device_present()) return false;
    uint8_t buffer[probe_payload_max] = {};
    // The exchange gets a full-size copy, since its buffer also takes the reply and the caller's
    // record is const.
    std::memcpy(buffer, record, ether_write_size);
    return probe_device_exchange(pmm_control, probe_module_none, pcf_ether_config_write, buffer,
                                 uint32_t(ether_write_size), 0) >= 0;
}

// A failed warm-up, latency, download or upload run discards the results gathered so far and
// returns only the error text. A failed warp run is reported in its own part of the line, and the
// other figures stay.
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
        // Milliseconds become microseconds per echo: 4000 echoes in 1000 ms give 250.
        latency = "latency: " + std::to_string(uint64_t(elapsed) * 1000 / count) + "usec";
    }
    if (mask & iftest_download) {
        if (!iftest_run(*r, ift_download, block, &count, &elapsed)) return "ERRORS ";
        // The product is formed in 64 bits and cut to whole KBytes before scaling: 500 blocks of
        // 16384 bytes in 1000 ms give 8000.
        download = "download: " + std::to_string(uint64_t(block) * count / 1024 * 1000 / elapsed) + "KByte/sec, ";
    }
    if (mask & iftest_upload) {
        if (!iftest_run(*r, ift_upload, block, &count, &elapsed)) return "ERRORS ";
        upload = "upload: " + std::to_string(uint64_t(block) * count / 1024 * 1000 / elapsed) + "KByte/sec, ";
    }
    // WARP runs only with a stream depth from the trace set-up.
    std::string warp;
    const int depth = probe_device().stream_depth;
    if ((mask & iftest_warp) && depth > 0) {
        const uint32_t start = ticks_now();
        count = 0;
        bool failed = false;
        do {
            if (!iftest_warp_step(*r, depth)) {
                failed = true;
                break;
            }
            ++count;
            elapsed = ticks_now() - start;
        } while (elapsed < iftest_period_ms);
        // Each round counts depth blocks: 1000 rounds at depth 4 in 1000 ms give 4000 * 3968 /
        // 1024 = 15500 KByte/sec.
        warp = "warp " + std::to_string(depth) + ": " +
               (failed ? std::string("ERRORS ")
                       : std::to_string(uint64_t(count) * uint64_t(depth) * iftest_warp_block_bytes / 1024 * 1000 /
                                        std::max<uint32_t>(elapsed, 1)) +
                             "KByte/sec, ");
    }
    return download + upload + warp + latency;
}

int probe_link_reserve_stream_buffer(int n) {
    probe_device_link& p = probe_device();
    if (!p.open || !p.ethernet || probe_interface().no_warp) return 0;
    return probe_link_reserve_receive_buffer(p.eth, n);
}

int probe_link_stream_capacity(int n) {
    // A refused reservation stores 0, which also takes the warp part out of later probe_iftest
    // lines.
    probe_device().stream_depth = probe_link_reserve_stream_buffer(n);
    return probe_device().stream_depth;
}

void probe_link_stream_install(probe_stream_handler handler, void* context) {
    probe_device_link& p = probe_device();
    if (p.ethernet) probe_link_set_stream_handler(p.eth, handler, context);
}

// Off Ethernet the installation above does nothing and this returns 0, so a waiting loop must take
// 0 as its end.
int probe_link_stream_step() {
    probe_device_link& p = probe_device();
    return p.ethernet ? probe_link_stream_poll(p.eth) : 0;
}

}  // namespace ksx
