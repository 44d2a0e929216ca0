/*
 * Turns the debug connection's events into log or message lines and into marks in the back-end
 * state that each callback reaches through the handle. A new target may be adopted, which records
 * its id, address and port; a breakpoint hit then marks the state stopped and keeps the breakpoint
 * and process ids. Termination of the adopted target wipes those marks through the reset, after
 * which another target can be adopted. Step, notification and debug-request events leave the state
 * unchanged and are only logged.
 */
#include "osedb/ose_backend_callbacks.h"

#include <cstdio>

namespace ksx {

void ose_no_line(void*, const char*) {}

namespace {

// The cast is unchecked, so host_data must point to a live ose_backend_state before a callback can
// run.
ose_backend_state& state_of(osedb_handle* h) { return *static_cast<ose_backend_state*>((*h)->host_data); }

void log_line(ose_backend_state& s, const char* line) {
    if (s.logging) s.out.log(s.host, line);
}

void on_error(osedb_handle* h, const char* op, const char* text, const char* detail) {
    ose_backend_state& s = state_of(h);
    char line[512];
    std::snprintf(line, sizeof line, "OSECB Error: %s, %s, %s.", op, text, detail);
    s.out.show(s.host, line);
}

void on_new_target(osedb_handle* h, int id, const char* name) {
    ose_backend_state& s = state_of(h);
    char line[200];
    std::snprintf(line, sizeof line, "OSECB new target: %d %.127s", id, name);
    log_line(s, line);
    // The first adopted target wins: later ones are logged, but cannot replace it until a reset
    // clears found.
    if (s.found) return;
    const auto addr = osedb_get_address(h, id);
    if (!addr) return;
    // A host with a port is defined directly, not adopted from discovery.
    if (!s.config_host.empty() && s.config_port != 0) return;
    // With a host configured but port 0, only a target at exactly that address text is adopted,
    // and it supplies the port.
    if (!s.config_host.empty() && s.config_host != addr->address) return;
    s.address = s.config_host.empty() ? addr->address : s.config_host;
    s.port = addr->port;
    s.target_id = id;
    s.found = true;
}

void on_terminated(osedb_handle* h, int id) {
    ose_backend_state& s = state_of(h);
    char line[64];
    std::snprintf(line, sizeof line, "OSECB target terminated: %d", id);
    log_line(s, line);
    s.terminated = true;
    if (id == s.target_id) ose_backend_reset(s);
}

void on_bp_hit(osedb_handle* h, int, uint32_t bp, uint32_t pid) {
    ose_backend_state& s = state_of(h);
    char line[64];
    std::snprintf(line, sizeof line, "OSECB breakpoint hit: %u", bp);
    log_line(s, line);
    // Compared before halted_pid is overwritten, so hits in processes 0x10, 0x10, 0x20 after a
    // reset show two messages, not three.
    if (pid != s.halted_pid) {
        std::snprintf(line, sizeof line, "halted at process id 0x%x", pid);
        s.out.show(s.host, line);
    }
    s.last_bp = bp;
    s.halted_pid = pid;
    s.stopped = true;
}

void on_step_complete(osedb_handle* h, int, uint32_t, uint32_t w1, uint32_t) {
    ose_backend_state& s = state_of(h);
    char line[64];
    std::snprintf(line, sizeof line, "OSECB step complete: %8x", w1);
    log_line(s, line);
}

void on_notification(osedb_handle* h, int, uint32_t word) {
    ose_backend_state& s = state_of(h);
    char line[64];
    std::snprintf(line, sizeof line, "OSECB notification: %d", int(word));
    log_line(s, line);
}

int on_debug_request(osedb_handle* h, int, uint32_t, const char*, const char* first, const char*) {
    ose_backend_state& s = state_of(h);
    char line[512];
    std::snprintf(line, sizeof line, "OSECB debug request: %.400s", first);
    log_line(s, line);
    return -1;
}

}  // namespace

void ose_backend_reset(ose_backend_state& s) {
    // Only the back-end's own marks: a terminated target takes no more
    // client calls (no breakpoint clearing, no resume, no end).
    s.found = false;
    // address, port and terminated keep their values here.
    s.target_id = -1;
    s.stopped = false;
    s.halted_pid = 0;
    s.last_bp = 0;
}

const osedb_callbacks ose_backend_callbacks{on_error,         on_new_target,   on_terminated,   on_bp_hit,
                                            on_step_complete, on_notification, on_debug_request};

}  // namespace ksx
