// The loader frame: format detection from a file's first bytes, the
// deadline of the scans, the result line and the Binary format's reader
// and writer on a fake target.
#include "loaders/loader_fixture.h"

namespace ksx::test {
namespace {

// One detection case. `bytes` is a std::string so that a row can hold NUL bytes, and `index` is
// the lf_ value that load_detect_index must return, which also serves as an index into
// load_formats().
struct detect_row {
    const char* what;
    std::string bytes;
    int index;
};

struct frame_test : loader_test {
    scratch_dir dir;
    // Runs one detection over a real file: the bytes go to f.bin, which each call overwrites, so
    // the file is closed and job.file cleared before returning. That lets the table feed row after
    // row through the same job.
    int detect(const std::string& bytes) {
        const std::string path = dir / "f.bin";
        write_bytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
        job.file_name = path;
        load_open_read(job);
        const int index = load_detect_index(job);
        file_close(job.file);
        job.file = nullptr;
        return index;
    }
    static inline uint32_t clock = 0;
    // Moves time by one millisecond per reading, so a deadline depends on how often the scan asks
    // for the time and not on the machine's speed. The counter is static and outlives a test,
    // hence the resets to 0 before each scan.
    static uint32_t stepping_clock() { return clock += 1; }
};

TEST_F(frame_test, DetectionTable) {
    const std::string stx = "\x02", dc2 = "\x12";
    // In the $A rows the digits before a separator choose hex or octal, and the start byte with
    // the separator chooses the variant. "123," followed by "12 " counts only the last two digits
    // and gives hex, while "1", a line end and "23 " count as three and give octal; "1F9" has
    // three digits but F is not octal. "\x7F" and "ELF" are separate literals because the E would
    // otherwise extend the hex escape.
    const detect_row rows[] = {
        {"COFF", "\x01rest", lf_coff},
        {"Intel hex", ":10000000", lf_intelhex},
        {"ROF", "Jxx", lf_rof},
        {"M", "MZ..", lf_ubrof},
        {"A5", "\xA5", lf_ubrof},
        {"ELF", "\x7F" "ELF", lf_elf},
        {"B2", "\xB2", lf_omf},
        {"E0", "\xE0", lf_ieee},
        {"S1", "S00600004844521B\nS1130000\n", lf_s1record},
        {"S2 after $ line", "$$ header\nS2140000\n", lf_s2record},
        {"S3", "S3150000\n", lf_s3record},
        {"S0 and S9 only", "S0030000FC\nS9030000FC\n", lf_binary},
        {"S without line end", "S0", lf_binary},
        {"AsciiHex, two digits", stx + "$A12 ", lf_asciihex},
        {"AsciiOct, three octal digits", stx + "$A123 ", lf_asciioct},
        {"AsciiHex, a hex digit", stx + "$A1F9 ", lf_asciihex},
        {"AsciiHexS", dc2 + "$A12'", lf_asciihexs},
        {"AsciiOctS", dc2 + "$A123'", lf_asciiocts},
        {"AsciiHexA", stx + "$A12'", lf_asciihexa},
        {"AsciiOctA", stx + "$A123'", lf_asciiocta},
        {"AsciiHexP", stx + "$A12%", lf_asciihexp},
        {"AsciiOctP", stx + "$A123%", lf_asciioctp},
        {"AsciiHexC", stx + "$A12.", lf_asciihexc},
        {"comma restarts the count", stx + "$A123,12 ", lf_asciihex},
        {"line ends ignored", stx + "$A1\r\n23 ", lf_asciioct},
        {"other separator", stx + "$A12;", lf_binary},
        {"STX without $A", stx + "$B12 ", lf_binary},
        {"text before STX", "junk" + stx + "$A12 ", lf_asciihex},
        {"plain bytes", "xyz", lf_binary},
        {"NUL first", std::string("\0\0", 2), lf_binary},
        {"empty", "", lf_binary},
    };
    for (const detect_row& r : rows) EXPECT_EQ(detect(r.bytes), r.index) << r.what;
}

TEST_F(frame_test, AbsentFormatIsWrongForm) {
    const std::string path = dir / "m.bin";
    write_bytes(path, {'M', 'Z'});
    job.file_name = path;
    load_open_read(job);
    std::string key;
    try {
        // The table above maps a leading M to lf_ubrof; choosing that format must abort the
        // command. If nothing is thrown, `key` stays empty and the comparison fails.
        load_detect_format(job, load_formats());
    } catch (const command_abort&) {
        key = msg_state().last_key;
    }
    EXPECT_EQ(key, "#load_wrongform");
}

TEST_F(frame_test, ScanStopsAtTheDeadline) {
    // 2 MB without STX, DC2 or an S line: Binary, found by the deadline
    // (one millisecond per clock reading) long before the end.
    const std::string path = dir / "big.bin";
    write_bytes(path, std::vector<uint8_t>(2 << 20, 'x'));
    clock = 0;
    job.frame.clock_ms = stepping_clock;
    job.file_name = path;
    load_open_read(job);
    EXPECT_EQ(load_detect_index(job), lf_binary);
    // The position is read before the file is closed; it shows that the scan gave up early, since
    // the Binary result alone would also come from reading all 2 MB.
    EXPECT_LT(file_tell(job.file), 4000u);
    file_close(job.file);
    job.file = nullptr;
    // The same for S lines that never hold a record.
    std::string lines;
    while (lines.size() < (2u << 20)) lines += "S0 comment line\n";
    write_bytes(path, std::vector<uint8_t>(lines.begin(), lines.end()));
    clock = 0;
    job.file_name = path;
    load_open_read(job);
    EXPECT_EQ(load_detect_index(job), lf_binary);
    EXPECT_LT(file_tell(job.file), 4000u);
}

TEST_F(frame_test, ResultLine) {
    job.file_name = "/x/p.elf";
    job.format_name = "ELF/DWARF2";
    EXPECT_EQ(load_result_text(job, false), "file '/x/p.elf' (ELF/DWARF2) loaded.");
    job.with_warnings = true;
    EXPECT_EQ(load_result_text(job, false), "file '/x/p.elf' (ELF/DWARF2) loaded with warnings.");
    // The flag belongs to the job and would otherwise carry over into the saved line.
    job.with_warnings = false;
    EXPECT_EQ(load_result_text(job, true), "file '/x/p.elf' (ELF/DWARF2) saved.");
    // Names longer than the old fixed buffer are kept whole.
    job.file_name = "/" + std::string(600, 'n');
    // 600 letters, the slash and 28 fixed characters make 629.
    EXPECT_EQ(load_result_text(job, false).size(), 600 + 1 + std::string("file '' (ELF/DWARF2) loaded.").size());
}

// Binary on the fake target: SKIP, a range smaller than the file, a save
// with a gap between its blocks.
TEST_F(frame_test, BinaryLoadSkipAndRange) {
    const std::string path = dir / "b.bin";
    std::vector<uint8_t> data(10000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    write_bytes(path, data);
    job.address.offset = 0x1000;
    job.block_size = 4096;
    ASSERT_EQ(load(load_formats()[lf_binary], path, [](load_job& j) { j.binary.skip = 100; }), "");
    // 10,000 bytes less the 100 skipped. The size is checked before the lookups below, because
    // indexing the map inserts a missing address.
    EXPECT_EQ(fake_target::memory.size(), 9900u);
    EXPECT_EQ(fake_target::memory[0x1000], data[100]);
    EXPECT_EQ(fake_target::memory[0x1000 + 9899], data[9999]);
    // SKIP at the end of the file: nothing.
    SetUp();
    ASSERT_EQ(load(load_formats()[lf_binary], path, [](load_job& j) { j.binary.skip = 10000; }), "");
    EXPECT_TRUE(fake_target::memory.empty());
    // A range of 5,000 bytes from 0x2000: the load ends quietly at its limit.
    SetUp();
    job.address.offset = 0x2000;
    job.range_given = true;
    // The limit is the last address to be written, not one past it: 0x2000 + 4999 = 0x3387 gives
    // 5,000 bytes.
    job.limit = 0x2000 + 4999;
    ASSERT_EQ(load(load_formats()[lf_binary], path, [](load_job&) {}), "");
    EXPECT_EQ(fake_target::memory.size(), 5000u);
    EXPECT_EQ(fake_target::memory.rbegin()->first, 0x2000u + 4999);
}

// Scripted replacement for the job's block reader. Its state is static because `read` gets no
// object of its own, so a test must set `blocks` and put `next` back to 0 first.
struct block_source {
    static inline std::vector<std::pair<uint32_t, std::vector<uint8_t>>> blocks;
    static inline size_t next = 0;
    // Hands out one block per call, returning 1, and 0 once the list is used up. The copy takes
    // the block's own size, so each block must fit the caller's buffer.
    static int read(load_job&, int, uint32_t* address, uint8_t* buffer, uint32_t* length) {
        if (next >= blocks.size()) return 0;
        const auto& b = blocks[next++];
        *address = b.first;
        *length = uint32_t(b.second.size());
        std::memcpy(buffer, b.second.data(), b.second.size());
        return 1;
    }
};

TEST_F(frame_test, BinarySaveFillsGapsWithZeros) {
    // The first block ends at 0x103 and the second starts at 0x114, leaving 16 addresses that no
    // block covers.
    block_source::blocks = {{0x100, {1, 2, 3, 4}}, {0x114, {5, 6}}};
    block_source::next = 0;
    job.services.read_block = block_source::read;
    const std::string path = dir / "s.bin";
    job.file_name = path;
    binary_prepare(job);
    job.save_address = 0x100;
    save_open_write(job);
    // Each call does one step of the save; a zero result ends it, so the loop needs no body.
    while (binary_write(job)) {
    }
    // Closed before the comparison so that buffered output has reached the file.
    file_close(job.file);
    job.file = nullptr;
    std::vector<uint8_t> want = {1, 2, 3, 4};
    // 0x114 - 0x100 = 0x14 is the second block's offset in the file: four data bytes, then 16
    // zeros, then 5 and 6, 22 bytes in all.
    want.resize(0x14, 0);
    want.push_back(5);
    want.push_back(6);
    EXPECT_EQ(read_bytes(path), want);
}

}  // namespace
}  // namespace ksx::test
