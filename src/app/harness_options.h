// The options both programs take for runs without a person at the screen:
// --keys, --trace FILE and --input FILE. The first word that is not one of
// them starts the system's own command line.
#pragma once
#include <fstream>
#include <string>
#include <vector>

namespace ksx {

struct harness_options {
    bool keys = false;
    std::string trace_name;  // empty: no trace
    std::string input_name;  // empty: standard input
    std::ofstream trace;     // open, with its header line, when trace_name is set
    std::ifstream input;     // open when input_name is set
    std::vector<std::string> args;  // the program name, then the system's command line
};

// Reads the program's arguments. Returns -1 when the program goes on, else
// its exit code: 0 after --help (the usage on standard output), 2 for a
// wrong option (the problem and the usage on standard error) or a file that
// cannot be opened (named on standard error).
int harness_options_read(int argc, char** argv, const char* program, const char* usage, harness_options& o);

}  // namespace ksx
