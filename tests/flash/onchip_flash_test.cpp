// The on-chip flash modules' host side: CMF timing words from the
// calibration time, the CMF and UC3F block bits, the UC3F erase driven
// through a modelled control register, and the IMB erase pulse sequence.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "debug/debug_fixture.h"
#include "debug/target_memory.h"
#include "core/recovery.h"
#include "flash/onchip_flash.h"

namespace ksx::test {
namespace {

// Checks host-side flash helpers without hardware, in three ways. Timing words, block bits and
// register decoding are plain functions compared with expected values. c3f_erase_block runs
// through the debug fixture, whose backend hands memory requests to uc3f_model::handle; the model
// logs control writes and plays the high-voltage status back on reads. imb_erase_pulses gets
// callbacks that record the pulse lengths and decide when the verify passes.
TEST(cmf_timing, CalibrationIsLimited) {
    struct row {
        int measured, taken;
        bool corrected;
    };
    // A value outside the range is moved to the nearer limit, 85 or 535, and flagged; 85 itself is
    // in range and stays unflagged.
    for (const row r : {row{60, 85, true}, row{700, 535, true}, row{85, 85, false}, row{300, 300, false}}) {
        bool corrected = false;
        EXPECT_EQ(cmf_calibration_limit(r.measured, &corrected), r.taken) << r.measured;
        EXPECT_EQ(corrected, r.corrected) << r.measured;
    }
}

TEST(cmf_timing, WordsFollowThePartAndTheBand) {
    // field(x) = (((x + 5) / 10) * 0x10000 - 1) & 0x7F0000.
    auto field = [](uint32_t x) { return (((x + 5) / 10) * 0x10000u - 1) & 0x7F0000u; };
    cmf_timing t = cmf_timing_words(0x0400, 100);
    // 512000 / 100 / 512 is 10, which rounds to a count of 1. The field holds the count less one,
    // so it is 0 here and program is just 0x28000000.
    EXPECT_EQ(t.program, field(512000 / 100 / 512) | 0x28000000u);
    EXPECT_EQ(t.erase, 0x28000000u);
    EXPECT_EQ(t.multi_program, 0u);
    t = cmf_timing_words(0x3020, 200);
    EXPECT_EQ(t.program, field(1024000 / 200 / 128) | 0x19000000u);
    EXPECT_EQ(t.erase, field(76294 / 200) | 0x1B000000u);
    t = cmf_timing_words(0x3030, 400);
    EXPECT_EQ(t.program, field(10240000 / 400 / 64) | 0x09000000u);
    EXPECT_EQ(t.multi_program, field(2000000 / 400 / 64) | 0x09000000u);
    EXPECT_EQ(t.erase, field(15259 / 400) | 0x0B000000u);
    // The band edges: 110 is the first band, 111 the second, 333 the last.
    EXPECT_EQ(cmf_timing_words(0x0400, 110).erase, 0x28000000u);
    // For this part the erase word is the band's code alone, so the step from 110 to 111 shows as
    // 0x28 turning into 0x20.
    EXPECT_EQ(cmf_timing_words(0x0400, 111).erase, 0x20000000u);
    EXPECT_EQ(cmf_timing_words(0x0400, 332).erase, 0x10000000u);
    EXPECT_EQ(cmf_timing_words(0x0400, 333).erase, 0x08000000u);
}

TEST(onchip_layout, BlockBits) {
    // For these units the protect bit is 0x80 shifted right by the position in the module: unit 10
    // is at position 1, giving 0x40, and unit 8 at position 7, giving 0x01. Unit 10's select bit
    // is its protect bit moved up eight places.
    EXPECT_EQ(cmf_protect_bit(10), 0x40u) << "unit 10 is the second module's second block";
    EXPECT_EQ(cmf_select_bit(10), 0x4000u);
    EXPECT_EQ(cmf_protect_bit(1), 0x80u);
    EXPECT_EQ(cmf_protect_bit(8), 0x1u);
    ASSERT_NE(uc3f_block(17), nullptr);
    EXPECT_EQ(uc3f_block(17)->offset, 0xE0000u);
    EXPECT_EQ(uc3f_block(17)->small_block, 0x2000000u);
    EXPECT_EQ(uc3f_block(20)->select, 0x10000u);
    // Units 0 and 21 lie just outside the table and give null, so a caller has to check the
    // pointer before using it.
    EXPECT_EQ(uc3f_block(0), nullptr);
    EXPECT_EQ(uc3f_block(21), nullptr);
    // The field above bit 0 counts steps of 0x400000, so 3 gives 0xC00000.
    EXPECT_EQ(immr_internal_base(0x30200000u | (3u << 1)), 0xC00000u);
    EXPECT_EQ(immr_part_number(0x30200000u), 0x3020u);
}

// --- UC3F erase against a control register model ----------------------------------------

constexpr uint32_t internal_base = 0x400000;
constexpr uint32_t registers = 0x2FC800;  // relative to the internal space

// Only the control register, 8 bytes into the register block, has behaviour here; other reads
// return zero and other writes succeed without being stored. A test presets the voltage bits in
// control and inspects control_writes afterwards.
struct uc3f_model {
    std::vector<uint8_t> memory = std::vector<uint8_t>(0x10000);
    uint32_t control = uc3f_vpp_other;
    int busy_reads = 0;       // reads that still see high voltage active
    bool erase_works = true;
    bool interlock_seen = false;
    std::vector<uint32_t> control_writes;
    static int handle(void* self, link_request& r, request_length_word, uint32_t) {
        auto& m = *static_cast<uc3f_model*>(self);
        link_set_result(r, link_result_done);
        const uint32_t a = link_address(r), n = link_length(r);
        const bool is_control = a == internal_base + registers + 8;
        if (link_request_code(r) == link_code_write_memory) {
            if (is_control) {
                const uint8_t* p = link_data(r);
                const uint32_t v = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
                m.control_writes.push_back(v);
                // Only a change of uc3f_ehv from off to on starts a pulse; writing it again while
                // it is on does not restart the count.
                if ((v & uc3f_ehv) && !(m.control & uc3f_ehv)) {
                    m.busy_reads = 3;
                    m.control = v | uc3f_hv_active;
                } else {
                    // The active and erase-good bits are status, so an ordinary write leaves them
                    // standing if set. The other bits, the voltage bits included, are taken from
                    // the written word.
                    m.control = (v & ~uc3f_hv_active) | (m.control & (uc3f_hv_active | uc3f_erase_good));
                }
            } else if (a >= 0x1000 && a < 0x1000 + 0x10000 && n == 1) {
                m.interlock_seen = true;
            }
            return 16;
        }
        if (link_request_code(r) == link_code_read_memory) {
            uint32_t v = 0;
            if (is_control) {
                // With busy_reads at 3, the first two reads report high voltage active and the
                // third finds it off, with the result in place.
                if (m.busy_reads > 0 && --m.busy_reads == 0) {
                    m.control &= ~uc3f_hv_active;
                    if (m.erase_works) m.control |= uc3f_erase_good;
                }
                v = m.control;
            }
            uint8_t* p = link_data(r);
            p[0] = uint8_t(v >> 24);
            p[1] = uint8_t(v >> 16);
            p[2] = uint8_t(v >> 8);
            p[3] = uint8_t(v);
            return int(link_field::data + n);
        }
        return 16;
    }
};

struct uc3f_test : debug_test {
    uc3f_model m;
    flash_module f;
    flash_block b;
    void SetUp() override {
        debug_test::SetUp();
        d.backend.flags = bf_gdb;
        // The backend is given the address of m, so the tests reset the model by assigning to m in
        // place.
        d.backend.installed = {uc3f_model::handle, &m, nullptr, "uc3f"};
        d.target.system_state = system_state_up;
        d.system.mem_access = mem_access_cpu;
        b.unit = 2;
        b.parameter = registers;
        b.start = {adr_kind_std, 0x1000, 0x3F100000, {}};
        b.end = {adr_kind_std, 0xCFFF, 0x3F100000, {}};
    }
    int erase(bool two_modules = false) {
        flash_access x{f, d};
        return c3f_erase_block(x, b, internal_base, two_modules);
    }
};

TEST_F(uc3f_test, EraseSelectsTheBlockAndWaitsForTheHighVoltage) {
    EXPECT_EQ(erase(), flash_done);
    EXPECT_TRUE(m.interlock_seen);
    ASSERT_GE(m.control_writes.size(), 5u);
    EXPECT_EQ(m.control_writes[0] & uc3f_pe, uc3f_pe);
    // The mask spans ten bits, so the comparison also shows that no other select bit in it was
    // set.
    EXPECT_EQ(m.control_writes[1] & 0x3FF00u, 0x8000u) << "unit 2's select bit";
    EXPECT_EQ(m.control_writes[3] & uc3f_ehv, uc3f_ehv);
    // High voltage and the sequence are switched off again, in that order.
    const uint32_t last = m.control_writes.back(), before = m.control_writes[m.control_writes.size() - 2];
    EXPECT_EQ(before & uc3f_ehv, 0u);
    EXPECT_EQ(before & uc3f_ses, uc3f_ses);
    EXPECT_EQ(last & (uc3f_ehv | uc3f_ses), 0u);
}

TEST_F(uc3f_test, FailuresByKey) {
    // High voltage still ends on the third read, but the erase-good bit stays clear, and that is
    // reported as the failure.
    m.erase_works = false;
    EXPECT_THROW(erase(), command_abort);
    EXPECT_EQ(msg_state().last_key, "#emu_errflera");
    // Unit 1 needs the first module's programming voltage.
    m = uc3f_model{};
    b.unit = 1;
    EXPECT_THROW(erase(), command_abort);
    EXPECT_EQ(msg_state().last_key, "#emu_errflnovpp");
    m = uc3f_model{};
    m.control = uc3f_vpp_first;
    EXPECT_EQ(erase(), flash_done);
    // With two modules unit 11 is a first unit too; an absolute block selects all.
    m = uc3f_model{};
    m.control = uc3f_vpp_first;
    b.unit = 11;
    b.absolute = 1;
    // An absolute block holds the full register address, 0x6FC800, where a relative one holds only
    // the offset from the internal base.
    b.parameter = internal_base + registers;
    EXPECT_EQ(erase(true), flash_done);
    EXPECT_EQ(m.control_writes[1] & uc3f_select_all, uc3f_select_all);
}

// --- IMB erase pulses ---------------------------------------------------------------------

struct pulses {
    std::vector<int> given;
    int erased_after = 0;  // the verify passes once this many pulses were given
    static void pulse(void* c, int ms) { static_cast<pulses*>(c)->given.push_back(ms); }
    static bool verify(void* c) {
        auto& p = *static_cast<pulses*>(c);
        // An erased_after of 0 never passes, which gives the failing case.
        return p.erased_after && int(p.given.size()) >= p.erased_after;
    }
};

TEST(imb_erase, PulsesGrowAndAMarginPulseFollows) {
    pulses p;
    p.erased_after = 1;
    EXPECT_TRUE(imb_erase_pulses({&p, pulses::pulse, pulses::verify}));
    EXPECT_EQ(p.given, (std::vector<int>{100, 100}));
    pulses q;
    q.erased_after = 3;
    EXPECT_TRUE(imb_erase_pulses({&q, pulses::pulse, pulses::verify}));
    // The margin pulse is the time counted so far: the first pulse and the
    // increments before the passing one (100 + 100 + 200).
    EXPECT_EQ(q.given, (std::vector<int>{100, 200, 300, 400}));
    pulses never;
    // Failing ends after four pulses with no margin pulse. The list equals the one above, so only
    // the return value tells the two outcomes apart.
    EXPECT_FALSE(imb_erase_pulses({&never, pulses::pulse, pulses::verify}));
    EXPECT_EQ(never.given, (std::vector<int>{100, 200, 300, 400}));
    int warnings = 0;
    // The warning counter is added to, not set, so it reads 1 and then 2 across the two calls.
    EXPECT_EQ(imb_clock_factor(100, &warnings), 146);
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(imb_clock_factor(10000, &warnings), 3);
    EXPECT_EQ(warnings, 2);
}

}  // namespace
}  // namespace ksx::test
