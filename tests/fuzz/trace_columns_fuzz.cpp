// libFuzzer target of the trace columns that decode recorded bytes: the
// Nexus message column (both message ports, full and reduced mode), the
// diagnostic column of every hardware type and the record-field columns.
// The input fills a record (header bytes, lanes, data, message slots and
// markers, raw sample) and the context switches; every column then draws
// into a text buffer and evaluates. The seeds are messages of the unit
// tests and records of each kind.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "screen/win_output.h"
#include "trace/channel_columns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    size_t at = 0;
    auto take = [&](void* out, size_t n) {
        const size_t k = at < size ? (size - at < n ? size - at : n) : 0;
        std::memset(out, 0, n);
        if (k) std::memcpy(out, data + at, k);
        at += k;
    };
    uint8_t sw[4];
    take(sw, sizeof sw);
    column_context c;
    c.reduced_port = sw[0] & 1;
    c.sync_count = sw[0] & 2;
    c.hardware_type = sw[1] & 7;
    c.port_extension = sw[0] & 4;
    c.ttype_set = sw[2] % 6;
    c.source_kind = sw[3] & 15;
    c.source_flags = sw[0] & 0xF0;
    trace_record r;
    uint8_t head[16];
    take(head, sizeof head);
    r.status = head[0];
    r.record_class = head[1];
    r.transfer = head[2];
    r.sub_kind = head[3];
    r.level = head[4];
    r.flags = head[5];
    r.format = head[6];
    r.sample_flags = head[7];
    r.width = head[8];
    r.cycle_source = head[9];
    r.transaction[1] = head[10];
    r.transaction[2] = head[11];
    std::memcpy(&r.cycle, head + 12, 4);
    take(&r.lanes, sizeof r.lanes);
    take(r.data, 8);
    take(&r.time, sizeof r.time);
    take(&r.message.count, 1);
    r.message.count %= trace_nexus_slots_max + 1;
    take(r.message.mdo, sizeof r.message.mdo);
    take(r.message.mseo, sizeof r.message.mseo);
    take(r.samples, sizeof r.samples);
    take(r.signals, sizeof r.signals);

    static char buf[1024];
    win_select_text_buffer(buf, int(sizeof buf) - 1);
    trace_list_item item;
    item.width = 8;
    item.size = 4;
    uint64_t sum = 0;
    const column_line line{r.time, 0, trace_no_time, &r, false};
    for (int f = 0; f < cf_family_count; ++f) {
        const column_callbacks& cb = column_family_callbacks(column_family(f));
        item.key = int64_t(head[f % 16]) & 0xFF;
        item.byte_index = head[(f + 3) % 16];
        item.bit_mask = head[(f + 5) % 16] & 0x13;
        static const int64_t keys[] = {0, 1, 0x10005, 0x20011, 0x30001, -1};
        item.keys = keys;
        item.print = cb.print;
        item.evaluate = cb.evaluate;
        item.match = cb.match;
        item.differs = cb.differs;
        item.parse_value = cb.parse_value;
        out_position(0, 0);
        if (cb.print) cb.print(c, r, item, line);
        if (cb.evaluate) sum += cb.evaluate(c, r, item);
        if (cb.differs) sum += uint64_t(cb.differs(c, r, item, trace_record{}));
        if (cb.match) {
            channel_match_value v;
            v.kind = uint32_t(head[f % 16] % 5);
            v.a = r.lanes;
            v.b = uint64_t(r.time);
            std::memcpy(v.text, r.data, 8);
            sum += uint64_t(cb.match(c, r, item, v));
        }
    }
    sum += nexus_message_text(c, r, true).size() + nexus_message_text(c, r, false).size();
    sum += diag_record_text(c, r).size();
    return int(sum & 0);
}
