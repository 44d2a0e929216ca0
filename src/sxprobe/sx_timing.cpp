/*
 * Connects one analyser copy to the timing program compiler and its dialog. sx_timing_table fills
 * a table of callbacks whose context is the copy; through it the compiler reads the configuration,
 * resolves channel selectors and names, downloads its results, and arms or stops the analyser. The
 * downloads go out as requests to the copy's module address and count as done when the result is
 * 1. The same table serves the program dialog, the reprogram call and the compile after a reset,
 * while the state lines are read from the compiler front end's own state.
 */
#include "sxprobe/sx_timing.h"

#include <algorithm>

#include "cli/interp.h"
#include "core/command_table.h"
#include "sxprobe/sx_probe.h"
#include "sxprobe/views/sx_names.h"
#include "trigger/sxta/sxta_frontend.h"

namespace ksx {

namespace {

// Refuses without a probe, without a module address, or when the image is larger than the block.
// The request doubles as the reply: its result is read after sending.
bool send_block(sx_copy& c, uint8_t code, size_t block, const uint8_t* image, size_t size) {
    if (c.set.state == sxs_no_probe || c.id.module_address == -1 || size > block) return false;
    sx_request r(code, block);
    r.put32(sxq_p0, 0);
    r.put32(sxq_p1, 0);
    // The length sent is that of the whole block, even when the image is shorter and fills only
    // its front.
    r.put32(sxq_p2, uint32_t(block));
    if (size) std::copy(image, image + size, r.data());
    sx_send(c.bus, c.id.module_address, r, uint32_t(r.bytes.size()));
    return r.result() == 1;
}

sx_copy& copy_of(void* context) { return *static_cast<sx_copy*>(context); }

// A channel number written after the "X." or "S." of a selector: decimal
// digits; `used` the digits read.
long digits_at(std::string_view text, size_t at, size_t& used) {
    size_t e = at;
    long n = 0;
    while (e < text.size() && text[e] >= '0' && text[e] <= '9' && e - at < 6) n = n * 10 + (text[e++] - '0');
    used = e - at;
    return used ? n : -1;
}

// The multiplexer narrows the direct channels from 64 to 32: with it 31 is accepted and 32 gives
// -1, without it 63 is the last. `used` is set even when the number is refused.
int ext_lookup(void* context, std::string_view text, size_t at, size_t& used, int) {
    const sx_copy& c = copy_of(context);
    const long n = digits_at(text, at, used);
    return n >= 0 && n < (c.id.multiplexer_present ? 32 : 64) ? int(n) : -1;
}

// Multiplexed channels follow the 32 direct ones, so 5 becomes 37 and 1023 becomes 1055. Without
// the multiplexer every number gives -1.
int soc_lookup(void* context, std::string_view text, size_t at, size_t& used, int) {
    const sx_copy& c = copy_of(context);
    const long n = digits_at(text, at, used);
    return c.id.multiplexer_present && n >= 0 && n < 1024 ? int(32 + n) : -1;
}

// Words and groups of the NAME group: their channels ended by -1.
const std::vector<int>* word_lookup(void*, std::string_view text, size_t at, size_t& used, int) {
    return sx_word_channels(text, at, used);
}
const std::vector<int>* group_lookup(void*, std::string_view text, size_t at, size_t& used, int) {
    return sx_group_channels(text, at, used);
}

// Also rebuilds the copy's channel table, which is left empty when the live map has 32 entries or
// fewer. Each output pointer may be null.
void configuration(void* context, int* soc, int* fast_timer, int* mhz200, int* mhz400) {
    sx_copy& c = copy_of(context);
    // The multiplexed channels as the compiler indexes them (s.N at N).
    c.timing_soc_table.assign(c.live_map.size() > 32 ? c.live_map.begin() + 32 : c.live_map.end(), c.live_map.end());
    if (soc) *soc = c.id.multiplexer_present ? 1 : 0;
    if (fast_timer) *fast_timer = c.d.base50 ? 0 : 1;
    if (mhz200) *mhz200 = c.d.x2 ? 1 : 0;
    if (mhz400) *mhz400 = c.d.x4 ? 1 : 0;
}

constexpr command_record no_softkeys[] = {cmd_end()};

}  // namespace

bool sx_send_block40(sx_copy& c, const uint8_t* image, size_t size) {
    return send_block(c, sxr_block40, sx_block40_bytes, image, size);
}

bool sx_send_block41(sx_copy& c, const uint8_t* image, size_t size) {
    return send_block(c, sxr_block41, sx_block41_bytes, image, size);
}

// Unlike the two blocks, this request takes its size from the payload and carries no parameter
// words before it.
bool sx_send_trigger_params(sx_copy& c, const sxta_counter_setup& setup) {
    if (c.set.state == sxs_no_probe || c.id.module_address == -1) return false;
    const std::vector<uint8_t> payload = sxta_counter_payload(setup);
    sx_request r(sxr_trigger_params, payload.size());
    std::copy(payload.begin(), payload.end(), r.data());
    sx_send(c.bus, c.id.module_address, r, uint32_t(r.bytes.size()));
    return r.result() == 1;
}

// The table holds pointers into the copy and owns nothing, so the copy must outlive it.
sornix_module_table sx_timing_table(sx_copy& c) {
    sornix_module_table t;
    t.context = &c;
    t.stop = [](void* x) { sx_analyzer_off(copy_of(x)); };
    t.prepare = [](void* x) { sx_analyzer_init(copy_of(x)); };
    t.arm = [](void* x) { sx_analyzer_arm(copy_of(x)); };
    t.is_armed = [](void* x) { return copy_of(x).set.state == sxs_armed ? 1 : 0; };
    t.configuration = configuration;
    // Points at the vector itself, whose contents are only as recent as the last configuration
    // call.
    t.soc_table = &c.timing_soc_table;
    t.restore_names = [](void*) {};
    t.prepare_names = [](void*) {};
    t.ext_lookup = ext_lookup;
    t.soc_lookup = soc_lookup;
    t.group_lookup = group_lookup;
    t.word_lookup = word_lookup;
    for (auto& k : t.softkeys) k = no_softkeys;
    t.download_ram = [](void* x, const uint8_t* image, size_t size) { sx_send_block40(copy_of(x), image, size); };
    t.download_counter = [](void* x, const sxta_counter_setup& s) { sx_send_trigger_params(copy_of(x), s); };
    t.download_selector = [](void* x, const uint8_t* image, size_t size) { sx_send_block41(copy_of(x), image, size); };
    return t;
}

void sx_timing_program(sx_copy& c, bool reprogram) {
    // Only a command that is really executing switches the trigger selection: the other sources
    // are cleared first so that the program alone remains, then the settings are applied.
    if (cmd_executing()) {
        sx_analyzer_settings& s = c.set;
        s.tselect_tsync = s.tselect_async = s.tselect_busa = s.tselect_pattern = 0;
        s.tselect_program = 1;
        sx_analyzer_apply(c);
    }
    // The state window shows the program's file, levels and counters.
    sx_set_refresh(c);
    const sornix_module_table t = sx_timing_table(c);
    if (reprogram) timing_reprogram(&t);
    else timing_program_dialog(&t);
}

// Unlocks the two commands only with program logic and a probe present. A null table skips the
// locking, but the current program is still compiled if the hardware allows it.
void sx_timing_after_reset(sx_copy& c, const command_record* table) {
    const int locked = c.id.program_logic_present && c.set.state != sxs_no_probe ? 0 : 1;
    if (table) {
        cmd_table_set_locked(table, "PROGRAM", locked);
        cmd_table_set_locked(table, "REPROGRAM", locked);
    }
    if (locked) return;
    const sornix_module_table t = sx_timing_table(c);
    timing_compile_current(&t);
}

std::vector<std::string> sx_timing_state_lines() {
    const sxta_probe_state& ps = sxta_frontend().sornix;
    const sxta_global_data& g = ps.global;
    std::vector<std::string> out;
    out.push_back("program:   " + ps.program_file);
    std::string levels = "levels:   ";
    // Shows at most four levels; one without a name appears as its index, such as (2).
    for (int i = 0; i < g.level_count && i < 4; ++i)
        levels += " " + (g.level_named[i] ? g.level_names[i] : "(" + std::to_string(i) + ")");
    out.push_back(levels);
    for (const auto& k : g.counters)
        if (k.used) out.push_back(std::string(k.kind == skw_timecounter ? "timer:     " : "counter:   ") + k.name);
    return out;
}

}  // namespace ksx
