// Every module of the Qt screen side that keeps state, with its reset: the
// list kestrel's start-up and the Qt tests walk (the system's own list in
// app/system_modules.cpp cannot name them: the library it lives in has no
// toolkit).
#pragma once
#include <cstddef>

namespace ksx {

struct qt_module {
    const char* name;
    void (*reset)();
};
extern const qt_module qt_modules[];
extern const size_t qt_module_count;
void qt_modules_reset();

}  // namespace ksx
