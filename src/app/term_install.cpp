#include "app/term_install.h"

#include "app/system_record.h"
#include "core/driver.h"
#include "data/runtime_commands.h"
#include "debug/address_classes.h"
#include "debug/backend_select.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/run_control.h"
#include "debug/target_memory.h"
#include "hostcmd/term/term.h"
#include "simul/simul_instance.h"
#include "simul/simul_models.h"

namespace ksx {

namespace {

debugger_state& debugger(void* c) { return static_cast<system_record*>(c)->debugger; }

int read_u8(void* c, const address_value& a, uint32_t* out) { return mem_read_u8(debugger(c), a, out); }
int write_u8(void* c, const address_value& a, uint32_t v) { return mem_write_u8(debugger(c), a, v); }
int read_block(void* c, const address_value& a, uint8_t* out, uint32_t n) {
    return mem_read(debugger(c), a, n, 0, out);
}
int write_block(void* c, const address_value& a, const uint8_t* data, uint32_t n) {
    return mem_write(debugger(c), a, n, 0, data, mwm_write);
}
// A failed mailbox access is shown, except a target in reset or an access
// that timed out (a mailbox read while the target runs without run-time
// access): the terminal tries again at its next service.
void report_error(void* c) {
    debugger_state& d = debugger(c);
    if (d.error.code == emu_err_reset || d.error.code == emu_err_timeout) return;
    emu_error_report(d);
}
uint32_t hardware_flags(void* c) { return debugger(c).backend.flags; }
void resolve_class(void* c, address_value& a) {
    const debugger_state& d = debugger(c);
    resolve_data_class(a, d.registers.words[regw::program_class], d.registers.words[regw::program_class + 1]);
}
std::string format(void* c, const address_value& a) {
    char text[address_text_max + 64];
    format_address(debugger(c).addresses, text, a);
    return text;
}
bool little_endian(void* c) { return target_byte_order(debugger(c)) == 1; }
bool target_stopped(void* c) { return debugger(c).target.run_state == run_stopped; }
uint32_t stop_pc(void* c) { return debugger(c).registers.words[regw::pc]; }
uint32_t register_word(void* c, int word) {
    return word >= 0 && word < register_file_words ? debugger(c).registers.words[word] : 0;
}
void set_register_word(void* c, int word, uint32_t v) {
    if (word >= 0 && word < register_file_words) debugger(c).registers.words[word] = v;
}
// A serial-port packet (caller form) to the host-services driver; the
// reply with its length word.
std::vector<uint8_t> serial_request(void*, const std::vector<uint8_t>& packet) {
    driver_request_send(packet.data());
    const uint8_t* r = driver_reply_area();
    return std::vector<uint8_t>(r, r + 2 + driver_reply_length());
}

// The debug data channel (request 55): opened and closed with the
// terminal, one exchange per transfer.
bool debug_channel_present(void* c) { return backend_serves(debugger(c), link_code_data_channel); }
int channel_open(void* c, const term_record& t, int code) {
    debugger_state& d = debugger(c);
    uint8_t handle = uint8_t(t.channel_handle);
    const int result = channel_compare_request(d, t.receive.offset, t.send.offset, t.method, code, &handle);
    if (result != link_result_done) {
        emu_set_error(d, result);
        return -1;
    }
    return handle;
}
int channel_transfer(void* c, const term_record& t, const uint8_t* data, uint32_t n, uint8_t* in, uint32_t max,
                     uint32_t* free) {
    debugger_state& d = debugger(c);
    uint32_t count = max, room = 0;
    const int result = emu_data_channel_transfer(d, in, max, &count, data, n, &room, t.channel_handle, t.method);
    if (result != link_result_done) {
        if (result > link_result_done) emu_set_error(d, result);
        return -1;
    }
    *free = room;
    return int(count);
}

// The target's run time since the runtime's zero point (the file service's
// run-time request).
int64_t run_time(void* c) {
    system_record& s = *static_cast<system_record*>(c);
    return runtime_elapsed(s.data.runtime, s.debugger);
}

// Stop-based terminals: a stop at a C method's stop address carries a
// mailbox transfer. The stop evaluation hands every stop to the terminals
// while one is open; a stop they served is consumed and the target goes on
// (the evaluation resumes it, so the terminals are not asked to restart
// it). A break while such a terminal exists serves the terminals first and
// ends when the target is stopped.
bool stop_terminals_open(debugger_state&) { return term().open_count > 0 && term().stop_based; }
bool stop_terminals_consume(debugger_state&, bool) { return term_stop_service(term(), 1, 0) != 0; }
bool stop_terminals_take_break(debugger_state&) { return term().stop_based && term_serve_stop_based(term()) != 0; }

// TERM.METHOD SIM: a typed character goes to the terminal callbacks the
// loaded models registered for the send port; the models' terminal
// services reach the terminal whose receive port is their id.
void sim_send(void* c, uint32_t port, int ch) {
    simul_terminal_send(static_cast<system_record*>(c)->simulator, int(port), ch);
}
int model_terminal_get(void*, int port) { return term_sim_get(term(), uint32_t(port)); }
int model_terminal_put(void*, int port, int ch) { return term_sim_put(term(), uint32_t(port), ch); }
int model_terminal_state(void*, int port) { return term_sim_status(term(), uint32_t(port)); }

}  // namespace

void term_install(system_record& s) {
    term_services v = term_default_services;
    v.context = &s;
    v.read_u8 = read_u8;
    v.write_u8 = write_u8;
    v.read_block = read_block;
    v.write_block = write_block;
    v.report_error = report_error;
    v.hardware_flags = hardware_flags;
    v.resolve_class = resolve_class;
    v.format_address = format;
    v.little_endian = little_endian;
    v.target_stopped = target_stopped;
    v.stop_pc = stop_pc;
    v.register_word = register_word;
    v.set_register_word = set_register_word;
    v.serial_request = serial_request;
    v.debug_channel_present = debug_channel_present;
    v.channel_open = channel_open;
    v.channel_transfer = channel_transfer;
    v.runtime_elapsed = run_time;
    v.sim_send = sim_send;
    term().services = v;
    s.simulator.neighbours.terminal_get = model_terminal_get;
    s.simulator.neighbours.terminal_put = model_terminal_put;
    s.simulator.neighbours.terminal_state = model_terminal_state;
    s.debugger.run.terminal_channels_open = stop_terminals_open;
    s.debugger.run.terminal_consume_stop = stop_terminals_consume;
    s.debugger.run.terminal_take_break = stop_terminals_take_break;
}

}  // namespace ksx
