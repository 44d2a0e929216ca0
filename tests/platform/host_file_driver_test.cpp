// Golden packets of driver 3 against a scratch directory: each request is
// written byte by byte as the protocol defines it, and each reply compared
// byte by byte (or field by field against stat for host-dependent values).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/config.h"
#include "core/driver.h"
#include "platform/posix_files.h"
#include "support/scratch_dir.h"

namespace ksx::test {
namespace {

using bytes = std::vector<uint8_t>;

// A request in driver form: u16 length, u8 operation, operands.
struct request {
    // Begins with two zero bytes that hold the place of the length, then the operation. call()
    // fills in the length once all operands are there.
    bytes b;
    explicit request(uint8_t op) : b{0, 0, op} {}
    // Numbers go out low byte first whatever the host's byte order: u16(0x0100) appends 00 01.
    // Each of these methods returns the request, so operands are chained in packet order.
    request& u16(uint16_t v) { return raw({uint8_t(v), uint8_t(v >> 8)}); }
    request& u32(uint32_t v) { return raw({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
    request& u64(uint64_t v) { return u32(uint32_t(v)).u32(uint32_t(v >> 32)); }
    // A text operand ends with a zero byte, so an empty text still takes one byte and the operand
    // after it stays in its place.
    request& text(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
        return *this;
    }
    request& raw(std::initializer_list<uint8_t> v) {
        b.insert(b.end(), v);
        return *this;
    }
    // Appends the bytes without a terminator or a count. The caller states the count itself, which
    // lets a test send one that does not match the data.
    request& data(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
};

// The reply bytes: u16 length, then what it counts.
bytes call(request& r) {
    // The length leaves out its own two bytes: a close with a u16 mode and a u32 handle is 9 bytes
    // long and says 7. It is set anew on each call, so one request can be sent several times.
    put_u16le(r.b.data(), uint16_t(r.b.size() - 2));
    static uint8_t area[driver_area_size];
    driver_reply reply{area, driver_packet_max - 2};
    // This starts at zero for each request, yet handles opened by one call work in the next: the
    // driver keeps them itself until host_file_driver_reset().
    uint32_t state = 0;
    host_file_driver(driver_request{r.b.data()}, reply, state);
    // Copies the reply out of the static area, so that a reply kept by a test is not overwritten
    // by the next call.
    return bytes(area, area + 2 + reply.length());
}

// A reply with a status and nothing more, low byte first: status(4096) is 2, 0, 0, 0x10.
bytes status(uint16_t s) { return {2, 0, uint8_t(s), uint8_t(s >> 8)}; }

// A reply with status 0, the text and its terminator. For "ksx" that is 8 bytes with a length of
// 6: two for the status, three letters and the zero.
bytes text_reply(const std::string& s) {
    bytes b{0, 0, 0, 0};
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    put_u16le(b.data(), uint16_t(b.size() - 2));
    return b;
}

// Turns the modification time into 100 ns steps since 1601; 11644473600 is the number of seconds
// from 1601 to 1970. One second and 250 ns after the Unix epoch gives 11644473601 * 10000000 + 2.
uint64_t filetime(const struct stat& st) {
    return (uint64_t(st.st_mtim.tv_sec) + 11644473600ull) * 10000000ull + uint64_t(st.st_mtim.tv_nsec) / 100;
}

// The driver's handles, the configuration and the current directory belong to the whole process.
// They are therefore reset or restored around each test, or one test's open slots and directory
// would leak into the next.
struct host_file_driver_test : ::testing::Test {
    scratch_dir scratch;
    std::string dir;
    std::string saved_cwd;
    void SetUp() override {
        host_file_driver_reset();
        config_reset();
        ASSERT_FALSE(scratch.path.empty());
        dir = scratch.path;
        saved_cwd = std::filesystem::current_path().string();
    }
    void TearDown() override {
        host_file_driver_reset();
        config_reset();
        std::filesystem::current_path(saved_cwd);
    }
    std::string at(const std::string& name) const { return scratch / name; }
    void put(const std::string& name, const std::string& content) const { scratch.write(name, content); }
    std::string get(const std::string& name) const { return scratch.read(name); }
    // Opens with operation 24 and returns the handle, which follows the length and the status at
    // byte 4. A refusal is only 4 bytes long; it is reported without ending the test, and 0 is
    // returned instead of reading past the reply.
    uint32_t open64(const std::string& name, uint16_t mode) {
        request r(24);
        r.u16(mode).text(at(name));
        const bytes rep = call(r);
        EXPECT_GE(rep.size(), 8u);
        EXPECT_EQ(get_u16le(rep.data() + 2), 0) << name;
        return rep.size() >= 8 ? get_u32le(rep.data() + 4) : 0;
    }
};

TEST_F(host_file_driver_test, StartCloseOptionsAndDescription) {
    request start(0);
    // A successful start, option or description request has no status word: the reply here is a
    // bare length of zero.
    EXPECT_EQ(call(start), (bytes{0, 0}));
    bytes record(2 + 81, 0);
    put_u16le(record.data(), 81);
    record[2] = 3;
    record[3] = 22;
    record[4] = 41;
    std::memcpy(record.data() + 2 + 3, "POSIX FILE SYSTEM", 17);
    // These bytes start at offset 64 of the record. The first follows the EOL option: 4 at the
    // start and after EOL=LF, 3 after EOL=CR.
    const uint8_t tail[] = {4, '/', 0x80, 80, 0, 0x50, 0};
    std::memcpy(record.data() + 2 + 64, tail, sizeof tail);
    request describe(3);
    EXPECT_EQ(call(describe), record);
    request eol_cr(2);
    eol_cr.data("EOL=CR");
    EXPECT_EQ(call(eol_cr), (bytes{0, 0}));
    EXPECT_EQ(call(describe)[2 + 64], 3);
    request eol_lf(2);
    eol_lf.data("EOL=LF");
    EXPECT_EQ(call(eol_lf), (bytes{0, 0}));
    EXPECT_EQ(call(describe)[2 + 64], 4);
    request bad(2);
    bad.data("BOGUS");
    // A refused option answers with a fixed 32 counted bytes: two zero bytes, the message, and
    // zeros up to the end.
    bytes syntax(2 + 32, 0);
    syntax[0] = 32;
    std::memcpy(syntax.data() + 4, "syntax error", 12);
    EXPECT_EQ(call(bad), syntax);
    // The diagnostic log records each mapped host error in the current
    // directory.
    std::filesystem::current_path(dir);
    request diag(2);
    diag.data("DIAGNOSE");
    EXPECT_EQ(call(diag), (bytes{0, 0}));
    request open_missing(24);
    open_missing.u16(0x0100).text(at("missing"));
    EXPECT_EQ(call(open_missing), status(32));
    request close(1);
    close.u16(0);
    EXPECT_EQ(call(close), (bytes{0, 0}));
    // The log has the host's own number, ENOENT being 2 on Linux, while the reply to the same open
    // carried the driver's status 32.
    EXPECT_EQ(get("diag.ksx"), "00000002\n");
    request unknown(84);
    EXPECT_EQ(call(unknown), status(0xFFFF));
    request unknown7(7);
    EXPECT_EQ(call(unknown7), status(0xFFFF));
}

TEST_F(host_file_driver_test, OpenWriteReadClose64) {
    // Read, write, create and truncate: 0x0100, 0x0200, 0x0400 and 0x1000.
    const uint32_t h = open64("f.bin", 0x0100 | 0x0200 | 0x0400 | 0x1000);
    request w(27);
    // An offset of all ones means the current position, so a series of such writes runs on without
    // the caller counting bytes.
    w.u32(h).u64(~uint64_t(0)).u16(5).data("hello");
    EXPECT_EQ(call(w), status(0));
    request r(26);
    r.u32(h).u64(0).u16(100);
    // Asking for 100 bytes returns the five there are. The reply has no count of its own: the
    // length 7 less the two status bytes gives it.
    EXPECT_EQ(call(r), (bytes{7, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'}));
    request r_eof(26);
    // The read before left the position at the end of the file, so this one finds nothing and gets
    // status 1, not an empty success.
    r_eof.u32(h).u64(~uint64_t(0)).u16(100);
    EXPECT_EQ(call(r_eof), status(1));
    request w_at(27);
    w_at.u32(h).u64(1).u16(2).data("EL");
    EXPECT_EQ(call(w_at), status(0));
    // A write packet shorter than its count writes nothing.
    request w_short(27);
    w_short.u32(h).u64(0).u16(10).data("xx");
    EXPECT_EQ(call(w_short), status(8));
    // Taken after the last write and before the close, so that the time the close reports can be
    // compared with it.
    struct stat st;
    ASSERT_EQ(stat(at("f.bin").c_str(), &st), 0);
    request c(25);
    // Without 0x0010 in its mode, a close reports the file's final length and time. The 22 counted
    // bytes are the status, four bytes of ones, the length and the time, eight bytes each for the
    // last two.
    c.u16(0x0300).u32(h);
    const bytes rep = call(c);
    ASSERT_EQ(rep.size(), 24u);
    EXPECT_EQ(get_u16le(rep.data()), 22);
    EXPECT_EQ(get_u16le(rep.data() + 2), 0);
    EXPECT_EQ(get_u32le(rep.data() + 4), 0xFFFFFFFFu);
    EXPECT_EQ(get_u64le(rep.data() + 8), 5u);
    EXPECT_EQ(get_u64le(rep.data() + 16), filetime(st));
    EXPECT_EQ(get("f.bin"), "hELlo");
    // The handle is gone: reads and closes of it are refused.
    EXPECT_EQ(call(r), status(8));
    EXPECT_EQ(call(c), status(8));

    // Opening an existing file reports its length and time.
    const uint32_t h2 = open64("f.bin", 0x0100);
    (void)h2;
    request o(24);
    o.u16(0x0100).text(at("f.bin"));
    const bytes ro = call(o);
    ASSERT_EQ(ro.size(), 24u);
    EXPECT_EQ(get_u64le(ro.data() + 8), 5u);
    EXPECT_EQ(get_u64le(ro.data() + 16), filetime(st));
    request o_noinfo(24);
    // With 0x0010 the open leaves out length and time: the 6 counted bytes are the status and the
    // handle.
    o_noinfo.u16(0x0110).text(at("f.bin"));
    EXPECT_EQ(get_u16le(call(o_noinfo).data()), 6);
    request c_noinfo(25);
    c_noinfo.u16(0x0010).u32(get_u32le(ro.data() + 4));
    EXPECT_EQ(call(c_noinfo), status(0));
}

TEST_F(host_file_driver_test, OpenRefusals) {
    put("there", "x");
    std::filesystem::create_directory(at("adir"));
    // Each row pairs a mode and a name with the status it must get. The reply must be the status
    // alone, with no handle behind it.
    const struct {
        uint16_t mode;
        const char* name;
        uint16_t status;
    } cases[] = {
        {0x0100, "missing", 32},         // not found
        {0x0000, "there", 4096},         // neither read nor write
        {0x1100, "there", 4096},         // truncate needs write
        {0x2700, "there", 64},           // create exclusive of an existing file
        {0x0100, "adir", 128},           // a directory is no file
        {0x0100, "missing/x", 32},       // path not found
        {0x0700, "nodir/x", 32},
    };
    for (const auto& c : cases) {
        request r(24);
        r.u16(c.mode).text(at(c.name));
        EXPECT_EQ(call(r), status(c.status)) << c.name << " mode " << c.mode;
    }
    // Neither the refused truncation nor the refused exclusive create may have touched the file.
    EXPECT_EQ(get("there"), "x");
}

// Files written beside their targets (mode 0x0040): what each kind of
// target becomes through an open, a write and a commit (op 28) or a plain
// close, and what is left in the folder.
TEST_F(host_file_driver_test, ReplacingWritesBesideTheTargetAndCommitsOnlyWhole) {
    // 0x0040 asks for the new content to be written beside the target; the other bits are write,
    // create and truncate.
    constexpr uint16_t replace = 0x0040 | 0x0200 | 0x0400 | 0x1000;
    // Counts the files in the folder whose names begin with ".~", the ones being written beside a
    // target. One is expected while such a handle is open and none after a commit, a close or a
    // reset.
    auto leftovers = [&] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            n += e.path().filename().string().rfind(".~", 0) == 0;
        return n;
    };
    auto write_all = [&](uint32_t h, const std::string& text) {
        request w(27);
        w.u32(h).u64(~uint64_t(0)).u16(uint16_t(text.size())).data(text);
        EXPECT_EQ(call(w), status(0));
    };
    // An empty backup name is sent as an empty text and asks for no backup; it must not go through
    // at(), which would name the folder instead.
    auto commit = [&](uint32_t h, const std::string& backup) {
        request c(28);
        c.u32(h).text(backup.empty() ? std::string() : at(backup));
        return call(c);
    };
    auto open_status = [&](uint16_t mode, const std::string& name) {
        request r(24);
        r.u16(mode).text(at(name));
        return get_u16le(call(r).data() + 2);
    };

    // A regular file keeps its content until the commit, which makes the
    // backup and puts the new file in its place with the old permissions.
    put("t.cmm", "old");
    put("t.bak", "older");
    // The mode is set explicitly so that the check after the commit does not depend on the umask
    // in force when the file was made.
    chmod(at("t.cmm").c_str(), 0640);
    uint32_t h = open64("t.cmm", replace);
    write_all(h, "new");
    EXPECT_EQ(get("t.cmm"), "old");
    EXPECT_EQ(leftovers(), 1);
    EXPECT_EQ(commit(h, "t.bak"), status(0));
    EXPECT_EQ(get("t.cmm"), "new");
    EXPECT_EQ(get("t.bak"), "old");
    struct stat st;
    ASSERT_EQ(stat(at("t.cmm").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(leftovers(), 0);

    // A plain close is no commit: the new file goes, target and backup stay.
    h = open64("t.cmm", replace);
    write_all(h, "cut");
    request close(25);
    close.u16(0x0010).u32(h);
    EXPECT_EQ(call(close), status(0));
    EXPECT_EQ(get("t.cmm"), "new");
    EXPECT_EQ(get("t.bak"), "old");
    EXPECT_EQ(leftovers(), 0);

    // Files not committed when the driver ends go too.
    h = open64("fresh.txt", replace);
    write_all(h, "x");
    // The reset stands for the end of the driver while a handle is still open. The target did not
    // exist before, so nothing at all may remain under its name.
    host_file_driver_reset();
    EXPECT_FALSE(std::filesystem::exists(at("fresh.txt")));
    EXPECT_EQ(leftovers(), 0);

    // Through a link: the file it names is replaced, the link stays a link.
    put("real.txt", "r");
    // Renaming the new file onto the link's own path would turn the link into a regular file and
    // leave real.txt unchanged; the two checks after the commit catch both.
    ASSERT_EQ(symlink(at("real.txt").c_str(), at("via.lnk").c_str()), 0);
    h = open64("via.lnk", replace);
    write_all(h, "R");
    EXPECT_EQ(commit(h, ""), status(0));
    EXPECT_TRUE(std::filesystem::is_symlink(at("via.lnk")));
    EXPECT_EQ(get("real.txt"), "R");

    // Targets that are not regular files are refused and left as they are;
    // a private file (0x0008) is never written through a link.
    ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
    std::filesystem::create_directory(at("adir"));
    ASSERT_EQ(symlink(at("none").c_str(), at("dangling.lnk").c_str()), 0);
    const struct {
        uint16_t mode;
        const char* name;
        uint16_t status;
    } refused[] = {
        {replace, "pipe", 0x2000},
        {replace, "adir", 128},
        {replace, "dangling.lnk", 0x2000},
        {replace | 0x0008, "via.lnk", 0x2000},
        {0x0040 | 0x0200 | 0x1000, "missing", 32},  // no create: must exist
        {0x0040 | 0x0100, "t.cmm", 4096},           // replacing needs write
    };
    for (const auto& c : refused) EXPECT_EQ(open_status(c.mode, c.name), c.status) << c.name;
    // lstat looks at the name itself without opening it, and shows that the pipe was not replaced
    // by a regular file.
    ASSERT_EQ(lstat(at("pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_FALSE(std::filesystem::exists(at("pipe.bak")));
    EXPECT_EQ(leftovers(), 0);

    // A private file is created with mode 0600 whatever the umask.
    h = open64("private.cmm", replace | 0x0008);
    write_all(h, "p");
    EXPECT_EQ(commit(h, ""), status(0));
    ASSERT_EQ(stat(at("private.cmm").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A character device is written into as it is; its commit is its close.
    request dev(24);
    dev.u16(replace).text("/dev/null");
    const bytes rd = call(dev);
    ASSERT_EQ(get_u16le(rd.data() + 2), 0);
    h = get_u32le(rd.data() + 4);
    write_all(h, "gone");
    request c(28);
    c.u32(h).text("");
    EXPECT_EQ(call(c), status(0));
    struct stat null_st;
    ASSERT_EQ(stat("/dev/null", &null_st), 0);
    // A commit that renamed a new file over the device would leave a regular file here.
    EXPECT_TRUE(S_ISCHR(null_st.st_mode));
}

// The older operations 16 to 19 work on the same files with 32-bit offsets, lengths and times.
// Their open reply counts 14 bytes: status, handle, length and time.
TEST_F(host_file_driver_test, ThirtyTwoBitForms) {
    put("g.bin", "abcdef");
    struct stat st;
    ASSERT_EQ(stat(at("g.bin").c_str(), &st), 0);
    const uint64_t ft = filetime(st);
    request o(16);
    o.u16(0x0300).text(at("g.bin"));
    const bytes ro = call(o);
    ASSERT_EQ(ro.size(), 16u);
    EXPECT_EQ(get_u16le(ro.data()), 14);
    const uint32_t h = get_u32le(ro.data() + 4);
    EXPECT_EQ(get_u32le(ro.data() + 8), 6u);
    // The 64-bit time is folded into 32 bits by adding its halves, with the carry dropped:
    // 0x00000001FFFFFFFF becomes 0xFFFFFFFF + 1 = 0. It can show that a file changed but cannot be
    // turned back into a date.
    EXPECT_EQ(get_u32le(ro.data() + 12), uint32_t(ft) + uint32_t(ft >> 32));
    request r(18);
    r.u32(h).u32(2).u16(3);
    EXPECT_EQ(call(r), (bytes{5, 0, 0, 0, 'c', 'd', 'e'}));
    request r_cur(18);
    // All ones in 32 bits again means the current position. The read at 2 took "cde" and stopped
    // at 5, so of the three bytes asked for only "f" is left.
    r_cur.u32(h).u32(0xFFFFFFFF).u16(3);
    EXPECT_EQ(call(r_cur), (bytes{3, 0, 0, 0, 'f'}));
    request w(19);
    w.u32(h).u32(0).u16(1).data("A");
    EXPECT_EQ(call(w), status(0));
    request c(17);
    c.u16(0x0010).u32(h);
    EXPECT_EQ(call(c), status(0));
    EXPECT_EQ(get("g.bin"), "Abcdef");
}

TEST_F(host_file_driver_test, DeleteAndRename) {
    put("a", "A");
    put("b", "B");
    request ren(21);
    // Two texts back to back, the old name first.
    ren.text(at("a")).text(at("c"));
    EXPECT_EQ(call(ren), status(0));
    EXPECT_EQ(get("c"), "A");
    request ren_missing(21);
    ren_missing.text(at("a")).text(at("d"));
    EXPECT_EQ(call(ren_missing), status(32));
    // Renaming onto an existing file is refused and loses nothing.
    request ren_onto(21);
    ren_onto.text(at("c")).text(at("b"));
    // POSIX rename() replaces an existing target without a word, so the driver has to refuse this
    // case itself. The status is the one an exclusive create of an existing file gets.
    EXPECT_EQ(call(ren_onto), status(64));
    EXPECT_EQ(get("b"), "B");
    EXPECT_EQ(get("c"), "A");
    request del(20);
    del.text(at("c"));
    EXPECT_EQ(call(del), status(0));
    EXPECT_FALSE(std::filesystem::exists(at("c")));
    EXPECT_EQ(call(del), status(32));
}

TEST_F(host_file_driver_test, DirectoriesAndTexts) {
    // The directories are set with a trailing slash and must come back without it. The empty help
    // directory is no error: it answers status 0 and an empty text.
    config().system_dir = "/opt/ksx/";
    config().temp_dir = "/tmp/ksx-1/";
    config().help_dir = "";
    config().instance_id = "ksx";
    config().config_name = "my.ksx,start.cmm";
    const std::pair<uint8_t, bytes> texts[] = {
        {49, text_reply("/opt/ksx")}, {50, text_reply("/tmp/ksx-1")}, {60, text_reply("")},
        {57, text_reply("ksx")},      {59, text_reply("my.ksx,start.cmm")},
    };
    for (const auto& [op, expected] : texts) {
        request r(op);
        EXPECT_EQ(call(r), expected) << int(op);
    }
    const char* home = std::getenv("HOME");
    // Copied, because the pointer from getenv may no longer be valid after setenv or unsetenv.
    const std::string saved_home = home ? home : "";
    setenv("HOME", "/home/someone/", 1);
    request h(58);
    EXPECT_EQ(call(h), text_reply("/home/someone"));
    unsetenv("HOME");
    EXPECT_EQ(call(h), status(8));
    if (home) setenv("HOME", saved_home.c_str(), 1);

    request cd(54);
    cd.text(dir);
    EXPECT_EQ(call(cd), status(0));
    request pwd(48);
    EXPECT_EQ(call(pwd), text_reply(std::filesystem::current_path().string()));
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(dir));
    request md(55);
    md.text(at("new"));
    EXPECT_EQ(call(md), status(0));
    EXPECT_TRUE(std::filesystem::is_directory(at("new")));
    EXPECT_EQ(call(md), status(64));
    put("new/f", "x");
    request rd(56);
    rd.text(at("new"));
    EXPECT_EQ(call(rd), status(8));  // not empty
    std::filesystem::remove(at("new/f"));
    EXPECT_EQ(call(rd), status(0));
    EXPECT_EQ(call(rd), status(32));
    request cd_missing(54);
    cd_missing.text(at("nowhere"));
    EXPECT_EQ(call(cd_missing), status(32));
    request cd_root(54);
    // An empty path means the root directory. TearDown brings the process back to where it
    // started.
    cd_root.text("");
    EXPECT_EQ(call(cd_root), status(0));
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path("/"));
}

// The entries of a reply to request 53: {flags, name}.
std::vector<std::pair<int, std::string>> entries_of(const bytes& rep) {
    // Walks the entries from byte 6, after length, status and count. Each has a length byte, a
    // flag byte and a zero-terminated name, and its length includes all three: "a.txt" takes 5 + 3
    // = 8. The walk must end exactly at the end of the reply, so a wrong count or stray bytes show
    // up. Flags are 1 for a directory, 2 for a name with a leading dot and 0 for other files.
    std::vector<std::pair<int, std::string>> out;
    const size_t len = get_u16le(rep.data());
    const int count = get_u16le(rep.data() + 4);
    size_t pos = 6;
    for (int i = 0; i < count && pos < 2 + len; ++i) {
        const size_t elen = rep[pos];
        const std::string name(reinterpret_cast<const char*>(rep.data() + pos + 2));
        EXPECT_EQ(elen, name.size() + 3);
        out.emplace_back(rep[pos + 1], name);
        pos += elen;
    }
    EXPECT_EQ(pos, 2 + len);
    return out;
}

TEST_F(host_file_driver_test, DirectoryListings) {
    put("b.txt", "");
    put("a.txt", "");
    put("c.dat", "");
    put(".hid", "");
    std::filesystem::create_directory(at("sub"));
    // Carries no pattern or handle: it continues the listing that the latest operation 51 began,
    // so the same request serves throughout the test.
    request next(53);
    next.u16(10);
    request end(52);

    request txt(51);
    txt.text(dir).text("*.txt");
    EXPECT_EQ(call(txt), status(0));
    const bytes rep = call(next);
    // The names come sorted, although b.txt was made first. The length is 2 for the status, 2 for
    // the count and 8 for each entry.
    EXPECT_EQ(rep, (bytes{2 + 2 + 8 + 8, 0, 0, 0, 2, 0, 8, 0, 'a', '.', 't', 'x', 't', 0, 8, 0, 'b', '.', 't', 'x', 't', 0}));
    // The end of a listing is a count of zero with status 0, not an error.
    EXPECT_EQ(call(next), (bytes{4, 0, 0, 0, 0, 0}));
    EXPECT_EQ(call(end), status(0));

    // All three patterns list everything: "*.*" also matches "sub", which has no dot, and hidden
    // names are included. No operation 52 is sent between the rounds, so each 51 must start from
    // the beginning by itself.
    for (const char* all : {"", "*.*", "*"}) {
        request first(51);
        first.text(dir + "/").text(all);
        EXPECT_EQ(call(first), status(0));
        const auto e = entries_of(call(next));
        const std::vector<std::pair<int, std::string>> expected = {
            {1, "."}, {1, ".."}, {2, ".hid"}, {0, "a.txt"}, {0, "b.txt"}, {0, "c.dat"}, {1, "sub"}};
        EXPECT_EQ(e, expected) << "pattern '" << all << "'";
    }
    // The pattern may carry its own directory; the count is respected.
    request in_sub(51);
    put("sub/x", "");
    put("sub/y", "");
    in_sub.text(dir).text("sub/[a-z]");
    EXPECT_EQ(call(in_sub), status(0));
    request one(53);
    one.u16(1);
    EXPECT_EQ(entries_of(call(one)), (std::vector<std::pair<int, std::string>>{{0, "x"}}));
    EXPECT_EQ(entries_of(call(one)), (std::vector<std::pair<int, std::string>>{{0, "y"}}));
    // A directory that does not exist lists nothing, without an error.
    request missing(51);
    missing.text(at("nowhere")).text("*");
    EXPECT_EQ(call(missing), status(0));
    EXPECT_EQ(call(next), (bytes{4, 0, 0, 0, 0, 0}));
}

TEST_F(host_file_driver_test, LongListingsComeInRepliesOfAtMost3838Bytes) {
    std::filesystem::create_directory(at("many"));
    // Each name has 36 + 4 = 40 characters and so takes 43 bytes in a reply. The 300 of them need
    // 12,900 bytes, far more than one reply holds.
    for (int i = 0; i < 300; ++i) put("many/" + std::string(36, 'n') + std::to_string(1000 + i), "");
    request first(51);
    first.text(at("many")).text("");
    EXPECT_EQ(call(first), status(0));
    request next(53);
    // More than there are entries, so the size of the reply and not this count decides where it is
    // cut.
    next.u16(1000);
    size_t total = 0;
    int replies = 0;
    for (;;) {
        const bytes rep = call(next);
        const size_t n = get_u16le(rep.data() + 4);
        if (n == 0) break;
        ++replies;
        // The bound allows for one entry of 43 bytes on top of 3838.
        EXPECT_LE(rep.size() - 2, 3838u + 43u);
        total += entries_of(rep).size();
    }
    EXPECT_EQ(total, 302u);  // with "." and ".."
    EXPECT_GT(replies, 1);
}

TEST_F(host_file_driver_test, FileInformationMatchesStat) {
    // 70000 does not fit in 16 bits, so a length cut short on the way would be seen.
    put("info.txt", std::string(70000, 'i'));
    struct stat st;
    ASSERT_EQ(stat(at("info.txt").c_str(), &st), 0);
    std::tm lt{};
    localtime_r(&st.st_mtim.tv_sec, &lt);
    char text[96];
    // Date and time in the form of the current locale. The text's length varies, so the reply
    // sizes below are worked out from it.
    const size_t tn = std::strftime(text, sizeof text, "%x %X", &lt);
    // The month counts from 0 while the year is written in full; the eighth field is zero and the
    // last holds milliseconds.
    const uint16_t fields[9] = {uint16_t(lt.tm_sec),  uint16_t(lt.tm_min),         uint16_t(lt.tm_hour),
                                uint16_t(lt.tm_mday), uint16_t(lt.tm_mon),         uint16_t(lt.tm_year + 1900),
                                uint16_t(lt.tm_wday), 0, uint16_t(st.st_mtim.tv_nsec / 1000000)};
    request r66(66);
    r66.text(at("info.txt"));
    const bytes rep = call(r66);
    // The text starts at byte 42, after nine 16-bit fields from byte 24, and ends with a zero: 42
    // + tn + 1 bytes in all.
    ASSERT_EQ(rep.size(), 2 + 41 + tn);
    EXPECT_EQ(get_u16le(rep.data() + 2), 0);
    EXPECT_EQ(get_u32le(rep.data() + 4), 2u);
    EXPECT_EQ(get_u64le(rep.data() + 8), 70000u);
    EXPECT_EQ(get_u64le(rep.data() + 16), filetime(st));
    for (int i = 0; i < 9; ++i) EXPECT_EQ(get_u16le(rep.data() + 24 + 2 * i), fields[i]) << "field " << i;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rep.data() + 42)), std::string(text, tn));

    request r64(64);
    r64.text(at("info.txt"));
    const bytes rep32 = call(r64);
    // Eight bytes less than the 64-bit form, as length and time shrink from eight bytes to four
    // each.
    ASSERT_EQ(rep32.size(), 2 + 33 + tn);
    EXPECT_EQ(get_u32le(rep32.data() + 8), 70000u);
    const uint64_t ft = filetime(st);
    EXPECT_EQ(get_u32le(rep32.data() + 12), uint32_t(ft) + uint32_t(ft >> 32));

    chmod(at("info.txt").c_str(), 0444);
    EXPECT_EQ(get_u32le(call(r66).data() + 4), 6u);  // read-only
    request rdir(66);
    rdir.text(dir);
    // For a directory the reply stops after the flag 1 and a zero length: no time, no fields and
    // no text.
    EXPECT_EQ(call(rdir), (bytes{14, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    request rmissing(66);
    rmissing.text(at("missing"));
    EXPECT_EQ(call(rmissing), status(32));
}

TEST_F(host_file_driver_test, LinksAreResolved) {
    put("target.txt", "t");
    ASSERT_EQ(symlink(at("target.txt").c_str(), at("link.lnk").c_str()), 0);
    request link(65);
    link.text(at("link.lnk"));
    // The scratch directory may itself lie behind a link, so the expected text is the fully
    // resolved path and not at("target.txt"). realpath allocates the result, which has to be
    // freed.
    char* real = realpath(at("target.txt").c_str(), nullptr);
    EXPECT_EQ(call(link), text_reply(real));
    free(real);
    request plain(65);
    plain.text(at("target.txt"));
    // An existing file that is no link gets status 0 without a text, which tells it apart from a
    // missing one with 32.
    EXPECT_EQ(call(plain), status(0));
    request missing(65);
    missing.text(at("none"));
    EXPECT_EQ(call(missing), status(32));
}

TEST_F(host_file_driver_test, NamedPipes) {
    const std::string fifo = at("p");
    request open(80);
    open.u16(0x0700).text(fifo);
    const bytes ro = call(open);
    // The handle is the slot number, counted from 1. The requests below have 1 written into them,
    // so the test cannot go on with another value.
    ASSERT_EQ(ro, (bytes{6, 0, 0, 0, 1, 0, 0, 0}));
    request empty_read(82);
    empty_read.u32(1).u32(0xFFFFFFFF).u16(100);
    EXPECT_EQ(call(empty_read), status(0));  // nothing waiting: no data, no wait
    request w(83);
    w.u32(1).u32(0xFFFFFFFF).u16(4).data("data");
    EXPECT_EQ(call(w), status(0));
    EXPECT_EQ(call(empty_read), (bytes{6, 0, 0, 0, 'd', 'a', 't', 'a'}));
    request bad_mode(80);
    bad_mode.u16(0x0400).text(fifo);
    EXPECT_EQ(call(bad_mode), status(4096));
    // Outbound to a pipe nobody reads, without creating it: not found.
    request no_reader(80);
    no_reader.u16(0x0200).text(fifo);
    // (Our own pipe 1 holds it open for reading, so this one succeeds.)
    EXPECT_EQ(call(no_reader), (bytes{6, 0, 0, 0, 2, 0, 0, 0}));
    // Nine slots, the tenth is refused.
    for (int i = 3; i <= 9; ++i) {
        request more(80);
        more.u16(0x0100).text(fifo);
        EXPECT_EQ(call(more), (bytes{6, 0, 0, 0, uint8_t(i), 0, 0, 0}));
    }
    request tenth(80);
    tenth.u16(0x0100).text(fifo);
    EXPECT_EQ(call(tenth), status(512));
    // Frees all nine slots, which also closes every end of the pipe the driver holds. Without
    // that, the checks on a missing reader below would find one.
    for (uint32_t i = 1; i <= 9; ++i) {
        request c(81);
        c.u16(0).u32(i);
        EXPECT_EQ(call(c), status(0));
    }
    request c(81);
    c.u16(0).u32(1);
    EXPECT_EQ(call(c), status(8));
    EXPECT_EQ(call(empty_read), status(8));
    // Writing for a reader that went away is an error, not the end of the
    // process.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    request out(80);
    out.u16(0x0200).text(fifo);
    // The freed slot 1 is given out again, so the earlier write request w, made for handle 1,
    // reaches this new pipe.
    ASSERT_EQ(call(out), (bytes{6, 0, 0, 0, 1, 0, 0, 0}));
    ::close(reader);
    // By default such a write raises SIGPIPE, which would end the test program here.
    EXPECT_EQ(call(w), status(8));
    request alone(80);
    alone.u16(0x0200).text(fifo);
    // Slot 1 is still open, but only for writing, so it does not count as a reader.
    EXPECT_EQ(call(alone), status(32));  // no reader at all now
}

// Works out the expected adapter from sysfs on the running machine, so the test holds on hosts
// with different adapters or none.
TEST(host_mac_address, IsTheFirstEthernetAdapterOfTheSystem) {
    std::vector<std::pair<std::string, std::string>> ether;  // name, address
    for (const auto& e : std::filesystem::directory_iterator("/sys/class/net")) {
        std::ifstream type(e.path() / "type"), index(e.path() / "ifindex"), addr(e.path() / "address");
        int t = 0, i = 0;
        std::string a;
        // Skips whatever does not have all three files with readable values, such as an entry that
        // is no adapter directory.
        if (!(type >> t) || !(index >> i) || !(addr >> a)) continue;
        // Type 1 is Ethernet in the Linux numbering; the loopback device has another type.
        if (t == 1 && a != "00:00:00:00:00:00") ether.emplace_back(e.path().filename().string(), a);
    }
    // First means first by name, compared as text: eth10 comes before eth2. The interface index
    // plays no part in the order.
    std::sort(ether.begin(), ether.end());
    // Filled with 0xEE so that the zeros checked in the first two bytes must have been written by
    // the call.
    uint8_t out[8] = {0xEE, 0xEE};
    const int found = host_mac_address(out);
    if (ether.empty()) {
        EXPECT_EQ(found, 0);
        return;
    }
    ASSERT_EQ(found, 1);
    char text[32];
    // The address sits in bytes 2 to 7, printed in lower-case hex with colons as sysfs shows it.
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", out[2], out[3], out[4], out[5], out[6], out[7]);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(text, ether.front().second);
}

}  // namespace
}  // namespace ksx::test
