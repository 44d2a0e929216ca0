// The OSE debug client as the OSE back-end uses it: the client's
// operations (osedb_*) as one record the program installs, and the
// callbacks (osecb_*) through which the client reports errors, targets
// and events back to the back-end.
//
// The host keeps one `ose_client_place`: osedb_start stores the client's
// context in it, osedb_end clears it, and every operation and every
// callback takes that same handle. Besides the client's context the handle
// carries the callbacks and the host's own context, so the client can call
// back without any global. Operations return 0 (or an identifier) on
// success and a negative code on failure; every failure is also reported
// once through osecb_error.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ksx {

struct ose_client_place;

// The callbacks the host implements; the client calls them from inside
// its own calls (poll, wait), on the same thread. A callback must neither
// end the client nor remove the target it reports on.
struct osecb_callbacks {
    void (*osecb_error)(ose_client_place* place, const char* operation, const char* error, const char* detail);
    void (*osecb_new_target)(ose_client_place* place, int target, const char* name);
    void (*osecb_target_terminated)(ose_client_place* place, int target);
    void (*osecb_bp_hit)(ose_client_place* place, int target, uint32_t breakpoint, uint32_t pid);
    void (*osecb_step_complete)(ose_client_place* place, int target, uint32_t word1, uint32_t word2, uint32_t word3);
    void (*osecb_notification)(ose_client_place* place, int target, uint32_t word);
    int (*osecb_debug_request)(ose_client_place* place, int target, uint32_t word, const char* second,
                               const char* first, const char* third);
};

struct ose_client_place {
    void* client = nullptr;                     // the client's context, from osedb_start to osedb_end
    void* host = nullptr;                       // the host's own context, for the callbacks
    const osecb_callbacks* callbacks = nullptr;
};

// A target as osedb_connect describes it.
struct osedb_target_description {
    std::string name;
    std::string kernel_version;
};
// A target's address record.
struct osedb_address {
    std::string name;  // the address text (host name or dotted address)
    int port = 0;
};
// Bits of a process's state word.
enum ose_process_bits : uint32_t {
    osedb_state_blocked_mask = 0x3F,
    osedb_state_intercepted = 0x40,
};
struct osedb_process {
    uint32_t pid = 0;
    uint32_t bid = 0;    // block id
    uint32_t state = 0;  // ose_process_bits bits
    std::string name;
};
// One register of a register transfer: a negative number in an answer
// marks the register invalid.
struct osedb_register {
    int32_t number = 0;
    uint32_t value = 0;
};

// The client's operations.
struct osedb_client {
    // Creates the client context (stored in the handle) with the time-out
    // in seconds; starts the discovery socket on port 50,000.
    int (*osedb_start)(ose_client_place* place, int timeout_s);
    // Closes every link and frees the context; the handle's client is null.
    void (*osedb_end)(ose_client_place* place);
    // Takes pending discovery answers (new targets: osecb_new_target),
    // drops targets not heard within the age limit (osecb_target_terminated)
    // and broadcasts a new discovery request.
    int (*osedb_poll)(ose_client_place* place, int discovery_port, int age_limit_s);
    // A target defined by host and port (name null: "host:port"); the id.
    int (*osedb_define_target)(ose_client_place* place, const char* name, const char* host, int port);
    std::optional<osedb_target_description> (*osedb_connect)(ose_client_place* place, int target);
    std::optional<osedb_address> (*osedb_get_address)(ose_client_place* place, int target);
    std::optional<std::vector<osedb_process>> (*osedb_list_processes)(ose_client_place* place, int target);
    int (*osedb_set_application_scope)(ose_client_place* place, int target, const char* const* scopes, int count);
    // Stops the processes of the scope.
    int (*osedb_intercept)(ose_client_place* place, int target, const char* const* scopes, int count);
    int (*osedb_resume)(ose_client_place* place, int target, const char* const* scopes, int count);
    int (*osedb_single_step)(ose_client_place* place, int target, uint32_t pid, int kind, int arg1, int arg2);
    // A breakpoint in the block at the address for the scopes; its id.
    int (*osedb_set_bp)(ose_client_place* place, int target, const char* const* scopes, int count,
                        const char* const* scopes2, int count2, uint32_t bid, uint32_t address, void* out,
                        int zero, uint32_t* breakpoint);
    int (*osedb_clear_bp)(ose_client_place* place, int target, uint32_t breakpoint);
    std::optional<std::vector<uint8_t>> (*osedb_read_memory)(ose_client_place* place, int target, uint32_t space,
                                                             uint32_t address, uint32_t length);
    // The chunked write: pieces of at most 1,000 bytes.
    int (*osedb_write_memory)(ose_client_place* place, int target, uint32_t space, uint32_t address, uint32_t length,
                              const uint8_t* data);
    int (*osedb_read_registers)(ose_client_place* place, int target, uint32_t pid, osedb_register* registers,
                                int count);
    int (*osedb_write_registers)(ose_client_place* place, int target, uint32_t pid, const osedb_register* registers,
                                 int count);
    // Asks the server for pending notifications (delivered through the
    // callbacks).
    int (*osedb_notify_request)(ose_client_place* place, int target, int zero);
};

// A program without the client: every operation fails.
namespace osedb_none {
inline int start(ose_client_place*, int) { return -1; }
inline void end(ose_client_place* place) { place->client = nullptr; }
inline int poll(ose_client_place*, int, int) { return -1; }
inline int define_target(ose_client_place*, const char*, const char*, int) { return -1; }
inline std::optional<osedb_target_description> connect(ose_client_place*, int) { return std::nullopt; }
inline std::optional<osedb_address> get_address(ose_client_place*, int) { return std::nullopt; }
inline std::optional<std::vector<osedb_process>> list_processes(ose_client_place*, int) { return std::nullopt; }
inline int scoped(ose_client_place*, int, const char* const*, int) { return -1; }
inline int single_step(ose_client_place*, int, uint32_t, int, int, int) { return -1; }
inline int set_bp(ose_client_place*, int, const char* const*, int, const char* const*, int, uint32_t, uint32_t, void*,
                  int, uint32_t*) {
    return -1;
}
inline int clear_bp(ose_client_place*, int, uint32_t) { return -1; }
inline std::optional<std::vector<uint8_t>> read_memory(ose_client_place*, int, uint32_t, uint32_t, uint32_t) {
    return std::nullopt;
}
inline int write_memory(ose_client_place*, int, uint32_t, uint32_t, uint32_t, const uint8_t*) { return -1; }
inline int read_registers(ose_client_place*, int, uint32_t, osedb_register*, int) { return -1; }
inline int write_registers(ose_client_place*, int, uint32_t, const osedb_register*, int) { return -1; }
inline int notify_request(ose_client_place*, int, int) { return -1; }
}  // namespace osedb_none

inline constexpr osedb_client osedb_client_none = {
    osedb_none::start,          osedb_none::end,          osedb_none::poll,        osedb_none::define_target,
    osedb_none::connect,        osedb_none::get_address,  osedb_none::list_processes, osedb_none::scoped,
    osedb_none::scoped,         osedb_none::scoped,       osedb_none::single_step, osedb_none::set_bp,
    osedb_none::clear_bp,       osedb_none::read_memory,  osedb_none::write_memory, osedb_none::read_registers,
    osedb_none::write_registers, osedb_none::notify_request,
};

}  // namespace ksx
