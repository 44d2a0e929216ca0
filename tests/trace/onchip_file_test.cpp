// ONCHIP recording files: the magic and record layout, SAVE's image read
// back by LOAD (plain, packed and gzip, the gzip container checked with the
// gzip tool), the refusals of damaged files, and the flow-block cache.
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/bytes.h"
#include "support/scratch_dir.h"
#include "trace_fixture.h"

namespace ksx::test {
namespace {

// The tests record fetches in a scripted ring, build a file image from the stopped recording and
// hand the image to the loader, then compare the records read through the file source with those
// of the live source. Damaged and flow-data images are made by hand, by patching a good image or
// by assembling one byte by byte. The ring has to be stopped and its state queried before an image
// is built, because the image takes its first and last record numbers from the live source. One
// test goes through real files on disk instead.
struct onchip_files : trace_test {
    // A stopped recording of n fetches in a ring of `size`.
    void record(int n, uint32_t size = 64) {
        onchip_reset(t);
        // The reset may choose a ring size of its own, so the wanted size is set after it and
        // before the buffer is initialised.
        t.onchip.size = size;
        onchip_init(t, 0);
        onchip_arm(t, 0);
        ring.run_fetches(n);
        onchip_off(t, 0);
        // This query is more than a check: it makes the stopped recording readable and numbers its
        // records, which build() relies on.
        ASSERT_NE(trace_source_state(t.onchip.live), tss_not_readable);
    }
    std::vector<uint8_t> build(const onchip_save_options& o = {}) {
        return onchip_file_build(t.onchip.live, trace_source_first(t.onchip.live), trace_source_last(t.onchip.live), o);
    }
    // The loader takes over the bytes and returns null on success, which becomes an empty string
    // here so that results compare as text.
    std::string take(std::vector<uint8_t> bytes) {
        const char* key = onchip_file_take(t.onchip_file, std::move(bytes));
        return key ? key : "";
    }
};

TEST_F(onchip_files, MagicIsTheTextBlankPaddedThenEofAndNul) {
    uint8_t m[onchip_magic_size];
    onchip_file_magic(m);
    // The length is given because the 30 text bytes are followed by 0x1A and not by a terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m), 30), "kestrel onchip data           ");
    EXPECT_EQ(m[30], 0x1A);
    EXPECT_EQ(m[31], 0);
    EXPECT_TRUE(onchip_magic_matches(m));
    // Byte 3 is the t of kestrel, so a change of case alone is enough to break the match.
    m[3] = 'T';
    EXPECT_FALSE(onchip_magic_matches(m));
}

TEST_F(onchip_files, ARecordPacksIntoItsFortyEightBytesAndBack) {
    trace_record r;
    // The fields get values that differ from each other, so that two fields swapped in the layout
    // would show.
    r.address = {0x12345678, trace_class_data};
    r.lanes = 0xAB;
    r.size = 4;
    r.extra[0] = 0x11111111;
    r.extra[1] = 0x22222222;
    r.time = int64_t(0x0102030405060708);
    for (int i = 0; i < 12; ++i) r.data[i] = uint8_t(0xC0 + i);
    r.status = 0x31;
    r.record_class = 111;
    r.transfer = 7;
    r.level = 9;
    uint8_t b[onchip_record_size];
    onchip_pack_record(b, r);
    EXPECT_EQ(get_u32le(b), 0x12345678u);
    EXPECT_EQ(get_u32le(b + 4), 0u);
    EXPECT_EQ(get_u32le(b + 8), trace_class_data);
    EXPECT_EQ(b[12], 0xAB);
    EXPECT_EQ(b[13], 4);
    EXPECT_EQ(get_u32le(b + 24), 0x05060708u);  // low word first
    EXPECT_EQ(get_u32le(b + 28), 0x01020304u);
    // The 12 data bytes fill offsets 32 to 43, the last being 0xC0 + 11 = 0xCB. The four
    // single-byte fields after them end the record at 48.
    EXPECT_EQ(b[32], 0xC0);
    EXPECT_EQ(b[43], 0xCB);
    EXPECT_EQ(b[44], 0x31);
    EXPECT_EQ(b[45], 111);
    EXPECT_EQ(b[46], 7);
    EXPECT_EQ(b[47], 9);
    trace_record back;
    onchip_unpack_record(back, b);
    EXPECT_EQ(back.address.offset, r.address.offset);
    EXPECT_EQ(back.address.access_class, r.address.access_class);
    EXPECT_EQ(back.lanes, 0xABu);
    EXPECT_EQ(back.time, r.time);
    EXPECT_EQ(std::memcmp(back.data, r.data, 12), 0);
    EXPECT_EQ(back.extra[1], 0x22222222u);
    EXPECT_EQ(back.level, 9);
}

TEST_F(onchip_files, SaveThenLoadGivesTheSameRecordsInEveryContainer) {
    record(20);
    t.onchip.reference = -7;
    const std::vector<uint8_t> plain = build();
    ASSERT_EQ(plain.size(), onchip_data_start + 20 * onchip_record_size);
    EXPECT_EQ(plain[38], onchip_option_byte_6);
    // Just the low byte of this word is compared with the record size.
    EXPECT_EQ(get_u32le(plain.data() + 40) & 0xFF, onchip_record_size);
    EXPECT_EQ(get_u32le(plain.data() + 44), 20u);
    // The header holds the count and the last number, not the first. The loader gets the first
    // from them: -1 - 20 + 1 = -20.
    EXPECT_EQ(int32_t(get_u32le(plain.data() + 48)), -1);
    EXPECT_EQ(int32_t(get_u32le(plain.data() + 52)), -7);

    onchip_save_options gz, packed;
    gz.gzip = true;
    packed.packed = true;
    // All three containers must pass the same checks, so packing must not show in the records. The
    // records are compared with the live source, which stays stopped meanwhile.
    for (const std::vector<uint8_t>& image : {plain, build(gz), build(packed)}) {
        ASSERT_EQ(take(image), "");
        trace_source& f = t.onchip_file.source;
        // The first query after a load reports new numbering, so it comes before the range is
        // read.
        EXPECT_EQ(trace_source_state(f), tss_renumbered);
        EXPECT_EQ(trace_source_first(f), -20);
        EXPECT_EQ(trace_source_last(f), -1);
        EXPECT_EQ(trace_source_reference(f), -7);
        for (int32_t n = -20; n <= -1; ++n) {
            const trace_record live = read(t.onchip.live, n);
            const trace_record file = read(f, n);
            EXPECT_EQ(file.address.offset, live.address.offset) << n;
            EXPECT_EQ(file.address.access_class, live.address.access_class) << n;
            EXPECT_EQ(file.time, live.time) << n;
            EXPECT_EQ(std::memcmp(file.data, live.data, 12), 0) << n;
            EXPECT_EQ(file.size, live.size) << n;
            // The cycle kind and width come back as recorded.
            EXPECT_EQ(file.cycle, live.cycle) << n;
            EXPECT_EQ(file.width, live.width) << n;
            // The format is checked against a fixed value and not against the live record, since
            // it marks where the record was read from.
            EXPECT_EQ(file.format, 0x84) << n;
        }
    }
}

TEST_F(onchip_files, TheGzipContainerIsWhatGzipReads) {
    if (std::system("command -v gzip >/dev/null 2>&1") != 0) GTEST_SKIP() << "no gzip";
    // The ring of 512 is larger than the 300 fetches, so none is overwritten and the first number
    // is -300.
    record(300, 512);
    onchip_save_options gz;
    gz.gzip = true;
    const std::vector<uint8_t> packed = build(gz), plain = build();
    scratch_dir dir;
    {
        // The inner block closes the stream, so the file is complete on disk before gzip opens it.
        std::ofstream out(dir / "rec.ad.gz", std::ios::binary);
        out.write(reinterpret_cast<const char*>(packed.data()), std::streamsize(packed.size()));
    }
    ASSERT_EQ(std::system(("gzip -dc '" + (dir / "rec.ad.gz") + "' > '" + (dir / "rec.ad") + "'").c_str()), 0);
    std::ifstream in(dir / "rec.ad", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<uint8_t> unzipped((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(unzipped, plain);
    // And a file gzip made loads too.
    ASSERT_EQ(std::system(("gzip -kf9 '" + (dir / "rec.ad") + "'").c_str()), 0);
    // The -f above let gzip overwrite the file this test had written under the same name, so these
    // bytes are gzip's own output.
    std::ifstream gzin(dir / "rec.ad.gz", std::ios::binary);
    const std::vector<uint8_t> by_gzip((std::istreambuf_iterator<char>(gzin)), std::istreambuf_iterator<char>());
    EXPECT_EQ(take(by_gzip), "");
    EXPECT_EQ(trace_source_first(t.onchip_file.source), -300);
}

// A file with flow data: `count` records, each with a flow entry of
// `entry` bytes after its length word holding the record's index.
std::vector<uint8_t> flow_file(uint32_t count, int32_t last) {
    // The image is built front to back: header and zeroed records, then the flow entries, the
    // block index and the trailer that locates both.
    std::vector<uint8_t> b(onchip_data_start + count * onchip_record_size, 0);
    onchip_file_magic(b.data());
    b[32] = off_flow;
    put_u32le(b.data() + 40, onchip_record_size);
    put_u32le(b.data() + 44, count);
    put_u32le(b.data() + 48, uint32_t(last));
    std::vector<uint8_t> flow;
    std::vector<uint32_t> index;
    for (uint32_t i = 0; i < count; ++i) {
        // The index notes the byte offset at which each block of onchip_flow_block_records entries
        // begins.
        if (i % onchip_flow_block_records == 0) index.push_back(uint32_t(flow.size()));
        // The length word of 6 counts itself as well as the 4 bytes of the record's index.
        const uint8_t e[6] = {6, 0, uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16), uint8_t(i >> 24)};
        flow.insert(flow.end(), e, e + 6);
    }
    // One more offset marks the end of the last block, so a block's size is the difference of two
    // neighbours. Ten records in one block give the index 0, 60.
    index.push_back(uint32_t(flow.size()));
    // Taken before the flow is appended, while the size still marks where it will begin. The
    // offset counts from onchip_data_start, not from the start of the file.
    const uint32_t flow_offset = uint32_t(b.size() - onchip_data_start);
    b.insert(b.end(), flow.begin(), flow.end());
    for (uint32_t w : index) {
        uint8_t x[4];
        put_u32le(x, w);
        b.insert(b.end(), x, x + 4);
    }
    uint8_t trailer[onchip_trailer_size] = {};
    put_u32le(trailer, flow_offset);
    // The count is in words and includes the closing offset, so it is one more than the number of
    // blocks.
    put_u32le(trailer + 4, uint32_t(index.size()));
    onchip_file_magic(trailer + 16);
    b.insert(b.end(), trailer, trailer + onchip_trailer_size);
    return b;
}

// Returns the index stored in a record's flow entry. The length handed back leaves out the length
// word, so 4 is expected; a missing or odd entry gives 0xFFFFFFFF, which no record number used
// here reaches.
uint32_t entry_value(onchip_file_source& f, int32_t n) {
    size_t len = 0;
    const uint8_t* e = onchip_file_flow_entry(f, n, &len);
    if (!e || len != 4) return 0xFFFFFFFFu;
    return get_u32le(e);
}

TEST_F(onchip_files, FlowBlocksComeThroughACacheOf256Slots) {
    // 257 blocks: the first and the last share a slot.
    const uint32_t count = 256 * onchip_flow_block_records + 10;
    ASSERT_EQ(take(flow_file(count, int32_t(count) - 1)), "");
    onchip_file_source& f = t.onchip_file;
    EXPECT_EQ(f.flag_byte, 8);
    EXPECT_EQ(trace_source_first(f.source), 0);
    EXPECT_EQ(entry_value(f, 0), 0u);
    // Record 511 lies in the same block as record 0, so the load count stays at 1.
    EXPECT_EQ(entry_value(f, 511), 511u);
    EXPECT_EQ(f.blocks_loaded, 1u);
    // This record is in block 256, and 256 modulo 256 slots is 0: loading it pushes block 0 out of
    // its slot.
    const int32_t far = int32_t(256 * onchip_flow_block_records + 3);
    EXPECT_EQ(entry_value(f, far), uint32_t(far));
    EXPECT_EQ(f.blocks_loaded, 2u);
    // Reading the first block again loads it again.
    EXPECT_EQ(entry_value(f, 1), 1u);
    EXPECT_EQ(f.blocks_loaded, 3u);
}

TEST_F(onchip_files, DamagedFilesAreRefusedAndLeaveTheSourceEmpty) {
    record(4);
    const std::vector<uint8_t> good = build();
    struct damage {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* key;
    };
    std::vector<damage> cases;
    cases.push_back({"empty", {}, "#ana_invmagic"});
    std::vector<uint8_t> b = good;
    b[0] = 'K';
    cases.push_back({"head magic", b, "#ana_invmagic"});
    b = good;
    // One byte short is enough: the last record is no longer whole.
    b.resize(b.size() - 1);
    cases.push_back({"truncated record", b, "#ana_invformat"});
    b = good;
    // 16 is less than the 48 bytes a record needs.
    put_u32le(b.data() + 40, 16);
    cases.push_back({"record too small", b, "#ana_invformat"});
    b = good;
    put_u32le(b.data() + 44, 0xFFFFFFFFu);
    cases.push_back({"count beyond the file", b, "#ana_invformat"});
    b = good;
    // With the last number at the lowest 32-bit value, a second record would need a number one
    // below it.
    put_u32le(b.data() + 44, 2);
    put_u32le(b.data() + 48, 0x80000000u);
    cases.push_back({"numbers below 32 bits", b, "#ana_invformat"});
    b = flow_file(10, 9);
    // The changed bit lies in the magic at the end of the trailer; the head magic is still good,
    // so the trailer must be checked by itself.
    b[b.size() - 20] ^= 0x20;
    cases.push_back({"trailer magic", b, "#ana_invmagic"});
    b = flow_file(10, 9);
    // 0x40000000 words of 4 bytes are exactly 2 to the power of 32. A size computed in 32 bits
    // would come out as 0 and seem to fit.
    put_u32le(b.data() + b.size() - onchip_trailer_size + 4, 0x40000000u);
    cases.push_back({"index beyond the file", b, "#ana_invformat"});
    b = {'K', 'S', 'X', 0, 0xFF, 0, 0, 0, 1, 2, 3};
    cases.push_back({"packed stream short", b, "#ana_invformat"});
    // The first two bytes mark a gzip stream, but it ends inside the ten-byte gzip header.
    b = {0x1F, 0x8B, 8, 0, 0, 0};
    cases.push_back({"gzip stream short", b, "#ana_invformat"});
    for (damage& c : cases) {
        // A good file is loaded before each case, so the empty source afterwards shows that a
        // refusal also drops the earlier recording.
        ASSERT_EQ(take(good), "");
        EXPECT_EQ(take(std::move(c.bytes)), c.key) << c.what;
        EXPECT_EQ(trace_source_state(t.onchip_file.source), tss_not_readable) << c.what;
        EXPECT_EQ(raised([&] { trace_source_check_state(t.onchip_file.source); }), "#ana_notload") << c.what;
    }
}

TEST_F(onchip_files, LoadAndUnloadThroughTheFileLayer) {
    record(6);
    scratch_dir dir;
    const std::string path = dir / "rec.ad";
    onchip_save_options o;
    onchip_file_save(t.onchip.live, path.c_str(), -6, -1, o);
    // The load must raise the store's change count.
    const uint32_t before = t.changes;
    onchip_file_load(t, path.c_str());
    EXPECT_GT(t.changes, before);
    EXPECT_EQ(trace_source_first(t.onchip_file.source), -6);
    // A range saves only its records, numbered as they were.
    onchip_file_save(t.onchip.live, path.c_str(), -4, -2, o);
    onchip_file_load(t, path.c_str());
    EXPECT_EQ(trace_source_first(t.onchip_file.source), -4);
    EXPECT_EQ(trace_source_last(t.onchip_file.source), -2);
    // Record -4 is the first in the file but the third of the six live ones. Equal addresses show
    // that the number, not the position, ties the two together.
    EXPECT_EQ(read(t.onchip_file.source, -4).address.offset, read(t.onchip.live, -4).address.offset);
    // No name unloads.
    onchip_file_load(t, "");
    EXPECT_EQ(trace_source_state(t.onchip_file.source), tss_not_readable);
    // A missing file is the file error; a file of another kind the magic.
    EXPECT_NE(raised([&] { onchip_file_load(t, (dir / "none.ad").c_str()); }), "");
    dir.write("other.ad", "kestrel snoop data            \x1a");
    EXPECT_EQ(raised([&] { onchip_file_load(t, (dir / "other.ad").c_str()); }), "#ana_invmagic");
}

}  // namespace
}  // namespace ksx::test
