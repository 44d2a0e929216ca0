/*
 * Connects the probe to the compiler of trigger programs through a table of callbacks. Each
 * callback gets the kordian_method back from the context pointer and either answers a question of
 * the compiler (names, clock configuration, break lines) or passes a download on to the probe. The
 * table is built anew for each use, while the lists it points to live in the kordian_method.
 * kordian_timing_install hooks the same path into the probe, so that the probe's trigger loader
 * ends up in arm_load.
 */
#include "devices/dravonel/kordian_timing.h"

#include <cctype>

#include "cli/interp.h"
#include "core/command_table.h"
#include "core/message.h"
#include "debug/bp_commit.h"
#include "debug/breakpoints.h"
#include "debug/debugger_state.h"
#include "trace/channel_parse.h"
#include "trigger/sxta/sxta_frontend.h"
#include "trigger/trigger_vocabulary.h"

namespace ksx {

namespace {

// The context is the address kordian_timing_table or kordian_timing_install stored, so the method
// has to outlive both.
kordian_method& method(void* context) { return *static_cast<kordian_method*>(context); }

// The comparator range and the access class the compiler puts into the
// address values of break comparators.
constexpr uint32_t comparator_limit = 0xFFFFFFFFu;
constexpr uint32_t comparator_class = 0x7F100000u;

// A list with nothing but its end record, so that each softkey slot points to a valid, empty
// table.
constexpr command_record no_softkeys[] = {cmd_end()};

int lookup(void*, std::string_view text, size_t at, size_t& used, int) { return kordian_channel_code(text, at, used); }
// A NAME word or group at text[at..]: its record in the channel tables.
const channel_record* defined_name(kordian_method& k, int position, std::string_view text, size_t at, size_t& used) {
    used = 0;
    // A start beyond the text is refused here because substr would throw; a start exactly at the
    // end only gives an empty name.
    if (!k.trace || !k.trace->channels.build || at > text.size()) return nullptr;
    size_t e = at;
    while (e < text.size() && (std::isalnum(static_cast<unsigned char>(text[e])) || text[e] == '_')) ++e;
    std::string name(text.substr(at, e - at));
    // The name is looked up in upper case, so Data1 and DATA1 find the same record.
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    const channel_record* r = find_channel_in_table(name.c_str(), k.trace->channels.sub[position]);
    if (r) used = e - at;
    return r;
}

// A word of the probe's channels: their codes, ended by -1.
const std::vector<int>* word_lookup(void* x, std::string_view text, size_t at, size_t& used, int) {
    kordian_method& k = method(x);
    const channel_record* r = defined_name(k, crp_word, text, at, used);
    if (!r || !r->keys) {
        used = 0;
        return nullptr;
    }
    std::vector<int> codes;
    for (const int64_t* key = r->keys; *key != channel_key_end; ++key) {
        // Only words of the probe's own channels.
        if (*key < channel_key_kordian || *key >= channel_key_kordian + 0x10000) {
            // A single foreign channel refuses the whole word, and used goes back to 0 so that no
            // text counts as consumed.
            used = 0;
            return nullptr;
        }
        codes.push_back(int(*key));
    }
    codes.push_back(-1);
    // Kept in the method so that the returned pointer outlives this call; the next successful word
    // look-up overwrites it.
    k.word_codes = std::move(codes);
    return &k.word_codes;
}

// A group: only whether it exists is asked.
const std::vector<int>* group_lookup(void* x, std::string_view text, size_t at, size_t& used, int) {
    kordian_method& k = method(x);
    if (!defined_name(k, crp_group, text, at, used)) return nullptr;
    // The list holds only the end mark: the answer lies in the pointer not being null.
    k.group_found = {-1};
    return &k.group_found;
}

// A standard pod: its last channel is the pod's clock line.
int standard_pod_kind(void*, int code) { return (code & 15) == 15 ? 5 : 3; }

void configuration(void* context, int* mhz500, int* mode, int* second, int* first_input, int* second_input) {
    kordian_timing_configuration(method(context).probe.s, mhz500, mode, second, first_input, second_input);
}

// The break comparators are the debugger's breakpoints of the types
// AlphaBreak .. EchoBreak; their hit lines reach the probe as input lines.
debugger_state* debugger_of(void* x) {
    kordian_method& k = method(x);
    return k.trace ? k.trace->debugger : nullptr;
}

// The enabled breakpoint types Alpha .. Echo take the lines from 513 on in
// that order; a type no breakpoint holds has none (-1).
int break_line(void* x, uint32_t type) {
    debugger_state* d = debugger_of(x);
    if (!d) return -1;
    uint32_t present = 0;
    for (const breakpoint_record& r : d->bp.main.slots)
        if ((r.state & bps_in_use) && !bp_disabled(r)) present |= r.types;
    int n = 0;
    // Walks the types as neighbouring single bits and counts the ones present. With only the first
    // and third type enabled, the first gets 513 and the third 514, while the second gives -1.
    // Enabling a lower type therefore shifts the lines of those above it.
    for (uint32_t t = tbp_alpha; t <= tbp_echo; t <<= 1) {
        if (!(present & t)) continue;
        if (t == type) return 513 + n;
        ++n;
    }
    return -1;
}

// Applies the breakpoints that bp_add entered with its commit deferred.
void bp_commit(void* x) {
    if (debugger_state* d = debugger_of(x)) bp_apply(*d, bcm_no_retranslate);
}

void bp_add(void* x, const sxta_value::address_bounds& a, uint32_t types, uint32_t options, const std::string*) {
    debugger_state* d = debugger_of(x);
    if (!d) return;
    bp_add_args args;
    args.start.offset = a.start;
    args.start.mode = a.access;
    // The end starts as a copy of the start, so it keeps the start's access class unless access2
    // gives another one.
    address_value end = args.start;
    end.offset = a.end;
    if (a.access2) end.mode = a.access2;
    // Points to a local variable, which is enough because the arguments are used up by the call
    // below. Without a range the end is not passed at all.
    if (a.range) args.end = &end;
    args.types = types;
    // Option bit 0 defers the commit: one commit applies the whole set.
    args.options = options & ~1u;
    args.flags = (options & 1u) ? uint32_t(baf_no_commit) : 0u;
    bp_add(*d, args);
}

void bp_delete_range(void* x, uint32_t start, uint32_t end, uint32_t access, uint32_t types, int mode) {
    debugger_state* d = debugger_of(x);
    if (!d) return;
    address_value from{}, to{};
    from.mode = to.mode = access;
    from.offset = start;
    to.offset = end;
    bp_delete_range(*d, from, &to, types, uint32_t(mode));
}

void refresh_simple(kordian_method& k) { kordian_simple_trigger(k.probe.s, k.simple_codes, k.simple_kinds); }

// Builds the table at the moment of arming, so the simple trigger matches the TSYNC settings as
// they are then.
void arm_load(void* context) {
    kordian_method& k = method(context);
    refresh_simple(k);
    const dravonel_module_table t = kordian_timing_table(k);
    timing_arm_dv(&t);
}

}  // namespace

int kordian_channel_code(std::string_view text, size_t at, size_t& used) {
    used = 0;
    if (at > text.size()) return -1;
    size_t e = at;
    // The prefix is stepped over because its dot would stop the scan below; it stays part of the
    // text given to the parser and of the used length.
    if (e + 1 < text.size() && (text[e] == 'k' || text[e] == 'K') && text[e + 1] == '.') e += 2;
    while (e < text.size() && std::isalnum(static_cast<unsigned char>(text[e]))) ++e;
    std::vector<int32_t> channels;
    // The compiler needs exactly one channel here, so text that names several is refused, and so
    // is the bus A pseudo channel.
    if (!dravonel_parse_channels(std::string(text.substr(at, e - at)), channels) || channels.size() != 1 ||
        channels[0] == dravonel_channel_busa)
        return -1;
    used = e - at;
    // Channel 5 becomes 0x10005, the same coding kordian_simple_trigger uses.
    return 0x10000 + channels[0];
}

void kordian_simple_trigger(const dravonel_settings& s, std::vector<int>& codes, std::vector<int>& kinds) {
    codes.clear();
    kinds.clear();
    if (s.ts_tsync)
        for (const dravonel_tsync_entry& e : s.tsync) {
            // The first negative channel ends the entries; later ones are not looked at.
            if (e.channel < 0) break;
            codes.push_back(0x10000 + e.channel);
            kinds.push_back(e.level);
        }
    // The end mark is added even when TSYNC is off, so the reader finds an empty list. The kinds
    // get no mark: with channels 3 and 7 the codes are 0x10003, 0x10007, -1 beside two kinds.
    codes.push_back(-1);
}

void kordian_timing_configuration(const dravonel_settings& s, int* mhz500, int* mode, int* second, int* first_input,
                                  int* second_input) {
    // Each result is optional; a null pointer skips it.
    if (mhz500) *mhz500 = dravonel_double_rate(s) ? 1 : 0;
    if (mode) {
        switch (s.abcdef.mode) {
        case dsm_500mhz: *mode = 1; break;
        case dsm_fixed500mhz: *mode = 2; break;
        case dsm_state: *mode = 3; break;
        // The only mode whose number also depends on the clock edge: 5 with both edges (DDR),
        // otherwise 4.
        case dsm_statepll: *mode = s.abcdef.edge == dedge_ddr ? 5 : 4; break;
        case dsm_statepllboth: *mode = 6; break;
        default: *mode = 0; break;
        }
    }
    if (second) *second = s.jklmno.mode == dsm_state ? 3 : s.jklmno.mode == dsm_statepll ? 4 : 0;
    if (first_input) *first_input = s.abcdef.clock ? 11 : 10;
    if (second_input) *second_input = s.jklmno.clock ? 13 : 12;
}

dravonel_module_table kordian_timing_table(kordian_method& k) {
    // The table points straight at the two lists, so they are brought up to date before anyone can
    // read them through it.
    refresh_simple(k);
    dravonel_module_table t;
    // The callbacks capture nothing, so this pointer is their only way to the probe.
    t.context = &k;
    t.stop = [](void* x) { dravonel_off(method(x).probe); };
    t.prepare = [](void* x) { dravonel_init(method(x).probe); };
    t.arm = [](void* x) { dravonel_arm(method(x).probe, 0); };
    t.is_armed = [](void* x) { return method(x).probe.s.state == dps_armed ? 1 : 0; };
    t.configuration = configuration;
    t.restore_tables = [](void*) {};
    t.prepare_single = [](void*) {};
    t.kordian_lookup = lookup;
    t.group_lookup = group_lookup;
    t.word_lookup = word_lookup;
    for (auto& s : t.softkeys) s = no_softkeys;
    t.download_ram = [](void* x, const uint8_t* image, size_t size) {
        dravonel_send_trigger_memory(method(x).probe, image, size);
    };
    t.download_counter = [](void* x, const sxta_counter_setup& s) {
        // The payload is a local buffer, valid only during the send call.
        const std::vector<uint8_t> payload = sxta_counter_payload(s);
        dravonel_send_trigger_registers(method(x).probe, payload.data(), payload.size());
    };
    t.download_dsel_piece = [](void* x, int number, const uint8_t* data, size_t size) {
        dravonel_send_dsel_piece(method(x).probe, number, data, size);
    };
    t.transient_class = standard_pod_kind;
    t.simple_channels = &k.simple_codes;
    t.simple_kinds = &k.simple_kinds;
    t.download_mux_package = [](void* x, const uint8_t* data, size_t size) {
        dravonel_send_mux_package(method(x).probe, data, size);
    };
    t.break_line = break_line;
    t.bp_commit = bp_commit;
    t.bp_add = bp_add;
    t.bp_delete_range = bp_delete_range;
    t.address_limit = &comparator_limit;
    t.address_class = &comparator_class;
    return t;
}

void kordian_timing_program(kordian_method& k, bool reprogram) {
    // Only an executing command switches the trigger selection to the program and sends the
    // settings; this happens before the table is built from them.
    if (cmd_executing()) {
        dravonel_tselect(k.probe.s, dts_program, true);
        dravonel_apply_settings(k.probe);
    }
    const dravonel_module_table t = kordian_timing_table(k);
    if (reprogram) timing_reprogram_dv(&t);
    else timing_program_dialog_dv(&t);
}

void kordian_timing_install(kordian_method& k) { k.probe.trigger = dravonel_trigger_loader{&k, arm_load}; }

void kordian_timing_after_setup(kordian_method& k) {
    kordian_timing_install(k);
    // Without a probe the loader is installed but nothing is compiled.
    if (k.probe.s.state == dps_absent) return;
    const dravonel_module_table t = kordian_timing_table(k);
    // The default program's compile runs as a command of its own; the
    // command that set the probe up goes on afterwards.
    interp_state& in = interp();
    // Saved because the compile may change the interpreter's mode, and put back so that the
    // surrounding command goes on in its own.
    const int mode = in.execute_mode;
    timing_compile_current_dv(&t);
    in.execute_mode = mode;
}

}  // namespace ksx
