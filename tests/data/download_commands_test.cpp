// Downloads in kestrel-headless on the simulator: a Binary load with
// VERIFY saved back equal to the file; a differential download of a
// rebuilt program (memory equals the new objcopy image, nothing of the
// program written directly, the area behind the program unchanged); and
// Data.LOG's file replayed with DO on a fresh simulator.
#include <regex>
#include <set>

#include "loaders/loader_fixture.h"
#include "support/headless_script.h"

namespace ksx::test {
namespace {

// Every address check counts from here, and the ELF images saved from this address are compared
// with objcopy's output. The build command passes no link address, so this value must match where
// tools/ppcref.py places the program.
constexpr uint32_t text_base = 0x10000000u;
// Used only to round the program's end up, so that the guard pattern starts on a page the program
// does not touch.
constexpr uint32_t diff_page = 16384;

// A program with 40 KB of constant data behind its code; `version`
// changes the body of one function.
std::string program_text(int version) {
    std::string s = "const unsigned table[10240] = {";
    // The product is unsigned and wraps modulo 2^32, so both versions get the same varied table
    // and differ only in code. For i = 1 the entry is 2654435761 >> 7 = 20737779.
    for (int i = 0; i < 10240; ++i) s += std::to_string((i * 2654435761u) >> 7) + "u,";
    s += "};\n";
    // Version 1 multiplies by 4 and version 2 by 5. The change has to leave the image size alone,
    // which the differential test asserts.
    s += "int scale(int x) { return x * " + std::to_string(3 + version) + " + table[x & 1023]; }\n";
    s += "int mix(int a, int b) { return (a ^ b) + table[(a + b) & 4095]; }\n";
    s += "int main(void) { return scale(2) + mix(3, 4); }\n";
    return s;
}

// ELF paths in v1 and v2, raw objcopy images in bin1 and bin2. The files live in the caller's
// scratch directory. Callers look at error first and skip when it holds text, since the paths may
// then be unset or only half filled.
struct programs {
    std::string error;
    std::string v1, v2, bin1, bin2;
};

programs build(const scratch_dir& dir) {
    programs p;
    if (!have_cross_tools()) {
        p.error = "powerpc-linux-gnu-gcc not installed";
        return p;
    }
    const std::string tool = std::string(KESTREL_SOURCE_TREE) + "/tools/ppcref.py";
    for (int v = 1; v <= 2; ++v) {
        const std::string src = dir / ("v" + std::to_string(v) + ".c");
        const std::string elf = dir / ("v" + std::to_string(v) + ".elf");
        const std::string bin = dir / ("v" + std::to_string(v) + ".bin");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the source before the compiler opens it.
        std::ofstream(src) << program_text(v);
        std::string out;
        // The || keeps objcopy from running when the build failed, so out then holds the build's
        // own output.
        if (run_tool("python3 '" + tool + "' build '" + src + "' -o '" + elf + "'", &out) != 0 ||
            run_tool("powerpc-linux-gnu-objcopy -O binary '" + elf + "' '" + bin + "'", &out) != 0) {
            p.error = out;
            return p;
        }
        (v == 1 ? p.v1 : p.v2) = elf;
        (v == 1 ? p.bin1 : p.bin2) = bin;
    }
    return p;
}

std::string hex0x(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

// Compares whole lines, so a message embedded in a longer line does not count.
bool has_line(const std::string& out, const std::string& line) {
    std::istringstream in(out);
    std::string l;
    while (std::getline(in, l))
        if (l == line) return true;
    return false;
}

// The written ranges of a Data.LOG file: (address, bytes) of each write line.
std::vector<std::pair<uint32_t, uint32_t>> logged_writes(const std::string& path) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    std::ifstream f(path);
    std::string line;
    // Group 1 is the address without its class prefix, group 2 the optional width with its
    // trailing blank, group 3 the data units. regex_match needs the whole line to fit, so any line
    // without the closing write mark is skipped.
    const std::regex row(R"(^ +D\.S +\w*:?0x([0-9A-Fa-f]+) +(%\w+ )?(.*) // write$)");
    std::smatch m;
    while (std::getline(f, line)) {
        if (!std::regex_match(line, m, row)) continue;
        const uint32_t a = uint32_t(std::stoul(m[1].str(), nullptr, 16));
        const std::string units = m[3].str();
        const std::string fmt = m[2].str();
        // The compared strings keep the blank that group 2 captures. No width, or one not listed,
        // counts as single bytes.
        const uint32_t unit = fmt == "%L " ? 4 : fmt == "%W " ? 2 : fmt == "%Q " ? 8 : fmt == "%TB " ? 3 : 1;
        uint32_t n = 0;
        // Each "0x" in the data part is one unit: "%L 0x11223344 0x55667788" gives 2 * 4 = 8
        // bytes.
        for (size_t at = units.find("0x"); at != std::string::npos; at = units.find("0x", at + 2)) n += unit;
        out.push_back({a, n});
    }
    return out;
}

TEST(download_commands, binary_load_with_verify_saves_back_equal) {
    scratch_dir dir;
    const programs p = build(dir);
    if (!p.error.empty()) GTEST_SKIP() << p.error;
    const auto image = read_bytes(p.bin1);
    // Ranges written with "--" include their last address, hence the -1.
    const std::string end = hex0x(text_base + uint32_t(image.size()) - 1);
    const std::string out =
        run_headless_script(dir.path, "SYStem.Up\nData.LOAD.Binary " + p.bin1 + " " + hex0x(text_base) +
                                          " /VERIFY\nData.SAVE.Binary " + (dir / "back.bin") + " " +
                                          hex0x(text_base) + "--" + end + "\n");
    EXPECT_TRUE(has_line(out, "file '" + p.bin1 + "' (Binary) loaded.")) << out;
    EXPECT_EQ(read_bytes(dir / "back.bin"), image);
}

TEST(download_commands, a_differential_download_rebuilds_the_new_program_through_the_agent) {
    scratch_dir dir;
    const programs p = build(dir);
    if (!p.error.empty()) GTEST_SKIP() << p.error;
    const auto image1 = read_bytes(p.bin1), image2 = read_bytes(p.bin2);
    // Equal sizes let one end address serve the saves of both versions.
    ASSERT_EQ(image1.size(), image2.size());
    // With identical images, the check after the second load would pass even if that load had done
    // nothing.
    ASSERT_NE(image1, image2);
    const uint32_t end = text_base + uint32_t(image2.size());
    // Rounds up to a page start: an end of 0x1000A123 gives 0x1000C000, and an end already on a
    // page boundary stays as it is.
    const uint32_t behind = (end + diff_page - 1) / diff_page * diff_page;
    const std::string agent = " /DIFFLOAD " + hex0x(0x10400000) + "--" + hex0x(0x1041FFFF);
    // The order matters: the guard pattern is written before any load, and the log is open only
    // around the second load, so the first full transfer and the saves stay out of it.
    const std::string script =
        "SYStem.Up\n"
        "Data.Set " + hex0x(behind) + "--" + hex0x(behind + 0x100FF) + " %Long 0x5A5AA5A5\n"
        "Data.LOAD.Elf " + p.v1 + agent + "\n"
        "Data.LOG , " + (dir / "load2.cmm") + "\n"
        "Data.LOAD.Elf " + p.v2 + agent + "\n"
        "Data.LOG\n"
        "Data.SAVE.Binary " + (dir / "after2.bin") + " " + hex0x(text_base) + "--" + hex0x(end - 1) + "\n"
        // The third load without an agent range: the agent goes behind
        // the program, whose bytes are put back afterwards.
        "Data.LOAD.Elf " + p.v1 + " /DIFFLOAD\n"
        "Data.SAVE.Binary " + (dir / "after3.bin") + " " + hex0x(text_base) + "--" + hex0x(end - 1) + "\n"
        "Data.SAVE.Binary " + (dir / "behind.bin") + " " + hex0x(behind) + "--" + hex0x(behind + 0x100FF) + "\n";
    const std::string out = run_headless_script(dir.path, script);
    EXPECT_TRUE(has_line(out, "file '" + p.v2 + "' (ELF/DWARF2) loaded.") ||
                has_line(out, "file '" + p.v2 + "' (ELF) loaded."))
        << out;
    EXPECT_EQ(read_bytes(dir / "after2.bin"), image2) << out;
    EXPECT_EQ(read_bytes(dir / "after3.bin"), image1) << out;
    const auto behind_bytes = read_bytes(dir / "behind.bin");
    // The inclusive range up to behind + 0x100FF holds 0x10100 bytes.
    ASSERT_EQ(behind_bytes.size(), 0x10100u);
    for (size_t i = 0; i < behind_bytes.size(); i += 4)
        ASSERT_EQ(behind_bytes[i], 0x5A) << i;
    // The second load wrote nothing of the program directly: everything
    // went as byte code through the agent's data area.
    const auto writes = logged_writes(dir / "load2.cmm");
    // An empty log would make the zero count for the program below meaningless.
    ASSERT_FALSE(writes.empty());
    uint32_t to_program = 0, to_agent = 0;
    for (const auto& [a, n] : writes) {
        // A write is assigned by its start address alone. The upper limits here are exclusive, so
        // 0x10420000 corresponds to the agent range's last byte 0x1041FFFF.
        if (a >= text_base && a < end) to_program += n;
        if (a >= 0x10400000 && a < 0x10420000) to_agent += n;
    }
    EXPECT_EQ(to_program, 0u);
    EXPECT_GT(to_agent, 0u);
}

TEST(download_commands, an_image_of_1025_runs_is_too_complex_for_the_differential_download) {
    scratch_dir dir;
    const std::string tool = std::string(KESTREL_SOURCE_TREE) + "/tests/data/elf_runs.py";
    std::string out;
    // One small program first, so that the next load transfers through
    // the agent; then 1,025 segments, each in a 16 KB page of its own.
    ASSERT_EQ(run_tool("python3 '" + tool + "' '" + (dir / "one.elf") + "' 1 0x10000000 0x8000 16", &out), 0) << out;
    ASSERT_EQ(run_tool("python3 '" + tool + "' '" + (dir / "many.elf") + "' 1025 0x10000000 0x8000 16", &out), 0)
        << out;
    // Both loads share one script, because the second depends on the state the first leaves in the
    // session.
    out = run_headless_script(dir.path, "SYStem.Up\nData.LOAD.Elf " + (dir / "one.elf") +
                                            " /DIFFLOAD\nData.LOAD.Elf " + (dir / "many.elf") + " /DIFFLOAD\n");
    EXPECT_NE(out.find("#emu_difftoocplx"), std::string::npos) << out;
    // The search text starts at the file name, so it does not depend on the scratch directory's
    // path.
    EXPECT_EQ(out.find("many.elf' (ELF) loaded"), std::string::npos) << out;
}

TEST(download_commands, an_access_log_file_replays_the_session_on_a_fresh_target) {
    scratch_dir dir;
    const programs p = build(dir);
    if (!p.error.empty()) GTEST_SKIP() << p.error;
    // 5,000 bytes of the program as one write.
    auto image = read_bytes(p.bin1);
    // 5,000 is 0x1388, so the load ends at offset 0x1387, clear of the separate writes from 0x2001
    // on.
    image.resize(5000);
    write_bytes(dir / "part.bin", image);
    const std::string range = hex0x(text_base) + "--" + hex0x(text_base + 0x3FFF);
    // The two out-of-range sizes come before the log is opened and must only report errors. The
    // writes then cover an odd address, a filled range and a single word, with a read between them
    // and the close. The save follows the close, so it is not part of the replay.
    const std::string session =
        "SYStem.Up\n"
        "Data.LOG 0.\n"
        "Data.LOG 1000001.\n"
        "Data.LOG , " + (dir / "session.cmm") + "\n"
        "Data.LOAD.Binary " + (dir / "part.bin") + " " + hex0x(text_base) + "\n"
        "Data.Set " + hex0x(text_base + 0x2001) + " 0x12 0x34 0x56\n"
        "Data.Set " + hex0x(text_base + 0x3000) + "--" + hex0x(text_base + 0x30FF) + " %Long 0x11223344\n"
        "Data.Set " + hex0x(text_base + 0x3102) + " %Word 0xBEEF\n"
        "PRINT Data.Long(D:" + hex0x(text_base + 4) + ")\n"
        "Data.LOG\n"
        "Data.SAVE.Binary " + (dir / "first.bin") + " " + range + "\n";
    const std::string out1 = run_headless_script(dir.path, session);
    EXPECT_NE(out1.find("\n##cbf_valtoosmall"), std::string::npos) << out1;
    EXPECT_NE(out1.find("\n##cbf_valtoolarge"), std::string::npos) << out1;
    EXPECT_TRUE(has_line(out1, "log file opened.")) << out1;
    EXPECT_TRUE(has_line(out1, "log file closed.")) << out1;
    // The load's write: five lines, the later ones starting with a blank.
    std::ifstream log(dir / "session.cmm");
    std::vector<std::string> lines;
    for (std::string l; std::getline(log, l);) lines.push_back(l);
    ASSERT_GE(lines.size(), 5u);
    // rfind with position 0 tests for a prefix. One leading blank begins a write, two mark its
    // continuation lines.
    EXPECT_EQ(lines[0].rfind(" D.S ", 0), 0u) << lines[0];
    for (int k = 1; k < 5; ++k) EXPECT_EQ(lines[size_t(k)].rfind("  D.S ", 0), 0u) << lines[size_t(k)];
    EXPECT_NE(lines[4].find(" // write"), std::string::npos);
    EXPECT_EQ(lines[5].rfind(" D.S ", 0), 0u);
    // This run gets its memory contents only from the log, so equality over the whole range also
    // shows that the replay wrote nothing extra there.
    const std::string out2 = run_headless_script(
        dir.path,
        "SYStem.Up\nDO " + (dir / "session.cmm") + "\nData.SAVE.Binary " + (dir / "replayed.bin") + " " + range + "\n");
    const auto first = read_bytes(dir / "first.bin");
    // Stops two missing or short files from comparing equal, and makes the index 0x3102 below
    // valid.
    ASSERT_EQ(first.size(), 0x4000u) << out1;
    EXPECT_EQ(read_bytes(dir / "replayed.bin"), first) << out2;
    // The high byte of 0xBEEF lies at the lower address, as big-endian order requires. This ties
    // the result to a known value, not just to the other run.
    EXPECT_EQ(first[0x3102], 0xBE);
}

}  // namespace
}  // namespace ksx::test
