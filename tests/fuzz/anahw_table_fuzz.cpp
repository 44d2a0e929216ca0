// libFuzzer target of the trigger program's download as the second
// channel's recorder takes it: a run of word-coded table pieces (message 83)
// and 56-byte blocks (message 84) sent to the simulated probe. Each record
// of the input is an operation byte (bit 0: a block, else a piece; bits
// 1-2 the piece's table), then for a piece its offset and byte count (16
// bits each, little-endian), a count of code words and the words; for a
// block its 56 bytes. Whatever arrives, a piece or block is taken or
// refused with the decoding error, never beyond its table's room; a program
// taken gives its header table back unchanged, and the recorder runs it
// over a few cycles. The seeds are a whole download of a one-level program
// with a hit line, a cut piece, a repeat block that overruns its length
// and a header whose hit lines run past its end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "debug/emu_errors.h"
#include "trace/analyzer/anahw_messages.h"
#include "trace/analyzer/anahw_sim.h"

namespace {

using namespace ksx;

struct feed {
    const uint8_t* data;
    size_t size, at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    uint16_t u16() {
        const uint16_t lo = byte();
        return uint16_t(lo | byte() << 8);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    feed f{data, size};
    anahw_sim_probe p;
    p.aux = true;
    const anahw_probe channel = anahw_sim_interface(p);
    std::vector<link_request> requests(1);
    link_request& r = requests[0];
    for (int n = 0; n < 64 && f.more(); ++n) {
        std::memset(r.bytes, 0, link_field::data);
        const uint8_t op = f.byte();
        uint32_t length = link_field::data;
        const uint32_t taken_before = p.programs_taken;
        if (op & 1) {
            link_set_request_code(r, aam_params);
            link_set_param(r, 3, anahw_params_block);
            for (uint32_t i = 0; i < anahw_params_block; ++i) link_data(r)[i] = f.byte();
            length += anahw_params_block;
        } else {
            link_set_request_code(r, aam_table);
            link_set_param(r, 1, f.u16());
            link_set_param(r, 2, (op >> 1) & 3);
            link_set_param(r, 3, f.u16());
            const uint32_t words = f.byte() * 8u + (f.byte() & 7);
            for (uint32_t i = 0; i < 4 * words; ++i) link_data(r)[i] = f.byte();
            length += 4 * words;
        }
        channel.send(channel.context, r, request_length(length, 28), anc_aux);
        const uint8_t result = link_result(r);
        if (result != link_result_done && result != emu_err_decompress) __builtin_trap();
        if (p.header_words.size() > anahw_trigger_header_max_words ||
            p.table_words.size() > anahw_trigger_image_max_words)
            __builtin_trap();
        if (p.programs_taken == taken_before) continue;
        if (anahw_trigger_header_table(p.downloaded) != p.header_words) __builtin_trap();
        for (uint32_t c = 0; c < 16; ++c)
            anahw_sim_trigger_cycle(p.trigger, 0x1000 + 4 * c * uint32_t(op), c * 0x01010101u, int(c % 3), 4,
                                    uint64_t(c) * 10000);
    }
    return 0;
}
