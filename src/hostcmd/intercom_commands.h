// The INTERCOM group of the OS device: commands run on another running
// instance (EXECUTE, executeNoWait, Evaluate), PING, and the host pipes
// #0-#4 (PipeOPEN, PipeCLOSE, PipeREAD, PipeWRITE); and the handlers of the
// answers (message types 1, 5, 3 and 9) that the InterCom dispatch calls.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/command_table.h"
#include "core/remote.h"

namespace ksx {

constexpr int intercom_pipes = 5;

struct intercom_state {
    int pipes[intercom_pipes] = {-1, -1, -1, -1, -1};  // host pipe handles, -1 closed
    volatile int waiting = 0;       // a completion is awaited
    int remote_error = 0;           // the peer's command failed
    volatile int ping_waiting = 0;  // a PING reply is awaited
    // The peer asked and the answer awaited (type 9 or 5): an answer of
    // another peer or type (a late one to a request given up) is dropped.
    intercom_sender asked;
    uint8_t awaited = 0;
    intercom_sender ping_asked;  // the peer a PING went to
    uint32_t ping_sent = 0;         // ticks of the PING
    uint32_t round_trip = 0;
    uint32_t open_flags = 0;        // the PipeOPEN options being read
};

intercom_state& intercom();
// Closes the open pipes and forgets the waits.
void intercom_reset();

extern const command_record intercom_table[];
// INTERCOM alone before its arguments runs EXECUTE.
void intercom_cmd(const cmd_call& call);

// INTERCOM.PING(): 1 answered within a second, 0 not, -1 unknown peer.
int intercom_ping(const char* peer);

// The answers of a peer.
void intercom_on_ping_reply(const intercom_sender& from);                                    // type 1
void intercom_on_evaluate_reply(const uint8_t* message, int n, const intercom_sender& from);   // type 5
void intercom_on_done(const uint8_t* message, int n, const intercom_sender& from);             // types 3 and 9
// A WRITE line to pipe #n (the text without its end); false when the pipe
// is not open. A host failure raises the file error text.
bool intercom_pipe_write_text(int pipe, const char* text, size_t n);

}  // namespace ksx
