// The LA method: its state machine without acquisition, the live source
// that never reads after a re-read request, and the file import (LOAD and
// IMPORT): magic, header, record unpacking, the block cache and the
// refusals of damaged files; then the group through kestrel-headless.
#include <cstring>
#include <fstream>

#include "base/bytes.h"
#include "support/scratch_dir.h"
#include "trace/la_commands.h"
#include "trace_fixture.h"

namespace ksx::test {
namespace {

// One raw record's leading 32 bytes.
struct la_raw {
    // The widths follow the byte layout that la_file writes: cycle at 0, lanes at 4, address at 8,
    // a and b at 16 and 20, time as two words at 24. Everything defaults to zero, so a test that
    // cares only about the record count can use recs(3).
    uint32_t cycle = 0;
    uint8_t lanes = 0;
    uint32_t address = 0;
    uint32_t a = 0, b = 0;
    uint64_t time = 0;
};

// Builds a complete file image in memory: the magic for kind, four header words, then the records
// record_size bytes apart. record_size must stay below 256, because the format code starts at bit
// 8 of the same word. The number of the first record is not stored but follows from last and the
// count: with last = -1, two records are -2 and -1.
std::vector<uint8_t> la_file(int kind, const std::vector<la_raw>& records, uint32_t record_size = 32,
                             int32_t last = -1, int32_t reference = 0, uint32_t format_code = 0x1234) {
    // Room for the last record's 32 bytes also when the records are shorter.
    const size_t size = la_data_start + records.size() * record_size;
    // 0xEE stays in the record bytes that no field claims (5 to 7, 12 to 15 and those past 32), so
    // unpacking from a wrong offset gives a visible wrong value instead of a plausible zero.
    std::vector<uint8_t> f(size + 32, 0xEE);
    std::memset(f.data() + 32, 0, 32);
    la_file_magic(kind, f.data());
    put_u32le(f.data() + 40, record_size | format_code << 8);
    put_u32le(f.data() + 44, uint32_t(records.size()));
    put_u32le(f.data() + 48, uint32_t(last));
    put_u32le(f.data() + 52, uint32_t(reference));
    for (size_t i = 0; i < records.size(); ++i) {
        // With record_size 31 the 32-byte images overlap by one byte and each record overwrites
        // the end of the one before it. The last one has no successor and runs into the spare
        // bytes.
        uint8_t* p = f.data() + la_data_start + i * record_size;
        const la_raw& r = records[i];
        put_u32le(p, r.cycle);
        p[4] = r.lanes;
        put_u32le(p + 8, r.address);
        put_u32le(p + 16, r.a);
        put_u32le(p + 20, r.b);
        put_u32le(p + 24, uint32_t(r.time));
        put_u32le(p + 28, uint32_t(r.time >> 32));
    }
    // Without the cut the image would be 32 bytes longer than the count and record size in the
    // header promise, and the test for records past the end would find room for them.
    f.resize(size);
    return f;
}

struct la_test : trace_test {
    la_file_source& file() { return t.la.file; }
    // A null key means the file was accepted and becomes "", so one string comparison covers both
    // success and the refusal's message key. The bytes come by value, so the caller's image stays
    // usable for another attempt.
    std::string take(int kind, std::vector<uint8_t> bytes) {
        const char* key = la_file_take(file(), kind, std::move(bytes));
        return key ? key : "";
    }
};

TEST_F(la_test, MagicsAreTheTextsBlankPaddedThenEofAndNul) {
    uint8_t m[la_magic_size];
    la_file_magic(laf_load, m);
    // The length is given because no NUL follows the text: 15 characters of "kestrel LA data" and
    // 15 blanks fill bytes 0 to 29.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m), 30), "kestrel LA data               ");
    EXPECT_EQ(m[30], 0x1A);
    EXPECT_EQ(m[31], 0);
    la_file_magic(laf_import, m);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m), 30), "kestrel analyzer export data  ");
}

TEST_F(la_test, StateStepsWithoutAcquisition) {
    // After RESet: DISable, no buffer.
    la_reset(t);
    EXPECT_EQ(t.la.state, las_disable);
    // SIZE 0: ARM does nothing, OFF stays DISable.
    la_arm(t);
    EXPECT_EQ(t.la.state, las_disable);
    la_off(t);
    EXPECT_EQ(t.la.state, las_disable);
    la_set_size(t, 1000);
    // The numbers agree with blocks of 128 records: 1000 + 127 = 1127 slots, and 1127 / 128
    // rounded down gives 8 blocks, which hold 1024 records.
    EXPECT_EQ(t.la.buffer_slots, 1127u);
    EXPECT_EQ(t.la.block_loaded.size(), 8u);
    la_off(t);
    EXPECT_EQ(t.la.state, las_off);
    // The counter is taken just before arming, so the later comparison sees only the change that
    // la_arm itself reports.
    const uint32_t changes = t.changes;
    la_arm(t);
    EXPECT_EQ(t.la.state, las_arm);
    EXPECT_GT(t.changes, changes);
    // Armed: not readable; stopped after a re-read request: still not
    // readable (no hardware answers).
    EXPECT_EQ(trace_source_state(t.la.live), tss_not_readable);
    // The break hook ends the acquisition but leaves the re-read request set. That is why the
    // source stays unreadable in OFF until the request is cleared by hand below.
    la_break_hook(t);
    EXPECT_EQ(t.la.state, las_off);
    EXPECT_EQ(trace_source_state(t.la.live), tss_not_readable);
    // Without a re-read request a stopped source reads unchanged.
    t.la.reread = 0;
    EXPECT_EQ(trace_source_state(t.la.live), tss_unchanged);
    // The go hook arms with AutoArm; not from DISable.
    la_go_hook(t);
    EXPECT_EQ(t.la.state, las_arm);
    // Disabling by hand while the buffer still has its size shows that the go hook looks at the
    // state and not merely at whether a buffer exists.
    la_set_state(t, las_disable);
    la_go_hook(t);
    EXPECT_EQ(t.la.state, las_disable);
    // DISable: the range empties.
    t.la.first = -5;
    EXPECT_EQ(trace_source_state(t.la.live), tss_not_readable);
    // An empty range is expressed as last = first - 1, so the usual count last - first + 1 gives 0
    // whatever value first had.
    EXPECT_EQ(t.la.last - t.la.first + 1, 0);
}

TEST_F(la_test, LiveRecordsInsideTheBufferAreMarkedValidOthersCleared) {
    la_set_size(t, 4);
    // Records are counted back from last: with last = 10 and size 4, record 8 has index 10 - 8 = 2
    // and lies inside, while the valid numbers are 7 to 10.
    t.la.last = 10;
    trace_record r;
    // The record is filled beforehand to tell the two outcomes apart: a read inside the buffer
    // leaves the address alone, a read outside clears it.
    r.address = {0x1234, 7};
    EXPECT_EQ(trace_source_read(t.la.live, 8, r, trf_all), 0);
    EXPECT_EQ(r.status, trs_valid);
    EXPECT_EQ(r.record_class, trace_class_method);
    EXPECT_EQ(r.format, tsk_la);
    EXPECT_EQ(r.physical.access_class, trace_class_none);
    EXPECT_EQ(r.address.offset, 0x1234u);  // kept as the caller had it
    EXPECT_EQ(trace_source_read(t.la.live, 6, r, trf_all), 0);  // index 4: outside
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.address.offset, 0u);
}

TEST_F(la_test, PollHookTestsWithAutoTestUnlessAViewHoldsTheRecording) {
    // A size is needed first, since arming without a buffer does nothing, and la_off then leads
    // from DISable to OFF, the state from which the poll hook is expected to arm.
    la_set_size(t, 10);
    la_off(t);
    t.la.auto_test = lat_on;
    la_poll_hook(t);
    EXPECT_EQ(t.la.state, las_arm);
    // A list window holds it: OFF, the window flagged, AutoTEST held.
    uint32_t flags = 0;
    // Holding has three effects that belong together: the caller's flag word is marked, the
    // running acquisition is stopped and lat_on becomes lat_held. The held value remembers that
    // AutoTEST was on, so the release can restore it.
    la_view_hold(t, &flags);
    EXPECT_EQ(flags, la_view_hold_flag);
    EXPECT_EQ(t.la.state, las_off);
    EXPECT_EQ(t.la.auto_test, lat_held);
    la_poll_hook(t);
    EXPECT_EQ(t.la.state, las_off);
    la_view_release(t);
    EXPECT_EQ(t.la.auto_test, lat_on);
    la_poll_hook(t);
    EXPECT_EQ(t.la.state, las_arm);
}

TEST_F(la_test, RecordsUnpackFromTheLeadingThirtyTwoBytes) {
    // Each record aims at one rule: the first at bit 15 of the cycle and the short time, the
    // second at a time that needs the upper word, the third at all eight lanes.
    std::vector<la_raw> recs = {
        {0x00008011, 0x0F, 0xFFF00100, 0x11223344, 0x55667788, 5},
        {0x00000002, 0x01, 0x00002000, 1, 2, 0x100000000ull},
        {0, 0xFF, 0, 0, 0, 0},
    };
    // 48-byte records: the bytes past 32 are filler.
    ASSERT_EQ(take(laf_load, la_file(laf_load, recs, 48, 7, 6)), "");
    la_file_source& f = file();
    // The first number is derived as last - count + 1, here 7 - 3 + 1 = 5.
    EXPECT_EQ(f.first, 5);
    EXPECT_EQ(f.last, 7);
    EXPECT_EQ(f.reference, 6);
    EXPECT_EQ(f.source.format_word, 0x1234u);
    EXPECT_EQ(trace_source_state(f.source), tss_renumbered);
    trace_record r = read(f.source, 5);
    EXPECT_EQ(r.cycle, 0x8011u);
    EXPECT_EQ(r.lanes, 0x8000000Fu);  // bit 15 of the cycle marks bit 31
    // The size agrees with the number of lane bits set: 0x0F gives 4, 0x01 gives 1 and 0xFF gives
    // 8. The marker in bit 31 must not be counted.
    EXPECT_EQ(r.size, 4);
    EXPECT_EQ(r.address.offset, 0xFFF00100u);
    EXPECT_EQ(r.address.access_class, la_address_class);
    EXPECT_EQ(r.address_word, 0xFFF00100u);
    EXPECT_EQ(r.extra[0], 0x11223344u);
    EXPECT_EQ(r.extra[1], 0x55667788u);
    EXPECT_EQ(get_u32le(r.bus_data), 0x11223344u);
    EXPECT_EQ(get_u32le(r.bus_data + 4), 0x55667788u);
    EXPECT_EQ(r.time, 64);  // 5 units = 64 ticks
    EXPECT_EQ(r.status, trs_valid);
    EXPECT_EQ(r.record_class, trace_class_method);
    EXPECT_EQ(r.format, 0x89);
    EXPECT_EQ(r.physical.access_class, trace_class_none);
    r = read(f.source, 6);
    EXPECT_EQ(r.lanes, 1u);
    EXPECT_EQ(r.size, 1);
    // Ticks are units * 64 / 5, rounded down: 2^32 units give 2^38 / 5 = 54975581388. Multiplying
    // first keeps the fraction that dividing first would lose.
    EXPECT_EQ(r.time, int64_t((0x100000000ull << 6) / 5));
    EXPECT_EQ(read(f.source, 7).size, 8);
    // Outside the file: a zero raw record.
    r = read(f.source, 8);
    EXPECT_EQ(r.address.offset, 0u);
    EXPECT_EQ(r.time, 0);
    EXPECT_EQ(r.cycle, 0u);
    // The format is still set, because a record outside the file takes the same unpacking path
    // with zero input. The live source differs: it clears the record.
    EXPECT_EQ(r.format, 0x89);
}

TEST_F(la_test, ImportTakesOnlyExportFilesAndLoadOnlyLaFiles) {
    const std::vector<la_raw> recs(2);
    // The refusals come before the good import, so loaded and the source state show what a failed
    // take leaves behind, with nothing remaining from an earlier success.
    EXPECT_EQ(take(laf_import, la_file(laf_load, recs)), "#ana_invmagic");
    EXPECT_FALSE(file().loaded);
    EXPECT_EQ(trace_source_state(file().source), tss_not_readable);
    EXPECT_EQ(take(laf_load, la_file(laf_import, recs)), "#ana_invmagic");
    // IMPORT ignores the format code.
    ASSERT_EQ(take(laf_import, la_file(laf_import, recs, 32, 1)), "");
    // The image does carry 0x1234 in its header, so the 0 here shows that the code was dropped and
    // not that it was absent.
    EXPECT_EQ(file().source.format_word, 0u);
    EXPECT_EQ(file().first, 0);
}

TEST_F(la_test, DamagedFilesAreRefused) {
    const std::vector<la_raw> recs(3);
    struct row {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* key;
    };
    std::vector<uint8_t> cut = la_file(laf_load, recs);
    cut.resize(cut.size() - 1);
    std::vector<uint8_t> short_head = la_file(laf_load, {});
    // 40 bytes keep the whole 32-byte magic but end before the first header word at offset 40. The
    // refusal is therefore about the format, while the empty file already fails at the magic.
    short_head.resize(40);
    // last is -2147483647, so three records would start at -2147483647 - 3 + 1 = -2147483649, one
    // below the lowest 32-bit value. Two records would still fit, so the count matters here.
    std::vector<uint8_t> wrapped = la_file(laf_load, recs, 32, int32_t(0x80000001));
    const row rows[] = {
        {"empty", {}, "#ana_invmagic"},
        {"head cut", short_head, "#ana_invformat"},
        {"record size 31", la_file(laf_load, recs, 31), "#ana_invformat"},
        {"records past the end", cut, "#ana_invformat"},
        {"first below the 32-bit range", wrapped, "#ana_invformat"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(take(laf_load, r.bytes), r.key) << r.what;
        EXPECT_FALSE(file().loaded) << r.what;
    }
}

TEST_F(la_test, BlocksShareCacheSlotsByTheirNumberModulo256) {
    // 262 blocks of 512 records: blocks 5 and 261 share slot 5.
    std::vector<la_raw> recs(262 * 512);
    for (size_t i = 0; i < recs.size(); ++i) recs[i].address = uint32_t(i);
    // last = count - 1 makes the first record number 0, so a record's number, its index and its
    // address are the same value.
    ASSERT_EQ(take(laf_load, la_file(laf_load, recs, 32, int32_t(recs.size()) - 1)), "");
    la_file_source& f = file();
    EXPECT_EQ(read(f.source, 5 * 512 + 3).address.offset, 5u * 512 + 3);
    EXPECT_EQ(f.block_reads, 1u);
    EXPECT_EQ(read(f.source, 5 * 512 + 500).address.offset, 5u * 512 + 500);
    EXPECT_EQ(f.block_reads, 1u);
    // 261 mod 256 is 5, so this read displaces block 5 from its slot. The next read of block 5 has
    // to fetch it again, which raises block_reads to 3.
    EXPECT_EQ(read(f.source, 261 * 512).address.offset, 261u * 512);
    EXPECT_EQ(f.block_reads, 2u);
    EXPECT_EQ(read(f.source, 5 * 512).address.offset, 5u * 512);
    EXPECT_EQ(f.block_reads, 3u);
    // Unloading empties the source.
    la_file_unload(f);
    EXPECT_EQ(trace_source_state(f.source), tss_not_readable);
}

// --- through kestrel-headless ---------------------------------------------------------

// Line by line as typed, so that a failing command does not end the run.
std::string run_lines(const scratch_dir& work, const std::string& lines) {
    // The commands go through a file on standard input. Error output is merged into the result, so
    // the message keys can be searched for like printed text. If the process cannot be started the
    // result is empty and the expectations fail.
    work.write("in.txt", lines);
    const std::string cmd = "cd '" + work.path + "' && KSXSCREEN=HEADLESS KSXSYS='" +
                            std::string(KESTREL_SOURCE_TREE) + "/share' '" + KESTREL_HEADLESS_BIN +
                            "' --keys < in.txt 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

TEST(la_headless, CommandsStatesFunctionsAndImport) {
    scratch_dir work;
    const std::vector<la_raw> recs = {{0x8001, 0x0F, 0x1000, 0xAABBCCDD, 0, 5}, {0x2, 0x3, 0x1004, 7, 8, 10}};
    {
        const std::vector<uint8_t> f = la_file(laf_import, recs, 32, 1);
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the other process opens it.
        std::ofstream(work.path + "/exp.ad", std::ios::binary)
            .write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
    }
    // The order carries the test: the first Arm has no buffer and changes nothing, and the second
    // comes after SIZE. SAVE, LOAD and IMPORT then run in one session, so the two expected
    // refusals must not prevent the import that feeds the listing. Each PRINT has its own tag,
    // which ties a value to its place in the run.
    const std::string out = run_lines(work,
                                                "PRINT \"S0=\" LA.STATE()\n"
                                                "LA.Arm\n"
                                                "PRINT \"S1=\" LA.STATE()\n"
                                                "LA.SIZE 100.\n"
                                                "LA.SIZE -1.\n"
                                                "LA.SIZE 0x1000001\n"
                                                "LA.Arm\n"
                                                "PRINT \"S2=\" LA.STATE()\n"
                                                "LA.Arm\n"
                                                "PRINT \"S3=\" LA.STATE() \" R=\" LA.RECORDS()\n"
                                                "LA.OFF\n"
                                                "LA.SAVE live.ad\n"
                                                "LA.LOAD exp.ad\n"
                                                "LA.IMPORT exp.ad\n"
                                                "Trace.METHOD LA\n"
                                                "PRINT \"M=\" T.METHOD.LA()\n"
                                                "Trace.OFF\n"
                                                "PRINT \"S4=\" LA.STATE()\n"
                                                "WINPOS 0. 0. 90. 8.\n"
                                                "LA.List /FILE\n"
                                                "@dump\n"
                                                "LA.RESet\n"
                                                "PRINT \"S5=\" LA.STATE()\n");
    EXPECT_NE(out.find("S0=0x4"), std::string::npos) << out;
    EXPECT_NE(out.find("S1=0x4"), std::string::npos) << out;
    EXPECT_NE(out.find("##cbf_valtoosmall"), std::string::npos) << out;
    EXPECT_NE(out.find("##cbf_valtoolarge"), std::string::npos) << out;
    EXPECT_NE(out.find("S2=0x0"), std::string::npos) << out;  // ARM from DISable: OFF
    EXPECT_NE(out.find("S3=0x1 R=0"), std::string::npos) << out;
    EXPECT_NE(out.find("#ana_isarmed"), std::string::npos) << out;  // the live source never reads
    EXPECT_NE(out.find("#ana_invmagic"), std::string::npos) << out;  // LOAD of an export file
    EXPECT_NE(out.find("M=TRUE"), std::string::npos) << out;
    EXPECT_NE(out.find("S4=0x0"), std::string::npos) << out;
    // The imported records listed: address, cycle and the time of 10 units.
    EXPECT_NE(out.find("00001004"), std::string::npos) << out;
    EXPECT_NE(out.find("0.005us"), std::string::npos) << out;
    EXPECT_NE(out.find("S5=0x4"), std::string::npos) << out;
}

}  // namespace
}  // namespace ksx::test
