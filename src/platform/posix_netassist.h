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

struct netassist_state {
    int socket = -1;
    int port = netassist_default_port;  // PORT=
    int packlen = netassist_default_packlen;
    uint32_t bind = netassist_default_bind;  // BIND= (host order)
    std::FILE* diag = nullptr;  // DIAG=: a file, or standard output
    bool diag_stdout = false;
    bool collecting = false;
    // Refused datagrams since the start, by the last reason.
    uint32_t refused = 0;
    intercom_take last_refused = intercom_take::ok;
};

// The role of a driver-table state word: 10 InterCom, 9 ASSIST, else an
// RCL client.
netassist_role netassist_role_of(uint32_t state_word);

void netassist_request(netassist_state& s, netassist_role role, const driver_request& req, driver_reply& reply);
void netassist_close(netassist_state& s);

// Takes the datagrams waiting on the socket (at most
// netassist_collect_max), appends the input items of the good ones to
// words and reports each refused one to refused(key). Returns the number of
// datagrams taken.
int netassist_collect(netassist_state& s, std::vector<uint16_t>& words, void (*refused)(const char* key));

}  // namespace ksx
