/*
 * Carries requests from the core to the host drivers and brings back their replies. A request is
 * built or copied in caller form in the shared request area, clamped and counted, then dispatched:
 * the driver index is dropped, the slot's function runs, and its answer lands in the shared reply
 * area. Both areas are reused by the next request, so a caller copies what it needs before sending
 * again. Remote mode swaps the host and file slots for functions that wrap a request once more and
 * pass it to the remote slot's driver. Start-up runs the slots in ascending order and closing goes
 * backwards over those that started.
 */
#include "core/driver.h"
#include "core/driver_shortcut.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "base/packet.h"
#include "core/host.h"
#include "core/recovery.h"
#include "core/services.h"

namespace ksx {
namespace {

driver_state g_driver;
driver_screen_shortcut g_driver_screen_shortcut;

// Host-services operations that belong to this process and stay local.
constexpr uint8_t host_local_ops[] = {
    drv_op_start, drv_op_close, drv_op_config,
    host_op_exit, host_op_exit_arm, host_op_exit_armed,  // this process ends
    host_op_args,                                        // its own arguments
    host_op_screen_poll, host_op_screen_poll_last,       // its screen side
    host_op_remote_reply, host_op_screen_packet, host_op_link_status,
    host_op_remote_reply_slot,                           // its peers
    host_op_selftest,
};

// Sends the request (driver form, of the slot `index`) to the remote host
// and puts its reply into `reply`. The request and reply areas may be
// used again by requests made while the exchange waits (a user-break
// poll), so both are copied.
void forward_to_remote(int index, const driver_request& req, driver_reply& reply) {
    // The length already counts the operation byte. For operation 12 without operands n is 1: the
    // packet takes 7 bytes, the outer length is 5 (forward operation, inner length word, index,
    // operation) and the inner length is 2.
    const size_t n = req.length();
    std::vector<uint8_t> packet(2 + 1 + 3 + n);
    // The NETASSIST request: u16 length, the forward operation, then the
    // caller form: u16 length, driver index, operation, operands.
    put_u16le(packet.data(), uint16_t(1 + 2 + 1 + n));
    packet[2] = remote_op_forward;
    put_u16le(packet.data() + 3, uint16_t(n + 1));
    packet[5] = uint8_t(index);
    if (n) std::memcpy(packet.data() + 6, req.bytes + 2, n);
    // As large as the caller's reply, so the copy back cannot cut the answer. The length starts at
    // 0, and the call leaves it there when no remote slot is set.
    std::vector<uint8_t> answer(2 + reply.capacity);
    driver_reply r{answer.data(), reply.capacity};
    r.set_length(0);
    driver_call_remote_slot(packet.data(), r);
    reply.set_data(r.data(), r.length());
}

void remote_host_driver(const driver_request& req, driver_reply& reply, uint32_t& state) {
    if (host_op_stays_local(req.op())) return g_driver.remote_local_host(req, reply, state);
    forward_to_remote(drv_host, req, reply);
}

// Start, close and configuration act on the local file driver with this slot's state word.
// Information requests and everything above go to the remote host and leave that word untouched.
void remote_file_driver(const driver_request& req, driver_reply& reply, uint32_t& state) {
    if (req.op() <= drv_op_config) return g_driver.remote_local_file(req, reply, state);
    forward_to_remote(drv_file, req, reply);
}

// The routine that takes a screen packet sent to the host driver at once,
// or null when the host and screen slots hold other drivers.
driver_packet_fn screen_shortcut_for(int index, const uint8_t* req) {
    // Expects the request already in driver form, so the operation is byte 2 and exists only from
    // length 1 up. Comparing both slots on each call means that a driver installed later turns the
    // shortcut off without further notice.
    const driver_screen_shortcut& s = g_driver_screen_shortcut;
    if (!s.packet || index != drv_host || get_u16le(req) < 1 || req[2] != host_op_screen_packet) return nullptr;
    if (g_driver.table[drv_host] != s.host || g_driver.table[drv_screen] != s.screen) return nullptr;
    return s.packet;
}

}  // namespace

void driver_screen_shortcut_set(const driver_screen_shortcut& s) { g_driver_screen_shortcut = s; }

bool host_op_stays_local(uint8_t op) {
    for (uint8_t o : host_local_ops)
        if (o == op) return true;
    return false;
}

// The first valid slot wins; later calls and slots outside the table change nothing. The local
// drivers must be saved before the table is overwritten, or the forwarding functions would end up
// calling themselves. A null slot is saved as the empty driver, so the forwarders can call it
// unchecked. The shortcut must already be set here: its host entry is switched along with the
// table, and a pair set later with the old host driver would no longer match.
void driver_remote_mode_setup(int remote_slot) {
    if (remote_slot < 0 || remote_slot >= driver_slots || g_driver.remote_slot >= 0) return;
    g_driver.remote_slot = remote_slot;
    g_driver.remote_local_host = g_driver.table[drv_host] ? g_driver.table[drv_host] : empty_driver;
    g_driver.remote_local_file = g_driver.table[drv_file] ? g_driver.table[drv_file] : empty_driver;
    g_driver.table[drv_host] = remote_host_driver;
    g_driver.table[drv_file] = remote_file_driver;
    // Screen packets still go straight to the screen driver.
    if (g_driver_screen_shortcut.host == g_driver.remote_local_host) g_driver_screen_shortcut.host = remote_host_driver;
}

bool driver_remote_mode() { return g_driver.remote_slot >= 0; }

// Goes straight to the driver function, without the shared areas, the request counter or the
// peers' mirror. The calling index names the remote slot during the call and is put back
// afterwards, because this usually runs inside another driver's call.
void driver_call_remote_slot(const uint8_t* request, driver_reply& reply) {
    reply.set_length(0);
    const int slot = g_driver.remote_slot;
    if (slot < 0 || !g_driver.table[slot]) return;
    const int prev = g_driver.calling;
    g_driver.calling = slot;
    g_driver.table[slot](driver_request{request}, reply, g_driver.state[slot]);
    g_driver.calling = prev;
}

// One function can serve several slots: the index to forward comes from the calling index that the
// dispatch has just set.
void driver_remote_slot_forward(const driver_request& req, driver_reply& reply, uint32_t&) {
    reply.set_length(0);
    if (req.op() <= drv_op_config) return;
    forward_to_remote(g_driver.calling, req, reply);
}

void driver_reply::set_data(const void* p, size_t n) {
    if (n > capacity) n = capacity;
    if (n) std::memcpy(data(), p, n);
    set_length(n);
}

// Cuts the text so that the terminating 0 still fits: with capacity 4, "hello" becomes "hel" plus
// 0, length 4. A null text gives a single 0 byte and length 1; with capacity 0 nothing is written
// and the length is clamped to 0.
void driver_reply::set_text(const char* s) {
    size_t n = s ? std::strlen(s) : 0;
    if (n + 1 > capacity) n = capacity ? capacity - 1 : 0;
    if (n) std::memcpy(data(), s, n);
    if (capacity) data()[n] = 0;
    set_length(n + 1);
}

void empty_driver(const driver_request&, driver_reply& reply, uint32_t&) { reply.set_length(0); }

driver_state& drivers() { return g_driver; }

// The two areas survive the reset, so their memory is not lost or allocated again. Slots from 10
// up become null, which ends the start loop there, and the shortcut lives outside the state record
// and is cleared separately.
void driver_table_reset() {
    uint8_t* req = g_driver.request_area;
    uint8_t* rep = g_driver.reply_area;
    g_driver = driver_state{};
    for (int i = 0; i <= drv_netlink; ++i) g_driver.table[i] = empty_driver;
    g_driver.request_area = req;
    g_driver.reply_area = rep;
    g_driver_screen_shortcut = driver_screen_shortcut{};
}

void driver_install(int slot, driver_fn fn) {
    if (slot >= 0 && slot < driver_slots) g_driver.table[slot] = fn;
}

void driver_areas_alloc() {
    if (!g_driver.request_area) g_driver.request_area = static_cast<uint8_t*>(std::calloc(1, driver_area_size));
    if (!g_driver.reply_area) g_driver.reply_area = static_cast<uint8_t*>(std::calloc(1, driver_area_size));
    if (!g_driver.request_area || !g_driver.reply_area) {
        host().warning_box("FATAL ERROR: out of memory");
        throw process_exit{2};
    }
}

// The packet is rewritten in place, so it must lie in writable memory and is no longer in caller
// form afterwards. The mirror therefore gets the request before the index is dropped. The reply
// buffer must hold a full driver packet.
void driver_dispatch(const uint8_t* caller_packet, uint8_t* reply) {
    services().peer.mirror_request(caller_packet);
    const uint16_t len = get_u16le(caller_packet);
    const int index = caller_packet[2];
    // Turn the caller form into the driver form: drop the index byte.
    uint8_t* req = const_cast<uint8_t*>(caller_packet);
    if (len >= 1) {
        // The ranges overlap, hence memmove. A packet of length 3 with index 4, operation 254 and
        // operand 7 becomes length 2 with operation 254 and operand 7.
        std::memmove(req + 2, req + 3, size_t(len) - 1);
        put_u16le(req, uint16_t(len - 1));
    } else {
        put_u16le(req, 0);
    }
    driver_reply r{reply, driver_packet_max - 2};
    r.set_length(0);
    if (const driver_packet_fn packet = screen_shortcut_for(index, req)) {
        // Drivers may send requests of their own, so the previous index is restored rather than
        // set to -1.
        const int prev = g_driver.calling;
        g_driver.calling = index;
        packet(driver_request{req}, r);
        g_driver.calling = prev;
        services().peer.mirror_reply(reply);
        return;
    }
    // A slot outside the table or without a driver is no error: the caller sees the empty reply
    // set above.
    driver_fn fn = (index >= 0 && index < driver_slots) ? g_driver.table[index] : nullptr;
    if (fn) {
        const int prev = g_driver.calling;
        g_driver.calling = index;
        fn(driver_request{req}, r, g_driver.state[index]);
        g_driver.calling = prev;
    }
    services().peer.mirror_reply(reply);
}

void driver_request_send(const uint8_t* caller_packet) {
    if (link_sampler_active(g_driver.sampler)) linkprof_sample(g_driver.sampler);
    driver_areas_alloc();
    uint8_t* area = g_driver.request_area + driver_area_offset;
    // Counts the length word too. An oversized packet is cut to the area, and the length word is
    // rewritten below to match what was copied.
    size_t n = size_t(get_u16le(caller_packet)) + 2;
    if (n > driver_packet_max) n = driver_packet_max;
    if (caller_packet != area) std::memmove(area, caller_packet, n);
    put_u16le(area, uint16_t(n - 2));
    ++g_driver.requests;
    g_driver.poll_pending = false;
    driver_dispatch(area, g_driver.reply_area + driver_area_offset);
}

uint8_t* driver_request_area() {
    driver_areas_alloc();
    return g_driver.request_area + driver_area_offset;
}

void driver_request_in_place() {
    // The packet is already in the request area: nothing to move in.
    if (link_sampler_active(g_driver.sampler)) linkprof_sample(g_driver.sampler);
    driver_areas_alloc();
    uint8_t* area = g_driver.request_area + driver_area_offset;
    if (size_t(get_u16le(area)) + 2 > driver_packet_max) put_u16le(area, uint16_t(driver_packet_max - 2));
    ++g_driver.requests;
    g_driver.poll_pending = false;
    driver_dispatch(area, g_driver.reply_area + driver_area_offset);
}

// Allocates on demand, and the area starts zeroed, so the reply length reads 0 before the first
// request.
const uint8_t* driver_reply_area() {
    driver_areas_alloc();
    return g_driver.reply_area + driver_area_offset;
}

uint16_t driver_reply_length() { return get_u16le(driver_reply_area()); }

// The capacity word is overwritten by the result, so it must be set again before each call. With
// capacity 10 and a reply of 25 bytes, the first 10 are copied, the word becomes 0xFFFF and -1 is
// returned.
int driver_reply_copy(uint8_t* buf) {
    const int cap = get_u16le(buf);
    const int len = driver_reply_length();
    const int n = len < cap ? len : cap;
    if (n > 0) std::memcpy(buf + 2, driver_reply_area() + 2, size_t(n));
    const int result = len > cap ? -1 : len;
    put_u16le(buf, uint16_t(result));
    return result;
}

uint16_t driver_call(int index, uint8_t op, const void* operands, size_t n) {
    packet_writer w(driver_request_area(), driver_packet_max);
    if (n > driver_packet_max - driver_header_size) n = driver_packet_max - driver_header_size;
    driver_packet_begin(w, uint8_t(index), op);
    w.bytes(operands, n);
    driver_packet_finish(w);
    driver_request_in_place();
    return driver_reply_length();
}

void startup_show(const char* text) {
    // Packet of 100 bytes for the screen driver's start-up display.
    uint8_t buf[100] = {};
    size_t n = text ? std::strlen(text) : 0;
    // At most 95 characters go into the zeroed buffer, so the 96 bytes sent always end in a 0.
    if (n > 95) n = 95;
    std::memcpy(buf, text, n);
    driver_call(drv_screen, screen_op_startup_text, buf, 96);
}

// The box comes from the host interface, not the screen driver, which has been closed by then. The
// exit is thrown, so the stack unwinds.
[[noreturn]] void fatal_report_exit(const char* text, int code) {
    drivers_close_all(0);
    host().warning_box(text);
    throw process_exit{code};
}

[[noreturn]] void startup_fatal(const char* text) {
    drivers_close_all(0);
    host().config_error_box(text);
    throw process_exit{2};
}

void drivers_start_all() {
    for (int i = 0; i < driver_slots && g_driver.table[i]; ++i) {
        // These texts go to the screen slot before its own start operation has run, so that driver
        // must accept them unstarted.
        if (i == 0) startup_show("Starting up host...");
        if (i == 2) startup_show("Starting up link...");
        const uint16_t n = driver_call(i, drv_op_start, nullptr, 0);
        if (n > 0) {
            const uint8_t* d = driver_reply_area() + 2;
            // The text is copied because closing the drivers sends requests that overwrite the
            // reply area. The length bound covers a reply without a terminating 0.
            std::string text(reinterpret_cast<const char*>(d), strnlen(reinterpret_cast<const char*>(d), n));
            startup_fatal(("FATAL ERROR from device-driver: " + text).c_str());
        }
        // Counted after success, so a driver that fails to start is not closed with the others.
        g_driver.started = i + 1;
    }
    services().peer.start();
    g_driver.input_driver_count = 0;
    for (int i = 0; i < g_driver.started; ++i) {
        const uint8_t one = 1;
        const uint16_t n = driver_call(i, drv_op_info, &one, 1);
        // A driver that gives no information gets 0xFF, which matches neither input type.
        g_driver.info_type[i] = n > 0 ? driver_reply_area()[2] : 0xFF;
        if (g_driver.info_type[i] == '!' || g_driver.info_type[i] == '1') g_driver.input_drivers[g_driver.input_driver_count++] = i;
    }
}

void drivers_close_all(uint8_t mode) {
    while (g_driver.started > 0) {
        // Lowered before the close request, so a nested call during a close goes on with the next
        // lower slot instead of closing the same one twice.
        const int i = --g_driver.started;
        if (g_driver.table[i]) driver_call(i, drv_op_close, &mode, 1);
    }
}

void startup_message_box(const char* text) {
    // Below 5 the screen driver in slot 4 has not started, and the host's own box is used.
    if (g_driver.started < 5) {
        host().warning_box(text);
        return;
    }
    size_t n = text ? std::strlen(text) : 0;
    driver_call(drv_screen, screen_op_startup_box, text, n + 1);
}

void startup_warning(const char* text) {
    startup_message_box(text);
    // The information driver tells whether the user cancelled.
    const uint8_t q = 2;
    // An empty answer, such as the empty driver gives, counts as not cancelled and the start goes
    // on.
    const uint16_t n = driver_call(drv_info, drv_op_query, &q, 1);
    if (n > 0 && driver_reply_area()[2] != 0) {
        drivers_close_all(0);
        host().warning_box("terminated by user");
        throw process_exit{1};
    }
}

// Stops at the first driver that reports input. Each query replaces the reply area, so an earlier
// reply must be copied before calling this.
int drivers_input_pending() {
    if (services().peer.reply_wait_active()) return 1;
    for (int k = 0; k < g_driver.input_driver_count; ++k) {
        const uint8_t zero = 0;
        if (driver_call(g_driver.input_drivers[k], drv_op_query, &zero, 1) > 0) return 1;
    }
    return 0;
}

}  // namespace ksx
