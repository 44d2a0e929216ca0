// The JTAG and USB protocol decoders.
//
// JTAG follows the test access port of four or five recorded lines: level 1
// holds the TAP state after every rising TCK edge, level 2 the instruction
// and data register scans with the bits shifted in and out. USB reads the
// two data lines of a full-speed bus (low speed after a PRE identifier)
// into bytes, packet identifiers, end-of-packet, gap, bus-reset and error
// events, all on level 1.
#include <array>
#include <cstring>
#include <vector>

#include "trace/protocol.h"

namespace ksx {

namespace {

// ------------------------------------------------------------------ JTAG --

enum tap_state : uint8_t {
    // The values are row numbers in tap_names and tap_next and positions in the tap_choices list,
    // so moving one enumerator means moving its entry in all three.
    tap_exit2_dr = 0,
    tap_exit1_dr = 1,
    tap_shift_dr = 2,
    tap_pause_dr = 3,
    tap_select_ir = 4,
    tap_update_dr = 5,
    tap_capture_dr = 6,
    tap_select_dr = 7,
    tap_exit2_ir = 8,
    tap_exit1_ir = 9,
    tap_shift_ir = 10,
    tap_pause_ir = 11,
    tap_idle = 12,
    tap_update_ir = 13,
    tap_capture_ir = 14,
    tap_reset = 15,
};

constexpr const char* tap_names[16] = {
    "Exit2-DR", "Exit1-DR", "Shift-DR",  "Pause-DR",  "Select-IR-Scan", "Update-DR",  "Capture-DR", "Select-DR-Scan",
    "Exit2-IR", "Exit1-IR", "Shift-IR",  "Pause-IR",  "Run-Test/Idle",  "Update-IR",  "Capture-IR", "Test-Logic-Reset",
};
// The stored choice is used directly as a TAP state, as the start state in jtag_decode_states and
// as the wanted state in jtag_state_filter, so the names must stay in enumerator order.
constexpr const char* tap_choices =
    "Exit2-DR,Exit1-DR,Shift-DR,Pause-DR,Select-IR-scan,Update-DR,Capture-DR,Select-DR-scan,Exit2-IR,Exit1-IR,"
    "Shift-IR,Pause-IR,Run-Test/Idle,Update-IR,Capture-IR,Test-Logic-Reset";

// Next state for TMS 0 and TMS 1.
constexpr uint8_t tap_next[16][2] = {
    {tap_shift_dr, tap_update_dr},   // Exit2-DR
    {tap_pause_dr, tap_update_dr},   // Exit1-DR
    {tap_shift_dr, tap_exit1_dr},    // Shift-DR
    {tap_pause_dr, tap_exit2_dr},    // Pause-DR
    {tap_capture_ir, tap_reset},     // Select-IR-Scan
    {tap_idle, tap_select_dr},       // Update-DR
    {tap_shift_dr, tap_exit1_dr},    // Capture-DR
    {tap_capture_dr, tap_select_ir}, // Select-DR-Scan
    {tap_shift_ir, tap_update_ir},   // Exit2-IR
    {tap_pause_ir, tap_update_ir},   // Exit1-IR
    {tap_shift_ir, tap_exit1_ir},    // Shift-IR
    {tap_pause_ir, tap_exit2_ir},    // Pause-IR
    {tap_idle, tap_select_dr},       // Run-Test/Idle
    {tap_idle, tap_select_dr},       // Update-IR
    {tap_shift_ir, tap_exit1_ir},    // Capture-IR
    {tap_idle, tap_reset},           // Test-Logic-Reset
};

struct jtag_data {
    // Any value outside 0 to 15 makes jtag_decode_states call jtag_detect.
    int32_t initial = -1;  // -1: detect
    int32_t searched = 0;
    int32_t have_trst = 0;
};

// Indices into the sample values, in the order in which jtag_init asks for the channels.
enum jtag_line : int { jl_tck = 0, jl_tms = 1, jl_tdi = 2, jl_tdo = 3, jl_trst = 4 };

struct jtag_state_event {
    int64_t time;
    uint8_t tdi, tdo, tms, trst, state;
    uint8_t pad[3];
};
static_assert(sizeof(jtag_state_event) == 16);

// Four bits per byte fill the 32 bytes of each array exactly. Shifted bit 5, for example, is bit 1
// of tdi[1]. A longer scan continues in a further event, so raising this limit means growing both
// arrays and the size asserted below.
constexpr int jtag_scan_bits = 128;
struct jtag_scan_event {
    int64_t time;
    int32_t end_state;
    int32_t bits;
    uint8_t tdi[32];  // four bits per byte, bit 0 first shifted
    uint8_t tdo[32];
};
static_assert(sizeof(jtag_scan_event) == 80);

constexpr int jtag_detect_edges = 1000;

// Finds the state before the first clock edge by trial: the recorded TMS values are replayed from
// each of the 16 states, and the start that explains the most time spent in long Shift-DR stays
// wins. A wrong start often falls into step with the right one after a while, so the early edges
// decide.
int32_t jtag_detect(proto_ops* ops, int32_t samples, const jtag_data& d) {
    // TMS and TRST at the first rising edges.
    std::vector<std::array<uint8_t, 2>> edges;
    int32_t v[5] = {};
    int64_t t;
    // -1 matches neither clock level, so the first readable sample can't count as a rising edge.
    int prev = -1;
    for (int32_t s = 0; s < samples && int(edges.size()) < jtag_detect_edges; ++s) {
        if (proto_ops_read_sample(ops, s, &t, v) < 0) continue;
        int tck = v[jl_tck] != 0;
        // TRST is active low. have_trst is tested first because v starts at zero, and a zero would
        // otherwise read as an asserted reset on a recording without that line.
        if (prev == 0 && tck) edges.push_back({uint8_t(v[jl_tms] != 0), uint8_t(d.have_trst && v[jl_trst] == 0)});
        prev = tck;
    }
    int best = -1;
    int64_t best_dr = 0, best_ir = 0;
    for (int cand = 0; cand < 16; ++cand) {
        int64_t total[16] = {};
        int state = cand, run = 0;
        for (const auto& e : edges) {
            // An asserted TRST overrides TMS, the same rule as in jtag_decode_states; the two have
            // to agree for the detected state to fit the decoding.
            int next = e[1] ? int(tap_reset) : int(tap_next[state][e[0]]);
            if (next == state) {
                ++run;
            } else {
                // run counts the edges that stay in a state, without the one that entered it.
                // Entering Shift-DR and staying for 8 more edges scores 8, while a stay of 3
                // scores nothing. A stay still open at the last recorded edge isn't added.
                if (run > 3) total[state] += run;
                run = 0;
            }
            state = next;
        }
        // A start that never leads to a long Shift-IR stay is dropped, however much Shift-DR time
        // it shows.
        if (total[tap_shift_ir] == 0) continue;
        // Shift-DR time ranks first and Shift-IR time breaks a tie. When both are equal the later
        // candidate replaces the earlier one.
        if (best < 0 || total[tap_shift_dr] > best_dr ||
            (total[tap_shift_dr] == best_dr && total[tap_shift_ir] >= best_ir)) {
            best = cand;
            best_dr = total[tap_shift_dr];
            best_ir = total[tap_shift_ir];
        }
    }
    // With no edges, or no candidate that shows a long instruction scan, decoding starts from
    // Run-Test/Idle.
    return best < 0 ? tap_idle : best;
}

// Writes one event per rising TCK edge. The line values are those sampled at the edge, while state
// is the one the edge leads to; jtag_decode_scans depends on this pairing. Returns the number of
// events, -1 when the output is full and -2 when the user breaks off.
int32_t jtag_decode_states(proto_ops* ops, void* out, int32_t capacity, const void*, int32_t samples, void* data) {
    auto& d = *static_cast<jtag_data*>(data);
    auto* ev = static_cast<jtag_state_event*>(out);
    int state = d.initial >= 0 && d.initial < 16 ? d.initial : jtag_detect(ops, samples, d);
    int32_t v[5] = {};
    int64_t t = 0;
    int32_t count = 0;
    if (samples <= 0) return 0;
    int prev = proto_ops_read_sample(ops, 0, &t, v) < 0 ? 0 : v[jl_tck] != 0;
    for (int32_t s = 1; s < samples; ++s) {
        if ((s & 4095) == 0 && proto_ops_break(ops)) return -2;
        // prev keeps its value across an unreadable sample, so a rising edge that spans the gap is
        // still seen at the next readable one.
        if (proto_ops_read_sample(ops, s, &t, v) < 0) continue;
        int tck = v[jl_tck] != 0;
        if (prev == 0 && tck) {
            if (count >= capacity) return -1;
            bool trst = d.have_trst && v[jl_trst] == 0;
            int tms = v[jl_tms] != 0;
            state = trst ? int(tap_reset) : int(tap_next[state][tms]);
            jtag_state_event& e = ev[count++];
            e.time = t;
            e.tdi = uint8_t(v[jl_tdi] != 0);
            e.tdo = uint8_t(v[jl_tdo] != 0);
            e.tms = uint8_t(tms);
            e.trst = uint8_t(trst);
            e.state = uint8_t(state);
        }
        prev = tck;
    }
    return count;
}

bool is_shift(int s) { return s == tap_shift_dr || s == tap_shift_ir; }
bool is_exit1(int s) { return s == tap_exit1_dr || s == tap_exit1_ir; }
bool is_update(int s) { return s == tap_update_dr || s == tap_update_ir; }

// Turns the state events of level 1 into scans. A bit is shifted by the edge that arrives while
// the TAP is already in a Shift state, so it is taken from the event after the one that shows the
// state. The edge into Exit1 therefore still carries the last bit, and the edge into Shift carries
// none. Return values are as in jtag_decode_states.
int32_t jtag_decode_scans(proto_ops* ops, void* out, int32_t capacity, const void* input, int32_t n, void*) {
    const auto* in = static_cast<const jtag_state_event*>(input);
    auto* scans = static_cast<jtag_scan_event*>(out);
    int32_t count = 0;
    int32_t i = 0;
    int32_t polled = 0;
    for (;;) {
        while (i < n && !is_shift(in[i].state)) {
            if ((++polled & 4095) == 0 && proto_ops_break(ops)) return -2;
            ++i;
        }
        if (i >= n) return count;
        if (count >= capacity) return -1;
        jtag_scan_event& sc = scans[count];
        // The bits are ORed in below, so both arrays must start at zero.
        std::memset(&sc, 0, sizeof sc);
        // The scan starts at its first shifted bit, one event after the Shift state was entered.
        // If there is no such event, the entry itself gives the time.
        sc.time = in[i + 1 < n ? i + 1 : i].time;
        int32_t cur = i;
        int32_t bits = 0;
        int end_state = -1;
        while (end_state < 0) {
            if ((++polled & 4095) == 0 && proto_ops_break(ops)) return -2;
            // s is the state before the edge at cur once cur has advanced, which makes it the
            // state that decides whether that edge shifts a bit.
            int s = in[cur].state;
            if (cur + 1 >= n) {
                end_state = s;  // the events ran out
                break;
            }
            ++cur;
            if (is_exit1(s)) {
                // Back to shifting through Pause and Exit2, or the end.
                while (cur < n && !is_shift(in[cur].state) && !is_update(in[cur].state)) ++cur;
                // The recording stopped between Exit1 and the next Shift or Update, so the last
                // event supplies the end state and cur goes back inside the array.
                if (cur >= n) {
                    cur = n - 1;
                    end_state = in[cur].state;
                } else if (is_update(in[cur].state)) {
                    end_state = in[cur].state;
                }
                // Either the scan has ended or cur is on a Shift event again. No bit is taken
                // here, since the edge that re-enters Shift carries none; further bits are
                // appended to the same scan.
                continue;
            }
            sc.tdi[bits / 4] |= uint8_t(in[cur].tdi << (bits % 4));
            sc.tdo[bits / 4] |= uint8_t(in[cur].tdo << (bits % 4));
            // A full scan is closed even if shifting goes on. With 200 bits in one stay the first
            // event holds 128 and ends in the Shift state, and the next event holds the other 72.
            if (++bits == jtag_scan_bits) end_state = in[cur].state;
        }
        sc.end_state = end_state;
        sc.bits = bits;
        ++count;
        // Continuing at cur instead of after it lets a split scan go on: the event at cur still
        // shows the Shift state, and the next bit comes from cur + 1, so none is lost or taken
        // twice.
        i = cur;
        // Without this check a recording that ends in a Shift state would find the same last event
        // again and again, adding empty scans until the output is full.
        if (cur + 1 >= n) return count;
    }
}

void jtag_display_state(proto_ops* ops, const void* events, int32_t number, int32_t, void*) {
    const auto& e = static_cast<const jtag_state_event*>(events)[number];
    proto_ops_print(ops, "  TMS=%d TDI=%d TDO=%d%s%s", e.tms, e.tdi, e.tdo, e.trst ? " TRST " : "      ",
                    tap_names[e.state & 15]);
}

// A finished instruction scan ends in Update-IR; one cut by the bit limit or the end of the
// recording while still shifting ends in Shift-IR.
bool is_instruction_scan(const jtag_scan_event& s) {
    return s.end_state == tap_update_ir || s.end_state == tap_shift_ir;
}

int nibble(const uint8_t* bits, int k) { return bits[k] & 0xF; }

void jtag_display_scan(proto_ops* ops, const void* events, int32_t number, int32_t, void*) {
    const auto& s = static_cast<const jtag_scan_event*>(events)[number];
    bool ir = is_instruction_scan(s);
    // Index of the highest digit: 10 bits give 9 / 4 = 2, so three digits. An empty scan gives -1
    // / 4, which truncates to 0 and prints a single zero.
    int top = (s.bits - 1) / 4;
    proto_ops_print(ops, ir ? "IR_IN (%3.3d)=0x" : "DR_IN (%3.3d)=0x", s.bits);
    // The highest digit goes first, which makes the first shifted bit the least significant one of
    // the number.
    for (int k = top; k >= 0; --k) proto_ops_print(ops, "%01x", nibble(s.tdi, k));
    proto_ops_output(ops, pc_line_end);
    proto_ops_print(ops, ir ? "IR_OUT(%3.3d)=0x" : "DR_OUT(%3.3d)=0x", s.bits);
    for (int k = top; k >= 0; --k) proto_ops_print(ops, "%01x", nibble(s.tdo, k));
}

// Prints the scan as a C initializer: an instruction flag, the bit count and the two byte arrays,
// with the first shifted bit as bit 0 of the first byte.
void jtag_export_scan(proto_ops* ops, const void* events, int32_t number, int32_t, void*) {
    const auto& s = static_cast<const jtag_scan_event*>(events)[number];
    proto_ops_print(ops, "\t { %d, %d, { ", is_instruction_scan(s) ? 1 : 0, s.bits);
    // Rounded up to whole bytes: 10 bits take 2. The full 128 bits take 16, whose last upper digit
    // is element 31, still inside the array.
    int bytes = (s.bits + 7) / 8;
    for (int i = 0; i < bytes; ++i) proto_ops_print(ops, "0x%02x, ", nibble(s.tdi, 2 * i) + 16 * nibble(s.tdi, 2 * i + 1));
    // The closing zero byte leaves the list with an element even when the scan has no bits.
    proto_ops_print(ops, "0x00 }, {");
    for (int i = 0; i < bytes; ++i) proto_ops_print(ops, "0x%02x, ", nibble(s.tdo, 2 * i) + 16 * nibble(s.tdo, 2 * i + 1));
    proto_ops_print(ops, "0x00 } },");
    proto_ops_output(ops, pc_line_end);
}

const char* jtag_state_name(proto_ops*, const void* events, int32_t number, int32_t, void*) {
    return tap_names[static_cast<const jtag_state_event*>(events)[number].state & 15];
}

int32_t jtag_state_filter(proto_ops*, const void* events, int32_t number, int32_t, void* data) {
    return static_cast<const jtag_state_event*>(events)[number].state == static_cast<jtag_data*>(data)->searched;
}

// ------------------------------------------------------------------- USB --

constexpr int64_t usb_full_bit = 12'800'000'000 / 12'000'000;  // 1,066
// Bit lengths in ticks of the sample time, at 12.8 ticks per nanosecond. The division truncates.
constexpr int64_t usb_low_bit = 12'800'000'000 / 1'500'000;    // 8,533

enum usb_flag : uint8_t {
    uf_bit_error = 0x01,
    uf_gap = 0x02,
    uf_stuffing = 0x04,
    uf_eop = 0x08,
    uf_eop_error = 0x10,
    uf_bus_reset = 0x20,
};

// Either a decoded byte, with flags 0 and its place in the packet in index (0 for the sync byte, 1
// for the packet identifier), or a condition, with a flag set and value 0.
struct usb_event {
    int64_t time;
    uint8_t index;
    uint8_t flags;
    uint8_t value;
    uint8_t pad[5];
};
static_assert(sizeof(usb_event) == 16);

struct usb_data {
    int32_t find_class = 0;
    // Compared with the byte index of an event; a negative entry is unused.
    int32_t position[3] = {-1, -1, -1};
};

// The values are positions in usb_class_choices. Those from 5 to 14 come from the klass column of
// usb_pids, so the list, this enum and that table must change together.
enum usb_class : int32_t {
    uc_bus_reset = 0,
    uc_gap = 1,
    uc_sync = 2,
    uc_eop = 3,
    uc_errors = 4,
    uc_other = 15,
};
constexpr const char* usb_class_choices =
    "BUSRESET,GAP,SYNC,EOP,ERRORS,SOF,#SETUP,#PRE,#IN,#OUT,#ACK,#NAK,#STALL,#DATA1,#DATA0,#OTHER";

struct usb_pid {
    uint8_t value;
    const char* name;  // without its leading blank
    int32_t klass;
};
constexpr usb_pid usb_pids[] = {
    {0xA5, "sof", 5},     {0x2D, "#setup", 6}, {0x3C, "#pre", 7},    {0x69, "#in", 8},     {0xE1, "#out", 9},
    {0xD2, "#ack", 10},   {0x5A, "#nak", 11},  {0x1E, "#stall", 12}, {0x4B, "#data1", 13}, {0xC3, "#data0", 14},
};
constexpr uint8_t usb_pid_pre = 0x3C;
constexpr uint8_t usb_sync = 0x80;

const usb_pid* find_pid(uint8_t v) {
    for (const usb_pid& p : usb_pids)
        if (p.value == v) return &p;
    return nullptr;
}

struct usb_bit {
    int64_t time;
    uint8_t value;
};

// Turns periods of constant line state into bits and bits into bytes. evaluate takes one period at
// a time in time order and queues its bits in pending; assemble removes stuffed bits and emits
// bytes from the front. The data is coded in transitions, so only the both-lines-low state is told
// apart from the others and the polarity plays no part, which lets the same code serve both
// speeds.
struct usb_decoder {
    proto_ops* ops;
    usb_event* out;
    int32_t capacity;
    int32_t count = 0;
    int64_t bit = usb_full_bit;
    // Set when the next period has no usable length: at the start of the recording, where its
    // beginning wasn't seen, and after both lines were low.
    bool first = true;
    std::vector<usb_bit> pending;
    // Number of pending bits already checked for stuffing. Bytes are emitted only from checked
    // bits, because removing a stuffed bit moves all later ones.
    size_t scan = 0;
    int byte_index = 0;

    void put(int64_t time, uint8_t index, uint8_t flags, uint8_t value) {
        // A full output drops the event silently; usb_decode_bytes stops with -1 while some room
        // is left, so that this isn't reached in silence.
        if (count >= capacity) return;
        usb_event& e = out[count++];
        e = usb_event{};
        e.time = time;
        e.index = index;
        e.flags = flags;
        e.value = value;
    }
    void clear_bits() {
        pending.clear();
        scan = 0;
    }
    // A byte from the first up to eight pending bits, the first as bit 0.
    void put_byte(size_t n) {
        uint8_t v = 0;
        for (size_t k = 0; k < n && k < 8; ++k) v = uint8_t(v | (pending[k].value << k));
        put(pending[0].time, uint8_t(byte_index), 0, v);
        ++byte_index;
    }
    // After a PRE identifier: low speed, the full-speed bits reduced to
    // their transitions.
    void enter_low_speed(int64_t period_start) {
        // The lower speed lasts until evaluate next sees both lines low, which sets the full-speed
        // bit length again.
        bit = usb_low_bit;
        size_t n = pending.size();
        if (n < 7) put(period_start, uint8_t(byte_index), uf_stuffing, 0);
        // First zero bit in the range, or the index below itself if there is none. The callers
        // pass limits under n, so the result can be used as an index.
        auto zero_from = [&](size_t from, size_t below) -> size_t {
            for (size_t k = from; k < below && k < n; ++k)
                if (pending[k].value == 0) return k;
            return below;
        };
        std::vector<usb_bit> kept;
        // From 12 bits on, the bits count as two low-speed bits and one is picked from each half,
        // otherwise one from the whole. With n = 16 the ranges are 4 to 6 and 12 to 14, falling
        // back to 7 and 15.
        if (n >= 12) {
            kept.push_back(pending[zero_from(n / 4, n / 2 - 1)]);
            kept.push_back(pending[zero_from(n / 2 + n / 4, n - 1)]);
        } else if (n > 0) {
            kept.push_back(pending[zero_from(n / 2, n - 1)]);
        }
        pending = kept;
        if (scan > pending.size()) scan = pending.size();
        // The low-speed packet begins with a sync byte of its own, so counting restarts.
        byte_index = 0;
    }
    // Bytes out of the pending bits, stuffed bits removed; the scan for
    // stuffing ends for this period at the first run of six ones.
    void assemble(int64_t period_start) {
        bool stuffed = false;
        for (;;) {
            while (scan >= 8 && pending.size() >= 8) {
                uint8_t v = 0;
                for (size_t k = 0; k < 8; ++k) v = uint8_t(v | (pending[k].value << k));
                put_byte(8);
                // put_byte has already advanced byte_index, so 2 means that the byte just written
                // was the packet identifier. The same value further on in a packet is plain data.
                bool pre = byte_index == 2 && v == usb_pid_pre;
                pending.erase(pending.begin(), pending.begin() + 8);
                scan -= 8;
                if (pre) {
                    enter_low_speed(period_start);
                    return;
                }
            }
            if (stuffed) return;
            // The size test comes before the subtraction because size_t would wrap below 6.
            // Together they guarantee that the bit after the six examined exists.
            if (!(scan < 8 && pending.size() >= 7 && scan < pending.size() - 6)) return;
            bool ones = true;
            for (size_t k = scan; k < scan + 6; ++k) ones = ones && pending[k].value == 1;
            if (!ones) {
                ++scan;
                continue;
            }
            // Six ones must be followed by a zero, which carries no data and is erased. With 0 1 1
            // 1 1 1 1 0 pending, the run starts at 1 and the bit at 7 goes, leaving seven bits. A
            // seventh one is reported and kept.
            if (pending[scan + 6].value == 1)
                put(period_start, uint8_t(byte_index), uf_stuffing, 0);
            else
                pending.erase(pending.begin() + long(scan) + 6);
            scan += 6;
            stuffed = true;
        }
    }
    // Handles one period of constant line state from start to end. following_se0 tells that the
    // period after it has both lines low, in which case an idle stretch isn't reported as a gap.
    void evaluate(int dp, int dm, int64_t start, int64_t end, bool following_se0) {
        const int64_t half = bit / 2;
        int64_t d = end - start;
        // Length in bits, rounded to the nearest: 2,200 ticks at full speed give (2,200 + 533) /
        // 1,066 = 2.
        int64_t w = (d + half) / bit;
        int64_t dev = d - w * bit;
        if (dev < 0) dev = -dev;
        // 100 is beyond both limits tested below, so a first period counts as a bus reset if both
        // lines are low and as idle time otherwise, whatever its measured length.
        if (first) w = 100;
        first = false;
        if (dp == 0 && dm == 0) {
            if (w >= 51) {
                put(start, 0, uf_bus_reset, 0);
            } else {
                // The last byte is usually still waiting, since assemble holds bits back until
                // they are checked. put_byte takes eight at most, so with nine pending the last is
                // left out: the zero for the change to both lines low, which isn't data.
                if (!pending.empty()) put_byte(pending.size());
                put(start, 0, uf_eop, 0);
                if (w != 2) put(start, 0, uf_eop_error, 0);
            }
            clear_bits();
            byte_index = 0;
            bit = usb_full_bit;
            first = true;
            return;
        }
        if (dev > half && w <= 9) {
            put(start, uint8_t(byte_index), uf_bit_error, 0);
            clear_bits();
            return;
        }
        // Idle time ends any byte in progress. Setting w to 1 leaves out the ones but keeps the
        // closing transition, which is the first zero of the next sync byte.
        if (w > 9 || d == 0) {
            if (!following_se0) put(start, 0, uf_gap, 0);
            clear_bits();
            byte_index = 0;
            w = 1;
        }
        // A bit without a transition is a one, and the transition that ends the period is a zero.
        // A level held for 3 bits gives 1, 1, 0; one held for 7 gives six ones and the stuffed
        // zero that assemble removes.
        for (int64_t k = w - 1; k >= 1; --k) pending.push_back({end - k * bit, 1});
        pending.push_back({end, 0});
        assemble(start);
    }
};

// Cuts the samples into periods of constant line state and passes them to usb_decoder one period
// late. The delay lets a short pulse be merged back into the period before it and lets evaluate
// know whether both lines go low next.
int32_t usb_decode_bytes(proto_ops* ops, void* out, int32_t capacity, const void*, int32_t samples, void*) {
    usb_decoder u{ops, static_cast<usb_event*>(out), capacity, 0, usb_full_bit, true, {}, 0, 0};
    if (samples <= 0) return 0;
    int32_t v[2] = {};
    int64_t t = 0;
    int32_t s0 = 0;
    while (s0 < samples && proto_ops_read_sample(ops, s0, &t, v) < 0) ++s0;
    if (s0 >= samples) return 0;
    int cur_p = v[0] != 0, cur_m = v[1] != 0;
    int64_t cur_start = t;
    // The period before the current state (none at first).
    bool prev_valid = false;
    int prev_p = 0, prev_m = 0;
    int64_t prev_start = t;
    for (int32_t s = s0 + 1; s < samples; ++s) {
        // Leaves a margin for the several events one period can add, such as a last byte, an end
        // of packet and its error, before put would start dropping them.
        if (u.count >= capacity - 10) return -1;
        if ((s & 4095) == 0 && proto_ops_break(ops)) return -2;
        if (proto_ops_read_sample(ops, s, &t, v) < 0) continue;
        int p = v[0] != 0, m = v[1] != 0;
        if (p == cur_p && m == cur_m) continue;
        // The limit follows the current speed: 533 ticks at full speed, 4,266 after a PRE
        // identifier.
        if (t - cur_start > u.bit / 2) {
            if (prev_valid) u.evaluate(prev_p, prev_m, prev_start, cur_start, cur_p == 0 && cur_m == 0);
            prev_valid = true;
            prev_p = cur_p;
            prev_m = cur_m;
            prev_start = cur_start;
            cur_p = p;
            cur_m = m;
            cur_start = t;
        } else {
            // A pulse of at most half a bit merges into the state it
            // interrupts: back into the period before it when the line
            // returns to that period's state.
            cur_p = p;
            // cur_start stays as it was, so when the two lines switch slightly apart, the brief
            // state between them is counted as part of the new one.
            cur_m = m;
            if (prev_valid && p == prev_p && m == prev_m) {
                // The two parts become one period again, to be evaluated as a whole when it ends;
                // prev is emptied so that it isn't counted twice.
                cur_start = prev_start;
                prev_valid = false;
            }
        }
    }
    return u.count;
}

void usb_display_event(proto_ops* ops, const void* events, int32_t number, int32_t, void*) {
    const auto& e = static_cast<const usb_event*>(events)[number];
    proto_ops_output(ops, pc_indent);
    if (e.flags & uf_bit_error) {
        proto_ops_output(ops, pc_error);
        proto_ops_print(ops, "error:bit ");
    } else if (e.flags & uf_stuffing) {
        proto_ops_output(ops, pc_error);
        proto_ops_print(ops, "error:stuffing ");
    } else if (e.flags & uf_bus_reset) {
        proto_ops_output(ops, pc_level1);
        proto_ops_print(ops, "BUS RESET ");
        proto_ops_output(ops, pc_line_restart);
    } else if (e.flags & uf_eop_error) {
        proto_ops_output(ops, pc_error);
        proto_ops_print(ops, "error:eop ");
    } else if (e.flags & uf_eop) {
        proto_ops_print(ops, "eop");
    } else if (e.flags & uf_gap) {
        proto_ops_output(ops, pc_level1);
        proto_ops_print(ops, "gap ");
        proto_ops_output(ops, pc_line_restart);
    } else {
        proto_ops_output(ops, pc_label);
        // Payload bytes are numbered from 0 after the sync byte and identifier, so index 5 is
        // shown as 03.
        if (e.index <= 1)
            proto_ops_print(ops, " -- ");
        else
            proto_ops_print(ops, " %02x ", e.index - 2);
        proto_ops_output(ops, pc_plain);
        proto_ops_print(ops, "%02x", e.value);
        proto_ops_output(ops, pc_level1);
        if (e.index == 0) {
            if (e.value == usb_sync) {
                proto_ops_print(ops, " sync");
            } else {
                proto_ops_output(ops, pc_error);
                proto_ops_print(ops, " error:sync");
            }
        } else if (e.index == 1) {
            if (const usb_pid* p = find_pid(e.value)) {
                proto_ops_print(ops, " %s", p->name);
            } else {
                proto_ops_output(ops, pc_error);
                proto_ops_print(ops, " error:illegal packet");
            }
        }
    }
    proto_ops_output(ops, pc_normal);
}

// A byte is named after its packet, so that every byte following the identifier carries the
// packet's name as well.
const char* usb_event_name(proto_ops*, const void* events, int32_t number, int32_t, void*) {
    const auto* ev = static_cast<const usb_event*>(events);
    const usb_event& e = ev[number];
    if (e.flags & uf_bus_reset) return "busreset";
    if (e.flags & uf_gap) return "gap";
    if (e.flags & uf_eop) return "eop";
    if (e.flags) return "errors";
    if (e.index == 0) return "sync";
    // Steps back to the identifier, which has index 1: a byte with index 4 at event 20 leads to
    // event 17. This relies on the bytes of a packet being consecutive events.
    int32_t at = number - (e.index - 1);
    if (at < 0) return "#other";
    const usb_pid* p = find_pid(ev[at].value);
    return p ? p->name : "#other";
}

// Class used by the search. Unlike usb_event_name, it assigns a packet type to the identifier
// alone, so a search stops once per packet and not at each of its bytes.
int32_t usb_class_of(const usb_event& e) {
    if (e.flags & uf_bus_reset) return uc_bus_reset;
    if (e.flags & uf_gap) return uc_gap;
    if (e.flags & uf_eop) return uc_eop;
    if (e.flags) return uc_errors;
    if (e.index == 0) return uc_sync;
    if (e.index == 1) {
        const usb_pid* p = find_pid(e.value);
        return p ? p->klass : uc_other;
    }
    return -1;  // data bytes never match
}

int32_t usb_event_filter(proto_ops*, const void* events, int32_t number, int32_t, void* data) {
    return usb_class_of(static_cast<const usb_event*>(events)[number]) == static_cast<usb_data*>(data)->find_class;
}

// Stores the byte in the slot of the first matching position and returns that slot's bit, or 0 for
// no value. Positions count from the sync byte, so 2 is the first byte after the identifier, which
// the listing numbers 00.
uint32_t usb_chart_value(proto_ops*, const void* events, int32_t number, int32_t, void* data, uint32_t* values) {
    const auto& e = static_cast<const usb_event*>(events)[number];
    const auto& d = *static_cast<usb_data*>(data);
    if (e.flags) return 0;
    for (int k = 0; k < 3; ++k) {
        if (d.position[k] >= 0 && e.index == d.position[k]) {
            values[k] = e.value;
            return 1u << k;
        }
    }
    return 0;
}

}  // namespace

// Reads the arguments in the order the command line gives them and registers both levels. The
// event sizes passed here must be those of the structures that the decoders write, and level 2
// reads the level 1 events as its input.
int32_t jtag_init(proto_ops* ops, int32_t mode) {
    auto* d = static_cast<jtag_data*>(proto_ops_alloc(ops, sizeof(jtag_data)));
    if (!d) return -1;
    // Set before the optional argument is read, so that leaving it out means detection.
    d->initial = -1;
    int32_t ch = 0;
    for (const char* prompt : {"<tck>", "<tms>", "<tdi>", "<tdo>"})
        if (proto_ops_argument(ops, &ch, prompt, proto_arg_channel) < 0) return -1;
    int32_t r = proto_ops_argument(ops, &ch, "<trst>", proto_arg_channel | proto_arg_optional);
    if (r < 0) return -1;
    // The result for an optional channel serves as the flag that it was given.
    d->have_trst = r;
    if (proto_ops_argument(ops, &d->initial, tap_choices, proto_arg_choice | proto_arg_optional) < 0) return -1;
    if (mode == pm_find && proto_ops_argument(ops, &d->searched, tap_choices, proto_arg_choice) < 0) return -1;
    proto_ops_channel(ops, jtag_decode_states, d, sizeof(jtag_state_event), 1);
    proto_ops_display(ops, jtag_display_state, d, 1);
    proto_ops_channel(ops, jtag_decode_scans, d, sizeof(jtag_scan_event), 2);
    proto_ops_display(ops, jtag_display_scan, d, 2);
    proto_ops_sample_callback(ops, jtag_state_name, d, 1);
    proto_ops_search_filter(ops, jtag_state_filter, d, 1);
    proto_ops_export(ops, jtag_export_scan, d, 2);
    proto_ops_set_level(ops, 1);
    return 1;
}

int32_t usb_init(proto_ops* ops, int32_t mode) {
    auto* d = static_cast<usb_data*>(proto_ops_alloc(ops, sizeof(usb_data)));
    if (!d) return -1;
    *d = usb_data{};
    int32_t ch = 0;
    if (proto_ops_argument(ops, &ch, "<+signal>", proto_arg_channel) < 0) return -1;
    if (proto_ops_argument(ops, &ch, "<-signal>", proto_arg_channel) < 0) return -1;
    // Number of curves for the chart: stays 0 outside draw mode, and grows by the result of each
    // optional position.
    int32_t lines = 0;
    if (mode == pm_find && proto_ops_argument(ops, &d->find_class, usb_class_choices, proto_arg_choice) < 0) return -1;
    if (mode == pm_draw) {
        if (proto_ops_argument(ops, &d->position[0], "<bytepos1>", proto_arg_int32) < 0) return -1;
        lines = 1;
        for (int k = 1; k < 3; ++k) {
            int32_t r = proto_ops_argument(ops, &d->position[k], k == 1 ? "<bytepos2>" : "<bytepos3>",
                                           proto_arg_int32 | proto_arg_optional);
            if (r < 0) return -1;
            lines += r;
        }
    }
    proto_ops_channel(ops, usb_decode_bytes, d, sizeof(usb_event), 1);
    proto_ops_display(ops, usb_display_event, d, 1);
    proto_ops_sample_callback(ops, usb_event_name, d, 1);
    proto_ops_search_filter(ops, usb_event_filter, d, 1);
    // 0 to 255 is the full range of the byte that usb_chart_value delivers.
    proto_ops_values_callback(ops, usb_chart_value, d, 1, lines, 0, 255);
    return 1;
}

}  // namespace ksx
