// FLASHFILE: whole files through a target-resident routine (assembled from
// tests/flash/programs/file_routine.S, whose "device" is target RAM at
// 0x00200000) and the outside library's write buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "flash/flashfile.h"
#include "flash_fixture.h"
#include "platform/posix_library.h"
#include "support/scratch_dir.h"

namespace ksx::test {
namespace {

constexpr uint32_t device_base = 0x00200000;
constexpr uint32_t run_log = 0x00300000;

// Target writes as the memory layer logs them: (address, length).
std::vector<std::pair<uint32_t, uint32_t>> writes;
void log_access(debugger_state&, const address_value& a, uint32_t length, int, int kind) {
    if (kind == mak_write) writes.emplace_back(a.offset, length);
}

struct flashfile_test : flash_test {
    scratch_dir dir;
    std::string image;

    void SetUp() override {
        flash_test::SetUp();
        f.libraries = posix_library_services;
        writes.clear();
        if (std::system("command -v powerpc-linux-gnu-as >/dev/null && command -v powerpc-linux-gnu-objcopy "
                        ">/dev/null") != 0)
            GTEST_SKIP() << "powerpc-linux-gnu-as not installed";
        const std::string src = std::string(KESTREL_SOURCE_TREE) + "/tests/flash/programs/file_routine.S";
        const std::string obj = dir / "r.o";
        image = dir / "r.bin";
        ASSERT_EQ(std::system(("powerpc-linux-gnu-as -mregnames -o '" + obj + "' '" + src +
                               "' && powerpc-linux-gnu-objcopy -O binary '" + obj + "' '" + image + "'")
                                  .c_str()),
                  0);
        ASSERT_EQ(write(run_log, std::vector<uint8_t>(64, 0)), 1);
    }
    static std::string bytes(size_t n, uint32_t seed) {
        std::string s(n, '\0');
        for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + seed + i / 251) & 0xFF);
        return s;
    }
    static std::string as_string(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }
    static uint32_t be32(const std::vector<uint8_t>& v, size_t at) {
        return uint32_t(v[at]) << 24 | uint32_t(v[at + 1]) << 16 | uint32_t(v[at + 2]) << 8 | v[at + 3];
    }
    // The routine's runs: (device address, length) of each.
    std::vector<std::pair<uint32_t, uint32_t>> runs() {
        const std::vector<uint8_t> log = read(run_log, 64);
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (uint32_t i = 1; i <= be32(log, 0) && i < 8; ++i) out.emplace_back(be32(log, 8 * i - 4), be32(log, 8 * i));
        return out;
    }
};

TEST_F(flashfile_test, LoadSendsTheFileInBufferSizedPiecesAndPutsTheTargetBack) {
    // A data range of 4096 + 256 + 64 bytes leaves a 4096-byte buffer.
    ASSERT_EQ(run("FLASHFILE.TARGET 0x10000--0x10FFF 0x11000--0x1213F " + image), "");
    EXPECT_EQ(f.file_target.buffer_size, 4096);
    EXPECT_EQ(f.target.buffer_size, 0) << "FLASH.TARGET's configuration is another";
    const std::vector<uint8_t> before(0x1140, 0x5A);
    ASSERT_EQ(write(0x11000, before), 1);
    const std::string file = bytes(10000, 3);
    dir.write("in.bin", file);
    ASSERT_EQ(run("FLASHFILE.LOAD " + dir / "in.bin"), "");
    EXPECT_EQ(shown.back(), "FLASHFILE loaded.");
    EXPECT_EQ(runs(), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 4096}, {4096, 4096}, {8192, 1808}}));
    EXPECT_EQ(as_string(read(device_base, 10000)), file);
    EXPECT_EQ(read(0x11000, 0x1140), before) << "the work area is restored";

    // The file is read from its start to the device's start address; a range
    // end beyond the file's last byte is cut there, one inside it ends the
    // load early.
    ASSERT_EQ(write(run_log, std::vector<uint8_t>(64, 0)), 1);
    ASSERT_EQ(run("FLASHFILE.LOAD " + dir / "in.bin" + " 0x20000--0xFFFFFF"), "");
    EXPECT_EQ(runs(), (std::vector<std::pair<uint32_t, uint32_t>>{{0x20000, 4096}, {0x21000, 4096}, {0x22000, 1808}}));
    EXPECT_EQ(as_string(read(device_base + 0x20000, 10000)), file);
    ASSERT_EQ(write(run_log, std::vector<uint8_t>(64, 0)), 1);
    ASSERT_EQ(run("FLASHFILE.LOAD " + dir / "in.bin" + " 0x30000"), "") << "an address alone takes the whole file";
    EXPECT_EQ(runs().back(), (std::pair<uint32_t, uint32_t>{0x32000, 1808}));
    ASSERT_EQ(write(run_log, std::vector<uint8_t>(64, 0)), 1);
    ASSERT_EQ(run("FLASHFILE.LOAD " + dir / "in.bin" + " 0x100--0x13FF"), "");
    EXPECT_EQ(runs(), (std::vector<std::pair<uint32_t, uint32_t>>{{0x100, 4096}, {0x1100, 0x1300 - 4096}}));
}

TEST_F(flashfile_test, SaveReadsTheDeviceIntoANewFileKeepingABackup) {
    ASSERT_EQ(run("FLASHFILE.TARGET 0x10000--0x13FFF " + image), "");
    EXPECT_EQ(f.file_target.buffer_size, 15360) << "the largest buffer";
    const std::string content = bytes(20000, 9);
    ASSERT_EQ(write(device_base + 0x1000, std::vector<uint8_t>(content.begin(), content.end())), 1);
    dir.write("out.bin", "old");
    ASSERT_EQ(run("FLASHFILE.SAVE " + dir / "out.bin" + " 0x1000--0x5E1F"), "");
    EXPECT_EQ(shown.back(), "FLASHFILE saved.");
    EXPECT_EQ(dir.read("out.bin"), content);
    EXPECT_EQ(dir.read("out.bak"), "old");
    EXPECT_EQ(runs(), (std::vector<std::pair<uint32_t, uint32_t>>{{0x1000, 15360}, {0x1000 + 15360, 20000 - 15360}}));
    EXPECT_EQ(run("FLASHFILE.SAVE " + dir / "x.bin" + " 0x1000"), "##cbf_valtoosmall") << "SAVE needs a range";
}

TEST_F(flashfile_test, FailuresAreReportedAndEndTheTransfer) {
    // Without a configuration there is no routine to run.
    dir.write("in.bin", bytes(100, 1));
    EXPECT_EQ(run("FLASHFILE.LOAD " + dir / "in.bin"), "#flash_notset");
    // FLASH.RESet leaves FLASHFILE's configuration; FLASHFILE.RESet clears it.
    ASSERT_EQ(run("FLASHFILE.TARGET 0x10000--0x10FFF 0x11000--0x1213F " + image), "");
    ASSERT_EQ(run("FLASH.RESet"), "");
    EXPECT_TRUE(f.file_target.configured);
    // The routine answers 99 from device address 0x100000 on: a warning, no
    // "loaded" line, the target put back.
    const std::vector<uint8_t> before(0x1140, 0x33);
    ASSERT_EQ(write(0x11000, before), 1);
    dir.write("big.bin", bytes(9000, 2));
    run("FLASHFILE.LOAD " + dir / "big.bin" + " 0xFF000");
    EXPECT_EQ(msg_state().last_key, "#emu_errflprogerr");
    EXPECT_NE(shown.back(), "FLASHFILE loaded.");
    EXPECT_EQ(runs().size(), 2u) << "the second piece failed and ended the load";
    EXPECT_EQ(read(0x11000, 0x1140), before);
    EXPECT_EQ(run("FLASHFILE.LOAD " + dir / "missing.bin"), "#FILE_ERRNFD");
    ASSERT_EQ(run("FLASHFILE.RESet"), "");
    EXPECT_FALSE(f.file_target.configured);
    EXPECT_EQ(run("FLASHFILE.TARGET 0x10000 0x11000 8"), "##cbf_valtoosmall");
}

TEST_F(flashfile_test, LibraryWritesAreJoinedIntoContiguousTargetWrites) {
    d.memory.services.access_log = log_access;
    flash_access x{f, d};
    flashfile_library_link l;
    l.x = &x;
    l.buffer.assign(4096, 0);
    EXPECT_EQ(flashfile_library_write_word(l, 0x1000, 0x1122), 2);
    flashfile_library_write_word(l, 0x1002, 0x3344);
    flashfile_library_write_word(l, 0x1004, 0x5566);
    EXPECT_TRUE(writes.empty());
    flashfile_library_write_word(l, 0x2000, 0x7788);
    EXPECT_EQ(writes, (std::vector<std::pair<uint32_t, uint32_t>>{{0x1000, 6}}));
    EXPECT_EQ(read(0x1000, 6), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
    writes.clear();
    const uint16_t values[3] = {0xA1A2, 0xB1B2, 0xC1C2};
    flashfile_library_write_block(l, 0x3000, values, 3);
    flashfile_library_write_word(l, 0x3006, 0xD1D2);
    EXPECT_EQ(writes, (std::vector<std::pair<uint32_t, uint32_t>>{{0x2000, 2}}));
    // A read flushes first and sees what was written.
    EXPECT_EQ(flashfile_library_read_word(l, 0x3002), 0xB1B2);
    EXPECT_EQ(writes, (std::vector<std::pair<uint32_t, uint32_t>>{{0x2000, 2}, {0x3000, 8}}));
    // A block read larger than the buffer is served in pieces.
    std::vector<uint16_t> many(3000);
    EXPECT_EQ(flashfile_library_read_block(l, 0x3000, many.data(), 3000), 3000u);
    EXPECT_EQ(many[3], 0xD1D2);
}

TEST_F(flashfile_test, MsysdllRunsTheLibraryOverTargetMemory) {
    ASSERT_EQ(write(0x100, {0x12, 0x34}), 1);
    const std::string lib = std::string(KESTREL_TEST_MODELS) + "/dformat_msys.so";
    const size_t from = shown.size();
    ASSERT_EQ(run("FLASHFILE.MSYSDLL " + lib + " program all"), "");
    // The word read at 0x100 plus one at 0x102, 0x12345 cut to 16 bits at
    // 0x104, the block 1, 2, 3 at 0x200 (big-endian target).
    EXPECT_EQ(read(0x102, 4), (std::vector<uint8_t>{0x12, 0x35, 0x23, 0x45}));
    EXPECT_EQ(read(0x200, 6), (std::vector<uint8_t>{0, 1, 0, 2, 0, 3}));
    const std::vector<std::string> lines = shown_since(from);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "command DFORMAT program all");
    // A library that cannot be loaded is reported with the loader's text.
    run("FLASHFILE.MSYSDLL " + dir / "none.so" + " x");
    EXPECT_NE(msg_current_text().find("none.so"), std::string::npos) << msg_current_text();
}

}  // namespace
}  // namespace ksx::test
