// A fake boot loader and firmware behind the controller request, firmware
// image files made from records, and the fixture of a debugger whose probe
// controller boots from them: the controller boot's tests and its fuzz
// target share them.
#pragma once
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/config.h"
#include "core/driver.h"
#include "core/recovery.h"
#include "debug/controller_boot.h"
#include "debug/debugger_start.h"
#include "debug_fixture.h"
#include "files/file_layer.h"
#include "platform/posix_files.h"
#include "support/scratch_dir.h"

namespace ksx::test {


// A boot loader and firmware as the host sees them over the controller
// request.
struct fake_loader {
    std::map<uint32_t, uint8_t> memory;  // spaces 35 and 51 are one memory
    uint8_t identification[4] = {0x00, 0x05, 0x21, 0x42};
    uint8_t loader_status = 0;           // what the hand-shake ends with
    int busy_reads = 2;                  // reads of the status that still see it busy
    bool never_ready = false;
    int corrupt_reads = 0;               // read-backs that come back changed
    int selftest_busy = 1;               // self-test polls that still run
    uint8_t selftest_status = 0;
    uint8_t code_result = link_result_done;
    int query_answer = 3;                // request 81's first byte (-1: no controller answer)
    std::vector<uint8_t> cable_image = std::vector<uint8_t>(256, 0);
    uint8_t cable_result = link_result_done;
    std::vector<recorded_request> seen;
    int waiting = 0;
    // A dump of its own: request 215 offers it ("CORE" at 0x4014), the
    // host's "core" is taken (the marker cleared), and request 3 gives
    // this many 4 KB blocks, then refuses.
    bool offers_dump = false;
    int dump_blocks = 0;

    std::vector<uint8_t> commands() const {
        std::vector<uint8_t> out;
        for (const recorded_request& e : seen)
            if (e.code == link_code_controller_write && e.params[2] == 0) out.push_back(uint8_t(e.params[1]));
        return out;
    }
    int count(uint8_t code) const {
        int n = 0;
        for (const recorded_request& e : seen) n += e.code == code;
        return n;
    }

    static int handle(void* self, link_request& r, request_length_word length, uint32_t) {
        auto& f = *static_cast<fake_loader*>(self);
        f.seen.push_back(record_of(r, length));
        const uint32_t address = link_param(r, 1), space = link_param(r, 2), n = link_param(r, 3);
        uint8_t* data = link_data(r);
        uint8_t result = link_result_done;
        switch (link_request_code(r)) {
            case link_code_controller_write:
                if (n == 0 && space == loader_cmd_197) {
                    f.memory[loader_at::handshake] = loader_busy;
                    for (int i = 0; i < 4; ++i) f.memory[loader_at::identification + uint32_t(i)] = f.identification[i];
                    f.waiting = f.busy_reads;
                }
                for (uint32_t i = 0; i < n; ++i) f.memory[address + i] = data[i];
                if (address == loader_at::core_marker && n == 4 && std::memcmp(data, "core", 4) == 0)
                    for (uint32_t i = 0; i < 4; ++i) f.memory[address + i] = 0;
                break;
            case link_code_loader_215:
                if (f.offers_dump)
                    for (uint32_t i = 0; i < 4; ++i) f.memory[loader_at::core_marker + i] = uint8_t("CORE"[i]);
                break;
            case link_code_state_poll:
                if (f.dump_blocks > 0) {
                    --f.dump_blocks;
                    std::memset(data, 0xC5, n);
                } else {
                    result = 0x12;
                }
                break;
            case link_code_controller_read:
                for (uint32_t i = 0; i < n; ++i) data[i] = f.memory[address + i];
                if (address <= loader_at::handshake && address + n > loader_at::handshake) {
                    uint8_t& status = data[loader_at::handshake - address];
                    if (f.never_ready || f.waiting > 0) {
                        status = loader_busy;
                        if (f.waiting > 0) --f.waiting;
                    } else if (status == loader_busy) {
                        status = f.loader_status;
                    }
                }
                if (n > 4 && f.corrupt_reads > 0) {
                    --f.corrupt_reads;
                    data[0] ^= 0x01;
                }
                break;
            case link_code_status:        // a firmware block
            case link_code_boot_verify:
                result = f.code_result;
                break;
            case link_code_loader_216:
                if (f.selftest_busy > 0) {
                    --f.selftest_busy;
                    data[0] = loader_busy;
                    data[1] = 40;
                    std::strcpy(reinterpret_cast<char*>(data + 2), "memory test");
                } else {
                    data[0] = f.selftest_status;
                }
                break;
            case link_code_controller_query:
                data[0] = uint8_t(f.query_answer);
                data[1] = f.query_answer >= 0 ? 1 : 0;
                break;
            case link_code_cable_config_read:
                std::memcpy(data, f.cable_image.data(), 256);
                result = f.cable_result;
                break;
            default: break;
        }
        link_set_result(r, result);
        return int(request_reply_limit(length));
    }
    target_handler handler() { return {handle, this, nullptr, "fake loader"}; }
};

// A firmware image file: the header, a boot-test section and a code
// section.
inline std::vector<uint8_t> image_file(const std::vector<boot_record>& test, const std::vector<boot_record>& code) {
    std::vector<uint8_t> f(firmware_header_size, 0);
    std::memcpy(f.data() + firmware_at::date, "06-04-15 ", 9);
    auto section = [&](const std::vector<boot_record>& records) {
        const uint32_t at = uint32_t(f.size());
        for (const boot_record& b : records) {
            uint8_t head[12];
            put_u32le(head, b.address);
            put_u32le(head + 4, uint32_t(b.bytes.size()));
            put_u32le(head + 8, b.check);
            f.insert(f.end(), head, head + 12);
            f.insert(f.end(), b.bytes.begin(), b.bytes.end());
        }
        f.insert(f.end(), 12, 0);
        return at;
    };
    // Each section first, then its place in the header: adding a section
    // moves the vector's bytes.
    const uint32_t test_at = section(test);
    put_u32le(f.data() + firmware_at::boot_test, test_at);
    uint32_t total = 0;
    for (const boot_record& b : code) total += uint32_t(b.bytes.size()) + 12;
    const uint32_t code_at = section(code);
    put_u32le(f.data() + firmware_at::code, code_at);
    put_u32le(f.data() + firmware_at::code_size, total);
    return f;
}

inline boot_record record(uint32_t address, size_t n, uint8_t seed) {
    boot_record b;
    b.address = address;
    b.bytes.resize(n);
    for (size_t i = 0; i < n; ++i) b.bytes[i] = uint8_t(seed + i * 3);
    b.check = byte_sum(b.bytes.data(), n);
    return b;
}

struct controller_boot_test : debug_test {
    fake_loader loader;
    scratch_dir dir;
    std::filesystem::path was;  // the core dump is written in the current directory: the scratch one

    void SetUp() override {
        debug_test::SetUp();
        was = std::filesystem::current_path();
        std::filesystem::current_path(dir.path);
        driver_install(drv_file, host_file_driver);
        config().system_dir = dir.path + "/";
        config().temp_dir = dir.path + "/";
        file_layer_init();
        d.backend.controller_link = loader.handler();
        d.scan.controller = module_position_address(0);
        d.scan.controller_generation = 2;
        d.scan.controller_kind = 37;
        d.scan.cable_mode = 3;
        request_ring_allocate(d, link_ring_slots);
        backend_select(d, bf_controller | bf_controller_new);
    }
    void TearDown() override {
        file_layer_reset();
        std::filesystem::current_path(was);
        debug_test::TearDown();
    }
    void write_image(const char* name, const std::vector<uint8_t>& bytes) {
        std::ofstream out(dir.path + "/" + name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // Runs `f`; the key of the message it raised, "" when it returned.
    template <typename F>
    std::string raised(F f) {
        msg_state().last_key.clear();
        try {
            f();
        } catch (const command_abort&) {
            return msg_state().last_key;
        }
        return "";
    }
    bool local_answerer_installed() const { return d.backend.installed.fn == local_answerer; }
};

}  // namespace ksx::test
