// The probe controller's bring-up against a fake boot loader: the cable
// identification with its RAM test and hand-shake, the firmware boot from an
// image file (download in pieces, verification, start, self-test), the
// failures that leave the host answering, and start-up's identification of
// the cable from its configuration memory.
#include <cstdio>
#include <cstring>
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
namespace {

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
std::vector<uint8_t> image_file(const std::vector<boot_record>& test, const std::vector<boot_record>& code) {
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
    put_u32le(f.data() + firmware_at::boot_test, section(test));
    uint32_t total = 0;
    for (const boot_record& b : code) total += uint32_t(b.bytes.size()) + 12;
    put_u32le(f.data() + firmware_at::code, section(code));
    put_u32le(f.data() + firmware_at::code_size, total);
    return f;
}

boot_record record(uint32_t address, size_t n, uint8_t seed) {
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

    void SetUp() override {
        debug_test::SetUp();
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

TEST_F(controller_boot_test, CableIdentificationTestsTheRamShakesHandsAndReadsTheCable) {
    uint8_t id[4] = {};
    // One read-back comes back changed: the second pass passes.
    loader.corrupt_reads = 1;
    ASSERT_EQ(raised([&] { cable_identify(d, id, false); }), "");
    // The second byte is below 0x80: it moves to the first.
    const uint8_t expected[4] = {0x05, 0x00, 0x21, 0x42};
    EXPECT_EQ(std::memcmp(id, expected, 4), 0);
    const size_t program = builtin_boot_program().size();
    EXPECT_EQ(program, 9u);
    int writes = 0;
    for (const recorded_request& e : loader.seen)
        writes += e.code == link_code_controller_write && e.params[1] == loader_space_write && e.params[2] > 4;
    // The first pass stops at the block that read back changed; the second
    // writes every block (the four bytes of the reset vector not counted).
    EXPECT_EQ(writes, 1 + int(program) - 1);
    // Cable mode 3 first, then the newer generation's loader commands, then
    // the hand-shake's.
    EXPECT_EQ(loader.seen[0].code, link_code_loader_217);
    EXPECT_EQ(loader.seen[0].core_select, 3);
    EXPECT_EQ(loader.commands(), (std::vector<uint8_t>{192, 195, 192, 193, 197}));
    // The hand-shake word: busy, the cable mode, argument 0.
    EXPECT_EQ(loader.memory[loader_at::handshake + 1], 3);
    EXPECT_EQ(loader.memory[loader_at::handshake + 2], 0);
    // A second byte from 0x80 up stays.
    loader.identification[1] = 0x90;
    ASSERT_EQ(raised([&] { cable_identify(d, id, false); }), "");
    EXPECT_EQ(id[0], 0x00);
    EXPECT_EQ(id[1], 0x90);
}

TEST_F(controller_boot_test, CableIdentificationFailures) {
    struct row {
        const char* what;
        int corrupt;
        bool never_ready;
        uint8_t status;
        const char* key;
    };
    const row rows[] = {
        {"every pass differs", 1000, false, 0, "#suco_ramerr"},
        {"the loader stays busy", 0, true, 0, "#suco_timeout1"},
        {"the loader reports an error", 0, false, 0x3C, "#emu_errsuco1"},
    };
    for (const row& r : rows) {
        backend_select(d, bf_controller | bf_controller_new);
        loader.corrupt_reads = r.corrupt;
        loader.never_ready = r.never_ready;
        loader.loader_status = r.status;
        uint8_t id[4];
        EXPECT_EQ(raised([&] { cable_identify(d, id, false); }), r.key) << r.what;
        EXPECT_TRUE(local_answerer_installed()) << r.what;
    }
    // The loader's status in the message.
    ASSERT_FALSE(area_lines().empty());
    EXPECT_NE(area_lines().back().find("3C"), std::string::npos) << area_lines().back();
}

TEST_F(controller_boot_test, BootDownloadsVerifiesStartsAndWaitsForTheSelfTest) {
    d.ring.max_transfer_length = link_transfer_small;
    d.controller.cable_kind = 1;
    const std::vector<boot_record> test = {record(0x100000, 64, 1), record(0x100040, 32, 9)};
    const std::vector<boot_record> code = {record(0x200000, 1000, 5), record(0x300000, 10000, 7)};
    write_image("fcc8xx.fw", image_file(test, code));
    loader.selftest_busy = 2;
    const size_t lines = area_lines().size();
    ASSERT_EQ(raised([&] { controller_boot(d, 0); }), "");
    EXPECT_EQ(d.controller.image_name, "fcc8xx.fw");
    EXPECT_EQ(std::string(d.controller.firmware_date, 8), "06-04-15");
    // The short record whole with its own check value; the long one in
    // pieces of 4,084, 4,084 and 1,832 bytes with their sums.
    std::vector<std::pair<uint32_t, uint32_t>> blocks;
    for (const recorded_request& e : loader.seen)
        if (e.code == link_code_status && e.params[2] > 0) {  // not the status poll
            blocks.emplace_back(e.params[0], e.params[2]);
            EXPECT_EQ(e.params[1], byte_sum(e.data.data(), e.data.size()));
        }
    EXPECT_EQ(blocks, (std::vector<std::pair<uint32_t, uint32_t>>{
                          {0x200000, 1000}, {0x300000, 4084}, {0x300000 + 4084, 4084}, {0x300000 + 8168, 1832}}));
    // Only the record the link takes whole is verified.
    EXPECT_EQ(loader.count(link_code_boot_verify), 1);
    EXPECT_EQ(loader.count(link_code_boot_start), 1);
    EXPECT_EQ(loader.memory[loader_at::core_marker], loader_busy);
    EXPECT_EQ(loader.count(link_code_loader_216), 3);
    EXPECT_GE(loader.count(link_code_ring_restart), 2);
    EXPECT_EQ(d.target.system_state, system_down);
    EXPECT_TRUE(d.startup_complete);
    EXPECT_FALSE(local_answerer_installed());
    (void)lines;
}

TEST_F(controller_boot_test, BootFailures) {
    d.controller.cable_kind = 1;
    const std::vector<boot_record> code = {record(0x200000, 100, 5)};
    struct row {
        const char* what;
        bool image;
        uint8_t code_result;
        uint8_t selftest;
        const char* key;
        bool local;
    };
    const row rows[] = {
        {"no image file", false, 1, 0, "", true},
        {"a block refused", true, 150, 0, "#suco_codeverify", true},
        {"the self-test fails", true, 1, 7, "#emu_errsuco", true},
    };
    for (const row& r : rows) {
        backend_select(d, bf_controller | bf_controller_new);
        std::remove((dir.path + "/fcc8xx.fw").c_str());
        if (r.image) write_image("fcc8xx.fw", image_file({record(0x100000, 16, 1)}, code));
        loader.code_result = r.code_result;
        loader.selftest_busy = 0;
        loader.selftest_status = r.selftest;
        const std::string key = raised([&] { controller_boot(d, 0); });
        if (*r.key) EXPECT_EQ(key, r.key) << r.what;
        else EXPECT_FALSE(key.empty()) << r.what;
        EXPECT_EQ(local_answerer_installed(), r.local) << r.what;
    }
    // A record longer than a request can carry: the file is corrupt.
    backend_select(d, bf_controller | bf_controller_new);
    loader.code_result = link_result_done;
    write_image("fcc8xx.fw", image_file({record(0x100000, 16, 1)}, {record(0x200000, 15361, 5)}));
    raised([&] { controller_boot(d, 0); });
    ASSERT_FALSE(area_lines().empty());
    EXPECT_EQ(area_lines().back(), "fcc file corrupted");
}

TEST_F(controller_boot_test, TheSelfTestTimesOutWithACoreDump) {
    d.controller.firmware_loaded = true;  // DEB loaded it: straight to the self-test
    loader.selftest_busy = 1 << 30;
    d.services.sleep_ms = [](int) { debug_clock::now += 1000; };
    EXPECT_EQ(raised([&] { controller_boot(d, 0); }), "#suco_timeout");
    EXPECT_EQ(d.scan.last_dump_reason, dump_selftest_timeout);
    EXPECT_EQ(loader.count(link_code_boot_verify), 0);  // nothing downloaded
    EXPECT_TRUE(local_answerer_installed());
}

TEST_F(controller_boot_test, StartUpIdentifiesTheCableAndBootsItsFirmware) {
    loader.cable_image[0] = uint8_t(-9);  // a 55xx cable with Nexus trace
    loader.cable_image[1] = 2;
    write_image("fcc55xx.fw", image_file({record(0x100000, 16, 1)}, {record(0x200000, 64, 5)}));
    loader.selftest_busy = 0;
    ASSERT_EQ(raised([&] { debugger_start(d, 0); }), "");
    EXPECT_EQ(d.controller.cable_kind, -9);
    EXPECT_EQ(d.system.cable_type, -9);
    EXPECT_EQ(d.system.cable_version, 2);
    EXPECT_EQ(d.controller.image_name, "fcc55xx.fw");
    EXPECT_EQ(loader.count(link_code_controller_query), 1);
    EXPECT_EQ(loader.count(link_code_boot_start), 1);
    // The first start takes the cable's CPU.
    EXPECT_EQ(cpu_get_display_name(d), "MPC55XX");
    EXPECT_EQ(d.target.system_state, system_down);
}

TEST_F(controller_boot_test, AnUnansweredQueryMakesThePlainControllerProbe) {
    loader.query_answer = -1;
    loader.cable_image[0] = 1;
    ASSERT_TRUE(cable_config_identify(d));
    EXPECT_EQ(d.backend.flags, uint32_t(bf_controller));
    EXPECT_EQ(d.controller.cable_kind, 1);
    // A cable that cannot be read keeps the kind it had.
    loader.cable_result = 150;
    EXPECT_FALSE(cable_config_identify(d));
    EXPECT_EQ(d.controller.cable_kind, 1);
}

}  // namespace
}  // namespace ksx::test
