// The GDB remote client back-end.
#include "debug/gdb_client.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/bytes.h"
#include "core/message.h"
#include "debug/debugger_state.h"

namespace ksx {

namespace {

// An abort of the protocol: the request answers 120 with the text.
struct gdb_stub_error {
    std::string text;
};

[[noreturn]] void stub_abort(const std::string& text) { throw gdb_stub_error{text}; }

// Result codes of this back-end (the emulator error codes).
enum gdb_result : uint8_t {
    gdb_result_done = link_result_done,
    gdb_result_memory = 16,      // target memory error
    gdb_result_stub_error = 120, // "gdb-stub-error:" text in the data area
    gdb_result_failure = 149,    // text in the data area
    gdb_result_link = 151,       // communication with the stub failed
    gdb_result_exited = 153,     // the program ended, text in the data area
    gdb_result_not_served = link_result_not_served,
};

// Reply lengths.
constexpr int reply_bare = 16;
constexpr int reply_text = 200;
constexpr int reply_state = 152;
constexpr int reply_exited = 194;
constexpr int reply_pc = 148;
constexpr int register_reply_bytes = 184;  // image words 0-38
constexpr int connection_text_max = 1024;

constexpr int ack_timeout_ms = 1000;
constexpr int read_timeout_cap_ms = 3000;
constexpr int flush_reads = 10;
constexpr int flush_wait_ms = 200;
constexpr int max_transmissions = 4;
constexpr int getpkt_tries = 3;
constexpr int write_reply_buffer = 400;
constexpr int junk_limit = 2 * gdb_reply_buffer;  // characters skipped while waiting

constexpr uint8_t codes_served[] = {
    link_code_system_mode, link_code_status,           link_code_run_options,   link_code_read_memory,
    link_code_write_memory, link_code_monitor_status,  link_code_read_stop_registers, link_code_read_registers,
    link_code_write_register, link_code_single_step,   link_code_go,            link_code_break,
    link_code_backend_command,
};

// GDB register numbers of the PowerPC layout.
enum gdb_regno : int { gdb_reg_pc = 64, gdb_reg_msr = 65, gdb_reg_cr = 66, gdb_reg_lr = 67, gdb_reg_ctr = 68, gdb_reg_xer = 69 };
// Offsets in the 412-byte "g" image.
constexpr int g_pc = 384, g_msr = 388, g_cr = 392, g_lr = 396, g_ctr = 400, g_xer = 404;

// Probe mode codes the open sequence tells apart.
enum gdb_mode : int { mode_down = 0, mode_attach_go = 2, mode_attach = 4, mode_up = 8 };

// EPOC request options of code 52.
enum epoc_option : int { epoc_rcopy = 1, epoc_rcopy_data = 2, epoc_loaddll = 3 };

// --- messages -----------------------------------------------------------------

std::string printable(const std::string& s) {
    std::string out = s;
    for (char& ch : out)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '.';
    return out;
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buf[1200];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

bool diag_on(const gdb_client& c) { return c.debugger && c.debugger->backend.diag_option; }

// Log lines into message area 0 (DIAG only).
void diag(const gdb_client& c, const std::string& text) {
    if (diag_on(c)) diag_print_text(*c.debugger, printable(text).c_str());
}
// Log lines shown as information in the message line (DIAG only).
void info(const gdb_client& c, const std::string& text) {
    if (diag_on(c)) msg_show_info(printable(text).c_str());
}
// Warnings show their text as it is (a "!!" key carries its own text).
void warn(const gdb_client& c, const std::string& text) {
    if (c.debugger) msg_show_warning(("!!" + printable(text)).c_str());
}

// --- hex -------------------------------------------------------------------------

int hex_value(int ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

constexpr char hex_digits[] = "0123456789abcdef";

void put_hex_byte(std::string& s, uint8_t b) {
    s += hex_digits[b >> 4];
    s += hex_digits[b & 15];
}

int hex_digit_count(uint32_t v) {
    int n = 1;
    while (v >>= 4) ++n;
    return n;
}

// A hexadecimal number from s at pos; stops at the first non-digit.
uint32_t parse_hex(const std::string& s, size_t& pos) {
    uint32_t v = 0;
    while (pos < s.size() && hex_value(static_cast<unsigned char>(s[pos])) >= 0)
        v = (v << 4) | uint32_t(hex_value(static_cast<unsigned char>(s[pos++])));
    return v;
}

// --- the line ----------------------------------------------------------------------

int read_timeout(const gdb_client& c, int base_ms, int count) {
    if (base_ms <= 0) return 0;
    return std::min(base_ms * std::max(1, c.timeout_factor), read_timeout_cap_ms) + c.char_timeout * count;
}

// One character reduced to 7 bits, or -1 on time-out (and line failure).
int read_char(gdb_client& c, int timeout_ms) {
    if (c.in_pos < c.in_len) return c.in[c.in_pos++] & 0x7F;
    c.in_pos = c.in_len = 0;
    if (c.line < 0) return -1;
    // The request's own limit: a stub that trickles cannot hold it longer.
    const int wait = c.deadline.left(timeout_ms);
    if (wait == 0 && timeout_ms > 0) return -1;
    const int n = c.lines.read(c.line, c.in, int(sizeof c.in), wait);
    if (n < 0) {
        warn(c, "Remote communication error");
        return -1;
    }
    if (n == 0) return -1;
    c.in_len = n;
    c.in_pos = 1;
    return c.in[0] & 0x7F;
}

bool write_bytes(gdb_client& c, const std::string& s) {
    if (c.line < 0) return false;
    const int n = int(s.size());
    return c.lines.write(c.line, reinterpret_cast<const uint8_t*>(s.data()), n, 200 + c.char_timeout * n) == n;
}

void close_line(gdb_client& c) {
    if (c.line >= 0) c.lines.close(c.line);
    c.line = -1;
    c.in_pos = c.in_len = 0;
}

// --- packets ------------------------------------------------------------------------

// Reads the rest of a packet after "$" as it comes (for dropping it).
std::string read_raw_packet(gdb_client& c) {
    std::string s = "$";
    for (int i = 0; i < gdb_reply_buffer * 2; ++i) {
        const int ch = read_char(c, read_timeout(c, ack_timeout_ms, 1));
        if (ch < 0) break;
        s += char(ch);
        if (ch == '#') {
            for (int k = 0; k < 2; ++k) {
                const int d = read_char(c, read_timeout(c, ack_timeout_ms, 1));
                if (d < 0) break;
                s += char(d);
            }
            break;
        }
    }
    return s;
}

// Console output ("O" and hex text) a stub may send before its reply: shown,
// and the reply itself read next (at most a few of them).
constexpr int console_packets_max = 8;

std::string decode_hex_text(const std::string& s, size_t from);

bool console_packet(const std::string& reply) {
    return reply.size() > 2 && reply[0] == 'O' && hex_value(static_cast<unsigned char>(reply[1])) >= 0;
}

// The exchange of one command: its reply, or "ETT" when the command could
// not be sent or nothing came. Console output before the reply is shown.
std::string transact(gdb_client& c, const std::string& payload, int size = gdb_reply_buffer) {
    std::string reply = "ETT";
    if (!gdb_putpkt(c, payload)) return reply;
    gdb_getpkt(c, reply, size, false);
    for (int i = 0; i < console_packets_max && console_packet(reply); ++i) {
        msg_show_info(printable(decode_hex_text(reply, 1)).c_str());
        gdb_getpkt(c, reply, size, false);
    }
    if (console_packet(reply)) reply = "ETT";
    return reply;
}

void put_text(link_request& r, const std::string& text) {
    const size_t n = std::min(text.size(), size_t(reply_text - link_field::data - 1));
    std::memset(link_data(r), 0, reply_text - link_field::data);
    std::memcpy(link_data(r), text.data(), n);
}

int answer(link_request& r, uint8_t result, int length) {
    link_set_result(r, result);
    return length;
}

int answer_text(link_request& r, uint8_t result, const std::string& text) {
    put_text(r, text);
    return answer(r, result, reply_text);
}

// --- memory ---------------------------------------------------------------------------

// The bytes of an m reply: 2 hex digits each, at most piece of them. -1
// when the reply is not such a text (odd length, other characters, longer
// than asked); else the count, which may be less than asked.
int memory_reply_bytes(const std::string& reply, uint32_t piece, uint8_t* out) {
    if (reply.size() % 2 || reply.size() / 2 > piece) return -1;
    const int n = int(reply.size() / 2);
    for (int k = 0; k < n; ++k) {
        const int hi = hex_value(static_cast<unsigned char>(reply[2 * size_t(k)]));
        const int lo = hex_value(static_cast<unsigned char>(reply[2 * size_t(k) + 1]));
        if (hi < 0 || lo < 0) return -1;
        out[k] = uint8_t(hi << 4 | lo);
    }
    return n;
}

// Reads len bytes at address in m packets of at most 199 bytes: 1, 16 or
// 151. Only bytes the stub sent are ever shown: a shorter reply is followed
// by a request for the rest, an empty one fails the read as a target
// memory error, and a reply that is not hex text (odd, too long, other
// characters) or that another packet already follows fails it as a stub
// error after one more try.
uint8_t read_memory(gdb_client& c, uint32_t address, uint32_t len, uint8_t* out) {
    uint32_t off = 0;
    int bad = 0;
    while (off < len) {
        const uint32_t piece = std::min<uint32_t>(gdb_read_piece, len - off);
        std::string reply = transact(c, format("m%x,%x", address + off, piece));
        // A second packet already behind the reply (a stale one sent before
        // it, or a copy): when it differs, or other bytes follow, which one
        // answers this request is not known, and the read is asked again.
        std::string extra;
        const int behind = reply != "ETT" ? gdb_getpkt(c, extra, gdb_reply_buffer, true) : 1;
        if (behind == 2 || (behind == 0 && extra != reply)) {
            if (++bad > 1) stub_abort("Ambiguous memory replies: " + printable(reply.substr(0, 32)) + " / " +
                                      printable(extra.substr(0, 32)));
            continue;
        }
        if (!reply.empty() && reply[0] == 'E') return reply.size() > 1 && reply[1] == 'T' ? gdb_result_link : gdb_result_memory;
        if (reply.empty()) return gdb_result_memory;
        const int k = memory_reply_bytes(reply, piece, out + off);
        if (k <= 0) {
            if (++bad > 1) stub_abort("Invalid memory reply: " + printable(reply.substr(0, 64)));
            continue;
        }
        off += uint32_t(k);
    }
    return gdb_result_done;
}

// One M packet of as many bytes as the 399-character budget takes: the
// count written, -1 on a target error, -2 on a link failure.
int remote_write_bytes(gdb_client& c, uint32_t address, const uint8_t* data, uint32_t len) {
    if (len == 0) return 0;
    const int budget = gdb_packet_budget - hex_digit_count(address + len - 1) - hex_digit_count(len) - 7;
    const uint32_t count = std::min<uint32_t>(uint32_t(budget / 2), len);
    std::string p = format("M%x,%x:", address, count);
    for (uint32_t i = 0; i < count; ++i) put_hex_byte(p, data[i]);
    const std::string reply = transact(c, p, write_reply_buffer);
    if (!reply.empty() && reply[0] == 'E') return reply.size() > 1 && reply[1] == 'T' ? -2 : -1;
    return int(count);
}

uint8_t write_memory(gdb_client& c, uint32_t address, const uint8_t* data, uint32_t len) {
    uint32_t off = 0;
    while (off < len) {
        const int n = remote_write_bytes(c, address + off, data + off, len - off);
        if (n == -1) return gdb_result_memory;
        if (n < 0) return gdb_result_link;
        off += uint32_t(n);
    }
    return gdb_result_done;
}

// --- registers -----------------------------------------------------------------------

// Fetches the "g" image; false when no register packet came.
bool read_register_image(gdb_client& c, uint8_t (&image)[gdb_register_bytes]) {
    std::string reply = transact(c, "g");
    if (!reply.empty() && reply[0] == 'E') stub_abort("Remote failure reply: " + reply);
    while (reply.empty() || !(hex_value(static_cast<unsigned char>(reply[0])) >= 0 || reply[0] == 'x')) {
        diag(c, "Bad register packet; fetching a new packet");
        if (gdb_getpkt(c, reply, gdb_reply_buffer, false) != 0) return false;
    }
    std::memset(image, 0, sizeof image);
    if (reply.size() % 2) warn(c, "Remote reply is of odd length: " + reply);
    const int bytes = int(reply.size() / 2);
    for (int i = 0; i < bytes && i < gdb_register_bytes; ++i) {
        const int hi = hex_value(static_cast<unsigned char>(reply[2 * i]));
        const int lo = hex_value(static_cast<unsigned char>(reply[2 * i + 1]));
        image[i] = hi < 0 || lo < 0 ? 0 : uint8_t(hi << 4 | lo);  // "xx": unavailable
    }
    if (bytes != gdb_register_bytes && c.warned_lengths.insert(bytes).second)
        warn(c, format("Expected %d register bytes, got only %d", gdb_register_bytes, bytes));
    return true;
}

int read_registers(gdb_client& c, link_request& r) {
    uint8_t image[gdb_register_bytes];
    if (!read_register_image(c, image)) return answer(r, gdb_result_link, reply_bare);
    uint8_t* out = link_data(r);
    std::memset(out, 0, register_reply_bytes);
    std::memcpy(out, image, 32 * 4);
    std::memcpy(out + 4 * 32, image + 4 * 1, 4);  // the stack pointer: r1 again
    const int tail[] = {g_pc, g_cr, g_msr, g_lr, g_ctr, g_xer};  // words 33-38
    for (int i = 0; i < 6; ++i) std::memcpy(out + 4 * (33 + i), image + tail[i], 4);
    return answer(r, gdb_result_done, int(link_field::data) + register_reply_bytes);
}

struct register_map_entry {
    uint8_t field;  // first byte of the address field
    int gdb;        // GDB register number
    int word;       // register-image word
};
constexpr register_map_entry register_map[] = {
    {128, 1, 1},  {132, gdb_reg_pc, 33}, {136, gdb_reg_cr, 34}, {140, gdb_reg_msr, 35},
    {144, gdb_reg_lr, 36}, {148, gdb_reg_ctr, 37}, {152, gdb_reg_xer, 38},
};

int write_register(gdb_client& c, link_request& r) {
    const uint32_t len = link_length(r);
    if (len > gdb_max_transfer) return answer(r, gdb_result_not_served, reply_bare);
    if (len == 0) return answer(r, gdb_result_done, reply_bare);
    const uint8_t field = uint8_t(link_address(r));
    int gdb = -1, word = -1;
    if (field <= 124) {
        gdb = field / 4;
        word = field / 4;
    } else {
        for (const auto& m : register_map)
            if (m.field == field) {
                gdb = m.gdb;
                word = m.word;
            }
    }
    if (gdb < 0) return answer(r, gdb_result_done, reply_bare);
    const uint8_t* value = link_data(r);
    if (c.p_method != gdb_method_fails) {
        std::string p = format("P%x=", gdb);
        for (int i = 0; i < 4; ++i) put_hex_byte(p, value[i]);
        const std::string reply = transact(c, p);
        if (!reply.empty() && reply[0] == 'E') stub_abort("Remote failure reply: " + reply);
        if (!reply.empty()) {
            c.p_method = gdb_method_works;
            return answer(r, gdb_result_done, reply_bare);
        }
        if (c.p_method == gdb_method_works) stub_abort("setting register failed");
        c.p_method = gdb_method_fails;
    }
    // The whole image follows 16 bytes into the data area; the value goes
    // into it first, so the G packet writes what was asked even when the
    // caller left the image as it was.
    uint8_t image[39 * 4];
    std::memcpy(image, link_data(r) + 16, sizeof image);
    std::memcpy(image + 4 * word, value, 4);
    std::string g = "G";
    for (int w = 0; w < 32; ++w)
        for (int i = 0; i < 4; ++i) put_hex_byte(g, image[4 * w + i]);
    for (int f = 0; f < 64; ++f) g += "00000000";
    for (int w : {33, 35, 34, 36, 37, 38})
        for (int i = 0; i < 4; ++i) put_hex_byte(g, image[4 * w + i]);
    g += "00000000";
    const std::string reply = transact(c, g);
    if (!reply.empty() && reply[0] == 'E') stub_abort("Remote failure reply: " + reply);
    return answer(r, gdb_result_done, reply_bare);
}

// --- breakpoints ------------------------------------------------------------------------

std::string z_packet(char z, uint32_t address, int size) { return format("%c0,%x,%d", z, address, size); }

bool place_bp(gdb_client& c, gdb_placed_bp& e) {
    if (c.z_method != gdb_method_fails) {
        const std::string reply = transact(c, z_packet('Z', e.address, e.size));
        if (!reply.empty() && reply[0] == 'O') {
            c.z_method = gdb_method_works;
            return true;
        }
        transact(c, z_packet('z', e.address, e.size));
        if (c.z_method == gdb_method_works) stub_abort("setting breakpoint failed");
        c.z_method = gdb_method_fails;
    }
    if (read_memory(c, e.address, 4, e.saved) != gdb_result_done) return false;
    return write_memory(c, e.address, gdb_trap_word, 4) == gdb_result_done;
}

bool remove_bp(gdb_client& c, const gdb_placed_bp& e) {
    if (c.z_method != gdb_method_fails) {
        const std::string reply = transact(c, z_packet('z', e.address, e.size));
        return reply.empty() || reply[0] != 'E';
    }
    return write_memory(c, e.address, e.saved, 4) == gdb_result_done;
}

// Removes every placed entry; one whose removal fails stays placed.
void remove_all(gdb_client& c) {
    int kept = 0;
    for (int i = 0; i < c.placed_count; ++i)
        if (!remove_bp(c, c.placed[i])) c.placed[kept++] = c.placed[i];
    c.placed_count = kept;
}

bool wanted_has(const gdb_client& c, const gdb_placed_bp& e) {
    for (int i = 0; i < c.wanted.count; ++i)
        if (c.wanted.entries[i].address == e.address && c.wanted.entries[i].size == e.size) return true;
    return false;
}

// Before go: the placed list becomes the wanted list.
void breakpoints_in_line(gdb_client& c) {
    int kept = 0;
    for (int i = 0; i < c.placed_count; ++i)
        if (wanted_has(c, c.placed[i]) || !remove_bp(c, c.placed[i])) c.placed[kept++] = c.placed[i];
    c.placed_count = kept;
    gdb_placed_bp next[remote_bp_max];
    int n = 0;
    const int wanted = std::min(c.wanted.count, remote_bp_max);
    for (int i = 0; i < wanted; ++i) {
        gdb_placed_bp e;
        e.address = c.wanted.entries[i].address;
        e.size = c.wanted.entries[i].size;
        bool found = false;
        for (int k = 0; k < c.placed_count; ++k)
            if (c.placed[k].address == e.address && c.placed[k].size == e.size) {
                e = c.placed[k];
                found = true;
                break;
            }
        if (!found && !place_bp(c, e)) {
            // The ones placed so far stay known, so they are removed later.
            std::copy(next, next + n, c.placed);
            c.placed_count = n;
            stub_abort("setting breakpoint failed");
        }
        next[n++] = e;
    }
    std::copy(next, next + n, c.placed);
    c.placed_count = n;
}

// --- stop replies ------------------------------------------------------------------------

std::string decode_hex_text(const std::string& s, size_t from) {
    std::string out;
    for (size_t i = from; i + 1 < s.size(); i += 2) {
        const int hi = hex_value(static_cast<unsigned char>(s[i]));
        const int lo = hex_value(static_cast<unsigned char>(s[i + 1]));
        if (hi < 0 || lo < 0) break;
        out += char(hi << 4 | lo);
    }
    return out;
}

bool two_hex(const std::string& s, size_t at, int* value) {
    if (s.size() < at + 2) return false;
    const int hi = hex_value(static_cast<unsigned char>(s[at]));
    const int lo = hex_value(static_cast<unsigned char>(s[at + 1]));
    if (hi < 0 || lo < 0) return false;
    *value = hi << 4 | lo;
    return true;
}

// Handles one stop-poll reply; true when it was a stop or exit.
bool stop_reply(gdb_client& c, const std::string& reply) {
    int v = 0;
    if (!reply.empty() && reply[0] == 'E') {
        warn(c, "Remote failure reply: " + reply);
        return false;
    }
    if (!reply.empty() && reply[0] == 'O' && reply.size() > 1) {
        msg_show_info(printable(decode_hex_text(reply, 1)).c_str());
        return false;
    }
    if (!reply.empty() && (reply[0] == 'S' || reply[0] == 'T') && two_hex(reply, 1, &v)) {
        c.running = false;
        return true;
    }
    if (!reply.empty() && reply[0] == 'W' && two_hex(reply, 1, &v)) {
        c.running = false;
        c.exited = true;
        c.exit_code = v;
        return true;
    }
    warn(c, "Invalid remote reply: " + reply);
    return false;
}

// A go from the address of a breakpoint first steps the instruction there
// with that breakpoint out, or the stub would stop on it again at once (or,
// like qemu's, run past it for good). False when the step did not end in
// a trap: the target then stands (or runs) where the step left it and the
// poll reports that, without the continue.
bool step_off_breakpoint(gdb_client& c) {
    if (c.wanted.count == 0) return true;
    uint8_t image[gdb_register_bytes];
    if (!read_register_image(c, image)) return true;
    const uint32_t pc = get_u32be(image + g_pc);
    bool at_breakpoint = false;
    for (int i = 0; i < c.wanted.count && !at_breakpoint; ++i) at_breakpoint = c.wanted.entries[i].address == pc;
    if (!at_breakpoint) return true;
    int kept = 0;
    for (int i = 0; i < c.placed_count; ++i)
        if (c.placed[i].address != pc || !remove_bp(c, c.placed[i])) c.placed[kept++] = c.placed[i];
    c.placed_count = kept;
    const std::string reply = transact(c, "s");
    int signal = 0;
    if (!reply.empty() && (reply[0] == 'S' || reply[0] == 'T') && two_hex(reply, 1, &signal) && signal == 5)
        return true;
    // No answer yet: the step still runs and the poll takes its stop.
    if (reply == "ETT") c.running = true;
    else stop_reply(c, reply);
    return false;
}

void poll_stop_replies(gdb_client& c) {
    for (int i = 0; i < 64; ++i) {
        std::string reply;
        if (gdb_getpkt(c, reply, gdb_reply_buffer, true) != 0) return;
        if (stop_reply(c, reply)) return;
    }
}

int state_poll(gdb_client& c, link_request& r) {
    // A stopped target is not asked "?" again: qemu's stub takes that
    // packet for a new debugger's first one and drops every breakpoint it
    // holds, so the next continue would run past them.
    if (c.app_control) c.running = true;
    if (c.running) poll_stop_replies(c);
    if (!c.running && c.z_method == gdb_method_fails && !c.app_control) remove_all(c);
    if (c.exited) {
        answer_text(r, gdb_result_exited, format("debuggee exited with %d", c.exit_code));
        return reply_exited;
    }
    uint8_t* out = link_data(r);
    std::memset(out, 0, 8);
    out[0] = c.running ? 1 : 0;
    return answer(r, gdb_result_done, reply_state);
}

// The pc, from the register image: not from a "?" reply, which qemu's stub
// answers by dropping every breakpoint it holds.
int read_pc(gdb_client& c, link_request& r) {
    uint8_t image[gdb_register_bytes];
    if (!read_register_image(c, image)) return answer(r, gdb_result_done, reply_bare);
    const uint32_t pc = get_u32be(image + g_pc);
    put_u32le(link_data(r), pc);
    return answer(r, gdb_result_done, reply_pc);
}

// --- application control ----------------------------------------------------------------

// "Text=<hex>;Data=<hex>" or "Ep=<hex>" of an EPOC reply.
void scan_epoc(gdb_client& c, const std::string& reply) {
    if (reply.compare(0, 5, "Text=") == 0) {
        size_t p = 5;
        c.epoc_text_base = parse_hex(reply, p);
        if (p < reply.size() && reply[p] == ';') ++p;
        if (reply.compare(p, 5, "Data=") == 0) {
            p += 5;
            c.epoc_data_base = parse_hex(reply, p);
        }
    } else if (reply.compare(0, 3, "Ep=") == 0) {
        size_t p = 3;
        c.epoc_entry = parse_hex(reply, p);
    }
}

// A query whose E reply is the caller's to judge.
std::string query_raw(gdb_client& c, const std::string& text) {
    for (char ch : text)
        if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) > 0x7E || ch == '$' || ch == '#')
            stub_abort("illegal characters in query string");
    if (text.size() > gdb_reply_buffer - 8) stub_abort("query larger than available buffer");
    return transact(c, "q" + text);
}

int epoc_request(gdb_client& c, link_request& r) {
    const char* text = reinterpret_cast<const char*>(link_data(r));
    const std::string name(text, strnlen(text, connection_text_max));
    switch (link_request_option(r)) {
        case epoc_rcopy: {
            const std::string reply = query_raw(c, format("epoc.rcopy %s;%x", name.c_str(), link_address(r)));
            if (!reply.empty() && reply[0] == 'E') return answer(r, gdb_result_link, reply_bare);
            return answer(r, gdb_result_done, reply_bare);
        }
        case epoc_rcopy_data: {
            const uint32_t len = link_length(r);
            if (len > gdb_max_transfer) return answer(r, gdb_result_not_served, reply_bare);
            const uint8_t* data = link_data(r);
            uint32_t off = 0;
            while (off < len) {
                const uint32_t address = link_address(r) + off;
                const int per = (gdb_packet_budget - hex_digit_count(address + (len - off) - 1) -
                                 hex_digit_count(len - off) - 19) / 2;
                const uint32_t count = std::min<uint32_t>(uint32_t(per), len - off);
                std::string p = format("qepoc.rcopyd %x,%x:", address, count);
                for (uint32_t i = 0; i < count; ++i) put_hex_byte(p, data[off + i]);
                const std::string reply = transact(c, p);
                if (!reply.empty() && reply[0] == 'E')
                    return answer(r, reply.size() > 1 && reply[1] == 'T' ? gdb_result_link : gdb_result_memory, reply_bare);
                off += count;
            }
            return answer(r, gdb_result_done, reply_bare);
        }
        case epoc_loaddll: {
            std::string reply;
            gdb_remote_query(c, format("epoc.loaddll %s;", name.c_str()).c_str(), reply);
            if (reply.empty() || reply[0] != 'T') return answer(r, gdb_result_link, reply_bare);
            scan_epoc(c, reply);
            return answer(r, gdb_result_done, reply_bare);
        }
        default: return answer(r, gdb_result_not_served, reply_bare);
    }
}

// --- open and close -------------------------------------------------------------------------

// Opens the port of the connection text and empties its input; "" or the
// failure's text.
std::string port_setup(gdb_client& c, const std::string& connection) {
    size_t p = 0;
    while (p < connection.size() && connection[p] != ' ' && connection[p] != '\t') ++p;
    const std::string word = connection.substr(0, p);
    while (p < connection.size() && (connection[p] == ' ' || connection[p] == '\t')) ++p;
    const std::string control = "baud=38400 parity=N data=8 stop=1 dtr=on rts=on " + connection.substr(p);
    close_line(c);
    int baud = 0;
    std::string error;
    c.line = c.lines.open(word.c_str(), control.c_str(), &baud, &error);
    if (c.line < 0) return error.empty() ? "Cannot open communication port" : error;
    c.char_timeout = baud > 0 ? std::max(1, 10000 / baud) : 1;
    // Whatever the stub sent before: a packet is acknowledged so that the
    // stub stops resending it.
    int reads = 0;
    for (; reads < flush_reads; ++reads) {
        uint8_t buf[512];
        const int n = c.lines.read(c.line, buf, int(sizeof buf),
                                   std::min(flush_wait_ms * std::max(1, c.timeout_factor), read_timeout_cap_ms));
        if (n <= 0) break;
        if (buf[0] == '$') write_bytes(c, "++++++++++");
    }
    if (reads == flush_reads) {
        close_line(c);
        return "Cannot flush input buffer, Target continues to send data";
    }
    return "";
}

int mode_request(gdb_client& c, link_request& r) {
    const int mode = link_mode_code(r);
    // Only the modes that take the target open the port: a Down (0, or 256
    // before a CPU change) that opened it would end the session of a stub
    // that serves one connection (qemu's lets the program run on).
    const bool opens = mode == mode_attach || mode == mode_attach_go || mode == mode_up;
    if (opens) {
        const char* text = reinterpret_cast<const char*>(link_data(r));
        const std::string error = port_setup(c, std::string(text, strnlen(text, connection_text_max)));
        if (!error.empty()) return answer_text(r, gdb_result_failure, error);
        c.p_method = gdb_method_unknown;
        c.z_method = gdb_method_unknown;
        c.placed_count = 0;
        c.last_read_valid = false;
        c.running = c.exited = false;
        c.warned_lengths.clear();
    }
    if (mode == mode_attach || mode == mode_attach_go) {
        if (c.app_control) {
            const std::string reply = query_raw(c, format("epoc.attach %x", c.process_id));
            if (reply.empty() || reply[0] != 'T') return answer(r, gdb_result_link, reply_bare);
            scan_epoc(c, reply);
        } else {
            std::string reply = transact(c, "?");
            if (reply.empty() || reply[0] != 'T') return answer(r, gdb_result_link, reply_bare);
            // A stub that goes silent or away after its first answer has
            // not been attached to.
            reply = transact(c, "?");
            if (!stop_reply(c, reply)) {
                close_line(c);
                return answer(r, gdb_result_link, reply_bare);
            }
        }
        c.attached = true;
        if (mode == mode_attach_go && !c.app_control && !c.running) {
            if (gdb_putpkt(c, "c")) c.running = true;
        }
        return answer(r, gdb_result_done, reply_bare);
    }
    if (mode == mode_up) {
        if (!c.app_control) return answer_text(r, gdb_result_failure, "SYStem.Up not available.");
        if (c.process_name.empty()) return answer_text(r, gdb_result_failure, "EPOC application not defined");
        const std::string reply = query_raw(c, format("epoc.spawn %s;", c.process_name.c_str()));
        if (reply.empty() || !(reply[0] == 'T' || (reply[0] == 'E' && reply.size() > 1 && reply[1] == 'p')))
            return answer(r, gdb_result_link, reply_bare);
        scan_epoc(c, reply);
        c.spawned = true;
        return answer(r, gdb_result_done, reply_bare);
    }
    // Down.
    if (c.line >= 0) {
        if (c.spawned) gdb_putpkt(c, "k");
        else if (c.attached && c.app_control) query_raw(c, "epoc.detach");
    }
    c.spawned = c.attached = false;
    c.running = false;
    close_line(c);
    return answer(r, gdb_result_done, reply_bare);
}

int read_memory_request(gdb_client& c, link_request& r) {
    const uint32_t address = link_address(r), len = link_length(r);
    if (len > gdb_max_transfer) return answer(r, gdb_result_not_served, reply_bare);
    if (c.last_read_valid && c.last_read_result != gdb_result_done && address >= c.last_read_address &&
        address - c.last_read_address < c.last_read_length && len != c.last_read_length)
        return answer(r, c.last_read_result, reply_bare);
    c.last_read_valid = true;
    c.last_read_address = address;
    c.last_read_length = len;
    std::memset(link_data(r), 0, len);
    c.last_read_result = read_memory(c, address, len, link_data(r));
    if (c.last_read_result != gdb_result_done) return answer(r, c.last_read_result, reply_bare);
    return answer(r, gdb_result_done, int(link_field::data + len));
}

int serve(gdb_client& c, link_request& r) {
    switch (link_request_code(r)) {
        case link_code_system_mode: return mode_request(c, r);
        case link_code_status: return state_poll(c, r);
        case link_code_run_options:
        case link_code_monitor_status: return answer(r, gdb_result_done, reply_bare);
        case link_code_read_memory: return read_memory_request(c, r);
        case link_code_write_memory: {
            const uint32_t len = link_length(r);
            if (len > gdb_max_transfer) return answer(r, gdb_result_not_served, reply_bare);
            return answer(r, write_memory(c, link_address(r), link_data(r), len), reply_bare);
        }
        case link_code_read_stop_registers: return read_pc(c, r);
        case link_code_read_registers: return read_registers(c, r);
        case link_code_write_register: return write_register(c, r);
        case link_code_single_step:
            remove_all(c);
            c.placed_count = 0;
            if (!gdb_putpkt(c, "s")) return answer(r, gdb_result_link, reply_bare);
            if (!c.app_control) c.running = true;
            return answer(r, gdb_result_done, reply_bare);
        case link_code_go:
            if (!c.app_control && !step_off_breakpoint(c)) return answer(r, gdb_result_done, reply_bare);
            breakpoints_in_line(c);
            if (!gdb_putpkt(c, "c")) return answer(r, gdb_result_link, reply_bare);
            if (!c.app_control) c.running = true;
            return answer(r, gdb_result_done, reply_bare);
        case link_code_break: {
            const uint8_t brk = 0x03;
            if (c.line < 0 || c.lines.write(c.line, &brk, 1, 200 + c.char_timeout) != 1)
                return answer(r, gdb_result_link, reply_bare);
            return answer(r, gdb_result_done, reply_bare);
        }
        case link_code_backend_command: return epoc_request(c, r);
        default: return answer(r, gdb_result_not_served, reply_bare);
    }
}

}  // namespace

void gdb_client_reset(gdb_client& c) {
    close_line(c);
    debugger_state* d = c.debugger;
    const host_line_services lines = c.lines;
    c = gdb_client{};
    c.debugger = d;
    c.lines = lines;
}

bool gdb_link_serves(void*, uint8_t code) {
    return std::find(std::begin(codes_served), std::end(codes_served), code) != std::end(codes_served);
}

int gdb_link_request(void* backend, link_request& r, request_length_word, uint32_t) {
    gdb_client& c = *static_cast<gdb_client*>(backend);
    // SETUP.TIMEOUT and the process settings as they stand now.
    if (const debugger_state* d = c.debugger) {
        c.timeout_factor = int(d->setup.timeout_factor);
        c.app_control = d->system.app_control != 0;
        c.process_id = d->system.process_id;
        c.process_name = d->system.process_name;
    }
    // However the stub answers, one request ends within its limit.
    c.deadline.start(peer_request_limit_ms * std::max(1, c.timeout_factor));
    struct deadline_end {
        gdb_client& c;
        ~deadline_end() { c.deadline.stop(); }
    } end{c};
    try {
        return serve(c, r);
    } catch (const gdb_stub_error& e) {
        return answer_text(r, gdb_result_stub_error, "gdb-stub-error:" + e.text);
    }
}

std::string gdb_frame(const std::string& payload) {
    uint8_t sum = 0;
    for (char ch : payload) sum = uint8_t(sum + static_cast<unsigned char>(ch));
    std::string s = "$" + payload + "#";
    put_hex_byte(s, sum);
    return s;
}

bool gdb_putpkt(gdb_client& c, const std::string& payload) {
    const std::string packet = gdb_frame(payload);
    info(c, "putpkt: " + payload);
    int sends = 0;
    for (;;) {
        diag(c, "Sending packet: " + packet + " ...");
        if (!write_bytes(c, packet)) {
            warn(c, "putpkt: write failed");
            return false;
        }
        ++sends;
        bool junk_logged = false;
        bool resend = false;
        int junk = 0;
        while (!resend) {
            const int ch = read_char(c, read_timeout(c, ack_timeout_ms, 1));
            if (ch == '+') {
                diag(c, "Ack");
                return true;
            }
            if (ch == '-' || ch < 0) {
                if (ch == '-') diag(c, "Nak");
                resend = true;
            } else if (ch == '$') {
                diag(c, "Packet instead of Ack, ignoring it: " + read_raw_packet(c));
                if (++sends >= max_transmissions + 1) return false;
            } else {
                if (!junk_logged) diag(c, format("putpkt: Junk: %02x ", ch));
                junk_logged = true;
                // Endless noise counts as no answer.
                if (++junk >= junk_limit) resend = true;
            }
        }
        if (sends >= max_transmissions) return false;
    }
}

bool gdb_expand(const uint8_t* body, int n, int size, std::string& out, std::string* error) {
    out.clear();
    for (int i = 0; i < n; ++i) {
        uint8_t ch = body[i] & 0x7F;
        if ((ch == '*' || ch == '}') && i + 1 >= n) {
            if (error) *error = format("Packet ends in a bare '%c': %s", ch, out.c_str());
            return false;
        }
        if (ch == '*') {
            const int count = int(body[++i] & 0x7F) - 29;
            if (count < 1 || count > 255 || out.empty() || int(out.size()) + count >= size - 1) {
                if (error) *error = format("Repeat count %d too large for buffer: %s", count, out.c_str());
                return false;
            }
            out.append(size_t(count), out.back());
            continue;
        }
        // An escaped character: the next one, exclusive-or 0x20.
        if (ch == '}') ch = (body[++i] ^ 0x20) & 0x7F;
        out += char(ch);
        if (int(out.size()) >= size - 1) {
            if (error) *error = "Remote packet too long: " + out;
            return false;
        }
    }
    return true;
}

int gdb_getpkt(gdb_client& c, std::string& out, int size, bool poll) {
    out = "ETT";
    bool began = false;  // a poll found bytes that were no good packet
    for (int attempt = 0; attempt < getpkt_tries; ++attempt) {
        // The start of a packet.
        int ch;
        int skipped = 0;
        do {
            ch = read_char(c, poll ? 0 : read_timeout(c, ack_timeout_ms, 1));
            // Whatever a poll finds but an acknowledgement is something the
            // peer sent: no packet, but not silence either.
            if (poll && ch >= 0 && ch != '+') began = true;
            // A line that only sends noise fails the try like silence.
            if (++skipped > junk_limit) ch = -1;
            if (ch < 0) {
                if (poll) {
                    info(c, "getpkt: serial timeout");
                    return began ? 2 : 1;
                }
                diag(c, "Timed out.");
                break;
            }
        } while (ch != '$');
        std::string failure;
        if (ch == '$') {
            began = true;
            // The body up to '#', then two checksum digits.
            std::string body;
            uint8_t sum = 0;
            bool complete = false;
            for (;;) {
                ch = read_char(c, read_timeout(c, ack_timeout_ms, 1));
                if (ch < 0) {
                    failure = "Timeout in mid-packet, retrying";
                    break;
                }
                if (ch == '$') {
                    failure = "Saw new packet start in middle of old one";
                    break;
                }
                if (ch == '#') {
                    complete = true;
                    break;
                }
                sum = uint8_t(sum + ch);
                body += char(ch);
                if (int(body.size()) >= 2 * size + 2) {
                    failure = "Remote packet too long: " + body;
                    break;
                }
            }
            if (complete) {
                const int d1 = read_char(c, read_timeout(c, ack_timeout_ms, 1));
                const int d2 = d1 < 0 ? -1 : read_char(c, read_timeout(c, ack_timeout_ms, 1));
                const int h1 = d1 < 0 ? -1 : hex_value(d1), h2 = d2 < 0 ? -1 : hex_value(d2);
                std::string expanded;
                if (d1 < 0 || d2 < 0) {
                    failure = "Timeout in checksum, retrying";
                } else if (h1 < 0 || h2 < 0) {
                    failure = "Communication error in checksum";
                } else if ((h1 << 4 | h2) != sum) {
                    failure = format("Bad checksum, sentsum=0x%x, csum=0x%x, buf=%s", h1 << 4 | h2, sum, body.c_str());
                } else if (!gdb_expand(reinterpret_cast<const uint8_t*>(body.data()), int(body.size()), size, expanded,
                                       &failure)) {
                } else {
                    write_bytes(c, "+");
                    out = expanded;
                    diag(c, "Packet received: " + out);
                    info(c, "getpkt: " + out);
                    return 0;
                }
            }
            if (!failure.empty()) diag(c, failure);
        }
        out = "ETT";
        write_bytes(c, "-");
        // A poll looks once: a broken packet is not waited for again.
        if (poll && failure.empty()) return began ? 2 : 1;
    }
    diag(c, "Ignoring packet error, continuing...");
    write_bytes(c, "+");
    info(c, "getpkt: packet error: " + out);
    return poll && began ? 2 : 1;
}

void gdb_remote_query(gdb_client& c, const char* text, std::string& reply) {
    if (!text) stub_abort("null remote query specified");
    reply = query_raw(c, text);
    if (!reply.empty() && reply[0] == 'E' && !(reply.size() > 1 && reply[1] == 'p'))
        stub_abort("Remote failure reply: " + reply);
}

}  // namespace ksx
