// The buffered file layer. One allocation holds a handle, its state and its
// cache slots. Only the current slot of a file is ever dirty: every change
// of the current block writes the previous one back first. Errors of block
// transfers are deferred in the state and reported by the next block load
// or by the close.
#include "files/file_layer.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "base/bytes.h"
#include "files/file_replace.h"
#include "files/file_service.h"
#include "files/host_files.h"
#include "core/memory.h"
#include "core/message.h"
#include "core/nesting.h"

namespace ksx {
namespace {

// The part of the open flags that the state keeps. The low 16 bits start at zero, which leaves
// room there for the dirty flag.
constexpr uint32_t state_flag_mask = 0x030F0000u;
constexpr uint32_t flag_dirty = 0x100u;
// The bits of a slot's flags that hold an error code. Bits 8 to 10 are left out, so the dirty
// flag, bit 8, is not taken for an error.
constexpr uint32_t slot_error_mask = 0xF8FFu;
// All ones is not a multiple of the block size, so a slot marked with it matches no block. As a
// host position it equals no slot position, which forces the next transfer to name its position.
constexpr uint64_t pos_none = ~uint64_t(0);
// Works as a mask only while file_block_size is a power of two.
constexpr uint64_t block_mask = file_block_size - 1;
constexpr uint32_t no_host_handle = ~uint32_t(0);

// Results of the internal byte reader beside 0..255.
constexpr int at_eof = -2;
// The byte reader keeps the end of the file and a failure apart; file_get_char folds both into -1.
constexpr int at_error = -1;

// State shared by all open files: the list of handles, newest first, the counter behind the cache
// stamps, and the last error. error_code is the bare code just set, while last is the full record
// that file_error_report builds from it.
struct file_layer_state {
    file_handle* head = nullptr;
    uint64_t serial = 0;  // handles opened so far
    bool autoclose_open = false;
    uint32_t use_counter = 0;
    uint32_t error_code = 0;
    file_error_record last;
};
file_layer_state g_file_layer;

// --- block transfers -------------------------------------------------------

void defer_error(file_state* s, uint32_t code) {
    // The first error wins; later ones are dropped until a block load takes it over or the file is
    // closed.
    if (!s->deferred_error) s->deferred_error = code;
}

// Fills a slot from the host. It returns nothing: a failure goes to deferred_error, which
// load_block looks at right after the call.
void block_read_host(file_state* s, file_cache_block* slot, size_t count) {
    if (s->host_handle == no_host_handle) return defer_error(s, FILE_ERR_NOT_FOUND);
    fs_request r(fs_op_read);
    r.w.u32(s->host_handle);
    // host_pos is where the host's own position is believed to stand. When the slot begins there,
    // as in sequential reading, the request says "current" instead of a number. The comparison has
    // to come before host_pos is moved on below.
    const uint64_t pos = slot->pos == s->host_pos ? fs_pos_current : slot->pos;
    r.w.u32(uint32_t(pos));
    r.w.u32(uint32_t(pos >> 32));
    r.w.u16(uint16_t(count));
    s->host_pos = slot->pos + count;
    const fs_reply rep = fs_send(r);
    // The reply is cut to one block, since a longer one would run past the slot's data.
    const size_t got = std::min(rep.size, file_block_size);
    if (got) std::memcpy(slot->data, rep.data, got);
    // Bytes the host did not send never show stale memory.
    if (got < file_block_size) std::memset(slot->data + got, 0, file_block_size - got);
    if (rep.status) {
        // After a failure the host's position is unknown, so the next transfer must send an
        // explicit one.
        s->host_pos = pos_none;
        return defer_error(s, rep.status);
    }
    // A short read leaves the host's position where only it knows.
    if (got < count) s->host_pos = pos_none;
}

// Mirrors block_read_host: the position is sent only when the host is not already there, and a
// failure is deferred and makes the host's position unknown.
void block_write_host(file_state* s, file_cache_block* slot, size_t count) {
    if (s->host_handle == no_host_handle) return defer_error(s, FILE_ERR_NOT_FOUND);
    fs_request r(fs_op_write);
    r.w.u32(s->host_handle);
    const uint64_t pos = slot->pos == s->host_pos ? fs_pos_current : slot->pos;
    r.w.u32(uint32_t(pos));
    r.w.u32(uint32_t(pos >> 32));
    r.w.u16(uint16_t(count));
    r.w.bytes(slot->data, count);
    s->host_pos = slot->pos + count;
    if (s->host_length < s->host_pos) s->host_length = s->host_pos;
    const fs_reply rep = fs_send(r);
    if (rep.status) {
        s->host_pos = pos_none;
        defer_error(s, rep.status);
    }
}

// Writes the current slot if it is dirty. Looking at this one slot is enough because no other slot
// of the file may be dirty.
void write_back(file_state* s) {
    file_cache_block* slot = s->current;
    if (slot && (slot->flags & flag_dirty)) {
        // Only bytes below the file's length go out: with a length of 10 the first block sends 10
        // bytes, not a whole block. A slot at or past the end sends nothing.
        const uint64_t n = s->length > slot->pos ? std::min<uint64_t>(file_block_size, s->length - slot->pos) : 0;
        if (n) block_write_host(s, slot, size_t(n));
        // The flag is cleared after a failed write too. The failure lives on in deferred_error,
        // and the block is not sent a second time.
        slot->flags &= ~flag_dirty;
    }
    s->flags &= ~flag_dirty;
}

// Afterwards position_of falls back on block_offset, which does not follow cur while bytes are
// read or written. A caller that still needs the position must take it before detaching.
void detach(file_handle* h) {
    h->cur_block = nullptr;
    h->data = h->cur = h->data_end = nullptr;
}

// With a block attached the cursor decides; without one, the offset left by the last seek or load
// does. A cursor at the end of a full block yields the first byte of the next block, which is how
// sequential access moves on.
uint64_t position_of(const file_handle* h) {
    return h->block_pos + (h->data ? uint64_t(h->cur - h->data) : h->block_offset);
}

// Makes the block at the handle's position current. Returns 1 (data
// there), 0 (at the end of the file) or -1 after a report.
int load_block(file_handle* h, uint32_t intent) {
    file_state* s = h->state;
    // Must come before another slot becomes current, or the changes in the old one would be left
    // behind where write_back no longer looks.
    write_back(s);
    const uint64_t p = position_of(h);
    detach(h);
    h->block_pos = p & ~block_mask;
    h->block_offset = uint32_t(p & block_mask);
    s->cur_block_pos = h->block_pos;
    file_cache_block* slot = s->current;
    if (!slot || slot->pos != h->block_pos) {
        // The cache is two-way: a block may sit only in the two slots of its set. With 64 sets,
        // blocks 0, 64 and 128 share set 0, so loading the third pushes out one of the other two.
        const uint64_t set = (h->block_pos / file_block_size) % s->set_count;
        file_cache_block* a = &s->slots[2 * set];
        file_cache_block* b = a + 1;
        if (a->pos == h->block_pos) {
            slot = a;
        } else if (b->pos == h->block_pos) {
            slot = b;
        } else {
            // The slot used longer ago gives way; on equal stamps, as in a fresh cache, it is the
            // first. Nothing is lost by reusing it, since the only slot that could be dirty was
            // written back above.
            slot = b->stamp < a->stamp ? b : a;
            slot->pos = h->block_pos;
            // Drops the error bits and dirty flag that belonged to the slot's former block.
            slot->flags = s->flags & 0xFFFF0000u;
            // A block that begins at or past the end has nothing to fetch. data_end, set below
            // from the length, keeps readers away from whatever bytes the slot still holds.
            if (h->block_pos < s->length)
                block_read_host(s, slot, size_t(std::min<uint64_t>(file_block_size, s->length - h->block_pos)));
        }
    }
    slot->stamp = g_file_layer.use_counter++;
    if (intent & FILE_WRITE) {
        s->flags |= flag_dirty;
        slot->flags |= flag_dirty;
    }
    s->current = slot;
    // The position may equal the length, where appending starts, but may not pass it. The seek
    // functions clamp to the length for this reason.
    if (p > s->length) {
        file_set_error(FILE_ERR_EOF);
        file_error_report(h->flags, s->name);
        return -1;
    }
    h->cur_block = slot;
    h->data = slot->data;
    h->cur = h->data + h->block_offset;
    int result = 1;
    // p | block_mask is the block's last byte. If it lies inside the file the block is full;
    // otherwise data_end is set where the file ends. With a length of two blocks plus 10 bytes,
    // the third block gets a data_end of data + 10.
    if ((p | block_mask) < s->length) {
        h->data_end = h->data + file_block_size;
    } else {
        h->data_end = h->data + (s->length & block_mask);
        result = p == s->length ? 0 : 1;
    }
    if (s->deferred_error) {
        slot->flags = (slot->flags & ~slot_error_mask) | (s->deferred_error & slot_error_mask);
        s->deferred_error = 0;
    }
    // Error bits stay in the slot, so loading the same block again fails again without asking the
    // host, until the slot is given to another block.
    if (slot->flags & slot_error_mask & ~flag_dirty) {
        file_set_error(slot->flags & slot_error_mask & ~flag_dirty);
        detach(h);
        file_error_report(h->flags, s->name);
        return -1;
    }
    return result;
}

// The next byte, or at_eof / at_error.
int next_byte(file_handle* h) {
    if (!h->cur || h->cur >= h->data_end) {
        const int r = load_block(h, FILE_READ);
        if (r < 0) return at_error;
        if (r == 0 || h->cur >= h->data_end) return at_eof;
    }
    return *h->cur++;
}

// The next byte without consuming it.
int peek_byte(file_handle* h) {
    const int c = next_byte(h);
    // next_byte has just moved cur within the attached block, so stepping back is valid. Callers
    // may then consume the peeked byte with ++h->cur alone.
    if (c >= 0) --h->cur;
    return c;
}

// Needs an attached block, which load_block has also made the state's current one; write_back
// would not find a mark on any other slot.
void mark_dirty(file_handle* h) {
    h->state->flags |= flag_dirty;
    h->cur_block->flags |= flag_dirty;
}

// Called after cur has moved past new bytes. Overwriting inside the file changes nothing; with a
// length of 10, four bytes written at 8 raise the length to 12 and move data_end along.
void extend_length(file_handle* h) {
    const uint64_t pos = h->block_pos + uint64_t(h->cur - h->data);
    if (pos > h->state->length) {
        h->state->length = pos;
        h->data_end = h->cur;
    }
}

void link_handle(file_handle* h) {
    h->prev = nullptr;
    h->next = g_file_layer.head;
    if (g_file_layer.head) g_file_layer.head->prev = h;
    g_file_layer.head = h;
}

// A handle without a predecessor is taken to be the head, so h must be in the list when this is
// called.
void unlink_handle(file_handle* h) {
    if (h->prev) h->prev->next = h->next;
    else g_file_layer.head = h->next;
    if (h->next) h->next->prev = h->prev;
    h->next = h->prev = nullptr;
}

// Picks the number of two-slot sets: the file's blocks rounded up to a power of two, at most 64.
// Five blocks give 8 sets and 100 give 64. Write access takes 64 at once, FILE_WHOLE lifts the
// limit so that 100 blocks get 128 sets, FILE_TEMP takes at least 256, and other files stop at
// 4096.
uint32_t cache_sets(uint64_t length, uint32_t flags) {
    const uint64_t blocks = length / file_block_size + ((length & block_mask) ? 1 : 0);
    uint64_t p = 1;
    while (p < blocks) p <<= 1;
    uint64_t sets = ((flags & FILE_WRITE) || p > 64) ? 64 : p;
    if (flags & FILE_WHOLE) sets = std::max(sets, p);
    if ((flags & FILE_TEMP) && sets <= 256) sets = 256;
    else if (sets > 4096) sets = 4096;
    return uint32_t(sets);
}

// Rounds up to a multiple of 8, 13 to 16 for example, so that the state and the slots start
// aligned inside the single allocation.
constexpr size_t align8(size_t n) { return (n + 7) & ~size_t(7); }

// Opens name against base; failures are reported under report_mask.
file_handle* open_impl(const char* name, uint32_t flags, const std::string& base, uint32_t report_mask) {
    std::string full;
    if (file_path_build(full, name, base)) {
        file_set_error(FILE_ERR_SYNTAX);
        file_error_report(report_mask, name);
        return file_none;
    }
    // A file written from its start goes beside its target (see the
    // header): every writer of a user's file gets it without asking.
    if ((flags & FILE_WRITE) && (flags & FILE_TRUNCATE) && !(flags & FILE_TEMP)) flags |= FILE_REPLACE;
    // Read access is requested even for a file opened for writing, because changing part of a
    // block first loads the rest of it.
    uint32_t host_flags = flags | FILE_READ;
    if (flags & FILE_TRUNCATE) host_flags |= FILE_NOINFO;
    if (flags & FILE_TEMP) host_flags |= FILE_HOSTTEMP;
    const int64_t hh = host_file_open(full.c_str(), host_flags);
    if (hh < 0) {
        file_error_report(report_mask, full.c_str());
        return file_none;
    }
    const bool empty = (flags & FILE_TRUNCATE) != 0;
    // host_open_length and host_open_time take no handle, so they are asked right after the open
    // they describe. A truncated file skips them and starts with length and time 0.
    const uint64_t length = empty ? 0 : host_open_length();
    const uint64_t stamp = empty ? 0 : host_open_time();
    const uint32_t sets = cache_sets(length, flags);
    const size_t state_at = align8(sizeof(file_handle));
    const size_t slots_at = align8(state_at + sizeof(file_state));
    const size_t total = slots_at + sizeof(file_cache_block) * 2 * size_t(sets);
    // The handle stands at the start of the block, so mem_free(h) releases the state and all slots
    // with it. No pointer into any of them may be used after that.
    void* block = mem_block_alloc(total);
    if (!block) {
        // The host file is already open here and has to be closed again before the failure is
        // reported, since the report may raise.
        host_file_close(uint32_t(hh), host_flags | FILE_NOINFO);
        file_set_error(FILE_ERR_NO_SPACE);
        file_error_report(FILE_ABORT_ALL, full.c_str());
        return file_none;
    }
    uint8_t* bytes = static_cast<uint8_t*>(block);
    file_handle* h = new (bytes) file_handle{};
    file_state* s = new (bytes + state_at) file_state{};
    s->slots = reinterpret_cast<file_cache_block*>(bytes + slots_at);
    // Only the three bookkeeping fields are set; the data bytes stay uninitialized until a load or
    // a write fills them.
    for (uint32_t i = 0; i < 2 * sets; ++i) {
        file_cache_block* slot = &s->slots[i];
        slot->flags = 0;
        slot->pos = pos_none;
        slot->stamp = 0;
    }
    s->flags = flags & state_flag_mask;
    s->cur_block_pos = pos_none;
    // A newly opened host file stands at its start, so the first transfer at 0 can already go out
    // as "current".
    s->host_pos = 0;
    s->host_length = s->length = length;
    s->deferred_error = 0;
    s->host_handle = uint32_t(hh);
    s->timestamp = stamp;
    s->set_count = sets;
    s->current = nullptr;
    std::memcpy(s->name, full.c_str(), full.size() + 1);
    h->state = s;
    h->flags = flags;
    h->magic = file_magic;
    // file_close_auto compares this level to decide which files to close.
    h->level = nest_depth();
    // Serials start at 1 and only grow until the layer is reset, so comparing with an earlier mark
    // tells which files were opened after it.
    h->serial = ++g_file_layer.serial;
    h->abandoned = false;
    link_handle(h);
    if (flags & FILE_AUTOCLOSE) g_file_layer.autoclose_open = true;
    return h;
}

}  // namespace

// Each entry pairs a code with the key that is raised for it and the text that is shown to the
// user.
const file_error_entry file_error_table[] = {
    {FILE_ERR_EOF, "#FILE_ERREOF", "eof reached"},
    {FILE_ERR_LOCKED, "#FILE_ERRLOCKED", "file locked"},
    {FILE_ERR_ACCESS, "#FILE_ERRACCESS", "no access"},
    {FILE_ERR_PHYSICAL, "#FILE_ERRPHYSICAL", "physical error"},
    {FILE_ERR_SYNTAX, "##FILE_ERRSYNTAX", "filename wrong"},
    {FILE_ERR_NOT_FOUND, "#FILE_ERRNFD", "file not found"},
    {FILE_ERR_EXISTS, "#FILE_ERREXIST", "file exists"},
    {FILE_ERR_IS_DIR, "#FILE_ERRISDIR", "is directory"},
    {FILE_ERR_IS_FILE, "#FILE_ERRISFILE", "is file"},
    {FILE_ERR_TOO_MANY, "#FILE_ERRTOMANY", "tomany files open"},
    {FILE_ERR_TOO_LARGE, "#FILE_ERRTOLARGE", "file too large"},
    {FILE_ERR_NO_SPACE, "#FILE_ERRNOSPACE", "no memoryspace"},
    {FILE_ERR_MODE, "#FILE_ERRMODE", "wrong accessmode"},
    {FILE_ERR_NOT_REGULAR, "#FILE_ERRNOTREG", "not a regular file"},
    {FILE_ERR_TIMESTAMP, "#FILE_ERRTIM", "timestamp changed"},
};

const size_t file_error_table_size = sizeof file_error_table / sizeof file_error_table[0];

// Only the low 16 bits are compared. Code 0 gives null key and text, for which file_error_report
// puts in the file name; an unlisted code gets the general text.
file_error_entry file_error_lookup(uint32_t code) {
    code &= 0xFFFF;
    for (const file_error_entry& e : file_error_table)
        if (e.code == code) return e;
    if (code == 0) return {0, nullptr, nullptr};
    return {code, "#FILE_ERRPHYSICAL", "file general malfunction"};
}

// --- layer ------------------------------------------------------------------

void file_layer_init() { file_conventions_query(); }

// Frees the handles without writing dirty blocks back and without closing the host's files. Use
// file_close where the data matters.
void file_layer_reset() {
    while (file_handle* h = g_file_layer.head) {
        unlink_handle(h);
        h->magic = 0;
        mem_free(h);
    }
    g_file_layer = file_layer_state{};
    file_conventions_reset();
}

// Compares addresses only and does not look into h, so a null or already freed pointer may be
// asked about.
bool file_is_open(const file_handle* h) {
    for (const file_handle* p = g_file_layer.head; p; p = p->next)
        if (p == h) return true;
    return false;
}

file_handle* file_open_in(const char* name, uint32_t flags, const char* base) {
    return open_impl(name, flags, base ? base : "", flags);
}
file_handle* file_open(const char* name, uint32_t flags) {
    return open_impl(name, flags, file_conventions().current_dir, flags);
}
file_handle* file_open_system(const char* name, uint32_t flags) {
    return open_impl(name, flags, file_conventions().system_dir, flags);
}
file_handle* file_open_temp_dir(const char* name, uint32_t flags) {
    return open_impl(name, flags, file_conventions().temp_dir, flags);
}

// Each attempt runs with an empty report mask, so a name that already exists raises nothing and
// the next one is tried. Any other error ends the loop. name_out must have room for the name and
// its null, and receives the name as generated, without the directory.
file_handle* file_open_temp(char* name_out, uint32_t flags) {
    // A name left behind by an earlier run with the same instance id is
    // skipped: temporary files are created exclusively. Every process counts
    // its names from the start, so a run that leaves many files behind must
    // not lock the next ones out: the whole cycle of names is tried.
    constexpr int attempts = 99999;
    char name[file_path_max];
    for (int i = 0; i < attempts; ++i) {
        file_temp_name(name);
        file_handle* h = open_impl(name, flags, file_conventions().temp_dir, 0);
        if (h != file_none) {
            if (name_out) std::memcpy(name_out, name, std::strlen(name) + 1);
            return h;
        }
        if (g_file_layer.error_code != FILE_ERR_EXISTS) break;
    }
    // The last attempt left its name and code recorded but raised nothing. The report is repeated
    // with the caller's flags, which decide whether the failure raises.
    const std::string failed = g_file_layer.last.name;
    file_error_report(flags, failed.c_str());
    return file_none;
}

int file_close(file_handle* h) {
    // The list is searched first, so that the magic number is read only from a handle known to be
    // alive.
    if (!file_is_open(h) || h->magic != file_magic) {
        file_set_error(FILE_ERR_PHYSICAL);
        file_error_report(FILE_ABORT_ALL, "undefined");
        return -1;
    }
    file_state* s = h->state;
    detach(h);
    write_back(s);
    // A file written beside its target replaces it only when it is whole:
    // nothing failed, and it is not closed by an error on its way out (while
    // an exception unwinds or is being handled) or after its step was
    // aborted. Else the plain close forgets it.
    const bool on_error_path = std::uncaught_exceptions() > 0 || std::current_exception() != nullptr;
    // Tested after write_back, so a failure to write the last block is already in deferred_error
    // and keeps the target from being replaced.
    const bool commit = (h->flags & FILE_REPLACE) && !s->deferred_error && !h->abandoned && !on_error_path &&
                        s->host_handle != no_host_handle;
    if (commit) {
        // If no code was set, FILE_ERR_PHYSICAL stands in, because a deferred error of 0 would
        // read as success.
        if (host_file_commit(s->host_handle, file_backup_name(s->name).c_str()) < 0)
            defer_error(s, g_file_layer.error_code ? g_file_layer.error_code : FILE_ERR_PHYSICAL);
    } else if (s->host_handle != no_host_handle &&
               host_file_close(s->host_handle, (s->flags | FILE_NOINFO)) < 0) {
        defer_error(s, g_file_layer.error_code ? g_file_layer.error_code : FILE_ERR_PHYSICAL);
    }
    // Error, flags and name are copied out because mem_free below releases the memory they live
    // in.
    const uint32_t error = s->deferred_error;
    const uint32_t flags = h->flags;
    const std::string name = s->name;
    if (!error) {
        s->host_pos = pos_none;
        if (flags & FILE_TEMP) host_file_delete(s->name);
    }
    // The handle is gone before anything is reported, so that a report that
    // aborts the command leaves no half-closed file behind.
    unlink_handle(h);
    h->magic = 0;
    mem_free(h);
    if (error) {
        file_set_error(error);
        file_error_report(flags, name.c_str());
        return -1;
    }
    return 0;
}

// The mark matters only for a file written beside its target, which then does not replace it. Any
// other file is closed as usual, its dirty block included.
int file_discard(file_handle* h) {
    if (file_is_open(h) && h->magic == file_magic) h->abandoned = true;
    return file_close(h);
}

void file_close_auto() {
    if (!g_file_layer.autoclose_open) return;
    const int level = nest_free_level();
    for (;;) {
        // The search begins at the head again after each close, because the handle just closed is
        // freed and its links are gone.
        file_handle* h = g_file_layer.head;
        while (h && !((h->flags & FILE_AUTOCLOSE) && h->level >= level)) h = h->next;
        if (!h) break;
        // Without its abort bits a failing close returns instead of raising, so one bad file does
        // not keep the rest from being closed. The error is shown in place of the raise.
        h->flags &= ~FILE_ABORT_MASK;
        if (file_close(h) < 0) file_show_error();
    }
    // Files of lower levels may still be open, so the shortcut tested at the top is worked out
    // anew from the list.
    bool remaining = false;
    for (file_handle* h = g_file_layer.head; h; h = h->next) remaining |= (h->flags & FILE_AUTOCLOSE) != 0;
    g_file_layer.autoclose_open = remaining;
}

void file_pass_end() { file_close_auto(); }

uint64_t file_open_mark() { return g_file_layer.serial; }

// Marks the files opened after the mark was taken, so that closing them leaves their targets
// alone. With a mark of 7, serial 8 is marked and 7 is not.
void file_abandon_since(uint64_t mark) {
    for (file_handle* h = g_file_layer.head; h; h = h->next)
        if ((h->flags & FILE_REPLACE) && h->serial > mark) h->abandoned = true;
}

// --- bytes --------------------------------------------------------------------

int file_read(file_handle* h, void* dest, size_t n) {
    // Copies block by block. Fewer than n bytes come back only at the end of the file; a failure
    // returns -1 even if earlier blocks have already been copied to dest.
    uint8_t* out = static_cast<uint8_t*>(dest);
    size_t done = 0;
    while (done < n) {
        if (!h->cur || h->cur >= h->data_end) {
            const int r = load_block(h, FILE_READ);
            if (r < 0) return -1;
            if (r == 0 || h->cur >= h->data_end) break;
        }
        const size_t c = std::min(n - done, size_t(h->data_end - h->cur));
        std::memcpy(out + done, h->cur, c);
        h->cur += c;
        done += c;
    }
    return int(done);
}

int file_read_direct(file_handle* h, const uint8_t** out, size_t n) {
    if (!h->cur || h->cur >= h->data_end) {
        const int r = load_block(h, FILE_READ);
        if (r < 0) return -1;
        if (r == 0 || h->cur >= h->data_end) return 0;
    }
    // Hands out a pointer into the cache slot, so one call stops at the block's end and may give
    // less than n. The bytes should be used up before the next call on this handle, which may
    // reuse the slot.
    const size_t c = std::min(n, size_t(h->data_end - h->cur));
    *out = h->cur;
    h->cur += c;
    return int(c);
}

int file_get_char(file_handle* h) {
    if (h->cur && h->cur < h->data_end) return *h->cur++;
    const int c = next_byte(h);
    return c < 0 ? -1 : c;
}

// A handle opened without write access takes no bytes: the write fails at
// once with the access-mode error, rather than the block failing to reach
// the host when the file is closed.
namespace {
bool refuse_read_only(const file_handle* h) {
    if (h->flags & FILE_WRITE) return false;
    // Sets the code but makes no report, so nothing is raised and file_last_error still shows the
    // previous record.
    file_set_error(FILE_ERR_MODE);
    return true;
}

// A block that could not be written (a full disk, the file-size limit)
// fails the write behind it, so the caller learns of it at once rather
// than at CLOSE; the error stays recorded for CLOSE as well.
bool refuse_after_failure(const file_handle* h) {
    const uint32_t error = h->state->deferred_error;
    if (!error) return false;
    file_set_error(error);
    return true;
}
}  // namespace

int file_write(file_handle* h, const void* src, size_t n) {
    if (refuse_read_only(h) || refuse_after_failure(h)) return -1;
    const uint8_t* in = static_cast<const uint8_t*>(src);
    size_t done = 0;
    while (done < n) {
        // Writing may go on past data_end up to the end of the block, where reading would stop.
        // Only a missing block or a full one needs load_block, whose result 0, the end of the
        // file, is the normal case when appending.
        if (h->cur && h->cur < h->data + file_block_size) mark_dirty(h);
        else if (load_block(h, FILE_WRITE) < 0 || refuse_after_failure(h)) return -1;
        const size_t c = std::min(n - done, size_t(h->data + file_block_size - h->cur));
        std::memcpy(h->cur, in + done, c);
        h->cur += c;
        done += c;
        // Has to happen for each piece: write_back sends only bytes below the length, and
        // load_block refuses a position beyond it, so a late update would break the step into the
        // next block.
        extend_length(h);
    }
    return int(n);
}

// The block stays attached and the position does not change. The error is not cleared here, so
// later writes fail with it as well.
int file_flush(file_handle* h) {
    write_back(h->state);
    return refuse_after_failure(h) ? -1 : 0;
}

int file_put_char(file_handle* h, int byte) {
    const uint8_t b = uint8_t(byte);
    return file_write(h, &b, 1) < 0 ? -1 : b;
}

// Gives the caller room inside the cache slot, up to the end of the block and so perhaps less than
// n. The bytes count as written at once, in length and dirty flag, so they must be filled in
// before the next call on this handle.
int file_write_direct(file_handle* h, uint8_t** out, size_t n) {
    if (refuse_read_only(h) || refuse_after_failure(h)) return -1;
    if (!h->cur || h->cur >= h->data_end) {
        if (load_block(h, FILE_WRITE) < 0) return -1;
    }
    const size_t c = std::min(n, size_t(h->data + file_block_size - h->cur));
    mark_dirty(h);
    *out = h->cur;
    h->cur += c;
    extend_length(h);
    return int(c);
}

// --- lines ------------------------------------------------------------------

int file_line_end_char(file_handle* h) {
    // Returns the one byte that the line functions search for. With a two-byte line end,
    // ends_at_first chooses which of the two it is; the other is dealt with by the callers.
    if (!(h->flags & FILE_TEXT)) return '\n';
    const host_file_conventions& c = file_conventions();
    if (c.line_end_len < 2) return uint8_t(c.line_end[0]);
    return uint8_t(c.ends_at_first ? c.line_end[0] : c.line_end[1]);
}

// buffer needs n + 1 bytes, because a full one is terminated at buffer[n]. A line with its end
// returns its length plus 1: "ab" and a line end give 3, an empty line gives 1. A last line
// without an end returns 2 for "ab", so 0 means the end of the file.
int file_read_line(file_handle* h, char* buffer, size_t n) {
    const int end = file_line_end_char(h);
    const bool text = (h->flags & FILE_TEXT) != 0;
    const host_file_conventions& conv = file_conventions();
    const bool swallow_lf = text && conv.line_end_len == 2 && conv.ends_at_first;
    // Lines that end at LF drop a CR right before it, so that files written
    // with CR LF read the same on every host.
    const bool drop_cr = text && end == '\n';
    size_t stored = 0;
    for (;;) {
        // The rest of a long line stays for the next call. A line of exactly n characters leaves
        // its line end there too, and the next call then reads an empty line.
        if (stored >= n) {
            buffer[n] = 0;
            return int(n);
        }
        const int c = next_byte(h);
        if (c == at_eof) {
            buffer[stored] = 0;
            return int(stored);
        }
        if (c == at_error) {
            buffer[stored] = 0;
            return -1;
        }
        if (c == end) {
            if (swallow_lf) {
                const int d = peek_byte(h);
                if (d == '\n') ++h->cur;
                else if (d == at_error) return -1;
            }
            buffer[stored] = 0;
            return int(stored + 1);
        }
        // The peek may load the next block, so a CR LF pair split between two blocks is still
        // recognized. A CR followed by anything else, or by the end of the file, is kept as text.
        if (c == '\r' && drop_cr) {
            const int d = peek_byte(h);
            if (d == '\n') continue;
            if (d == at_error) return -1;
        }
        buffer[stored++] = char(c);
    }
}

// A null is stored only when the delimiter is found. Stopping at n bytes or at the end of the file
// leaves the buffer unterminated, so the caller must go by the returned count. The delimiter is
// consumed but not counted.
int file_read_until(file_handle* h, char* buffer, size_t n, int delimiter) {
    size_t stored = 0;
    for (;;) {
        if (stored >= n) return int(n);
        const int c = next_byte(h);
        if (c == at_eof) return int(stored);
        if (c == at_error) return -1;
        if (c == (delimiter & 0xFF)) {
            buffer[stored] = 0;
            return int(stored);
        }
        buffer[stored++] = char(c);
    }
}

// The returned count covers the text alone, without the line end.
int file_write_line_n(file_handle* h, const char* text, size_t n) {
    const int r = file_write(h, text, n);
    if (r < 0) return r;
    const host_file_conventions& c = file_conventions();
    if (h->flags & FILE_TEXT) {
        if (file_write(h, c.line_end, c.line_end_len) < 0) return -1;
    } else if (file_write(h, "\n", 1) < 0) {
        return -1;
    }
    return r;
}

int file_write_line(file_handle* h, const char* text) { return file_write_line_n(h, text, std::strlen(text)); }

// Moves n lines forward or, for a negative n, backward, and returns the new position or -1. With
// moved given, running out of lines forward is no error: the position stays at the end and moved
// tells how many line ends were passed.
int64_t file_skip_lines(file_handle* h, int64_t n, int64_t* moved) {
    const int c = file_line_end_char(h);
    const host_file_conventions& conv = file_conventions();
    const bool crlf_at_cr = (h->flags & FILE_TEXT) && conv.line_end_len == 2 && conv.ends_at_first;
    uint64_t p = file_tell64(h);
    auto at_start_of_file = [&](int64_t count) -> int64_t {
        if (moved) {
            file_seek64(h, 0);
            *moved = count;
            return 0;
        }
        file_set_error(FILE_ERR_EOF);
        file_error_report(0, h->state->name);
        return -1;
    };
    if (n == 0 || (n < 0 && p == 0)) {
        if (moved) *moved = 0;
        return int64_t(p);
    }
    if (n > 0) {
        int64_t count = 0;
        for (;;) {
            const uint8_t* d = nullptr;
            const int got = file_read_direct(h, &d, file_block_size);
            if (got < 0) return -1;
            if (got == 0) {
                if (file_tell64(h) < h->state->length) {
                    file_set_error(FILE_ERR_EOF);
                    file_error_report(0, h->state->name);
                    return -1;
                }
                if (moved) {
                    *moved = count;
                    return int64_t(file_tell64(h));
                }
                file_set_error(FILE_ERR_EOF);
                file_error_report(0, h->state->name);
                return -1;
            }
            for (int i = 0; i < got; ++i) {
                if (d[i] != c || ++count < n) continue;
                // The whole chunk has been consumed, so the position goes back to just behind the
                // line end. With 100 bytes read and the wanted end at i = 9, it goes back 90.
                file_seek64(h, file_tell64(h) - uint64_t(got - i - 1));
                if (crlf_at_cr && peek_byte(h) == '\n') ++h->cur;
                if (moved) *moved = n;
                return int64_t(file_tell64(h));
            }
        }
    }
    // Backward.
    if (crlf_at_cr && p > 0) {
        // Where lines end at CR, the LF before p belongs to the same line end. Stepping over it
        // puts the CR at p - 1; otherwise the search would find the line end it starts from and
        // not move at all.
        file_seek64(h, p - 1);
        if (peek_byte(h) == '\n') --p;
    }
    if (p < 2) {
        file_seek64(h, 0);
        if (moved) *moved = -1;
        return 0;
    }
    const int64_t want = -n;
    int64_t found = 0;
    // At the start of a line, p - 1 is the end of the line before, so the search begins one byte
    // earlier. In "ab", "cd", "ef" with single-byte ends, p = 6 and n = -1 look from 4 down, find
    // the end at 2 and land on 3, the start of "cd".
    uint64_t q = p - 2;  // last byte to look at
    for (;;) {
        // Each round starts at a block boundary and reads no further than q, so one
        // file_read_direct call can deliver all the bytes asked for.
        const uint64_t start = q & ~block_mask;
        const size_t need = size_t(q - start + 1);
        file_seek64(h, start);
        const uint8_t* d = nullptr;
        const int got = file_read_direct(h, &d, need);
        if (got < 0) return -1;
        if (size_t(got) < need) {
            file_set_error(FILE_ERR_EOF);
            file_error_report(0, h->state->name);
            return -1;
        }
        for (int i = got - 1; i >= 0; --i) {
            if (d[i] != c || ++found < want) continue;
            file_seek64(h, start + uint64_t(i) + 1);
            if (crlf_at_cr && peek_byte(h) == '\n') ++h->cur;
            if (moved) *moved = n;
            return int64_t(file_tell64(h));
        }
        // The first line has no line end in front of it, so reaching offset 0 counts as one line
        // more than the ends found.
        if (start == 0) return at_start_of_file(-(found + 1));
        q = start - 1;
    }
}

// --- positions ----------------------------------------------------------------

namespace {
uint64_t set_position(file_handle* h, uint64_t pos) {
    const uint64_t bp = pos & ~block_mask;
    // Inside the attached block only the cursor moves. Otherwise the block is just detached:
    // nothing is read or written until the next access, and a dirty block stays current until
    // load_block or file_close writes it back.
    if (h->data && h->block_pos == bp) {
        h->cur = h->data + (pos & block_mask);
    } else {
        detach(h);
        h->block_pos = bp;
    }
    h->block_offset = uint32_t(pos & block_mask);
    return pos;
}
}  // namespace

// Negative positions go to the start and positions past the end go to the end. Larger files need
// file_seek64, as this one works in 32 bits.
int32_t file_seek(file_handle* h, int32_t pos) {
    if (pos < 0) pos = 0;
    const uint32_t limit = uint32_t(h->state->length);
    if (uint32_t(pos) > limit) pos = int32_t(limit);
    set_position(h, uint64_t(uint32_t(pos)));
    return pos;
}

uint64_t file_seek64(file_handle* h, uint64_t pos) {
    if (pos > h->state->length) pos = h->state->length;
    return set_position(h, pos);
}

// Gives the low 32 bits only, so from 4 GiB on the value wraps; the same holds for file_get_size.
uint32_t file_tell(file_handle* h) { return uint32_t(position_of(h)); }
uint64_t file_tell64(file_handle* h) { return position_of(h); }
uint32_t file_get_size(file_handle* h) { return uint32_t(h->state->length); }
uint64_t file_get_size64(file_handle* h) { return h->state->length; }
uint64_t file_get_timestamp(file_handle* h) { return h->state->timestamp; }
uint32_t file_get_timestamp_sum(file_handle* h) {
    // Folds the two halves into 32 bits with wraparound, so different timestamps can give the same
    // sum.
    return uint32_t(h->state->timestamp) + uint32_t(h->state->timestamp >> 32);
}
const char* file_get_name(file_handle* h) { return h->state->name; }
const char* file_get_base_name(file_handle* h) { return path_base_name(h->state->name); }

// --- errors -------------------------------------------------------------------

void file_set_error(uint32_t code) { g_file_layer.error_code = code; }
uint32_t file_error_code() { return g_file_layer.error_code; }
const file_error_record& file_last_error() { return g_file_layer.last; }

// Records the current error code with a file name, then raises if the mask shares a bit with the
// code. A mask of 0 only records. The record is complete before the raise, so whoever handles it
// can read it.
uint32_t file_error_report(uint32_t abort_mask, const char* name) {
    file_error_record& r = g_file_layer.last;
    const char* n = name ? name : "";
    const size_t len = strnlen(n, sizeof r.name - 1);
    // name may be the record's own name field, and memmove allows that overlap. Names too long for
    // the field are cut.
    std::memmove(r.name, n, len);
    r.name[len] = 0;
    r.code = g_file_layer.error_code;
    const file_error_entry e = file_error_lookup(r.code);
    r.key = e.key ? e.key : r.name;
    r.text = e.text ? e.text : r.name;
    if (abort_mask & r.code) raise_message(r.key);
    return abort_mask;
}

std::vector<uint8_t> file_read_whole(const std::string& name, uint32_t flags) {
    file_handle* h = file_open(name.c_str(), flags);
    // The report has to raise here, because the lines below use h without looking at it again.
    if (h == file_none) file_error_report(FILE_ABORT_ALL, name.c_str());
    const uint32_t size = file_get_size(h);
    std::vector<uint8_t> bytes(size);
    const int got = size ? file_read(h, bytes.data(), size) : 0;
    // Closed before the size is checked, so the raise for a short read leaves no file open.
    file_close(h);
    if (got < 0 || uint32_t(got) != size) raise_message("!!illegal file");
    return bytes;
}

void file_show_error() {
    // Needs an earlier file_error_report, which is what fills in the text and name used here.
    const std::string s = std::string(g_file_layer.last.text) + ", file " + g_file_layer.last.name;
    msg_show_fatal(s.c_str());
}

void file_show_seek_error(file_handle* h) {
    const std::string s = std::string("seek error in file ") + h->state->name;
    msg_show_fatal(s.c_str());
}

void nop_callback() {}
void nop_callback_arg(void*) {}

}  // namespace ksx
