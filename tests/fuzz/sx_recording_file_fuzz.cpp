// libFuzzer target of the SX analyser's recording files: the input is a
// file (plain or packed) given to the reader; every record of an accepted
// file is read, including the 2x/4x samples and the MUX frames, and each
// record as the PROBE method's trace views take it (the trace record and
// its channel bits through the file's probe map).
#include <cstddef>
#include <cstdint>
#include <climits>
#include <cstdlib>
#include <vector>

#include "sxprobe/sx_probe_sources.h"
#include "sxprobe/views/sx_recording_file.h"
#include "trace/channel_columns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    const std::vector<uint8_t> file(data, data + size);
    for (bool loaded : {false, true}) {
        sx_file_recording f;
        if (sx_recording_parse(file, loaded, f) != nullptr) continue;
        // An empty recording has first = last + 1.
        if (int64_t(f.first) > int64_t(f.last) + 1) std::abort();
        // Every record (a huge count is read only at its ends).
        const int64_t span = int64_t(f.last) - f.first + 1;
        // The channel columns' view of the records: the map as the PROBE
        // method's sources publish it (slot dropped).
        std::vector<int32_t> map(f.map.size(), -1);
        for (size_t i = 0; i < f.map.size(); ++i) map[i] = f.map[i] == -1 ? -1 : (f.map[i] & 0xFFFF);
        column_context c;
        c.source_kind = tsk_probe;
        c.probe_map[0] = c.probe_map[1] = map.data();
        c.map_size = int(map.size());
        c.sx_probe = true;
        channel_record bit;
        bit.byte_index = channel_byte_by_key;
        sx_record r;
        trace_record t;
        for (int64_t k = 0; k < span; ++k) {
            if (span > 4096 && k == 2048) k = span - 2048;
            if (!sx_file_read_record(f, int32_t(f.first + k), r)) continue;
            sx_probe_fill_record(r, t);
            for (int ch = 0; ch < int(map.size()); ch += 37) {
                bit.key = ch;
                if (eval_trace_channel_bit(c, t, bit) > 3) std::abort();
            }
        }
        if (f.last < INT32_MAX && sx_file_read_record(f, f.last + 1, r)) std::abort();
    }
    return 0;
}
