#include "cpuviews/register_images.h"

#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/register_transfer.h"

namespace ksx {
namespace {

// Words 0-91 of an image: the context a swap moves (the valid and status
// words included).
constexpr int swapped_words = 92;

register_file& previous_values(debugger_state& d) { return regset_of(d, regset_alternate_2); }

}  // namespace

void register_snapshot(debugger_state& d) {
    register_file_read(d, false);
    previous_values(d) = d.registers;
}

int register_swap(debugger_state& d) {
    register_file kept = d.registers;
    d.markers.cts = d.markers.vm = false;
    register_file& copy = previous_values(d);
    const int result = regset_write_all(d, regset_main, copy);
    if (result == link_result_done) {
        for (int i = 0; i < swapped_words; ++i) copy.words[i] = kept.words[i];
    } else {
        emu_set_error(d, result);
        emu_error_report(d);
    }
    d.markers.swap = swap_real;
    d.markers.task = false;
    register_file_read(d, true);
    return result;
}

int register_swap_back(debugger_state& d) {
    if (d.markers.swap == swap_real && !d.markers.task) return 0;
    return register_swap(d);
}

}  // namespace ksx
