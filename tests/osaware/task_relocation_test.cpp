// A task-definition file's relocation hook and the symbols of a program
// loaded for one of its tasks, in kestrel-headless: with sYmbol.RELOCate.Auto
// ON, a Data.LOAD with /TASK places the program's code and data symbols at
// the bases the hook reports for that task; a program of another task, and
// any program while Auto is off, keep their linked addresses.
#include <fstream>
#include <string>

#include "support/headless_script.h"
#include "support/scratch_dir.h"
#include "task_fixture.h"

namespace ksx::test {
namespace {

// Hook 3 fills the relocation area with one entry {task 0x42, code base
// 0x10000, data base 0x20000} each time it runs (the start code and then
// each continuation).
std::vector<uint8_t> relocation_file() {
    code c;
    for (int run = 0; run < 6; ++run) {
        c.load_imm(0x42).save(0, 0).load_imm(0x10000).save(0, 4).load_imm(0x20000).save(0, 8);
        c.load_imm(0).save(0, 12).ret();
    }
    c.end();
    tdf_builder f;
    f.record(11, c.b);
    f.end();
    return f.bytes;
}

TEST(task_relocation, a_program_loaded_for_a_task_moves_to_the_tasks_bases) {
    scratch_dir dir;
    {
        const std::vector<uint8_t> bytes = relocation_file();
        std::ofstream f(dir / "reloc.tdf", std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        std::ofstream s(dir / "prog.sym");
        s << "1000 main\nD:2000 counter\n";
    }
    struct row {
        const char* name;
        std::string setup, task;
        const char *code_at, *data_at;  // where main and counter are found
    };
    const row rows[] = {
        {"Auto on, the task's program", "sYmbol.RELOCate.Auto ON\n", " /TASK 0x42", "P:0x11000", "D:0x22000"},
        {"Auto on, another task", "sYmbol.RELOCate.Auto ON\n", " /TASK 0x43", "P:0x1000", "D:0x2000"},
        {"Auto off", "", " /TASK 0x42", "P:0x1000", "D:0x2000"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string out = run_headless_script(
            dir.path, "SYStem.Up\nTASK.CONFIG " + dir / "reloc.tdf" + "\n" + r.setup + "Data.LOAD.sYm " +
                          dir / "prog.sym" + r.task + "\nPRINT \"code=\" Y.NAME(" + r.code_at + ")\nPRINT \"data=\" Y.NAME(" +
                          r.data_at + ")\nQUIT\n");
        EXPECT_NE(out.find("code=\\\\prog\\Global\\main\n"), std::string::npos) << out;
        EXPECT_NE(out.find("data=\\\\prog\\Global\\counter\n"), std::string::npos) << out;
    }
}

}  // namespace
}  // namespace ksx::test
