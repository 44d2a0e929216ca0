// The buffered file layer. Every file the system reads or writes is an open
// file_handle: a host file reached through driver 3, a cache of 16,384-byte
// blocks in front of it with write-back of the one block that was written,
// byte and line operations on the cached data, and errors reported by
// message key. The host sees only whole-block reads and writes; sequential
// access sends no positions (the host's own position is tracked).
//
// Open flags: the low 16 bits are the abort mask (error codes that abort the
// running command instead of returning -1); the high half, shifted right by
// 16, is the mode word sent to the host. Operations that return a handle
// return file_none, never null, on failure.
//
// Every open that writes a file from its start (FILE_WRITE with
// FILE_TRUNCATE, not FILE_TEMP) writes it beside the target (FILE_REPLACE is
// set by the layer): the target keeps its old content until file_close of
// a complete file puts the new one in its place, after keeping the old one
// as the backup when FILE_BACKUP asks for it (files/file_replace.h). A file
// whose write failed, one closed while an error unwinds, one abandoned by
// an aborted command step, and one still open when the program ends never
// replace the target. A character device is written into as it is; any
// other target that exists but is not a regular file (a FIFO, a socket, a
// block device) is refused (FILE_ERR_NOT_REGULAR), never renamed. With
// FILE_HOSTTEMP the file is private and a link in its place is refused too.
//
// Files opened with FILE_AUTOCLOSE belong to the command step that opened
// them: they are tagged with the nesting depth and closed by
// file_close_auto once that step has finished (also at every main-loop
// pass), so nested passes inside a running command keep its files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

constexpr size_t file_block_size = 16384;
constexpr uint32_t file_magic = 0x44628F43u;

enum : uint32_t {
    FILE_ABORT_MASK = 0x0000FFFFu,
    FILE_BACKUP = 0x00010000u,
    FILE_TEMP = 0x00020000u,
    FILE_WHOLE = 0x00040000u,
    FILE_HOSTTEMP = 0x00080000u,
    FILE_NOINFO = 0x00100000u,
    FILE_AUTOCLOSE = 0x00200000u,
    FILE_REPLACE = 0x00400000u,
    FILE_READ = 0x01000000u,
    FILE_WRITE = 0x02000000u,
    FILE_CREATE = 0x04000000u,
    FILE_TRUNCATE = 0x10000000u,
    FILE_EXCL = 0x20000000u,
    FILE_TEXT = 0x80000000u,
    FILE_ABORT_ALL = 0xFFFFFFFFu,  // as an abort mask: abort on every error
};

// File error codes.
enum : uint32_t {
    FILE_ERR_EOF = 1,
    FILE_ERR_LOCKED = 2,
    FILE_ERR_ACCESS = 4,
    FILE_ERR_PHYSICAL = 8,
    FILE_ERR_SYNTAX = 16,
    FILE_ERR_NOT_FOUND = 32,
    FILE_ERR_EXISTS = 64,
    FILE_ERR_IS_DIR = 128,
    FILE_ERR_IS_FILE = 256,
    FILE_ERR_TOO_MANY = 512,
    FILE_ERR_TOO_LARGE = 1024,
    FILE_ERR_NO_SPACE = 2048,
    FILE_ERR_MODE = 4096,
    FILE_ERR_NOT_REGULAR = 0x2000,
    FILE_ERR_TIMESTAMP = 0x4000,
};

// One cache slot.
struct file_cache_block {
    uint32_t flags;  // high half: state flags at load; 0x100 dirty; 0xF8FF: error code
    uint64_t pos;    // block position held, ~0 when empty
    uint32_t stamp;  // file_use_counter when the block last became current
    uint8_t data[file_block_size];
};

struct file_state {
    uint32_t flags;  // open flags & 0x030F0000, plus 0x100 while a block is dirty
    uint64_t cur_block_pos;
    uint64_t host_pos;  // ~0 when unknown
    uint64_t host_length;
    uint32_t deferred_error;
    uint32_t host_handle;  // ~0: none
    uint64_t length;
    uint64_t timestamp;
    uint32_t set_count;  // power of two, 1..4096; set s holds slots 2s, 2s+1
    file_cache_block* current;
    char name[512];
    file_cache_block* slots;
};

struct file_handle {
    file_handle* next;
    file_handle* prev;
    uint32_t flags;      // the caller's open flags
    uint64_t block_pos;  // position of the current block (multiple of 16,384)
    uint32_t block_offset;  // offset inside it while no block is attached
    file_state* state;
    file_cache_block* cur_block;
    uint8_t* data;      // first byte of the attached slot, or null
    uint8_t* cur;       // read/write position in the attached slot, or null
    uint8_t* data_end;  // end of the valid data of the attached slot
    uint32_t magic;
    int level;  // nesting depth at open (auto-close)
    uint64_t serial;  // order of opening (file_open_mark)
    bool abandoned;   // written by a step that was aborted: never committed
};

// The failure result of every operation that returns a handle.
inline file_handle* const file_none = reinterpret_cast<file_handle*>(~uintptr_t(0));

void file_layer_init();
// Closes every open file without reports and clears the layer (tests).
void file_layer_reset();

file_handle* file_open_in(const char* name, uint32_t flags, const char* base);
file_handle* file_open(const char* name, uint32_t flags);
file_handle* file_open_system(const char* name, uint32_t flags);
file_handle* file_open_temp_dir(const char* name, uint32_t flags);
// Opens a new temporary file; name_out (file_path_max bytes, or null)
// receives its bare name.
file_handle* file_open_temp(char* name_out, uint32_t flags);
int file_close(file_handle* h);
// Closes a file without putting what was written in its target's place
// (a conversion stopped half-way); other files close as by file_close.
int file_discard(file_handle* h);
void file_close_auto();
// The recovery points of command steps: the mark taken before a step, and
// after its abort every file written beside its target that the step opened
// is abandoned (closed by whoever holds it, it leaves the target alone).
uint64_t file_open_mark();
void file_abandon_since(uint64_t mark);
// The main loop's per-pass hook: closes auto-close files of finished steps.
void file_pass_end();
// Whether h is an open handle of this layer.
bool file_is_open(const file_handle* h);

int file_read(file_handle* h, void* dest, size_t n);
int file_read_direct(file_handle* h, const uint8_t** out, size_t n);
int file_get_char(file_handle* h);
int file_write(file_handle* h, const void* src, size_t n);
int file_put_char(file_handle* h, int byte);
int file_write_direct(file_handle* h, uint8_t** out, size_t n);
// Writes the handle's pending block to the host now (logs that must survive
// a crash). -1 with the file error set when a block could not be written.
int file_flush(file_handle* h);

// Reads a line into buffer, storing at most n characters; buffer must hold
// n + 1 bytes and is always NUL-terminated. Returns characters stored + 1
// when a line end was met, n when the buffer filled first (the rest of the
// line comes with the next call), the number stored when the file ended
// (0 at end of file), -1 on error.
int file_read_line(file_handle* h, char* buffer, size_t n);
template <size_t N>
int file_read_line(file_handle* h, char (&buffer)[N]) {
    return file_read_line(h, buffer, N - 1);
}
// Reads up to n bytes until the delimiter (consumed, not stored); the
// buffer is NUL-terminated only when the delimiter was met. Returns the
// number of bytes stored, or -1.
int file_read_until(file_handle* h, char* buffer, size_t n, int delimiter);
int file_write_line(file_handle* h, const char* text);
int file_write_line_n(file_handle* h, const char* text, size_t n);
int file_line_end_char(file_handle* h);
int64_t file_skip_lines(file_handle* h, int64_t n, int64_t* moved);

int32_t file_seek(file_handle* h, int32_t pos);
uint64_t file_seek64(file_handle* h, uint64_t pos);
uint32_t file_tell(file_handle* h);
uint64_t file_tell64(file_handle* h);
uint32_t file_get_size(file_handle* h);
// Opens the file with `flags` (their abort bits decide how a failed open
// is reported), reads it whole and closes it; a short read raises
// "!!illegal file".
std::vector<uint8_t> file_read_whole(const std::string& name, uint32_t flags);
uint64_t file_get_size64(file_handle* h);
uint64_t file_get_timestamp(file_handle* h);
uint32_t file_get_timestamp_sum(file_handle* h);
const char* file_get_name(file_handle* h);
const char* file_get_base_name(file_handle* h);

// Errors. The current file error code is set by every failing operation;
// file_error_report looks up its key and text, records them with the name
// and aborts the command when abort_mask & code is not zero.
void file_set_error(uint32_t code);
uint32_t file_error_code();
uint32_t file_error_report(uint32_t abort_mask, const char* name);
void file_show_error();
void file_show_seek_error(file_handle* h);

struct file_error_record {
    uint32_t code = 0;
    const char* key = "";
    const char* text = "";
    char name[512] = {};
};
const file_error_record& file_last_error();

// The message key and short text of a file error code.
struct file_error_entry {
    uint32_t code;
    const char* key;
    const char* text;
};
file_error_entry file_error_lookup(uint32_t code);
// Every entry of the table (for the test that every key has a text).
extern const file_error_entry file_error_table[];
extern const size_t file_error_table_size;

void nop_callback();
void nop_callback_arg(void*);

}  // namespace ksx
