// FDX channels: the host rings, the target buffer steps, the channel table
// and the transfer pass.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/message.h"
#include "core/timing.h"
#include "files/file_layer.h"
#include "files/host_files.h"
#include "trace/fdx/fdx.h"

namespace ksx {

namespace {

constexpr const char* key_buffer_error = "#emu_fdxbuferr";
constexpr const char* key_too_many = "#emu_tmterms";
constexpr const char* key_exists = "#emu_termexist";

bool no_read(void*, const address_value&, uint8_t*, uint32_t) { return false; }

// The count wraps at 32 bits, so callers compare times by their difference, not by which is
// larger. Without a tick service the time stays 0.
uint32_t now_ms(const fdx_target_services& t) { return t.ticks_ms ? t.ticks_ms(t.context) : 0; }
bool little(const fdx_target_services& t) { return t.little_endian && t.little_endian(t.context); }
void more_work(const fdx_target_services& t) {
    if (t.more_work) t.more_work(t.context);
}

// The buffer's address with the class the method asks for.
address_value buffer_address(const fdx_channel& c, uint32_t offset) {
    address_value a = c.address;
    a.offset = c.address.offset + offset;
    // The method word alone decides whether the access may run beside the program: BUFFERE (0x804)
    // contains the bit 0x800 and gets the run-time class, while BUFFERS (0x204) and BUFFERC
    // (0x104) keep the class the channel was given.
    if (c.method & fmb_runtime) a.mode |= fdx_runtime_class;
    return a;
}

int target_read(const fdx_target_services& t, const fdx_channel& c, uint32_t offset, uint8_t* out, uint32_t n) {
    // With no service installed the result is 0. Callers take anything but 1 as a failure, so this
    // stops the channel as a real access error would.
    if (!t.read) return 0;
    return t.read(t.context, buffer_address(c, offset), out, n);
}
int target_write(const fdx_target_services& t, const fdx_channel& c, uint32_t offset, const uint8_t* in,
                 uint32_t n) {
    if (!t.write) return 0;
    return t.write(t.context, buffer_address(c, offset), in, n);
}

// A failed access: the channel stops and the emulator error shows.
void access_failed(const fdx_target_services& t, fdx_channel& c, int result) {
    c.enable = 0;
    // Marking the 0 as already written keeps step_prepare from writing the enable word to a target
    // that has just failed. Setting enable back to 1 later makes the two differ again, and the
    // word is then written before the next transfer.
    c.enable_written = 0;
    c.redraw = true;
    if (t.error) t.error(t.context, result);
}

// A malformed buffer: the channel stops; what was moved stays.
void buffer_fault(const fdx_target_services& t, fdx_channel& c) {
    // Unlike access_failed this leaves enable_written alone. The next step_prepare therefore sees
    // a difference and, if the channel writes its enable word, tells the target that the host has
    // stopped.
    c.enable = 0;
    c.redraw = true;
    if (t.warning) t.warning(t.context, key_buffer_error);
}

// Data-area bytes [pos, pos + n) read as whole aligned 32-bit words.
int read_data(const fdx_target_services& t, const fdx_channel& c, uint32_t pos, uint8_t* out, uint32_t n) {
    // Works out the aligned span around the bytes wanted. With the buffer at 0x1000, pos 5 and n
    // 1, start is 0x1025, aligned 0x1024 and length 4, and the byte is then copied from offset 1
    // of what was read.
    const uint32_t start = c.address.offset + fdx_header_bytes + pos;
    const uint32_t aligned = start & ~3u;
    const uint32_t length = (start + n - aligned + 3) & ~3u;
    uint8_t buf[fdx_block_bytes + 16];
    // The longest request of fdx_receive_step is 4108 bytes (a 4096-byte record with units of 4),
    // which fits the stack buffer even after alignment. The vector takes over for anything longer.
    uint8_t* p = length <= sizeof buf ? buf : nullptr;
    std::vector<uint8_t> big;
    if (!p) {
        big.resize(length);
        p = big.data();
    }
    const int r = target_read(t, c, aligned - c.address.offset, p, length);
    if (r != 1) return r;
    std::memcpy(out, p + (start - aligned), n);
    return 1;
}

// The enable word and the access preconditions; false when the step
// must not touch the buffer.
bool step_prepare(const fdx_target_services& t, fdx_channel& c) {
    // enable_written starts at -1, so the first step writes the word whatever its value. The write
    // comes before the test of enable below, because a channel that was just switched off must
    // still pass its 0 to the target.
    if (c.enable != c.enable_written && c.writes_enable) {
        uint8_t w[4];
        fdx_word_encode(w, uint32_t(c.enable), 4, little(t));
        const int r = target_write(t, c, 0, w, 4);
        if (r != 1) {
            c.enable = 0;
            c.enable_written = 0;
            c.redraw = true;
            if (t.error) t.error(t.context, r);
            return false;
        }
        c.enable_written = c.enable;
    }
    if (!c.enable) return false;
    const bool sim = t.simulator && t.simulator(t.context);
    // The run state is refreshed before it is used: for BufferS the test that follows would
    // otherwise rest on an old state and could let the host touch the buffer while the program
    // runs.
    if (sim || (c.method & fmb_buffer_s)) {
        if (t.poll_state) t.poll_state(t.context);
    }
    if ((c.method & fmb_buffer_s) && t.running && t.running(t.context)) return false;
    return true;
}

void set_history_flags(fdx_channel& c) {
    c.activity = true;
    c.redraw = true;
}

}  // namespace

const char* fdx_method_name(uint32_t method) {
    switch (method) {
    case fdx_buffer_e: return "BUFFERE";
    case fdx_buffer_s: return "BUFFERS";
    case fdx_buffer_c: return "BUFFERC";
    case fdx_dcc: return "DCC";
    case fdx_dcc3: return "DCC3";
    case fdx_dcc4d: return "DCC4D";
    case fdx_dcc8: return "DCC8";
    case fdx_dcc7: return "DCC7";
    default: return "SPECIAL";
    }
}

// Byte i of the value comes from the front for little-endian and from the back for big-endian. The
// bytes 00 00 01 02 read big-endian with width 4 give 2 from p[3] and 1 shifted by 8 from p[2], so
// 0x102. The width must not exceed 4, the size of the result.
uint32_t fdx_word_decode(const uint8_t* p, int width, bool le) {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) v |= uint32_t(p[le ? i : width - 1 - i]) << (8 * i);
    return v;
}

void fdx_word_encode(uint8_t* p, uint32_t value, int width, bool le) {
    for (int i = 0; i < width; ++i) p[le ? i : width - 1 - i] = uint8_t(value >> (8 * i));
}

fdx_target_services fdx_no_target() {
    fdx_target_services t;
    (void)no_read;
    return t;
}

uint32_t fdx_marker_unit(const fdx_target_services& t) {
    return t.word_addressed && t.word_addressed(t.context) ? 4 : 1;
}

// --- the ring ------------------------------------------------------------------------------

void fdx_ring_init(fdx_ring& r, uint32_t size) {
    r = fdx_ring{};
    r.size = size;
    r.memory.assign(size, 0);
}

// Empties the ring but keeps its memory and size. free_space also keeps its old value until
// fdx_ring_stats computes it again.
void fdx_ring_clear(fdx_ring& r) {
    r.write = r.read = 0;
    r.taken = r.overflow = false;
    r.buffered_bytes = r.buffered_records = 0;
    r.taken_bytes = r.taken_records = 0;
    r.put_since_empty = 0;
}

// Appends one record behind the write offset, or at the start of the ring when the end is too
// near. Equal read and write offsets mean an empty ring, so every check here keeps the writer from
// catching up with the reader. The overflow flag stays set until a history tick or a clear.
int fdx_ring_put(fdx_ring& r, const uint8_t* data, uint32_t length) {
    // 0xFFFF in the length field is the wrap mark, so 0xFFFE is the longest length that can be
    // stored.
    if (length > 0xFFFE) {
        r.overflow = true;
        return 1;
    }
    uint32_t w = r.write;
    // Two of the 4 bytes are the length field, the other two keep room for a wrap mark behind the
    // record. With size 100 and w 90, a record of 6 fits exactly and leaves the offset at 98 with
    // two bytes to spare; a record of 10 must wrap.
    if (uint64_t(w) + length + 4 > r.size) {
        // With the reader above the writer the ring has already wrapped and is full here. With the
        // reader at 0, moving the writer to 0 would make the offsets equal, and the waiting
        // records would look like an empty ring.
        if (r.read > w || r.read == 0) {
            r.overflow = true;
            return 1;
        }
        // A test must leave the ring as it is, so the comparison the storing path makes after the
        // wrap is made here with the writer taken as 0, and no mark is written.
        if (!data) {
            // Only testing: a record placed at the start must stay below the reader.
            if (uint64_t(length) + 2 >= r.read) {
                r.overflow = true;
                return 1;
            }
            return 0;
        }
        r.memory[w] = 0xFF;
        r.memory[w + 1] = 0xFF;
        w = r.write = 0;
    }
    // Reaching the reader exactly is refused too, because equal offsets mean empty. With the
    // reader at 40 and w at 20, a record of 17 ends at 39 and fits, one of 18 would end at 40.
    if (r.read > w && uint64_t(w) + length + 2 >= r.read) {
        r.overflow = true;
        return 1;
    }
    if (!data) return 0;
    r.memory[w] = uint8_t(length);
    r.memory[w + 1] = uint8_t(length >> 8);
    if (length) std::memcpy(&r.memory[w + 2], data, length);
    r.write = w + length + 2;
    // Counts the length fields as well. It returns to 0 when a consumer finds the ring empty, so
    // it tells fdx_peer_write how much has been put in without the ring having run dry.
    r.put_since_empty += length + 2;
    return 0;
}

namespace {
bool ring_empty(fdx_ring& r) {
    // The offsets are compared first because the bytes at the write offset are left over from
    // earlier records and could look like a mark. Following the mark here means that callers find
    // a real length field at the read offset whenever the result is false.
    if (r.read != r.write && r.read + 1 < r.size && r.memory[r.read] == 0xFF && r.memory[r.read + 1] == 0xFF)
        r.read = 0;
    return r.read == r.write;
}
}  // namespace

bool fdx_ring_empty(fdx_ring& r) { return ring_empty(r); }

// A result of 0 stands for an empty ring as well as for a stored record of length 0. A caller that
// must tell them apart asks ring_empty first, as the file pump does.
uint32_t fdx_ring_get(fdx_ring& r, uint8_t* buffer, uint32_t maximum) {
    if (ring_empty(r)) {
        r.put_since_empty = 0;
        return 0;
    }
    const uint32_t stored = uint32_t(r.memory[r.read]) | uint32_t(r.memory[r.read + 1]) << 8;
    const uint32_t n = std::min(stored, maximum);
    // Looking at the length leaves the record in place, which lets the send steps check for room
    // in the target before they take it.
    if (!buffer) return n;
    if (n) std::memcpy(buffer, &r.memory[r.read + 2], n);
    // The offset moves by the stored length, not by the copied one, so the next read starts at a
    // record boundary even when the buffer was too small. The totals count the copied bytes.
    r.read += stored + 2;
    r.taken_bytes += n;
    ++r.taken_records;
    r.taken = true;
    return n;
}

void fdx_ring_stats(fdx_channel& c) {
    fdx_ring& r = c.ring;
    uint32_t records = 0, bytes = 0;
    uint32_t p = r.read;
    // Walks the length fields from reader to writer without moving the offsets. The guard ends the
    // walk should the lengths not lead to the write offset.
    for (uint32_t guard = 0; p != r.write && guard <= r.size; ++guard) {
        if (p + 1 >= r.size) break;
        const uint32_t n = uint32_t(r.memory[p]) | uint32_t(r.memory[p + 1]) << 8;
        if (n == 0xFFFF) {
            p = 0;
            continue;
        }
        ++records;
        bytes += n;
        p += n + 2;
    }
    // A block read from the attached file that did not yet fit the ring is counted as one more
    // waiting record.
    if (c.block_waiting) {
        ++records;
        bytes += c.block_waiting;
    }
    // Each record costs two bytes of length field, and the slack is held back. With a ring of
    // 262144 bytes and three records of 100 bytes this gives 262144 - 6 - 300 - 4100 = 257738. The
    // sum is signed so that a nearly full ring ends at 0 instead of wrapping to a huge number.
    const int64_t free_space = int64_t(r.size) - 2 * int64_t(records) - bytes - fdx_ring_slack;
    r.free_space = uint32_t(std::max<int64_t>(free_space, 0));
    // What the probe holds of a probe-assisted channel is buffered too.
    r.buffered_bytes = bytes + c.probe_bytes;
    r.buffered_records = records + c.probe_records;
}

// --- the target buffer steps -------------------------------------------------------------------

int fdx_receive_step(const fdx_target_services& t, fdx_channel& c) {
    // One step follows the records from the channel's position until it meets an empty marker. If
    // records were moved it returns 2 at that marker without acknowledging; the next step finds
    // the marker at once, writes the read index and returns 1.
    if (!step_prepare(t, c)) return 0;
    const uint32_t u = fdx_marker_unit(t);
    const int64_t d = c.data_size;
    bool wrapped = false;
    uint8_t unit[4];
    int r = read_data(t, c, uint32_t(c.position), unit, u);
    if (r != 1) {
        access_failed(t, c, r);
        return 0;
    }
    for (;;) {
        const int64_t p = c.position;
        const int m = fdx_marker_read(unit[0]);
        if (m == fmk_empty) {
            // The index is written in marker units, so position 64 with units of 4 is sent as 16.
            // acknowledged starts at -1, which makes the first step report position 0 as well;
            // after that an idle channel causes no writes.
            if (p != c.acknowledged) {
                uint8_t w[4];
                fdx_word_encode(w, uint32_t(p / u), 4, little(t));
                r = target_write(t, c, 8, w, 4);
                if (r != 1) {
                    access_failed(t, c, r);
                    return 0;
                }
                c.acknowledged = p;
            }
            return 1;
        }
        if (m == fmk_wrap) {
            // A second wrap in one step is treated as a fault, since a wrap marker at position 0
            // would otherwise send this loop round for ever.
            if (wrapped) {
                buffer_fault(t, c);
                return 0;
            }
            wrapped = true;
            c.position = 0;
            r = read_data(t, c, 0, unit, u);
            if (r != 1) {
                access_failed(t, c, r);
                return 0;
            }
            continue;
        }
        int64_t length = m, marker_size = u;
        if (m == fmk_long) {
            uint8_t lh[8];
            // The two length units must lie inside the data area before they are read.
            if (p + 3 * int64_t(u) > d) {
                buffer_fault(t, c);
                return 0;
            }
            r = read_data(t, c, uint32_t(p + u), lh, 2 * u);
            if (r != 1) {
                access_failed(t, c, r);
                return 0;
            }
            // Each length byte is the first byte of its own unit. With units of 4, lh[0] = 0x2C
            // and lh[4] = 0x01 give a length of 300, and the marker part is 12 bytes long.
            length = int64_t(lh[0]) | int64_t(lh[u]) << 8;
            marker_size = 3 * int64_t(u);
        } else if (m == fmk_lost) {
            // The marker counts as a record without payload: the position moves on by one unit and
            // the byte and record counters stay as they are.
            c.lost = true;
            length = 0;
        } else if (m < 0) {
            buffer_fault(t, c);
            return 0;
        }
        // The comparison includes equality because the marker behind the record must lie in the
        // data area too. With d 1000, units of 1 and p 990, a length of 8 puts that marker at 999,
        // while a length of 9 would put it at 1000.
        if (length > int64_t(fdx_record_max) || p + marker_size + length >= d) {
            buffer_fault(t, c);
            return 0;
        }
        // Room is tested before the payload is read. When there is none the position stays, the
        // record waits in the target's buffer, and a later step meets the same marker again. A
        // passed test also means that the put below succeeds, as nothing else touches the ring in
        // between.
        if (length > 0 && fdx_ring_put(c.ring, nullptr, uint32_t(length)) != 0) {
            more_work(t);
            return 0;
        }
        // The rest of the record and the marker behind it.
        std::vector<uint8_t> rest(size_t(marker_size - u + length + u));
        // One read brings the payload and the next marker, which saves an access per record. For a
        // long record of 300 bytes with units of 1 it is 2 + 300 + 1 bytes, and the payload begins
        // at offset 2 of it.
        r = read_data(t, c, uint32_t(p + u), rest.data(), uint32_t(rest.size()));
        if (r != 1) {
            access_failed(t, c, r);
            return 0;
        }
        if (length > 0) {
            fdx_ring_put(c.ring, rest.data() + (marker_size - u), uint32_t(length));
            c.period_bytes += uint32_t(length);
            c.total_bytes += uint64_t(length);
            ++c.period_records;
            ++c.total_records;
        }
        c.position = p + marker_size + length;
        set_history_flags(c);
        more_work(t);
        // The marker just read becomes the one the next round examines, so the loop continues
        // without another target access.
        std::memcpy(unit, rest.data() + rest.size() - u, u);
        if (unit[0] == 0) return 2;
    }
}

// Fetches the target's read index and finds out what it has not consumed yet by walking the
// shadow, the host's own copy of the data area, from that index down to the write position. Apart
// from the index no target memory is read. A failed read leaves the channel enabled and its
// counters unchanged.
int fdx_in_refresh(const fdx_target_services& t, fdx_channel& c) {
    uint8_t w[4];
    const int r = target_read(t, c, 12, w, 4);
    if (r != 1) return -1;
    const int64_t u = fdx_marker_unit(t);
    const int64_t d = c.data_size;
    const int64_t target_index = int64_t(fdx_word_decode(w, 4, little(t))) * u;
    c.position = target_index;
    uint32_t records = 0, bytes = 0;
    int64_t pos = target_index;
    bool wrapped = false;
    // A faulty target index must not lead the walk out of the shadow or
    // round in circles: every step goes down, one wrap at most.
    for (int64_t guard = 0; pos != c.write_position && guard <= d; ++guard) {
        if (pos < 0 || pos + u > d) break;
        const uint8_t m = c.shadow[size_t(pos)];
        if (m == 0xFF) {
            if (wrapped) break;
            wrapped = true;
            // The writer's area starts at the top unit, so a wrap leads there and the walk
            // continues downward.
            pos = d - u;
            continue;
        }
        int64_t length = m, step = 0;
        if (m == 0xFE) {
            // The length units of a long record lie below its marker, low byte two units down and
            // high byte one unit down, so the marker cannot stand lower than 2 * u.
            if (pos < 2 * u) break;
            length = int64_t(c.shadow[size_t(pos - 2 * u)]) | int64_t(c.shadow[size_t(pos - u)]) << 8;
            step = length + 3 * u;
        } else if (m == 0 || m > 250) {
            break;
        } else {
            step = length + u;
        }
        ++records;
        bytes += uint32_t(length);
        pos -= step;
    }
    // What was pending and no longer is has been consumed, and is added to the totals now. If 5
    // records with 300 bytes were pending and the walk finds 2 with 120, the totals grow by 3
    // records and 180 bytes.
    if (c.pending_records > records) c.total_records += c.pending_records - records;
    if (c.pending_bytes > bytes) c.total_bytes += c.pending_bytes - bytes;
    c.pending_records = records;
    c.pending_bytes = bytes;
    c.period_records = records;
    c.period_bytes = bytes;
    return 0;
}

// Writes one record below the previous one: its marker at the write position, the payload beneath
// it, and an empty marker beneath that, which becomes the next write position. A return of 2 says
// that the host's ring is empty; the target may still have records to read.
int fdx_send_step(const fdx_target_services& t, fdx_channel& c) {
    if (!step_prepare(t, c)) return 0;
    const int64_t u = fdx_marker_unit(t);
    const int64_t d = c.data_size;
    if (ring_empty(c.ring)) {
        c.ring.put_since_empty = 0;
        // The index is read again while something is outstanding, so that the pending counters
        // fall as the target reads. An idle channel with nothing pending causes no access.
        if (c.position != c.write_position || c.pending_records) fdx_in_refresh(t, c);
        return 2;
    }
    // The record is looked at here and taken further down with the same cap, so the length used
    // for the layout agrees with the number of bytes copied.
    const int64_t length = fdx_ring_get(c.ring, nullptr, fdx_in_payload_max);
    const int64_t marker_size = length > int64_t(fdx_short_max) ? 3 * u : u;
    // A channel whose write position is 0, as it is after creation, has no space below it and
    // takes this branch for its first record, which then goes to the top of the data area.
    if (c.write_position - u - marker_size - length < 0) {
        // Wrapping is possible while the reader is at or above the writer, that is, before it has
        // wrapped itself. It must also have left the top unit, because that unit is overwritten
        // with an empty marker. The known position is tried first, and the target is asked again
        // if that is not enough.
        const auto can_wrap = [&] { return c.position >= c.write_position && c.position < d - u; };
        if (!can_wrap()) {
            fdx_in_refresh(t, c);
            if (!can_wrap()) {
                c.lost = true;
                return 0;
            }
        }
        // The empty top marker first, so that the target never follows the
        // wrap to stale data.
        const int64_t top = d - u;
        std::fill_n(c.shadow.begin() + top, u, 0);
        int r = target_write(t, c, uint32_t(fdx_header_bytes + top), &c.shadow[size_t(top)], uint32_t(u));
        if (r == 1) {
            c.shadow[size_t(c.write_position)] = 0xFF;
            r = target_write(t, c, uint32_t(fdx_header_bytes + c.write_position), &c.shadow[size_t(c.write_position)],
                             uint32_t(u));
        }
        if (r != 1) {
            access_failed(t, c, r);
            return 0;
        }
        c.write_position = top;
        // The position is now at the top, so a record that still finds too little space is longer
        // than the data area allows. It stays in the ring.
        if (c.write_position - u - marker_size - length < 0) {
            // The record does not fit even into an empty buffer.
            c.lost = true;
            return 0;
        }
    }
    const int64_t w = c.write_position;
    const int64_t terminator = w - marker_size - length;
    // A reader below the writer is still working through records of the round before. With w 500,
    // units of 1 and 20 bytes of payload, a position from 478 to 499 means that this record would
    // overwrite unread data.
    const auto overlaps = [&] { return c.position < w && c.position >= w - u - marker_size - length; };
    if (overlaps()) {
        fdx_in_refresh(t, c);
        if (overlaps()) {
            c.lost = true;
            return 0;
        }
    }
    // The record is put together in the shadow first, because fdx_in_refresh later reads the
    // lengths from there. With w 260, units of 1 and 10 bytes, the empty marker is at 249, the
    // payload at 250 to 259 and the marker at 260.
    std::fill_n(c.shadow.begin() + terminator, u, 0);
    fdx_ring_get(c.ring, &c.shadow[size_t(terminator + u)], fdx_in_payload_max);
    if (marker_size == u) {
        std::fill_n(c.shadow.begin() + w, u, 0);
        c.shadow[size_t(w)] = uint8_t(length);
    } else {
        // The whole of all three units is cleared before their first bytes are set. A length of
        // 300 leaves 0x2C at w - 2 * u, 0x01 at w - u and 0xFE at w.
        std::fill_n(c.shadow.begin() + (w - 2 * u), 3 * u, 0);
        c.shadow[size_t(w - 2 * u)] = uint8_t(length);
        c.shadow[size_t(w - u)] = uint8_t(length >> 8);
        c.shadow[size_t(w)] = 0xFE;
    }
    // Terminator to marker in one write of whole aligned words, kept
    // inside the data area.
    const uint32_t base = c.address.offset + fdx_header_bytes;
    // Rounds outward to aligned words; the bytes added on either side come from the shadow. With
    // base 0x1020, the empty marker at 249 and the record's marker at 260, the write covers 248 up
    // to 264. The limits below matter when the buffer itself is not aligned.
    int64_t from = int64_t((base + uint32_t(terminator)) & ~3u) - base;
    int64_t to = int64_t((base + uint32_t(w + u) + 3) & ~3u) - base;
    from = std::max<int64_t>(from, 0);
    to = std::min<int64_t>(to, d);
    const int r = target_write(t, c, uint32_t(fdx_header_bytes + from), &c.shadow[size_t(from)], uint32_t(to - from));
    if (r != 1) {
        access_failed(t, c, r);
        return 0;
    }
    c.write_position = terminator;
    // The record counts as pending here. The totals grow when a later fdx_in_refresh finds that
    // the target has consumed it.
    c.period_bytes += uint32_t(length);
    c.pending_bytes += uint32_t(length);
    ++c.period_records;
    ++c.pending_records;
    set_history_flags(c);
    more_work(t);
    return 1;
}

// --- the debug data channel --------------------------------------------------------------------

namespace {

// One transfer of the channel; false when nothing more can be done now (a
// transfer that is not possible at this moment leaves the channel as it is,
// a failed one stops it with the emulator's error).
bool channel_exchange(const fdx_target_services& t, fdx_channel& c, const uint8_t* data, uint32_t n, uint8_t* in,
                      uint32_t max, uint32_t* received) {
    *received = 0;
    if (!t.channel_transfer) return false;
    // room starts from the last known value, so a transfer that reports none leaves target_room as
    // it was.
    uint32_t room = c.target_room, got = 0;
    const int r = t.channel_transfer(t.context, c.direction, data, n, in, max, &got, &room);
    if (r == -1) return false;
    if (r != 1) {
        access_failed(t, c, r);
        return false;
    }
    c.target_room = room;
    *received = std::min(got, max);
    return true;
}

void staging_ensure(fdx_channel& c) {
    if (c.staging.size() < fdx_block_bytes) c.staging.assign(fdx_block_bytes, 0);
}

// Moves the remaining bytes to the front, which keeps the next record's header at offset 0, where
// the receive step looks for it.
void staging_drop(fdx_channel& c, uint32_t n) {
    n = std::min(n, c.staged);
    std::memmove(c.staging.data(), c.staging.data() + n, c.staged - n);
    c.staged -= n;
}

void count_record(fdx_channel& c, uint32_t length) {
    c.period_bytes += length;
    c.total_bytes += length;
    ++c.period_records;
    ++c.total_records;
    set_history_flags(c);
}

// Bytes of a record's header on the channel.
uint32_t channel_header(const fdx_channel& c) { return c.staging[0] == 0xFE ? 3 : 1; }

}  // namespace

// Collects small transfers in the staging buffer until a whole record is there. staged and
// staged_length outlast the step, so a record may arrive over several passes. Header bytes run
// upward here: FE 2C 01 announces 300 bytes, and the record is complete with 303 bytes staged.
int fdx_channel_receive_step(const fdx_target_services& t, fdx_channel& c) {
    if (!step_prepare(t, c)) return 0;
    staging_ensure(c);
    const bool words = (c.method & fmb_four_byte) != 0;
    bool moved = false;
    // Once a record has been moved the step reports 2, even if it ends on a full ring or a failed
    // transfer, so that a waiting caller learns of the data.
    const auto done = [&](int otherwise) { return moved ? 2 : otherwise; };
    // A record is at most 4096 bytes and three of header; every round takes
    // a transfer or a record, so this bounds one step.
    for (uint32_t round = 0; round < 4 * fdx_block_bytes; ++round) {
        if (words) {
            // Each transfer is a record as it is.
            if (fdx_ring_put(c.ring, nullptr, fdx_channel_unit) != 0) {
                more_work(t);
                return done(0);
            }
            uint8_t in[fdx_channel_unit];
            uint32_t got = 0;
            if (!channel_exchange(t, c, nullptr, 0, in, fdx_channel_unit, &got)) return done(0);
            if (!got) return done(1);
            fdx_ring_put(c.ring, in, got);
            count_record(c, got);
            more_work(t);
            moved = true;
            continue;
        }
        // The header of the next record.
        while (c.staged_length < 0 && c.staged > 0) {
            const int m = fdx_marker_read(c.staging[0]);
            if (m == fmk_empty) {
                staging_drop(c, 1);
            } else if (m == fmk_lost) {
                c.lost = true;
                c.redraw = true;
                staging_drop(c, 1);
            } else if (m == fmk_long) {
                // The length is not complete yet. The loop is left so that the transfer below can
                // fetch more bytes, and the header is examined again in the next round.
                if (c.staged < 3) break;
                const int32_t length = int32_t(c.staging[1]) | int32_t(c.staging[2]) << 8;
                if (length > int32_t(fdx_record_max)) {
                    // After a bad header the start of the next record is unknown, so all staged
                    // bytes are dropped.
                    c.staged = 0;
                    buffer_fault(t, c);
                    return done(0);
                }
                c.staged_length = length;
            } else if (m < 0) {
                c.staged = 0;
                buffer_fault(t, c);
                return done(0);
            } else {
                c.staged_length = m;
            }
        }
        if (c.staged_length >= 0) {
            const uint32_t length = uint32_t(c.staged_length), header = channel_header(c);
            if (c.staged >= header + length) {
                // With no room the complete record stays staged and its length stays known. The
                // next step comes straight back here without another transfer.
                if (length && fdx_ring_put(c.ring, nullptr, length) != 0) {
                    more_work(t);
                    return done(0);
                }
                if (length) {
                    fdx_ring_put(c.ring, c.staging.data() + header, length);
                    count_record(c, length);
                    moved = true;
                }
                staging_drop(c, header + length);
                c.staged_length = -1;
                more_work(t);
                continue;
            }
        }
        uint32_t got = 0;
        const uint32_t room = uint32_t(c.staging.size()) - c.staged;
        // A transfer may bring the end of one record together with the start of the next;
        // staging_drop later moves that start to the front.
        if (!channel_exchange(t, c, nullptr, 0, c.staging.data() + c.staged, std::min(room, fdx_channel_unit), &got))
            return done(0);
        if (!got) return done(1);
        c.staged += got;
    }
    return done(1);
}

// Sends at most one record per call. A record the target has no room for stays in staging with
// staged_sent as its mark, and later calls finish it before they look at the ring again.
int fdx_channel_send_step(const fdx_target_services& t, fdx_channel& c) {
    if (!step_prepare(t, c)) return 0;
    staging_ensure(c);
    const bool words = (c.method & fmb_four_byte) != 0;
    if (c.staged == 0 && ring_empty(c.ring)) {
        c.ring.put_since_empty = 0;
        return 2;
    }
    // The room on the target's side first.
    uint32_t got = 0;
    // A transfer without data in either direction serves to update target_room.
    if (!channel_exchange(t, c, nullptr, 0, nullptr, 0, &got)) return 0;
    if (c.target_room == 0) {
        c.lost = true;
        c.redraw = true;
        return 0;
    }
    if (c.staged == 0) {
        // Asking for one byte more than the limit makes an overlong record show up as 4097, so it
        // is refused below while still in the ring. In the four-byte mode a record must be exactly
        // one transfer unit.
        const uint32_t length = fdx_ring_get(c.ring, nullptr, fdx_record_max + 1);
        if (words ? length != fdx_channel_unit : length > fdx_record_max) {
            buffer_fault(t, c);
            return 0;
        }
        uint32_t header = 0;
        if (!words) {
            if (length > fdx_short_max) {
                c.staging[0] = 0xFE;
                c.staging[1] = uint8_t(length);
                c.staging[2] = uint8_t(length >> 8);
                header = 3;
            } else {
                c.staging[0] = uint8_t(length);
                header = 1;
            }
        }
        fdx_ring_get(c.ring, c.staging.data() + header, length);
        // An empty record has nothing to send.
        c.staged = length ? header + length : 0;
        c.staged_sent = 0;
        c.staged_length = length ? int32_t(length) : -1;
        if (!length) return 1;
    }
    while (c.staged_sent < c.staged && c.target_room > 0) {
        // Each part is limited to the room last reported, and the exchange brings the new room for
        // the next round. A 300-byte record has 303 bytes with its header; with a room of 100 each
        // time it goes out as 100, 100, 100 and 3.
        const uint32_t n = std::min(c.staged - c.staged_sent, c.target_room);
        if (!channel_exchange(t, c, c.staging.data() + c.staged_sent, n, nullptr, 0, &got)) return 0;
        c.staged_sent += n;
    }
    if (c.staged_sent < c.staged) return 0;
    count_record(c, uint32_t(std::max(c.staged_length, 0)));
    c.staged = c.staged_sent = 0;
    c.staged_length = -1;
    more_work(t);
    return 1;
}

// --- the table ----------------------------------------------------------------------------------

fdx_channel* fdx_find_channel(fdx_state& f, uint32_t offset) {
    // The offset alone identifies a channel. The access class of the address is not compared, so
    // two channels cannot share an offset even in different classes.
    for (int i = 0; i < f.slots_in_use; ++i)
        if (f.slots[i] && f.slots[i]->address.offset == offset) return f.slots[i].get();
    return nullptr;
}

void fdx_hook_ensure(fdx_state& f) {
    if (f.target.poll_hook) f.target.poll_hook(f.target.context, true);
}

fdx_channel& fdx_channel_create(fdx_state& f, const address_value& a, uint32_t size, uint32_t width, int kind,
                                bool opened_by_peer) {
    // A new trace channel replaces the old one. The old one goes first so that its slot and its
    // buffer address are free for the checks below.
    if (kind == fck_trace && f.trace_channel) fdx_channel_destroy(f, *f.trace_channel);
    const uint32_t method = f.settings.method;
    const uint8_t direction = kind == fck_in ? 1 : 0;
    if (method & fmb_debug_channel) {
        if ((direction ? f.in_count : f.out_count) > 0) raise_message(key_too_many);
    }
    if (fdx_find_channel(f, a.offset)) raise_message(key_exists);
    int slot = -1;
    for (int i = 0; i < int(fdx_channels_max); ++i)
        if (!f.slots[i]) {
            slot = i;
            break;
        }
    if (slot < 0) raise_message(key_too_many);
    auto c = std::make_shared<fdx_channel>();
    c->direction = direction;
    c->trace = kind == fck_trace;
    c->slot = slot;
    c->method = method;
    // A probe with a controller services the channels itself; otherwise
    // the debug-channel methods send their records through the target's
    // debug data channel and the others are served by host polling of the
    // buffer, which then carries the enable word. BufferC and BufferS are
    // always the host's (it services them at a stop).
    const bool probe = f.target.probe_assisted && f.target.probe_assisted(f.target.context);
    // With a probe that assists, BUFFERE (0x804, no transport bit 0x400) passes through host
    // polling here and is changed to the probe mode below; DCC (0x444e) gets the probe mode
    // directly, or the debug data channel without such a probe.
    c->mode = (method & fmb_dcc_transport) ? (probe ? ftm_probe : ftm_debug_channel) : ftm_host_polling;
    c->writes_enable = c->mode == ftm_host_polling &&
                       ((f.target.runtime_access && f.target.runtime_access(f.target.context)) ||
                        (method & (fmb_buffer_c | fmb_buffer_s)) != 0);
    if (c->mode == ftm_host_polling && probe) c->mode = ftm_probe;
    if (method & (fmb_buffer_c | fmb_buffer_s)) {
        c->mode = ftm_host_polling;
        c->writes_enable = true;
    }
    c->probe_buffer = std::min(f.settings.ring_size, fdx_probe_buffer_max);
    c->wait_ms = 50;
    c->width = width;
    c->callout = f.settings.callout;
    c->address = a;
    c->size = size;
    c->block_size = 1;
    c->opened_by_peer = opened_by_peer;
    fdx_ring_init(c->ring, f.settings.ring_size);
    // A buffer smaller than its control words gets a data area of 0 instead of a wrapped huge
    // size. The shadow has the same length, so data-area positions index it directly.
    c->data_size = size >= fdx_header_bytes ? size - fdx_header_bytes : 0;
    c->shadow.assign(c->data_size, 0);
    c->block.assign(fdx_block_bytes, 0);
    fdx_channel& out = *c;
    f.slots[slot] = std::move(c);
    // This is the highest used slot plus one, not the number of channels. Slots below it may be
    // empty, so loops over the table test each pointer.
    f.slots_in_use = std::max(f.slots_in_use, slot + 1);
    if (kind == fck_trace) f.trace_channel = &out;
    f.bufferc_last = (method & fmb_buffer_c) != 0;
    // The probe must be opened before the clear, because clearing sends a reset that names the
    // channel by the number the open obtained.
    if (out.mode == ftm_probe) fdx_probe_open(f, out);
    fdx_channel_clear(f, out);
    if (direction)
        ++f.in_count;
    else
        ++f.out_count;
    fdx_hook_ensure(f);
    if (f.target.addresses_changed) f.target.addresses_changed(f.target.context);
    return out;
}

// A block already read from the file but not yet in the ring is dropped here, as it belongs to the
// source being closed.
void fdx_channel_close_files(fdx_channel& c) {
    if (c.file) file_close(c.file);
    c.file = nullptr;
    if (c.pipe >= 0) pipe_close(c.pipe, 0);
    c.pipe = -1;
    c.block_waiting = 0;
}

// Ends the files and the probe's side first, while the channel still exists, then removes it from
// the table. The slot owns the channel, so the caller's reference must not be used afterwards.
void fdx_channel_destroy(fdx_state& f, fdx_channel& c) {
    fdx_channel_close_files(c);
    if (c.mode == ftm_probe) fdx_probe_close(f, c);
    const int slot = c.slot;
    if (c.trace) {
        f.trace_channel = nullptr;
        f.records.clear();
        f.records.shrink_to_fit();
        f.count = 0;
        f.wrapped = false;
    }
    if (c.direction)
        --f.in_count;
    else
        --f.out_count;
    // This may free the channel, so everything needed from it has been read above.
    if (slot >= 0 && slot < int(fdx_channels_max)) f.slots[slot].reset();
    f.slots_in_use = 0;
    // Closing the last slot can uncover empty ones below: with channels in slots 0 and 3, removing
    // slot 3 takes slots_in_use from 4 to 1.
    for (int i = 0; i < int(fdx_channels_max); ++i)
        if (f.slots[i]) f.slots_in_use = i + 1;
    if (f.target.addresses_changed) f.target.addresses_changed(f.target.context);
}

// Drops the records in the host's ring and all counters. The positions in the target's buffer are
// kept, so the transfer goes on where it stood.
void fdx_channel_clear(fdx_state& f, fdx_channel& c) {
    c.next_history = now_ms(f.target);
    c.activity = c.lost = false;
    for (auto& h : c.history) std::fill(std::begin(h), std::end(h), ' ');
    c.period_bytes = c.period_records = 0;
    c.pending_bytes = c.pending_records = 0;
    c.total_bytes = c.total_records = 0;
    fdx_ring_clear(c.ring);
    if (c.mode == ftm_probe) fdx_probe_reset(f, c);
    c.redraw = true;
}

// Shifts four rows of twenty cells to the left and enters the flags gathered since the last tick
// at the right. The order of the flags must match fdx_history. The flags are cleared afterwards so
// that an event shows in one column.
void fdx_history_tick(fdx_channel& c) {
    const bool flags[4] = {c.ring.taken, c.ring.overflow, c.activity, c.lost};
    for (int i = 0; i < 4; ++i) {
        std::memmove(c.history[i], c.history[i] + 1, fdx_history_length - 1);
        c.history[i][fdx_history_length - 1] = flags[i] ? char(10) : ' ';
    }
    c.ring.taken = c.ring.overflow = false;
    c.activity = c.lost = false;
    // An out-channel's period counts what arrived since the last tick.
    if (!c.direction) c.period_bytes = c.period_records = 0;
}

// Sends before it receives, and serves the given channel ahead of the others in both directions.
// As soon as that channel is done the run returns 2, without serving the rest or ticking the
// histories.
int fdx_engine_run(fdx_state& f, fdx_channel* c, uint32_t budget_ms) {
    const fdx_target_services& t = f.target;
    if (t.replaying && t.replaying(t.context)) return 0;
    const uint32_t deadline = now_ms(t) + budget_ms;
    int moved = 0;
    for (;;) {
        int sweep = 0;
        // The probe-assisted channels: one exchange for all of them, when a
        // caller waits for one or the last exchange is old enough.
        bool probe = false;
        for (int i = 0; i < f.slots_in_use && !probe; ++i) probe = f.slots[i] && f.slots[i]->mode == ftm_probe;
        // The unsigned difference stays right when the tick count wraps. After an exchange at 1000
        // the next one that nobody waits for is made at 1100, not at 1099.
        if (probe && ((c && c->mode == ftm_probe) || !f.exchanged ||
                      uint32_t(now_ms(t) - f.exchanged_ms) >= fdx_probe_interval_ms)) {
            const uint64_t before = c ? c->total_records : 0;
            const uint32_t queued = c ? uint32_t(c->ring.write != c->ring.read) : 0;
            fdx_probe_exchange(f, c, budget_ms);
            if (c && c->mode == ftm_probe) {
                // The waited-for channel is done when its records went to
                // the probe (in) or some arrived (out).
                if (c->direction == 1 ? (queued && fdx_ring_empty(c->ring)) : c->total_records != before) return 2;
            }
        }
        // Send: the given channel first.
        const auto send = [&](fdx_channel& ch) -> int {
            int r;
            const auto step = ch.mode == ftm_debug_channel ? fdx_channel_send_step : fdx_send_step;
            while ((r = step(t, ch)) == 1) ++sweep;
            return r;
        };
        // An in-channel is done when its ring has been emptied into the target, so one with
        // nothing queued completes at once unless it is stopped.
        if (c && c->direction == 1 && c->mode != ftm_probe && send(*c) == 2) return 2;
        for (int i = 0; i < f.slots_in_use; ++i) {
            fdx_channel* ch = f.slots[i].get();
            if (!ch || ch == c || ch->direction != 1 || ch->mode == ftm_probe) continue;
            send(*ch);
        }
        // Receive.
        const auto receive = [&](fdx_channel& ch) {
            return ch.mode == ftm_debug_channel ? fdx_channel_receive_step(t, ch) : fdx_receive_step(t, ch);
        };
        if (c && c->direction == 0 && c->mode != ftm_probe) {
            const int r = receive(*c);
            if (r == 2) return 2;
        }
        for (int i = 0; i < f.slots_in_use; ++i) {
            fdx_channel* ch = f.slots[i].get();
            if (!ch || ch == c || ch->direction != 0 || ch->mode == ftm_probe) continue;
            if (receive(*ch) == 2) ++sweep;
        }
        moved += sweep;
        // A budget of 0 makes a single pass, which is what the idle poll uses. Otherwise passes go
        // on while records move, until the deadline; the signed difference keeps that test right
        // across a wrap of the tick count.
        if (!budget_ms || sweep == 0 || int32_t(now_ms(t) - deadline) >= 0) break;
        // A caller waiting on a channel is stopped by a user break too.
        if (check_user_break_noshow()) break;
    }
    for (int i = 0; i < f.slots_in_use; ++i) {
        fdx_channel* ch = f.slots[i].get();
        if (!ch || int32_t(ch->next_history - deadline) >= 0) continue;
        fdx_history_tick(*ch);
        // The next column is due 500 ms after this run's deadline, so with regular passes the
        // twenty columns cover about ten seconds.
        ch->next_history = deadline + 500;
    }
    return moved;
}

// The transfer comes first so that trace records which arrive in this pass are decoded in the same
// pass.
bool fdx_poll(fdx_state& f) {
    fdx_engine_run(f, nullptr, 0);
    fdx_trace_decode(f);
    for (int i = 0; i < f.slots_in_use; ++i)
        if (f.slots[i]) return true;
    return false;
}

// Serves each BufferC channel whose callout address equals the program counter, with a budget of 2
// ms each. Without valid registers nothing is served.
bool fdx_bufferc_service(fdx_state& f) {
    uint32_t pc = 0;
    if (!f.target.program_counter || !f.target.program_counter(f.target.context, &pc)) return false;
    bool matched = false;
    for (int i = 0; i < f.slots_in_use; ++i) {
        fdx_channel* ch = f.slots[i].get();
        if (!ch || !(ch->method & fmb_buffer_c) || ch->callout != pc) continue;
        fdx_engine_run(f, ch, 2);
        matched = true;
    }
    return matched;
}

// Both ends are inclusive: a buffer at 0x1000 with size 0x100 gives 0x1000 and 0x10FF. A size of 0
// is left out, since its last address would lie before the first.
std::vector<std::pair<uint32_t, uint32_t>> fdx_channel_ranges(const fdx_state& f) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (int i = 0; i < f.slots_in_use; ++i)
        if (const fdx_channel* ch = f.slots[i].get(); ch && ch->size)
            out.push_back({ch->address.offset, ch->address.offset + ch->size - 1});
    return out;
}

// --- attached files and pipes ---------------------------------------------------------------

namespace {
void warn_file_error() {
    const file_error_entry e = file_error_lookup(file_error_code());
    msg_show_warning(e.key && *e.key ? e.key : e.text);
}
// The transfer's error is shown before the closing, which can fail and warn in its own right. The
// channel is then disabled, so the pump does nothing until it is enabled again.
void pump_failed(fdx_channel& c) {
    warn_file_error();
    if (c.file && file_close(c.file) < 0) warn_file_error();
    c.file = nullptr;
    if (c.pipe >= 0 && pipe_close(c.pipe, 0) < 0) warn_file_error();
    c.pipe = -1;
    c.enable = 0;
    c.redraw = true;
}
}  // namespace

// For an in-channel the file fills the ring and one pass sends it on; for an out-channel one pass
// fills the ring, which is then emptied into the file. If a pipe is attached it is used in
// preference to the file.
void fdx_file_pump(fdx_state& f, fdx_channel& c) {
    if ((!c.file && c.pipe < 0) || !c.enable) return;
    if (c.direction == 1) {
        for (;;) {
            // A block that found no room last time is offered again before anything new is read,
            // which keeps the file's order and loses no data.
            if (!c.block_waiting) {
                const uint32_t want = std::clamp<uint32_t>(c.block_size, 1, fdx_record_max);
                const int n = c.pipe >= 0 ? host_pipe_read(c.pipe, c.block.data(), int(want))
                                          : file_read(c.file, c.block.data(), want);
                if (n < 0) {
                    pump_failed(c);
                    return;
                }
                if (n == 0) break;
                c.block_waiting = uint32_t(n);
            }
            if (fdx_ring_put(c.ring, c.block.data(), c.block_waiting) != 0) break;
            c.block_waiting = 0;
            c.redraw = true;
        }
        fdx_engine_run(f, &c, 0);
        return;
    }
    fdx_engine_run(f, &c, 0);
    std::vector<uint8_t> buf(fdx_block_bytes);
    while (!ring_empty(c.ring)) {
        const uint32_t n = fdx_ring_get(c.ring, buf.data(), fdx_block_bytes);
        // The ring was not empty, so this was a record of length 0. It has been taken out, and the
        // loop moves on to the next one.
        if (n == 0) continue;
        const int w = c.pipe >= 0 ? pipe_write(c.pipe, buf.data(), int(n)) : file_write(c.file, buf.data(), n);
        if (w < 0) {
            pump_failed(c);
            return;
        }
    }
    if (c.file) file_flush(c.file);
}

// --- peers and the INSTRING function ---------------------------------------------------------

namespace {
bool target_little(const fdx_state& f) { return little(f.target); }

// The low seven bits of element are the element size, bit 7 asks for big-endian. Element 4 with a
// big-endian target reverses each group of four bytes; 0x84 leaves them alone. Bytes after the
// last whole element stay as they are: with length 10 and size 4 the last two are untouched.
void reverse_elements(uint8_t* p, uint32_t length, int element, bool little_target) {
    const int size = element & 0x7F;
    if (size <= 1) return;
    if (size != 2 && size != 3 && size != 4 && size != 8) return;
    const bool want_big = (element & 0x80) != 0;
    if (want_big == !little_target) return;
    for (uint32_t i = 0; i + uint32_t(size) <= length; i += uint32_t(size)) std::reverse(p + i, p + i + size);
}
}  // namespace

// W or WRITE in either case opens an in-channel; any other mode, or none, opens an out-channel. An
// existing channel at the address is shared if its direction agrees, and the size passed is then
// not used.
int fdx_peer_open(fdx_state& f, const address_value& a, uint32_t size, bool known, const char* mode) {
    if (!known) return -1;
    std::string m = mode ? mode : "";
    for (char& ch : m) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    const uint8_t direction = (m == "W" || m == "WRITE") ? 1 : 0;
    fdx_channel* c = fdx_find_channel(f, a.offset);
    if (!c) c = &fdx_channel_create(f, a, size, 4, direction, true);
    return c->direction == direction ? int(c->address.offset) : -1;
}

// A channel with a file or pipe is refused, since the file pump takes the records of its ring. The
// transfer runs when the ring is empty; otherwise the oldest record is handed out at once. What
// exceeds the maximum is dropped with the record.
int fdx_peer_read(fdx_state& f, uint32_t handle, uint8_t* buffer, int element, uint32_t maximum, bool no_wait) {
    fdx_channel* c = fdx_find_channel(f, handle);
    if (!c || c->direction != 0 || c->file || c->pipe >= 0) return -1;
    if (c->ring.read == c->ring.write) fdx_engine_run(f, c, no_wait ? 0 : c->wait_ms);
    const uint32_t n = fdx_ring_get(c->ring, buffer, maximum);
    reverse_elements(buffer, n, element, target_little(f));
    return int(n);
}

int fdx_peer_write(fdx_state& f, uint32_t handle, const uint8_t* buffer, int element, uint32_t length, bool no_wait) {
    fdx_channel* c = fdx_find_channel(f, handle);
    if (!c || c->direction != 1 || c->file || c->pipe >= 0) return -1;
    if (length == 0) return 0;
    // The byte order is changed in a copy, so the caller's buffer stays as it was.
    std::vector<uint8_t> data(buffer, buffer + length);
    reverse_elements(data.data(), length, element, target_little(f));
    if (fdx_ring_put(c->ring, data.data(), length) != 0) {
        // A result of 0 says that nothing was stored and the caller may offer the record again.
        // When waiting is allowed, one run makes room before the second try.
        if (no_wait) return 0;
        fdx_engine_run(f, c, c->wait_ms);
        if (fdx_ring_put(c->ring, data.data(), length) != 0) return 0;
    }
    // Many small writes should not pile up until the next idle poll. Records of 100 bytes count
    // 102 each, so the 81st since the ring was last found empty (8262 bytes) starts a pass.
    if (c->ring.put_since_empty > 8192) fdx_engine_run(f, c, 0);
    return int(length);
}

// When the expression is merely parsed the result is empty and no record is taken. Otherwise an
// empty ring is given up to 100 ms to fill. A record is cut to 256 bytes and the rest dropped;
// zero bytes are kept because the string is built with its length.
std::string fdx_instring(fdx_state& f, uint32_t offset, bool evaluating) {
    fdx_channel* c = fdx_find_channel(f, offset);
    if (!c || c->direction != 0 || c->file || c->pipe >= 0 || !evaluating) return {};
    if (ring_empty(c->ring)) fdx_engine_run(f, c, 100);
    uint8_t buf[256];
    const uint32_t n = fdx_ring_get(c->ring, buf, sizeof buf);
    return std::string(reinterpret_cast<const char*>(buf), n);
}

}  // namespace ksx
