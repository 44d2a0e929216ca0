// kestrel-headless: the whole system with the headless screen side.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "app/program_entry.h"
#include "app/system_modules.h"
#include "platform/posix_signals.h"
#include "ui/headless/headless_side.h"

namespace {

// A wrong command line: the usage on standard error, exit code 2.
int usage_error(const std::string& text) {
    std::cerr << "kestrel-headless: " << text << "\n" << ksx::headless_usage;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Standard input is read through its own buffer, so that the input pump
    // can tell whether a line is there without blocking.
    std::ios::sync_with_stdio(false);
    // Every module at its start, the headless side's options then set.
    ksx::system_modules_reset();
    std::vector<std::string> args{argv[0]};
    std::ifstream input_file;
    std::ofstream trace_file;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::cout << ksx::headless_usage;
            return 0;
        }
        const bool takes_value = a == "--trace" || a == "--input";
        if (takes_value && i + 1 >= argc) return usage_error(a + " needs a file name");
        if (a == "--keys") {
            ksx::headless().options.keys = true;
        } else if (a == "--trace") {
            const std::string name = argv[++i];
            std::error_code ec;
            if (std::filesystem::is_directory(name, ec)) {
                std::cerr << "kestrel-headless: cannot write " << name << ": is a directory\n";
                return 2;
            }
            trace_file.open(name, std::ios::trunc);
            if (!trace_file) {
                std::cerr << "kestrel-headless: cannot write " << name << "\n";
                return 2;
            }
            trace_file << "# kestrel screen trace\n";
            ksx::headless().options.trace_file = name;
            ksx::headless().trace = &trace_file;
        } else if (a == "--input") {
            const std::string name = argv[++i];
            std::error_code ec;
            // A directory opens as a stream that reads nothing.
            if (std::filesystem::is_directory(name, ec)) {
                std::cerr << "kestrel-headless: cannot read " << name << ": is a directory\n";
                return 2;
            }
            input_file.open(name);
            if (!input_file) {
                std::cerr << "kestrel-headless: cannot open " << name << "\n";
                return 2;
            }
            ksx::headless().input = &input_file;
        } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            return usage_error("unknown option " + a);
        } else {
            // Everything from here on belongs to the system's own command line.
            for (; i < argc; ++i) args.push_back(argv[i]);
        }
    }
    ksx::posix_signals_install();
    const ksx::screen_side side{ksx::headless_screen_driver, ksx::headless_install_hooks};
    return ksx::program_main(args, side);
}
