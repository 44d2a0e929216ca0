#include "debug/module_bus.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/bytes.h"
#include "core/input_queue.h"
#include "core/message.h"
#include "core/timing.h"
#include "debug/backend_select.h"
#include "debug/controller_boot.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/link_requests.h"
#include "debug/probe_dispatch.h"
#include "debug/probe_scan.h"
#include "link/probe_device_link.h"
#include "link/probe_wire.h"

namespace ksx {
namespace {

module_bus_state g_module_bus;

constexpr uint32_t firmware_piece_max = 16384;
constexpr const char* no_probe_key = "#bus_noprobe";
// A failed configuration-memory read reads as these bytes.
constexpr uint8_t config_unread = 0xDE;
// Option bytes of the controller-memory requests: the sub-code plus these.
constexpr uint8_t controller_read_base = 48, controller_write_base = 32;

// The request of one access: its code, option byte and module address.
struct bus_request_form {
    uint8_t code;
    uint8_t option;
    uint32_t module_address;
};

// The driver function that carries a family's requests over the probe
// link. A module's memory is the adapter's request to the module (13
// read, 14 write): the trace module's own requests (function 17) number
// their memory accesses the other way round, and the debugger's requests
// (function 2) are the target's.
uint8_t link_function_of(int family) {
    switch (family) {
        case mbf_probe_unit:
        case mbf_trace: return dfn_adapter;
        default: return dfn_controller;
    }
}

// Who answers the module bus: the emulated probe of KSX_DEBUG_PROBE, else
// the probe on the device link the QXI= section opened, else none.
enum class bus_route { none, local, link };
bus_route route() {
    if (g_module_bus.probe.link != plk_none) return bus_route::local;
    return probe_device_present() ? bus_route::link : bus_route::none;
}

bus_request_form form_of(int family, int sub, bool write) {
    switch (family) {
        case mbf_controller:
            return write ? bus_request_form{link_code_controller_write, uint8_t(sub + controller_write_base), epu_controller}
                         : bus_request_form{link_code_controller_read, uint8_t(sub + controller_read_base), epu_controller};
        case mbf_config:
            return {write ? link_code_cable_config_write : link_code_cable_config_read, 0, epu_controller};
        // The analyser memory: the module slot is the request's space
        // parameter, the option byte stays 0.
        case mbf_module: return {write ? link_code_analyser_write : link_code_module_write, 0, epu_controller};
        case mbf_probe_unit:
            return {write ? link_code_module_write : link_code_module_read, 0, epu_probe_unit + uint32_t(sub)};
        default: return {write ? link_code_module_write : link_code_module_read, 0, epu_trace_module};
    }
}

// The Dravonel probe's memory behind the configuration-memory addresses.
bool probe_memory_access(uint32_t offset, uint8_t* buffer, const uint8_t* data, uint32_t length) {
    const probe_memory_hooks& h = g_module_bus.probe_memory;
    if (h.present && !h.present(h.context)) {
        if (!data) std::memset(buffer, config_unread, length);
    } else if (data) {
        if (h.write) return h.write(h.context, offset, data, length);
    } else if (h.read) {
        return h.read(h.context, offset, buffer, length);
    } else {
        std::memset(buffer, config_unread, length);
    }
    msg_show_error("#drvm_noprobe");
    return false;
}

// The integrated logic probe's trace memory, when it is there and no probe
// module takes the trace-module accesses.
bool trace_memory_present() {
    const probe_memory_hooks& h = g_module_bus.trace_memory;
    return h.read && h.write && (!h.present || h.present(h.context));
}

// One piece of the analyser memory through the debugger's request path
// (the installed back-end carries it to the probe's debug module): false
// when it failed (the error is set and reported).
bool analyser_memory_piece(debugger_state& d, const bus_request_form& f, int space, uint32_t offset, uint8_t* buffer,
                           const uint8_t* data, uint32_t n, int width) {
    link_request& r = link_request_new(d, f.code);
    link_set_request_option(r, 0);
    link_set_param(r, 1, offset);
    link_set_param(r, 2, uint32_t(space));
    link_set_param(r, 3, n);
    link_set_param(r, 4, uint32_t(width));
    if (data) std::memcpy(link_data(r), data, n);
    const uint8_t result = link_request_send(
        d, r, request_length(uint32_t(link_field::data + (data ? n : 0)), uint32_t(link_field::data + n)),
        int(link_field::data));
    if (result != link_result_done) {
        emu_set_error_from_reply(d, result, &r);
        emu_error_report(d);
        return false;
    }
    if (!data) std::memcpy(buffer, link_data(r), n);
    return true;
}

// One access in pieces the request's data area holds; false (shown) when
// no probe is connected or the probe refused.
bool access(debugger_state* d, int family, int sub, uint32_t offset, uint8_t* buffer, const uint8_t* data,
            uint32_t length, int width) {
    if (family == mbf_config && offset >= probe_memory_base) return probe_memory_access(offset, buffer, data, length);
    emulated_probe* p = &g_module_bus.probe;
    const bus_route to = route();
    if (family == mbf_trace && to == bus_route::none && trace_memory_present()) {
        const probe_memory_hooks& h = g_module_bus.trace_memory;
        if (data ? h.write(h.context, offset, data, length) : h.read(h.context, offset, buffer, length)) return true;
        msg_show_error("#drvm_faterr");
        return false;
    }
    if (to == bus_route::none) {
        // Said once a main-loop pass: a command and the windows it makes
        // redraw do not repeat it.
        const message_state& m = msg_state();
        if (m.text != no_probe_key || !m.error_this_pass) msg_show_error(no_probe_key);
        return false;
    }
    const bool write = data != nullptr;
    const bus_request_form f = form_of(family, sub, write);
    if (family == mbf_module && to == bus_route::link) {
        if (!d) {
            msg_show_error(no_probe_key);
            return false;
        }
        for (uint32_t done = 0; done < length;) {
            const uint32_t n = std::min<uint32_t>(length - done, link_request_data_size);
            if (!analyser_memory_piece(*d, f, sub, offset + done, buffer ? buffer + done : nullptr,
                                       data ? data + done : nullptr, n, width))
                return false;
            done += n;
        }
        return true;
    }
    auto r = std::make_unique<link_request>();
    for (uint32_t done = 0; done < length;) {
        const uint32_t n = std::min<uint32_t>(length - done, link_request_data_size);
        std::memset(r->bytes, 0, link_request_header_size);
        link_set_request_code(*r, f.code);
        link_set_request_option(*r, f.option);
        link_set_param(*r, 1, offset + done);
        if (family == mbf_module) link_set_param(*r, 2, uint32_t(sub));
        link_set_param(*r, 3, n);
        link_set_param(*r, 4, uint32_t(width));
        if (write) std::memcpy(link_data(*r), data + done, n);
        const request_length_word rl =
            request_length(uint32_t(link_field::data + (write ? n : 0)), uint32_t(link_field::data + n));
        if (to == bus_route::local) {
            emulated_probe_request(p, *r, rl, f.module_address);
        } else if (probe_link_send(link_function_of(family), *r, rl, f.module_address) < 16) {
            // The link failed (shown): nothing was read.
            if (!write && family == mbf_config) std::memset(buffer + done, config_unread, length - done);
            return false;
        }
        if (link_result(*r) != link_result_done) {
            if (!write && family == mbf_config) std::memset(buffer + done, config_unread, length - done);
            msg_show_error(emu_error_lookup(link_result(*r)).key);
            return false;
        }
        if (!write) std::memcpy(buffer + done, link_data(*r), n);
        done += n;
    }
    return true;
}

// One piece (its offset word and bytes) to the probe on the device link:
// the probe's answer, -1 when the link failed.
int link_transfer(const uint8_t* piece, uint32_t length) {
    std::vector<uint8_t> buffer(std::max<size_t>(length, probe_control_size));
    std::memcpy(buffer.data(), piece, length);
    const long n = probe_device_exchange(pmm_control, probe_module_none, pcf_block_write, buffer.data(), length,
                                         uint32_t(probe_control_size));
    return n < 1 ? -1 : buffer[0];
}

// The firmware image in pieces over the probe's link.
int firmware_write(const uint8_t* image, uint32_t length) {
    if (length == 0) return 0;
    emulated_probe* p = &g_module_bus.probe;
    const bus_route to = route();
    if (to == bus_route::none) return 1;
    std::vector<uint8_t> piece(4 + firmware_piece_max);
    for (uint32_t at = 0; at < length;) {
        const uint32_t n = std::min(length - at, firmware_piece_max);
        const bool last = at + n == length;
        put_u32le(piece.data(), at | (last ? 0x80000000u : 0u));
        std::memcpy(piece.data() + 4, image + at, n);
        const int answer = to == bus_route::local ? emulated_probe_transfer(*p, probe_transfer_firmware, piece.data(), 4 + n)
                                                   : link_transfer(piece.data(), 4 + n);
        if (answer != 1) return 1;
        at += n;
    }
    return 0;
}

}  // namespace

module_bus_state& module_bus() { return g_module_bus; }
void module_bus_reset() { g_module_bus = module_bus_state{}; }

bool module_bus_read(void* context, int family, int sub, uint32_t offset, uint8_t* buffer, uint32_t length,
                     int width) {
    return access(static_cast<debugger_state*>(context), family, sub, offset, buffer, nullptr, length, width);
}

bool module_bus_write(void* context, int family, int sub, uint32_t offset, const uint8_t* data, uint32_t length,
                      int width) {
    return access(static_cast<debugger_state*>(context), family, sub, offset, nullptr, data, length, width);
}

probe_link_kind probe_connected_link() {
    switch (route()) {
        case bus_route::local: return g_module_bus.probe.link;
        case bus_route::link: return probe_device().usb_link ? plk_usb : plk_eth2;
        default: return plk_none;
    }
}

int probe_usb_firmware_write(const uint8_t* image, uint32_t length) {
    return probe_connected_link() == plk_usb ? firmware_write(image, length) : 1;
}

int probe_eth_firmware_write(const uint8_t* image, uint32_t length) {
    return probe_connected_link() == plk_eth2 ? firmware_write(image, length) : 1;
}

int probe_special_request(const uint8_t bytes[6]) {
    emulated_probe* p = &g_module_bus.probe;
    const bus_route to = route();
    if (to == bus_route::none) return 0;
    if (to == bus_route::link) {
        uint8_t buffer[probe_control_size] = {};
        std::memcpy(buffer, bytes, 6);
        const long n = probe_device_exchange(pmm_control, probe_module_none, pcf_diag_control, buffer, 6,
                                             uint32_t(sizeof buffer));
        return n < 1 ? 0 : buffer[0];
    }
    std::memcpy(p->special, bytes, 6);
    ++p->special_count;
    return link_result_done;
}

// --- the JTAG player's port on the debug cable --------------------------------------------

namespace {

// Sends one request 119 and takes its answer: false when it failed (the
// error is set and reported).
bool cable_request(debugger_state& d, link_request& r, uint32_t send, uint32_t accept) {
    const uint8_t result = link_request_send(d, r, request_length(send, accept), int(link_field::data));
    link_set_request_code(r, 0);
    if (result == link_result_done) return true;
    emu_set_error_from_reply(d, result, &r);
    emu_error_report(d);
    return false;
}

}  // namespace

bool cable_jtag_setup(debugger_state& d, bool open, const uint32_t words[3]) {
    link_request& r = link_request_new(d, link_code_jtag_shift_cable);
    link_set_request_option(r, open ? jso_open : jso_close);
    link_set_param(r, 1, uint32_t(jtag_port_cable));
    link_set_param(r, 3, 12);
    for (int i = 0; i < 3; ++i) put_u32le(link_data(r) + 4 * i, words[i]);
    return cable_request(d, r, uint32_t(link_field::data) + 12, uint32_t(link_field::data));
}

bool cable_jtag_shift(debugger_state& d, uint8_t* bytes, int count, bool read_back) {
    for (int at = 0; at < count;) {
        const uint32_t piece = uint32_t(std::min(count - at, int(cable_jtag_piece)));
        link_request& r = link_request_new(d, link_code_jtag_shift_cable);
        link_set_request_option(r, read_back ? jso_shift_read : jso_shift);
        link_set_param(r, 1, uint32_t(jtag_port_cable));
        link_set_param(r, 3, piece);
        std::memcpy(link_data(r), bytes + at, piece);
        const uint32_t send = uint32_t(link_field::data) + piece;
        if (!cable_request(d, r, send, read_back ? send : uint32_t(link_field::data))) return false;
        // The reply's cycle bytes carry their TDO.
        if (read_back) std::memcpy(bytes + at, link_data(r), piece);
        at += int(piece);
    }
    return true;
}

// --- the probe's other JTAG ports ----------------------------------------------------------

namespace {

// The loader's pause after its reset before a module's port is used.
constexpr int controller_port_settle_us = 2000;
// Every this many shifts the link is polled.
constexpr int jtag_shifts_per_poll = 16;

// A failed module request: its result set and reported.
bool module_port_failed(debugger_state& d, link_request& r, int sent) {
    const uint8_t result = sent < 16 ? link_result_not_served : link_result(r);
    if (result == link_result_done) return false;
    emu_set_error_from_reply(d, result, &r);
    emu_error_report(d);
    return true;
}

}  // namespace

bool probe_jtag_setup(debugger_state& d, bool open, int32_t selector) {
    if (!probe_device_present()) return false;
    if (selector == jtag_port_trace_module) {
        ui_set_busy();
        return true;
    }
    if (selector == jtag_port_preprocessor) {
        if (d.scan.trace_module == module_none) return false;
        if (open) progress_show_and_poll(-2, "Reconfiguring analyzer preprocessor...");
        else progress_show(0, nullptr);
        return true;
    }
    // A module's port behind the controller.
    if (!controller_found(d) || selector < 0) return false;
    if (!open) {
        controller_boot(d, 0);
        return true;
    }
    if (controller_memory_write(d, 0, loader_cmd_reset, nullptr, 0) != link_result_done) return false;
    delay_us(controller_port_settle_us);
    const uint8_t zero = 0;
    return controller_memory_write(d, 0, uint8_t(controller_write_base + selector), &zero, 1) == link_result_done;
}

bool probe_jtag_shift(debugger_state& d, int32_t selector, uint32_t value, uint8_t* bytes, int count,
                      bool read_back) {
    if (!probe_device_present()) return false;
    if (selector >= 0 && !controller_found(d)) return false;
    // The preprocessor is there only behind a trace module.
    if (selector == jtag_port_preprocessor && d.scan.trace_module == module_none) return false;
    for (int at = 0; at < count;) {
        if (++g_module_bus.jtag_shifts % jtag_shifts_per_poll == 0) link_poll_throttled();
        const uint32_t piece = uint32_t(std::min(count - at, int(cable_jtag_piece)));
        const uint32_t send = uint32_t(link_field::data) + piece;
        const request_length_word rl = request_length(send, read_back ? send : uint32_t(link_field::data));
        link_request* r = nullptr;
        if (selector == jtag_port_trace_module) {
            // Through the debugger's request path, as the cable's port.
            r = &link_request_new(d, link_code_onchip_debug);
            link_set_request_option(*r, read_back ? jmo_shift_read : jmo_shift);
            link_set_param(*r, 1, uint32_t(selector));
            link_set_param(*r, 3, piece);
            std::memcpy(link_data(*r), bytes + at, piece);
            const uint8_t result = link_request_send(d, *r, rl, int(link_field::data));
            link_set_request_code(*r, 0);
            if (result != link_result_done) {
                emu_set_error_from_reply(d, result, r);
                emu_error_report(d);
                return false;
            }
        } else {
            auto owned = std::make_unique<link_request>();
            r = owned.get();
            std::memset(r->bytes, 0, link_request_header_size);
            link_set_request_code(*r, read_back ? link_code_jtag_shift_module_2 : link_code_jtag_shift_module);
            link_set_param(*r, 1, uint32_t(selector));
            link_set_param(*r, 2, value);
            link_set_param(*r, 3, piece);
            std::memcpy(link_data(*r), bytes + at, piece);
            // The preprocessor sits behind the trace module; the other
            // ports behind the controller.
            const int sent = selector == jtag_port_preprocessor
                                 ? probe_link_send(dfn_trace, *r, rl, d.scan.trace_module)
                                 : zembal_request_controller(&d, *r, rl, 0);
            if (module_port_failed(d, *r, sent)) return false;
            if (read_back) std::memcpy(bytes + at, link_data(*r), piece);
            at += int(piece);
            continue;
        }
        if (read_back) std::memcpy(bytes + at, link_data(*r), piece);
        at += int(piece);
    }
    return true;
}

// --- the DIAG value read -----------------------------------------------------------------

uint32_t diag_value_read(debugger_state& d, const uint32_t words[4]) {
    // Only a probe controller answers it.
    if (!controller_found(d)) return 0;
    auto r = std::make_unique<link_request>();
    link_set_request_code(*r, link_code_state_poll);
    link_set_request_option(*r, diag_value_option);
    for (int i = 0; i < 4; ++i) link_set_param(*r, i + 1, words[i]);
    link_set_result(*r, link_result_pending);
    controller_handler(&d, *r, request_length(32, uint32_t(link_field::data) + 8), 0);
    if (link_result(*r) != link_result_done) {
        emu_set_error_from_reply(d, link_result(*r), r.get());
        emu_error_report(d);
        return 0;
    }
    g_module_bus.diag_words[0] = link_u32(*r, link_field::data);
    g_module_bus.diag_words[1] = link_u32(*r, link_field::data + 4);
    return g_module_bus.diag_words[0];
}

}  // namespace ksx
