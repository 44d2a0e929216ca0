/*
 * Simulates a 64-channel DMA controller as a register block on the bus. The callbacks turn a bus
 * address into a block offset, and reads and writes find the 32-bit word behind it. A write that
 * starts a channel carries out one whole minor loop on bus 0 before the callback returns, so no
 * transfer is ever left pending between accesses. The outcome is left in the channel's descriptor
 * and in the shared error and interrupt flags.
 */
#include "simul/simul_edma.h"

#include <memory>

#include "simul/simul_bus.h"
#include "simul/simul_models.h"

namespace ksx {
namespace {

struct edma_model {
    uint32_t dmacr = 0, dmaes = 0;
    uint32_t interrupts[2] = {}, errors[2] = {};  // channels 0-31, 32-63
    uint32_t tcd[simul_edma_channels][8] = {};
    // Set by register_callbacks; run dereferences it without a test, so registration has to come
    // before the first start.
    simul_instance* instance = nullptr;

    // Channel 37, for example, has its flag in word 1 at bit 5 (37 & 31).
    uint32_t& flag_word(uint32_t* pair, uint32_t channel) { return pair[channel >> 5]; }

    // The 32-bit register holding a byte offset, and where the byte lies in
    // it (0 the most significant).
    uint32_t* word_of(uint32_t offset) {
        // Descriptors are tested first; the switch then ignores the low two bits, so a byte or
        // halfword access finds its containing word. An offset with no register gives null, which
        // reads as 0 and drops writes.
        if (offset >= simul_edma_tcd_offset && offset < simul_edma_block_bytes) {
            const uint32_t k = offset - simul_edma_tcd_offset;
            return &tcd[k / simul_edma_tcd_bytes][(k % simul_edma_tcd_bytes) / 4];
        }
        switch (offset & ~3u) {
        case ser_dmacr: return &dmacr;
        case ser_dmaes: return &dmaes;
        case ser_dmainth: return &interrupts[1];
        case ser_dmaintl: return &interrupts[0];
        case ser_dmaerrh: return &errors[1];
        case ser_dmaerrl: return &errors[0];
        default: return nullptr;
        }
    }

    uint32_t read(uint32_t offset, uint32_t width) {
        const uint32_t* w = word_of(offset);
        if (!w) return 0;
        // Byte 0 is the most significant: width 1 at offset 1 gives shift 16, width 2 at offset 2
        // gives shift 0. A full word is returned unshifted, as its mask would need a shift by 32.
        const uint32_t shift = 8 * (4 - width - (offset & 3));
        return width >= 4 ? *w : (*w >> shift) & ((1u << (8 * width)) - 1);
    }

    void write(uint32_t offset, uint32_t width, uint32_t value) {
        // The byte registers of the channel commands.
        if (width == 1 && offset == ser_dmassrt) return start_each(value & 0xFF);
        if (width == 1 && offset == ser_dmacdne) return clear_done(value & 0xFF);
        uint32_t* w = word_of(offset);
        if (!w) return;
        uint32_t merged = value;
        if (width < 4) {
            // Width 1 at offset 2 gives shift 8 and mask 0xFF00; the other three bytes of merged
            // come from the stored word.
            const uint32_t shift = 8 * (4 - width - (offset & 3));
            const uint32_t mask = ((1u << (8 * width)) - 1) << shift;
            merged = (*w & ~mask) | ((value << shift) & mask);
        }
        // The flag registers clear the bits written as 1.
        if (w == &interrupts[0] || w == &interrupts[1] || w == &errors[0] || w == &errors[1]) {
            *w &= ~merged;
            return;
        }
        if (w == &dmaes) return;  // read-only
        *w = merged;
        // The word is stored before the start bit is tested, so run sees the new descriptor. Both
        // run and fail clear that bit, so it does not start the channel again on a later write to
        // another word of the descriptor.
        if (offset >= simul_edma_tcd_offset) {
            const uint32_t channel = (offset - simul_edma_tcd_offset) / simul_edma_tcd_bytes;
            uint32_t& csr = tcd[channel][stw_biter_csr];
            csr &= ~uint32_t(sec_active);
            if (csr & sec_start) run(channel);
        }
    }

    // A number of 64 or more addresses every channel. They run in ascending order, each finishing
    // its minor loop before the next starts, so a later channel sees the memory an earlier one
    // wrote.
    void start_each(uint32_t n) {
        for (uint32_t c = 0; c < simul_edma_channels; ++c)
            if (n >= simul_edma_channels || n == c) {
                tcd[c][stw_biter_csr] |= sec_start;
                run(c);
            }
    }
    void clear_done(uint32_t n) {
        for (uint32_t c = 0; c < simul_edma_channels; ++c)
            if (n >= simul_edma_channels || n == c) tcd[c][stw_biter_csr] &= ~uint32_t(sec_done);
    }

    // dmaes holds just the latest error, with the channel from bit 8 up (channel 3 gives 0x300),
    // while the per-channel error flags accumulate until cleared.
    void fail(uint32_t channel, uint32_t bits) {
        dmaes = see_valid | bits | (channel << 8);
        flag_word(errors, channel) |= 1u << (channel & 31);
        tcd[channel][stw_biter_csr] &= ~uint32_t(sec_start | sec_active);
    }

    // One minor loop of the channel, at once.
    void run(uint32_t channel) {
        // All checks come before the first bus access, so a refused start moves no data and leaves
        // addresses and counts as they were.
        uint32_t* t = tcd[channel];
        const uint32_t sizes = t[stw_sizes_soff];
        const uint32_t ssize = (sizes >> 24) & 7, dsize = (sizes >> 16) & 7;
        const uint32_t smod = sizes >> 27, dmod = (sizes >> 19) & 0x1F;
        // The size fields are powers of two: 0, 1 and 2 mean 1, 2 and 4 bytes, the widest access
        // the bus takes. A nonzero modulo field is refused as well.
        if (ssize > 2 || smod) return fail(channel, see_source_offset);
        if (dsize > 2 || dmod) return fail(channel, see_destination_offset);
        const uint32_t sbytes = 1u << ssize, dbytes = 1u << dsize;
        const uint32_t nbytes = t[stw_nbytes];
        // Being a multiple of both sizes guarantees that the loop below ends with nothing left in
        // held.
        if (nbytes == 0 || nbytes > simul_edma_minor_loop_max || nbytes % sbytes || nbytes % dbytes)
            return fail(channel, see_nbytes);
        // The offsets are signed 16-bit values: 0xFFFC steps back by 4, the addition wrapping at
        // 32 bits.
        const int32_t soff = int16_t(sizes & 0xFFFF), doff = int16_t(t[stw_citer_doff] & 0xFFFF);
        uint32_t saddr = t[stw_saddr], daddr = t[stw_daddr];
        simul_instance& s = *instance;
        // The bytes read and not yet written, by address (fewer than eight).
        uint8_t held[8];
        uint32_t have = 0;
        for (uint32_t moved = 0; moved < nbytes;) {
            // Reads go on until one destination unit is complete. With 1-byte reads and 4-byte
            // writes, four reads precede each write; the other way round, one read feeds four
            // writes.
            if (have < dbytes) {
                uint32_t v = 0;
                simul_bus_read(s, 0, saddr, sbytes, simul_cycle_dma_read, &v);
                // Storing bytes in address order keeps the memory layout when the sizes differ:
                // big-endian 0x11223344 is held as 11 22 33 44 and goes out as halfwords 0x1122
                // and 0x3344.
                for (uint32_t i = 0; i < sbytes; ++i)
                    held[have + i] = uint8_t(v >> (8 * (s.big_endian ? sbytes - 1 - i : i)));
                have += sbytes;
                saddr += uint32_t(soff);
                continue;
            }
            uint32_t v = 0;
            for (uint32_t i = 0; i < dbytes; ++i) v |= uint32_t(held[i]) << (8 * (s.big_endian ? dbytes - 1 - i : i));
            simul_bus_write(s, 0, daddr, dbytes, simul_cycle_dma_write, v);
            for (uint32_t i = dbytes; i < have; ++i) held[i - dbytes] = held[i];
            have -= dbytes;
            daddr += uint32_t(doff);
            moved += dbytes;
        }
        // A count of 3 takes three starts to reach 0; a count of 0 is treated like 1 and ends the
        // major loop at once.
        uint32_t citer = (t[stw_citer_doff] >> 16) & 0x7FFF;
        citer = citer > 1 ? citer - 1 : 0;
        uint32_t& csr = t[stw_biter_csr];
        csr &= ~uint32_t(sec_start | sec_active);
        // At the end of the major loop the last adjustments are added on top of the normal
        // offsets, and the count is reloaded from the upper half of the CSR word, ready for
        // another start.
        if (citer == 0) {
            saddr += t[stw_slast];
            daddr += t[stw_dlast];
            citer = (csr >> 16) & 0x7FFF;
            csr |= sec_done;
            if (csr & sec_int_major) flag_word(interrupts, channel) |= 1u << (channel & 31);
        }
        t[stw_saddr] = saddr;
        t[stw_daddr] = daddr;
        // The mask keeps the destination offset and the top bit, replacing just the 15-bit count.
        t[stw_citer_doff] = (t[stw_citer_doff] & 0x8000FFFFu) | citer << 16;
    }

    // The core reads and writes the block in the bus's (big-endian) order.
    static int on_read(simul_processor_record*, simul_callback_record* r, simul_user user) {
        auto* m = reinterpret_cast<edma_model*>(user);
        // The record gives the width in bits, so 16 becomes 2; a width below 8 is taken as a full
        // word.
        const uint32_t width = r->x.bus.width / 8;
        r->x.bus.data = m->read(uint32_t(r->x.bus.address) - simul_edma_base, width ? width : 4);
        return 1;
    }
    static int on_write(simul_processor_record*, simul_callback_record* r, simul_user user) {
        auto* m = reinterpret_cast<edma_model*>(user);
        const uint32_t width = r->x.bus.width / 8;
        m->write(uint32_t(r->x.bus.address) - simul_edma_base, width ? width : 4, uint32_t(r->x.bus.data));
        return 1;
    }
    void register_callbacks(simul_processor_record* p) {
        instance = &simul_of(p);
        simul_word first = simul_edma_base, last = simul_edma_base + simul_edma_block_bytes - 1;
        SIMUL_RegisterBusReadCallback(p, on_read, this, 0, &first, &last, 4);
        SIMUL_RegisterBusWriteCallback(p, on_write, this, 0, &first, &last, 4);
    }
};

// The cast relies on the model under initialisation owning the edma_model that simul_edma_attach
// made.
int edma_attach_init(simul_processor_record* p, simul_callback_record*) {
    static_cast<edma_model*>(simul_of(p).initialising->owned.get())->register_callbacks(p);
    return 1;
}

}  // namespace

simul_model* simul_edma_attach(simul_instance& s, bool present) {
    // Unloading first means that a repeated attach starts with all registers and descriptors at
    // zero.
    simul_unload_named(s, simul_edma_model_name);
    if (!present) return nullptr;
    return simul_model_attach(s, edma_attach_init, simul_edma_model_name, std::make_shared<edma_model>());
}

}  // namespace ksx
