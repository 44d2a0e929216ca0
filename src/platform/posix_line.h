// Serial lines and sockets of the target back-ends that talk to a stub or a
// monitor: terminal ports set up from a device-control string, stream
// connections (TCP, Unix-domain sockets) standing in for a port, UDP
// sockets, modem lines, name lookup and the error suffixes the callers put
// after their messages.
//
// Every wait is a poll() with a time-out in milliseconds: 0 looks without
// waiting. Handles are file descriptors owned by the caller, closed with
// posix_line_close().
#pragma once
#include <cstdint>
#include <string>

namespace ksx {

// How a line was opened.
enum line_kind : int {
    line_kind_serial = 0,    // a terminal port (settings applied)
    line_kind_stream = 1,    // TCP or Unix-domain stream socket (settings ignored)
    line_kind_datagram = 2,  // UDP socket
};

// Settings of a device-control string: "baud=38400 parity=N data=8 stop=1
// dtr=on rts=on" and the like; later words win.
enum line_parity : int { parity_none, parity_even, parity_odd, parity_space, parity_mark };
enum line_control : int { control_off, control_on, control_handshake, control_toggle };
struct line_settings {
    int baud = 9600;
    int parity = parity_none;
    int data_bits = 8;
    int stop_bits_x2 = 2;       // 2 one, 3 one and a half, 4 two
    int dtr = control_on;
    int rts = control_on;
    bool xon_xoff = false;
    bool cts_flow = false;      // octs=on
    bool dsr_flow = false;      // odsr=on
};

// Reads words of the form key=value (keys in either case) into s. A word
// that is not one of the known forms fails: returns false and puts the word
// into *bad.
bool line_settings_parse(const char* text, line_settings& s, std::string* bad);

// Modem-line bits for posix_line_modem_set().
enum line_modem_bit : int { modem_dtr = 1, modem_rts = 2 };

// What a port name names. "COMn" stands for /dev/ttyS<n-1>; a word with a
// colon not starting with '/' is HOST:PORT (empty host: 127.0.0.1); an
// existing socket file is a Unix-domain socket; everything else a terminal.
struct line_target {
    int kind = line_kind_serial;
    std::string path;      // terminal or Unix socket path
    std::string host;      // TCP
    int port = 0;
    bool unix_socket = false;
};
line_target line_target_of(const char* word);

// Opens a line by port name. Terminals open with O_NOCTTY|O_NONBLOCK and
// are refused unless they are terminals; their settings become raw 8-bit
// input with the device-control string applied. Returns the descriptor,
// or -1 with the message text in *error ("Cannot open communication port",
// "Cannot get com parameters", "Cannot set communication parameters").
// *kind tells which kind it became; *settings, when given, receives the
// settings applied.
int posix_line_open(const char* word, const char* control_string, int* kind, line_settings* settings,
                    std::string* error);
void posix_line_close(int fd);

// Reads up to max bytes, waiting up to timeout_ms for the first: the count,
// 0 on time-out, -1 when the line failed or the peer closed it.
int posix_line_read(int fd, uint8_t* buf, int max, int timeout_ms);
// Writes all n bytes within timeout_ms: n, or -1.
int posix_line_write(int fd, const uint8_t* buf, int n, int timeout_ms);
// Connects to a Unix-domain packet socket (each write arrives as one read,
// as transfers on a USB pipe do): the descriptor, or -1.
int posix_packet_connect(const char* path);
// Drops what is waiting to be read.
void posix_line_discard_input(int fd);

// Sets DTR and RTS to the given bits (only the lines in mask). -1 when the
// line has no modem lines (sockets, pseudo-terminals).
int posix_line_modem_set(int fd, int mask, int bits);
int posix_line_modem_get(int fd);

// Applies settings to an open terminal again: 0 or -1.
int posix_line_apply(int fd, const line_settings& s);

// A pseudo-terminal pair for tests and emulators: the controlling side's
// descriptor (raw, non-blocking) and the terminal's path; -1 on failure.
int posix_pty_open(std::string* terminal_path);

// --- sockets ----------------------------------------------------------------

// IPv4 address of a name in host order. A text of four decimal numbers
// that are not all 0 is taken as is; anything else (also "0.0.0.0") is
// looked up; an empty name is the host's own name. On failure returns
// false and *suffix gets the resolver's error suffix (" (HOST_NOT_FOUND)").
bool posix_resolve(const char* name, uint32_t* address, std::string* suffix);
// The host's own IPv4 address (host order), or 0.
uint32_t posix_own_address();

// The error suffix of an errno value: " (INTR)", " (WSAEMFILE)" ...; ""
// for errors without a name there.
const char* posix_error_suffix(int err);
// errno of the last failed call of this module.
int posix_line_last_errno();

// A UDP socket bound to local:port (local 0: every address; port 0: any),
// with receive and send buffers of at least buffer_size. -1 with the text
// in *error ("cannot create socket", "cannot bind socket", "cannot alloc
// buffer for rcvsocket", ...). *bound_port gets the port it got.
int posix_udp_open(uint32_t local, int port, int buffer_size, int* bound_port, std::string* error,
                   const char* create_text = "cannot create socket", const char* bind_text = "cannot bind socket");
// The local address that routes to remote (host order), or 0.
uint32_t posix_udp_route_address(uint32_t remote, int port);
// The probe link's DIAG log "diag.ksx" in the working directory, written as
// the requests go (truncated when opened; a link is never followed).
bool posix_probe_diag_open();
void posix_probe_diag_write(const char* text);
void posix_probe_diag_close();

// Makes the socket's receive buffer at least `bytes` long: true when it
// is (the system may cap what it grants).
bool posix_udp_receive_buffer(int fd, int bytes);
// Lets the socket send broadcasts: 0, or -1 (errno kept).
int posix_udp_enable_broadcast(int fd);
// Connects a UDP socket to one peer: only its datagrams arrive. 0 or -1.
int posix_udp_connect(int fd, uint32_t address, int port);
// Sends one datagram to address:port (address 0: the connected peer).
int posix_udp_send(int fd, uint32_t address, int port, const uint8_t* buf, int n);
// Receives one datagram within timeout_ms: its length, 0 on time-out, -1
// on failure; *from / *from_port get the sender.
int posix_udp_receive(int fd, uint8_t* buf, int max, int timeout_ms, uint32_t* from, int* from_port);

}  // namespace ksx
