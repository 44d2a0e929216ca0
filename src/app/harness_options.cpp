/*
 * Reads the harness options from the left, opening each named file as it is met, until a word that
 * is not an option hands itself and the rest to args. So "--keys -c my.ksx --trace t" sets keys
 * and leaves "-c my.ksx --trace t" to the system. The streams stay open in the caller's record,
 * and callers go on only when the result is negative.
 */
#include "app/harness_options.h"

#include <filesystem>
#include <iostream>
#include <system_error>

namespace ksx {
namespace {

int file_error(const char* program, const std::string& what) {
    std::cerr << program << ": " << what << "\n";
    return 2;
}

// With the error code overload a missing name gives false instead of throwing, and the later open
// decides.
bool is_directory(const std::string& name) {
    std::error_code ec;
    return std::filesystem::is_directory(name, ec);
}

// Both programs' --help ends with where the configuration comes from and
// how to start a first session.
const char* const startup_help =
    "\n"
    "The configuration file: -c NAME, else KSXCONFIG, else ./config.ksx,\n"
    "else config.ksx of the system directory (KSXSYS). share/config.ksx\n"
    "selects the built-in simulator as target (QXI= with SIM).\n"
    "Demo: tools/demo.sh debugs the example program of share/examples on\n"
    "the simulator (the script share/examples/demo.cmm); the README's section\n"
    "\"Debugging a program\" walks through it, on the simulator and on\n"
    "qemu-ppc's GDB stub.\n";

}  // namespace

int harness_options_read(int argc, char** argv, const char* program, const char* usage, harness_options& o) {
    o.args.assign(1, argv[0]);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::cout << usage << startup_help;
            return 0;
        }
        const bool takes_value = a == "--trace" || a == "--input";
        if (takes_value && i + 1 >= argc) {
            std::cerr << program << ": " << a << " needs a file name\n" << usage;
            return 2;
        }
        if (a == "--keys") {
            o.keys = true;
        } else if (a == "--trace") {
            // Taking the value here moves i past it, so a file name starting with "--" is not read
            // as an option.
            const std::string name = argv[++i];
            if (is_directory(name)) return file_error(program, "cannot write " + name + ": is a directory");
            // A second --trace finds the stream still open, so this open fails and the run ends
            // with 2.
            o.trace.open(name, std::ios::trunc);
            if (!o.trace) return file_error(program, "cannot write " + name);
            o.trace << "# kestrel screen trace\n";
            // Set only once the file is open, since the callers test the name before using the
            // stream.
            o.trace_name = name;
        } else if (a == "--input") {
            const std::string name = argv[++i];
            // A directory opens as a stream that reads nothing.
            if (is_directory(name)) return file_error(program, "cannot read " + name + ": is a directory");
            o.input.open(name);
            if (!o.input) return file_error(program, "cannot open " + name);
            o.input_name = name;
        } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            // Only words of three or more characters starting with "--" are refused; "-c" passes
            // on to the system.
            std::cerr << program << ": unknown option " << a << "\n" << usage;
            return 2;
        } else {
            // Everything from here on belongs to the system's own command line.
            for (; i < argc; ++i) o.args.push_back(argv[i]);
        }
    }
    return -1;
}

}  // namespace ksx
