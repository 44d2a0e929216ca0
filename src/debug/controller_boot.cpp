/*
 * Brings the probe's controller from reset to running firmware, and identifies the cable attached
 * to it. controller_boot drives the sequence: identify the cable where needed, choose the image,
 * test the loader's RAM, shake hands, download and verify the code, start it and wait for the
 * self-test. Nearly all steps are link requests built by new_record and passed through
 * controller_send, with d.controller and d.scan holding the shared state. Fatal errors leave by
 * raising a message, so startup_complete stays false unless the boot runs to its end. DEB mode
 * takes shorter paths that skip the code download.
 */
#include "debug/controller_boot.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/bytes.h"
#include "core/message.h"
#include "core/timing.h"
#include "debug/debugger_state.h"
#include "debug/run_control.h"
#include "files/file_layer.h"

namespace ksx {
namespace {

// The loader waits this long after each of its commands (2,000 µs).
constexpr int loader_pause_ms = 2;
// DEB's poll of the hand-shake goes on this long after the first answer.
constexpr uint32_t debug_settle_ms = 250;
// The self-test's progress text is cut here.
constexpr size_t selftest_text_max = 31;
// The ICE's name reply.
constexpr uint32_t probe_name_length = 16;

bool is_ice(const debugger_state& d) { return d.scan.controller_generation == 1; }
bool is_newer(const debugger_state& d) { return d.scan.controller_generation == 2; }
// The option byte is nonzero only for controller generation 1; the other generations send 0.
uint8_t ice_option(const debugger_state& d) { return is_ice(d) ? loader_option_ice : 0; }

std::unique_ptr<link_request> new_record(uint8_t code) {
    auto r = std::make_unique<link_request>();
    // Everything ahead of the data area is cleared, so parameters and options that a caller does
    // not set go out as 0.
    std::memset(r->bytes, 0, link_field::data);
    link_set_request_code(*r, code);
    return r;
}

// Through the probe link's controller request (the second channel's on
// `aux`).
uint8_t controller_send(debugger_state& d, link_request& r, uint32_t send, uint32_t accept, bool aux) {
    // `send` and `accept` count from the first byte of the record, so a payload of n bytes is
    // passed as link_field::data + n. The result is set to pending before the handler runs and
    // read back from the record afterwards.
    const target_handler& h = aux ? d.backend.aux_controller_link : d.backend.controller_link;
    const uint32_t module = aux ? d.ring.aux_module_address : d.scan.controller;
    link_set_result(r, link_result_pending);
    if (h.fn) h.fn(h.backend, r, request_length(send, accept), module);
    else no_probe_link(nullptr, r, request_length(send, accept), module);
    return link_result(r);
}

// A failure that leaves the controller unusable: on the main channel the
// host answers from now on.
[[noreturn]] void boot_failure(debugger_state& d, bool aux, const char* key) {
    // A failure on the second channel leaves the main backend as it is.
    if (!aux) backend_install_local(d);
    raise_message(key);
}
[[noreturn]] void loader_status_failure(debugger_state& d, bool aux, const char* key, uint8_t status) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", unsigned(status));
    // The status becomes the message's first parameter as two hex digits, for example 0x1F as
    // "1F".
    msg_set_param(0, hex);
    boot_failure(d, aux, key);
}

void pause(debugger_state& d) { d.services.sleep_ms(loader_pause_ms); }

// The limit itself is still within the wait: with 5 ms, the poll ends at 6. The callers read the
// status before they ask, so at least one read takes place even with a wait of 0.
bool expired(debugger_state& d, uint32_t start, uint32_t wait) { return d.services.ticks_ms() - start > wait; }

// One RAM-test pass: every record written and read back; false when a
// block's sum differs.
bool ram_test_pass(debugger_state& d, const std::vector<boot_record>& records, bool aux) {
    std::vector<uint8_t> back;
    for (const boot_record& b : records) {
        const uint32_t n = uint32_t(b.bytes.size());
        // The write's result is not looked at; a block that did not arrive shows up in the
        // read-back or in its sum.
        controller_memory_write(d, b.address, loader_space_write, b.bytes.data(), n, aux);
        back.assign(n, 0);
        if (controller_memory_read(d, b.address, loader_space_read, back.data(), n, aux) != link_result_done)
            return false;
        if (byte_sum(back.data(), n) != b.check) return false;
    }
    return true;
}

// One good pass is enough; the test fails only when all loader_ram_passes passes have failed.
bool ram_test(debugger_state& d, const std::vector<boot_record>& records, bool aux) {
    for (int pass = 0; pass < loader_ram_passes; ++pass)
        if (ram_test_pass(d, records, aux)) return true;
    return false;
}

// A section of the image: its records from `offset` up to the record of
// length 0. A record longer than `max` makes the file corrupt.
std::vector<boot_record> read_section(file_handle* f, uint32_t offset, uint32_t max) {
    std::vector<boot_record> out;
    file_seek(f, int32_t(offset));
    for (;;) {
        uint8_t head[firmware_record_header];
        // Each record starts with three little-endian words: address, length and byte sum. The
        // closing record needs its full header as well, so a section that merely stops at the end
        // of the file is reported as corrupted.
        if (file_read(f, head, sizeof head) != int(sizeof head)) raise_message("!!fcc file corrupted");
        boot_record b;
        b.address = get_u32le(head);
        const uint32_t length = get_u32le(head + 4);
        b.check = get_u32le(head + 8);
        if (length == 0) break;
        // Tested before the resize, so a damaged length cannot ask for a huge buffer.
        if (length > max) raise_message("!!fcc file corrupted");
        b.bytes.resize(length);
        if (file_read(f, b.bytes.data(), length) != int(length)) raise_message("!!fcc file corrupted");
        out.push_back(std::move(b));
    }
    return out;
}

// Closes the image however the boot ends.
struct image_file {
    file_handle* h = file_none;
    ~image_file() {
        if (h != file_none) file_close(h);
    }
};

// Polls the hand-shake status at 0x4004 until the loader has finished;
// DEB keeps polling a little after the first answer.
void handshake_poll(debugger_state& d, bool aux) {
    const bool deb = d.backend.debug_trace_flag;
    const uint32_t wait = deb ? loader_debug_wait_ms : handshake_wait_ms;
    const uint32_t start = d.services.ticks_ms();
    uint32_t answered = 0;
    bool seen = false;
    uint8_t status[8] = {};
    for (;;) {
        controller_memory_read(d, loader_at::handshake, loader_space_read, status, sizeof status, aux);
        // The status byte has three meanings: loader_busy while the loader works, 0 for success,
        // and any other value as an error code that is shown in the message.
        if (status[0] != loader_busy) {
            if (!deb) break;
            if (!seen) {
                seen = true;
                answered = d.services.ticks_ms();
            }
            // The settle time runs from the first answer, even if the status turns busy again in
            // between, but the loop ends only on a status that is not busy.
            if (d.services.ticks_ms() - answered >= debug_settle_ms) break;
        }
        if (expired(d, start, wait)) boot_failure(d, aux, "#suco_timeout");
        d.services.link_poll();
        d.services.sleep_ms(1);
    }
    if (status[0] != 0) loader_status_failure(d, aux, "#emu_errsuco1", status[0]);
}

void loader_reset(debugger_state& d) {
    // A loader command is a write of no bytes to address 0, with the command in the place of the
    // memory space.
    controller_memory_write(d, 0, loader_cmd_reset, nullptr, 0);
    pause(d);
}

// Goes through the probe link to the debug module, not through controller_send. Parameter 2 stays
// 0, and `bytes` may be null when the length is 0, as in the closing call.
void logic_block_write(debugger_state& d, uint32_t offset, const uint8_t* bytes, uint32_t length) {
    auto r = new_record(link_code_monitor_status);  // request 12: a logic image block
    link_set_param(*r, 1, offset);
    link_set_param(*r, 3, length);
    if (length) std::memcpy(link_data(*r), bytes, length);
    const target_handler& h = d.backend.probe_link;
    link_set_result(*r, link_result_pending);
    const request_length_word w = request_length(uint32_t(link_field::data) + length, 16);
    if (h.fn) h.fn(h.backend, *r, w, d.scan.debug_module);
    else no_probe_link(nullptr, *r, w, d.scan.debug_module);
    if (link_result(*r) != link_result_done) {
        emu_set_error(d, link_result(*r));
        emu_error_show(d);
    }
}

// The older controllers' logic image, in pieces of 4 KB and a closing call
// of length 0.
void logic_image_send(debugger_state& d, file_handle* f, const uint8_t* header) {
    const uint32_t offset = get_u32le(header + firmware_at::logic);
    const uint32_t size = get_u32le(header + firmware_at::logic_size);
    file_seek(f, int32_t(offset));
    std::vector<uint8_t> piece(logic_piece);
    // With 10000 bytes, pieces go to offsets 0, 4096 and 8192 (the last of 1808 bytes), and the
    // closing call carries offset 10000. An image of size 0 sends the closing call alone.
    for (uint32_t done = 0; done < size;) {
        const uint32_t n = std::min(logic_piece, size - done);
        if (file_read(f, piece.data(), n) != int(n)) raise_message("!!fcc file corrupted");
        logic_block_write(d, done, piece.data(), n);
        done += n;
    }
    logic_block_write(d, size, nullptr, 0);
}

// Used for both download and verification; the request code alone tells them apart. The caller
// keeps the length within what one link record takes.
uint8_t code_block_send(debugger_state& d, uint8_t code, uint32_t address, uint32_t check, const uint8_t* bytes,
                        uint32_t length) {
    auto r = new_record(code);
    link_set_param(*r, 1, address);
    link_set_param(*r, 2, check);
    link_set_param(*r, 3, length);
    std::memcpy(link_data(*r), bytes, length);
    return controller_send(d, *r, uint32_t(link_field::data) + length, 16, false);
}

// Steps of the boot that read the image: the image chosen and opened, the
// logic image of older controllers, the RAM test, the hand-shake, the code
// downloaded and verified and the firmware started. False when DEB stops
// after the hand-shake (the firmware is there already).
bool boot_from_image(debugger_state& d, int boot_argument) {
    controller_state& c = d.controller;
    const bool deb = d.backend.debug_trace_flag;
    image_file f;
    f.h = file_open_system(c.image_name.c_str(), FILE_READ);
    if (f.h == file_none) {
        // The local backend is installed before the error is reported, since neither report nor
        // abort comes back to this point.
        backend_install_local(d);
        file_error_report(FILE_ABORT_ALL, c.image_name.c_str());
        raise_abort();
    }
    uint8_t header[firmware_header_size];
    if (file_read(f.h, header, sizeof header) != int(sizeof header)) {
        backend_install_local(d);
        raise_message("!!fcc file corrupted");
    }
    std::memcpy(c.firmware_date, header + firmware_at::date, sizeof c.firmware_date);
    cable_mode_request(d, false);
    // The logic image goes out before the loader is touched. In DEB mode the loader is reset
    // afterwards, and the hand-shake below still takes place.
    if (d.scan.older_generation) {
        d.logic_image_loaded = false;
        logic_image_send(d, f.h, header);
        if (deb) {
            c.firmware_loaded = true;
            link_timeouts_off(d);
            loader_reset(d);
        }
    }
    // Without flash boot the host does the loader work itself: commands, RAM test, hand-shake and
    // poll. With it, one request carries the cable mode and the boot argument, and its result
    // takes the place of the polled status.
    if (!d.flash_boot) {
        loader_commands(d, false);
        const std::vector<boot_record> test = read_section(f.h, get_u32le(header + firmware_at::boot_test),
                                                           firmware_record_max);
        if (!ram_test(d, test, false)) boot_failure(d, false, "#suco_ramerr");
        loader_handshake(d, boot_argument, false);
        handshake_poll(d, false);
    } else {
        auto r = new_record(link_code_loader_218);
        link_set_request_option(*r, ice_option(d));
        link_set_core_select(*r, uint8_t(d.scan.cable_mode));
        r->bytes[16] = 0;
        r->bytes[17] = uint8_t(boot_argument);
        const uint8_t result = controller_send(d, *r, 28, 16, false);
        if (result != link_result_done) loader_status_failure(d, false, "#emu_errsuco1", result);
    }
    ring_restart(d);
    if (deb) {
        c.firmware_loaded = true;
        link_timeouts_off(d);
        return false;
    }
    // The code: pieces where a record is longer than the link takes.
    const uint32_t code_at = get_u32le(header + firmware_at::code);
    // At least 1, because the progress figure below divides by it.
    const uint32_t total = std::max<uint32_t>(get_u32le(header + firmware_at::code_size), 1);
    const std::vector<boot_record> code = read_section(f.h, code_at, firmware_record_max);
    const uint32_t max = d.ring.max_transfer_length;
    uint32_t sent = 0;
    for (const boot_record& b : code) {
        const uint32_t n = uint32_t(b.bytes.size());
        // The stored sum covers the whole record, so each piece gets a sum of its own and an
        // address moved on by the bytes already sent. A record that fits is sent with the sum from
        // the file.
        if (n > max) {
            for (uint32_t at = 0; at < n;) {
                const uint32_t piece = std::min(firmware_piece, n - at);
                const uint8_t* p = b.bytes.data() + at;
                if (code_block_send(d, link_code_status, b.address + at, byte_sum(p, piece), p, piece) !=
                    link_result_done)
                    boot_failure(d, false, "#suco_codeverify");
                at += piece;
            }
        } else if (code_block_send(d, link_code_status, b.address, b.check, b.bytes.data(), n) != link_result_done) {
            boot_failure(d, false, "#suco_codeverify");
        }
        sent += n + firmware_record_header;
        // The scale runs to 200: with a total of 100000, 25000 bytes sent give 50. The product is
        // taken in 64 bits because 32 bits would overflow beyond about 21 million bytes. Record
        // headers count as sent too.
        progress_show_and_poll(int(uint64_t(sent) * 200 / total), "Booting...");
    }
    // Verification by the controller: up to the first record the link
    // cannot take whole.
    for (const boot_record& b : code) {
        const uint32_t n = uint32_t(b.bytes.size());
        if (n == 0 || n > max) break;
        if (code_block_send(d, link_code_boot_verify, b.address, b.check, b.bytes.data(), n) != link_result_done)
            raise_message("#suco_codeverify");
    }
    if (!d.flash_boot) {
        // The busy mark, cable mode and boot argument are put in place before the start request,
        // because that request hands control to the firmware.
        const uint8_t word[4] = {loader_busy, uint8_t(d.scan.cable_mode), uint8_t(boot_argument), 0};
        controller_memory_write(d, loader_at::handshake, loader_space_write, word, 4);
        const uint8_t busy = loader_busy;
        controller_memory_write(d, loader_at::core_marker, loader_space_write, &busy, 1);
        const uint8_t zero[2] = {0, 0};
        controller_memory_write(d, loader_at::start_word, loader_space_write, zero, 2);
    }
    auto start = new_record(link_code_boot_start);
    controller_send(d, *start, 16, 16, false);
    ring_restart(d);
    return true;
}

// The firmware's self-test, with its progress texts.
void selftest_wait(debugger_state& d, int boot_argument) {
    progress_show_and_poll(-1, "Selftest...");
    const uint32_t wait = boot_argument ? selftest_wait_long_ms : selftest_wait_ms;
    const uint32_t start = d.services.ticks_ms();
    uint8_t status = loader_busy;
    for (;;) {
        auto r = new_record(link_code_loader_216);
        link_set_request_option(*r, ice_option(d));
        // The reply holds a status byte, a progress value and the text; the accepted length leaves
        // room for 31 characters and a terminator.
        controller_send(d, *r, 16, uint32_t(link_field::data) + 2 + selftest_text_max + 1, false);
        const uint8_t* reply = link_data(*r);
        status = reply[0];
        if (status != loader_busy) break;
        const char* text = reinterpret_cast<const char*>(reply + 2);
        // strnlen bounds the text, so a reply without a terminator is cut at 31 characters instead
        // of being read past its end.
        const std::string shown(text, strnlen(text, selftest_text_max));
        if (!shown.empty()) progress_show_and_poll(reply[1], shown.c_str());
        if (expired(d, start, wait)) {
            // The core dump is taken while the controller is still connected, since raising the
            // message leaves this function.
            controller_core_dump(d, dump_selftest_timeout);
            raise_message("#suco_timeout");
        }
        d.services.link_poll();
        d.services.sleep_ms(1);
    }
    progress_show_and_poll(-1, "Initializing...");
    if (status != 0) boot_failure(d, false, "#emu_errsuco");
}

// The ICE names itself: 16 bytes of name and a version byte.
void probe_identify(debugger_state& d) {
    controller_state& c = d.controller;
    auto r = new_record(link_code_probe_identify);
    // When the request fails, the name, version and letters from before are kept.
    if (controller_send(d, *r, 16, uint32_t(link_field::data) + probe_name_length + 1, false) != link_result_done)
        return;
    const uint8_t* reply = link_data(*r);
    size_t n = strnlen(reinterpret_cast<const char*>(reply), probe_name_length);
    c.probe_name.assign(reinterpret_cast<const char*>(reply), n);
    c.probe_version = reply[probe_name_length];
    while (n > 0 && reply[n - 1] >= 0x80) --n;
    // Trailing bytes of 0x80 and above are dropped from the count, not from probe_name. A name of
    // "ABC-XY" followed by 0xFF counts 6 characters and gives "XY"; fewer than two characters give
    // an empty string.
    c.model_letters = n >= 2 ? std::string(reinterpret_cast<const char*>(reply) + n - 2, 2) : std::string();
}

}  // namespace

uint8_t controller_request_send(debugger_state& d, link_request& r, uint32_t send, uint32_t accept, bool aux) {
    return controller_send(d, r, send, accept, aux);
}

uint8_t controller_ice_option(const debugger_state& d) { return ice_option(d); }

// The sum is kept in 32 bits, so two bytes of 0xFF give 510 and not 254; no bytes give 0.
uint32_t byte_sum(const uint8_t* bytes, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum += bytes[i];
    return sum;
}

const std::vector<boot_record>& builtin_boot_program() {
    // Built on the first call and kept for the life of the program, so callers may hold the
    // reference.
    static const std::vector<boot_record> program = [] {
        // The probe's own start-up program: its bytes are the probe's; the
        // host only writes them and checks they read back.
        std::vector<boot_record> p;
        uint32_t at = 0xFFFE5000u;
        for (int i = 0; i < 8; ++i) {
            boot_record b;
            b.address = at;
            b.bytes.resize(i < 7 ? firmware_piece : 2244);
            // Each byte follows from its own address; the blocks lie end to end, and the sum is
            // formed from the same bytes that are written.
            for (size_t k = 0; k < b.bytes.size(); ++k) b.bytes[k] = uint8_t((at + k) * 7 >> 3);
            b.check = byte_sum(b.bytes.data(), b.bytes.size());
            at += uint32_t(b.bytes.size());
            p.push_back(std::move(b));
        }
        boot_record vector;
        vector.address = 0xFFFFFFFCu;
        vector.bytes = {0x4B, 0xFE, 0x50, 0x04};
        vector.check = byte_sum(vector.bytes.data(), 4);
        p.push_back(std::move(vector));
        return p;
    }();
    return program;
}

// The ICE is decided first, and only there does the identification byte count. Cable kinds are
// signed: a first image byte of 0xF7 arrives as -9 and 0xFE as -2. Kinds not listed get the
// default image.
const char* firmware_image_for(int cable_kind, bool ice, uint8_t identification0) {
    if (ice) return identification0 == 16 ? "fccice16.fw" : "fccice.fw";
    switch (cable_kind) {
        case 0:
        case 5: return "fcc4xx.fw";
        case 3:
        case 4:
        case 6: return "fcc6xx.fw";
        case 8:
        case -9: return "fcc55xx.fw";
        case 1: return "fcc8xx.fw";
        case 7: return "fcc85xx.fw";
        case 10: return "fcc5xx.fw";
        case -2: return "fccnexus.fw";
        default: return "fccppc.fw";
    }
}

// `bytes` may be null when the length is 0, which is how the loader commands are sent.
uint8_t controller_memory_write(debugger_state& d, uint32_t address, uint8_t space, const uint8_t* bytes,
                                uint32_t length, bool aux) {
    auto r = new_record(link_code_controller_write);
    link_set_param(*r, 1, address);
    link_set_param(*r, 2, space);
    link_set_param(*r, 3, length);
    if (length) std::memcpy(link_data(*r), bytes, length);
    return controller_send(d, *r, uint32_t(link_field::data) + length, 16, aux);
}

uint8_t controller_memory_read(debugger_state& d, uint32_t address, uint8_t space, uint8_t* out, uint32_t length,
                               bool aux) {
    auto r = new_record(link_code_controller_read);
    link_set_param(*r, 1, address);
    link_set_param(*r, 2, space);
    link_set_param(*r, 3, length);
    const uint8_t result = controller_send(d, *r, 28, uint32_t(link_field::data) + length, aux);
    // The data area is copied whatever the result, so a caller that needs valid data must check
    // the return value. `out` must have room for `length` bytes.
    std::memcpy(out, link_data(*r), length);
    return result;
}

void cable_mode_request(debugger_state& d, bool aux) {
    auto r = new_record(link_code_loader_217);
    link_set_request_option(*r, ice_option(d));
    link_set_core_select(*r, uint8_t(d.scan.cable_mode));
    controller_send(d, *r, 16, 16, aux);
    pause(d);
}

void loader_commands(debugger_state& d, bool aux) {
    // The second channel follows the newer controllers' sequence, whatever the generation of the
    // main one.
    if (is_newer(d) || aux) {
        controller_memory_write(d, 0, loader_cmd_192, nullptr, 0, aux);
        controller_memory_write(d, 0, loader_cmd_195, nullptr, 0, aux);
    } else {
        controller_memory_write(d, 0, loader_cmd_reset, nullptr, 0, aux);
    }
    pause(d);
}

// Reports nothing itself; the caller has to poll for the outcome afterwards.
void loader_handshake(debugger_state& d, int boot_argument, bool aux) {
    const uint8_t mode = uint8_t(d.scan.cable_mode | (is_ice(d) ? handshake_mode_ice : 0));
    const uint8_t word[4] = {loader_busy, mode, uint8_t(boot_argument), 0};
    // Busy is stored before the commands go out, so a different value found there later is an
    // answer and not a leftover of an earlier boot.
    controller_memory_write(d, loader_at::handshake, loader_space_write, word, 4, aux);
    if (is_newer(d) || aux) {
        controller_memory_write(d, 0, loader_cmd_192, nullptr, 0, aux);
        pause(d);
        controller_memory_write(d, 0, loader_cmd_193, nullptr, 0, aux);
        pause(d);
    }
    controller_memory_write(d, 0, loader_cmd_197, nullptr, 0, aux);
    pause(d);
    uint8_t status = 0;
    controller_memory_read(d, loader_at::handshake, loader_space_read, &status, 1, aux);
    controller_memory_read(d, loader_at::handshake, loader_space_read, &status, 1, aux);
}

void cable_identify(debugger_state& d, uint8_t* out, bool aux) {
    uint8_t id[4] = {};
    // Flash boot replaces the loader sequence by a single request, but only on the main channel;
    // `aux` always takes the long way.
    if (!d.flash_boot || aux) {
        const bool deb = d.backend.debug_trace_flag;
        cable_mode_request(d, aux);
        loader_commands(d, aux);
        pause(d);
        // DEB mode goes to the hand-shake without writing the built-in program.
        if (!deb && !ram_test(d, builtin_boot_program(), aux)) boot_failure(d, aux, "#suco_ramerr");
        loader_handshake(d, 0, aux);
        const uint32_t wait = deb ? loader_debug_wait_ms : identify_wait_ms;
        const uint32_t start = d.services.ticks_ms();
        uint8_t bytes[5] = {};
        for (;;) {
            controller_memory_read(d, loader_at::identification, loader_space_read, bytes, sizeof bytes, aux);
            // The fifth byte is the status, with busy, 0 and error codes as in handshake_poll;
            // only the first four are the identification.
            if (bytes[4] != loader_busy) break;
            if (expired(d, start, wait)) boot_failure(d, aux, "#suco_timeout1");
            d.services.link_poll();
            d.services.sleep_ms(1);
        }
        if (bytes[4] != 0) loader_status_failure(d, aux, "#emu_errsuco1", bytes[4]);
        std::memcpy(id, bytes, 4);
    } else {
        auto r = new_record(link_code_loader_214);
        link_set_request_option(*r, ice_option(d));
        link_set_core_select(*r, uint8_t(d.scan.cable_mode));
        controller_send(d, *r, 16, uint32_t(link_field::data) + 4, aux);
        std::memcpy(id, link_data(*r), 4);
    }
    // With a second byte below 0x80, that byte moves to the front: {0x05, 0x10} becomes {0x10,
    // 0x00}, which firmware_image_for sees as 16. {0x05, 0x90} stays as it is.
    if (id[1] < 0x80) {
        id[0] = id[1];
        id[1] = 0;
    }
    std::memcpy(out, id, 4);
}

int controller_query(debugger_state& d) {
    // For core numbers up to 1 the loader is run first to identify the cable; higher numbers go
    // straight to the query.
    if (d.backend.core_number <= 1) {
        cable_identify(d, d.controller.identification, false);
        ring_restart(d);
    }
    if (d.backend.debug_trace_flag || d.ring.lock_wait_ms >= link_lock_wait_unlimited_ms) d.ring.timeouts_enabled = false;
    auto r = new_record(link_code_controller_query);
    link_set_request_option(*r, 4);
    const uint8_t result = controller_send(d, *r, 16, uint32_t(link_field::data) + 2, false);
    const uint8_t* reply = link_data(*r);
    // The answer is 0 to 255, or -1 when the request fails or the reply's second byte is 0.
    return result == link_result_done && reply[1] != 0 ? reply[0] : -1;
}

void ring_restart(debugger_state& d) {
    // The host's index goes back to 0 before the request that restarts the ring on the controller
    // is sent.
    d.ring.index = 0;
    auto r = new_record(link_code_ring_restart);
    controller_send(d, *r, 28, 16, false);
}

void controller_boot(debugger_state& d, int boot_argument) {
    controller_state& c = d.controller;
    const bool deb = d.backend.debug_trace_flag;
    d.startup_complete = false;
    ++c.boot_count;
    progress_show_and_poll(-1, "Booting...");
    // A core number of 2 or more counts as loaded: such a session skips the loader and the
    // download but still waits for the self-test.
    const bool loaded = c.firmware_loaded || d.backend.core_number >= 2;
    if (loaded) {
        if (c.image_name.empty()) c.image_name = firmware_image_for(c.cable_kind, is_ice(d), c.identification[0]);
    } else {
        // For other controllers the identification already held in `c` is used to choose the
        // image.
        if (is_ice(d) || is_newer(d) || d.flash_boot) cable_identify(d, c.identification, false);
        c.image_name = firmware_image_for(c.cable_kind, is_ice(d), c.identification[0]);
        if (deb && (is_ice(d) || is_newer(d))) {
            // The firmware is there already: only the hand-shake.
            c.firmware_loaded = true;
            link_timeouts_off(d);
            loader_reset(d);
            loader_handshake(d, boot_argument, false);
            handshake_poll(d, false);
            ring_restart(d);
        } else {
            boot_from_image(d, boot_argument);
        }
    }
    selftest_wait(d, boot_argument);
    if (is_ice(d)) probe_identify(d);
    // The state starts as down, and the poll that follows can then update it before the startup is
    // marked complete.
    d.target.system_state = system_down;
    emu_poll_state(d);
    d.startup_complete = true;
}

uint8_t cable_config_read(debugger_state& d, uint32_t offset, uint8_t* out) {
    auto r = new_record(link_code_cable_config_read);
    link_set_param(*r, 1, offset);
    link_set_param(*r, 3, cable_image_size);
    const request_length_word w = request_length(28, uint32_t(link_field::data) + cable_image_size);
    uint8_t result = 0;
    // Higher core numbers of an older controller go through the controller link instead, marked by
    // option 2.
    if (d.scan.older_generation && d.backend.core_number <= 1) {
        // The older controllers reach the cable through the debug module.
        const target_handler& h = d.backend.probe_link;
        link_set_result(*r, link_result_pending);
        if (h.fn) h.fn(h.backend, *r, w, d.scan.debug_module);
        else no_probe_link(nullptr, *r, w, d.scan.debug_module);
        result = link_result(*r);
    } else {
        link_set_request_option(*r, d.scan.older_generation ? 2 : 0);
        result = controller_send(d, *r, 28, uint32_t(link_field::data) + cable_image_size, false);
    }
    // `out` must hold cable_image_size bytes and is overwritten even after a failed read. The
    // error state takes the result in both cases, success included.
    std::memcpy(out, link_data(*r), cable_image_size);
    emu_set_error(d, result);
    return result;
}

bool cable_config_identify(debugger_state& d) {
    controller_state& c = d.controller;
    int query = 0;
    if (d.scan.older_generation) cable_mode_request(d, false);
    else if (is_newer(d)) query = controller_query(d);
    uint8_t result = cable_config_read(d, 0, c.cable_image);
    // A second address is tried only when the first read failed and the backend is marked as a new
    // controller.
    if (result != link_result_done && (d.backend.flags & bf_controller_new))
        result = cable_config_read(d, 0x30000, c.cable_image);
    // Both -1 and 255 from the query count as no usable answer. The backend is switched here even
    // if the image has been read.
    if (is_newer(d) && (query == -1 || query == 255))
        backend_select(d, uint32_t(bf_controller) | (d.map_hardware ? uint32_t(bf_map_hardware) : 0u));
    // Last attempt, for a packet link with map or trace hardware: another backend is selected
    // first, because the read goes through whichever one is installed.
    if (result != link_result_done && d.ring.packet_link && (d.map_hardware || d.trace_hardware)) {
        backend_select(d, d.map_hardware ? uint32_t(bf_map_hardware | bf_monitor_module) : uint32_t(bf_no_debug_device));
        result = cable_config_read(d, 0, c.cable_image);
    }
    c.cable_image_read = result == link_result_done;
    // On failure the cable kind and version keep their old values, though the image buffer may
    // have been overwritten.
    if (!c.cable_image_read) return false;
    // The image's first bytes: the cable kind (signed) and its version.
    c.cable_kind = int8_t(c.cable_image[0]);
    d.system.cable_type = c.cable_kind;
    d.system.cable_version = c.cable_image[1];
    // Each read above stored its result as the error state, so it is cleared once the cable is
    // known.
    emu_error_reset(d);
    return true;
}

}  // namespace ksx
