// The FDX channels' target: memory of the debugger's back-end, the main
// loop's idle poll and the debugger's stop analysis (BufferC).
#include "app/fdx_install.h"

#include "app/cts_install.h"
#include "app/system_record.h"
#include "app/trace_install.h"
#include "core/timing.h"
#include "debug/backend_select.h"
#include "debug/emu_errors.h"
#include "debug/link_requests.h"
#include "debug/remote_debug.h"
#include "debug/run_control.h"
#include "debug/target_memory.h"
#include "debug/target_state.h"
#include "core/message.h"
#include "flow/logger_flow.h"
#include "screen/window.h"
#include "simul/simul_bus.h"
#include "simul/simul_instance.h"
#include "symbols/symref.h"
#include "symbols/symtext.h"

namespace ksx {

namespace {

fdx_state& fdx() { return system_trace().fdx; }

int read(void*, const address_value& a, uint8_t* out, uint32_t n) { return mem_read_block(system_debugger(), a, out, n); }
int write(void*, const address_value& a, const uint8_t* in, uint32_t n) {
    return mem_write(system_debugger(), a, n, 0, in, mwm_write);
}
bool little(void*) { return target_byte_order(system_debugger()) != 0; }
bool word_addressed(void*) {
    const uint32_t space = system_debugger().registers.words[regw::data_class] & 0xf0000u;
    return space == 0x10000u || space == 0x20000u;
}
bool running(void*) { return system_debugger().target.run_state != run_stopped; }
// While CTS shows a recorded state the memory reads answer from it: the
// channels do not move data then.
bool replaying(void*) { return system_cts().view_active; }
bool simulator(void*) { return sim_is_backend(system_state().sim); }
// The simulated core's reads of a channel buffer end its run slice: the
// map is rebuilt whenever a channel comes or goes.
void addresses_changed(void*) {
    if (sim_is_backend(system_state().sim)) simul_build_callback_map(system_state().simulator);
}
std::vector<simul_address_range> channel_addresses(void*) {
    std::vector<simul_address_range> out;
    for (const auto& [first, last] : fdx_channel_ranges(fdx())) out.push_back({first, last});
    return out;
}
// The simulated target runs only inside the debugger's status requests,
// and the last one ended early because the core read a channel buffer: the
// target waits for the host.
bool target_waits_for_host() {
    const simul_instance& m = system_state().simulator;
    return sim_is_backend(system_state().sim) && system_debugger().target.run_state != run_stopped &&
           m.running && m.continue_word == 0;
}
void poll_state(void*) { emu_poll_state(system_debugger()); }
bool runtime(void*) { return system_debugger().system.runtime_access; }
bool pc(void*, uint32_t* out) {
    if (system_debugger().target.run_state != run_stopped) return false;
    *out = system_debugger().registers.words[regw::pc];
    return true;
}
std::string symbolic(void*, const address_value& a) {
    char text[4096] = {};
    format_address_symbolic(system_state().symbols, text, a.offset, a.mode);
    return text;
}
void error(void*, int result) { emu_set_error(system_debugger(), result); }
void warning(void*, const char* key) { msg_show_warning(key); }
uint32_t ms(void*) { return ticks_ms(); }
bool symbol(void*, const char* name, address_value* start, uint32_t* size) {
    symdb_header* h = resolve_symbol_reference(system_state().symbols, name);
    if (!h || (h->flags & 0x30)) return false;
    start->offset = h->start;
    start->mode = h->access_class;
    *size = h->end >= h->start ? h->end - h->start + 1 : 1;
    return true;
}

// The debug data channel (request 55) with the FDX mode word.
int channel_transfer(void*, int channel, const uint8_t* data, uint32_t n, uint8_t* in, uint32_t max,
                     uint32_t* received, uint32_t* room) {
    uint8_t none[1];
    uint32_t count = max, word = 0;
    const int r = emu_data_channel_transfer(system_debugger(), in ? in : none, max, &count, data, n, &word, channel,
                                            fdx_channel_mode_word);
    if (r != link_result_done) return r;
    *received = count;
    *room = word;
    return 1;
}

bool channel_present(void*) { return backend_serves(system_debugger(), link_code_data_channel); }

// A probe with a controller services the channels itself.
bool probe_assisted(void*) { return (system_debugger().backend.flags & bf_any_controller) != 0; }
uint8_t probe_request(void*, link_request& r, uint32_t send, uint32_t reply) {
    return link_request_relay(system_debugger(), r, send, reply);
}

struct fdx_install_state {
    // Set while a transfer step left work for the next pass: the main
    // loop then runs its idle hooks again instead of waiting for input.
    bool more_work = false;
    // While the simulated target waits for the host, the idle hook asks for
    // further passes (each step's state poll runs the target on) for at
    // most host_turn_ms from `turn_start`; then the main loop waits for
    // input as usual, so typed lines and timers are not starved.
    bool in_turn = false;
    uint32_t turn_start = 0;
};
constexpr uint32_t host_turn_ms = 50;
fdx_install_state g_fdx_install;

void more_work(void*) { g_fdx_install.more_work = true; }

int idle(int) {
    g_fdx_install.more_work = false;
    const bool alive = fdx_poll(fdx());
    if (!alive) poll_hook_remove_current();
    bool more = g_fdx_install.more_work;
    fdx_install_state& st = g_fdx_install;
    if (alive && target_waits_for_host()) {
        const uint32_t now = ticks_ms();
        if (!st.in_turn) {
            st.in_turn = true;
            st.turn_start = now;
        }
        if (now - st.turn_start < host_turn_ms) more = true;
        else st.in_turn = false;
    } else {
        st.in_turn = false;
    }
    g_fdx_install.more_work = false;
    return more ? 1 : 0;
}
void hook(void*, bool on) {
    const int slot = poll_hook_find(idle);
    if (on && slot < 0) poll_hook_call(poll_hook_add(idle));
    if (!on && slot >= 0) poll_hook_remove(slot);
}

// --- the LOGGER -------------------------------------------------------------------

int write_u32(void*, const address_value& a, uint32_t v) { return mem_write_u32(system_debugger(), a, v); }
bool system_up(void*) { return system_debugger().target.system_state >= system_state_access_from; }
void raise_error(void*, int result) {
    if (result > 1) emu_raise_error(system_debugger(), result);
    emu_raise_pending_error(system_debugger());
}
void notice(void*, const char* text) { msg_show_notice(text); }
bool no_feature(void*) { return false; }

bool fdx_active(debugger_state&) {
    const fdx_state& f = fdx();
    return f.bufferc_last && f.slots_in_use > 0;
}
bool fdx_stop(debugger_state&) { return fdx_bufferc_service(fdx()); }

// --- the data channels of remote peers -------------------------------------------------
// A channel is named by its buffer's address; the format word converts
// elements of its size (2, 4, 8; bit 0x80 big-endian) between the
// target's byte order and the peer's.

int64_t peer_channel_find(const char* name) {
    address_value a{};
    uint32_t size = 0;
    if (!symbol(nullptr, name, &a, &size)) return -1;
    const fdx_channel* c = fdx_find_channel(fdx(), a.offset);
    return c ? int64_t(c->address.offset) : -1;
}

int64_t peer_channel_open(const char* name, const char* mode) {
    address_value a{};
    uint32_t size = 0;
    const bool known = symbol(nullptr, name, &a, &size);
    return fdx_peer_open(fdx(), a, size, known, mode);
}

int peer_channel_receive(uint32_t channel, uint8_t* out, uint16_t format, uint32_t maximum, bool no_refill) {
    return fdx_peer_read(fdx(), channel, out, format, maximum, no_refill);
}

int peer_channel_send(uint32_t channel, const uint8_t* data, uint16_t format, uint32_t length, bool no_retry) {
    return fdx_peer_write(fdx(), channel, data, format, length, no_retry);
}

int peer_channel_close(uint32_t channel) {
    fdx_channel* c = fdx_find_channel(fdx(), channel);
    if (!c || !c->window) return 1;
    win_close(c->window);
    return 0;
}

}  // namespace

void logger_flow_attach(system_record& s) {
    flow_set_parent(s.flow, fd_logger, &s.trace.logger.live);
    flow_set_filter(s.flow, fd_logger, logger_flow_read);
    s.trace.logger.cells[tc_flow] = s.flow.cells[fd_logger];
}

void fdx_install_reset() { g_fdx_install = fdx_install_state{}; }

void fdx_install(system_record& s) {
    fdx_target_services& t = s.trace.fdx.target;
    t.read = read;
    t.write = write;
    t.little_endian = little;
    t.word_addressed = word_addressed;
    t.running = running;
    t.replaying = replaying;
    t.simulator = simulator;
    t.addresses_changed = addresses_changed;
    s.simulator.neighbours.channel_addresses = channel_addresses;
    t.poll_state = poll_state;
    t.runtime_access = runtime;
    t.program_counter = pc;
    t.error = error;
    t.warning = warning;
    t.ticks_ms = ms;
    t.poll_hook = hook;
    t.more_work = more_work;
    t.symbol_range = symbol;
    t.symbolic = symbolic;
    t.channel_present = channel_present;
    t.channel_transfer = channel_transfer;
    t.probe_assisted = probe_assisted;
    t.probe_request = probe_request;
    logger_target_services& l = s.trace.logger.target;
    l.read = read;
    l.write_u32 = write_u32;
    l.little_endian = little;
    l.system_up = system_up;
    l.running = running;
    l.error = error;
    l.raise = raise_error;
    l.notice = notice;
    l.cpu_feature = no_feature;
    s.debugger.run.fdx_active = fdx_active;
    s.debugger.run.fdx_consume_stop = fdx_stop;
    remote_debug_services& r = remote_debug_hooks();
    r.channel_find = peer_channel_find;
    r.channel_open = peer_channel_open;
    r.channel_receive = peer_channel_receive;
    r.channel_send = peer_channel_send;
    r.channel_close = peer_channel_close;
}

}  // namespace ksx
