// The text image formats (Intel hex, S-records, TekHex, ASCII hex, octal
// and dump images) on a fake target: files written by objcopy load to the
// bytes objcopy was given, files we save read back through objcopy to the
// same bytes, and the records, options and errors of each format.
#include <random>

#include "loaders/hex_common.h"
#include "loaders/loader_fixture.h"
#include "support/headless_script.h"

namespace ksx::test {
namespace {

// Checks the readers and writers of the text image formats against objcopy and against
// hand-written records. A load runs a text file through the format's reader into the fake target's
// memory, where memory() fetches the bytes for comparison. A save takes its bytes from save_source
// and runs the writer until nothing is left; the file is then compared or read back. Both
// directions return a message key, empty on success. The fixture's helpers share one job and one
// symbol database, so new_load() must come between runs that should not see each other's results.
bool have_objcopy() { return run_tool("powerpc-linux-gnu-objcopy --version") == 0; }

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper
// function it would leave only the helper and the test body would go on.
#define NEED_OBJCOPY() \
    if (!have_objcopy()) GTEST_SKIP() << "powerpc-linux-gnu-objcopy not installed"

// The standard fixes the output of mt19937 for a given seed, so the bytes are the same on every
// run and a failure can be repeated.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    std::vector<uint8_t> b(n);
    for (uint8_t& x : b) x = uint8_t(g());
    return b;
}

void write_text(const std::string& path, const std::string& text) {
    write_bytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string read_text(const std::string& path) {
    const auto b = read_bytes(path);
    return std::string(b.begin(), b.end());
}

// The memory a save reads: bytes at an address.
struct save_source {
    static inline uint32_t at = 0;
    static inline std::vector<uint8_t> bytes;
    static int read_block(load_job& job, int, uint32_t* address, uint8_t* buffer, uint32_t* length) {
        // The limit is the last address to save, not one past it, so the end is reached only when
        // the position has passed it.
        if (job.save_position > job.limit) return 0;
        // Adding 1 counts the limit's own byte: at position 0x4E0 with limit 0x4E7 eight bytes
        // remain, and a buffer of 16 is filled only that far.
        const uint64_t n = std::min<uint64_t>(*length, job.limit - job.save_position + 1);
        for (uint64_t i = 0; i < n; ++i) {
            // The index counts from the start of the byte vector in unsigned 64-bit arithmetic. An
            // address below `at` wraps to a huge index and so reads as 0, like one behind the last
            // byte.
            const uint64_t k = job.save_position + i - at;
            buffer[i] = k < bytes.size() ? bytes[k] : 0;
        }
        *address = uint32_t(job.save_position);
        *length = uint32_t(n);
        job.save_position += n;
        return 1;
    }
};

struct hex_formats : loader_test {
    scratch_dir dir;

    const load_format* format(int index) { return load_formats()[index]; }

    std::string load_file(int index, const std::string& path,
                          std::function<void(load_job&)> options = [](load_job&) {}) {
        return load(format(index), path, options);
    }
    std::string load_text(int index, const std::string& text,
                          std::function<void(load_job&)> options = [](load_job&) {}) {
        write_text(dir / "in.txt", text);
        return load_file(index, dir / "in.txt", options);
    }

    // Saves the bytes at `at` into the file with the format of the save list.
    std::string save(int index, const std::string& path, uint32_t at, const std::vector<uint8_t>& bytes,
                     std::function<void(load_job&)> options = [](load_job&) {}) {
        const load_format* f = save_formats()[index];
        save_source::at = at;
        save_source::bytes = bytes;
        job.services.read_block = save_source::read_block;
        job.saving = true;
        std::string key;
        try {
            f->save_prepare(job);
            job.address.offset = at;
            // The limit is inclusive: 1000 bytes at 0x100 give 0x100 + 1000 - 1 = 0x4E7. The sum
            // is done in 64 bits so that it cannot wrap near the top of the address space.
            job.limit = uint64_t(at) + bytes.size() - 1;
            job.range_given = true;
            job.save_position = at;
            // The options run after save_prepare and after the range has been filled in, so a
            // test's settings have the last word over both.
            options(job);
            job.file_name = path;
            save_open_write(job);
            load_bind_format(job, f);
            while (f->save_write(job)) {
            }
            save_finish_and_close(job);
        } catch (const command_abort&) {
            // A format that cannot store an address ends up here by an exception. The key is
            // copied first, then the partly written file is closed.
            key = msg_state().last_key;
            save_finish_and_close(job);
        }
        job.saving = false;
        return key;
    }

    // The fake target's bytes at an address; every one must be there.
    std::vector<uint8_t> memory(uint32_t at, size_t n) {
        bool complete = false;
        auto b = fake_target::bytes(at, uint32_t(n), &complete);
        EXPECT_TRUE(complete) << "missing bytes at " << hex(at);
        return b;
    }
    // Gives the test a clean start. The file must be closed while the old job still holds it,
    // since the assignment drops the handle. The job only borrows the symbol database that `st`
    // owns, so its pointer is set again after `st` is replaced, and the services are installed
    // anew.
    void new_load() {
        fake_target::reset();
        if (job.file) file_close(job.file);
        job = load_job{};
        st = make_symdb();
        job.symbols = st.get();
        job.services = default_load_services;
        job.services.write_block = fake_target::write_block;
        job.services.set_register = fake_target::set_register;
        job.services.clip_to_range = load_clip_to_range;
        job.services.write_callback = load_write_callback;
    }
    std::vector<std::string> labels() {
        std::vector<std::string> out;
        const symdb_program* p = st->build.current;
        for (const symdb_symbol* s = p ? p->globals.head : nullptr; s; s = static_cast<const symdb_symbol*>(s->next))
            if (s->kind == symk_label) out.push_back(std::string(s->name, s->name_length) + " " + hex(s->start));
        return out;
    }
    std::vector<std::string> modules() {
        std::vector<std::string> out;
        const symdb_program* p = st->build.current;
        for (const symdb_module* m = p ? p->modules.head : nullptr; m; m = static_cast<const symdb_module*>(m->next))
            out.push_back(std::string(m->name, m->name_length) + " " + hex(m->start) + " " + hex(m->end));
        return out;
    }
};

// --- objcopy's files load, ours read back through objcopy ----------------------------------

struct tool_case {
    const char* objcopy_format;  // -O of objcopy
    int load_index;
    uint32_t address;
    size_t size;
};

TEST_F(hex_formats, FilesOfObjcopyLoadToItsBytes) {
    NEED_OBJCOPY();
    // The second case has 16 bytes below 0x20000 and 80 above, so the reader must take up a new
    // base in the middle of the image.
    const tool_case cases[] = {
        {"ihex", lf_intelhex, 0x1000, 300},
        {"ihex", lf_intelhex, 0x1FFF0, 96},          // crosses a 64 KB window
        {"ihex", lf_intelhex, 0x10000000, 5000},     // extended linear records
        {"srec", lf_s1record, 0x2000, 700},
        {"srec", lf_s3record, 0x10000000, 9000},     // S3, beyond one block
        {"tekhex", lf_tekhex, 0x4000, 333},
        {"tekhex", lf_tekhex, 0x12345678, 64},
    };
    for (const tool_case& c : cases) {
        SCOPED_TRACE(std::string(c.objcopy_format) + " " + hex(c.address));
        new_load();
        const auto bytes = random_bytes(c.size, c.address);
        write_bytes(dir / "in.bin", bytes);
        std::string out;
        // A binary input carries no addresses and starts at 0, so --change-addresses moves it to
        // the address of the case.
        ASSERT_EQ(run_tool("powerpc-linux-gnu-objcopy -I binary -O " + std::string(c.objcopy_format) +
                               " --change-addresses " + std::to_string(c.address) + " '" + dir / "in.bin" + "' '" +
                               dir / "in.txt" + "'",
                           &out),
                  0)
            << out;
        EXPECT_EQ(load_file(c.load_index, dir / "in.txt"), "");
        EXPECT_FALSE(job.with_warnings);
        EXPECT_EQ(memory(c.address, c.size), bytes);
        // objcopy's TekHex data lines cover whole 16-byte units: the bytes
        // around the image are zeros.
        for (const auto& [a, b] : fake_target::memory) {
            if (a < c.address || a >= c.address + c.size) {
                EXPECT_EQ(b, 0) << hex(a);
            }
        }
        if (c.load_index != lf_tekhex) {
            EXPECT_EQ(fake_target::memory.size(), c.size);
        }
    }
}

TEST_F(hex_formats, OurSavesReadBackThroughObjcopy) {
    NEED_OBJCOPY();
    struct save_case {
        int index;
        const char* objcopy_input;
        uint32_t address;
        size_t size;
        bool type4;
    };
    // The S-record rows stay within the address width of their type: the S1 image ends at 0x318,
    // within 16 bits, and the S2 image at 0xFF0387, within 24. In the fourth row 32 bytes lie
    // below 0x20020000 and the rest needs a second linear record.
    const save_case cases[] = {
        {lf_intelhex, "ihex", 0x100, 1000, false},
        {lf_intelhex, "ihex", 0xFFF0, 48, false},
        {lf_intelhex, "ihex", 0x7FF00, 9000, false},    // segment records across 64 KB windows
        {lf_intelhex, "ihex", 0x2001FFE0, 9000, true},  // linear records
        {lf_s1record, "srec", 0x10, 777, false},
        {lf_s2record, "srec", 0xFEF000, 5000, false},
        {lf_s3record, "srec", 0x80000000, 5000, false},
    };
    for (const save_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " " + hex(c.address));
        new_load();
        const auto bytes = random_bytes(c.size, c.address + 1);
        EXPECT_EQ(save(c.index, dir / "out.txt", c.address, bytes, [&](load_job& j) { j.hex.type4 = c.type4; }), "");
        std::string out;
        ASSERT_EQ(run_tool("powerpc-linux-gnu-objcopy -I " + std::string(c.objcopy_input) + " -O binary '" +
                               dir / "out.txt" + "' '" + dir / "back.bin" + "'",
                           &out),
                  0)
            << out;
        // A binary output starts at the lowest address of the input and does not record it, so
        // this proves the bytes but not where they lie. The address needs the check that follows.
        EXPECT_EQ(read_bytes(dir / "back.bin"), bytes);
        // objcopy's start address: the lowest one of the file.
        run_tool("powerpc-linux-gnu-objdump -h '" + dir / "out.txt" + "' -b " + c.objcopy_input, &out);
        char vma[12];
        std::snprintf(vma, sizeof vma, "%08x", c.address);
        EXPECT_NE(out.find(vma), std::string::npos) << out;
        // And our own reader takes it back.
        new_load();
        EXPECT_EQ(load_file(c.index, dir / "out.txt"), "");
        EXPECT_FALSE(job.with_warnings);
        EXPECT_EQ(memory(c.address, c.size), bytes);
    }
}

// --- Intel hex -----------------------------------------------------------------------------

TEST_F(hex_formats, IntelHexRecordsAndOptions) {
    // Lower case digits; two contiguous records make one write, a gap two.
    EXPECT_EQ(load_text(lf_intelhex,
                        ":10100000000102030405060708090a0b0c0d0e0f68\r\n"
                        ":10101000101112131415161718191a1b1c1d1e1f58\r\n"
                        ":02103000AABB59\r\n"
                        ":00000001FF\r\n"),
              "");
    EXPECT_EQ(fake_target::writes, 2);
    EXPECT_EQ(memory(0x1000, 2), (std::vector<uint8_t>{0x00, 0x01}));
    EXPECT_EQ(memory(0x101F, 1), (std::vector<uint8_t>{0x1F}));
    EXPECT_EQ(memory(0x1030, 2), (std::vector<uint8_t>{0xAA, 0xBB}));
    EXPECT_FALSE(job.with_warnings);

    // ADDR32: record address 0x0100 is byte 0x400; OFFSET adds.
    new_load();
    // The scaling comes before OFFSET, which counts bytes: 0x0100 * 4 + 0x10 = 0x410. Adding first
    // would give 0x440.
    EXPECT_EQ(load_text(lf_intelhex, ":0101000011ED\r\n", [](load_job& j) {
                  j.hex.unit = 4;
                  j.hex.offset = 0x10;
              }),
              "");
    EXPECT_EQ(memory(0x410, 1), (std::vector<uint8_t>{0x11}));

    // A type-2 record of 0x1000 and a type-4 record of 0x0001: both bases
    // add, or with NOCOMBINE only the later one.
    const std::string bases = ":020000021000EC\r\n:020000040001F9\r\n:0100000022DD\r\n";
    new_load();
    // The type-2 value counts 16-byte paragraphs, 0x1000 * 16 = 0x10000, and the type-4 value is
    // the upper half of the address, 0x0001 * 65536 = 0x10000. Added they give 0x20000.
    EXPECT_EQ(load_text(lf_intelhex, bases), "");
    EXPECT_EQ(memory(0x20000, 1), (std::vector<uint8_t>{0x22}));
    new_load();
    EXPECT_EQ(load_text(lf_intelhex, bases, [](load_job& j) { j.hex.nocombine = true; }), "");
    EXPECT_EQ(memory(0x10000, 1), (std::vector<uint8_t>{0x22}));
    EXPECT_EQ(fake_target::memory.count(0x20000), 0u);

    // No end record, data after the end record, a Ctrl-Z ending the file,
    // lines beginning with a blank or '$' skipped.
    new_load();
    // The escape \x1A ends at the colon, which is no hex digit, so a whole record stands behind
    // the Ctrl-Z. Its byte 0x44 must not arrive, while 0x33, behind the end record, must.
    EXPECT_EQ(load_text(lf_intelhex, "$ comment\r\n :zz\r\n:00000001FF\r\n:0100000033CC\r\n\x1A:0100010044BA\r\n"),
              "");
    EXPECT_EQ(fake_target::memory.size(), 1u);
    EXPECT_EQ(memory(0, 1), (std::vector<uint8_t>{0x33}));
}

TEST_F(hex_formats, IntelHexSaveWritesSegmentRecordsAndTheEndRecord) {
    std::vector<uint8_t> bytes(48);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
    // The first address becomes the segment base, 0xFFF0 / 16 = 0x0FFF, and the record offsets
    // count from there. So the 48 bytes are written as 32 at offset 0000 and 16 at offset 0020,
    // although they cross 0x10000.
    EXPECT_EQ(save(lf_intelhex, dir / "o.hex", 0xFFF0, bytes), "");
    const std::string text = read_text(dir / "o.hex");
    // The checksum makes all bytes of the record add up to 0 modulo 256: 02 + 02 + 0F + FF =
    // 0x112, and 0x12 + 0xEE = 0x100.
    EXPECT_EQ(text.substr(0, 17), ":020000020FFFEE\r\n");
    EXPECT_EQ(text.substr(17, 13), ":200000000001");
    EXPECT_NE(text.find("\r\n:10002000202122"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 14), std::string(":00000001FF\r\n\x1A"));
    // TYPE4: a linear record, upper case.
    new_load();
    EXPECT_EQ(save(lf_intelhex, dir / "o4.hex", 0x123456AB, {0xAB, 0xCD}, [](load_job& j) { j.hex.type4 = true; }),
              "");
    EXPECT_EQ(read_text(dir / "o4.hex"), std::string(":020000041234B4\r\n:0256AB00ABCD85\r\n:00000001FF\r\n\x1A"));
    // A segment cannot reach beyond 1 MB + 64 KB: the save stops with a key
    // instead of writing a wrong address.
    new_load();
    // The base is a 16-bit paragraph number, and 0x200000 / 16 = 0x20000 does not fit. The highest
    // address a segment can reach is 0xFFFF0 + 0xFFFF = 0x10FFEF.
    EXPECT_EQ(save(lf_intelhex, dir / "o5.hex", 0x200000, {1, 2}), "##cbf_valtoolarge");
}

// Bad files end with the format's key, never a crash; a bad checksum only warns.
TEST_F(hex_formats, BadFilesGiveTheirKeys) {
    struct bad_case {
        int index;
        const char* text;
        const char* key;
        bool warns;
    };
    // The Intel row beyond 4 GB has base 0xFFFF0000 and offset 0xFFF8, so only 8 of its 16 bytes
    // fit. S1 with count 2 leaves no room for two address bytes and a checksum. In the AsciiHex
    // row ending in $S0066 the sum is right, 11 + 22 + 33 = 66, so the key comes from the text
    // before it; in the row with $S0012 the sum is 0x11, which only warns.
    const bad_case cases[] = {
        {lf_intelhex, ":0100000011EF\r\n", "", true},              // checksum
        {lf_intelhex, ":01000000G1EE\r\n", "#load_wrongchar", false},
        {lf_intelhex, "x\r\n", "#load_wrongchar", false},
        {lf_intelhex, ":1000000000", "#FILE_ERREOF", false},       // truncated record
        {lf_intelhex, ":FF000000", "#load_wrongchar", true},       // count above the block limit
        {lf_intelhex, ":02000004FFFFFC\r\n:10FFF800000102030405060708090A0B0C0D0E0F81\r\n", "#load_wrongitem",
         false},                                                    // beyond 4 GB
        {lf_s1record, "S1130000000102030405060708090A0B0C0D0E0F00\n", "", true},
        {lf_s1record, "S1130000000102030405060708090a0b0c0d0e0f74\n", "#load_wrongchar", false},
        {lf_s1record, "S4030000FC\n", "#load_wrongchar", false},
        {lf_s1record, "S10200\n", "#load_wrongchar", false},       // no room for the data
        {lf_s3record, "S30900000000", "#FILE_ERREOF", false},
        {lf_s3record, "Q\n", "#load_wrongchar", false},
        {lf_s1record, "  name 1000 \n", "#load_wrongchar", false},  // symbol line without '$'
        {lf_s1record, ">X\n", "#load_wrongchar", false},
        {lf_tekhex, "%1461E410000102030405\n", "", true},
        {lf_tekhex, "%1G61F410000102030405\n", "#load_wrongchar", false},
        {lf_tekhex, "%0261\n", "#load_wrongchar", false},          // length below its own fields
        {lf_tekhex, "%1869D8FFFFFFFE0102030405\n", "#load_wrongitem", false},   // beyond 4 GB
        {lf_tekhex, "%1F6", "#FILE_ERREOF", false},
        {lf_asciihex, "\x02$A0100,\r\n11 22\r33 \x03$S0066", "#load_wrongchar", false},
        {lf_asciihex, "\x02$B", "#load_wrongchar", false},
        {lf_asciihex, "\x02$A0100,\r\n11 \x03$S0012", "", true},
        {lf_asciidump, "  D:0000100X| 11\n", "#load_wrongchar", false},
        {lf_asciidump, "  D:00001000| 1G\n", "#load_wrongchar", false},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.text);
        new_load();
        // A block of 16 bytes makes the count FF too long for the reader, while the 16-byte
        // records of the other rows still fit.
        EXPECT_EQ(load_text(c.index, c.text, [](load_job& j) { j.block_size = 16; }), c.key);
        EXPECT_EQ(job.with_warnings, c.warns || std::string(c.key) != "");
        // After an error the last key is the error's own, so the checksum key is looked for only
        // in loads that succeeded.
        if (c.warns && !*c.key) {
            EXPECT_EQ(msg_state().last_key, "#load_checksum");
        }
    }
}

// --- S-records -------------------------------------------------------------------------------

TEST_F(hex_formats, SRecordsMixTypesAndSetTheEntry) {
    // S1 and S3 data in one file, an S9 that sets nothing and an S7 that
    // sets the program counter; the same with any of the three keywords.
    const std::string text =
        "S00600004844521B\n"
        "S1071000DEADBEEFB0\n"
        "S3090000200001020304CC\n"
        "S9030000FC\n"
        "S70500001234B4\n";
    for (int index : {lf_s1record, lf_s2record, lf_s3record}) {
        new_load();
        EXPECT_EQ(load_text(index, text), "");
        EXPECT_FALSE(job.with_warnings);
        EXPECT_EQ(memory(0x1000, 4), (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
        EXPECT_EQ(memory(0x2000, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
        // The list holds the register writes in order, so a single entry also proves that the S9
        // record with address 0 wrote nothing.
        EXPECT_EQ(fake_target::registers, (std::vector<std::pair<int, uint32_t>>{{33, 0x1234}}));
    }
    // Contiguous 16-byte S3 records reach the target in writes of at most
    // 4096 bytes; a backward step starts a new write.
    std::string many;
    std::vector<uint8_t> bytes = random_bytes(8192, 7);
    const uint32_t at = 0x100000;
    for (uint32_t off = 0; off < bytes.size(); off += 16) {
        std::string rec;
        const uint32_t a = at + off;
        // The count covers what follows it: 4 address bytes, 16 data bytes and the checksum, 21 in
        // all, written as hex 15. The count itself goes into the sum as well.
        uint32_t sum = 21 + (a >> 24) + (a >> 16 & 0xFF) + (a >> 8 & 0xFF) + (a & 0xFF);
        hex_put_digits(rec, 21, 2);
        hex_put_digits(rec, a, 8);
        for (int i = 0; i < 16; ++i) {
            hex_put_digits(rec, bytes[off + i], 2);
            sum += bytes[off + i];
        }
        // An S-record ends with the ones' complement of the sum's low byte, unlike Intel hex,
        // which takes the two's complement.
        hex_put_digits(rec, ~sum & 0xFF, 2);
        many += "S3" + rec + "\n";
    }
    // Four zero bytes at address 0, far below the last record, so they cannot be joined to the
    // block before. The sum is 9, and its complement is F6.
    many += "S3090000000000000000F6\n";
    new_load();
    EXPECT_EQ(load_text(lf_s3record, many, [](load_job& j) { j.block_size = 4096; }), "");
    // 8192 bytes in blocks of 4096 make two writes, and the step back to address 0 makes the
    // third.
    EXPECT_EQ(fake_target::writes, 3);
    EXPECT_EQ(memory(at, bytes.size()), bytes);
}

TEST_F(hex_formats, SRecordSavesEndWithTheirTerminators) {
    const std::vector<uint8_t> four = {1, 2, 3, 4};
    EXPECT_EQ(save(lf_s1record, dir / "1", 0x1000, four), "");
    EXPECT_EQ(read_text(dir / "1"), "S107100001020304DE\nS9030000FC\n");
    EXPECT_EQ(save(lf_s2record, dir / "2", 0x101000, four), "");
    EXPECT_EQ(read_text(dir / "2"), "S20810100001020304CD\nS804000000FB\n");
    EXPECT_EQ(save(lf_s3record, dir / "3", 0x1000, four, [](load_job& j) { j.hex.offset = 0x20000000; }), "");
    EXPECT_EQ(read_text(dir / "3"), "S3092000100001020304BC\nS70500000000FA\n");
    // An S1 record holds 16 address bits only.
    EXPECT_EQ(save(lf_s1record, dir / "4", 0x10000, four), "##cbf_valtoolarge");
}

// The text covers two notations, `$$` lines with `name $address` pairs and `>G` or `>L` lines with
// bare addresses, and an S6 record whose names fill 8 columns and whose addresses take 6 digits.
// Trailing blanks of a name do not reach the label.
TEST_F(hex_formats, SRecordSymbolLinesMakeModulesAndLabels) {
    const std::string text =
        "$$ skipped first line\n"
        "$$ main\n"
        "  start $1000 loop $1010 \n"
        "  \n"
        "$$ util\n"
        "  helper $2000 \n"
        ">G\n"
        " glob 3000\n"
        ">L other\n"
        " inner 4000\n"
        "S1071000DEADBEEFB0\n"
        "S6110000ABC     001000DEF     00200000\n"
        "S9030000FC\n";
    EXPECT_EQ(load_text(lf_s1record, text), "");
    EXPECT_EQ(labels(), (std::vector<std::string>{"start 1000", "loop 1010", "helper 2000", "glob 3000",
                                                   "inner 4000", "ABC 1000", "DEF 2000"}));
    // A module runs from its lowest to its highest label, main from 1000 to 1010 and util over one
    // address. The labels glob, ABC and DEF widen no module, so Global keeps its empty range.
    EXPECT_EQ(modules(), (std::vector<std::string>{"Global FFFFFFFF 0", "main 1000 1010", "util 2000 2000",
                                                    "other 4000 4000"}));
    EXPECT_EQ(st->build.current->start, 0x1000u);
    EXPECT_EQ(st->build.current->end, 0x4000u);
}

// --- TekHex ----------------------------------------------------------------------------------

TEST_F(hex_formats, TekHexSymbolsAndSections) {
    // A symbol record of section CODE: a section field (base 0x1000,
    // length 0x100) and two symbols, the second with a 16-character name
    // (length digit 0).
    const std::string rest = "4CODE" "0" "41000" "3100" "1" "4main" "41010" "2" "0abcdefghijklmnop" "41020";
    std::string record = "%";
    // The length counts the characters behind the percent sign: 5 for length, type and checksum
    // and 49 for the rest, so 54, written as 36. In the rest a number carries its own digit count:
    // 41000 is the four digits 1000.
    hex_put_digits(record, 5 + rest.size(), 2);
    record += "300" + rest + "\n";
    EXPECT_EQ(load_text(lf_tekhex, record), "");
    EXPECT_EQ(labels(), (std::vector<std::string>{"main 1010", "abcdefghijklmnop 1020"}));
    const symdb_section* code = loaded_section("CODE");
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->start, 0x1000u);
    EXPECT_EQ(code->end, 0x10FFu);
    EXPECT_EQ(st->build.current->start, 0x1000u);
    EXPECT_EQ(st->build.current->end, 0x10FFu);
    // Records of other types are skipped by their length.
    new_load();
    // The length 07 counts all seven characters behind the first percent sign. The type 8 record
    // is passed over and does not end the load.
    EXPECT_EQ(load_text(lf_tekhex, "%0781010\n%1461F410000102030405\n"), "");
    EXPECT_EQ(memory(0x1000, 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

// --- ASCII images ------------------------------------------------------------------------------

TEST_F(hex_formats, AsciiHexSaveLayoutAndLoad) {
    std::vector<uint8_t> bytes(20);
    uint32_t sum = 0;
    for (size_t i = 0; i < bytes.size(); ++i) sum += bytes[i] = uint8_t(0xE0 + i);
    EXPECT_EQ(save(lf_asciihex, dir / "a.txt", 0x100, bytes), "");
    std::string want = "\x02$A0100,\r\n";
    for (int i = 0; i < 16; ++i) hex_put_digits(want, bytes[size_t(i)], 2), want += ' ';
    want += "\r\n";
    for (int i = 16; i < 20; ++i) hex_put_digits(want, bytes[size_t(i)], 2), want += ' ';
    want += "\x03$S";
    hex_put_digits(want, sum, 4);
    EXPECT_EQ(read_text(dir / "a.txt"), want);
    new_load();
    EXPECT_EQ(load_file(lf_asciihex, dir / "a.txt"), "");
    EXPECT_FALSE(job.with_warnings);
    EXPECT_EQ(memory(0x100, 20), bytes);
    EXPECT_EQ(fake_target::memory.size(), 20u);
}

TEST_F(hex_formats, EveryAsciiFormatRoundTrips) {
    const int formats[] = {lf_asciihex, lf_asciihexp, lf_asciihexa, lf_asciihexs, lf_asciihexc, lf_asciihexb,
                           lf_asciioct, lf_asciioctp, lf_asciiocta, lf_asciiocts};
    // The image ends at 0x36CC, so its addresses fit the 16 bits that the address fields hold.
    const auto bytes = random_bytes(5000, 11);
    for (int index : formats) {
        SCOPED_TRACE(save_formats()[index]->name);
        new_load();
        EXPECT_EQ(save(index, dir / "r.txt", 0x2345, bytes), "");
        new_load();
        EXPECT_EQ(load_file(index, dir / "r.txt"), "");
        EXPECT_FALSE(job.with_warnings);
        EXPECT_EQ(memory(0x2345, bytes.size()), bytes);
        EXPECT_EQ(fake_target::memory.size(), bytes.size());
        // Detection names the format (all but AsciiHexB).
        if (index != lf_asciihexb) {
            new_load();
            job.file_name = dir / "r.txt";
            // Detection works on the opened file, so this call comes first. The file stays open
            // until a later new_load() closes it.
            load_open_read(job);
            EXPECT_EQ(load_detect_index(job), index);
        }
    }
}

TEST_F(hex_formats, AsciiNumbersAndAddresses) {
    // Octal bytes of 3 digits, addresses of the low 16 bits in 6 digits.
    EXPECT_EQ(save(lf_asciioct, dir / "o.txt", 0x12345, {0xFF, 0x01}), "");
    // The low half 0x2345 is 021505 in octal. The sum 0xFF + 0x01 = 0x100 is 000400, also in 6
    // octal digits.
    EXPECT_EQ(read_text(dir / "o.txt"), "\x02$A021505,\r\n377 001 \x03$S000400");
    EXPECT_EQ(save(lf_asciihexb, dir / "b.txt", 0x10, {0xAB}), "");
    // The expected text holds a zero byte behind the address, so its length must be given; built
    // from the literal alone the string would end at $A0010.
    EXPECT_EQ(read_text(dir / "b.txt"), std::string("$A0010\0\r\nAB ", 12));
    // AsciiHexB: no frame; the bytes are loaded when the file ends; OFFSET adds.
    new_load();
    EXPECT_EQ(load_text(lf_asciihexb, std::string("$A0010\0\r\nAB CD ", 15), [](load_job& j) { j.hex.offset = 0x100; }),
              "");
    EXPECT_EQ(memory(0x110, 2), (std::vector<uint8_t>{0xAB, 0xCD}));
}

TEST_F(hex_formats, DumpTextLoads) {
    const std::string text =
        "address      _0       _4       _8       _C       0123456789ABCDEF\n"
        ":: a line skipped\n"
        "  SD:00001000| 11223344 55667788 99AABBCC DDEEFF00 .\"3DUfw........\n"
        "  SD:00001010| 1122 3344 01 02 " + std::string(19, ' ') + "more text\n";
    EXPECT_EQ(load_text(lf_asciidump, text), "");
    EXPECT_EQ(memory(0x1000, 16), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA,
                                                        0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}));
    EXPECT_EQ(memory(0x1010, 6), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x01, 0x02}));
    // 16 and 6 bytes: nothing from the heading, the `::` line, the character column or the
    // trailing text may count as data.
    EXPECT_EQ(fake_target::memory.size(), 22u);
}


// --- Data.SAVE then Data.LOAD on the simulated target ---------------------------------------

TEST(hex_commands, SavedImagesLoadBackOnTheSimulator) {
    scratch_dir dir;
    const auto bytes = random_bytes(300, 99);
    write_bytes(dir / "in.bin", bytes);
    const std::string range = " 0x3000--0x312B";
    struct step {
        const char* save;   // the save command's format
        const char* load;   // the load command ("Data.LOAD" alone: detection)
        const char* file;
        const char* shown;  // the format in the result line
    };
    const step steps[] = {
        {"IntelHex", "Data.LOAD.IntelHex", "a.hex", "IntelHex"},
        {"S1record", "Data.LOAD", "a.s1", "S1Record"},
        {"S3record", "Data.LOAD.S3record", "a.s3", "S3Record"},
        {"AsciiHex", "Data.LOAD", "a.ah", "AsciiHex"},
        {"AsciiOctS", "Data.LOAD.AsciiOctS", "a.aos", "AsciiOctS"},
        {"AsciiHexC", "Data.LOAD", "a.ahc", "AsciiHexC"},
    };
    std::string script = "SYStem.Up\nData.LOAD.Binary " + dir / "in.bin" + " 0x3000\n";
    // All files are saved before the loop below first clears the range, so each one is written
    // from the original bytes.
    for (const step& s : steps) script += std::string("Data.SAVE.") + s.save + " " + dir / s.file + range + "\n";
    int n = 0;
    for (const step& s : steps) {
        // Without the zeros a load that wrote nothing would still pass, because the bytes of the
        // step before would be found again.
        script += "Data.Set" + range + " %Byte 0\n";
        script += std::string(s.load) + " " + dir / s.file + "\n";
        script += "Data.SAVE.Binary " + dir / ("back" + std::to_string(n++)) + range + "\n";
    }
    // OFFSET on loading moves the image.
    script += "Data.LOAD.IntelHex " + dir / "a.hex" + " /OFFSET 0x1000\n";
    script += "Data.SAVE.Binary " + dir / "moved" + " 0x4000--0x412B\n";
    // A bad digit ends the load with its key.
    write_text(dir / "bad.hex", ":0100000G11EE\r\n");
    // The failing load is the last command, so no later step depends on whether the script goes on
    // after an error.
    script += "Data.LOAD.IntelHex " + dir / "bad.hex" + "\n";
    const std::string out = run_headless_script(dir.path, script);
    n = 0;
    for (const step& s : steps) {
        SCOPED_TRACE(s.save);
        // The message uses the format's own spelling, S1Record for S1record. For the rows that
        // load with plain Data.LOAD it also shows which format was detected.
        EXPECT_NE(out.find("file '" + dir / s.file + "' (" + s.shown + ") saved."), std::string::npos) << out;
        EXPECT_NE(out.find("file '" + dir / s.file + "' (" + s.shown + ") loaded."), std::string::npos) << out;
        EXPECT_EQ(read_bytes(dir / ("back" + std::to_string(n++))), bytes);
    }
    EXPECT_EQ(read_bytes(dir / "moved"), bytes);
    EXPECT_NE(out.find("#load_wrongchar"), std::string::npos) << out;
}

}  // namespace
}  // namespace ksx::test
