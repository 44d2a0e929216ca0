// The callbacks through which the OSE target back-end hears from the OSE
// debug client: errors go to the message line, breakpoint hits mark the
// target stopped at the halted process, discovery adopts the first fitting
// target, and a terminated target only gets marked (the client is still
// inside its wait when it says so).
//
// The back-end keeps its OSE state in `ose_backend_state`, reached from the
// client context's host data; lines go out through its `ose_backend_output`.
#pragma once
#include <cstdint>
#include <string>

#include "osedb/osedb_client.h"

namespace ksx {

struct ose_backend_output {
    void (*show)(void* host, const char* line);  // message line
    void (*log)(void* host, const char* line);   // OSE log, when logging is on
};

void ose_no_line(void* host, const char* line);
inline constexpr ose_backend_output no_ose_output{ose_no_line, ose_no_line};

struct ose_backend_state {
    ose_backend_output out = no_ose_output;
    void* host = nullptr;
    bool logging = false;

    // Configuration: host text and port of the server (port 0: none).
    std::string config_host;
    uint16_t config_port = 0;

    // The adopted target.
    bool found = false;
    int target_id = -1;
    std::string address;
    uint16_t port = 0;

    bool stopped = false;
    uint32_t halted_pid = 0;
    uint32_t last_bp = 0;
    bool terminated = false;
};

// Resets what belongs to one connection; with the terminated mark set it
// makes no client call.
void ose_backend_reset(ose_backend_state& s);

extern const osedb_callbacks ose_backend_callbacks;

}  // namespace ksx
