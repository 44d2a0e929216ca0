// Set-up of the session command tests (command log, histories, screen-log
// viewer): the script engine's fixture with the histories and the command
// log installed.
#pragma once
#include <sstream>
#include <string>
#include <vector>

#include "hostcmd/command_log.h"
#include "hostcmd/file_writers.h"
#include "hostcmd/history.h"
#include "script/script_fixture.h"

namespace ksx::test {

struct session_test : script_test {
    void SetUp() override {
        script_test::SetUp();
        services().session = program_services().session;
    }
    // The lines of a file in the scratch directory.
    std::vector<std::string> file_lines(const std::string& name) const {
        std::vector<std::string> out;
        std::stringstream ss(dir.read(name));
        for (std::string l; std::getline(ss, l);) out.push_back(l);
        return out;
    }
    static std::string key_of(const std::string& line) {
        msg_state().last_key.clear();
        type(line);
        return msg_state().last_key;
    }
    static std::string last() { return area0_lines().empty() ? "" : area0_lines().back(); }
};

}  // namespace ksx::test
