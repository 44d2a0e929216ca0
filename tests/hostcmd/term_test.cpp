// TERM: screen emulation, the file-service frames, the channels over a
// target memory stand-in and the commands of the group.
#include <array>
#include <cstring>
#include <map>

#include "cli/command_line.h"
#include "core/message.h"
#include "core/timing.h"
#include "expr/function_table.h"
#include "files/file_layer.h"
#include "files/host_files.h"
#include "hostcmd/term/term.h"
#include "hostcmd/term/term_commands.h"
#include "hostcmd/term/term_window.h"
#include "screen/window.h"
#include "script/script_fixture.h"
#include "support/message_texts.h"
#include "support/scratch_dir.h"

namespace ksx::test {
namespace {

// Target memory and registers the terminals reach through their services.
struct target_standin {
    // The service callbacks are plain functions that ignore their context pointer, so the state is
    // static and shared by all tests. install() has to reset it before a test uses it.
    static inline std::array<uint8_t, 0x10000> memory{};
    static inline uint32_t hw_flags = 0;
    static inline std::map<int, uint32_t> registers;
    static inline bool stopped = true;
    static inline int restarts = 0;
    // Makes the four memory accessors return -1; the register and flag callbacks do not look at
    // it.
    static inline bool fail = false;
    static inline std::vector<std::pair<uint32_t, int>> sim_sent;

    // The accessors return 1 on success and -1 on failure. Just the low 16 bits of the offset
    // count, so 0x10000 reaches the same byte as 0.
    static int read_u8(void*, const address_value& a, uint32_t* out) {
        if (fail) return -1;
        *out = memory[a.offset & 0xFFFF];
        return 1;
    }
    static int write_u8(void*, const address_value& a, uint32_t v) {
        if (fail) return -1;
        memory[a.offset & 0xFFFF] = uint8_t(v);
        return 1;
    }
    static int read_block(void*, const address_value& a, uint8_t* out, uint32_t n) {
        if (fail) return -1;
        // The mask is applied per byte, so a block that runs past 0xFFFF continues at 0 instead of
        // leaving the array.
        for (uint32_t i = 0; i < n; ++i) out[i] = memory[(a.offset + i) & 0xFFFF];
        return 1;
    }
    static int write_block(void*, const address_value& a, const uint8_t* data, uint32_t n) {
        if (fail) return -1;
        for (uint32_t i = 0; i < n; ++i) memory[(a.offset + i) & 0xFFFF] = data[i];
        return 1;
    }
    static uint32_t flags(void*) { return hw_flags; }
    static bool is_stopped(void*) { return stopped; }
    // The count check keeps a read from inserting an entry into the map; a register not set yet
    // reads as 0.
    static uint32_t reg(void*, int w) { return registers.count(w) ? registers[w] : 0; }
    static void set_reg(void*, int w, uint32_t v) { registers[w] = v; }
    static void restart(void*) { ++restarts; }
    static void sim_send(void*, uint32_t port, int ch) { sim_sent.push_back({port, ch}); }

    static void install() {
        memory.fill(0);
        hw_flags = 0;
        registers.clear();
        stopped = true;
        restarts = 0;
        fail = false;
        sim_sent.clear();
        // Starts from the default services and replaces some of them. The others keep their
        // defaults, among them the little-endian byte order that the heap reply test depends on.
        term_services v = term_default_services;
        v.read_u8 = read_u8;
        v.write_u8 = write_u8;
        v.read_block = read_block;
        v.write_block = write_block;
        v.hardware_flags = flags;
        v.target_stopped = is_stopped;
        v.register_word = reg;
        v.set_register_word = set_reg;
        v.restart = restart;
        v.sim_send = sim_send;
        term().services = v;
    }
};

// Takes ints so that hex values and character literals can be mixed in one list; each is cut to 8
// bits.
std::vector<uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> v;
    for (int b : list) v.push_back(uint8_t(b));
    return v;
}

// --- screen emulation ----------------------------------------------------------------------

struct term_screen_test : ::testing::Test {
    term_record t;
    void SetUp() override {
        // A screen of 10 by 4 is small enough for a few characters to reach the wrap and scroll
        // limits. The size has to be in place before setup() builds the screen from it.
        t.columns = 10;
        t.lines = 4;
    }
    // Also puts the cursor back at the start, so one test can go through several modes in turn.
    void setup(int mode) {
        t.mode = mode;
        term_screen_setup(t);
    }
    void write(const std::string& s) { term_display_write(t, reinterpret_cast<const uint8_t*>(s.data()), int(s.size())); }
    // The reply is raw bytes with a separate length, so the string is built from that length and
    // not from a terminator.
    std::string reply() const { return std::string(reinterpret_cast<const char*>(t.reply), size_t(t.reply_length)); }
};

TEST_F(term_screen_test, LineFeedKeepsTheColumnInAsciiAndReturnsInString) {
    struct row {
        int mode;
        int column;
    };
    // After "ab" the column is 2. ASCII keeps it across the line feed, so c lands in column 2 and
    // the cursor ends at 3; STRING returns first, so c lands in column 0 and the cursor ends at 1.
    for (const row& r : {row{tdm_ascii, 2}, row{tdm_string, 0}}) {
        setup(r.mode);
        write("ab\nc");
        EXPECT_EQ(t.cy, 1) << r.mode;
        // A cell holds the character in its low byte and attribute bits above it, so the mask is
        // needed before comparing.
        EXPECT_EQ(term_cell(t, r.column, 1) & 0xFF, uint32_t('c')) << r.mode;
        EXPECT_EQ(t.cx, r.column + 1) << r.mode;
    }
    // CR goes to column 0 in ASCII and is ignored in STRING.
    setup(tdm_ascii);
    write("abc\rX");
    EXPECT_EQ(term_screen_line(t, 0), "Xbc");
    setup(tdm_string);
    write("abc\rX");
    EXPECT_EQ(term_screen_line(t, 0), "abcX");
}

TEST_F(term_screen_test, RawWritesControlBytesAndHexShowsDigits) {
    setup(tdm_raw);
    EXPECT_EQ(t.attribute, 0x7000u);
    write("a\tb\n");
    // In RAW the tab fills a cell like any other byte. The line feed is stored too, in column 3,
    // and then still moves the cursor to the start of the next line.
    EXPECT_EQ(term_cell(t, 1, 0) & 0xFF, 9u);
    EXPECT_EQ(term_cell(t, 3, 0) & 0xFF, 10u);
    EXPECT_EQ(t.cy, 1);
    EXPECT_EQ(t.cx, 0);
    setup(tdm_hex);
    write("A\n");
    // Each byte takes three cells, a blank and two digits. The line feed is shown as 0A before it
    // ends the row.
    EXPECT_EQ(term_screen_line(t, 0), " 41 0A");
    EXPECT_EQ(t.cy, 1);
    EXPECT_EQ(t.cx, 0);
}

TEST_F(term_screen_test, LineFeedOnTheLastLineScrollsTheRing) {
    setup(tdm_ascii);
    // Four lines fill the screen exactly without scrolling; the next line feed is the first that
    // has to scroll.
    write("1\r\n2\r\n3\r\n4");
    EXPECT_EQ(term_screen_line(t, 0), "1");
    write("\r\n5");
    EXPECT_EQ(term_screen_line(t, 0), "2");
    EXPECT_EQ(term_screen_line(t, 2), "4");
    EXPECT_EQ(term_screen_line(t, 3), "5");
    // Negative line numbers count from the bottom, so -1 is row 3 here. TERM.LINE uses the same
    // counting.
    EXPECT_EQ(term_screen_line(t, -1), "5");
    write("\n");
    // The row that comes in at the bottom is the recycled top row, which held "2"; without
    // clearing, that text would show up again.
    EXPECT_EQ(term_screen_line(t, 3), "");  // the new bottom row is blank
    EXPECT_EQ(term_screen_line(t, 0), "3");
}

TEST_F(term_screen_test, BackspaceWrapsToThePreviousLineAndTabsStopAtTheEdge) {
    setup(tdm_ascii);
    t.cy = 3;
    t.cx = 0;
    write("\b");
    EXPECT_EQ(t.cy, 2);
    // Backspace in column 0 goes to the last column of the row above, 10 - 1 = 9. On row 0 there
    // is no row above, so the cursor stays where it is.
    EXPECT_EQ(t.cx, 9);
    t.cy = t.cx = 0;
    write("\b");
    EXPECT_EQ(t.cy, 0);
    EXPECT_EQ(t.cx, 0);
    // Tab stops are 8 columns apart. The first tab goes from 0 to 8; the next stop would be 16, so
    // the cursor is held at the last column, 9.
    write("\t");
    EXPECT_EQ(t.cx, 8);
    write("\t");
    EXPECT_EQ(t.cx, 9);
    // Writing past the last column wraps with a line feed.
    write("xy");
    // The x takes column 9 of row 0, and the y goes to column 0 of row 1, leaving the cursor at 1.
    EXPECT_EQ(t.cy, 1);
    EXPECT_EQ(t.cx, 1);
}

TEST_F(term_screen_test, Vt100MovesTheCursorAndAnswersItsPlace) {
    t.columns = 80;
    t.lines = 24;
    setup(tdm_vt100);
    write("\033[5;10H");
    // Positions in the sequence count from 1 and the record's from 0, so 5;10 becomes 4 and 9. The
    // position report below converts them back.
    EXPECT_EQ(t.cy, 4);
    EXPECT_EQ(t.cx, 9);
    write("\033[6n");
    EXPECT_EQ(reply(), "\033[5;10R");
    // Answers are appended to the reply buffer, so the earlier one is cleared by hand. The next
    // write then shows two answers, one behind the other.
    t.reply_length = 0;
    write("\033[5n\033[c");
    EXPECT_EQ(reply(), std::string("\033[0n\033[?1;0c"));
    // Moves are limited to the screen; a 0 parameter counts as 1.
    write("\033[99A\033[0D");
    // From row 4, column 9, going up 99 stops at row 0, and going left by 0 moves one column to 8.
    EXPECT_EQ(t.cy, 0);
    EXPECT_EQ(t.cx, 8);
    write("\033[999;999H");
    EXPECT_EQ(t.cy, 23);
    EXPECT_EQ(t.cx, 79);
    write("\033[H");
    EXPECT_EQ(t.cy, 0);
    EXPECT_EQ(t.cx, 0);
    // CAN ends an escape: the following text is written.
    write("\033[3\030Z");
    // The unfinished escape with its 3 is thrown away, so neither the digit nor the CAN byte shows
    // on the screen.
    EXPECT_EQ(term_screen_line(t, 0), "Z");
}

TEST_F(term_screen_test, Vt100AttributesAndErasing) {
    setup(tdm_vt100);
    write("\033[1;4m");
    // Parameters of one sequence combine: 1 and 4 set the flags 1 and 4, together 5. The attribute
    // word for new cells is derived from these flags.
    EXPECT_EQ(t.attr_flags, 5);
    EXPECT_EQ(t.attribute, term_attribute_word(5));
    write("\033[7m");
    EXPECT_EQ(t.attr_flags, 16);
    write("\033[1m\033[27m");
    EXPECT_EQ(t.attr_flags, 1);
    write("\033[0m");
    EXPECT_EQ(t.attr_flags, 0);
    // Twenty characters fill rows 0 and 1 exactly, so erasing in one row can be checked against
    // the other.
    write("abcdefghij0123456789");
    write("\033[1;4H\033[K");
    // 1;4 is column 3, and erasing runs from there to the end of the row, leaving "abc" and not
    // touching row 1.
    EXPECT_EQ(term_screen_line(t, 0), "abc");
    EXPECT_EQ(term_screen_line(t, 1), "0123456789");
    write("\033[2;3H\033[1K");
    EXPECT_EQ(term_screen_line(t, 1), "  23456789");
    write("\033[2J");
    EXPECT_EQ(term_screen_line(t, 1), "");
    // Newline mode: a line feed also returns to column 0.
    write("\033[1;1Hab\n");
    // Without newline mode the line feed keeps column 2; after ESC [20h the same byte also returns
    // to 0.
    EXPECT_EQ(t.cx, 2);
    write("\033[20h\n");
    EXPECT_EQ(t.cx, 0);
    // Save and restore with the attribute.
    write("\033[2;3H\033[5m\0337\033[0m\033[H\0338");
    // \0337 is ESC followed by the digit 7, since an octal escape ends after three digits. It
    // saves row 1, column 2 and flag 8; the reset and the move home change all of them, and ESC 8
    // brings them back.
    EXPECT_EQ(t.cy, 1);
    EXPECT_EQ(t.cx, 2);
    EXPECT_EQ(t.attr_flags, 8);
}

TEST_F(term_screen_test, TooManyParametersDropTheSequenceAndAnswersThatDoNotFitAreDropped) {
    setup(tdm_vt100);
    write("\033[1;1;1;1;1;1;1;1;1;1;1;5H");
    EXPECT_EQ(t.cy, 0);
    // The parser holds ten parameters. The semicolon after the tenth drops the sequence, so what
    // is left, "1;5H", is printed as ordinary text and the cursor does not jump.
    EXPECT_EQ(term_screen_line(t, 0), "1;5H");
    // Leaves room for three bytes while the answer ESC [0n needs four. It is dropped whole, since
    // a cut-off answer would confuse the receiver.
    t.reply_length = term_reply_max - 3;
    write("\033[5n");
    EXPECT_EQ(t.reply_length, term_reply_max - 3);
}

// --- file-service frames ----------------------------------------------------------------------

struct term_frame_test : script_test {
    // This record is not opened through term(); the tests hand it straight to the frame decoder,
    // so it needs its own screen set-up and file cleanup.
    term_record t;
    scratch_dir scratch;
    void SetUp() override {
        script_test::SetUp();
        target_standin::install();
        t.frame_mode = 1;
        t.columns = 40;
        t.lines = 5;
        term_screen_setup(t);
    }
    void TearDown() override {
        // Closes host files the simulated target left open, also when a failed check ended the
        // test early.
        term_files_close(t);
        script_test::TearDown();
    }
    // Sends one request frame and answers the reply frame's payload.
    std::vector<uint8_t> request(const std::vector<uint8_t>& payload) {
        // A frame is 0x02, the payload length, the payload, a checksum and 0x03. The checksum is
        // the low byte of the length plus all payload bytes. The length is a single byte, so a
        // payload may have at most 255.
        std::vector<uint8_t> f{0x02, uint8_t(payload.size())};
        uint32_t sum = uint32_t(payload.size());
        for (uint8_t b : payload) {
            f.push_back(b);
            sum += b;
        }
        f.push_back(uint8_t(sum));
        f.push_back(0x03);
        t.reply_length = 0;
        term_frame_input(term(), t, f.data(), int(f.size()));
        // Even an empty reply frame takes four bytes: start, length, checksum and end. Anything
        // shorter counts as no reply and gives an empty vector, which the line-input test checks
        // for.
        if (t.reply_length < 4) return {};
        EXPECT_EQ(t.reply[0], 0x02);
        EXPECT_EQ(t.reply[t.reply_length - 1], 0x03);
        // The reply's checksum follows the same rule as the request's: length plus payload, cut to
        // 8 bits.
        uint32_t check = t.reply[1];
        for (int i = 0; i < t.reply[1]; ++i) check += t.reply[2 + i];
        EXPECT_EQ(t.reply[t.reply_length - 2], uint8_t(check));
        return std::vector<uint8_t>(t.reply + 2, t.reply + 2 + t.reply[1]);
    }
    // Names travel without a terminator; the frame length tells where they end.
    std::vector<uint8_t> with_name(std::vector<uint8_t> head, const std::string& name) {
        head.insert(head.end(), name.begin(), name.end());
        return head;
    }
    // Reads a little-endian word, by default from index 1, behind the status byte. The cast keeps
    // the top byte from being shifted into the sign of an int.
    static uint32_t word(const std::vector<uint8_t>& r, int at = 1) {
        return r[at] | (r[at + 1] << 8) | (r[at + 2] << 16) | (uint32_t(r[at + 3]) << 24);
    }
    // A successful open answers status 0 and the handle; any other reply size gives -1.
    int open(int mode, const std::string& path) {
        const auto r = request(with_name({1, uint8_t(mode), 0}, path));
        EXPECT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0], 0);
        return r.size() == 2 ? r[1] : -1;
    }
};

TEST_F(term_frame_test, ConsoleWriteAndTheReplyFrame) {
    // Request 4 writes to handle 1 with no data: 2 + 4 + 1 = 7 is the checksum. The reply holds
    // status 0 and count 0, so its checksum is just the length, 2.
    const auto f = bytes({0x02, 0x02, 0x04, 0x01, 0x07, 0x03});
    term_frame_input(term(), t, f.data(), int(f.size()));
    EXPECT_EQ(std::vector<uint8_t>(t.reply, t.reply + t.reply_length), bytes({0x02, 0x02, 0x00, 0x00, 0x02, 0x03}));
    // Text around frames reaches the screen; handle 2 writes there too.
    t.reply_length = 0;
    // The length is 4 and the checksum 4 + 4 + 2 + 0x6F + 0x6B = 0xE4. The text before the frame,
    // its data and the text behind it must come out in their order of arrival.
    const auto mixed = bytes({'h', 'i', 0x02, 0x04, 0x04, 0x02, 'o', 'k', 0xE4, 0x03, '!'});
    term_frame_input(term(), t, mixed.data(), int(mixed.size()));
    EXPECT_EQ(term_screen_line(t, 0), "hiok!");
    EXPECT_EQ(std::vector<uint8_t>(t.reply + 2, t.reply + 4), bytes({0, 2}));
}

TEST_F(term_frame_test, AWrongChecksumDropsTheFrameAndTheNextStxStartsAgain) {
    // The right checksum would be 7; with 8 the frame must give neither a reply nor an error
    // answer.
    const auto bad = bytes({0x02, 0x02, 0x04, 0x01, 0x08, 0x03});
    term_frame_input(term(), t, bad.data(), int(bad.size()));
    EXPECT_EQ(t.reply_length, 0);
    // A frame split over chunks is decoded all the same.
    const auto good = bytes({0x02, 0x02, 0x04, 0x01, 0x07, 0x03});
    // The first chunk ends inside the payload, so the decoder has to keep its state in the record
    // between calls.
    term_frame_input(term(), t, good.data(), 3);
    EXPECT_EQ(t.reply_length, 0);
    term_frame_input(term(), t, good.data() + 3, 3);
    EXPECT_EQ(t.reply_length, 6);
    // A frame without ETX executes nothing.
    t.reply_length = 0;
    // The checksum is right here and the end byte is wrong, so a frame must not be carried out
    // before its last byte has been seen.
    const auto no_etx = bytes({0x02, 0x02, 0x04, 0x01, 0x07, 0x04});
    term_frame_input(term(), t, no_etx.data(), int(no_etx.size()));
    EXPECT_EQ(t.reply_length, 0);
}

TEST_F(term_frame_test, FilesOpenReadWriteSeekAndClose) {
    const std::string path = (scratch / "data.bin");
    scratch.write("data.bin", "0123456789");
    // Mode 8 on an existing file positions at its end.
    int h = open(9, path);
    // Handles for host files start at 10. The file has ten bytes and the position is at its end,
    // so requests 6 and 7 both answer 10.
    EXPECT_EQ(h, 10);
    EXPECT_EQ(word(request({6, uint8_t(h)})), 10u);
    EXPECT_EQ(word(request({7, uint8_t(h)})), 10u);
    // The reply counts the two bytes written. The file is now 12 bytes long, the end the seeks
    // below are measured against.
    const auto w = request({4, uint8_t(h), 'A', 'B'});
    EXPECT_EQ(w, bytes({0, 2}));
    // Seek forms: absolute, relative back and forward, from the end.
    struct row {
        uint32_t v;
        uint32_t expect;
    };
    // The top two bits choose the form and the rest is a signed offset. 0xBFFFFFFF is relative -1,
    // from 4 to 3; 0x40000000 leaves the position at 4; 0xFFFFFFFF is the end minus 1, 11. Targets
    // past the end, as 0xC0000001 and 0x1000 ask for, stop at 12.
    const row rows[] = {{0x00000004, 4},  {0xBFFFFFFF, 3}, {0x80000001, 4}, {0x40000000, 4},
                        {0xFFFFFFFF, 11}, {0xC0000001, 12}, {0x00001000, 12}};
    for (const row& r : rows) {
        const auto reply = request({5, uint8_t(h), uint8_t(r.v), uint8_t(r.v >> 8), uint8_t(r.v >> 16), uint8_t(r.v >> 24)});
        ASSERT_EQ(reply.size(), 5u);
        EXPECT_EQ(word(reply), r.expect) << std::hex << r.v;
    }
    // Request 48 carries a signed offset and an origin byte: 0 counts from the start and 2 from
    // the end. 0xFFFFFFFC is -4, so 12 - 4 gives 8.
    EXPECT_EQ(word(request({48, uint8_t(h), 2, 0, 0, 0, 0})), 2u);
    EXPECT_EQ(word(request({48, uint8_t(h), 0xFC, 0xFF, 0xFF, 0xFF, 2})), 8u);
    EXPECT_EQ(word(request({48, uint8_t(h), 7, 0, 0, 0, 9})), 7u);  // other origin: the offset, no move
    // Reading goes on at 8, which shows that the call with the unknown origin did not move the
    // position to the 7 it answered.
    EXPECT_EQ(request({3, uint8_t(h), 4}), bytes({0, '8', '9', 'A', 'B'}));
    EXPECT_EQ(request({2, uint8_t(h)}), bytes({0}));
    EXPECT_EQ(request({2, uint8_t(h)}), bytes({255}));  // closed already
    EXPECT_EQ(scratch.read("data.bin"), "0123456789AB");
    // Handles outside 10..41 fail; handle 0 reads nothing.
    EXPECT_EQ(request({3, 9, 4}), bytes({255}));
    // Handle 0 succeeds with no data, unlike handle 9, which is refused with 255.
    EXPECT_EQ(request({3, 0, 4}), bytes({0}));
    // Open with mode bits: write, create, truncate, binary.
    h = request(with_name({41, 8 | 16 | 32 | 1, 0}, (scratch / "new.bin")))[1];
    EXPECT_EQ(request({4, uint8_t(h), 'x'}), bytes({0, 1}));
    EXPECT_EQ(request({2, uint8_t(h)}), bytes({0}));
    EXPECT_EQ(scratch.read("new.bin"), "x");
    // A missing file and an unknown request fail.
    EXPECT_EQ(request(with_name({1, 0, 0}, (scratch / "none"))), bytes({255}));
    EXPECT_EQ(request({99}), bytes({255}));
}

TEST_F(term_frame_test, NamesFromTheTargetAreChecked) {
    scratch.write("keep.txt", "x");
    // Request 17 deletes a file. A pattern is refused as a whole, and the file it would have
    // matched must still be there.
    EXPECT_EQ(request(with_name({17}, (scratch / "k*.txt"))), bytes({255}));
    EXPECT_TRUE(host_is_file((scratch / "keep.txt").c_str()));
    EXPECT_EQ(request(with_name({1, 0, 0}, (scratch / "a\nb"))), bytes({255}));
    // A missing file gives 1, distinct from the 255 for a refused name, so the target can tell the
    // two apart.
    EXPECT_EQ(request(with_name({17}, (scratch / "none.txt"))), bytes({1}));
    EXPECT_EQ(request(with_name({17}, (scratch / "keep.txt"))), bytes({0}));
    EXPECT_FALSE(host_is_file((scratch / "keep.txt").c_str()));
    // Rename: the old name's length, the old name, the new name.
    scratch.write("old.txt", "y");
    const std::string from = (scratch / "old.txt"), to = (scratch / "new.txt");
    // The two names follow each other without a separator, so the length of the old one is what
    // splits them.
    std::vector<uint8_t> rq{18, uint8_t(from.size())};
    rq.insert(rq.end(), from.begin(), from.end());
    rq.insert(rq.end(), to.begin(), to.end());
    EXPECT_EQ(request(rq), bytes({0}));
    EXPECT_EQ(scratch.read("new.txt"), "y");
    // Host commands run only when the user allowed them.
    EXPECT_EQ(request(with_name({36, 0}, "true")), bytes({255}));
}

TEST_F(term_frame_test, TemporaryNamesTimeHeapAndCommandLine) {
    const auto r = request({38, 7});
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0], 0);
    char expect[file_path_max];
    file_path_resolve_temp(expect, "semihost00007");
    // The 7 from the request is padded to five digits in the name, and the path comes back without
    // a terminator.
    EXPECT_EQ(std::string(r.begin() + 1, r.end()), expect);
    EXPECT_EQ(request({8})[0], 0);
    EXPECT_EQ(request({34}).size(), 5u);
    // Refused as long as no heap or stack value has been set; afterwards the reply is the status
    // byte and four words, 17 bytes. The heap base comes first and the stack limit last, with
    // values not set sent as 0.
    EXPECT_EQ(request({37}), bytes({255}));
    term().settings.heap_base = 0x11223344;
    term().settings.stack_limit = 0x10;
    // Little-endian target (the services' default): low byte first.
    EXPECT_EQ(request({37}), bytes({0, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0}));
    // Refused until a command line has been set; then the text follows the status byte without a
    // terminator.
    EXPECT_EQ(request({40}), bytes({255}));
    term().settings.command_line = "-v x";
    term().settings.command_line_set = true;
    EXPECT_EQ(request({40}), bytes({0, '-', 'v', ' ', 'x'}));
}

TEST_F(term_frame_test, ReadALineWithBackspaceAndAFullLine) {
    // Request 39 asks for a line of up to 3 characters. It gives no reply yet; the record stays in
    // line input until Enter, and the reply frame is built then.
    EXPECT_TRUE(request({39, 3}).empty());
    EXPECT_TRUE(t.line_active);
    // The backspace removes the b, so the line holds "ac" and has room for one character more.
    const auto keys = bytes({'a', 'b', 8, 'c'});
    EXPECT_EQ(term_line_input(term(), t, keys.data(), int(keys.size())), 1);
    const auto full = bytes({'d', 'e'});
    // The d still goes into the line and the e is rejected, so -1 does not mean that the whole
    // chunk was lost.
    EXPECT_EQ(term_line_input(term(), t, full.data(), 2), -1);  // only one more fits
    const auto enter = bytes({13, 'z'});
    // Enter completes the line and sends the reply; the z behind it appears in neither the reply
    // nor the screen.
    EXPECT_EQ(term_line_input(term(), t, enter.data(), 2), 1);
    EXPECT_FALSE(t.line_active);
    EXPECT_EQ(std::vector<uint8_t>(t.reply + 2, t.reply + 2 + t.reply[1]), bytes({0, 'a', 'c', 'd'}));
    EXPECT_EQ(term_screen_line(t, 0), "acd");
    EXPECT_EQ(t.cy, 1);
}

// --- channels ----------------------------------------------------------------------------------

struct term_channel_test : script_test {
    // Points to a record owned by term(); it is no longer valid once term_close_all has run.
    term_record* t = nullptr;
    scratch_dir scratch;
    void SetUp() override {
        script_test::SetUp();
        testing_support::load_message_texts();
        target_standin::install();
    }
    void TearDown() override {
        // Terminals are closed while the session they were opened in still exists.
        term_close_all(term());
        script_test::TearDown();
    }
    term_record& open(uint32_t method, uint32_t receive = 0x1000, uint32_t send = 0x1100) {
        // The method has to be in the settings before term_open, which is not given one itself.
        term().settings.method = method;
        address_value r{}, w{};
        r.offset = receive;
        w.offset = send;
        t = term_open(term(), &r, &w, false);
        return *t;
    }
    // Returns a reference, so a test can play the target's part and both read and write mailbox
    // bytes.
    static uint8_t& mem(uint32_t a) { return target_standin::memory[a]; }
};

TEST_F(term_channel_test, BufferedMailboxDeliversAndIsEmptied) {
    open(tmw_buffere);
    mem(0x1004) = 'a';
    mem(0x1005) = 'b';
    mem(0x1006) = 'c';
    // The mailbox holds its count at offset 0 and its data from offset 4. The count is set last,
    // since a nonzero count is what marks the data as ready.
    mem(0x1000) = 3;
    EXPECT_TRUE(term_poll(term(), *t, 0));
    // Clearing the count hands the mailbox back to the target for the next block.
    EXPECT_EQ(mem(0x1000), 0);
    EXPECT_EQ(term_screen_line(*t, 0), "abc");
    // Sending fills the data first, then the count.
    EXPECT_EQ(term_send_capacity(term(), *t), term_send_mailbox_max);
    const auto out = bytes({'h', 'i'});
    EXPECT_EQ(term_send(term(), *t, out.data(), 2), 1);
    EXPECT_EQ(mem(0x1100), 2);
    EXPECT_EQ(mem(0x1104), 'h');
    EXPECT_EQ(mem(0x1105), 'i');
    // The count of 2 is still there, so the mailbox is busy and nothing may be sent until the
    // target clears it.
    EXPECT_EQ(term_send_capacity(term(), *t), 0);
}

TEST_F(term_channel_test, SingleMailboxWaitsForTheTarget) {
    // This mailbox is a single byte, in which 0 means empty. A character still waiting must not be
    // overwritten.
    open(tmw_singlee);
    mem(0x1100) = 'x';  // the target has not taken the last character
    EXPECT_EQ(term_send_capacity(term(), *t), 0);
    const auto key = bytes({'k'});
    // The sender reports failure instead of replacing the x; once the byte is 0, the same call
    // succeeds.
    EXPECT_FALSE(term_send_all(term(), *t, key.data(), 1));
    EXPECT_EQ(mem(0x1100), 'x');
    mem(0x1100) = 0;
    EXPECT_EQ(term_send_capacity(term(), *t), 1);
    EXPECT_TRUE(term_send_all(term(), *t, key.data(), 1));
    EXPECT_EQ(mem(0x1100), 'k');
    // One received character, the mailbox cleared.
    mem(0x1000) = 'Q';
    term_poll(term(), *t, 0);
    EXPECT_EQ(term_screen_line(*t, 0), "Q");
    EXPECT_EQ(mem(0x1000), 0);
    // A failing access yields nothing.
    target_standin::fail = true;
    // -1 for a failed access is kept apart from 0, which means that the mailbox is busy.
    EXPECT_EQ(term_send_capacity(term(), *t), -1);
    EXPECT_EQ(term_send(term(), *t, key.data(), 1), -1);
}

TEST_F(term_channel_test, PendingReplyGoesFirstThroughTheMailbox) {
    open(tmw_buffere);
    // Makes the terminal decode the received bytes as frames instead of showing them as text.
    t->frame_mode = 1;
    // A console write request in the receive mailbox: the reply comes back
    // in the send mailbox.
    const auto f = bytes({0x02, 0x02, 0x04, 0x01, 0x07, 0x03});
    std::memcpy(&mem(0x1004), f.data(), f.size());
    mem(0x1000) = uint8_t(f.size());
    term_poll(term(), *t, 0);
    // One poll takes the request, carries it out and sends the six reply bytes.
    EXPECT_EQ(mem(0x1100), 6);
    EXPECT_EQ(std::vector<uint8_t>(&mem(0x1104), &mem(0x1104) + 6), bytes({0x02, 0x02, 0x00, 0x00, 0x02, 0x03}));
    // The whole reply fitted into the mailbox, so nothing is left pending.
    EXPECT_EQ(t->reply_length, 0);
}

TEST_F(term_channel_test, SimulatorPortStatus) {
    // With this method the two values are port numbers, 3 for receiving and 4 for sending, and the
    // tests leave target memory alone.
    open(tmw_sim, 3, 4);
    EXPECT_EQ(term_sim_status(term(), 3), 2);
    term_window_key(term(), *t, 'k');
    // A waiting key adds bit 0 to the status, 2 becoming 3, and fetching it with term_sim_get
    // clears the bit again. A port without a terminal answers 16.
    EXPECT_EQ(term_sim_status(term(), 3), 3);
    // The key is also passed to the simulator on the send port, in addition to being queued for
    // term_sim_get.
    EXPECT_EQ(target_standin::sim_sent, (std::vector<std::pair<uint32_t, int>>{{4, 'k'}}));
    EXPECT_EQ(term_sim_get(term(), 3), 'k');
    EXPECT_EQ(term_sim_status(term(), 3), 2);
    EXPECT_EQ(term_sim_put(term(), 3, 'o'), 'o');
    EXPECT_EQ(term_screen_line(*t, 0), "o");
    EXPECT_EQ(term_sim_status(term(), 9), 16);
}

TEST_F(term_channel_test, SystemCallStops) {
    open(0x100008);  // CHORUS: system-call stops, channel numbers
    auto& regs = target_standin::registers;
    // The 0x40000 in register 50 marks a pending system call. Register 10 holds the call number,
    // 22 for a write, register 4 the buffer address and register 5 the length.
    regs[50] = 0x40000;
    regs[10] = 22;
    regs[4] = 0x2000;
    regs[5] = 300;
    std::memcpy(&mem(0x2000), "hey", 3);
    EXPECT_EQ(term_stop_service(term(), 1, 0), 0);  // over 256 bytes: not served
    // A call that is not served leaves the mark in place; a served one clears it.
    EXPECT_EQ(regs[50], 0x40000u);
    regs[5] = 3;
    EXPECT_EQ(term_stop_service(term(), 1, 1), 1);
    EXPECT_EQ(regs[50], 0u);
    EXPECT_EQ(term_screen_line(*t, 0), "hey");
    // A read call takes one typed character at GPR4 and restarts.
    regs[50] = 0x40000;
    regs[10] = 23;
    // A pending read accepts one character, whatever length is still in register 5.
    EXPECT_EQ(term_send_capacity(term(), *t), 1);
    const auto key = bytes({'z'});
    EXPECT_EQ(term_send(term(), *t, key.data(), 1), 1);
    EXPECT_EQ(mem(0x2000), 'z');
    EXPECT_EQ(regs[50], 0u);
    // A total of 1 shows that the write call above did not go through the restart service; it
    // reported success by its return value instead.
    EXPECT_EQ(target_standin::restarts, 1);
}

TEST_F(term_channel_test, InputFileLinesEndWithCrAndRawGoesByteForByte) {
    scratch.write("in.txt", "ab\ncd\n");
    open(tmw_buffere);
    // The terminal takes over the handle and closes it itself when the file is used up.
    t->input_file = file_open((scratch / "in.txt").c_str(), FILE_READ | FILE_TEXT);
    term_poll(term(), *t, 0);
    // Each poll sends one line and waits until the mailbox is free, so the test clears the count
    // in between. The string is built from the count byte, and the line feed has become CR.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&mem(0x1104)), mem(0x1100)), "ab\r");
    mem(0x1100) = 0;
    term_poll(term(), *t, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&mem(0x1104)), mem(0x1100)), "cd\r");
    mem(0x1100) = 0;
    term_poll(term(), *t, 0);
    EXPECT_EQ(t->input_file, nullptr);  // closed at its end
    // Both halves use the same addresses, so the first terminal has to go before one with another
    // method is opened.
    term_close_all(term());

    open(tmw_singlee);
    // RAW, with a file opened without FILE_TEXT, sends the bytes untranslated: the line feed stays
    // as it is, and one character goes out per poll.
    t->mode = tdm_raw;
    t->input_file = file_open((scratch / "in.txt").c_str(), FILE_READ);
    term_poll(term(), *t, 0);
    EXPECT_EQ(mem(0x1100), 'a');
    mem(0x1100) = 0;
    term_poll(term(), *t, 0);
    EXPECT_EQ(mem(0x1100), 'b');
    mem(0x1100) = 0;
    term_poll(term(), *t, 0);
    EXPECT_EQ(mem(0x1100), '\n');
}

TEST_F(term_channel_test, LogFileWritesLinesAtCr) {
    open(tmw_buffere);
    t->log_file = file_open((scratch / "log.txt").c_str(), FILE_WRITE | FILE_CREATE | FILE_TRUNCATE | FILE_TEXT);
    // CR ends the log line and the LF behind it adds no second one. The unfinished "tw" is written
    // out when the file is detached.
    const auto in = bytes({'o', 'n', 'e', 13, 10, 't', 'w'});
    EXPECT_TRUE(term_deliver(term(), *t, in.data(), int(in.size())));
    term_detach_all(term(), t);
    EXPECT_EQ(scratch.read("log.txt"), "one\ntw\n");
}

TEST_F(term_channel_test, SerialPacketsCarryTheirFields) {
    term_serial serial;
    serial.device = "/dev/ttyS1";
    serial.baud = 115200;
    serial.parity = 2;
    serial.stop_bits = 2;
    serial.handshake = 1;
    const auto open_packet = term_com_open_packet(serial, 1, 0);
    // The first byte is the packet size less 2, here 25 - 2 = 23. The baud rate 115200 is 0x1C200
    // and goes low byte first. Parity, stop bits and handshake follow the 8, a field left at its
    // default, and the device name keeps its terminating 0.
    EXPECT_EQ(open_packet, bytes({23, 0, 0, 17, 1, 0, 0x00, 0xC2, 0x01, 0x00, 8, 2, 2, 1, '/', 'd', 'e', 'v', '/',
                                  't', 't', 'y', 'S', '1', 0}));
    // The address 0x40008 and the send length 2 go low byte first. The requested receive size of
    // 9000 is limited to 4096, sent as 0x00, 0x10.
    const auto data = bytes({'x', 'y'});
    EXPECT_EQ(term_com_transfer_packet(5, 0x40008, data.data(), 2, 9000),
              bytes({14, 0, 0, 17, 0, 5, 0x08, 0x00, 0x04, 0x00, 2, 0, 0x00, 0x10, 'x', 'y'}));
}

// --- commands -------------------------------------------------------------------------------------

struct term_command_test : script_test {
    static constexpr command_record top[] = {
        cmd_include(term_command_rows),
        cmd_end(),
    };
    // The debugger device outlives the test, so its command table is kept here and put back in
    // TearDown.
    const command_record* saved = nullptr;
    void SetUp() override {
        script_test::SetUp();
        testing_support::load_message_texts();
        target_standin::install();
        saved = debugger_device()->commands;
        debugger_device()->commands = top;
        // TERM.LINE in front of the host functions.
        expr_set_main_table(term_function_rows<expr_host_functions>::rows);
        // Comes after both tables have been set, so that the new commands are the ones activated.
        device_activate_tables(debugger_device());
    }
    void TearDown() override {
        term_close_all(term());
        debugger_device()->commands = saved;
        expr_set_main_table(nullptr);
        script_test::TearDown();
    }
    static std::string key_of(const std::string& line) {
        // Cleared first, so an empty result belongs to this line and a key from an earlier command
        // cannot pass for it.
        msg_state().last_key.clear();
        type(line);
        return msg_state().last_key;
    }
};

TEST_F(term_command_test, ResetTakesTheMethodFromTheHardware) {
    // The default method depends on the hardware flags at the time of the reset: SERIAL with the
    // serial flag, SINGLEE without any.
    target_standin::hw_flags = thf_serial;
    EXPECT_EQ(key_of("TERM.RESet"), "");
    EXPECT_EQ(term().settings.method, uint32_t(tmw_serial));
    EXPECT_NE(term_settings_text(term()).find("method: SERIAL"), std::string::npos);
    target_standin::hw_flags = 0;
    type("TERM.RESet");
    EXPECT_EQ(term_settings_text(term()), "mode: ASCII, method: SINGLEE, size: 80.*24., rate: polling");
}

TEST_F(term_command_test, GateIsLockedForSingleCharacterMethods) {
    EXPECT_EQ(key_of("TERM.METHOD SINGLEE"), "");
    EXPECT_EQ(key_of("TERM.GATE D:0x1000 D:0x1100"), "##cbf_lockcomm");
    EXPECT_EQ(key_of("TERM.METHOD BUFFERE"), "");
    EXPECT_EQ(key_of("TERM.GATE D:0x1000 D:0x1100"), "");
    ASSERT_EQ(term().open_count, 1);
    // TERM.GATE is what switches the frame decoder on; the frame tests above set the same field by
    // hand.
    EXPECT_EQ(term().slots[0]->frame_mode, 1);
}

TEST_F(term_command_test, DefaultAddressesOpenTerminalsOnce) {
    // Addresses given with the method become the defaults for commands without addresses of their
    // own.
    EXPECT_EQ(key_of("TERM.METHOD BUFFERE D:0x1000 D:0x1100"), "");
    EXPECT_TRUE(term().settings.defaults_present);
    EXPECT_EQ(key_of("TERM"), "");
    ASSERT_EQ(term().open_count, 1);
    EXPECT_EQ(term().slots[0]->receive.offset, 0x1000u);
    EXPECT_EQ(term().slots[0]->send.offset, 0x1100u);
    // The defaults already have a terminal, so a second one is refused instead of sharing its
    // mailboxes.
    EXPECT_EQ(key_of("TERM"), "#emu_termexist");
    // TERM.Out with the defaults, then TERM.LINE reads the screen back.
    EXPECT_EQ(key_of("TERM.Out \"hi\""), "");
    EXPECT_EQ(target_standin::memory[0x1100], 2);
    // The trailing blanks are there to show that TERM.LINE trims them. The test does not poll
    // itself; delivery happens while the PRINT command is handled.
    std::memcpy(&target_standin::memory[0x1004], "xyz   ", 6);
    target_standin::memory[0x1000] = 6;
    // The screen has 24 lines, so -24 is the top row, where the text is, and -1 the empty bottom
    // row.
    EXPECT_EQ(key_of("PRINT \"<\"+TERM.LINE(D:0x1000,-24.)+\">\""), "");
    EXPECT_EQ(area0_lines().back(), "<xyz>");
    EXPECT_EQ(key_of("PRINT \"<\"+TERM.LINE(D:0x1000,-1)+\">\""), "");
    EXPECT_EQ(area0_lines().back(), "<>");
    // The function gives an empty string for an address without a terminal, while the TERM.CLEAR
    // command below raises a message for one.
    EXPECT_EQ(key_of("PRINT \"<\"+TERM.LINE(D:0x2000,0)+\">\""), "");
    EXPECT_EQ(area0_lines().back(), "<>");
    EXPECT_EQ(key_of("TERM.CLEAR D:0x3000"), "#emu_nosuchterm");
}

TEST_F(term_command_test, AnEleventhTerminalIsRefused) {
    type("TERM.METHOD BUFFERE");
    for (int i = 0; i < 10; ++i) {
        const std::string line = "TERM.VIEW D:0x" + std::to_string(i + 1) + "000 D:0x" + std::to_string(i + 1) + "100";
        EXPECT_EQ(key_of(line), "") << line;
    }
    EXPECT_EQ(term().open_count, 10);
    // The addresses are new, so the refusal can come from the limit of ten alone and not from an
    // existing terminal.
    EXPECT_EQ(key_of("TERM.VIEW D:0xC000 D:0xC100"), "#emu_tmterms");
    // Channel-number methods take one terminal only.
    type("TERM.RESet");
    EXPECT_EQ(term().open_count, 0);
    type("TERM.METHOD CHORUS");
    EXPECT_EQ(key_of("TERM"), "");
    EXPECT_EQ(key_of("TERM"), "#emu_tmterms");
}

TEST_F(term_command_test, RateAndSettingsText) {
    target_standin::hw_flags = thf_rate;
    // A rate of 1 stands for polling, not for one transfer per second.
    EXPECT_EQ(key_of("TERM.Rate 1"), "");
    EXPECT_NE(term_settings_text(term()).find("rate: polling"), std::string::npos);
    EXPECT_EQ(key_of("TERM.Rate 10000."), "");
    // A rate given alone also sets the buffer size. As the second argument the buffer has a lower
    // limit, so 255 is refused.
    EXPECT_EQ(term().settings.buffer, 10000u);
    EXPECT_EQ(key_of("TERM.Rate 100. 255."), "##cbf_valtoosmall");
    EXPECT_EQ(key_of("TERM.Rate 50001."), "##cbf_valtoolarge");
    target_standin::hw_flags = 0;
    // Without the rate flag in the hardware the command is locked, but the rate set earlier stays.
    EXPECT_EQ(key_of("TERM.Rate 100."), "##cbf_lockcomm");
    type("TERM.Mode VT100");
    type("TERM.SIZE 100. 30.");
    type("TERM.PULSE ON");
    type("TERM.METHOD COM /dev/ttyS0 115200. 7 EVEN 2STOP XONXOFF");
    // The rate and buffer still read 10000, so none of the three refused commands changed a
    // setting.
    EXPECT_EQ(term_settings_text(term()),
              "mode: VT100, method: COM /dev/ttyS0, 115200 baud, 7 bits, even parity, 2 stop bits, xon/xoff handshake, "
              "size: 100.*30., rate: 10000./sec, buffer: 10000. bytes, PULSE");
    type("TERM.METHOD SINGLEC 0x400 D:0x10 D:0x20");
    // The address is shown in hex without a prefix, 0x400 as 400.
    EXPECT_EQ(term_method_name(term(), term().settings.method), "SINGLEC(PC=400)");
}

TEST_F(term_command_test, AttachedFilesFeedAndLogTheTerminal) {
    // Lives in the test body and goes before TearDown runs, so TERM.CLOSE has to close the log
    // file first.
    scratch_dir scratch;
    scratch.write("in.txt", "go\n");
    type("TERM.METHOD BUFFERE D:0x1000 D:0x1100");
    type("TERM");
    EXPECT_EQ(key_of("TERM.WRITE \"" + (scratch / "log.txt") + "\""), "");
    EXPECT_EQ(key_of("TERM.READ \"" + (scratch / "in.txt") + "\""), "");
    // The poll hook ran once: the first line went to the send mailbox.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&target_standin::memory[0x1104]), target_standin::memory[0x1100]),
              "go\r");
    std::memcpy(&target_standin::memory[0x1004], "ok\r\n", 4);
    target_standin::memory[0x1000] = 4;
    term_poll(term(), *term().slots[0], 0);
    EXPECT_EQ(key_of("TERM.CLOSE"), "");
    // The log is read after TERM.CLOSE, which completes and closes it.
    EXPECT_EQ(scratch.read("log.txt"), "ok\n");
    EXPECT_NE(key_of("TERM.READ \"" + (scratch / "missing.txt") + "\""), "");
    EXPECT_EQ(key_of("TERM.WRITE D:0x2000 \"" + (scratch / "x.txt") + "\""), "#emu_nosuchterm");
}

TEST_F(term_command_test, WindowPastesAndKeysThatGoToTheCommandLine) {
    type("TERM.METHOD BUFFERE D:0x1000 D:0x1100");
    type("TERM");
    ASSERT_EQ(term().open_count, 1);
    term_record& t = *term().slots[0];
    window_record* w = t.window;
    ASSERT_NE(w, nullptr);
    // The clipboard's text arriving after a paste goes out as typed.
    windows().event_text = "paste";
    // Event 106 reports that the clipboard text has arrived in windows().event_text. Keys come in
    // as 256 plus the character code.
    EXPECT_EQ(w->on_window_event(w, 106), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&target_standin::memory[0x1104]), target_standin::memory[0x1100]),
              "paste");
    // A method sharing the keyboard: printable keys go to the command line
    // while the target is stopped, control keys and running targets to the
    // terminal.
    target_standin::memory[0x1100] = 0;
    // Changes the open terminal's own method and not the settings, so the window sees it at once.
    t.method |= tmb_keys_to_cmdline;
    cmdline_set_text("");
    EXPECT_EQ(w->on_window_event(w, 256 + 'x'), 1);
    EXPECT_EQ(w->on_window_event(w, 256 + 'y'), 1);
    EXPECT_EQ(cmdline_line(), "B::xy");  // behind the prompt
    EXPECT_EQ(target_standin::memory[0x1100], 0);
    // The CR goes to the terminal even though the target is stopped, and it leaves the command
    // line as it was.
    EXPECT_EQ(w->on_window_event(w, 256 + '\r'), 1);
    EXPECT_EQ(target_standin::memory[0x1100], 1);
    EXPECT_EQ(target_standin::memory[0x1104], '\r');
    // The CR still occupies the mailbox; it has to be emptied, or the next key could not be sent.
    target_standin::memory[0x1100] = 0;
    target_standin::stopped = false;
    EXPECT_EQ(w->on_window_event(w, 256 + 'z'), 1);
    target_standin::stopped = true;
    EXPECT_EQ(cmdline_line(), "B::xy");  // behind the prompt
    EXPECT_EQ(target_standin::memory[0x1104], 'z');
    // The command line is shared state, so the typed text is removed again.
    cmdline_set_text("");
}

TEST_F(term_command_test, HeapAndCommandLineSetters) {
    type("TERM.HEAP 0x100 0x200");
    EXPECT_EQ(term().settings.heap_base, 0x100u);
    EXPECT_EQ(term().settings.heap_limit, 0x200u);
    // With two arguments just the heap fields are filled; the stack fields keep 0.
    EXPECT_EQ(term().settings.stack_base, 0u);
    type("TERM.CMDLINE -a b  c");
    EXPECT_TRUE(term().settings.command_line_set);
    // The text is taken as typed, including the two blanks before c.
    EXPECT_EQ(term().settings.command_line, "-a b  c");
    type("TERM.CMDLINE");
    // Without an argument the command withdraws the setting, and the flag is what tells this from
    // a line that was set.
    EXPECT_FALSE(term().settings.command_line_set);
}

}  // namespace
}  // namespace ksx::test
