// SCREENLOG: the viewer of screen-log files (the layout is in
// screenlog_format.h). SCREENLOG.VIEW opens a window that decodes the
// recorded packets into a character screen of its own and offers play,
// stop and step buttons; the recording commands of the group are locked.
//
// The decoder reads the codes of a packet from its second byte:
//   2, 3, 13   end of the record
//   5          cell runs (the run state starts over: column 0, line 0,
//              attribute 0)
//   15         cell runs continuing the run state
//   6          dir (low 4 bits: 1 left, 2 down, 4 right, 8 up), first and
//              last column, first and last line, count, flag; with a flag
//              that is not 0 three bytes (line, first and last column)
//              whose attributes are cleared; then cell runs that fill what
//              the move uncovered
//   7          line, first and last column of a range whose highlight bit
//              (attribute 0x80) is cleared, first and last column of one
//              where it is set
//   8 (1 byte), 9, 10, 18 (4), 11, 12 (8), 17 (2), 19 (a length byte and
//              that many): skipped
//   14         the page goes on in the next record
// Cell runs: 0 c a literal character; 1 a an attribute; 2 x y a move; 3 n c
// the character c n times; 4 the end; any other byte a character. A cell
// whose attribute is 0xF0 or more is a graphic cell and shows 0x1A.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "hostcmd/screenlog_format.h"

namespace ksx {

struct file_handle;
struct window_record;

// The viewer's character screen: cells of character | attribute << 8.
struct slog_screen {
    int columns = 0, lines = 0;
    std::vector<uint16_t> cells;
    int column = 0, line = 0;  // run state
    uint8_t attribute = 0;
    void clear();
    uint16_t at(int x, int y) const;
    std::string line_text(int y) const;
};

enum : int {
    slog_ok = 0,
    slog_page_continues = 1,
    slog_bad_code = -1,
};
// Applies the codes of one recorded packet.
int slog_apply_packet(slog_screen& s, const uint8_t* packet, size_t n);

// The buttons of the viewer window, in their order.
enum : int {
    slog_stop = 0,
    slog_play = 1,
    slog_fast_backward = 2,
    slog_previous_page = 3,
    slog_next_page = 4,
    slog_fast_forward = 5,
    slog_button_count = 6,
};

struct slog_viewer {
    file_handle* file = nullptr;
    std::string path;
    slog_header header;
    slog_screen screen;
    slog_record current;
    uint64_t current_pos = 0;  // file position of the record shown
    uint64_t next_pos = slog_file_header;
    int speed = 0;             // 0 stopped; s: 2^(s-1) times real time
    uint32_t next_due = 0;     // tick at which playing shows the next record
    bool hook = false;         // the record shown is a hook record
    uint8_t hook_bytes[slog_hook_bytes] = {};
    bool keep_page = false;    // the page goes on: the next page position is not taken
    bool failed = false;
};

// Opens a viewer on a file ("#review_incomp" for another file, the file
// layer's key when it cannot be read) and shows its first record; the
// caller owns it (slog_viewer_close).
slog_viewer* slog_viewer_open(const std::string& path);
void slog_viewer_close(slog_viewer* v);
// Shows the record behind the current one; false at the end of the file.
bool slog_viewer_next(slog_viewer* v);
void slog_viewer_button(slog_viewer* v, int button);
// Playing: shows the next record when its time has come.
void slog_viewer_tick(slog_viewer* v);
// The status line: speed marks, "HOOK", record number and time.
std::string slog_status_line(const slog_viewer* v);

// The SCREENLOG group's records and the handler of its record.
extern const command_record slog_command_table[];
void slog_cmd(const cmd_call& call);

}  // namespace ksx
