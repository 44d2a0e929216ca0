#include "link/probe_device_link.h"

#include "core/probe_interface.h"

namespace ksx {
namespace {

probe_device_link g_device;
probe_socket_services g_io = probe_socket_services_default;
probe_pipe_services g_pipes = probe_pipe_services_default;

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

probe_device_link& probe_device() { return g_device; }
void probe_device_reset() {
    g_device = probe_device_link{};
    g_device.eth.io = g_io;
    g_device.usb.io = g_io;
    g_device.usb.pipes = g_pipes;
}
void probe_device_install(const probe_socket_services& io, const probe_pipe_services& pipes) {
    g_io = io;
    g_pipes = pipes;
    g_device.eth.io = io;
    g_device.usb.io = io;
    g_device.usb.pipes = pipes;
}

bool probe_device_present() {
    if (!g_device.open) return false;
    if (g_device.usb_link) return !g_device.usb.lost;
    return g_device.ethernet && !g_device.eth.lost;
}

long probe_device_exchange(uint8_t mode, uint16_t module_address, uint8_t function, uint8_t* buffer, uint32_t length,
                           uint32_t max_reply) {
    if (!probe_device_present()) return -1;
    if (g_device.usb_link)
        return usb_link_exchange(g_device.usb, mode, module_address, function, buffer, length, max_reply);
    return probe_link_exchange(g_device.eth, mode, module_address, function, buffer, length, max_reply);
}

const probe_link_counters& probe_device_counters() {
    return g_device.usb_link ? g_device.usb.counters : g_device.eth.counters;
}

void probe_link_driver(const driver_request& req, driver_reply& reply, uint32_t& state) {
    switch (req.op()) {
        case drv_op_start: {
            reply.set_length(0);
            const probe_interface_state& s = probe_interface();
            if (!s.ethernet && !s.usb) break;
            std::string error;
            if (s.usb) {
                g_device.usb_link = true;
                settings_from_lines(g_device.usb.settings, s);
                g_device.usb.device_number = s.device_number;
                error = usb_link_open(g_device.usb);
            } else {
                g_device.ethernet = true;
                settings_from_lines(g_device.eth.settings, s);
                error = probe_link_open(g_device.eth);
            }
            if (!error.empty()) {
                g_device.start_error = error;
                reply.set_text(error.c_str());
                break;
            }
            g_device.open = true;
            break;
        }
        case drv_op_close:
            reply.set_length(0);
            if (g_device.open && g_device.usb_link) usb_link_close(g_device.usb);
            else if (g_device.open && g_device.ethernet) probe_link_close(g_device.eth);
            g_device.open = false;
            break;
        default: probe_interface_driver(req, reply, state); break;
    }
}

}  // namespace ksx
