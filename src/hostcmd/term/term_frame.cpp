// The terminal file service: framed requests a TERM.GATE terminal's target
// sends between its plain text (open, read, write, seek and close host
// files, console output, line input, time, temporary names, heap
// description, command line, delete, rename, host commands) and the framed
// replies the host sends back on the same channel.
//
// Frame: STX, length L, L payload bytes, (L + sum of the payload) mod 256,
// ETX. Request payload: code, first argument, further arguments. Reply
// payload: status (0 success, 255 failure), then the data.
//
// The target is a peer we do not control: file names it sends are checked
// (no control characters, no wildcards for delete and rename), and host
// commands run only when the user allowed them.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "core/timing.h"
#include "files/file_layer.h"
#include "files/host_files.h"
#include "hostcmd/host_programs.h"
#include "hostcmd/term/term.h"

namespace ksx {

namespace {

// Received bytes enter through term_frame_input, which passes plain text to the display and
// collects a frame in the terminal record, where the parse state also lives, so a frame may be
// split over several calls. A frame whose checksum and end byte match goes to
// term_semihost_request, which answers by building one frame in t.reply. Line input is the
// exception: term_line_start only arms it, and term_line_input answers once a CR arrives. Files
// the target opens stay in the terminal's slots until a close request or term_files_close.
constexpr uint8_t stx = 0x02;
constexpr uint8_t etx = 0x03;
constexpr uint8_t status_ok = 0;
constexpr uint8_t status_failed = 255;
// Tells a delete that failed on the host (1) from a delete request whose name was refused (255).
constexpr uint8_t status_delete_failed = 1;

// What the next byte is taken for. The checksum byte has no state of its own: fs_payload handles
// it once frame_length bytes are stored.
enum frame_state : int { fs_text = 0, fs_length = 1, fs_payload = 2, fs_etx = 3 };

// These values are the first payload byte on the wire, so they are fixed by the protocol and
// cannot be renumbered.
enum request_code : uint8_t {
    rq_open = 1,
    rq_close = 2,
    rq_read = 3,
    rq_write = 4,
    rq_seek = 5,
    rq_position = 6,
    rq_length = 7,
    rq_temp_name = 8,
    rq_delete = 17,
    rq_rename = 18,
    rq_milliseconds = 33,
    rq_time = 34,
    rq_run_time = 35,
    rq_host_command = 36,
    rq_heap_info = 37,
    rq_numbered_temp = 38,
    rq_read_line = 39,
    rq_command_line = 40,
    rq_open_bits = 41,
    rq_seek_origin = 48,
};

// Bits of the mode byte of request 41.
enum open_bit : uint8_t {
    // The value 3 yields neither read nor write, and the request is then refused.
    ob_access_mask = 0x3,  // 0 read, 1 write, 2 read and write, 3 none
    ob_append = 4,
    ob_create = 8,
    ob_truncate = 16,
    // When this bit is clear the file is opened as text.
    ob_binary = 32,
};

// Low byte first, whatever the target's byte order: 0x102 goes out as 02 01 00 00. Only heap_info
// follows the target's order.
void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}

void reply(term_record& t, const std::string& data) {
    term_reply_frame(t, reinterpret_cast<const uint8_t*>(data.data()), int(data.size()));
}
void reply_status(term_record& t, uint8_t status) { reply(t, std::string(1, char(status))); }
void reply_word(term_record& t, uint32_t v) {
    std::string d(1, char(status_ok));
    put32(d, v);
    reply(t, d);
}

// The top byte is widened to unsigned before the shift, because shifting a byte of 0x80 or more by
// 24 would not fit a signed int.
uint32_t get32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// A file name the target sent: printable bytes only.
bool name_ok(const std::string& name) {
    // The size limit leaves room for the terminating NUL in a buffer of file_path_max bytes.
    if (name.empty() || name.size() >= file_path_max) return false;
    // Reading the bytes as unsigned lets those from 0x80 up pass; where char is signed they would
    // be negative and fail the test below.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}
bool has_wildcard(const std::string& name) { return name.find_first_of("?*") != std::string::npos; }

// Text from payload offset `from` to the first NUL or the end of the frame. An offset at or past
// the end gives an empty string, which name_ok refuses, so a missing name needs no check of its
// own.
std::string payload_text(const term_record& t, int from) {
    if (from >= t.frame_length) return {};
    std::string s(reinterpret_cast<const char*>(t.frame + from), size_t(t.frame_length - from));
    // A name ends at its NUL when the target sent one.
    const size_t nul = s.find('\0');
    if (nul != std::string::npos) s.resize(nul);
    return s;
}

// Maps a wire handle to this terminal's slot, handle minus term_first_handle. Gives nullptr for a
// number out of range as well as for a slot holding no open file, so callers need one test only.
file_handle* handle_of(term_record& t, int h) {
    if (h < term_first_handle || h >= term_first_handle + term_file_slots) return nullptr;
    file_handle* f = t.files[size_t(h - term_first_handle)];
    return f && f != file_none ? f : nullptr;
}

// Modes run from 0 to 11 and the caller refuses higher ones. Even modes are text, odd ones binary.
// Mode 4 gives read, write, create, truncate and text; mode 9 gives read, write and create, and
// the caller then moves to the end of the file.
uint32_t flags_of_mode(int mode) {
    uint32_t flags = FILE_READ;
    if (mode >= 2) flags |= FILE_WRITE;
    if (mode >= 4 && mode <= 7) flags |= FILE_CREATE | FILE_TRUNCATE;
    if (mode >= 8) flags |= FILE_CREATE;
    if (!(mode & 1)) flags |= FILE_TEXT;
    return flags;
}

// Appending has no file flag here and is handed back through `append`. Bits 13 (1 + 4 + 8) give
// write, create and text with append set.
uint32_t flags_of_bits(int bits, bool* append) {
    uint32_t flags = 0;
    switch (bits & ob_access_mask) {
    case 0: flags = FILE_READ; break;
    case 1: flags = FILE_WRITE; break;
    case 2: flags = FILE_READ | FILE_WRITE; break;
    default: break;
    }
    if (bits & ob_create) flags |= FILE_CREATE;
    if (bits & ob_truncate) flags |= FILE_TRUNCATE;
    if (!(bits & ob_binary)) flags |= FILE_TEXT;
    *append = bits & ob_append;
    return flags;
}

// Shared by both open requests. Payload byte 2 is not looked at; the name starts at byte 3. The
// reply carries the status and then the new handle.
void open_file(term_record& t, uint32_t flags, bool at_end) {
    if (t.frame_length < 3) return reply_status(t, status_failed);
    const std::string name = payload_text(t, 3);
    if (!name_ok(name)) return reply_status(t, status_failed);
    // The slot is found before the file is opened, so a full table cannot leave an open file
    // without an owner.
    int slot = -1;
    for (int i = 0; i < term_file_slots; ++i)
        if (!t.files[size_t(i)] || t.files[size_t(i)] == file_none) {
            slot = i;
            break;
        }
    if (slot < 0) return reply_status(t, status_failed);
    file_handle* f = file_open(name.c_str(), flags);  // abort mask 0: failures return file_none
    if (!f || f == file_none) return reply_status(t, status_failed);
    // The position is set once, at opening; a later seek request can move it away from the end.
    if (at_end) file_seek(f, int32_t(file_get_size(f)));
    t.files[size_t(slot)] = f;
    std::string d(1, char(status_ok));
    d += char(term_first_handle + slot);
    reply(t, d);
}

// Positions are limited to 0 .. length.
uint32_t seek_to(file_handle* f, int64_t pos) {
    // The 64-bit position lets callers add a negative offset to a position or length without
    // wrapping; the sum is then clamped. With length 100, a request for 120 ends at 100 and one
    // for -5 at 0.
    const int64_t length = file_get_size(f);
    pos = std::clamp<int64_t>(pos, 0, length);
    file_seek(f, int32_t(pos));
    return file_tell(f);
}

// Sign-extends the low 30 bits, bit 29 being the sign; the top two bits are ignored. 0x3FFFFFFF
// gives -1 and 0x1FFFFFFF stays positive.
int64_t signed30(uint32_t v) {
    v &= 0x3FFFFFFF;
    return (v & 0x20000000) ? int64_t(v) - 0x40000000 : int64_t(v);
}

std::string temp_path(const char* name) {
    char path[file_path_max];
    file_path_resolve_temp(path, name);
    return path;
}

void heap_info(term_state& s, term_record& t) {
    const term_settings& st = s.settings;
    // Fails only when all four values are zero; a partly filled set is sent with its zeros.
    if (!st.heap_base && !st.heap_limit && !st.stack_base && !st.stack_limit) return reply_status(t, status_failed);
    const bool little = s.services.little_endian(s.services.context);
    std::string d(1, char(status_ok));
    // The order of the four words is part of the reply format, and each is laid out in the
    // target's own byte order.
    for (uint32_t v : {st.heap_base, st.heap_limit, st.stack_base, st.stack_limit}) {
        for (int i = 0; i < 4; ++i) d += char((v >> (8 * (little ? i : 3 - i))) & 0xFF);
    }
    reply(t, d);
}

}  // namespace

// Writes from the start of the reply buffer and resets reply_sent, so the frame takes the place of
// what the buffer held, while term_reply_queue appends. Data 00 05 becomes 02 02 00 05 07 03.
void term_reply_frame(term_record& t, const uint8_t* data, int n) {
    // The length travels in one byte, so data past 255 bytes is cut off.
    n = std::clamp(n, 0, 255);
    uint32_t sum = uint32_t(n);
    t.reply[0] = stx;
    t.reply[1] = uint8_t(n);
    for (int i = 0; i < n; ++i) {
        t.reply[2 + i] = data[i];
        sum += data[i];
    }
    t.reply[2 + n] = uint8_t(sum & 0xFF);
    t.reply[3 + n] = etx;
    t.reply_length = n + 4;
    t.reply_sent = 0;
}

void term_frame_input(term_state& s, term_record& t, const uint8_t* bytes, int n) {
    // Without frame mode every byte is display text, STX included.
    if (t.frame_mode != 1) {
        term_display_write(t, bytes, n);
        return;
    }
    const uint32_t hw = s.services.hardware_flags(s.services.context);
    // On these channels a NUL ends the text. Inside a frame it is ordinary data, because only
    // fs_text looks at this flag.
    const bool nul_ends = hw & (thf_qsl_special | thf_serial);
    for (int i = 0; i < n;) {
        switch (t.frame_state) {
        case fs_text: {
            if (bytes[i] == stx) {
                t.frame_state = fs_length;
                t.frame_sum = 0;
                ++i;
                break;
            }
            // Text is written as one run up to the next STX. Where NULs count, the run also stops
            // at a NUL, and the next pass finds it at the start and returns.
            int k = i;
            if (nul_ends) {
                if (bytes[i] == 0) return;  // a NUL at the start of the text drops the rest
                while (k < n && bytes[k] != stx && bytes[k] != 0) ++k;
            } else {
                while (k < n && bytes[k] != stx) ++k;
            }
            term_display_write(t, bytes + i, k - i);
            i = k;
            break;
        }
        case fs_length:
            t.frame_length = bytes[i++];
            // The checksum includes the length byte. For length 2 and payload 02 05 it is 2 + 2 +
            // 5 = 9.
            t.frame_sum = uint32_t(t.frame_length);
            t.frame_stored = 0;
            t.frame_state = fs_payload;
            break;
        case fs_payload:
            // With length 0 this is false at once and the first byte after the length is taken as
            // the checksum.
            if (t.frame_stored < t.frame_length) {
                t.frame[t.frame_stored++] = bytes[i];
                t.frame_sum += bytes[i++];
                break;
            }
            // On a mismatch the frame is dropped without a reply, and the following byte is read
            // as text again.
            t.frame_state = bytes[i++] == uint8_t(t.frame_sum & 0xFF) ? fs_etx : fs_text;
            break;
        case fs_etx:
            // The frame is over whatever this byte is; a byte other than ETX is consumed and the
            // request is not run.
            t.frame_state = fs_text;
            if (bytes[i++] == etx) term_semihost_request(s, t);
            break;
        }
    }
}

// Runs the request held in t.frame. Each code answers before returning, except line input, whose
// answer comes later. The second byte is read as 0 when the payload has only the code, so cases
// that need more bytes check L themselves.
void term_semihost_request(term_state& s, term_record& t) {
    const int L = t.frame_length;
    if (L < 1) return reply_status(t, status_failed);
    const uint8_t code = t.frame[0];
    const int arg = L > 1 ? t.frame[1] : 0;
    switch (code) {
    case rq_open:
        if (arg > 11) return reply_status(t, status_failed);
        return open_file(t, flags_of_mode(arg), arg >= 8);
    case rq_open_bits: {
        bool append = false;
        const uint32_t flags = flags_of_bits(arg, &append);
        if (!(flags & (FILE_READ | FILE_WRITE))) return reply_status(t, status_failed);
        return open_file(t, flags, append);
    }
    case rq_close: {
        file_handle* f = handle_of(t, arg);
        if (!f) return reply_status(t, status_failed);
        // The slot is freed before closing, so the handle is gone even if the close reports
        // failure.
        t.files[size_t(arg - term_first_handle)] = nullptr;
        return reply_status(t, file_close(f) < 0 ? status_failed : status_ok);
    }
    case rq_read: {
        if (L < 3) return reply_status(t, status_failed);
        // Handle 0 gets a bare success with no data; typed input is asked for with the line
        // request instead.
        if (arg == 0) return reply_status(t, status_ok);
        file_handle* f = handle_of(t, arg);
        if (!f) return reply_status(t, status_failed);
        uint8_t data[256];
        // The count is one byte, so it fits the buffer. A short read shows in the length of the
        // reply, and at the end of the file only the status is sent.
        const int got = file_read(f, data, t.frame[2]);
        if (got < 0) return reply_status(t, status_failed);
        std::string d(1, char(status_ok));
        d.append(reinterpret_cast<const char*>(data), size_t(got));
        return reply(t, d);
    }
    case rq_write: {
        if (L < 2) return reply_status(t, status_failed);
        const int count = L - 2;
        // Handles 1 and 2 are console output and go to the terminal's own screen, not to a file
        // slot.
        if (arg == 1 || arg == 2) {
            term_display_write(t, t.frame + 2, count);
        } else {
            file_handle* f = handle_of(t, arg);
            if (!f || (count > 0 && file_write(f, t.frame + 2, size_t(count)) < 0))
                return reply_status(t, status_failed);
        }
        std::string d(1, char(status_ok));
        d += char(count);
        return reply(t, d);
    }
    case rq_seek: {
        file_handle* f = handle_of(t, arg);
        if (!f || L < 6) return reply_status(t, status_failed);
        const uint32_t v = get32(t.frame + 2);
        uint32_t pos = 0;
        // The top two bits choose the origin: 0 start, 1 report the position without moving, 2
        // current position, 3 end of file. 0xFFFFFFFC is origin 3 with offset -4, four bytes
        // before the end.
        switch (v >> 30) {
        case 0: pos = seek_to(f, v); break;
        case 1: pos = file_tell(f); break;
        case 2: pos = seek_to(f, int64_t(file_tell(f)) + signed30(v)); break;
        default: pos = seek_to(f, int64_t(file_get_size(f)) + signed30(v)); break;
        }
        return reply_word(t, pos);
    }
    case rq_seek_origin: {
        file_handle* f = handle_of(t, arg);
        if (!f || L < 7) return reply_status(t, status_failed);
        const int32_t offset = int32_t(get32(t.frame + 2));
        switch (t.frame[6]) {
        case 0: return reply_word(t, seek_to(f, offset));
        case 1: return reply_word(t, seek_to(f, int64_t(file_tell(f)) + offset));
        case 2: return reply_word(t, seek_to(f, int64_t(file_get_size(f)) + offset));
        default: return reply_word(t, uint32_t(offset));
        }
    }
    case rq_position:
    case rq_length: {
        file_handle* f = handle_of(t, arg);
        if (!f) return reply_status(t, status_failed);
        return reply_word(t, code == rq_position ? file_tell(f) : file_get_size(f));
    }
    case rq_temp_name: {
        char name[file_path_max];
        file_temp_name(name);
        return reply(t, std::string(1, char(status_ok)) + temp_path(name));
    }
    case rq_numbered_temp: {
        char name[32];
        // The name depends on the number alone, so 7 gives semihost00007 each time and the target
        // can name the same file again.
        std::snprintf(name, sizeof name, "semihost%05d", arg);
        return reply(t, std::string(1, char(status_ok)) + temp_path(name));
    }
    case rq_delete: {
        const std::string name = payload_text(t, 1);
        if (!name_ok(name) || has_wildcard(name)) return reply_status(t, status_failed);
        return reply_status(t, file_delete(name.c_str(), 0) < 0 ? status_delete_failed : status_ok);
    }
    case rq_rename: {
        // The second byte is the length of the old name, and the new name follows directly. With
        // 3, the old name is bytes 2 to 4 and the new one starts at byte 5.
        const int k = arg;
        if (L < 2 + k) return reply_status(t, status_failed);
        const std::string from(reinterpret_cast<const char*>(t.frame + 2), size_t(k));
        const std::string to = payload_text(t, 2 + k);
        if (!name_ok(from) || !name_ok(to) || from.find('\0') != std::string::npos || has_wildcard(from) ||
            has_wildcard(to))
            return reply_status(t, status_failed);
        return reply_status(t, file_rename(from.c_str(), to.c_str(), 0) < 0 ? status_failed : status_ok);
    }
    case rq_milliseconds: return reply_word(t, ticks_ms());
    case rq_time: return reply_word(t, uint32_t(std::time(nullptr)));
    case rq_run_time:
        return reply_word(t, uint32_t(s.services.runtime_elapsed(s.services.context) / 1'280'000'000));
    case rq_host_command: {
        // Running host commands for the target is the user's choice.
        const std::string text = payload_text(t, 2);
        if (!s.settings.host_commands || arg > 2 || text.empty()) return reply_status(t, status_failed);
        // The success status below says that the command was handed over, not how it ended.
        host_run_command_line(text, arg);
        return reply_status(t, status_ok);
    }
    case rq_heap_info: return heap_info(s, t);
    case rq_read_line: return term_line_start(t, arg);
    case rq_command_line:
        if (!s.settings.command_line_set) return reply_status(t, status_failed);
        return reply(t, std::string(1, char(status_ok)) + s.settings.command_line);
    default: return reply_status(t, status_failed);
    }
}

// Sends no reply yet. The limit fits a byte and the buffer grows to at least 256 bytes, so each
// stored character has room.
void term_line_start(term_record& t, int max) {
    t.line_active = true;
    t.line_pos = 0;
    t.line_max = std::clamp(max, 0, 255);
    if (t.io.size() < 256) t.io.resize(256);
}

// Takes typed bytes, echoes them and edits the line in t.io. Returns -1 when a character finds the
// line full, dropping it and the bytes after it, and otherwise 1.
int term_line_input(term_state&, term_record& t, const uint8_t* bytes, int n) {
    if (t.io.size() < 256) t.io.resize(256);
    for (int i = 0; i < n; ++i) {
        const uint8_t b = bytes[i];
        if (b == 8) {
            if (t.line_pos > 0) {
                --t.line_pos;
                // Steps back, overwrites the character with a blank and steps back again, since a
                // backspace alone leaves the cell as it was.
                static constexpr uint8_t rubout[3] = {8, ' ', 8};
                term_display_write(t, rubout, 3);
            }
            continue;
        }
        if (b == 13) {
            static constexpr uint8_t crlf[2] = {13, 10};
            term_display_write(t, crlf, 2);
            t.line_active = false;
            if (t.via_virtio) {
                // The line (in the I/O buffer) becomes the host-output data
                // of the peer.
                t.sim_in = t.line_pos;
            } else {
                std::string d(1, char(status_ok));
                d.append(reinterpret_cast<const char*>(t.io.data()), size_t(t.line_pos));
                reply(t, d);
            }
            return 1;  // bytes after the CR are dropped
        }
        // Tested after backspace and CR, so a full line can still be corrected or ended. With a
        // limit of 0 only an empty line can be entered.
        if (t.line_pos >= t.line_max) return -1;
        term_display_write(t, &b, 1);
        t.io[size_t(t.line_pos++)] = b;
    }
    return 1;
}

// Empties each slot after closing it, so a second call finds nothing to close and old handles are
// refused.
void term_files_close(term_record& t) {
    for (file_handle*& f : t.files) {
        if (f && f != file_none) file_close(f);
        f = nullptr;
    }
}

}  // namespace ksx
