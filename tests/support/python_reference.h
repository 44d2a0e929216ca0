// Runs an independent Python reference script of the tests on a file of
// cases and returns what it printed; a failing script adds a line, so a
// comparison with the expected output fails too.
#pragma once
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace ksx::testing_support {

// `script` is a path below the source tree (tests/...).
inline std::string run_python_reference(const std::string& script, const std::string& cases) {
    const std::string full = std::string(KESTREL_SOURCE_TREE) + "/" + script;
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("ksx_reference_" + std::to_string(std::random_device{}()) + ".txt");
    std::ofstream(path) << cases;
    std::string out;
    const std::string cmd = "python3 '" + full + "' '" + path.string() + "' 2>&1";
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        const int status = pclose(p);
        if (status != 0) out += "(reference exited with status " + std::to_string(status) + ")\n";
    } else {
        out = "(python3 could not be started)\n";
    }
    std::filesystem::remove(path);
    return out;
}

}  // namespace ksx::testing_support
