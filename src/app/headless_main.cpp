// kestrel-headless: the whole system with the headless screen side.
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "app/program_entry.h"
#include "app/system_modules.h"
#include "ui/headless/headless_side.h"

int main(int argc, char** argv) {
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
        if (a == "--keys") {
            ksx::headless().options.keys = true;
        } else if (a == "--trace" && i + 1 < argc) {
            trace_file.open(argv[++i], std::ios::trunc);
            if (!trace_file) {
                std::cerr << "kestrel-headless: cannot write " << argv[i] << "\n";
                return 2;
            }
            trace_file << "# kestrel screen trace\n";
            ksx::headless().options.trace_file = argv[i];
            ksx::headless().trace = &trace_file;
        } else if (a == "--input" && i + 1 < argc) {
            input_file.open(argv[++i]);
            if (!input_file) {
                std::cerr << "kestrel-headless: cannot open " << argv[i] << "\n";
                return 2;
            }
            ksx::headless().input = &input_file;
        } else {
            // Everything from here on belongs to the system's own command line.
            for (; i < argc; ++i) args.push_back(argv[i]);
        }
    }
    const ksx::screen_side side{ksx::headless_screen_driver, ksx::headless_install_hooks};
    return ksx::program_main(args, side);
}
