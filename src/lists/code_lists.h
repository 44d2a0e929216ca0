// The state of the code list windows' subsystem: the system's disassembler
// (its configuration, installed settings and second-family machine) and
// the SETUP.DIS settings with the step-trace ring. Owned by the system
// record; the commands of this folder receive it.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "disasm/dis_setup.h"
#include "disasm/dis_state.h"

namespace ksx {

struct list_window_state;

struct code_lists {
    dis_state disasm;
    dis_setup_state setup;
    // The state records of the open list windows (each window holds a
    // pointer to its own).
    std::vector<std::shared_ptr<list_window_state>> windows;
    // The text of the source files the mixed and source views show, line
    // by line (tabs expanded), read once per path.
    std::map<std::string, std::vector<std::string>> sources;
};

// Back to the start-up state; the services installed in the disassembler
// are kept.
void code_lists_reset(code_lists& l);

}  // namespace ksx
