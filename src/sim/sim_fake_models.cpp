// Stand-in simulator models over sparse RAM, plain SPR/DCR words and
// clocks that move only when told to.
#include "sim/sim_fake_models.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/bytes.h"
#include "core/host.h"

namespace ksx {

namespace {

// Implements the simulator's model services on one file-wide state object, which the service
// table's functions and the test-side controls share. Data accesses resolve addresses byte by byte
// through the mapped ranges to lazily allocated pages, while instruction fetches first try a
// cached window on the last page used. SPR and DCR accesses go to two word maps that read as zero
// until written. Time moves only through the advance call, which also fires the timers on clock 2.
// RAM must be mapped before anything can be loaded or fetched, and a reset empties the state for
// the next run.
constexpr uint32_t page_bits = 16;
constexpr uint32_t page_size = 1u << page_bits;
// Page keys are an address shifted right by 16, so at most 0xFFFF; this value matches none of them
// and marks the fetch window as empty.
constexpr uint32_t no_page = 0xFFFFFFFFu;

struct fake_timer {
    sim_timer_fn callback;
    uint32_t user;
    bool armed;
    uint64_t due;  // clock-2 count at which it fires
};

struct fake_models_state {
    struct range {
        // 64-bit so that a range reaching the top of the address space can have the end
        // 0x100000000.
        uint64_t start, end;  // [start, end)
    };
    std::vector<range> ram;
    // Each page is its own heap block, so pointers to its bytes, such as fetch_bytes, survive a
    // rehash of the map and last until the pages are cleared.
    std::unordered_map<uint32_t, std::unique_ptr<uint8_t[]>> pages;
    std::unordered_map<uint32_t, uint32_t> spr, dcr;
    uint64_t clocks[4] = {};
    std::vector<fake_timer> timers;
    uint8_t lines = 0;
    uint32_t run_state = sim_run_stopped;
    uint32_t running = 0;
    uint32_t fetch_mode = 0;
    uint32_t poll_interval = 10;
    bool little_endian = false;
    int bus_errors = 0;
    int reset_callbacks = 0;
    uint64_t fetches = 0;
    // Fetch fast path: the last page fetched from.
    uint32_t fetch_page = no_page;
    const uint8_t* fetch_bytes = nullptr;
    // Offsets within the page, not addresses; fetch_high is exclusive and reaches 0x10000 when RAM
    // covers the page's end.
    uint32_t fetch_low = 0, fetch_high = 0;
};

fake_models_state fm;

bool mapped(uint32_t address) {
    for (const auto& r : fm.ram)
        if (address >= r.start && address < r.end) return true;
    return false;
}

// The page holding address, allocated on first touch; null outside RAM.
uint8_t* page_of(uint32_t address) {
    const uint32_t key = address >> page_bits;
    auto it = fm.pages.find(key);
    if (it != fm.pages.end()) return it->second.get();
    // A page is allocated whole even if RAM covers only part of it, so finding a page does not
    // prove that an address is mapped.
    if (!mapped(address)) return nullptr;
    auto p = std::make_unique<uint8_t[]>(page_size);
    std::memset(p.get(), 0, page_size);
    uint8_t* raw = p.get();
    fm.pages.emplace(key, std::move(p));
    return raw;
}

// Tests the range before the page, because a page may also hold bytes outside RAM. Null means
// unmapped.
uint8_t* byte_at(uint32_t address) {
    if (!mapped(address)) return nullptr;
    uint8_t* p = page_of(address);
    return p ? p + (address & (page_size - 1)) : nullptr;
}

// Joins width bytes in the target byte order.
uint32_t join(const uint8_t* b, int width) {
    // Bytes 12 34 with width 2 give 0x1234 in big-endian and 0x3412 in little-endian.
    uint32_t v = 0;
    if (fm.little_endian)
        for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[i];
    else
        for (int i = 0; i < width; ++i) v = (v << 8) | b[i];
    return v;
}

// The inverse of join: stores the low width bytes of v and drops the higher ones.
void split(uint8_t* b, int width, uint32_t v) {
    for (int i = 0; i < width; ++i) {
        const int shift = fm.little_endian ? 8 * i : 8 * (width - 1 - i);
        b[i] = uint8_t(v >> shift);
    }
}

// The width must be 1 to 4, the size of the local buffer. Each byte is looked up separately, so an
// access may cross pages or adjoining ranges; on failure *value stays untouched.
int memory_read(uint32_t address, int width, uint32_t* value) {
    uint8_t b[4];
    for (int i = 0; i < width; ++i) {
        const uint8_t* p = byte_at(address + uint32_t(i));
        if (!p) return -1;
        b[i] = *p;
    }
    *value = join(b, width);
    return 0;
}

// Resolves every destination byte before storing the first, so a write that runs out of RAM
// changes no memory contents.
int memory_write(uint32_t address, int width, uint32_t value) {
    uint8_t* dst[4];
    for (int i = 0; i < width; ++i) {
        dst[i] = byte_at(address + uint32_t(i));
        if (!dst[i]) return -1;
    }
    uint8_t b[4];
    split(b, width, value);
    for (int i = 0; i < width; ++i) *dst[i] = b[i];
    return 0;
}

// Only a running state changes; a stopped simulator stays stopped.
void request_stop() {
    if (fm.run_state == sim_run_running) fm.run_state = sim_run_stop_requested;
}

int bus_failed() {
    ++fm.bus_errors;
    return -1;
}

int fake_bus_read(int space, uint32_t address, int width, int, uint32_t* value) {
    if (width < 1 || width > 4) return bus_failed();
    if (space == sim_space_memory) return memory_read(address, width, value) < 0 ? bus_failed() : 0;
    auto& words = space == sim_space_spr ? fm.spr : fm.dcr;
    if (space != sim_space_spr && space != sim_space_dcr) return bus_failed();
    // The low two address bits are ignored, and a narrow read takes the word's top bytes: width 2
    // of 0x12345678 gives 0x1234.
    auto it = words.find(address & ~3u);
    const uint32_t w = it == words.end() ? 0 : it->second;
    *value = width == 4 ? w : w >> (8 * (4 - width));
    return 0;
}

int fake_bus_write(int space, uint32_t address, int width, int, uint32_t value) {
    if (width < 1 || width > 4) return bus_failed();
    if (space == sim_space_memory) return memory_write(address, width, value) < 0 ? bus_failed() : 0;
    if (space != sim_space_spr && space != sim_space_dcr) return bus_failed();
    auto& words = space == sim_space_spr ? fm.spr : fm.dcr;
    // Replaces the whole word, with a narrow value placed at the top: 0x1234 with width 2 stores
    // 0x12340000.
    words[address & ~3u] = width == 4 ? value : value << (8 * (4 - width));
    return 0;
}

// Instruction fetch with the fast path for the RAM span of the page last
// fetched from: [fetch_low, fetch_high) within that page.
template <int Width>
uint32_t fake_fetch(uint32_t address) {
    ++fm.fetches;
    const uint32_t key = address >> page_bits;
    const uint32_t offset = address & (page_size - 1);
    // The whole instruction must fit in the window: a 4-byte fetch at offset 0xFFFE ends at
    // 0x10002 and takes the bytewise path.
    if (key == fm.fetch_page && offset >= fm.fetch_low && offset + Width <= fm.fetch_high) {
        const uint8_t* p = fm.fetch_bytes + offset;
        if (Width == 4) return fm.little_endian ? get_u32le(p) : get_u32be(p);
        return fm.little_endian ? get_u16le(p) : get_u16be(p);
    }
    uint32_t v = 0;
    if (memory_read(address, Width, &v) < 0) {
        ++fm.bus_errors;
        return sim_fetch_fail_word;
    }
    const uint64_t base = uint64_t(key) << page_bits;
    for (const auto& r : fm.ram)
        if (address >= r.start && address < r.end) {
            fm.fetch_page = key;
            fm.fetch_bytes = page_of(address);
            // Clips the range to this page. For RAM [0x18000, 0x30000) and a fetch at 0x18004,
            // base is 0x10000 and the window is [0x8000, 0x10000).
            fm.fetch_low = uint32_t(std::max<uint64_t>(r.start, base) - base);
            fm.fetch_high = uint32_t(std::min<uint64_t>(r.end, base + page_size) - base);
            break;
        }
    return v;
}

uint32_t fake_fetch32(uint32_t address) { return fake_fetch<4>(address); }
uint32_t fake_fetch16(uint32_t address) { return fake_fetch<2>(address); }

// Returns 1 when done and 16 at the first failing access, leaving the earlier bytes in the buffer.
// The last access shrinks to fit: length 6 with width 4 reads 4 bytes, then 2.
int fake_read_block(uint8_t* buffer, int space, uint32_t address, uint32_t length, int width) {
    if (width < 1 || width > 4) width = 4;
    for (uint32_t done = 0; done < length;) {
        const int w = int(std::min<uint32_t>(uint32_t(width), length - done));
        uint32_t v = 0;
        if (fake_bus_read(space, address + done, w, sim_access_debugger, &v) < 0) return 16;
        split(buffer + done, w, v);
        done += uint32_t(w);
    }
    return 1;
}

int fake_write_block(const uint8_t* buffer, int space, uint32_t address, uint32_t length, int width) {
    if (width < 1 || width > 4) width = 4;
    for (uint32_t done = 0; done < length;) {
        const int w = int(std::min<uint32_t>(uint32_t(width), length - done));
        if (fake_bus_write(space, address + done, w, sim_access_debugger, join(buffer + done, w)) < 0) return 16;
        done += uint32_t(w);
    }
    return 1;
}

void fake_clock_read(int clock, uint64_t* count) { *count = (clock >= 0 && clock < 4) ? fm.clocks[clock] : 0; }

int fake_timer_create(sim_timer_fn callback, uint32_t user) {
    fm.timers.push_back({callback, user, false, 0});
    // The handle is the index in the vector, valid until fake_models_reset empties it.
    return int(fm.timers.size() - 1);
}

int fake_start_timer(int timer, int mode, int64_t time) {
    if (timer < 0 || size_t(timer) >= fm.timers.size()) return -1;
    if (mode != sim_timer_relative_clock2 || time < 0) return -1;  // "trying to set timed event to past"
    fm.timers[size_t(timer)].armed = true;
    // Starting an armed timer again replaces its due time.
    fm.timers[size_t(timer)].due = fm.clocks[2] + uint64_t(time);
    return 0;
}

void fake_set_port(int port, int width, const uint32_t* value) {
    (void)width;
    if (port >= -8 && port <= -1) {
        // Port -1 drives bit 0 and port -8 bit 7.
        const uint8_t bit = uint8_t(1u << (-port - 1));
        if (*value & 1)
            fm.lines |= bit;
        else
            fm.lines &= uint8_t(~bit);
        // Requested even when the line keeps its level.
        request_stop();
    }
}

uint8_t fake_input_lines() { return fm.lines; }

void fake_start() {
    fm.running = 1;
    fm.run_state = sim_run_running;
}

void fake_stop() {
    fm.running = 0;
    fm.run_state = sim_run_stopped;
}

// The slice ends one poll interval after the host's tick count now.
uint32_t fake_poll(int) { return ticks_now() + fm.poll_interval; }
void fake_pace() {}

void fake_call_reset_callbacks() {
    fm.lines = 0;
    ++fm.reset_callbacks;
}

// RAM, clocks and timers survive this reset, unlike fake_models_reset.
void fake_reset(int flag) {
    fm.spr.clear();
    fm.dcr.clear();
    fm.lines = 0;
    if (flag) fake_call_reset_callbacks();
}

}  // namespace

sim_model_services fake_models_services() {
    sim_model_services s{};
    s.bus_read = fake_bus_read;
    s.bus_write = fake_bus_write;
    s.fetch32 = fake_fetch32;
    s.fetch16 = fake_fetch16;
    s.read_block = fake_read_block;
    s.write_block = fake_write_block;
    s.clock_read = fake_clock_read;
    s.timer_create = fake_timer_create;
    s.start_timer = fake_start_timer;
    s.set_port = fake_set_port;
    s.input_lines = fake_input_lines;
    s.start = fake_start;
    s.stop = fake_stop;
    s.poll = fake_poll;
    s.pace = fake_pace;
    s.reset = fake_reset;
    s.call_reset_callbacks = fake_call_reset_callbacks;
    // These point into the static state, so they remain valid across fake_models_reset, which
    // assigns the fields in place.
    s.run_state = &fm.run_state;
    s.running = &fm.running;
    s.fetch_mode = &fm.fetch_mode;
    return s;
}

void fake_models_reset() {
    fm.ram.clear();
    fm.pages.clear();
    fm.spr.clear();
    fm.dcr.clear();
    std::fill(std::begin(fm.clocks), std::end(fm.clocks), 0);
    fm.timers.clear();
    fm.lines = 0;
    fm.run_state = sim_run_stopped;
    fm.running = 0;
    fm.fetch_mode = 0;
    fm.little_endian = false;
    fm.bus_errors = 0;
    fm.reset_callbacks = 0;
    fm.fetches = 0;
    // The window must go along with the pages, since fetch_bytes points into one that was just
    // freed.
    fm.fetch_page = no_page;
    fm.fetch_bytes = nullptr;
    fm.fetch_low = fm.fetch_high = 0;
}

void fake_models_map(uint32_t address, uint32_t length) {
    if (length == 0) return;
    fm.ram.push_back({address, uint64_t(address) + length});
}

void fake_models_set_little_endian(bool little) { fm.little_endian = little; }

bool fake_models_load(uint32_t address, const uint8_t* bytes, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t* p = byte_at(address + i);
        // Bytes before the failing one stay written.
        if (!p) return false;
        *p = bytes[i];
    }
    return true;
}

bool fake_models_peek(uint32_t address, uint8_t* bytes, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        const uint8_t* p = byte_at(address + i);
        if (!p) return false;
        bytes[i] = *p;
    }
    return true;
}

void fake_models_advance(int clock, uint64_t ticks) {
    if (clock < 0 || clock >= 4) return;
    // The clock takes its final value before any callback runs. Advancing from 0 by 100 fires a
    // timer due at 30 with the clock at 100; re-armed for 20, it comes due at 120, in a later
    // advance.
    fm.clocks[clock] += ticks;
    if (clock != 2) return;
    // Fire due timers in the order they come due; a callback may re-arm.
    for (;;) {
        fake_timer* next = nullptr;
        for (auto& t : fm.timers)
            if (t.armed && t.due <= fm.clocks[2] && (!next || t.due < next->due)) next = &t;
        if (!next) break;
        // Disarmed before the call so that a re-arm inside the callback holds. The callback may
        // also create timers and move the vector, so next is not used afterwards and the search
        // starts over.
        next->armed = false;
        next->callback(next->user);
    }
}

uint8_t fake_models_lines() { return fm.lines; }
int fake_models_bus_errors() { return fm.bus_errors; }
int fake_models_reset_callbacks() { return fm.reset_callbacks; }
uint64_t fake_models_fetches() { return fm.fetches; }

void fake_models_sim_read(uint32_t address, int kind, uint32_t* value, uint32_t, uint32_t* known) {
    // kind packs the space above bit 3 and the width in the low four bits: 0x14 is space 1, width
    // 4.
    if (sim_models().bus_read(kind >> 4, address, kind & 15, sim_access_data_read, value) < 0) {
        *value = 0;
        *known = 0;
        return;
    }
    *known = sim_known;
}

void fake_models_sim_write(uint32_t address, int kind, uint32_t value, uint32_t, uint32_t) {
    sim_models().bus_write(kind >> 4, address, kind & 15, sim_access_data_write, value);
}

}  // namespace ksx
