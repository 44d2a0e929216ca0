/*
 * Carries debugger memory reads, writes, fills and compares from an address and length down to
 * link requests, and answers from the host where it can. A read is cut to one piece, translated by
 * the MMU, offered to the host providers, the VM and the map, and only then sent under the
 * run-time rules. The read loop copies pieces and issues further ones until the length is covered;
 * the write loop does the same for writes and can read each piece back. Host answers share one
 * local record, link answers sit in ring slots, so a record has to be used before the next access.
 * The end of the code holds the VM copy and the channel, comparator and flag memory requests.
 */
#include "debug/target_memory.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "base/bytes.h"
#include "core/input_queue.h"
#include "core/timing.h"
#include "debug/address_classes.h"
#include "debug/debugger_state.h"
#include "debug/system_modes.h"
#include "debug/vm_memory.h"

namespace ksx {

// --- the neighbours' defaults -------------------------------------------------------------

bool no_mmu(debugger_state&) { return false; }
// Answering true with address and length untouched means "translated, nothing to cut", so callers
// need no special case for a target without an MMU.
bool mmu_identity(debugger_state&, address_value&, uint32_t*) { return true; }
void no_views_invalidate(debugger_state&) {}
// No attribute bits and an unchanged length: ordinary accesses pass, as the no-access bit is
// clear, but map_allows_runtime refuses, because the run-time bits are clear too.
uint32_t no_map_lookup(debugger_state&, const address_value&, uint32_t*) { return 0; }
bool no_map(debugger_state&) { return false; }
bool no_map_emulation(debugger_state&, const address_value&) { return false; }
// Zero means "not answered" to provider_read and provider_write, so the access goes on to the next
// provider or to the link.
int no_read_provider(debugger_state&, const address_value&, uint8_t*, uint32_t, int) { return 0; }
int no_write_provider(debugger_state&, const address_value&, const uint8_t*, uint32_t, int) { return 0; }
bool no_cts(debugger_state&) { return false; }
bool no_vm_run(debugger_state&) { return false; }
void no_cache_store(debugger_state&, const address_value&, const uint8_t*, uint32_t) {}
void no_cache_invalidate(debugger_state&, const address_value&, uint32_t) {}
void no_views_update(debugger_state&, const address_value&, const uint8_t*, uint32_t) {}
void no_access_log(debugger_state&, const address_value&, uint32_t, int, int) {}
void no_access_log_complete(debugger_state&, const uint8_t*, uint32_t) {}
void no_access_log_error(debugger_state&, int) {}
void no_fast_poll(debugger_state&, int, uint32_t) {}
// The mask is ANDed onto the probe address of a flag memory read, so the default keeps all 32
// bits.
uint32_t all_address_bits(debugger_state&) { return 0xFFFFFFFFu; }

namespace {

// Length in bytes of a memory request without its data: what a read sends, and the reply length a
// write asks for.
constexpr int memory_header_length = 36;
// How long the target may take to stop for one access.
constexpr uint32_t access_stop_wait_ms = 100;
constexpr uint32_t fast_poll_ms = 1000;
constexpr int fast_poll_runtime_access = 2;
// Code 36 of the error table: the host could not hold another VM page.
constexpr uint8_t emu_err_out_of_emulation_memory = 36;
constexpr uint8_t emu_err_protocol = 125;
constexpr uint32_t monitor_shadow_word = 0xDEADDEADu;

// Every neighbour is called through this table in the state, so replacing an entry changes all the
// accesses made here.
memory_neighbours& nb(debugger_state& d) { return d.memory.services; }

// While the VM runs the target's code, the memory of the code and data
// classes is the VM's where it holds the pages (its steps read and write
// there too), the target's elsewhere.
bool vm_holds(debugger_state& d, const address_value& a, uint32_t length) {
    // Tests the pages of the first and the last byte; a length of zero counts as one byte, so that
    // the subtraction can't run below the start.
    if (!(a.mode & (acc_program | acc_data)) || !nb(d).vm_run_active(d)) return false;
    return vm_memory_present(d.vm, a.offset) && vm_memory_present(d.vm, a.offset + (length ? length - 1 : 0));
}

// True when at least one of the controller bits is set. It decides which half of runtime_rules
// applies and whether reads may be chained.
bool has_controller(const debugger_state& d) { return (d.backend.flags & bf_any_controller) != 0; }

// The longest piece one request carries.
uint32_t piece_max(const debugger_state& d) {
    // A ring that gives no limit (zero) falls back to link_transfer_max. The second bound keeps a
    // piece within the data area of a request, which the copies into link_data rely on.
    const uint32_t m = d.ring.max_transfer_length ? d.ring.max_transfer_length : link_transfer_max;
    return std::min<uint32_t>(m, link_request_data_size);
}

bool class_is(uint32_t cls, uint32_t part) { return class_part_of(cls) == part; }

// Sets the fields shared by read and write requests: the access class travels in parameter 2, and
// the data area is left for the caller to fill. provider_read depends on that, since its bytes are
// already there.
void fill_memory_fields(link_request& r, uint8_t code, const address_value& a, uint32_t length, int width,
                        uint8_t core) {
    link_request_fill(r, code, 0, a.offset, 0, length, width);
    link_set_param(r, 2, a.mode);
    link_set_param(r, 5, 0);
    link_set_core_select(r, core);
}

// The local record answering an access itself.
link_request& local_answer(debugger_state& d, const address_value& a, uint32_t length, int width, uint8_t result) {
    // There is one such record, so the next local answer overwrites this one. It carries the read
    // code even when it answers a write; callers look at its result, address and length.
    link_request& r = local_request_record(d);
    fill_memory_fields(r, link_code_read_memory, a, length, width, d.memory.core_select);
    link_set_result(r, result);
    return r;
}

// A host provider: the local record with its bytes, or null when it does
// not answer.
link_request* provider_read(debugger_state& d, mem_provider_read fn, const address_value& a, uint32_t length,
                            int width) {
    // The provider writes straight into the record's data area, and the header fields are set only
    // once it has answered. Its nonzero result becomes the result of the access, so a provider can
    // also answer with an error.
    link_request& r = local_request_record(d);
    const int result = fn(d, a, link_data(r), length, width);
    if (!result) return nullptr;
    fill_memory_fields(r, link_code_read_memory, a, length, width, d.memory.core_select);
    link_set_result(r, uint8_t(result));
    return &r;
}

// The bytes go to the provider alone; the local record returned on success or error carries only
// the address, length and result.
link_request* provider_write(debugger_state& d, mem_provider_write fn, const address_value& a, const uint8_t* data,
                             uint32_t length, int width) {
    const int result = fn(d, a, data, length, width);
    if (!result) return nullptr;
    return &local_answer(d, a, length, width, uint8_t(result));
}

// On probes with map hardware the class loses its variant and privilege
// bits, unless (while Down) the map sends the access to emulation memory.
bool map_hardware_class(debugger_state& d, address_value& a) {
    // The return value tells mem_read_request that the access is for emulation memory, which then
    // skips the core space and the cache. Without map hardware the class stays as given.
    if (!(d.backend.flags & bf_map_hardware)) return false;
    bool emulation = false;
    if (d.target.system_state == system_down) emulation = nb(d).map_emulation(d, a);
    if (!emulation) a.mode &= ~mem_class_map_bits;
    return emulation;
}

// Whether the map lets the whole access run while the target runs.
bool map_allows_runtime(debugger_state& d, const address_value& a, uint32_t length, uint32_t bits) {
    // The lookup shortens left to the stretch its attributes hold for. An access of 0x100 bytes
    // with only 0x80 in an allowed region is therefore refused as a whole, not split.
    if (d.system.memory_denied) return false;
    uint32_t left = length;
    const uint32_t attr = nb(d).map_lookup(d, a, &left);
    return (attr & bits) != 0 && left >= length;
}

// The run-time rules of a target access. Answers 1 with the class to send,
// or the result that ends the access; `stopped` is set when the target was
// stopped for it.
uint8_t runtime_rules(debugger_state& d, address_value& a, uint32_t length, uint32_t map_bits, bool* stopped) {
    *stopped = false;
    // Controller probes receive the decision as class bits and do the stopping themselves, so
    // stopped stays false for them. On other back-ends the host stops the target here, and
    // send_memory_request has to restart it.
    const system_settings& s = d.system;
    const bool dualport = sys_on(s, so_dualport);
    const bool running = d.target.run_state != run_stopped;
    uint32_t cls = a.mode;
    if (has_controller(d)) {
        // The stop bit is decided afresh for each access, so one left over from the caller's class
        // has no effect.
        cls &= ~mem_class_stop_cpu;
        // With dual port on, an access becomes a run-time access even if the caller did not ask
        // for it, unless memory is denied.
        if (!(cls & mem_class_runtime) && dualport && !s.memory_denied) cls |= mem_class_runtime;
        // Only run-time accesses without a general run-time permission need a ruling. A map region
        // that allows the access lets it through unchanged; otherwise a running target is stopped
        // if CPU access is enabled.
        if ((cls & mem_class_runtime) && !s.runtime_access) {
            const bool map_ok = map_allows_runtime(d, a, length, map_bits);
            if (s.cpu_access == cpu_access_enable && running) {
                if (!map_ok) {
                    cls |= mem_class_stop_cpu;
                    nb(d).fast_poll_open(d, fast_poll_runtime_access, fast_poll_ms);
                }
            } else if (!map_ok) {
                // No stop is possible or needed here: the access is sent as an ordinary one,
                // except that denied CPU access without autoaccess ends it with the no-memory
                // error.
                if (d.memory.autoaccess || s.cpu_access != cpu_access_denied) cls &= ~mem_class_runtime;
                else return emu_err_no_memory;
            }
        }
        a.mode = cls;
        return link_result_done;
    }
    // From this run state on the target is not stopped for an access, so back-ends without a
    // controller give the timeout at once, whatever the class says.
    if (d.target.run_state >= run_running_coupled) return emu_err_timeout;
    // Taken before dual port adds the bit: only an access whose caller asked for run time may stop
    // the target. One that got the bit from dual port alone times out while the target runs.
    const bool given_runtime = (cls & mem_class_runtime) != 0;
    if (dualport) cls |= mem_class_runtime;
    const uint32_t f = d.backend.flags;
    // The simulator and forwarding back-ends read while running without further conditions; the
    // others need a system state that takes accesses and the run-time permission.
    const bool reads_running =
        (f & (bf_simulator | bf_forward)) || (d.target.system_state >= system_state_access_from && s.runtime_access);
    // The run-time bit goes out only if the back-end can honour it. Otherwise it is cleared, and a
    // running target must be stopped first or the access fails.
    if (!((cls & mem_class_runtime) && reads_running && !s.memory_denied)) {
        cls &= ~mem_class_runtime;
        if (running) {
            if (s.cpu_access != cpu_access_enable || !given_runtime) return emu_err_timeout;
            // A target that does not stop is reported here as well as answered with the timeout,
            // since it was actually disturbed by the attempt.
            if (!nb(d).stop_for_access(d)) {
                emu_set_error(d, emu_err_timeout);
                emu_error_report(d);
                return emu_err_timeout;
            }
            *stopped = true;
        }
    }
    a.mode = cls;
    return link_result_done;
}

// On a back-end without a controller, a target in an early system state can be reached only by a
// run-time access; the link functions answer the rest with the reset error.
bool may_send(const debugger_state& d, uint32_t cls) {
    return has_controller(d) || d.target.system_state >= system_state_access_from || (cls & mem_class_runtime);
}

// Sends a filled memory request; a target stopped for the access gets its
// reply and is restarted, the record kept as it was answered.
void send_memory_request(debugger_state& d, link_request& r, request_length_word length, bool pending,
                         bool stopped) {
    // A request may stay outstanding only if nothing has to follow it. When the target was stopped
    // for the access, the reply must be in before the restart, so pending is ignored.
    if (pending && d.ring.asynchronous && !stopped) {
        link_submit_pending(d, r, length, memory_header_length);
        return;
    }
    emu_request(d, r, length, memory_header_length);
    if (!stopped) return;
    link_request_wait(d, r);
    // The restart allocates ring slots of its own and could reuse this one. The answered record is
    // therefore copied aside and put back afterwards, so that the caller still finds its data and
    // result.
    auto kept = std::make_unique<link_request>(r);
    nb(d).fast_poll_open(d, fast_poll_runtime_access, fast_poll_ms);
    nb(d).restart_after_access(d);
    r = *kept;
}

// The monitor range includes its end address, and an end below the start means there is no range.
// The last address is computed in 64 bits, so an access ending at 0xFFFFFFFF does not wrap to a
// small value.
bool monitor_overlap(const debugger_state& d, const address_value& a, uint32_t length) {
    const target_memory& m = d.memory;
    if (m.monitor_end < m.monitor_start) return false;
    if (class_part_of(a.mode) != class_part_of(m.monitor_class) && !(a.mode & mem_cpu_mode_marker)) return false;
    const uint64_t last = uint64_t(a.offset) + length - 1;
    return a.offset <= m.monitor_end && last >= m.monitor_start;
}

// One part of a shadowed read through the monitor module.
uint8_t monitor_part_read(debugger_state& d, const address_value& a, uint32_t length, int width, uint8_t* out) {
    // Collects the reply before returning and copies the data out of the slot, so the caller may
    // allocate again for the next part. On a failure out is left alone.
    link_request& r = link_request_alloc(d);
    fill_memory_fields(r, link_code_read_memory, a, length, width, d.memory.core_select);
    const uint8_t result =
        monitor_link_request(d, r, request_length(memory_header_length, uint32_t(link_field::data + length)));
    if (result == link_result_done) std::memcpy(out, link_data(r), length);
    return result;
}

// A read overlapping the monitor's own memory: below and above through the
// monitor module, the range itself as the word 0xDEADDEAD.
link_request* monitor_shadow_read(debugger_state& d, const address_value& a, uint32_t length, int width) {
    // Builds the answer in up to three parts. With a monitor at 0x1000 to 0x1FFF, a read of 0x20
    // bytes at 0xFF0 takes 0x10 bytes from the target and fills the other 0x10 with the shadow
    // word. A failed part fails the whole read.
    const target_memory& m = d.memory;
    std::vector<uint8_t> bytes(length);
    uint32_t done = 0;
    if (a.offset < m.monitor_start) {
        const uint32_t n = std::min(length, m.monitor_start - a.offset);
        const uint8_t result = monitor_part_read(d, a, n, width, bytes.data());
        if (result != link_result_done) return &local_answer(d, a, length, width, result);
        done = n;
    }
    // The sum is made in 64 bits so that a range reaching the top of the address space ends by its
    // length instead of wrapping around.
    while (done < length && uint64_t(a.offset) + done <= m.monitor_end) {
        // The phase of the word counts from the start of the monitor, not from the read, so
        // overlapping reads agree. At distance 5 the low bits are 1, the shift is 16 and the byte
        // is 0xAD.
        const uint32_t at = a.offset + done - m.monitor_start;
        bytes[done++] = uint8_t(monitor_shadow_word >> (24 - 8 * (at & 3)));
    }
    if (done < length) {
        address_value above = a;
        above.offset += done;
        const uint8_t result = monitor_part_read(d, above, length - done, width, bytes.data() + done);
        if (result != link_result_done) return &local_answer(d, a, length, width, result);
    }
    // The local record is filled last, from the separate buffer, when the part reads have finished
    // with the link.
    link_request& r = local_answer(d, a, length, width, link_result_done);
    std::memcpy(link_data(r), bytes.data(), length);
    return &r;
}

// The results a read with status shows per unit; any other ends the read.
bool status_unit_result(int result) {
    return result == link_result_done || result == emu_err_bus_error || result == emu_err_dtack ||
           result == emu_err_no_memory || result == emu_err_memory_not_valid;
}

}  // namespace

// --- the least run control ------------------------------------------------------------------

bool stop_for_access_least(debugger_state& d) {
    // Sends a break, whose own result does not count, then asks for the status until bit 0 of its
    // first byte is clear. Only that marks the target as stopped; a failed status is simply asked
    // again until the time is up.
    link_request& b = link_request_alloc(d);
    link_request_fill(b, link_code_break);
    link_set_core_select(b, d.memory.core_select);
    emu_request(d, b, request_length(16), 16);
    link_request_finish(d, b);
    const uint32_t start = d.services.ticks_ms();
    for (;;) {
        link_request& s = link_request_alloc(d);
        link_request_fill(s, link_code_status);
        link_set_core_select(s, d.memory.core_select);
        emu_request(d, s, request_length(16, 192), 16);
        const uint8_t result = link_request_finish(d, s);
        if (result == link_result_done && !(link_data(s)[0] & 1)) {
            d.target.run_state = run_stopped;
            return true;
        }
        // Tested after a status request, so the state is asked for at least once even when the
        // break itself used up the time.
        if (d.services.ticks_ms() - start >= access_stop_wait_ms) return false;
        d.services.sleep_ms(1);
    }
}

void restart_after_access_least(debugger_state& d) {
    // The run state changes to running only when the go was accepted. After a failure it stays
    // stopped, which matches what stop_for_access_least left behind.
    link_request& g = link_request_alloc(d);
    link_request_fill(g, link_code_go);
    // The run options ride in every go: a probe's debug module and the
    // simulator take the debug control words from them.
    run_options_fill(d, g);
    // Set after run_options_fill, so the zero stands whatever the options put into this parameter.
    link_set_param(g, 1, 0);
    link_set_core_select(g, d.memory.core_select);
    emu_request(d, g, request_length(uint32_t(link_field::data)), uint32_t(link_field::data));
    if (link_request_finish(d, g) == link_result_done) d.target.run_state = run_running;
}

// --- widths and byte order ---------------------------------------------------------------------

int mem_auto_width(uint32_t address, uint32_t length) {
    // The widest unit that divides both address and length wins, up to 8. Address 0x1004 with 12
    // bytes gives 4, 0x1002 with 6 bytes gives 2, and an odd address or length gives 1. The low
    // address byte is enough, since 256 is a multiple of 8.
    const uint32_t low = address & 0xFF;
    if (length % 8 == 0 && low % 8 == 0) return 8;
    if (length % 4 == 0 && low % 4 == 0) return 4;
    if ((length & 1) || (low & 1)) return 1;
    return 2;
}

// Read as a truth value by the value functions: nonzero means the lowest address holds the least
// significant byte.
int target_byte_order(const debugger_state& d) { return d.system.little_endian ? 1 : 0; }

inline constexpr uint32_t spr_access_bytes = 4;

// Width 0 asks for an automatic choice. With bf_controller set it is passed on as 0 in the
// request; for the other back-ends the host picks it from address and length.
static int pick_width(const debugger_state& d, const address_value& a, uint32_t length, int width) {
    if (width != 0 || (d.backend.flags & bf_controller)) return width;
    return mem_auto_width(a.offset, length);
}

// --- reads -----------------------------------------------------------------------------------

link_request* mem_read_request(debugger_state& d, const address_value& given, uint32_t length, int width,
                               int flags) {
    // Answers only the first piece of the read: the piece limit, the MMU, the map and the SPR rule
    // may each shorten it. The caller has to look at the record's length and ask again for the
    // rest, as mem_read_request_finish does.
    address_value a = given;
    // Chosen from the whole length, before it is cut. The read loop passes the same width to the
    // later pieces, so a long read does not change its unit halfway.
    width = pick_width(d, a, length, width);
    length = std::min(length, piece_max(d));
    // Translation replaces the address and may cut the length at the end of a translated stretch.
    // A failure is logged and answered with the address the caller gave, not a half-translated
    // one.
    if (nb(d).mmu_on(d) && !nb(d).mmu_translate(d, a, &length)) {
        nb(d).access_log(d, given, length, width, mak_read);
        return &local_answer(d, given, length, width, emu_err_bus_error);
    }
    // The VM and USR classes name their own memory, so the map, the caches and the other providers
    // are passed over and mem_read_dispatch decides.
    const bool own_class = class_is(a.mode, class_vm) || class_is(a.mode, class_usr);
    // The core's SPR space is read one 32-bit register at a time.
    if ((a.mode & acc_class_part & ~acc_variants) == class_spr) length = std::min(length, spr_access_bytes);
    if (!own_class) {
        // The bypass flag passes over the trace-based bytes and the VM's pages. vm_copy_to needs
        // that: without it, it could read the very pages it is about to fill.
        if (!(flags & mrf_bypass_host)) {
            if (nb(d).cts_active(d)) {
                if (link_request* r = provider_read(d, nb(d).core_space_read, a, length, width)) return r;
                if (link_request* r = provider_read(d, nb(d).cts_read, a, length, width)) return r;
            }
            if (vm_holds(d, a, length)) return vm_read_request(d, a, length, width);
        }
        // The lookup cuts the length to one map region, so a denied region fails only the piece
        // that falls in it, and the attributes hold for the whole piece.
        const uint32_t attr = nb(d).map_lookup(d, a, &length);
        if (attr & map_attr_no_access) return &local_answer(d, a, length, width, emu_err_no_memory);
        // May take class bits off the address, so it has to run before the providers and the link
        // see the class.
        const bool emulation = map_hardware_class(d, a);
        // The flash copy is asked even for emulation memory, while the core space and the cache
        // hold target bytes and are left out there. The order matters, as the first provider that
        // answers wins.
        if (link_request* r = provider_read(d, nb(d).flash_copy_read, a, length, width)) return r;
        if (!emulation) {
            if (link_request* r = provider_read(d, nb(d).core_space_read, a, length, width)) return r;
            if (link_request* r = provider_read(d, nb(d).cache_read, a, length, width)) return r;
        }
    }
    return mem_read_dispatch(d, a, length, width, (flags & mrf_pending) != 0);
}

// A USR access that no provider takes goes out on the link like any other class. The access is
// logged here with its address, and its data is added when the reply is copied.
link_request* mem_read_dispatch(debugger_state& d, const address_value& a, uint32_t length, int width,
                                bool pending) {
    if (class_is(a.mode, class_vm)) return vm_read_request(d, a, length, width);
    if (class_is(a.mode, class_usr))
        if (link_request* r = provider_read(d, nb(d).user_read, a, length, width)) return r;
    nb(d).access_log(d, a, length, width, mak_read);
    return link_read_request(d, a, length, width, pending);
}

// Applies the run-time rules to a copy of the address; refusals are answered with the class the
// caller gave. The monitor's own range is shadowed before anything is sent for it.
link_request* link_read_request(debugger_state& d, const address_value& given, uint32_t length, int width,
                                bool pending) {
    address_value a = given;
    length = std::min(length, piece_max(d));
    bool stopped = false;
    const uint8_t rule = runtime_rules(d, a, length, map_runtime_read_bits, &stopped);
    if (rule != link_result_done) return &local_answer(d, given, length, width, rule);
    if ((d.backend.flags & bf_monitor_module) && monitor_overlap(d, a, length))
        return monitor_shadow_read(d, a, length, width);
    // Checked with the class the rules produced, since they may have added or removed the run-time
    // bit that decides it.
    if (!may_send(d, a.mode)) return &local_answer(d, given, length, width, emu_err_reset);
    link_request& r = link_request_alloc(d);
    fill_memory_fields(r, link_code_read_memory, a, length, width, d.memory.core_select);
    // A read sends only the header and expects a reply long enough for the header and the data;
    // link_write_request passes the two lengths the other way round.
    send_memory_request(d, r, request_length(memory_header_length, uint32_t(link_field::data + length)), pending,
                        stopped);
    return &r;
}

namespace {

// Pieces a chained read keeps in flight: one per ring slot on controller
// probes that take asynchronous requests, else one.
size_t pieces_in_flight(const debugger_state& d) {
    // Without asynchronous requests or a full set of slots the window is one piece, and the read
    // loop then asks for each piece only after the last one was copied.
    if (!has_controller(d) || !d.ring.asynchronous || d.ring.count < link_ring_slots) return 1;
    return size_t(link_ring_slots);
}

// The pieces issued ahead of the one being copied. Any left when the read
// ends early (a failure, a short reply, a raise) are collected or dropped so
// that no completion-pending slot stays behind for the next allocation.
struct read_pieces {
    debugger_state& d;
    std::deque<link_request*> queue;
    explicit read_pieces(debugger_state& state) : d(state) {}
    read_pieces(const read_pieces&) = delete;
    read_pieces& operator=(const read_pieces&) = delete;
    // The allocation would take the slot of a piece not yet copied.
    bool holds_next_slot() const {
        // The slot at the ring index is the one the next allocation hands out. If a queued piece
        // still sits there, issuing another would overwrite bytes that have not been copied.
        if (d.ring.count == 0) return false;
        const link_request* next = &d.ring.slots[d.ring.index].record;
        return std::find(queue.begin(), queue.end(), next) != queue.end();
    }
    // Waits for every piece still queued and frees its slot; their results
    // no longer matter.
    void drop() {
        while (!queue.empty()) {
            link_request& r = *queue.front();
            queue.pop_front();
            // Local records hold no ring slot, so there is nothing to wait for or to free.
            if (link_request_is_local(d, r)) continue;
            link_request_wait(d, r);
            // Putting the result back to pending and the code to 0 marks the slot as unused. The
            // wait comes first, because a late reply would otherwise land in a slot already given
            // to another request.
            link_set_result(r, link_result_pending);
            link_set_request_code(r, 0);
        }
    }
    ~read_pieces() {
        // Unwinding: the link already failed, so the slots are only freed.
        for (link_request* r : queue)
            if (!link_request_is_local(d, *r)) link_set_request_code(*r, 0);
    }
};

}  // namespace

// Copies the pieces in address order while issuing more behind them. Two counters run along:
// issued for the bytes asked for, done for the bytes copied. On an error the bytes copied so far
// stay in the buffer.
int mem_read_request_finish(debugger_state& d, const address_value& a, uint32_t length, link_request* r,
                            uint8_t* buffer) {
    // A null request counts as a read already done.
    if (!r) return link_result_done;
    const size_t window = pieces_in_flight(d);
    const int width = link_width(*r);
    read_pieces pieces(d);
    pieces.queue.push_back(r);
    // Bytes the issued pieces cover when each delivers all it asked for.
    uint32_t issued = std::min(link_length(*r), length);
    // The caller's address of the next byte to copy; it moves with done, so the views and the
    // cache are told the address before translation.
    address_value at = a;
    uint32_t done = 0;
    while (!pieces.queue.empty()) {
        // Keep the window full. A local record is the one answer the host
        // holds: nothing is issued behind it until it has been copied.
        while (pieces.queue.size() < window && issued < length && !link_request_is_local(d, *pieces.queue.back()) &&
               !pieces.holds_next_slot()) {
            // Later pieces start from the caller's address, so each one is translated and looked
            // up in the map anew and may land in another region than the first.
            address_value next = a;
            next.offset += issued;
            // The periodic services of an allocation would take a slot of
            // the window; they run at the next synchronous allocation.
            const bool was_periodic = d.ring.in_periodic;
            d.ring.in_periodic = true;
            link_request* n = nullptr;
            try {
                n = mem_read_request(d, next, length - issued, width, mrf_pending);
            } catch (...) {
                // The flag has to be restored on a raise too, or the periodic services would stay
                // switched off for the rest of the session.
                d.ring.in_periodic = was_periodic;
                throw;
            }
            d.ring.in_periodic = was_periodic;
            pieces.queue.push_back(n);
            // Counts what the piece really covers, as the MMU or the map may have cut it below the
            // length passed in.
            issued += std::min(link_length(*n), length - issued);
        }
        link_request& piece = *pieces.queue.front();
        pieces.queue.pop_front();
        const bool local = link_request_is_local(d, piece);
        // Read before the finish, so that the reply can't change the value its byte count is
        // compared with.
        const uint32_t asked = link_length(piece);
        const uint8_t result = link_request_finish(d, piece);
        // The pieces behind a failed one are collected and thrown away before returning, so that
        // their slots are free for the next request.
        if (result != link_result_done) {
            pieces.drop();
            return result;
        }
        // The reply says how many bytes came; a back-end that leaves the
        // count as asked delivered them all.
        uint32_t got = link_param(piece, 3);
        if (got == 0 || got > asked) got = asked;
        got = std::min(got, length - done);
        // Reached when the piece itself had length zero, for example cut to nothing by the map. It
        // ends the read, since the loop would otherwise ask for the same address forever.
        if (got == 0) {
            pieces.drop();
            return emu_set_error(d, emu_err_no_memory);
        }
        std::memcpy(buffer + done, link_data(piece), got);
        // A local answer did not come over the link: its bytes are already the host's, and no
        // access was opened for it in the log by the link path.
        if (!local) {
            nb(d).access_log_complete(d, buffer + done, got);
            nb(d).views_update(d, at, buffer + done, got);
            nb(d).cache_store(d, at, buffer + done, got);
        }
        done += got;
        at.offset += got;
        if (done >= length) return link_result_done;
        if (got < asked) {
            // A short piece: the pieces behind it start at the wrong place.
            pieces.drop();
            // Issuing starts again at the first missing byte. If three pieces of 0x400 were issued
            // and the first brought 0x100, issued goes from 0xC00 back to 0x100.
            issued = done;
        }
        // The path of every further piece when the window is one, and the restart after a short
        // piece. It is issued as a plain request, so its allocation may run the periodic services.
        if (pieces.queue.empty()) {
            link_request* n = mem_read_request(d, at, length - done, width, 0);
            pieces.queue.push_back(n);
            issued = done + std::min(link_length(*n), length - done);
        }
    }
    return link_result_done;
}

// The zero length has to be caught here, because the read loop would take a piece of no bytes for
// missing memory.
int mem_read(debugger_state& d, const address_value& a, uint32_t length, int width, uint8_t* buffer) {
    if (length == 0) return link_result_done;
    return mem_read_request_finish(d, a, length, mem_read_request(d, a, length, width, 0), buffer);
}

// Width 0 leaves the unit to pick_width; the same holds for the other block reads that take no
// width.
int mem_read_block(debugger_state& d, const address_value& a, uint8_t* buffer, uint32_t length) {
    return mem_read(d, a, length, 0, buffer);
}

int mem_read_into(debugger_state& d, const address_value& a, uint8_t* buffer, uint32_t length, int width) {
    return mem_read(d, a, length, width, buffer);
}

// Sets the bypass flag on the first request, so that the trace-based bytes and the VM's pages do
// not answer it.
int mem_read_cts(debugger_state& d, const address_value& a, uint8_t* buffer, uint32_t length, int width) {
    if (length == 0) return link_result_done;
    return mem_read_request_finish(d, a, length, mem_read_request(d, a, length, width, mrf_bypass_host), buffer);
}

// Null means the bytes are in the buffer. On a failure the record is built from the stored error,
// so its address is that of the error, which need not be the start of the read.
link_request* mem_read_and_cache(debugger_state& d, const address_value& a, uint32_t length, int width,
                                 uint8_t* buffer) {
    if (mem_read(d, a, length, width, buffer) == link_result_done) return nullptr;
    link_request& r = local_answer(d, d.error.address, length, width, uint8_t(d.error.code));
    return &r;
}

int mem_read_addr_copy(debugger_state& d, address_value a, uint32_t length, int width, uint8_t* buffer) {
    return mem_read(d, a, length, width, buffer);
}

int mem_read_block_remote(debugger_state& d, const address_value& a, uint32_t length, uint8_t* buffer) {
    return mem_read(d, a, length, 0, buffer);
}

// Tries the whole range at once and goes unit by unit only when that fails with an error the
// status can show. Unreadable units then do not fail the call: it returns done, and the status
// bytes tell which ones are good.
int mem_read_with_status(debugger_state& d, const address_value& a, uint32_t length, int width, uint8_t* buffer,
                         uint8_t* status) {
    const int result = mem_read(d, a, length, width, buffer);
    if (result == link_result_done) {
        // The 1 is the result code for done, the same value the loop below stores for a good unit.
        std::memset(status, 1, length);
        return result;
    }
    // A failure the status can show unit by unit: read again unit by unit.
    if (!status_unit_result(result)) return result;
    // Without a given width the unit follows the alignment of the whole range, which also decides
    // how finely the failures are told apart.
    const int unit_width = width ? width : mem_auto_width(a.offset, length);
    const uint32_t unit = uint32_t(unit_width == 3 ? 1 : unit_width);
    for (uint32_t off = 0; off < length; off += unit) {
        const uint32_t n = std::min(unit, length - off);
        address_value at = a;
        at.offset += off;
        // A tail shorter than the unit is read by bytes: 10 bytes in units of 4 are read as 4, 4
        // and 2, the last with width 1.
        const int r = mem_read(d, at, n, n == unit ? unit_width : 1, buffer + off);
        if (!status_unit_result(r)) return r;
        // Every byte of a unit gets the result of that unit, and the data of a failed unit is
        // zeroed so that nothing from the failed first read remains in it.
        std::memset(status + off, r, n);
        if (r != link_result_done) std::memset(buffer + off, 0, n);
    }
    return link_result_done;
}

// Reads n bytes, at most 8, as one unit of width n and joins them in target order. The bytes 12 34
// give 0x1234 on a big-endian target and 0x3412 on a little-endian one.
static int read_value(debugger_state& d, const address_value& a, int n, uint64_t* out) {
    uint8_t b[8] = {};
    const int result = mem_read(d, a, uint32_t(n), n, b);
    if (result != link_result_done) return result;
    uint64_t v = 0;
    if (target_byte_order(d))
        for (int i = n - 1; i >= 0; --i) v = v << 8 | b[i];
    else
        for (int i = 0; i < n; ++i) v = v << 8 | b[i];
    *out = v;
    return result;
}

// A value of at most four bytes; *out is left alone when the read fails.
static int read_word_value(debugger_state& d, const address_value& a, int n, uint32_t* out) {
    uint64_t v = 0;
    const int r = read_value(d, a, n, &v);
    if (r == link_result_done) *out = uint32_t(v);
    return r;
}

int mem_read_u8(debugger_state& d, const address_value& a, uint32_t* out) { return read_word_value(d, a, 1, out); }
int mem_read_u16(debugger_state& d, const address_value& a, uint32_t* out) { return read_word_value(d, a, 2, out); }
int mem_read_u24(debugger_state& d, const address_value& a, uint32_t* out) { return read_word_value(d, a, 3, out); }
int mem_read_u32(debugger_state& d, const address_value& a, uint32_t* out) { return read_word_value(d, a, 4, out); }
// The halves are split by value after the byte order is resolved, so low is the less significant
// word on either kind of target. Both are left alone on a failure.
int mem_read_u64(debugger_state& d, const address_value& a, uint32_t* low, uint32_t* high) {
    uint64_t v = 0;
    const int r = read_value(d, a, 8, &v);
    if (r == link_result_done) {
        *low = uint32_t(v);
        *high = uint32_t(v >> 32);
    }
    return r;
}

// Reads whole 32-bit words around the range and copies out the part asked for. The map has to mark
// the address readable, but this is tested only with the MMU on, and for the first address.
int mem_read_aligned_checked(debugger_state& d, const address_value& a, uint8_t* buffer, uint32_t length) {
    if (length == 0) return link_result_done;
    if (nb(d).mmu_on(d)) {
        address_value physical = a;
        uint32_t n = length;
        if (!nb(d).mmu_translate(d, physical, &n)) return emu_set_error(d, emu_err_bus_error);
        // Passes no length, as only the attributes at the translated start are wanted.
        if (!(nb(d).map_lookup(d, physical, nullptr) & map_attr_readable)) {
            emu_set_error_at(d, emu_err_no_memory, a);
            return emu_err_no_memory;
        }
    }
    // For offset 0x1003 and 2 bytes the shift is 3, the read starts at 0x1000 and covers 8 bytes,
    // and the result is copied from byte 3.
    const uint32_t shift = a.offset & 3;
    address_value start = a;
    start.offset -= shift;
    const uint32_t words = (shift + length + 3) & ~3u;
    std::vector<uint8_t> bytes(words);
    // Uses the caller's address, not the translated copy, because mem_read translates by itself.
    const int result = mem_read(d, start, words, 4, bytes.data());
    if (result == link_result_done) std::memcpy(buffer, bytes.data() + shift, length);
    return result;
}

// The no-code attribute is tested with the MMU on or off, unlike the readable test that follows in
// mem_read_aligned_checked. Both look at the start address only.
int mem_read_code_checked(debugger_state& d, const address_value& a, uint8_t* buffer, uint32_t length) {
    address_value physical = a;
    uint32_t n = length;
    if (nb(d).mmu_on(d) && !nb(d).mmu_translate(d, physical, &n)) return emu_set_error(d, emu_err_bus_error);
    if (nb(d).map_lookup(d, physical, nullptr) & map_attr_no_code) {
        emu_set_error_at(d, emu_err_no_memory, a);
        return emu_err_no_memory;
    }
    return mem_read_aligned_checked(d, a, buffer, length);
}

// Leaves the bytes least significant first whatever the target's order. The whole length is
// reversed at once, so it must cover exactly one number.
int mem_read_float_bytes(debugger_state& d, const address_value& a, uint8_t* out, uint32_t length) {
    const int result = mem_read(d, a, length, 0, out);
    if (result == link_result_done && !target_byte_order(d)) std::reverse(out, out + length);
    return result;
}

// --- writes -----------------------------------------------------------------------------------

static link_request* write_piece(debugger_state& d, const address_value& a, uint32_t length, int width,
                                 const uint8_t* data, bool pending) {
    // The core space is asked before the flash copy; a provider that answers keeps the write from
    // the link, and with it from the write count and the log.
    if (link_request* r = provider_write(d, nb(d).core_space_write, a, data, length, width)) return r;
    if (link_request* r = provider_write(d, nb(d).flash_copy_write, a, data, length, width)) return r;
    return mem_write_dispatch(d, a, length, width, data, pending);
}

// Reads the piece back and compares: 1 equal, 15 with *diff the first
// differing address, or the result of the failed read.
static int verify_piece(debugger_state& d, const address_value& a, uint32_t length, int width, const uint8_t* data,
                        address_value* diff) {
    // Goes through mem_read into a buffer of its own, so the read follows the same route as any
    // other and the caller's data stays untouched for the compare.
    std::vector<uint8_t> back(length);
    const int result = mem_read(d, a, length, width, back.data());
    if (result != link_result_done) return result;
    for (uint32_t i = 0; i < length; ++i)
        if (back[i] != data[i]) {
            *diff = a;
            diff->offset += i;
            return emu_err_verify;
        }
    return link_result_done;
}

// Splits the write at the limits of the link, the MMU and the map. Verify modes read each piece
// back before the next one starts, and the compare mode only reads. The returned record still has
// to be finished by the caller, as the last plain write may not have been collected.
link_request* mem_write_request(debugger_state& d, const address_value& a, uint32_t length, int width,
                                const uint8_t* data, int mode, bool pending) {
    width = pick_width(d, a, length, width);
    // The answer for a length of zero, where the loop does not run.
    link_request* last = &local_answer(d, a, length, width, link_result_done);
    address_value at = a;
    uint32_t done = 0;
    while (done < length) {
        address_value piece = at;
        uint32_t n = std::min(length - done, piece_max(d));
        if (nb(d).mmu_on(d) && !nb(d).mmu_translate(d, piece, &n))
            return &local_answer(d, at, n, width, emu_err_bus_error);
        if (!class_is(piece.mode, class_vm) && !class_is(piece.mode, class_usr)) {
            // While the trace-based display is active the memory shown is not the target's present
            // one, so writes are refused instead of going to the target.
            if (nb(d).cts_active(d)) return &local_answer(d, at, n, width, emu_err_cts_active);
            const uint32_t attr = nb(d).map_lookup(d, piece, &n);
            // A piece cut to nothing is an error as well: done would not move and the loop would
            // not end.
            if ((attr & map_attr_no_access) || n == 0) return &local_answer(d, at, n, width, emu_err_no_memory);
            // Wanted here only for its change to the class bits; whether the access is for
            // emulation memory is decided again on the link from the class.
            map_hardware_class(d, piece);
        }
        remember_last_address(d.addresses, at);
        const uint8_t* bytes = data + done;
        if (mode == mwm_write || mode == mwm_write_verify) {
            // Only the last piece of a plain write may stay outstanding: the
            // others are collected here, so that no slot of the ring is
            // left with a request nobody collects.
            const bool final_piece = done + n >= length;
            link_request* w = write_piece(d, piece, n, width, bytes, pending && mode == mwm_write && final_piece);
            if (mode == mwm_write && final_piece) {
                last = w;
            } else {
                // Reached by the earlier pieces of a plain write and by every piece of a written
                // and verified one, because the read-back must not overtake the write.
                const uint8_t result = link_request_finish(d, *w);
                if (result != link_result_done) return &local_answer(d, piece, n, width, result);
            }
        }
        if (mode != mwm_write) {
            address_value diff{};
            const int result = verify_piece(d, piece, n, width, bytes, &diff);
            if (result == emu_err_verify) {
                // The record carries the address of the first differing byte, not the start of the
                // piece, so that the caller can show it.
                if (mode != mwm_compare) return &local_answer(d, diff, n, width, emu_err_verify);
                // A compare goes on after a difference and still ends with done. Only the first
                // difference is stored and reported, until mem_compare_report_reset clears the
                // flag.
                if (!d.memory.compare_reported) {
                    d.memory.compare_reported = true;
                    d.memory.compare_difference = diff;
                    remember_last_address(d.addresses, diff);
                    emu_set_error_at(d, emu_err_verify, diff);
                    emu_error_report(d);
                }
            } else if (result != link_result_done) {
                return &local_answer(d, piece, n, width, uint8_t(result));
            }
            // The read-back used other records, so the good answer is built anew for the whole
            // range.
            last = &local_answer(d, a, length, width, link_result_done);
        }
        done += n;
        at.offset += n;
    }
    return last;
}

// Writes to VM memory and those taken by the user provider return early and leave the log, the
// counters and the caches as they are.
link_request* mem_write_dispatch(debugger_state& d, const address_value& a, uint32_t length, int width,
                                 const uint8_t* data, bool pending) {
    if (class_is(a.mode, class_vm) || vm_holds(d, a, length)) return vm_write_request(d, a, length, width, data);
    if (class_is(a.mode, class_usr))
        if (link_request* r = provider_write(d, nb(d).user_write, a, data, length, width)) return r;
    // Counted before the request is sent, so a write that fails later is included too.
    d.memory.written = true;
    ++d.memory.write_count;
    nb(d).access_log(d, a, length, width, mak_write);
    nb(d).access_log_complete(d, data, length);
    nb(d).views_update(d, a, data, length);
    // The cached bytes are dropped before the request goes out, so that even after a failed write
    // the next read asks the target instead of the cache.
    nb(d).cache_invalidate(d, a, length);
    nb(d).mmu_views_invalidate(d);
    return link_write_request(d, a, length, width, data, pending);
}

// Follows link_read_request with the write bits of the map. Writes for emulation memory are first
// offered to their own provider and reach the link only when it does not answer.
link_request* link_write_request(debugger_state& d, const address_value& given, uint32_t length, int width,
                                 const uint8_t* data, bool pending) {
    address_value a = given;
    length = std::min(length, piece_max(d));
    bool stopped = false;
    const uint8_t rule = runtime_rules(d, a, length, map_runtime_write_bits, &stopped);
    if (rule != link_result_done) return &local_answer(d, given, length, width, rule);
    if ((d.backend.flags & bf_map_hardware) && (a.mode & mem_class_emulation)) {
        // With the system up, a monitor cycle request is completed before the emulation memory is
        // touched, and the class then records that this was done.
        if (d.target.system_state >= system_state_up) {
            link_request& flush = link_request_alloc(d);
            link_request_fill(flush, link_code_monitor_cycle);
            monitor_link_request(d, flush, request_length(16));
            a.mode |= mem_class_monitor_flushed;
        }
        if (link_request* r = provider_write(d, nb(d).map_emulation_write, a, data, length, width)) return r;
    }
    if (!may_send(d, a.mode)) return &local_answer(d, given, length, width, emu_err_reset);
    link_request& r = link_request_alloc(d);
    fill_memory_fields(r, link_code_write_memory, a, length, width, d.memory.core_select);
    // The length was cut to piece_max above, which never exceeds the data area, so the copy fits
    // the record.
    std::memcpy(link_data(r), data, length);
    send_memory_request(d, r, request_length(uint32_t(link_field::data + length), memory_header_length), pending,
                        stopped);
    return &r;
}

// Null means written, the opposite of the other request functions: a record comes back only for a
// failure and is already finished.
link_request* mem_write_checked(debugger_state& d, const address_value& a, uint32_t length, int width,
                                const uint8_t* data) {
    link_request* r = mem_write_request(d, a, length, width, data, mwm_write, false);
    if (link_request_finish(d, *r) == link_result_done) return nullptr;
    return r;
}

// Walks the map region by region, each lookup giving the length its attributes hold for. One
// denied region anywhere in the range is enough for true. A lookup that gives length zero ends the
// walk with false, since it could not move on.
bool mem_range_denied(debugger_state& d, const address_value& a, uint32_t length) {
    if (class_is(a.mode, class_vm) || class_is(a.mode, class_usr)) return false;
    address_value at = a;
    uint32_t left = length;
    while (left > 0) {
        uint32_t n = left;
        const uint32_t attr = nb(d).map_lookup(d, at, &n);
        if (attr & map_attr_no_access) return true;
        if (n == 0 || n >= left) return false;
        at.offset += n;
        left -= n;
    }
    return false;
}

int mem_write(debugger_state& d, const address_value& a, uint32_t length, int width, const uint8_t* data,
              int mode) {
    link_request* r = mem_write_request(d, a, length, width, data, mode, false);
    return link_request_finish(d, *r);
}

int mem_write_addr_copy(debugger_state& d, address_value a, uint32_t length, int width, const uint8_t* data) {
    return mem_write(d, a, length, width, data, mwm_write);
}

// Collects the request before testing it, so the record returned on success needs no further
// finish to know its result.
link_request* mem_write_or_raise(debugger_state& d, const address_value& a, uint32_t length, int width,
                                 const uint8_t* data, int mode) {
    link_request* r = mem_write_request(d, a, length, width, data, mode, false);
    if (link_request_finish(d, *r) != link_result_done) emu_raise_pending_error(d);
    return r;
}

// Takes at most 4 bytes, the size of the buffer. With n 2 the value 0x1234 becomes 12 34 on a
// big-endian target and 34 12 on a little-endian one.
static int write_value(debugger_state& d, const address_value& a, int n, uint32_t value) {
    uint8_t b[4];
    for (int i = 0; i < n; ++i) {
        const int shift = target_byte_order(d) ? 8 * i : 8 * (n - 1 - i);
        b[i] = uint8_t(value >> shift);
    }
    return mem_write(d, a, uint32_t(n), n, b, mwm_write);
}

int mem_write_u8(debugger_state& d, const address_value& a, uint32_t value) { return write_value(d, a, 1, value); }
int mem_write_u16(debugger_state& d, const address_value& a, uint32_t value) { return write_value(d, a, 2, value); }
int mem_write_u24(debugger_state& d, const address_value& a, uint32_t value) { return write_value(d, a, 3, value); }
int mem_write_u32(debugger_state& d, const address_value& a, uint32_t value) { return write_value(d, a, 4, value); }

// The end address belongs to the range, and an end below the start is answered as done without a
// write. As with mem_write_request, the caller finishes the returned record.
link_request* mem_fill(debugger_state& d, const address_value& start, uint32_t end, int unit, int width,
                       const uint8_t* pattern, int mode, bool pending) {
    if (end < start.offset || unit <= 0) return &local_answer(d, start, 0, width, link_result_done);
    // Needs 64 bits: the range from 0 to 0xFFFFFFFF has 0x100000000 bytes.
    const uint64_t total = uint64_t(end) - start.offset + 1;
    // A width that does not fit the start or the total is dropped, and the automatic choice takes
    // over for each chunk.
    if (width > 0 && (start.offset % uint32_t(width) != 0 || total % uint64_t(width) != 0)) width = 0;
    // Chunks of a multiple of the pattern length keep its phase.
    const uint32_t chunk = std::max<uint32_t>(uint32_t(unit), 0x10000u / uint32_t(unit) * uint32_t(unit));
    // A pattern of 3 bytes gives chunks of 0xFFFF, the largest multiple within 0x10000. A pattern
    // longer than 0x10000 gives a chunk of just its own length, so the buffer holds it at least
    // once.
    std::vector<uint8_t> bytes(chunk);
    for (uint32_t i = 0; i < chunk; ++i) bytes[i] = pattern[i % uint32_t(unit)];
    link_request* last = nullptr;
    address_value at = start;
    uint64_t left = total;
    while (left) {
        const uint32_t n = uint32_t(std::min<uint64_t>(left, chunk));
        const bool final_chunk = n == left;
        last = mem_write_request(d, at, n, width, bytes.data(), mode, pending && final_chunk);
        // Every chunk but the last is finished here. The failure is rebuilt from the stored error,
        // so the caller gets the failing address and not the start of the chunk.
        if (!final_chunk && link_request_finish(d, *last) != link_result_done)
            return &local_answer(d, d.error.address, n, width, uint8_t(d.error.code));
        at.offset += n;
        left -= n;
    }
    return last;
}

void mem_compare_report_reset(debugger_state& d) { d.memory.compare_reported = false; }

// --- host VM -----------------------------------------------------------------------------------

link_request* vm_read_request(debugger_state& d, const address_value& a, uint32_t length, int width) {
    // May deliver less than asked, like any read request; the read loop fetches the rest. Bytes
    // the VM cannot give make the result "not valid", not an error of the target.
    length = std::min(length, piece_max(d));
    link_request& r = local_answer(d, a, length, width, link_result_done);
    if (!vm_memory_read(d.vm, a.offset, link_data(r), length, false)) link_set_result(r, emu_err_memory_not_valid);
    return &r;
}

link_request* vm_write_request(debugger_state& d, const address_value& a, uint32_t length, int width,
                               const uint8_t* data) {
    length = std::min(length, piece_max(d));
    const bool ok = vm_memory_write(d.vm, a.offset, data, length);
    return &local_answer(d, a, length, width, ok ? link_result_done : emu_err_out_of_emulation_memory);
}

// Refreshes the pages the VM already holds with the target's bytes and creates no set of pages of
// its own: without any page it returns at once. Pages the map marks as no code are passed over.
void vm_copy_to(debugger_state& d) {
    if (d.vm.pages.empty()) return;
    progress_show_and_poll(0, "Copying to VM...");
    const auto copied = [&](size_t page) {
        if (!d.vm.pages[page]) return false;
        address_value at{};
        at.offset = uint32_t(page) << 16;
        at.mode = class_generic;
        return !(nb(d).map_lookup(d, at, nullptr) & map_attr_no_code);
    };
    // The pages are counted first with the same test the copy loop uses, so that the progress
    // reaches its end exactly with the last page.
    size_t count = 0;
    for (size_t page = 0; page < vm_page_count; ++page)
        if (copied(page)) ++count;
    size_t done = 0;
    std::vector<uint8_t> bytes(piece_max(d));
    for (size_t page = 0; page < vm_page_count && count; ++page) {
        if (!copied(page)) continue;
        address_value from{};
        // The VM is looked up by translated addresses, so with the MMU on the source is marked
        // physical to read from the same address the page stands for.
        from.mode = class_generic | (nb(d).mmu_on(d) ? mem_class_physical : 0);
        address_value to{};
        to.mode = class_vm;
        for (uint32_t off = 0; off < vm_page_size;) {
            const uint32_t n = std::min<uint32_t>(piece_max(d), vm_page_size - off);
            from.offset = to.offset = (uint32_t(page) << 16) + off;
            if (mem_read_cts(d, from, bytes.data(), n, 0) != link_result_done) {
                progress_hide();
                emu_raise_pending_error(d);
                return;
            }
            vm_memory_write(d.vm, to.offset, bytes.data(), n);
            off += n;
        }
        ++done;
        // Progress runs from 0 to 200: 3 pages done out of 4 give 150.
        progress_show_and_poll(int(done * 200 / count), "Copying to VM...");
        // Asked once per page, after it was copied in full; the pages copied up to a break stay
        // changed.
        if (d.services.user_break(d)) {
            progress_hide();
            print_interrupted();
            return;
        }
    }
    progress_hide();
}

// --- other requests ---------------------------------------------------------------------------

int emu_data_channel_transfer(debugger_state& d, uint8_t* out, uint32_t value, uint32_t* out_count,
                              const uint8_t* data, uint32_t length, uint32_t* out_word, int selector,
                              uint32_t flags) {
    // Read before it is zeroed: out_count brings the size of the caller's buffer in and takes the
    // number of bytes out, so each early return leaves a count of zero.
    const uint32_t capacity = *out_count;
    *out_count = 0;
    const uint32_t f = d.backend.flags;
    const bool through_monitor = (flags & channel_through_monitor) != 0;
    if (through_monitor) {
        // -1 means that this back-end has no such channel in its present state, as opposed to the
        // result codes of a request that was sent.
        if (!(f & bf_map_hardware)) return -1;
    } else if (!has_controller(d)) {
        if (f & (bf_monitor_module | bf_link_monitor)) {
            if (d.target.run_state == run_stopped) return -1;
            // While the target waits for its terminal nothing is sent, and the call succeeds with
            // no bytes.
            if (d.target.terminal_wait) return link_result_done;
        } else if (!(flags & channel_any_backend)) {
            return -1;
        }
    }
    // Longer data is cut to the data area without an error, and parameter 1 tells the probe the
    // length after the cut.
    length = std::min<uint32_t>(length, link_request_data_size);
    link_request& r = link_request_alloc(d);
    link_request_fill(r, link_code_data_channel);
    link_set_param(r, 1, length);
    link_set_param(r, 2, value);
    link_set_param(r, 3, flags);
    link_set_core_select(r, uint8_t(selector));
    if (length) std::memcpy(link_data(r), data, length);
    const request_length_word lw = request_length(uint32_t(link_field::data + length), uint32_t(link_request_size));
    uint8_t result;
    if (through_monitor) {
        result = monitor_link_request(d, r, lw);
    } else {
        emu_request(d, r, lw, memory_header_length);
        result = link_request_finish(d, r);
    }
    if (result != link_result_done) return result;
    *out_word = get_u32le(link_data(r));
    // The reply holds a word, then a byte count, then the bytes from offset 8. The count is held
    // to the caller's buffer and to the 8 bytes less than a full data area, so a wrong count can't
    // lead the copy out of either.
    const uint32_t count = std::min({get_u32le(link_data(r) + 4), capacity, uint32_t(link_request_data_size - 8)});
    if (count) std::memcpy(out, link_data(r) + 8, count);
    *out_count = count;
    return result;
}

// Uses the data channel code, told apart by the option. One byte goes out after the parameters and
// comes back as the first data byte; inout changes only when the request succeeded.
int channel_compare_request(debugger_state& d, uint32_t address1, uint32_t address2, uint32_t flags, int option,
                            uint8_t* inout) {
    link_request& r = link_request_alloc(d);
    link_request_fill(r, link_code_data_channel, uint8_t(option));
    link_set_param(r, 1, address1);
    link_set_param(r, 2, address2);
    link_set_param(r, 3, flags);
    link_set_byte(r, link_field::further_params, *inout);
    emu_request(d, r, request_length(44, uint32_t(link_field::data + 4)), 44);
    const uint8_t result = link_request_finish(d, r);
    if (result == link_result_done) *inout = link_data(r)[0];
    return result;
}

// Works like channel_compare_request but with the comparator code and five parameters; here too
// inout keeps its value on a failure.
int channel_value_request(debugger_state& d, uint32_t address, uint32_t value, uint32_t flags, uint32_t parameter,
                          uint32_t value2, int option, uint8_t* inout) {
    link_request& r = link_request_alloc(d);
    link_request_fill(r, link_code_comparator_program, uint8_t(option));
    link_set_param(r, 1, address);
    link_set_param(r, 2, value);
    link_set_param(r, 3, flags);
    link_set_param(r, 4, parameter);
    link_set_param(r, 5, value2);
    link_set_byte(r, link_field::further_params, *inout);
    emu_request(d, r, request_length(42, uint32_t(link_field::data + 4)), 42);
    const uint8_t result = link_request_finish(d, r);
    if (result == link_result_done) *inout = link_data(r)[0];
    return result;
}

// In each run the low 7 bits of the control byte give the count; with the top bit set one byte is
// repeated, else that many follow. 83 FF 02 10 20 decodes to FF FF FF 10 20. Reply bytes left
// after the length is reached are ignored.
bool flag_runs_decode(const uint8_t* reply, uint32_t reply_length, uint8_t* out, uint32_t length) {
    uint32_t in = 0, done = 0;
    while (done < length) {
        if (in >= reply_length) return false;
        const uint8_t control = reply[in++];
        const uint32_t n = control & 0x7F;
        // Compares with the room left instead of adding to done, so the test can't overflow; a run
        // past the end makes the whole reply invalid.
        if (n > length - done) return false;
        if (control & 0x80) {
            if (in >= reply_length) return false;
            std::memset(out + done, reply[in++], n);
        } else {
            if (n > reply_length - in) return false;
            std::memcpy(out + done, reply + in, n);
            in += n;
        }
        done += n;
    }
    return true;
}

// A wider test than the one in emu_read_flag_bytes, which accepts only the emulator and the
// simulator, so true here does not promise that a read will succeed.
bool flag_memory_present(const debugger_state& d) {
    return (d.backend.flags & (bf_ice | bf_simulator | 0x400u)) != 0 || d.memory.flag_memory_word != 0;
}

int emu_read_flag_bytes(debugger_state& d, uint8_t* buffer, const address_value& a, uint32_t length) {
    // The in-circuit emulator and the simulated bus keep flag memory.
    if (!(d.backend.flags & (bf_ice | bf_simulator))) {
        // The buffer is filled even though the call fails, so a caller that goes on finds defined
        // bytes, the same as for memory without flags.
        std::memset(buffer, 0xFF, length);
        emu_set_error(d, emu_err_not_implemented);
        return emu_err_not_implemented;
    }
    // An empty range, low above high, which the first piece replaces through the min and max
    // below. After an early error the two show how far the read came.
    d.memory.flag_low = 0xFFFFFFFFu;
    d.memory.flag_high = 0;
    address_value at = a;
    uint32_t done = 0;
    while (done < length) {
        // Translation changes only this copy, while at stays with the caller's addresses. The cap
        // on n leaves one control byte per 127: a data area of 1024 bytes would take 1016 flag
        // bytes and 8 control bytes.
        address_value piece = at;
        // The reply carries the bytes in runs, literal runs one byte in 127
        // longer: a piece leaves room for that.
        uint32_t n = std::min({length - done, piece_max(d), uint32_t(link_request_data_size / 128 * 127)});
        if (nb(d).mmu_on(d) && !nb(d).mmu_translate(d, piece, &n)) return emu_set_error(d, emu_err_bus_error);
        const uint32_t attr = nb(d).map_lookup(d, piece, &n);
        // A piece without length would keep the loop at the same address, so it ends the read as
        // missing memory.
        if (n == 0) return emu_set_error(d, emu_err_no_memory);
        // Regions without flag memory cost no request; their bytes read as 0xFF.
        if (attr & map_attr_flag_memory) {
            link_request& r = link_request_alloc(d);
            link_request_fill(r, link_code_flag_memory);
            link_set_param(r, 1, piece.offset & nb(d).probe_address_mask(d));
            link_set_param(r, 2, piece.mode);
            link_set_param(r, 3, n);
            emu_request(d, r, request_length(memory_header_length, uint32_t(link_request_size)), memory_header_length);
            const uint8_t result = link_request_finish(d, r);
            if (result != link_result_done) return result;
            // The reply length counts from the start of the record, so the part before the data is
            // taken off. The clamp turns a too short reply into zero bytes, which the decoder then
            // rejects.
            const int reply = link_reply_length(d, r) - int(link_field::data);
            const uint32_t reply_bytes = uint32_t(std::clamp(reply, 0, int(link_request_data_size)));
            if (!flag_runs_decode(link_data(r), reply_bytes, buffer + done, n)) {
                emu_set_error(d, emu_err_protocol);
                return emu_err_protocol;
            }
        } else {
            std::memset(buffer + done, 0xFF, n);
        }
        d.memory.flag_low = std::min(d.memory.flag_low, at.offset);
        // The upper bound is the last address read, not the one after it.
        d.memory.flag_high = std::max(d.memory.flag_high, at.offset + n - 1);
        done += n;
        at.offset += n;
    }
    return link_result_done;
}

}  // namespace ksx
