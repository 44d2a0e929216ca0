// The MPC55xx eDMA engine on the simulated bus: a software start moves the
// channel's minor loop at once through timed DMA cycles (sizes packed
// between source and destination), the major loop counts down to DONE with
// the last adjustments, the channel commands start and clear channels, and
// a descriptor the engine cannot run moves nothing and reports its error.
#include "simul_fixture.h"

#include "simul/simul_edma.h"

namespace ksx::test {
namespace {

struct edma : simul_test {
    struct cycle_seen {
        uint32_t address, data, width, cycle;
    };
    static inline std::vector<cycle_seen> cycles;
    void SetUp() override {
        simul_test::SetUp();
        cycles.clear();
        s->neighbours.bus_cycle = [](void*, uint32_t a, uint32_t d, uint32_t w, uint32_t c, uint64_t) {
            if (c == simul_cycle_dma_read || c == simul_cycle_dma_write) cycles.push_back({a, d, w & 0xFF, c});
        };
        ASSERT_NE(simul_edma_attach(*s, true), nullptr);
    }
    uint32_t tcd_address(uint32_t channel, uint32_t word) {
        return simul_edma_base + simul_edma_tcd_offset + simul_edma_tcd_bytes * channel + 4 * word;
    }
    void tcd(uint32_t channel, uint32_t word, uint32_t v) {
        ASSERT_EQ(simul_bus_write(*s, 0, tcd_address(channel, word), 4, SIMUL_CYCLE_WRITE, v), 1);
    }
    uint32_t tcd(uint32_t channel, uint32_t word) { return read32(tcd_address(channel, word)); }
    uint32_t read32(uint32_t a) {
        uint32_t v = 0;
        simul_bus_read(*s, 0, a, 4, SIMUL_CYCLE_UNTIMED, &v);
        return v;
    }
    void command(uint32_t reg, uint32_t channel) {
        ASSERT_EQ(simul_bus_write(*s, 0, simul_edma_base + reg, 1, SIMUL_CYCLE_WRITE, channel), 1);
    }
    // Source, sizes (SSIZE, DSIZE, SOFF), NBYTES, SLAST, destination,
    // CITER and DOFF, DLAST; BITER and the control bits last.
    void describe(uint32_t ch, uint32_t src, uint32_t ssize, uint32_t dsize, uint32_t nbytes, uint32_t dst,
                  uint32_t iterations, uint32_t csr) {
        tcd(ch, stw_saddr, src);
        tcd(ch, stw_sizes_soff, ssize << 24 | dsize << 16 | (1u << ssize));
        tcd(ch, stw_nbytes, nbytes);
        tcd(ch, stw_slast, uint32_t(-int32_t(nbytes * iterations)));
        tcd(ch, stw_daddr, dst);
        tcd(ch, stw_citer_doff, iterations << 16 | (1u << dsize));
        tcd(ch, stw_dlast, uint32_t(-int32_t(nbytes * iterations)));
        tcd(ch, stw_biter_csr, iterations << 16 | csr);
    }
};

TEST_F(edma, AStartCopiesTheMinorLoopAtOnceThroughDmaCycles) {
    for (uint32_t i = 0; i < 8; ++i) simul_bus_write(*s, 0, 0x2000 + i, 1, 0, 0x11 * (i + 1));
    const uint64_t before = s->time.now;
    // Half-words read, words written: two reads feed each write.
    describe(3, 0x2000, 1, 2, 8, 0x3000, 1, sec_start | sec_int_major);
    EXPECT_EQ(read32(0x3000), 0x11223344u);
    EXPECT_EQ(read32(0x3004), 0x55667788u);
    EXPECT_GT(s->time.now, before) << "the engine's cycles take time";
    ASSERT_EQ(cycles.size(), 6u);
    const uint32_t kinds[] = {simul_cycle_dma_read, simul_cycle_dma_read, simul_cycle_dma_write,
                              simul_cycle_dma_read, simul_cycle_dma_read, simul_cycle_dma_write};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(cycles[i].cycle, kinds[i]) << i;
    EXPECT_EQ(cycles[0].address, 0x2000u);
    EXPECT_EQ(cycles[0].width, 2u);
    EXPECT_EQ(cycles[2].address, 0x3000u);
    EXPECT_EQ(cycles[2].data, 0x11223344u);
    EXPECT_EQ(cycles[5].address, 0x3004u);
    // Done: START clear, DONE set, the interrupt flag of channel 3, the
    // addresses back at their start (SLAST, DLAST), CITER reloaded.
    EXPECT_EQ(tcd(3, stw_biter_csr) & (sec_start | sec_done), uint32_t(sec_done));
    EXPECT_EQ(read32(simul_edma_base + ser_dmaintl), 1u << 3);
    EXPECT_EQ(tcd(3, stw_saddr), 0x2000u);
    EXPECT_EQ(tcd(3, stw_daddr), 0x3000u);
    EXPECT_EQ(tcd(3, stw_citer_doff) >> 16, 1u);
    simul_bus_write(*s, 0, simul_edma_base + ser_dmaintl, 4, SIMUL_CYCLE_WRITE, 1u << 3);
    EXPECT_EQ(read32(simul_edma_base + ser_dmaintl), 0u) << "written ones clear the flags";
}

TEST_F(edma, EachStartRunsOneMajorIterationUntilDone) {
    for (uint32_t i = 0; i < 4; ++i) simul_bus_write(*s, 0, 0x2000 + 4 * i, 4, 0, 0xA0 + i);
    describe(0, 0x2000, 2, 2, 8, 0x3000, 2, 0);
    EXPECT_TRUE(cycles.empty()) << "no start, no transfer";
    command(ser_dmassrt, 0);
    EXPECT_EQ(read32(0x3004), 0xA1u);
    EXPECT_EQ(read32(0x3008), 0u);
    EXPECT_EQ(tcd(0, stw_biter_csr) & sec_done, 0u);
    EXPECT_EQ(tcd(0, stw_citer_doff) >> 16, 1u);
    command(ser_dmassrt, 0);
    EXPECT_EQ(read32(0x300C), 0xA3u);
    EXPECT_EQ(tcd(0, stw_biter_csr) & sec_done, uint32_t(sec_done));
    EXPECT_EQ(tcd(0, stw_saddr), 0x2000u);
    command(ser_dmacdne, 0);
    EXPECT_EQ(tcd(0, stw_biter_csr) & sec_done, 0u);
}

TEST_F(edma, ADescriptorItCannotRunMovesNothingAndReportsItsError) {
    simul_bus_write(*s, 0, 0x2000, 4, 0, 0x12345678);
    const struct {
        uint32_t ssize, dsize, nbytes, error;
    } bad[] = {
        {2, 2, 6, see_nbytes},                          // not whole words
        {2, 2, simul_edma_minor_loop_max + 4, see_nbytes},  // beyond the bound
        {3, 2, 8, see_source_offset},                   // a size it does not model
        {2, 5, 8, see_destination_offset},
    };
    for (const auto& c : bad) {
        cycles.clear();
        describe(5, 0x2000, c.ssize, c.dsize, c.nbytes, 0x3000, 1, sec_start);
        EXPECT_TRUE(cycles.empty()) << c.nbytes;
        EXPECT_EQ(read32(0x3000), 0u);
        EXPECT_EQ(read32(simul_edma_base + ser_dmaes), see_valid | c.error | 5u << 8) << c.nbytes;
        EXPECT_EQ(read32(simul_edma_base + ser_dmaerrl), 1u << 5);
        EXPECT_EQ(tcd(5, stw_biter_csr) & (sec_start | sec_done), 0u);
    }
}

}  // namespace
}  // namespace ksx::test
