/*
 * Sends numbered operations to the host driver through driver_call and checks the answers it
 * leaves in one shared reply area, where the payload follows a two-byte length word. The fixture
 * rebuilds the process-wide host, configuration and driver table around each test, so settings
 * changed by one test do not reach the next. Since the reply area is shared, a test reads an
 * answer before it makes another call. The last test needs no driver call: it adds candidate
 * directories one by one and watches which default wins.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <unistd.h>

#include "base/bytes.h"
#include "core/config.h"
#include "core/driver.h"
#include "core/host.h"
#include "core/recovery.h"
#include "platform/posix_host.h"
#include "support/scratch_dir.h"

namespace ksx {
namespace {

struct host_services_test : ::testing::Test {
    test::scratch_dir tmp;
    void SetUp() override {
        host_reset();
        posix_host_install();
        config_reset();
        driver_table_reset();
        driver_install(drv_host, host_services_driver);
        // A fatal failure here leaves SetUp at once; with an empty path the next line would make
        // the root directory the place for temporary files.
        ASSERT_FALSE(tmp.path.empty());
        // The slash is needed because file names are appended to temp_dir directly.
        config().temp_dir = tmp.path + "/";
        driver_call(drv_host, drv_op_start, nullptr, 0);
    }
    void TearDown() override {
        // The close must go out before the resets below take away the driver table and the
        // configuration.
        driver_call(drv_host, drv_op_close, "\0", 1);
        config_reset();
        driver_table_reset();
        host_reset();
    }
    std::string reply_text(size_t offset = 0) {
        const char* d = reinterpret_cast<const char*>(driver_reply_area() + 2 + offset);
        // The length bounds the scan when the text has no terminating zero. The offset must not
        // exceed the reply length, or the unsigned subtraction wraps.
        return std::string(d, strnlen(d, driver_reply_length() - offset));
    }
};

TEST_F(host_services_test, InformationNamesTheLinuxHost) {
    ASSERT_EQ(driver_call(drv_host, drv_op_info, "\1", 1), 88);
    const uint8_t* r = driver_reply_area();
    EXPECT_EQ(r[3], 21);  // the version, reply byte 3 counting the length word
    EXPECT_STREQ(reinterpret_cast<const char*>(r + 5), "Linux");
    EXPECT_EQ(r[66], 2);
    EXPECT_EQ(r[67], 0);
    // The description text names each started driver's type character.
    EXPECT_STREQ(reinterpret_cast<const char*>(r + 68), "UNIX----------------");
    // Driver i shows at character 4 + i of the text: slot 3 gives the '!' at 7, slots 9 and 10
    // give "53" at 13 and 14, and 0xFF in slot 11 leaves a dash.
    drivers().started = 12;
    drivers().info_type[3] = '!';
    drivers().info_type[9] = '5';
    drivers().info_type[10] = '3';
    drivers().info_type[11] = 0xFF;
    driver_call(drv_host, drv_op_info, "\1", 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(driver_reply_area() + 68), "UNIX---!-----53-----");
}

TEST_F(host_services_test, ArgumentsBehindTheScriptName) {
    config().args = {"start.cmm", "one", "two words"};
    // The script name is not counted. The payload is a 16-bit count and then zero-terminated
    // strings: "one" takes bytes 2 to 5, so "two words" starts at 6 and ends the reply at 16.
    const uint16_t n = driver_call(drv_host, 10, nullptr, 0);
    const uint8_t* d = driver_reply_area() + 2;
    EXPECT_EQ(get_u16le(d), 2);
    EXPECT_STREQ(reinterpret_cast<const char*>(d + 2), "one");
    EXPECT_STREQ(reinterpret_cast<const char*>(d + 6), "two words");
    EXPECT_EQ(n, 2 + 4 + 10);
}

TEST_F(host_services_test, EnvironmentAndTime) {
    setenv("KSX_TEST_VALUE", "abc", 1);
    const char name[] = "KSX_TEST_VALUE";
    driver_call(drv_host, 11, name, sizeof name);
    EXPECT_EQ(reply_text(), "abc");
    const char unset[] = "KSX_TEST_UNSET_VALUE";
    EXPECT_EQ(driver_call(drv_host, 11, unset, sizeof unset), 0);

    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(driver_call(drv_host, 6, nullptr, 0), 49);
    const uint8_t* d = driver_reply_area() + 2;
    const std::time_t t = std::time_t(get_u32le(d));
    EXPECT_LE(before, t);
    // The year is worked out from the driver's own time stamp, so a new year between two clock
    // readings cannot fail the test.
    std::tm lt{};
    localtime_r(&t, &lt);
    EXPECT_EQ(get_u16le(d + 4 + 2 * 5), lt.tm_year + 1900);
    EXPECT_EQ(reply_text(22).size(), 24u);  // "Sun Dec 13 08:00:12 2026"
}

TEST_F(host_services_test, HostCommandOutputIsReadInPieces) {
    const char cmd[] = "\2printf 'hello from the shell'; exit 3";
    // Byte 2 in front runs the command. The 8-byte answer carries the exit code as 32 bits at
    // payload offset 4, while the output waits for later calls.
    ASSERT_EQ(driver_call(drv_host, 5, cmd, sizeof cmd), 8);
    EXPECT_EQ(driver_reply_area()[2], 1);
    EXPECT_EQ(get_u32le(driver_reply_area() + 2 + 4), 3u);
    const uint8_t zero = 0;
    // A single zero byte asks for the next piece: one leading byte, then up to 20 characters here.
    const uint16_t n = driver_call(drv_host, 5, &zero, 1);
    ASSERT_EQ(n, 1 + 20);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(driver_reply_area() + 3), 20), "hello from the shell");
    EXPECT_EQ(driver_call(drv_host, 5, &zero, 1), 1);  // end of the output
    EXPECT_EQ(driver_call(drv_host, 5, &zero, 1), 0);  // file closed and deleted
    EXPECT_FALSE(std::filesystem::exists(config().temp_dir + config().instance_id + "90000"));
}

TEST_F(host_services_test, ConfigurationLines) {
    const char id[] = "ID=board7";
    EXPECT_EQ(driver_call(drv_host, drv_op_config, id, sizeof id), 0);
    EXPECT_EQ(config().instance_id, "board7");
    // Identifiers that would put temporary files elsewhere, or too long.
    for (const std::string& bad : {std::string("ID=/x"), std::string("ID=.."), "ID=" + std::string(40, 'i')}) {
        // A refused line answers with text, an accepted one with length 0, and the identifier set
        // before stays in force.
        EXPECT_GT(driver_call(drv_host, drv_op_config, bad.c_str(), bad.size() + 1), 0) << bad;
        EXPECT_EQ(reply_text(), "syntax error") << bad;
        EXPECT_EQ(config().instance_id, "board7") << bad;
    }
    std::string longdir = "TMP=/" + std::string(210, 'x');
    // The reply is 32 bytes long although the message is shorter; reply_text stops at its
    // terminating zero.
    EXPECT_EQ(driver_call(drv_host, drv_op_config, longdir.c_str(), longdir.size() + 1), 32);
    EXPECT_EQ(reply_text(), "syntax error");
    const char self[] = "NOSELFTEST";
    driver_call(drv_host, drv_op_config, self, sizeof self);
    ASSERT_EQ(driver_call(drv_host, 255, nullptr, 0), 1);
    EXPECT_EQ(driver_reply_area()[2], 1);
}

TEST_F(host_services_test, ExitClosesTheDriversWithTheCode) {
    uint8_t code[4];
    put_u32le(code, 5);
    // One started driver is claimed so that the drop to 0 after the exit can be seen.
    drivers().started = 1;
    try {
        // The exit arrives as a process_exit exception, which lets the test process live on; FAIL
        // is reached only if nothing was thrown.
        driver_call(drv_host, 4, code, 4);
        FAIL();
    } catch (const process_exit& e) {
        EXPECT_EQ(e.code, 5);
    }
    EXPECT_EQ(drivers().started, 0);
}

}  // namespace
// The system directory defaults to a share/ beside the program, then to the
// build tree's share/ one level up, else to the installed place.
TEST_F(host_services_test, DefaultSystemDirectory) {
    namespace fs = std::filesystem;
    const fs::path tree = fs::path(tmp.path) / "tree";
    const fs::path prog = tree / "src";
    fs::create_directories(prog);
    const std::string pd = prog.string() + "/";
    // With no candidate present, the installed place is returned even though it does not exist.
    EXPECT_EQ(posix_default_system_dir(pd), pd + "../share/kestrel/");
    fs::create_directories(tree / "share");
    { std::FILE* f = std::fopen((tree / "share" / "messages.tsv").c_str(), "w"); std::fclose(f); }
    EXPECT_EQ(posix_default_system_dir(pd), pd + "../share/");
    // The build tree's share/ stays in place, so this step proves that the one beside the program
    // is preferred.
    fs::create_directories(prog / "share");
    { std::FILE* f = std::fopen((prog / "share" / "messages.tsv").c_str(), "w"); std::fclose(f); }
    EXPECT_EQ(posix_default_system_dir(pd), pd + "share/");
}

}  // namespace ksx
