// libFuzzer target: the byte-code player over arbitrary images on the
// simulated chain. The first byte chooses the action, the initial values,
// a workspace and the reset at the end; the rest is the image. No fault, no
// hang (a step budget ends endless programs), and every block the player
// takes is given back.
#include <cstdint>
#include <cstring>
#include <vector>

#include "devices/jtag_sim_chain.h"
#include "flash/bytecode_player.h"
#include "flash/player_frame.h"

namespace {

void quiet(const char*) {}
void no_wait(int) {}
void no_poll() {}
int no_break() { return 0; }
void no_setup(void*, bool, const ksx::jtag_port_set&) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    static jtag_sim_chain chain;
    if (chain.devices.empty()) jtag_sim_default_chain(chain);
    jtag_sim_power_on(chain);
    player_state p;
    p.hooks = jtag_port_hooks{true, true, &chain, jtag_sim_port_io, no_setup};
    p.services = player_services{no_wait, no_wait, no_poll, quiet, quiet, quiet, no_break};
    p.heap_limit = 8u << 20;
    p.step_budget = 200000;
    std::vector<uint8_t> image(data + 1, data + size);
    image.insert(image.end(), 16, 0xFF);
    std::vector<uint8_t> workspace(mode & 0x10 ? 640 : 0);
    player_run_params params;
    static const char* const actions[] = {"PROGRAM", "verify", "", nullptr};
    params.action = actions[mode & 3];
    if (mode & 4) params.init_list = {"DO_PROGRAM=1", "DO_VERIFY=0"};
    if (mode & 8) params.init_list.push_back("X=-7");
    params.workspace = workspace.empty() ? nullptr : workspace.data();
    params.workspace_size = workspace.size();
    params.reset_at_end = (mode & 0x20) == 0;
    player_run(p, true, image.data(), size - 1, params);
    if (p.heap_used != 0) __builtin_trap();
    if (p.fill != 0) __builtin_trap();  // the port close sent everything
    return 0;
}
