#include "link/probe_device_link.h"

#include "core/probe_interface.h"

namespace ksx {
namespace {

probe_device_link g_device;
probe_socket_services g_io = probe_socket_services_default;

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
}
void probe_device_install(const probe_socket_services& io) {
    g_io = io;
    g_device.eth.io = io;
}

bool probe_device_present() { return g_device.open && g_device.ethernet && !g_device.eth.lost; }

void probe_link_driver(const driver_request& req, driver_reply& reply, uint32_t& state) {
    switch (req.op()) {
        case drv_op_start: {
            reply.set_length(0);
            const probe_interface_state& s = probe_interface();
            if (!s.ethernet) break;
            g_device.ethernet = true;
            settings_from_lines(g_device.eth.settings, s);
            const std::string error = probe_link_open(g_device.eth);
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
            if (g_device.open && g_device.ethernet) probe_link_close(g_device.eth);
            g_device.open = false;
            break;
        default: probe_interface_driver(req, reply, state); break;
    }
}

}  // namespace ksx
