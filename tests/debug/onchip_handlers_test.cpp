// The on-chip and hard comparator handlers of every core family, against a
// recording probe: for each list of breakpoints the result of the commit,
// the SPR words the programming writes, the control images and the
// on-chip debug request (66) that carries them.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "debug/backend_select.h"
#include "debug/bp_commit.h"
#include "debug/breakpoints.h"
#include "debug/core_backend.h"
#include "debug/emulator_system.h"
#include "debug/link_requests.h"
#include "debug/onchip_handlers.h"
#include "debug/system_modes.h"
#include "debug/tronchip.h"
#include "debug/tronchip_comp.h"
#include "debug_fixture.h"

namespace ksx::test {
namespace {

struct bp_spec {
    uint32_t start, end, types, options = 0;
    int64_t value = -1;        // a DATA.Long condition
    uint32_t count = 0;        // a COUNT
    uint32_t cls = class_p;
};

using spr_words = std::vector<std::pair<uint32_t, uint32_t>>;

struct onchip_case {
    const char* name;
    onchip_variant variant;
    std::vector<bp_spec> bps;
    int validity;              // the commit's outcome (0 fits)
    const char* message;       // its message when it does not
    spr_words sprs;            // written by the programming, in order
    std::vector<uint32_t> images;  // debug_control_images (as many as given)
    uint64_t cpu_flags = 0;
    uint8_t convert = 1;
};

struct onchip_handlers : debug_test {
    fake_controller probe;
    void SetUp() override {
        debug_test::SetUp();
        controller_probe(probe);
        d.core_backend.onchip_programmed = 0;
        // The comparators see the data values of their breakpoints.
        d.cpu.bp_feature_word = bp_cap_data_with_range;
    }
    void use(onchip_variant v, hard_variant h = hard_none) {
        d.core_backend.onchip = v;
        d.core_backend.hard = h;
        core_backend_install(d);
    }
    void add(const bp_spec& s) {
        bp_add_args a;
        a.start.offset = s.start;
        a.start.mode = s.cls;
        address_value e = a.start;
        e.offset = s.end;
        if (s.end != s.start) a.end = &e;
        a.types = s.types;
        a.options = s.options | ((s.options & bpo_hard) ? 0 : bpo_onchip);
        data_value_condition c{};
        if (s.value >= 0) {
            datacond_add_item(c, {dck_value, 0, uint64_t(s.value), 0});
            c.width = 4;
            a.options |= bpo_data;
            a.data_condition = &c;
        }
        if (s.count) {
            a.options |= bpo_count;
            a.counter_start = s.count;
        }
        bp_add(d, a);
    }
    // The SPR writes and on-chip requests of the probe since `from`.
    spr_words sprs_since(size_t from) const {
        spr_words out;
        for (size_t i = from; i < probe.seen.size(); ++i) {
            const recorded_request& r = probe.seen[i];
            if (r.code != link_code_write_memory || (r.params[1] & 0x000F0000u) != class_spr || r.data.size() < 4)
                continue;
            for (size_t k = 0; k + 4 <= r.data.size(); k += 4)
                out.push_back({r.params[0] / 4 + uint32_t(k / 4), get_u32be(r.data.data() + k)});
        }
        return out;
    }
    std::vector<const recorded_request*> requests66() const {
        std::vector<const recorded_request*> out;
        for (const recorded_request& r : probe.seen)
            if (r.code == link_code_onchip_debug) out.push_back(&r);
        return out;
    }
};

std::string text(const spr_words& w) {
    std::string s;
    char b[40];
    for (const auto& [spr, value] : w) {
        std::snprintf(b, sizeof b, "%u=%08X ", spr, value);
        s += b;
    }
    return s;
}

constexpr uint32_t P = bpt_program, R = bpt_read, W = bpt_write;

const onchip_case cases[] = {
    // Book E (PPC440).
    {"booke range and two singles", onchip_booke, {{0x1000, 0x10FF, P}, {0x2000, 0x2000, P}, {0x3000, 0x3000, P}}, 0,
     nullptr, {{312, 0x1000}, {313, 0x1100}, {314, 0x2000}, {315, 0x3000}}, {0x00F00000u, 0x00800000u, 0}},
    {"booke range and three singles", onchip_booke,
     {{0x1000, 0x10FF, P}, {0x2000, 0x2000, P}, {0x3000, 0x3000, P}, {0x4000, 0x4000, P}}, -1, "#emu_nosonchip"},
    {"booke two program ranges", onchip_booke, {{0x1000, 0x10FF, P}, {0x2000, 0x20FF, P}}, 0, nullptr,
     {{312, 0x1000}, {313, 0x1100}, {314, 0x2000}, {315, 0x2100}}, {0x00F00000u, 0x00800080u, 0}},
    {"booke three program ranges", onchip_booke, {{0x1000, 0x10FF, P}, {0x2000, 0x20FF, P}, {0x3000, 0x30FF, P}},
     -1, "#emu_nosonchip"},
    {"booke one data range", onchip_booke, {{0x1000, 0x10FF, R, 0, -1, 0, class_d}}, 0, nullptr,
     {{316, 0x1000}, {317, 0x1100}}, {0x000A0000u, 0, 0x00800000u}},
    {"booke read then write", onchip_booke, {{0x2000, 0x2000, R, 0, -1, 0, class_d}, {0x3000, 0x3000, W, 0, -1, 0, class_d}},
     0, nullptr, {{316, 0x2000}, {317, 0x3000}}, {0x00090000u, 0, 0}},
    {"booke a second data range must be short", onchip_booke,
     {{0x1000, 0x10FF, R, 0, -1, 0, class_d}, {0x3000, 0x3000, W, 0, -1, 0, class_d}}, -1, "#emu_nosonchip", {}, {},
     0, 0},
    {"booke write with a value", onchip_booke, {{0x4000, 0x4003, W, 0, 0x12345678, 0, class_d}}, 0, nullptr,
     {{316, 0x4000}, {317, 0x4004}, {318, 0x12345678}}, {0x00050000u, 0, 0x00840F00u}},
    // e500: two instruction comparators.
    {"e500 third program breakpoint", onchip_e500, {{0x100, 0x100, P}, {0x200, 0x200, P}, {0x300, 0x300, P}}, -1,
     "#emu_nosonchip"},
    // PPC405.
    {"405 single and range", onchip_ppc405, {{0x100, 0x100, P}, {0x200, 0x2FF, P}}, 0, nullptr,
     {{1012, 0x100}, {948, 0x200}, {949, 0x300}}, {0x008E0000u, 0}},
    {"405 word range beside a read", onchip_ppc405,
     {{0x500, 0x500, R, 0, -1, 0, class_d}, {0x400, 0x403, W, 0, -1, 0, class_d}}, 0, nullptr,
     {{1014, 0x500}, {1015, 0x400}}, {0, 0x92000000u}},
    // PPC403 and PPC401GF.
    {"403 program range", onchip_ppc403, {{0x100, 0x1FF, P}}, -1, "#emu_nosonchip"},
    {"403 word data range", onchip_ppc403, {{0x600, 0x603, W, 0, -1, 0, class_d}}, 0, nullptr, {{1014, 0x600}},
     {0x00006000u}},
    {"401GF second program breakpoint", onchip_ppc403, {{0x100, 0x100, P}, {0x200, 0x200, P}}, -1, "#emu_nosonchip",
     {}, {}, cff_401},
    // 6xx class: images only (they travel with the run requests).
    {"750 write widened to its double word", onchip_7xx, {{0x1003, 0x1003, W, 0, -1, 0, class_d}}, 0, nullptr, {},
     {0x00000702u, 0x00001002u}},
    {"750 write refused without CONVert", onchip_7xx, {{0x1003, 0x1003, W, 0, -1, 0, class_d}}, -1, "#emu_nosonchip",
     {}, {}, 0, 0},
    {"750 value condition", onchip_7xx, {{0x1000, 0x1007, W, 0, 5, 0, class_d}}, -3, "#emu_nodonchip"},
    {"e300 program range alone", onchip_e300, {{0x2000, 0x2FFF, P}}, 0, nullptr, {},
     {0x00002002u, 0, 0x00003002u, 0, 0x00E20000u, 0}},
    {"e300 program range from 0", onchip_e300, {{0x0, 0xFFF, P}}, 0, nullptr, {}, {0x00001002u, 0, 0, 0, 0x00800000u, 0}},
    // MPC5xx/8xx.
    {"8xx program breakpoint", onchip_mpc5xx, {{0x4000, 0x4000, P}}, 0, nullptr,
     {{144, 0x4000}, {150, 0}, {151, 0}, {152, 0}, {153, 0}, {154, 0}, {155, 0}, {156, 0}, {157, 0}, {158, 0x80080800u}}},
    {"8xx program range", onchip_mpc5xx, {{0x4000, 0x4FFF, P}}, 0, nullptr,
     {{144, 0x3FFF}, {145, 0x5000}, {150, 0}, {151, 0}, {152, 0}, {153, 0}, {154, 0}, {155, 0}, {156, 0}, {157, 0},
      {158, 0xD40C0800u}}},
    {"8xx program range from 0", onchip_mpc5xx, {{0x0, 0xFFF, P}}, 0, nullptr,
     {{144, 0x1000}, {150, 0}, {151, 0}, {152, 0}, {153, 0}, {154, 0}, {155, 0}, {156, 0}, {157, 0}, {158, 0xA0080800u}}},
    {"8xx counted program breakpoint", onchip_mpc5xx, {{0x4000, 0x4000, P, 0, -1, 3}}, 0, nullptr,
     {{144, 0x4000}, {150, 0x00030001u}, {151, 0}, {152, 0}, {153, 0}, {154, 0}, {155, 0}, {156, 0}, {157, 0},
      {158, 0x80080800u}}},
    {"8xx read breakpoint", onchip_mpc5xx, {{0x2000, 0x2000, R, 0, -1, 0, class_d}}, 0, nullptr,
     {{150, 0}, {151, 0}, {152, 0x2000}, {153, 0}, {154, 0}, {155, 0}, {156, 0x80080000u}, {157, 0x82000002u},
      {158, 0}}},
    {"8xx write with a value", onchip_mpc5xx, {{0x2000, 0x2003, W, 0, 0x55, 0, class_d}}, 0, nullptr,
     {{150, 0}, {151, 0}, {152, 0x1FFF}, {153, 0x2004}, {154, 0x55}, {155, 0}, {156, 0xD60F4000u}, {157, 0x8A400002u},
      {158, 0}}},
    {"8xx five program breakpoints", onchip_mpc5xx,
     {{0x100, 0x100, P}, {0x200, 0x200, P}, {0x300, 0x300, P}, {0x400, 0x400, P}, {0x500, 0x500, P}}, -2,
     "#emu_toomonchip"},
    {"8xx two data ranges", onchip_mpc5xx,
     {{0x2000, 0x20FF, R, 0, -1, 0, class_d}, {0x3000, 0x3000, W, 0, -1, 0, class_d}}, -7, "#emu_nconvaonchip"},
};

TEST_F(onchip_handlers, EachFamilyWritesItsComparatorWords) {
    for (const onchip_case& c : cases) {
        SCOPED_TRACE(c.name);
        bp_reset_all(d);
        d.tronchip.convert = c.convert;
        d.cpu.flags = c.cpu_flags;
        use(c.variant);
        d.core_backend.onchip_programmed = 0;
        for (const bp_spec& s : c.bps) add(s);
        EXPECT_EQ(d.bp.validity, c.validity);
        if (c.validity < 0) {
            EXPECT_EQ(msg_state().last_key, c.message);
            continue;
        }
        const size_t from = probe.seen.size();
        onchip_breakpoints_refresh(d);
        EXPECT_EQ(text(sprs_since(from)), text(c.sprs));
        for (size_t i = 0; i < c.images.size(); ++i)
            EXPECT_EQ(d.core_backend.debug_control_images[i], c.images[i]) << "image " << i;
    }
}

TEST_F(onchip_handlers, TheBookEImagesGoOutWithTheOnchipRequest) {
    use(onchip_booke);
    add({0x2000, 0x2000, R, 0, -1, 0, class_d});
    ASSERT_EQ(d.bp.validity, 0);
    onchip_breakpoints_refresh(d);
    const auto sent = requests66();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->data.size(), 12u);
    EXPECT_EQ(get_u32be(sent[0]->data.data()), 0x00080000u);
    // The e500 adds the branch-taken, interrupt and return events.
    bp_reset_all(d);
    use(onchip_e500);
    d.tronchip.booke[obe_brt] = d.tronchip.booke[obe_ret] = 1;
    add({0x100, 0x100, P});
    onchip_breakpoints_refresh(d);
    ASSERT_EQ(requests66().size(), 2u);
    EXPECT_EQ(get_u32be(requests66()[1]->data.data()), 0x00800000u | 0x04000000u | 0x00008000u);
}

// The debug events of TrOnchip.Set in the DBCR0 word each family's core
// gets, beside a program breakpoint on IAC1: the e500's in the images of
// the on-chip request, the PPC403's and PPC405's in the debug-control byte
// of the run options (DBCR0 bits 24-31, with external debug mode 0x80
// unless TON Break is on or the run-time trace asks for internal debug
// mode, 0x40, and the trap event 0x01 unless NOTRAP is on), which every
// go and step carries, while their images keep the comparators alone.
TEST_F(onchip_handlers, TheDebugEventSettingsReachDbcr0) {
    struct event_case {
        const char* name;
        onchip_variant variant;
        uint8_t brt, irpt, ret, x, branch, ton_break, notrap, runtime_trace;
        uint32_t image0;    // DBCR0 of the handler's images
        uint8_t control;    // the run options' byte 32
    };
    static const event_case events[] = {
        {"e500 none", onchip_e500, 0, 0, 0, 0, 0, 0, 1, 0, 0x00800000u, 0x80},
        {"e500 BRT", onchip_e500, 1, 0, 0, 0, 0, 0, 1, 0, 0x04800000u, 0x84},
        {"e500 IRPT", onchip_e500, 0, 1, 0, 0, 0, 0, 1, 0, 0x02800000u, 0x82},
        {"e500 RET", onchip_e500, 0, 0, 1, 0, 0, 0, 1, 0, 0x00808000u, 0x80},
        {"e500 all three", onchip_e500, 1, 1, 1, 0, 0, 0, 1, 0, 0x06808000u, 0x86},
        {"405 none", onchip_ppc405, 0, 0, 0, 0, 0, 0, 0, 0, 0x00800000u, 0x81},
        {"405 X", onchip_ppc405, 0, 0, 0, 1, 0, 0, 0, 0, 0x00800000u, 0x83},
        {"405 BRANCH", onchip_ppc405, 0, 0, 0, 0, 1, 0, 0, 0, 0x00800000u, 0x85},
        {"405 X and BRANCH, NOTRAP", onchip_ppc405, 0, 0, 0, 1, 1, 0, 1, 0, 0x00800000u, 0x86},
        {"405 BRANCH, TON Break", onchip_ppc405, 0, 0, 0, 0, 1, 1, 0, 0, 0x00800000u, 0x05},
        {"405 run-time trace", onchip_ppc405, 0, 0, 0, 0, 0, 0, 1, 1, 0x00800000u, 0x46},
        {"403 X", onchip_ppc403, 0, 0, 0, 1, 0, 0, 1, 0, 0x00020000u, 0x82},
        {"403 BRANCH, TON Break", onchip_ppc403, 0, 0, 0, 0, 1, 1, 1, 0, 0x00020000u, 0x04},
        // The Book E events are not the 4xx's, nor the other way round.
        {"405 with the Book E events set", onchip_ppc405, 1, 1, 1, 0, 0, 0, 1, 0, 0x00800000u, 0x80},
    };
    for (const event_case& c : events) {
        SCOPED_TRACE(c.name);
        bp_reset_all(d);
        use(c.variant);
        onchip_trigger_settings& t = d.tronchip;
        t.booke[obe_brt] = c.brt;
        t.booke[obe_irpt] = c.irpt;
        t.booke[obe_ret] = c.ret;
        t.set_x = d.system.tronchip_set_x = c.x;
        t.set_branch = d.system.tronchip_set_branch = c.branch;
        t.ton_break = d.system.tronchip_ton_break = c.ton_break;
        d.system.on_off[so_notrap] = c.notrap;
        d.system.runtime_trace_mode = c.runtime_trace;
        add({0x100, 0x100, P});
        ASSERT_EQ(d.bp.validity, 0);
        const size_t from = probe.seen.size();
        onchip_breakpoints_refresh(d);
        EXPECT_EQ(d.core_backend.debug_control_images[0], c.image0);
        const auto sent = requests66();
        ASSERT_FALSE(sent.empty());
        EXPECT_GE(size_t(sent.back() - probe.seen.data()), from);
        EXPECT_EQ(get_u32be(sent.back()->data.data()), c.image0);
        link_request& r = link_request_alloc(d);
        run_options_fill(d, r);
        EXPECT_EQ(r.bytes[32], c.control);
        EXPECT_EQ(r.bytes[33], uint8_t(c.image0 >> 16));
        link_set_request_code(r, 0);
    }
}

// LW0 qualified by an instruction: the Alpha marker takes CMPA as IW0
// without breaking there, and LW0 (CMPE, write) takes only that
// instruction's accesses (LW0IA = IW0 with its care bit).
TEST_F(onchip_handlers, TheLoadStoreQualifierTakesAnInstructionWatchpoint) {
    use(onchip_mpc5xx);
    d.tronchip.wp[owp_lw0].ibus = omk_alpha;
    add({0x4000, 0x4000, bpt_alpha});
    add({0x2000, 0x2000, W, 0, -1, 0, class_d});
    ASSERT_EQ(d.bp.validity, 0);
    const size_t from = probe.seen.size();
    onchip_breakpoints_refresh(d);
    EXPECT_EQ(text(sprs_since(from)), text({{144, 0x4000}, {150, 0}, {151, 0}, {152, 0x2000}, {153, 0}, {154, 0},
                                            {155, 0}, {156, 0x800C0000u}, {157, 0x92000002u}, {158, 0x80080000u}}));
    // A second record of the qualifier's kind is refused.
    add({0x4100, 0x4100, bpt_alpha});
    EXPECT_EQ(msg_state().last_key, "#emu_confonchip");
}

// An instruction watchpoint role that breaks with a count: its marker on
// CMPA, COUNTA presets the count with the instruction source, and the
// software trap of IW0 is on (the counter decides when it stops).
TEST_F(onchip_handlers, ACountedWatchpointRoleTakesItsCounter) {
    use(onchip_mpc5xx);
    d.tronchip.wp[owp_iw0].ibus = omk_alpha;
    d.tronchip.wp[owp_iw0].watch = 0;
    d.tronchip.wp[owp_iw0].count = 5;
    add({0x4000, 0x4000, bpt_alpha});
    ASSERT_EQ(d.bp.validity, 0);
    const size_t from = probe.seen.size();
    onchip_breakpoints_refresh(d);
    EXPECT_EQ(text(sprs_since(from)), text({{144, 0x4000}, {150, 0x00050001u}, {151, 0}, {152, 0}, {153, 0}, {154, 0},
                                            {155, 0}, {156, 0}, {157, 0}, {158, 0x80080800u}}));
}

// A memory breakpoint (the writes the instruction at 0x4000 makes to
// 0x2000): IW0 on CMPA qualifies LW0 on CMPE (write), and neither breaks.
TEST_F(onchip_handlers, AMemoryBreakpointQualifiesItsDataWatchpoint) {
    use(onchip_mpc5xx);
    bp_add_args a;
    a.start.offset = 0x4000;
    a.start.mode = class_p;
    address_value data{};
    data.offset = 0x2000;
    data.mode = class_d;
    a.data_start = &data;
    a.types = bpt_memory_write;
    a.options = bpo_onchip;
    bp_add(d, a);
    ASSERT_EQ(d.bp.validity, 0);
    const size_t from = probe.seen.size();
    onchip_breakpoints_refresh(d);
    EXPECT_EQ(text(sprs_since(from)), text({{144, 0x4000}, {150, 0}, {151, 0}, {152, 0x2000}, {153, 0}, {154, 0},
                                            {155, 0}, {156, 0x800C0000u}, {157, 0x92000000u}, {158, 0x80080000u}}));
}

// Trace actions: the watchpoints are programmed but do not stop the core
// (no software trap), and the trace hardware is told the watchpoints of
// each action once, when they change.
int trace_setups_asked = 0;
TEST_F(onchip_handlers, TraceActionWatchpointsOnlySignalToTheTraceHardware) {
    use(onchip_mpc5xx);
    trace_setups_asked = 0;
    d.tronchip_services.trace_setup_apply = [](debugger_state&) { ++trace_setups_asked; };
    add({0x4000, 0x4000, P, bpo_trace_on});
    add({0x4100, 0x4100, P, bpo_trace_off});
    add({0x2000, 0x2000, W, bpo_trace_enable, -1, 0, class_d});
    ASSERT_EQ(d.bp.validity, 0);
    const size_t from = probe.seen.size();
    onchip_breakpoints_refresh(d);
    EXPECT_EQ(text(sprs_since(from)), text({{144, 0x4000}, {145, 0x4100}, {150, 0}, {151, 0}, {152, 0x2000}, {153, 0},
                                            {154, 0}, {155, 0}, {156, 0x800C0000u}, {157, 0x82000000u},
                                            {158, 0x900A0000u}}));
    const uint32_t* m = d.core_backend.registers.trace_masks;
    EXPECT_EQ(m[otm_on], 0x4u);      // IW0
    EXPECT_EQ(m[otm_off], 0x8u);     // IW1
    EXPECT_EQ(m[otm_enable], 0x1u);  // LW0
    EXPECT_EQ(trace_setups_asked, 1);
    onchip_breakpoints_refresh(d);
    EXPECT_EQ(trace_setups_asked, 1);
    // A breakpoint that stops the core keeps its software trap.
    add({0x4200, 0x4200, P});
    onchip_breakpoints_refresh(d);
    EXPECT_EQ(d.core_backend.registers.ictrl & 0xF00u, 0x200u);
    EXPECT_EQ(trace_setups_asked, 1);
    // The e200's watch-only comparators in the same arrangement: IAC1 and
    // IAC2 send watchpoint messages, their enables stay clear.
    bp_reset_all(d);
    use(onchip_mpc55xx);
    add({0x4000, 0x4000, P, bpo_trace_on});
    add({0x4100, 0x4100, P, bpo_trace_off});
    ASSERT_EQ(d.bp.validity, 0);
    onchip_breakpoints_refresh(d);
    EXPECT_EQ(m[otm_on], 0x4u);   // IAC1
    EXPECT_EQ(m[otm_off], 0x8u);  // IAC2
    EXPECT_EQ(m[otm_enable], 0u);
    EXPECT_EQ(d.core_backend.debug_control_images[0] & 0x00F00000u, 0u);
    EXPECT_EQ(trace_setups_asked, 2);
}

TEST_F(onchip_handlers, The603eVectorFollowsThePrefixAndTheOptions) {
    use(onchip_603e);
    auto default_image = [&] {
        bp_onchip_handler_call(d, bhk_program);
        return d.core_backend.debug_control_images[0];
    };
    d.system.ip = 0;
    EXPECT_EQ(default_image(), 0x00000702u);
    EXPECT_EQ(d.core_backend.onchip_programmed, 2);
    d.system.on_off[so_notrap] = 1;
    EXPECT_EQ(default_image(), 0x00000802u);
    d.system.on_off[so_notrap] = 0;
    d.system.ip = 1;
    EXPECT_EQ(default_image(), 0xFFF00702u);
    d.system.on_off[so_nodebugstop] = 1;
    EXPECT_EQ(default_image(), 0u);
}

TEST_F(onchip_handlers, TheMpc55xxSendsItsWholeImageSet) {
    use(onchip_mpc55xx);
    add({0x1000, 0x1000, P});
    ASSERT_EQ(d.bp.validity, 0);
    onchip_breakpoints_refresh(d);
    auto sent = requests66();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0]->data.size(), 152u);
    EXPECT_EQ(get_u32be(sent[0]->data.data()), 0x00800000u);
    EXPECT_EQ(get_u32be(sent[0]->data.data() + 16), 0x1000u);
    // A marker only signals: IAC1 holds it, its enable stays clear.
    bp_reset_all(d);
    add({0x2000, 0x2000, bpt_alpha});
    ASSERT_EQ(d.bp.validity, 0);
    onchip_breakpoints_refresh(d);
    sent = requests66();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(get_u32be(sent[1]->data.data()) & 0x00F00000u, 0u);
    EXPECT_EQ(get_u32be(sent[1]->data.data() + 16), 0x2000u);
    EXPECT_EQ(get_u32be(sent[1]->data.data() + 52), 0x80000000u);
    // A count of 100 goes to the counter; the comparator does not break.
    bp_reset_all(d);
    add({0x3000, 0x3000, P, 0, -1, 100});
    ASSERT_EQ(d.bp.validity, 0);
    onchip_breakpoints_refresh(d);
    sent = requests66();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(get_u32be(sent[2]->data.data() + 56), 100u << 16);
    EXPECT_EQ(get_u32be(sent[2]->data.data()) & 0x00F00000u, 0u);
    EXPECT_EQ(get_u32be(sent[2]->data.data()) & 0x100u, 0x100u);
    // Two TraceON watchpoints are one too many.
    bp_reset_all(d);
    add({0x100, 0x100, P, bpo_trace_on});
    add({0x200, 0x200, P, bpo_trace_on});
    EXPECT_EQ(d.bp.validity, -4);
    EXPECT_EQ(msg_state().last_key, "#emu_confonchip");
}

// The TrOnchip debug events alone (no comparator in use) go out in DBCR0
// (critical interrupt 0x40, critical return 0x20), and once more, cleared,
// when they are switched off; then nothing is sent.
TEST_F(onchip_handlers, TheMpc55xxSendsTheDebugEventsAlone) {
    use(onchip_mpc55xx);
    onchip_breakpoints_refresh(d);
    const size_t before = requests66().size();
    d.tronchip.booke[obe_cirpt] = d.tronchip.booke[obe_cret] = 1;
    onchip_breakpoints_refresh(d);
    auto sent = requests66();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(get_u32be(sent.back()->data.data()), 0x00000060u);
    d.tronchip.booke[obe_cirpt] = d.tronchip.booke[obe_cret] = 0;
    onchip_breakpoints_refresh(d);
    sent = requests66();
    ASSERT_EQ(sent.size(), before + 2);
    EXPECT_EQ(get_u32be(sent.back()->data.data()), 0u);
    onchip_breakpoints_refresh(d);
    EXPECT_EQ(requests66().size(), before + 2);
}

// Data breakpoints that enable the trace or trace data are the Nexus
// unit's two data trace windows (no DAC): their ranges at 76-88 and their
// access codes in the data trace control word at 68; a third is one too
// many, an instruction cannot trace data, nor enable it over a range.
TEST_F(onchip_handlers, TheMpc55xxDataTraceWindows) {
    use(onchip_mpc55xx);
    add({0x2000, 0x2003, bpt_write, bpo_trace_enable});
    add({0x3000, 0x30FF, bpt_read | bpt_write, bpo_trace_data});
    ASSERT_EQ(d.bp.validity, 0);
    onchip_breakpoints_refresh(d);
    auto sent = requests66();
    ASSERT_EQ(sent.size(), 1u);
    const uint8_t* p = sent[0]->data.data();
    EXPECT_EQ(get_u32be(p + 32), 0u);  // DAC1 stays free
    EXPECT_EQ(get_u32be(p + 68), 0x2u << 30 | 0x3u << 28);
    EXPECT_EQ(get_u32be(p + 76), 0x2000u);
    EXPECT_EQ(get_u32be(p + 80), 0x2003u);
    EXPECT_EQ(get_u32be(p + 84), 0x3000u);
    EXPECT_EQ(get_u32be(p + 88), 0x30FFu);
    // The same windows again send nothing; without them the whole space
    // goes out once with the access SYStem.Option DTM traces (Read).
    onchip_breakpoints_refresh(d);
    EXPECT_EQ(requests66().size(), 1u);
    bp_reset_all(d);
    d.system.dtm = 2;
    onchip_breakpoints_refresh(d);
    sent = requests66();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(get_u32be(sent[1]->data.data() + 68), 0x1u << 30);
    EXPECT_EQ(get_u32be(sent[1]->data.data() + 76), 0u);
    EXPECT_EQ(get_u32be(sent[1]->data.data() + 80), 0xFFFFFFFFu);
    const struct {
        std::vector<bp_spec> bps;
        const char* message;
    } refused[] = {
        {{{0x2000, 0x2000, bpt_write, bpo_trace_enable}, {0x2100, 0x2100, bpt_read, bpo_trace_enable},
          {0x2200, 0x2200, bpt_write, bpo_trace_data}},
         "#emu_toomonchip"},
        {{{0x4000, 0x4000, P, bpo_trace_data}}, "#emu_notyponchip"},
        {{{0x4000, 0x4007, P, bpo_trace_enable}}, "#emu_nconvaonchip"},
    };
    for (const auto& c : refused) {
        bp_reset_all(d);
        for (const bp_spec& b : c.bps) add(b);
        EXPECT_LT(d.bp.validity, 0) << c.message;
        EXPECT_EQ(msg_state().last_key, c.message);
    }
}

// The DMA's Nexus unit in the image set: the marker breakpoints of a kind
// whose DMA event traces are its windows (120-132, access at 112), no
// comparator; with SYStem.Option DMADTM DTM the data windows come first;
// a third is one too many. The other DMA events make the marker's
// comparator a DMA watchpoint (108; start and stop masks at 136 and 140,
// the trigger bytes at 96), and the control word (104) follows the options.
TEST_F(onchip_handlers, TheMpc55xxDmaNexusWords) {
    use(onchip_mpc55xx);
    d.tronchip.dma[0] = ode_trace_data;    // Alpha
    d.tronchip.dma[1] = ode_trace_on;      // Beta
    d.tronchip.dma[2] = ode_trace_trigger; // Charly
    d.system.nexus = 1;  // MDO4
    add({0x21000, 0x21003, bpt_alpha, 0, -1, 0, class_d});
    add({0x21010, 0x2101F, bpt_alpha, 0, -1, 0, class_d});
    add({0x4000, 0x4000, bpt_beta});
    add({0x4010, 0x4010, bpt_charly});
    ASSERT_EQ(d.bp.validity, 0);
    onchip_breakpoints_refresh(d);
    auto sent = requests66();
    ASSERT_EQ(sent.size(), 1u);
    const uint8_t* p = sent[0]->data.data();
    EXPECT_EQ(get_u32be(p + 32), 0u);  // no DAC for a window
    EXPECT_EQ(get_u32be(p + 16), 0x4000u);
    EXPECT_EQ(get_u32be(p + 20), 0x4010u);
    EXPECT_EQ(p[96], 0u);
    EXPECT_EQ(p[97], 0x8u);  // Charly on IAC2
    EXPECT_EQ(get_u32be(p + 104), 0x01000010u);  // watchpoint messages; trace steered by TraceONDMA
    EXPECT_EQ(get_u32be(p + 108), 0xC0000000u);
    EXPECT_EQ(get_u32be(p + 112), 0x3u << 30 | 0x3u << 28);
    EXPECT_EQ(get_u32be(p + 116), 0x1u);
    EXPECT_EQ(get_u32be(p + 120), 0x21000u);
    EXPECT_EQ(get_u32be(p + 124), 0x21003u);
    EXPECT_EQ(get_u32be(p + 128), 0x21010u);
    EXPECT_EQ(get_u32be(p + 132), 0x2101Fu);
    EXPECT_EQ(get_u32be(p + 136), 0x80000000u);
    EXPECT_EQ(get_u32be(p + 140), 0u);
    // Without windows DMADTM Write traces the whole space's writes; with
    // DTM it follows the data windows and SYStem.Option DTM.
    bp_reset_all(d);
    d.system.dmadtm = 3;
    onchip_breakpoints_refresh(d);
    sent = requests66();
    ASSERT_EQ(sent.size(), 2u);
    p = sent[1]->data.data();
    EXPECT_EQ(get_u32be(p + 104), 0x00000012u);
    EXPECT_EQ(get_u32be(p + 112), 0x2u << 30);
    EXPECT_EQ(get_u32be(p + 120), 0u);
    EXPECT_EQ(get_u32be(p + 124), 0xFFFFFFFFu);
    d.system.dmadtm = 4;
    d.system.dtm = 2;
    add({0x3000, 0x30FF, R, bpo_trace_data, -1, 0, class_d});
    add({0x21010, 0x2101F, bpt_alpha, 0, -1, 0, class_d});
    ASSERT_EQ(d.bp.validity, 0);
    onchip_breakpoints_refresh(d);
    sent = requests66();
    ASSERT_EQ(sent.size(), 3u);
    p = sent[2]->data.data();
    EXPECT_EQ(get_u32be(p + 104), 0x00000012u);
    EXPECT_EQ(get_u32be(p + 112), 0x1u << 30 | 0x3u << 28);
    EXPECT_EQ(get_u32be(p + 120), 0x3000u);
    EXPECT_EQ(get_u32be(p + 128), 0x21010u);
    // A third DMA window, and a second TraceONDMA, are refused.
    add({0x21020, 0x21020, bpt_alpha, 0, -1, 0, class_d});
    EXPECT_EQ(d.bp.validity, -2);
    EXPECT_EQ(msg_state().last_key, "#emu_toomonchip");
    bp_reset_all(d);
    d.system.dmadtm = 0;
    add({0x4000, 0x4000, bpt_beta});
    add({0x4100, 0x4100, bpt_beta});
    EXPECT_EQ(d.bp.validity, -4);
    EXPECT_EQ(msg_state().last_key, "#emu_confonchip");
    // BusCountDMA: the watchpoints' comparators in the count mask (144), as
    // DMA watchpoints (108) that do not stop the core.
    bp_reset_all(d);
    d.tronchip.dma[3] = ode_bus_count;  // Delta
    add({0x4000, 0x4000, bpt_delta});
    add({0x4010, 0x4010, bpt_delta});
    ASSERT_EQ(d.bp.validity, 0);
    onchip_breakpoints_refresh(d);
    p = requests66().back()->data.data();
    EXPECT_EQ(get_u32be(p + 144), 0xC0000000u);
    EXPECT_EQ(get_u32be(p + 108), 0xC0000000u);
    EXPECT_EQ(get_u32be(p) & 0x00F00000u, 0u);
}

// The MPC565 emulation module: no SPR writes, one on-chip request with the
// register images (CMPA-D, COUNTA/B, CMPE-H, LCTRL1/2, ICTRL, three zero
// words) and the data trace (mode, two windows of start, end, access); data
// breakpoints that trace become windows widened to whole words; BusCount on
// one watchpoint selects its event counter code.
int counter_codes_selected[4], counter_selections;
TEST_F(onchip_handlers, TheMpc565EmulationModuleTakesOneImageRequest) {
    d.backend.flags |= bf_ice;
    d.system.emulator.pod = epk_mpc565;
    use(onchip_mpc5xx);
    counter_selections = 0;
    d.tronchip_services.event_counter_select = [](debugger_state&, int code) {
        if (counter_selections < 4) counter_codes_selected[counter_selections] = code;
        ++counter_selections;
    };
    add({0x4000, 0x4000, P});
    add({0x2001, 0x2006, W, bpo_trace_enable, -1, 0, class_d});
    ASSERT_EQ(d.bp.validity, 0);
    const size_t from = probe.seen.size();
    onchip_breakpoints_refresh(d);
    EXPECT_EQ(text(sprs_since(from)), "");
    auto sent = requests66();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0]->data.size(), 92u);
    const uint8_t* p = sent[0]->data.data();
    EXPECT_EQ(get_u32be(p), 0x4000u);             // CMPA
    EXPECT_EQ(get_u32be(p + 48), 0x80080800u);    // ICTRL: A equal, IW0 on A, its trap
    EXPECT_EQ(get_u32be(p + 44), 0u);             // LCTRL2: the window takes no comparator
    EXPECT_EQ(get_u32be(p + 64), 2u);             // the trace enabled
    EXPECT_EQ(get_u32be(p + 68), 0x2000u);
    EXPECT_EQ(get_u32be(p + 72), 0x2007u);
    EXPECT_EQ(get_u32be(p + 76), 2u);             // writes
    EXPECT_EQ(get_u32be(p + 88), 0u);             // the second window unused
    for (size_t k = 0; k < bp_count(d.bp.onchip); ++k)
        if (d.bp.onchip.sorted[k]->types & W)
            EXPECT_EQ(d.bp.onchip.sorted[k]->start.offset, 0x2000u) << "the window's record is widened too";
    // Without BusCount the counter keeps the source the user chose.
    EXPECT_EQ(counter_selections, 0);
    // Without windows the whole space, with the access DTM names; BusCount
    // on LW0 alone counts with code 2, the watchpoint only signals.
    bp_reset_all(d);
    d.system.dtm = 3;
    add({0x3000, 0x3000, W, bpo_bus_count, -1, 0, class_d});
    ASSERT_EQ(d.bp.validity, 0);
    onchip_breakpoints_refresh(d);
    sent = requests66();
    ASSERT_EQ(sent.size(), 2u);
    p = sent[1]->data.data();
    EXPECT_EQ(get_u32be(p + 24), 0x3000u);          // CMPE
    EXPECT_EQ(get_u32be(p + 44), 0x82000000u);      // LW0 on E, no software trap
    EXPECT_EQ(get_u32be(p + 64), 1u);
    EXPECT_EQ(get_u32be(p + 68), 0u);
    EXPECT_EQ(get_u32be(p + 72), 0xFFFFFFFFu);
    EXPECT_EQ(get_u32be(p + 76), 2u);
    EXPECT_EQ(counter_selections, 1);
    EXPECT_EQ(counter_codes_selected[0], 2);
    // BusCount on two watchpoints selects code 0.
    add({0x4000, 0x4000, P, bpo_bus_count});
    onchip_breakpoints_refresh(d);
    EXPECT_EQ(counter_selections, 2);
    EXPECT_EQ(counter_codes_selected[1], 0);
    const struct {
        std::vector<bp_spec> bps;
        const char* message;
    } refused[] = {
        {{{0x2000, 0x2000, W, bpo_trace_enable, -1, 0, class_d}, {0x2100, 0x2100, R, bpo_trace_data, -1, 0, class_d},
          {0x2200, 0x2200, W, bpo_trace_enable, -1, 0, class_d}},
         "#emu_toomonchip"},
        {{{0x4000, 0x4000, P, bpo_trace_data}}, "#emu_notyponchip"},
        {{{0x4000, 0x4000, P, bpo_trace_on}}, "#emu_notyponchip"},
        {{{0x2000, 0x2000, W, bpo_trace_off, -1, 0, class_d}}, "#emu_notyponchip"},
        {{{0x4000, 0x4007, P, bpo_trace_enable}}, "#emu_notyponchip"},
    };
    for (const auto& c : refused) {
        bp_reset_all(d);
        for (const bp_spec& b : c.bps) add(b);
        EXPECT_LT(d.bp.validity, 0) << c.message;
        EXPECT_EQ(msg_state().last_key, c.message);
    }
}

// The MPC5554 pod's emulation module: BusCount on a watch-only comparator
// switches the emulator's event counter to that comparator's code (only
// when the choice changes); a memory breakpoint that enables the trace is
// a data trace window with its data address; the hard channels and the
// watchpoint groups go out as the 40-byte unit block.
int e200_codes[4], e200_selections;
TEST_F(onchip_handlers, TheMpc5554EmulationModuleCountsAndTracesWindows) {
    d.backend.flags |= bf_ice;
    d.system.emulator.pod = epk_mpc5554;
    ASSERT_TRUE(onchip_mpc55xx_emulation_module(d));
    use(onchip_mpc55xx);
    e200_selections = 0;
    d.tronchip_services.event_counter_select = [](debugger_state&, int code) {
        if (e200_selections < 4) e200_codes[e200_selections] = code;
        ++e200_selections;
    };
    add({0x4000, 0x4000, P});
    ASSERT_EQ(d.bp.validity, 0);
    onchip_breakpoints_refresh(d);
    EXPECT_EQ(e200_selections, 0) << "no BusCount: the user's source stays";
    const struct {
        bp_spec bp;
        int code;
    } counted[] = {
        {{0x3000, 0x3000, W, bpo_bus_count, -1, 0, class_d}, 13},  // DAC1
        {{0x4100, 0x4100, P, bpo_bus_count}, 10},                   // IAC2 (IAC1 holds the program breakpoint)
        {{0x3000, 0x3000, W, bpo_bus_count, -1, 7, class_d}, 15},  // counted on DBCNT's first counter
        {{0x4200, 0x4200, bpt_alpha}, 19},                          // BusCountDMA: the DMA unit's first
    };
    d.tronchip.dma[0] = ode_bus_count;  // Alpha
    for (const auto& c : counted) {
        bp_reset_all(d);
        add({0x4000, 0x4000, P});
        add(c.bp);
        ASSERT_EQ(d.bp.validity, 0);
        const int before = e200_selections;
        onchip_breakpoints_refresh(d);
        ASSERT_EQ(e200_selections, before + 1);
        EXPECT_EQ(e200_codes[before], c.code);
        const uint8_t* p = requests66().back()->data.data();
        EXPECT_EQ(get_u32be(p) & 0x00FF0000u, 0x00800000u) << "the BusCount comparator only signals";
        onchip_breakpoints_refresh(d);
        EXPECT_EQ(e200_selections, before + 1) << "the same choice is not sent again";
    }
    // A memory breakpoint that enables the trace: its data address is a
    // window, and it takes no comparator.
    bp_reset_all(d);
    bp_add_args a;
    a.start.offset = 0x4000;
    a.start.mode = class_p;
    address_value data{};
    data.offset = 0x2000;
    data.mode = class_d;
    a.data_start = &data;
    a.types = bpt_memory_write;
    a.options = bpo_onchip | bpo_trace_enable;
    bp_add(d, a);
    ASSERT_EQ(d.bp.validity, 0);
    onchip_breakpoints_refresh(d);
    const uint8_t* p = requests66().back()->data.data();
    EXPECT_EQ(get_u32be(p + 32), 0u);
    EXPECT_EQ(get_u32be(p + 76), 0x2000u);
    EXPECT_EQ(get_u32be(p + 80), 0x2000u);
    EXPECT_EQ(get_u32be(p + 68), 0x2u << 30);
    // The unit block: two channels (a data value on the second) and the
    // group of an Alpha marker on IAC1.
    bp_reset_all(d);
    use(onchip_mpc55xx, hard_mpc55xx);
    uint8_t* units = d.core_backend.hard_tables.units;
    units[2] = 9;  // WTM0, before its group is taken
    units[3] = 6;  // WTM1, whose group stays free
    add({0x5000, 0x5000, bpt_alpha});
    add({0x6000, 0x6000, bpt_beta, bpo_hard, -1, 0, class_d});
    add({0x7000, 0x7000, bpt_charly, bpo_hard, 0x55, 0, class_d});
    ASSERT_EQ(d.bp.validity, 0);
    onchip_breakpoints_refresh(d);
    uint8_t b[emu_trace_unit_block_size];
    ASSERT_EQ(emu_trace_unit_block_fill(d, b), 40u);
    EXPECT_EQ(b[0], 0x02);  // the data value of channel 2
    EXPECT_EQ(b[1], 1);
    EXPECT_EQ(b[2], 1);
    EXPECT_EQ(b[3] | b[4], 0);
    EXPECT_EQ(get_u32le(b + 14), 0x55u);
    EXPECT_EQ(get_u32le(b + 22), 0x6000u);
    EXPECT_EQ(get_u32le(b + 26), 0x7000u);
    EXPECT_EQ(b[32], 0x80);  // group 0: IAC1
    EXPECT_EQ(b[33] | b[34] | b[35], 0);
    EXPECT_EQ(b[36], 0) << "a newly taken group starts on unit 0";
    EXPECT_EQ(b[37], 6);
    units[2] = 3;
    onchip_breakpoints_refresh(d);
    EXPECT_EQ(units[2], 3) << "a group kept keeps its unit number";
}

TEST_F(onchip_handlers, HardComparatorsFillTheTraceTables) {
    const hard_comparator_tables& t = d.core_backend.hard_tables;
    use(onchip_none, hard_trace_pair);
    onchip_comparators().comp[0].marker = bpt_beta;
    add({0x1000, 0x1FFF, bpt_beta, bpo_hard});
    ASSERT_EQ(d.bp.validity, 0);
    EXPECT_EQ(t.pair[0].address, 0x1000u);
    EXPECT_EQ(t.pair[0].mask, 0xFFFu);
    // A range that is no aligned block is widened by CONVert.
    bp_reset_all(d);
    add({0x1001, 0x1FFF, bpt_beta, bpo_hard});
    ASSERT_EQ(d.bp.validity, 0);
    EXPECT_EQ(t.pair[0].address, 0x1000u);
    EXPECT_EQ(t.pair[0].mask, 0xFFFu);
    onchip_comparators().comp[0].marker = 0;

    bp_reset_all(d);
    use(onchip_none, hard_bus_comparator);
    add({0x2000, 0x2000, W, bpo_hard, -1, 0, class_d});
    ASSERT_EQ(d.bp.validity, 0);
    EXPECT_EQ(t.bus_mode, 0x15u);
    EXPECT_EQ(t.bus_address, 0x2000u);
    EXPECT_EQ(t.bus_mask, 0xFFFFFFFFu);
    add({0x3000, 0x3000, R, bpo_hard, -1, 0, class_d});
    EXPECT_EQ(msg_state().last_key, "#emu_noshard");

    bp_reset_all(d);
    use(onchip_none, hard_mpc55xx);
    add({0x4000, 0x4000, bpt_alpha, bpo_hard});
    add({0x4000, 0x4000, bpt_beta, bpo_hard});
    ASSERT_EQ(d.bp.validity, 0);
    EXPECT_TRUE(t.channel[0].in_use);
    EXPECT_EQ(t.channel[0].marker, 0x60u);
    EXPECT_FALSE(t.channel[1].in_use);
}

// The trigger programs' lines of the marker kinds on the MPC55xx: a kind a
// hard channel carries is bound (the first channel's kinds 519), a kind a
// watchpoint group serves takes the group's line (513 + group), any other
// its own (Echo 517).
TEST_F(onchip_handlers, TheTriggerProgramsFindTheUnitThatCarriesAMarker) {
    use(onchip_mpc55xx, hard_mpc55xx);
    add({0x1000, 0x1000, bpt_beta});
    add({0x1100, 0x1100, bpt_delta});
    add({0x4000, 0x4000, bpt_alpha, bpo_hard});
    ASSERT_EQ(d.bp.validity, 0);
    uint32_t first = 0, second = 1, third = 1;
    EXPECT_EQ(emu_trace_unit_values(d, &first, &second, &third), 0);
    EXPECT_EQ(first, uint32_t(bpt_alpha));
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(third, 0u);
    EXPECT_EQ(emu_trace_unit_index(d, bpt_beta), 0);
    EXPECT_EQ(emu_trace_unit_index(d, bpt_delta), 1);
    EXPECT_EQ(emu_trace_unit_index(d, bpt_echo), -1);
    d.bp.services.markers_bound = [](debugger_state& s, uint32_t* a, uint32_t* b) {
        uint32_t c = 0;
        emu_trace_unit_values(s, a, b, &c);
    };
    d.bp.services.marker_channel = [](debugger_state& s, uint32_t type) { return emu_trace_unit_index(s, type); };
    EXPECT_EQ(bp_trigger_event_by_marker(d, bpt_alpha), 519);
    EXPECT_EQ(bp_trigger_event_by_marker(d, bpt_beta), 513);
    EXPECT_EQ(bp_trigger_event_by_marker(d, bpt_delta), 514);
    EXPECT_EQ(bp_trigger_event_by_marker(d, bpt_echo), 517);
}

}  // namespace
}  // namespace ksx::test
