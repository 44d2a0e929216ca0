// The link to the PDF viewer of the online help: the viewer started as a
// program with the manual as its argument (never through a shell), the
// help plug-in "kestrel.api" copied once into the viewer's plug-in folder,
// and each request handed to the plug-in as one UDP datagram on the local
// host: a fixed 8-byte identifier, a message id, a 32-bit length, the data
// and the CRC-32 of the data (all little-endian). The plug-in writes the
// port it listens on into a rendezvous file; the sending end reads it for
// every message, so a plug-in that restarts on another port is found.
//
// Both ends are here: the system only sends; the listening end is what a
// plug-in (and the tests) run.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

inline constexpr size_t pdf_link_data_max = 4095;  // MAXPACKETLEN
inline constexpr size_t pdf_link_overhead = 17;
inline constexpr uint8_t pdf_link_identifier[8] = {'K', 'S', 'X', 'H', 'E', 'L', 'P', 0x01};
inline constexpr const char* pdf_link_rendezvous_name = "IPC_UDP_Config.txt";
inline constexpr const char* pdf_plugin_name = "kestrel.api";

// Link message ids.
enum : uint8_t {
    pdf_msg_goto = 10,       // manual, destination
    pdf_msg_find = 11,       // flags, page, 0, manual, text
    pdf_msg_print = 12,      // count, dialog flag, paths
    pdf_msg_find_at = 13,    // flags, manual, text, location
};

// Results of pdf_link_check.
enum : int {
    pdf_check_ok = 0,
    pdf_check_crc = -1,
    pdf_check_length = -2,
    pdf_check_identifier = -3,
};

// The datagram of a message; empty when the data is too long.
std::vector<uint8_t> pdf_link_packet(uint8_t id, const uint8_t* data, size_t n);
// Checks a received datagram; on success the id and the data (at most
// 4,096 bytes) are stored.
int pdf_link_check(const uint8_t* datagram, size_t length, uint8_t* id, std::vector<uint8_t>* data);

// The rendezvous file: in the first of $TEMP, $TMP, $HOME that is set, else
// in /tmp.
std::string pdf_link_rendezvous_dir();
// The port field as the file holds it: the 16-bit field in network byte
// order read as a little-endian number (port 5000 is written as 34835).
std::string pdf_port_field_text(uint16_t port);
// The port a file's text names (at most 10 characters read); 0 when none.
uint16_t pdf_port_from_field_text(const std::string& text);

struct pdf_link_state {
    int socket = -1;
    int second = -1;
    bool listening = false;
    uint16_t port = 0;           // destination (sending end), own port (listening end)
    uint16_t peer_port = 0;      // the last sender (listening end)
    std::string plugin_source;   // where kestrel.api is copied from
    bool plugin_copy = true;     // the plug-in is still to be installed
    int viewer_pid = -1;
    // The viewer the configuration file names (PDFVIEWER= of the SCREEN=
    // section); empty: $KSX_PDF_VIEWER, else the desktop's opener.
    std::string viewer_command;
    // That no viewer was found has been said (once, until one starts).
    bool no_viewer_told = false;
    // Where the last report went (tests): the text of the last failure.
    std::string last_report;
    // How long the sending end looks for the rendezvous file.
    int rendezvous_attempts = 21;
    int rendezvous_wait_ms = 200;
};

pdf_link_state& pdf_link();
void pdf_link_reset();

// Opens the sending end: 0, or -1 (the report is in last_report when the
// rendezvous file never appeared).
int pdf_link_open();
// Sends one message: bytes sent, -1 too long or a socket error.
int pdf_link_send(uint8_t id, const uint8_t* data, size_t n);
// Opens the listening end on the port (0: any) and writes its port field
// into the named file in the rendezvous directory: 0, -1 socket, -4 bind,
// -5 the file.
int pdf_link_listen(uint16_t port, const std::string& file_name);
// One datagram: bytes, 0 on time-out, negative on a socket error.
int pdf_link_receive(uint8_t* buffer, size_t size, int timeout_ms);
void pdf_link_close();

// What the user reads when no viewer can be found.
inline constexpr const char* pdf_no_viewer_text =
    "no PDF viewer found: install one that the desktop's opener xdg-open uses, or name a viewer program with "
    "PDFVIEWER= in the SCREEN= section of the configuration file";
// The viewer program: the first word of the configured command, else of
// $KSX_PDF_VIEWER when set, else xdg-open; a name is looked up on the
// PATH; empty when it cannot be found.
std::string pdf_viewer_path();
// Starts the viewer (with the manual when given), installing the plug-in
// once from `plugin_dir` when given. False with the report in last_report.
// The viewer command (PDFVIEWER=, else KSX_PDF_VIEWER, else xdg-open)
// may carry arguments after the program, separated by blanks (double
// quotes keep blanks in one): "%f" stands for the manual, "%d" for the
// topic's named destination and "%s" for the text a search looks for (a
// word with "%d" or "%s" is left out when there is no topic or search);
// without "%f" the manual is the last argument.
bool pdf_viewer_start(const std::string& manual, const std::string& plugin_dir,
                      const std::string& destination = std::string(), const std::string& search = std::string());
// Whether the viewer command takes the destination ("%d"): the viewer
// then opens the manual at the topic itself.
bool pdf_viewer_takes_destination();
// Whether it takes the search text ("%s"): the viewer then searches the
// manual itself.
bool pdf_viewer_takes_search();
// The arguments after the program for a manual, a destination and a
// search text.
std::vector<std::string> pdf_viewer_arguments(const std::string& manual, const std::string& destination,
                                              const std::string& search = std::string());
// Copies the plug-in from the source directory into `viewer_dir`/plug_ins
// without overwriting; the copy is tried once per process.
bool pdf_plugin_install(const std::string& viewer_dir);

}  // namespace ksx
