// The LOGGER: header initialisation, the query's counts and trigger
// numbering, the record cache over a scripted target ring; then a
// cross-compiled program on the simulator that logs into its ring while
// kestrel-headless arms, lists, stores and saves.
#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <fstream>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "flow/packed_records.h"
#include "trace/trace_file.h"
#include "trace/logger/logger.h"
#include "support/headless_script.h"
#include "support/scratch_dir.h"
#include "trace_fixture.h"

namespace ksx::test {
namespace {

// The header takes 8 words, 32 bytes from 0x2000. The ring lies apart at 0x3000, not directly
// behind the header, so tests that use log() must point the method there.
constexpr uint32_t header_at = 0x2000;
constexpr uint32_t area_at = 0x3000;

// Stands in for the target: a flat big-endian memory with switches for power and running, and a
// log of reads and notices. The callbacks are static and find their object through the context
// pointer.
struct logger_target {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x40000, 0);
    bool up = true, running = false;
    std::vector<uint32_t> reads;  // offsets read
    std::vector<std::string> notices;

    static logger_target& of(void* c) { return *static_cast<logger_target*>(c); }
    static int read(void* c, const address_value& a, uint8_t* out, uint32_t n) {
        logger_target& t = of(c);
        t.reads.push_back(a.offset);
        // The sum is formed in 64 bits because in 32 bits an offset near the top would wrap to a
        // small number and pass the check. The attempt is recorded before the check, so refused
        // reads count too.
        if (uint64_t(a.offset) + n > t.bytes.size()) return 2;
        std::memcpy(out, &t.bytes[a.offset], n);
        return 1;
    }
    static int write(void* c, const address_value& a, uint32_t v) {
        put_u32be(&of(c).bytes[a.offset], v);
        return 1;
    }
    static bool is_up(void* c) { return of(c).up; }
    static bool is_running(void* c) { return of(c).running; }
    static void notice(void* c, const char* text) { of(c).notices.push_back(text); }
    logger_target_services services() {
        logger_target_services s;
        // The services keep a pointer to this object, so it must stay at its address for as long
        // as the method uses them.
        s.context = this;
        s.read = read;
        s.write_u32 = write;
        s.system_up = is_up;
        s.running = is_running;
        s.notice = notice;
        return s;
    }
    uint32_t word(int i) const { return get_u32be(&bytes[header_at + 4 * uint32_t(i)]); }
    void set(int i, uint32_t v) { put_u32be(&bytes[header_at + 4 * uint32_t(i)], v); }
    // The target's record number k written at ring index k mod capacity.
    void log(uint32_t k, uint32_t capacity) {
        uint8_t* r = &bytes[area_at + 16 * (k % capacity)];
        // The mask keeps k within its byte. Without it k = 1499 (0x5DB) would put its 5 into the
        // field above and turn the width 4 into 5.
        put_u32be(r, 3u << 28 | 4u << 24 | (k & 0xFF) << 16);
        put_u32be(r + 4, 100 + k);
        put_u32be(r + 8, 0x5000 + k);
        put_u32be(r + 12, k);
    }
};

struct logger_source : trace_test {
    logger_target target;
    logger_method& m = t.logger;
    void SetUp() override {
        trace_test::SetUp();
        // The target is connected and the address set after the base class has done its own setup.
        // Tests start from there and still choose size and create mode before calling logger_init.
        m.target = target.services();
        m.address.offset = header_at;
        m.address.mode = logger_default_class;
    }
};

TEST_F(logger_source, CreateLaysOutTheHeader) {
    // Filling the header with a pattern first proves that the zero words are really written and
    // were not zero already.
    for (int i = 0; i < 8; ++i) target.set(i, 0xAAAAAAAA);
    m.create = 1;
    logger_set_size(m, 1000);
    logger_off_or_disable(m);
    logger_init(m);
    // The ring is placed right behind the header, at 0x2000 + 32 = 0x2020. Word 1 is the capacity,
    // word 2 the count of records written and word 3 the trigger position, with all bits set while
    // there is none.
    EXPECT_EQ(target.word(0), header_at + 32);
    EXPECT_EQ(target.word(1), 1000u);
    EXPECT_EQ(target.word(2), 0u);
    EXPECT_EQ(target.word(3), 0xFFFFFFFFu);
    for (int i = 4; i < 8; ++i) EXPECT_EQ(target.word(i), 0u) << i;
    logger_arm(m);
    EXPECT_EQ(m.state, lgs_armed);
    EXPECT_EQ(target.word(4), 1u);
    m.stack = 1;
    logger_set_state(m, lgs_off);
    // Word 4 combines two settings: 1 while armed and 256 for stack mode. Switched off in stack
    // mode, only the 256 remains.
    EXPECT_EQ(target.word(4), 256u);
}

TEST_F(logger_source, WithoutCreateTheTargetHeaderGivesTheSize) {
    logger_set_size(m, 500);
    target.set(0, 0);
    logger_off_or_disable(m);
    logger_init(m);
    // The 500 set on the host does not survive: without create the header decides, and a ring
    // address of 0 means there is no ring and so no size.
    EXPECT_EQ(m.size, 0u);
    target.set(0, area_at);
    target.set(1, 300);
    logger_init(m);
    EXPECT_EQ(m.size, 300u);
    EXPECT_EQ(m.area, area_at);
    // A capacity above the limit counts as none.
    target.set(1, logger_size_max + 1);
    logger_init(m);
    EXPECT_EQ(m.size, 0u);
}

TEST_F(logger_source, ArmWithoutAddressStaysDisabled) {
    m.address = address_value{};
    logger_set_size(m, 100);
    logger_off_or_disable(m);
    EXPECT_EQ(m.state, lgs_disabled);
    logger_arm(m);
    EXPECT_EQ(m.state, lgs_disabled);
}

TEST_F(logger_source, QueryCountsAndNumbersRecords) {
    m.create = 1;
    logger_set_size(m, 1000);
    logger_off_or_disable(m);
    logger_init(m);
    // logger_init has set the ring to 0x2020, but log() writes at 0x3000, so the method is
    // redirected before anything is read.
    m.area = area_at;
    logger_arm(m);
    for (uint32_t k = 0; k < 1500; ++k) target.log(k, 1000);
    target.set(2, 1500);
    target.set(5, 1);
    EXPECT_EQ(logger_query(m), lgs_armed);
    // Word 2 counts all records ever written. The ring holds at most 1000 of the 1500, and the
    // next write goes to index 1500 mod 1000 = 500, which is also where the oldest record lies.
    EXPECT_EQ(m.number, 1000u);
    EXPECT_EQ(m.write_position, 500u);
    // Triggered: the state follows the status bits, with notices.
    target.set(3, 1200);
    target.set(5, 1 | 0x100);
    EXPECT_EQ(logger_query(m), lgs_trigger);
    target.set(5, 1 | 0x100 | 0x200);
    EXPECT_EQ(logger_query(m), lgs_break);
    // The exact list also shows that the first query, with only the armed bit set, gave no notice,
    // and that the trigger was not announced again when the stop bit joined it.
    EXPECT_EQ(target.notices, (std::vector<std::string>{"logger triggered", "logger stopped"}));
    m.reread = true;
    EXPECT_EQ(logger_trace_state(m.live, nullptr), 1);
    // 1500 written minus the trigger position 1200 gives 300 records after the trigger. The
    // numbering puts the trigger at 0, so the range is -699 to 300.
    EXPECT_EQ(m.trigger_distance, 300);
    EXPECT_EQ(m.last, 300);
    EXPECT_EQ(m.first, 300 - 1000 + 1);
    // The newest record is 300 (k = 1499); record 0 is 300 places before it
    // (k = 1199, ring index 199).
    EXPECT_EQ(read(m.live, 300).address.offset, 0x5000u + 1499);
    EXPECT_EQ(read(m.live, 0).address.offset, 0x5000u + 1199);
    // Record n is the target's k = 1199 + n, so -699 gives k = 500, the oldest one not yet
    // overwritten.
    const trace_record r = read(m.live, m.first);
    EXPECT_EQ(r.address.offset, 0x5000u + 500);
    EXPECT_EQ(r.cycle, uint32_t(tcy_data));
    EXPECT_EQ(r.width, 4);
    EXPECT_EQ(r.lanes, 15u);
    EXPECT_EQ(trace_record_data_word(r, 0), 500u);
    // Blocks are read once per range, in pieces of at most 4096 bytes.
    const size_t reads = target.reads.size();
    // Record 299 is the neighbour of 300, which has been read above, so it must come from the
    // cache without another target access.
    read(m.live, 299);
    EXPECT_EQ(target.reads.size(), reads);
    // Outside the records: a cleared record.
    EXPECT_EQ(read(m.live, 301).status, 0);
}

TEST_F(logger_source, StackModeAndTimeStamps) {
    m.create = 1;
    m.stack = 1;
    logger_set_size(m, 8);
    logger_off_or_disable(m);
    logger_init(m);
    m.area = area_at;
    m.timestamp = lgt_down;
    m.rate = 12'800'000;
    logger_arm(m);
    for (uint32_t k = 0; k < 5; ++k) target.log(k, 8);
    target.set(2, 5);
    logger_set_state(m, lgs_off);
    m.reread = true;
    EXPECT_EQ(logger_trace_state(m.live, nullptr), 1);
    // Five records in a ring of eight have not wrapped, so the numbering starts at the very first
    // record, k = 0.
    EXPECT_EQ(m.first, 0);
    EXPECT_EQ(m.last, 4);
    const trace_record oldest = read(m.live, 0);
    EXPECT_EQ(oldest.address.offset, 0x5000u);
    // Record 0 carries the counter value 100. A counter running down has then passed 2^48 - 100
    // counts, and at this rate one count is 1000 ticks. The shift is done on a 64-bit value
    // because it would not fit in 32.
    EXPECT_EQ(oldest.time, int64_t(((uint64_t(1) << 48) - 100) * 1000));
    // Time stamps off: no time.
    m.timestamp = lgt_off;
    logger_set_state(m, -1);
    // The same record was read with a valid time just before, so the new mode has to apply to
    // records that were already fetched.
    EXPECT_FALSE(trace_time_valid(read(m.live, 0).time));
}

TEST_F(logger_source, NoAccessWhileRunningWithoutModeE) {
    m.create = 1;
    logger_set_size(m, 8);
    logger_off_or_disable(m);
    logger_init(m);
    target.running = true;
    // The list is cleared after the setup, whose own accesses would otherwise hide whether the
    // query touched the running target.
    target.reads.clear();
    EXPECT_EQ(logger_query(m), -1);
    EXPECT_TRUE(target.reads.empty());
    m.e = 1;
    EXPECT_EQ(logger_query(m), lgs_off);
}

TEST(logger_sim, AProgramLogsIntoItsRing) {
    if (std::system("command -v powerpc-linux-gnu-gcc > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "powerpc-linux-gnu-gcc not installed";
    scratch_dir work;
    // The program is linked without the C library or its startup code, so it depends on nothing
    // that the simulator would have to provide.
    const std::string cc = "powerpc-linux-gnu-gcc -nostdlib -static -ffreestanding -g -O1 -Wl,--build-id=none -o '" +
                           work.path + "/logger.elf' " + KESTREL_SOURCE_TREE + "/tests/trace/programs/logger_ring.c";
    ASSERT_EQ(std::system(cc.c_str()), 0);
    // The ELF file is loaded before LOGGER.ADDRESS, which needs its symbol. The only LOGGER.Arm
    // comes before that address is set and leaves the logger disabled, so the armed state after Go
    // and OFF after Break come without a further Arm command.
    const std::string out = run_headless_script(work.path,
                                                "SYStem.Up\n"
                                                "Data.LOAD.Elf logger.elf\n"
                                                "LOGGER.Arm\n"
                                                "PRINT \"S0=\" L.STATE()\n"
                                                "LOGGER.ADDRESS logger_header\n"
                                                "LOGGER.OFF\n"
                                                "LOGGER.Init\n"
                                                "Go\n@wait 1s\n"
                                                "PRINT \"S1=\" L.STATE()\n"
                                                "Break\n"
                                                "PRINT \"S2=\" L.STATE() \" N=\" L.RECORDS()\n"
                                                "LOGGER.List\n@dump\n"
                                                "STOre lg.cmm LOGGER\n"
                                                "LOGGER.SAVE lg.ad\n"
                                                "LOGGER.SAVE lgf.ad /FlowTrace\n"
                                                "LOGGER.LOAD lg.ad\n"
                                                "Trace.METHOD LOGGER\n"
                                                "PRINT \"T=\" T.METHOD.LOGGER()\n",
                                                "input.cmm", 120);
    // The newline is part of the search text, so that a longer number such as 0x40 cannot match.
    EXPECT_NE(out.find("S0=0x4\n"), std::string::npos) << out;
    EXPECT_NE(out.find("S1=0x1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("S2=0x0 N=64\n"), std::string::npos) << out;
    // The newest records: number 99 at 0x518C with 99 * 99, 98 before it.
    EXPECT_NE(out.find("D:0000518C wr-long 00002649"), std::string::npos) << out;
    // The address is 0x5000 + 4 * 98 = 0x5188 and the data 98 * 98 = 9604 = 0x2584.
    EXPECT_NE(out.find("D:00005188 wr-long 00002584"), std::string::npos) << out;
    EXPECT_NE(out.find("T=TRUE"), std::string::npos) << out;
    std::ifstream store(work.path + "/lg.cmm");
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function instead of a string.
    const std::string text((std::istreambuf_iterator<char>(store)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("LOGGER.ADDRESS 0x"), std::string::npos) << text;
    std::ifstream saved(work.path + "/lg.ad", std::ios::binary);
    const std::string rec((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    // A 64-byte header is followed by 64 records of 32 bytes, 2112 bytes in all. The size is
    // asserted first because the checks below index into the string.
    ASSERT_EQ(rec.size(), 64u + 64 * 32);
    EXPECT_EQ(rec.substr(0, 19), "kestrel logger data");
    EXPECT_EQ(uint8_t(rec[38]), 6);
    // The flow source saves the flow layer's entry of every record after
    // the records; the newest one is the write of 99 * 99 to 0x518C.
    std::ifstream flow_saved(work.path + "/lgf.ad", std::ios::binary);
    const std::vector<uint8_t> f((std::istreambuf_iterator<char>(flow_saved)), std::istreambuf_iterator<char>());
    trace_file_layout l;
    ASSERT_EQ(trace_file_parse(f, trace_file_header_pad, logger_magic_text, l), nullptr);
    EXPECT_EQ(f[32], tff_flow);
    ASSERT_EQ(l.flow_table.size(), 2u);
    EXPECT_EQ(l.data_end, 64u + 64 * 32);
    size_t at = size_t(l.data_end), entries = 0;
    trace_record r;
    // The second table entry is the length of the flow data in bytes. Entries are packed to
    // varying lengths, so each one's start is known only from the length of the one before.
    while (at < l.data_end + l.flow_table[1]) {
        const size_t n = unpack_trace_record(r, std::span<const uint8_t>(f).subspan(at));
        // A length of 0 would leave the position unchanged and the loop would never end, so the
        // test stops here.
        ASSERT_GT(n, 0u) << at;
        at += n;
        ++entries;
    }
    EXPECT_EQ(entries, 64u);
    // r still holds the entry unpacked last, which is the newest record.
    EXPECT_EQ(r.address_word, 0x518Cu);
    EXPECT_EQ(trace_record_data_word(r, 0), 0x2649u);
}

}  // namespace
}  // namespace ksx::test
