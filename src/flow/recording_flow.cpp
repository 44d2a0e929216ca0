// Flow entries of recording files through the flow layer.
#include "flow/recording_flow.h"

#include <memory>
#include <span>

#include "base/bytes.h"
#include "flow/default_flow.h"
#include "flow/flow_source.h"
#include "flow/packed_records.h"
#include "flow/record_expand.h"

namespace ksx {

namespace {

// A packed record is a header, two parts and its code; the code of one
// record stays well below this.
constexpr size_t entry_room = 0x10000;

bool entry(void* context, const trace_source& s, const trace_record& r, std::vector<uint8_t>& out) {
    flow_layer& f = *static_cast<flow_layer*>(context);
    // Not cleared: the packer writes what it reports.
    const std::unique_ptr<uint8_t[]> room(new uint8_t[entry_room]);
    size_t n = pack_trace_record(f, s, r, std::span<uint8_t>(room.get(), entry_room));
    // A record too large for an entry keeps the idle entry: the reader
    // stays in step with the group's records.
    if (n == 0) {
        put_u16le(room.get(), packed_idle_length);
        n = packed_idle_length;
    }
    out.insert(out.end(), room.get(), room.get() + n);
    return true;
}

std::vector<uint8_t> pack(void*, const uint8_t* entries, size_t length) {
    size_t count = 0;
    for (size_t at = 0; at + 2 <= length;) {
        const uint16_t n = get_u16le(entries + at);
        if (n < 2) break;
        at += n;
        ++count;
    }
    return compress_packed_records(std::span<const uint8_t>(entries, length), count);
}

bool unpack(void*, const uint8_t* packed, size_t length, std::vector<uint8_t>& out, size_t unpacked_length) {
    return expand_packed_records(out, std::span<const uint8_t>(packed, length), unpacked_length);
}

void decode(void*, const uint8_t* e, size_t length, trace_record& r, bool second) {
    const std::span<const uint8_t> bytes(e, length);
    if (second)
        unpack_trace_record_old(r, bytes);
    else
        unpack_trace_record(r, bytes);
}

bool expand(void* context, const trace_source& s, int32_t n, const trace_record& r,
            std::vector<recording_sub_entry>& out) {
    flow_layer& f = *static_cast<flow_layer*>(context);
    std::vector<expand_sub_entry> entries(size_t(r.instruction_bytes) / 2 + 16);
    std::vector<uint8_t> code(size_t(r.instruction_bytes) + 16);
    const expand_result res = expand_trace_record(f, s, n, n, entries, std::span<const trace_record>(&r, 1), code, 0);
    if (res.next_record != n + 1) return false;
    // The byte lanes of a data access are one access of as many bytes.
    const bool data = (r.lanes & 0xFF) && !(r.cycle & fcy_show_cycle);
    for (uint32_t i = 0; i < res.count; ++i) {
        const expand_sub_entry& e = entries[i];
        if (e.kind == sek_instruction || !data) {
            out.push_back(recording_sub_entry{});
            continue;
        }
        if (e.kind == sek_first) {
            recording_sub_entry x;
            x.access = true;
            x.a.cycle = e.cycle;
            x.a.address = e.address;
            x.a.time = e.time;
            out.push_back(x);
        }
        if (out.empty() || !out.back().access) continue;
        recording_access& a = out.back().a;
        if (a.size < sizeof a.data) a.data[a.size++] = e.data;
    }
    return true;
}

}  // namespace

recording_flow_hooks recording_flow_over(flow_layer& f) {
    recording_flow_hooks h;
    h.context = &f;
    h.present = true;
    h.flow_entry = entry;
    h.flow_pack = pack;
    h.flow_unpack = unpack;
    h.flow_decode = decode;
    h.expand = expand;
    return h;
}

}  // namespace ksx
