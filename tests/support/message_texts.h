// Loads the message texts into the message-text table as the program does
// at start-up, so that tests see the texts and slots of the real keys: from
// $KSXSYS/messages.tsv, else from the source tree's share/.
#pragma once
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/msgtext.h"

namespace ksx::testing_support {

inline void load_message_texts() {
    const char* sys = std::getenv("KSXSYS");
    std::ifstream f((sys ? std::string(sys) : std::string(KESTREL_SOURCE_TREE) + "/share") + "/messages.tsv");
    std::stringstream ss;
    ss << f.rdbuf();
    msgtext_load(ss.str());
}

}  // namespace ksx::testing_support
