// LOADJAM and LOADJBC as a user types them in kestrel-headless, on the
// simulated chain the program installs as its JTAG port.
#include <gtest/gtest.h>

#include "flash/jbc_builder.h"
#include "support/headless_script.h"
#include "support/scratch_dir.h"

namespace ksx {
namespace {

using test::jbc_builder;

std::string bytes_of(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Exits with DO_PROGRAM * 10 + DO_VERIFY (format 1: initial values set
// variables of their name).
std::vector<uint8_t> init_image() {
    jbc_builder b(1);
    const uint32_t p = uint32_t(b.var("DO_PROGRAM", 0x05));
    const uint32_t v = uint32_t(b.var("DO_VERIFY", 0x05));
    b.op(0x41, {p});
    b.op(0x40, {10});
    b.op(0x05);
    b.op(0x41, {v});
    b.op(0x03);
    b.op(0x25);
    return b.build();
}

TEST(PlayerCommands, PortsOptionsAndResults) {
    test::scratch_dir dir;
    ASSERT_FALSE(dir.path.empty());
    dir.write("init.jbc", bytes_of(init_image()));
    std::vector<uint8_t> bad = init_image();
    bad.back() ^= 1;
    dir.write("bad.jbc", bytes_of(bad));
    dir.write("id.jam",
              "NOTE \"CREATOR\" \"tests\";\n"
              "ACTION READ = P;\n"
              "PROCEDURE P;\n"
              "BOOLEAN ID[32];\n"
              "DRSCAN 32, $00000000, CAPTURE ID[31..0];\n"
              "EXPORT \"IDCODE\", INT(ID[31..0]);\n"
              "EXPORT \"TWO\", 2;\n"
              "EXIT 0;\n"
              "ENDPROC;\n");
    const std::string out = test::run_headless_script(dir.path,
        "PRINT \"before=\" FORMAT.DECIMAL(0,JAM_EXIT_CODE())\n"
        "LOADJBC init.jbc\n"
        "LOADJBC init.jbc 0x100\n"
        "PRINT \"first=\" FORMAT.DECIMAL(0,JAM_EXIT_CODE())\n"
        "LOADJBC init.jbc\n"
        "PRINT \"again=\" FORMAT.DECIMAL(0,JAM_EXIT_CODE())\n"
        "LOADJBC init.jbc /D \"DO_VERIFY=3\"\n"
        "PRINT \"one=\" FORMAT.DECIMAL(0,JAM_EXIT_CODE())\n"
        "LOADJBC bad.jbc\n"
        "LOADJAM id.jam /A \"read\"\n"
        "PRINT \"jam=\" FORMAT.DECIMAL(0,JAM_EXIT_CODE()) \" \" JAM_EXPORT_STRING(0) \"=\" FORMAT.HEX(8,JAM_EXPORT_VALUE(0))\n"
        "PRINT \"none=[\" JAM_EXPORT_STRING(99) \"] \" FORMAT.DECIMAL(0,JAM_EXPORT_VALUE(99))\n"
        "LOADJAM id.jam /A \"write\"\n"
        "LOADJAM missing.jam\n"
        "LOADJBC init.jbc /M 100\n"
        "PRINT \"small=\" FORMAT.DECIMAL(0,JAM_EXIT_CODE())\n");
    // A fresh process has no port: the first command is a syntax error.
    EXPECT_NE(out.find("cbf_serror"), std::string::npos) << out;
    EXPECT_NE(out.find("before=-1"), std::string::npos) << out;
    EXPECT_NE(out.find("first=11"), std::string::npos) << out;
    EXPECT_NE(out.find("again=11"), std::string::npos) << out;  // the port value was kept
    EXPECT_NE(out.find("one=3"), std::string::npos) << out;     // DO_PROGRAM no longer set
    EXPECT_NE(out.find("CRC Error"), std::string::npos) << out;
    EXPECT_NE(out.find("Exit code = 11 ..."), std::string::npos) << out;  // played all the same
    EXPECT_NE(out.find("jam=0 IDCODE=0A5C1093"), std::string::npos) << out;
    EXPECT_NE(out.find("none=[] 0"), std::string::npos) << out;
    EXPECT_NE(out.find("Action \"write\" is not supported"), std::string::npos) << out;
    EXPECT_NE(out.find("small=-1"), std::string::npos) << out;  // a workspace under 640 bytes
}

}  // namespace
}  // namespace ksx
