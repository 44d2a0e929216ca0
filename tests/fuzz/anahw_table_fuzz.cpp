// libFuzzer target of the trigger program's download as the second
// channel's recorder takes it: a run of word-coded table pieces (message
// 83), 56-byte blocks (message 84), and the on-chip trigger compiler's two
// messages (its level images, 83 on table 0 under the reset flag's
// sub-code, and its counter set-up, 84) sent to the simulated probe. Each
// record of the input is an operation byte (bit 0: message 84, then bit 1
// the compiler's set-up, else a block; for 83 bits 1-2 the table, 0 the
// compiler's images), then for a piece its offset and byte count (16 bits
// each, little-endian), a count of code words and the words; for a block
// its 56 bytes; for the compiler's images the sub-code, P0 and P2 (16 bits
// each), whether the request is cut and a fill byte; for its set-up the
// 33 bytes and whether the request is cut. Whatever arrives, a message is
// taken or refused with the decoding error, never beyond its table's room;
// a program taken gives its header table back unchanged (an on-chip one
// runs on the compiler's last images and set-up), and the recorder runs it
// over a few cycles. The seeds are a whole download of a one-level program
// with a hit line, a cut piece, a repeat block that overruns its length, a
// header whose hit lines run past its end, and an on-chip program's
// download.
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
        if ((op & 3) == 3) {
            link_set_request_code(r, aam_params);
            for (uint32_t i = 0; i < anahw_onchip_setup_bytes; ++i) link_data(r)[i] = f.byte();
            length = f.byte() & 1 ? anahw_onchip_setup_send - 1 : anahw_onchip_setup_send;
        } else if (op & 1) {
            link_set_request_code(r, aam_params);
            link_set_param(r, 3, anahw_params_block);
            for (uint32_t i = 0; i < anahw_params_block; ++i) link_data(r)[i] = f.byte();
            length += anahw_params_block;
        } else if (((op >> 1) & 3) == apt_onchip_images) {
            link_set_request_code(r, aam_table);
            link_set_request_option(r, f.byte());
            link_set_param(r, 1, f.u16());
            link_set_param(r, 2, apt_onchip_images);
            link_set_param(r, 3, f.u16());
            length = f.byte() & 1 ? anahw_onchip_images_send - 8 : anahw_onchip_images_send;
            const uint8_t fill = f.byte();
            for (uint32_t i = 0; i < anahw_onchip_images_bytes; ++i) link_data(r)[i] = uint8_t(fill * i);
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
        if ((!p.table.empty() && p.table.size() != anahw_onchip_images_bytes) ||
            (!p.params.empty() && p.params.size() != anahw_onchip_setup_bytes))
            __builtin_trap();
        if (p.program_downloaded && p.downloaded.kind == atk_onchip &&
            (p.downloaded.images != p.table ||
             std::memcmp(p.downloaded.counter_setup.data(), p.params.data(), anahw_onchip_setup_bytes) != 0))
            __builtin_trap();
        if (p.programs_taken == taken_before) continue;
        if (anahw_trigger_header_table(p.downloaded) != p.header_words) __builtin_trap();
        for (uint32_t c = 0; c < 16; ++c)
            anahw_sim_trigger_cycle(p.trigger, 0x1000 + 4 * c * uint32_t(op), c * 0x01010101u, int(c % 3), 4,
                                    uint64_t(c) * 10000);
    }
    return 0;
}
