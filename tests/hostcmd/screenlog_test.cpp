// The screen-log viewer: the decoder of recorded packets, the navigation
// through records and pages, playing on the fake clock, the status line,
// the checks of a file, and the locked recording commands.
#include <cstring>

#include "core/recovery.h"
#include "hostcmd/screenlog.h"
#include "session_fixture.h"

namespace ksx::test {
namespace {

using bytes = std::vector<uint8_t>;

// Builds a screen-log file.
struct slog_file {
    bytes data;
    uint32_t number = 0;
    uint32_t page = 0;
    explicit slog_file(uint8_t columns, uint8_t lines) {
        data.resize(slog_file_header);
        slog_header_write(data.data(), {columns, lines, 0});
    }
    // Appends a record; returns its file position.
    uint32_t record(uint32_t time, uint32_t kind, const bytes& payload) {
        const uint32_t pos = uint32_t(data.size());
        if (kind & slog_kind_page && kind != slog_kind_hook) page = pos;
        uint8_t head[slog_record_header];
        slog_record_write(head, {++number, time, page, kind});
        data.insert(data.end(), head, head + sizeof head);
        if (kind != slog_kind_hook) {
            data.push_back(uint8_t(payload.size()));
            data.push_back(uint8_t(payload.size() >> 8));
        }
        data.insert(data.end(), payload.begin(), payload.end());
        return pos;
    }
    std::string text() const { return std::string(data.begin(), data.end()); }
};

slog_screen screen(int columns, int lines) {
    slog_screen s;
    s.columns = columns;
    s.lines = lines;
    s.clear();
    return s;
}

TEST(slog_decoder, PacketsChangeTheScreen) {
    struct row {
        const char* what;
        bytes before;  // applied first (may be empty)
        bytes packet;
        int result;
        std::vector<std::string> lines;
    };
    const row rows[] = {
        {"characters and a move", {}, {35, 5, 'H', 'i', 2, 3, 1, 'X', 4, 13}, slog_ok, {"Hi", "   X", ""}},
        {"a repeat", {}, {35, 5, 3, 4, '-', 4}, slog_ok, {"----", "", ""}},
        {"a literal code", {}, {35, 5, 0, 4, 'a', 4}, slog_ok, {"\x04" "a", "", ""}},
        {"a graphic cell", {}, {35, 5, 1, 0xF0, 'g', 1, 0, 'h', 4}, slog_ok, {"\x1A" "h", "", ""}},
        {"runs that continue", {}, {35, 5, 'a', 4, 15, 'b', 4}, slog_ok, {"ab", "", ""}},
        {"5 starts over", {}, {35, 5, 2, 1, 1, 'a', 4, 5, 'b', 4}, slog_ok, {"b", " a", ""}},
        {"a move right", {35, 5, 'a', 'b', 'c', 4}, {35, 6, 4, 0, 3, 0, 0, 1, 0, 2, 0, 0, 'z', 4}, slog_ok,
         {"zabc", "", ""}},
        {"a move up with a cleared range", {35, 5, 2, 0, 1, 'u', 'p', 4},
         {35, 6, 8, 0, 3, 0, 1, 1, 0, 4}, slog_ok, {"up", "", ""}},
        {"skipped codes", {}, {35, 8, 1, 9, 1, 2, 3, 4, 11, 1, 2, 3, 4, 5, 6, 7, 8, 17, 1, 2, 19, 2, 9, 9, 5, 'k', 4},
         slog_ok, {"k", "", ""}},
        {"the page goes on", {}, {35, 5, 'p', 4, 14, 5, 'q', 4}, slog_page_continues, {"p", "", ""}},
        {"an unknown code", {}, {35, 99, 5, 'n', 4}, slog_bad_code, {"", "", ""}},
        {"runs cut short", {}, {35, 5, 'c', 2}, slog_bad_code, {"c", "", ""}},
    };
    for (const row& r : rows) {
        slog_screen s = screen(8, 3);
        if (!r.before.empty()) slog_apply_packet(s, r.before.data(), r.before.size());
        EXPECT_EQ(slog_apply_packet(s, r.packet.data(), r.packet.size()), r.result) << r.what;
        std::vector<std::string> got;
        for (int y = 0; y < 3; ++y) got.push_back(s.line_text(y));
        EXPECT_EQ(got, r.lines) << r.what;
    }
    // Highlight: cleared in one range, set in another.
    slog_screen s = screen(8, 1);
    const bytes text{35, 5, 1, 0x80, 'a', 'b', 'c', 'd', 4};
    slog_apply_packet(s, text.data(), text.size());
    const bytes hl{35, 7, 0, 0, 1, 3, 3};
    EXPECT_EQ(slog_apply_packet(s, hl.data(), hl.size()), slog_ok);
    EXPECT_EQ(s.at(0, 0), uint16_t('a'));
    EXPECT_EQ(s.at(1, 0), uint16_t('b'));
    EXPECT_EQ(s.at(2, 0), uint16_t(0x8000 | 'c'));
    EXPECT_EQ(s.at(3, 0), uint16_t(0x8000 | 'd'));
}

struct screenlog_test : session_test {
    slog_file f{60, 3};
    uint32_t page2 = 0;
    void SetUp() override {
        session_test::SetUp();
        f.record(0, slog_kind_page, {35, 5, 'o', 'n', 'e', 4, 13});
        f.record(100, 0, {35, 5, 2, 0, 1, 't', 'w', 'o', 4, 13});
        bytes hook(slog_hook_bytes, 0);
        hook[1] = 1;
        hook[2] = 0;
        hook[3] = 4;
        hook[4] = 2;
        f.record(150, slog_kind_hook, hook);
        page2 = f.record(1500, slog_kind_page, {35, 5, 'p', '2', 4});
        f.record(2000, 0, {35, 5, 2, 0, 2, 'x', 4});
        dir.write("rec.log", f.text());
    }
    static std::vector<std::string> shown(const slog_viewer* v) {
        std::vector<std::string> out;
        for (int y = 0; y < v->screen.lines; ++y) out.push_back(v->screen.line_text(y));
        return out;
    }
};

TEST_F(screenlog_test, CorruptRecordsStopTheViewerAsACorruptLog) {
    const std::string good = f.text();
    const size_t first = slog_file_header + slog_record_header;  // the first record's length
    struct row {
        const char* what;
        std::string text;
    };
    std::string long_packet = good, unknown_code = good;
    long_packet[first] = char(0xFF);  // 0xFFFF bytes: above the record limit
    long_packet[first + 1] = char(0xFF);
    unknown_code[first + 2 + 1] = char(0xEE);  // a code the decoder does not know
    const row rows[] = {
        {"a packet above the limit", long_packet},
        {"an unknown code", unknown_code},
        {"the last record cut off", good.substr(0, good.size() - 2)},
        {"a record header cut off", good + std::string(5, '\0')},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        dir.write("corrupt.log", r.text);
        msg_state().last_key.clear();
        slog_viewer* v = slog_viewer_open(dir / "corrupt.log");
        ASSERT_NE(v, nullptr);
        for (int i = 0; i < 10 && !v->failed && slog_viewer_next(v);) ++i;
        EXPECT_TRUE(v->failed);
        EXPECT_EQ(msg_state().last_key, "#review_corrupt");
        slog_viewer_close(v);
    }
    // The whole file steps to its end without a complaint.
    dir.write("good.log", good);
    msg_state().last_key.clear();
    slog_viewer* v = slog_viewer_open(dir / "good.log");
    while (slog_viewer_next(v)) {
    }
    EXPECT_FALSE(v->failed);
    EXPECT_EQ(msg_state().last_key, "");
    slog_viewer_close(v);
}

TEST_F(screenlog_test, TheViewerStepsThroughRecordsAndPages) {
    slog_viewer* v = slog_viewer_open(dir / "rec.log");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->screen.columns, 60);
    EXPECT_EQ(v->current.number, 1u);
    EXPECT_EQ(shown(v), lines({"one", "", ""}));
    // Fast backward on the first record does nothing.
    slog_viewer_button(v, slog_fast_backward);
    EXPECT_EQ(v->current.number, 1u);
    slog_viewer_button(v, slog_next_page);
    EXPECT_EQ(shown(v), lines({"one", "two", ""}));
    slog_viewer_button(v, slog_next_page);
    EXPECT_TRUE(v->hook);
    const std::string status = slog_status_line(v);
    EXPECT_EQ(status.substr(60 - 41, 4), "HOOK");
    EXPECT_EQ(status.substr(60 - 31), "3.0.150s");
    // Back to the start of the page: its first record again.
    slog_viewer_button(v, slog_fast_backward);
    EXPECT_EQ(v->current.number, 1u);
    EXPECT_FALSE(v->hook);
    EXPECT_EQ(shown(v), lines({"one", "", ""}));
    // Fast forward skips to the next page, which starts on a clear screen.
    slog_viewer_button(v, slog_fast_forward);
    EXPECT_EQ(v->current.number, 4u);
    EXPECT_EQ(v->current_pos, page2);
    EXPECT_EQ(shown(v), lines({"p2", "", ""}));
    slog_viewer_button(v, slog_next_page);
    EXPECT_EQ(shown(v), lines({"p2", "", "x"}));
    // The previous page replays its page up to the record before this one.
    slog_viewer_button(v, slog_previous_page);
    EXPECT_EQ(v->current.number, 4u);
    EXPECT_EQ(shown(v), lines({"p2", "", ""}));
    // At the end nothing moves.
    slog_viewer_button(v, slog_next_page);
    slog_viewer_button(v, slog_next_page);
    EXPECT_EQ(v->current.number, 5u);
    slog_viewer_close(v);
}

TEST_F(screenlog_test, PlayingShowsRecordsWhenTheirTimeHasCome) {
    slog_viewer* v = slog_viewer_open(dir / "rec.log");
    slog_viewer_button(v, slog_play);
    EXPECT_EQ(v->speed, 1);
    EXPECT_EQ(slog_status_line(v).substr(0, 1), ">");
    slog_viewer_tick(v);
    EXPECT_EQ(v->current.number, 1u);
    fake_clock::now += 100;
    slog_viewer_tick(v);
    EXPECT_EQ(v->current.number, 2u);
    // Twice as fast: 50 ms of the recording take 25 ms.
    slog_viewer_button(v, slog_play);
    EXPECT_EQ(v->speed, 2);
    fake_clock::now += 24;
    slog_viewer_tick(v);
    EXPECT_EQ(v->current.number, 2u);
    fake_clock::now += 1;
    slog_viewer_tick(v);
    EXPECT_EQ(v->current.number, 3u);
    slog_viewer_button(v, slog_stop);
    fake_clock::now += 100000;
    slog_viewer_tick(v);
    EXPECT_EQ(v->current.number, 3u);
    // Playing ends at the end of the file.
    slog_viewer_button(v, slog_play);
    for (int i = 0; i < 5; ++i) {
        fake_clock::now += 10000;
        slog_viewer_tick(v);
    }
    EXPECT_EQ(v->current.number, 5u);
    EXPECT_EQ(v->speed, 0);
    // Play pressed far more often than the times have bits: the next record
    // is due at once.
    slog_viewer_button(v, slog_fast_backward);
    EXPECT_EQ(v->current.number, 4u);
    for (int i = 0; i < 70; ++i) slog_viewer_button(v, slog_play);
    EXPECT_EQ(v->speed, 70);
    slog_viewer_tick(v);
    EXPECT_EQ(v->current.number, 5u);
    slog_viewer_close(v);
}

TEST_F(screenlog_test, TheCommandsCheckTheFileAndRefuseRecording) {
    dir.write("other.log", "not a screen log at all");
    EXPECT_EQ(key_of("SCREENLOG.VIEW other.log"), "#review_incomp");
    EXPECT_EQ(key_of("SLOG.VIEW missing.log"), "#FILE_ERRNFD");
    for (const char* c : {"SLOG.OPEN x", "SLOG.CLOSE", "SLOG.ON", "SLOG.OFF", "SCREENLOG.REVIEW"})
        EXPECT_EQ(key_of(c), "##cbf_lockcomm") << c;
    // A damaged record stops with a warning.
    std::string damaged = f.text();
    damaged[slog_file_header + slog_record_header] = 0;  // a packet of length 0
    damaged[slog_file_header + slog_record_header + 1] = 0;
    dir.write("damaged.log", damaged);
    slog_viewer* v = slog_viewer_open(dir / "damaged.log");
    EXPECT_TRUE(v->failed);
    EXPECT_EQ(msg_state().last_key, "#review_corrupt");
    slog_viewer_close(v);
    // VIEW opens the window, which shows the status and the screen.
    ASSERT_EQ(key_of("SLOG rec"), "");
    window_record* w = windows().current;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->content_width, 60);
    EXPECT_EQ(w->content_height, 3);
    // A button of the window (its choice-list item) steps on.
    queue().args[0] = slog_next_page;
    EXPECT_EQ(w->on_window_event(w, hook_choice), 1);
    win_close(w);
}

}  // namespace
}  // namespace ksx::test
