/*
 * Runs printouts as jobs: picks a printer, the clipboard or a file, has an area of window cells
 * formatted and delivers the bytes. State sits in the one g_print_jobs record, where apply()
 * copies the selected type's settings into the working fields. A job runs from prt_job_begin
 * through prt_format_area to prt_job_end. Host-formatted types write through s.format into a
 * buffer that flush_buffer empties to the destination; other types go to the driver as packets
 * through s.stream. An error sets the latch, which stops further output until a new output clears
 * it. A file from prt_open_file stays open across jobs until prt_close_output.
 */
#include "print/print_jobs.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/numfmt.h"
#include "cli/interp.h"
#include "core/driver.h"
#include "core/input_queue.h"
#include "core/message.h"
#include "core/timing.h"
#include "files/file_layer.h"
#include "files/host_files.h"
#include "screen/screen_requests.h"
#include "screen/window.h"
#include "screen/window_marks.h"
#include "screen/window_ops.h"
#include "screen/window_refresh.h"

namespace ksx {
namespace {

print_jobs_state g_print_jobs;

constexpr const char* prolog_name = "ksxpro.ps";
// Limits the search for the type list to the start of the prolog. The document itself still gets
// the whole file, so the list must stand within these first bytes.
constexpr size_t prolog_read_max = 4096;
constexpr size_t pending_command_max = 4200;

file_handle* as_file(void* p) { return static_cast<file_handle*>(p); }

void fixed_type(std::vector<uint8_t>& out, uint8_t code, const char* name, const char* description, uint8_t cols,
                uint8_t lines) {
    printer_type_row t{code, 0, cols, lines, {1, 1, 0, 0, 1, 1, 0}, name, description};
    printer_type_write(out, t);
}

// Unpacks one type row: bytes 0-15 are kept raw as settings, the name starts at 16 and the
// description at 32. strnlen bounds both texts, as a name that fills its 8 bytes need not end in a
// zero. The type word joins code and flags: code 0x81 with flags 0x02 gives 0x0281.
printer_list_entry entry_of(const uint8_t* r, uint32_t flags) {
    printer_list_entry e;
    e.flags = flags;
    e.type = uint32_t(r[0]) | uint32_t(r[1]) << 8;
    std::memcpy(e.settings, r, 16);
    e.name = std::string(reinterpret_cast<const char*>(r + 16), strnlen(reinterpret_cast<const char*>(r + 16), 8));
    e.description =
        std::string(reinterpret_cast<const char*>(r + 32), strnlen(reinterpret_cast<const char*>(r + 32), 31));
    return e;
}

bool host_formatted() { return g_print_jobs.flags & pe_host_formatted; }
uint8_t type_code() { return uint8_t(g_print_jobs.type); }
// PostScript is what remains when the letter bit 0x40 and the WordStar bit 0x20 are both clear:
// 'A' (0x41) and 0x21 fail, 0x81 passes. The answer depends on the entry applied last, so a
// document must be closed before another type is applied.
bool postscript_type() {
    const uint8_t c = type_code();
    return host_formatted() && !(c & ptc_letter_class) && !(c & ptc_wordstar_class);
}

// The applied entry of a destination.
int list_of(int destination) {
    switch (destination) {
        case dest_printer: return list_printers;
        case dest_clipboard: return list_clipboard;
        default: return list_files;
    }
}

// Makes an entry current by spreading its settings bytes over the working fields. A zero column
// count means packed output with a width of 250, and a zero line count means no paging with a
// length of 50; with 80 and 66 the job is 80 wide and paged every 66 lines. The destination is
// left to the caller.
void apply(const printer_list_entry& e) {
    print_jobs_state& s = g_print_jobs;
    s.flags = e.flags;
    s.type = e.type;
    s.applied = true;
    const uint8_t* b = e.settings;
    s.packed = b[2] == 0;
    s.width = s.packed ? 250 : b[2];
    s.paging = b[3] != 0;
    s.length = s.paging ? b[3] : 50;
    s.graphic.columns = b[2];
    s.graphic.lines = b[3];
    s.graphic.cursor_width = b[4];
    s.graphic.cursor_height = b[5];
    s.graphic.chart_dots = b[6];
    s.graphic.bitmap_detail = b[7];
    s.graphic.bitmap_across = b[8];
    s.graphic.bitmap_rows = b[9];
    s.stream.scale.n = -1;  // rebuilt at the next graphic cell
    s.dialog_refresh = 5;
}

// --- driver packets ------------------------------------------------------------

uint16_t send_packet(const std::vector<uint8_t>& packet, void*) {
    // The request carries a 16-bit length, low byte first, ahead of the packet: three bytes of
    // packet go out as 3, 0 and then the bytes.
    std::vector<uint8_t> caller(packet.size() + 2);
    caller[0] = uint8_t(packet.size());
    caller[1] = uint8_t(packet.size() >> 8);
    std::memcpy(caller.data() + 2, packet.data(), packet.size());
    driver_request_send(caller.data());
    const uint16_t n = driver_reply_length();
    // An empty answer is success. Otherwise the error code is in bytes 2-3 of the answer; a
    // shorter answer or a code of zero becomes 0xFFFF, so that a failure cannot look like the 0 of
    // success.
    if (n == 0) return 0;
    const uint8_t* d = driver_reply_area() + 2;
    const uint16_t code = n >= 4 ? uint16_t(d[2] | d[3] << 8) : 0xFFFF;
    return code ? code : 0xFFFF;
}

uint8_t driver_index() { return uint8_t(g_print_jobs.flags & pe_driver_mask); }

// A packet of the job; an error answer sets the latch and is shown once.
void job_packet(std::initializer_list<uint8_t> stream) {
    std::vector<uint8_t> p{driver_index()};
    p.insert(p.end(), stream.begin(), stream.end());
    // The packet goes out even when the latch is already set; the latch only holds back a second
    // message.
    const uint16_t code = send_packet(p, nullptr);
    if (code && !g_print_jobs.latch) {
        g_print_jobs.latch = true;
        msg_show_error("#prt_error");
    }
}

// --- output buffer ---------------------------------------------------------------

void flush_buffer() {
    print_jobs_state& s = g_print_jobs;
    if (s.buffer.empty()) return;
    // With the latch set the bytes are dropped, but the buffer is still cleared at the end, so
    // prt_out_bytes finds room again.
    if (!s.latch) {
        switch (s.destination) {
            case dest_clipboard:
                s.clipboard_text.append(reinterpret_cast<const char*>(s.buffer.data()), s.buffer.size());
                break;
            case dest_printer: {
                // These two leading bytes are the reason prt_out_bytes stops two short of
                // print_buffer_size: the packet as a whole then stays within that size.
                std::vector<uint8_t> p{driver_index(), ps_raw};
                p.insert(p.end(), s.buffer.begin(), s.buffer.end());
                if (send_packet(p, nullptr) && !s.latch) {
                    s.latch = true;
                    msg_show_error("#prt_error");
                }
                break;
            }
            default: {
                file_handle* h = as_file(s.destination == dest_open_file ? s.open_file : s.job_file);
                if (h && h != file_none && file_write(h, s.buffer.data(), s.buffer.size()) < 0) {
                    file_error_report(0, file_get_name(h));
                    file_show_error();
                    s.latch = true;
                }
            }
        }
    }
    s.buffer.clear();
}

void buffer_bytes(const char* data, size_t n, void*) { prt_out_bytes(data, n); }

// Returns the prolog's text, looking for the file under its plain name first and then in the
// system location. With report false only a failed open is silent; a read error is still shown,
// sets the latch and returns what was read so far.
std::string read_prolog(bool report) {
    file_handle* h = file_open(prolog_name, FILE_READ);
    if (h == file_none) h = file_open_system(prolog_name, FILE_READ);
    if (h == file_none) {
        if (report) {
            file_error_report(0, prolog_name);
            file_show_error();
        }
        return {};
    }
    std::string text;
    char block[4096];
    for (;;) {
        const int n = file_read(h, block, sizeof block);
        if (n < 0) {
            file_error_report(0, file_get_name(h));
            file_show_error();
            g_print_jobs.latch = true;
            break;
        }
        if (n == 0) break;
        text.append(block, size_t(n));
    }
    file_close(h);
    return text;
}

// Starts the output of a job (or of OPEN): the buffer and the PostScript
// document with its prolog.
void out_open() {
    print_jobs_state& s = g_print_jobs;
    s.buffer.clear();
    s.buffer.reserve(print_buffer_size);
    // The buffer must count as open and s.format.out must be set before ps_document_start runs,
    // because the prolog goes through prt_out_bytes, which discards bytes while the buffer is
    // closed. Resetting s.format gives the new document a fresh page count and PostScript state.
    // Callers set destination, file handle and type first, as a long prolog can already cause a
    // flush here.
    s.buffer_open = true;
    s.format = print_format_job{};
    s.format.out.bytes = buffer_bytes;
    s.format.out.line_end.assign(file_conventions().line_end, file_conventions().line_end_len);
    if (postscript_type()) ps_document_start(s.format, read_prolog(true));
}

// Does nothing when no output is open. The PostScript trailer goes into the buffer before the last
// flush, and buffer_open falls last, since the trailer would otherwise be refused.
void out_close() {
    print_jobs_state& s = g_print_jobs;
    if (!s.buffer_open) return;
    if (postscript_type()) ps_document_end(s.format);
    flush_buffer();
    s.buffer_open = false;
}

void show_selection_notice() { prt_show_selection(2); }

std::string last_component(const std::string& p) {
    const size_t k = p.find_last_of('/');
    return k == std::string::npos ? p : p.substr(k + 1);
}

}  // namespace

print_jobs_state& print_jobs() { return g_print_jobs; }
// Closes the files before the record is overwritten, because the handles are kept nowhere else in
// it.
void print_jobs_reset() {
    if (g_print_jobs.open_file && as_file(g_print_jobs.open_file) != file_none) file_close(as_file(g_print_jobs.open_file));
    if (g_print_jobs.job_file && as_file(g_print_jobs.job_file) != file_none) file_close(as_file(g_print_jobs.job_file));
    g_print_jobs = print_jobs_state{};
    prt_init_defaults();
}

// The order and the number of these rows matter to prt_load_lists: the first row becomes the
// default for files and the clipboard, and the prolog's types are expected right after six rows.
void print_fixed_file_types(std::vector<uint8_t>& out) {
    fixed_type(out, ptc_ascii_enhanced, "ASCIIE", "ASCII ENHANCED", 0, 0);
    fixed_type(out, ptc_ascii, "ASCII", "ASCII", 0, 0);
    fixed_type(out, ptc_ascii_paged, "ASCIIP", "ASCII PAGED", 80, 66);
    fixed_type(out, ptc_csv, "CSV", "Comma Separated Value", 0, 0);
    fixed_type(out, ptc_wordstar, "WS", "WORDSTAR", 80, 66);
    fixed_type(out, ptc_wordstar_special, "WSX", "WORDSTAR SPECIAL", 80, 66);
}

// Reads the printer types listed in the prolog after its marker, one per "% " line: code, columns,
// lines, a flag letter, name and description. "% 1 80 66 P PSP Text" gives code 0x81, 80 by 66,
// proportional, name PSP. The list ends at the first '%' without a following blank or at a line
// whose numbers do not parse. A marker with no rows after it still returns true.
bool print_parse_prolog(const char* text, size_t n, std::vector<uint8_t>& out) {
    n = std::min(n, prolog_read_max);
    const std::string t(text, n);
    size_t p = t.find("KSX-PRINTERS");
    if (p == std::string::npos) return false;
    p += 12;
    std::vector<uint8_t> found;
    // Reads one decimal field and steps over the character behind it. It fails without moving when
    // no digit is there; a value such as 300 is held at 255.
    auto number = [&](size_t& q, unsigned& v) {
        if (q >= t.size() || !std::isdigit(uint8_t(t[q]))) return false;
        v = 0;
        while (q < t.size() && std::isdigit(uint8_t(t[q]))) {
            v = v * 10 + unsigned(t[q] - '0');
            if (v > 255) v = 255;  // the fields are bytes
            ++q;
        }
        if (q < t.size()) ++q;  // one separator
        return true;
    };
    for (;;) {
        const size_t pc = t.find('%', p);
        if (pc == std::string::npos || pc + 1 >= t.size() || t[pc + 1] != ' ') break;
        size_t q = pc + 2;
        unsigned code, cols, lines;
        if (!number(q, code) || !number(q, cols) || !number(q, lines)) break;
        uint8_t flags = 0;
        if (q < t.size() && t[q] == 'P') flags = type_flag_proportional;
        q = std::min(t.size(), q + 2);
        std::string name;
        while (q < t.size() && t[q] != ' ' && t[q] != '\r' && t[q] != '\n') name += t[q++];
        if (q < t.size() && t[q] == ' ') ++q;
        std::string description;
        while (q < t.size() && t[q] != '\r' && t[q] != '\n') description += t[q++];
        // One name or description that is too long rejects the whole list. Rows were gathered in
        // found, so out is still untouched at this point.
        if (name.size() > 6 || description.size() > 31) return false;
        // Bit 7 marks the code as a PostScript type, which also keeps prolog rows from matching
        // the codes offered for the clipboard.
        printer_type_row row{uint8_t(code | 0x80), flags, uint8_t(cols), uint8_t(lines),
                             {8, 16, 8, 1, 8, 16, 0xFF}, name.c_str(), description.c_str()};
        printer_type_write(found, row);
        p = q;
    }
    out.insert(out.end(), found.begin(), found.end());
    return true;
}

// Sets open_file to null without closing it, so a caller that may hold an open file closes it
// first, as print_jobs_reset does.
void prt_init_defaults() {
    print_jobs_state& s = g_print_jobs;
    s.left_margin = s.top_margin = 0;
    s.packed = false;
    s.paging = true;
    s.open_file = nullptr;
    s.applied = false;
    s.file_name = "ksx.lst";
    s.file_types.clear();
    print_fixed_file_types(s.file_types);
    s.destination = dest_file;
}

// Builds the three selection lists on the first call and returns at once on later ones. That first
// call also sets the destination and applies an entry, so callers run it before they read or
// change either. A missing or unusable prolog only brings a warning, and the fixed types remain.
void prt_load_lists() {
    print_jobs_state& s = g_print_jobs;
    if (s.lists_loaded) return;
    s.lists_loaded = true;
    s.file_types.clear();
    print_fixed_file_types(s.file_types);
    const std::string prolog = read_prolog(false);
    if (prolog.empty()) {
        file_error_report(0, prolog_name);
        msg_show_warning("#prt_errpshead");
    } else if (!print_parse_prolog(prolog.data(), prolog.size(), s.file_types)) {
        msg_show_warning("#prt_errpshead");
    }
    for (auto& l : s.lists) l.clear();
    const uint8_t clip_codes[2] = {ptc_ascii_enhanced, ptc_csv};
    for (size_t i = 0; i + printer_type_size <= s.file_types.size(); i += printer_type_size) {
        const uint8_t* r = s.file_types.data() + i;
        if (s.lists[list_files].size() < size_t(print_list_max))
            s.lists[list_files].push_back(entry_of(r, pe_host_formatted));
        for (uint8_t c : clip_codes)
            if (r[0] == c) s.lists[list_clipboard].push_back(entry_of(r, pe_host_formatted));
    }
    // Both lists hold at least the enhanced ASCII row here, since the fixed types come first in
    // file_types.
    s.selected[list_clipboard] = s.lists[list_clipboard][0];
    s.selected[list_files] = s.lists[list_files][0];
    s.destination = dest_file;
    apply(s.selected[list_files]);
    // Printers: every started driver whose kind character is '0'.
    int asked = 0;
    // The slot number goes into the low bits of an entry's flags, where driver_index() finds it
    // again when packets are sent.
    for (int slot = 0; slot < drivers().started && slot < driver_slots; ++slot) {
        if (drivers().info_type[slot] != '0') continue;
        const uint8_t req[2] = {uint8_t(slot), ps_list};
        std::vector<uint8_t> caller{2, 0, req[0], req[1]};
        driver_request_send(caller.data());
        const size_t n = std::min<size_t>(driver_reply_length(), 4096);
        const std::vector<uint8_t> answer(driver_reply_area() + 2, driver_reply_area() + 2 + n);
        // A name already in the list gets a display name with the number of the printer driver
        // asked: a type LJ offered by the first and the second driver is listed as LJ and LJ-2.
        // The earlier entry keeps its plain name, so that name goes on selecting it.
        auto add = [&](printer_list_entry e) {
            if (s.lists[list_printers].size() >= size_t(print_list_max)) return;
            for (const printer_list_entry& o : s.lists[list_printers])
                if (o.name == e.name) e.display = e.name + "-" + char('1' + asked);
            s.lists[list_printers].push_back(e);
        };
        if (n >= printer_type_size) {
            // The answer's first row-sized block is skipped and type rows follow. A zero code
            // right behind that block means the driver has no types of its own; it then gets the
            // prolog's types, formatted here and sent through its slot. Otherwise rows are taken
            // until a zero code or until less than a full row is left.
            size_t at = printer_type_size;
            if (at < n && answer[at] == 0) {
                // The PostScript driver offers the prolog's types.
                for (size_t i = 6 * printer_type_size; i + printer_type_size <= s.file_types.size(); i += printer_type_size)
                    add(entry_of(s.file_types.data() + i, uint32_t(slot) | pe_host_formatted));
            }
            for (; at + printer_type_size <= n && answer[at] != 0; at += printer_type_size) {
                const uint8_t* r = answer.data() + at;
                add(entry_of(r, uint32_t(slot) | ((r[1] & type_flag_dialog) ? pe_dialog : 0)));
            }
        }
        ++asked;
    }
    if (!s.lists[list_printers].empty()) {
        s.selected[list_printers] = s.lists[list_printers][0];
        s.destination = dest_printer;
        apply(s.selected[list_printers]);
    }
}

// Looks a word up by its first 8 characters in upper case. Display names are tried over the whole
// list before plain names, so a numbered entry is found under its own number. Without a match it
// returns false and changes nothing.
bool prt_select_by_name(int list, const std::string& word) {
    std::string name = word.substr(0, 8);
    for (char& c : name) c = char(std::toupper(uint8_t(c)));
    const printer_list_entry* hit = nullptr;
    for (const printer_list_entry& e : g_print_jobs.lists[list])
        if (!e.display.empty() && e.display == name) {
            hit = &e;
            break;
        }
    if (!hit)
        for (const printer_list_entry& e : g_print_jobs.lists[list])
            if (e.name == name) {
                hit = &e;
                break;
            }
    if (!hit) return false;
    const printer_list_entry chosen = *hit;
    // An open file is ended while its type is still applied, because that type decides whether a
    // trailer is written. Closing also sets the destination to dest_file, so the new destination
    // has to be assigned afterwards.
    prt_close_output();
    g_print_jobs.destination = list == list_printers ? dest_printer : list == list_files ? dest_file : dest_clipboard;
    prt_select_entry(list, chosen);
    return true;
}

// Keeps a copy as the list's current choice and applies it; the destination does not change.
void prt_select_entry(int list, const printer_list_entry& e) {
    g_print_jobs.selected[list] = e;
    apply(e);
}

std::string prt_selection_text(int mode) {
    const print_jobs_state& s = g_print_jobs;
    std::string t = (mode & 2) ? "printout send to: " : "selected: ";
    switch (s.destination) {
        case dest_printer: {
            const printer_list_entry& e = s.selected[list_printers];
            t += "printer (" + (e.display.empty() ? e.name : e.display) + ")";
            break;
        }
        case dest_file: t += "file " + s.file_name + " (" + s.selected[list_files].name + ")"; break;
        case dest_clipboard: t += "clipboard (" + s.selected[list_clipboard].name + ")"; break;
        default: t += "open-file " + last_component(s.open_file_name) + " (" + s.selected[list_files].name + ")";
    }
    return t;
}

void prt_show_selection(int mode) {
    const std::string t = prt_selection_text(mode);
    if (mode & 2) msg_show_notice(t.c_str());
    else msg_show_command_info(t.c_str());
}

// Raises the last run of digits in the file's own name, so successive jobs get successive files:
// "out/ksx09.lst" becomes "out/ksx10.lst". Digits in directories are ignored, those in an
// extension count, and a name without digits comes back unchanged.
std::string prt_step_file_name(const std::string& name) {
    const size_t slash = name.find_last_of('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    size_t end = name.size();
    while (end > start && !std::isdigit(uint8_t(name[end - 1]))) --end;
    if (end == start) return name;
    size_t first = end;
    while (first > start && std::isdigit(uint8_t(name[first - 1]))) --first;
    // Decimal addition on the run; a carry past its first digit widens it.
    std::string run = name.substr(first, end - first);
    int i = int(run.size()) - 1;
    // Works from the right: 199 turns both nines to 0 and raises the 1, giving 200. With 99 the
    // loop runs off the front, i ends at -1 and a 1 is put before 00.
    for (; i >= 0; --i) {
        if (run[size_t(i)] == '9') {
            run[size_t(i)] = '0';
        } else {
            ++run[size_t(i)];
            break;
        }
    }
    if (i < 0) run.insert(run.begin(), '1');
    return name.substr(0, first) + run + name.substr(end);
}

// Opens a file that collects the output of several jobs. A previously open one is ended first,
// even if the new open then fails.
bool prt_open_file(const std::string& name) {
    print_jobs_state& s = g_print_jobs;
    prt_close_output();
    file_handle* h = file_open(name.c_str(), FILE_WRITE | FILE_CREATE | FILE_TRUNCATE | FILE_BACKUP);
    if (h == file_none) {
        // The file error ends the command.
        file_error_report(FILE_ABORT_ALL, name.c_str());
        return false;
    }
    s.open_file = h;
    s.open_file_name = file_get_name(h);
    s.destination = dest_open_file;
    // Type, handle and latch are settled before out_open, which may write a prolog straight away;
    // with the latch still set those bytes would be lost.
    apply(s.selected[list_files]);
    s.latch = false;
    out_open();
    return true;
}

// Applies the destination's selected entry again, clears the latch, prepares the destination and
// opens the buffer. A file that cannot be created sets the latch, so the job runs on without
// output and prt_job_end finds no job_file.
void prt_job_begin() {
    print_jobs_state& s = g_print_jobs;
    prt_load_lists();
    apply(s.selected[list_of(s.destination)]);
    s.in_job = true;
    format_modes().plain_number_mode = host_formatted() && type_code() == ptc_csv;
    switch (s.destination) {
        case dest_clipboard:
            progress_show(-1, "Copying to clipboard...");
            s.latch = false;
            s.clipboard_text.clear();
            scr_clipboard_put(0, "", 0);
            break;
        // The buffer and document were started by prt_open_file and go on across jobs, so out_open
        // must not run again. The latch is not cleared either: a write error silences later jobs
        // into the same file too.
        case dest_open_file: progress_show(-1, "Saving to file..."); return;
        case dest_file: {
            progress_show(-1, "Saving to file...");
            s.latch = false;
            file_handle* h = file_open(s.file_name.c_str(), FILE_WRITE | FILE_CREATE | FILE_TRUNCATE | FILE_BACKUP);
            if (h == file_none) {
                file_error_report(0, s.file_name.c_str());
                file_show_error();
                s.latch = true;
                s.job_file = nullptr;
            } else {
                s.job_file = h;
            }
            break;
        }
        default:
            progress_show(-1, "Printing...");
            s.latch = false;
            // A driver that formats the text itself must first be told the type; for
            // host-formatted types it only passes bytes on and needs just the document start.
            if (host_formatted()) job_packet({ps_doc_start, ps_packet_end});
            else job_packet({ps_type, type_code(), ps_doc_start, ps_packet_end});
    }
    out_open();
}

// Ends what prt_job_begin started and must follow it on each path, also after an error or a user
// break, since it resets the number mode and hides the progress display. Output to an open file is
// left open for the next job.
void prt_job_end() {
    print_jobs_state& s = g_print_jobs;
    format_modes().plain_number_mode = false;
    s.in_job = false;
    progress_hide();
    switch (s.destination) {
        case dest_clipboard:
            out_close();
            scr_clipboard_put(2, s.clipboard_text.c_str(), s.clipboard_text.size());
            show_selection_notice();
            break;
        case dest_open_file: break;
        case dest_printer: {
            // The buffered rest has to reach the driver before the end of document is sent.
            out_close();
            show_selection_notice();
            // The end of document is sent also after an error; an error is
            // shown once per job.
            job_packet({ps_doc_end, ps_packet_end});
            break;
        }
        default: {
            if (!s.job_file) break;
            out_close();
            show_selection_notice();
            // The close stands first in the condition so that it happens even with the latch set;
            // the latch only suppresses a second error message.
            if (file_close(as_file(s.job_file)) < 0 && !s.latch) {
                file_error_report(0, s.file_name.c_str());
                file_show_error();
                s.latch = true;
            }
            s.job_file = nullptr;
            s.file_name = prt_step_file_name(s.file_name);
            s.dialog_refresh = 5;
        }
    }
}

// Adds bytes to the buffer and flushes it when full. With room for 10 and 25 to write, 10 are
// stored, the buffer is flushed and the other 15 follow. Bytes are dropped while the latch is set
// or no output is open, and the loop stops when a flush fails.
void prt_out_bytes(const void* data, size_t n) {
    print_jobs_state& s = g_print_jobs;
    if (s.latch || !s.buffer_open) return;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        if (s.buffer.size() + 2 >= print_buffer_size) flush_buffer();
        const size_t room = print_buffer_size - 2 - s.buffer.size();
        const size_t k = std::min(room, n);
        s.buffer.insert(s.buffer.end(), p, p + k);
        p += k;
        n -= k;
        if (s.latch) return;
    }
}

void prt_out_line(const std::string& text) { print_out_line(g_print_jobs.format, text); }

void prt_out_line_if_open(const char* text) {
    if (g_print_jobs.buffer_open) prt_out_line(text ? text : "");
}

// Formats one rectangle into the running job and may be called repeatedly within it.
// Driver-formatted types build packets in s.stream and bypass the buffer; an error from the stream
// sets the latch and is shown here.
void prt_format_area(const print_cells& c) {
    print_jobs_state& s = g_print_jobs;
    if (s.latch) return;
    if (!host_formatted()) {
        print_stream_writer& w = s.stream;
        w.driver = driver_index();
        w.left_margin = s.left_margin;
        w.top_margin = s.top_margin;
        w.type = s.graphic;
        // The scale is kept between areas and rebuilt when the cell's pixel size changes. The -1
        // that apply() stores matches no real width, so changed printer settings force a rebuild
        // as well.
        if (w.scale.n != c.graphic_px_width || w.scale.a != c.graphic_px_height)
            print_graphic_scale_build(w.scale, s.graphic, c.graphic_px_width, c.graphic_px_height);
        w.send = send_packet;
        w.error = 0;
        print_area a;
        a.cells = c.cells;
        a.cells_per_line = c.cells_per_line;
        a.first_col = c.first_col;
        a.last_col = c.last_col;
        a.first_line = c.first_line;
        a.last_line = c.last_line;
        a.start_col = c.start_col;
        a.graphic_data = c.graphic_data;
        a.graphic_cell_size = c.graphic_cell_size;
        a.bitmap = c.bitmap;
        a.plane_mask = c.plane_mask;
        a.graphic_px_width = c.graphic_px_width;
        a.graphic_px_height = c.graphic_px_height;
        a.chart.rows = c.chart_rows;
        print_stream_area(w, a);
        if (w.error && !s.latch) {
            s.latch = true;
            msg_show_error("#prt_error");
        }
        return;
    }
    // Only the settings are refreshed for each area. The ps_ document fields in s.format carry on
    // from the previous area, which keeps page and position running through one document.
    print_format_job& j = s.format;
    j.type_code = type_code();
    j.type_flags = uint8_t(s.type >> 8);
    j.packed = s.packed;
    j.paging = s.paging;
    j.width = s.width;
    j.length = s.length;
    j.left_margin = s.left_margin;
    j.top_margin = s.top_margin;
    j.ps_chart_dots = s.graphic.chart_dots ? s.graphic.chart_dots : 8;
    j.latch = s.latch;
    print_format_area(j, c);
}

// Acts only while an opened file is the destination, so it can be called at any time. The trailer
// and the buffered rest are written before the file closes, and only then is the file type applied
// again.
void prt_close_output() {
    print_jobs_state& s = g_print_jobs;
    if (s.destination != dest_open_file) return;
    out_close();
    if (s.open_file && file_close(as_file(s.open_file)) < 0 && !s.latch) {
        file_error_report(0, s.open_file_name.c_str());
        file_show_error();
    }
    s.open_file = nullptr;
    s.destination = dest_file;
    apply(s.selected[list_files]);
}

namespace {

// The visible rectangle of a window (fixed columns and header lines
// included) from its cell buffer.
print_cells window_cells(window_record* w, int first_line) {
    print_cells c;
    c.cells = w->cells;
    c.cells_per_line = w->buf_width;
    const int skip_cols = w->fixed_cols - w->view.fixed_cols_shown;
    const int skip_lines = w->fixed_lines - w->view.fixed_lines_shown;
    int width = w->view.width > 0 ? w->view.width : w->buf_width;
    width = std::min(width, w->buf_width - skip_cols);
    int height = w->view.height > 0 ? w->view.height : w->buf_height;
    height = std::min(height, w->buf_height - skip_lines);
    c.first_col = skip_cols;
    c.last_col = skip_cols + width - 1;
    c.first_line = skip_lines + std::max(0, first_line);
    c.last_line = skip_lines + height - 1;
    c.start_col = c.first_col;
    if (w->graphic_data[0]) {
        c.graphic_data = w->graphic_data[0];
        c.graphic_cell_size = w->graphic_cell_size;
        c.bitmap = !(w->open_flags & wo_graphic_small);
        c.plane_mask = w->graphic_code;
        c.graphic_px_width = w->gcell_px_width;
        c.graphic_px_height = w->gcell_px_height;
        c.chart_rows = w->gcell_px_height > 0 ? std::min<int>(w->gcell_px_height, 8) : 1;
    }
    return c;
}

bool printable_window(window_record* w) { return w && w->cells && w->print_kind != 0; }

// Returns true when the print dialog has to come first; the caller must then return without
// printing. The request is noted in the pending fields, and prt_print_dialog_done prints it once
// the dialog is answered.
bool dialog_first(int kind, window_record* w) {
    print_jobs_state& s = g_print_jobs;
    if (!(s.flags & pe_dialog) || s.destination != dest_printer) return false;
    if (kind == 1) s.pending_hardcopy = true;
    else s.pending_window = w;
    scr_print_request(char(type_code()), prt_print_dialog_done);
    return true;
}

}  // namespace

void prt_print_window(window_record* w) {
    if (!printable_window(w)) return;
    // The cells show what the window holds now (a window opened by the
    // same script may not have been drawn yet).
    window_record* keep = windows().current;
    // Drawing works on the current window, so w is made current for the redraw and the former one
    // is put back.
    windows().current = w;
    if (w->on_draw) win_draw_current();
    windows().current = keep;
    prt_job_begin();
    const print_cells c = window_cells(w, 0);
    if (c.last_line >= c.first_line && c.last_col >= c.first_col) prt_format_area(c);
    prt_job_end();
}

void prt_window_screen() {
    prt_load_lists();
    window_record* w = windows().current;
    if (!printable_window(w)) return;
    if (dialog_first(0, w)) return;
    prt_print_window(w);
}

// Prints the whole contents by scrolling the window itself, first down and then across, as one
// job. The geometry is saved before and restored after, with w made current again because a draw
// or scroll handler may have changed that.
void prt_window_all() {
    prt_load_lists();
    window_record* w = windows().current;
    if (!printable_window(w)) return;
    if (dialog_first(0, w)) return;
    win_save_geometry();
    prt_job_begin();
    int first = 0;
    // A page per pass; every pass moves the view down by the visible rows
    // less the header lines.
    for (int guard = 0; guard < 100000; ++guard) {
        windows().current = w;
        if (w->on_draw) win_draw_current();
        if (check_user_break()) {
            print_interrupted();
            break;
        }
        prt_format_area(window_cells(w, first));
        if (g_print_jobs.latch) break;
        // With 20 visible rows and 2 header lines the view moves by 18. The minimum of 1 keeps the
        // loop moving when the headers fill the window.
        const int step = std::max(1, w->visible_rows() - w->header_lines);
        const int32_t before = w->view.scroll_line;
        w->scroll_dy = step;
        if (w->on_scroll) w->on_scroll(w);
        else win_scroll_by(w);
        const int moved = w->view.scroll_line - before;
        if (moved <= 0) {
            // The bottom: a window wider than its view goes on with the
            // next columns from the top.
            const int32_t col_before = w->view.scroll_col;
            // Fixed columns stay in view, so a view 80 wide with 10 of them moves across by 70.
            // When the column no longer advances, everything has been printed.
            const int across = std::max(1, w->view.width - w->view.fixed_cols_shown);
            w->scroll_dy = -268439552;
            w->scroll_dx = across;
            if (w->on_scroll) w->on_scroll(w);
            else win_scroll_by(w);
            if (w->view.scroll_col <= col_before) break;
            first = 0;
            continue;
        }
        // Paged output repeats the header lines on each page; unpaged output leaves them out after
        // the first pass. A short last move brings few new lines: with 20 rows and a move of 5,
        // printing starts at row 15, so rows already printed are not repeated.
        first = g_print_jobs.paging ? 0 : w->header_lines;
        if (moved < step) first = std::max(first, w->visible_rows() - moved);
    }
    prt_job_end();
    windows().current = w;
    win_restore_geometry();
}

// Borrows the clipboard as destination for one print and then goes back. An open file is ended by
// this, so in that case the way back leads to dest_file.
void prt_window_to_clipboard() {
    print_jobs_state& s = g_print_jobs;
    prt_load_lists();
    const int before = s.destination == dest_open_file ? dest_file : s.destination;
    prt_close_output();
    s.destination = dest_clipboard;
    apply(s.selected[list_clipboard]);
    prt_print_window(windows().current);
    s.destination = before;
    apply(s.selected[list_of(before)]);
}

// Prints the full screen from a snapshot. The cells point into the snapshot's image, so the job
// must be over before the snapshot is freed.
void prt_hardcopy() {
    prt_load_lists();
    if (dialog_first(1, nullptr)) return;
    screen_snapshot_build();
    const window_marks_state& m = window_marks();
    if (m.image_cols > 0 && m.image_lines > 0) {
        print_cells c;
        c.cells = m.image.data();
        c.cells_per_line = m.image_cols;
        c.first_col = 0;
        c.last_col = m.image_cols - 1;
        c.first_line = 0;
        c.last_line = m.image_lines - 1;
        prt_job_begin();
        prt_format_area(c);
        prt_job_end();
    }
    screen_snapshot_free();
}

// Returns 1 when the command has to wait for the print dialog; its text is kept and run by
// prt_print_dialog_done. A preview, or a command already waiting, returns 0 and brings up no
// dialog.
int prt_dialog_before_command() {
    print_jobs_state& s = g_print_jobs;
    prt_load_lists();
    if (interp().execute_mode == exec_preview) return 0;
    if (!(s.flags & pe_dialog) || s.destination != dest_printer || !s.pending_command.empty()) return 0;
    s.pending_command = std::string(interp().buffer).substr(0, pending_command_max);
    scr_print_request(char(type_code()), prt_print_dialog_done);
    return 1;
}

void prt_print_dialog_done(bool ok, const uint8_t* settings) {
    print_jobs_state& s = g_print_jobs;
    const bool hardcopy = s.pending_hardcopy;
    window_record* w = s.pending_window;
    const std::string command = s.pending_command;
    // The pending fields are cleared before anything else, so a cancelled dialog leaves no request
    // behind and the command run below does not count as still waiting.
    s.pending_hardcopy = false;
    s.pending_window = nullptr;
    s.pending_command.clear();
    if (!ok) return;
    printer_list_entry& e = s.selected[list_printers];
    // The 8 bytes replace settings 2 to 9, the ones apply() reads; type code and flags in bytes 0
    // and 1 stay. They go into the selected entry, so later jobs use them too.
    if (settings) std::memcpy(e.settings + 2, settings, 8);
    apply(e);
    const uint32_t keep = s.flags;
    s.flags &= ~uint32_t(pe_dialog);  // printed now, no second dialog
    if (hardcopy) prt_hardcopy();
    else if (w) prt_print_window(w);
    else if (!command.empty()) cmd_execute(command.c_str());
    s.flags = keep;
}

}  // namespace ksx
