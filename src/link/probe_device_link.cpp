/*
 * Keeps the single link to the probe and hides from callers whether it runs over USB or Ethernet.
 * The start request in probe_link_driver picks the transport from the probe interface settings and
 * opens it; exchanges and counters then go to that transport until the close request. All
 * functions work on one global record, whose host services outlive a reset. Over USB, named
 * mutexes order the instances that use the same probe, and when the probe is shared, the lock and
 * unlock functions take and give back the base mutex.
 */
#include "link/probe_device_link.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "core/probe_interface.h"

namespace ksx {
namespace {

// The link, and the host's calls it keeps across resets.
struct probe_device_link_state {
    // probe_device_reset replaces this member alone; the service tables below stay and are copied
    // into the new one.
    probe_device_link device;
    probe_socket_services io = probe_socket_services_default;
    probe_pipe_services pipes = probe_pipe_services_default;
    probe_mutex_services mutexes = probe_mutex_services_default;
};
probe_device_link_state g_probe_device_link;

// Serves both transports. Port 0 is replaced by the default port; the other fields are copied as
// they stand, a zero host_port included.
void settings_from_lines(probe_eth_settings& e, const probe_interface_state& s) {
    e.node = s.node;
    e.pool = s.pool;
    e.port = s.port ? s.port : probe_default_port;
    e.host_port = s.host_port;
    e.packet_length = s.packet_length;
    e.delay_ms = s.delay_ms;
    e.block_size = s.block_size;
    e.use_mask = s.use_mask;
    e.core = s.core;
    e.auto_abort = s.auto_abort;
    e.auto_retry = s.auto_retry;
    e.broadcast = s.broadcast;
    e.has_ether_address = s.has_ether_address;
    std::copy(std::begin(s.ether_address), std::end(s.ether_address), e.ether_address);
}

void close_mutexes() {
    probe_device_link& d = g_probe_device_link.device;
    // A negative handle means not open. Storing -1 afterwards makes a second call harmless and
    // lets this clean up after take_base_mutex stopped halfway.
    for (int* m : {&d.instance_mutex, &d.base_mutex}) {
        if (*m < 0) continue;
        g_probe_device_link.mutexes.release(*m);
        g_probe_device_link.mutexes.close(*m);
        *m = -1;
    }
    // With shared cleared, probe_device_lock succeeds at once and probe_device_unlock does
    // nothing.
    d.lock_held = false;
    d.shared = false;
}

// The probe's base mutex, held for the link's open (the instances on the
// probe open it one after another); with USE= or CORE= it is the probe
// interface lock, and each instance takes the next free instance number.
// "" or the failure text.
std::string take_base_mutex(const probe_interface_state& s) {
    probe_device_link& d = g_probe_device_link.device;
    const probe_mutex_services& m = g_probe_device_link.mutexes;
    char name[80];
    bool existed = false;
    std::snprintf(name, sizeof name, "kestrel-icd-qxi-%u-%u-mutex", s.address, s.device_number);
    d.base_mutex = m.open(name, &existed);
    if (d.base_mutex < 0) return "CANNOT ACCESS MUTEX";
    // Kept because probe_device_lock and the close request wait with the same limit.
    d.lock_timeout_ms = s.mutex_timeout_ms;
    // A mask with all bits set together with core 0 means sole use; core 2, or a mask of 0x1,
    // turns sharing on.
    d.shared = s.use_mask != 0xFFFFFFFFu || s.core != 0;
    d.instance = 0;
    // A USB probe refuses a second single-use instance itself (its own
    // mutex); other adapters would fail here.
    if (d.shared) {
        // Runs only if the base mutex already existed; its creator stays instance 0 and has no
        // instance mutex. Otherwise names are tried upward until one is newly created: if 1
        // exists, its handle is closed, and if 2 is new, the loop ends with instance 2 and keeps
        // that handle, which marks the number as taken.
        for (uint32_t instance = 1; existed; ++instance) {
            if (d.instance_mutex >= 0) m.close(d.instance_mutex);
            std::snprintf(name, sizeof name, "kestrel-icd-qxi-%u-%u-%u-mutex", s.address, s.device_number, instance);
            d.instance_mutex = m.open(name, &existed);
            if (d.instance_mutex < 0) return "CANNOT ACCESS MUTEX";
            d.instance = instance;
        }
    }
    // On success the base mutex is held on return and the caller has to release it. On failure the
    // opened handles stay in the device record for close_mutexes.
    if (m.wait(d.base_mutex, int(d.lock_timeout_ms)) != 1) return "ZEMBAL not released.";
    return "";
}

}  // namespace

probe_device_link& probe_device() { return g_probe_device_link.device; }
// A fresh record does not know the installed host services, so they are put back into both
// transports; Ethernet needs just the socket calls.
void probe_device_reset() {
    g_probe_device_link.device = probe_device_link{};
    g_probe_device_link.device.eth.io = g_probe_device_link.io;
    g_probe_device_link.device.usb.io = g_probe_device_link.io;
    g_probe_device_link.device.usb.pipes = g_probe_device_link.pipes;
    g_probe_device_link.device.usb.mutexes = g_probe_device_link.mutexes;
}
// Writes the kept copies and the live device alike, so the services apply at once and also after a
// reset.
void probe_device_install(const probe_socket_services& io, const probe_pipe_services& pipes,
                          const probe_mutex_services& mutexes) {
    g_probe_device_link.io = io;
    g_probe_device_link.pipes = pipes;
    g_probe_device_link.mutexes = mutexes;
    g_probe_device_link.device.eth.io = io;
    g_probe_device_link.device.usb.io = io;
    g_probe_device_link.device.usb.pipes = pipes;
    g_probe_device_link.device.usb.mutexes = mutexes;
}

// Does not nest: a second call while the lock is held returns true without waiting, and the first
// unlock then releases it. False means the wait did not get the mutex in time or failed.
bool probe_device_lock() {
    probe_device_link& d = g_probe_device_link.device;
    if (!d.shared || d.lock_held) return true;
    if (g_probe_device_link.mutexes.wait(d.base_mutex, int(d.lock_timeout_ms)) != 1) return false;
    d.lock_held = true;
    return true;
}

void probe_device_unlock() {
    probe_device_link& d = g_probe_device_link.device;
    if (!d.shared || !d.lock_held) return;
    g_probe_device_link.mutexes.release(d.base_mutex);
    d.lock_held = false;
}

void probe_device_diag(const char* text) {
    if (g_probe_device_link.device.diag) g_probe_device_link.io.diag_write(text);
}

// A link that opened but was lost since counts as absent, although open stays set so that the
// close request still tears it down.
bool probe_device_present() {
    if (!g_probe_device_link.device.open) return false;
    if (g_probe_device_link.device.usb_link) return !g_probe_device_link.device.usb.lost;
    return g_probe_device_link.device.ethernet && !g_probe_device_link.device.eth.lost;
}

long probe_device_exchange(uint8_t mode, uint16_t module_address, uint8_t function, uint8_t* buffer, uint32_t length,
                           uint32_t max_reply) {
    // Without a usable link the answer is -1 and the buffer is left untouched.
    if (!probe_device_present()) return -1;
    if (g_probe_device_link.device.usb_link)
        return usb_link_exchange(g_probe_device_link.device.usb, mode, module_address, function, buffer, length, max_reply);
    return probe_link_exchange(g_probe_device_link.device.eth, mode, module_address, function, buffer, length, max_reply);
}

// Before a start request has chosen USB, these are the Ethernet link's counters.
const probe_link_counters& probe_device_counters() {
    return g_probe_device_link.device.usb_link ? g_probe_device_link.device.usb.counters : g_probe_device_link.device.eth.counters;
}

// Start and close are handled here and other requests go to probe_interface_driver. An empty reply
// means that no failure is reported; a text is the failure.
void probe_link_driver(const driver_request& req, driver_reply& reply, uint32_t& state) {
    switch (req.op()) {
        case drv_op_start: {
            reply.set_length(0);
            const probe_interface_state& s = probe_interface();
            // With neither transport configured, start ends without an error and the device stays
            // not present. If both are set, USB wins.
            if (!s.ethernet && !s.usb) break;
            if (s.diag) g_probe_device_link.device.diag = g_probe_device_link.io.diag_open();
            std::string error;
            if (s.usb) {
                g_probe_device_link.device.usb_link = true;
                settings_from_lines(g_probe_device_link.device.usb.settings, s);
                g_probe_device_link.device.usb.device_number = s.device_number;
                error = take_base_mutex(s);
                if (error.empty()) {
                    // The instance number has to be in place before the link opens, and
                    // take_base_mutex has just determined it.
                    g_probe_device_link.device.usb.instance = g_probe_device_link.device.instance;
                    error = usb_link_open(g_probe_device_link.device.usb);
                    // Held only while opening, so that the next instance can open the probe; later
                    // use goes through probe_device_lock.
                    g_probe_device_link.mutexes.release(g_probe_device_link.device.base_mutex);
                }
                if (!error.empty()) close_mutexes();
            } else {
                g_probe_device_link.device.ethernet = true;
                settings_from_lines(g_probe_device_link.device.eth.settings, s);
                error = probe_link_open(g_probe_device_link.device.eth);
            }
            if (!error.empty()) {
                g_probe_device_link.device.start_error = error;
                reply.set_text(error.c_str());
                break;
            }
            g_probe_device_link.device.open = true;
            break;
        }
        case drv_op_close:
            reply.set_length(0);
            if (g_probe_device_link.device.open && g_probe_device_link.device.usb_link) {
                // The other instances' requests end before the link does.
                probe_device_link& d = g_probe_device_link.device;
                // The lock_held test comes first so that a mutex this instance already holds is
                // not waited for again. A failed wait is reported, but the link is closed
                // regardless.
                const bool held = d.lock_held ||
                                  g_probe_device_link.mutexes.wait(d.base_mutex, int(d.lock_timeout_ms)) == 1;
                if (!held) reply.set_text("ZEMBAL not released.");
                usb_link_close(d.usb);
                close_mutexes();
            } else if (g_probe_device_link.device.open && g_probe_device_link.device.ethernet) probe_link_close(g_probe_device_link.device.eth);
            g_probe_device_link.device.open = false;
            // Outside the open check, because a start that failed may still have opened the
            // diagnostic output.
            if (g_probe_device_link.device.diag) g_probe_device_link.io.diag_close();
            g_probe_device_link.device.diag = false;
            break;
        default: probe_interface_driver(req, reply, state); break;
    }
}

}  // namespace ksx
