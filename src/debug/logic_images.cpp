#include "debug/logic_images.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "debug/backend_select.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/emulated_probe.h"
#include "debug/link_requests.h"
#include "debug/probe_dispatch.h"
#include "files/file_layer.h"
#include "link/probe_device_link.h"

namespace ksx {

// --- the built-in images ----------------------------------------------------------------------

namespace {

// The images of this system's probes are generated: a role text and a
// fixed pseudo-random fill, each role its own bytes.
struct builtin_role {
    int image_class;
    int probe_kind;
    uint32_t length;
};
constexpr builtin_role builtin_roles[] = {
    {0, 0, 5120}, {0, 1, 7889}, {0, 2, 59215}, {2, 0, 5120}, {2, 1, 7889}, {2, 2, 1},
    {3, 0, 5120}, {3, 1, 7889}, {3, 2, 1},     {-1, 0, 5120}, {-1, 1, 7889}, {-1, 2, 1},
};

const std::vector<uint8_t>& builtin_bytes(size_t role) {
    static std::vector<uint8_t> images[std::size(builtin_roles)];
    std::vector<uint8_t>& v = images[role];
    if (v.empty()) {
        const builtin_role& r = builtin_roles[role];
        v.resize(r.length);
        uint32_t seed = 0x4B53584Cu ^ (uint32_t(r.image_class + 1) << 8) ^ uint32_t(r.probe_kind);
        for (uint8_t& b : v) {
            seed = seed * 1103515245u + 12345u;
            b = uint8_t(seed >> 16);
        }
        const std::string tag = "KSX logic " + std::to_string(r.image_class) + "/" + std::to_string(r.probe_kind);
        std::memcpy(v.data(), tag.data(), std::min(tag.size(), v.size()));
    }
    return v;
}

struct logic_state {
    logic_image_ref remembered;
    const uint8_t* loaded = nullptr;
    // The image of the last PLOAD stays here until the next one, so that a
    // new image never has the address of one sent before.
    std::vector<uint8_t> user_image;
};
logic_state g_logic_images;

bool debug_cable(const debugger_state& d) { return (d.backend.flags & bf_module) != 0; }

bool probe_reached(const debugger_state& d) { return (d.backend.flags & (bf_module | bf_any_controller)) != 0; }

// Request 12 with a piece of the image at its offset (length 0: the end).
uint8_t piece_send(debugger_state& d, uint32_t offset, const uint8_t* bytes, uint32_t length) {
    link_request& r = link_request_new(d, link_code_monitor_status);
    link_set_param(r, 1, offset);
    link_set_param(r, 3, length);
    if (length) std::memcpy(link_data(r), bytes, length);
    return link_request_send(d, r, request_length(uint32_t(link_field::data) + length, 16), 16);
}

// The pieces of an image to `send`; a piece the probe refused is reported
// and the rest still goes, unless the link itself is gone.
template <typename Send>
void pieces_send(debugger_state& d, const uint8_t* image, uint32_t length, Send send) {
    uint32_t done = 0;
    while (true) {
        const uint32_t n = std::min(logic_piece_max, length - done);
        const uint8_t result = send(done, n ? image + done : nullptr, n);
        if (result != link_result_done) {
            emu_set_error(d, result);
            emu_error_show(d);
            if (probe_reached(d) && !probe_device_present()) return;
        }
        if (n == 0) return;
        done += n;
    }
}

// A reload that finds no image for its class.
constexpr int logic_error_no_image = 135;

// The file of PLOAD or ALOAD read whole and converted; false while the
// command is only parsed.
bool read_hex_file(hex_image& image) {
    std::string name;
    args_file_name(name, file_kind_plain);
    if (args_end() == exec_preview) return false;
    const std::vector<uint8_t> text = file_read_whole(name, FILE_READ | FILE_AUTOCLOSE | FILE_ABORT_MASK);
    switch (hex_image_read(text.data(), text.size(), image)) {
        case hex_image_result::ok: break;
        case hex_image_result::illegal: raise_message("!!illegal file");
        case hex_image_result::illegal_field: raise_message("illegal file");
    }
    for (int i = 0; i < image.checksum_errors; ++i) msg_show_warning("!!wrong checksum");
    image.bytes.resize(image.end);
    return true;
}

}  // namespace

logic_image_ref logic_builtin_image(int image_class, int probe_kind) {
    for (size_t i = 0; i < std::size(builtin_roles); ++i)
        if (builtin_roles[i].image_class == image_class && builtin_roles[i].probe_kind == probe_kind) {
            const std::vector<uint8_t>& v = builtin_bytes(i);
            return {v.data(), uint32_t(v.size())};
        }
    return {};
}

void probe_logic_reset() { g_logic_images = logic_state{}; }

logic_image_ref probe_image_remembered() { return g_logic_images.remembered; }

void probe_image_forget(debugger_state& d) {
    g_logic_images.loaded = nullptr;
    d.logic_image_loaded = false;
}

void probe_image_load(debugger_state& d, const uint8_t* image, uint32_t length) {
    if (d.logic_image_loaded && image == g_logic_images.loaded) return;
    probe_image_forget(d);
    if (length >= 2)
        pieces_send(d, image, length,
                    [&](uint32_t offset, const uint8_t* bytes, uint32_t n) { return piece_send(d, offset, bytes, n); });
    g_logic_images.loaded = image;
    d.logic_image_loaded = true;
}

void probe_image_reload(debugger_state& d) {
    // A probe whose link is gone takes nothing.
    if (!debug_cable(d) || g_logic_images.remembered.length == 0 || !probe_device_present()) return;
    if (g_logic_images.remembered.length == 1) {
        emu_set_error(d, logic_error_no_image);
        emu_error_show(d);
        emu_raise_error(d, logic_error_no_image);
    }
    probe_image_load(d, g_logic_images.remembered.bytes, g_logic_images.remembered.length);
}

void probe_image_preselect(debugger_state& d) {
    if (g_logic_images.remembered.length == 0) return;
    g_logic_images.remembered = logic_builtin_image(0, d.system.probe_kind);
}

void probe_image_choose_by_class(debugger_state& d) {
    const int image_class = d.cpu.image_class;
    if (image_class == 1) g_logic_images.remembered = {};
    else if (image_class == 2 || image_class == 3) g_logic_images.remembered = logic_builtin_image(image_class, d.system.probe_kind);
}

void probe_logic_image_load(debugger_state& d) {
    if (!debug_cable(d) || d.backend.core_number != 0) return;
    const logic_image_ref boot = logic_builtin_image(-1, d.system.probe_kind);
    if (boot.length <= 1) return;
    g_logic_images.remembered = boot;
    probe_image_load(d, boot.bytes, boot.length);
}

void cmd_pload(const cmd_call& call) {
    hex_image image;
    if (!read_hex_file(image)) return;
    debugger_state& d = debugger_for_call(call);
    if (!probe_reached(d)) raise_message("#emu_noprobe_image");
    g_logic_images.remembered = {};
    probe_image_forget(d);
    g_logic_images.user_image = std::move(image.bytes);
    // An empty image still gets its own address, never one sent before.
    if (g_logic_images.user_image.empty()) g_logic_images.user_image.reserve(1);
    probe_image_load(d, g_logic_images.user_image.data(), image.end);
}

void cmd_aload(const cmd_call& call) {
    hex_image image;
    if (!read_hex_file(image)) return;
    debugger_state& d = debugger_for_call(call);
    if (!probe_device_present()) raise_message("#emu_noprobe_image");
    // The trace module's loader takes the same pieces as the probe's.
    auto r = std::make_unique<link_request>();
    pieces_send(d, image.bytes.data(), image.end, [&](uint32_t offset, const uint8_t* bytes, uint32_t n) {
        std::memset(r->bytes, 0, link_field::data);
        link_set_request_code(*r, link_code_monitor_status);
        link_set_param(*r, 1, offset);
        link_set_param(*r, 3, n);
        if (n) std::memcpy(link_data(*r), bytes, n);
        if (probe_link_send(dfn_trace, *r, request_length(uint32_t(link_field::data) + n, 16), epu_trace_module) < 16)
            return link_result_not_served;
        return link_result(*r);
    });
}

}  // namespace ksx
