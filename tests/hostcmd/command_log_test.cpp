// The command log: what it writes for typed lines, script lines and flow
// commands, its suspend depth and state texts, the refusal of a second log,
// the backup of an old file, encrypted scripts, and a logged session run
// again as a script.
#include <cstring>
#include <filesystem>

#include "base/bytes.h"
#include "script/script_io.h"
#include "session_fixture.h"

namespace ksx::test {
namespace {

struct command_log_test : session_test {
    // The log's lines behind its header line and the empty line.
    std::vector<std::string> logged(const std::string& name) const {
        std::vector<std::string> l = file_lines(name);
        return l.size() >= 2 ? std::vector<std::string>(l.begin() + 2, l.end()) : l;
    }
};

const char* const counting_script =
    "&n=2\n"
    "WHILE &n>0\n"
    "(\n"
    "  PRINT \"n=\" &n\n"
    "  &n=&n-1\n"
    ")\n"
    "IF 1==1\n"
    "  PRINT \"yes\"\n"
    "GOSUB sub\n"
    "ENDDO\n"
    "sub:\n"
    "  PRINT \"sub\"\n"
    "  RETURN\n";

TEST_F(command_log_test, FlowCommandsAreCommentsAndTheLogRunsAgainAsAScript) {
    write("count.cmm", counting_script);
    ASSERT_EQ(key_of("LOG.OPEN session"), "");
    EXPECT_EQ(last(), "log to " + dir / "session.log");
    area_reset();
    type("PRINT \"typed\"");
    type("IF 1==1");
    type("DO count");
    drive();
    type("LOG.CLOSE");
    EXPECT_EQ(last(), "log closed.");
    const std::vector<std::string> first_run(area0_lines().begin(), area0_lines().end() - 1);
    // (The typed IF shows its value only when typed.)
    EXPECT_EQ(first_run, lines({"typed", "TRUE", "n=0x2", "n=0x1", "yes", "sub"}));
    const std::vector<std::string> l = file_lines("session.log");
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l[0].rfind("// ", 0), 0u);
    EXPECT_EQ(l[1], "");
    EXPECT_EQ(logged("session.log"), lines({
                                         " B::PRINT \"typed\"",
                                         "// B::IF 1==1",
                                         "// B::DO count",
                                         " B::&n=2",
                                         "// B::WHILE 0x2>0",
                                         " B::PRINT \"n=\" 0x2",
                                         " B::&n=0x2-1",
                                         "// B::WHILE 0x1>0",
                                         " B::PRINT \"n=\" 0x1",
                                         " B::&n=0x1-1",
                                         "// B::WHILE 0x0>0",
                                         "// B::IF 1==1",
                                         " B::PRINT \"yes\"",
                                         "// B::GOSUB sub",
                                         " B::PRINT \"sub\"",
                                         "// B::RETURN",
                                         "// B::ENDDO",
                                     }));
    // Run as a script, the log prints what the session printed.
    EXPECT_EQ(run_file("session.log"), lines({"typed", "n=0x2", "n=0x1", "yes", "sub"}));
}

TEST_F(command_log_test, SuspendLevelsCountAndTheStateShowsThem) {
    ASSERT_EQ(key_of("LOG.OPEN s"), "");
    type("LOG.OFF");
    EXPECT_EQ(last(), "log to " + dir / "s.log" + " OFF");
    type("LOG.OFF");
    EXPECT_EQ(last(), "log to " + dir / "s.log" + " OFF OFF");
    type("PRINT \"off\"");
    type("LOG.ON");
    EXPECT_EQ(last(), "log to " + dir / "s.log" + " OFF");
    type("PRINT \"still off\"");
    EXPECT_EQ(command_log().depth, 1);
    type("LOG.ON");
    type("LOG.ON");
    EXPECT_EQ(command_log().depth, 0);
    type("PRINT \"on\"");
    type("LOG.CLOSE");
    // LOG.ON is logged as a comment once logging runs again; LOG.OFF never.
    EXPECT_EQ(logged("s.log"), lines({"// B::LOG.ON", "// B::LOG.ON", " B::PRINT \"on\""}));
    // Without a log, ON and OFF change nothing.
    type("LOG.OFF");
    EXPECT_EQ(command_log().depth, 1);
    EXPECT_EQ(last(), "log closed.");
}

// The log is written beside its file (which it replaces at LOG.CLOSE or at
// the end of the run): the new file's name in the folder.
std::string log_in_progress(const scratch_dir& dir, const std::string& name) {
    for (const auto& e : std::filesystem::directory_iterator(dir.path))
        if (e.path().filename().string().rfind(".~" + name + ".", 0) == 0) return e.path().filename().string();
    return {};
}

TEST_F(command_log_test, EveryLoggedLineIsOnDiskBeforeTheNextCommand) {
    ASSERT_EQ(key_of("LOG.OPEN through"), "");
    type("PRINT \"one\"");
    // Still open: a kill now would lose nothing logged.
    const std::string open_log = log_in_progress(dir, "through.log");
    ASSERT_FALSE(open_log.empty());
    EXPECT_EQ(logged(open_log), lines({" B::PRINT \"one\""}));
    type("PRINT \"two\"");
    EXPECT_EQ(logged(open_log), lines({" B::PRINT \"one\"", " B::PRINT \"two\""}));
    type("LOG.CLOSE");
    EXPECT_EQ(logged("through.log"), lines({" B::PRINT \"one\"", " B::PRINT \"two\""}));
    EXPECT_EQ(log_in_progress(dir, "through.log"), "");
}

TEST_F(command_log_test, ASecondLogIsRefusedAndAnOldFileIsKeptAsBackup) {
    dir.write("old.log", "previous session\n");
    ASSERT_EQ(key_of("LOG.OPEN old"), "");
    // The old file stays as it is until the new log replaces it.
    EXPECT_EQ(dir.read("old.log"), "previous session\n");
    EXPECT_EQ(key_of("LOG.OPEN other"), "#com_logdef");
    type("LOG.CLOSE");
    EXPECT_EQ(dir.read("old.bak"), "previous session\n");
    // The LOG.OPEN line itself is not logged; the refused one is not either.
    EXPECT_TRUE(logged("old.log").empty());
    // Without backups the old file is just replaced.
    file_replace().backup = false;
    dir.write("nobak.log", "x\n");
    ASSERT_EQ(key_of("LOG.OPEN nobak"), "");
    type("LOG.CLOSE");
    EXPECT_EQ(dir.read("nobak.bak"), "");
}

// A stand-in cipher: every byte XOR 0x5A.
struct xor_cipher {
    static void mask(char*, size_t) {}
    static void* open(const char*, size_t) {
        static int token;
        return &token;
    }
    static void decrypt(void*, uint8_t b[8]) {
        for (int i = 0; i < 8; ++i) b[i] ^= 0x5A;
    }
    static constexpr script_cipher ops{mask, open, decrypt};
};

TEST_F(command_log_test, LinesOfEncryptedScriptsNeverReachTheLog) {
    ASSERT_EQ(key_of("LOG.OPEN enc"), "");
    cmd_execute_on_cmdline_device("PRINT \"from an encrypted line\"", 1);
    type("PRINT \"plain\"");
    // Starting an encrypted script names it in the log and closes the log.
    std::string plain = "PRINT \"secret\"\n";
    std::string c(64, '\0');
    std::memcpy(c.data(), script_crypt_magic, std::strlen(script_crypt_magic));
    put_u32le(reinterpret_cast<uint8_t*>(c.data()) + 32, uint32_t(plain.size()));
    plain.resize((plain.size() + 7) / 8 * 8, '\0');
    for (char& ch : plain) ch = char(ch ^ 0x5A);
    write("sec.cmm", c + plain);
    script_state().cipher = xor_cipher::ops;
    type("DODECRYPT \"key\" sec");
    drive();
    script_state().cipher = script_cipher_absent;
    EXPECT_EQ(command_log().file, nullptr);
    const std::vector<std::string> l = logged("enc.log");
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0], " B::PRINT \"plain\"");
    // The comment names the file, never the key.
    EXPECT_EQ(l[1].rfind("// encrypted script ", 0), 0u) << l[1];
    EXPECT_NE(l[1].find("sec"), std::string::npos) << l[1];
    EXPECT_EQ(l[1].find("key"), std::string::npos) << l[1];
}

TEST_F(command_log_test, OnlyTheFirstRunOfAWaitingLineIsACommand) {
    host().sleep_ms = [](int ms) { fake_clock::now += uint32_t(ms); };
    ASSERT_EQ(key_of("LOG.OPEN w"), "");
    run("w.cmm", "WAIT 0.25s\n");
    type("LOG.CLOSE");
    const std::vector<std::string> l = logged("w.log");
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(l[0], "// B::DO w.cmm");
    EXPECT_EQ(l[1], " B::WAIT 0.25s");
    for (size_t i = 2; i < l.size(); ++i) EXPECT_EQ(l[i], "// B::WAIT 0.25s") << i;
}

}  // namespace
}  // namespace ksx::test
