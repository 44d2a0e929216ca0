/*
 * Answers probe requests from byte arrays in memory, so the debugger can work without hardware.
 * emulated_probe_configure parses a text that picks the link and optional faults, then sizes the
 * stores; it must succeed before requests are served, as offsets are reduced modulo the store
 * size. emulated_probe_request maps each request to a store and copies bytes in or out, with
 * optional trace-unit hooks in between. emulated_probe_transfer separately assembles a firmware
 * image from consecutive pieces. All state lives in the emulated_probe passed in.
 */
#include "debug/emulated_probe.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/bytes.h"

namespace ksx {
namespace {

// Option bytes of the controller-memory requests: the sub-code (1-3) plus
// these.
constexpr uint8_t controller_read_base = 48, controller_write_base = 32;

// The store names of a planted fault, by store index.
struct store_name {
    const char* name;
    int store;
};
// The offsets must match the numbers emulated_probe_store_of computes: "FM" is the store of
// controller sub-code 2, and "FD" to "FB" are analyser slots 0 to 3.
constexpr store_name store_names[] = {
    {"FI", eps_controller_1},     {"FM", eps_controller_1 + 1}, {"FC", eps_controller_1 + 2},
    {"EE", eps_config},           {"PB", eps_probe_unit_0},     {"PA", eps_probe_unit_0 + 1},
    {"PS", eps_probe_unit_0 + 2}, {"SX", eps_probe_unit_0 + 3}, {"FD", eps_module_0},
    {"FR", eps_module_0 + 1},     {"FT", eps_module_0 + 2},     {"FB", eps_module_0 + 3},
    {"TR", eps_trace},
};

uint32_t store_size(int store) { return store == eps_config ? emulated_config_size : emulated_store_size; }

// The analyser memory's module slot: the request's space parameter.
uint32_t analyser_slot(const link_request& r) { return link_param(r, 2); }

// The request code alone does not give the direction, so the module address is needed too. Codes
// not listed count as writes, which is harmless for unserved ones because the store check rejects
// them first.
bool is_read(const link_request& r, uint32_t module_address) {
    switch (link_request_code(r)) {
        case link_code_controller_read:
        case link_code_cable_config_read:
        case link_code_module_read: return true;
        case link_code_module_write: return module_address == epu_controller;  // a module-slot read
        default: return false;
    }
}

// "stuck=FD:0x10:0x08" into the fault.
bool parse_stuck(emulated_probe& p, const std::string& text) {
    const size_t c1 = text.find(':'), c2 = text.find(':', c1 == std::string::npos ? c1 : c1 + 1);
    if (c1 == std::string::npos || c2 == std::string::npos) return false;
    const std::string name = text.substr(0, c1);
    for (const store_name& s : store_names) {
        if (name != s.name) continue;
        p.stuck.store = s.store;
        // Base 0 lets the text use decimal, 0x or octal numbers. "FD:0x10:0x08" gives offset 16
        // and mask 8.
        p.stuck.offset = uint32_t(std::strtoul(text.substr(c1 + 1, c2 - c1 - 1).c_str(), nullptr, 0));
        p.stuck.mask = uint8_t(std::strtoul(text.substr(c2 + 1).c_str(), nullptr, 0));
        return true;
    }
    return false;
}

}  // namespace

// Accepts text such as "usb,stuck=FD:0x10:0x08,drop=3". The first item must name the link or the
// call fails; later items that are unknown or malformed are skipped without an error.
bool emulated_probe_configure(emulated_probe& p, const char* text) {
    // The trace unit's hooks are attached from outside and must survive the reset; everything
    // else, including firmware and the piece counter, returns to its defaults.
    const emulated_trace_unit unit = p.trace_unit;
    p = emulated_probe{};
    p.trace_unit = unit;
    if (!text || !*text) return false;
    std::string all = text;
    size_t from = 0;
    bool first = true;
    for (;;) {
        const size_t comma = all.find(',', from);
        const std::string item = all.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (first) {
            if (item == "usb") p.link = plk_usb;
            else if (item == "eth") p.link = plk_eth2;
            else return false;
            first = false;
        } else if (item.rfind("stuck=", 0) == 0) {
            parse_stuck(p, item.substr(6));
        } else if (item.rfind("drop=", 0) == 0) {
            // Text that is not a number gives 0 and negatives are raised to 0, which switches the
            // drop off.
            p.drop_at_piece = std::max(0, std::atoi(item.c_str() + 5));
        }
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    for (int i = 0; i < eps_count; ++i) p.stores[i].assign(store_size(i), 0);
    return true;
}

// Returns -1 for a request that no store serves. Controller options carry sub-codes 1 to 3 above a
// base, so read option 50 gives eps_controller_1 + 1, while 48 and 52 are refused.
int emulated_probe_store_of(const link_request& r, uint32_t module_address) {
    const uint8_t option = link_request_option(r);
    switch (link_request_code(r)) {
        case link_code_controller_read:
            return option > controller_read_base && option <= controller_read_base + 3
                       ? eps_controller_1 + option - controller_read_base - 1
                       : -1;
        case link_code_controller_write:
            return option > controller_write_base && option <= controller_write_base + 3
                       ? eps_controller_1 + option - controller_write_base - 1
                       : -1;
        case link_code_cable_config_read:
        case link_code_cable_config_write: return eps_config;
        case link_code_module_read:
        case link_code_module_write:
            if (module_address == epu_controller)
                return link_request_code(r) == link_code_module_write && analyser_slot(r) < 4
                           ? eps_module_0 + int(analyser_slot(r))
                           : -1;
            if (module_address >= epu_probe_unit && module_address < epu_probe_unit + 4)
                return eps_probe_unit_0 + int(module_address - epu_probe_unit);
            return module_address == epu_trace_module ? eps_trace : -1;
        case link_code_analyser_write:
            return module_address == epu_controller && analyser_slot(r) < 4 ? eps_module_0 + int(analyser_slot(r))
                                                                             : -1;
        default: return -1;
    }
}

int emulated_probe_request(void* probe, link_request& r, request_length_word, uint32_t module_address) {
    emulated_probe& p = *static_cast<emulated_probe*>(probe);
    const int store = emulated_probe_store_of(r, module_address);
    const uint32_t length = link_length(r);
    // Checked before any copying, because the loops below index the request's data area by length.
    // A refused request leaves the stores untouched.
    if (store < 0 || length > link_request_data_size) {
        link_set_result(r, link_result_not_served);
        return 16;
    }
    std::vector<uint8_t>& s = p.stores[store];
    const uint32_t size = uint32_t(s.size()), at = link_address(r);
    uint8_t* data = link_data(r);
    const emulated_trace_unit& unit = p.trace_unit;
    // Hooks apply only to the trace store, and only when both directions are present; with one
    // missing, plain memory is used.
    const bool registers = store == eps_trace && unit.read && unit.write;
    if (is_read(r, module_address)) {
        for (uint32_t i = 0; i < length; ++i) {
            // Addresses wrap at the end of the store, so an address of size + 3 reads offset 3.
            const uint32_t o = (at + i) % size;
            uint8_t b = s[o];
            // The stored byte is passed in, so it remains the answer wherever the hook leaves it
            // alone.
            if (registers) unit.read(unit.context, o, &b);
            // The fault clears bits on reading only, while the store keeps what was written: with
            // mask 0x08, 0xFF reads back as 0xF7.
            if (store == p.stuck.store && o == p.stuck.offset % size) b = uint8_t(b & ~p.stuck.mask);
            data[i] = b;
        }
        link_set_param(r, 3, length);
        link_set_result(r, link_result_done);
        return int(link_field::data + length);
    }
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t o = (at + i) % size;
        // A hook that returns true has taken the byte, and the store keeps its old value there.
        if (!registers || !unit.write(unit.context, o, data[i])) s[o] = data[i];
    }
    link_set_result(r, link_result_done);
    return 16;
}

int emulated_probe_transfer(emulated_probe& p, int type, const uint8_t* data, uint32_t length) {
    if (type != probe_transfer_firmware || length < 4) return 0;
    // Pieces refused below for a wrong offset count too, so drop=3 hits the third firmware piece
    // since configuration, and only that one.
    ++p.pieces_seen;
    if (p.drop_at_piece > 0 && p.pieces_seen == p.drop_at_piece) {
        p.incoming.clear();
        return -1;
    }
    // The top bit marks the last piece and the rest is the offset: 0x80000100 is a final piece at
    // offset 256.
    const uint32_t word = get_u32le(data);
    const uint32_t offset = word & 0x7FFFFFFFu;
    const bool last = (word & 0x80000000u) != 0;
    if (offset == 0) p.incoming.clear();
    // Pieces must follow each other without gap or overlap. A mismatch discards everything
    // collected, so the sender has to begin again at offset 0.
    if (offset != p.incoming.size()) {
        p.incoming.clear();
        return 0;
    }
    p.incoming.insert(p.incoming.end(), data + 4, data + length);
    if (last) {
        // The previous image stays in place until the last piece arrives, so an interrupted
        // transfer does not damage it.
        p.firmware = std::move(p.incoming);
        // A moved-from vector has unspecified contents, and the offset check relies on its size.
        p.incoming.clear();
    }
    return 1;
}

}  // namespace ksx
