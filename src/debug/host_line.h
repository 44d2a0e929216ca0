// The line a stub or monitor back-end talks over: a serial port, or a
// stream or datagram socket standing in for one. The back-ends read and
// write it through this record of functions, which the program fills with
// the host's (terminals and sockets); tests install their own. The defaults
// have no line: an open fails with the port message.
#pragma once
#include <cstdint>
#include <string>

namespace ksx {

// Bits of `modem_set`.
enum host_line_modem : int { line_modem_dtr = 1, line_modem_rts = 2 };

struct host_line_services {
    // Opens the port named by word with the device-control string applied
    // (ignored by sockets). Returns a handle, or -1 with the message text in
    // *error. *baud gets the line's baud rate, 0 for sockets.
    int (*open)(const char* word, const char* control, int* baud, std::string* error);
    void (*close)(int line);
    // Up to max bytes, waiting up to timeout_ms for the first: the count, 0
    // on time-out, -1 when the line failed.
    int (*read)(int line, uint8_t* buf, int max, int timeout_ms);
    // All n bytes within timeout_ms: n, or -1.
    int (*write)(int line, const uint8_t* buf, int n, int timeout_ms);
    // Sets the DTR/RTS lines of mask to bits; -1 when the line has none.
    int (*modem_set)(int line, int mask, int bits);

    // A datagram line to host:port (the monitor's NET form): bound on the
    // local address that routes there, to port (0: any), and connected to
    // the peer. Returns a handle or -1 with the message text in *error.
    int (*open_datagram)(const char* host, int port, int buffer_size, std::string* error);
    // One datagram out / in (in: within timeout_ms; 0 on time-out).
    int (*send)(int line, const uint8_t* buf, int n);
    int (*receive)(int line, uint8_t* buf, int max, int timeout_ms);
};

// The overall limit of one request a back-end serves over its line: a peer
// that trickles its bytes or sends noise cannot hold the request longer
// (each wait is also a user-break point: the host's reads end at a signal).
// Back-ends take the shorter of their own time-out and left().
inline constexpr int peer_request_limit_ms = 10000;
struct peer_deadline {
    uint32_t end = 0;
    bool set = false;
    // Starts the limit of a request: limit_ms from now.
    void start(int limit_ms);
    void stop() { set = false; }
    // The ms left, at most wanted; 0 once the request's time is over.
    int left(int wanted) const;
};

int no_line_open(const char* word, const char* control, int* baud, std::string* error);
void no_line_close(int line);
int no_line_read(int line, uint8_t* buf, int max, int timeout_ms);
int no_line_write(int line, const uint8_t* buf, int n, int timeout_ms);
int no_line_modem(int line, int mask, int bits);
int no_line_open_datagram(const char* host, int port, int buffer_size, std::string* error);
int no_line_send(int line, const uint8_t* buf, int n);
int no_line_receive(int line, uint8_t* buf, int max, int timeout_ms);

inline constexpr host_line_services no_host_lines{
    no_line_open,          no_line_close, no_line_read,   no_line_write, no_line_modem,
    no_line_open_datagram, no_line_send,  no_line_receive,
};

}  // namespace ksx
