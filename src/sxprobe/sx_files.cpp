// Probe start-up: the firmware file reader, the detection of the probe on the module bus, the logic-image download and
// the trace-RAM self test.
#include "sxprobe/sx_files.h"

#include <algorithm>
#include <cstring>

#include "codec/inflate.h"
#include "core/input_queue.h"
#include "core/message.h"
#include "core/timing.h"
#include "files/file_layer.h"
#include "sxprobe/sx_analyzer.h"

namespace ksx {

// Brings the probe up in a fixed order: find its slot, ask what it is, load a logic image if
// wanted, read the trace depth, send the setup and test the trace memory. probe_start drives this
// and keeps what it learns in c.id, which the later steps and the setup image read. A failed file
// read or download puts module_address back to -1, at which the send functions return early. The
// header readers refuse short input instead of reading past it.
bool sx_firmware_entry_at(const uint8_t* header, size_t size, int index, sx_firmware_entry* out) {
    const size_t at = 112 + size_t(index) * 16;
    if (size < sx_firmware_header || index < 0 || at + 8 > sx_firmware_header) return false;
    auto get = [&](size_t p) {
        return uint32_t(header[p]) | uint32_t(header[p + 1]) << 8 | uint32_t(header[p + 2]) << 16 |
               uint32_t(header[p + 3]) << 24;
    };
    out->offset = get(at);
    out->length = get(at + 4);
    return true;
}

// The field is 16 bytes and need not end in a NUL: a full one is returned whole, a shorter one is
// cut at its first NUL.
std::string sx_firmware_version(const uint8_t* header, size_t size) {
    if (size < 80) return "";
    std::string s(reinterpret_cast<const char*>(header) + 64, 16);
    const size_t nul = s.find('\0');
    if (nul != std::string::npos) s.resize(nul);
    return s;
}

bool sx_firmware_inflate(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    return inflate_to_vector(data, size, sx_firmware_image_max, out);
}

// --- the probe -------------------------------------------------------------------

namespace {

void wait_ms(sx_copy& c, uint32_t ms) {
    if (c.bus.sleep_ms) c.bus.sleep_ms(c.bus.self, ms);
}

// Reads the firmware file's image for the probe; false with a warning.
bool firmware_image(sx_copy& c, std::vector<uint8_t>& image) {
    file_handle* h = file_open_system(c.firmware_file.c_str(), 0);
    if (h == file_none) {
        file_error_report(0, c.firmware_file.c_str());
        msg_show_warning(file_last_error().key);
        return false;
    }
    uint8_t header[sx_firmware_header];
    bool ok = file_read(h, header, sizeof header) == int(sizeof header);
    sx_firmware_entry e;
    // The index depends on the answer to the ident request, so that request has to come first.
    if (ok) ok = sx_firmware_entry_at(header, sizeof header, c.id.program_logic_present ? 1 : 0, &e);
    // The 64 MiB limit is checked before the buffer is sized, so a damaged header cannot force a
    // huge allocation.
    if (ok) ok = e.offset != 0 && e.length != 0 && e.length <= 64u * 1024 * 1024;
    std::vector<uint8_t> packed;
    if (ok) ok = file_seek(h, int32_t(e.offset)) == int32_t(e.offset);
    if (ok) {
        packed.resize(e.length);
        size_t done = 0;
        while (ok && done < e.length) {
            const size_t n = std::min<size_t>(16384, e.length - done);
            ok = file_read(h, packed.data() + done, n) == int(n);
            done += n;
        }
    }
    file_close(h);
    if (!ok) {
        msg_show_warning("!!illegal file");
        return false;
    }
    if (!sx_firmware_inflate(packed.data(), packed.size(), image)) {
        msg_show_warning("!!illegal file");
        return false;
    }
    return true;
}

}  // namespace

// Sends pieces of up to 4096 bytes with their offset, the sub code telling the place in the image:
// 10,000 bytes go out as 4096 (1), 4096 (2) and 1808 (4). The first refused piece ends the
// download with 0.
int probe_load_image(sx_copy& c, const uint8_t* image, size_t length) {
    constexpr size_t piece = 4096;
    for (size_t at = 0; at < length; at += piece) {
        const size_t n = std::min(piece, length - at);
        const bool first = at == 0, last = at + n >= length;
        const uint8_t sub = first ? 1 : last ? 4 : 2;
        sx_request r(sxr_logic_piece, n, sub);
        r.put32(sxq_p0, uint32_t(at));
        r.put32(sxq_p2, uint32_t(n));
        std::memcpy(r.data(), image + at, n);
        sx_send(c.bus, c.id.module_address, r, uint32_t(r.bytes.size()));
        if (r.result() != sx_status_done) {
            msg_show_error("!!ITIM PLD load error");
            return 0;
        }
    }
    return 1;
}

int probe_start(sx_copy& c, int level) {
    probe_identity& id = c.id;
    id.module_address = -1;
    uint8_t list[17];
    std::memset(list, 0xFF, sizeof list);
    if (!c.bus.query_adapter || c.bus.query_adapter(c.bus.self, list) != 1) list[0] = 0xFF;
    if (list[0] == 0xFF) return 0;
    const uint32_t mask = c.bus.slot_word_a * c.bus.slot_word_b;
    for (int i = 0; i < 16 && list[i] != 0xFF; ++i) {
        // A slot counts if its bit in the product of the slot words is set and the adapter lists
        // it as 'P'; the lowest such slot wins.
        if (((mask >> i) & 1) && list[i] == 'P') {
            id.module_address = sx_slot_address(i);
            break;
        }
        if (list[i + 1] == 0xFF) break;
    }
    if (id.module_address == -1) return 0;
    sx_request ident(sxr_ident);
    ident.reserve_reply(16);
    sx_send(c.bus, id.module_address, ident, 16);
    id.multiplexer_present = (ident.data()[0] & 0x80) != 0;
    id.program_logic_present = (ident.data()[0] & 0x40) != 0;
    if (id.load_image_at_start && level != 0) {
        progress_show_and_poll(0, "Sornix Selftest...");
        std::vector<uint8_t> image;
        if (!firmware_image(c, image)) {
            id.module_address = -1;
            return 0;
        }
        if (!probe_load_image(c, image.data(), image.size())) {
            id.module_address = -1;
            return 0;
        }
    }
    wait_ms(c, 10);
    sx_request depth(sxr_depth);
    depth.reserve_reply(16);
    sx_send(c.bus, id.module_address, depth, 16);
    wait_ms(c, 10);
    const uint8_t code = depth.data()[0];
    id.trace_depth = code == 2 ? 131072 : code == 4 ? 262144 : 65536;
    // Replaces the ident answer: the multiplexer now also needs program logic and 262,144 records.
    // This must be settled before the setup image is built, which lays out its channel masks by
    // this flag.
    id.multiplexer_present = (depth.data()[1] & 0x80) && id.program_logic_present && id.trace_depth >= 262144;
    id.selftest_mode = false;
    sx_analyzer_apply(c);
    sx_analyzer_send_update(c, false);
    wait_ms(c, 10);
    // Building the first image stored the base clock in last_base50, so this second one no longer
    // reports a clock change in byte 9.
    sx_analyzer_send_update(c, false);
    if (level == 0) return 1;
    wait_ms(c, 10);
    // With a multiplexer the level 1 test waits for the first sx_analyzer_arm. A failed test only
    // warns; the start still returns 1.
    if (level == 1 && id.multiplexer_present) {
        id.selftest_deferred = true;
        return 1;
    }
    probe_ram_test(c, level == 2);
    return 1;
}

int probe_ram_test(sx_copy& c, bool full) {
    probe_identity& id = c.id;
    const uint32_t n = full ? id.trace_depth : 256;
    constexpr uint32_t block = 256;
    id.selftest_mode = true;
    sx_analyzer_send_update(c, false);
    bool good = true;
    uint32_t x = 41;
    uint8_t bytes[block];
    // Stores the low 8 bits of the 20-bit state, and x runs on from block to block. A compare pass
    // must therefore restart at 41 and take the blocks in the order they were written.
    auto fill = [&]() {
        for (uint32_t k = 0; k < block; ++k) {
            bytes[k] = uint8_t(x);
            x = sx_test_pattern_next(x);
        }
    };
    auto compare = [&](uint32_t at) {
        std::vector<uint8_t> back;
        if (!sx_trace_ram_read(c, at, block, back)) return false;
        for (uint32_t k = 0; k < block; ++k) {
            const uint8_t want = uint8_t(x);
            x = sx_test_pattern_next(x);
            // A record comes back as 12 bytes, and the one written byte must show in each of the
            // first 8.
            for (int b = 0; b < 8; ++b)
                if (back[size_t(k) * 12 + size_t(b)] != want) return false;
        }
        return true;
    };
    for (uint32_t at = 0; at < n; at += block) {
        fill();
        sx_trace_ram_write(c, at, bytes, block);
        progress_show(int(uint64_t(at) * 100 / n), "Sornix Selftest...");
        link_poll_throttled();
    }
    x = 41;
    for (uint32_t at = 0; good && at < n; at += block) {
        good = compare(at);
        progress_show(int(100 + uint64_t(at) * 100 / n), "Sornix Selftest...");
        link_poll_throttled();
    }
    if (good) {
        std::vector<uint32_t> places{0};
        // For 65,536 records the places are 0, 256, 512 and so on up to 32,768. Each differs from
        // 0 in one address bit, so a stuck address line lets a later write spoil an earlier block.
        for (uint32_t at = 256; at < id.trace_depth; at *= 2) places.push_back(at);
        x = 41;
        for (uint32_t at : places) {
            fill();
            sx_trace_ram_write(c, at, bytes, block);
        }
        x = 41;
        for (uint32_t at : places)
            if (good) good = compare(at);
    }
    progress_hide();
    if (!good) msg_show_warning("!!Sornix trace ram error");
    id.selftest_mode = false;
    sx_analyzer_send_update(c, false);
    return good ? 1 : 0;
}

}  // namespace ksx
