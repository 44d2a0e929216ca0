// Print jobs: the print destination (printer, file, clipboard, or a file
// kept open across printouts), the three lists of selectable types, the
// page settings, and the jobs that print a window's visible area, its whole
// contents page by page, or the whole screen. Printers that format their
// own output get the printer stream through the driver table; every other
// type is formatted here into an output buffer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "print/print_format.h"
#include "print/print_stream.h"

namespace ksx {

struct window_record;

enum : int { dest_printer = 0, dest_file = 1, dest_clipboard = 2, dest_open_file = 3 };
enum : int { list_printers = 0, list_files = 1, list_clipboard = 2 };

// Flags word of a list entry.
enum : uint32_t {
    pe_driver_mask = 0xFF,
    pe_host_formatted = 0x100,
    pe_dialog = 0x200,
};
constexpr int print_list_max = 49;
constexpr size_t print_buffer_size = 16384;

struct printer_list_entry {
    uint32_t flags = 0;
    uint32_t type = 0;
    uint8_t settings[16] = {};
    std::string name, display, description;
};

struct print_jobs_state {
    bool lists_loaded = false;
    std::vector<uint8_t> file_types;  // 64-byte records: the fixed ones, then the PostScript ones
    std::vector<printer_list_entry> lists[3];
    printer_list_entry selected[3];
    int destination = dest_file;
    // Settings of the applied entry.
    int width = 250, length = 50;
    bool packed = false, paging = true;
    int left_margin = 0, top_margin = 0;
    print_type_settings graphic;
    uint32_t flags = 0, type = 0;
    bool applied = false;
    std::string file_name = "ksx.lst";
    void* open_file = nullptr;  // the OPEN file's handle
    std::string open_file_name;
    // The job.
    bool latch = false;
    bool in_job = false;
    bool buffer_open = false;
    std::vector<uint8_t> buffer;
    void* job_file = nullptr;
    std::string clipboard_text;
    print_format_job format;
    print_stream_writer stream;
    // Pending print-dialog work.
    bool pending_hardcopy = false;
    window_record* pending_window = nullptr;
    std::string pending_command;
    int dialog_refresh = 0;
};

print_jobs_state& print_jobs();
void print_jobs_reset();

// The six fixed file types; the PostScript types of a prolog text.
void print_fixed_file_types(std::vector<uint8_t>& out);
// Reads the type lines of a prolog text (its first 4,096 bytes) into 64-byte
// records. False (and nothing added) when the header word is missing or a
// name or description is too long.
bool print_parse_prolog(const char* text, size_t n, std::vector<uint8_t>& out);

void prt_init_defaults();
void prt_load_lists();
// Selects by name in a list: false when no entry matches.
bool prt_select_by_name(int list, const std::string& name);
void prt_select_entry(int list, const printer_list_entry& e);
// "selected: ..." or, with mode bit 1, "printout send to: ...".
std::string prt_selection_text(int mode);
void prt_show_selection(int mode);
// Steps the last run of digits of the file name's last component.
std::string prt_step_file_name(const std::string& name);

void prt_job_begin();
void prt_job_end();
void prt_out_bytes(const void* data, size_t n);
void prt_out_line(const std::string& text);
void prt_out_line_if_open(const char* text);
// Formats a rectangle of cells for the applied type.
void prt_format_area(const print_cells& c);
void prt_close_output();
bool prt_open_file(const std::string& name);

void prt_window_screen();
void prt_window_all();
void prt_window_to_clipboard();
void prt_hardcopy();
void prt_print_window(window_record* w);
int prt_dialog_before_command();
void prt_print_dialog_done(bool ok, const uint8_t* settings);

}  // namespace ksx
