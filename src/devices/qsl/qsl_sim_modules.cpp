/*
 * Plays the part of the probe's module bus in memory. Module requests enter through the two
 * callbacks that qsl_sim_link hands out, unit requests through qsl_sim_unit_send; both look the
 * module up by its bus address and work on the same qsl_sim_module state. The link keeps a plain
 * pointer to the qsl_sim_modules object, so that object must outlive the link, and qsl_sim_install
 * must have filled it before a request can find a module.
 */
#include "devices/qsl/qsl_sim_modules.h"

#include <algorithm>

#include "loaders/qsl_units.h"

namespace ksx {

namespace {

qsl_sim_module* module_at(qsl_sim_modules& s, uint32_t address) {
    // Position j has bit 15 - j low and the other address bits high: position 0 answers to 0x7FFF,
    // position 1 to 0xBFFF.
    for (size_t j = 0; j < s.modules.size(); ++j)
        if (((0xFFFF7FFFu >> j) & 0xFFFF) == address) return &s.modules[j];
    return nullptr;
}

// The byte a module address reaches: bit 19 selects the lane, the lane
// decodes 18 or 19 bits.
uint8_t& cell(qsl_sim_module& m, uint32_t address) {
    // With the 18-bit mask, address 0x40000 lands on the cell of address 0; a large module keeps
    // the two apart.
    const uint32_t lane_mask = m.large ? 0x7FFFF : 0x3FFFF;
    const uint32_t lane = address & 0x80000;
    return m.memory[(lane | (address & lane_mask)) & 0xFFFFF];
}

bool query(void* self, std::vector<uint8_t>& ids) {
    auto& s = *static_cast<qsl_sim_modules*>(self);
    ids.clear();
    for (const qsl_sim_module& m : s.modules) ids.push_back(m.adapter_id);
    ids.push_back(0xFF);
    return true;
}

bool request(void* self, uint32_t module_address, qsl_request& r) {
    auto& s = *static_cast<qsl_sim_modules*>(self);
    qsl_sim_module* m = module_at(s, module_address);
    // A request shorter than its header counts as a link failure, which also keeps the fixed
    // header offsets below within the buffer.
    if (!m || r.bytes.size() < qrq_data) return false;
    ++m->requests;
    uint8_t& result = r.bytes[qrq_result];
    result = 1;
    switch (r.bytes[qrq_code]) {
        case qrq_identify:
            if (r.bytes.size() < qrq_data + 1) r.bytes.resize(qrq_data + 1);
            // Both halves share the module's address: bit 19 of the
            // request's address picks the H half, as for data.
            r.bytes[qrq_data] = (r.get32(qrq_address) & 0x80000) ? m->id_high : m->id_low;
            return true;
        case qrq_clear: return true;
        case qrq_read:
        case qrq_write: {
            const uint32_t address = r.get32(qrq_address);
            const uint32_t length = r.get32(qrq_length);
            // A lane count of 0 is taken as 1, since the loop below would not advance with a
            // stride of 0.
            const uint32_t lanes = std::max<uint32_t>(r.bytes[qrq_lanes], 1);
            const uint32_t lane = r.bytes[qrq_lane];
            uint32_t a = address;
            // The length counts positions in the interleaved data area, not the lane's own bytes:
            // lanes 2, lane 1, length 4 visits positions 1 and 3 and the cells a and a + 1.
            for (uint32_t k = lane; k < lane + length; k += lanes, ++a) {
                // Past the lane's bytes the stride keeps the data area's
                // positions; the address counts the lane's own bytes.
                if (qrq_data + k >= r.bytes.size()) r.bytes.resize(qrq_data + k + 1);
                if (r.bytes[qrq_code] == qrq_read) r.bytes[qrq_data + k] = cell(*m, a);
                else cell(*m, a) = r.bytes[qrq_data + k];
            }
            return true;
        }
        // The link itself worked, so the call returns true and only the result byte tells the
        // caller of the unknown code.
        default: result = 6; return true;
    }
}

}  // namespace

void qsl_sim_install(qsl_sim_modules& s, int count, bool large) {
    // Rebuilds every module, so earlier memory, unit state and request counts are lost;
    // configure_requests is kept. A negative count gives an empty bus.
    s.modules.assign(size_t(std::max(count, 0)), qsl_sim_module{});
    for (qsl_sim_module& m : s.modules) {
        m.large = large;
        // Both sizes get the full 1 MB, because the H lane starts at 0x80000 in either case.
        m.memory.assign(0x100000, 0xFF);
    }
}

qsl_module_link qsl_sim_link(qsl_sim_modules& s) {
    qsl_module_link l;
    l.query_adapter = query;
    l.request = request;
    l.self = &s;
    return l;
}

int qsl_sim_unit_send(void* self, uint32_t module_address, const uint8_t* req, uint32_t length, uint8_t* reply,
                      uint32_t reply_length) {
    auto& s = *static_cast<qsl_sim_modules*>(self);
    qsl_sim_module* m = module_at(s, module_address);
    if (!m) return 0;
    // A configuration is recognised by its length alone and is tested before the types in the
    // first byte are looked at.
    if (length == qsl_configure_size) {
        m->mode = req[0];
        ++s.configure_requests;
        return 1;
    }
    if (length == qsl_control_size && req[0] == qsl_control_type) {
        m->control = req[1];
        return 1;
    }
    if (length == qsl_status_size && req[0] == qsl_status_operation) {
        // A missing or short reply buffer is left untouched, yet the request still counts as
        // answered.
        if (reply && reply_length >= 3) {
            reply[0] = 1;
            // Running: switched on by the last control byte (bit 7 clear).
            reply[1] = !(m->control & 0x80) && m->power ? 1 : 0;
            reply[2] = m->power ? 1 : 0;
        }
        return 1;
    }
    return 0;
}

}  // namespace ksx
