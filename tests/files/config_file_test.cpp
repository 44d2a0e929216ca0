/*
 * Checks how a program start reads its configuration, from the search for the file and the
 * cleaning of its lines to the drivers and directories that result. The fixture gives each test a
 * scratch working directory, a cleared set of environment variables, a driver that records the
 * lines it gets and a hook that catches the error text. A configuration error leaves by a
 * process_exit exception, which read_config() and load() turn into a returned text. Drivers and
 * settings are global, so steps within one test build on those before them.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include "core/config.h"
#include "files/config_file.h"
#include "core/recovery.h"
#include "core/file_test_support.h"
#include "files/file_layer.h"
#include "files/host_files.h"
#include "platform/posix_host.h"

namespace ksx::test {
namespace {

// Sets environment variables for one test and puts the old values back.
struct env_guard {
    // An empty optional means the variable did not exist, which is not the same as existing with
    // an empty value.
    std::map<std::string, std::optional<std::string>> saved;
    void set(const char* name, const char* value) {
        // Only the first change of a name saves its value. Later ones would save a value set by
        // the test, and the destructor would then restore the wrong one.
        if (!saved.count(name)) {
            const char* old = std::getenv(name);
            // Copied into a string at once, because a later setenv may invalidate the pointer
            // getenv returned.
            saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        // A null value removes the variable.
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~env_guard() {
        for (const auto& [k, v] : saved) {
            if (v) setenv(k.c_str(), v->c_str(), 1);
            else unsetenv(k.c_str());
        }
    }
};

struct config_test : file_test {
    // Static because the driver function and the error hook carry no fixture pointer. They outlive
    // each test for the same reason, so SetUp() clears them.
    static inline std::vector<std::string> os_lines;
    static inline std::string box;
    env_guard env;
    std::string saved_cwd;
    // Answers each request with an empty reply and keeps the operands of configuration requests,
    // one entry per line. The operand size bounds the copy, so no terminator is needed.
    static void os_driver(const driver_request& req, driver_reply& reply, uint32_t&) {
        reply.set_length(0);
        if (req.op() == drv_op_config)
            os_lines.emplace_back(reinterpret_cast<const char*>(req.operands()), req.operand_size());
    }
    // Does nothing but reply; the tests compare its address with the driver table to see who got a
    // slot.
    static void fake_screen(const driver_request&, driver_reply& reply, uint32_t&) { reply.set_length(0); }
    void SetUp() override {
        file_test::SetUp();
        os_lines.clear();
        box.clear();
        host().config_error_box = [](const char* t) { box = t; };
        host().program_file_name = [] { return std::string("/opt/ksx/bin/kestrel"); };
        driver_install(drv_host, os_driver);
        driver_install(drv_file, host_file_driver);
        // Must be taken before the change of directory below, as TearDown() returns to it.
        saved_cwd = std::filesystem::current_path().string();
        std::filesystem::current_path(dir.path);
        // Variables of the developer's own shell would otherwise steer the search for files. Each
        // old value is saved by this first call, so setting KSXSYS again afterwards still restores
        // the original.
        for (const char* v : {"KSXSYS", "KSXTMP", "TEMP", "TMP", "KSXHELP", "KSXID", "KSXCONFIG"}) env.set(v, nullptr);
        env.set("KSXSYS", (dir.path + "/sys").c_str());
        std::filesystem::create_directory(dir / "sys");
        file_layer_init();
    }
    void TearDown() override {
        // The working directory belongs to the whole process; without this the next test would
        // start inside this one's scratch directory.
        std::filesystem::current_path(saved_cwd);
        file_test::TearDown();
    }
    // Reads a configuration text; returns the error text ("" when none).
    std::string read_config(const std::string& text) {
        // The error text is not cleared here. A test that tries several failing inputs clears it
        // between them, or an exit without a text would pass off the previous message as its own.
        dir.write("test.ksx", text);
        file_handle* h = file_open((dir / "test.ksx").c_str(), FILE_READ | FILE_TEXT);
        EXPECT_NE(h, file_none);
        try {
            config_read_file(h);
        } catch (const process_exit& e) {
            EXPECT_EQ(e.code, 2);
            // Keeps a silent exit apart from success, which is the empty string.
            return box.empty() ? "(no text)" : box;
        }
        file_close(h);
        return "";
    }
    // Like read_config(), but through the full start: config_load() reads the environment and
    // finds the file by itself.
    std::string load() {
        try {
            config_load();
        } catch (const process_exit& e) {
            EXPECT_EQ(e.code, 2);
            return box.empty() ? "(no text)" : box;
        }
        return "";
    }
};

// A line holding only a comment vanishes, while a line of blanks stays as an empty line, which
// matters because an empty line ends a section. Blanks at the end go, an unset variable or missing
// argument becomes nothing, and an unclosed ${ is left as written. The last line counts without a
// line end.
TEST_F(config_test, LinesLoseCommentsAndBlanksAndGetVariables) {
    env.set("KSX_TEST_VAR", "val");
    env.set("KSX_UNSET_VAR", nullptr);
    env.set("KSXSCREEN", nullptr);
    // These feed ${1} and ${2}; ${9} has no argument and gives nothing, and ${0} is the program's
    // file name from the host hook.
    config().args = {"arg1", "arg2"};
    config().var_defaults = {{"KSXSCREEN", "HEADLESS"}};
    dir.write("lines.ksx",
              "; a comment line\r\n"
              "OS= ; the rest is a comment\r\n"
              "   \t\r\n"
              "A=${KSX_TEST_VAR}x\n"
              "B=${1}|${2}|${9}|${0}\n"
              "C=${KSX_UNSET_VAR}end\t  \n"
              "SCREEN=${KSXSCREEN}\n"
              "D=${open\n"
              "last");
    file_handle* h = file_open((dir / "lines.ksx").c_str(), FILE_READ | FILE_TEXT);
    char buf[250];
    std::vector<std::string> lines;
    while (const char* l = config_read_line(buf, sizeof buf, h)) lines.push_back(l);
    file_close(h);
    const std::vector<std::string> expected = {
        "OS=", "", "A=valx", "B=arg1|arg2||/opt/ksx/bin/kestrel", "C=end", "SCREEN=HEADLESS", "D=${open", "last"};
    EXPECT_EQ(lines, expected);
    // The environment wins over the program's default.
    env.set("KSXSCREEN", "QT");
    dir.write("one.ksx", "SCREEN=${KSXSCREEN}\n");
    h = file_open((dir / "one.ksx").c_str(), FILE_READ | FILE_TEXT);
    EXPECT_STREQ(config_read_line(buf, sizeof buf, h), "SCREEN=QT");
    file_close(h);
}

TEST_F(config_test, DirectoryTextsAndNumbers) {
    // The three directories differ so that each prefix shows which one it picked: ~~ the system's,
    // ~ the program's and a dot the start directory.
    config().system_dir = "/sys/";
    config().program_dir = "/prog/";
    config().start_dir = "/start/";
    const std::pair<const char*, const char*> dirs[] = {
        {"~~/x", "/sys/x/"}, {"~~\\x", "/sys/x/"}, {"~/y", "/prog/y/"}, {"./z", "/start/z/"},
        {"/abs", "/abs/"},   {"/abs/", "/abs/"},   {"", ""},           {"rel", "rel/"},
    };
    // A result gets exactly one closing separator, so "/abs" and "/abs/" come out alike, but an
    // empty text stays empty instead of turning into the root.
    for (const auto& [text, expected] : dirs) {
        std::string out;
        EXPECT_EQ(path_copy_expand(out, text), 1) << text;
        EXPECT_EQ(out, expected) << text;
    }
    std::string out;
    EXPECT_EQ(path_copy_expand(out, std::string(198, 'd')), 1);  // 199 with the separator
    // One character more would need 200 with the separator, and the call refuses it by returning
    // 0.
    EXPECT_EQ(path_copy_expand(out, std::string(199, 'd')), 0);
    // Anything that isn't a whole number in 32 bits reads as 0, so a caller can't tell a bad text
    // from a real zero. The limit is on the value and not on the digits: nine hex digits are fine
    // when they amount to 1.
    const std::pair<const char*, uint32_t> numbers[] = {
        {"0", 0},   {"123", 123}, {"0x1F", 31}, {"0XaB", 0xAB}, {"", 0},
        {"12a", 0}, {"0x", 0},    {"0xG", 0},   {"-1", 0},      {"4294967295", 0xFFFFFFFFu},
        {"0xFFFFFFFF", 0xFFFFFFFFu},
        // Numbers beyond 32 bits are not numbers here either (never cut to
        // their low bits).
        {"4294967297", 0}, {"99999999999", 0}, {"0x100000001", 0}, {"0x000000001", 1},
    };
    for (const auto& [text, value] : numbers) EXPECT_EQ(parse_uint_text(text), value) << text;
}

TEST_F(config_test, SectionsPassTheirLinesToTheirDriver) {
    // The first empty line ends the OS section and further ones are harmless. Section headers
    // themselves are not passed on, so the driver sees just the two lines between.
    EXPECT_EQ(read_config("OS=\nNOPIPE\nSHELL=/bin/sh\n\n\nFILE=\nEOL=CR\n"), "");
    EXPECT_EQ(os_lines, (std::vector<std::string>{"NOPIPE", "SHELL=/bin/sh"}));
    // The conventions are checked after another initialisation, so a setting that got lost in it
    // would show.
    file_layer_init();
    EXPECT_EQ(file_conventions().ends_at_first, 1);  // driver 3 took EOL=CR
    EXPECT_EQ(file_conventions().drive_char, 0);
}

TEST_F(config_test, HeadersAssignDrivers) {
    // Registers a driver under a name that a header can then choose.
    config_driver_provide("HEADLESS", fake_screen);
    EXPECT_EQ(read_config("SCREEN=HEADLESS\n"), "");
    EXPECT_EQ(drivers().table[drv_screen], fake_screen);
    EXPECT_EQ(read_config("SCREEN=OFF\n"), "");
    EXPECT_EQ(drivers().table[drv_screen], empty_driver);
    // Each RCL= header takes a slot of its own, 10 and then 11, and the text after the second one
    // doesn't choose a driver.
    EXPECT_EQ(read_config("RCL=\n\nRCL= ignored\n"), "");
    EXPECT_EQ(drivers().table[10], rcl_stub_driver);
    EXPECT_EQ(drivers().table[11], rcl_stub_driver);
    EXPECT_EQ(config().rcl_sections, 2);
    const uint8_t one = 1;
    // The 12 is the text "RCL (empty)" of 11 characters plus its terminator; the text itself
    // starts two bytes into the reply area.
    ASSERT_EQ(driver_call(10, drv_op_info, &one, 1), 12);
    EXPECT_STREQ(reinterpret_cast<const char*>(driver_reply_area() + 2), "RCL (empty)");
    // NETLINK= keeps the network link driver of slot 9 and gives it the lines.
    drivers().table[drv_netlink] = os_driver;
    os_lines.clear();
    EXPECT_EQ(read_config("NETLINK=\nDIAG\nPORT=20001\n"), "");
    EXPECT_EQ(drivers().table[drv_netlink], os_driver);
    EXPECT_EQ(os_lines, (std::vector<std::string>{"DIAG", "PORT=20001"}));
    config_driver_provide("NETLINK", fake_screen);
    EXPECT_EQ(read_config("NETLINK=NETLINK\n"), "");
    EXPECT_EQ(drivers().table[drv_netlink], fake_screen);
    // The text after LINK= is not looked up as a driver name; whatever it says, slot 15 gets the
    // empty driver.
    EXPECT_EQ(read_config("LINK=anything at all\n"), "");
    EXPECT_EQ(drivers().table[15], empty_driver);
    drivers().table[drv_probe] = fake_screen;
    // A result of 0 from the hook keeps the probe driver, and any name that yields 1 swaps in the
    // empty one, as the second hook does for "none".
    services().debugger.qxi_select = [](const char*) { return 0; };
    EXPECT_EQ(read_config("QXI=lib\n"), "");
    EXPECT_EQ(drivers().table[drv_probe], fake_screen);
    services().debugger.qxi_select = [](const char* name) { return std::string(name) == "none" ? 1 : 0; };
    EXPECT_EQ(read_config("QXI=none\n"), "");
    EXPECT_EQ(drivers().table[drv_probe], empty_driver);
    // A slot whose header says REMOTE forwards to the remote host; the
    // REMOTE section's driver takes the first free slot with state word 8.
    EXPECT_EQ(read_config("HPERLINK=REMOTE\n"), "");
    EXPECT_EQ(drivers().table[drv_probe], driver_remote_slot_forward);
    config_driver_provide("NETASSIST", fake_screen);
    EXPECT_EQ(read_config("REMOTE=NETASSIST\n"), "");
    // The slot number indexes two tables below, so a wrong one must stop the test here.
    ASSERT_GE(config().remote_slot, 10);
    EXPECT_EQ(drivers().table[config().remote_slot], fake_screen);
    EXPECT_EQ(drivers().state[config().remote_slot], 8u);
}

TEST_F(config_test, ErrorsEndTheStartWithTheirText) {
    // An unknown command is quoted as the whole line, while a driver that can't be selected is
    // quoted by its name alone. An empty line ends the section in the second row, which is why
    // STRAY is judged as a command and not handed to the OS driver. The line of 300 characters is
    // shown by its first 60.
    const std::pair<std::string, std::string> cases[] = {
        {"FOO=1\n", "FOO=1 (illegal command)"},
        {"OS=\nNOPIPE\n\nSTRAY\n", "STRAY (illegal command)"},
        {"SCREEN=REMOTE\n", "redirection of i/o not possible"},
        {"REMOTE=\n", "REMOTE= (no such driver)"},
        {"SCREEN=NOPE\n", "FATAL ERROR selecting device-driver NOPE"},
        {"PRINTER=PS\n", "FATAL ERROR selecting device-driver PS"},   // not in this build
        {"HPERLINK=USB\n", "FATAL ERROR selecting device-driver USB"},  // a driver of another slot
        {"ASSIST=\n", "ASSIST= (no such driver)"},
        {"FILE=\nBAD\n", "BAD (error:syntax error)"},
        {"$INCLUDE missing.ksx\n", "missing.ksx not found"},
        {std::string(300, 'x') + "\n", std::string(60, 'x') + "... (line too long)"},
    };
    for (const auto& [text, expected] : cases) {
        box.clear();
        EXPECT_EQ(read_config(text), expected) << text;
    }
}

TEST_F(config_test, IncludesNestButNeverLoop) {
    dir.write("inner.ksx", "OS=\nFROM-INNER\n");
    dir.write("sys/sysinc.ksx", "OS=\nFROM-SYSTEM\n");
    file_layer_init();  // the system directory of the scratch set-up
    // Names the directory where sysinc.ksx is found, since the working directory holds no file of
    // that name.
    file_conventions().system_dir = dir / "sys";
    // Both included files stop in the middle of an OS section. The end of a file closes the
    // section, so the next line of the outer file is read as a command again.
    EXPECT_EQ(read_config("$INCLUDE inner.ksx\n$INCLUDE sysinc.ksx\nOS=\nAFTER\n"), "");
    EXPECT_EQ(os_lines, (std::vector<std::string>{"FROM-INNER", "FROM-SYSTEM", "AFTER"}));

    dir.write("self.ksx", "$INCLUDE self.ksx\n");
    // The outer file may include self.ksx once; the line inside self.ksx is the one refused.
    EXPECT_EQ(read_config("$INCLUDE self.ksx\n"), "$INCLUDE self.ksx (file includes itself)");
    dir.write("a.ksx", "$INCLUDE b.ksx\n");
    dir.write("b.ksx", "$INCLUDE a.ksx\n");
    // The loop runs over two files: a.ksx includes b.ksx, whose line asks for a.ksx while it is
    // still open. Comparing a file with its direct parent alone would miss this.
    EXPECT_EQ(read_config("$INCLUDE a.ksx\n"), "$INCLUDE a.ksx (file includes itself)");
    // Builds a chain in which each file includes the next. The outer file and d0 to d6 make eight
    // open files, and d7 would be the ninth.
    for (int i = 0; i < 12; ++i)
        dir.write("d" + std::to_string(i) + ".ksx", "$INCLUDE d" + std::to_string(i + 1) + ".ksx\n");
    EXPECT_EQ(read_config("$INCLUDE d0.ksx\n"), "$INCLUDE d7.ksx (includes nested too deeply)");
}

TEST_F(config_test, NamesOfSomethingElseThanAFileSayWhatTheyAre) {
    host().path_problem = posix_path_problem;
    std::filesystem::create_directory(dir / "adir");
    // Opening a FIFO for reading normally waits for a writer, and none exists here, so a plain
    // open would hang the test.
    ASSERT_EQ(mkfifo((dir / "afifo").c_str(), 0600), 0);
    // Two links that point at each other, so that following either never reaches a file.
    std::filesystem::create_symlink(dir / "loop1", dir / "loop2");
    std::filesystem::create_symlink(dir / "loop2", dir / "loop1");
    const struct {
        std::string text;
        std::string expected;
    } includes[] = {
        {"$INCLUDE adir\n", "adir: is a directory"},
        {"$INCLUDE afifo\n", "afifo: not a regular file"},
        {"$INCLUDE loop1\n", "loop1: too many links"},
        {"$INCLUDE missing.ksx\n", "missing.ksx not found"},
    };
    for (const auto& c : includes) {
        box.clear();
        EXPECT_EQ(read_config(c.text), c.expected) << c.text;
    }
    // The same for the file itself (-c).
    for (const auto& [option, expected] : {std::pair<std::string, std::string>{"adir", "adir: is a directory"},
                                           {"loop2", "loop2: too many links"}}) {
        config().config_name = option;
        box.clear();
        EXPECT_EQ(load(), expected) << option;
        // Each load is followed by a reset, so the next one starts with the file layer fresh.
        file_layer_reset();
    }
}

TEST_F(config_test, TheFileIsFoundInTheDocumentedOrder) {
    dir.write("my.ksx", "OS=\nMY\n");
    dir.write("config.ksx", "OS=\nCWD\n");
    dir.write("sys/config.ksx", "OS=\nSYSTEM\n");
    dir.write("env.ksx", "OS=\nENV\n");
    // An option beats KSXCONFIG, which beats config.ksx in the working directory and then in the
    // system directory. A file that was asked for by name but is missing is an error, with no fall
    // back to config.ksx although one exists. Text after a comma in the option is not part of the
    // name.
    const struct {
        const char* option;
        const char* ksxconfig;
        const char* remove;
        std::string expected;  // the line the OS driver got, or the error
    } cases[] = {
        {"my.ksx,extra", "env.ksx", nullptr, "MY"},
        {"nothere.ksx,x", nullptr, nullptr, "nothere.ksx not found"},
        {nullptr, "env.ksx", nullptr, "ENV"},
        {nullptr, "gone.ksx", nullptr, "gone.ksx not found"},
        {nullptr, nullptr, nullptr, "CWD"},
        {nullptr, nullptr, "config.ksx", "SYSTEM"},
        {nullptr, nullptr, "sys/config.ksx", "config.ksx not found"},
    };
    // The rows depend on their order: what one removes stays removed, so the last one finds
    // neither config.ksx.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        if (c.remove) std::filesystem::remove(dir / c.remove);
        config().config_name = c.option ? c.option : "";
        env.set("KSXCONFIG", c.ksxconfig);
        os_lines.clear();
        box.clear();
        const std::string err = load();
        // An error text wins; otherwise the first line the OS driver received tells which file was
        // read.
        EXPECT_EQ(err.empty() ? (os_lines.empty() ? "(nothing)" : os_lines.front()) : err, c.expected);
        file_layer_reset();
    }
}

TEST_F(config_test, EnvironmentDirectoriesAndIdentifier) {
    // Empty variables count as not set, so the search goes on to TMP.
    env.set("KSXTMP", "");
    env.set("TEMP", "");
    env.set("TMP", "/from/tmp");
    env.set("KSXHELP", "/help");
    EXPECT_EQ(env_read(), "");
    // TEMP and TMP may be shared folders: the temporary directory is made
    // private inside them at load, KSXTMP alone is taken as it is.
    EXPECT_EQ(config().shared_temp_base, "/from/tmp/");
    EXPECT_EQ(config().help_dir, "/help/");
    EXPECT_EQ(config().system_dir, dir.path + "/sys/");
    // Compared with current_path() and not with the scratch path, because the two may be spelled
    // differently when a link leads to the temporary folder.
    EXPECT_EQ(config().start_dir, std::filesystem::current_path().string() + "/");
    // The directory part of the program file name given by the hook in SetUp().
    EXPECT_EQ(config().program_dir, "/opt/ksx/bin/");
    env.set("TEMP", "/from/temp");
    EXPECT_EQ(env_read(), "");
    EXPECT_EQ(config().shared_temp_base, "/from/temp/");
    // KSXTMP wins over both others and lands in temp_dir, not in the shared base.
    env.set("KSXTMP", "/own/tmp");
    EXPECT_EQ(env_read(), "");
    EXPECT_EQ(config().temp_dir, "/own/tmp/");
    env.set("KSXTMP", "");
    const std::pair<const char*, const char*> ids[] = {
        {"lab1", ""},
        {"a/b", "KSXID may not contain '/' or '..'"},
        {"a..b", "KSXID may not contain '/' or '..'"},
    };
    for (const auto& [id, err] : ids) {
        env.set("KSXID", id);
        EXPECT_EQ(env_read(), err) << id;
    }
    // The two refused identifiers did not replace the accepted one.
    EXPECT_EQ(config().instance_id, "lab1");
    env.set("KSXID", std::string(40, 'i').c_str());
    EXPECT_EQ(env_read(), "KSXID too long");
    // Has to go first, or its error would hide the one expected for KSXSYS.
    env.set("KSXID", nullptr);
    env.set("KSXSYS", std::string(201, 's').c_str());
    EXPECT_EQ(env_read(), "KSXSYS too long");
    env.set("KSXSYS", nullptr);
    // Emptied so that the value left from the earlier reads can't stand in for the default
    // computed by the hook.
    config().system_dir.clear();
    config().system_dir_default = [](const std::string& program_dir) { return program_dir + "share/"; };
    EXPECT_EQ(env_read(), "");
    EXPECT_EQ(config().system_dir, "/opt/ksx/bin/share/");
    // A start error ends the process with its text.
    env.set("KSXID", std::string(45, 'i').c_str());
    // env_read() returns its error as text; during a full load the same text must arrive through
    // the error box and the exit.
    EXPECT_EQ(load(), "KSXID too long");
}

}  // namespace
}  // namespace ksx::test
