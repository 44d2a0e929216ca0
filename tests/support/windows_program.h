// tests/hll/programs/windows.c built once per test program by the PowerPC
// cross compiler (DWARF 3, no start files), for the Var window tests that
// load it into kestrel-headless; and the two small helpers they share.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace ksx::test {

// Runs `cmd` through the shell with its stderr joined to stdout; the exit
// status of pclose.
inline int run_shell(const std::string& cmd, std::string* out = nullptr) {
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    const int rc = pclose(p);
    if (out) *out = text;
    return rc;
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

struct windows_program {
    scratch_dir dir;
    std::string error;  // why the program could not be built
    static windows_program& get() {
        static windows_program f;
        static bool done = false;
        if (!done) {
            done = true;
            std::string out;
            if (run_shell("powerpc-linux-gnu-gcc --version >/dev/null") != 0)
                f.error = "powerpc-linux-gnu-gcc not installed";
            else if (run_shell("powerpc-linux-gnu-gcc -gdwarf-3 -gstrict-dwarf -fno-asynchronous-unwind-tables "
                               "-nostdlib -static -ffreestanding -Wl,--build-id=none -g -o '" +
                                   f.dir / "windows.elf" + "' '" + KESTREL_SOURCE_TREE +
                                   "/tests/hll/programs/windows.c'",
                               &out) != 0)
                f.error = out;
        }
        return f;
    }
};

}  // namespace ksx::test

#define NEED_PROGRAM()                                   \
    windows_program& prog = windows_program::get();      \
    if (!prog.error.empty()) GTEST_SKIP() << prog.error
