// The PORT group on the built-in simulator through kestrel-headless: the
// state steps and the script functions, the records read from the
// simulator's port ring, SIZE, Rate and TWidth limits, and RESet back to SLAVE.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/scratch_dir.h"

namespace ksx::test {
namespace {

std::string run(const scratch_dir& work, const std::string& lines) {
    work.write("in.txt", lines);
    const std::string cmd = "cd '" + work.path + "' && KSXSCREEN=HEADLESS KSXSYS='" +
                            std::string(KESTREL_SOURCE_TREE) + "/share' '" + KESTREL_HEADLESS_BIN +
                            "' < in.txt 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

TEST(port_sim, StatesLimitsAndFunctions) {
    scratch_dir work;
    const std::string out = run(work,
                                "SYStem.Up\n"
                                "PRINT \"s=\" P.STATE()\n"
                                "PORT.OFF\n"
                                "PRINT \"s=\" P.STATE()\n"
                                "PORT.Arm\n"
                                "PRINT \"s=\" P.STATE()\n"
                                "PORT.Break\n"
                                "PRINT \"s=\" P.STATE() \" r=\" P.RECORDS()\n"
                                "PORT.SIZE 0.\n"
                                "PORT.SIZE 65536.\n"
                                "PORT.Rate 3000000.\n"
                                "PORT.Rate 1us\n"
                                "PORT.Mode.Stack\n"
                                "PORT.TWidth 5.1us\n"
                                "PORT.TDelay 50%\n"
                                "PORT.TPreDelay DEFAULT\n"
                                "PORT.TDelay 5us\n"
                                "PORT.TSelect BusA ON\n"
                                "PORT.TOut Trigger ON\n"
                                "PORT.TDelay 101%\n"
                                "PORT.RESet\n"
                                "PRINT \"s=\" P.STATE()\n");
    // Switching the port history on and off takes a snapshot each time: the
    // live source reads both from the simulator's port ring.
    EXPECT_NE(out.find("s=0x0\ns=0x1\ns=0x2\ns=0x4 r=2\n"), std::string::npos) << out;
    // SIZE 0, SIZE beyond the capacity, a rate not in the list, TWidth over
    // 5 us, a delay over 100 %, in this order; the rest passes.
    size_t at = 0;
    for (const char* text : {"value too small\n", "value too large\n", "syntax error\n", "value too large\n",
                             "value too large\n"}) {
        at = out.find(text, at);
        ASSERT_NE(at, std::string::npos) << text << out;
        ++at;
    }
    EXPECT_EQ(out.find("error", at), std::string::npos) << out;
    EXPECT_NE(out.find("s=0x0\n", at), std::string::npos) << out;  // RESet: SLAVE
}

}  // namespace
}  // namespace ksx::test
