// Every module that keeps state, with the function that puts its state back
// to the start: the one list that the program's start-up and the tests'
// fixture walk, so no module can be forgotten. A module that adds file-scope
// state adds its line here (tools/check_layering.py refuses state of a
// module missing from the list).
//
// Modules come layer by layer, highest first: a reset may release what its
// module holds through the layers below it (the script engine closes its
// files through the file layer, the message areas their logs), so those
// are reset after it.
#pragma once
#include <cstddef>

namespace ksx {

struct system_module {
    const char* name;  // the module: its folder and file name, "core/mainloop"
    void (*reset)();
};

extern const system_module system_modules[];
extern const size_t system_module_count;

// Resets every module, in the order of the list.
void system_modules_reset();

}  // namespace ksx
