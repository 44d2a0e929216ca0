/*
 * Answers binary debugger requests from remote peers. remote_debug_request finds the debugger and
 * hands the payload to remote_debug_serve, which picks a handler by the code byte. A handler
 * decodes its fields through a bounds-checked view, calls the debugger's own services and sends
 * the outcome with remote_reply; on an error it replies and returns at once, so that a second
 * reply does not follow. Two globals outlive a message: the state with the notice mask and the
 * pipelined write's outcome, and the table of hooks for the memory map, trace and data channels.
 */
#include "debug/remote_debug.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/remote.h"
#include "cli/interp.h"
#include "core/input_queue.h"
#include "core/message.h"
#include "core/services.h"
#include "debug/address_classes.h"
#include "debug/bp_query.h"
#include "debug/breakpoints.h"
#include "debug/cpu_profile.h"
#include "debug/go_till.h"
#include "debug/link_requests.h"
#include "debug/run_commands.h"
#include "debug/step_services.h"
#include "debug/system_modes.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/register_transfer.h"
#include "debug/run_control.h"
#include "debug/target_memory.h"
#include "expr/access_classes.h"
#include "expr/evaluator.h"

namespace ksx {
namespace {

namespace f = remote_debug_field;

remote_debug_state g_remote_debug;
// The pointers start out null, and the handlers test a hook before calling it. A new use must do
// the same.
remote_debug_services g_remote_debug_hooks;

// Register-file words a request's masks can name.
constexpr int mask_words = 64;
// Bounds the fixed stack buffers and the variable-size replies below. Requests that would exceed
// it are mostly refused as a whole rather than cut short.
constexpr int largest_transfer = 4096;

// The emulator result of an operation as a reply status.
uint8_t status_of(int result) { return result == link_result_done ? 0 : uint8_t(result); }

// Fields past the end of the message read as 0, so a short request behaves as if it were filled up
// with zeros. A field must fit completely: with 9 bytes, u16(8) is 0 although byte 8 is there.
// Handlers that must tell missing data from zeros ask has() first.
struct request_view {
    const uint8_t* payload;
    int length;
    uint8_t u8(int at) const { return at < length ? payload[at] : 0; }
    uint16_t u16(int at) const { return at + 2 <= length ? get_u16le(payload + at) : 0; }
    uint32_t u32(int at) const { return at + 4 <= length ? get_u32le(payload + at) : 0; }
    bool has(int at, int n) const { return n >= 0 && at + n <= length; }
};

// The first u16 covers register words 0 to 15, the next 16 to 31, and so on. A value of 0x0002 in
// the second one sets bit 17 and so names word 17.
uint64_t register_mask(const request_view& q) {
    uint64_t m = 0;
    for (int i = 0; i < 4; ++i) m |= uint64_t(q.u16(f::masks + 2 * i)) << (16 * i);
    return m;
}

void serve_state(debugger_state& d) {
    emu_poll_state(d);
    const target_state& t = d.target;
    uint8_t state = rts_stopped;
    // The system state decides first: while it is below the access limit the answer is down,
    // whatever the run state says.
    if (t.system_state < system_state_access_from) state = rts_down;
    else if (t.run_state != run_stopped) state = rts_running;
    remote_reply(0, &state, 1);
}

void serve_read_registers(debugger_state& d, const request_view& q) {
    emu_poll_state(d);
    const int result = register_file_read(d, false);
    if (result != link_result_done) {
        remote_reply(status_of(result));
        return;
    }
    // The chosen words are packed in ascending order without gaps. A mask with bits 0 and 5 gives
    // 8 bytes, word 0 at offset 0 and word 5 at offset 4, so the peer needs its own mask to take
    // the reply apart.
    const uint64_t mask = register_mask(q);
    uint8_t out[4 * mask_words];
    int n = 0;
    for (int w = 0; w < mask_words; ++w)
        if (mask >> w & 1) {
            put_u32le(out + n, d.registers.words[w]);
            n += 4;
        }
    remote_reply(0, out, n);
}

// Takes the data packed as the read request returns it. Words are written one by one while the
// mask is walked, so an error part way leaves the earlier words written.
void serve_write_registers(debugger_state& d, const request_view& q) {
    const uint64_t mask = register_mask(q);
    int at = f::data;
    for (int w = 0; w < mask_words; ++w) {
        if (!(mask >> w & 1)) continue;
        // Checked per word, not up front: three mask bits with only 8 data bytes write two words
        // and then answer failed.
        if (!q.has(at, 4)) {
            remote_reply(remote_status_failed);
            return;
        }
        const int result = reg_write(d, 0, w, 0xFFFFFFFFu, q.u32(at));
        at += 4;
        if (result != link_result_done) {
            remote_reply(status_of(result));
            return;
        }
    }
    remote_reply(0);
}

void serve_read_pc(debugger_state& d) {
    // The pc of the file as it is now: read when the file is not valid.
    const int result = register_file_read(d, false);
    if (result != link_result_done) {
        remote_reply(status_of(result));
        return;
    }
    uint8_t out[4];
    put_u32le(out, d.registers.words[regw::pc]);
    remote_reply(0, out, 4);
}

// Builds the address from the common layout. The class code is resolved against the register file
// held in d, so the same request can name another class after the program or data class has
// changed.
address_value request_address(const debugger_state& d, const request_view& q) {
    address_value a;
    a.kind = adr_kind_std;
    a.offset = q.u32(f::address);
    a.mode = remote_memory_class(d, q.u8(f::mem_class));
    return a;
}

void serve_read_memory(debugger_state& d, const request_view& q) {
    const uint32_t length = q.u16(f::length);
    // The length comes from the peer and the buffer is fixed, so this test has to stay ahead of
    // the read. 4096 bytes are served, 4097 are refused.
    if (length > largest_transfer) {
        remote_reply(remote_status_failed);
        return;
    }
    uint8_t buffer[largest_transfer];
    const int result = mem_read_block_remote(d, request_address(d, q), length, buffer);
    if (result != link_result_done) remote_reply(status_of(result));
    else remote_reply(0, buffer, int(length));
}

void serve_write_memory(debugger_state& d, const request_view& q) {
    const uint32_t length = q.u16(f::length);
    // The data must be in the message.
    if (!q.has(f::data, int(length))) {
        remote_reply(remote_status_failed);
        return;
    }
    const int result = mem_write(d, request_address(d, q), length, 0, q.payload + f::data, mwm_write);
    remote_reply(status_of(result));
}


void serve_up(debugger_state& d) {
    // The reply carries the result of this call alone; the outcome of the register read after it
    // is not reported.
    const int result = system_up(d);
    // Up: the register file as the target has it now.
    if (result == link_result_done) register_file_read(d, true);
    remote_reply(status_of(result));
}

// The channel of the request being served: its peer slot, else 0.
int request_channel() {
    // The slot is reduced to 0 to 7, slot 10 giving channel 2. This keeps the channel's bit inside
    // the 8-bit notice mask.
    const int slot = queue().pending_slot;
    return slot < 0 ? 0 : slot % remote_channels;
}

void serve_notify(const request_view& q) {
    const uint8_t bit = uint8_t(1u << request_channel());
    // Bit 0 of the word switches the notice on or off for the asking channel; the bits of the
    // other channels stay as they are.
    if (q.u16(2) & 1) g_remote_debug.notify_mask |= bit;
    else g_remote_debug.notify_mask &= uint8_t(~bit);
    remote_reply(0);
}

void serve_cpu_identity(debugger_state& d) {
    // Fixed 22-byte layout: the name in bytes 0 to 15, the CPU code at 16, the byte order at 20.
    // Zero-filling pads a short name and clears bytes 18 and 19. A name of 16 characters or more
    // fills its field with no NUL after it.
    uint8_t out[22] = {};
    const std::string name = cpu_get_display_name(d);
    std::memcpy(out, name.data(), std::min<size_t>(name.size(), 16));
    put_u16le(out + 16, uint16_t(d.system.cpu_code));
    put_u16le(out + 20, target_byte_order(d) == 1 ? 1 : 0);
    remote_reply(0, out, sizeof out);
}

void serve_last_value() {
    uint8_t out[8];
    const uint64_t v = uint64_t(services().intercom.eval_result());
    // The low half goes first, so the 8 bytes read as one value with the least significant byte
    // first.
    put_u32le(out, uint32_t(v));
    put_u32le(out + 4, uint32_t(v >> 32));
    remote_reply(0, out, sizeof out);
}

void serve_message_line() {
    const message_state& m = msg_state();
    // Room for the class word, the largest number of cells and the closing NUL. The loop below
    // stops at the same cell limit, so the NUL still fits when the line is full.
    uint8_t out[4 + msg_max_cells + 1];
    put_u32le(out, uint32_t(m.klass));
    int n = 4;
    // Only the low 8 bits of a cell are sent.
    for (int i = 0; i < m.cell_count && i < msg_max_cells; ++i) out[n++] = uint8_t(m.cells[i] & 0xFF);
    out[n++] = 0;
    remote_reply(0, out, n);
}

// The pipelined write: the status is the outcome of the write the message
// before left pending; this message's write is then done and its outcome
// kept for the next one.
void serve_write_pipelined(debugger_state& d, const request_view& q) {
    remote_debug_state& s = g_remote_debug;
    const uint8_t previous = s.write_pending ? s.write_result : 0;
    // Cleared before the new write is considered, so an outcome is reported once only.
    s.write_pending = false;
    const uint32_t length = q.u16(f::length);
    // Length 0 collects the last outcome without writing. After a failure this message's data is
    // dropped too. If write B fails after a good A, B's reply is 0 for A, C's reply is B's error
    // and C is not written, and D's reply is 0 and D is written. The peer has to send C again.
    if (length && previous == 0) {
        if (!q.has(f::data, int(length))) {
            // Missing data is kept as this write's outcome, because the reply to this message
            // belongs to the write before it.
            s.write_pending = true;
            s.write_result = remote_status_failed;
        } else {
            // Bit 7 of the class byte only sets this flag; remote_memory_class does not look at
            // it.
            const int flags = (q.u8(f::mem_class) & 0x80) ? 1 : 0;
            const int result = mem_write(d, request_address(d, q), length, flags, q.payload + f::data, mwm_write);
            s.write_pending = true;
            s.write_result = status_of(result);
        }
    }
    remote_reply(previous);
}

// Type bits of a breakpoint request: byte 7, and bits 4-5 of the class
// byte as bits 8-9.
uint32_t request_bp_types(const request_view& q) {
    // The low four bits of the class byte still choose the memory class. Class byte 0x21 with type
    // byte 0x03 gives types 0x203.
    return uint32_t(q.u8(f::bp_types)) | uint32_t((q.u8(f::mem_class) >> 4) & 3) << 8;
}

address_value request_bp_address(const debugger_state& d, const request_view& q) {
    address_value a = request_address(d, q);
    // A class code with bit 0x40 and the same code without it then name the same breakpoint
    // address.
    a.mode &= ~acc_runtime;
    return a;
}

void serve_bp_query(debugger_state& d, const request_view& q) {
    // Here the length field counts addresses, with 0 taken as 1. Each answer takes two bytes, so
    // at most 2048 addresses fit into a reply.
    uint32_t count = q.u16(f::length);
    if (count == 0) count = 1;
    if (count * 2 > uint32_t(largest_transfer)) {
        remote_reply(remote_status_failed);
        return;
    }
    std::vector<uint32_t> words(count);
    bp_types_for_addresses(d, words.data(), nullptr, request_bp_address(d, q), count, 0);
    std::vector<uint8_t> out(count * 2);
    for (uint32_t i = 0; i < count; ++i) put_u16le(out.data() + 2 * i, uint16_t(words[i]));
    remote_reply(0, out.data(), int(out.size()));
}

void serve_bp_change(debugger_state& d, const request_view& q, bool set) {
    const address_value start = request_bp_address(d, q);
    const uint32_t length = q.u16(f::length);
    address_value end = start;
    // The end is inclusive: address 0x1000 with length 4 ends at 0x1003. Lengths 0 and 1 both mean
    // the single address and pass no range.
    end.offset = start.offset + (length ? length - 1 : 0);
    const address_value* range = length > 1 ? &end : nullptr;
    const uint32_t types = request_bp_types(q);
    if (set) {
        bp_add_args a;
        a.start = start;
        a.end = range;
        a.types = types;
        a.flags = baf_try;
        bp_add(d, a);
    } else {
        bp_delete_range(d, start, range, types, baf_try);
    }
    // The status tells whether the breakpoint set as a whole is valid after the change, not
    // whether this request changed anything.
    remote_reply(d.bp.validity < 0 ? remote_status_bp_invalid : 0);
}

void serve_bp_list(debugger_state& d) {
    // The entries below are taken through the sorted view, so it is brought up to date first.
    bp_sort_main(d, false);
    const breakpoint_list& l = d.bp.main;
    const size_t count = std::min<size_t>(bp_count(l), remote_bp_list_max);
    // A u16 count, 13 bytes per breakpoint (address 4, state 1, types 4, options 4) and a 4-byte
    // end mark. The full 77 entries make 1007 bytes. Breakpoints beyond that are left out, and the
    // count gives the entries sent, not those that exist.
    std::vector<uint8_t> out(2 + count * remote_bp_list_entry + 4);
    put_u16le(out.data(), uint16_t(count));
    for (size_t i = 0; i < count; ++i) {
        const breakpoint_record& r = *l.sorted[i];
        uint8_t* e = out.data() + 2 + i * remote_bp_list_entry;
        put_u32le(e, r.start.offset);
        e[4] = r.state;
        put_u32le(e + 5, r.types);
        put_u32le(e + 9, r.options);
    }
    std::memcpy(out.data() + 2 + count * remote_bp_list_entry, "ABCD", 4);
    remote_reply(0, out.data(), int(out.size()));
}

// Bits 0-1 of the word: 1 HLL, 2 MIX, else ASM.
void set_debug_mode(debugger_state& d, uint16_t word) {
    const int bits = word & 3;
    debug_mode_set(d, bits == 1 ? debug_mode_hll : bits == 2 ? debug_mode_mix : debug_mode_asm);
}

void serve_step_in_mode(debugger_state& d, const request_view& q) {
    const uint16_t word = q.u16(2);
    // The mode stays set after the step, for later commands as well.
    set_debug_mode(d, word);
    if (word & 0x80) {
        // Bit 0x80 asks to step over. Word 0x81 steps over in HLL; 0x82 sets MIX, which steps over
        // by instruction as ASM does.
        if (d.runs.debug_mode == debug_mode_hll) step_over_hll(d);
        else step_over_asm(d);
    } else {
        emu_step_once(d);
    }
    remote_reply(0);
}

void serve_line_at(debugger_state& d, uint32_t address) {
    step_line line;
    const bool found = d.steps.line_at(d, address, class_sp, &line);
    // The reply is the line number, the file name and a NUL. With no line found it is five zero
    // bytes, and the status is still 0.
    std::vector<uint8_t> out(4);
    put_u32le(out.data(), found ? uint32_t(line.number) : 0);
    if (found && line.file) out.insert(out.end(), line.file, line.file + std::strlen(line.file));
    out.push_back(0);
    remote_reply(0, out.data(), int(out.size()));
}

// A symbol reference (an address or a range: a line, a function) to its
// start, size and class; all ones when it names nothing with an address.
void serve_symbol_address(const request_view& q) {
    std::string text;
    // The text starts after the code and id bytes and ends at a NUL or at the end of the message,
    // so the NUL may be missing.
    for (int i = 2; i < q.length && q.payload[i]; ++i) text += char(q.payload[i]);
    uint8_t out[12];
    std::memset(out, 0xFF, sizeof out);
    // The evaluation may run inside a command that evaluates too.
    const expr_result saved = par_result();
    // A request served between commands finds the interpreter previewing
    // the command line: the evaluation runs as a command's does.
    struct run_mode {
        // The member is initialised before the constructor body changes the mode, so it holds the
        // earlier one. The destructor puts that back on every way out, also when the evaluation
        // throws.
        int saved = interp().execute_mode;
        run_mode() { interp().execute_mode = exec_run; }
        ~run_mode() { interp().execute_mode = saved; }
    } mode;
    // An empty text is not evaluated but counts as an error, which leaves the reply all ones.
    const uint32_t type = text.empty() ? uint32_t(tm_error) : par_interpret(text.c_str(), sw_soft);
    const expr_result& r = par_result();
    if (!(type & tm_error) && !(r.p_ib && *r.p_ib)) {
        if (type & tm_address) {
            put_u32le(out, r.value.adr.offset);
            put_u32le(out + 4, 1);
            put_u32le(out + 8, r.value.adr.mode);
        } else if (type & tm_addressrange) {
            const address_value& from = r.value.adrr.elemente[0];
            const address_value& to = r.value.adrr.elemente[1];
            put_u32le(out, from.offset);
            // Both ends belong to the range: 0x100 to 0x10F gives size 0x10.
            put_u32le(out + 4, to.offset - from.offset + 1);
            put_u32le(out + 8, from.mode);
        }
    }
    // r refers to the same object, so the reply must be filled in before the earlier result is put
    // back.
    par_result() = saved;
    remote_reply(0, out, sizeof out);
}

void serve_probe_cpu_name(debugger_state& d) {
    const char* name = d.runctl.cpu_name;
    // The search for the NUL stops at the field's size, so a name that fills the whole field is
    // read correctly. The reply gets its own NUL.
    const size_t n = strnlen(name, sizeof d.runctl.cpu_name);
    std::vector<uint8_t> out(name, name + n);
    out.push_back(0);
    remote_reply(0, out.data(), int(out.size()));
}

// The message goes to the probe as the raw probe request of this channel;
// the probe's reply data is the answer.
void serve_raw_probe(debugger_state& d, const request_view& q, bool lock_wait) {
    // The locked variant sets how long to wait for the link's lock: 2 seconds, or without limit
    // when timeouts are off. The setting remains in d.ring after this request.
    if (lock_wait) d.ring.lock_wait_ms = d.ring.timeouts_enabled ? 2000 : link_lock_wait_unlimited_ms;
    const int n = q.length > 2 ? q.length - 2 : 0;
    if (!backend_serves(d, link_code_raw_probe_message)) {
        remote_reply(emu_err_not_implemented);
        return;
    }
    link_request& r = link_request_new(d, link_code_raw_probe_message);
    // The byte-sized count stops at 255 while the 32-bit one holds the full size: 300 bytes are
    // passed as 255 and 300.
    link_request_fill(r, link_code_raw_probe_message, uint8_t(n < 255 ? n : 255), uint32_t(n));
    link_set_core_select(r, uint8_t(request_channel()));
    std::memcpy(link_data(r), q.payload + 2, size_t(n));
    const uint32_t length = uint32_t(link_field::data) + uint32_t(n);
    const uint8_t result = link_request_send(d, r, request_length(length, link_request_size), 0);
    if (result != link_result_done) {
        remote_reply(status_of(result));
        return;
    }
    const uint32_t got = std::min<uint32_t>(link_reply_data_length(r), largest_transfer);
    remote_reply(0, link_data(r), int(got));
}

// The first mapped range at or after the address: start, end and the
// class the selector asks for; 12 zero bytes when there is none.
void serve_mapped_range(const request_view& q) {
    uint8_t out[12] = {};
    uint32_t start = 0, end = 0;
    const auto& find = g_remote_debug_hooks.next_mapped;
    // An unset hook and a search that finds nothing give the same answer, 12 zero bytes with
    // status 0.
    if (find && find(q.u32(2), &start, &end)) {
        const uint16_t selector = q.u16(6);
        put_u32le(out, start);
        put_u32le(out + 4, end);
        put_u32le(out + 8, selector == 1 ? 0x21000000u : selector == 2 ? 0x11000000u : 0u);
    }
    remote_reply(0, out, sizeof out);
}

// A NUL-ended text of the message from `at` on (cut at its end).
std::string request_text(const request_view& q, int* at) {
    std::string t;
    // The position moves past the NUL so that a second call reads the next text. With "buf" at 2
    // and its NUL at 5, the next text starts at 6. If the message ends without a NUL, the next
    // call returns an empty text.
    int i = *at;
    for (; i < q.length && q.payload[i]; ++i) t += char(q.payload[i]);
    *at = i + 1;
    return t;
}

void reply_channel(int64_t channel) {
    uint8_t out[4];
    // A missing channel is told by the value, all ones, while the status stays 0.
    put_u32le(out, channel < 0 ? 0xFFFFFFFFu : uint32_t(channel));
    remote_reply(0, out, 4);
}

void serve_channel_find(const request_view& q) {
    int at = 2;
    const std::string name = request_text(q, &at);
    const auto& find = g_remote_debug_hooks.channel_find;
    reply_channel(find && !name.empty() ? find(name.c_str()) : -1);
}

void serve_channel_open(const request_view& q) {
    int at = 2;
    const std::string name = request_text(q, &at);
    const std::string mode = request_text(q, &at);
    const auto& open = g_remote_debug_hooks.channel_open;
    // The mode must match one of the two words exactly, capitals included.
    if (!open || name.empty() || (mode != "READ" && mode != "WRITE")) {
        reply_channel(-1);
        return;
    }
    reply_channel(open(name.c_str(), mode.c_str()));
}

void serve_channel_receive(const request_view& q, bool no_refill) {
    uint8_t buffer[largest_transfer];
    const auto& receive = g_remote_debug_hooks.channel_receive;
    const int n = receive ? receive(q.u32(2), buffer, q.u16(6), largest_transfer, no_refill) : -1;
    // The count is limited again here, so the reply cannot run past the buffer whatever the hook
    // returns.
    if (n < 0) remote_reply(remote_status_channel_failed);
    else remote_reply(0, buffer, std::min(n, largest_transfer));
}

void serve_channel_send(const request_view& q, bool flush) {
    const auto& send = g_remote_debug_hooks.channel_send;
    // This request has its own layout: channel at 2, format at 6, data at 8. There is no length
    // field; the data is the rest of the message, 12 bytes in a message of 20.
    constexpr int data_at = 8;
    const int length = q.length > data_at ? q.length - data_at : 0;
    // The hook's last argument is no_retry, the opposite of flush, hence the negation.
    const int n = send ? send(q.u32(2), q.payload + data_at, q.u16(6), uint32_t(length), !flush) : -1;
    // A negative result means no such channel. Taking 0 bytes is a failure only if there were
    // bytes to send, so an empty send answers done.
    remote_reply(n < 0 ? remote_status_no_channel : n == 0 && length > 0 ? remote_status_channel_failed : 0);
}

void serve_channel_close(const request_view& q) {
    const auto& close = g_remote_debug_hooks.channel_close;
    remote_reply(close && close(q.u32(2)) == 0 ? 0 : remote_status_channel_failed);
}

// --- trace ---

struct trace_view {
    // A source can be present but not readable: its state is then still reported, while its
    // records answer remote_trace_none.
    bool present = false, readable = false;
    uint8_t code = remote_trace_none;
    uint32_t word = 0;
    int32_t first = 0, last = 0;
};

trace_view trace_of(int source) {
    trace_view v;
    const auto& state = g_remote_debug_hooks.trace_state;
    v.present = state && state(source, &v.code, &v.word, &v.first, &v.last, &v.readable);
    // The hook may have written a code before it returned false, so the code is set again.
    if (!v.present) v.code = remote_trace_none;
    return v;
}

void serve_trace_state(int source) {
    const trace_view v = trace_of(source);
    // Without a trace only the code byte is filled in, and the remaining 15 bytes are zero.
    uint8_t out[16] = {};
    out[0] = v.code;
    if (v.present) {
        put_u32le(out + 4, v.word);
        put_u32le(out + 8, uint32_t(v.first));
        put_u32le(out + 12, uint32_t(v.last));
    }
    remote_reply(0, out, sizeof out);
}

// The status of record n of the source, read into r when it is 0.
uint8_t trace_record_read(const trace_view& v, int source, int32_t n, bool all, remote_trace_record* r) {
    if (!v.present || !v.readable) return remote_trace_none;
    // Record numbers are signed and both ends count. With a recording from -100 to -1, record -100
    // is read and record 0 is outside.
    if (n < v.first || n > v.last) return remote_trace_outside;
    const auto& read = g_remote_debug_hooks.trace_read;
    return read && read(source, n, all, r) ? 0 : remote_trace_failed;
}

void serve_trace_record(const request_view& q) {
    const uint32_t asked = q.u32(6);
    // The peer chooses the reply size, 0 meaning 128. The reply has exactly that many bytes, cut
    // or padded with zeros.
    const uint32_t size = asked ? asked : 128;
    if (size > uint32_t(largest_transfer)) {
        remote_reply(remote_status_failed);
        return;
    }
    std::vector<uint8_t> out(size, 0);
    const trace_view v = trace_of(rts_current);
    remote_trace_record r;
    uint8_t status = trace_record_read(v, rts_current, int32_t(q.u32(2)), true, &r);
    // A record that cannot be read counts as a source that cannot be read.
    if (status == remote_trace_failed) status = remote_trace_none;
    // The record is laid out in full here first and then cut to the size asked for, so the offsets
    // do not depend on that size.
    uint8_t full[36] = {};
    full[0] = status;
    if (status == 0) {
        full[2] = r.bytes[2];
        put_u32le(full + 4, r.words[rtw_address]);
        put_u32le(full + 8, r.words[rtw_data0]);
        put_u32le(full + 12, r.words[rtw_data1]);
        std::memcpy(full + 16, r.bytes, 2);
        full[18] = r.bytes[3];
        full[19] = r.bytes[4];
        put_u32le(full + 20, r.words[rtw_time_low]);
        put_u32le(full + 24, r.words[rtw_time_high]);
        full[28] = r.bytes[6];
        full[29] = r.bytes[7];
        const uint32_t flags = r.words[rtw_status_flags];
        // Two flags are moved down to bits 0 and 1: 0x20000000 gives 1, 0x10000000 gives 2, both
        // together 3.
        full[30] = uint8_t((flags & 0x20000000u ? 1 : 0) | (flags & 0x10000000u ? 2 : 0));
        put_u32le(full + 32, r.words[rtw_class]);
    }
    // When the record was not read only the status byte is copied; the rest of the reply stays
    // zero.
    std::memcpy(out.data(), full, std::min<size_t>(status == 0 ? sizeof full : 1, size));
    remote_reply(0, out.data(), int(out.size()));
}

// The 4-byte field of a mask bit.
void trace_field(const remote_trace_record& r, uint8_t status, int bit, uint8_t* at) {
    // Cleared first, so a mask bit without a field (5, 7, 9, 11 and 15) still yields four zero
    // bytes, and the peer can find the fields by counting mask bits.
    std::memset(at, 0, 4);
    switch (bit) {
        case 0: at[0] = status; at[2] = r.bytes[0]; at[3] = r.bytes[1]; break;
        case 1: std::memcpy(at, r.bytes + 2, 4); break;
        case 2: put_u32le(at, r.words[rtw_address]); break;
        case 3: put_u32le(at, r.words[rtw_data0]); break;
        case 4: put_u32le(at, r.words[rtw_data1]); break;
        case 6: put_u32le(at, r.words[rtw_time_low]); break;
        case 8: put_u32le(at, r.words[rtw_time_high]); break;
        case 10: put_u32le(at, r.words[rtw_status_flags]); break;
        case 12: put_u32le(at, r.words[rtw_class]); break;
        case 13: put_u32le(at, r.words[rtw_lanes]); break;
        case 14: at[0] = r.bytes[6]; at[1] = r.bytes[7]; break;
        default:
            // Bits 16 to 31 name the further data words 0 to 15.
            if (bit >= 16) put_u32le(at, r.data[bit - 16]);
            break;
    }
}

void serve_trace_records(const request_view& q) {
    const int source = q.u16(2);
    const int32_t first = int32_t(q.u32(4));
    const uint32_t mask = q.u32(8);
    const uint32_t count = q.u32(12);
    int fields = 0;
    for (int b = 0; b < 32; ++b) fields += int(mask >> b & 1);
    // Each mask bit costs 4 bytes per record. Two fields of 512 records make exactly 4096 and
    // pass; 513 records are refused. The product is formed in 64 bits because a large count would
    // wrap in 32.
    if (uint64_t(count) * uint64_t(fields) * 4 > uint64_t(largest_transfer)) {
        remote_reply(remote_status_failed);
        return;
    }
    // Any of bits 4 to 15 asks the hook for the whole record; a mask of 0x0F makes do with the
    // first fields.
    const bool all = (mask & 0xFFF0u) != 0;
    const trace_view v = trace_of(source);
    std::vector<uint8_t> out;
    out.reserve(size_t(count) * size_t(fields) * 4);
    for (uint32_t i = 0; i < count; ++i) {
        remote_trace_record r;
        const uint8_t status = trace_record_read(v, source, first + int32_t(i), all, &r);
        // A failed read may have filled in part of the record, so it is cleared. The record still
        // takes its place in the reply, and only the field of mask bit 0 shows the status.
        if (status != 0) r = remote_trace_record{};
        for (int b = 0; b < 32; ++b) {
            if (!(mask >> b & 1)) continue;
            uint8_t at[4];
            trace_field(r, status, b, at);
            out.insert(out.end(), at, at + 4);
        }
    }
    remote_reply(0, out.data(), int(out.size()));
}

}  // namespace

remote_debug_services& remote_debug_hooks() { return g_remote_debug_hooks; }

remote_debug_state& remote_debug() { return g_remote_debug; }
// Drops the notice requests and an uncollected pipelined outcome. The hooks are kept.
void remote_debug_reset() { g_remote_debug = remote_debug_state{}; }

void release_remote_channels() {
    // The mask is not cleared, so a channel is notified on each call until its peer switches the
    // notice off.
    for (int channel = 0; channel < remote_channels; ++channel)
        if (g_remote_debug.notify_mask >> channel & 1) remote_channel_notify(channel);
}

uint32_t remote_memory_class(const debugger_state& d, uint8_t code) {
    // The classes come from the register file as d holds it; nothing is read from the target here.
    const uint32_t* w = d.registers.words;
    uint32_t c;
    switch (code & 0x0F) {
        case 1: c = w[regw::program_class]; break;
        case 2: c = class_spr; break;
        case 3: c = class_dcr; break;
        case 4: c = class_tlb; break;
        case 5: c = class_pmr; break;
        case 6: c = class_f; break;
        case 7: c = class_v; break;
        // Codes 12 and 13 keep the upper half of the current data or program class and put the
        // absolute class in place of the rest.
        case 12: c = (w[regw::data_class] & acc_high_half) | acc_absolute; break;
        case 13: c = (w[regw::program_class] & acc_high_half) | acc_absolute; break;
        case 15: c = class_usr; break;
        // Code 0 and the codes without a case of their own (8 to 11 and 14) mean the current data
        // class.
        default: c = w[regw::data_class]; break;
    }
    // Code 0x41 is the program class with run-time access. Bits 4, 5 and 7 are ignored here, which
    // leaves them free for the breakpoint types and the write flag.
    if (code & 0x40) c |= acc_runtime;
    return c;
}

// The return value is not the request's status, which goes out with the reply. It is 1 for the raw
// probe, reserved and data channel codes and 0 for the others.
int remote_debug_serve(debugger_state& d, const uint8_t* payload, int length) {
    const request_view q{payload, length};
    // An empty message reads as code 0, which has no case, and so is answered as done without
    // data.
    switch (q.u8(f::code)) {
        case rdc_state: serve_state(d); break;
        case rdc_up: serve_up(d); break;
        case rdc_notify: serve_notify(q); break;
        case rdc_cpu_identity: serve_cpu_identity(d); break;
        case rdc_last_value: serve_last_value(); break;
        case rdc_message_line: serve_message_line(); break;
        case rdc_write_pipelined: serve_write_pipelined(d, q); break;
        case rdc_bp_query: serve_bp_query(d, q); break;
        case rdc_bp_set: serve_bp_change(d, q, true); break;
        case rdc_bp_delete: serve_bp_change(d, q, false); break;
        case rdc_debug_mode:
            set_debug_mode(d, q.u16(2));
            remote_reply(0);
            break;
        case rdc_step_in_mode: serve_step_in_mode(d, q); break;
        case rdc_line_at: serve_line_at(d, q.u32(f::address)); break;
        case rdc_line_at_pc:
            register_file_read(d, false);
            serve_line_at(d, d.registers.words[regw::pc]);
            break;
        case rdc_probe_cpu_name: serve_probe_cpu_name(d); break;
        case rdc_symbol_address: serve_symbol_address(q); break;
        case rdc_bp_list: serve_bp_list(d); break;
        case rdc_raw_probe: serve_raw_probe(d, q, false); return 1;
        case rdc_raw_probe_locked: serve_raw_probe(d, q, true); return 1;
        case rdc_mapped_range: serve_mapped_range(q); break;
        case rdc_trace_state: serve_trace_state(rts_current); break;
        case rdc_trace_record: serve_trace_record(q); break;
        case rdc_trace_source_state: serve_trace_state(q.u16(2)); break;
        case rdc_trace_records: serve_trace_records(q); break;
        case rdc_reserved_90:
        case rdc_reserved_91: remote_reply(remote_status_failed); return 1;
        case rdc_channel_find: serve_channel_find(q); return 1;
        case rdc_channel_open: serve_channel_open(q); return 1;
        case rdc_channel_receive: serve_channel_receive(q, false); return 1;
        case rdc_channel_receive_2: serve_channel_receive(q, true); return 1;
        case rdc_channel_send: serve_channel_send(q, false); return 1;
        case rdc_channel_send_flush: serve_channel_send(q, true); return 1;
        case rdc_channel_close: serve_channel_close(q); return 1;
        case rdc_read_registers: serve_read_registers(d, q); break;
        case rdc_write_registers: serve_write_registers(d, q); break;
        case rdc_read_pc: serve_read_pc(d); break;
        case rdc_read_memory: serve_read_memory(d, q); break;
        case rdc_write_memory: serve_write_memory(d, q); break;
        // Run control raises its errors: the remote layer answers them as
        // failed and the message line shows them.
        case rdc_step:
            emu_step_once(d);
            // Sent after the step: when the step raises an error this line is not reached, and the
            // request does not get a done reply as well.
            remote_reply(0);
            break;
        case rdc_go:
            emu_go_request(d, go_mode_go);
            remote_reply(0);
            break;
        case rdc_break:
            // In nonstop access no break is issued, yet the request is answered as done.
            if (d.system.cpu_access != cpu_access_nonstop) emu_break(d, 0);
            remote_reply(0);
            break;
        default: remote_reply(0); break;
    }
    return 0;
}

int remote_debug_request(const uint8_t* payload, int length) {
    // Looked up anew for each request. Without a debugger every code is answered as failed, even
    // those that would not need one.
    debugger_state* d = debugger_of(debugger_device());
    if (!d) {
        remote_reply(remote_status_failed);
        return 0;
    }
    return remote_debug_serve(*d, payload, length);
}

}  // namespace ksx
