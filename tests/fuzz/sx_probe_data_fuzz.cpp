// libFuzzer target of the Sornix probe's outside bytes: the first byte
// chooses the reader, the rest is its input.
//   0: a programming hex file; the image never passes half the file size.
//   1: a probe firmware file (header, entry, gzip image).
//   2: a compressed trace block; and records the probe compresses from the
//      input decode back to exactly those records.
//   3: the probe's replies: every request of a recording's upload is
//      answered with the input bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sxprobe/sx_analyzer.h"
#include "sxprobe/sx_files.h"
#include "sxprobe/sx_sim.h"

namespace {

struct reply_feed {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
};

int adapter(void*, uint8_t out[17]) {
    std::memset(out, 0xFF, 17);
    out[0] = 'P';
    return 1;
}

uint32_t answer(void* self, int, int32_t, std::vector<uint8_t>& rec, uint32_t) {
    auto& f = *static_cast<reply_feed*>(self);
    // Each reply takes the next piece of the input, its length from the input.
    size_t n = 0;
    if (f.pos < f.size) n = size_t(f.data[f.pos++]) * 64;
    n = std::min(n, f.size - f.pos);
    rec.resize(144 + n);
    std::memcpy(rec.data() + 144, f.data + f.pos, n);
    f.pos += n;
    rec[12] = 1;
    return uint32_t(144 + n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    if (size < 1) return 0;
    const uint8_t mode = data[0] & 3;
    std::vector<uint8_t> in(data + 1, data + size);
    switch (mode) {
    case 0: {
        const sx_hex_result r = sx_read_hex(in.data(), in.size());
        if (r.image.size() > in.size() / 2) std::abort();
        if (r.status != sx_hex_ok && !r.image.empty()) std::abort();
        break;
    }
    case 1: {
        sx_firmware_entry e;
        if (sx_firmware_entry_at(in.data(), in.size(), in.size() & 1, &e)) {
            if (e.offset < in.size()) {
                const size_t n = std::min<size_t>(e.length, in.size() - e.offset);
                std::vector<uint8_t> image;
                if (sx_firmware_inflate(in.data() + e.offset, n, image) && image.size() > sx_firmware_image_max)
                    std::abort();
            }
            (void)sx_firmware_version(in.data(), in.size());
        }
        break;
    }
    case 2: {
        const size_t width = 4 + (in.empty() ? 0 : in[0] % 9);
        std::vector<uint8_t> out(1024 * width + 1, 0x5A);
        sx_rle_decode(in.data(), in.size(), out.data(), 1024, width);
        if (out.back() != 0x5A) std::abort();
        std::array<uint8_t, 3> sel{uint8_t(in.size() > 1 ? in[1] : 0), 0, 0};
        int transferred = 0;
        for (int i = 0; i < 8; ++i)
            if (!(sel[0] & (1 << i))) ++transferred;
        sel[1] = uint8_t(4 + transferred);
        std::vector<sx_cache_record> recs;
        sx_unpack_block(sel, {}, in.data(), in.size(), (in.size() & 1) != 0, recs);
        // Round trip over the input taken as records.
        const size_t count = std::min<size_t>(in.size() / width, 1024);
        if (count) {
            const std::vector<uint8_t> enc = sx_rle_encode(in.data(), count, width);
            std::vector<uint8_t> back(count * width);
            if (!sx_rle_decode(enc.data(), enc.size(), back.data(), count, width)) std::abort();
            if (std::memcmp(back.data(), in.data(), back.size()) != 0) std::abort();
        }
        break;
    }
    default: {
        reply_feed feed{in.data(), in.size()};
        sx_copy c;
        c.bus.query_adapter = adapter;
        c.bus.exchange = answer;
        c.bus.self = &feed;
        c.bus.compressed = (size & 2) != 0;
        c.id.load_image_at_start = false;
        c.id.trace_depth = 65536;
        sx_settings_defaults(c);
        c.id.module_address = 0x7FFF;
        c.set.state = sxs_off;
        sx_analyzer_apply(c);
        c.set.state = sxs_off;
        c.rec.upload_needed = true;
        if (sx_live_source_state(c, true, nullptr) == 1) {
            sx_record r;
            for (int32_t n = c.rec.first; n <= c.rec.last && n < c.rec.first + 64; ++n) sx_live_read_record(c, n, r);
        }
        break;
    }
    }
    return 0;
}
