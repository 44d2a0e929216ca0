// OS awareness on the simulator: a cross-compiled kernel image loaded by
// Data.LOAD.Elf, then TASK.ORTI with an ORTI file whose expressions name the
// image's variables, and TASK.CONFIG with a task-definition file whose byte
// code walks the image's task list; the TASK windows as kestrel-headless
// draws them, the symbol addresses checked against powerpc-linux-gnu-nm.
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "support/headless_script.h"
#include "support/scratch_dir.h"
#include "task_fixture.h"

namespace ksx::test {
namespace {

std::string run_capture(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen((cmd + " 2>&1").c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
    }
    return out;
}

std::map<std::string, uint32_t> nm_symbols(const std::string& elf) {
    std::map<std::string, uint32_t> out;
    std::istringstream in(run_capture("powerpc-linux-gnu-nm " + elf));
    std::string address, kind, name;
    while (in >> address >> kind >> name) out[name] = uint32_t(std::stoul(address, nullptr, 16));
    return out;
}

const char* const kernel_orti = R"(IMPLEMENTATION kernel {
    OS {
        ENUM UINT32 [ "idle" = "(unsigned)&tcb_idle", "worker" = "(unsigned)&tcb_worker" ] RUNNINGTASK, "Running";
        ENUM [ "Start" = 2, "Stop" = 4 ] SERVICETRACE, "Service";
    };
    TASK {
        ENUM [ "RUNNING" = 0, "READY" = 1 ] STATE, "State";
        UINT32 PRIORITY, "Priority";
    };
};
OS os { RUNNINGTASK = "current_task"; SERVICETRACE = "service_trace"; };
TASK idle { STATE = "idle_state"; PRIORITY = "tcb_idle.id"; };
TASK worker { STATE = "worker_state"; PRIORITY = "tcb_worker.id"; };
)";

// The task-definition file: a name hook (the name at TCB + 8), the
// stack-window hook (a walk of the list from task_list_head), and a command
// TCB whose window lists the tasks' ids and names.
std::vector<uint8_t> kernel_definition() {
    tdf_builder f(1);
    code name;
    name.load(0, 0).arith(1, 0, 8).read(16, 0).ret();
    f.record(3, name.b);
    // Stack hook: word 0 in = cursor (0: the head) or a magic; out: magic,
    // sp, high, low, next cursor. A magic that is no list cursor is read
    // the same way (cursor = the TCB itself).
    // Offsets: load 0-7, branch 8-15, symbol 16-32 (2 + 14 + NUL), read
    // 33-40, load 41-48; the common part from 49.
    code s;
    s.load(0, 0);                                    // 0
    s.branch(3, 41, 0);                              // 8: cursor given -> 49
    s.raw({0x47, 1}).text("task_list_head");         // 16
    s.read(4, 64);                                   // 33: the head pointer
    s.load(4, 64);                                   // 41: acc = first TCB
    // 49: acc = the TCB; 0 ends the list with the other-task magic (0).
    s.save(0, 0);                                    // 49: word 0 = magic
    s.branch(1, 65, 0);                              // 53: magic 0 -> 118
    s.read(36, 128);                                 // 61: the TCB at 128
    s.load(4, 128 + 32).save(0, 4);                  // 69, 77: sp -> word 1
    s.load(4, 128 + 28).save(0, 8);                  // 81, 89: high -> word 2
    s.load(4, 128 + 24).save(0, 12);                 // 93, 101: low -> word 3
    s.load(4, 128).save(0, 16);                      // 105, 113: next -> word 4
    s.ret();                                         // 117
    s.ret();                                         // 118: the end
    f.record(12, s.b);
    f.end();
    return f.bytes;
}

TEST(task_program, OrtiAndTaskDefinitionOverALoadedKernelImage) {
    if (std::system("command -v powerpc-linux-gnu-gcc > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "powerpc-linux-gnu-gcc not installed";
    scratch_dir dir;
    const std::string elf = dir / "kernel.elf";
    const std::string cc = "powerpc-linux-gnu-gcc -nostdlib -static -ffreestanding -g -O0 -Wl,--build-id=none -o " +
                           elf + " " + KESTREL_SOURCE_TREE + "/tests/osaware/programs/kernel.c";
    ASSERT_EQ(std::system(cc.c_str()), 0) << cc;
    const std::map<std::string, uint32_t> nm = nm_symbols(elf);
    ASSERT_TRUE(nm.count("current_task") && nm.count("tcb_idle") && nm.count("tcb_worker"));
    {
        std::ofstream o(dir / "kernel.orti");
        o << kernel_orti;
        const std::vector<uint8_t> def = kernel_definition();
        std::ofstream d(dir / "kernel.ksx", std::ios::binary);
        d.write(reinterpret_cast<const char*>(def.data()), std::streamsize(def.size()));
    }
    char expect_magic[32];
    std::snprintf(expect_magic, sizeof expect_magic, "MAGIC=0x%X", nm.at("current_task"));
    const std::string out = run_headless_script(dir.path,
                                                "SYStem.Up\n"
                                                "Data.LOAD.Elf kernel.elf\n"
                                                "TASK.ORTI kernel.orti\n"
                                                "PRINT \"MAGIC=\" TASK.CONFIG(\"magic\")\n"
                                                "TASK.DTASK\n"
                                                "TASK.DOS\n"
                                                "@dump\n"
                                                "TASK.CONFIG kernel.ksx\n"
                                                "TASK.NAME.Set 0x1234 \"by hand\"\n"
                                                "TASK.NAME.Set 0x1235 \"a name of thirty-two characters!\"\n"
                                                "TASK.STacK\n"
                                                "TASK.NAME\n"
                                                "@dump\n"
                                                "TASK.STacK.PATtern \"AB\"\n"
                                                "TASK.STacK.DIRection UP\n"
                                                "TASK.STacK.ADD\n"
                                                "STOre settings.cmm\n"
                                                "TASK.RESet\n"
                                                "TASK.STacK.ADD 0x10\n");
    // The running-task address is the image's current_task.
    EXPECT_NE(out.find(expect_magic), std::string::npos) << out;
    // The TASK window: the states through their enumeration, the
    // priorities read from the TCBs.
    EXPECT_NE(out.find("READY"), std::string::npos) << out;
    EXPECT_NE(out.find("RUNNING"), std::string::npos) << out;
    EXPECT_NE(out.find("0x00000002"), std::string::npos) << out;
    // The OS window: the running task by name.
    EXPECT_NE(out.find("worker"), std::string::npos) << out;
    // The stack window from the byte code's list walk: both tasks named by
    // the name hook, their ranges.
    EXPECT_NE(out.find("00031000 00031100"), std::string::npos) << out;
    EXPECT_NE(out.find("00030000 00030100"), std::string::npos) << out;
    EXPECT_NE(out.find("idle"), std::string::npos) << out;
    // The name window: the name set by hand; 32 characters refused.
    EXPECT_NE(out.find("00001234  by hand"), std::string::npos) << out;
    EXPECT_NE(out.find("too long task name"), std::string::npos) << out;
    EXPECT_NE(out.find("Task Stack Coverage Pattern is 41 42"), std::string::npos) << out;
    EXPECT_NE(out.find("Task Stack grows up"), std::string::npos) << out;
    // Without a task the side window lists the tasks; after TASK.RESet
    // the stack window is still there.
    EXPECT_EQ(out.find("no task.stack window found"), std::string::npos) << out;
    // STOre's default groups bring the task configuration back to its start.
    std::ifstream settings(dir / "settings.cmm");
    std::stringstream text;
    text << settings.rdbuf();
    EXPECT_NE(text.str().find("TASK.RESET"), std::string::npos) << text.str();
}

TEST(task_program, CommandsWithoutAConfiguration) {
    scratch_dir dir;
    {
        std::ofstream o(dir / "bad.ksx");
        o << "not a task definition file at all, forty bytes and more";
    }
    const std::string out = run_headless_script(dir.path,
                                                "TASK.STacK.ADD\n"
                                                "TASK.CONFIG bad.ksx\n"
                                                "TASK.ORTI missing.orti\n"
                                                "PRINT TASK.F2()\n");
    EXPECT_NE(out.find("no task.stack window found"), std::string::npos) << out;
    EXPECT_NE(out.find("task_invmagic"), std::string::npos) << out;
    EXPECT_NE(out.find("task_fndef"), std::string::npos) << out;
}

}  // namespace
}  // namespace ksx::test
