// The OSE debug client: finds OSE debug servers by UDP broadcast, keeps the
// table of known targets, connects to one over TCP with a handshake that
// checks the server's version and features, and waits for answers within
// the client's time-out while handing the server's events to the host.
//
// Operations return 0, an id or a record on success and a negative
// `ose_result` on failure; every failure is reported once through
// `osedb_callbacks::error`. The callbacks run inside the client's waits: they
// must neither end the client nor remove the target they report on.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "osedb/ose_transport.h"
#include "osedb/osedbinterface.h"

namespace ksx {

struct osedb_context;
using osedb_handle = osedb_context*;

// What the host is told. Every callback gets the place of the handle.
struct osedb_callbacks {
    void (*error)(osedb_handle* h, const char* op, const char* text, const char* detail);
    void (*new_target)(osedb_handle* h, int id, const char* name);
    void (*target_terminated)(osedb_handle* h, int id);
    void (*bp_hit)(osedb_handle* h, int id, uint32_t bp, uint32_t pid);
    void (*step_complete)(osedb_handle* h, int id, uint32_t w0, uint32_t w1, uint32_t w2);
    void (*notification)(osedb_handle* h, int id, uint32_t word);
    int (*debug_request)(osedb_handle* h, int id, uint32_t word, const char* second, const char* first,
                         const char* third);
};

void osecb_no_error(osedb_handle*, const char*, const char*, const char*);
void osecb_no_new_target(osedb_handle*, int, const char*);
void osecb_no_terminated(osedb_handle*, int);
void osecb_no_bp_hit(osedb_handle*, int, uint32_t, uint32_t);
void osecb_no_step_complete(osedb_handle*, int, uint32_t, uint32_t, uint32_t);
void osecb_no_notification(osedb_handle*, int, uint32_t);
int osecb_no_debug_request(osedb_handle*, int, uint32_t, const char*, const char*, const char*);

inline constexpr osedb_callbacks no_osedb_callbacks{
    osecb_no_error,         osecb_no_new_target,   osecb_no_terminated,    osecb_no_bp_hit,
    osecb_no_step_complete, osecb_no_notification, osecb_no_debug_request,
};

inline constexpr uint16_t osedb_default_discovery_port = 50000;
inline constexpr int osedb_name_max = 127;
inline constexpr int osedb_table_step = 10;

struct osedb_target {
    int id = -1;
    uint16_t port = 0;
    int link = -1;
    long long last_seen = 0;
    std::vector<uint32_t> features;
    bool has_features = false;
    bool defined = false;
    std::string name;     // at most 127 characters
    std::string address;  // dotted number or host name, at most 127
};

struct osedb_context {
    osedb_handle* handle = nullptr;  // the host's place, given to callbacks
    osedb_callbacks cb = no_osedb_callbacks;
    ose_socket_services net = no_ose_sockets;
    void* host_data = nullptr;       // the host's own, untouched here
    int timeout = 5;

    std::vector<std::unique_ptr<osedb_target>> table;  // slots; null is empty

    ose_udp_socket udp;
    uint16_t discovery_port = osedb_default_discovery_port;
    // Where broadcasts go: the limited broadcast unless the host sets
    // another address (a subnet's broadcast, or loopback).
    uint32_t discovery_destination = ose_broadcast_address;
    long long last_broadcast = 0;

    // The link set: lowest and highest handle ever added, and the sockets
    // taking part in the readiness test.
    int link_low = 0, link_high = 0;
    std::vector<int> link_set;

    std::string client_name;
    char error_detail[32] = {};  // "Error %d" of the last socket failure

    void report(const char* op, const char* text, const char* detail = "");
};

// Start: the context goes to *handle (nullptr on failure).
int osedb_start(osedb_handle* handle, int timeout, const osedb_callbacks& cb = no_osedb_callbacks,
                const ose_socket_services& net = no_ose_sockets);
void osedb_end(osedb_handle* handle);
int osedb_poll(osedb_handle* handle, uint16_t port, int stale_seconds);
// Sends further broadcasts to address (host order) instead of the
// limited broadcast: a subnet's broadcast, or a loopback address.
void osedb_set_discovery_destination(osedb_handle* handle, uint32_t address);
int osedb_define_target(osedb_handle* handle, const char* name, const char* host, uint32_t port);

struct osedb_target_info {
    int id = 0;
    uint32_t value14 = 0;    // the u16 at 14 of the features signal
    uint32_t value16 = 0;    // the u32 at 16
    char name[128] = {};
    char kernel_version[32] = {};
};
std::optional<osedb_target_info> osedb_connect(osedb_handle* handle, int id);
int osedb_disconnect(osedb_handle* handle, int id);

// Waits for one of the wanted signals on link into buf (capacity bytes),
// handing events on: the number received, or a negative result.
long osedb_wait_signal(osedb_handle* handle, int id, int link, uint8_t* buf, size_t capacity,
                       const uint32_t* wanted, int nwanted);
int osedb_check_signal(osedb_handle* handle, int link);

struct osedb_address_info {
    int id = 0;
    uint16_t port = 0;
    char name[128] = {};
    char address[128] = {};
};
std::optional<osedb_address_info> osedb_get_address(osedb_handle* handle, int id);
// The codes 9 and 4 of the target's list in its order, then 0.
std::optional<std::vector<uint32_t>> osedb_get_features(osedb_handle* handle, int id);

// The target table.
osedb_target* osedb_find_target(osedb_context& ctx, int id);
osedb_target* osedb_find_target_by_name(osedb_context& ctx, const std::string& name);
osedb_target* osedb_find_target_by_link(osedb_context& ctx, int link);
osedb_target* osedb_next_target(osedb_context& ctx, int after);
osedb_target* osedb_add_target(osedb_context& ctx);
void osedb_remove_target(osedb_context& ctx, int id);
bool osedb_has_feature(const osedb_target& t, uint32_t code);

// Drops a target lost in a service: disconnect, tell the host, remove.
void osedb_drop_target(osedb_context& ctx, int id);

// Copies text into a record field of size bytes, cut and NUL-terminated.
void osedb_copy_text(char* dst, size_t size, std::string_view text);

}  // namespace ksx
