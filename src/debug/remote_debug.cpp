#include "debug/remote_debug.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "core/remote.h"
#include "debug/address_classes.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/register_transfer.h"
#include "debug/run_control.h"
#include "debug/target_memory.h"
#include "expr/access_classes.h"

namespace ksx {
namespace {

namespace f = remote_debug_field;

// Register-file words a request's masks can name.
constexpr int mask_words = 64;
constexpr int largest_transfer = 4096;

// The emulator result of an operation as a reply status.
uint8_t status_of(int result) { return result == link_result_done ? 0 : uint8_t(result); }

struct request_view {
    const uint8_t* payload;
    int length;
    uint8_t u8(int at) const { return at < length ? payload[at] : 0; }
    uint16_t u16(int at) const { return at + 2 <= length ? get_u16le(payload + at) : 0; }
    uint32_t u32(int at) const { return at + 4 <= length ? get_u32le(payload + at) : 0; }
    bool has(int at, int n) const { return n >= 0 && at + n <= length; }
};

uint64_t register_mask(const request_view& q) {
    uint64_t m = 0;
    for (int i = 0; i < 4; ++i) m |= uint64_t(q.u16(f::masks + 2 * i)) << (16 * i);
    return m;
}

void serve_state(debugger_state& d) {
    emu_poll_state(d);
    const target_state& t = d.target;
    uint8_t state = rts_stopped;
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

void serve_write_registers(debugger_state& d, const request_view& q) {
    const uint64_t mask = register_mask(q);
    int at = f::data;
    for (int w = 0; w < mask_words; ++w) {
        if (!(mask >> w & 1)) continue;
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

address_value request_address(const debugger_state& d, const request_view& q) {
    address_value a;
    a.kind = adr_kind_std;
    a.offset = q.u32(f::address);
    a.mode = remote_memory_class(d, q.u8(f::mem_class));
    return a;
}

void serve_read_memory(debugger_state& d, const request_view& q) {
    const uint32_t length = q.u16(f::length);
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

}  // namespace

uint32_t remote_memory_class(const debugger_state& d, uint8_t code) {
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
        case 12: c = (w[regw::data_class] & acc_high_half) | acc_absolute; break;
        case 13: c = (w[regw::program_class] & acc_high_half) | acc_absolute; break;
        case 15: c = class_usr; break;
        default: c = w[regw::data_class]; break;
    }
    if (code & 0x40) c |= acc_runtime;
    return c;
}

int remote_debug_serve(debugger_state& d, const uint8_t* payload, int length) {
    const request_view q{payload, length};
    switch (q.u8(f::code)) {
        case rdc_state: serve_state(d); break;
        case rdc_read_registers: serve_read_registers(d, q); break;
        case rdc_write_registers: serve_write_registers(d, q); break;
        case rdc_read_pc: serve_read_pc(d); break;
        case rdc_read_memory: serve_read_memory(d, q); break;
        case rdc_write_memory: serve_write_memory(d, q); break;
        // Run control raises its errors: the remote layer answers them as
        // failed and the message line shows them.
        case rdc_step:
            emu_step_once(d);
            remote_reply(0);
            break;
        case rdc_go:
            emu_go_request(d, go_mode_go);
            remote_reply(0);
            break;
        case rdc_break:
            if (d.system.cpu_access != cpu_access_nonstop) emu_break(d, 0);
            remote_reply(0);
            break;
        default: remote_reply(remote_status_failed); break;
    }
    return 0;
}

int remote_debug_request(const uint8_t* payload, int length) {
    debugger_state* d = debugger_of(debugger_device());
    if (!d) {
        remote_reply(remote_status_failed);
        return 0;
    }
    return remote_debug_serve(*d, payload, length);
}

}  // namespace ksx
