// The trace recording file: the record codec, the writer's layout, the
// reader's tables, the analyser's file source with its group cache and time
// slots, and the binary and VHDL exports.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "codec/lzw.h"
#include "trace/analyzer/analyzer_file.h"
#include "trace/trace_file.h"
#include "trace/trace_save.h"
#include "trace/trace_source.h"
#include "core/core_fixture.h"
#include "support/scratch_dir.h"

namespace ksx::test {
namespace {

// --- a source of synthetic records -----------------------------------------------------------

// Record n: time 1000 × (n - first) + 5 (or a jump in the high word every
// 700 records), raw bytes from n.
struct synthetic {
    // synthetic_init() points this source at the fields below and at the struct itself, so a
    // synthetic must stay where it is once initialised; a copy would still read the original.
    trace_source source;
    // The defaults describe an empty recording, with last before first.
    int32_t first = 0, last = -1, trigger = 0;
    bool time_jumps = false;
};

int64_t synthetic_time(const synthetic& s, int32_t n) {
    // The index is widened before the subtraction. With jumps, index 699 has time 699005 and index
    // 700 has 700005 plus 2^32; that is record 188 of the second group of 512, so the high word
    // changes in the middle of a group.
    const int64_t i = int64_t(n) - s.first;
    return i * 1000 + 5 + (s.time_jumps ? (i / 700) << 32 : 0);
}

int synthetic_read(trace_source& src, int32_t n, trace_record& out, uint32_t) {
    const synthetic& s = *static_cast<synthetic*>(src.owner);
    trace_record_clear(out);
    // A record outside the range is no error: it comes back cleared, with trr_ok.
    if (n < s.first || n > s.last) return trr_ok;
    out.time = synthetic_time(s, n);
    uint8_t* raw = anahw_raw(out);
    // Mostly repeating words, so that the codec's dictionary is used.
    put_u32le(raw, uint32_t(n % 7) * 0x01010101u);
    put_u32le(raw + 4, 0xCAFE0000u | uint32_t(n % 3));
    // The third raw word identifies the record, so a test can tell from the raw bytes alone which
    // record it was given.
    put_u32le(raw + 8, uint32_t(n));
    // A multiple of four per record; the flow entries below use it to choose the records that
    // carry an address. A negative n wraps around as unsigned.
    out.address.offset = uint32_t(n) * 4;
    out.cycle = 0x2;
    out.extra[0] = 0x11223344;
    // Serves value_of() as the index into its list of values.
    out.extra[1] = uint32_t(n);
    return trr_ok;
}

int synthetic_state(trace_source&, int* argument) {
    if (argument) *argument = -1;
    return tss_unchanged;
}

void synthetic_init(synthetic& s, int32_t first, int32_t last, int32_t trigger) {
    s.first = first;
    s.last = last;
    s.trigger = trigger;
    // The whole source is reset first, so a second initialisation leaves no flags or times from
    // the one before.
    s.source = trace_source{};
    // The source holds pointers to the range, not copies, so a later change of first or last is
    // seen through it at once.
    s.source.first = &s.first;
    s.source.last = &s.last;
    s.source.reference = &s.trigger;
    s.source.read_record = synthetic_read;
    s.source.state = synthetic_state;
    s.source.owner = &s;
}

// The 20-byte layout of record format 7: the time, then the raw bytes.
size_t pack7(void*, uint8_t* out, const trace_record* r) {
    // Without a record nothing is written and only the size is returned, so a caller can ask for
    // the record size with a null r.
    if (r) {
        put_u32le(out, uint32_t(uint64_t(r->time)));
        put_u32le(out + 4, uint32_t(uint64_t(r->time) >> 32));
        std::memcpy(out + 8, anahw_raw(*r), 12);
    }
    return 20;
}

// The two arguments act at different levels: packing runs the record codec inside the file, while
// compression wraps the finished file as a whole.
trace_file_save_request request7(int compression = tfz_none, bool packing = true) {
    trace_file_save_request q;
    q.header.format_code = 7;
    q.header.time_stamps = 1;
    q.pack = pack7;
    q.compression = compression;
    q.packing = packing;
    return q;
}

std::vector<uint8_t> build(synthetic& s, int32_t first, int32_t last, const trace_file_save_request& q) {
    return trace_file_build(s.source, first, last, q).bytes;
}

// --- the record codec ------------------------------------------------------------------------

std::vector<uint8_t> record20(uint32_t t0, uint32_t t1, uint32_t a, uint32_t b, uint32_t c) {
    // Builds the same 20 bytes as pack7(): two time words, low one first, then the three raw
    // words, all little endian.
    std::vector<uint8_t> r(20);
    put_u32le(r.data(), t0);
    put_u32le(r.data() + 4, t1);
    put_u32le(r.data() + 8, a);
    put_u32le(r.data() + 12, b);
    put_u32le(r.data() + 16, c);
    return r;
}

TEST(trace_record_codec, SizesOfTheForms) {
    struct row {
        const char* what;
        std::vector<uint8_t> second;  // packed after the first record below
        size_t second_size;
    };
    // Each row is measured against this record, so its time 100/7 and its words 1, 2, 3 decide
    // which form the second record takes.
    const std::vector<uint8_t> first = record20(100, 7, 1, 2, 3);
    const row rows[] = {
        // The same triple at the same time: a one-byte repeat.
        {"repeat same time", record20(100, 7, 1, 2, 3), 1},
        {"repeat short time", record20(130, 7, 1, 2, 3), 3},
        {"repeat full time", record20(100, 8, 1, 2, 3), 9},
        // Every byte of every word differs and the high time word changes.
        {"full literal", record20(5, 9, 0x11111111, 0x22222222, 0x44444444), 22},
        // One byte of B differs, same time: tag, mask byte and one byte.
        {"one byte", record20(100, 7, 1, 0x102, 3), 3},
    };
    for (const row& r : rows) {
        std::vector<uint8_t> in = first;
        in.insert(in.end(), r.second.begin(), r.second.end());
        // 22 bytes is the longest form of a record, two more than its plain 20, so the output
        // buffers need 22 bytes for each record and not 20.
        uint8_t one[22], two[44];
        const size_t a = trace_record_pack(one, first.data(), 1);
        const size_t b = trace_record_pack(two, in.data(), 2);
        // The first record packs the same way with or without a successor, so the difference
        // between the two lengths is the cost of the second one alone.
        EXPECT_EQ(b - a, r.second_size) << r.what;
        uint8_t back[40];
        // Unpacking returns the number of whole records it restored, so the size in the table is
        // checked together with a lossless way back.
        ASSERT_EQ(trace_record_unpack(back, 2, two, b), 2u) << r.what;
        EXPECT_EQ(std::memcmp(back, in.data(), 40), 0) << r.what;
    }
}

TEST(trace_record_codec, RoundTripAndGroupsStandAlone) {
    // The fixed seed makes a failure repeatable.
    std::mt19937 rng(7);
    std::vector<uint8_t> in;
    uint32_t t0 = 0, t1 = 0;
    for (int i = 0; i < 1024; ++i) {
        // One draw in four each: the time unchanged, moved on by less than 5000, given a new low
        // word, or given a new high word. Together they lead the codec through its short and long
        // time forms.
        switch (rng() % 4) {
        case 0: break;
        case 1: t0 += rng() % 5000; break;
        case 2: t0 = rng(); break;
        default: t1 += 1; break;
        }
        // Two of the four choices are constants and one is the loop index, so words and whole
        // triples repeat often enough for the repeat forms to occur among random ones.
        const uint32_t pool[4] = {0, 0xDEADBEEF, uint32_t(i), uint32_t(rng())};
        const std::vector<uint8_t> r = record20(t0, t1, pool[rng() % 4], pool[rng() % 4], pool[rng() % 4]);
        in.insert(in.end(), r.begin(), r.end());
    }
    // Two groups packed apart: the second unpacks without the first.
    std::vector<uint8_t> p1(512 * 22), p2(512 * 22);
    // Each call starts with no knowledge of earlier records, which is what lets a reader fetch one
    // group of 512 without unpacking those before it.
    const size_t n1 = trace_record_pack(p1.data(), in.data(), 512);
    const size_t n2 = trace_record_pack(p2.data(), in.data() + 512 * 20, 512);
    // The worst case is still 22 bytes a record, so a buffer of that size cannot overflow whatever
    // the data.
    EXPECT_LE(n1, 512u * 22);
    std::vector<uint8_t> out(512 * 20);
    ASSERT_EQ(trace_record_unpack(out.data(), 512, p2.data(), n2), 512u);
    EXPECT_EQ(std::memcmp(out.data(), in.data() + 512 * 20, out.size()), 0);
    ASSERT_EQ(trace_record_unpack(out.data(), 512, p1.data(), n1), 512u);
    EXPECT_EQ(std::memcmp(out.data(), in.data(), out.size()), 0);
    // A cut stream gives the whole records before the cut.
    EXPECT_LT(trace_record_unpack(out.data(), 512, p1.data(), n1 - 1), 512u);
}

// --- writer and reader -----------------------------------------------------------------------

TEST(trace_file, PackedFileLayout) {
    // 1500 records make groups of 512, 512 and 476. The range crosses zero, so the signed numbers
    // in the header are tested as well.
    synthetic s;
    synthetic_init(s, -1000, 499, 0);
    const std::vector<uint8_t> b = build(s, -1000, 499, request7());
    ASSERT_GT(b.size(), 56u);
    EXPECT_TRUE(trace_file_magic_is(b.data(), trace_file_analyzer_text));
    // The magic text fills a field of 32 bytes that ends in 0x1A and NUL; the header of 24 bytes
    // follows, which gives the 56 bytes before the data.
    EXPECT_EQ(b[30], 0x1A);
    EXPECT_EQ(b[31], 0);
    const trace_file_header h = trace_file_header_get(b.data() + 32);
    EXPECT_EQ(h.flags, tff_packed);
    EXPECT_EQ(h.record_size, 20);
    EXPECT_EQ(h.count, 1500u);
    // The first record number follows from the other two fields: 499 - 1500 + 1 = -1000.
    EXPECT_EQ(h.last, 499);
    EXPECT_EQ(h.trigger, 0);
    // Three groups: four table entries at the end, the last the packed total.
    const size_t table = b.size() - 16;
    EXPECT_EQ(get_u32le(b.data() + table), 0u);
    // The entries are offsets from the start of the data at byte 56, and the one after the last
    // group marks where the packed data ends and the table begins.
    EXPECT_EQ(get_u32le(b.data() + table + 12), table - 56);
    trace_file_layout l;
    ASSERT_EQ(trace_file_parse(b, 0, trace_file_analyzer_text, l), nullptr);
    EXPECT_EQ(l.groups, 3u);
    EXPECT_EQ(l.data_start, 56u);
    // Unpacked records lie back to back after the 56 bytes.
    const std::vector<uint8_t> raw = build(s, -1000, 499, request7(tfz_none, false));
    EXPECT_EQ(raw.size(), 56u + 1500 * 20);
    EXPECT_EQ(trace_file_header_get(raw.data() + 32).flags, 0);
}

TEST(trace_file, OneRecordAndEmptyRanges) {
    synthetic s;
    synthetic_init(s, 0, 9, 0);
    const std::vector<uint8_t> one = build(s, 3, 3, request7());
    trace_file_layout l;
    ASSERT_EQ(trace_file_parse(one, 0, trace_file_analyzer_text, l), nullptr);
    // One group still has two entries, its start and its end, 8 bytes together.
    ASSERT_EQ(l.group_table.size(), 2u);
    EXPECT_EQ(l.group_table[0], 0u);
    EXPECT_EQ(l.group_table[1], one.size() - 56 - 8);
    // A range whose last record precedes its first: the header alone.
    const std::vector<uint8_t> none = build(s, 5, 3, request7());
    EXPECT_EQ(none.size(), 56u);
    // The count is last - first + 1 = 3 - 5 + 1 = -1 and is stored as it is, so a reader must take
    // the field as signed to see that the range is empty.
    EXPECT_EQ(int32_t(trace_file_header_get(none.data() + 32).count), -1);
    analyzer_file f;
    analyzer_file_init(f, nullptr, nullptr);
    // An empty recording loads without an error; it shows only in a first record number that lies
    // after the last.
    ASSERT_EQ(analyzer_file_take(f, none, false, 0, nullptr), nullptr);
    EXPECT_EQ(trace_source_state(f.source), tss_unchanged);
    EXPECT_GT(trace_source_first(f.source), trace_source_last(f.source));
}

TEST(trace_file, OtherSourcesPadTheHeader) {
    synthetic s;
    synthetic_init(s, 0, 3, 0);
    // Only the analyser's files start their data at byte 56 here; this kind has 8 bytes of padding
    // after the header, and the parser must be given the same padding and magic text as the writer
    // used.
    trace_file_save_request q = request7();
    q.kind = tsk_fdx;
    q.magic_text = "kestrel fdx data";
    const std::vector<uint8_t> b = build(s, 0, 3, q);
    trace_file_layout l;
    ASSERT_EQ(trace_file_parse(b, trace_file_header_pad, "kestrel fdx data", l), nullptr);
    EXPECT_EQ(l.data_start, 64u);
    // Comparing with a std::string compares the text of the message key, not the two pointers.
    EXPECT_EQ(trace_file_parse(b, 0, trace_file_analyzer_text, l), std::string("#ana_invmagic"));
}

TEST(trace_file, WrappedForms) {
    synthetic s;
    synthetic_init(s, -600, 99, -3);
    // The uncompressed file is the reference: each wrapper, once taken off, must give back exactly
    // these bytes.
    const std::vector<uint8_t> plain = build(s, -600, 99, request7());
    // The container: "KSX", NUL, the content length, then LZW of the content.
    std::vector<uint8_t> packed = build(s, -600, 99, request7(tfz_container));
    ASSERT_GT(packed.size(), 8u);
    EXPECT_EQ(std::memcmp(packed.data(), "KSX\0", 4), 0);
    EXPECT_EQ(get_u32le(packed.data() + 4), plain.size());
    // trace_file_unwrap() replaces its argument, so the packed bytes are kept for the damaged case
    // below.
    std::vector<uint8_t> copy = packed;
    ASSERT_EQ(trace_file_unwrap(copy), nullptr);
    EXPECT_EQ(copy, plain);
    // A container whose length is not what it unpacks to.
    put_u32le(packed.data() + 4, uint32_t(plain.size() - 1));
    // The stored length is checked against the real one even if it is only one byte short.
    EXPECT_EQ(trace_file_unwrap(packed), std::string("#com_unpackf"));
    std::vector<uint8_t> zipped = build(s, -600, 99, request7(tfz_gzip));
    ASSERT_GE(zipped.size(), 2u);
    EXPECT_EQ(zipped[0], 0x1F);
    EXPECT_EQ(zipped[1], 0x8B);
    // gzip itself agrees with the stream.
    const std::string dir = testing::TempDir();
    const std::string zpath = dir + "/trc.ad.gz", upath = dir + "/trc.ad";
    {
        // The inner scope closes the stream, and so flushes it, before gzip opens the file.
        std::ofstream o(zpath, std::ios::binary);
        o.write(reinterpret_cast<const char*>(zipped.data()), std::streamsize(zipped.size()));
    }
    // The cross-check is left out where no gzip program is installed; the unwrap below is tested
    // in either case.
    if (std::system("gzip --version >/dev/null 2>&1") == 0) {
        ASSERT_EQ(std::system(("gzip -dc " + zpath + " > " + upath).c_str()), 0);
        std::ifstream in(upath, std::ios::binary);
        // The extra parentheses keep this from being read as the declaration of a function.
        const std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(got, plain);
    }
    // The same call takes off both wrappers and finds out from the bytes which one it has, as no
    // format is passed in.
    ASSERT_EQ(trace_file_unwrap(zipped), nullptr);
    EXPECT_EQ(zipped, plain);
}

TEST(trace_file, DamagedFilesAreRefused) {
    synthetic s;
    synthetic_init(s, 0, 1999, 0);
    const std::vector<uint8_t> good = build(s, 0, 1999, request7());
    trace_file_layout l;
    struct row {
        const char* what;
        size_t cut;             // bytes kept (0: all)
        size_t poke_at;         // byte changed (0: none)
        uint8_t poke;
        const char* key;
    };
    // The count row changes byte 46, the third byte of the count at byte 44: 2000 (0x7D0) becomes
    // 0x7F07D0, more than 8 million records. The cut of 40 bytes ends inside the header, and that
    // of 3 bytes ends inside the last table entry.
    const row rows[] = {
        {"short", 40, 0, 0, "#ana_invmagic"},
        {"magic", 0, 3, 'X', "#ana_invmagic"},
        {"table cut", good.size() - 3, 0, 0, "#ana_invformat"},
        {"count too large", 0, 32 + 14, 0x7F, "#ana_invformat"},
        {"packed size not 20", 0, 32 + 8, 24, "#ana_invformat"},
    };
    for (const row& r : rows) {
        // Each row damages a fresh copy, so one damage cannot hide another. As 0 stands for no
        // change, byte 0 itself cannot be altered by a row.
        std::vector<uint8_t> b = good;
        if (r.cut) b.resize(r.cut);
        if (r.poke_at) b[r.poke_at] = r.poke;
        const char* key = trace_file_parse(b, 0, trace_file_analyzer_text, l);
        // This has to stop the test: building a std::string from a null key in the next check
        // would be undefined.
        ASSERT_NE(key, nullptr) << r.what;
        EXPECT_EQ(std::string(key), r.key) << r.what;
    }
}

// --- flow section ----------------------------------------------------------------------------

void flow_entry(void*, const trace_record& r, std::vector<uint8_t>& out) {
    // Every record has an entry; every third one carries the record's address.
    uint8_t e[6];
    // The length comes first and counts its own two bytes, so 2 is an entry with nothing in it and
    // 6 one with an address. With the address at 4n, the remainder by 12 is 0 for every third
    // record: 0, 12, 24.
    const uint16_t n = r.address.offset % 12 ? 2 : 6;
    put_u16le(e, n);
    put_u32le(e + 2, r.address.offset);
    // Copies only the n bytes that count; the address written behind a short entry is left out.
    out.insert(out.end(), e, e + n);
}

void flow_decode(void*, const uint8_t* entry, size_t length, trace_record& r, bool) {
    // A short entry leaves the program address as it was, which the test sees as offset 0.
    if (length >= 6) r.program = {get_u32le(entry + 2), trace_class_program};
}

TEST(trace_file, FlowSectionRoundTrip) {
    synthetic s;
    synthetic_init(s, 0, 1199, 0);
    // The source has to announce flow data, and the request has to bring the function that makes
    // the entries.
    s.source.flags = tsf_flow_source;
    for (bool packing : {false, true}) {
        trace_file_save_request q = request7(tfz_none, packing);
        q.flow_entry = flow_entry;
        const std::vector<uint8_t> b = build(s, 0, 1199, q);
        // The flow section is found from the end of the file, whose last 32 bytes repeat the magic
        // text.
        EXPECT_TRUE(trace_file_magic_is(b.data() + b.size() - 32, trace_file_analyzer_text));
        trace_file_layout l;
        ASSERT_EQ(trace_file_parse(b, 0, trace_file_analyzer_text, l), nullptr);
        ASSERT_TRUE(l.flow);
        // 1200 records make three groups, and the table has one more entry for the end, as the
        // record table does.
        ASSERT_EQ(l.flow_table.size(), 4u);
        analyzer_file f;
        analyzer_file_init(f, nullptr, nullptr);
        // The decoding functions are in place before the file is taken, so that any read from then
        // on can use them.
        f.flow.services.decode = flow_decode;
        // Packed groups of entries are stored as they are here.
        f.flow.services.unpack = [](void*, const uint8_t* p, size_t n, std::vector<uint8_t>& out, size_t) {
            out.assign(p, p + n);
            return true;
        };
        ASSERT_EQ(analyzer_file_take(f, b, false, 0, nullptr), nullptr);
        // The numbers reach into all three groups: 513 is the second record of the second group,
        // and 1197 and 1199 are in the third. Only 1199 is not a multiple of three, so it alone
        // tests the empty entry.
        for (int32_t n : {0, 3, 513, 1197, 1199}) {
            trace_record r;
            ASSERT_EQ(trace_source_read(f.source, n, r, trf_all), trr_ok);
            if (n % 3 == 0) {
                // Record 513 must give 2052, so an entry taken from a neighbouring record or group
                // would be noticed.
                EXPECT_EQ(r.program.offset, uint32_t(n) * 4) << n << " " << packing;
            } else {
                EXPECT_EQ(r.program.offset, 0u) << n << " " << packing;
            }
            EXPECT_EQ(r.time, synthetic_time(s, n));
        }
    }
}

// --- the analyser's file source --------------------------------------------------------------

TEST(analyzer_file_source, RecordsAndTheGroupCache) {
    synthetic s;
    synthetic_init(s, -140000, 9, 0);
    // The jumps make the high word of the time differ between the groups read below, so a time
    // from the wrong group cannot pass.
    s.time_jumps = true;
    analyzer_file f;
    analyzer_file_init(f, nullptr, nullptr);
    ASSERT_EQ(analyzer_file_take(f, build(s, -140000, 9, request7()), false, 0, nullptr), nullptr);
    EXPECT_EQ(trace_source_first(f.source), -140000);
    EXPECT_EQ(trace_source_last(f.source), 9);
    // The number of records, 9 + 140000 + 1. It makes 274 groups, more than the cache has slots
    // for.
    EXPECT_EQ(f.number_width, 140010u);
    const auto raw_word = [](const trace_record& r) { return get_u32le(anahw_raw(r) + 8); };
    // Groups 5 and 261 share slot 5: reading them in turn re-reads each.
    const int32_t in5 = -140000 + 5 * 512 + 17, in261 = -140000 + 261 * 512 + 17;
    trace_record a, b, again;
    ASSERT_EQ(trace_source_read(f.source, in5, a, trf_all), trr_ok);
    // Taken after the first read, so that only the two reads that follow are counted, whatever
    // loading the file needed.
    const uint32_t reads = f.group_reads;
    ASSERT_EQ(trace_source_read(f.source, in261, b, trf_all), trr_ok);
    ASSERT_EQ(trace_source_read(f.source, in5, again, trf_all), trr_ok);
    EXPECT_EQ(f.group_reads, reads + 2);
    EXPECT_EQ(raw_word(a), uint32_t(in5));
    EXPECT_EQ(raw_word(b), uint32_t(in261));
    EXPECT_EQ(raw_word(again), raw_word(a));
    // Index 2577 lies past three jumps of 700, so the expected time is 2577005 plus three times
    // 2^32.
    EXPECT_EQ(again.time, synthetic_time(s, in5));
    // Records beside the recording decode as zero records and read nothing.
    const uint32_t before = f.group_reads;
    trace_record z;
    // Both neighbours of the range are tried, 10 after the last record and -140001 before the
    // first.
    ASSERT_EQ(trace_source_read(f.source, 10, z, trf_all), trr_ok);
    EXPECT_EQ(z.time, 0);
    EXPECT_EQ(raw_word(z), 0u);
    trace_source_read(f.source, -140001, z, trf_all);
    EXPECT_EQ(f.group_reads, before);
    // Unloading: nothing to read, and the views say so.
    analyzer_file_unload(f);
    // First 0 and last -1 is the usual empty range, so loops over the records of an unloaded file
    // end at once.
    EXPECT_EQ(trace_source_first(f.source), 0);
    EXPECT_EQ(trace_source_last(f.source), -1);
    EXPECT_EQ(trace_source_state(f.source), tss_not_readable);
}

TEST(analyzer_file_source, ReferenceTimes) {
    struct row {
        int32_t first, last, trigger;
        int32_t zero_from;      // the record whose time is the zero time
        bool trigger_valid;
    };
    const row rows[] = {
        {-1000, -1, -5, -1, true},      // record 0 not recorded: the last record's time
        {100, 200, 150, 100, true},     // the first record's time
        {-50, 50, 0, 0, true},          // record 0's time
        {100, 200, 7, 100, false},      // a trigger outside the records has no time
    };
    for (const row& r : rows) {
        synthetic s;
        synthetic_init(s, r.first, r.last, r.trigger);
        analyzer_file f;
        analyzer_file_init(f, nullptr, nullptr);
        ASSERT_EQ(analyzer_file_take(f, build(s, r.first, r.last, request7()), false, 0, nullptr), nullptr);
        // Fills the time slots of the source that the checks below read. The zero time is that of
        // record 0 if it was recorded, or else of the recorded end nearest to it.
        trace_reference_time(f.source);
        EXPECT_EQ(f.source.first_time, synthetic_time(s, r.first));
        EXPECT_EQ(f.source.last_time, synthetic_time(s, r.last));
        // In the first row the last record, -1, stands for zero: its index is 999 and its time
        // 999005.
        EXPECT_EQ(f.source.zero_time, synthetic_time(s, r.zero_from)) << r.first;
        EXPECT_EQ(trace_time_valid(f.source.reference_time), r.trigger_valid) << r.first;
        // Without time stamps the slots stay unknown.
        trace_reset_time_cache(f.source);
        f.source.time_stamps = 0;
        trace_reference_time(f.source);
        EXPECT_FALSE(trace_time_valid(f.source.first_time));
    }
}

// --- exports ---------------------------------------------------------------------------------

TEST(trace_export, BinaryRecords) {
    synthetic s;
    synthetic_init(s, 0, 2, 0);
    // Makes record 1, at 1005 ticks, the origin of the exported times.
    s.source.zero_time = synthetic_time(s, 1);
    recording_form form;
    form.pack = pack7;
    bool interrupted = false;
    for (bool all : {false, true}) {
        const std::vector<uint8_t> b = trace_export_binary_bytes(s.source, 0, 2, form, all, &interrupted);
        // A record takes 32 bytes in the short form and 62 with all its fields; both follow a head
        // of 64 bytes.
        const size_t size = all ? 62 : 32;
        ASSERT_EQ(b.size(), 64u + 3 * size);
        EXPECT_TRUE(trace_file_magic_is(b.data(), trace_file_analyzer_export_text));
        EXPECT_EQ(b[32] & tff_packed, 0);
        // Looks at the second record, whose values differ from zero, so a wrong record size or
        // start would show.
        const uint8_t* r1 = b.data() + 64 + size;
        EXPECT_EQ(get_u32le(r1), 2u);          // the cycle flags
        EXPECT_EQ(get_u32le(r1 + 8), 4u);      // the address
        EXPECT_EQ(get_u32le(r1 + 16), 0x11223344u);
        // The record at the zero time is at 0 ns; the next 1000 ticks later.
        EXPECT_EQ(get_u32le(r1 + 24), 0u);
        // Whole units of 64 ticks count 5 ns each and the rest is dropped first: 1000 / 64 gives
        // 15, so 75 ns and not the exact 78.
        EXPECT_EQ(get_u32le(r1 + size + 24), (1000u >> 6) * 5);
        if (all) {
            const uint8_t tail[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
            EXPECT_EQ(std::memcmp(r1 + 54, tail, 8), 0);
        }
    }
}

// One value for each record of the exported range, in order.
struct bit_values {
    std::vector<uint64_t> v;
};
uint64_t value_of(void* context, const trace_record& r, int) {
    const bit_values& b = *static_cast<bit_values*>(context);
    // The index is the record's own number, so the recording must start at 0 and have no more
    // records than there are values.
    return b.v[size_t(r.extra[1])];
}

TEST(trace_export, VhdlTestBench) {
    synthetic s;
    synthetic_init(s, 0, 1, 0);
    bit_values bits{{0, 1}};
    bool interrupted = false;
    // The name becomes a VHDL identifier: the leading space goes, the dot turns into an underscore
    // and the letters into capitals. A width of 0 declares a single std_logic.
    const std::string one = trace_export_vhdl_text(s.source, 0, 1, {vhdl_item{" cpu.Ready", 0, value_of, &bits, 0}},
                                                   &interrupted);
    EXPECT_NE(one.find("entity testbench is\n\tport(\n\tCPU_READY : out std_logic\n\t    );\n"), std::string::npos)
        << one;
    // The first record always differs from the start value; the second
    // waits for the time between them (1000 ticks = 78 ns).
    EXPECT_NE(one.find("\tbegin\n\t\tCPU_READY <= '0';\n\t\twait for 78 ns;\n\n\t\tCPU_READY <= '1';\n\tend process;"),
              std::string::npos)
        << one;
    // The value does not change, so the second record writes neither an assignment nor a wait.
    bit_values words{{0xA5F0, 0xA5F0}};
    const std::string two =
        trace_export_vhdl_text(s.source, 0, 1, {vhdl_item{"DATA", 2, value_of, &words, 0}}, &interrupted);
    EXPECT_NE(two.find("\tDATA : out std_logic_vector(15 downto 0)\n"), std::string::npos) << two;
    EXPECT_NE(two.find("\t\tDATA <= \"1010010111110000\";\n\tend process;"), std::string::npos) << two;
    EXPECT_EQ(two.find("wait for"), std::string::npos) << two;
}

// --- the commands through kestrel-headless ---------------------------------------------------

std::string run(const scratch_dir& work, const std::string& lines) {
    work.write("in.txt", lines);
    // The script runs inside the scratch directory, so the plain file names in its commands land
    // there. Error output is dropped; the messages that the tests look for come on standard
    // output.
    const std::string cmd = "cd '" + work.path + "' && KSXSCREEN=HEADLESS KSXSYS='" +
                            std::string(KESTREL_SOURCE_TREE) + "/share' '" + KESTREL_HEADLESS_BIN +
                            "' < in.txt 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

std::string text_of(const std::string& path) {
    // A file that does not exist reads as an empty string, which is how the tests below check that
    // a refused SAVE wrote nothing.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The code is li r3,1; addi r3,r3,1; stw r3,0x100(0); lwz r4,0x100(0); b . and the four steps stop
// before the branch. Four fetches, one store and one load make the six records, -6 to -1, on which
// the sizes in the tests depend.
const char* program =
    "SYStem.Up\n"
    "Data.Set 0x1000 %Long 0x38600001 0x38630001 0x90600100 0x80800100 0x48000000\n"
    "Register.Set PC 0x1000\n"
    "Analyzer.Arm\n"
    "Step\nStep\nStep\nStep\n";

using trace_file_headless = core_test;

TEST_F(trace_file_headless, SaveOptionsAndLoad) {
    scratch_dir work;
    const std::string out = run(work, std::string(program) +
                                          "Analyzer.SAVE plain.ad\n"
                                          "Analyzer.SAVE raw.ad /NoCompress\n"
                                          "Analyzer.SAVE packed.ad /PACK\n"
                                          "Analyzer.SAVE zipped.ad /ZIP\n"
                                          "Analyzer.SAVE part.ad -5. -4.\n"
                                          "Analyzer.SAVE locked.ad /FILE\n"
                                          "Analyzer.EXPORT exp.ad /ALL\n"
                                          "Analyzer.LOAD exp.ad\n"
                                          "Analyzer.LOAD zipped.ad\n"
                                          "WINPOS 0. 0. 90. 8.\n"
                                          "Analyzer.List /FILE\n"
                                          "@dump\n"
                                          "Analyzer.LOAD packed.ad\n"
                                          "PRINT \"packed\"\n"
                                          "Analyzer.List /FILE\n"
                                          "@dump\n");
    const std::string plain = text_of(work / "plain.ad"), raw = text_of(work / "raw.ad");
    ASSERT_GT(plain.size(), 56u) << out;
    EXPECT_EQ(plain.substr(0, 21), "kestrel analyzer data");
    // The simulated module's records are 22 bytes: never packed.
    EXPECT_EQ(uint8_t(plain[32]) & tff_packed, 0);
    EXPECT_EQ(uint8_t(plain[38]), 4);
    // Six records of 22 bytes after the 56 bytes: 188 in all.
    EXPECT_EQ(raw.size(), 56u + 6 * 22);
    // The length is given because the text contains a NUL, at which a plain literal would end.
    EXPECT_EQ(text_of(work / "packed.ad").substr(0, 4), std::string("KSX\0", 4));
    const std::string zipped = text_of(work / "zipped.ad");
    ASSERT_GE(zipped.size(), 2u);
    EXPECT_EQ(uint8_t(zipped[0]), 0x1F);
    // Both ends of a range belong to it, so -5 to -4 saves two records.
    EXPECT_EQ(text_of(work / "part.ad").size(), 56u + 2 * 22);
    EXPECT_NE(out.find("locked"), std::string::npos) << out;
    // The refusal must come before the file gets any content.
    EXPECT_TRUE(text_of(work / "locked.ad").empty());
    const std::string exp = text_of(work / "exp.ad");
    // The export has the longer head of 64 bytes and, with /ALL, 62 bytes for each record.
    EXPECT_EQ(exp.size(), 64u + 6 * 62);
    EXPECT_EQ(exp.substr(0, 28), "kestrel analyzer export data");
    // An export file is no recording.
    EXPECT_NE(out.find("not a recording file"), std::string::npos) << out;
    // The loaded recordings list the fetches and the store and load of 0x100.
    const size_t packed = out.find("message: packed");
    ASSERT_NE(packed, std::string::npos) << out;
    for (const std::string& part : {out.substr(0, packed), out.substr(packed)}) {
        EXPECT_NE(part.find("00001000"), std::string::npos) << part;
        EXPECT_NE(part.find("00000100"), std::string::npos) << part;
    }
}

TEST_F(trace_file_headless, SaveRangesByBookmarkAndTime) {
    scratch_dir work;
    // Records -6 to -1; with record 0 not recorded the zero time is the
    // last record's, so 0s--1s begins and ends at record -1.
    const std::string out = run(work, std::string(program) +
                                          "Analyzer.BookMark \"m1\" -4.\n"
                                          "Analyzer.SAVE bm.ad \"m1\"\n"
                                          "Analyzer.SAVE bm2.ad \"m1\" -3.\n"
                                          "Analyzer.SAVE one.ad -2.\n"
                                          "Analyzer.SAVE time.ad 0s--1s\n"
                                          "Analyzer.SAVE none.ad \"none\"\n");
    struct row {
        const char* file;
        uint32_t count;
        int32_t last;
    };
    // A single start, by bookmark or by number, saves up to the last record: -4 gives four records
    // and -2 gives two. With a second argument the range ends there, so "m1" to -3 gives two.
    for (const row& r : {row{"bm.ad", 4, -1}, row{"bm2.ad", 2, -3}, row{"one.ad", 2, -1}, row{"time.ad", 1, -1}}) {
        const std::string b = text_of(work / r.file);
        ASSERT_EQ(b.size(), 56u + r.count * 22) << r.file << out;
        // Byte 44 holds the count and byte 48 the number of the last record, which together fix
        // the saved range.
        EXPECT_EQ(get_u32le(reinterpret_cast<const uint8_t*>(b.data()) + 44), r.count) << r.file;
        EXPECT_EQ(int32_t(get_u32le(reinterpret_cast<const uint8_t*>(b.data()) + 48)), r.last) << r.file;
    }
    EXPECT_NE(out.find("bookmark not found"), std::string::npos) << out;
    // A bookmark that is not found stops the command and does not fall back to saving the whole
    // recording.
    EXPECT_TRUE(text_of(work / "none.ad").empty());
}

}  // namespace
}  // namespace ksx::test
