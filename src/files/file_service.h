// The file service protocol: the requests of driver 3 (the host OS and file
// service), their operand and reply layouts, the mode bits and the status
// codes. The core's file layer writes these requests and the host driver
// reads them; both use only the names and offsets defined here.
//
// Request (driver form): u16 length, u8 operation, operands. Reply: u16
// length, u16 status (0 success, else a file error code), data. A reply of
// length 0 means the host did not answer (the core counts it as status 8).
// All numbers are little-endian; names are NUL-terminated texts.
#pragma once
#include <cstddef>
#include <cstdint>

namespace ksx {

// Operations of driver 3, with their operands -> reply data.
enum : uint8_t {
    fs_op_start = 0,         // -                                 -> empty reply
    fs_op_close_driver = 1,  // -                                 -> empty reply
    fs_op_config = 2,        // option text                       -> empty, or status 0 + "syntax error"
    fs_op_describe = 3,      // -                                 -> the host description record
    fs_op_open32 = 16,       // u16 mode, name                    -> u32 handle[, u32 size, u32 time sum]
    fs_op_close32 = 17,      // u16 mode, u32 handle              -> [u32 -1, u32 size, u32 time sum]
    fs_op_read32 = 18,       // u32 handle, u32 pos, u16 count    -> bytes
    fs_op_write32 = 19,      // u32 handle, u32 pos, u16 count, bytes -> -
    fs_op_delete = 20,       // name                              -> -
    fs_op_rename = 21,       // old name, new name                -> -
    fs_op_open = 24,         // u16 mode, name                    -> u32 handle[, u64 size, u64 time]
    fs_op_close = 25,        // u16 mode, u32 handle              -> [u32 -1, u64 size, u64 time]
    fs_op_read = 26,         // u32 handle, u64 pos, u16 count    -> bytes
    fs_op_write = 27,        // u32 handle, u64 pos, u16 count, bytes -> -
    fs_op_commit = 28,       // u32 handle, backup name (empty: none) -> -
    fs_op_current_dir = 48,  // -                                 -> text
    fs_op_system_dir = 49,   // -                                 -> text
    fs_op_temp_dir = 50,     // -                                 -> text
    fs_op_dir_first = 51,    // directory, pattern                -> -
    fs_op_dir_close = 52,    // -                                 -> -
    fs_op_dir_next = 53,     // u16 maximum entries               -> u16 count, entries
    fs_op_chdir = 54,        // directory                         -> -
    fs_op_mkdir = 55,        // directory                         -> -
    fs_op_rmdir = 56,        // directory                         -> -
    fs_op_instance_id = 57,  // -                                 -> text
    fs_op_home_dir = 58,     // -                                 -> text (status 8: none)
    fs_op_config_name = 59,  // -                                 -> text ["," start-up script]
    fs_op_help_dir = 60,     // -                                 -> text
    fs_op_info32 = 64,       // name                              -> file information (32-bit)
    fs_op_resolve_link = 65, // name                              -> target text, or nothing
    fs_op_info = 66,         // name                              -> file information (64-bit)
    fs_op_pipe_open = 80,    // u16 mode, pipe name               -> u32 pipe number
    fs_op_pipe_close = 81,   // u16 mode, u32 pipe number         -> -
    fs_op_pipe_read = 82,    // u32 pipe, u32 0xFFFFFFFF, u16 max -> bytes
    fs_op_pipe_write = 83,   // u32 pipe, u32 0xFFFFFFFF, u16 count, bytes -> -
    fs_op_last = 83,
};

// Mode word of open, close and pipe requests: the file layer's open flags
// shifted right by 16. Bits not listed are passed through and ignored.
enum : uint16_t {
    fs_mode_hosttemp = 0x0008,  // created with the host's temporary attribute
    fs_mode_noinfo = 0x0010,    // reply without length and time stamp
    // Written beside the target: the open creates a new file in the target's
    // folder; fs_op_commit puts it in the target's place (after the backup),
    // and a plain close, or the end of the driver, deletes it. The target is
    // never touched before the commit. A character device is written into
    // as it is (its commit is its close); any other target that is not a
    // regular file is refused (fs_err_not_regular), never renamed. With
    // fs_mode_hosttemp the file is private and a link in the target's place
    // is refused.
    fs_mode_replace = 0x0040,
    fs_mode_read = 0x0100,
    fs_mode_write = 0x0200,
    fs_mode_access = 0x0300,    // read and write; no access bit at all is refused
    fs_mode_create = 0x0400,
    fs_mode_truncate = 0x1000,
    fs_mode_excl = 0x2000,      // with create: fail when the file exists
};

// Status words of replies: the file error codes.
enum : uint16_t {
    fs_ok = 0,
    fs_err_eof = 1,          // end of data; short write; no data on a pipe
    fs_err_locked = 2,       // busy
    fs_err_access = 4,       // access denied
    fs_err_physical = 8,     // every other host error; no reply
    fs_err_name = 16,        // bad file name or format
    fs_err_not_found = 32,
    fs_err_exists = 64,
    fs_err_is_dir = 128,
    fs_err_is_file = 256,
    fs_err_too_many = 512,
    fs_err_too_large = 1024,
    fs_err_no_space = 2048,
    fs_err_mode = 4096,      // bad open mode
    fs_err_not_regular = 0x2000,  // a device, pipe, socket or link where a file is replaced
    fs_err_timestamp = 0x4000,
    fs_err_unknown_op = 0xFFFF,
};

// Position operand meaning "where the host's position stands".
constexpr uint64_t fs_pos_current = ~uint64_t(0);
// Position operand of pipe requests.
constexpr uint32_t fs_pipe_pos = 0xFFFFFFFFu;

// Texts in requests are cut to these lengths (without the NUL).
constexpr size_t fs_name_max = 512;
constexpr size_t fs_pipe_name_max = 255;

// The host description record (reply of fs_op_describe): 81 bytes in place
// of status and data. Offsets count from the first byte after the length.
constexpr size_t fs_describe_size = 81;
constexpr size_t fs_desc_line_end = 64;   // line-end kind (below)
constexpr size_t fs_desc_separator = 65;  // directory separator, 0: brackets
constexpr size_t fs_desc_unused1 = 66;
constexpr size_t fs_desc_name_width = 67;  // width of a file-name column
constexpr size_t fs_desc_host_kind = 68;
constexpr size_t fs_desc_unused2 = 69;
constexpr size_t fs_desc_name_case = 70;  // 0 exact, 1 upper-cased, 2 ignore case
constexpr size_t fs_desc_text = 3;        // host file system name

// Line-end kinds of the description record.
enum : uint8_t {
    fs_eol_crlf_at_lf = 1,  // CR LF, a line ends at the LF; drive character ':'
    fs_eol_cr = 2,          // CR alone, no drive character
    fs_eol_crlf_at_cr = 3,  // CR LF, a line ends at the CR; drive character ':'
    fs_eol_lf = 4,          // LF alone, no drive character
};

// Open reply data (after the status): u32 handle, then without the
// no-information bit u64 length and u64 time stamp.
constexpr size_t fs_open_reply_full = 2 + 4 + 8 + 8;
constexpr size_t fs_open_reply_short = 2 + 4;

// Directory entries of fs_op_dir_next: u8 entry length (name length + 3),
// u8 flags, the name, NUL. The reply stops growing once it exceeds
// fs_dir_reply_limit bytes.
enum : uint8_t {
    fs_entry_dir = 0x01,
    fs_entry_protected = 0x02,  // system, hidden or read-only
};
constexpr size_t fs_entry_name_max = 252;
constexpr size_t fs_dir_reply_limit = 3838;

// File information of fs_op_info (after the status): u32 kind, u64 size,
// u64 time stamp, then nine u16 (second, minute, hour, day, month 0-11,
// year, weekday, 0, milliseconds) and the date and time text with its NUL.
// A directory answers only u32 kind, u32 0, u32 0.
enum : uint32_t {
    fs_kind_dir = 1,
    fs_kind_file = 2,
    fs_kind_readonly = 4,
};
constexpr size_t fs_info_fields = 20;        // kind, size, time of fs_op_info
constexpr size_t fs_info32_fields = 12;      // kind, size, time of fs_op_info32
constexpr size_t fs_info_date_words = 9;

// Pipes: slots of the host's pipe table; numbers are 1..fs_pipe_slots.
constexpr int fs_pipe_slots = 9;

}  // namespace ksx
