#include "controller_emu.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/bytes.h"
#include "debug/controller_boot.h"
#include "debug/bp_run.h"
#include "debug/controller_dump.h"
#include "debug/probe_scan.h"
#include "debug/run_control.h"

namespace ksx {
namespace {

constexpr uint32_t page_size = 4096;
// The cable's identification (its second byte below 0x80 moves to the
// first on the host) and the configuration version.
constexpr uint8_t identification[4] = {0x00, 0x05, 0x21, 0x42};
constexpr uint8_t cable_version = 1;
// Answers of the loader and the firmware.
constexpr uint8_t code_sum_wrong = 0x22;      // a firmware block whose sum is not its check value
constexpr uint8_t not_started = 0x10;         // a self-test asked before the firmware was started
constexpr uint8_t dump_end = 0x12;            // past the end of the offered dump
constexpr int handshake_busy_reads = 3;
constexpr int selftest_busy_polls = 2;
constexpr char selftest_text[] = "memory test";
constexpr uint8_t selftest_percent = 40;
// Request 81's answer: a controller that runs (second byte nonzero).
constexpr uint8_t query_answer = 3;

uint8_t& byte_at(controller_emu& c, uint32_t address) {
    std::vector<uint8_t>& page = c.pages[address / page_size];
    if (page.empty()) page.assign(page_size, 0);
    return page[address % page_size];
}

uint8_t byte_read(controller_emu& c, uint32_t address) {
    const auto it = c.pages.find(address / page_size);
    return it == c.pages.end() ? 0 : it->second[address % page_size];
}

void memory_write(controller_emu& c, uint32_t address, const uint8_t* bytes, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) byte_at(c, address + i) = bytes[i];
}

void note(controller_emu& c, const std::string& text) {
    if (!c.log) return;
    *c.log << "controller " << text << "\n";
    c.log->flush();
}

int read_reply(controller_emu& c, link_request& r) {
    const uint32_t address = link_param(r, 1), n = std::min<uint32_t>(link_param(r, 3), link_request_data_size);
    uint8_t* out = link_data(r);
    for (uint32_t i = 0; i < n; ++i) out[i] = byte_read(c, address + i);
    if (address <= loader_at::handshake && address + n > loader_at::handshake && c.handshake_reads > 0) {
        out[loader_at::handshake - address] = loader_busy;
        --c.handshake_reads;
    }
    link_set_result(r, link_result_done);
    return int(link_field::data + n);
}

// A loader command: a zero-length write at address 0.
void loader_command(controller_emu& c, uint8_t command) {
    switch (command) {
        case loader_cmd_reset:
        case loader_cmd_192:
            if (c.running) note(c, "loader reset");
            c.running = false;
            c.code_bytes = 0;
            c.code_blocks = 0;
            // A dump handed over is over when the loader starts again.
            if (c.marker_state == 2) c.marker_state = 0;
            break;
        case loader_cmd_197:
            // The hand-shake: the loader identifies the cable and reports
            // its status at 0x4004 after a few busy reads.
            memory_write(c, loader_at::identification, identification, 4);
            byte_at(c, loader_at::handshake) = 0;
            c.handshake_reads = handshake_busy_reads;
            break;
        default: break;
    }
}

int write_reply(controller_emu& c, link_request& r) {
    const uint32_t address = link_param(r, 1), space = link_param(r, 2);
    const uint32_t n = std::min<uint32_t>(link_param(r, 3), link_request_data_size);
    link_set_result(r, link_result_done);
    if (n == 0 && address == 0) {
        loader_command(c, uint8_t(space));
        return 16;
    }
    if (space != loader_space_write) return 16;
    const uint8_t* data = link_data(r);
    if (address == loader_at::core_marker && n == 4 && c.marker_state == 1 &&
        std::memcmp(data, core_marker_taken, 4) == 0) {
        // The host takes the dump: the marker clears when it is ready.
        const uint8_t zero[4] = {};
        memory_write(c, address, zero, 4);
        c.marker_state = 2;
        note(c, "dump taken");
        return 16;
    }
    memory_write(c, address, data, n);
    return 16;
}

// A firmware block (request 2) or its verification (request 6).
int code_block(controller_emu& c, link_request& r, bool verify) {
    const uint32_t address = link_param(r, 1), check = link_param(r, 2);
    const uint32_t n = std::min<uint32_t>(link_param(r, 3), link_request_data_size);
    const uint8_t* data = link_data(r);
    bool good = byte_sum(data, n) == check;
    if (verify) {
        for (uint32_t i = 0; i < n && good; ++i) good = byte_read(c, address + i) == data[i];
    } else if (good) {
        memory_write(c, address, data, n);
        c.code_bytes += n;
        ++c.code_blocks;
    }
    link_set_result(r, good ? link_result_done : code_sum_wrong);
    return 16;
}

int dump_block(controller_emu& c, link_request& r) {
    const uint32_t address = link_param(r, 1);
    const uint32_t n = std::min<uint32_t>(link_param(r, 3), link_request_data_size);
    if (address < core_dump_offer_from || address - core_dump_offer_from + n > c.offer_dump) {
        link_set_result(r, dump_end);
        return 16;
    }
    uint8_t* out = link_data(r);
    for (uint32_t i = 0; i < n; ++i) out[i] = uint8_t((address + i) >> 4);
    link_set_result(r, link_result_done);
    return int(link_field::data + n);
}

int selftest(controller_emu& c, link_request& r) {
    uint8_t* out = link_data(r);
    std::memset(out, 0, 2 + sizeof selftest_text);
    link_set_result(r, link_result_done);
    if (!c.running) {
        out[0] = not_started;
    } else if (c.selftest_polls > 0) {
        --c.selftest_polls;
        out[0] = loader_busy;
        out[1] = selftest_percent;
        std::memcpy(out + 2, selftest_text, sizeof selftest_text);
    }
    return int(link_field::data + 2 + sizeof selftest_text);
}

// Target memory through the debug module: the result of the request.
uint8_t target_memory(link_request& r, uint8_t code, uint32_t address, uint8_t* bytes, uint32_t n,
                      controller_target_fn target, void* context) {
    std::memset(r.bytes, 0, link_field::data);
    link_request_fill(r, code, 0, address, 0, n);
    if (code == link_code_write_memory) std::memcpy(link_data(r), bytes, n);
    target(context, r, uint32_t(link_field::data) + (code == link_code_write_memory ? n : 0));
    if (code == link_code_read_memory) std::memcpy(bytes, link_data(r), n);
    return link_result(r);
}

// The firmware's batched software breakpoints (request 64): each entry
// plants its instruction (keeping the bytes it replaced), takes the saved
// bytes back, or checks that the instruction is there.
int soft_breakpoints(link_request& r, controller_target_fn target, void* context) {
    const uint8_t option = link_request_option(r);
    const uint32_t n = std::min<uint32_t>(link_core_select(r), link_request_data_size / bp_batch_entry_size);
    auto work = std::make_unique<link_request>();
    for (uint32_t k = 0; k < n; ++k) {
        uint8_t* e = link_data(r) + bp_batch_entry_size * k;
        const uint32_t width = std::clamp<uint32_t>(e[bp_batch_field::width], 1, 4);
        const uint32_t address = get_u32le(e + bp_batch_field::address);
        uint8_t now[4] = {};
        uint8_t result = target_memory(*work, link_code_read_memory, address, now, width, target, context);
        if (result == link_result_done) {
            if (option == bpb_set) {
                result = target_memory(*work, link_code_write_memory, address, e + bp_batch_field::code, width,
                                       target, context);
                std::memcpy(e + bp_batch_field::saved, now, width);
            } else if (option == bpb_remove) {
                result = target_memory(*work, link_code_write_memory, address, e + bp_batch_field::saved, width,
                                       target, context);
            } else if (std::memcmp(now, e + bp_batch_field::code, width) != 0) {
                result = link_result_not_served;
            }
        }
        e[bp_batch_field::status] = result;
    }
    link_set_result(r, link_result_done);
    return int(link_field::data + bp_batch_entry_size * n);
}

}  // namespace

bool controller_emu_configure(controller_emu& c, const std::string& text) {
    const size_t colon = text.find(':');
    const int kind = std::atoi(text.substr(0, colon).c_str());
    if (!((kind >= 34 && kind <= 39) || kind == 48)) return false;
    c.kind = kind;
    if (colon != std::string::npos) c.position = std::clamp(std::atoi(text.c_str() + colon + 1), 0, 7);
    return true;
}

uint16_t controller_emu_address(const controller_emu& c) { return uint16_t(module_position_address(c.position)); }

int controller_emu_request(controller_emu& c, link_request& r, uint32_t length, controller_target_fn target,
                           void* context) {
    const uint8_t code = link_request_code(r);
    ++c.requests;
    switch (code) {
        case link_code_controller_read: return read_reply(c, r);
        case link_code_controller_write: return write_reply(c, r);
        case link_code_loader_214:
            std::memcpy(link_data(r), identification, 4);
            link_set_result(r, link_result_done);
            return int(link_field::data + 4);
        case link_code_loader_215:
        case link_code_loader_219:
            if (c.offer_dump && c.marker_state == 0) {
                memory_write(c, loader_at::core_marker, reinterpret_cast<const uint8_t*>(core_marker_offered), 4);
                c.marker_state = 1;
                note(c, "dump offered");
            }
            link_set_result(r, link_result_done);
            return 16;
        case link_code_loader_216: return selftest(c, r);
        case link_code_loader_218:
            // The boot from flash starts the loader again, as the loader
            // reset does for a RAM boot.
            loader_command(c, loader_cmd_reset);
            link_set_result(r, link_result_done);
            return 16;
        case link_code_loader_217:
        case link_code_ring_restart: link_set_result(r, link_result_done); return 16;
        case link_code_controller_query:
            link_data(r)[0] = query_answer;
            link_data(r)[1] = 1;
            link_set_result(r, link_result_done);
            return int(link_field::data + 2);
        case link_code_cable_config_read:
            std::memset(link_data(r), 0, cable_image_size);
            link_data(r)[0] = uint8_t(c.cable_kind);
            link_data(r)[1] = cable_version;
            link_set_result(r, link_result_done);
            return int(link_field::data + cable_image_size);
        default: break;
    }
    if (code == link_code_state_poll && c.marker_state == 2) return dump_block(c, r);
    if (!c.running) {
        switch (code) {
            case link_code_status: return code_block(c, r, false);
            case link_code_boot_verify: return code_block(c, r, true);
            case link_code_boot_start:
                c.running = true;
                c.selftest_polls = selftest_busy_polls;
                ++c.boots;
                note(c, "firmware started: " + std::to_string(c.code_bytes) + " bytes in " +
                            std::to_string(c.code_blocks) + " blocks");
                link_set_result(r, link_result_done);
                return 16;
            case link_code_system_mode:
            case link_code_multicore_config:
                // Start-up's CPU set-up reaches the loader before the boot:
                // nothing runs yet, the boot ends with the system Down and
                // the settings are applied again after it.
                link_set_result(r, link_result_done);
                return 16;
            default:
                // No firmware runs to answer.
                link_set_result(r, link_result_not_served);
                return 16;
        }
    }
    if (code == link_code_soft_breakpoints) return soft_breakpoints(r, target, context);
    if (code == link_code_status) {
        // The firmware's status: the target's (its running bit) with the
        // power a target behind this controller always has.
        const int n = target(context, r, length);
        if (link_result(r) == link_result_done) link_data(r)[0] |= status_power;
        return n;
    }
    if (code == link_code_state_poll && link_request_option(r) == diag_value_request) {
        // The DIAG value read: the firmware's boot count and its code
        // bytes, or, for DIAG 2, the first two numbers summed and the
        // requests served.
        const bool sums = link_param(r, 1) == 2;
        link_set_u32(r, link_field::data, sums ? link_param(r, 2) + link_param(r, 3) : uint32_t(c.boots));
        link_set_u32(r, link_field::data + 4, sums ? uint32_t(c.requests) : c.code_bytes);
        link_set_result(r, link_result_done);
        note(c, "diag value " + std::to_string(link_param(r, 1)));
        return int(link_field::data + 8);
    }
    if (code == link_code_multicore_config) {
        // The firmware keeps the core set-up; the one core needs nothing.
        link_set_result(r, link_result_done);
        return 16;
    }
    return target(context, r, length);
}

}  // namespace ksx
