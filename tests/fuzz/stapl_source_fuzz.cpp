// libFuzzer target: the source interpreter over arbitrary texts (both
// dialects) on the simulated chain, and the expression evaluator over the
// same bytes. The first byte chooses the action, the initial values and a
// workspace. No fault, no hang, every block given back.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "devices/jtag_sim_chain.h"
#include "flash/player_frame.h"
#include "flash/source_expr.h"
#include "flash/source_interp.h"

namespace {

void quiet(const char*) {}
// Returns at once, so a delay requested by the input costs the run no real time.
void no_wait(int) {}
void no_poll() {}
int no_break() { return 0; }
void no_setup(void*, bool, const ksx::jtag_port_set&) {}

// 40 elements take two 32-bit words: the first holds 32, and the low 8 bits of the second hold the
// rest.
ksx::stapl_array g_array = [] {
    ksx::stapl_array a;
    a.count = 40;
    a.words = {0x12345678u, 0xABu};
    return a;
}();

// Names match exactly; one outside these four gets 5 and leaves out untouched. N is an array kind
// with a null array pointer.
int lookup(void*, const char* name, ksx::stapl_symbol_view* out) {
    if (!std::strcmp(name, "I")) *out = {ksx::ssk_integer, -3, nullptr};
    else if (!std::strcmp(name, "B")) *out = {ksx::ssk_boolean, 1, nullptr};
    else if (!std::strcmp(name, "A")) *out = {ksx::ssk_bool_array, 0, &g_array};
    else if (!std::strcmp(name, "N")) *out = {ksx::ssk_int_array, 0, nullptr};
    else return 5;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    if (size < 1) return 0;
    // For example, 0x1D picks action "A", all three initial values, the 12000-byte workspace and a
    // reset at the end.
    const uint8_t mode = data[0];
    // The bytes as one expression.
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    // c_str() would cut the expression at a zero byte, so such input goes to the player alone.
    if (text.find('\0') == std::string::npos) {
        int32_t value = 0;
        int type = 0;
        evaluate_expression(text.c_str(), stapl_symbol_access{nullptr, lookup}, &value, &type);
    }
    // The chain outlives each input, so it is filled once but powered on before every run.
    static jtag_sim_chain chain;
    if (chain.devices.empty()) jtag_sim_default_chain(chain);
    jtag_sim_power_on(chain);
    player_state p;
    p.hooks = jtag_port_hooks{true, true, &chain, jtag_sim_port_io, no_setup};
    p.services = player_services{no_wait, no_wait, no_poll, quiet, quiet, quiet, no_break};
    p.heap_limit = 8u << 20;
    p.step_budget = 50000;
    std::vector<uint8_t> image(data + 1, data + size);
    // The padding lies beyond the length passed to player_run, which stays size - 1.
    image.insert(image.end(), 16, 0xFF);
    std::vector<uint8_t> workspace(mode & 0x10 ? 12000 : 0);
    player_run_params params;
    static const char* const actions[] = {"PROGRAM", "A", "", nullptr};
    params.action = actions[mode & 3];
    if (mode & 4) params.init_list = {"DO_PROGRAM=1", "DO_VERIFY=0"};
    if (mode & 8) params.init_list.push_back("P1=1");
    params.workspace = workspace.empty() ? nullptr : workspace.data();
    params.workspace_size = workspace.size();
    params.reset_at_end = (mode & 0x20) == 0;
    // The result is ignored, since arbitrary text may fail; only a nonzero heap_used or fill
    // afterwards traps.
    player_run(p, false, image.data(), size - 1, params);
    if (p.heap_used != 0) __builtin_trap();
    if (p.fill != 0) __builtin_trap();
    return 0;
}
