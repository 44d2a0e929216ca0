/*
 * Writes the controller's state to one file and then takes the controller out of service. The
 * controller is first asked whether it offers a dump of its own. Then the header, the memory read
 * through the loader, the host's ring and, if offered, that dump are appended strictly in order
 * through one dump_file, which also drives the progress display. The ring has to be saved before
 * the offered dump is fetched, because fetching clears the slots.
 */
#include "debug/controller_dump.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/config.h"
#include "core/input_queue.h"
#include "core/timing.h"
#include "debug/controller_boot.h"
#include "debug/debugger_state.h"
#include "debug/probe_scan.h"
#include "files/file_layer.h"

namespace ksx {
namespace {

// 34 characters, so the 32-byte header field keeps the first 31 and a NUL.
constexpr char dump_title[] = "KESTREL PowerPC Development System";
constexpr char dump_progress_text[] =
    "Critical Error, Saving Coredump (please send the zipped fcccore.dmp to KESTREL support)";
// Progress: bytes written relative to 16 MB.
constexpr uint64_t dump_progress_whole = 16u << 20;

// Writes no terminator itself: the NUL comes from the zeroed header. The room must be at least 1,
// or room - 1 wraps.
void dump_put_text(uint8_t* at, size_t room, const std::string& text) {
    std::memcpy(at, text.data(), std::min(text.size(), room - 1));
}

std::unique_ptr<link_request> dump_record_new(uint8_t code) {
    auto r = std::make_unique<link_request>();
    std::memset(r->bytes, 0, link_field::data);
    link_set_request_code(*r, code);
    return r;
}

// Compares exactly four bytes, without the text's NUL, and minds case, which is what tells "CORE"
// from "core".
bool dump_marker_is(const uint8_t* m, const char* text) { return std::memcmp(m, text, 4) == 0; }

// Whether the controller offers a dump of its own: asked for it once when
// the marker does not say so already.
bool dump_offered(debugger_state& d) {
    // Starts as zeros, so a read that fills nothing counts as no offer.
    uint8_t marker[4] = {};
    controller_memory_read(d, loader_at::core_marker, loader_space_read, marker, 4);
    if (dump_marker_is(marker, core_marker_offered)) return true;
    auto r = dump_record_new(link_code_loader_215);
    link_set_request_option(*r, controller_ice_option(d));
    controller_request_send(d, *r, 16, 16);
    if (d.flash_boot) {
        auto f = dump_record_new(link_code_loader_219);
        controller_request_send(d, *f, 16, 16);
    }
    // The results of the requests above are not looked at; only the marker, read again, decides.
    controller_memory_read(d, loader_at::core_marker, loader_space_read, marker, 4);
    return dump_marker_is(marker, core_marker_offered);
}

void dump_header_write(debugger_state& d, uint8_t* h, int reason) {
    std::memset(h, 0, core_dump_header_size);
    // Copies 13 bytes, the NUL included, so it ends below the reason byte at 15.
    std::memcpy(h, core_dump_magic, sizeof core_dump_magic);
    h[core_dump_at::reason] = uint8_t(reason);
    dump_put_text(h + core_dump_at::system_id, 16, config().instance_id);
    dump_put_text(h + core_dump_at::date, 32, host_get_time_text());
    dump_put_text(h + core_dump_at::image, 16, d.controller.image_name);
    dump_put_text(h + core_dump_at::title, 32, dump_title);
    h[core_dump_at::ring_index] = uint8_t(d.ring.index);
    h[core_dump_at::flash_boot] = d.flash_boot;
    h[core_dump_at::packet_link] = d.ring.packet_link;
    h[core_dump_at::ice] = d.scan.controller_generation == 1;
    h[core_dump_at::older_generation] = d.scan.older_generation;
}

// The host's ring as it stands: each slot's record, cut or filled up to
// the ring's room in the file.
std::vector<uint8_t> dump_ring_image(const debugger_state& d) {
    // The fixed size puts the controller's own dump at 256 + 32 * 4096 + 99408 = 230736, whatever
    // the slot count. Without slots the part is all zeros.
    std::vector<uint8_t> out;
    for (int k = 0; k < d.ring.count && d.ring.slots; ++k)
        out.insert(out.end(), d.ring.slots[k].record.bytes,
                   d.ring.slots[k].record.bytes + sizeof d.ring.slots[k].record.bytes);
    out.resize(core_dump_ring_size, 0);
    return out;
}

// Owns the handle: the destructor closes the file on each way out, exceptions included.
struct dump_file {
    file_handle* h = file_none;
    uint64_t written = 0;
    bool write(const uint8_t* bytes, size_t n) {
        // A short write counts as a failure and leaves the byte count as it was.
        if (file_write(h, bytes, n) != int(n)) return false;
        written += n;
        // 8 MB written shows 50. The cap is needed because the controller's own dump alone can
        // reach 16 MB, on top of the 230736 bytes before it.
        progress_show_and_poll(int(std::min<uint64_t>(100, written * 100 / dump_progress_whole)), dump_progress_text);
        return true;
    }
    ~dump_file() {
        if (h != file_none) file_close(h);
    }
};

// The controller's own dump, after it has taken the host's "core".
void offered_dump_append(debugger_state& d, dump_file& f) {
    controller_memory_write(d, loader_at::core_marker, loader_space_write,
                            reinterpret_cast<const uint8_t*>(core_marker_taken), 4);
    const uint32_t start = d.services.ticks_ms();
    for (;;) {
        // Starts non-zero, so a read that leaves the buffer untouched is not taken for the cleared
        // marker.
        uint8_t marker[4] = {1};
        controller_memory_read(d, loader_at::core_marker, loader_space_read, marker, 4);
        if (!marker[0] && !marker[1] && !marker[2] && !marker[3]) break;
        // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
        // gives 32 ms. After the time-out the reading below is tried all the same.
        if (d.services.ticks_ms() - start > core_marker_wait_ms) break;
        d.services.sleep_ms(1);
    }
    // Rewinds the ring and empties its slots, which destroys what dump_ring_image has already
    // saved.
    d.ring.index = 0;
    for (int k = 0; k < d.ring.count; ++k) {
        link_set_request_code(d.ring.slots[k].record, 0);
        link_set_result(d.ring.slots[k].record, 0);
    }
    d.startup_complete = false;
    // At most 0x1000000 / 4096 = 4096 blocks. The first request that does not end as done, or the
    // first failed write, ends the loop without an error.
    for (uint32_t at = core_dump_offer_from; at < core_dump_offer_end; at += core_dump_block) {
        auto r = dump_record_new(link_code_state_poll);
        link_set_param(*r, 1, at);
        link_set_param(*r, 2, 0);
        link_set_param(*r, 3, core_dump_block);
        link_set_result(*r, link_result_pending);
        controller_handler(&d, *r, request_length(28, uint32_t(link_field::data) + core_dump_block), 0);
        if (link_result(*r) != link_result_done) break;
        if (!f.write(link_data(*r), core_dump_block)) break;
        d.services.link_poll();
    }
}

}  // namespace

void controller_core_dump(debugger_state& d, int reason) {
    probe_scan& s = d.scan;
    // Stops re-entry when a failure during the dump leads back here. It returns before the
    // clean-up object exists, so the outer dump keeps its state.
    if (s.dump_in_progress) return;
    s.dump_in_progress = true;
    s.last_dump_reason = reason;
    ++s.dump_count;
    s.dump_written = false;
    progress_show_and_poll(0, dump_progress_text);
    // However the dump ends, the host answers from now on and the ring is
    // dead until the debugger starts again.
    struct finish {
        debugger_state& d;
        // Runs after the file is closed, since the dump_file lives inside the try block and is
        // destroyed first.
        ~finish() {
            backend_install_local(d);
            request_ring_dead(d);
            d.scan.dump_in_progress = false;
            progress_hide();
        }
    } at_end{d};
    try {
        const bool offered = dump_offered(d);
        dump_file f;
        f.h = file_open(core_dump_file_name, FILE_WRITE | FILE_CREATE | FILE_TRUNCATE);
        if (f.h == file_none) return;
        uint8_t header[core_dump_header_size];
        dump_header_write(d, header, reason);
        if (!f.write(header, sizeof header)) return;
        std::vector<uint8_t> block(core_dump_block);
        for (uint32_t i = 0; i < core_dump_memory_blocks; ++i) {
            // The read's result is not checked. Clearing first keeps a failed read from repeating
            // the previous block, and block i stays at file offset 256 + i * 4096.
            std::fill(block.begin(), block.end(), 0);
            controller_memory_read(d, i * core_dump_block, loader_space_read, block.data(), core_dump_block);
            if (!f.write(block.data(), block.size())) return;
        }
        const std::vector<uint8_t> ring = dump_ring_image(d);
        if (!f.write(ring.data(), ring.size())) return;
        if (offered) offered_dump_append(d, f);
        // Reached once the header, memory and ring are in the file; how far the controller's own
        // dump got does not matter.
        s.dump_written = true;
    } catch (...) {
        // A user break or a link failure ends the dump; what was written stays.
    }
}

}  // namespace ksx
