// Nesting of commands. The process has one thread, but a command may run
// inside another: a remote request served by the user-break check, a script
// line run by a wait, a pass that brings the screen up to date inside long
// work. Temporary blocks and auto-close files are tagged with the depth at
// which they were taken, so nested work frees only what belongs to it.
#pragma once

namespace ksx {

// Number of guarded commands running now (0 in the main loop).
int nest_depth();
// Blocks tagged at this level or deeper belong to work that has finished:
// everything in the main loop, only deeper levels inside a command.
inline int nest_free_level() {
    int d = nest_depth();
    return d == 0 ? 0 : d + 1;
}

// Entered for the duration of a guarded command call.
struct nest_scope {
    nest_scope();
    ~nest_scope();
    nest_scope(const nest_scope&) = delete;
    nest_scope& operator=(const nest_scope&) = delete;
};

void nest_reset();

}  // namespace ksx
