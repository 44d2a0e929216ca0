/*
 * Routes target memory accesses through the declared flash blocks while a programming mode is on,
 * and carries out the program, erase and lock commands. In PROGRAM mode a write goes straight to
 * the block's chip routine. In AUTO mode it lands in a host-side shadow of the block, which reads
 * see at once and which flash_auto_flush later erases and programs into the chip as a whole block.
 * The chip-specific work is reached through function pointers in the chip record, any of which may
 * be null. The commands take blocks out of their state before they touch the mode, and share the
 * routine context length kept in the module.
 */
#include "flash/flash_write.h"

#include <algorithm>
#include <cstring>

#include "cli/args.h"
#include "core/message.h"
#include "core/timing.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/target_memory.h"
#include "flash/flash_routine.h"

namespace ksx {

namespace {

// Largest piece read from the target in one go when a block's shadow is filled.
constexpr uint32_t shadow_piece = 4096;

// Spaces the write path leaves alone: SPR, DCR, PMR, DBG and TLB.
bool register_space(uint32_t mode) {
    // The mask drops the bits above the space byte, so 0x3F010000 still matches 0x010000. The
    // match is exact: a further bit inside that byte, as in 0x110000, makes the answer false.
    switch (mode & 0x00FF0000u) {
    case 0x010000u:
    case 0x020000u:
    case 0x810000u:
    case 0x820000u:
    case 0x8C0000u: return true;
    default: return false;
    }
}

address_value at_offset(const address_value& like, uint32_t offset) {
    address_value a = like;
    a.offset = offset;
    return a;
}

int plain_write(flash_module& f, debugger_state& d, const address_value& a, const uint8_t* data, uint32_t n,
                int width) {
    // The guard marks the module busy for the duration of the access. mem_write may come back
    // through flash_memory_write, which then returns 0 at once instead of looking up the block
    // again.
    flash_busy_guard g(f);
    return mem_write(d, a, n, width, data, mwm_write);
}

int plain_read(flash_module& f, debugger_state& d, const address_value& a, uint8_t* out, uint32_t n, int width) {
    flash_busy_guard g(f);
    return mem_read(d, a, n, width, out);
}

bool has_buffers(const flash_block& b) { return !b.old_contents.empty() && !b.new_contents.empty(); }

int shadow_write(flash_module& f, debugger_state& d, flash_block& b, const address_value& a, const uint8_t* data,
                 uint32_t n, int width) {
    // Both buffers are sized from b.size on entering AUTO, so they are empty only for a block that
    // never entered it or has size 0. Such a write counts as done and nothing is kept.
    if (!has_buffers(b)) return link_result_done;
    // The first write into a block reads all of it from the target, because the flush erases and
    // reprograms the whole block and needs the bytes nobody wrote. shadow_loaded is set only after
    // the last piece arrived, so a failed read makes the next write start again from the block's
    // beginning.
    if (!b.shadow_loaded) {
        for (uint32_t done = 0; done < uint32_t(b.size);) {
            const uint32_t k = std::min(shadow_piece, uint32_t(b.size) - done);
            // A piece that is no multiple of the access width is read with width 0 instead. With
            // width 4 and a block of 6146 bytes, the pieces are 4096 (width 4) and 2050 (remainder
            // 2, so width 0). The max keeps a given width of 0 from dividing by zero.
            const int r = plain_read(f, d, at_offset(a, b.start.offset + done), b.old_contents.data() + done, k,
                                     (k % uint32_t(std::max(width, 1))) ? 0 : width);
            if (r != link_result_done) return r;
            done += k;
            link_poll_throttled();
        }
        // old_contents stays as the picture of what the chip holds; only new_contents takes
        // writes, so the two can be compared later.
        b.new_contents = b.old_contents;
        b.shadow_loaded = 1;
    }
    std::memcpy(b.new_contents.data() + (a.offset - b.start.offset), data, n);
    b.dirty = 1;
    return link_result_done;
}

int shadow_read(flash_module& f, debugger_state& d, flash_block& b, const address_value& a, uint8_t* out, uint32_t n,
                int width) {
    // Without unflushed writes the chip itself is read, even if a shadow is loaded. After a flush
    // clears dirty, reads therefore go to the target again.
    if (has_buffers(b) && b.shadow_loaded && b.dirty) {
        std::memcpy(out, b.new_contents.data() + (a.offset - b.start.offset), n);
        return link_result_done;
    }
    return plain_read(f, d, a, out, n, width);
}

uint32_t chip_flags(const flash_block& b) { return flash_chip(b.chip_type).flags; }

// One chip flag allows bulk erase for any unit, the other only for blocks declared as unit 1.
bool bulk_erase(const flash_block& b) {
    const uint32_t fl = chip_flags(b);
    return (fl & fcf_bulk) || ((fl & fcf_bulk_unit1) && b.unit == 1);
}

// Compares only the outer borders: the start must be the unit's first start and the end
// (inclusive) its last end. Gaps between the unit's blocks are not looked at. False if either
// border cannot be found.
bool covers_unit(const flash_module& f, int32_t unit, uint32_t start, uint32_t end) {
    address_value first{}, last{};
    return flash_unit_first_start(f, unit, &first) && flash_unit_last_end(f, unit, &last) &&
           first.offset == start && last.offset == end;
}

// Zeroing the length marks the context as closed, so a second call does nothing.
void close_context(flash_access& x) {
    if (x.f.context_length) flash_routine_close(x, x.f.context_length);
    x.f.context_length = 0;
}

// Must run before flash_program_off, which sets all states to idle without calling the chips;
// afterwards no block would qualify here and the leave routines would be skipped.
void leave_all(flash_access& x) {
    for (int i : x.f.sorted) {
        flash_block& b = x.f.blocks[size_t(i)];
        if (b.state != flash_idle) flash_leave_state(x, b);
    }
}

}  // namespace

// Returns 0 when the write is not for this module, so that the caller's ordinary access goes
// ahead. Otherwise the request is split where flash_block_lookup reports a border, and each part
// is handled by its own block's state, or written plainly if no block holds it. A failure ends the
// loop at once; parts already written stay written.
int flash_memory_write(flash_module& f, debugger_state& d, const address_value& given, const uint8_t* data,
                       uint32_t length, int width) {
    if (f.busy || (f.mode != flash_program && f.mode != flash_auto)) return 0;
    f.access_width = width;
    if (register_space(given.mode)) return 0;
    flash_access x{f, d};
    address_value a = given;
    while (length) {
        uint32_t n = 0;
        const int i = flash_block_lookup(f, a, &n);
        n = std::min(n, length);
        int r = link_result_done;
        if (i < 0) {
            r = plain_write(f, d, a, data, n, width);
        } else {
            flash_block& b = f.blocks[size_t(i)];
            if (b.state == flash_auto) {
                r = shadow_write(f, d, b, a, data, n, width);
            } else if (b.state == flash_program) {
                const uint32_t w = uint32_t(b.programming_width);
                // Both start and length of the part must be multiples of the programming width.
                // With width 4, six bytes at 0x1000 fail because 6 % 4 is 2. The address is kept
                // for the error message.
                if (a.offset % w || n % w) {
                    f.fail_address = a;
                    return emu_err_align;
                }
                const flash_chip_record& c = flash_chip(b.chip_type);
                if (c.program) r = c.program(x, b, a, data, n, int(w), b.parameter, c.flags);
            }
            // An idle block drops what is written into it.
        }
        if (r != link_result_done) return r;
        a.offset += n;
        data += n;
        length -= n;
    }
    return link_result_done;
}

// Only AUTO needs handling, since only there can the shadow differ from the chip. Returning 0
// leaves the read to the ordinary path.
int flash_memory_read(flash_module& f, debugger_state& d, const address_value& given, uint8_t* out, uint32_t length,
                      int width) {
    if (f.busy || f.mode != flash_auto || (given.mode & flash_space_spr)) return 0;
    address_value a = given;
    bool first = true;
    while (length) {
        uint32_t n = 0;
        const int i = flash_block_lookup(f, a, &n);
        n = std::min(n, length);
        const bool in_auto = i >= 0 && f.blocks[size_t(i)].state == flash_auto;
        // A request lying wholly outside AUTO blocks is handed back. The test holds for the first
        // part only: once earlier parts have been copied to out, a tail outside the blocks must be
        // read here, or the caller would take the whole request as not handled.
        if (first && !in_auto && n == length) return 0;
        first = false;
        const int r = in_auto ? shadow_read(f, d, f.blocks[size_t(i)], a, out, n, width)
                              : plain_read(f, d, a, out, n, width);
        if (r != link_result_done) return r;
        a.offset += n;
        out += n;
        length -= n;
    }
    return link_result_done;
}

// Tells whether unflushed writes really altered bytes in the range. dirty alone is not enough, as
// it is also set by a write that repeats the old value, so both buffers are compared.
bool flash_auto_range_changed(flash_module& f, const address_value& given, uint32_t length) {
    if (f.mode != flash_auto) return false;
    address_value a = given;
    while (length) {
        uint32_t n = 0;
        const int i = flash_block_lookup(f, a, &n);
        n = std::min(n, length);
        if (i >= 0) {
            const flash_block& b = f.blocks[size_t(i)];
            if (b.state == flash_auto && b.shadow_loaded && b.dirty && has_buffers(b)) {
                const uint32_t o = a.offset - b.start.offset;
                if (std::memcmp(b.old_contents.data() + o, b.new_contents.data() + o, n) != 0) return true;
            }
        }
        a.offset += n;
        length -= n;
    }
    return false;
}

// Resets bookkeeping only and touches nothing on the target; chip leave routines have to be called
// before it.
void flash_program_off(flash_module& f) {
    f.mode = flash_idle;
    for (flash_block& b : f.blocks) b.state = flash_idle;
    f.target.prepared = false;
}

void flash_enter_state(flash_access& x, flash_block& b, int selection, int state) {
    x.f.control_window = 0;
    const flash_chip_record& c = flash_chip(b.chip_type);
    // The chip's enter routine runs while mode and block state still have their former values.
    if (c.enter) c.enter(x, b, selection, c.flags, state == flash_auto);
    // A module already in AUTO stays there; entering a block cannot take it back to PROGRAM.
    // flash_program_command_run goes through idle first when the mode is to change.
    if (x.f.mode == flash_idle || x.f.mode == flash_program) x.f.mode = state;
    b.programming_width = b.bus_width;
    b.state = state;
    if (state == flash_auto) {
        // Discards any loaded shadow, including writes not yet flushed, which is why
        // flash_program_command_run flushes beforehand. The buffers are allocated once and reused;
        // their old bytes do not matter because the first write reloads them.
        b.shadow_loaded = 0;
        b.dirty = 0;
        if (b.old_contents.empty()) b.old_contents.assign(size_t(b.size), 0);
        if (b.new_contents.empty()) b.new_contents.assign(size_t(b.size), 0);
    }
}

void flash_leave_state(flash_access& x, flash_block& b) {
    b.state = flash_idle;
    const flash_chip_record& c = flash_chip(b.chip_type);
    if (c.leave) c.leave(x, b, -1, c.flags);
}

// Returns without touching the target unless some AUTO block has pending changes, so it is cheap
// to call often. Each pending block is erased, programmed in full from new_contents and then taken
// as the new known state.
void flash_auto_flush(flash_module& f, debugger_state& d) {
    if (f.mode != flash_auto || f.busy) return;
    bool any = false;
    for (int i : f.sorted) {
        flash_block& b = f.blocks[size_t(i)];
        if (b.state == flash_auto && flash_block_pending(b)) {
            any = true;
            break;
        }
    }
    if (!any) return;
    msg_show_info("Updating FLASH ...");
    flash_access x{f, d};
    const int32_t context = flash_routine_open(x);
    f.flush_running = true;
    struct end_flush {
        flash_access& x;
        int32_t context;
        // Clears the flag also when a programming error is raised out of the loop.
        ~end_flush() { x.f.flush_running = false; }
    } guard{x, context};
    for (int i : f.sorted) {
        flash_block& b = f.blocks[size_t(i)];
        if (b.state != flash_auto || !flash_block_pending(b)) continue;
        const flash_chip_record& c = flash_chip(b.chip_type);
        address_value start = b.start;
        start.mode = flash_default_class(start.mode);
        // Blocks are erased one at a time here, so bulk erase is requested only if this block
        // alone makes up its unit. With unit blocks 0x0-0xFFFF and 0x10000-0x1FFFF neither
        // qualifies, and the bulk flag is cleared to spare the neighbour.
        const bool whole = ((c.flags & fcf_bulk) || ((c.flags & fcf_bulk_unit1) && b.unit == 1)) &&
                           covers_unit(f, b.unit, b.start.offset, b.end.offset);
        const uint32_t flags = whole ? (c.flags | fcf_bulk) : (c.flags & ~uint32_t(fcf_bulk));
        if (c.erase) c.erase(x, b, start, uint32_t(b.size), b.programming_width, b.parameter, flags);
        // The chip routine can reach the module through x, so AUTO is set again after it.
        f.mode = flash_auto;
        // Programming goes in pieces no larger than the routine's configured buffer, or 4096 bytes
        // if none is set. A block of 10000 bytes then takes pieces of 4096, 4096 and 1808.
        const uint32_t chunk_max = uint32_t(f.target.buffer_size ? f.target.buffer_size : flash_buffer_default);
        for (uint32_t done = 0; done < uint32_t(b.size);) {
            const uint32_t k = std::min(chunk_max, uint32_t(b.size) - done);
            address_value p = start;
            p.offset += done;
            if (c.program) {
                const int r = c.program(x, b, p, b.new_contents.data() + done, k, b.programming_width, b.parameter,
                                        c.flags);
                if (r != flash_done) {
                    // Raising here leaves dirty and old_contents as they were, so the block is
                    // still known to differ from the chip.
                    emu_set_error_at(d, r, f.fail_address);
                    emu_raise_pending_error(d);
                }
            }
            done += k;
        }
        // shadow_loaded stays set, so the next write builds on this copy without reading the block
        // again. Cached target memory for the block is dropped because the chip now holds other
        // bytes.
        b.old_contents = b.new_contents;
        b.dirty = 0;
        d.memory.services.cache_invalidate(d, start, uint32_t(b.size));
    }
    if (f.target.prepared && !f.sorted.empty()) {
        flash_block& last = f.blocks[size_t(f.sorted.back())];
        const flash_chip_record& c = flash_chip(last.chip_type);
        // Calls the chip's leave routine directly rather than flash_leave_state, which would set
        // the block idle and end AUTO for it.
        if (c.leave) c.leave(x, last, -1, c.flags);
        f.mode = flash_auto;
    }
    f.flush_running = false;
    flash_routine_close(x, context);
    f.context_length = 0;
}

// Switches PROGRAM or AUTO on for the selection, or everything off for an empty one. Pending AUTO
// writes are flushed first, while the blocks still have their state. If the mode already equals
// the wanted one, blocks entered earlier stay active and the selection is added to them.
void flash_program_command_run(flash_module& f, debugger_state& d, const flash_selection& s, int state) {
    flash_access x{f, d};
    flash_auto_flush(f, d);
    if (s.kind == fsk_none || f.mode != state) {
        f.mode = flash_idle;
        leave_all(x);
        flash_program_off(f);
    }
    if (s.kind == fsk_none) {
        close_context(x);
        msg_show_info("FLASH programming finished.");
        return;
    }
    // For PROGRAM the context stays open across the following writes and is closed by a later
    // command. The length check prevents opening a second one on top.
    if (state == flash_program && f.mode == flash_idle && !f.context_length) f.context_length = flash_routine_open(x);
    for (int i : s.blocks) flash_enter_state(x, f.blocks[size_t(i)], s.argument(), state);
    msg_show_info(state == flash_program ? "FLASH programming ready ..." : "FLASH programming enabled ...");
}

namespace {

// The order matters: leaving needs the block states that flash_program_off clears, and the context
// is closed only after the chips' leave routines have run.
void erase_prelude(flash_access& x) {
    leave_all(x);
    flash_program_off(x.f);
    close_context(x);
}

// One call of a chip's erase routine. start and end are offsets with end inclusive, run lists the
// covered blocks in order and is never empty, and whole asks for a bulk erase.
struct erase_call {
    std::vector<int> run;  // the blocks (indices) it covers
    uint32_t start, end;
    bool whole;
};

void erase_one(flash_access& x, const erase_call& call) {
    flash_block& b = x.f.blocks[size_t(call.run.front())];
    const flash_chip_record& c = flash_chip(b.chip_type);
    if (!c.erase) return;
    // The bulk flag follows the plan, not the chip record: a bulk-capable chip is still erased
    // without it when only part of its unit is meant.
    const uint32_t flags = call.whole ? (c.flags | fcf_bulk) : (c.flags & ~uint32_t(fcf_bulk));
    address_value start = at_offset(b.start, call.start);
    start.mode = flash_default_class(start.mode);
    const int r = c.erase(x, b, start, call.end - call.start + 1, b.bus_width, b.parameter, flags);
    if (call.whole && r != 0) {
        // Not supported by the routine: the blocks one by one.
        for (int i : call.run) {
            flash_block& e = x.f.blocks[size_t(i)];
            address_value s = e.start;
            s.mode = flash_default_class(s.mode);
            c.erase(x, e, s, uint32_t(e.size), e.bus_width, e.parameter, c.flags & ~uint32_t(fcf_bulk));
        }
    }
}

// True for chips that can neither bulk erase nor are exempt from the check. The command is refused
// when one block or range of such a chip would span its entire unit.
bool refuses_whole(const flash_block& b) {
    const uint32_t fl = chip_flags(b);
    return !bulk_erase(b) && !(fl & fcf_no_bulk_check);
}

// Plans the erase without touching the target. Runs are built from neighbours in the selection, so
// the blocks of a unit must stand next to each other there, in ascending order.
std::vector<erase_call> erase_calls(flash_module& f, const flash_selection& s) {
    std::vector<erase_call> calls;
    const std::vector<int>& sel = s.blocks;
    auto blk = [&](size_t k) -> flash_block& { return f.blocks[size_t(sel[k])]; };
    if (s.kind == fsk_all) {
        for (size_t k = 0; k < sel.size();) {
            flash_block& b = blk(k);
            const uint32_t fl = chip_flags(b);
            erase_call c{{sel[k]}, b.start.offset, b.end.offset, false};
            size_t next = k + 1;
            // Collects all blocks of the unit into one bulk call, with no need for them to adjoin.
            // Blocks not placed yet have no usable offsets and are left as single calls.
            if ((bulk_erase(b) || (fl & fcf_bulk_too)) && b.start.offset != flash_no_start) {
                while (next < sel.size() && blk(next).unit == b.unit) c.run.push_back(sel[next++]);
                c.end = f.blocks[size_t(c.run.back())].end.offset;
                c.whole = true;
            } else if ((fl & fcf_merge_adjacent) && b.start.offset != flash_no_start) {
                // Merges only blocks that follow each other without a gap. Blocks 0x0-0xFFF,
                // 0x1000-0x1FFF and 0x4000-0x4FFF of one unit give two calls, 0x0-0x1FFF and
                // 0x4000-0x4FFF.
                while (next < sel.size() && blk(next).unit == b.unit &&
                       blk(next).start.offset == f.blocks[size_t(c.run.back())].end.offset + 1)
                    c.run.push_back(sel[next++]);
                c.end = f.blocks[size_t(c.run.back())].end.offset;
            } else if (refuses_whole(b) && covers_unit(f, b.unit, b.start.offset, b.end.offset)) {
                raise_cmd_error("#flash_errnobulk");
            }
            calls.push_back(c);
            k = next;
        }
    } else if (s.kind == fsk_unit) {
        // Expects a unit selection to hold at least one block, as the first decides how the whole
        // unit is treated.
        flash_block& b = blk(0);
        const uint32_t fl = chip_flags(b);
        if (bulk_erase(b) || (fl & fcf_merge_adjacent)) {
            erase_call c{sel, b.start.offset, blk(sel.size() - 1).end.offset, bulk_erase(b)};
            calls.push_back(c);
        } else {
            for (size_t k = 0; k < sel.size(); ++k) {
                if (refuses_whole(blk(k)) && covers_unit(f, blk(k).unit, blk(k).start.offset, blk(k).end.offset))
                    raise_cmd_error("#flash_errnobulk");
                calls.push_back({{sel[k]}, blk(k).start.offset, blk(k).end.offset, false});
            }
        }
    } else {
        const uint32_t S = s.range_start, E = s.range_end;
        for (size_t k = 0; k < sel.size();) {
            flash_block& b = blk(k);
            const uint32_t fl = chip_flags(b);
            const bool inside = b.start.offset >= S && b.end.offset <= E;
            address_value unit_first{};
            flash_unit_first_start(f, b.unit, &unit_first);
            erase_call c{{sel[k]}, b.start.offset, b.end.offset, false};
            size_t next = k + 1;
            // k == 0 is tested first so that blk(k - 1) is not read before the start of the
            // selection.
            const bool new_unit = k == 0 || blk(k - 1).unit != b.unit;
            if (((fl & fcf_merge_adjacent) && inside) ||
                (bulk_erase(b) && inside && new_unit && unit_first.offset == b.start.offset)) {
                while (next < sel.size() && blk(next).unit == b.unit && blk(next).end.offset <= E &&
                       blk(next).start.offset == f.blocks[size_t(c.run.back())].end.offset + 1)
                    c.run.push_back(sel[next++]);
                c.end = f.blocks[size_t(c.run.back())].end.offset;
                // A run counts as whole only if it reaches the unit's end. In a unit 0x0-0x3FFF of
                // four equal blocks, the range 0x0-0x1FFF merges two blocks but is erased without
                // the bulk flag; 0x0-0x3FFF gets it.
                c.whole = bulk_erase(b) && covers_unit(f, b.unit, c.start, c.end);
            } else {
                // Clips the call to the given range: for block 0x1000-0x1FFF and range
                // 0x1800-0x2FFF it becomes 0x1800-0x1FFF.
                c.start = std::max(S, b.start.offset);
                c.end = std::min(E, b.end.offset);
                if (refuses_whole(b) && covers_unit(f, b.unit, c.start, c.end)) raise_cmd_error("#flash_errnobulk");
            }
            calls.push_back(c);
            k = next;
        }
    }
    return calls;
}

}  // namespace

void flash_erase_command_run(flash_module& f, debugger_state& d, const flash_selection& s) {
    flash_access x{f, d};
    erase_prelude(x);
    if (s.kind == fsk_none) return;
    // Kept in the module rather than in a local, so that a later command's erase_prelude can still
    // close the context if an error is raised before the close below.
    f.context_length = flash_routine_open(x);
    msg_show_info("Erasing Flash...");
    // The full plan is built before the first erase_one, so a refused selection raises its error
    // with no block erased yet.
    for (const erase_call& c : erase_calls(f, s)) erase_one(x, c);
    close_context(x);
    msg_show_info("FLASH erase done.");
}

// Ends any programming mode first, like the erase command. One chip routine serves both
// directions, told apart by its last argument, and blocks whose chip has none are passed over.
void flash_lock_command_run(flash_module& f, debugger_state& d, const flash_selection& s, bool lock) {
    flash_access x{f, d};
    erase_prelude(x);
    if (s.kind == fsk_none) return;
    f.context_length = flash_routine_open(x);
    msg_show_info(lock ? "Locking Flash..." : "Unlocking Flash...");
    for (int i : s.blocks) {
        flash_block& b = f.blocks[size_t(i)];
        const flash_chip_record& c = flash_chip(b.chip_type);
        if (c.lock) c.lock(x, b, b.start, b.bus_width, b.parameter, c.flags, lock);
    }
    close_context(x);
    msg_show_info(lock ? "FLASH lock done." : "FLASH unlock done.");
}

}  // namespace ksx
