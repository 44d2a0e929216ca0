#include "link/probe_device_link.h"

#include "core/probe_interface.h"

namespace ksx {
namespace {

// The link, and the host's calls it keeps across resets.
struct probe_device_link_state {
    probe_device_link device;
    probe_socket_services io = probe_socket_services_default;
    probe_pipe_services pipes = probe_pipe_services_default;
};
probe_device_link_state g_probe_device_link;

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
}

}  // namespace

probe_device_link& probe_device() { return g_probe_device_link.device; }
void probe_device_reset() {
    g_probe_device_link.device = probe_device_link{};
    g_probe_device_link.device.eth.io = g_probe_device_link.io;
    g_probe_device_link.device.usb.io = g_probe_device_link.io;
    g_probe_device_link.device.usb.pipes = g_probe_device_link.pipes;
}
void probe_device_install(const probe_socket_services& io, const probe_pipe_services& pipes) {
    g_probe_device_link.io = io;
    g_probe_device_link.pipes = pipes;
    g_probe_device_link.device.eth.io = io;
    g_probe_device_link.device.usb.io = io;
    g_probe_device_link.device.usb.pipes = pipes;
}

bool probe_device_present() {
    if (!g_probe_device_link.device.open) return false;
    if (g_probe_device_link.device.usb_link) return !g_probe_device_link.device.usb.lost;
    return g_probe_device_link.device.ethernet && !g_probe_device_link.device.eth.lost;
}

long probe_device_exchange(uint8_t mode, uint16_t module_address, uint8_t function, uint8_t* buffer, uint32_t length,
                           uint32_t max_reply) {
    if (!probe_device_present()) return -1;
    if (g_probe_device_link.device.usb_link)
        return usb_link_exchange(g_probe_device_link.device.usb, mode, module_address, function, buffer, length, max_reply);
    return probe_link_exchange(g_probe_device_link.device.eth, mode, module_address, function, buffer, length, max_reply);
}

const probe_link_counters& probe_device_counters() {
    return g_probe_device_link.device.usb_link ? g_probe_device_link.device.usb.counters : g_probe_device_link.device.eth.counters;
}

void probe_link_driver(const driver_request& req, driver_reply& reply, uint32_t& state) {
    switch (req.op()) {
        case drv_op_start: {
            reply.set_length(0);
            const probe_interface_state& s = probe_interface();
            if (!s.ethernet && !s.usb) break;
            std::string error;
            if (s.usb) {
                g_probe_device_link.device.usb_link = true;
                settings_from_lines(g_probe_device_link.device.usb.settings, s);
                g_probe_device_link.device.usb.device_number = s.device_number;
                error = usb_link_open(g_probe_device_link.device.usb);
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
            if (g_probe_device_link.device.open && g_probe_device_link.device.usb_link) usb_link_close(g_probe_device_link.device.usb);
            else if (g_probe_device_link.device.open && g_probe_device_link.device.ethernet) probe_link_close(g_probe_device_link.device.eth);
            g_probe_device_link.device.open = false;
            break;
        default: probe_interface_driver(req, reply, state); break;
    }
}

}  // namespace ksx
