// The probe controller's bring-up against a fake boot loader: the cable
// identification with its RAM test and hand-shake, the firmware boot from an
// image file (download in pieces, verification, start, self-test), the
// failures that leave the host answering, start-up's identification of
// the cable from its configuration memory, and the core dump.
#include "debug/controller_boot_fixture.h"
#include "debug/controller_dump.h"

namespace ksx::test {
namespace {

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

std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(controller_boot_test, TheCoreDumpSavesTheControllerTheRingAndTheControllersOwnDump) {
    loader.offers_dump = true;
    loader.dump_blocks = 3;
    loader.memory[0x10] = 0xAB;
    d.controller.image_name = "fccppc.fw";
    d.ring.index = 2;
    link_set_request_code(d.ring.slots[1].record, link_code_read_memory);
    controller_core_dump(d, dump_command);
    const std::vector<uint8_t> f = file_bytes(dir.path + "/" + core_dump_file_name);
    ASSERT_EQ(f.size(), core_dump_header_size + 32 * 4096 + core_dump_ring_size + 3 * 4096);
    EXPECT_EQ(std::memcmp(f.data(), "fcc coredump", 13), 0);
    EXPECT_EQ(f[core_dump_at::reason], dump_command);
    EXPECT_STREQ(reinterpret_cast<const char*>(f.data() + core_dump_at::image), "fccppc.fw");
    EXPECT_EQ(f[core_dump_at::ring_index], 2);
    // The controller's memory from 0, then the ring as it stood.
    EXPECT_EQ(f[core_dump_header_size + 0x10], 0xAB);
    const size_t ring_at = core_dump_header_size + 32 * 4096;
    EXPECT_EQ(f[ring_at + link_request_size + link_field::request_code], link_code_read_memory);
    // The controller was asked for its dump, took the host's "core" and gave
    // three blocks.
    EXPECT_EQ(loader.count(link_code_loader_215), 1);
    EXPECT_EQ(loader.count(link_code_state_poll), 4);
    EXPECT_EQ(f.back(), 0xC5);
    // The link is dead: the host answers, every slot answered 255.
    EXPECT_TRUE(local_answerer_installed());
    EXPECT_EQ(link_result(d.ring.slots[1].record), link_result_not_served);
    EXPECT_FALSE(d.scan.dump_in_progress);
}

TEST_F(controller_boot_test, ACoreDumpThatCannotCreateItsFileLeavesNoneAndTheHostAnswers) {
    loader.offers_dump = true;
    loader.dump_blocks = 3;
    // Something that is not a regular file holds the name.
    std::filesystem::create_directory(dir.path + "/" + core_dump_file_name);
    controller_core_dump(d, dump_request_timeout);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path + "/" + core_dump_file_name));
    EXPECT_FALSE(d.scan.dump_written);
    EXPECT_EQ(loader.count(link_code_state_poll), 0);
    EXPECT_TRUE(local_answerer_installed());
}

}  // namespace
}  // namespace ksx::test
