// ksx-symdump FILE [options]: loads a program file through the real
// Data.LOAD (format detected, or the ELF reader with --elf) into a fresh
// system on the simulator and prints its symbol store as sorted text, one
// record a line:
//   section NAME START END      (hexadecimal, END inclusive)
//   label NAME START SIZE       (SIZE 0 for a point)
// tools/elffacts.py writes the same lines from readelf and nm, so that the
// two can be compared line by line. Options after the file name are passed
// to Data.LOAD as they are ("/ZEROSYM", "/NOCODE" ...).
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/program_entry.h"
#include "app/system_modules.h"
#include "app/system_record.h"
#include "symbols/symdb_records.h"
#include "ui/headless/headless_side.h"

namespace {

std::string hex8(uint32_t v) {
    char b[12];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

const char usage[] = "usage: ksx-symdump [--elf] FILE [Data.LOAD options...]\n";

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    bool elf = false;
    if (!args.empty() && args[0] == "--elf") {
        elf = true;
        args.erase(args.begin());
    }
    if (args.empty() || args[0] == "--help") {
        std::cerr << usage;
        return args.empty() ? 2 : 0;
    }
    std::string load = std::string(elf ? "Data.LOAD.Elf " : "Data.LOAD ") + "\"" + args[0] + "\"";
    for (size_t i = 1; i < args.size(); ++i) load += " " + args[i];
    std::istringstream input("SYStem.Up\n" + load + "\n");
    ksx::system_modules_reset();
    ksx::headless_side_state& h = ksx::headless();
    h.options.keys = true;
    h.input = &input;
    // The system's own lines go to standard error; the dump alone to
    // standard output.
    h.out = &std::cerr;
    const ksx::screen_side side{ksx::headless_screen_driver, ksx::headless_install_hooks};
    const int rc = ksx::program_main({"ksx-symdump"}, side);
    if (rc != 0) return rc;
    const ksx::symdb_state& st = ksx::system_symbols();
    std::vector<std::string> lines;
    for (uint32_t i = 0; i < st.tables.sections.count; ++i) {
        const auto* s = st.tables.sections.at<ksx::symdb_section>(i);
        lines.push_back("section " + std::string(s->name, s->name_length) + " " + hex8(s->start) + " " +
                        hex8(s->end));
    }
    for (uint32_t i = 0; i < st.tables.statics.count; ++i) {
        const auto* s = st.tables.statics.at<ksx::symdb_symbol>(i);
        if (s->kind != ksx::symk_label) continue;
        lines.push_back("label " + std::string(s->name, s->name_length) + " " + hex8(s->start) + " " +
                        hex8(s->end - s->start + 1));
    }
    std::sort(lines.begin(), lines.end());
    for (const std::string& l : lines) std::cout << l << "\n";
    return 0;
}
