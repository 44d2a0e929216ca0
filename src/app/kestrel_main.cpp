// kestrel: the whole system with the Qt screen side.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "app/program_entry.h"
#include "app/system_modules.h"
#include "platform/posix_signals.h"
#include "ui/qt/qt_modules.h"
#include "ui/qt/qt_side.h"

namespace {

int usage_error(const std::string& text) {
    std::cerr << "kestrel: " << text << "\n" << ksx::qt_usage;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    ksx::system_modules_reset();
    ksx::qt_modules_reset();
    ksx::qt_side_state& q = ksx::qt_side();
    std::vector<std::string> args{argv[0]};
    std::ifstream input_file;
    std::ofstream trace_file;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::cout << ksx::qt_usage;
            return 0;
        }
        const bool takes_value = a == "--trace" || a == "--input";
        if (takes_value && i + 1 >= argc) return usage_error(a + " needs a file name");
        std::error_code ec;
        if (a == "--keys") {
            q.options.keys = true;
        } else if (a == "--trace") {
            const std::string name = argv[++i];
            if (std::filesystem::is_directory(name, ec)) return usage_error("cannot write " + name + ": is a directory");
            trace_file.open(name, std::ios::trunc);
            if (!trace_file) return usage_error("cannot write " + name);
            trace_file << "# kestrel screen trace\n";
            q.options.trace_file = name;
            q.trace = &trace_file;
        } else if (a == "--input") {
            const std::string name = argv[++i];
            if (std::filesystem::is_directory(name, ec)) return usage_error("cannot read " + name + ": is a directory");
            input_file.open(name);
            if (!input_file) return usage_error("cannot open " + name);
            q.options.input_file = name;
            q.input = &input_file;
        } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            return usage_error("unknown option " + a);
        } else {
            for (; i < argc; ++i) args.push_back(argv[i]);
        }
    }
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    if (!ksx::qt_app_start(qt_argc, qt_argv)) {
        std::cerr << "kestrel: no display (DISPLAY or WAYLAND_DISPLAY); kestrel-headless runs without one\n";
        return 2;
    }
    ksx::posix_signals_install();
    const ksx::screen_side side{ksx::qt_screen_driver, ksx::qt_install_hooks, true};
    const int rc = ksx::program_main(args, side);
    std::cout.flush();
    ksx::qt_app_end();
    return rc;
}
