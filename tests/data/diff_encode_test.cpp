// The differential download's byte code: the encoder on pairs of images
// (moved, shifted and patched code), its output run by our executor and by
// tests/data/diff_exec.py, every code of the table run by both executors,
// the packed form, and the page checksum against the script's.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "data/diff_encode.h"
#include "support/scratch_dir.h"

namespace ksx::test {
namespace {

// Old contents are generated and edited from fixed random seeds, encoded into blocks, and the
// blocks are run on a copy of the old bytes; the result must equal the edited contents byte for
// byte. The same blocks then go through files to the Python script, so an error shared by the
// encoder and our executor still shows. Jobs and wanted results are collected in two parallel
// vectors, since the script is started once per test for all its jobs. Hand-written blocks and
// page checksums are compared between the two sides in the same way.
const std::string exec_script = std::string(KESTREL_SOURCE_TREE) + "/tests/data/diff_exec.py";

// Target memory of a fixed size starting at base. An access beyond it does not stop the block: it
// sets outside, which stays set, so the caller can test it once at the end.
struct flat_memory {
    uint32_t base;
    std::vector<uint8_t> bytes;
    bool outside = false;
    static uint8_t read(void* self, uint32_t a) {
        auto& m = *static_cast<flat_memory*>(self);
        // The unsigned difference covers both ends with one comparison. With base 0x100 and 64
        // bytes, address 0xFF gives 0xFFFFFFFF and address 0x140 gives 0x40, and both are refused.
        if (a - m.base >= m.bytes.size()) {
            m.outside = true;
            return 0;
        }
        return m.bytes[a - m.base];
    }
    static void write(void* self, uint32_t a, uint8_t v) {
        auto& m = *static_cast<flat_memory*>(self);
        if (a - m.base >= m.bytes.size()) {
            m.outside = true;
            return;
        }
        m.bytes[a - m.base] = v;
    }
    // The result holds a pointer to this object, so the object must outlive every use of it.
    diff_memory as_memory() { return {this, read, write}; }
};

// Memory is taken by value, so the caller's old contents stay as they were for later comparisons.
// The bytes come back even when a check failed; the caller has to look at ok as well.
std::vector<uint8_t> run_blocks(uint32_t base, std::vector<uint8_t> memory, const diff_blocks& out, bool* ok) {
    flat_memory m{base, std::move(memory)};
    *ok = true;
    // All blocks work on one memory in order, so a later block sees what earlier ones wrote. An
    // encoder that overwrites old bytes before a later copy reads them gives a wrong result here.
    // Testing for an empty block comes before back(), which needs at least one byte.
    for (const auto& b : out.blocks) {
        *ok &= b.size() <= out.block_size && !b.empty() && b.back() == dc_end;
        *ok &= diff_execute_block(b.data(), b.size(), m.as_memory());
    }
    *ok &= !m.outside;
    return m.bytes;
}

void write_file(const std::string& path, const std::vector<uint8_t>& b) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// A file that cannot be opened gives an empty vector, which run_script uses as the sign of a
// refused job.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Error output is merged into the text so that a Python traceback reaches the test's failure
// message. The result is pclose's wait status, 0 for success, or -1 with out untouched when the
// command could not be started.
int run(const std::string& cmd, std::string* out = nullptr) {
    FILE* f = popen((cmd + " 2>&1").c_str(), "r");
    if (!f) return -1;
    char buf[512];
    std::string text;
    while (std::fgets(buf, sizeof buf, f)) text += buf;
    if (out) *out = text;
    return pclose(f);
}

// One run of the script: old memory at a base and the blocks to run on it.
struct script_job {
    uint32_t base;
    std::vector<uint8_t> memory;
    std::vector<std::vector<uint8_t>> blocks;
};

// The script's memory after each job (empty where it refused the blocks),
// all jobs in one run of the script.
std::vector<std::vector<uint8_t>> run_script(const std::string& dir, const std::vector<script_job>& jobs,
                                             std::string* message) {
    std::string args;
    for (size_t j = 0; j < jobs.size(); ++j) {
        std::vector<uint8_t> stream;
        for (const auto& b : jobs[j].blocks) {
            const uint32_t n = uint32_t(b.size());
            // Each block is preceded by its length as four bytes, low byte first; a block of 300
            // bytes starts with 2C 01 00 00.
            for (int i = 0; i < 4; ++i) stream.push_back(uint8_t(n >> (8 * i)));
            stream.insert(stream.end(), b.begin(), b.end());
        }
        const std::string stem = dir + "/job" + std::to_string(j);
        write_file(stem + ".mem", jobs[j].memory);
        write_file(stem + ".blocks", stream);
        // An output file left from before would be read as this job's result if the script refused
        // the job and wrote nothing.
        std::remove((stem + ".out").c_str());
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", jobs[j].base);
        args += " '" + stem + ".mem' " + hex + " '" + stem + ".blocks' '" + stem + ".out'";
    }
    // The exit status is not looked at: each job is judged by its own output file, and the
    // script's text goes to message for the failure report.
    run("python3 '" + exec_script + "'" + args, message);
    std::vector<std::vector<uint8_t>> out;
    for (size_t j = 0; j < jobs.size(); ++j) out.push_back(read_file(dir + "/job" + std::to_string(j) + ".out"));
    return out;
}

// Code-like bytes: words with repeating opcodes and addresses.
std::vector<uint8_t> program_like(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> v(n);
    static const uint8_t ops[] = {0x38, 0x3C, 0x80, 0x90, 0x7C, 0x48, 0x4E, 0x94};
    // Whole words only; when n is not a multiple of four, the last one to three bytes stay zero.
    for (size_t i = 0; i + 4 <= n; i += 4) {
        v[i] = ops[rng() % 8];
        v[i + 1] = uint8_t(rng() % 32);
        v[i + 2] = uint8_t(rng() % 4);
        v[i + 3] = uint8_t(rng());
    }
    return v;
}

// A new version: functions inserted and removed (the rest moves), address
// words shifted by a constant, single bytes patched.
std::vector<uint8_t> edited(std::mt19937& rng, const std::vector<uint8_t>& old) {
    std::vector<uint8_t> v = old;
    const int edits = 1 + int(rng() % 6);
    for (int e = 0; e < edits; ++e) {
        // The remainder is taken first and then rounded down to a word, so 1003 becomes 1000. This
        // needs v not to be empty, which holds for non-empty old contents because the removal
        // below leaves short vectors alone.
        const size_t at = rng() % v.size() & ~size_t(3);
        switch (rng() % 4) {
            case 0: {  // insert
                const size_t n = 4 * (1 + rng() % 64);
                std::vector<uint8_t> ins = program_like(rng, n);
                v.insert(v.begin() + long(at), ins.begin(), ins.end());
                break;
            }
            case 1: {  // remove
                // A removal takes at most 256 bytes, so a vector of 1024 or more keeps at least
                // 768.
                if (v.size() < 1024) break;
                const size_t n = std::min(v.size() - at, size_t(4 * (1 + rng() % 64)));
                v.erase(v.begin() + long(at), v.begin() + long(at + n));
                break;
            }
            case 2: {  // relocated words: low byte + 8
                // Starts at the last byte of a word, the low one in big-endian order, and covers
                // up to 100 words. The addition wraps within the byte without a carry: 0xFC
                // becomes 0x04.
                for (size_t i = at + 3; i < std::min(v.size(), at + 400); i += 4) v[i] = uint8_t(v[i] + 8);
                break;
            }
            default:
                // The mask is 1 to 255, never 0, so this edit always changes the byte.
                v[at] ^= uint8_t(1 + rng() % 255);
        }
    }
    v.resize(old.size(), 0);  // same range length, as a page run is
    return v;
}

TEST(diff_encode, edited_programs_rebuild_from_the_old_contents) {
    std::mt19937 rng(1234);
    scratch_dir dir;
    std::vector<script_job> jobs;
    std::vector<std::vector<uint8_t>> wanted;
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        // Lengths run from 256 to 40255 and need not be multiples of four, so ranges with an
        // incomplete last word are covered too.
        const size_t n = 256 + rng() % 40000;
        const std::vector<uint8_t> old = program_like(rng, n);
        const std::vector<uint8_t> now = edited(rng, old);
        const uint32_t base = 0x10000000u + 4 * (rng() % 1000);
        // Every third round uses small blocks, which forces the output to be split over many of
        // them; the others allow 61184 bytes per block.
        const uint32_t block_size = round % 3 == 0 ? 256 : 61440 - 256;
        diff_blocks out;
        if (!diff_encode_range(base, base, now.data(), uint32_t(n), old.data(), uint32_t(n), block_size, out)) {
            continue;  // too complex: the caller writes in full
        }
        bool ok = false;
        EXPECT_EQ(run_blocks(base, old, out, &ok), now);
        EXPECT_TRUE(ok);
        // Our executor checks each encoded round, the script just the first eight. Both vectors
        // grow together, because the comparison at the end pairs them by index.
        if (jobs.size() < 8) {
            jobs.push_back({base, old, out.blocks});
            wanted.push_back(now);
        }
    }
    std::string message;
    EXPECT_EQ(run_script(dir.path, jobs, &message), wanted) << message;
}

TEST(diff_encode, small_changes_give_small_output) {
    std::mt19937 rng(7);
    const std::vector<uint8_t> old = program_like(rng, 32768);
    std::vector<uint8_t> now = old;
    now[1000] ^= 0x55;
    now[20001] += 3;
    diff_blocks out;
    ASSERT_TRUE(diff_encode_range(0x1000, 0x1000, now.data(), 32768, old.data(), 32768, 4096, out));
    // Two changed bytes out of 32768: the unchanged stretches between them have to cost almost
    // nothing.
    EXPECT_LT(out.total(), 64u);
    bool ok = false;
    EXPECT_EQ(run_blocks(0x1000, old, out, &ok), now);
    // A function inserted near the start moves the rest up: the moved code
    // goes as copies, not as literal bytes.
    std::vector<uint8_t> moved = old;
    const std::vector<uint8_t> ins = program_like(rng, 200);
    moved.insert(moved.begin() + 100, ins.begin(), ins.end());
    moved.resize(old.size());
    ASSERT_TRUE(diff_encode_range(0x1000, 0x1000, moved.data(), 32768, old.data(), 32768, 4096, out));
    // The 200 inserted bytes are new and may have to go literally, which leaves about as much
    // again for the copies. The moved code overlaps its old place by all but 200 bytes, so the
    // copies must also run in an order that reads old bytes before they are overwritten.
    EXPECT_LT(out.total(), 400u);
    EXPECT_EQ(run_blocks(0x1000, old, out, &ok), moved);
    EXPECT_TRUE(ok);
}

TEST(diff_encode, packed_form_of_new_bytes) {
    std::mt19937 rng(99);
    scratch_dir dir;
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"zeros", std::vector<uint8_t>(20000, 0)},
        {"one", {0x42}},
        {"short runs", {1, 1, 1, 1, 2, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 8, 8, 8, 9}},
        {"random", program_like(rng, 9000)},
    };
    std::vector<script_job> jobs;
    std::vector<std::vector<uint8_t>> wanted;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        diff_blocks out;
        diff_encode_packed(0x2000, c.bytes.data(), uint32_t(c.bytes.size()), 512, out);
        // Filled with 0xEE rather than zeros, because a zero the packed form failed to write would
        // otherwise go unnoticed in the "zeros" case.
        const std::vector<uint8_t> blank(c.bytes.size(), 0xEE);
        bool ok = false;
        EXPECT_EQ(run_blocks(0x2000, blank, out, &ok), c.bytes);
        EXPECT_TRUE(ok);
        jobs.push_back({0x2000, blank, out.blocks});
        wanted.push_back(c.bytes);
    }
    std::string message;
    EXPECT_EQ(run_script(dir.path, jobs, &message), wanted) << message;
    diff_blocks zeros;
    // The temporary vector lives until the end of this full expression, so its pointer is valid
    // throughout the call.
    diff_encode_packed(0, std::vector<uint8_t>(20000, 0).data(), 20000, 4096, zeros);
    EXPECT_LT(zeros.total(), 300u);
}

// Each code of the table, run by both executors on the same memory.
TEST(diff_encode, every_code_runs_alike_in_both_executors) {
    scratch_dir dir;
    // Builds the ten bytes that open a record: the code, the direction (0 upward, 1 downward),
    // then the destination and source addresses, low byte first. Cases made of literals alone pass
    // 0 as the source.
    auto header = [](uint8_t dir_, uint32_t n, uint32_t o) {
        std::vector<uint8_t> h{dc_record, dir_};
        for (int i = 0; i < 4; ++i) h.push_back(uint8_t(n >> (8 * i)));
        for (int i = 0; i < 4; ++i) h.push_back(uint8_t(o >> (8 * i)));
        return h;
    };
    auto cat = [](std::vector<uint8_t> a, std::initializer_list<uint8_t> b) {
        a.insert(a.end(), b);
        return a;
    };
    std::vector<uint8_t> old(64);
    // Each byte tells its position: the source area starts with 0x10 and the new area at base + 32
    // with 0x30, so a wanted 0x33 means the fourth byte was not touched.
    for (size_t i = 0; i < old.size(); ++i) old[i] = uint8_t(0x10 + i);
    const uint32_t base = 0x100;
    // In "copy then A", A is 5 and code 0x02 copies 0x10 and 0x11, then writes 0x12 + 5 = 0x17. In
    // "copy then B" the sum wraps: 0x11 + 0xFF gives 0x10. "C8" gives the literal once and then
    // three repeats, four bytes in all. Downward records name the last byte of each area; in the
    // overlapping move, going upward would read base + 32 after it had been overwritten.
    const struct {
        const char* name;
        std::vector<uint8_t> block;
        // expected bytes from base + 32 (new area), 8 of them
        std::vector<uint8_t> want;
    } cases[] = {
        {"copy then A", cat(header(0, base + 32, base), {dc_set_a, 5, 0x02, dc_end}),
         {0x10, 0x11, 0x17, 0x33, 0x34, 0x35, 0x36, 0x37}},
        {"copy then B", cat(header(0, base + 32, base), {dc_set_b, 0xFF, 0x41, dc_end}),
         {0x10, 0x10, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37}},
        {"copy then literal", cat(header(0, base + 32, base), {0x91, 0xAA, 0xBB, dc_end}),
         {0x10, 0xAA, 0xBB, 0x33, 0x34, 0x35, 0x36, 0x37}},
        {"C0", cat(header(0, base + 32, 0), {dc_literal_1, 3, 1, 2, 3, dc_end}),
         {1, 2, 3, 0x33, 0x34, 0x35, 0x36, 0x37}},
        {"C1", cat(header(0, base + 32, 0), {dc_literal_4, 2, 0, 0, 0, 9, 8, dc_end}),
         {9, 8, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37}},
        {"C2", cat(header(0, base + 32, base + 8), {dc_copy_1, 3, dc_end}),
         {0x18, 0x19, 0x1A, 0x33, 0x34, 0x35, 0x36, 0x37}},
        {"C3", cat(header(0, base + 32, base + 8), {dc_copy_2, 4, 0, dc_end}),
         {0x18, 0x19, 0x1A, 0x1B, 0x34, 0x35, 0x36, 0x37}},
        {"C4", cat(header(0, base + 32, base + 8), {dc_copy_4, 2, 0, 0, 0, dc_end}),
         {0x18, 0x19, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37}},
        {"C5", cat(header(0, base + 32, base), {dc_set_a, 1, dc_copy_then_a, 1, dc_end}),
         {0x10, 0x12, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37}},
        {"C6", cat(header(0, base + 32, base), {dc_set_b, 2, dc_copy_then_b, 0, dc_end}),
         {0x12, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37}},
        {"D7", cat(header(0, base + 32, base), {0xD7, 1, 0xA1, 0xA2, dc_end}),
         {0x10, 0xA1, 0xA2, 0x33, 0x34, 0x35, 0x36, 0x37}},
        {"F7", cat(header(0, base + 32, base), {0xF7, 0, 1, 2, 3, 4, dc_end}),
         {1, 2, 3, 4, 0x34, 0x35, 0x36, 0x37}},
        {"C8", cat(header(0, base + 32, 0), {dc_literal_repeat, 3, 0x77, dc_end}),
         {0x77, 0x77, 0x77, 0x77, 0x34, 0x35, 0x36, 0x37}},
        {"E8", cat(header(0, base + 32, 0), {0xE8, 1, 5, 6, 7, dc_end}),
         {5, 6, 7, 7, 0x34, 0x35, 0x36, 0x37}},
        {"downward", cat(header(1, base + 35, base + 3), {dc_copy_1, 4, dc_end}),
         {0x10, 0x11, 0x12, 0x13, 0x34, 0x35, 0x36, 0x37}},
        {"overlapping move down", cat(header(1, base + 39, base + 36), {dc_copy_1, 8, dc_end}),
         {0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32, 0x33, 0x34}},
    };
    std::vector<script_job> jobs;
    std::vector<std::vector<uint8_t>> wanted;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        flat_memory m{base, old};
        ASSERT_TRUE(diff_execute_block(c.block.data(), c.block.size(), m.as_memory()));
        EXPECT_EQ(std::vector<uint8_t>(m.bytes.begin() + 32, m.bytes.begin() + 40), c.want);
        jobs.push_back({base, old, {c.block}});
        // The script has to match all 64 bytes, so a stray write outside the eight compared above
        // shows as a difference between the executors.
        wanted.push_back(m.bytes);
    }
    // Malformed blocks are refused by both.
    const std::vector<std::vector<uint8_t>> bad = {
        {0x05, dc_end}, cat(header(0, base, base), {0xD0, dc_end}), cat(header(0, base, base), {dc_copy_4, 1}),
        cat(header(0, base, base), {dc_copy_1, 1})};
    // These are a data code before any record, code 0xD0 after a record, a four-byte count cut off
    // after one byte, and a block without its end code.
    for (const auto& b : bad) {
        flat_memory m{base, old};
        EXPECT_FALSE(diff_execute_block(b.data(), b.size(), m.as_memory()));
        jobs.push_back({base, old, {b}});
        // A refused job leaves no output file, which reads back as an empty vector.
        wanted.push_back({});
    }
    std::string message;
    EXPECT_EQ(run_script(dir.path, jobs, &message), wanted) << message;
}

TEST(diff_encode, page_checksums_equal_the_scripts) {
    std::mt19937 rng(5);
    scratch_dir dir;
    std::vector<uint8_t> pages(3 * diff_page_size);
    for (auto& b : pages) b = uint8_t(rng());
    // The middle page is all zeros, to pin down the checksum of a blank page beside two random
    // ones.
    std::fill(pages.begin() + diff_page_size, pages.begin() + 2 * diff_page_size, 0);
    write_file(dir.path + "/pages.bin", pages);
    for (const bool little : {false, true}) {
        std::string out;
        ASSERT_EQ(run("python3 '" + exec_script + "' --checksum '" + dir.path + "/pages.bin' " +
                          (little ? "LITTLE" : "BIG"),
                      &out),
                  0)
            << out;
        std::istringstream lines(out);
        for (int p = 0; p < 3; ++p) {
            std::string want;
            lines >> want;
            uint8_t sum[diff_checksum_size];
            diff_page_checksum(pages.data() + size_t(p) * diff_page_size, little, sum);
            char hex[2 * diff_checksum_size + 1];
            // Each call writes two digits and a terminator that the next call overwrites, hence
            // the one extra byte in hex.
            for (uint32_t i = 0; i < diff_checksum_size; ++i) std::snprintf(hex + 2 * i, 3, "%02x", sum[i]);
            EXPECT_EQ(want, hex) << p;
            if (p == 1) {
                // A zero page has a checksum of 32 zero digits in both byte orders.
                EXPECT_EQ(want, std::string(32, '0'));
            }
        }
    }
}

}  // namespace
}  // namespace ksx::test
