/*
 * Turns the byte packets sent to a printer driver into printer output and hands that to the spool
 * services. The LaserJet, NEC and raw drivers share one interpreter: it walks the codes of a
 * packet, keeps style, column and line in a per-driver state, and sends text and graphic cells as
 * printer sequences. The PostScript driver passes its data through as it comes, while the page
 * printer draws the same stream as PostScript from a single state of its own. An option line has
 * to come first for the shared drivers, because it creates the state and names the device;
 * document start then opens the output and document end closes it. A write that fails is answered
 * with an error code, and an empty answer means success.
 */
#include "print/print_drivers.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "print/print_stream.h"

namespace ksx {
namespace {

// The default services fail on purpose: until real ones are installed, opening returns null, so a
// document start is answered with print_output_failure instead of losing the output silently.
void* no_open(const char*) { return nullptr; }
long no_write(void*, const void*, size_t) { return -1; }
int no_close(void*) { return -1; }
void no_run(const char*) {}
constexpr print_spool_services default_spool{no_open, no_write, no_close, no_run};

enum class printer_kind : uint8_t { ps, lj, nec, raw, win };

// One driver's spool state (created by its first option line).
struct spool_state {
    printer_kind kind = printer_kind::raw;
    // Null whenever no document is open. The write and close helpers test it first, so after a
    // failed write the later calls fail quickly and the handle is not closed twice.
    void* out = nullptr;
    // Sent by line_end for the raw printer. The LaserJet and NEC have fixed line ends and do not
    // look at it.
    std::string eol = "\r\n";
    std::string device;
    // Run by spool_close once the output has been closed, so the command finds a finished file. An
    // empty string means there is nothing to run.
    std::string spool_command;
    // Set by the option lines IBM (LaserJet only) and NOR (NEC only). The first selects another
    // symbol set and character table, the second replaces the sequences that use ESC j.
    bool ibm = false, nor = false;
    // Stream state.
    uint8_t type = 1;
    int style = 0;          // the printer's current style bits
    uint16_t attribute = 0; // the attribute's table word
    uint8_t raw_attribute = 0;
    // NEC: the graphic runs of the current line (column, 24-pin columns of
    // 3 bytes) and the characters standing in graphic cells.
    std::vector<std::pair<int, std::string>> nec_runs;
    // Both lists are filled in column order by print_graphic and emptied by nec_line_end, which
    // relies on that order when it pads with blanks.
    std::vector<std::pair<int, uint8_t>> nec_chars;
    // The cell where the next character goes. The LaserJet raster code turns these counters into
    // absolute positions, so they must stay in step with what was sent.
    int column = 0, line = 0;
    int pages = 0;  // pages of the document (page printer)
};

struct print_drivers_state {
    print_spool_services spool = default_spool;
    // A released slot is emptied but not removed, because erasing it would shift the indexes that
    // other drivers still hold in their state words.
    std::vector<std::unique_ptr<spool_state>> states;  // index + 1 in the driver's state word
    std::string windows_target = "|lp -t KESTREL_Printout";
    // The page printer has exactly one state, which lives outside the list and is not reached
    // through a state word.
    spool_state windows;
};
print_drivers_state g_print_drivers;

// Gives null for word 0 (no option line yet), for a word past the list and for a slot that was
// released, so callers need just one test.
spool_state* state_of(uint32_t word) {
    if (word == 0 || word > g_print_drivers.states.size()) return nullptr;
    return g_print_drivers.states[word - 1].get();
}

// The code goes out low byte first.
void answer_error(driver_reply& reply, uint16_t code) {
    uint8_t d[2] = {uint8_t(code), uint8_t(code >> 8)};
    reply.set_data(d, 2);
}

// The text starts at byte 2 and is cut at 29 characters, so bytes 2 to 30 can be used and byte 31
// stays zero as the terminator.
void answer_text32(driver_reply& reply, const char* text) {
    uint8_t d[32] = {};
    std::strncpy(reinterpret_cast<char*>(d + 2), text, 29);
    reply.set_data(d, 32);
}

// --- spool output -----------------------------------------------------------

bool spool_open(spool_state* s) {
    // Without a DEV= line the device is empty and the document cannot start.
    if (!s || s->device.empty()) return false;
    s->out = g_print_drivers.spool.open(s->device.c_str());
    return s->out != nullptr;
}

// A write that fails ends the document: its output is closed at once (a
// file target keeps its old content, nothing is left beside it) and the
// rest of the document goes nowhere.
bool spool_write(spool_state* s, const void* data, size_t n) {
    if (!s || !s->out) return false;
    // A short write counts as a failure too, since the result must equal the full length.
    if (g_print_drivers.spool.write(s->out, data, n) == long(n)) return true;
    g_print_drivers.spool.close(s->out);
    s->out = nullptr;
    return false;
}
bool spool_put(spool_state* s, const std::string& bytes) { return spool_write(s, bytes.data(), bytes.size()); }

// After a failed write the output is already null, so this returns false and the spool command is
// not run on a broken document. When the output was open, the command runs even if the close
// itself reports an error.
bool spool_close(spool_state* s) {
    if (!s || !s->out) return false;
    const int r = g_print_drivers.spool.close(s->out);
    s->out = nullptr;
    if (!s->spool_command.empty()) g_print_drivers.spool.run(s->spool_command.c_str());
    return r == 0;
}

// Option lines: accepted (empty answer) or refused with "syntax error".
void take_option(spool_state* s, const std::string& line, driver_reply& reply) {
    // The value starts behind the prefix (6 characters for SPOOL=, 4 for DEV=) and is cut at 255
    // characters. An accepted line leaves the reply at the zero length its caller set; IBM or NOR
    // sent to a driver of another kind falls through to the syntax error.
    if (line.rfind("SPOOL=", 0) == 0) s->spool_command = line.substr(6, 255);
    else if (line.rfind("DEV=", 0) == 0) s->device = line.substr(4, 255);
    else if (line == "EOL=CR") s->eol = "\r";
    else if (line == "EOL=LF") s->eol = "\n";
    else if (line == "EOL=CRLF") s->eol = "\r\n";
    else if (line.rfind("IBM", 0) == 0 && s->kind == printer_kind::lj) s->ibm = true;
    else if (line.rfind("NOR", 0) == 0 && s->kind == printer_kind::nec) s->nor = true;
    else answer_text32(reply, "syntax error");
}

// Returns the existing state if the word has one, so further option lines add to the same
// settings. Otherwise the new state goes at the end of the list and the word becomes its index
// plus one: the first state gets word 1, which keeps 0 free for "none".
spool_state* create_state(uint32_t& word, printer_kind kind) {
    if (spool_state* s = state_of(word)) return s;
    g_print_drivers.states.push_back(std::make_unique<spool_state>());
    word = uint32_t(g_print_drivers.states.size());
    spool_state* s = g_print_drivers.states.back().get();
    s->kind = kind;
    return s;
}

// Closes an open output directly, without the printer's end sequence and without the spool
// command, because the document was not finished. The word is cleared even if it had no state.
void release_state(uint32_t& word) {
    if (spool_state* s = state_of(word)) {
        if (s->out) g_print_drivers.spool.close(s->out);
        g_print_drivers.states[word - 1].reset();
    }
    word = 0;
}

// Going through c_str() cuts the text at the first zero byte, so padding behind the option in the
// packet is not taken as part of it.
std::string option_text(const uint8_t* p, const uint8_t* end) {
    std::string t(reinterpret_cast<const char*>(p), size_t(end - p));
    return t.c_str();
}

// --- type lists ---------------------------------------------------------------

constexpr uint8_t lj_g[7] = {8, 16, 8, 1, 8, 16, 0xFF};
// Types 1 to 3 are portrait and 4 to 6 landscape. The pitch, motion, line spacing and raster code
// switch on these same numbers, so renumbering or adding a row means changing them as well.
constexpr printer_type_row lj_types[] = {
    {1, 0x01, 92, 64, {8, 16, 8, 1, 8, 16, 0xFF}, "LJP", "HP-LJ+ PORTRAIT 12CPI"},
    {2, 0, 131, 85, {8, 16, 8, 1, 8, 16, 0xFF}, "LJPC", "HP-LJ+ PORTRAIT 17CPI"},
    {3, 0, 184, 102, {8, 16, 8, 1, 8, 16, 0xFF}, "LJPX", "HP-LJ+ PORTRAIT 24CPI"},
    {4, 0, 128, 45, {8, 16, 8, 1, 8, 16, 0xFF}, "LJL", "HP-LJ+ LANDSCAPE 12CPI"},
    {5, 0, 182, 60, {8, 16, 8, 1, 8, 16, 0xFF}, "LJLC", "HP-LJ+ LANDSCAPE 17CPI"},
    {6, 0, 255, 70, {8, 16, 8, 1, 8, 16, 0xFF}, "LJLX", "HP-LJ+ LANDSCAPE 24CPI"},
};
// Even numbers are letter quality, and 3, 4, 7 and 8 are 17 CPI; doc_start derives its setup from
// that pattern. print_graphic reads row type - 1, so the rows must stay in number order without
// gaps.
constexpr printer_type_row nec_types[] = {
    {1, 0x01, 96, 66, {15, 30, 15, 1, 15, 30, 0xFF}, "P5D", "NEC-P5 12-CPI DRAFT"},
    {2, 0, 96, 66, {30, 30, 30, 1, 30, 30, 0xFF}, "P5LQ", "NEC-P5 12-CPI LQ"},
    {3, 0, 132, 66, {21, 30, 21, 1, 14, 30, 0xFF}, "P5DC", "NEC-P5 17-CPI DRAFT"},
    {4, 0, 132, 66, {21, 30, 21, 1, 21, 30, 0xFF}, "P5LQC", "NEC-P5 17-CPI LQ"},
    {5, 0, 150, 66, {15, 30, 15, 1, 15, 30, 0xFF}, "P9D", "NEC-P9 12-CPI DRAFT"},
    {6, 0, 150, 66, {30, 30, 30, 1, 30, 30, 0xFF}, "P9LQ", "NEC-P9 12-CPI LQ"},
    {7, 0, 200, 66, {21, 30, 14, 1, 21, 30, 0xFF}, "P9DC", "NEC-P9 17-CPI DRAFT"},
    {8, 0, 200, 66, {21, 30, 21, 1, 21, 30, 0xFF}, "P9LQC", "NEC-P9 17-CPI LQ"},
};
constexpr printer_type_row raw_types[] = {
    {1, 0x01, 80, 66, {1, 1, 0, 0, 1, 1, 0}, "RAW", "RAW LINEPRINTER"},
    {2, 0x01, 80, 66, {1, 1, 0, 0, 1, 1, 3}, "IBM", "IBM LINEPRINTER"},
};
// win_points and win_swiss turn these numbers into a font size and a font family, so the rows and
// those two functions have to agree.
constexpr printer_type_row win_types[] = {
    {1, 0x81, 92, 64, {24, 24, 24, 1, 24, 24, 0}, "WIN", "Windows Default"},
    {2, 0x80, 92, 64, {24, 24, 24, 1, 24, 24, 0}, "WINS6", "Windows Swiss 6pt"},
    {3, 0x80, 92, 64, {24, 24, 24, 1, 24, 24, 0}, "WINS8", "Windows Swiss 8pt"},
    {4, 0x80, 92, 64, {24, 24, 24, 1, 24, 24, 0}, "WINS10", "Windows Swiss 10pt"},
    {5, 0x80, 92, 64, {24, 24, 24, 1, 24, 24, 0}, "WINS12", "Windows Swiss 12pt"},
    {6, 0x80, 92, 64, {24, 24, 24, 1, 24, 24, 0}, "WINC6", "Windows Courier 6pt"},
    {7, 0x80, 92, 64, {24, 24, 24, 1, 24, 24, 0}, "WINC8", "Windows Courier 8pt"},
    {8, 0x80, 92, 64, {24, 24, 24, 1, 24, 24, 0}, "WINC10", "Windows Courier 10pt"},
    {9, 0x80, 92, 64, {24, 24, 24, 1, 24, 24, 0}, "WINC12", "Windows Courier 12pt"},
};

template <size_t N>
void answer_types(driver_reply& reply, uint8_t a, uint8_t b, const char* title, const printer_type_row (&rows)[N]) {
    std::vector<uint8_t> out;
    printer_type_header(out, a, b, title);
    for (const printer_type_row& r : rows) printer_type_write(out, r);
    // A zero byte ends the list. The PostScript driver answers with a header and this byte alone,
    // which makes a list with no types.
    out.push_back(0);
    reply.set_data(out.data(), out.size());
}

// --- attribute and character tables ----------------------------------------------

enum : uint16_t {
    // These bits form the low byte of an attribute word. The two graphic bits sit in the same
    // byte, so print_byte masks them off before it treats the rest as a style.
    sb_underline = 0x01,
    sb_italic = 0x02,
    sb_bold = 0x04,
    sb_double = 0x08,
    sb_small = 0x10,
    sb_chart = 0x40,
    sb_bitmap = 0x80,
    sb_compressed = 0x2000,
};

// Packs two things into one word: style bits in the low byte and, from bit 8 up, the number of the
// character table for map_char. 0x64, for example, gives 0x508, which is double width with table
// 5. An attribute without a case prints plain with table 0.
uint16_t attribute_word(printer_kind k, uint8_t a) {
    if (a >= 0xF0) {
        // The raw printer cannot draw graphic cells, so it gets tables 9 and 10, which show the
        // cell bytes as text, and no graphic bit. For the others, 0xF0 to 0xF7 are chart cells and
        // 0xF8 to 0xFF bitmap cells.
        if (k == printer_kind::raw) return a < 0xF8 ? 0x900 : 0xA00;
        return a < 0xF8 ? sb_chart : sb_bitmap;
    }
    switch (a) {
        case 0x00: return 0;
        case 0x01: return sb_underline;
        case 0x02: return sb_bold;
        case 0x48: return 0x100;
        case 0x60: return 0x700;
        case 0x64: return 0x508;
        case 0xC0: return 0x900;
        default: return 0;
    }
}

// Indexed by a control code from 0 to 31, so it needs 32 characters: code 5 gives '-' and code 10
// gives '|'. The table below it is indexed the same way for printers with the PC set.
constexpr char box_ascii[] = "O>v+<-++^+|+++++||||||. =| =>.^v";
constexpr uint8_t box_pc8[32] = {0x04, 0x10, 0x1F, 0xDA, 0x11, 0xC4, 0xBF, 0xC2, 0x1E, 0xC0, 0xB3,
                                 0xC3, 0xD9, 0xC1, 0xB4, 0xC5, 0xC6, 0xD1, 0xB5, 0xE6, 0xD8, 0xD7,
                                 0xCE, 0xF1, 0xCD, 0xBA, 0xB0, 0xD6, 0x1D, 0x13, 0x18, 0xFB};

// The byte that prints a character of a table (0 prints nothing).
uint8_t map_char(const spool_state& s, int table, uint8_t c) {
    // True when the printer has the PC characters: a LaserJet after the IBM option, or raw type 2.
    // Only then do box codes and bytes from 0x80 up go out as such.
    const bool pc8 = (s.kind == printer_kind::lj && s.ibm) || (s.kind == printer_kind::raw && s.type == 2);
    if (table == 9) return c >= 0x80 ? (c == 0x80 ? ' ' : '*') : (c < 32 ? ' ' : c);  // chart cells as text
    if (table == 10) return c == 0x80 ? ' ' : c == 0x81 ? '#' : (c < 32 ? ' ' : c);   // bitmap cells as text
    // This must come before the box characters are looked up, since table 1 shows control codes as
    // points and not as lines.
    if (table == 1 && (c < 32 || c >= 0x7F)) return '.';
    if (c < 32) return pc8 ? box_pc8[c] : uint8_t(box_ascii[c]);
    if (c == 0x7F) return ' ';
    if (c >= 0x80 && !pc8) return '*';
    return c;
}

// --- style sequences ---------------------------------------------------------------

std::string esc(const char* s) { return std::string("\x1B") + s; }

const char* lj_pitch(uint8_t type) {
    switch (type) {
        case 2: case 5: return "(s16H";
        case 3: case 6: return "(s24H";
        default: return "(s12H";
    }
}
// The cell width in 1/120 inch: 10 gives 12 characters per inch, 7 about 17 and 5 gives 24,
// matching the pitches of the types.
const char* lj_motion(uint8_t type) {
    switch (type) {
        case 2: case 5: return "&k07H";
        case 3: case 6: return "&k05H";
        default: return "&k10H";
    }
}

// Sends only what differs from the style the printer already has, then records the new one. Going
// from bold (4) to underline (1) gives a difference of 5, so a LaserJet gets underline on, weight
// normal and the motion index again. Kinds without a branch here just record the style.
bool set_style(spool_state& s, int want) {
    const int diff = s.style ^ want;
    if (!diff) return true;
    std::string out;
    if (s.kind == printer_kind::lj) {
        bool motion = false;
        if (diff & sb_underline) out += esc(want & sb_underline ? "&dD" : "&d@");
        if (diff & sb_italic) out += esc(want & sb_italic ? "(s1S" : "(s0S"), motion = true;
        // Bold and double width share one stroke weight on the LaserJet, so changing from one to
        // the other sends nothing. The sequence goes out only when the combined state flips.
        if ((diff & (sb_bold | sb_double)) && bool(want & (sb_bold | sb_double)) != bool(s.style & (sb_bold | sb_double)))
            out += esc(want & (sb_bold | sb_double) ? "(s3B" : "(s0B"), motion = true;
        const int comp = sb_small | sb_compressed;
        if ((diff & comp) && bool(want & comp) != bool(s.style & comp))
            out += (want & comp) ? esc("(s20H") : esc(lj_pitch(s.type)), motion = true;
        // In PCL a font change also resets the horizontal motion index, so the type's cell width
        // is set again. Without this, small or bold text would leave the column grid.
        if (motion) out += esc(lj_motion(s.type));
    } else if (s.kind == printer_kind::nec) {
        // "Off" needs a zero byte as its argument. A C string would end there, so that byte is
        // appended as a std::string of length one; the sequences below that need a zero do the
        // same.
        if (diff & sb_underline) out += esc(want & sb_underline ? "-\x01" : "-") + (want & sb_underline ? "" : std::string(1, '\0'));
        if (diff & sb_italic) out += esc(want & sb_italic ? "4" : "5");
        if (diff & sb_bold) out += esc(want & sb_bold ? "G" : "H");
        if (diff & sb_double) out += esc(want & sb_double ? "W\x01" : "W") + (want & sb_double ? "" : std::string(1, '\0'));
        if (diff & sb_small) out += esc(want & sb_small ? "S\x01" : "T");
    }
    // Recorded before the write. If the write fails the document is over anyway, and the next
    // doc_start sets the style back to 0.
    s.style = want;
    return out.empty() || spool_put(&s, out);
}

// The NEC line end: the characters over graphics, then the graphic runs
// as 24-pin bit images, then the paper feed.
bool nec_line_end(spool_state& s) {
    // The line's blanks and plain text are already on the paper at this point. The carriage return
    // goes back to column 0 so that the next passes print over the same line.
    std::string out = "\r";
    if (!s.nec_chars.empty()) {
        if (!s.nor) out += esc("j") + std::string(1, '\0');
        out += esc("S") + std::string(1, '\0');
        int col = 0;
        // Pads from the end of the last character to the column of the next. With characters at
        // columns 3 and 5, three blanks go out, then the character, then one blank and the second
        // character.
        for (const auto& [c, ch] : s.nec_chars) {
            if (c > col) out += std::string(size_t(c - col), ' ');
            out += char(ch);
            col = std::max(col, c + 1);
        }
        out += esc("T") + "\r";
    }
    if (!s.nec_runs.empty()) {
        // The images are printed 6 units lower. With NOR the line is finished by feeding 24 more,
        // 30 in total; without it the paper is moved back by 6 and an ordinary line feed follows.
        // cursor_mark counts the same 30 units for a line.
        out += s.nor ? esc("J") + char(6) : esc("j") + std::string(1, '\0') + "\r" + esc("J") + char(6);
        // In ESC/P, mode 39 has 180 dot columns per inch and mode 40 has 360. At 12 CPI that makes
        // 180 / 12 = 15 columns for a cell in draft and 360 / 12 = 30 in letter quality, the
        // counts given in the type list.
        const char mode = (s.type == 1 || s.type == 5) ? char(39) : char(40);
        for (const auto& [c, bytes] : s.nec_runs) {
            out += std::string(size_t(c), ' ');
            // The printer wants the number of dot columns, and each one is three bytes. The count
            // goes low byte first: ten cells of 30 columns are 300, sent as 44 and 1.
            const size_t n = bytes.size() / 3;
            // Back to the line's start after each run, so the blanks to the
            // next run count from column 0.
            out += esc("*") + mode + char(n & 0xFF) + char(n >> 8) + bytes + "\r";
        }
        out += s.nor ? "\r" + esc("J") + char(24) + "\r" : esc("j") + char(6) + "\r\n";
    } else {
        out += "\n";
    }
    // Emptied before the write, so that nothing of this line can appear on the next one even if
    // the write fails.
    s.nec_runs.clear();
    s.nec_chars.clear();
    return spool_put(&s, out);
}

// Styles are switched off before the line ends, so underline does not run on across the margin.
// The attribute itself is kept, and the next print_byte switches its style on again.
bool line_end(spool_state& s) {
    if (!set_style(s, 0)) return false;
    s.column = 0;
    ++s.line;
    switch (s.kind) {
        case printer_kind::lj: return spool_put(&s, "\r\n");
        case printer_kind::nec: return nec_line_end(s);
        default: return spool_put(&s, s.eol);
    }
}

// The counters start over together with the printer, which the LaserJet and NEC setup strings
// reset. The output has to be open before the setup is sent.
bool doc_start(spool_state& s) {
    s.style = 0;
    s.line = 0;
    s.column = 0;
    if (!spool_open(&s)) return false;
    std::string out;
    switch (s.kind) {
        case printer_kind::lj: {
            const bool landscape = s.type >= 4 && s.type <= 6;
            // Line spacing in 1/48 inch: 8 is 1/6 inch or 120 decipoints, 6 is 90 and 5 is 75.
            // lj_raster_of uses the same heights to place graphics, so both must change together.
            const char* lpi = (s.type == 2 || s.type == 5) ? "&l6C" : (s.type == 3 || s.type == 6) ? "&l5C" : "&l8C";
            out = esc("E") + esc(landscape ? "&l1O" : "&l0O") + esc(lpi) + esc(lj_pitch(s.type)) + "\r" + esc("&a0R") +
                  esc("&a0C");
            // Selects the PC-8 symbol set that map_char counts on when the IBM option is set.
            if (s.ibm) out += esc("(10U");
            out += esc(lj_motion(s.type));
            break;
        }
        case printer_kind::nec: {
            const bool cpi17 = s.type == 3 || s.type == 4 || s.type == 7 || s.type == 8;
            const bool lq = s.type % 2 == 0;
            // The arguments are appended as single chars, so the zero that selects draft is really
            // sent. ESC @ comes before the pitch and quality, as it would reset them.
            out = "\r" + esc("@") + esc("!") + char(cpi17 ? 4 : 1) + esc("x") + char(lq ? 1 : 0);
            break;
        }
        default: out = "\r";
    }
    return spool_put(&s, out);
}

// The close comes first in the result, so the output is closed even if the end sequence could not
// be written. Either failure makes the document end fail.
bool doc_end(spool_state& s) {
    bool ok = true;
    switch (s.kind) {
        case printer_kind::lj: ok = spool_put(&s, esc("E")); break;
        case printer_kind::nec: ok = spool_put(&s, esc("@") + "\r"); break;
        default: ok = spool_put(&s, "\r");
    }
    return spool_close(&s) && ok;
}

bool print_byte(spool_state& s, uint8_t b, uint8_t original) {
    // Keeps the style bits only; the table number and the two graphic bits are dropped.
    const int style = s.attribute & 0xFF & 0x3F;
    // A raw printer gets no style sequences, so its style stays 0. The style is sent here, just
    // before the byte, so attribute changes with no text between them cost nothing.
    if (!set_style(s, s.kind == printer_kind::raw ? 0 : style)) return false;
    if (b == 0) {
        // Nothing printed; the LaserJet and NEC still count the column.
        if (s.kind != printer_kind::raw) ++s.column;
        return true;
    }
    // Underlining on a raw printer works for blanks only: they become '_', while other characters
    // print without a line.
    if (s.kind == printer_kind::raw && (s.attribute & sb_underline) && (b == ' ' || original == ' ')) b = '_';
    ++s.column;
    return spool_write(&s, &b, 1);
}

// The 16-row by 8-dot image of a LaserJet graphic cell (row r, bit 7 the
// left dot).
struct cell_image {
    uint8_t rows[16] = {};
};

// Indexed by layers 0 to 2 as a 3-bit number; each word is one dot column with bit r for row r.
// 0x1000 is row 12, 0x0004 row 2, and 0x1FFC, used when layers 0 and 1 are both set, is rows 2 to
// 12. 0x1554 takes every second row and looks grey.
constexpr uint16_t lj_chart_normal[8] = {0x0000, 0x1000, 0x0004, 0x1FFC, 0x1554, 0x1F80, 0x00FC, 0x1004};
constexpr uint16_t lj_chart_odd[8] = {0x0000, 0x0040, 0x00A0, 0x1FFC, 0x1554, 0x00E0, 0x0000, 0x0000};
constexpr uint16_t lj_chart_f1[4] = {0x0000, 0x0040, 0x1554, 0x1FFC};

cell_image chart_image(const print_chart_decoded& d, uint8_t attribute) {
    cell_image img;
    const bool odd = attribute & 1;
    for (int x = 0; x < 8; ++x) {
        // Dot x of the cell's 8 chart dots, the left one the highest bit.
        const int bit = 7 - x;
        auto on = [&](int layer) { return int((d.layer_mask[layer] >> bit) & 1); };
        const int kind = on(0) | on(1) << 1 | on(2) << 2;
        // Attribute 0xF1 has a table of its own that looks at layers 0 and 1 only, hence the mask
        // with 3 to stay inside its four entries.
        uint16_t pattern = attribute == 0xF1 ? lj_chart_f1[kind & 3] : odd ? lj_chart_odd[kind] : lj_chart_normal[kind];
        // A cell that carries a character gets rows 2 and 12 across its whole width on even
        // attributes, so the text stands between two lines.
        if (!odd && d.character) pattern |= 0x1004;
        // The first match wins: layer 6 fills the column, layers 5, 8 and 9 set every second row,
        // layer 4 every fourth, and layer 11 only the bottom row. Except for the full fill, the
        // pattern from above stays visible.
        if (on(6)) pattern = 0xFFFF;
        else if (on(5) || on(8) || on(9)) pattern |= 0xAAAA;
        else if (on(4)) pattern |= 0x2222;
        else if (on(11)) pattern |= 0x8000;
        // Turns the column pattern into the row layout of the image: bit r of the pattern sets dot
        // x of row r.
        for (int r = 0; r < 16; ++r)
            if ((pattern >> r) & 1) img.rows[r] |= uint8_t(0x80 >> x);
    }
    return img;
}

// Each bit of a byte spread over `factor` dots, from the left.
std::vector<uint8_t> widen(uint8_t v, int bits, int factor, size_t bytes) {
    // With v = 0x80, 8 bits and factor 3, the left dot becomes three dots and the result is E0 00
    // 00. Dots that would fall past the given length are dropped.
    std::vector<uint8_t> out(bytes, 0);
    int at = 0;
    for (int b = bits - 1; b >= 0; --b)
        for (int k = 0; k < factor; ++k, ++at)
            if (((v >> b) & 1) && at / 8 < int(bytes)) out[size_t(at / 8)] |= uint8_t(0x80 >> (at % 8));
    return out;
}

// The raster rows of a cell image for a LaserJet type: resolution, rows
// (each a byte string).
struct lj_raster {
    // The line height in decipoints, 1/720 inch. The defaults are those of type 1, which takes the
    // default branch of lj_raster_of.
    int dpi = 100, decipoints = 120;
    std::vector<std::vector<uint8_t>> rows;
};

lj_raster lj_raster_of(const cell_image& img, uint8_t type) {
    lj_raster r;
    auto repeat = [&](const std::vector<uint8_t>& row, int n) {
        for (int i = 0; i < n; ++i) r.rows.push_back(row);
    };
    // The image turned: row x holds dot column x, the top row the highest bit.
    uint16_t turned[8] = {};
    // The landscape types send the image by dot columns, one raster row for each, so it is turned
    // once here.
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 16; ++y)
            if (img.rows[y] & (0x80 >> x)) turned[x] |= uint16_t(0x8000 >> y);
    switch (type) {
        case 2:
            // Six rows three times and ten rows twice make 38 rasters, enough for a line of 90
            // decipoints, which is 37.5 dots at 300 dpi.
            r = {300, 90, {}};
            for (int y = 0; y < 16; ++y)
                repeat(widen(img.rows[y], 8, 3, 3), (y == 1 || y == 3 || y == 5 || y == 8 || y == 11 || y == 13) ? 3 : 2);
            break;
        case 3:
            r = {300, 75, {}};
            for (int y = 0; y < 16; ++y) repeat(widen(img.rows[y], 8, 2, 2), 2);
            break;
        case 4:
            r = {100, 120, {}};
            for (int x = 0; x < 8; ++x) repeat({uint8_t(turned[x] >> 8), uint8_t(turned[x]), 0}, 1);
            // A 12 CPI cell is 100 / 12 = 8.33 dots wide. The last column is sent twice, making
            // nine, so neighbouring cells join without a gap.
            r.rows.push_back(r.rows.back());
            break;
        case 5:
            r = {300, 90, {}};
            for (int x = 0; x < 8; ++x) {
                std::vector<uint8_t> row = widen(uint8_t(turned[x] >> 8), 8, 2, 2);
                const std::vector<uint8_t> low = widen(uint8_t(turned[x]), 8, 2, 2);
                row.insert(row.end(), low.begin(), low.end());
                row.push_back(0);
                // Two columns are tripled, giving 6 * 2 + 2 * 3 = 18 rasters for a cell of 7/120
                // inch, or 17.5 dots.
                repeat(row, (x == 2 || x == 6) ? 3 : 2);
            }
            break;
        case 6:
            r = {300, 75, {}};
            for (int x = 0; x < 8; ++x) {
                std::vector<uint8_t> row = widen(uint8_t(turned[x] >> 8), 8, 2, 2);
                const std::vector<uint8_t> low = widen(uint8_t(turned[x]), 8, 2, 2);
                row.insert(row.end(), low.begin(), low.end());
                // Five columns twice and three once make 13 rasters for a cell of 5/120 inch,
                // which is 12.5 dots.
                repeat(row, (x == 0 || x == 2 || x == 3 || x == 4 || x == 6) ? 2 : 1);
            }
            break;
        default:
            for (int y = 0; y < 16; ++y) {
                // The ninth dot repeats the rightmost one to close the gap to the next cell, and
                // the last row is repeated below for the same reason: a line is 16.67 dots high at
                // 100 dpi.
                const uint8_t last = (img.rows[y] & 1) ? 0x80 : 0;
                r.rows.push_back({img.rows[y], last});
            }
            r.rows.push_back(r.rows.back());
    }
    return r;
}

// A LaserJet graphic cell: the raster at the text position, then back to
// the text position.
bool lj_graphic_cell(spool_state& s, const cell_image& img) {
    const lj_raster r = lj_raster_of(img, s.type);
    const bool landscape = s.type >= 4 && s.type <= 6;
    std::string out = esc("*t") + std::to_string(r.dpi) + "R" + esc("&a") + std::to_string(s.line * r.decipoints) + "V";
    if (landscape) out += esc("&a") + std::to_string(s.column + 1) + "C";
    out += esc("*r1A");
    for (const auto& row : r.rows) {
        // Each raster row is announced by its length in bytes, so its data may hold any value,
        // escape codes included.
        out += esc("*b") + std::to_string(row.size()) + "W";
        out.append(reinterpret_cast<const char*>(row.data()), row.size());
    }
    // Ends the raster and puts the cursor back by row and column, because the raster moved it.
    // print_byte can then put the character into the same cell.
    out += esc("*rB") + esc("&a") + std::to_string(s.line) + "R" + esc("&a") + std::to_string(s.column) + "C";
    return spool_put(&s, out);
}

// A graphic cell: on the LaserJet its raster, then its character (else a
// blank); elsewhere the character alone.
bool print_graphic(spool_state& s, const uint8_t*& p, const uint8_t* end, int copies) {
    size_t used = 0;
    int character = 0;
    cell_image img;
    if (s.attribute & sb_chart) {
        print_chart_decoded d;
        used = print_chart_decode(p, end, s.raw_attribute & 1, d);
        character = d.character;
        img = chart_image(d, s.raw_attribute);
    } else {
        print_bitmap_decoded d;
        used = print_bitmap_decode(p, end, d);
        character = d.character;
        // The LaserJet and NEC image is 16 rows of 8 dots, so only the first 16 rows and their low
        // 8 bits are taken from the bitmap.
        for (int y = 0; y < 16; ++y) img.rows[y] = uint8_t(d.rows[y]);
    }
    // The length of a malformed cell is unknown, so the stream cannot be picked up behind it: the
    // rest of the packet is skipped, without an error.
    if (!used) {
        p = end;
        return true;
    }
    p += used;
    // The cell was decoded once and p already stands behind it, so a count of 0 consumes the cell
    // and draws nothing.
    for (int i = 0; i < copies; ++i) {
        if (s.kind == printer_kind::lj && !lj_graphic_cell(s, img)) return false;
        if (s.kind == printer_kind::nec) {
            // The cell's pin columns join the run that ends at its column.
            const int dots = std::max(1, int(nec_types[std::clamp<int>(s.type, 1, 8) - 1].graphic[2]));
            std::string cols;
            for (int c = 0; c < dots; ++c) {
                // Spreads the 8 dots of the image over the cell's pin columns. With 15 columns,
                // columns 0 and 1 show dot 0, column 2 shows dot 1 and column 14 shows dot 7. In
                // the same way, 24 pins share 16 rows: pins 0 and 1 read row 0, pin 2 row 1.
                const int x = c * 8 / dots;
                uint32_t pins = 0;
                for (int pin = 0; pin < 24; ++pin)
                    if (img.rows[pin * 16 / 24] & (0x80 >> x)) pins |= 0x800000u >> pin;
                // Three bytes from top to bottom, the top pin in the highest bit of the first.
                cols += char(pins >> 16);
                cols += char(pins >> 8);
                cols += char(pins);
            }
            // A run's end is its start column plus its length in cells. A run at column 4 holding
            // 135 bytes with 15 columns per cell has 135 / 45 = 3 cells, so a cell at column 7 is
            // added to it; otherwise a new run starts.
            if (!s.nec_runs.empty() &&
                s.nec_runs.back().first + int(s.nec_runs.back().second.size() / (3 * size_t(dots))) == s.column)
                s.nec_runs.back().second += cols;
            else
                s.nec_runs.emplace_back(s.column, cols);
            if (character > ' ') s.nec_chars.emplace_back(s.column, uint8_t(character));
            // A blank holds the place and moves the column on. The drawing and the character
            // follow in nec_line_end.
            if (!print_byte(s, ' ', ' ')) return false;
            continue;
        }
        // The LaserJet prints the character over the raster it has just sent. Values below blank
        // are printed as a blank, so no control code reaches the printer.
        if (!print_byte(s, character && character >= ' ' ? uint8_t(character) : ' ', ' ')) return false;
    }
    return true;
}

// A text block from p to its end code 4 (or the packet's end).
bool text_block(spool_state& s, const uint8_t*& p, const uint8_t* end) {
    const int table_of = 8;
    while (p < end) {
        const uint8_t c = *p++;
        // Worked out anew for each byte, as an attribute code may change it in the middle of a
        // block.
        const bool graphics = (s.attribute & (sb_chart | sb_bitmap)) && s.kind != printer_kind::raw;
        const int table = (s.attribute >> table_of) & 0x0F;
        switch (c) {
            case tb_end: return true;
            case tb_attribute:
                // A code whose argument is cut off by the end of the packet is dropped without an
                // error; the literal and repeat codes do the same.
                if (p >= end) return true;
                s.raw_attribute = *p;
                // Nothing is sent here. The unchanged byte is kept as well, because the chart code
                // needs its lowest bit and the value 0xF1.
                s.attribute = attribute_word(s.kind, *p++);
                continue;
            case tb_newline:
                if (!line_end(s)) return false;
                continue;
            case tb_literal: {
                // The byte behind a literal code is printed as a character even if its value is
                // that of a stream code.
                if (p >= end) return true;
                const uint8_t ch = *p++;
                if (!print_byte(s, map_char(s, table, ch), ch)) return false;
                continue;
            }
            case tb_repeat: {
                if (end - p < 1) return true;
                const int n = *p++;
                if (graphics) {
                    if (!print_graphic(s, p, end, n)) return false;
                    continue;
                }
                if (p >= end) return true;
                // A repeated blank is dropped if a newline follows in the same packet and the
                // attribute has at most italic, bold or double width (0x0E). Underlined blanks are
                // visible, so they are sent. The column needs no correction, since the newline
                // sets it to 0.
                const uint8_t ch = *p++;
                // Trailing blanks are not sent.
                if (ch == ' ' && p < end && *p == tb_newline && !((s.attribute & 0xFF) & ~0x0E)) continue;
                for (int i = 0; i < n; ++i)
                    if (!print_byte(s, map_char(s, table, ch), ch)) return false;
                continue;
            }
            default:
                if (graphics) {
                    // The byte just read is the first of the cell's data, so it is given back
                    // before decoding.
                    --p;
                    if (!print_graphic(s, p, end, 1)) return false;
                    continue;
                }
                if (!print_byte(s, map_char(s, table, c), c)) return false;
                // A next byte above the end code is taken as the second half of the character; a
                // stream code is left for the loop.
                if ((s.attribute & sb_double) && p < end && *p > tb_end) {
                    // A double-width pair: the second byte is taken with it.
                    ++p;
                    // The NEC widens the character itself after its double-width sequence. The
                    // others print it at normal width, so a blank fills the second cell and the
                    // columns stay aligned.
                    if (s.kind != printer_kind::nec && !print_byte(s, ' ', ' ')) return false;
                }
        }
    }
    return true;
}

bool cursor_mark(spool_state& s, const uint8_t*& p, const uint8_t* end) {
    // The mark takes five bytes, of which the first (column) and the last (kind) are used. A
    // shorter rest is consumed whole, so its bytes are not read as codes.
    if (end - p < 5) {
        p = end;
        return true;
    }
    const int col = p[0], kind = p[4];
    // Moved on before the kind is looked at, so that a mark that is not printed still leaves the
    // stream in step.
    p += 5;
    if (!kind || s.kind == printer_kind::raw) return true;
    // Goes back over the line just printed. The LaserJet, and a NEC with NOR, only need a carriage
    // return; otherwise the NEC ends the line and moves the paper back by the 30 units of one
    // line.
    std::string out = s.kind == printer_kind::lj ? "\r" : (s.nor ? "\r" : "\r\n" + esc("j") + char(30));
    out += std::string(size_t(col), ' ');
    if (!spool_put(&s, out) || !set_style(s, 0)) return false;
    // The code of the mark depends on the symbol set, and on the LaserJet that is the one
    // doc_start selected through the IBM option.
    const uint8_t mark = s.kind == printer_kind::lj ? (s.ibm ? 254 : 252) : 254;
    s.column = 0;
    return spool_write(&s, &mark, 1);
}

// Runs through the codes of one packet. The first switch deals with codes that end the packet or
// can do without a state, the second with those that need one. p is shared with the helpers, which
// leave it behind what they consumed.
void stream_driver(printer_kind kind, const driver_request& req, driver_reply& reply, uint32_t& word) {
    reply.set_length(0);
    const uint8_t* p = req.bytes + 2;
    const uint8_t* end = req.bytes + 2 + req.length();
    spool_state* s = state_of(word);
    while (p < end) {
        const uint8_t code = *p++;
        bool ok = true;
        switch (code) {
            case ps_end:
            case ps_packet_end:
            case ps_packet_more: return;
            case ps_close: release_state(word); return;
            // The option text takes up the rest of the packet, so nothing after it is read as a
            // code.
            case ps_option: {
                s = create_state(word, kind);
                take_option(s, option_text(p, end), reply);
                return;
            }
            case ps_list:
                // A driver that has had no option line answers with nothing, not with an error,
                // when asked for its types.
                if (!s) return;
                if (kind == printer_kind::lj) answer_types(reply, 0x11, 0x17, "HP LASERJET+", lj_types);
                else if (kind == printer_kind::nec) answer_types(reply, 0x11, 0x16, "NEC PRINTER", nec_types);
                else answer_types(reply, 0x10, 0x14, "RAW PRINTER", raw_types);
                return;
            case ps_status: {
                const uint8_t zero = 0;
                reply.set_data(&zero, 1);
                continue;
            }
            case ps_type:
                // The type is stored without a range check. Unknown numbers are handled where they
                // are used: the LaserJet switches have defaults, and print_graphic clamps the NEC
                // row to 1 to 8.
                if (p < end && s) s->type = *p;
                if (p < end) ++p;
                continue;
            default: break;
        }
        if (!s) {
            answer_error(reply, print_output_failure);
            return;
        }
        switch (code) {
            case ps_cursor: ok = cursor_mark(*s, p, end); break;
            case ps_text:
            case ps_text_more: ok = text_block(*s, p, end); break;
            // Only the counter is reset; the paper was moved by the form feed at the end of the
            // page before.
            case ps_page_start: s->line = 0; break;
            case ps_page_end: ok = spool_put(s, "\f\r"); break;
            case ps_doc_start: ok = doc_start(*s); break;
            case ps_doc_end: ok = doc_end(*s); break;
            default: break;
        }
        // The first failure ends the packet, and the codes behind it are not carried out.
        if (!ok) {
            answer_error(reply, print_output_failure);
            return;
        }
    }
}

// --- the page printer -----------------------------------------------------------

// The page is 8.5 × 11 inches in points; the printer's resolution is
// taken as 600 dots per inch for the font heights of the types.
constexpr int page_dpi = 600;
constexpr int page_width_dots = 8 * page_dpi + page_dpi / 2, page_height_dots = 11 * page_dpi;

// Types 2 to 5 and 6 to 9 each run through 6, 8, 10 and 12 points. Types 0 and 1, and those past
// the table, get 10.
int win_points(uint8_t type) {
    static constexpr int pts[10] = {10, 10, 6, 8, 10, 12, 6, 8, 10, 12};
    return type < 10 ? pts[type] : 10;
}
bool win_swiss(uint8_t type) { return type >= 2 && type <= 5; }

// Collects text so that neighbouring characters go out as one string. While a run is pending, x is
// still the column of its first character, so draw_run has to be called before x is used or
// changed for anything else.
struct page_writer {
    spool_state& s;
    int x = 0, y = 0;  // in character cells
    int pages = 0;
    std::string run;
    bool put(const std::string& t) { return spool_put(&s, t); }
    bool draw_run() {
        if (run.empty()) return true;
        std::string t = std::to_string(x) + " " + std::to_string(y) + " (";
        for (char c : run) {
            // Parentheses and backslashes would end or alter a PostScript string, so each gets a
            // backslash.
            if (c == '(' || c == ')' || c == '\\') t += '\\';
            t += c;
        }
        t += ") t\n";
        // Advances by the characters of the run, not by the escaped length. At column 3 the run
        // "a(b" is written with four characters, and x becomes 6.
        x += int(run.size());
        run.clear();
        return put(t);
    }
};

// What the page printer draws for a character of the window character
// set: a printable character (the value itself, 32-255), a vector glyph
// (0-31), a short tick (256-271) or a half-height tick (272-287) at the
// eighth position (value & 7) of the cell.
enum : int { page_tick = 256, page_half_tick = 272 };

// The character table of a window attribute: 1 shows control codes as
// points, 10 (the scale rows) draws ticks for '@' and 'A'; every other
// attribute takes the default table 0.
int page_table(uint8_t attribute) {
    switch (attribute) {
        case 0x0C:
        case 0x0D: return 10;
        case 0x48: return 1;
        default: return 0;
    }
}

int page_char(int table, uint8_t c) {
    // '@' becomes 272 and 'A' 273; page_glyph takes the low three bits, so the ticks stand at
    // eighth 0 and eighth 1 of the cell.
    if (table == 10 && (c == 0x40 || c == 0x41)) return page_half_tick + (c - 0x40);
    if (table == 1) return c < 32 || c >= 0x7F ? '.' : c;
    if (c >= 32) return c == 0x7F ? ' ' : c;
    // Some control codes borrow another glyph or a plain character: 0x13 is drawn as glyph 18 and
    // 0x16 as a point. The others are their own glyph number.
    switch (c) {
        case 0x13: return 18;
        case 0x14:
        case 0x15: return 16;
        case 0x1E: return 8;
        case 0x16: return '.';
        case 0x17: return '+';
        case 0x1A: return '/';
        case 0x1B: return '=';
        case 0x1C: return '>';
        case 0x1D: return '.';
        case 0x1F: return 'v';
        default: return c;
    }
}

// The polylines of the vector glyphs, in percent of the cell from its
// top-left corner (x, y pairs; a glyph of two polylines has both).
struct page_glyph_shape {
    const char* lines[2];
};
// Indexed by glyph number. page_glyph must turn away numbers from 20 up before it looks here.
constexpr page_glyph_shape page_glyphs[20] = {
    {{nullptr, nullptr}},                                          // 0 filled circle (drawn apart)
    {{"0 50 30 50 30 80 80 50 30 20 30 50", nullptr}},             // 1 arrow right
    {{"50 0 50 30 80 30 50 80 20 30 50 30", nullptr}},             // 2 arrow down
    {{"100 50 50 50 50 100", nullptr}},                            // 3 corner right-down
    {{"100 50 70 50 70 80 20 50 70 20 70 50", nullptr}},           // 4 arrow left
    {{"0 50 100 50", nullptr}},                                    // 5 horizontal line
    {{"0 50 50 50 50 100", nullptr}},                              // 6 corner left-down
    {{"0 50 100 50 50 50 50 100", nullptr}},                       // 7 tee down
    {{"50 100 50 70 80 70 50 20 20 70 50 70", nullptr}},           // 8 arrow up
    {{"50 0 50 50 100 50", nullptr}},                              // 9 corner up-right
    {{"50 0 50 100", nullptr}},                                    // 10 vertical line
    {{"50 0 50 100 50 50 100 50", nullptr}},                       // 11 tee right
    {{"50 0 50 50 0 50", nullptr}},                                // 12 corner up-left
    {{"50 0 50 50 0 50 100 50", nullptr}},                         // 13 tee up
    {{"50 0 50 100 50 50 0 50", nullptr}},                         // 14 tee left
    {{"50 0 50 100 50 50 0 50 100 50", nullptr}},                  // 15 cross
    {{"50 0 50 100", nullptr}},                                    // 16 vertical line
    {{"50 0 50 100", "50 50 30 50"}},                              // 17 with a stub
    {{"50 0 50 100", "50 50 15 50"}},                              // 18 with a longer stub
    {{"20 0 50 0 50 100 20 100 20 0", nullptr}},                   // 19 bracket
};

// The drawing commands of one glyph or tick at a cell: "col line [x y ...]
// gl" polylines, "col line gc" the circle, "col line gh" and "col line gv"
// the bars, "col line eighth height% tk" the ticks. Empty for the glyphs
// that draw nothing.
std::string page_glyph(int col, int line, int code) {
    const std::string at = std::to_string(col) + " " + std::to_string(line) + " ";
    if (code >= page_tick) {
        const int height = code >= page_half_tick ? 50 : 25;
        return at + std::to_string(code & 7) + " " + std::to_string(height) + " tk\n";
    }
    if (code == 0) return at + "gc\n";
    if (code == 24) return at + "gh\n";
    if (code == 25) return at + "gv\n";
    if (code >= 20) return {};
    std::string out;
    for (const char* l : page_glyphs[code].lines)
        if (l) out += at + "[" + l + "] gl\n";
    return out;
}

// A run of rectangles of one row band: sub-columns j0..j1 (exclusive).
std::string rect(int col, int line, int j0, int j1, int k0, int k1, double gray) {
    char b[96];
    std::snprintf(b, sizeof b, "%d %d %d %d %d %d %.2f r24\n", col, line, j0, j1, k0, k1, gray);
    return b;
}

// PostScript grey runs from 0 for black to 1 for white, so the larger value is the lighter one.
constexpr double black = 0.0, dark_grey = 0.5, light_grey = 0.75;

struct band {
    // Rows in 24ths of the cell, counted from the top; the bottom row is exclusive.
    int top, bottom;
    double gray;
};

// The bands of a chart sub-column's layer kind.
std::vector<band> chart_bands(uint8_t attribute, uint16_t word) {
    if (attribute == 0xF1) {
        std::vector<band> b;
        // PostScript paints opaquely, so the light halves come first and the bands of layers 0 and
        // 1 are drawn over them.
        if (word & 0x04) b.push_back({12, 24, light_grey});
        if (word & 0x80) b.push_back({0, 12, light_grey});
        switch (word & 3) {
            case 1: b.push_back({12, 14, black}); break;
            case 2: b.push_back({4, 22, dark_grey}); break;
            case 3: b.push_back({4, 22, black}); break;
        }
        return b;
    }
    if (attribute & 1) {
        switch (word & 7) {
            case 1: return {{12, 14, dark_grey}};
            case 2: return {{10, 12, dark_grey}, {14, 16, dark_grey}};
            case 3: return {{4, 22, black}};
            case 4: return {{6, 20, dark_grey}};
            case 5: return {{10, 16, black}};
            default: return {};
        }
    }
    switch (word & 7) {
        case 1: return {{18, 20, black}};
        case 2: return {{4, 6, black}};
        case 3: return {{4, 20, black}};
        case 4: return {{18, 20, black}, {4, 6, black}, {6, 18, dark_grey}};
        case 5: return {{18, 20, black}, {12, 18, dark_grey}};
        case 6: return {{4, 6, black}, {6, 12, dark_grey}};
        case 7: return {{18, 20, black}, {4, 6, black}};
        default: return {};
    }
}

// Draws `copies` graphic cells from p at the page position; returns the
// bytes of the cell read (0: malformed).
size_t page_graphic_cells(page_writer& pw, const uint8_t* p, const uint8_t* end, int copies) {
    spool_state& s = pw.s;
    std::string out;
    int character = 0;
    size_t used;
    if (s.attribute & sb_chart) {
        print_chart_decoded d;
        used = print_chart_decode(p, end, s.raw_attribute & 1, d);
        if (!used) return 0;
        character = d.character;
        uint16_t words[24];
        for (int j = 0; j < 24; ++j) {
            const int bit = 23 - j;
            auto on = [&](int layer) { return (d.layer_mask[layer] >> bit) & 1; };
            // Collects the layers of one sub-column in a word. Layers 0 to 2 stay in the low three
            // bits, where chart_bands reads them, while layers 11 and 10 move to bits 10 and 11.
            // Layer 7 is added for odd attributes only.
            uint16_t w = uint16_t(on(0) | on(1) << 1 | on(2) << 2 | on(4) << 4 | on(5) << 5 | on(6) << 6 |
                                  on(8) << 8 | on(9) << 9 | on(11) << 10 | on(10) << 11);
            if (s.raw_attribute & 1) w |= uint16_t(on(7) << 7);
            else if (character) w |= 7;
            words[j] = w;
        }
        // Neighbouring sub-columns with the same word are drawn as one rectangle. A cell that is
        // the same all across needs one set of bands from 0 to 24 instead of 24 sets.
        for (int j0 = 0; j0 < 24;) {
            int j1 = j0 + 1;
            while (j1 < 24 && words[j1] == words[j0]) ++j1;
            const uint16_t w = words[j0];
            for (const band& b : chart_bands(s.raw_attribute, w)) out += rect(0, 0, j0, j1, b.top, b.bottom, b.gray);
            if (w & 0x400) out += rect(0, 0, j0, j1, 23, 24, black);
            // The full-height fill is painted last and covers the bands of its sub-columns. Layer
            // 6 makes it black, the other fill layers dark grey.
            if (w & (0x10 | 0x20 | 0x40 | 0x100 | 0x200)) out += rect(0, 0, j0, j1, 0, 24, (w & 0x40) ? black : dark_grey);
            j0 = j1;
        }
    } else {
        print_bitmap_decoded d;
        used = print_bitmap_decode(p, end, d);
        if (!used) return 0;
        character = d.character;
        // Rows of equal masks are drawn together; every colour prints black.
        for (int k0 = 0; k0 < 24;) {
            int k1 = k0 + 1;
            const uint32_t m = d.rows[k0] & 0xFFFFFF;
            while (k1 < 24 && (d.rows[k1] & 0xFFFFFF) == m) ++k1;
            // Within a band of equal rows, each stretch of set bits becomes one rectangle, with
            // bit 23 at the left. The mask 0xF00000 gives a single one from sub-column 0 to 4.
            for (int j = 0; j < 24;) {
                if (!((m >> (23 - j)) & 1)) {
                    ++j;
                    continue;
                }
                int e = j + 1;
                while (e < 24 && ((m >> (23 - e)) & 1)) ++e;
                out += rect(0, 0, j, e, k0, k1, black);
                j = e;
            }
            k0 = k1;
        }
    }
    // The cell's drawing at each copy's column, then its character.
    for (int i = 0; i < copies; ++i) {
        const int col = pw.x + i;
        std::string at;
        size_t from = 0;
        while (from < out.size()) {
            const size_t nl = out.find('\n', from);
            // Each line starts with "0 0 ": the cell's column and line.
            at += std::to_string(col) + " " + std::to_string(pw.y) + out.substr(from + 3, nl - from - 3) + "\n";
            from = nl + 1;
        }
        // Written after the rectangles so that it lies on top of them. Only printable ASCII above
        // the blank is drawn.
        if (character > ' ' && character < 0x7F) {
            std::string t = std::to_string(col) + " " + std::to_string(pw.y) + " (";
            if (character == '(' || character == ')' || character == '\\') t += '\\';
            t += char(character);
            at += t + ") t\n";
        }
        if (!pw.put(at)) return 0;
    }
    pw.x += copies;
    return used;
}

}  // namespace

print_spool_services& print_spool() { return g_print_drivers.spool; }
void print_spool_reset() { g_print_drivers.spool = default_spool; }

void print_drivers_reset() {
    // The services belong to the host, so they outlive the reset. They are copied first because
    // the assignment below puts the defaults back. Open outputs are closed without running their
    // spool commands.
    const print_spool_services keep = g_print_drivers.spool;
    for (auto& st : g_print_drivers.states)
        if (st && st->out) keep.close(st->out);
    if (g_print_drivers.windows.out) keep.close(g_print_drivers.windows.out);
    g_print_drivers = print_drivers_state{};
    g_print_drivers.spool = keep;
}

// Read at the next document start, and only if KSXPRINTER is unset or empty.
void windows_printer_set_target(const std::string& target) { g_print_drivers.windows_target = target; }

void ps_printer_driver(const driver_request& req, driver_reply& reply, uint32_t& word) {
    reply.set_length(0);
    // Unlike the shared interpreter, this driver carries out a single code per packet, so the
    // first byte decides and an empty packet does nothing.
    if (req.length() == 0) return;
    const uint8_t* p = req.bytes + 2;
    const uint8_t* end = p + req.length();
    spool_state* s = state_of(word);
    bool ok = true;
    switch (*p++) {
        case ps_close: release_state(word); return;
        case ps_option: take_option(create_state(word, printer_kind::ps), option_text(p, end), reply); return;
        case ps_list: {
            if (!s) return;
            std::vector<uint8_t> out;
            printer_type_header(out, 0x12, 0x10, "POSTSCRIPT");
            out.push_back(0);
            reply.set_data(out.data(), out.size());
            return;
        }
        // No setup is sent, because the document arrives as finished PostScript in ps_raw packets.
        // Without a state the open fails and is answered with an error.
        case ps_doc_start: ok = spool_open(s); break;
        case ps_doc_end: ok = spool_close(s); break;
        case ps_status: {
            const uint8_t zero = 0;
            reply.set_data(&zero, 1);
            return;
        }
        case ps_raw: ok = spool_write(s, p, size_t(end - p)); break;
        default: return;
    }
    if (!ok) answer_error(reply, print_output_failure);
}

// The three drivers differ only in the kind they pass on. Each keeps its own state word, so their
// options and open documents stay apart.
void lj_printer_driver(const driver_request& req, driver_reply& reply, uint32_t& state) {
    stream_driver(printer_kind::lj, req, reply, state);
}
void nec_printer_driver(const driver_request& req, driver_reply& reply, uint32_t& state) {
    stream_driver(printer_kind::nec, req, reply, state);
}
void raw_printer_driver(const driver_request& req, driver_reply& reply, uint32_t& state) {
    stream_driver(printer_kind::raw, req, reply, state);
}

// The page printer: the stream drawn as a PostScript page of the type's
// font (Courier, or Helvetica for the Swiss types) at the cell positions;
// the window's line-drawing characters and the scale ticks are drawn as
// lines, graphic cells as rectangles.
void windows_printer_driver(const driver_request& req, driver_reply& reply, uint32_t&) {
    reply.set_length(0);
    spool_state& s = g_print_drivers.windows;
    // Set on each call, since a reset leaves the state with its default kind.
    s.kind = printer_kind::win;
    const uint8_t* p = req.bytes + 2;
    const uint8_t* end = p + req.length();
    // The writer lives for one packet only. Its position is taken from the state at the start of a
    // text block and stored back at the end, so text can continue in the next packet.
    page_writer pw{s};
    auto fail = [&] { answer_error(reply, print_output_failure); };
    while (p < end) {
        const uint8_t code = *p++;
        switch (code) {
            case ps_end:
            case ps_packet_end:
            case ps_packet_more:
            case ps_close: return;
            case ps_option: answer_text32(reply, "syntax error"); return;
            case ps_list: answer_types(reply, 0x11, 0x11, "Windows Printer", win_types); return;
            // The page printer draws no cursor mark, but its five bytes, or what is left of them,
            // must be skipped to stay in step.
            case ps_cursor: p += std::min<ptrdiff_t>(5, end - p); break;
            case ps_status: {
                const uint8_t zero = 0;
                reply.set_data(&zero, 1);
                break;
            }
            case ps_type:
                // The font and cell size are fixed in the prolog, so a type takes effect at the
                // next document start.
                if (p < end) s.type = *p++;
                break;
            case ps_doc_start: {
                // The printer the user chose stands in KSXPRINTER (a file or
                // "|program args"); else the system's default printer.
                s.device = std::getenv("KSXPRINTER") && *std::getenv("KSXPRINTER") ? std::getenv("KSXPRINTER")
                                                                                 : g_print_drivers.windows_target;
                if (!spool_open(&s)) return fail();
                const int pt = win_points(s.type);
                // Cell widths in whole points: 10 point Courier gives 6, 12 point gives 7 after
                // rounding down, and 8 point Helvetica gives 5.
                const int cw = win_swiss(s.type) ? pt * 667 / 1000 : pt * 6 / 10;
                const std::string font = win_swiss(s.type) ? "/Helvetica" : "/Courier";
                std::string prolog = "%!PS-Adobe-3.0\n%%Title: KESTREL Printout\n%%EndComments\n";
                prolog += "/cw " + std::to_string(cw > 0 ? cw : 6) + " def /ch " + std::to_string(pt + pt / 5) + " def\n";
                // col line (text) t: the text at its cell; col line j0 j1 k0 k1
                // gray r24: a rectangle of 24ths of a cell (sub-columns j0 to
                // j1, rows k0 to k1 from the top).
                prolog += "/t { /str exch def /yy exch def /xx exch def xx cw mul 36 add 756 yy 1 add ch mul sub "
                          "ch 0.2 mul add moveto str show } bind def\n";
                prolog += "/r24 { setgray /k1 exch def /k0 exch def /j1 exch def /j0 exch def /lno exch def "
                          "/cl exch def cl cw mul 36 add j0 cw mul 24 div add 756 lno 1 add ch mul sub 24 k1 sub "
                          "ch mul 24 div add j1 j0 sub cw mul 24 div k1 k0 sub ch mul 24 div rectfill 0 setgray "
                          "} bind def\n";
                // Glyphs: col line [x y ...] gl, a polyline in percent of
                // the cell from its top-left corner; gc the filled circle; gh
                // and gv the filled bars; col line eighth percent tk a tick
                // up from the cell's bottom.
                prolog += "/cx { cw mul 100 div cl cw mul 36 add add } bind def "
                          "/cy { ch mul 100 div neg 756 lno ch mul sub add } bind def\n";
                // cx and cy read cl and lno, so each operator that uses them stores the cell
                // first. The loop takes the points in pairs, starting with the second pair, as the
                // first one is the moveto.
                prolog += "/gl { /pts exch def /lno exch def /cl exch def newpath pts 0 get cx pts 1 get cy moveto "
                          "2 2 pts length 1 sub { /i exch def pts i get cx pts i 1 add get cy lineto } for stroke "
                          "} bind def\n";
                prolog += "/gc { /lno exch def /cl exch def newpath 50 cx 50 cy cw ch lt { cw } { ch } ifelse 0.35 "
                          "mul 0 360 arc fill } bind def\n";
                // Starts 60 percent down and rises by a fifth of the cell, so the bar covers the
                // part from 40 to 60 percent. The vertical bar below is centred in the same way,
                // with a seventh of the cell on either side.
                prolog += "/gh { /lno exch def /cl exch def 0 cx 60 cy cw ch 0.2 mul rectfill } bind def\n";
                prolog += "/gv { /lno exch def /cl exch def 50 cx cw 7 div sub 100 cy cw 2 mul 7 div ch rectfill } "
                          "bind def\n";
                // The eighth is turned into a percentage for cx: eighth 4 is 50, the middle of the
                // cell.
                prolog += "/tk { /h exch def /e exch def /lno exch def /cl exch def newpath e 100 mul 8 div cx 100 cy "
                          "moveto 0 ch h mul 100 div rlineto stroke } bind def\n";
                // The stroke width follows the cell size: 6 by 12 points gives 0.9.
                prolog += "cw ch add 20 div setlinewidth\n";
                prolog += font + " findfont " + std::to_string(pt) + " scalefont setfont\n";
                if (!pw.put(prolog)) return fail();
                s.line = 0;
                s.pages = 0;
                break;
            }
            case ps_doc_end:
                // If the write fails, spool_write has already closed the output, so skipping the
                // close leaves nothing open.
                if (!pw.put("%%EOF\n") || !spool_close(&s)) return fail();
                break;
            case ps_page_start:
                s.line = 0;
                s.column = 0;
                ++s.pages;
                if (!pw.put("%%Page: " + std::to_string(s.pages) + " " + std::to_string(s.pages) + "\n")) return fail();
                break;
            case ps_page_end:
                if (!pw.put("showpage\n")) return fail();
                break;
            case ps_text:
            case ps_text_more: {
                pw.x = s.column;
                pw.y = s.line;
                while (p < end) {
                    const uint8_t c = *p++;
                    // Leaves only the text loop. The outer loop goes on with the code behind the
                    // block, after the pending run has been drawn.
                    if (c == tb_end) break;
                    if (c == tb_attribute) {
                        if (!pw.draw_run()) return fail();
                        if (p < end) {
                            s.raw_attribute = *p;
                            // Any kind other than raw gives the same word here; what matters is
                            // that the graphic bits are set for the cell attributes.
                            s.attribute = attribute_word(printer_kind::lj, *p++);
                        }
                        continue;
                    }
                    if (c == tb_newline) {
                        // The pending text belongs to the old line, so it has to be drawn before x
                        // and y change.
                        if (!pw.draw_run()) return fail();
                        pw.x = 0;
                        ++pw.y;
                        continue;
                    }
                    int n = 1;
                    uint8_t ch = c;
                    if (c == tb_literal || c == tb_repeat) {
                        if (c == tb_repeat) {
                            if (p >= end) break;
                            n = *p++;
                        }
                        if (p >= end) break;
                        ch = *p++;
                    }
                    if (s.attribute & (sb_chart | sb_bitmap)) {
                        // Both ways lead to the first byte of the cell. A plain or literal byte is
                        // given back by moving p, while for a repeat the byte behind the count has
                        // been read already and is found at p - 1.
                        if (c != tb_repeat) --p;
                        if (!pw.draw_run()) return fail();
                        const uint8_t* cell = c == tb_repeat ? p - 1 : p;
                        const size_t used = page_graphic_cells(pw, cell, end, n);
                        // A cell that could not be used leaves no known place to go on, so the
                        // rest of the packet is skipped.
                        p = used ? cell + used : end;
                        continue;
                    }
                    const int drawn = page_char(page_table(s.raw_attribute), ch);
                    if (drawn < 32 || drawn >= page_tick) {
                        // A glyph or tick: the pending text first, then one
                        // cell per copy.
                        if (!pw.draw_run()) return fail();
                        std::string g;
                        for (int i = 0; i < n; ++i) g += page_glyph(pw.x + i, pw.y, drawn);
                        // The column moves on even for glyphs that draw nothing, so the text
                        // behind them keeps its place.
                        pw.x += n;
                        if (!g.empty() && !pw.put(g)) return fail();
                        continue;
                    }
                    const uint8_t m = uint8_t(drawn);
                    // Helvetica's letters differ in width, so a long string would drift off the
                    // cells. The run is therefore drawn when a new word begins: "ab cd" at column
                    // 0 goes out as "ab " at 0 and "cd" at 3.
                    for (int i = 0; i < n; ++i) {
                        // Every word starts at its own cell.
                        if (!pw.run.empty() && pw.run.back() == ' ' && m != ' ' && !pw.draw_run()) return fail();
                        // Blanks ahead of a word are not stored; they only move the start of the
                        // next run.
                        if (pw.run.empty() && m == ' ') {
                            ++pw.x;
                            continue;
                        }
                        pw.run += char(m);
                        // Long text without blanks is sent in pieces of 512 characters, which
                        // keeps the PostScript strings and lines bounded.
                        if (pw.run.size() >= 512 && !pw.draw_run()) return fail();
                    }
                }
                // Must come before the position is stored, because x counts the run only after it
                // has been drawn.
                if (!pw.draw_run()) return fail();
                s.column = pw.x;
                s.line = pw.y;
                break;
            }
            default: break;
        }
    }
}

}  // namespace ksx
