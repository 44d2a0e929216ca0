// The simulated buses: pages, attribute records, the map rebuild, accesses,
// block transfers, the one-page caches, direct access and the bus trace.
#include "simul/simul_bus.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/bytes.h"
#include "simul/simul_ports.h"
#include "simul/simul_run.h"
#include "simul/simul_time.h"

namespace ksx {

namespace {

// What a page that was never written reads as, for direct reads.
const uint8_t zero_page[simul_page_size] = {};

// A table word holds either an attribute index or a page pointer, told apart by size alone.
// Indices must therefore stay below 0x10000, and a page's address must be at or above it. A word
// of 5 means the whole page uses attribute record 5 and has no bytes of its own.
constexpr uintptr_t index_limit = 0x10000;  // table words below are indices
constexpr uint32_t base_cycles = 1;         // a bus cycle without extra waits

bool is_page(uintptr_t word) { return word >= index_limit; }
simul_page* page_of(uintptr_t word) { return reinterpret_cast<simul_page*>(word); }

// Null when nothing was ever mapped or written on that bus; callers then treat each page as word
// 0, the default attribute record.
uintptr_t* table_of(const simul_instance& s, uint32_t bus) { return s.bus.tables[bus & 0xFF].get(); }

// Zero-filled words make each page of the new table start as unallocated under record 0, just as a
// missing table reads. Null means out of memory.
uintptr_t* table_make(simul_instance& s, uint32_t bus) {
    auto& t = s.bus.tables[bus & 0xFF];
    if (!t) {
        t.reset(new (std::nothrow) uintptr_t[simul_page_count]);
        if (t) std::fill_n(t.get(), simul_page_count, uintptr_t(0));
    }
    return t.get();
}

// --- direct access pages ------------------------------------------------------

void fast_drop(simul_instance& s, uint32_t key) {
    // The key stays in fast_filled, so a later refill lists it a second time. That is harmless,
    // because dropping an entry twice gives the same result.
    sim_fast_page& f = s.bus.fast[key];
    f.read = nullptr;
    f.write = nullptr;
}

// Visits the listed keys instead of the whole page range, so whatever fills an entry must also
// list its key, as fast_fill does.
void fast_drop_all(simul_instance& s) {
    for (uint32_t key : s.bus.fast_filled) fast_drop(s, key);
    s.bus.fast_filled.clear();
}

// One bit per page, 64 to a word: page 0x45 (69) is bit 5 of word 1.
bool watched(const simul_instance& s, uint32_t key) { return (s.bus.code_watch[key >> 6] >> (key & 63)) & 1; }

// A page of bus 0 whose bytes are all plain memory under one attribute
// gets its direct pointers.
void fast_fill(simul_instance& s, uint32_t key) {
    // Direct pointers bypass read_access and write_access, so none may exist while something has
    // to see each access: the trace, a bus cycle hook or the range counters.
    if (s.bus.trace.recording || s.neighbours.bus_cycle || s.bus.counters.counting) return;
    const uintptr_t* table = table_of(s, 0);
    const uintptr_t word = table ? table[key] : 0;
    const uint8_t* read;
    uint8_t* write = nullptr;
    uint32_t index;
    if (is_page(word)) {
        simul_page* p = page_of(word);
        // One entry carries one pair of waits for the whole page, so a page with mixed attributes
        // cannot have one.
        if (!p->uniform) return;
        index = p->index[0];
        read = p->bytes;
        write = p->bytes;
    } else {
        // An unallocated page can be read directly as zeros, but write stays null: the first write
        // has to take the full path, where page_make allocates the page and drops this entry.
        index = uint32_t(word);
        read = zero_page;
    }
    const simul_attribute& a = s.bus.attributes[index];
    if (a.special != 0) return;
    sim_fast_page& f = s.bus.fast[key];
    // Lists the key just when the entry goes from empty to filled, so refills after each plain
    // access do not grow the list.
    if (!f.read && !f.write) s.bus.fast_filled.push_back(key);
    f.read = read;
    f.write = write;
    // The waits are converted once here, so an entry is stale as soon as its attribute record
    // changes; the map build drops them all for that reason.
    f.read_wait = simul_core_cycles(s, a.read_wait);
    f.write_wait = simul_core_cycles(s, a.write_wait);
}

// --- the plain-page table -----------------------------------------------------------

// A page of bus 0 whose indices change is asked about again.
void plain_drop(simul_instance& s, uint32_t key) {
    // The table may not have been set up, in which case there are no remembered answers to forget.
    if (!s.bus.plain_pages.empty()) s.bus.plain_pages[key] = sim_plain_ask;
}

// The attribute records change: every page is asked about again.
void plain_drop_all(simul_instance& s) {
    for (uint32_t key : s.bus.plain_filled) s.bus.plain_pages[key] = sim_plain_ask;
    s.bus.plain_filled.clear();
}

// --- pages ------------------------------------------------------------------------

simul_page* page_make(simul_instance& s, uint32_t bus, uint32_t key) {
    // Returns the existing page or turns an unallocated one into a real page: zero bytes, with
    // each byte given the index that stood for the whole page. What a reader sees does not change
    // by this. Null means out of memory, with the table word left as it was.
    uintptr_t* table = table_make(s, bus);
    if (!table) return nullptr;
    if (is_page(table[key])) return page_of(table[key]);
    auto* p = new (std::nothrow) simul_page;
    if (!p) return nullptr;
    std::memset(p->bytes, 0, sizeof p->bytes);
    // Must run before the table word is overwritten with the pointer, since the index is taken
    // from that word.
    std::fill_n(p->index, simul_page_size, uint16_t(table[key]));
    p->uniform = true;
    table[key] = reinterpret_cast<uintptr_t>(p);
    // Reads through the old direct entry would go on seeing the shared zero page after bytes are
    // written here, so bus 0's entry for the page is dropped with its remembered answers.
    if ((bus & 0xFF) == 0) {
        fast_drop(s, key);
        plain_drop(s, key);
        if (s.bus.fetch_key == key) s.bus.fetch_key = simul_page_count;
    }
    return p;
}

// The page of an address, or null when none is allocated (then *index is
// the whole page's attribute).
simul_page* page_lookup(const simul_instance& s, uint32_t bus, uint32_t address, uint32_t* index) {
    // A bus without a table gives word 0, so the caller gets no page and attribute index 0.
    const uintptr_t* table = table_of(s, bus);
    const uintptr_t word = table ? table[address >> 16] : 0;
    if (is_page(word)) {
        simul_page* p = page_of(word);
        *index = p->index[address & 0xFFFF];
        return p;
    }
    *index = uint32_t(word);
    return nullptr;
}

// --- byte order -------------------------------------------------------------------

uint32_t join(const simul_instance& s, const uint8_t* b, uint32_t width) {
    // Bytes 12 34 with width 2 join to 0x1234 on a big-endian core and to 0x3412 on a
    // little-endian one. Width may be 1 to 4.
    uint32_t v = 0;
    if (s.big_endian)
        for (uint32_t i = 0; i < width; ++i) v = (v << 8) | b[i];
    else
        for (uint32_t i = width; i-- > 0;) v = (v << 8) | b[i];
    return v;
}

// The inverse of join: in big-endian order with width 2, byte 0 takes the value shifted by 8 and
// byte 1 the value shifted by 0.
void split(const simul_instance& s, uint8_t* b, uint32_t width, uint32_t v) {
    for (uint32_t i = 0; i < width; ++i) b[i] = uint8_t(v >> (8 * (s.big_endian ? width - 1 - i : i)));
}

// Width 4 is handled apart because shifting a 32-bit value by 32 is undefined. Width 2 gives
// 0xFFFF.
uint32_t width_mask(uint32_t width) { return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }

// --- time and trace ----------------------------------------------------------------

uint64_t pending_time(const simul_instance& s) { return simul_core_cycles(s, s.pending_cycle); }

// The end of a timed access: the wait or the instruction's pending cycle,
// whichever is longer, less what was charged before a callback.
void charge(simul_instance& s, uint64_t wait, uint64_t charged_before) {
    // With a wait of 5 and 3 already charged before the callback, time moves on by 2; with a wait
    // of 2 it does not move, as the difference is held at 0 instead of wrapping.
    uint64_t d = std::max(wait, pending_time(s));
    d = d > charged_before ? d - charged_before : 0;
    s.pending_cycle = 0;
    simul_time_advance(s, s.time.now + d);
    // Refilled with each timed access, so the budget limits callbacks that run without simulated
    // time being charged between them.
    s.budget = simul_callback_budget;
}

// Charges the instruction's pending cycle before a callback runs, so that
// the callback sees the time of its access; returns what was charged.
uint64_t charge_pending(simul_instance& s) {
    const uint64_t pending = pending_time(s);
    // Cleared before time advances, so that the later charge cannot count the same pending cycle
    // again; it subtracts the returned amount instead.
    s.pending_cycle = 0;
    if (pending) simul_time_advance(s, s.time.now + pending);
    return pending;
}

// A fetch counted by the range counter unit.
void range_count(simul_instance& s, uint32_t address) {
    auto& c = s.bus.counters;
    // Finds the last range, in order of start, that begins at or below the address, and tests that
    // range alone. With position 1 at 0x100..0x1FF and position 2 at 0x400..0x4FF, address 0x450
    // counts at 2. Address 0x300 finds position 1, lies past its end, and falls to counter 0,
    // which collects the fetches that hit no range.
    const auto at = std::upper_bound(c.by_start.begin(), c.by_start.end(), address,
                                     [&](uint32_t a, uint32_t position) { return a < c.start[position]; });
    if (at != c.by_start.begin() && address <= c.end[*(at - 1)]) ++c.counts[*(at - 1)];
    else if (!c.counts.empty()) ++c.counts[0];
}

// Reports a finished access to up to three receivers: the range counters, the bus cycle hook and
// the trace ring. Callers charge the time first, so s.time.now is the end of the access.
void trace_add(simul_instance& s, uint32_t address, uint32_t data, uint32_t width, uint32_t port_width,
               uint32_t cycle) {
    if (s.bus.counters.counting && (cycle & 0xF) == SIMUL_CYCLE_FETCH) range_count(s, address);
    if (s.neighbours.bus_cycle)
        s.neighbours.bus_cycle(s.neighbours.context, address, data, width,
                               s.decompressing && cycle == SIMUL_CYCLE_FETCH ? cycle | simul_cycle_decompressor : cycle,
                               s.time.now);
    simul_bus_trace& t = s.bus.trace;
    if (!t.recording || t.ring.empty()) return;
    const uint32_t size = uint32_t(t.ring.size());
    // Width, port width and cycle share one word, a byte each from the bottom: width 4 on a port
    // of 2 gives 0x0204 in the low half, with the cycle above it.
    t.ring[t.next] = simul_bus_trace_record{s.time.now, address, data,
                                            (width & 0xFF) | ((port_width & 0xFF) << 8) | ((cycle & 0xFF) << 16), -1};
    ++t.written;
    // After the last slot the ring wraps. Mode 0 goes on and overwrites the oldest records, while
    // mode 1 and above stop recording with the ring full.
    if (++t.next == size) {
        t.next = 0;
        t.overflow = true;
        if (t.mode >= 1) t.recording = false;
    }
    // Mode 2 asks for a stop shortly before the ring is full: with 1000 slots, from record 968 on.
    // The 32 spare slots take accesses that still happen before the stop takes effect.
    if (t.mode == 2 && t.written <= size && size - t.written <= 32) simul_stop(s);
}

// A timed access sets the access flag of its bytes.
void flag_mark(simul_instance& s, uint32_t address, uint32_t width, uint8_t bit) {
    // The page is looked up per byte and made zeroed on first use. Bit 1 stands for a read and bit
    // 2 for a write, as passed by the two access functions.
    for (uint32_t i = 0; i < width; ++i) {
        const uint32_t a = address + i;
        std::unique_ptr<uint8_t[]>& page = s.bus.flag_pages[a >> 16];
        if (!page) page.reset(new uint8_t[simul_page_size]());
        page[a & 0xFFFF] |= bit;
    }
}

// Direction is 0 for a read and 1 for a write. The hook is called without a null test, so it must
// be set whenever data breakpoints are in the map.
void data_break_check(simul_instance& s, uint32_t address, uint32_t value, uint32_t width, int direction) {
    const simul_neighbours& n = s.neighbours;
    if (n.data_breakpoint_hit(n.context, address, value, int(width), direction)) simul_stop(s);
}

// Must run after the bytes are stored, so a listener that looks at memory finds the new contents.
// Other buses are ignored, because pages are watched on bus 0 alone.
void code_written(simul_instance& s, uint32_t bus, uint32_t address, uint32_t width) {
    if ((bus & 0xFF) == 0 && s.bus.code_listener && watched(s, address >> 16))
        s.bus.code_listener(s.bus.code_listener_owner, address, width);
}

// --- callbacks ---------------------------------------------------------------------

void fill_bus_record(simul_callback_record& r, const simul_registration& reg, uint32_t address, uint32_t data,
                     uint32_t width, uint32_t cycle, uint32_t wait) {
    // The registration decides which of the two layouts its callback gets, so record_data and
    // record_wait must test the same flag when reading the answer back. Width is given in bits
    // here: 4 bytes become 32.
    if (reg.wide) {
        r.x.bus64.address[0] = address;
        r.x.bus64.address[1] = 0;
        r.x.bus64.data[0] = data;
        r.x.bus64.data[1] = 0;
        r.x.bus64.width = 8 * width;
        r.x.bus64.cycle = cycle;
        r.x.bus64.wait = wait;
    } else {
        r.x.bus = simul_bus_record{address, data, 8 * width, cycle, wait};
    }
}

uint32_t record_data(const simul_callback_record& r, const simul_registration& reg) {
    return reg.wide ? r.x.bus64.data[0] : r.x.bus.data;
}
uint32_t record_wait(const simul_callback_record& r, const simul_registration& reg) {
    return reg.wide ? r.x.bus64.wait : r.x.bus.wait;
}

// --- accesses ------------------------------------------------------------------------

int read_access(simul_instance& s, uint32_t bus, uint32_t address, uint32_t width, uint32_t cycle,
                uint32_t* out);
// Declared ahead because the byte-wise helpers call the access functions, which in turn call the
// helpers for accesses that cross a page.
int write_access(simul_instance& s, uint32_t bus, uint32_t address, uint32_t width, uint32_t cycle,
                 uint32_t value);

// An access across a page boundary: a byte at a time.
int read_bytes(simul_instance& s, uint32_t bus, uint32_t address, uint32_t width, uint32_t cycle, uint32_t* out) {
    uint8_t b[4];
    int result = 1;
    for (uint32_t i = 0; i < width; ++i) {
        uint32_t v = 0;
        const int r = read_access(s, bus, address + i, 1, cycle, &v);
        if (r < 0 && result >= 0) result = r;
        b[i] = uint8_t(v);
    }
    *out = join(s, b, width);
    return result;
}

// As in read_bytes, later bytes are still written after one fails, and the first negative result
// is the one reported.
int write_bytes(simul_instance& s, uint32_t bus, uint32_t address, uint32_t width, uint32_t cycle,
                uint32_t value) {
    uint8_t b[4];
    split(s, b, width, value);
    int result = 1;
    for (uint32_t i = 0; i < width; ++i) {
        const int r = write_access(s, bus, address + i, 1, cycle, b[i]);
        if (r < 0 && result >= 0) result = r;
    }
    return result;
}

// The page of a bus-0 access through the one-page caches.
simul_page* cached_read_page(simul_instance& s, uint32_t bus, uint32_t address, uint32_t* index) {
    const uint32_t key = address >> 16;
    // Only the page pointer is cached; the index is read from the page each time, so a changed
    // attribute shows at once. The pointers hold until simul_bus_free_all, which resets the caches
    // before it deletes pages.
    if (bus == 0) {
        simul_page* p = nullptr;
        if (key == s.bus.fetch_key) p = s.bus.fetch_page;
        else if (key == s.bus.data_key) p = s.bus.data_page;
        if (p) {
            *index = p->index[address & 0xFFFF];
            return p;
        }
    }
    return page_lookup(s, bus, address, index);
}

// The full read path. Cycle 0 is an untimed read: it charges no time and leaves the trace, caches,
// access flags and breakpoints alone, but callbacks still run. Returns 1 or a callback's nonzero
// result, negative for failure; *out may be left unset when the callback budget is refused.
int read_access(simul_instance& s, uint32_t bus, uint32_t address, uint32_t width, uint32_t cycle,
                uint32_t* out) {
    bus &= 0xFF;
    // The rest of the function works with one page pointer and offset. A 4-byte read at offset
    // 0xFFFE would run two bytes past it, so it is broken up first.
    if ((address & 0xFFFF) + width > simul_page_size) return read_bytes(s, bus, address, width, cycle, out);
    uint32_t index = 0;
    simul_page* page = cached_read_page(s, bus, address, &index);
    const uint32_t key = address >> 16;
    const uint32_t off = address & 0xFFFF;
    // Done before the attribute is examined, so a fetch from a special or mixed page leaves the
    // fetch cache empty and the next fetch takes this full path again.
    if (bus == 0 && cycle != 0 && page) {
        if (cycle == SIMUL_CYCLE_FETCH) {
            // Emptied; refilled below when the page is plain memory.
            s.bus.fetch_key = simul_page_count;
        } else {
            s.bus.data_key = key;
            s.bus.data_page = page;
        }
    }
    // A copy, so the values used after a callback are the ones looked up before it, even if the
    // record array is changed or moved in between.
    const simul_attribute a = s.bus.attributes[index];
    const uint64_t read_wait = simul_core_cycles(s, a.read_wait);

    if (a.special == 0) {
        *out = page ? join(s, page->bytes + off, width) : 0;
        if (cycle != 0) {
            // The fast fetch looks at no indices and uses one stored wait, so the page must have
            // the same plain attribute throughout.
            if (bus == 0 && cycle == SIMUL_CYCLE_FETCH && page && page->uniform) {
                s.bus.fetch_key = key;
                s.bus.fetch_page = page;
                s.bus.fetch_wait = read_wait;
            }
            // Time is charged before the trace record is made, so the record carries the time at
            // which the access ended.
            charge(s, read_wait, 0);
            trace_add(s, address, *out, width, a.port_width, cycle);
            if (bus == 0) fast_fill(s, key);
        }
        return 1;
    }

    // A bus narrower than the access splits it: 4 bytes on a port of 2 become two reads at +0 and
    // +2, each with its own wait and trace record. The pieces are no wider than the port, so they
    // are not split again there. Flags, breakpoints and callbacks come after this point and so act
    // once per piece.
    if (a.port_width != 0 && a.port_width < width) {
        uint8_t b[4];
        int result = 1;
        for (uint32_t done = 0; done < width;) {
            const uint32_t w = std::min(a.port_width, width - done);
            uint32_t v = 0;
            const int r = read_access(s, bus, address + done, w, cycle, &v);
            if (r < 0 && result >= 0) result = r;
            split(s, b + done, w, v);
            done += w;
        }
        *out = join(s, b, width);
        return result;
    }

    if (bus == 0 && cycle != 0 && (a.read_flags & simul_flag_keeps_flag)) flag_mark(s, address, width, 1);
    uint64_t charged = 0;
    if (const simul_registration* reg = a.read) {
        // Refused before the callback runs, and before any time is charged or traced.
        if (!simul_budget_take(s)) return -1;
        if (cycle != 0) charged = charge_pending(s);
        simul_callback_record r{};
        simul_record_header(s, r, SIMUL_TYPE_BUS_READ);
        fill_bus_record(r, *reg, address, 0, width, cycle, a.read_wait);
        const int result = reg->callback(&s.processor.record, &r, reg->user);
        // A callback that returns 0 declines the access, which then goes on to the memory behind
        // the range. A nonzero result takes the data from its record, cut to the access width.
        if (result != 0) {
            *out = record_data(r, *reg) & width_mask(width);
            if (cycle != 0 && (a.read_flags & simul_flag_data_break)) data_break_check(s, address, *out, width, 0);
            if (a.read_flags & simul_flag_end_slice) s.continue_word = 0;
            if (cycle != 0) {
                // The record was filled with the attribute's wait, so a callback that leaves that
                // field alone gets the normal wait, and one that changes it sets its own. What
                // charge_pending took is subtracted.
                charge(s, simul_core_cycles(s, record_wait(r, *reg)), charged);
                trace_add(s, address, *out, width, a.port_width, cycle + (result < 0 ? SIMUL_CYCLE_FAILED : 0));
            }
            return result;
        }
    }

    // Memory behind a special range.
    *out = page ? join(s, page->bytes + off, width) : 0;
    // Checked here as well because this path is reached with no callback, or with one that
    // declined; the value to compare is known only now.
    if (cycle != 0 && (a.read_flags & simul_flag_data_break)) data_break_check(s, address, *out, width, 0);
    if (a.read_flags & simul_flag_end_slice) s.continue_word = 0;
    if (cycle != 0) {
        charge(s, read_wait, charged);
        trace_add(s, address, *out, width, a.port_width, cycle);
    }
    return 1;
}

// The full write path. Cycle 0 writes without time, trace, caches, flags or breakpoints, and also
// goes past write protection. Returns 1, a callback's nonzero result, or -1 when memory or the
// callback budget gives out.
int write_access(simul_instance& s, uint32_t bus, uint32_t address, uint32_t width, uint32_t cycle,
                 uint32_t value) {
    bus &= 0xFF;
    if ((address & 0xFFFF) + width > simul_page_size) return write_bytes(s, bus, address, width, cycle, value);
    const uint32_t key = address >> 16;
    const uint32_t off = address & 0xFFFF;
    simul_page* page = bus == 0 && key == s.bus.write_key ? s.bus.write_page : nullptr;
    // A write allocates the page even if a callback then takes the data, since the attribute is
    // read from the page's index array.
    if (!page) page = page_make(s, bus, key);
    if (!page) {
        if (cycle != 0) {
            // Without a page there is no index to look up, so the wait comes from the default
            // record, and the access is traced as failed with a port width of 0.
            charge(s, simul_core_cycles(s, s.bus.attributes[0].write_wait), 0);
            trace_add(s, address, value, width, 0, cycle + SIMUL_CYCLE_FAILED);
        }
        return -1;
    }
    if (bus == 0 && cycle != 0) {
        s.bus.write_key = key;
        s.bus.write_page = page;
    }
    const simul_attribute a = s.bus.attributes[page->index[off]];
    const uint64_t write_wait = simul_core_cycles(s, a.write_wait);
    value &= width_mask(width);

    // Stores first and then tells the code listener. Both the plain path and the one behind
    // special ranges use it, so neither can change bytes under decoded code unannounced.
    auto store = [&] {
        split(s, page->bytes + off, width, value);
        code_written(s, bus, address, width);
    };

    if (a.special == 0) {
        // The bytes are in memory before charge moves time on, so anything that runs as time
        // advances finds the written value.
        store();
        if (cycle != 0) {
            charge(s, write_wait, 0);
            trace_add(s, address, value, width, a.port_width, cycle);
            if (bus == 0) fast_fill(s, key);
        }
        return 1;
    }

    // The value is laid out in bus byte order and each piece joined again from its own bytes. In
    // big-endian order, 0x11223344 on a port of 2 is written as 0x1122 and then 0x3344.
    if (a.port_width != 0 && a.port_width < width) {
        uint8_t b[4];
        split(s, b, width, value);
        int result = 1;
        for (uint32_t done = 0; done < width;) {
            const uint32_t w = std::min(a.port_width, width - done);
            const int r = write_access(s, bus, address + done, w, cycle, join(s, b + done, w));
            if (r < 0 && result >= 0) result = r;
            done += w;
        }
        return result;
    }

    // Unlike on a read, the value is already known, so the check comes before the callback, and it
    // is made even if the callback then fails the write.
    if (cycle != 0 && (a.write_flags & simul_flag_data_break)) data_break_check(s, address, value, width, 1);
    if (a.write_flags & simul_flag_end_slice) s.continue_word = 0;
    if (bus == 0 && cycle != 0 && (a.write_flags & simul_flag_keeps_flag)) flag_mark(s, address, width, 2);

    uint64_t charged = 0;
    if (const simul_registration* reg = a.write) {
        if (!simul_budget_take(s)) return -1;
        if (cycle != 0) charged = charge_pending(s);
        simul_callback_record r{};
        simul_record_header(s, r, SIMUL_TYPE_BUS_WRITE);
        fill_bus_record(r, *reg, address, value, width, cycle, a.write_wait);
        const int result = reg->callback(&s.processor.record, &r, reg->user);
        if (result != 0) {
            if (cycle != 0) {
                charge(s, simul_core_cycles(s, record_wait(r, *reg)), charged);
                trace_add(s, address, value, width, a.port_width, cycle + (result < 0 ? SIMUL_CYCLE_FAILED : 0));
            }
            return result;
        }
    }

    // A protected timed write takes its full wait, is traced and returns 1, but the bytes stay as
    // they were. Untimed writes fall through to the store, so simul_block_write can change
    // protected memory.
    if (cycle != 0 && a.write_protect) {
        charge(s, write_wait, charged);
        trace_add(s, address, value, width, a.port_width, cycle);
        return 1;
    }
    store();
    if (cycle != 0) {
        charge(s, write_wait, charged);
        trace_add(s, address, value, width, a.port_width, cycle);
    }
    return 1;
}

// --- map ----------------------------------------------------------------------------

int add_attribute(simul_instance& s, simul_attribute a) {  // a copy: a may be an element of the array
    auto& v = s.bus.attributes;
    // Indices are kept as uint16_t in pages and as small words in the tables, so the record count
    // needs a limit that both can hold.
    if (v.size() >= simul_max_attributes) {
        simul_fail(s, "too many memory attributes");
        return -1;
    }
    try {
        // Growth is capped at the limit: one record reserves 258, and later steps at least double.
        // A move invalidates references to records, so callers have to index the array again after
        // each call.
        if (v.size() == v.capacity()) v.reserve(std::min(simul_max_attributes, 2 * v.size() + 256));
        v.push_back(a);
    } catch (const std::bad_alloc&) {
        simul_fail(s, "memory attributes out of memory");
        return -1;
    }
    return int(v.size() - 1);
}

// Spans the whole address space with a wait of one base cycle scaled by the bus ratio. Memory no
// map entry touches keeps this record.
simul_attribute default_record(const simul_instance& s) {
    simul_attribute a;
    a.read_wait = a.write_wait = base_cycles * s.time.bus_ratio;
    a.first = 0;
    a.last = 0xFFFFFFFFu;
    return a;
}

// Every bus back to the default record.
void map_clear(simul_instance& s) {
    // Resets attributes only: allocated pages stay, and so do their bytes. The direct pointers and
    // one-page caches are not touched, so simul_bus_caches_reset has to follow, as it does in the
    // map build.
    plain_drop_all(s);
    s.bus.attributes.clear();
    s.bus.attributes.push_back(default_record(s));
    for (auto& t : s.bus.tables) {
        if (!t) continue;
        for (uint32_t key = 0; key < simul_page_count; ++key) {
            if (is_page(t[key])) {
                simul_page* p = page_of(t[key]);
                std::fill_n(p->index, simul_page_size, uint16_t(0));
                p->uniform = true;
            } else {
                t[key] = 0;
            }
        }
    }
}

// Gives first..last records of their own, record by record, and lets
// apply fill them in; false when that fails.
template <class F>
bool map_walk(simul_instance& s, uint32_t bus, uint32_t first, uint32_t last, F apply) {
    uint32_t at = first;
    for (;;) {
        const uint32_t index = simul_map_lookup(s, bus, at);
        uint32_t end = index == 0 ? last : std::min(last, s.bus.attributes[index].last);
        if (end < at) end = at;
        // Returns an index and not a reference, because splitting may move the record array; the
        // reference given to apply is taken afterwards.
        const int chosen = simul_attribute_split(s, index, bus, at, end);
        if (chosen < 0) return false;
        // The record may be a page's whole attribute beyond this range's
        // pages: no page's answer stands.
        plain_drop_all(s);
        // Ranges handled before a failure keep their changes. The map build makes up for that by
        // clearing the whole map.
        if (!apply(s.bus.attributes[size_t(chosen)])) return false;
        // Tested before stepping on, so a range ending at 0xFFFFFFFF finishes here and at never
        // wraps to 0.
        if (end >= last) return true;
        at = end + 1;
    }
}

}  // namespace

int simul_bus_read(simul_instance& s, uint32_t bus, uint32_t address, uint32_t width, uint32_t cycle,
                   uint32_t* value) {
    *value = 0;
    // The byte buffers below hold four bytes, so the width is forced into 1 to 4: 0 becomes 1 and
    // 8 becomes 4.
    return read_access(s, bus, address, std::clamp<uint32_t>(width, 1, 4), cycle, value);
}

int simul_bus_write(simul_instance& s, uint32_t bus, uint32_t address, uint32_t width, uint32_t cycle,
                    uint32_t value) {
    return write_access(s, bus, address, std::clamp<uint32_t>(width, 1, 4), cycle, value);
}

namespace {

// The slow path of a fetch: a full read access (which refills the fetch
// cache).
uint32_t fetch_slow(simul_instance& s, uint32_t address, uint32_t width) {
    uint32_t v = 0;
    // A fetch returns its word directly, so failure is signalled by this fixed value, and data
    // delivered by a failing callback is dropped.
    if (read_access(s, 0, address, width, SIMUL_CYCLE_FETCH, &v) < 0) return sim_fetch_fail_word;
    return v;
}

// Fetches from the cached page (plain memory with one attribute) charge
// its wait or the instruction's pending cycle, whichever is longer, when
// that reaches no timer; anything else takes the full path.
template <uint32_t Width>
inline uint32_t fetch(simul_instance& s, uint32_t address) {
    const uint32_t off = address & 0xFFFF;
    // An emptied cache holds simul_page_count, which the top 16 bits of an address never equal. A
    // 4-byte fetch at offset 0xFFFE fails the second test and is split by the full path.
    if ((address >> 16) == s.bus.fetch_key && off <= simul_page_size - Width) {
        const uint32_t pending = s.pending_cycle;
        const uint64_t pending_wait = pending < 16 ? s.time.wait_table[pending] : pending_time(s);
        const uint64_t t = s.time.now + (pending_wait > s.bus.fetch_wait ? pending_wait : s.bus.fetch_wait);
        // Time may be set directly up to and including the next due time. Beyond it,
        // simul_time_advance has to do the work, so the fetch falls through with nothing changed
        // yet.
        if (t <= s.time.next_due) {
            s.time.now = t;
            s.pending_cycle = 0;
            // Keeps the fast path in step with charge, which refills the budget on the full path.
            s.budget = simul_callback_budget;
            const uint8_t* p = s.bus.fetch_page->bytes + off;
            uint32_t v;
            if constexpr (Width == 4)
                v = s.big_endian ? get_u32be(p) : get_u32le(p);
            else if constexpr (Width == 2)
                v = s.big_endian ? get_u16be(p) : get_u16le(p);
            else
                v = p[0];
            // The fetch cache stays in use while tracing, so the fast path has to report its own
            // fetches. Port width 0 agrees with the full path, since the map build makes each
            // record with a port width special.
            if (s.bus.trace.recording || s.neighbours.bus_cycle || s.bus.counters.counting)
                trace_add(s, address, v, Width, 0, SIMUL_CYCLE_FETCH);
            return v;
        }
    }
    return fetch_slow(s, address, Width);
}

}  // namespace

// Reads four bytes without time, callbacks or cache changes. False leaves *out alone and means
// that the word crosses a page or its attribute is special.
bool simul_peek_plain_word(const simul_instance& s, uint32_t address, uint32_t* out) {
    if ((address & 0xFFFF) > simul_page_size - 4) return false;
    uint32_t index = 0;
    const simul_page* page = page_lookup(s, 0, address, &index);
    // The index is tested against the array size because there may be no records at all before the
    // map is first set up.
    if (index >= s.bus.attributes.size() || s.bus.attributes[index].special != 0) return false;
    *out = page ? join(s, page->bytes + (address & 0xFFFF), 4) : 0;
    return true;
}

uint32_t simul_fetch8(simul_instance& s, uint32_t address) { return fetch<1>(s, address); }
uint32_t simul_fetch16(simul_instance& s, uint32_t address) { return fetch<2>(s, address); }
uint32_t simul_fetch32(simul_instance& s, uint32_t address) { return fetch<4>(s, address); }
// Takes an untyped pointer for callers that do not know the instance type; it must point to a
// simul_instance.
uint32_t simul_fetch16_of(void* instance, uint32_t address) {
    return fetch<2>(*static_cast<simul_instance*>(instance), address);
}
uint32_t simul_fetch32_of(void* instance, uint32_t address) {
    return fetch<4>(*static_cast<simul_instance*>(instance), address);
}

namespace {

// The bytes of a debugger read that lie in plain memory of one page, copied
// whole: an untimed read of plain memory gives the bytes as they lie (the
// join and split in the bus's byte order cancel out), so only pages whose
// every byte is plain memory qualify. Whole units only, unless the block
// ends inside the page. 0 when the slow path must read the next unit.
uint32_t plain_block_read(const simul_instance& s, uint8_t* buffer, uint32_t bus, uint32_t address,
                          uint32_t length, uint32_t unit) {
    const uintptr_t* table = table_of(s, bus);
    const uintptr_t word = table ? table[address >> 16] : 0;
    const simul_page* page = is_page(word) ? page_of(word) : nullptr;
    if (page && !page->uniform) return 0;
    const uint32_t index = page ? page->index[0] : uint32_t(word);
    if (s.bus.attributes[index].special != 0) return 0;
    const uint32_t off = address & 0xFFFF;
    uint32_t n = std::min(length, simul_page_size - off);
    // When the block goes on past this page, a unit that straddles the edge is left to the slow
    // path. With unit 4, offset 0xFFFD and 10 bytes to go, n is 3 and becomes 0; with just 3 bytes
    // to go, all 3 are copied.
    if (n < length) n -= n % unit;
    if (page) std::memcpy(buffer, page->bytes + off, n);
    else std::memset(buffer, 0, n);
    return n;
}

}  // namespace

// Returns 1 when all bytes were read and 16 on the first failing unit; the units before it are
// already in the buffer.
int simul_block_read(simul_instance& s, uint8_t* buffer, uint32_t bus, uint32_t address, uint32_t length,
                     uint32_t unit) {
    if (unit != 1 && unit != 2) unit = 4;
    for (uint32_t done = 0; done < length;) {
        if (const uint32_t n = plain_block_read(s, buffer + done, bus & 0xFF, address + done, length - done, unit)) {
            done += n;
            continue;
        }
        const uint32_t w = std::min(unit, length - done);
        // Untimed reads never reach charge, so the callback budget is refilled here for each unit;
        // a long block over callbacks would otherwise use it up.
        s.budget = simul_callback_budget;
        uint32_t v = 0;
        if (simul_bus_read(s, bus, address + done, w, SIMUL_CYCLE_UNTIMED, &v) < 0) return 16;
        split(s, buffer + done, w, v);
        done += w;
    }
    return 1;
}

// Each unit goes through the full write path, so callbacks run and the code listener is told. On
// failure it returns 16, and the units already written stay written.
int simul_block_write(simul_instance& s, const uint8_t* buffer, uint32_t bus, uint32_t address, uint32_t length,
                      uint32_t unit) {
    if (unit != 1 && unit != 2) unit = 4;
    for (uint32_t done = 0; done < length;) {
        const uint32_t w = std::min(unit, length - done);
        s.budget = simul_callback_budget;
        if (simul_bus_write(s, bus, address + done, w, SIMUL_CYCLE_UNTIMED, join(s, buffer + done, w)) < 0)
            return 16;
        done += w;
    }
    return 1;
}

bool simul_plain_memory(simul_instance& s, uint32_t address) {
    const uint32_t key = address >> 16;
    uint8_t* known = s.bus.plain_pages.empty() ? nullptr : &s.bus.plain_pages[key];
    // A remembered answer holds for the whole page and is used until the page's indices or any
    // attribute record change, when plain_drop or plain_drop_all sets it back to ask.
    if (known && *known != sim_plain_ask) return *known == sim_plain_all;
    const uintptr_t* table = table_of(s, 0);
    const uintptr_t word = table ? table[key] : 0;
    const simul_page* page = is_page(word) ? page_of(word) : nullptr;
    const uint32_t index = page ? page->index[address & 0xFFFF] : uint32_t(word);
    const bool plain = index < s.bus.attributes.size() && s.bus.attributes[index].special == 0;
    // In a mixed page the answer depends on the byte, so it is worked out again each time and not
    // remembered.
    if (known && (!page || page->uniform)) {
        *known = plain ? sim_plain_all : sim_plain_none;
        s.bus.plain_filled.push_back(key);
    }
    return plain;
}

uint32_t simul_map_lookup(const simul_instance& s, uint32_t bus, uint32_t address) {
    uint32_t index = 0;
    page_lookup(s, bus, address, &index);
    return index;
}

// Points the bytes first..last at a record, allocating pages just where part of a page changes.
// Filling 0x00018000..0x0003FFFF makes a page for key 1 and writes bare indices for keys 2 and 3,
// if those are unallocated. On failure -1 is returned, and pages already filled stay so.
int simul_map_fill(simul_instance& s, uint32_t bus, uint32_t first, uint32_t last, uint32_t index) {
    bus &= 0xFF;
    uintptr_t* table = table_make(s, bus);
    if (!table) return -1;
    // The 64-bit counter lets a range ending at 0xFFFFFFFF finish; a 32-bit one would wrap to 0
    // and run on.
    for (uint64_t at = first; at <= last;) {
        const uint32_t key = uint32_t(at >> 16);
        const uint32_t off = uint32_t(at & 0xFFFF);
        const uint64_t page_end = (uint64_t(key) << 16) | 0xFFFF;
        const uint64_t end = std::min<uint64_t>(last, page_end);
        const bool whole = off == 0 && end == page_end;
        if (whole && !is_page(table[key])) {
            table[key] = index;
        } else {
            simul_page* p = page_make(s, bus, key);
            if (!p) return -1;
            const uint32_t end_off = uint32_t(end & 0xFFFF);
            // Worked out before the fill changes the indices: giving part of a uniform page the
            // index it already has keeps it uniform, while any other partial fill marks it mixed.
            const bool same = p->uniform && p->index[0] == index;
            std::fill(p->index + off, p->index + end_off + 1, uint16_t(index));
            p->uniform = whole || same;
        }
        // Drops what was derived from the old indices of this page. The one-page caches are left
        // alone here; the map build resets them at its end.
        if (bus == 0) {
            fast_drop(s, key);
            plain_drop(s, key);
        }
        at = end + 1;
    }
    return 1;
}

// Gives first..last of one record a record covering exactly that range and returns its index, or
// -1. The range must lie within what the record at index covers. With six records, cutting
// 0x1400..0x17FF out of record 5 at 0x1000..0x1FFF makes 6 the middle and 7 the front,
// 0x1000..0x13FF; record 5 keeps the tail from 0x1800.
int simul_attribute_split(simul_instance& s, uint32_t index, uint32_t bus, uint32_t first, uint32_t last) {
    int chosen;
    // Record 0 is copied and never narrowed, because it goes on serving all the memory that has no
    // record of its own.
    if (index == 0) {
        chosen = add_attribute(s, s.bus.attributes[0]);
    } else {
        // Copied because add_attribute may move the array, and because the record at index is
        // changed below while its old bounds are still needed.
        const simul_attribute old = s.bus.attributes[index];
        // The range covers the whole old record, so it is reused in place and the array does not
        // grow.
        if (old.first >= first && old.last <= last) {
            chosen = int(index);
        } else {
            chosen = add_attribute(s, old);
            if (chosen < 0) return -1;
            const bool before = old.first < first, after = old.last > last;
            if (before && after) {
                const int d = add_attribute(s, old);
                if (d < 0) return -1;
                // first - 1 and last + 1 cannot wrap here: the old record begins below first and
                // ends above last.
                s.bus.attributes[size_t(d)].last = first - 1;
                s.bus.attributes[index].first = last + 1;
                // The front bytes still carry the old index, which now belongs to the tail, so
                // they must be moved to their new record. The tail bytes are already right.
                if (simul_map_fill(s, bus, old.first, first - 1, uint32_t(d)) < 0) {
                    simul_fail(s, "callbacks out of memory");
                    return -1;
                }
            } else if (before) {
                s.bus.attributes[index].last = first - 1;
            } else {
                s.bus.attributes[index].first = last + 1;
            }
        }
    }
    if (chosen < 0) return -1;
    simul_attribute& c = s.bus.attributes[size_t(chosen)];
    c.first = first;
    c.last = last;
    if (simul_map_fill(s, bus, first, last, uint32_t(chosen)) < 0) {
        simul_fail(s, "callbacks out of memory");
        return -1;
    }
    return chosen;
}

// Builds the attributes anew from the memory map, the model callbacks, the channel addresses and
// the data breakpoints. Each step splits records left by the earlier ones and adds to them, so a
// breakpoint inside a callback range keeps the callback.
void simul_build_callback_map(simul_instance& s) {
    s.bus.relocation_pending = false;
    map_clear(s);
    bool ok = true;
    const simul_neighbours& n = s.neighbours;
    const uint32_t ratio = s.time.bus_ratio;

    // Memory map blocks.
    for (const simul_map_block& b : n.memory_map(n.context)) {
        if (!ok) break;
        // Such a block asks for nothing beyond the default record, so it costs no record.
        if (b.extra_waits == 0 && b.port_width == 0 && !b.write_protect && !b.flags) continue;
        ok = map_walk(s, 0, b.first, b.last, [&](simul_attribute& a) {
            // A block with nothing but extra waits stays plain and can still be read and written
            // directly, with its own wait. Port width, protection and flags need the slow path.
            a.special = (b.port_width != 0 || b.write_protect || b.flags) ? 1 : 0;
            a.port_width = b.port_width;
            a.write_protect = b.write_protect ? 1 : 0;
            // With 2 extra waits and a bus ratio of 2, the wait is (1 + 2) * 2 = 6.
            a.read_wait = a.write_wait = (base_cycles + b.extra_waits) * ratio;
            // Flag memory takes every access the slow path, which sets the
            // flags.
            if (b.flags & 1) a.read_flags |= simul_flag_keeps_flag;
            if (b.flags & 2) a.write_flags |= simul_flag_keeps_flag;
            return true;
        });
    }
    // Model bus callbacks, in registration order.
    for (const auto& reg : s.buses) {
        if (!ok) break;
        if (reg->first > reg->last) continue;
        ok = map_walk(s, reg->bus, reg->first, reg->last, [&](simul_attribute& a) {
            // A byte can have one read and one write callback. A second one for the same
            // direction, even if it overlaps by a single byte, fails the whole build.
            const simul_registration*& slot = reg->direction == 0 ? a.read : a.write;
            if (slot) {
                simul_fail(s, "multiple callbacks defined");
                return false;
            }
            // The record holds a bare pointer, so the registration must stay alive until the map
            // is built again without it.
            slot = reg.get();
            a.special = 1;
            return true;
        });
    }
    // Terminal and FDX channel addresses: a read by the core ends the slice.
    if (ok)
        for (const simul_address_range& r : n.channel_addresses(n.context)) {
            ok = map_walk(s, 0, r.first, r.last, [](simul_attribute& a) {
                a.special = 1;
                a.read_flags |= simul_flag_end_slice;
                return true;
            });
            if (!ok) break;
        }
    // Data breakpoints.
    if (ok)
        for (const simul_data_breakpoint& b : n.data_breakpoints(n.context)) {
            if (!b.read && !b.write) continue;
            ok = map_walk(s, 0, b.first, b.last, [&](simul_attribute& a) {
                a.special = 1;
                if (b.read) a.read_flags |= simul_flag_data_break;
                if (b.write) a.write_flags |= simul_flag_data_break;
                return true;
            });
            if (!ok) break;
        }
    // A half-built map is never left in force: after a failure each bus is back to default memory,
    // with no callbacks, protection or breakpoints.
    if (!ok) map_clear(s);
    // Needed after success and failure alike, because cached waits and direct pointers were taken
    // from the old records.
    simul_bus_caches_reset(s);
}

// Gives one byte of state per address. 0xFF means the memory keeps no flags; otherwise 0x10 or
// 0x20 marks the direction not kept. Memory that keeps read flags only and was read gives 0x21.
void simul_flags_read(const simul_instance& s, uint32_t address, uint32_t length, uint8_t* out) {
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t a = address + i;
        const uint32_t index = simul_map_lookup(s, 0, a);
        const simul_attribute* at = index < s.bus.attributes.size() ? &s.bus.attributes[index] : nullptr;
        const bool reads = at && (at->read_flags & simul_flag_keeps_flag);
        const bool writes = at && (at->write_flags & simul_flag_keeps_flag);
        if (!reads && !writes) {
            out[i] = 0xFF;
            continue;
        }
        const auto page = s.bus.flag_pages.find(a >> 16);
        const uint8_t kept = page == s.bus.flag_pages.end() ? 0 : page->second[a & 0xFFFF];
        out[i] = uint8_t((reads ? kept & 1 : 0x10) | (writes ? kept & 2 : 0x20));
    }
}

// Sets or clears the flag bits chosen by mask and leaves the other bits as they are. It works a
// page at a time and does not ask whether the memory keeps flags.
void simul_flags_write(simul_instance& s, uint32_t address, uint32_t count, uint8_t value, uint8_t mask) {
    mask &= 3;
    uint64_t done = 0;
    while (done < count) {
        const uint32_t a = uint32_t(address + done);
        const uint64_t n = std::min<uint64_t>(count - done, simul_page_size - (a & 0xFFFF));
        auto page = s.bus.flag_pages.find(a >> 16);
        if (page == s.bus.flag_pages.end()) {
            // A page without flags reads as cleared: only setting makes one.
            if (value & mask) page = s.bus.flag_pages.emplace(a >> 16, new uint8_t[simul_page_size]()).first;
        }
        if (page != s.bus.flag_pages.end())
            for (uint64_t i = 0; i < n; ++i) {
                uint8_t& f = page->second[(a & 0xFFFF) + i];
                f = uint8_t((f & ~mask) | (value & mask));
            }
        done += n;
    }
}

void simul_bus_caches_reset(simul_instance& s) {
    // simul_page_count is one above the highest page key, so it matches no address and marks a
    // cache as empty.
    s.bus.fetch_key = s.bus.data_key = s.bus.write_key = simul_page_count;
    s.bus.fetch_page = s.bus.data_page = s.bus.write_page = nullptr;
    if (s.bus.fast) fast_drop_all(s);
    plain_drop_all(s);
}

void simul_bus_free_all(simul_instance& s) {
    // Has to come first, since the caches and direct entries point into the pages deleted below.
    simul_bus_caches_reset(s);
    for (auto& t : s.bus.tables) {
        if (!t) continue;
        for (uint32_t key = 0; key < simul_page_count; ++key)
            if (is_page(t[key])) delete page_of(t[key]);
        t.reset();
    }
    plain_drop_all(s);
    // The contents of pages holding decoded code are gone.
    if (s.bus.code_listener)
        for (uint32_t key = 0; key < simul_page_count; ++key)
            if (watched(s, key)) s.bus.code_listener(s.bus.code_listener_owner, key << 16, simul_page_size);
}

// Sets up the ring afresh from the configured size and mode, discarding old records. A size of 0
// leaves recording off whatever the configuration asks for.
void simul_alloc_trace_buffers(simul_instance& s) {
    const simul_neighbours& n = s.neighbours;
    simul_bus_trace& t = s.bus.trace;
    t.ring.assign(n.bus_trace_records(n.context), simul_bus_trace_record{});
    t.next = 0;
    t.written = 0;
    t.overflow = false;
    t.mode = n.bus_trace_mode(n.context);
    t.recording = !t.ring.empty() && n.bus_trace_recording(n.context);
    if (t.recording) fast_drop_all(s);
    simul_port_history_alloc(s);
}

// Runs one operation on the counter unit. For a load, words holds start and end pairs, two per
// position; for a read, it receives one count per position. False means no unit is present, or
// positions out of range.
bool simul_range_counters(simul_instance& s, simul_counter_op op, uint32_t first, uint32_t count, uint32_t* words) {
    auto& c = s.bus.counters;
    if (!c.present) return false;
    switch (op) {
    case sco_clear:
        c.counting = false;
        c.start.clear(), c.end.clear(), c.counts.clear(), c.by_start.clear();
        return true;
    case sco_load: {
        if (uint64_t(first) + count > 0x10000) return false;
        // Positions skipped by a load get start 0xFFFFFFFF and end 0, an empty range that
        // sco_start leaves out.
        if (c.start.size() < first + count) {
            c.start.resize(first + count, 0xFFFFFFFFu);
            c.end.resize(first + count, 0);
            c.counts.resize(first + count, 0);
        }
        for (uint32_t k = 0; k < count; ++k) {
            c.start[first + k] = words[2 * k];
            c.end[first + k] = words[2 * k + 1];
        }
        // The new ranges do not take part in counting until sco_start rebuilds the sorted list.
        return true;
    }
    case sco_start:
        // Positions whose range is empty (start above end) never count.
        c.by_start.clear();
        for (uint32_t k = 0; k < c.start.size(); ++k)
            if (c.start[k] <= c.end[k]) c.by_start.push_back(k);
        // A stable sort keeps ranges with equal starts in position order, so range_count tests the
        // highest position among them.
        std::stable_sort(c.by_start.begin(), c.by_start.end(),
                         [&](uint32_t a, uint32_t b) { return c.start[a] < c.start[b]; });
        std::fill(c.counts.begin(), c.counts.end(), 0);
        c.counting = !c.counts.empty();
        // Every fetch takes the path that counts it.
        if (c.counting) fast_drop_all(s);
        simul_bus_caches_reset(s);
        return true;
    // Reading resets: each count is handed out once and starts again at 0, while counting goes on.
    case sco_read:
        if (uint64_t(first) + count > c.counts.size()) return false;
        for (uint32_t k = 0; k < count; ++k) {
            words[k] = c.counts[first + k];
            c.counts[first + k] = 0;
        }
        return true;
    }
    return false;
}

void simul_bus_trace_switch(simul_instance& s, bool on, uint32_t records, int mode) {
    simul_bus_trace& t = s.bus.trace;
    // Switching off keeps the records and the write position, so the trace can still be read, or
    // resumed later with the same size.
    if (!on) {
        t.recording = false;
        return;
    }
    if (t.ring.size() != records) {
        t.ring.assign(records, simul_bus_trace_record{});
        simul_bus_trace_clear(s);
    }
    t.mode = mode;
    // In mode 1 and above, a full ring stays stopped when switched on again, until it is cleared
    // or given another size.
    t.recording = !t.ring.empty() && !(t.mode >= 1 && t.overflow);
    // Every access takes the full path while the trace records.
    if (t.recording) fast_drop_all(s);
}

// Old records stay in the ring but no longer count as written. Recording is not switched on here,
// so a trace that stopped when full needs simul_bus_trace_switch afterwards.
void simul_bus_trace_clear(simul_instance& s) {
    simul_bus_trace& t = s.bus.trace;
    t.next = 0;
    t.written = 0;
    t.overflow = false;
}

void simul_watch_code(simul_instance& s, uint32_t page, bool on) {
    page &= 0xFFFF;
    uint64_t& word = s.bus.code_watch[page >> 6];
    const uint64_t bit = uint64_t(1) << (page & 63);
    word = on ? (word | bit) : (word & ~bit);
    // A watched page keeps its direct pointers, so decoded code goes on
    // fetching through it and data beside the code stays direct: a direct
    // writer tells the listener itself (sim_fast_wrote).
}

bool simul_code_watched(const simul_instance& s, uint32_t page) { return watched(s, page & 0xFFFF); }

}  // namespace ksx
