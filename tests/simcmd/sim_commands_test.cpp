// The SIM commands through kestrel-headless on the simulator back-end of
// the demo configuration, with the tests' echo model (it prints what it
// receives): the arguments of SIM.LOAD and SIM.COMMAND as the value
// arrays carry them, the list window, the output area, unloading, and the
// argument errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "simcmd/sim_commands.h"
#include "support/scratch_dir.h"

namespace ksx::test {
namespace {

std::string model(const char* name) { return std::string(KESTREL_TEST_MODELS) + "/" + name + ".so"; }

// Runs the lines in kestrel-headless; its standard output.
std::string run(const std::string& lines, bool keys = false) {
    scratch_dir work;
    work.write("in.txt", lines);
    const std::string cmd = "cd '" + work.path + "' && KSXSCREEN=HEADLESS KSXSYS='" +
                            std::string(KESTREL_SOURCE_TREE) + "/share' '" + KESTREL_HEADLESS_BIN + "'" +
                            (keys ? " --keys" : "") + " < in.txt 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

TEST(SimCommands, LoadHandsTheArgumentsToTheModelInItsValueArrays) {
    const std::string out = run("SIM.LOAD " + model("echo_model") + " 0x10 D:0x2000 \"two words\" 1.5s\n");
    const std::string expected =
        "load argc=5 line='" + model("echo_model") + " 0x10 D:0x2000 \"two words\" 1.5s'\n" +
        "0 '" + model("echo_model") + "' v32=0 a32=0 i32=0 z32=0 n32=0 a64=0 n64=0 t64=0\n"
        "1 '0x10' v32=10 a32=10 i32=10 z32=0 n32=10 a64=10 n64=10 t64=10\n"
        "2 'D:0x2000' v32=2000 a32=2000 i32=0 z32=0 n32=2000 a64=2000 n64=2000 t64=0\n"
        "3 '\"two words\"' v32=0 a32=0 i32=0 z32=0 n32=0 a64=0 n64=0 t64=0\n"
        "4 '1.5s' v32=0 a32=0 i32=0 z32=0 n32=0 a64=0 n64=0 t64=47868c000\n"
        "echo model exits\n";
    EXPECT_EQ(out, expected);
}

TEST(SimCommands, CommandsReachTheModelAndSilenceWhenNobodyAnswers) {
    const std::string out = run("SIM.LOAD " + model("echo_model") + "\nSIM.COMMAND echo 7 \"x\"\nSIM.COMMAND other 1\n");
    EXPECT_NE(out.find("command argc=3 line='echo 7 \"x\"'\n"
                       "0 'echo' v32=0"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("1 '7' v32=7 a32=7 i32=7"), std::string::npos) << out;
    EXPECT_EQ(out.find("other"), std::string::npos) << out;
}

TEST(SimCommands, TheListShowsFileAndModelAndUnloadEmptiesIt) {
    const std::string out = run("SIM.LOAD " + model("echo_model") + "\nSIM.List\n@dump\nSIM.UNLOAD\n@dump\n");
    // The header, then the model's line: its file name (cut to its column)
    // and its text in the second column of 40.
    const size_t first = out.find("  |file                                    model\n");
    ASSERT_NE(first, std::string::npos) << out;
    const std::string cut = model("echo_model").substr(0, 39);
    EXPECT_NE(out.find("  |" + cut + " echo model\n", first), std::string::npos) << out;
    const size_t exits = out.find("echo model exits");
    ASSERT_NE(exits, std::string::npos) << out;
    // After the unload the window holds the header alone.
    EXPECT_NE(out.find("  |file                                    model\n", exits), std::string::npos) << out;
    EXPECT_EQ(out.find(cut, exits), std::string::npos) << out;
}

TEST(SimCommands, TheAreaTakesTheModelsOutput) {
    const std::string out = run("AREA.Create simout\nSIM.AREA simout\nSIM.LOAD " + model("echo_model") +
                                "\nSIM.AREA\nSIM.COMMAND echo\n");
    EXPECT_EQ(out.find("load argc"), std::string::npos) << out;
    EXPECT_NE(out.find("command argc=1"), std::string::npos) << out;
}

TEST(SimCommands, ArgumentErrorsAndUnknownNames) {
    const std::string out = run("SIM.LOAD\nSIM.AREA noarea\nSIM.UNLOAD /no/such/model.so\nSIM.COM echo\n", true);
    EXPECT_EQ(out, "##cbf_morearg @11\n##com_invarea @12\n##cbf_invcomm @7\n") << out;
}

}  // namespace
}  // namespace ksx::test
