/*
 * Collects a load's data in a sparse page image and brings the target up to date with it, sending
 * only what changed where that pays. diff_begin opens an empty new image, diff_image_store and
 * diff_image_fill put data into it, diff_download transfers it, and diff_commit makes it the old
 * image that the next transfer compares against. A small agent in target memory answers checksum
 * requests and unpacks blocks, both passed through one data area that each call reuses. Errors
 * leave diff_download as exceptions, after the registers and any memory borrowed for the agent
 * have been written back.
 */
#include "data/diff_download.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "core/input_queue.h"
#include "core/recovery.h"
#include "core/timing.h"
#include "data/data_load.h"
#include "data/diff_agent_code.h"
#include "data/diff_encode.h"
#include "data/range_access.h"
#include "debug/address_classes.h"
#include "debug/cpu_profile.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/link_requests.h"
#include "debug/register_file.h"
#include "debug/register_transfer.h"
#include "debug/run_control.h"
#include "debug/target_memory.h"
#include "expr/access_classes.h"
#include "loaders/load_frame.h"
#include "loaders/load_job.h"

namespace ksx {

// The table gets its full diff_page_count slots at the first creating call, so an image that never
// receives data costs no table. Without create a page that was never written gives null, as does
// an index past the table in either case.
uint8_t* diff_image::page(uint32_t index, bool create) {
    if (index >= diff_page_count) return nullptr;
    if (pages.empty()) {
        if (!create) return nullptr;
        pages.resize(diff_page_count);
    }
    auto& p = pages[index];
    // make_unique zeroes the array, so bytes of a touched page that nothing stores stay 0 and are
    // transferred with the rest of that page.
    if (!p && create) p = std::make_unique<std::array<uint8_t, diff_page_size>>();
    return p ? p->data() : nullptr;
}

// Never allocates, so comparing and encoding can ask for any page without changing which pages
// exist, and so without changing the runs.
const uint8_t* diff_image::page(uint32_t index) const {
    if (pages.empty() || index >= diff_page_count || !pages[index]) return nullptr;
    return pages[index]->data();
}

// Mode 1 becomes 2 only when an old image exists. The first load therefore stays in mode 1, and
// one after a commit with pages goes on in mode 2.
void diff_begin(diff_state& st, load_job& job) {
    st.new_image.clear();
    if (job.settings.diff_mode == 1 && !st.old_image.empty()) job.settings.diff_mode = 2;
}

// Splits the data at page borders and creates each page it touches. Existing bytes are
// overwritten, so where two stores overlap the later one wins.
int diff_image_store(diff_state& st, uint32_t address, uint32_t length, const uint8_t* data) {
    while (length) {
        const uint32_t in = address % diff_page_size;
        const uint32_t n = std::min(length, diff_page_size - in);
        uint8_t* p = st.new_image.page(address / diff_page_size, true);
        std::memcpy(p + in, data, n);
        address += n;
        data += n;
        length -= n;
        if (address == 0) break;  // the end of the offset space
    }
    return 1;
}

// A fill with 0 still creates its pages. That matters because diff_image_runs goes by which pages
// exist, not by their contents, so a zeroed range is transferred too.
int diff_image_fill(diff_state& st, uint32_t address, uint32_t length, uint8_t byte) {
    while (length) {
        const uint32_t in = address % diff_page_size;
        const uint32_t n = std::min(length, diff_page_size - in);
        std::memset(st.new_image.page(address / diff_page_size, true) + in, byte, n);
        address += n;
        length -= n;
        // The offset wraps to 0 after the last page; without this break the remaining length would
        // run on into page 0.
        if (address == 0) break;
    }
    return 1;
}

// Joins neighbouring pages into ascending runs: pages 4, 5, 6 and 9 give {4, 3} and {9, 1}. An
// empty image gives no runs and true. False means that more than diff_run_max runs would be
// needed, and the list then holds just the first ones.
bool diff_image_runs(const diff_image& image, std::vector<diff_run>& runs) {
    runs.clear();
    if (image.empty()) return true;
    for (uint32_t i = 0; i < diff_page_count; ++i) {
        if (!image.page(i)) continue;
        if (!runs.empty() && runs.back().first_page + runs.back().pages == i) {
            ++runs.back().pages;
            continue;
        }
        if (runs.size() >= diff_run_max) return false;
        runs.push_back({i, 1});
    }
    return true;
}

// Pages the image lacks read as zeros, so the caller gets exactly length bytes whatever the image
// holds.
void diff_image_read(const diff_image& image, uint32_t address, uint32_t length, uint8_t* out) {
    while (length) {
        const uint32_t in = address % diff_page_size;
        const uint32_t n = std::min(length, diff_page_size - in);
        const uint8_t* p = image.page(address / diff_page_size);
        if (p) std::memcpy(out, p + in, n);
        else std::memset(out, 0, n);
        address += n;
        out += n;
        length -= n;
    }
}

// diff_download does not call this itself: until the caller commits, the old image stays the
// reference for the comparison. The clear puts the moved-from image into a defined empty state.
void diff_commit(diff_state& st) {
    st.old_image = std::move(st.new_image);
    st.new_image.clear();
}

namespace {

// One differential transfer: where the agent and its data live, the saved
// registers and the contents the agent's area had before.
struct transfer {
    diff_state& st;
    load_job& job;
    debugger_state& d;
    uint32_t cls = 0;                  // class of the load's addresses
    address_value agent{}, data{};
    // This block_size limits what goes through the agent's data area. It is separate from
    // job.block_size, which limits direct reads and full writes.
    uint32_t agent_size = 0, data_size = 0, block_size = 0;
    std::string code;                  // the agent's bytes
    register_file saved_registers{};
    bool registers_saved = false;
    std::vector<uint8_t> saved_area;   // the area behind the program, put back at the end
    // Bytes for the progress bar. total is 64 bits wide because the runs together can reach the
    // size of the whole 32-bit offset space.
    uint64_t total = 0, position = 0;

    address_value at(uint32_t offset, uint32_t klass) const {
        address_value a{};
        a.kind = adr_kind_std;
        a.offset = offset;
        a.mode = klass;
        return a;
    }
    int progress() const { return progress_percent(position, total); }

    void write_or_leave(const address_value& a, uint32_t length, int width, const uint8_t* bytes) {
        for (uint32_t done = 0; done < length;) {
            const uint32_t n = std::min<uint32_t>(length - done, 4096);
            if (mem_write(d, at(a.offset + done, a.mode), n, width, bytes + done, mwm_write) != link_result_done) {
                emu_raise_pending_error(d);
                load_error_exit(job);
            }
            done += n;
        }
    }
    void read_or_leave(const address_value& a, uint32_t length, uint8_t* out) {
        for (uint32_t done = 0; done < length;) {
            const uint32_t n = std::min<uint32_t>(length - done, job.block_size);
            if (mem_read(d, at(a.offset + done, a.mode), n, 0, out + done) != link_result_done) {
                emu_raise_pending_error(d);
                load_error_exit(job);
            }
            done += n;
        }
    }

    // The agent placed and ready; the registers and the area kept.
    void load_agent(uint32_t behind_last_run) {
        // A given agent address without a class takes the class of the load, and a data area
        // without one takes the agent's. If no data address is given, the data area starts right
        // behind the agent.
        const load_settings& s = job.settings;
        agent_size = s.diff_agent_size;
        data_size = s.diff_data_size;
        if (s.diff_agent_given) {
            agent = s.diff_agent;
            if (!agent.mode) agent.mode = cls;
            data = s.diff_data_given ? s.diff_data : at(agent.offset + agent_size, agent.mode);
            if (!data.mode) data.mode = agent.mode;
        } else {
            agent = at(behind_last_run, cls);
            data = at(behind_last_run + agent_size, cls);
        }
        // Keeps 256 bytes of a larger data area out of the blocks: 4096 bytes of data area give
        // blocks of 3840, while 512 or less give 256.
        block_size = data_size > 512 ? data_size - 256 : 256;
        if (!s.diff_agent_file.empty()) {
            std::string buffer;
            const uint32_t n = file_read_whole(s.diff_agent_file.c_str(), buffer);
            code.assign(buffer.data(), n);
        } else {
            code.assign(reinterpret_cast<const char*>(diff_agent_code), diff_agent_code_size);
        }
        // The code is rounded up to a multiple of 8 and padded with zeros, so 13 bytes become 16.
        // No code at all stays 0 and is reported before the target is touched.
        const uint32_t length = (uint32_t(code.size()) + 7) & ~7u;
        if (length == 0) load_error(job, "#emu_nodiffagent");
        // The last 16 bytes of the agent's area are kept for the trap word, so an area of 4096
        // bytes takes at most 4080 bytes of code.
        if (length + 16 > agent_size) load_error(job, "#emu_tldiffagent");
        code.resize(length, 0);
        // The area behind the program was never named by the user: its
        // contents go back after the transfer.
        if (!s.diff_agent_given) {
            // In this case the data area lies directly behind the agent, so one block of both
            // sizes covers the two.
            saved_area.resize(size_t(agent_size) + data_size);
            read_or_leave(agent, uint32_t(saved_area.size()), saved_area.data());
        }
        if (register_file_read(d, true) != link_result_done) {
            emu_raise_pending_error(d);
            load_error_exit(job);
        }
        // Must come before the first run_agent, which overwrites r3, lr and pc. The flag is set
        // only once the copy is complete, so restore never writes back registers that were not
        // read.
        saved_registers = regset_of(d, regset_main);
        registers_saved = true;
        write_or_leave(agent, length, 4, reinterpret_cast<const uint8_t*>(code.data()));
        uint8_t trap[4];
        // The word is laid out in the target's byte order: 0x11223344 goes out as 44 33 22 11 on a
        // little-endian target and as 11 22 33 44 on a big-endian one. run_agent points lr at this
        // place, so the agent's return runs into the breakpoint and stops the processor.
        const uint32_t word = d.cpu.soft_bp_pattern_word;
        if (target_byte_order(d)) put_u32le(trap, word);
        else put_u32be(trap, word);
        write_or_leave(at(agent.offset + agent_size - 16, agent.mode), 4, 4, trap);
    }

    // Registers and the area behind the program as they were.
    void restore() {
        // Flag and area are given up before the writes, which makes a second call do nothing.
        // diff_download relies on this: after the fallback to full writes it calls restore again,
        // and that call must not put old contents back once more.
        if (registers_saved) {
            registers_saved = false;
            regset_write_all(d, regset_main, saved_registers);
        }
        if (!saved_area.empty()) {
            std::vector<uint8_t> area;
            area.swap(saved_area);
            for (uint32_t done = 0; done < area.size();) {
                const uint32_t n = std::min<uint32_t>(uint32_t(area.size()) - done, 4096);
                mem_write(d, at(agent.offset + done, agent.mode), n, 0, area.data() + done, mwm_write);
                done += n;
            }
        }
    }

    // One call of the agent with the data area prepared. The agent takes
    // its data area in the target's own units: a word-addressed class
    // counts words where this side counts bytes.
    void run_agent() {
        // For a word-addressed class, byte offset 0x1000 is passed as 0x400.
        const uint32_t r3 = class_word_addressed(data.mode) ? data.offset / 4 : data.offset;
        reg_write_raise(d, regset_main, 3, 0xFFFFFFFFu, r3);
        // All three registers are set for every call, since the previous one left pc at the trap.
        // With an agent at 0x8000 of size 0x1000, lr becomes 0x8FF0.
        reg_write_raise(d, regset_main, regw::lr, 0xFFFFFFFFu, agent.offset + agent_size - 16);
        reg_write_raise(d, regset_main, regw::pc, 0xFFFFFFFFu, agent.offset);
        emu_go_request(d, go_mode_go | go_no_synch_notify_2);
        // A nonzero result means the agent did not reach its trap within diff_agent_wait_ms; the
        // load then ends with the "running" error, as the data area holds no usable answer.
        if (emu_wait_stopped(d, diff_agent_wait_ms)) {
            emu_set_error(d, emu_err_running);
            emu_raise_pending_error(d);
            load_error_exit(job);
        }
    }

    bool overlaps_agent(uint32_t start, uint32_t end) const {
        // Both ranges exclude their end: a page 0x1000 to 0x2000 meets an area starting at 0x1F00
        // but not one starting at 0x2000. Only offsets are compared, not classes.
        auto hit = [&](uint32_t a, uint32_t n) { return start < a + n && a < end; };
        return hit(agent.offset, agent_size) || hit(data.offset, data_size);
    }

    // Page checksums of the target against an image: segments of equal
    // flags (false: more than allowed).
    bool compare(const diff_image& image, uint32_t start, uint32_t length, std::vector<diff_segment>& out) {
        out.clear();
        const uint32_t pages = length / diff_page_size;
        // The answers come back in the same data area, so one request covers as many pages as
        // checksums fit into a block, and at least one.
        const uint32_t chunk = std::max<uint32_t>(1, block_size / diff_checksum_size);
        const bool little = target_byte_order(d) != 0;
        std::vector<uint8_t> answers, mine(diff_checksum_size);
        for (uint32_t first = 0; first < pages; first += chunk) {
            const uint32_t n = std::min(chunk, pages - first);
            const uint32_t from = start + first * diff_page_size;
            // The request: the code, the page count, the page size and the
            // first page's address (little-endian).
            uint8_t request[16] = {dc_checksum};
            put_u16le(request + 1, uint16_t(n));
            put_u16le(request + 3, uint16_t(diff_page_size));
            put_u32le(request + 5, from);
            write_or_leave(data, 16, 4, request);
            run_agent();
            // The answers have replaced the request at the start of the data area, so they must be
            // read before the next chunk is written there.
            answers.resize(size_t(n) * diff_checksum_size);
            read_or_leave(data, uint32_t(answers.size()), answers.data());
            for (uint32_t p = 0; p < n; ++p) {
                const uint32_t page_start = from + p * diff_page_size;
                const uint8_t* bytes = image.page(page_start / diff_page_size);
                // The checksum is told the target's byte order so that both sides can arrive at
                // the same value. A page the image lacks is compared as an all-zero checksum.
                if (bytes) diff_page_checksum(bytes, little, mine.data());
                else std::fill(mine.begin(), mine.end(), 0);
                uint8_t flag = df_same;
                // Pages under the agent or its data are marked full whatever their checksum says:
                // they cannot be changed through the agent while it is in use there.
                if (overlaps_agent(page_start, page_start + diff_page_size)) flag = df_full;
                else if (std::memcmp(mine.data(), answers.data() + p * diff_checksum_size, diff_checksum_size))
                    flag = df_differs;
                // Only a direct neighbour with the same flag extends the last segment, so the
                // segments stay in address order and cover the range without gaps.
                if (!out.empty() && out.back().flag == flag && out.back().end == page_start) {
                    out.back().end += diff_page_size;
                    continue;
                }
                if (out.size() >= diff_segment_max) return false;
                out.push_back({page_start, page_start + diff_page_size, flag});
            }
        }
        return true;
    }

    // Blocks through the agent: true when the user broke in.
    bool send(const diff_blocks& blocks) {
        for (const auto& b : blocks.blocks) {
            std::vector<uint8_t> padded(b);
            // Filled up to a multiple of 8 with the end code, so 13 bytes become 16 and the agent
            // meets only end codes in the padding.
            padded.resize((padded.size() + 7) & ~size_t(7), dc_end);
            write_or_leave(data, uint32_t(padded.size()), 4, padded.data());
            run_agent();
            progress_show(progress(), "loading differential...");
            // Asked after the agent has stopped, so a break never leaves it in the middle of a
            // block.
            if (check_user_break()) return true;
        }
        return false;
    }

    // Range in full, pieces of the job's block size: true at a user break.
    bool write_full(uint32_t start, uint32_t length) {
        // Goes to the target directly, without the agent, and always takes the bytes from the new
        // image.
        std::vector<uint8_t> bytes(std::min<uint32_t>(length, job.block_size));
        for (uint32_t done = 0; done < length;) {
            const uint32_t n = std::min<uint32_t>(length - done, job.block_size);
            diff_image_read(st.new_image, start + done, n, bytes.data());
            if (mem_write(d, at(start + done, cls), n, 0, bytes.data(), mwm_write) != link_result_done) {
                emu_raise_pending_error(d);
                load_error_exit(job);
            }
            job.bytes_written += n;
            done += n;
            position += n;
            progress_show(progress(), "loading full...");
            if (check_user_break()) return true;
        }
        return false;
    }

    // 0 done, 1 interrupted, -1 too complex (the caller writes in full).
    int range(uint32_t start, uint32_t length) {
        progress_show(progress(), "checking differential...");
        std::vector<diff_segment> segments;
        if (!compare(st.old_image, start, length, segments)) return -1;
        bool sent = false;
        std::vector<uint8_t> old_bytes, new_bytes;
        for (diff_segment& g : segments) {
            if (g.flag == df_full) continue;
            const uint32_t n = g.end - g.start;
            new_bytes.resize(n);
            diff_image_read(st.new_image, g.start, n, new_bytes.data());
            diff_blocks blocks;
            if (g.flag == df_same) {
                old_bytes.resize(n);
                diff_image_read(st.old_image, g.start, n, old_bytes.data());
                // The target's checksums match the old image here, so the new bytes can be encoded
                // against the old ones the target already holds. If the encoder gives up, the
                // segment is turned into a full one.
                if (!diff_encode_range(g.start, g.start, new_bytes.data(), n, old_bytes.data(), n, block_size,
                                       blocks)) {
                    g.flag = df_full;
                    continue;
                }
            } else {
                // The target does not hold the old image here: the new
                // bytes alone, packed, when that at least halves them.
                diff_encode_packed(g.start, new_bytes.data(), n, block_size, blocks);
                // For 8192 new bytes, packed blocks of up to 4096 bytes in all go through the
                // agent; anything larger is written in full.
                if (blocks.total() > n / 2) {
                    g.flag = df_full;
                    continue;
                }
            }
            sent = true;
            if (send(blocks)) return 1;
            // position moves on only when the whole segment has been sent, so the bar stands still
            // during its blocks.
            position += n;
            job.bytes_written += n;
        }
        if (sent) {
            std::vector<diff_segment> after;
            if (!compare(st.new_image, start, length, after)) load_error(job, "#emu_diffldfail");
            for (const diff_segment& g : after)
                if (g.flag == df_differs) load_error(job, "#emu_diffldfail");
        }
        for (const diff_segment& g : segments)
            if (g.flag == df_full && write_full(g.start, g.end - g.start)) return 1;
        return 0;
    }
};

}  // namespace

// Returns 0 when done or when there is nothing to load, and 1 when the user broke in. Too many
// runs are reported before the agent is loaded, while the target is still untouched.
int diff_download(diff_state& st, load_job& job) {
    std::vector<diff_run> runs;
    if (!diff_image_runs(st.new_image, runs)) load_error(job, "#emu_difftoocplx");
    if (runs.empty()) return 0;
    transfer t{st, job, *job.debugger, 0, {}, {}, 0, 0, 0, {}, {}, false, {}, 0, 0};
    t.cls = job.address.mode ? job.address.mode : job.classes.neutral;
    for (const diff_run& r : runs) t.total += uint64_t(r.pages) * diff_page_size;
    const diff_run& last = runs.back();
    int result = 0;
    try {
        // By default the agent goes to the first page behind the highest run, where it cannot
        // cover data of this load.
        t.load_agent((last.first_page + last.pages) * diff_page_size);
        for (size_t i = 0; i < runs.size() && result == 0; ++i) {
            const uint32_t start = runs[i].first_page * diff_page_size;
            const int r = t.range(start, runs[i].pages * diff_page_size);
            if (r == 1) {
                result = 1;
            } else if (r < 0) {
                // Too complex: every run in full. The bar goes on from
                // where the differential part left it.
                t.restore();
                progress_show(t.progress(), "loading full...");
                for (const diff_run& w : runs) {
                    if (t.write_full(w.first_page * diff_page_size, w.pages * diff_page_size)) {
                        result = 1;
                        break;
                    }
                }
                break;
            }
        }
        link_flush_completions(*job.debugger);
        t.restore();
    } catch (...) {
        // Errors from the link or the agent arrive here as exceptions; the target is put back
        // first, then the error goes on to the caller.
        t.restore();
        throw;
    }
    return result;
}

}  // namespace ksx
