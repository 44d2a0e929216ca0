// The GDB remote client: a target back-end that drives a GDB remote stub
// (qemu's, or one on a board) over a serial port or a socket standing in
// for one, speaking the GDB remote serial protocol.
//
// `gdb_link_request` answers the debugger's request records: open and
// close by mode code (attach, up, down), memory in m/M packets, registers
// by g and by P with the G fallback, go, step and break, the stop-reply
// poll, and the application-control requests of stubs that run EPOC
// processes (queries "qepoc.*"). Failures of a request are result codes;
// what the protocol calls an abort becomes result 120 with
// "gdb-stub-error:" and the text in the data area, so the command that sent
// the request raises it and a poll only shows it.
#pragma once
#include <cstdint>
#include <set>
#include <string>

#include "debug/host_line.h"
#include "debug/link_request.h"
#include "debug/remote_bp.h"

namespace ksx {

struct debugger_state;

// What a P, G or Z packet is known to do on this stub.
enum gdb_method : int { gdb_method_unknown, gdb_method_works, gdb_method_fails };

// The PowerPC trap word (tw 12,r2,r2) written where Z0 is refused.
inline constexpr uint8_t gdb_trap_word[4] = {0x7D, 0x82, 0x10, 0x08};

// Sizes of the protocol.
inline constexpr int gdb_packet_budget = 399;    // largest payload the client builds
inline constexpr int gdb_read_piece = 199;       // bytes per m packet
inline constexpr int gdb_reply_buffer = 4096;
inline constexpr int gdb_register_bytes = 412;   // the "g" image: 32x4 + 32x8 + 7x4
inline constexpr int gdb_max_transfer = 4096;

struct gdb_placed_bp {
    uint32_t address = 0;
    uint8_t size = 4;
    uint8_t saved[4] = {};
};

struct gdb_client {
    debugger_state* debugger = nullptr;  // DIAG, messages
    host_line_services lines = no_host_lines;

    int line = -1;
    int char_timeout = 1;        // ms per character: 10,000 / baud, at least 1
    // The end of the request being served: a stub that trickles its bytes
    // or sends noise cannot hold one request longer than this.
    peer_deadline deadline;
    int timeout_factor = 1;      // SETUP.TIMEOUT (1-15), taken from the debugger at each request
    // Bytes read from the line and not consumed yet.
    uint8_t in[512];
    int in_pos = 0, in_len = 0;

    int p_method = gdb_method_unknown;
    int z_method = gdb_method_unknown;
    bool running = false;
    bool attached = false;
    bool spawned = false;
    bool exited = false;
    int exit_code = 0;

    remote_bp_table wanted;
    gdb_placed_bp placed[remote_bp_max];
    int placed_count = 0;

    // The last memory read, for the failed-read rule.
    bool last_read_valid = false;
    uint32_t last_read_address = 0, last_read_length = 0;
    uint8_t last_read_result = 1;

    // Register-image lengths already warned about.
    std::set<int> warned_lengths;

    // Application control (EPOC): SYStem.APPControl, SYStem.PID and
    // SYStem.PROCESS, taken from the debugger at each request.
    bool app_control = false;
    uint32_t process_id = 0;
    std::string process_name;
    uint32_t epoc_text_base = 0, epoc_data_base = 0, epoc_entry = 0;
};

// Back to the state of a new client (closes an open line).
void gdb_client_reset(gdb_client& c);

// The back-end (backend: the gdb_client).
int gdb_link_request(void* backend, link_request& r, request_length_word length, uint32_t module_address);
bool gdb_link_serves(void* backend, uint8_t code);

// --- the packet layer, for tests and fuzzing ---------------------------------

// "$payload#cs" of a payload.
std::string gdb_frame(const std::string& payload);
// Sends a packet and waits for "+": true on success (at most four
// transmissions).
bool gdb_putpkt(gdb_client& c, const std::string& payload);
// Receives a packet into out: 0 with a good packet, 1 when none came
// (out then reads "ETT" or what the last failure left). poll: do not wait
// for the packet's start; 2 when bytes came that were no good packet.
int gdb_getpkt(gdb_client& c, std::string& out, int size, bool poll);
// The body of a received packet between "$" and "#" as it arrived:
// run-length expansion and '}' escapes with the buffer limit. false when the
// repeat rule is broken or the body ends in a bare marker; *error gets the
// message.
bool gdb_expand(const uint8_t* body, int n, int size, std::string& out, std::string* error);
// A query "q" + text into reply (the protocol's size rules); aborts are
// thrown as gdb_stub_error inside the request handler.
void gdb_remote_query(gdb_client& c, const char* text, std::string& reply);

}  // namespace ksx
