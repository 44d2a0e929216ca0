// Reading back the flow section of a recording file.
#include "trace/trace_file_flow.h"

#include <algorithm>

#include "base/bytes.h"
#include "trace/recording_hooks.h"

namespace ksx {

namespace {

// Hooks are looked up at call time rather than stored in the reader, so the context argument goes
// unused and can be null.
void installed_flow_decode(void*, const uint8_t* entry, size_t length, trace_record& r, bool second) {
    const recording_flow_hooks& h = recording_flow();
    h.flow_decode(h.context, entry, length, r, second);
}

bool installed_flow_unpack(void*, const uint8_t* packed, size_t length, std::vector<uint8_t>& out,
                           size_t unpacked) {
    const recording_flow_hooks& h = recording_flow();
    return h.flow_unpack(h.context, packed, length, out, unpacked);
}

}  // namespace

void trace_flow_reader_use_installed(trace_flow_reader& r) {
    r.services.context = nullptr;
    r.services.decode = installed_flow_decode;
    r.services.unpack = installed_flow_unpack;
}

// Assigning fresh slots also drops groups cached from an earlier file, whose numbers would
// otherwise match the new file's.
void trace_flow_reader_open(trace_flow_reader& r, size_t slots) { r.slots.assign(slots, trace_flow_slot{}); }

void trace_flow_reader_close(trace_flow_reader& r) {
    r.slots.clear();
    r.slots.shrink_to_fit();
}

void trace_flow_group_load(const trace_flow_reader& r, const std::vector<uint8_t>& content,
                           const trace_file_layout& l, trace_flow_slot& slot, uint32_t g) {
    // The slot is marked before anything is read, so a group that fails below counts as loaded
    // with no entries and is not retried for each of its records.
    slot.group = int32_t(g);
    slot.loaded = true;
    std::fill(std::begin(slot.entry), std::end(slot.entry), -1);
    slot.bytes.clear();
    if (uint64_t(g) + 1 >= l.flow_table.size()) return;
    const uint64_t from = l.data_end + l.flow_table[g], to = l.data_end + l.flow_table[g + 1];
    if (from > to || to > content.size()) return;
    const uint8_t* p = content.data() + from;
    const size_t len = size_t(to - from);
    if (l.packed) {
        if (len < 4) return;
        const uint32_t unpacked = get_u32le(p);
        // An entry's 16-bit length keeps it below 65,536 bytes, so 512 entries stay under this
        // limit; a larger stored length is rejected before unpacking.
        if (!r.services.unpack || unpacked > trace_file_group_records * 0x10000u) return;
        if (!r.services.unpack(r.services.context, p + 4, len - 4, slot.bytes, unpacked)) {
            slot.bytes.clear();
            return;
        }
    } else {
        slot.bytes.assign(p, p + len);
    }
    // Entries are found by following their lengths: lengths 6 and 10 put records 0, 1 and 2 at
    // offsets 0, 6 and 16. A length below 2 cannot cover its own field, and 0 would never advance;
    // the walk stops there, leaving the remaining records at -1.
    size_t at = 0;
    for (uint32_t k = 0; k < trace_file_group_records; ++k) {
        if (at + 2 > slot.bytes.size()) break;
        const uint16_t n = get_u16le(slot.bytes.data() + at);
        if (n < 2 || at + n > slot.bytes.size()) break;
        slot.entry[k] = int32_t(at);
        at += n;
    }
}

bool trace_flow_decode_record(trace_flow_reader& r, const std::vector<uint8_t>& content, const trace_file_layout& l,
                              uint64_t index, trace_record& out) {
    if (r.slots.empty() || !l.flow || !r.services.decode) return false;
    const uint64_t g = index / trace_file_group_records;
    if (g >= l.groups) return false;
    // With 2 slots, record 1300 is entry 276 of group 2, which goes into slot 0 and replaces group
    // 0 there.
    trace_flow_slot& slot = r.slots[size_t(g % r.slots.size())];
    if (slot.group != int32_t(g) || !slot.loaded) trace_flow_group_load(r, content, l, slot, uint32_t(g));
    const int32_t at = slot.entry[index % trace_file_group_records];
    if (at < 0) return false;
    r.services.decode(r.services.context, slot.bytes.data() + at, get_u16le(slot.bytes.data() + at), out,
                      l.second_flow_form);
    return true;
}

}  // namespace ksx
