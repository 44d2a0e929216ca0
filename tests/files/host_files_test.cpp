// Whole-file, directory, information and pipe operations of the core,
// through the POSIX file service on a scratch directory.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "files/file_layer.h"
#include "files/host_files.h"
#include "core/recovery.h"
#include "core/file_test_support.h"

namespace ksx::test {
namespace {

// Changing directory affects the whole process, so the original one is saved here and put back
// after each test.
struct host_files_test : file_test {
    std::string saved_cwd;
    void SetUp() override {
        file_test::SetUp();
        saved_cwd = std::filesystem::current_path().string();
    }
    void TearDown() override {
        // Put back before the base class tears down, so that the process no longer stands in a
        // directory of the test.
        std::filesystem::current_path(saved_cwd);
        file_test::TearDown();
    }
};

TEST_F(host_files_test, DeleteAndRenameReportUnderTheirMask) {
    dir.write("a", "A");
    // The last argument is the mask of errors that abort the command. With 0 a failure comes back
    // as -1 and is kept in file_last_error; with the matching bit set, as in the second delete of
    // "b" below, it throws command_abort.
    EXPECT_EQ(file_rename((dir / "a").c_str(), (dir / "b").c_str(), 0), 1);
    EXPECT_EQ(dir.read("b"), "A");
    EXPECT_EQ(file_rename((dir / "a").c_str(), (dir / "c").c_str(), 0), -1);
    EXPECT_EQ(file_last_error().code, FILE_ERR_NOT_FOUND);
    // The recorded name is the missing source, not the target of the rename.
    EXPECT_EQ(std::string(file_last_error().name), dir / "a");
    EXPECT_EQ(file_delete((dir / "b").c_str(), 0), 1);
    EXPECT_THROW(file_delete((dir / "b").c_str(), FILE_ERR_NOT_FOUND), command_abort);
    EXPECT_EQ(msg_state().last_key, "#FILE_ERRNFD");
    // Tilde names work here too.
    dir.write("t", "T");
    EXPECT_EQ(file_delete("~~~/t", 0), 1);
    EXPECT_FALSE(std::filesystem::exists(dir / "t"));
    EXPECT_EQ(host_file_delete((dir / "t").c_str()), -1);
    EXPECT_EQ(file_error_code(), FILE_ERR_NOT_FOUND);
}

TEST_F(host_files_test, DirectoriesAreCreatedChangedListedAndRemoved) {
    EXPECT_EQ(dir_create((dir / "sub").c_str(), 0), 1);
    EXPECT_EQ(dir_create((dir / "sub").c_str(), 0), -1);
    EXPECT_EQ(file_last_error().code, FILE_ERR_EXISTS);
    dir_change((dir / "sub").c_str(), FILE_ABORT_ALL);
    // dir_change has to move the process and update the table together, since relative names are
    // built from the table.
    EXPECT_EQ(file_conventions().current_dir, std::filesystem::current_path().string());
    EXPECT_EQ(std::filesystem::current_path().filename(), "sub");
    // Relative names now go to the new current directory.
    file_handle* h = file_open("here.txt", FILE_WRITE | FILE_CREATE);
    ASSERT_NE(h, file_none);
    file_close(h);
    EXPECT_TRUE(std::filesystem::exists(dir / "sub/here.txt"));
    dir.write("sub/x.c", "");
    // An empty directory name means the current one, which is now "sub".
    ASSERT_EQ(dir_find_first("", "*.c", 0), 1);
    uint8_t buf[8192];
    size_t used = 0;
    EXPECT_EQ(dir_read_entries(&used, buf, 100, sizeof buf), 1);
    // An entry is two bytes, the name and a closing zero: 2 + 3 + 1 = 6 for "x.c". The name
    // therefore starts at buf + 2.
    EXPECT_EQ(used, 6u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 2)), "x.c");
    dir_find_close();
    // A listing that finds nothing reports "not found" with the pattern.
    ASSERT_EQ(dir_find_first("", "*.none", 0), 1);
    EXPECT_EQ(dir_read_entries(&used, buf, 100, sizeof buf), -1);
    EXPECT_EQ(file_last_error().code, FILE_ERR_NOT_FOUND);
    EXPECT_EQ(std::string(file_last_error().name), (dir / "sub") + "/*.none");
    dir_find_close();
    std::filesystem::current_path(dir.path);
    // The line above moved the process behind the table's back. Without this refresh "sub" would
    // be looked up inside the old current directory, sub itself.
    file_read_current_dir();
    EXPECT_EQ(dir_remove("sub", 0), -1);  // not empty
    std::filesystem::remove_all(dir / "sub/x.c");
    std::filesystem::remove_all(dir / "sub/here.txt");
    EXPECT_EQ(dir_remove("sub", 0), 1);
    EXPECT_THROW(dir_change("sub", FILE_ERR_NOT_FOUND), command_abort);
}

TEST_F(host_files_test, ManyEntriesComeInSeveralReplies) {
    // Counting from 10000 keeps each name at six characters, so an entry takes 2 + 6 + 1 = 9 bytes
    // and the total can be checked exactly.
    for (int i = 0; i < 500; ++i) dir.write("f" + std::to_string(10000 + i), "");
    ASSERT_EQ(dir_find_first(dir.path.c_str(), "f*", 0), 1);
    std::vector<uint8_t> buf(50000);
    size_t used = 0;
    EXPECT_EQ(dir_read_entries(&used, buf.data(), 10000, buf.size()), 500);
    EXPECT_EQ(used, 500u * 9);
    dir_find_close();
    ASSERT_EQ(dir_find_first(dir.path.c_str(), "f*", 0), 1);
    // The entry limit ends the read with matches left over, and the search can still be closed at
    // that point.
    EXPECT_EQ(dir_read_entries(&used, buf.data(), 10, buf.size()), 10);
    dir_find_close();
}

TEST_F(host_files_test, InformationOfFilesAndDirectories) {
    dir.write("i.bin", std::string(300, 'i'));
    // On success the result is the kind of the entry, and the details are fetched separately
    // through file_info_last.
    EXPECT_EQ(file_get_info((dir / "i.bin").c_str(), 0), int(fs_kind_file));
    const file_info& fi = file_info_last();
    EXPECT_EQ(fi.size, 300u);
    struct stat st;
    ASSERT_EQ(stat((dir / "i.bin").c_str(), &st), 0);
    std::tm lt{};
    // The expected fields come from the local time zone, so the service must report local time
    // too.
    localtime_r(&st.st_mtim.tv_sec, &lt);
    EXPECT_EQ(fi.year, lt.tm_year + 1900);
    EXPECT_EQ(fi.minutes, lt.tm_min);
    EXPECT_NE(fi.date_text[0], 0);
    EXPECT_EQ(file_get_info(dir.path.c_str(), 0), int(fs_kind_dir));
    EXPECT_EQ(file_info_last().size, 0u);
    EXPECT_EQ(file_get_info((dir / "none").c_str(), 0), -1);
    EXPECT_TRUE(host_is_directory(dir.path.c_str()));
    EXPECT_FALSE(host_is_directory((dir / "i.bin").c_str()));
    EXPECT_TRUE(host_is_file("~~~/i.bin"));
    EXPECT_FALSE(host_is_file((dir / "none").c_str()));
}

// A host that sends no date text and a two-digit year.
void short_date_host(const driver_request& req, driver_reply& reply, uint32_t&) {
    // Zeroed first, so the status in the first two bytes reads as success.
    uint8_t d[64] = {};
    if (req.op() != fs_op_info) return reply.set_length(0);
    put_u32le(d + 2, fs_kind_file);
    put_u64le(d + 6, 5);
    const uint16_t fields[6] = {7, 8, 9, 3, 1, 24};  // s, min, h, day, month (Feb), year
    for (int i = 0; i < 6; ++i) put_u16le(d + 22 + 2 * i, fields[i]);
    // The six fields end at byte 34, and the seven bytes sent after them are zero, so the date
    // text arrives empty.
    reply.set_data(d, 22 + 12 + 6 + 1);
}

TEST_F(host_files_test, DateTextIsBuiltWhenTheHostSendsNone) {
    driver_install(drv_file, short_date_host);
    EXPECT_EQ(file_get_info("/x", 0), int(fs_kind_file));
    EXPECT_EQ(file_info_last().year, 2024);
    // Built from the numeric fields: month 1 counts from zero and gives Feb, and year 24 becomes
    // 2024. The time is padded to two digits, the day is not.
    EXPECT_STREQ(file_info_last().date_text, "Feb 3 09:08:07 2024");
}

TEST_F(host_files_test, LinksAndPipes) {
    dir.write("real.txt", "r");
    ASSERT_EQ(symlink((dir / "real.txt").c_str(), (dir / "short.lnk").c_str()), 0);
    // The resolved path is written back into the same array, so it needs room for a full path and
    // not just for the link's name.
    char name[file_path_max];
    std::strcpy(name, (dir / "short.lnk").c_str());
    EXPECT_EQ(file_resolve_link(name), 1);
    EXPECT_EQ(std::filesystem::path(name), std::filesystem::canonical(dir / "real.txt"));
    EXPECT_EQ(file_resolve_link(name), 0);  // not a link
    std::strcpy(name, (dir / "gone").c_str());
    // A missing file gives 0, just like a file that is not a link; the recorded error tells them
    // apart.
    EXPECT_EQ(file_resolve_link(name), 0);
    EXPECT_EQ(file_last_error().code, FILE_ERR_NOT_FOUND);

    const std::string fifo = dir / "pipe";
    // Opened for both reading and writing, so that one handle can serve as both ends of the pipe.
    const int p = host_pipe_open(fifo.c_str(), FILE_READ | FILE_WRITE | FILE_CREATE);
    ASSERT_GT(p, 0);
    char buf[64];
    // An empty pipe gives 0 at once instead of waiting for data.
    EXPECT_EQ(host_pipe_read(p, buf, sizeof buf), 0);
    EXPECT_EQ(pipe_write(p, "hello", 5), 5);
    // A short read leaves the rest in the pipe: "hel" is taken here, and the next read gets the
    // remaining 2 bytes.
    EXPECT_EQ(host_pipe_read(p, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "hel");
    EXPECT_EQ(host_pipe_read(p, buf, sizeof buf), 2);
    EXPECT_EQ(pipe_close(p, 0), 0);
    // Failures never abort: they are recorded under the name "pipe".
    EXPECT_EQ(pipe_close(p, FILE_ABORT_ALL), -1);
    EXPECT_STREQ(file_last_error().name, "pipe");
    // Creating without read or write access is refused as a bad mode, although the pipe already
    // exists.
    EXPECT_EQ(host_pipe_open(fifo.c_str(), FILE_CREATE), -1);
    EXPECT_EQ(file_last_error().code, FILE_ERR_MODE);
}

}  // namespace
}  // namespace ksx::test
