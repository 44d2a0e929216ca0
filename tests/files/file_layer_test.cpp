/*
 * Drives the buffered file layer against real files in a scratch directory and checks both what
 * callers get back and which transfers reach the driver. A recording driver logs each block
 * transfer and can be told to fail writes, so caching, positions and write-back become visible.
 * Reads and writes work on cached blocks of 16,384 bytes, and many cases place data across a block
 * border. Later tests cover the life of a handle: error masks, automatic closing, temporary files
 * and the replacement of a target at the close.
 */
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "files/file_layer.h"
#include "files/host_files.h"
#include "core/recovery.h"
#include "core/file_test_support.h"

namespace ksx::test {
namespace {

using file_log = recording_file_driver;

// The mode for writing a file from its start.
constexpr uint32_t new_file = FILE_WRITE | FILE_CREATE | FILE_TRUNCATE;

// The factor 7 alone would repeat every 256 bytes, which makes all 16,384-byte blocks equal and
// hides a block read from the wrong place. The term i / 251 breaks this: byte 0 is 0, while byte
// 16384 is 65.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + i / 251) & 0xFF);
    return s;
}

TEST_F(file_test, SequentialWriteSendsWholeBlocksWithoutSeeks) {
    const std::string data = pattern(40000);
    file_handle* h = file_open((dir / "out.bin").c_str(), new_file);
    ASSERT_NE(h, file_none);
    // Pieces of 1,000 bytes don't divide a block evenly, so the one starting at 16,000 is split
    // across the border.
    for (size_t at = 0; at < data.size(); at += 1000) ASSERT_EQ(file_write(h, data.data() + at, 1000), 1000);
    EXPECT_EQ(file_get_size64(h), 40000u);
    EXPECT_EQ(file_close(h), 0);
    ASSERT_EQ(file_log::log.size(), 3u);
    // Two full blocks and the remaining 7,232 bytes add up to 40,000; the short one is sent by the
    // close.
    const uint16_t sizes[] = {16384, 16384, 7232};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(file_log::log[i].op, fs_op_write);
        EXPECT_EQ(file_log::log[i].count, sizes[i]);
        // A write that follows directly on the last transfer needs no position of its own.
        EXPECT_EQ(file_log::log[i].pos, fs_pos_current) << "write " << i << " carried a position";
    }
    EXPECT_EQ(dir.read("out.bin"), data);
}

TEST_F(file_test, ReadsAreWholeBlocksAndPositionsAreSentOnlyWhenJumping) {
    const std::string data = pattern(3 * 16384 + 100);
    dir.write("in.bin", data);
    file_handle* h = file_open((dir / "in.bin").c_str(), FILE_READ);
    ASSERT_NE(h, file_none);
    // Last block first: an explicit position; then the first block: again.
    char b[200];
    // A seek returns the new position. Only 50 bytes lie behind this one, so the read that follows
    // comes back short.
    EXPECT_EQ(file_seek(h, 3 * 16384 + 50), 3 * 16384 + 50);
    EXPECT_EQ(file_read(h, b, 200), 50);
    EXPECT_EQ(std::memcmp(b, data.data() + 3 * 16384 + 50, 50), 0);
    EXPECT_EQ(file_read(h, b, 200), 0);  // end of file: 0, not an error
    file_seek(h, 0);
    std::string all(data.size(), '\0');
    // Asks for ten bytes more than the file has; the result is what was really read.
    EXPECT_EQ(file_read(h, all.data(), all.size() + 10), int(data.size()));
    EXPECT_EQ(all, data);
    ASSERT_EQ(file_log::log.size(), 4u);  // blocks 3, 0, 1, 2; block 3 came from the cache
    EXPECT_EQ(file_log::log[0].pos, 3u * 16384);
    EXPECT_EQ(file_log::log[0].count, 100u);
    // Going back from the end to block 0 is a jump and carries its position, while blocks 1 and 2
    // follow on and do not.
    EXPECT_EQ(file_log::log[1].pos, 0u);
    EXPECT_EQ(file_log::log[2].pos, fs_pos_current);
    EXPECT_EQ(file_log::log[3].pos, fs_pos_current);
    EXPECT_EQ(file_log::log[3].count, 16384u);
    // A second pass is served from the cache.
    file_seek(h, 0);
    EXPECT_EQ(file_read(h, all.data(), all.size()), int(data.size()));
    EXPECT_EQ(file_log::log.size(), 4u);
    EXPECT_EQ(file_close(h), 0);
}

TEST_F(file_test, OnlyTheWrittenBlockIsWrittenBack) {
    std::string data = pattern(3 * 16384);
    dir.write("f.bin", data);
    file_handle* h = file_open((dir / "f.bin").c_str(), FILE_READ | FILE_WRITE);
    ASSERT_NE(h, file_none);
    // Position 20,000 lies in block 1, which covers 16,384 to 32,767, and 40,000 lies in block 2.
    file_seek(h, 20000);
    ASSERT_EQ(file_write(h, "XYZ", 3), 3);
    // Goes on at 20,003, right behind the three bytes, so both calls change the same cached block.
    EXPECT_EQ(file_put_char(h, 'Q'), 'Q');
    // Drops the entries made so far, so the log starts with the write-back.
    file_log::log.clear();
    file_seek(h, 40000);
    EXPECT_GE(file_get_char(h), 0);
    // Leaving block 1 wrote it back whole at its position; block 2 is clean.
    ASSERT_EQ(file_log::count(fs_op_write), 1u);
    EXPECT_EQ(file_log::log[0].op, fs_op_write);
    EXPECT_EQ(file_log::log[0].count, 16384u);
    EXPECT_EQ(file_close(h), 0);
    // Block 2 was only read, so the close adds no second write.
    EXPECT_EQ(file_log::count(fs_op_write), 1u);
    data.replace(20000, 4, "XYZQ");
    EXPECT_EQ(dir.read("f.bin"), data);
}

TEST_F(file_test, DirectAccessWorksInTheCache) {
    file_handle* h = file_open((dir / "d.bin").c_str(), new_file);
    ASSERT_NE(h, file_none);
    uint8_t* w = nullptr;
    // The call hands out a place in the cache and moves the position by ten at once, before the
    // caller has filled it. The block has to count as changed from then on, or the close would
    // drop the bytes copied in afterwards.
    ASSERT_EQ(file_write_direct(h, &w, 10), 10);
    std::memcpy(w, "0123456789", 10);
    EXPECT_EQ(file_tell(h), 10u);
    EXPECT_EQ(file_close(h), 0);
    h = file_open((dir / "d.bin").c_str(), FILE_READ);
    const uint8_t* r = nullptr;
    // The result may be less than asked for: it covers the bytes available, here the whole file.
    ASSERT_EQ(file_read_direct(h, &r, 100), 10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r), 10), "0123456789");
    EXPECT_EQ(file_read_direct(h, &r, 100), 0);
    EXPECT_EQ(file_get_char(h), -1);
    EXPECT_EQ(file_close(h), 0);
}

// The result counts the line end as one character, whether it is LF or CR LF, so "a" gives 2 and
// an empty line gives 1. That leaves 0 to mean the end of the file alone. A last line without an
// end counts just its text.
struct line_case {
    const char* name;
    std::string bytes;
    uint32_t mode;
    std::vector<std::pair<std::string, int>> lines;  // text and result, until 0
};

TEST_F(file_test, LineReadingOfLfAndCrLfFilesGivesTheSameLines) {
    // One character short of a block, so that a CR behind it is the last byte of block 0 and the
    // next character the first of block 1. The reader must look into the next block before it may
    // drop the CR: with LF there it goes and the result is 16,384, with z there it stays and the
    // result is 16,386.
    const std::string long_line(16383, 'x');
    const std::vector<line_case> cases = {
        {"lf", "a\nbb\n\nccc", FILE_TEXT, {{"a", 2}, {"bb", 3}, {"", 1}, {"ccc", 3}, {"", 0}}},
        {"crlf", "a\r\nbb\r\n\r\nccc", FILE_TEXT, {{"a", 2}, {"bb", 3}, {"", 1}, {"ccc", 3}, {"", 0}}},
        {"empty", "", FILE_TEXT, {{"", 0}}},
        {"crlf-pairs", "a\r\n\r\nb", FILE_TEXT, {{"a", 2}, {"", 1}, {"b", 1}, {"", 0}}},
        {"lone-cr", "a\rb\r", FILE_TEXT, {{"a\rb\r", 4}, {"", 0}}},
        {"binary-keeps-cr", "a\r\nb\n", 0, {{"a\r", 3}, {"b", 2}, {"", 0}}},
        {"crlf-across-blocks", long_line + "\r\ntail\r\n", FILE_TEXT, {{long_line, 16384}, {"tail", 5}, {"", 0}}},
        {"cr-ends-block", long_line + "\rz\n", FILE_TEXT, {{long_line + "\rz", 16386}, {"", 0}}},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("lines.txt", c.bytes);
        file_handle* h = file_open((dir / "lines.txt").c_str(), FILE_READ | c.mode);
        ASSERT_NE(h, file_none);
        // One more than the limit passed below, for the terminator.
        std::vector<char> buf(20001);
        for (const auto& [text, result] : c.lines) {
            EXPECT_EQ(file_read_line(h, buf.data(), 20000), result);
            EXPECT_EQ(std::string(buf.data()), text);
        }
        EXPECT_EQ(file_close(h), 0);
    }
}

TEST_F(file_test, ALineThatFillsTheBufferIsCutTerminatedAndContinued) {
    dir.write("l.txt", "abcd\nefghij\n");
    file_handle* h = file_open((dir / "l.txt").c_str(), FILE_READ | FILE_TEXT);
    // Four characters and the terminator; the length is taken from the array.
    char buf[5];
    // Filled with a visible character, so a missing terminator would show in the compared text.
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(file_read_line(h, buf), 4);  // exactly n: no line end consumed
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(file_read_line(h, buf), 1);  // the empty remainder
    EXPECT_EQ(file_read_line(h, buf), 4);
    EXPECT_STREQ(buf, "efgh");
    EXPECT_EQ(file_read_line(h, buf), 3);
    EXPECT_STREQ(buf, "ij");
    EXPECT_EQ(file_close(h), 0);
}

TEST_F(file_test, ReadUntilStopsAtTheDelimiter) {
    dir.write("u.txt", "key=value;rest");
    file_handle* h = file_open((dir / "u.txt").c_str(), FILE_READ);
    char buf[32];
    // Returns the number of characters stored. Unlike in line reading the delimiter isn't counted,
    // but it is consumed, so the next call starts at "value".
    EXPECT_EQ(file_read_until(h, buf, sizeof buf - 1, '='), 3);
    EXPECT_STREQ(buf, "key");
    EXPECT_EQ(file_read_until(h, buf, sizeof buf - 1, ';'), 5);
    EXPECT_STREQ(buf, "value");
    EXPECT_EQ(file_read_until(h, buf, 2, ';'), 2);  // filled first
    EXPECT_EQ(file_close(h), 0);
}

TEST_F(file_test, WrittenLinesEndWithTheHostsLineEnd) {
    file_handle* h = file_open((dir / "w.txt").c_str(), new_file | FILE_TEXT);
    EXPECT_EQ(file_line_end_char(h), '\n');
    // The result is the length of the text alone; the added line end isn't counted.
    EXPECT_EQ(file_write_line(h, "first"), 5);
    // Only the six characters asked for are written, so the exclamation mark is left out.
    EXPECT_EQ(file_write_line_n(h, "second!", 6), 6);
    EXPECT_EQ(file_close(h), 0);
    EXPECT_EQ(dir.read("w.txt"), "first\nsecond\n");
}

TEST_F(file_test, SeekClampsToTheFile) {
    dir.write("s.bin", pattern(1000));
    file_handle* h = file_open((dir / "s.bin").c_str(), FILE_READ);
    EXPECT_EQ(file_seek(h, -5), 0);
    EXPECT_EQ(file_tell(h), 0u);
    EXPECT_EQ(file_seek(h, 5000), 1000);
    // The largest unsigned value must be held to the file size; taken as signed it would be -1 and
    // end up at 0.
    EXPECT_EQ(file_seek64(h, ~uint64_t(0)), 1000u);
    EXPECT_EQ(file_tell64(h), 1000u);
    EXPECT_EQ(file_seek(h, 10), 10);
    // A byte comes back as 0 to 255, so -1 stays free for the end of the file; the cast gives the
    // expected char the same range.
    EXPECT_EQ(file_get_char(h), uint8_t(pattern(1000)[10]));
    EXPECT_EQ(file_close(h), 0);
}

TEST_F(file_test, SkipLinesForwardAndBackward) {
    dir.write("two.txt", "l1\nl2\n");
    file_handle* h = file_open((dir / "two.txt").c_str(), FILE_READ | FILE_TEXT);
    // No call can yield this count here, so an output that was never written would show.
    int64_t moved = 99;
    // Returns the new position and stores the signed number of lines really passed: the file has
    // two of the three asked for, and its end is at byte 6.
    EXPECT_EQ(file_skip_lines(h, 3, &moved), 6);
    EXPECT_EQ(moved, 2);
    EXPECT_EQ(file_skip_lines(h, -1, &moved), 3);
    EXPECT_EQ(moved, -1);
    EXPECT_EQ(file_skip_lines(h, -5, &moved), 0);
    EXPECT_EQ(moved, -1);
    EXPECT_EQ(file_skip_lines(h, 1, nullptr), 3);
    // Without a place for the count the caller couldn't learn of the shortfall, so it becomes an
    // error.
    EXPECT_EQ(file_skip_lines(h, 5, nullptr), -1);  // end first, no count wanted
    EXPECT_EQ(file_last_error().code, FILE_ERR_EOF);
    EXPECT_EQ(file_close(h), 0);

    // Across blocks: 3,000 lines of 10 bytes.
    std::string many;
    for (int i = 0; i < 3000; ++i) {
        char line[16];
        std::snprintf(line, sizeof line, "line %04d\n", i);
        many += line;
    }
    dir.write("many.txt", many);
    h = file_open((dir / "many.txt").c_str(), FILE_READ | FILE_TEXT);
    EXPECT_EQ(file_skip_lines(h, 2000, &moved), 20000);
    EXPECT_EQ(moved, 2000);
    EXPECT_EQ(file_skip_lines(h, -1500, &moved), 5000);
    EXPECT_EQ(moved, -1500);
    char buf[32];
    EXPECT_EQ(file_read_line(h, buf), 10);
    EXPECT_STREQ(buf, "line 0500");
    EXPECT_EQ(file_skip_lines(h, -600, &moved), 0);
    EXPECT_EQ(moved, -501);
    EXPECT_EQ(file_close(h), 0);
}

TEST_F(file_test, MissingFileAbortsOnlyUnderItsMask) {
    const std::string missing = dir / "missing.txt";
    // The mode also carries the error mask: the code added here makes this error abort the
    // command, while the same open without it returns file_none.
    EXPECT_THROW(file_open(missing.c_str(), uint32_t(FILE_READ) | FILE_ERR_NOT_FOUND), command_abort);
    EXPECT_EQ(msg_state().last_key, "#FILE_ERRNFD");
    EXPECT_EQ(file_open(missing.c_str(), FILE_READ), file_none);
    EXPECT_EQ(file_last_error().code, FILE_ERR_NOT_FOUND);
    file_show_error();
    EXPECT_EQ(area0_lines().back(), "file not found, file " + missing);
}

TEST_F(file_test, ANameThatCannotBeBuiltIsAFileNameError) {
    // Each part is short enough for a file name on its own, and only the whole path is too long:
    // the parts and slashes make 525 characters even before the directory is added.
    const std::string name = dir.path + "/" + std::string(100, 'a') + "/" + std::string(100, 'b') + "/" +
                             std::string(100, 'c') + "/" + std::string(100, 'd') + "/" + std::string(120, 'e');
    ASSERT_GE(name.size(), 512u);
    EXPECT_EQ(file_open(name.c_str(), FILE_READ), file_none);
    EXPECT_EQ(file_last_error().code, FILE_ERR_SYNTAX);
    EXPECT_STREQ(file_last_error().key, "##FILE_ERRSYNTAX");
}

TEST_F(file_test, ClosingAHandleThatIsNotOpenAbortsAndTouchesNothing) {
    // Never came from an open, so the close has to refuse it and must leave its memory as it is,
    // which the check of magic below confirms.
    file_handle fake{};
    fake.magic = 0x12345678;
    EXPECT_THROW(file_close(&fake), command_abort);
    EXPECT_EQ(msg_state().last_key, "#FILE_ERRPHYSICAL");
    EXPECT_STREQ(file_last_error().name, "undefined");
    EXPECT_EQ(fake.magic, 0x12345678u);
    EXPECT_THROW(file_close(file_none), command_abort);
    // A handle closed once is no longer known: the second close never reads
    // its freed memory.
    file_handle* h = file_open((dir / "x.bin").c_str(), new_file);
    ASSERT_NE(h, file_none);
    EXPECT_TRUE(file_is_open(h));
    EXPECT_EQ(file_close(h), 0);
    EXPECT_FALSE(file_is_open(h));
    EXPECT_THROW(file_close(h), command_abort);
}

TEST_F(file_test, TransferErrorsAreReportedByTheNextLoadAndTheClose) {
    file_log::fail_writes = FILE_ERR_PHYSICAL;
    file_handle* h = file_open((dir / "e.bin").c_str(), new_file);
    const std::string data = pattern(20000);
    // Crossing into the second block writes the first one back, which fails.
    EXPECT_EQ(file_write(h, data.data(), data.size()), -1);
    EXPECT_EQ(file_last_error().code, FILE_ERR_PHYSICAL);
    // After a failed transfer the handle still has to be closed; the close removes it from the
    // open files whatever it returns.
    file_close(h);
    EXPECT_FALSE(file_is_open(h));
    // The write-back of the close fails: the close reports it.
    h = file_open((dir / "e1.bin").c_str(), new_file);
    // Three bytes only reach the cache, so this succeeds although the driver fails every write.
    EXPECT_EQ(file_write(h, "abc", 3), 3);
    // Clears the code left by the first file, so the one found later must come from this close.
    file_set_error(0);
    EXPECT_EQ(file_close(h), -1);
    EXPECT_EQ(file_last_error().code, FILE_ERR_PHYSICAL);
    EXPECT_FALSE(file_is_open(h));
    // Under a mask that holds the code the same failure aborts, and the
    // handle is gone all the same.
    h = file_open((dir / "e2.bin").c_str(), new_file | FILE_ERR_PHYSICAL);
    EXPECT_EQ(file_write(h, "abc", 3), 3);
    EXPECT_THROW(file_close(h), command_abort);
    EXPECT_FALSE(file_is_open(h));
}

TEST_F(file_test, AllocationFailureAtOpenAlwaysAborts) {
    dir.write("a.bin", "abc");
    mem_test_fail_after(0);
    // The mode holds no error code as mask, yet this error aborts; a missing file would have
    // returned file_none.
    EXPECT_THROW(file_open((dir / "a.bin").c_str(), FILE_READ), command_abort);
    EXPECT_EQ(msg_state().last_key, "#FILE_ERRNOSPACE");
}

TEST_F(file_test, AutoCloseFilesBelongToTheStepThatOpenedThem) {
    const uint32_t mode = new_file | FILE_AUTOCLOSE;
    file_handle* outer = nullptr;
    file_handle* inner = nullptr;
    {
        // The depth lasts as long as this object lives, and a file opened meanwhile belongs to
        // that depth.
        nest_scope command;  // a command running at depth 1
        outer = file_open((dir / "outer.txt").c_str(), mode);
        {
            nest_scope nested;  // a command run from inside it
            inner = file_open((dir / "inner.txt").c_str(), mode);
        }
        // The nested command has finished: only its file goes.
        file_close_auto();
        // Both files have the same mode, so the depth at the open alone decides which one goes.
        EXPECT_FALSE(file_is_open(inner));
        EXPECT_TRUE(file_is_open(outer));
        // A pass inside the running command keeps its file too.
        file_pass_end();
        EXPECT_TRUE(file_is_open(outer));
    }
    // Back at the outermost level, no running command holds the file any longer.
    file_pass_end();  // the main loop's pass after the command
    EXPECT_FALSE(file_is_open(outer));
}

TEST_F(file_test, TemporaryFilesArePrivateFreshAndDeletedByTheirClose) {
    // Takes the first number, so the open has to move on to the next and must not reuse or empty
    // this file.
    dir.write("ksx00001", "left over from an earlier run");
    char name[file_path_max];
    file_handle* h = file_open_temp(name, FILE_TEMP | new_file);
    ASSERT_NE(h, file_none);
    EXPECT_STREQ(name, "ksx00002");
    struct stat st;
    ASSERT_EQ(stat((dir / name).c_str(), &st), 0);
    // The permission bits alone are compared: read and write for the owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(file_write(h, "t", 1), 1);
    EXPECT_EQ(file_close(h), 0);
    // No delete was asked for; FILE_TEMP makes the close remove the file.
    EXPECT_NE(stat((dir / name).c_str(), &st), 0);
    EXPECT_EQ(dir.read("ksx00001"), "left over from an earlier run");
}

TEST_F(file_test, ManyTemporaryFilesLeftBehindDoNotLockOutTheNextRun) {
    char name[file_path_max];
    // Takes the first 150 names in a row, so a search that gave up after a fixed small number of
    // tries would fail here.
    for (int i = 1; i <= 150; ++i) {
        std::snprintf(name, sizeof name, "ksx%05d", i);
        dir.write(name, "left over");
    }
    file_handle* h = file_open_temp(name, FILE_TEMP | new_file);
    ASSERT_NE(h, file_none);
    EXPECT_STREQ(name, "ksx00151");
    EXPECT_EQ(file_close(h), 0);
}

TEST_F(file_test, SizeTimeAndNamesComeFromTheHost) {
    dir.write("info.bin", pattern(1234));
    struct stat st;
    ASSERT_EQ(stat((dir / "info.bin").c_str(), &st), 0);
    // Repeats the conversion the timestamp is expected to use: whole seconds shifted by a
    // constant, then everything in units of 100 nanoseconds, which is why the nanoseconds are
    // divided by 100.
    const uint64_t stamp = (uint64_t(st.st_mtim.tv_sec) + 11644473600ull) * 10000000ull + uint64_t(st.st_mtim.tv_nsec) / 100;
    // The prefix ~~~ stands for the scratch directory here, and the full name checked below has it
    // expanded.
    file_handle* h = file_open("~~~/info.bin", FILE_READ);
    ASSERT_NE(h, file_none);
    EXPECT_EQ(file_get_size(h), 1234u);
    EXPECT_EQ(file_get_timestamp(h), stamp);
    // Folds the 64 bits into 32 by adding both halves, with any carry lost.
    EXPECT_EQ(file_get_timestamp_sum(h), uint32_t(stamp) + uint32_t(stamp >> 32));
    EXPECT_EQ(std::string(file_get_name(h)), dir / "info.bin");
    EXPECT_STREQ(file_get_base_name(h), "info.bin");
    EXPECT_EQ(file_close(h), 0);
}

// Every open that writes a file from its start replaces the target only
// when the file is whole; each way a write can end is one row.
TEST_F(file_test, FilesWrittenFromTheStartReplaceTheTargetOnlyWhenWhole) {
    // Counts the files whose names start with ".~", the form of the unfinished copies. Searching
    // backwards from position 0 can match only at the start of a name.
    auto leftovers = [&] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.path))
            n += e.path().filename().string().rfind(".~", 0) == 0;
        return n;
    };
    enum ending { closed, write_failed, discarded, abandoned, closed_while_unwinding, closed_in_handler };
    const struct {
        ending how;
        bool replaced;
    } rows[] = {
        {closed, true},           {write_failed, false},          {discarded, false},
        {abandoned, false},       {closed_while_unwinding, false}, {closed_in_handler, false},
    };
    for (const auto& row : rows) {
        // Both files are written anew for each row, because a successful close changes them.
        dir.write("t.cmm", "old");
        dir.write("t.bak", "older");
        file_log::fail_writes = row.how == write_failed ? FILE_ERR_NO_SPACE : 0;
        // Taken before the open, so that abandoning everything since the mark includes this
        // handle.
        const uint64_t mark = file_open_mark();
        file_handle* h = file_open((dir / "t.cmm").c_str(), new_file | FILE_BACKUP);
        ASSERT_NE(h, file_none);
        // Succeeds even in the row with failing writes, since the bytes only reach the cache.
        EXPECT_EQ(file_write(h, "new", 3), 3);
        EXPECT_EQ(dir.read("t.cmm"), "old") << "the target changed before the close";
        switch (row.how) {
            case closed: EXPECT_EQ(file_close(h), 0); break;
            case write_failed:
                EXPECT_EQ(file_close(h), -1);
                EXPECT_EQ(file_last_error().code, FILE_ERR_NO_SPACE);
                break;
            case discarded: EXPECT_EQ(file_discard(h), 0); break;
            case abandoned:
                // Marks the file as not to be kept; the close that follows still reports success
                // but leaves the target alone.
                file_abandon_since(mark);
                EXPECT_EQ(file_close(h), 0);
                break;
            case closed_while_unwinding:
                try {
                    // The destructor closes the file while the exception is still on its way to
                    // the handler. Destructors are noexcept by default, so a close that threw here
                    // would end the process.
                    struct closer {
                        file_handle* h;
                        ~closer() { file_close(h); }
                    } c{h};
                    throw command_abort{};
                } catch (const command_abort&) {
                }
                break;
            case closed_in_handler:
                try {
                    throw command_abort{};
                } catch (const command_abort&) {
                    // The exception counts as caught here, so std::uncaught_exceptions() no longer
                    // shows it. The close must still see that it runs because of an error and drop
                    // the file.
                    file_close(h);
                }
                break;
        }
        EXPECT_FALSE(file_is_open(h));
        EXPECT_EQ(dir.read("t.cmm"), row.replaced ? "new" : "old") << int(row.how);
        // The backup may change only together with the target; a failed write must not cost the
        // older copy.
        EXPECT_EQ(dir.read("t.bak"), row.replaced ? "old" : "older") << int(row.how);
        // However the write ended, no unfinished copy may stay in the directory.
        EXPECT_EQ(leftovers(), 0) << int(row.how);
    }
    // Without FILE_BACKUP (or with backups off) the old file is not kept.
    file_log::fail_writes = 0;
    file_handle* h = file_open((dir / "t.cmm").c_str(), new_file);
    EXPECT_EQ(file_write(h, "plain", 5), 5);
    EXPECT_EQ(file_close(h), 0);
    EXPECT_EQ(dir.read("t.cmm"), "plain");
    EXPECT_EQ(dir.read("t.bak"), "old");
    // A target that is not a regular file is refused by its own error.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(file_open((dir / "fifo").c_str(), new_file | FILE_BACKUP), file_none);
    EXPECT_EQ(file_last_error().code, FILE_ERR_NOT_REGULAR);
    EXPECT_STREQ(file_error_lookup(FILE_ERR_NOT_REGULAR).key, "#FILE_ERRNOTREG");
    struct stat st;
    // Uses lstat to look at the entry itself, which must still be the FIFO and not a regular file
    // put in its place.
    ASSERT_EQ(lstat((dir / "fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(file_errors, EveryCodeHasItsKeyAndEveryKeyItsText) {
    // Loads the message table from the directory in KSXSYS, or from "share" below the working
    // directory when that isn't set. This test has no fixture, so it sees the real environment.
    const std::string table = [] {
        const char* sys = std::getenv("KSXSYS");
        std::ifstream f(std::string(sys ? sys : "share") + "/messages.tsv");
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }();
    // Without this check a missing file would show up as one failure for each key.
    ASSERT_FALSE(table.empty()) << "messages.tsv not found in $KSXSYS";
    for (size_t i = 0; i < file_error_table_size; ++i) {
        const file_error_entry& e = file_error_table[i];
        // The string on one side makes this a comparison of characters and not of two pointers.
        EXPECT_EQ(file_error_lookup(e.code).key, std::string(e.key));
        // A row must hold key, tab, text and line end in this order, so a text that differs from
        // the built-in one is caught as well as a missing key.
        EXPECT_NE(table.find(std::string(e.key) + "\t" + e.text + "\n"), std::string::npos) << e.key;
    }
    // The higher bits are ignored, so 0x20020 is looked up as 32.
    EXPECT_STREQ(file_error_lookup(0x20000 | 32).key, "#FILE_ERRNFD");  // low 16 bits
    EXPECT_STREQ(file_error_lookup(3).text, "file general malfunction");
    EXPECT_STREQ(file_error_lookup(3).key, "#FILE_ERRPHYSICAL");
}

}  // namespace
}  // namespace ksx::test
