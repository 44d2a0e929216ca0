// The OSE back-end.
#include "debug/ose_backend.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/message.h"
#include "debug/backend_text.h"
#include "debug/debugger_state.h"

namespace ksx {
namespace {

// Texts go with ose_aborted, ose_failed_text and ose_ended, through answer_text; the other results
// are sent as plain answers by backend_answer.
enum ose_result : uint8_t {
    ose_done = link_result_done,
    ose_memory_error = emu_err_bus_error,
    ose_aborted = emu_err_reply_text_120,  // the command that sent the request is abandoned (text)
    ose_failed_text = emu_err_reply_text,  // text in the data area
    ose_failure = 151,
    ose_ended = emu_err_reply_text_153,    // the debuggee ended (text)
    ose_not_served = link_result_not_served,
};

// Lengths of the answers in bytes. The last four are each 144 more than what their handlers fill
// in at link_data: 8 bytes of state, 4 of pc, 144 of registers, 256 of FPU registers. A change to
// one of those blocks needs the length here changed with it.
constexpr int reply_bare = 16;
constexpr int reply_text = 200;
constexpr int reply_ended = 194;
constexpr int reply_state = 152;
constexpr int reply_pc = 148;
constexpr int reply_registers = 288;
constexpr int reply_fpu = 400;

constexpr int client_timeout_s = 5;
constexpr int discovery_age_s = 20;
// The wait for discovery answers: the core's sleep lasts n + 1 ms.
constexpr int discovery_wait_sleep = 1999;
// Process names that agree in their first 126 characters count as equal in lookup_process.
constexpr size_t process_name_compare = 126;
// Masked out of each MSR value in write_register, so this bit reaches the target as 0 whatever the
// request holds.
constexpr uint32_t msr_bit_cleared = 0x400;

// ose_link_serves answers from this table while ose_link_request dispatches by its own switch; the
// two hold the same codes, and a new request has to be entered in both.
constexpr uint8_t codes_served[] = {
    link_code_system_mode,  link_code_status,          link_code_run_options,      link_code_read_memory,
    link_code_write_memory, link_code_monitor_status,  link_code_read_stop_registers, link_code_read_registers,
    link_code_write_register, link_code_read_fpu_registers, link_code_write_fpu_registers,
    link_code_single_step,  link_code_go,              link_code_break,
};

const char whole_system[] = "*:*:*";

// The attribute has the compiler check the arguments against the format string, as it does for
// printf.
std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* f, ...) {
    // Longer texts are cut to 511 characters, which can happen with long target or process names.
    char buf[512];
    va_list args;
    va_start(args, f);
    std::vsnprintf(buf, sizeof buf, f, args);
    va_end(args);
    return buf;
}

// Relies on init_ose having put the ose_backend into handle.host before the client is started; the
// callbacks reach their state this way.
ose_backend& of(ose_client_place* place) { return *static_cast<ose_backend*>(place->host); }

// An answer with a text, at least `reply` long.
int answer_text(link_request& r, uint8_t result, const std::string& text, int reply = reply_text) {
    return std::max(reply, backend_answer_text(r, result, text));
}

// Without a debugger the target counts as big-endian.
bool little_endian(const ose_backend& o) { return o.debugger && o.debugger->system.little_endian; }
void put_value(const ose_backend& o, uint8_t* p, uint32_t v) {
    if (little_endian(o)) put_u32le(p, v);
    else put_u32be(p, v);
}
uint32_t get_value(const ose_backend& o, const uint8_t* p) { return little_endian(o) ? get_u32le(p) : get_u32be(p); }

// --- breakpoints ----------------------------------------------------------------------

bool place_bp(ose_backend& o, const remote_bp_entry& e) {
    // The same single scope is passed for both scope lists of osedb_set_bp.
    const char* scopes[1] = {o.scope.c_str()};
    uint32_t id = 0;
    if (o.client.osedb_set_bp(&o.handle, o.target_id, scopes, 1, scopes, 1, o.block_id, e.address, nullptr, 0,
                              &id) < 0)
        return false;
    // There is no bounds check here: the caller, bring_in_line, calls this while placed_count is
    // below remote_bp_max.
    o.placed[o.placed_count++] = {e.address, e.size, id};
    return true;
}

void remove_all(ose_backend& o) {
    // Entries whose removal fails are packed to the front and stay on record, so a later call
    // tries them again. With ids 5, 6, 7 and a failure on 6, placed[0] becomes id 6 and the count
    // 1. The write index cannot pass the read index, so nothing unread is overwritten.
    int kept = 0;
    for (int i = 0; i < o.placed_count; ++i)
        if (o.client.osedb_clear_bp(&o.handle, o.target_id, o.placed[i].id) < 0) o.placed[kept++] = o.placed[i];
    o.placed_count = kept;
}

// Breakpoints are matched by address alone; the size plays no part.
bool wanted_has(const ose_backend& o, uint32_t address) {
    for (int i = 0; i < o.wanted.count; ++i)
        if (o.wanted.entries[i].address == address) return true;
    return false;
}

// Removes what is no longer wanted (the list closes up in order), then
// places what is wanted and not placed.
void bring_in_line(ose_backend& o) {
    // The usual case of no change is settled here without a client call. The comparison is by
    // position, so the same addresses in another order go through the passes below, which then
    // find nothing to remove or place.
    bool same = o.placed_count == o.wanted.count;
    for (int i = 0; same && i < o.placed_count; ++i) same = o.placed[i].address == o.wanted.entries[i].address;
    if (same) return;
    int kept = 0;
    for (int i = 0; i < o.placed_count; ++i) {
        // The clear call is made just for addresses no longer wanted, since || stops at the first
        // true operand. A breakpoint the client fails to clear stays listed with its id and still
        // takes up a slot.
        const bool keep = wanted_has(o, o.placed[i].address) ||
                          o.client.osedb_clear_bp(&o.handle, o.target_id, o.placed[i].id) < 0;
        if (keep) o.placed[kept++] = o.placed[i];
    }
    o.placed_count = kept;
    // With 0x100 and 0x200 placed and 0x100 and 0x300 wanted, the pass above drops 0x200 and this
    // one adds 0x300. A breakpoint that cannot be placed is not recorded, so the lists still
    // differ and the next call tries again.
    for (int i = 0; i < o.wanted.count && o.placed_count < remote_bp_max; ++i) {
        bool placed = false;
        for (int k = 0; k < o.placed_count && !placed; ++k) placed = o.placed[k].address == o.wanted.entries[i].address;
        if (!placed) place_bp(o, o.wanted.entries[i]);
    }
}

// --- the client's use -------------------------------------------------------------------

// Ends the use of the client. Inside a callback no client call is made
// (the client is in use); the context is ended by the next open or exit.
void exit_ose(ose_backend& o, bool in_callback) {
    // The order matters: breakpoints are cleared and the system resumed while the connection is
    // still there, and only then is the context ended. After a termination, or before a
    // connection, there is nothing to clear or resume and just the context is ended.
    if (!in_callback) {
        if (o.started && !o.terminated && o.connected) {
            remove_all(o);
            const char* scopes[1] = {whole_system};
            o.client.osedb_resume(&o.handle, o.target_id, scopes, 1);
        }
        if (o.handle.client) o.client.osedb_end(&o.handle);
        o.handle.client = nullptr;
    }
    // The wanted breakpoints are not touched, so bring_in_line can place them again after a new
    // connection. Clearing `terminated` here is why cb_target_terminated sets it after its call of
    // this function.
    o.started = o.connected = o.terminated = o.found = o.running = false;
    o.target_id = -1;
    o.process_id = 0;
    o.block_id = 0;
    o.scope = whole_system;
    o.placed_count = 0;
    o.poll_counter = 0;
    // Forgets the last failed read, so that it cannot answer for memory of the next connection.
    o.last_read_valid = false;
}

void poll_discovery(ose_backend& o) { o.client.osedb_poll(&o.handle, ose_discovery_port, discovery_age_s); }

// Starts the client and connects to the target of the connection text:
// empty, or the failure text.
std::string init_ose(ose_backend& o, const std::string& text) {
    // "board:2000" gives the name "board" and port 2000. Without a colon substr takes the whole
    // text and the port is 0, which means "not given"; a port that atoi cannot read also becomes
    // 0.
    const size_t colon = text.find(':');
    o.wanted_name = text.substr(0, colon);
    o.wanted_port = colon == std::string::npos ? 0 : std::atoi(text.c_str() + colon + 1);
    // A context can still be open here, for example after exit_ose ran inside a callback and had
    // to leave it.
    if (o.handle.client) o.client.osedb_end(&o.handle);
    o.handle.client = nullptr;
    o.started = o.connected = o.terminated = o.found = o.running = false;
    o.target_id = -1;
    // Host and callbacks have to be in the handle before osedb_start, because the client calls
    // back from inside its own calls.
    o.handle.host = &o;
    o.handle.callbacks = &ose_callbacks;
    if (o.client.osedb_start(&o.handle, client_timeout_s) < 0) return "Cannot start OSE debug client";
    o.started = true;
    // A target given with its port is connected to directly: no discovery
    // (and no broadcast socket) for it.
    if (o.wanted_name.empty() || !o.wanted_port) poll_discovery(o);
    if (!o.wanted_name.empty()) {
        int port = o.wanted_port;
        if (!port) {
            // Discovery takes two polls: the one above broadcasts the request, the sleep leaves
            // time for answers, and the second poll collects them. It does so through
            // cb_new_target, which sets `found` and target_port before osedb_poll returns.
            o.debugger->services.sleep_ms(discovery_wait_sleep);
            poll_discovery(o);
            if (!o.found) return format("OSE target %s not found", o.wanted_name.c_str());
            port = o.target_port;
        }
        // The wanted name serves as the host, with the port given or discovered. The id returned
        // here replaces the one cb_new_target may have stored.
        const int id = o.client.osedb_define_target(&o.handle, nullptr, o.wanted_name.c_str(), port);
        if (id < 0) {
            exit_ose(o, false);
            return format("Cannot define target %s", o.wanted_name.c_str());
        }
        o.target_id = id;
        o.target_name = o.wanted_name;
        o.target_port = port;
        o.found = true;
    } else {
        // With no name given, cb_new_target has stored id, name and port of the first target that
        // answered, so no target needs defining.
        o.debugger->services.sleep_ms(discovery_wait_sleep);
        poll_discovery(o);
        if (!o.found) return "No OSE target found";
    }
    if (!o.client.osedb_connect(&o.handle, o.target_id)) {
        const std::string failed = format("Cannot connect to target %s:%d", o.target_name.c_str(), o.target_port);
        exit_ose(o, false);
        return failed;
    }
    o.connected = true;
    msg_show_info(format("connected to target %s", o.target_name.c_str()).c_str());
    o.scope = whole_system;
    o.placed_count = 0;
    return {};
}

// The process of SYStem.PID or SYStem.PROCESS; sets the process, its block
// and the scope. Empty, or the failure text.
std::string lookup_process(ose_backend& o) {
    const system_settings& s = o.debugger->system;
    uint32_t id = s.process_id;
    std::string name = s.process_name;
    // Made before the "#0x" form is taken apart, so the failure text shows the setting as it was
    // entered.
    const std::string shown = name.empty() ? format("0x%x", unsigned(id)) : name;
    // rfind with position 0 tests for a prefix. "#0x1a2" is read from its fourth character as
    // hexadecimal, giving id 0x1a2 (418), and replaces any id from SYStem.PID.
    if (name.rfind("#0x", 0) == 0) {
        id = uint32_t(std::strtoul(name.c_str() + 3, nullptr, 16));
        name.clear();
    }
    // Id 0 with no name left selects the whole system, without asking the target; "#0x0" ends up
    // here too.
    if (!id && name.empty()) {
        o.process_id = 0;
        o.block_id = 0;
        o.scope = whole_system;
        return {};
    }
    // A list that cannot be fetched gives the same "not found" text as a missing process. In both
    // cases the process, block and scope chosen before are left as they were.
    const auto list = o.client.osedb_list_processes(&o.handle, o.target_id);
    if (list)
        for (const osedb_process& p : *list) {
            // A nonzero id decides alone; the name is compared just when there is no id.
            const bool match = id ? p.pid == id
                                  : std::strncmp(p.name.c_str(), name.c_str(), process_name_compare) == 0;
            if (!match) continue;
            o.process_id = p.pid;
            o.block_id = p.bid;
            // Process 0x1a2 gets the scope "*:*:#0x1a2".
            o.scope = format("*:*:#0x%x", unsigned(p.pid));
            return {};
        }
    return format("OSE process %s not found.", shown.c_str());
}

// The state word of the debugged process, or false when it is gone.
bool process_state(ose_backend& o, uint32_t& state) {
    // The list is fetched anew on each call, so the answer reflects the target now. `state` is
    // written just when the process is found.
    const auto list = o.client.osedb_list_processes(&o.handle, o.target_id);
    if (!list) return false;
    for (const osedb_process& p : *list)
        if (p.pid == o.process_id) {
            state = p.state;
            return true;
        }
    return false;
}

std::string process_gone(const ose_backend& o) { return format("OSE process 0x%x not found.", unsigned(o.process_id)); }

// Names the process as the settings give it, while process_gone uses the id that lookup_process
// resolved.
std::string process_label(const ose_backend& o) {
    const system_settings& s = o.debugger->system;
    return s.process_name.empty() ? format("0x%x", unsigned(s.process_id)) : s.process_name;
}

// --- requests ---------------------------------------------------------------------------

int mode_request(ose_backend& o, link_request& r, request_length_word length) {
    // Mode 0 ends the session without connecting. Other modes first connect through init_ose, and
    // the switch then decides what becomes of that connection.
    const uint16_t mode = link_mode_code(r);
    if (mode == 0) {
        exit_ose(o, false);
        return backend_answer(r, ose_done, reply_bare);
    }
    const std::string failed = init_ose(o, backend_data_text(r, length));
    if (!failed.empty()) return answer_text(r, ose_failed_text, failed);
    const char* global[1] = {whole_system};
    switch (mode) {
        case 2:
            if (o.client.osedb_set_application_scope(&o.handle, o.target_id, global, 1) < 0) {
                exit_ose(o, false);
                return answer_text(r, ose_failed_text, "Could not set scope to global");
            }
            o.process_id = 0;
            o.block_id = 0;
            o.scope = whole_system;
            // Attaching to the whole system stops nothing, so it is taken as running from the
            // start.
            o.running = true;
            return backend_answer(r, ose_done, reply_bare);
        case 4: {
            // lookup_process must come first: it sets o.scope, which both client calls below use.
            const std::string missing = lookup_process(o);
            if (!missing.empty()) return answer_text(r, ose_aborted, missing);
            const char* scopes[1] = {o.scope.c_str()};
            if (o.client.osedb_set_application_scope(&o.handle, o.target_id, scopes, 1) < 0) {
                // The text is made before exit_ose, which sets o.scope back to the whole system.
                const std::string text = format("Could not set scope to %s", o.scope.c_str());
                exit_ose(o, false);
                return answer_text(r, ose_failed_text, text);
            }
            if (o.client.osedb_intercept(&o.handle, o.target_id, scopes, 1) < 0)
                return answer_text(r, ose_failed_text,
                                   format("Could not intercept process %s (0x%x)", process_label(o).c_str(),
                                          unsigned(o.process_id)));
            o.running = false;
            return backend_answer(r, ose_done, reply_bare);
        }
        case 8: return answer_text(r, ose_failed_text, "SYStem.Up not available.");
        default: exit_ose(o, false); return backend_answer(r, ose_done, reply_bare);
    }
}

int state_request(ose_backend& o, link_request& r) {
    // The callback that saw the termination could not end the client, so it is ended here.
    // exit_ose also clears `terminated`, so the end is reported once and later requests get a
    // plain state answer.
    if (o.terminated) {
        exit_ose(o, false);
        return answer_text(r, ose_ended, "debuggee terminated", reply_ended);
    }
    uint8_t* out = link_data(r);
    auto answer_state = [&] {
        std::memset(out, 0, 8);
        out[0] = o.running ? 1 : 0;
        return backend_answer(r, ose_done, reply_state);
    };
    // Three of four status requests are answered from `running` alone, and the fourth asks the
    // target. While not connected the target is not asked at all.
    if (++o.poll_counter % 4 != 0 || !o.connected) return answer_state();
    o.poll_counter = 0;
    if (o.process_id == 0) {
        // The events arrive through the callbacks during this call: cb_bp_hit may clear `running`
        // and cb_target_terminated may set `terminated`. That is why both are looked at
        // afterwards.
        o.client.osedb_notify_request(&o.handle, o.target_id, 0);
        if (o.terminated) {
            exit_ose(o, false);
            return answer_text(r, ose_ended, "debuggee terminated", reply_ended);
        }
        // Breakpoints are kept in the target while it runs and taken out while it is stopped.
        // Changes to the wanted list thus take effect here, without a new go.
        if (o.running) bring_in_line(o);
        else remove_all(o);
        return answer_state();
    }
    uint32_t state = 0;
    if (!process_state(o, state)) return answer_text(r, ose_aborted, process_gone(o));
    // For a single process the state word decides, and overrides what a callback has put into
    // `running`.
    if (state & osedb_state_intercepted) {
        o.running = false;
        remove_all(o);
    } else {
        o.running = true;
        bring_in_line(o);
    }
    return answer_state();
}

int read_memory(ose_backend& o, link_request& r) {
    const uint32_t address = link_address(r), n = link_length(r);
    if (n > uint32_t(ose_max_transfer)) return backend_answer(r, ose_not_served, reply_bare);
    // A piece of a range whose read failed is refused without asking the target. After a failure
    // at 0x1000 for 0x100 bytes, 0x10 bytes at 0x1040 get the same result at once, while a repeat
    // with the full length is tried again. This return leaves the record alone, so further pieces
    // are refused too. The sums are 64 bits wide because address plus length can pass 0xFFFFFFFF.
    if (o.last_read_valid && o.last_read_result != ose_done && n != o.last_read_length &&
        address >= o.last_read_address && uint64_t(address) + n <= uint64_t(o.last_read_address) + o.last_read_length)
        return backend_answer(r, o.last_read_result, reply_bare);
    const auto bytes = o.client.osedb_read_memory(&o.handle, o.target_id, ose_memory_space, address, n);
    o.last_read_valid = true;
    o.last_read_address = address;
    o.last_read_length = n;
    // Fewer bytes than asked for count as a failure; the copy below needs all n of them.
    if (!bytes || bytes->size() < n) {
        o.last_read_result = ose_memory_error;
        return backend_answer(r, ose_memory_error, reply_bare);
    }
    o.last_read_result = ose_done;
    std::memcpy(link_data(r), bytes->data(), n);
    return backend_answer(r, ose_done, int(link_field::data + n));
}

int write_memory(ose_backend& o, link_request& r) {
    const uint32_t n = link_length(r);
    if (n > uint32_t(ose_max_transfer)) return backend_answer(r, ose_not_served, reply_bare);
    if (o.client.osedb_write_memory(&o.handle, o.target_id, ose_memory_space, link_address(r), n, link_data(r)) < 0)
        return backend_answer(r, ose_memory_error, reply_bare);
    return backend_answer(r, ose_done, reply_bare);
}

int read_pc(ose_backend& o, link_request& r) {
    osedb_register pc{ose_reg_pc, 0};
    if (o.client.osedb_read_registers(&o.handle, o.target_id, o.process_id, &pc, 1) < 0)
        return answer_text(r, ose_aborted, "reading pc failed");
    // A negative number in the answer marks the pc as invalid; 0 is sent then.
    put_value(o, link_data(r), pc.number < 0 ? 0 : pc.value);
    return backend_answer(r, ose_done, reply_pc);
}

int read_registers(ose_backend& o, link_request& r) {
    osedb_register regs[35];
    for (int n = 0; n < 32; ++n) regs[n] = {n, 0};
    regs[32] = {ose_reg_pc, 0};
    regs[33] = {ose_reg_97, 0};
    regs[34] = {ose_reg_msr, 0};
    if (o.client.osedb_read_registers(&o.handle, o.target_id, o.process_id, regs, 35) < 0)
        return backend_answer(r, ose_failure, reply_bare);
    uint8_t* out = link_data(r);
    // Clears all 36 words first, so registers the client marks invalid read as 0, as does word 34,
    // which nothing fills.
    std::memset(out, 0, 144);
    auto put = [&](int word, const osedb_register& reg) {
        if (reg.number >= 0) put_value(o, out + 4 * word, reg.value);
    };
    for (int n = 0; n < 32; ++n) put(n, regs[n]);
    // Register 1 is sent twice, as word 1 and as word 32. The words match the byte offsets
    // write_register takes: 32 is 128, 33 (pc) is 132 and 35 (MSR) is 140. Register 97 is read but
    // not put into the answer.
    put(32, regs[1]);
    put(33, regs[32]);
    put(35, regs[34]);
    return backend_answer(r, ose_done, reply_registers);
}

int write_register(ose_backend& o, link_request& r) {
    const uint32_t n = link_length(r);
    if (n > uint32_t(ose_max_transfer)) return backend_answer(r, ose_not_served, reply_bare);
    if (n == 0) return backend_answer(r, ose_done, reply_bare);
    // The address field holds a byte offset into the block read_registers sends. Offset 12 is
    // register 3, and 128 is register 1 again. Offsets without a register here, such as 136, are
    // answered as done with nothing written.
    const uint8_t byte = link_byte(r, link_field::address);
    // One 32-bit word is taken, in the target's byte order, whatever nonzero length the request
    // gives.
    uint32_t value = get_value(o, link_data(r));
    int32_t number;
    if (byte <= 124) number = byte / 4;
    else if (byte == 128) number = 1;
    else if (byte == 132) number = ose_reg_pc;
    else if (byte == 140) {
        number = ose_reg_msr;
        // A value of 0x9432 is written as 0x9032.
        value &= ~msr_bit_cleared;
    } else {
        return backend_answer(r, ose_done, reply_bare);
    }
    const osedb_register reg{number, value};
    if (o.client.osedb_write_registers(&o.handle, o.target_id, o.process_id, &reg, 1) < 0)
        return backend_answer(r, ose_failure, reply_bare);
    return backend_answer(r, ose_done, reply_bare);
}

int read_fpu(ose_backend& o, link_request& r) {
    osedb_register regs[64];
    // The numbers run from 32 to 95 without a gap, so regs[0..31] are the upper words and
    // regs[32..63] the lower ones.
    for (int n = 0; n < 64; ++n) regs[n] = {ose_reg_fpr_upper + n, 0};
    if (o.client.osedb_read_registers(&o.handle, o.target_id, o.process_id, regs, 64) < 0)
        return backend_answer(r, ose_failure, reply_bare);
    uint8_t* out = link_data(r);
    std::memset(out, 0, 256);
    // The two halves are interleaved, 8 bytes per register: FPR 3 has its upper word (number 35)
    // at byte 24 and its lower word (number 67) at byte 28. The upper word comes first for either
    // byte order; that order applies within each word.
    for (int n = 0; n < 32; ++n) {
        if (regs[n].number >= 0) put_value(o, out + 8 * n, regs[n].value);
        if (regs[32 + n].number >= 0) put_value(o, out + 8 * n + 4, regs[32 + n].value);
    }
    return backend_answer(r, ose_done, reply_fpu);
}

int write_fpu(ose_backend& o, link_request& r) {
    osedb_register regs[64];
    const uint8_t* in = link_data(r);
    // Takes the layout read_fpu produces and writes all 32 registers at once, so a request has to
    // carry the full 256 bytes even to change one.
    for (int n = 0; n < 32; ++n) {
        regs[n] = {ose_reg_fpr_upper + n, get_value(o, in + 8 * n)};
        regs[32 + n] = {ose_reg_fpr_lower + n, get_value(o, in + 8 * n + 4)};
    }
    if (o.client.osedb_write_registers(&o.handle, o.target_id, o.process_id, regs, 64) < 0)
        return backend_answer(r, ose_failure, reply_bare);
    return backend_answer(r, ose_done, reply_bare);
}

int step_request(ose_backend& o, link_request& r) {
    uint32_t state = 0;
    if (!process_state(o, state)) return answer_text(r, ose_aborted, process_gone(o));
    // A step needs a process that is intercepted and has none of the blocked bits set. State 0x40
    // passes; 0x41 is refused as blocked.
    if (!(state & osedb_state_intercepted)) return answer_text(r, ose_aborted, "process not intercepted");
    if (state & osedb_state_blocked_mask)
        return answer_text(r, ose_aborted, "process blocked - single step not available");
    // The step runs without the placed breakpoints; bring_in_line places them again with the next
    // go or once a status poll finds the process running.
    remove_all(o);
    if (o.client.osedb_single_step(&o.handle, o.target_id, o.process_id, 2, 0, 0) < 0)
        return backend_answer(r, ose_failure, reply_bare);
    return backend_answer(r, ose_done, reply_bare);
}

int go_request(ose_backend& o, link_request& r) {
    // Breakpoints go in before the resume, so a process cannot run past one that is not yet there.
    bring_in_line(o);
    const char* scopes[1] = {o.scope.c_str()};
    o.client.osedb_resume(&o.handle, o.target_id, scopes, 1);
    o.running = true;
    // Starts the count afresh, so the next three status requests report running and the fourth
    // asks the target.
    o.poll_counter = 0;
    return backend_answer(r, ose_done, reply_bare);
}

int break_request(ose_backend& o, link_request& r) {
    // The settings are read again here, so a process changed since the connection was made becomes
    // the one that is stopped and debugged from now on.
    const std::string missing = lookup_process(o);
    if (!missing.empty()) return answer_text(r, ose_aborted, missing);
    const char* scopes[1] = {o.scope.c_str()};
    if (o.client.osedb_intercept(&o.handle, o.target_id, scopes, 1) < 0)
        return answer_text(r, ose_aborted,
                           format("Could not intercept process %s (0x%x)", process_label(o).c_str(),
                                  unsigned(o.process_id)));
    o.running = false;
    remove_all(o);
    return backend_answer(r, ose_done, reply_bare);
}

// --- callbacks ----------------------------------------------------------------------------

void cb_error(ose_client_place*, const char* operation, const char* error, const char* detail) {
    // Null texts are replaced because passing null for %s is undefined.
    msg_show_info(format("OSECB Error: %s, %s, %s.", operation ? operation : "", error ? error : "",
                         detail ? detail : "")
                      .c_str());
}

void cb_new_target(ose_client_place* place, int target, const char* name) {
    ose_backend& o = of(place);
    emu_diag_printf(*o.debugger, "OSECB new target: %d %s", target, name ? name : "");
    // The first target that fits is kept; later ones are just logged.
    if (o.found) return;
    if (!o.wanted_name.empty() && o.wanted_port) return;  // defined explicitly
    const auto address = o.client.osedb_get_address(place, target);
    if (!address) return;
    // The wanted name may match either the address text or the name the target reports; it is
    // turned down when both differ.
    if (!o.wanted_name.empty() && address->name != o.wanted_name && o.wanted_name != (name ? name : "")) return;
    o.target_name = o.wanted_name.empty() ? address->name : o.wanted_name;
    o.target_port = address->port;
    o.target_id = target;
    o.found = true;
}

void cb_target_terminated(ose_client_place* place, int target) {
    ose_backend& o = of(place);
    emu_diag_printf(*o.debugger, "OSECB target terminated: %d", target);
    if (target != o.target_id) return;
    // Called with true because the client is in the middle of a call. `terminated` has to be set
    // after it, since exit_ose clears the flag; state_request then reports the end and closes the
    // client.
    exit_ose(o, true);
    o.terminated = true;
}

void cb_bp_hit(ose_client_place* place, int, uint32_t breakpoint, uint32_t pid) {
    ose_backend& o = of(place);
    emu_diag_printf(*o.debugger, "OSECB breakpoint hit: %u", unsigned(breakpoint));
    // Repeated hits in the same process give one message; a new one appears when the process
    // differs from that of the last hit.
    if (pid != o.halted_pid) msg_show_info(format("halted at process id 0x%x", unsigned(pid)).c_str());
    o.halted_pid = pid;
    // With the whole system debugged, this is how state_request learns of the stop.
    o.running = false;
}

void cb_step_complete(ose_client_place* place, int, uint32_t, uint32_t word2, uint32_t) {
    // Logs the event and changes no state; the outcome of a step shows up through the state word
    // that state_request reads.
    emu_diag_printf(*of(place).debugger, "OSECB step complete: %8x", unsigned(word2));
}

void cb_notification(ose_client_place* place, int, uint32_t word) {
    emu_diag_printf(*of(place).debugger, "OSECB notification: %d", int(word));
}

int cb_debug_request(ose_client_place* place, int, uint32_t, const char*, const char* first, const char*) {
    emu_diag_printf(*of(place).debugger, "OSECB debug request: %s", first ? first : "");
    return -1;
}

}  // namespace

// Filled by position, so the order must follow the fields of osecb_callbacks. The signatures all
// differ, so a swapped pair does not compile.
const osecb_callbacks ose_callbacks = {cb_error,  cb_new_target,    cb_target_terminated, cb_bp_hit,
                                       cb_step_complete, cb_notification, cb_debug_request};

// Must not be called from a callback, as it makes client calls and ends the context.
void ose_exit(ose_backend& o) { exit_ose(o, false); }

int ose_link_request(void* backend, link_request& r, request_length_word length, uint32_t) {
    ose_backend& o = *static_cast<ose_backend*>(backend);
    switch (link_request_code(r)) {
        case link_code_system_mode: return mode_request(o, r, length);
        case link_code_status: return state_request(o, r);
        // Run options and monitor status are acknowledged without any effect on the target.
        case link_code_run_options:
        case link_code_monitor_status: return backend_answer(r, ose_done, reply_bare);
        case link_code_read_memory: return read_memory(o, r);
        case link_code_write_memory: return write_memory(o, r);
        case link_code_read_stop_registers: return read_pc(o, r);
        case link_code_read_registers: return read_registers(o, r);
        case link_code_write_register: return write_register(o, r);
        case link_code_read_fpu_registers: return read_fpu(o, r);
        case link_code_write_fpu_registers: return write_fpu(o, r);
        case link_code_single_step: return step_request(o, r);
        case link_code_go: return go_request(o, r);
        case link_code_break: return break_request(o, r);
        default: return backend_answer(r, ose_not_served, reply_bare);
    }
}

bool ose_link_serves(void*, uint8_t code) {
    return std::find(std::begin(codes_served), std::end(codes_served), code) != std::end(codes_served);
}

}  // namespace ksx
