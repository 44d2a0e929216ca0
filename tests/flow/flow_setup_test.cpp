// The trace set-up's part of the flow layer: the CPU selection (with the
// cable's Nexus flags) and the trace hardware's message port choose the
// filter of the trace flow source, the SYStem options give the decoder
// settings, a changed setting drops the decoded flow, and EXTVECTORS
// builds the fingerprints the type-256 filter matches relocated exceptions
// with.
#include <gtest/gtest.h>

#include <memory>

#include "core/recovery.h"
#include "debug/cpu_profile.h"
#include "debug/debugger_state.h"
#include "debug/system_settings.h"
#include "flow/decode/fingerprints.h"
#include "flow/decode/nexus_flow.h"
#include "flow/decode/type256.h"
#include "flow/default_flow.h"
#include "flow/flow_setup.h"
#include "flow_fixture.h"
#include "t256_encoder.h"
#include "trace/nexus_pins.h"

namespace ksx::test {
namespace {

// CPU codes of the selection.
constexpr uint32_t cpu_565 = 28, cpu_860 = 17, cpu_5554 = 160, cpu_5565 = 164, cpu_405gp = 49, cpu_7x0 = 95;

struct flow_setup : core_test {
    std::unique_ptr<debugger_state> state = std::make_unique<debugger_state>();
    debugger_state& d = *state;

    void SetUp() override {
        core_test::SetUp();
        debugger_state_reset(d);
    }
    // SYStem.CPU with the cable's Nexus-trace flag (0 none).
    void select(uint32_t code, uint64_t cable_flag = 0) {
        d.cpu.flags = cable_flag;
        d.system.cpu_code = code;
        cpu_setup(d);
    }
};

TEST_F(flow_setup, TheCpuAndTheMessagePortChooseTheFilterAndTheDecoderFamily) {
    struct row {
        const char* what;
        uint32_t cpu;
        uint64_t cable;
        int port;
        flow_filter_kind kind;
        uint32_t core;     // bits that must be set
        uint32_t absent;   // bits that must not
    };
    const row rows[] = {
        {"MPC565 on the eight-pin port: type 256", cpu_565, cff_56x_nexus, npk_eight, ffk_type256,
         fcb_mpc5xx | fcb_nexus_port, fcb_mpc8xx | fcb_nexus_port2 | fcb_vle},
        {"MPC860 on the eight-pin port: type 256", cpu_860, 0, npk_eight, ffk_type256, fcb_mpc8xx, fcb_mpc5xx},
        {"MPC565 without a message port: queue status", cpu_565, 0, npk_none, ffk_default, fcb_mpc5xx,
         fcb_nexus_port},
        {"MPC5554 on the message port: Nexus messages", cpu_5554, cff_55xx_nexus, npk_wide, ffk_nexus,
         fcb_mpc55xx | fcb_nexus_port | fcb_nexus_port2, fcb_vle | fcb_mpc5xx},
        {"MPC5565 runs VLE pages", cpu_5565, cff_55xx_nexus, npk_wide, ffk_nexus, fcb_mpc55xx | fcb_vle, 0},
        {"MPC5554 without a port: the default filter", cpu_5554, 0, npk_none, ffk_default, fcb_mpc55xx, 0},
        {"PPC405GP: the 405 decoder", cpu_405gp, 0, npk_none, ffk_default, fcb_ppc4xx | fcb_ppc405, fcb_ppc440},
        {"an MPC750 on an eight-pin port is no type-256 core", cpu_7x0, 0, npk_eight, ffk_default, 0,
         fcb_mpc5xx | fcb_mpc8xx | fcb_ppc4xx},
    };
    for (const row& r : rows) {
        select(r.cpu, r.cable);
        const uint32_t core = flow_core_bits(d.cpu, d.system);
        EXPECT_EQ(core & r.core, r.core) << r.what;
        EXPECT_EQ(core & r.absent, 0u) << r.what;
        EXPECT_EQ(flow_filter_choice(core, r.port), r.kind) << r.what;
    }
    // The options the decoders follow.
    select(cpu_565);
    d.system.on_off[so_clockx2] = 1;
    d.system.on_off[so_ccomp] = 1;
    EXPECT_EQ(flow_core_bits(d.cpu, d.system) & (fcb_clockx2 | fcb_ccomp | fcb_datatrace), fcb_clockx2 | fcb_ccomp);
}

TEST_F(flow_setup, TheSystemOptionsGiveTheDecoderSettings) {
    select(cpu_5554, cff_55xx_nexus);
    system_settings& s = d.system;
    s.nexus = 1;  // MDO4 on this port
    s.mcko = 0;   // 1/8
    s.on_off[so_ptsm] = 0;
    s.on_off[so_htm] = 1;
    s.ibus = 6;   // IND: indirect changes of flow shown
    s.dismode = 3;
    s.vector_count = 2;
    s.vector_start[0] = 0x100, s.vector_end[0] = 0x1F00;
    s.vector_start[1] = 0xFFF00100, s.vector_end[1] = 0xFFF01F00;
    s.ext_vector_count = 1;
    s.ext_vector_start[0] = 0x4000, s.ext_vector_end[0] = 0x4100;
    flow_settings st;
    st.flow_diagnostics = true;  // not an option: left as it is
    flow_settings_from_system(st, s, flow_core_bits(d.cpu, s));
    EXPECT_EQ(st.nexus_width, fnw_mdo4);
    EXPECT_EQ(st.mcko_factor, 8);
    EXPECT_FALSE(st.ptsm);
    EXPECT_TRUE(st.htm);
    EXPECT_EQ(st.show_cycle_mode, 2);
    EXPECT_EQ(st.dismode, fdm_vle);
    ASSERT_EQ(st.vectors.size(), 2u);
    EXPECT_EQ(st.vectors[1].start, 0xFFF00100u);
    EXPECT_EQ(st.vectors[1].end, 0xFFF01F00u);
    ASSERT_EQ(st.ext_vectors.size(), 1u);
    EXPECT_EQ(st.ext_vectors[0].end, 0x4100u);
    EXPECT_TRUE(st.flow_diagnostics);
    // The wide forms; on the MPC56x port NEXUS MDO2 and MDO8.
    s.nexus = 0;
    flow_settings_from_system(st, s, flow_core_bits(d.cpu, s));
    EXPECT_EQ(st.nexus_width, fnw_mdo12);
    select(cpu_565, cff_56x_nexus);
    s.nexus = 1;
    flow_settings_from_system(st, s, flow_core_bits(d.cpu, s));
    EXPECT_EQ(st.nexus_width, fnw_mdo2);
    s.nexus = 0;
    s.mcko = 2;
    flow_settings_from_system(st, s, flow_core_bits(d.cpu, s));
    EXPECT_EQ(st.nexus_width, fnw_mdo8);
    EXPECT_EQ(st.mcko_factor, 2);
}

// The set-up applied to a flow layer over recorded type-256 messages.
struct flow_setup_apply : flow_setup {
    flow_memory mem;
    flow_layer f;
    flow_vector_source raw;
    t256_encoder enc;

    void SetUp() override {
        flow_setup::SetUp();
        flow_layer_init(f);
        f.services = mem.services();
        raw.init();
        // li r3,1; b 0x6000 looping on itself (the code lines around it
        // are read whole).
        for (uint32_t a = 0x6000; a < 0x6080; a += 4) mem.put_words(a, {0x60000000});
        mem.put_words(0x6000, {0x38600001, 0x4BFFFFFC});
        enc.sync(12, 0, 0x6000);
        for (int k = 0; k < 8; ++k) enc.direct(1);
        raw.set(enc.records);
        select(cpu_565, cff_56x_nexus);
    }
    flow_filter_kind apply(int port) {
        flow_trace_setup setup;
        setup.parent = &raw.source;
        setup.core = flow_core_bits(d.cpu, d.system);
        setup.nexus_port = port;
        setup.system = &d.system;
        mem.core = setup.core;
        return flow_trace_setup_apply(f, setup);
    }
    trace_source& flow() { return *f.cells[fd_trace]; }
    // Whether record 3 has decoded flow, without decoding anything.
    bool decoded() {
        EXPECT_NE(trace_source_state(flow(), nullptr), tss_not_readable);
        return flow_decoded_entry(flow(), 3) != nullptr;
    }
};

TEST_F(flow_setup_apply, TheFilterIsInstalledAndAChangedSettingDropsTheDecodedFlow) {
    ASSERT_EQ(apply(npk_eight), ffk_type256);
    EXPECT_EQ(flow().read_record, type256_flow_read);
    EXPECT_EQ(flow().parent, &raw.source);
    EXPECT_EQ(f.settings.nexus_width, fnw_mdo8);
    ASSERT_NE(trace_source_state(flow(), nullptr), tss_not_readable);
    EXPECT_EQ(flow().flags & tsf_gap_closers, uint32_t(tsf_gap_messages));
    trace_record r;
    ASSERT_EQ(trace_source_read(flow(), 3, r, frf_decode), 0);
    EXPECT_EQ(r.cycle & fcy_executed, uint32_t(fcy_executed));
    EXPECT_EQ(r.program.offset, 0x6000u);
    EXPECT_EQ(f.error_count, 0u);
    // The same set-up again keeps what was decoded.
    apply(npk_eight);
    EXPECT_TRUE(decoded());
    // SYStem.Option NEXUS MDO2: the samples mean something else now.
    d.system.nexus = 1;
    apply(npk_eight);
    EXPECT_EQ(f.settings.nexus_width, fnw_mdo2);
    EXPECT_FALSE(decoded());
    // A probe without the port: the default filter, no gap closer.
    d.system.nexus = 0;
    ASSERT_EQ(apply(npk_none), ffk_default);
    EXPECT_EQ(flow().read_record, default_flow_read);
    ASSERT_NE(trace_source_state(flow(), nullptr), tss_not_readable);
    EXPECT_EQ(flow().flags & tsf_gap_closers, 0u);
    // The message port of the MPC55xx: the message filter and its closer.
    select(cpu_5554, cff_55xx_nexus);
    ASSERT_EQ(apply(npk_wide), ffk_nexus);
    EXPECT_EQ(flow().read_record, nexus_flow_read);
    EXPECT_EQ(f.settings.nexus_width, fnw_mdo12);
    ASSERT_NE(trace_source_state(flow(), nullptr), tss_not_readable);
    EXPECT_EQ(flow().flags & tsf_gap_closers, uint32_t(tsf_gap_cycles));
}

TEST_F(flow_setup_apply, ExtVectorsBuildTheFingerprintsOrAbortOnAPathThatCannotBeFollowed) {
    std::vector<std::string> lines;
    static std::vector<std::string>* seen = nullptr;
    seen = &lines;
    host().area_line = [](const char* text, const char*, int, int) { seen->push_back(text); };
    // 0x4000: b 0x4100; 0x4008: li r3,1 then b 0x4100 (not a plain branch
    // first); 0x4100: blr.
    for (uint32_t a = 0x4000; a < 0x4180; a += 4) mem.put_words(a, {0x60000000});
    mem.put_words(0x4000, {0x48000100, 0x60000000, 0x38600001, 0x480000F4});
    mem.put_words(0x4100, {0x4E800020});
    d.system.ext_vector_count = 1;
    d.system.ext_vector_start[0] = 0x4000, d.system.ext_vector_end[0] = 0x4008;
    apply(npk_eight);
    flow_ext_vectors_build(f);
    ASSERT_TRUE(fingerprints_present(f));
    EXPECT_EQ(f.settings.fingerprints->vectors, (std::vector<uint32_t>{0x4000, 0x4008}));
    auto has = [&](const std::string& text) {
        for (const std::string& l : lines)
            if (l.rfind(text, 0) == 0) return true;
        return false;
    };
    EXPECT_TRUE(has("vector at 0x4008 questionable"));
    EXPECT_FALSE(has("vector at 0x4000 questionable"));
    // Other options leave them; ranges gone (SYStem.RESet) drop them.
    d.system.mcko = 1;
    apply(npk_eight);
    EXPECT_TRUE(fingerprints_present(f));
    d.system.ext_vector_count = 0;
    apply(npk_eight);
    EXPECT_FALSE(fingerprints_present(f));
    flow_ext_vectors_build(f);
    EXPECT_FALSE(fingerprints_present(f));
    // A vector whose code cannot be read ends the command.
    d.system.ext_vector_count = 1;
    d.system.ext_vector_start[0] = d.system.ext_vector_end[0] = 0x9000;
    apply(npk_eight);
    lines.clear();
    EXPECT_THROW(flow_ext_vectors_build(f), command_abort);
    EXPECT_TRUE(has("cannot create fingerprint for vector 0x9000"));
    EXPECT_FALSE(fingerprints_present(f));
    host().area_line = nullptr;
}

}  // namespace
}  // namespace ksx::test
