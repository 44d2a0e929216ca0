// TERM: terminals that give the target program a console on the host.
//
// A terminal is a window showing what the target writes to a channel and
// sending back what the user types (or a host file or pipe supplies). The
// channel is a pair of mailboxes in target memory, the probe's data
// channel, a host serial port, a simulator model port, a virtual I/O peer
// or system-call stops. A terminal opened with TERM.GATE also serves framed
// file and console requests of the target (term_frame.cpp).
//
// The module keeps one term_state: the settings for terminals opened later
// and the table of open terminals. What it needs of the debugger core
// (target memory, register words, the hardware-flag word, address texts)
// comes through term_services, whose defaults answer "nothing there".
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "expr/expr_result.h"

namespace ksx {

struct file_handle;
struct window_record;

// Display modes (TERM.Mode parameters).
enum term_mode : int { tdm_ascii = 0, tdm_raw = 1, tdm_vt100 = 2, tdm_string = 3, tdm_hex = 4 };

// Method word bits.
enum term_method_bit : uint32_t {
    tmb_alt_path = 0x1,        // the QSL methods' alternative request path
    tmb_keys_to_cmdline = 0x2, // typed keys go to the command line while stopped
    tmb_buffered = 0x4,        // buffered transfers, else one character at a time
    tmb_channels = 0x8,        // channel numbers (0 receive, 1 send) instead of addresses
    tmb_probe_variant = 0x40,
    tmb_sim = 0x80,            // simulator model port
    tmb_stop_c = 0x100,        // C: the target stops at the stop address for each transfer
    tmb_stop_s = 0x200,        // S: mailboxes served while the target is stopped
    tmb_probe = 0x400,         // the probe's data channel
    tmb_runtime = 0x800,       // E: mailboxes accessed with run-time memory access
    tmb_pulse = 0x2000,        // added at open when PULSE is on
    tmb_virtio = 0x20000,      // virtual I/O peer
    tmb_com = 0x40000,         // host serial port
    tmb_syscall = 0x100000,    // system-call stops
    tmb_frame2 = 0x200000,     // a GATE terminal gets frame mode 2 (not decoded)
    tmb_core_option = 0x40000000,
};

// Well-known method words.
enum term_method_word : uint32_t {
    tmw_singlee = 0x800,
    tmw_buffere = 0x804,
    tmw_singlec = 0x100,
    tmw_bufferc = 0x104,
    tmw_singles = 0x200,
    tmw_buffers = 0x204,
    tmw_qsl = 0x409,
    tmw_qsl_special = 0x41A,
    tmw_serial = 0x42A,
    tmw_chorus = 0x100008,
    tmw_sim = 0x80,
    tmw_virtio = 0x20008,
    tmw_com = 0x40008,
    tmw_probe_channel = 0x400,
    tmw_dcc = 0x44A,
    tmw_dcc4a = 0x44E,
};

// Hardware-flag word bits the terminals look at.
enum term_hw_flag : uint32_t {
    thf_qsl = 0x1,
    thf_qsl_special = 0x2,
    thf_serial = 0x4,
    thf_sim = 0x10,
    thf_rate = 0x40,
    thf_vector = 0x400,
    thf_emulator = 0x8060,
    thf_virtio = 0x40000,
};

// The access class of channel-number methods.
inline constexpr uint32_t term_channel_class = 0x21000000u;
// The run-time access bit added to mailbox accesses of E methods.
inline constexpr uint32_t term_runtime_class = 0x80000000u;

inline constexpr int term_slots = 10;
inline constexpr int term_file_slots = 32;
inline constexpr int term_first_handle = 10;
inline constexpr int term_reply_max = 4096;
inline constexpr int term_transfer_max = 4096;
inline constexpr int term_sound_undeliverable = 261;
inline constexpr int term_send_mailbox_max = 252;
inline constexpr int term_receive_mailbox_max = 255;

// Serial-port settings of 'TERM.METHOD COM'.
struct term_serial {
    std::string device = "COM1";  // at most 31 characters
    uint32_t baud = 9600;
    uint8_t data_bits = 8;
    uint8_t parity = 0;     // 0 none, 1 even, 2 odd, 3 space, 4 mark
    uint8_t stop_bits = 1;  // 1, 2; 3 shown as 1.5
    uint8_t handshake = 0;  // 0 none, 1 RTS/CTS, 2 DTR/DSR, 4 XON/XOFF
};

// The settings applied to terminals opened later.
struct term_settings {
    int columns = 80, lines = 24;
    int mode = tdm_ascii;
    bool scroll = false;
    bool local_echo = false;
    uint32_t method = tmw_singlee;
    bool defaults_present = false;
    address_value default_receive{}, default_send{};
    uint32_t stop_address = 0;
    uint32_t receive_vector = 0, send_vector = 0;
    bool pulse = false;
    uint32_t rate = 0;
    uint32_t buffer = 4096;
    uint32_t heap_base = 0, heap_limit = 0, stack_base = 0, stack_limit = 0;
    bool command_line_set = false;
    std::string command_line;
    term_serial serial;
    // Request 36 runs host commands for the target only when the user
    // allowed it (TERM.HostCommands ON).
    bool host_commands = false;
};

// One open terminal.
struct term_record {
    // --- screen ---
    uint32_t attribute = 0;
    int attr_flags = 0;
    int esc_state = 0;
    int esc_params[10] = {};
    int mode = tdm_ascii;
    int columns = 80, lines = 24;
    bool scroll = false;
    bool local_echo = false;
    int cx = 0, cy = 0;
    int origin = 0;
    int saved_flags = 0, saved_x = 0, saved_y = 0;
    bool newline_mode = false;
    std::vector<uint32_t> ring;  // lines x columns cells
    bool interrupt_rate_high = false;
    // --- transfers ---
    uint32_t rate = 0, buffer_size = 4096;
    uint32_t method = 0;
    bool via_probe = false, via_serial = false, via_syscall = false, via_sim = false, via_virtio = false;
    uint32_t channel_free = 0;
    int channel_handle = 0;
    bool overflow = false;
    // --- file service frames ---
    int frame_mode = 0;  // 0 plain, 1 framed requests, 2 framed (not decoded)
    int frame_state = 0;
    uint32_t frame_sum = 0;
    int frame_length = 0, frame_stored = 0;
    uint8_t frame[256] = {};
    uint8_t reply[term_reply_max] = {};
    int reply_length = 0, reply_sent = 0;
    bool line_active = false;
    int line_pos = 0, line_max = 0;
    std::array<file_handle*, term_file_slots> files{};
    // --- window ---
    bool blink_on = true;
    uint32_t blink_due = 0;
    uint32_t user_scrolled_at = 0;
    bool user_scrolled = false;
    // --- simulator and virtual I/O slots ---
    int sim_out = -1, sim_in = -1;
    bool restart = false;
    // --- addresses ---
    uint32_t stop_address = 0;
    address_value receive{}, send{};
    uint32_t receive_vector = 0, send_vector = 0;
    // --- attached host objects ---
    file_handle* input_file = nullptr;
    file_handle* log_file = nullptr;
    int input_pipe = -1, output_pipe = -1;
    bool shared_pipe = false;
    std::string log_pending;  // the text of the log line not yet ended by a CR
    std::string input_line;   // the rest of the input file's line not yet sent
    // --- buffers ---
    std::vector<uint8_t> io, vio;
    bool changed = false;  // new output since the window last drew
    window_record* window = nullptr;
    int slot = -1;
};

// What the terminals need of the debugger core and the host.
struct term_services {
    void* context = nullptr;
    // Target memory: 1 when done.
    int (*read_u8)(void* c, const address_value& a, uint32_t* out);
    int (*write_u8)(void* c, const address_value& a, uint32_t value);
    int (*read_block)(void* c, const address_value& a, uint8_t* out, uint32_t length);
    int (*write_block)(void* c, const address_value& a, const uint8_t* data, uint32_t length);
    // Shows the emulator error of a failed access (not for error states 4, 6).
    void (*report_error)(void* c);
    uint32_t (*hardware_flags)(void* c);
    bool (*data_channel_offered)(void* c);
    // The target back-end serves the debug data channel to the methods that
    // name its any-back-end variant (the DCC methods).
    bool (*debug_channel_present)(void* c);
    void (*resolve_class)(void* c, address_value& a);
    std::string (*format_address)(void* c, const address_value& a);
    bool (*little_endian)(void* c);
    bool (*word_addressed)(void* c);
    int64_t (*runtime_elapsed)(void* c);
    // Target state: stopped; the PC of the stop; restart with go mode 12.
    bool (*target_stopped)(void* c);
    uint32_t (*stop_pc)(void* c);
    void (*restart)(void* c);
    // Register words of a system-call stop: word 50 (stop flags) and GPRs.
    uint32_t (*register_word)(void* c, int word);
    void (*set_register_word)(void* c, int word, uint32_t value);
    // Probe data channel: open (code 1) / close (code 2): handle or -1; a
    // transfer: bytes received or -1, *free the count the target can take.
    int (*channel_open)(void* c, const term_record& t, int code);
    int (*channel_transfer)(void* c, const term_record& t, const uint8_t* data, uint32_t n, uint8_t* in,
                            uint32_t max, uint32_t* free);
    // Host-services driver operation 17 (serial ports): the reply's bytes.
    std::vector<uint8_t> (*serial_request)(void* c, const std::vector<uint8_t>& packet);
    // The simulator's terminal callback for a send port.
    void (*sim_send)(void* c, uint32_t port, int ch);
};
extern const term_services term_default_services;

struct term_state {
    term_settings settings;
    term_services services = term_default_services;
    std::array<std::unique_ptr<term_record>, term_slots> slots;
    int slot_count = 0;  // highest used slot + 1
    int open_count = 0;
    bool stop_based = false;
    bool method_used = false;  // CHORUS offered once TERM.METHOD was used
    bool hook_installed = false;
    std::string clipboard;
};

term_state& term();
void term_reset();

// The settings back to their defaults (by the hardware-flag word).
void term_settings_defaults(term_state& s);
std::string term_method_name(const term_state& s, uint32_t method);
std::string term_settings_text(const term_state& s);
void term_show_settings(const term_state& s);
uint32_t term_method_alt_path(const term_state& s);

term_record* term_find_by_send(term_state& s, const address_value& a);
term_record* term_find_by_receive(term_state& s, const address_value& a);

// Opens a terminal with the current settings (gate: TERM.GATE). Raises the
// terminal errors; the window is opened when the window system is there.
term_record* term_open(term_state& s, const address_value* receive, const address_value* send, bool gate);
// Closes a terminal (its files, pipes and channel) and frees its slot.
void term_close(term_state& s, term_record* t);
void term_close_all(term_state& s);
void term_detach_all(term_state& s, term_record* t);
// New output: the window is drawn again.
void term_mark_changed(term_record& t);

// --- screen (term_screen.cpp) -----------------------------------------------------------

void term_screen_setup(term_record& t);
void term_screen_clear(term_record& t);
void term_display_write(term_record& t, const uint8_t* bytes, int n);
void term_reply_queue(term_record& t, const uint8_t* bytes, int n);
// Row r of the screen (0 top) as text, trailing blanks removed.
std::string term_screen_line(const term_record& t, int row);
uint32_t term_cell(const term_record& t, int column, int row);
uint32_t term_attribute_word(int flags);

// --- channels (term_channel.cpp) ------------------------------------------------------------

int term_send_capacity(term_state& s, term_record& t);
int term_send(term_state& s, term_record& t, const uint8_t* bytes, int n);
int term_receive(term_state& s, term_record& t, uint8_t* buffer, int max);
bool term_poll(term_state& s, term_record& t, uint32_t slice_ms);
int term_poll_hook(int);
int term_stop_service(term_state& s, int stop, int restart);
int term_serve_stop_based(term_state& s);
int term_mailbox_list(const term_state& s, uint32_t* out, int max_words);
int term_sim_put(term_state& s, uint32_t port, int ch);
int term_sim_get(term_state& s, uint32_t port);
int term_sim_status(term_state& s, uint32_t port);
int term_virtio_put(term_state& s, const uint8_t* data, int n);
int term_virtio_get(term_state& s, uint8_t* out);
// Sends bytes through the terminal within one second (TERM.Out, keys,
// pastes); false (and host sound 261) when it could not.
bool term_send_all(term_state& s, term_record& t, const uint8_t* bytes, int n);
// Received bytes to the frame decoder, the log file and the output pipe;
// false when a log or pipe write failed.
bool term_deliver(term_state& s, term_record& t, const uint8_t* bytes, int n);
// Serial-port packets of the host-services driver (operation 17).
std::vector<uint8_t> term_com_open_packet(const term_serial& serial, int mode, int handle);
std::vector<uint8_t> term_com_transfer_packet(int handle, uint32_t method, const uint8_t* data, int n, int max);

// --- file service (term_frame.cpp) -------------------------------------------------------

void term_frame_input(term_state& s, term_record& t, const uint8_t* bytes, int n);
void term_semihost_request(term_state& s, term_record& t);
void term_reply_frame(term_record& t, const uint8_t* data, int n);
void term_line_start(term_record& t, int max);
// Bytes that go to line input while it is active: -1 when the line is full.
int term_line_input(term_state& s, term_record& t, const uint8_t* bytes, int n);
void term_files_close(term_record& t);

}  // namespace ksx
