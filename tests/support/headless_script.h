// Runs a script in kestrel-headless, the way a user's batch run does: the
// lines are written to a file in a working directory, the program reads it
// with message keys shown, and its standard output and error come back.
#pragma once
#include <stdio.h>

#include <fstream>
#include <string>

namespace ksx::test {

// A run that hangs is ended after `seconds`; its output so far is returned.
inline std::string run_headless_script(const std::string& cwd, const std::string& lines,
                                       const std::string& name = "input.cmm", int seconds = 300) {
    const std::string input = cwd + "/" + name;
    {
        std::ofstream f(input);
        f << lines;
    }
    const std::string cmd = "cd '" + cwd + "' && KSXSYS='" KESTREL_SOURCE_TREE "/share' KSXTMP='" + cwd +
                            "' timeout " + std::to_string(seconds) + " '" KESTREL_HEADLESS_BIN "' --keys --input '" +
                            input + "' 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        pclose(p);
    }
    return out;
}

}  // namespace ksx::test
