// FDX: the target buffer steps against a scripted target memory (every
// access logged), the host ring, the channel table, the trace decoding and
// source; then a cross-compiled program on the simulator that echoes the
// in-channel to the out-channel and sends trace records, driven by
// kestrel-headless.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "support/headless_script.h"
#include "support/scratch_dir.h"
#include "trace_fixture.h"

namespace ksx::test {
namespace {

// Address at which most steps place their channel buffer. The tests treat such a buffer as a
// 32-byte head followed by data: the enable word at +0, the position acknowledged by the host at
// +8, the target's in-channel index at +12, and the records from +32. A channel size includes the
// head, so 96 leaves 64 data bytes. The tests script one side through a fake, call a single step
// of the host code, and then check its result, the ring, the counters and the logged accesses. The
// step results they expect depend on the direction.
constexpr uint32_t base = 0x1000;

// Big-endian target memory of 64 KiB at 0; every access is logged.
struct fake_memory {
    // Never resized after construction, so pointers into it stay valid while a step or a reader
    // uses them.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x10000, 0);
    struct access {
        bool write;
        uint32_t offset, length;
    };
    std::vector<access> log;
    bool running = false;
    // Zero means no fault is pending. The fault fires once: the access that meets it resets it,
    // and the one after succeeds again.
    int fail = 0;  // the next access fails with this result
    std::vector<std::string> warnings;
    std::vector<int> errors;

    // The services carry a plain context pointer; every callback gets back to its fake through
    // this cast, so the context must be the fake_memory itself.
    static fake_memory& of(void* c) { return *static_cast<fake_memory*>(c); }
    static int read(void* c, const address_value& a, uint8_t* out, uint32_t n) {
        fake_memory& m = of(c);
        // Logged before the fault and range checks, so refused accesses count as well when a test
        // compares log sizes.
        m.log.push_back({false, a.offset, n});
        if (m.fail) return std::exchange(m.fail, 0);
        // The sum is made in 64 bits because offset 0xFFFFFFFF plus 4 would wrap to 3 in 32 bits
        // and pass the check. Result 2 stands for a refused access, 1 for a completed one.
        if (uint64_t(a.offset) + n > m.bytes.size()) return 2;
        std::memcpy(out, &m.bytes[a.offset], n);
        return 1;
    }
    static int write(void* c, const address_value& a, const uint8_t* in, uint32_t n) {
        fake_memory& m = of(c);
        m.log.push_back({true, a.offset, n});
        if (m.fail) return std::exchange(m.fail, 0);
        if (uint64_t(a.offset) + n > m.bytes.size()) return 2;
        std::memcpy(&m.bytes[a.offset], in, n);
        return 1;
    }
    static bool run(void* c) { return of(c).running; }
    static void warn(void* c, const char* key) { of(c).warnings.push_back(key); }
    static void err(void* c, int r) { of(c).errors.push_back(r); }
    // Stores the address of this object in the table, so the fake must stay in place for as long
    // as the channel code uses the services.
    fdx_target_services services() {
        fdx_target_services t;
        t.context = this;
        t.read = read;
        t.write = write;
        t.running = run;
        t.warning = warn;
        t.error = err;
        return t;
    }
    uint32_t word(uint32_t at) const {
        // Each byte is widened before its shift; the first byte is the highest, so 00 00 01 2C
        // reads as 300.
        return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    }
    void set_word(uint32_t at, uint32_t v) {
        // The shifts run 24, 16, 8, 0, which puts the highest byte at the lowest address, the
        // inverse of word().
        for (int i = 0; i < 4; ++i) bytes[at + uint32_t(i)] = uint8_t(v >> (24 - 8 * i));
    }
    // Counts writes that start exactly at this address; a longer write that merely covers it is
    // not counted.
    int writes_at(uint32_t at) const {
        int n = 0;
        for (const access& a : log)
            if (a.write && a.offset == at) ++n;
        return n;
    }
    // An out-record at data offset p: marker, payload, then the empty marker behind.
    uint32_t put_out(uint32_t p, const std::vector<uint8_t>& payload) {
        // Positions count from the start of the data area, behind the 32-byte head.
        uint8_t* d = &bytes[base + 32];
        uint32_t at = p;
        // Lengths up to 250 are their own marker; the marker values tested from 0xFB up have other
        // uses. A longer payload takes 0xFE and a 16-bit length, low byte first: 300 becomes FE 2C
        // 01. An empty payload must not be passed, as its length byte would read as the empty
        // marker.
        if (payload.size() > 250) {
            d[at] = 0xFE;
            d[at + 1] = uint8_t(payload.size());
            d[at + 2] = uint8_t(payload.size() >> 8);
            at += 3;
        } else {
            d[at] = uint8_t(payload.size());
            at += 1;
        }
        std::memcpy(d + at, payload.data(), payload.size());
        // Ends the chain, so the host stops here and does not take old bytes for a record. The
        // next put_out at the returned position overwrites this zero.
        d[at + payload.size()] = 0;
        // Position of the closing marker, which is where the next record starts. Three bytes put
        // at 0 return 4, and two more put there return 7.
        return at + uint32_t(payload.size());
    }
};

// Fixture that connects the target services of the trace state to a fake_memory, so that each step
// runs against scripted bytes and leaves its accesses in the log.
struct fdx_steps : trace_test {
    fake_memory mem;
    fdx_state& f = t.fdx;
    void SetUp() override {
        trace_test::SetUp();
        // The base SetUp has to run first; the services are then replaced as a whole, so anything
        // a derived fixture adds to them must be set after this call.
        f.target = mem.services();
    }
    // Creates a channel whose size includes the 32-byte head. The current f.settings apply, so
    // tests change the method or the ring size before calling this.
    fdx_channel& channel(int kind, uint32_t size, uint32_t at = base) {
        address_value a{};
        a.offset = at;
        return fdx_channel_create(f, a, size, 4, kind, false);
    }
    // Takes the next record from the host ring. The buffer starts at the maximum block size and
    // shrinks to the length returned; an empty result means that the ring held no record.
    std::vector<uint8_t> take(fdx_channel& c) {
        std::vector<uint8_t> out(fdx_block_bytes);
        out.resize(fdx_ring_get(c.ring, out.data(), uint32_t(out.size())));
        return out;
    }
};

TEST_F(fdx_steps, AnEmptyOutBufferIsAcknowledgedOnce) {
    fdx_channel& c = channel(fck_out, 96);
    // Result 1 means there was nothing to fetch. This first step still writes position 0 to the
    // acknowledge word, and the second must not write it again.
    EXPECT_EQ(fdx_receive_step(f.target, c), 1);
    EXPECT_EQ(mem.writes_at(base + 8), 1);
    EXPECT_EQ(mem.word(base + 8), 0u);
    EXPECT_EQ(fdx_receive_step(f.target, c), 1);
    EXPECT_EQ(mem.writes_at(base + 8), 1);
    // Records move, the host catches up and acknowledges the new position.
    uint32_t p = mem.put_out(0, {1, 2, 3});
    p = mem.put_out(p, {4, 5});
    // Result 2 means that records moved; a single step fetches both.
    EXPECT_EQ(fdx_receive_step(f.target, c), 2);
    EXPECT_EQ(take(c), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(take(c), (std::vector<uint8_t>{4, 5}));
    EXPECT_EQ(c.total_records, 2u);
    EXPECT_EQ(fdx_receive_step(f.target, c), 1);
    // The position is 7 here: one marker and three bytes, then one marker and two bytes.
    EXPECT_EQ(mem.word(base + 8), p);
    // Every read went in whole aligned words.
    for (const auto& a : mem.log) {
        // The alignment rule is checked for reads; writes are left out.
        if (a.write) continue;
        EXPECT_EQ(a.offset % 4, 0u);
        EXPECT_EQ(a.length % 4, 0u);
    }
}

TEST_F(fdx_steps, LongRecordsUpTo4096AndNoFurther) {
    // The data area of 8192 bytes holds the 4096-byte record together with its three header bytes,
    // which ends at position 4099.
    fdx_channel& c = channel(fck_out, 32 + 8192);
    std::vector<uint8_t> big(4096);
    // The multiplier gives a different value to each of 256 neighbouring bytes, so a block that
    // arrives shifted or cut shows up in the comparison.
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7);
    const uint32_t p = mem.put_out(0, big);
    // 4096 is 0x1000, so the length field is 00 10, low byte first.
    EXPECT_EQ(mem.bytes[base + 32 + 1], 0x00);
    EXPECT_EQ(mem.bytes[base + 32 + 2], 0x10);
    EXPECT_EQ(fdx_receive_step(f.target, c), 2);
    EXPECT_EQ(take(c), big);
    // 4097 bytes: the channel stops with the buffer warning.
    big.push_back(1);
    mem.put_out(p, big);
    // Result 0 with enable cleared means the channel has stopped, unlike a step that could only
    // not proceed for now.
    EXPECT_EQ(fdx_receive_step(f.target, c), 0);
    EXPECT_EQ(c.enable, 0);
    EXPECT_EQ(mem.warnings, std::vector<std::string>{"#emu_fdxbuferr"});
}

TEST_F(fdx_steps, MalformedOutBuffersDisableTheChannel) {
    struct row {
        const char* what;
        std::vector<uint8_t> data;
    };
    // Each row is copied to position 0. With 0xFF there, the wrap leads back to position 0 and
    // meets 0xFF again, which has to end the walk. The length 63 fills positions 1 to 63 of the 64
    // data bytes, so the marker behind it would fall at 64, outside the area.
    const row rows[] = {
        {"two wraps", {0xFF}},
        {"marker 0xfb", {0xFB}},
        {"marker 0xfc", {0xFC}},
        {"record past the data area", {63}},
    };
    for (const row& r : rows) {
        // Clears the head words and data of the previous row, so that each row starts from an
        // untouched buffer.
        std::fill(mem.bytes.begin(), mem.bytes.end(), 0);
        mem.warnings.clear();
        fdx_channel& c = channel(fck_out, 96);
        std::memcpy(&mem.bytes[base + 32], r.data.data(), r.data.size());
        EXPECT_EQ(fdx_receive_step(f.target, c), 0) << r.what;
        EXPECT_EQ(c.enable, 0) << r.what;
        EXPECT_EQ(mem.warnings.size(), 1u) << r.what;
        // A disabled channel touches nothing more.
        const size_t accesses = mem.log.size();
        // The log size, taken just before, shows that the stopped channel makes no access at all,
        // not even a read of the marker.
        EXPECT_EQ(fdx_receive_step(f.target, c), 0);
        EXPECT_EQ(mem.log.size(), accesses) << r.what;
        // Frees the address: a second channel at the same offset would be refused when the next
        // row creates its own.
        fdx_channel_destroy(f, c);
    }
}

TEST_F(fdx_steps, LostDataIsMarkedAndSkipped) {
    fdx_channel& c = channel(fck_out, 96);
    // 0xFD is a mark of one byte without payload, so the record behind it starts at position 1.
    // The mark sets the lost flag and is not counted as a record.
    mem.bytes[base + 32] = 0xFD;
    mem.put_out(1, {9, 8});
    EXPECT_EQ(fdx_receive_step(f.target, c), 2);
    EXPECT_TRUE(c.lost);
    EXPECT_EQ(take(c), (std::vector<uint8_t>{9, 8}));
    EXPECT_EQ(c.total_records, 1u);
}

TEST_F(fdx_steps, OutWrapAndFullHostRing) {
    // Must be set before the channel is created, because the ring is made along with it.
    f.settings.ring_size = 256;
    fdx_channel& c = channel(fck_out, 96);
    // The target wrapped: 0xFF at 40, the next record at 0.
    c.position = 40;
    mem.bytes[base + 32 + 40] = 0xFF;
    mem.put_out(0, std::vector<uint8_t>(20, 0xAB));
    EXPECT_EQ(fdx_receive_step(f.target, c), 2);
    // The record at 0 has one marker byte and 20 payload bytes, so the host goes on at 21.
    EXPECT_EQ(c.position, 21);
    // A record the ring cannot hold stays in the target.
    ASSERT_EQ(fdx_ring_put(c.ring, std::vector<uint8_t>(200).data(), 200), 0);
    mem.put_out(21, std::vector<uint8_t>(30, 1));
    // A full ring is not an error: the position stays where it is and the channel stays enabled,
    // so a later step can fetch the same record.
    EXPECT_EQ(fdx_receive_step(f.target, c), 0);
    EXPECT_EQ(c.position, 21);
    EXPECT_EQ(c.enable, 1);
}

TEST_F(fdx_steps, BufferSLeavesARunningTargetAlone) {
    f.settings.method = fdx_buffer_s;
    fdx_channel& c = channel(fck_out, 96);
    fdx_channel& in = channel(fck_in, 96, base + 0x200);
    // Gives the in-channel something to send; otherwise its step would have no reason to write,
    // and the check on the log would prove nothing.
    ASSERT_EQ(fdx_ring_put(in.ring, std::vector<uint8_t>{1}.data(), 1), 0);
    mem.running = true;
    // With this method the steps return 0 without any access while the target runs, as the target
    // memory may only be touched when it is stopped.
    EXPECT_EQ(fdx_receive_step(f.target, c), 0);
    EXPECT_EQ(fdx_send_step(f.target, in), 0);
    // Only the enable words (BufferS writes them) were touched.
    for (const auto& a : mem.log) EXPECT_TRUE(a.write && (a.offset == base || a.offset == base + 0x200));
    mem.running = false;
    // The same channel works as soon as the target has stopped; the refusal above did not disable
    // it.
    EXPECT_EQ(fdx_receive_step(f.target, c), 1);
    EXPECT_EQ(mem.word(base), 1u);
}

// The target side of an in-channel as the target program reads it.
struct in_reader {
    // Walks the records downwards: the marker is the highest byte of a record, its payload lies
    // below it, and the next marker lies below that. With 100 data bytes, a 10-byte record has its
    // marker at 99, its payload at 89 to 98 and the next marker at 88.
    fake_memory& m;
    uint32_t at;  // buffer address
    // Size of the data area without the head; the highest index is d - 1.
    uint32_t d;
    // Starts at index 0, where the host's first record puts the 0xFF that sends the reader to the
    // top.
    uint32_t r = 0;
    // Takes one record into out and returns true, or returns false at an empty marker and leaves
    // the index unchanged. The new index is stored in the head each time, as this is how the host
    // learns which space is free again.
    bool take(std::vector<uint8_t>* out) {
        const uint8_t* data = &m.bytes[at + 32];
        for (;;) {
            const uint8_t mk = data[r];
            if (mk == 0) return false;
            if (mk == 0xFF) {
                // A wrap goes on at the top index, here 99. The index is stored although no record
                // was taken, and the loop then looks at the marker there.
                r = d - 1;
                m.set_word(at + 12, r);
                continue;
            }
            uint32_t n, start;
            if (mk == 0xFE) {
                // In the long form the two length bytes lie below the marker, the low byte at the
                // lower address, so the bytes 2C 01 FE in rising order announce 300 bytes below
                // them.
                n = data[r - 2] | uint32_t(data[r - 1]) << 8;
                // Computed from the old index, so it has to come before the index is moved.
                start = r - 2 - n;
                r = r - n - 3;
            } else {
                n = mk;
                start = r - n;
                r = r - n - 1;
            }
            // The payload is copied before the new index is stored; once the index has moved, the
            // host may use this space for another record.
            out->assign(data + start, data + start + n);
            m.set_word(at + 12, r);
            return true;
        }
    }
};

TEST_F(fdx_steps, InRecordsReachTheTargetInOrderAcrossWraps) {
    fdx_channel& c = channel(fck_in, 32 + 100);
    // The size 100 must match the channel's data area, since the wrap target d - 1 depends on it.
    in_reader target{mem, base, 100};
    std::vector<std::vector<uint8_t>> sent, got;
    for (int i = 0; i < 40; ++i) {
        // Lengths vary from 1 to 30, so the wraps fall at different distances from the bottom. The
        // fill byte is the record's number, which makes a swapped record visible.
        std::vector<uint8_t> rec(size_t(1 + i * 7 % 30), uint8_t(i));
        if (i == 17) rec.assign(60, 0x55);  // larger than the room left at the bottom
        sent.push_back(rec);
        ASSERT_EQ(fdx_ring_put(c.ring, rec.data(), uint32_t(rec.size())), 0);
        // Result 1 means that a record was written, so this runs until nothing is left to send or
        // no room is left.
        while (fdx_send_step(f.target, c) == 1) {
        }
        std::vector<uint8_t> r;
        while (target.take(&r)) got.push_back(r);
    }
    EXPECT_EQ(got, sent);
    // Result 2 means the ring has nothing to send. This step also sees the final target index,
    // which is why pending_records is zero afterwards.
    EXPECT_EQ(fdx_send_step(f.target, c), 2);
    EXPECT_EQ(c.pending_records, 0u);
    EXPECT_EQ(c.total_records, 40u);
}

TEST_F(fdx_steps, AStalledTargetLosesNothing) {
    fdx_channel& c = channel(fck_in, 32 + 100);
    // The first record wraps: the empty top marker is written before 0xFF.
    ASSERT_EQ(fdx_ring_put(c.ring, std::vector<uint8_t>(10, 1).data(), 10), 0);
    // Drops the accesses made when the channel was created, so that the log starts with the first
    // write of the send step.
    mem.log.clear();
    EXPECT_EQ(fdx_send_step(f.target, c), 1);
    // Guards the indexing that follows; a shorter log would otherwise be read past its end.
    ASSERT_GE(mem.log.size(), 3u);
    // Index 99 is the top of the 100 data bytes. The order matters because a target that follows
    // 0xFF at once must find an empty marker at the top, not old bytes.
    EXPECT_TRUE(mem.log[0].write && mem.log[0].offset == base + 32 + 99);
    EXPECT_TRUE(mem.log[1].write && mem.log[1].offset == base + 32 + 0);
    EXPECT_EQ(mem.bytes[base + 32], 0xFF);
    // The target never reads: the buffer fills once, then every step sets
    // the lost flag and the records written stay as they are.
    int written = 1;
    for (int i = 0; i < 20; ++i) {
        // The ring takes records on even when the target buffer is full, so a slow target does not
        // make the put fail here.
        ASSERT_EQ(fdx_ring_put(c.ring, std::vector<uint8_t>(10, uint8_t(2 + i)).data(), 10), 0);
        while (fdx_send_step(f.target, c) == 1) ++written;
    }
    // A 10-byte record takes 11 bytes with its marker, so 100 data bytes can never hold ten of
    // them.
    EXPECT_LT(written, 10);
    const std::vector<uint8_t> image(mem.bytes.begin() + base + 32, mem.bytes.begin() + base + 132);
    // Cleared by hand, so that the next check proves this one step sets the flag again.
    c.lost = false;
    EXPECT_EQ(fdx_send_step(f.target, c), 0);
    EXPECT_TRUE(c.lost);
    EXPECT_EQ(std::vector<uint8_t>(mem.bytes.begin() + base + 32, mem.bytes.begin() + base + 132), image);
    // The target took nothing, so each record written is still counted as pending.
    EXPECT_EQ(c.pending_records, uint32_t(written));
}

TEST_F(fdx_steps, AFaultyTargetIndexEndsTheWalk) {
    fdx_channel& c = channel(fck_in, 32 + 100);
    ASSERT_EQ(fdx_ring_put(c.ring, std::vector<uint8_t>(10, 1).data(), 10), 0);
    EXPECT_EQ(fdx_send_step(f.target, c), 1);
    // The record has its marker at 99 and the next marker is at 88. The value 98 points into the
    // payload, 5 into space never written, and the last two lie outside the 100 data bytes. None
    // is a marker position, so the walk from record to record must give up and not loop.
    for (uint32_t bad : {5u, 98u, 1000u, 0xFFFFFFFFu}) {
        mem.set_word(base + 12, bad);
        EXPECT_EQ(fdx_in_refresh(f.target, c), 0);
    }
    // Separates a failed read of the index, result -1, from an index that was read but makes no
    // sense, result 0.
    mem.fail = 2;
    EXPECT_EQ(fdx_in_refresh(f.target, c), -1);
}

TEST_F(fdx_steps, FailedAccessStopsTheChannelWithTheError) {
    fdx_channel& c = channel(fck_out, 96);
    // Set after the channel exists, so the fault hits the first access of the receive step and not
    // the channel's creation.
    mem.fail = 22;
    EXPECT_EQ(fdx_receive_step(f.target, c), 0);
    EXPECT_EQ(c.enable, 0);
    // The access result reaches the error service unchanged.
    EXPECT_EQ(mem.errors, std::vector<int>{22});
}

TEST_F(fdx_steps, RingRecordsAndLimits) {
    fdx_ring r;
    fdx_ring_init(r, 64);
    const uint8_t a[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(fdx_ring_put(r, a, 10), 0);
    ASSERT_EQ(fdx_ring_put(r, a, 3), 0);
    // A record longer than the reader's maximum loses its tail.
    uint8_t out[16];
    // The reader offers only 4 bytes for a 10-byte record. The other 6 are dropped, and the next
    // call starts at the following record instead of at the tail.
    EXPECT_EQ(fdx_ring_get(r, out, 4), 4u);
    EXPECT_EQ(fdx_ring_get(r, out, 16), 3u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{1, 2, 3}));
    // A writer at the end while the reader is at 0: full.
    fdx_ring_init(r, 60);
    ASSERT_EQ(fdx_ring_put(r, a, 10), 0);
    ASSERT_EQ(fdx_ring_put(r, a, 10), 0);
    ASSERT_EQ(fdx_ring_put(r, a, 10), 0);
    ASSERT_EQ(fdx_ring_put(r, a, 10), 0);
    EXPECT_EQ(fdx_ring_put(r, a, 10), 1);
    EXPECT_TRUE(r.overflow);
    // Once the reader moved on, the writer wraps.
    EXPECT_EQ(fdx_ring_get(r, out, 16), 10u);
    // Two length bytes and 9 data bytes end at 11, one short of the reader at 12. A writer that
    // caught up with the reader could not be told from an empty ring.
    EXPECT_EQ(fdx_ring_put(r, a, 9), 0);
    EXPECT_EQ(r.write, 11u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fdx_ring_get(r, out, 16), 10u);
    EXPECT_EQ(fdx_ring_get(r, out, 16), 9u);
    // Zero length is the sign for an empty ring.
    EXPECT_EQ(fdx_ring_get(r, out, 16), 0u);
}

TEST_F(fdx_steps, ChannelTableLimits) {
    // Fills all 16 places, at 0x100 to 0x1000, so the next creation fails for want of a place
    // although its offset is new.
    for (uint32_t i = 0; i < 16; ++i) channel(fck_out, 64, 0x100 * (i + 1));
    EXPECT_EQ(raised([&] { channel(fck_out, 64, 0x8000); }), "#emu_tmterms");
    // Frees one place, so the refusal below can only come from the duplicate offset and not from a
    // full table.
    fdx_channel_destroy(f, *fdx_find_channel(f, 0x300));
    address_value other{};
    other.offset = 0x100;
    other.mode = 0x21100000;  // another class, the same offset
    EXPECT_EQ(raised([&] { fdx_channel_create(f, other, 64, 4, fck_in, false); }), "#emu_termexist");
    // Both the place and the offset 0x300 can be used again, now by a channel of the other
    // direction.
    EXPECT_EQ(raised([&] { channel(fck_in, 64, 0x300); }), "");
    EXPECT_EQ(fdx_find_channel(f, 0x300)->direction, 1);
}

// --- the debug data channel ------------------------------------------------------------------

// The target's side of a debug data channel: bytes for the host wait in
// `to_host`, the host's bytes collect in `to_target` up to its capacity.
struct fake_channel {
    std::deque<uint8_t> to_host;
    std::vector<uint8_t> to_target;
    size_t capacity = 256;
    // Unlike the one-time fault of fake_memory, this stays in force until a test changes it.
    int answer = 1;           // the next transfer's result (1 done)
    bool overrun = false;     // the host sent more than the room it was told
    std::vector<std::string> warnings;
    std::vector<int> errors;

    static fake_channel& of(void* c) { return *static_cast<fake_channel*>(c); }
    // One transfer works in both directions: it takes the host's bytes, hands over at most max
    // waiting bytes, and reports how many came and how much room is left.
    static int transfer(void* c, int, const uint8_t* data, uint32_t n, uint8_t* in, uint32_t max, uint32_t* got,
                        uint32_t* room) {
        fake_channel& f = of(c);
        // A failed transfer moves nothing and leaves got and room unset, so the caller must look
        // at the result before using either.
        if (f.answer != 1) return f.answer;
        // Checked before the bytes are added. They are stored all the same, so the test sees the
        // whole stream and learns of the overrun from the flag. The room reported below is clamped
        // to 0, as the stored bytes can exceed a capacity that was lowered later.
        if (f.to_target.size() + n > f.capacity) f.overrun = true;
        f.to_target.insert(f.to_target.end(), data, data + n);
        uint32_t k = 0;
        for (; k < max && !f.to_host.empty(); ++k) {
            in[k] = f.to_host.front();
            f.to_host.pop_front();
        }
        *got = k;
        *room = uint32_t(f.capacity - std::min(f.capacity, f.to_target.size()));
        return 1;
    }
    void send(const std::vector<uint8_t>& b) { to_host.insert(to_host.end(), b.begin(), b.end()); }
};

// Fixture for the methods that use a byte stream instead of target memory. It sets the transfer,
// warning and error services and leaves the memory services alone.
struct fdx_channel_steps : trace_test {
    fake_channel target;
    fdx_state& f = t.fdx;
    void SetUp() override {
        trace_test::SetUp();
        f.target.context = &target;
        f.target.channel_transfer = fake_channel::transfer;
        // These lambdas capture nothing, so that they convert to plain function pointers; the fake
        // is reached through the context.
        f.target.warning = [](void* c, const char* key) { fake_channel::of(c).warnings.push_back(key); };
        f.target.error = [](void* c, int r) { fake_channel::of(c).errors.push_back(r); };
    }
    fdx_channel& channel(uint32_t method, int kind) {
        f.settings.method = method;
        address_value a{};
        // The kind serves as the offset, so an in-channel and an out-channel can exist together,
        // while a second one of the same kind needs the first destroyed.
        a.offset = uint32_t(kind);
        return fdx_channel_create(f, a, 0, 4, kind, false);
    }
    // Empties the host ring; a read of length zero ends the loop.
    std::vector<std::vector<uint8_t>> records(fdx_channel& c) {
        std::vector<std::vector<uint8_t>> out;
        for (;;) {
            std::vector<uint8_t> r(fdx_block_bytes);
            r.resize(fdx_ring_get(c.ring, r.data(), uint32_t(r.size())));
            if (r.empty()) return out;
            out.push_back(r);
        }
    }
};

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

TEST_F(fdx_channel_steps, RecordsArriveWholeWhateverTheirPieces) {
    fdx_channel& c = channel(fdx_dcc, fck_out);
    EXPECT_EQ(c.mode, ftm_debug_channel);
    // A stream channel has no buffer head in target memory, hence no enable word to write.
    EXPECT_FALSE(c.writes_enable);
    const std::vector<uint8_t> long_payload(300, 0x5A);
    // Padding zeros, a short record, a lost mark, a long record.
    std::vector<uint8_t> stream = {0, 0, 3, 'a', 'b', 'c', 0xFD, 0xFE, 44, 1};
    stream.insert(stream.end(), long_payload.begin(), long_payload.end());
    target.send(stream);
    EXPECT_EQ(fdx_channel_receive_step(f.target, c), 2);
    EXPECT_TRUE(c.lost);
    EXPECT_EQ(records(c), (std::vector<std::vector<uint8_t>>{bytes_of("abc"), long_payload}));
    EXPECT_EQ(c.total_records, 2u);
    // Payload only: 3 bytes and 300 bytes, the latter from the length bytes 44 and 1, since 44 +
    // 256 is 300. Padding, markers and the lost mark do not count.
    EXPECT_EQ(c.total_bytes, 303u);
    // A record whose bytes come in two passes waits staged for the rest.
    target.send({7, 'w', 'o'});
    EXPECT_EQ(fdx_channel_receive_step(f.target, c), 1);
    EXPECT_TRUE(records(c).empty());
    // Five bytes complete the 7, and the final 2 is the length of the next record, which must
    // survive until its payload comes.
    target.send({'r', 'd', 's', '!', '!', 2});
    EXPECT_EQ(fdx_channel_receive_step(f.target, c), 2);
    EXPECT_EQ(records(c), (std::vector<std::vector<uint8_t>>{bytes_of("words!!")}));
    // The next record's header came along; its payload follows.
    target.send({'o', 'k'});
    EXPECT_EQ(fdx_channel_receive_step(f.target, c), 2);
    EXPECT_EQ(records(c), (std::vector<std::vector<uint8_t>>{bytes_of("ok")}));
    EXPECT_TRUE(target.warnings.empty());
}

TEST_F(fdx_channel_steps, MalformedStreamsAndFailedTransfers) {
    struct case_ {
        std::vector<uint8_t> stream;
        int answer;
        const char* warning;
        int error;
        int enable;
    };
    // The length bytes 0x01 and 0x10 make 1 + 16 * 256 = 4097, one more than a record may have. A
    // transfer result of -1 leaves the channel enabled without a message, while any other failure
    // stops it.
    const case_ cases[] = {
        {{0xFB, 1, 2}, 1, "#emu_fdxbuferr", 0, 0},          // no such marker
        {{0xFE, 0x01, 0x10, 1}, 1, "#emu_fdxbuferr", 0, 0}, // 4097 bytes
        {{3, 'a', 'b', 'c'}, -1, nullptr, 0, 1},            // not now: tried again later
        {{3, 'a', 'b', 'c'}, 0x43, nullptr, 0x43, 0},       // failed: stopped with the error
    };
    for (const case_& k : cases) {
        SCOPED_TRACE(k.answer);
        // Destroys the channel of the previous case; its offset is the same, so the new one would
        // be refused otherwise.
        for (int i = 0; i < f.slots_in_use; ++i)
            if (f.slots[i]) fdx_channel_destroy(f, *f.slots[i]);
        // Assigns into the same object, so the context pointer set in SetUp stays valid.
        target = fake_channel{};
        target.send(k.stream);
        target.answer = k.answer;
        fdx_channel& c = channel(fdx_dcc, fck_out);
        EXPECT_EQ(fdx_channel_receive_step(f.target, c), 0);
        EXPECT_EQ(c.enable, k.enable);
        EXPECT_EQ(target.warnings, k.warning ? std::vector<std::string>{k.warning} : std::vector<std::string>{});
        EXPECT_EQ(target.errors, k.error ? std::vector<int>{k.error} : std::vector<int>{});
        EXPECT_TRUE(records(c).empty());
    }
}

TEST_F(fdx_channel_steps, SendingKeepsToTheTargetsRoom) {
    fdx_channel& c = channel(fdx_dcc, fck_in);
    target.capacity = 100;
    const std::vector<uint8_t> long_payload(300, 0x33);
    const std::vector<uint8_t> shorter = bytes_of("abc");
    ASSERT_EQ(fdx_ring_put(c.ring, shorter.data(), 3), 0);
    ASSERT_EQ(fdx_ring_put(c.ring, long_payload.data(), 300), 0);
    EXPECT_EQ(fdx_channel_send_step(f.target, c), 1);
    // The long record goes in pieces as the target makes room.
    std::vector<uint8_t> received;
    int passes = 0;
    int r;
    // Each round lets the host send and then empties the target, which gives it room again. The
    // limit of 10 ends the test if the sending gets stuck.
    while ((r = fdx_channel_send_step(f.target, c)) != 2 && passes < 10) {
        received.insert(received.end(), target.to_target.begin(), target.to_target.end());
        target.to_target.clear();
        ++passes;
    }
    // The step that returned 2 may have sent bytes itself, and the loop ends before collecting
    // them.
    received.insert(received.end(), target.to_target.begin(), target.to_target.end());
    EXPECT_FALSE(target.overrun);
    // The stream has 4 bytes for the short record and 303 for the long one; 307 bytes need at
    // least four fillings of a target that holds 100.
    EXPECT_EQ(passes, 4);
    std::vector<uint8_t> expected = {3, 'a', 'b', 'c', 0xFE, 44, 1};
    expected.insert(expected.end(), long_payload.begin(), long_payload.end());
    EXPECT_EQ(received, expected);
    EXPECT_EQ(c.total_records, 2u);
    // No room at all marks the channel's history.
    target.capacity = 0;
    ASSERT_EQ(fdx_ring_put(c.ring, shorter.data(), 3), 0);
    EXPECT_EQ(fdx_channel_send_step(f.target, c), 0);
    EXPECT_TRUE(c.lost);
}

TEST_F(fdx_channel_steps, FourByteMethodMovesWordsAsRecords) {
    fdx_channel& out = channel(fdx_dcc4d, fck_out);
    target.send({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    EXPECT_EQ(fdx_channel_receive_step(f.target, out), 2);
    // There are no markers in this method: each 4 bytes form one record, and the 2 left over from
    // 10 form a shorter one.
    EXPECT_EQ(records(out), (std::vector<std::vector<uint8_t>>{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10}}));
    fdx_channel& in = channel(fdx_dcc4d, fck_in);
    const uint8_t word[4] = {0xA, 0xB, 0xC, 0xD};
    ASSERT_EQ(fdx_ring_put(in.ring, word, 4), 0);
    ASSERT_EQ(fdx_ring_put(in.ring, word, 3), 0);
    EXPECT_EQ(fdx_channel_send_step(f.target, in), 1);
    // The word goes out bare, without a length byte in front.
    EXPECT_EQ(target.to_target, (std::vector<uint8_t>{0xA, 0xB, 0xC, 0xD}));
    // A record of another length cannot go as one transfer.
    EXPECT_EQ(fdx_channel_send_step(f.target, in), 0);
    EXPECT_EQ(in.enable, 0);
    EXPECT_EQ(target.warnings, std::vector<std::string>{"#emu_fdxbuferr"});
}

// --- the trace -----------------------------------------------------------------------------

// --- the probe-assisted exchange ------------------------------------------------------------

// A probe with a controller: it keeps every request the host sends and
// answers each with the next scripted answer.
struct fdx_fake_probe {
    std::vector<std::vector<uint8_t>> requests;
    std::deque<std::vector<uint8_t>> answers;
    // Result handed back for each request; 1 means it was carried out.
    uint8_t result = 1;
    // The services have one context pointer, and the fixture below uses it for the fake memory, so
    // the probe callback finds its probe here.
    static fdx_fake_probe* current;
};
fdx_fake_probe* fdx_fake_probe::current = nullptr;

struct fdx_probe_steps : fdx_steps {
    fdx_fake_probe probe;
    void SetUp() override {
        // Has to run first: it replaces the whole service table and would wipe the probe callbacks
        // set below.
        fdx_steps::SetUp();
        fdx_fake_probe::current = &probe;
        f.target.probe_assisted = [](void*) { return true; };
        f.target.probe_request = [](void*, link_request& r, uint32_t send, uint32_t) -> uint8_t {
            fdx_fake_probe& p = *fdx_fake_probe::current;
            // Keeps just the bytes to be sent, so a test can check the length of a request as well
            // as its content.
            p.requests.emplace_back(r.bytes, r.bytes + send);
            // Cleared after the request was recorded, so the host never takes its own data for an
            // answer; a request without a scripted answer gets zeros.
            std::memset(r.bytes + link_field::data, 0, link_request_data_size);
            if (!p.answers.empty()) {
                // A reference into the queue, so the copy must be finished before the entry is
                // popped.
                const std::vector<uint8_t>& a = p.answers.front();
                std::copy(a.begin(), a.end(), r.bytes + link_field::data);
                p.answers.pop_front();
            }
            return p.result;
        };
    }
};

TEST_F(fdx_probe_steps, ChannelsOpenOnTheProbeAndTradeRecordsInOneExchange) {
    // Opening a channel makes two requests, open and reset, so both answers must be queued before
    // channel() is called.
    probe.answers.push_back({5});  // the out-channel's number
    probe.answers.push_back({});   // its reset
    fdx_channel& out = channel(fck_out, 512, 0x2000);
    probe.answers.push_back({6});
    probe.answers.push_back({});
    fdx_channel& in = channel(fck_in, 256, 0x3000);
    EXPECT_EQ(out.mode, ftm_probe);
    EXPECT_EQ(in.mode, ftm_probe);
    ASSERT_EQ(probe.requests.size(), 4u);
    // Requests 0 and 1 belong to the out-channel, 2 and 3 to the in-channel.
    const std::vector<uint8_t>& open = probe.requests[2];
    EXPECT_EQ(open[link_field::request_code], fdx_probe_request);
    EXPECT_EQ(open[link_field::request_option], fpo_open);
    EXPECT_EQ(get_u32le(&open[link_field::param2]), 0x3000u);
    // The probe is told the size of the data area without the head: 256 - 32 = 224.
    EXPECT_EQ(get_u32le(&open[link_field::param4]), 256u - 32);
    EXPECT_EQ(open[link_field::further_params + 4], 1);
    EXPECT_EQ(probe.requests[3][link_field::request_option], fpo_reset);
    EXPECT_EQ(probe.requests[3][link_field::core_select], 6);
    EXPECT_EQ(out.probe_channel, 5);
    EXPECT_EQ(in.probe_channel, 6);
    // Two records for the target; the answer: the in-channel took them,
    // the out-channel brings one record and holds 10 bytes in 2 more.
    const uint8_t a[] = {1, 2, 3}, b[] = {4, 5};
    fdx_ring_put(in.ring, a, 3);
    fdx_ring_put(in.ring, b, 2);
    // The parts follow the order of the request. The in-channel gives flags, 5 bytes and 2 records
    // taken. The out-channel gives flags, totals of 3 bytes and 1 record, then the 10 bytes and 2
    // records still held, then its record as a 16-bit length and data, closed by a zero length.
    // Numbers are little-endian.
    std::vector<uint8_t> answer = {fpf_totals | fpf_activity, 5, 0, 0, 0, 2, 0, 0, 0,
                                   fpf_totals | fpf_held, 3, 0, 0, 0, 1, 0, 0, 0, 10, 0, 0, 0, 2, 0, 0, 0,
                                   3, 0, 'x', 'y', 'z', 0, 0};
    probe.answers.push_back(answer);
    probe.requests.clear();
    EXPECT_TRUE(fdx_probe_exchange(f, &in, 40));
    ASSERT_EQ(probe.requests.size(), 1u);
    const std::vector<uint8_t>& q = probe.requests[0];
    EXPECT_EQ(q[link_field::request_option], fpo_exchange);
    EXPECT_EQ(q[link_field::core_select], 6);
    EXPECT_EQ(get_u16le(&q[link_field::param1]), 40);
    const std::vector<uint8_t> data(q.begin() + link_field::data, q.end());
    fdx_ring_stats(out);
    // Channel 6 comes first with its records, each a 16-bit length and its data, and a zero length
    // closes the list: 3 0 1 2 3, 2 0 4 5, 0 0. Channel 5 follows.
    const std::vector<uint8_t> want = {6, 1, 3, 0, 1, 2, 3, 2, 0, 4, 5, 0, 0, 5, 1};
    // Makes sure that the ranges taken from data below lie inside it.
    ASSERT_GE(data.size(), want.size() + 5);
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 15), want);
    EXPECT_EQ(data.size(), want.size() + 5);  // the out-channel's free space, then the 0 byte
    EXPECT_EQ(data.back(), 0);
    EXPECT_TRUE(fdx_ring_empty(in.ring));
    EXPECT_EQ(in.total_bytes, 5u);
    EXPECT_EQ(in.total_records, 2u);
    EXPECT_TRUE(in.activity);
    EXPECT_EQ(take(out), (std::vector<uint8_t>{'x', 'y', 'z'}));
    EXPECT_EQ(out.probe_bytes, 10u);
    EXPECT_EQ(out.probe_records, 2u);
    // A record beyond the probe's room waits for a later exchange, and the
    // probe is not asked to wait.
    in.probe_free = 8;
    const uint8_t big[8] = {};
    fdx_ring_put(in.ring, big, 8);
    probe.requests.clear();
    EXPECT_TRUE(fdx_probe_exchange(f, &in, 40));
    EXPECT_FALSE(fdx_ring_empty(in.ring));
    EXPECT_EQ(probe.requests[0][link_field::core_select], 0);
    EXPECT_EQ(get_u16le(&probe.requests[0][link_field::param1]), 0);
    // Closing a channel closes it on the probe.
    probe.requests.clear();
    // The reference out must not be used after this call.
    fdx_channel_destroy(f, out);
    ASSERT_EQ(probe.requests.size(), 1u);
    EXPECT_EQ(probe.requests[0][link_field::request_option], fpo_close);
    EXPECT_EQ(probe.requests[0][link_field::core_select], 5);
}

TEST_F(fdx_probe_steps, BufferSAndBufferCStayTheHosts) {
    f.settings.method = fdx_buffer_s;
    // The probe still offers its help here; the method alone decides that the host polls, so not
    // even an open request is sent.
    EXPECT_EQ(channel(fck_out, 64, 0x2000).mode, ftm_host_polling);
    EXPECT_TRUE(probe.requests.empty());
}

TEST(fdx_trace, CompressedAndPlainRecords) {
    fdx_trace_record cur;
    // The control byte says which fields follow: 0x80 the cycle byte, 0x60 all 6 time bytes, 0x1C
    // all 4 address bytes, 0x03 all 4 data bytes. The fields come in that order, lowest byte
    // first. The decoder returns the bytes it used, so a result equal to the record length means
    // success.
    const uint8_t full[] = {0x80 | 0x60 | 0x1C | 0x03, 0x24, 1, 2, 3, 4, 5, 6, 0x10, 0x20, 0x30, 0x40, 9, 8, 7, 6};
    EXPECT_EQ(fdx_trace_decode_record(cur, full, sizeof full, true, false), sizeof full);
    EXPECT_EQ(cur.cycle, 0x24);
    EXPECT_EQ(cur.time, 0x060504030201ull);
    EXPECT_EQ(cur.address, 0x40302010u);
    EXPECT_EQ(cur.data, 0x06070809u);
    // Only the control byte 0x04: the address plus 1, the rest repeated.
    const uint8_t step[] = {0x04};
    EXPECT_EQ(fdx_trace_decode_record(cur, step, 1, true, false), 1u);
    EXPECT_EQ(cur.address, 0x40302011u);
    EXPECT_EQ(cur.cycle, 0x24);
    EXPECT_EQ(cur.data, 0x06070809u);
    // Here 0x20 brings one time byte, 0x18 two address bytes and 0x01 one data byte. They replace
    // the low bytes of the previous record and the upper ones stay: address 0x40302011 with BB CC
    // becomes 0x4030CCBB. So cur must be passed on from record to record.
    const uint8_t parts[] = {0x20 | 0x18 | 0x01, 0xAA, 0xBB, 0xCC, 0xDD};
    EXPECT_EQ(fdx_trace_decode_record(cur, parts, sizeof parts, true, false), sizeof parts);
    EXPECT_EQ(cur.time, 0x0605040302AAull);
    EXPECT_EQ(cur.address, 0x4030CCBBu);
    EXPECT_EQ(cur.data, 0x060708DDu);
    // A field that runs past the record.
    const uint8_t cut[] = {0x03, 1, 2};
    EXPECT_NE(fdx_trace_decode_record(cur, cut, sizeof cut, true, false), sizeof cut);
    // Plain: 15 bytes in the target's order; 14 is malformed.
    const uint8_t plain[15] = {0x14, 0, 1, 0, 0, 0, 2, 0, 0, 0x20, 0, 0xDE, 0xAD, 0xBE, 0xEF};
    EXPECT_EQ(fdx_trace_decode_record(cur, plain, 15, false, false), 15u);
    EXPECT_EQ(cur.time, 0x100000002ull);
    EXPECT_EQ(cur.address, 0x2000u);
    EXPECT_EQ(cur.data, 0xDEADBEEFu);
    EXPECT_NE(fdx_trace_decode_record(cur, plain, 14, false, false), 14u);
}

TEST_F(fdx_steps, TraceStoresWhileArmedInFifoAndStack) {
    // Five records go into room for three. The first pass, FIFO, keeps the last three and numbers
    // them -3 to -1; the second, stack, keeps the first three as 0 to 2.
    for (int stack = 0; stack < 2; ++stack) {
        fdx_channel& c = channel(fck_trace, 96);
        f.size = 3;
        f.stack = uint8_t(stack);
        f.state = fts_off;
        fdx_trace_init(f);
        fdx_trace_set_size(f, 3);
        // Records while off are decoded but not kept.
        uint8_t rec[15] = {0x14};
        // Byte 10 is the lowest address byte of the plain layout. The value 0x99 marks the record
        // that must not appear in the trace.
        rec[10] = 0x99;
        ASSERT_EQ(fdx_ring_put(c.ring, rec, 15), 0);
        fdx_trace_decode(f);
        EXPECT_EQ(f.count, 0u);
        fdx_trace_arm(f);
        for (uint8_t i = 1; i <= 5; ++i) {
            rec[10] = i;  // address low byte
            ASSERT_EQ(fdx_ring_put(c.ring, rec, 15), 0);
        }
        // Decodes all five waiting records in one call, while still armed; switching off first
        // would discard them.
        fdx_trace_decode(f);
        fdx_trace_set_state(f, fts_off);
        EXPECT_EQ(fdx_trace_state(f.live, nullptr), 1);
        if (stack) {
            EXPECT_EQ(f.first, 0);
            EXPECT_EQ(f.last, 2);
            EXPECT_EQ(read(f.live, 0).address.offset, 1u);
            EXPECT_EQ(read(f.live, 2).address.offset, 3u);
        } else {
            EXPECT_EQ(f.first, -3);
            EXPECT_EQ(f.last, -1);
            EXPECT_EQ(read(f.live, -3).address.offset, 3u);
            EXPECT_EQ(read(f.live, -1).address.offset, 5u);
        }
        const trace_record r = read(f.live, f.first);
        // The cycle byte 0x14 in the raw record comes out as a fetch from program memory.
        EXPECT_EQ(r.cycle, uint32_t(tcy_fetch));
        EXPECT_EQ(r.address.access_class, trace_class_program);
        EXPECT_EQ(r.width, 4);
        // Disabling releases the trace channel, so the second pass can create one at the same
        // address.
        fdx_trace_set_state(f, fts_disabled);
        EXPECT_EQ(f.trace_channel, nullptr);
    }
}

TEST_F(fdx_steps, TraceTimeStampsAndFormatErrors) {
    fdx_channel& c = channel(fck_trace, 96);
    f.state = fts_off;
    f.timestamp = fti_down;
    f.rate = 12'800'000;  // 1000 units per tick
    fdx_trace_set_size(f, 4);
    f.size = 4;
    fdx_trace_arm(f);
    const uint8_t zero[15] = {0x24};
    ASSERT_EQ(fdx_ring_put(c.ring, zero, 15), 0);
    fdx_trace_decode(f);
    ASSERT_EQ(f.count, 1u);
    // With fti_down the stamp counts backwards, so it is taken from the 48-bit range: a raw time
    // of 0 becomes 2^48 ticks, at 1000 units each.
    EXPECT_EQ(f.records[0].time, (uint64_t(1) << 48) * 1000);
    // A record of 14 bytes stops the trace and drops the channel.
    ASSERT_EQ(fdx_ring_put(c.ring, zero, 14), 0);
    msg_state().last_key.clear();
    fdx_trace_decode(f);
    EXPECT_EQ(f.state, fts_disabled);
    EXPECT_EQ(f.trace_channel, nullptr);
}

// --- on the simulator ---------------------------------------------------------------------

std::string run_headless(const scratch_dir& work, const std::string& lines) {
    return run_headless_script(work.path, lines, "input.cmm", 120);
}

std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, so a missing output shows up as a failed
    // comparison.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool compile(const scratch_dir& work, const char* source, const std::string& elf) {
    // The program runs on the bare simulator, so it is linked without start files or libraries,
    // and statically. The source name is relative to the test program directory, the output to the
    // scratch directory.
    const std::string cc = "powerpc-linux-gnu-gcc -nostdlib -static -ffreestanding -g -O1 -Wl,--build-id=none -o '" +
                           work.path + "/" + elf + "' " + KESTREL_SOURCE_TREE + "/tests/trace/programs/" + source;
    return std::system(cc.c_str()) == 0;
}

TEST(fdx_sim, AProgramEchoesAFileAndSendsTrace) {
    // Without the cross compiler the test is skipped and not failed.
    if (std::system("command -v powerpc-linux-gnu-gcc > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "powerpc-linux-gnu-gcc not installed";
    scratch_dir work;
    ASSERT_TRUE(compile(work, "fdx_echo.c", "fdx.elf"));
    // Records of 64 and of 300 bytes (long form, wrapping the 480-byte buffers).
    std::vector<uint8_t> input;
    // 13 * i alone would repeat every 256 bytes; adding i / 256 makes the blocks differ, so a lost
    // or doubled block is noticed.
    for (int i = 0; i < 1200; ++i) input.push_back(uint8_t(i * 13 + i / 256));
    {
        // The enclosing block closes the stream, so the whole file is on disk before the simulator
        // reads it.
        std::ofstream o(work.path + "/in.bin", std::ios::binary);
        o.write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
    }
    // Several lines are wrong on purpose: the second FDX.OutChannel repeats a channel, FDX.WRITE
    // names an in-channel, and FDX.LOAD is given the exported file, which lacks the head of a
    // saved one. The messages for them are checked below. The script waits between Go and Break so
    // that the program can echo the file.
    const std::string out = run_headless(work,
                                         "SYStem.Up\n"
                                         "Data.LOAD.Elf fdx.elf\n"
                                         "FDX.OutChannel fdx_out\n"
                                         "FDX.InChannel fdx_in\n"
                                         "FDX.OutChannel fdx_out\n"
                                         "FDX.TraceChannel fdx_trace\n"
                                         "FDX.SIZE 100.\n"
                                         "FDX.WRITE fdx_out out.bin\n"
                                         "FDX.READ fdx_in in.bin 300.\n"
                                         "FDX.WRITE fdx_in x.bin\n"
                                         "FDX.Arm\n"
                                         "PRINT \"STATE=\" FDX.STATE()\n"
                                         "Go\n@wait 3s\nBreak\n"
                                         "FDX.CLOSE\n"
                                         "PRINT \"AFTER=\" FDX.STATE() \" RECORDS=\" FDX.RECORDS()\n"
                                         "FDX.SAVE rec.ad\n"
                                         "FDX.EXPORT exp.ad\n"
                                         "FDX.LOAD exp.ad\n"
                                         "FDX.LOAD rec.ad\n"
                                         "FDX.List\n@dump\n");
    EXPECT_EQ(file_bytes(work.path + "/out.bin"), input) << out;
    EXPECT_NE(out.find("#emu_termexist"), std::string::npos) << out;
    EXPECT_NE(out.find("##emu_nosuchfdx"), std::string::npos) << out;
    EXPECT_NE(out.find("STATE=0x1"), std::string::npos) << out;
    // 1200 bytes read in pieces of 300 make four records, and the closed trace still holds them.
    EXPECT_NE(out.find("AFTER=0x0 RECORDS=4\n"), std::string::npos) << out;
    EXPECT_NE(out.find("#ana_invmagic"), std::string::npos) << out;
    // The trace list: four records at 0x12340000.., data the lengths.
    EXPECT_NE(out.find("12340000"), std::string::npos) << out;
    EXPECT_NE(out.find("12340003"), std::string::npos) << out;
    // 0x12C is 300, the length the program reports for each record.
    EXPECT_NE(out.find("0000012C"), std::string::npos) << out;
    // The recording: 4 records of the SAVE form behind the 64-byte head.
    const std::vector<uint8_t> rec = file_bytes(work.path + "/rec.ad");
    // Asserted, because the byte checks below index into the file.
    ASSERT_EQ(rec.size(), 64u + 4 * 32);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec.data()), 16), "kestrel fdx data");
    EXPECT_EQ(rec[38], 8);
    // The address bytes lie at 64 to 67 as 00 00 34 12; the lowest and the highest are checked.
    EXPECT_EQ(rec[64], 0x00);  // address 0x12340000, little-endian
    EXPECT_EQ(rec[67], 0x12);
}

}  // namespace
}  // namespace ksx::test

namespace ksx::test {
namespace {

// The group's arguments and errors, without a program.
TEST(fdx_sim, CommandArgumentsAndErrors) {
    scratch_dir work;
    // PRINT "CHANNELS" stands directly behind the second channel at 0x1000, so the output can show
    // that this very command was refused. FDX.RESet comes before STOre, so the stored file
    // describes the state after a reset.
    const std::string out = run_headless_script(work.path,
                                                "SYStem.Up\n"
                                                "FDX.OutChannel 0x1000\n"
                                                "FDX.OutChannel 0x1000--0x1020\n"
                                                "FDX.METHOD DCC\n"
                                                "FDX.METHOD BC 0x2000\n"
                                                "FDX.METHOD BE\n"
                                                "FDX.Rate 0. 100.\n"
                                                "FDX.Rate 1.\n"
                                                "FDX.InChannel 0x1000--0x10FF\n"
                                                "FDX.OutChannel 0x1000--0x10FF\n"
                                                "PRINT \"CHANNELS\"\n"
                                                "FDX.Out 0x1000 1 2 3\n"
                                                "FDX.Out 0x2000 1\n"
                                                "FDX.WRITE 0x1000 x.bin\n"
                                                "PRINT \"IN=\" FDX.INSTRING(0x1000)\n"
                                                "FDX.DISableChannel\n"
                                                "FDX.CLEAR 0x3000\n"
                                                "FDX.RESet\n"
                                                "STOre st.cmm FDX\n",
                                                "input.cmm", 60);
    // A plain address is one byte; a range under 40 bytes is too small too.
    EXPECT_NE(out.find("##cbf_valtoosmall @15"), std::string::npos) << out;
    EXPECT_NE(out.find("protocol: BUFFERC(PC=0x2000)"), std::string::npos) << out;
    // The simulator has a debug data channel: its method is taken.
    EXPECT_NE(out.find("protocol: DCC\n"), std::string::npos) << out;
    // FDX.Out into an in-channel goes into its ring; an unknown channel
    // and a file on the in-channel for writing are refused.
    EXPECT_NE(out.find("##emu_nosuchfdx"), std::string::npos) << out;
    EXPECT_NE(out.find("IN=\n"), std::string::npos) << out;
    // A numeric range makes the channel: the same offset again is refused.
    EXPECT_NE(out.find("#emu_termexist\nCHANNELS"), std::string::npos) << out;
    std::ifstream st(work.path + "/st.cmm");
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    const std::string text((std::istreambuf_iterator<char>(st)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("FDX.RESET\n"), std::string::npos) << text;
    EXPECT_NE(text.find("FDX.MODE FIFO\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace ksx::test
