/*
 * Moves bytes between the evaluator's values and the debugged target's memory and registers.
 * Memory requests get their address from prepared() and go to the memory layer; writes first pass
 * check_writable(). A register number is decoded by its range or high bits into a word, a pair, a
 * bit, a floating-point or vector register, or a list, and lists are worked off through the
 * single-register and memory routines. The debugger's cached register file is shared by it all, so
 * hll_current_registers() has to fill it before hll_register_read() is given that file. Most
 * failures are raised through the evaluator, but some read failures come back as codes.
 */
#include "hll/hll_target.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "core/timing.h"
#include "debug/address_classes.h"
#include "expr/access_classes.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/register_file.h"
#include "debug/register_transfer.h"
#include "debug/target_memory.h"
#include "hll/hll_context.h"
#include "hll/frame_unwind.h"
#include "hll/hll_value.h"
#include "symbols/register_location.h"

namespace ksx {

namespace {

// Entry check for code that needs a target: without a debugger it raises, so callers can use the
// reference without a test of their own.
debugger_state& debugger(hll_state& h) {
    if (!h.debugger) hll_raise(h, "#hll_notavail");
    return *h.debugger;
}

// Raises the debugger's current error through the evaluator.
[[noreturn]] void raise_target_error(hll_state& h, int code) {
    debugger_state& d = debugger(h);
    // An error record that already carries this code is left alone, so whatever was stored with it
    // stays; a different code replaces it. The message key comes from the code either way.
    if (d.error.code != code) emu_set_error(d, code);
    hll_raise(h, emu_error_lookup(code).key);
}

// Picks the failures hll_target_read() hands back as a result instead of raising, so that a value
// can carry them as its status. hll_raise_value_status() uses the same set to turn such a status
// back into a target error.
bool read_failure_kept(int code) {
    return code == emu_err_bus_error || code == emu_err_dtack || code == emu_err_no_memory ||
           code == emu_err_memory_not_valid;
}

// The class words are taken from the cached registers as they stand; no register read is started
// here. The runtime flag is added before the class is resolved, so resolve_data_class() sees the
// complete mode.
address_value prepared(hll_state& h, uint32_t offset, uint32_t access_class) {
    debugger_state& d = debugger(h);
    address_value a{};
    a.kind = adr_kind_std;
    a.offset = offset;
    a.mode = access_class;
    if (h.formats.current.runtime_access) a.mode |= mem_class_runtime;
    resolve_data_class(a, d.registers.words[regw::program_class], d.registers.words[regw::data_class]);
    return a;
}

uint32_t load_word(const uint8_t* p, bool little) { return uint32_t(get_uint(p, 4, little)); }
void put_word(uint8_t* p, uint32_t w, bool little) { put_uint(p, 4, w, little); }
void put_half(uint8_t* p, uint32_t w, bool little) { put_uint(p, 2, uint16_t(w), little); }

// The register-file words of a register number's low and high halves: a
// pair names both; an 8-byte value in one register number takes the next
// word too, the named one as the high half on a big-endian target.
struct register_halves {
    int low, high;
};
register_halves halves_of(int32_t number, int length, bool little) {
    // In a pair the low byte names the low half and the next byte the high half: 3 in the second
    // byte and 4 in the lowest give low 4, high 3. Byte order plays no part, as both words are
    // named outright.
    if (uint32_t(number) & uint32_t(hll_reg_pair)) return {number & 0xFF, (number >> 8) & 0xFF};
    // For 8 bytes in register 3 of a big-endian target this gives low 4, high 3; a little-endian
    // one gives low 3, high 4.
    if (length == 8 && !little) return {number + 1, number};
    return {number, number + 1};
}

// A single-bit register number: the word and the bit (from the least
// significant, -1 for none).
struct register_bit {
    int word, bit;
};
// The second byte holds the bit number plus one: 5 there and 3 in the low byte mean word 3, bit 4.
// A zero there gives -1, which callers must reject before shifting.
register_bit bit_of(int32_t number) { return {number & 0xFF, ((number >> 8) & 0xFF) - 1}; }

// Every validity byte of the words [first, first + count) is 0xFF.
bool words_valid(const register_file* validity, int first, int count) {
    // No validity file means nothing is known to be lost, so every word counts as valid, and the
    // range is not checked either.
    if (!validity) return true;
    for (int i = first; i < first + count; ++i)
        if (i < 0 || i >= register_file_words || validity->words[i] != 0xFFFFFFFFu) return false;
    return true;
}

}  // namespace

// Fills the cache on first use only: while the valid word is nonzero the cached file is returned
// without touching the target. A failed read is raised, so the returned file has been read
// successfully or was already marked valid.
register_file& hll_current_registers(hll_state& h) {
    debugger_state& d = debugger(h);
    if (!d.registers.words[regw::valid]) {
        const int r = register_file_read(d, false);
        if (r != link_result_done) raise_target_error(h, r);
    }
    return d.registers;
}

// Works without a debugger, falling back to the default class, and does not trigger a register
// read.
uint32_t hll_data_class(hll_state& h) {
    return h.debugger ? h.debugger->registers.words[regw::data_class] : default_data_class_start;
}

// Without a debugger the answer is big-endian.
bool hll_target_little_endian(const hll_state& h) { return h.debugger && target_byte_order(*h.debugger) == 1; }

// Does not return normally: a kept read failure is raised as the target error it came from, and
// any other status, or a missing debugger, as not available.
void hll_raise_value_status(hll_state& h, const hll_value* v) {
    if (h.debugger && (read_failure_kept(v->status))) raise_target_error(h, v->status);
    hll_raise(h, "#hll_notavail");
}

// --- memory ------------------------------------------------------------------------

int hll_target_read(hll_state& h, uint32_t offset, uint32_t access_class, uint8_t* buffer, uint32_t length,
                    int width) {
    // Set before the length test, so even an empty read marks the expression as one that touches
    // memory.
    h.error.access_flags |= hll_access_memory;
    if (!length) return 0;
    debugger_state& d = debugger(h);
    const int r = mem_read(d, prepared(h, offset, access_class), length, width, buffer);
    if (r == link_result_done) return 0;
    // Returned rather than raised: the caller decides whether the failure ends the evaluation.
    // Zero means the read succeeded.
    if (read_failure_kept(r)) return r;
    raise_target_error(h, r);
}

// For callers that cannot go on without the bytes: the codes hll_target_read() would return are
// raised here too, so a normal return means success.
void hll_target_read_checked(hll_state& h, uint32_t offset, uint32_t access_class, uint8_t* buffer,
                             uint32_t length) {
    const int r = hll_target_read(h, offset, access_class, buffer, length, 0);
    if (r) raise_target_error(h, r);
}

namespace {

// A value reaching into memory the map denies is not written at all: the
// memory layer would write the bytes before the denied block, and writes
// of values, fills and moves go in pieces.
void check_writable(hll_state& h, uint32_t offset, uint32_t access_class, uint32_t length) {
    if (length && mem_range_denied(debugger(h), prepared(h, offset, access_class), length))
        raise_target_error(h, emu_err_no_memory);
}

}  // namespace

void hll_target_write(hll_state& h, uint32_t offset, uint32_t access_class, const uint8_t* data, uint32_t length) {
    if (!length) return;
    debugger_state& d = debugger(h);
    check_writable(h, offset, access_class, length);
    // The address is prepared afresh for the write, from the same offset and class that were just
    // checked.
    const int r = mem_write(d, prepared(h, offset, access_class), length, 0, data, mwm_write);
    if (r != link_result_done) raise_target_error(h, r);
}

void hll_value_write_to_target(hll_state& h, hll_value* v, uint32_t offset, uint32_t access_class, int32_t length) {
    // The whole range is checked before the first piece goes out. hll_target_write() checks each
    // piece again, but that alone would let earlier pieces land before a later one is refused.
    if (length > 0) check_writable(h, offset, access_class, uint32_t(length));
    for (int32_t at = 0; at < length;) {
        const int32_t n = std::min(length - at, int32_t(hll_write_piece));
        // Bytes are fetched one piece at a time, so a long value need not be in the buffer as a
        // whole. A null result raises the value's own status, or the general not-valid error if it
        // has none.
        const uint8_t* bytes = hll_value_bytes(h, v, at, n);
        if (!bytes) raise_target_error(h, v->status ? int(v->status) : int(emu_err_memory_not_valid));
        hll_target_write(h, offset + uint32_t(at), access_class, bytes, uint32_t(n));
        at += n;
    }
}

// Repeats the value's first element_length bytes over total_length bytes. A length of zero or less
// writes nothing, and a last element that does not fit is cut short.
void hll_fill_target(hll_state& h, hll_value* v, uint32_t offset, uint32_t access_class, int32_t element_length,
                     int32_t total_length) {
    if (element_length <= 0 || total_length <= 0) return;
    check_writable(h, offset, access_class, uint32_t(total_length));
    const int32_t element = std::min(element_length, int32_t(hll_cache_size));
    const uint8_t* bytes = hll_value_bytes(h, v, 0, element);
    if (!bytes) raise_target_error(h, v->status ? int(v->status) : int(emu_err_memory_not_valid));
    // Elements longer than the cache are filled whole, the bytes past the
    // cached ones zero.
    std::vector<uint8_t> one(size_t(element_length), 0);
    std::memcpy(one.data(), bytes, size_t(element));
    // Sized for at least one element, since the loop below copies one before it tests for room.
    std::vector<uint8_t> stage(size_t(std::max(element_length, int32_t(hll_move_piece))));
    int32_t done = 0;
    while (done < total_length) {
        int32_t staged = 0;
        // Gathers whole elements so that short ones do not each cost a target write. The next copy
        // is made only if it stays below the piece size, and as each pass but the last stages
        // whole elements, the pattern stays in step between passes.
        do {
            std::memcpy(stage.data() + staged, one.data(), size_t(element_length));
            staged += element_length;
        } while (staged + element_length < hll_move_piece && done + staged < total_length);
        // With 4-byte elements and 10 bytes to fill, a piece size above 12 lets three elements be
        // staged; the 12 bytes are cut to 10 here, leaving half of the last element.
        if (done + staged > total_length) staged = total_length - done;
        hll_target_write(h, offset + uint32_t(done), access_class, stage.data(), uint32_t(staged));
        done += staged;
    }
}

// Copies through a local buffer, piece by piece, and copes with overlapping ranges. Only the
// destination is checked ahead; a source that cannot be read raises when its piece is reached.
void hll_copy_target(hll_state& h, uint32_t destination, uint32_t destination_class, uint32_t source,
                     uint32_t source_class, uint32_t length) {
    check_writable(h, destination, destination_class, length);
    uint8_t buffer[hll_move_piece];
    // Overlap decides the direction: a destination below the source is copied from the start,
    // otherwise from the end, so no source byte is overwritten before it has been read. Only the
    // offsets are compared, not the access classes.
    const bool upward = destination < source;
    uint32_t moved = 0;
    while (moved < length) {
        const uint32_t n = std::min(length - moved, uint32_t(hll_move_piece));
        // Going down, the offset counts back from the end: 10 bytes in pieces of 4 would be moved
        // at 6, then 2, then the remaining 2 bytes at 0.
        const uint32_t at = upward ? moved : length - moved - n;
        hll_target_read_checked(h, source + at, source_class, buffer, n);
        hll_target_write(h, destination + at, destination_class, buffer, n);
        moved += n;
        // Tested after a piece has been both read and written, so a break never splits one. The
        // pieces already moved stay, and the function returns without raising.
        if (check_user_break_noshow()) {
            print_interrupted();
            return;
        }
    }
}

// --- registers -------------------------------------------------------------------

namespace {

// The pieces of a stored list, in order (none for another word).
size_t stored_pieces(hll_state& h, int32_t number, register_location_piece* out, size_t max) {
    // Without symbols a stored list has no pieces: reads then yield zero bytes and writes are
    // refused.
    if (!hll_register_list_stored(number) || !h.symbols) return 0;
    return symdb_register_location(*h.symbols, uint32_t(number), out, max);
}

constexpr size_t stored_piece_max = 64;

// Bytes a register holds when it is used as a list piece: 8 for floating-point registers, 4 for
// the rest.
int register_width(int32_t number) { return number >= hll_reg_fpr0 && number < hll_reg_vr0 ? 8 : 4; }

}  // namespace

// Any of the top three bits marks a list packed into the number itself, see
// hll_register_list_pieces(); a stored list has them clear and its number is looked up in the
// symbols.
bool hll_register_list_stored(int32_t number) {
    const uint32_t n = uint32_t(number);
    return n >= register_location_base && !(n & 0xE0000000u);
}

// Reads bytes [from, from + count) of a stored list's value and returns how many leading bytes it
// could supply. It stops at the first piece that is unknown, invalid or unreadable, so a result
// below count means a partial value, not an error; some failures underneath still raise.
int hll_register_pieces_read(hll_state& h, const register_file& rf, const register_file* validity, int32_t number,
                             int32_t from, int32_t count, uint8_t* out) {
    register_location_piece pieces[stored_piece_max];
    const size_t n = stored_pieces(h, number, pieces, stored_piece_max);
    const bool little = hll_target_little_endian(h);
    int32_t at = 0, filled = 0;
    for (size_t i = 0; i < n && filled < count; ++i) {
        const register_location_piece& e = pieces[i];
        const int32_t size = int32_t(std::min<uint32_t>(e.size, 0x7FFFFFFF));
        // The piece covers [at, at + size) of the value. For from 2, count 4 and two 4-byte
        // pieces, the first gives bytes 2 to 3 and the second bytes 4 to 5, the latter starting at
        // its own byte 0.
        const int32_t lo = std::max(at, from + filled), hi = std::min(at + size, from + count);
        at += size;
        if (lo >= hi) continue;
        if (lo != from + filled) break;   // a gap before the wanted bytes
        const int32_t within = lo - (at - size), length = hi - lo;
        if (e.kind == rlk_register) {
            // A piece of a register is its low-order bytes.
            const int width = register_width(int32_t(e.reg));
            uint8_t word[8] = {};
            if (size > width || hll_register_read(h, rf, validity, int32_t(e.reg), word, width) != 1) break;
            // On a big-endian target the low-order bytes sit at the end: a 2-byte piece of a
            // 4-byte register starts at byte 2.
            const int skip = little ? 0 : width - size;
            std::memcpy(out + filled, word + skip + within, size_t(length));
        } else if (e.kind == rlk_based) {
            uint32_t base = 0;
            if (!frame_base_value(h, rf, e.reg, &base)) break;
            // The data class comes from the same register file as the base, so an unwound frame is
            // read with its own class rather than the live one.
            if (hll_target_read(h, base + uint32_t(e.offset) + uint32_t(within), rf.words[regw::data_class],
                                out + filled, uint32_t(length), 0) != 0)
                break;
        } else {
            break;
        }
        filled += length;
    }
    return filled;
}

// Unpacks a list held in the number, first register in the lowest byte: 0x40050403 gives 3, 4, 5.
// Returns 0 and leaves pieces untouched if none of the top three bits is set.
int hll_register_list_pieces(int32_t number, int32_t pieces[4]) {
    const uint32_t n = uint32_t(number);
    int count = 0;
    // The highest bit must be tested first: in a list of four, bit 29 belongs to the fourth
    // register's number, so 0xA3020100 is four registers ending in 35, not two.
    if (n & 0x80000000u) count = 4;
    else if (n & 0x40000000u) count = 3;
    else if (n & 0x20000000u) count = 2;
    for (int i = 0; i < count; ++i) pieces[i] = int32_t((n >> (8 * i)) & (i == 3 ? 0x3F : 0xFF));
    return count;
}

// Lays out register words as value bytes without any validity check; hll_register_read() does
// those first. Floating-point, vector and spe numbers ignore length and fill 8, 16 and 8 bytes, so
// the buffer must have that room.
void hll_register_copy_out(hll_state& h, const register_file& rf, int32_t number, uint8_t* out, int length) {
    const bool little = hll_target_little_endian(h);
    const uint32_t* w = rf.words;
    if (number >= hll_reg_fpr0 && number < hll_reg_vr0) {
        const int at = regw::fpr0 + 2 * (number - hll_reg_fpr0);
        // The register file keeps the low word first, while the value is laid out high word first
        // whatever the target's byte order. hll_register_write() mirrors this.
        put_word(out, w[at + 1], false);
        put_word(out + 4, w[at], false);
        return;
    }
    if (number >= hll_reg_vr0 && number < hll_reg_spe0) {
        const int at = regw::vr0 + 4 * (number - hll_reg_vr0);
        for (int i = 0; i < 4; ++i) put_word(out + 4 * i, w[at + i], false);
        return;
    }
    if (number >= hll_reg_spe0 && number < hll_reg_spe_end) {
        // The two halves live apart: the high one in the vector area, the low one in the word with
        // the same index at the start of the file.
        put_word(out, w[regw::vr0 + (number - hll_reg_spe0)], false);
        put_word(out + 4, w[number - hll_reg_spe0], false);
        return;
    }
    const auto [low, high] = halves_of(number, length, little);
    if (low < 0 || low >= register_file_words || high < 0 || high >= register_file_words) return;
    switch (length) {
    case 1: out[0] = uint8_t(w[low]); break;
    case 2: put_half(out, w[low], little); break;
    case 4: put_word(out, w[low], little); break;
    case 8:
        // Big-endian register 3 puts word 4 into bytes 4 to 7 here and word 3 into bytes 0 to 3 on
        // the next line.
        put_word(out + (little ? 0 : 4), w[low], little);
        put_word(out + (little ? 4 : 0), w[high], little);
        break;
    default: break;
    }
}

// Returns 1 with the value in out, or hvs_not_valid if the validity file marks needed bits as
// lost. A register file or unit that was not read at all is raised instead, since no single
// register is to blame.
int hll_register_read(hll_state& h, const register_file& rf, const register_file* validity, int32_t number,
                      uint8_t* out, int length) {
    h.error.access_flags |= hll_access_registers;
    debugger_state& d = debugger(h);
    // A status above 1 is the error code of the failed read and is passed on; 0 and 1 carry no
    // code, so a general error stands in.
    if (!rf.words[regw::valid]) raise_target_error(h, rf.words[regw::read_status] > 1 ? int(rf.words[regw::read_status])
                                                                                      : emu_err_memory_not_valid);
    if (number >= hll_reg_bit_first && number < hll_reg_bit_end) {
        const auto [word, bit] = bit_of(number);
        if (bit < 0 || bit >= 32 || word >= register_file_words) return hvs_not_valid;
        // Only the wanted bit has to be valid, not the whole word as for other registers.
        if (validity && !((validity->words[word] >> bit) & 1)) return hvs_not_valid;
        const uint32_t b = (rf.words[word] >> bit) & 1;
        if (length == 2) put_half(out, b, hll_target_little_endian(h));
        else if (length == 4) put_word(out, b, hll_target_little_endian(h));
        else out[0] = uint8_t(b);
        return 1;
    }
    // The run of words whose validity is checked at the end; the branches below replace it where a
    // number does not map straight to words.
    int first = number, count = length >= 8 ? 2 : 1;
    if (number >= hll_reg_fpr0 && number < hll_reg_vr0) {
        // The unit is read on demand, and only for the debugger's own file: another file, such as
        // an unwound frame's, must not pick up live contents. As rf is that same object, the next
        // test sees the result.
        if (!rf.words[regw::fpu_valid] && &rf == &d.registers) reg_read_fpu(d, d.registers);
        if (!rf.words[regw::fpu_valid]) raise_target_error(h, rf.words[regw::fpu_status] > 1 ? int(rf.words[regw::fpu_status])
                                                                                            : emu_err_fpu_off);
        first = regw::fpr0 + 2 * (number - hll_reg_fpr0);
        count = 2;
    } else if (number >= hll_reg_vr0 && number < hll_reg_spe_end) {
        if (!rf.words[regw::vector_valid] && &rf == &d.registers) reg_read_vector_unit(d, d.registers);
        if (!rf.words[regw::vector_valid])
            raise_target_error(h, rf.words[regw::vector_status] > 1 ? int(rf.words[regw::vector_status])
                                                                    : emu_err_not_implemented);
        first = number < hll_reg_spe0 ? regw::vr0 + 4 * (number - hll_reg_vr0) : regw::vr0 + (number - hll_reg_spe0);
        count = number < hll_reg_spe0 ? 4 : 1;
    } else if (uint32_t(number) & uint32_t(hll_reg_pair)) {
        // A pair's words need not be adjacent, so each is checked alone and the run is emptied.
        // The byte order passed here has no effect on a pair.
        const register_halves pair = halves_of(number, length, true);
        if (!words_valid(validity, pair.low, 1) || !words_valid(validity, pair.high, 1)) return hvs_not_valid;
        count = 0;
    }
    if (count && !words_valid(validity, first, count)) return hvs_not_valid;
    hll_register_copy_out(h, rf, number, out, length);
    return 1;
}

// Writes one register on the live target, taking bytes in the layout hll_register_copy_out()
// produces. A failed write is raised.
void hll_register_write(hll_state& h, int32_t number, const uint8_t* source, int length) {
    debugger_state& d = debugger(h);
    const bool little = hll_target_little_endian(h);
    const auto write = [&](int word, uint32_t mask, uint32_t value) {
        if (reg_write(d, regset_main, word, mask, value) != link_result_done) raise_target_error(h, d.error.code);
    };
    if (number >= hll_reg_bit_first && number < hll_reg_bit_end) {
        const auto [word, bit] = bit_of(number);
        // Picks the least significant byte: for 4 bytes that is source[3] on a big-endian target
        // and source[0] on a little-endian one. Only its lowest bit counts.
        const uint8_t b = (length == 2 || length == 4) ? source[little ? 0 : length - 1] : source[0];
        if (bit < 0 || bit >= 32) return;
        // The mask limits the write to the one bit; for bit 4 it is 0x10, and the rest of the word
        // keeps its contents.
        write(word, 1u << bit, uint32_t(b & 1) << bit);
        return;
    }
    if (number >= hll_reg_fpr0 && number < hll_reg_spe_end) {
        // Work is done on a copy: the unit is read into it, one register changed, and the unit
        // written back, so the other registers keep their target values. The cache takes the copy
        // only after the write succeeds, and a failure leaves it as it was.
        register_file image = d.registers;
        if (number < hll_reg_vr0) {
            if (reg_read_fpu(d, image) != link_result_done) raise_target_error(h, d.error.code);
            const int at = regw::fpr0 + 2 * (number - hll_reg_fpr0);
            image.words[at + 1] = load_word(source, false);
            image.words[at] = load_word(source + 4, false);
            if (reg_write_fpu(d, image) != link_result_done) raise_target_error(h, d.error.code);
            d.registers = image;
            return;
        }
        if (reg_read_vector_unit(d, image) != link_result_done) raise_target_error(h, d.error.code);
        if (number < hll_reg_spe0) {
            const int at = regw::vr0 + 4 * (number - hll_reg_vr0);
            for (int i = 0; i < 4; ++i) image.words[at + i] = load_word(source + 4 * i, false);
        } else {
            image.words[regw::vr0 + (number - hll_reg_spe0)] = load_word(source, false);
        }
        if (reg_write_vector_unit(d, image) != link_result_done) raise_target_error(h, d.error.code);
        d.registers = image;
        // Has to follow the assignment above: the copy still holds the old low word and would put
        // it back into the cache.
        if (number >= hll_reg_spe0) write(number - hll_reg_spe0, 0xFFFFFFFFu, load_word(source + 4, false));
        return;
    }
    const auto [low, high] = halves_of(number, length, little);
    switch (length) {
    // Values of 1 and 2 bytes replace the whole word, zero-extended; the register's upper bits are
    // not kept.
    case 1: write(low, 0xFFFFFFFFu, source[0]); break;
    case 2: write(low, 0xFFFFFFFFu, uint32_t(get_uint(source, 2, little))); break;
    case 4: write(low, 0xFFFFFFFFu, load_word(source, little)); break;
    case 8:
        write(low, 0xFFFFFFFFu, load_word(source + (little ? 0 : 4), little));
        write(high, 0xFFFFFFFFu, load_word(source + (little ? 4 : 0), little));
        break;
    default: hll_raise(h, "#hll_invreg");
    }
}

// Takes no register number: the word written is the stack pointer, in full.
void hll_register_write_word(hll_state& h, uint32_t value) {
    debugger_state& d = debugger(h);
    if (reg_write(d, regset_main, regw::stack_pointer, 0xFFFFFFFFu, value) != link_result_done)
        raise_target_error(h, d.error.code);
}

namespace {

// Bytes [from, from + n) of a stored list's value written to its pieces:
// a register piece merges into the register's low-order bytes; a piece
// nothing is known of refuses the write.
void write_register_pieces(hll_state& h, int32_t number, int32_t from, const uint8_t* bytes, int32_t n) {
    register_location_piece pieces[stored_piece_max];
    const size_t count = stored_pieces(h, number, pieces, stored_piece_max);
    const bool little = hll_target_little_endian(h);
    debugger_state& d = debugger(h);
    int32_t at = 0, done = 0;
    for (size_t i = 0; i < count && done < n; ++i) {
        const register_location_piece& e = pieces[i];
        const int32_t size = int32_t(std::min<uint32_t>(e.size, 0x7FFFFFFF));
        // Same overlap as in hll_register_pieces_read(), but measured from the fixed start, so
        // bytes + (lo - from) is the matching place in the source.
        const int32_t lo = std::max(at, from), hi = std::min(at + size, from + n);
        at += size;
        if (lo >= hi) continue;
        const int32_t within = lo - (at - size), length = hi - lo;
        if (e.kind == rlk_register) {
            const int width = register_width(int32_t(e.reg));
            uint8_t word[8] = {};
            // The full register is read first so that bytes outside the piece survive the write
            // back. A piece wider than its register cannot be placed and is refused.
            if (size > width || hll_register_read(h, d.registers, nullptr, int32_t(e.reg), word, width) != 1)
                raise_target_error(h, int(hvs_not_available));
            std::memcpy(word + (little ? 0 : width - size) + within, bytes + (lo - from), size_t(length));
            hll_register_write(h, int32_t(e.reg), word, width);
        } else if (e.kind == rlk_based) {
            uint32_t base = 0;
            if (!frame_base_value(h, d.registers, e.reg, &base)) raise_target_error(h, int(hvs_not_available));
            hll_target_write(h, base + uint32_t(e.offset) + uint32_t(within), d.registers.words[regw::data_class],
                             bytes + (lo - from), uint32_t(length));
        } else {
            raise_target_error(h, int(hvs_not_available));
        }
        done += length;
    }
    // The list ended before the value did. Pieces handled so far have already been written by
    // then.
    if (done < n) raise_target_error(h, int(hvs_not_available));
}

}  // namespace

// Stores a value in a register destination, choosing by number: a single register, a stored list,
// or a packed list of 4-byte registers. At most hll_cache_size bytes are taken.
void hll_value_write_registers(hll_state& h, hll_value* source, hll_value* destination, int32_t length) {
    const int32_t n = std::min(length, int32_t(hll_cache_size));
    const uint8_t* bytes = hll_value_bytes(h, source, 0, n);
    if (!bytes) raise_target_error(h, source->status ? int(source->status) : int(emu_err_memory_not_valid));
    if (destination->register_number < hll_register_list_base) {
        hll_register_write(h, destination->register_number, bytes, n);
        return;
    }
    if (hll_register_list_stored(destination->register_number)) {
        write_register_pieces(h, destination->register_number, destination->offset, bytes, n);
        return;
    }
    int32_t pieces[4];
    const int count = hll_register_list_pieces(destination->register_number, pieces);
    constexpr int width = 4;
    // The destination offset selects the starting register, so offset 8 begins at the third one.
    // The loop moves whole words and stops at the end of the list.
    int at = destination->offset / width;
    for (int taken = 0; taken < n / width && at < count; ++taken, ++at)
        hll_register_write(h, pieces[at], bytes + taken * width, width);
}

// Adjusts an address to where a small value lies within a 4-byte register: on a big-endian target
// a 1-byte type moves by 3 and a 2-byte type by 2, on a little-endian one nothing moves. Returns
// 0, with the address unchanged, for types wider than a register.
int hll_register_value_offset(hll_state& h, const symdb_type* type, hll_address* address) {
    constexpr int width = 4;
    const int32_t size = hll_type_size(type);
    if (size > width) return 0;
    if (!hll_target_little_endian(h)) address->offset += uint32_t(width - size);
    return 1;
}

}  // namespace ksx
