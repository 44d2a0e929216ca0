// The network assistant driver NETASSIST in its InterCom role (an IC=
// section): one UDP socket on which other running instances reach this one.
// It binds 127.0.0.1 unless BIND= names another address, resolves peer
// names, sends InterCom datagrams, and hands the datagrams it receives to
// the core as input items (proto/intercom_datagram.h); malformed datagrams
// and datagrams whose port differs from their sender's are refused.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/driver.h"
#include "proto/intercom_datagram.h"
#include "proto/peer_link.h"

namespace ksx {

// Operations beyond the four every driver knows.
enum netassist_op : uint8_t {
    netassist_op_resolve = 9,    // a name, NUL: answers its IPv4 address (u32, host order)
    netassist_op_intercom = 10,  // u32 address, u16 port, u8 code, u8 slot, message
};

// The peer roles of the configuration sections.
enum netassist_role : uint8_t {
    netassist_remote = 0,
    netassist_assist = 1,
    netassist_rcl = 2,
    netassist_intercom = 3,
};

inline constexpr int netassist_default_port = 20000;
inline constexpr int netassist_default_packlen = 1024;
inline constexpr int netassist_receive_buffer = 6000;
inline constexpr int netassist_info_size = 70;
inline constexpr uint32_t netassist_default_bind = 0x7F000001;  // 127.0.0.1
// Datagrams taken in one collection; the rest wait for the next.
inline constexpr int netassist_collect_max = 32;

// One remote-control client (RCL=, numbered from 0) or assisting instance
// (ASSIST=) served on its own UDP socket. Only the connected client's
// packets count; a connect from another sender takes an RCL peer over.
struct netassist_peer {
    int socket = -1;
    netassist_role role = netassist_rcl;
    int number = 0;  // the RCL client's number
    int port = netassist_default_port;  // PORT=
    int packlen = netassist_default_packlen;
    uint32_t bind = netassist_default_bind;
    bool connected = false;
    uint32_t client_address = 0;  // host order
    int client_receive_port = 0;
    int client_transmit_port = 0;
    uint16_t send_sequence = 1;
    bool toggle = false;
    int budget = 20;
    peer_pending pending = peer_pending::none;
    peer_reassembly in;
    // The client's answer to the request forwarded last (a driver packet).
    std::vector<uint8_t> answer;
    bool sent_requests = false;
};

inline constexpr int netassist_peer_slots = 11;
inline constexpr int netassist_assist_index = 9;
inline constexpr int netassist_receive_timeout_ms = 500;
inline constexpr int netassist_retry_budget = 20;
// The longest one exchange with a client may take, resends included: a
// client that announces data and never answers cannot freeze the program.
inline constexpr int netassist_exchange_limit_ms = 2000;
// The remote host's: the longest one forwarded request may take, resends
// included, and the longest wait for the remote host's connect.
inline constexpr int netassist_remote_exchange_limit_ms = 20000;
inline constexpr int netassist_remote_connect_limit_ms = 30000;
inline constexpr int netassist_remote_index = 8;

struct netassist_state {
    netassist_peer peers[netassist_peer_slots];
    // Peers whose socket is open: every driver request passes the peers,
    // and without an open one there is nothing to forward or merge.
    int open_peers = 0;
    bool several_clients = false;  // more than one RCL section
    // Called with the link error text when a peer's transport failed.
    void (*link_error)(const char* text) = nullptr;
    // The user asked to stop waiting (REMOTE waits check it).
    bool (*user_break)() = nullptr;
    // Ends the process with the text and exit code: a session whose
    // remote host is gone cannot go on. Does not return in the program.
    void (*end_process)(const char* text, int code) = nullptr;
    int socket = -1;
    int port = netassist_default_port;  // PORT=
    int packlen = netassist_default_packlen;
    uint32_t bind = netassist_default_bind;  // BIND= (host order)
    std::FILE* diag = nullptr;  // DIAG=: a file, or standard output
    bool diag_stdout = false;
    bool collecting = false;
    // The end of the exchange in progress (monotonic ms), 0 when none:
    // every receive of it ends by then.
    int64_t exchange_end = 0;
    // Refused datagrams since the start, by the last reason.
    uint32_t refused = 0;
    intercom_take last_refused = intercom_take::ok;
};

// The role of a driver-table state word: 10 InterCom, 9 ASSIST, 8 REMOTE,
// else an RCL client.
netassist_role netassist_role_of(uint32_t state_word);

void netassist_request(netassist_state& s, netassist_role role, const driver_request& req, driver_reply& reply);
// The driver of a section by its driver-table state word (RCL clients 0-7,
// 9 ASSIST, 10 InterCom).
void netassist_section_request(netassist_state& s, uint32_t state_word, const driver_request& req,
                               driver_reply& reply);

// Before each driver request (the caller form: u16 length, driver index,
// operation, operands): passes it on to the peers that take it.
void netassist_forward(netassist_state& s, const uint8_t* caller_packet);
// After it: merges what the peers answered into the reply (u16 length,
// data; at most capacity data bytes).
void netassist_collect_reply(netassist_state& s, uint8_t* reply, size_t capacity);
// True when a connected peer has a packet waiting.
bool netassist_any_readable(netassist_state& s);
// Accepts a waiting connect on every unconnected peer.
void netassist_poll_connects(netassist_state& s);
// Peer operations of the driver packet form, for one peer: 4 and 7 send,
// 5 receive (into out), 6 sync. Return false on failure.
bool netassist_peer_send(netassist_state& s, netassist_peer& p, const uint8_t* message, size_t length);
bool netassist_peer_receive(netassist_state& s, netassist_peer& p, std::vector<uint8_t>& out, int timeout_ms);
bool netassist_peer_sync(netassist_state& s, netassist_peer& p);
void netassist_close(netassist_state& s);

// Unwinds a forwarded request whose session ended (end_process returned).
struct remote_session_over {};

// The REMOTE peer's forwarding: sends the caller packet (u16 length, driver
// index, operation, operands; at most n bytes) to the remote host and puts
// its reply (a driver reply) into reply. Waits for the remote host's
// connect first. A remote host that does not answer within the limit,
// disconnects or never connects, and a user break, end the process
// through end_process.
void netassist_remote_forward(netassist_state& s, const uint8_t* caller_packet, size_t n, driver_reply& reply);
// Copies the data of a remote host's reply message (u16 length, data)
// into reply: never more than the message holds or the reply takes.
// False when the message is too short to be a reply.
bool netassist_remote_answer(const uint8_t* message, size_t n, driver_reply& reply);

// Takes the datagrams waiting on the socket (at most
// netassist_collect_max), appends the input items of the good ones to
// words and reports each refused one to refused(key). Returns the number of
// datagrams taken.
int netassist_collect(netassist_state& s, std::vector<uint16_t>& words, void (*refused)(const char* key));

}  // namespace ksx
