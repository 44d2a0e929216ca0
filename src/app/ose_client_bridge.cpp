/*
 * Adapts the osedb client to the back-end's record of operations, in both directions. Going down,
 * an operation finds the client's handle in the bridge that place->client points to, converts its
 * arguments and calls the osedb function. Coming up, a callback follows the handle's host_data to
 * the same bridge, takes the place from it and calls that place's own callbacks. start must have
 * succeeded before the other operations except end, because they use place->client without a null
 * test.
 */
#include "app/ose_client_bridge.h"

#include <memory>

#include "app/ose_sockets.h"
#include "osedb/osedb_client.h"
#include "osedb/osedb_services.h"

namespace ksx {
namespace {

// What the back-end's place holds while the client runs: the client's
// handle and the way back to the place for the callbacks.
struct bridge {
    // Filled by osedb_start. The osedb calls take this member's address, so the bridge lives on
    // the heap and is not moved while the client runs.
    osedb_handle handle = nullptr;
    ose_client_place* place = nullptr;
};

bridge& of(ose_client_place* place) { return *static_cast<bridge*>(place->client); }
osedb_handle* handle_of(ose_client_place* place) { return &of(place).handle; }
// The cast relies on start having stored a bridge pointer in host_data.
ose_client_place* place_of(osedb_handle* h) { return static_cast<bridge*>((*h)->host_data)->place; }
const osecb_callbacks& callbacks_of(osedb_handle* h) { return *place_of(h)->callbacks; }

void on_error(osedb_handle* h, const char* op, const char* text, const char* detail) {
    callbacks_of(h).osecb_error(place_of(h), op, text, detail);
}
void on_new_target(osedb_handle* h, int id, const char* name) {
    callbacks_of(h).osecb_new_target(place_of(h), id, name);
}
void on_terminated(osedb_handle* h, int id) { callbacks_of(h).osecb_target_terminated(place_of(h), id); }
void on_bp_hit(osedb_handle* h, int id, uint32_t bp, uint32_t pid) {
    callbacks_of(h).osecb_bp_hit(place_of(h), id, bp, pid);
}
void on_step_complete(osedb_handle* h, int id, uint32_t w0, uint32_t w1, uint32_t w2) {
    callbacks_of(h).osecb_step_complete(place_of(h), id, w0, w1, w2);
}
void on_notification(osedb_handle* h, int id, uint32_t word) {
    callbacks_of(h).osecb_notification(place_of(h), id, word);
}
// The one callback with a result, which goes back to the client. The texts arrive as second,
// first, third and are passed on in that order.
int on_debug_request(osedb_handle* h, int id, uint32_t word, const char* second, const char* first,
                     const char* third) {
    return callbacks_of(h).osecb_debug_request(place_of(h), id, word, second, first, third);
}

// Matched by position, so the order must be that of the members of osedb_callbacks.
constexpr osedb_callbacks to_backend{on_error,         on_new_target,   on_terminated,   on_bp_hit,
                                     on_step_complete, on_notification, on_debug_request};

// Gives 0 or a negative error. On failure the unique_ptr frees the bridge and place->client stays
// as it was.
int start(ose_client_place* place, int timeout_s) {
    auto b = std::make_unique<bridge>();
    b->place = place;
    const int r = osedb_start(&b->handle, timeout_s, to_backend, posix_ose_sockets());
    // A result of -3 is passed on as -3, while a result of 0 without a handle becomes -1.
    if (r < 0 || !b->handle) return r < 0 ? r : -1;
    // Possible only now that the handle exists; from here on callbacks can find their place.
    b->handle->host_data = b.get();
    // Ownership passes to the place until end takes it back.
    place->client = b.release();
    return 0;
}

// Clears place->client first, so a repeated end returns at once. The bridge itself is freed only
// after osedb_end has returned, since the handle and the callbacks' way to the place lie in it.
void end(ose_client_place* place) {
    if (!place->client) return;
    std::unique_ptr<bridge> b(&of(place));
    place->client = nullptr;
    osedb_end(&b->handle);
}

// port has to lie within 0 to 65535, as the cast keeps only the low 16 bits.
int poll(ose_client_place* place, int port, int age_s) { return osedb_poll(handle_of(place), uint16_t(port), age_s); }

int define_target(ose_client_place* place, const char* name, const char* host, int port) {
    return osedb_define_target(handle_of(place), name, host, uint32_t(port));
}

std::optional<osedb_target_description> connect(ose_client_place* place, int target) {
    const auto info = osedb_connect(handle_of(place), target);
    if (!info) return std::nullopt;
    return osedb_target_description{info->name, info->kernel_version};
}

std::optional<osedb_address> get_address(ose_client_place* place, int target) {
    const auto info = osedb_get_address(handle_of(place), target);
    if (!info) return std::nullopt;
    return osedb_address{info->address, info->port};
}

// An empty vector means that the client reported no processes; nullopt means that the request
// failed.
std::optional<std::vector<osedb_process>> list_processes(ose_client_place* place, int target) {
    const auto list = osedb_list_processes(handle_of(place), target);
    if (!list) return std::nullopt;
    std::vector<osedb_process> out;
    out.reserve(list->size());
    for (const osedb_process_info& p : *list) out.push_back({p.pid, p.block_id, p.state, p.name});
    return out;
}

// count must not be negative, here and in intercept and resume: as a size_t, -1 would become the
// largest possible length.
int set_scope(ose_client_place* place, int target, const char* const* scopes, int count) {
    return osedb_set_application_scope(handle_of(place), target, scopes, size_t(count));
}
int intercept(ose_client_place* place, int target, const char* const* scopes, int count) {
    return osedb_intercept(handle_of(place), target, scopes, size_t(count));
}
int resume(ose_client_place* place, int target, const char* const* scopes, int count) {
    return osedb_resume(handle_of(place), target, scopes, size_t(count));
}

// The signed arguments keep their bit pattern, so -1 goes out as 0xFFFFFFFF.
int single_step(ose_client_place* place, int target, uint32_t pid, int kind, int arg1, int arg2) {
    return osedb_single_step(handle_of(place), target, pid, uint32_t(kind), uint32_t(arg1), uint32_t(arg2));
}

// conditions must point to condition_count records of type osedb_bp_condition, as the cast cannot
// check it.
int set_bp(ose_client_place* place, int target, const char* const* scopes, int count, const char* const* scopes2,
           int count2, uint32_t bid, uint32_t address, void* conditions, int condition_count, uint32_t* breakpoint) {
    return osedb_set_bp(handle_of(place), target, scopes, size_t(count), scopes2, size_t(count2), bid, address,
                        static_cast<const osedb_bp_condition*>(conditions), size_t(condition_count), breakpoint);
}

int clear_bp(ose_client_place* place, int target, uint32_t breakpoint) {
    return osedb_clear_bp(handle_of(place), target, breakpoint);
}

std::optional<std::vector<uint8_t>> read_memory(ose_client_place* place, int target, uint32_t space, uint32_t address,
                                                uint32_t length) {
    return osedb_read_memory(handle_of(place), target, space, address, length);
}

int write_memory(ose_client_place* place, int target, uint32_t space, uint32_t address, uint32_t length,
                 const uint8_t* data) {
    return osedb_write_memory(handle_of(place), target, space, address, length, data);
}

// The back-end's registers carry a signed number (negative: invalid in an
// answer); the client's carry the wire's word.
template <class Call>
int registers(osedb_register* regs, int count, Call call) {
    // Tested before the vector is made, since a negative count would turn into a huge size.
    if (count < 0) return -1;
    std::vector<osedb_reg_pair> pairs(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) pairs[size_t(i)] = {uint32_t(regs[i].number), regs[i].value};
    const int r = call(pairs.data(), pairs.size());
    // A failed call leaves the caller's registers unchanged.
    if (r < 0) return r;
    // An answered number of 0xFFFFFFFF becomes -1 here, which the back-end sees as invalid.
    for (int i = 0; i < count; ++i) regs[i] = {int32_t(pairs[size_t(i)].number), pairs[size_t(i)].value};
    return r;
}

int read_registers(ose_client_place* place, int target, uint32_t pid, osedb_register* regs, int count) {
    return registers(regs, count, [&](osedb_reg_pair* p, size_t n) {
        return osedb_read_registers(handle_of(place), target, pid, p, n);
    });
}

// The shared helper writes its results back, but regs is const, so it works on a copy that is then
// dropped. A negative count gives an empty copy and the helper returns -1.
int write_registers(ose_client_place* place, int target, uint32_t pid, const osedb_register* regs, int count) {
    std::vector<osedb_register> copy(regs, regs + (count > 0 ? count : 0));
    return registers(copy.data(), count, [&](osedb_reg_pair* p, size_t n) {
        return osedb_write_registers(handle_of(place), target, pid, p, n);
    });
}

int notify_request(ose_client_place* place, int target, int zero) {
    return osedb_notify_request(handle_of(place), target, uint32_t(zero));
}

}  // namespace

// Filled by position. set_scope, intercept and resume have the same signature, so the compiler
// would not notice if they were swapped.
osedb_client ose_client_bridge() {
    return {start,       end,          poll,          define_target,  connect,         get_address,
            list_processes, set_scope, intercept,     resume,         single_step,     set_bp,
            clear_bp,    read_memory,  write_memory,  read_registers, write_registers, notify_request};
}

}  // namespace ksx
