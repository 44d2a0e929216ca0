/*
 * Tracks the target's TAP controller and runs padded IR and DR scans through it. Moves between
 * states read the TMS bit of each step from one path table, while resets and the entry into a
 * shift use fixed sequences. tap_init comes first, because it binds the player that clocks the
 * bits; the stop states and padding set after it shape later scans. A scan enters from IDLE or a
 * pause state, shifts preamble, data and postamble as one run, then moves to the stop state.
 * tap_finish gives the counted heap bytes back.
 */
#include "flash/tap_layer.h"

#include <cstring>

namespace ksx {

// Rows must stay in the order of the state numbers, since a state indexes this table. From IDLE
// toward DRSHIFT (bit 4), 0xFFFD gives TMS 1 to DRSELECT, 0xFE01 gives 0 to DRCAPTURE and 0xFFE7
// gives 0 to DRSHIFT.
const tap_state_info tap_states[tap_state_count] = {
    {"RESET", tap_reset, tap_idle, 0x0001},
    {"IDLE", tap_drselect, tap_idle, 0xFFFD},
    {"DRSELECT", tap_irselect, tap_drcapture, 0xFE01},
    {"DRCAPTURE", tap_drexit1, tap_drshift, 0xFFE7},
    {"DRSHIFT", tap_drexit1, tap_drshift, 0xFFEF},
    {"DREXIT1", tap_drupdate, tap_drpause, 0xFF0F},
    {"DRPAUSE", tap_drexit2, tap_drpause, 0xFFBF},
    {"DREXIT2", tap_drupdate, tap_drshift, 0xFFFF},
    {"DRUPDATE", tap_drselect, tap_idle, 0xFEFD},
    {"IRSELECT", tap_reset, tap_ircapture, 0x0001},
    {"IRCAPTURE", tap_irexit1, tap_irshift, 0xF3FF},
    {"IRSHIFT", tap_irexit1, tap_irshift, 0xF7FF},
    {"IREXIT1", tap_irupdate, tap_irpause, 0x87FF},
    {"IRPAUSE", tap_irexit2, tap_irpause, 0xDFFF},
    {"IREXIT2", tap_irupdate, tap_irshift, 0xFFFF},
    {"IRUPDATE", tap_drselect, tap_idle, 0x7FFD},
};

int tap_state_by_name(const char* name) {
    for (int s = 0; s < tap_state_count; ++s)
        if (std::strcmp(tap_states[s].name, name) == 0) return s;
    return -1;
}

namespace {

// An unknown state stays unknown here, as there is no row to follow from it.
void clock(tap_layer& t, int tms) {
    jtag_clock(*t.player, tms, 0, false);
    if (t.state >= 0) t.state = tms ? tap_states[t.state].next_tms1 : tap_states[t.state].next_tms0;
}

// Leaves t.state as it was, so the caller must set it once the sequence is out.
void clock_seq(tap_layer& t, std::initializer_list<int> tms) {
    for (int v : tms) jtag_clock(*t.player, v, 0, false);
}

std::vector<uint8_t>& pad_of(tap_layer& t, tap_pad which) {
    switch (which) {
    case tap_pad::dr_pre: return t.dr_pre;
    case tap_pad::dr_post: return t.dr_post;
    case tap_pad::ir_pre: return t.ir_pre;
    default: return t.ir_post;
    }
}

bool valid_state(int s) { return s >= 0 && s < tap_state_count; }

}  // namespace

void tap_init(tap_layer& t, player_state& p, tap_flavour flavour, bool workspace) {
    // Finishing first returns a reused layer's bytes to its old player before the pointer is
    // replaced.
    tap_finish(t, false);
    t.flavour = flavour;
    t.player = &p;
    t.workspace = workspace;
    t.state = tap_unknown;
    t.dr_stop = t.ir_stop = tap_idle;
}

int tap_set_dr_stop(tap_layer& t, int state) {
    if (!valid_state(state)) return pe_internal;
    t.dr_stop = state;
    return 0;
}

int tap_set_ir_stop(tap_layer& t, int state) {
    if (!valid_state(state)) return pe_internal;
    t.ir_stop = state;
    return 0;
}

int tap_set_padding(tap_layer& t, tap_pad which, long count, long start, tap_bits bits) {
    if (count < 0) {
        // The source flavour ignores a negative count; the byte code never
        // gives one through a valid program.
        if (t.flavour == tap_flavour::source) return 0;
        return pe_bounds;
    }
    const bool dr = which == tap_pad::dr_pre || which == tap_pad::dr_post;
    if (t.workspace && count > (dr ? tap_dr_pad_limit : tap_ir_pad_limit)) return pe_out_of_memory;
    if (count > tap_pad_max) return pe_out_of_memory;
    std::vector<uint8_t>& v = pad_of(t, which);
    if (size_t(count) > v.size()) {
        // Only growth beyond the present length is reserved, at eight bits to the byte plus one:
        // going from 0 to 20 bits reserves 3 bytes.
        if (!player_reserve(*t.player, size_t(count - long(v.size())) / 8 + 1)) return pe_out_of_memory;
        t.allocated += size_t(count - long(v.size())) / 8 + 1;
    }
    // The ones stay in place when no vector is given. In the IR they load BYPASS into the
    // neighbouring devices of the chain.
    v.assign(size_t(count), 1);
    if (bits.data)
        for (long i = 0; i < count; ++i) v[size_t(i)] = uint8_t(bits.bit(start + i));
    return 0;
}

int tap_clock_reset(tap_layer& t) {
    // Five clocks with TMS 1 reach RESET from whichever state the controller is in, so this works
    // while the state is unknown; the final 0 enters IDLE.
    clock_seq(t, {1, 1, 1, 1, 1, 0});
    t.state = tap_idle;
    return 0;
}

int tap_goto_state(tap_layer& t, int target) {
    if (!valid_state(target)) return pe_internal;
    if (t.state == tap_unknown) tap_clock_reset(t);
    if (!valid_state(t.state)) return pe_internal;
    // Already there: a state that can hold itself gets one clock that keeps it, with TMS 1 for
    // RESET and 0 for the others. The remaining states would be left by a clock, so none is sent.
    if (t.state == target) {
        switch (target) {
        case tap_idle:
        case tap_drshift:
        case tap_drpause:
        case tap_irshift:
        case tap_irpause: clock(t, 0); break;
        case tap_reset: clock(t, 1); break;
        default: break;
        }
        return 0;
    }
    // The bound of nine clocks turns a path that does not arrive into pe_internal instead of an
    // endless loop.
    for (int i = 0; i < 9 && t.state != target; ++i) clock(t, (tap_states[t.state].path_mask >> target) & 1);
    return t.state == target ? 0 : pe_internal;
}

int tap_wait_cycles(tap_layer& t, long count, int state) {
    if (t.state != state) {
        if (const int e = tap_goto_state(t, state)) return e;
    }
    // The cycles bypass the state tracking, so the state must be one that holds itself under this
    // TMS value.
    const int tms = state == tap_reset ? 1 : 0;
    for (long i = 0; i < count; ++i) {
        if (player_cancelled(*t.player)) return pe_cancelled;
        jtag_clock(*t.player, tms, 0, false);
    }
    return 0;
}

int tap_wait_us(tap_layer& t, long us, int state) {
    // With the state still unknown the delay runs where the controller is, without the reset that
    // tap_goto_state would send.
    if (t.state != tap_unknown && t.state != state) {
        if (const int e = tap_goto_state(t, state)) return e;
    }
    player_delay_us(*t.player, us);
    return 0;
}

int tap_scan(tap_layer& t, bool ir, long count, tap_bits data, long start, tap_bits_out capture, long capture_start) {
    if (t.state < tap_unknown || t.state >= tap_state_count) return pe_internal;
    if (count < 0) return pe_bounds;
    // Entry: into IDLE, or the pause state of the register last used.
    enum { from_idle, from_drpause, from_irpause } entry;
    if (t.state == tap_unknown || t.state == tap_reset || t.state == tap_idle) {
        if (const int e = tap_goto_state(t, tap_idle)) return e;
        entry = from_idle;
    } else if (t.state >= tap_irselect) {
        // The test avoids the extra clock that tap_goto_state sends when it is already at its
        // target.
        if (t.state != tap_irpause)
            if (const int e = tap_goto_state(t, tap_irpause)) return e;
        entry = from_irpause;
    } else {
        if (t.state != tap_drpause)
            if (const int e = tap_goto_state(t, tap_drpause)) return e;
        entry = from_drpause;
    }
    const std::vector<uint8_t>& pre = ir ? t.ir_pre : t.dr_pre;
    const std::vector<uint8_t>& post = ir ? t.ir_post : t.dr_post;
    const long total = long(pre.size()) + count + long(post.size());
    if (player_cancelled(*t.player, uint64_t(total))) return pe_cancelled;
    std::vector<uint8_t>& buf = ir ? t.ir_buffer : t.dr_buffer;
    if (t.workspace) {
        // The limit covers the padding as well as the data.
        if (total > (ir ? tap_ir_scan_limit : tap_dr_scan_limit)) return pe_out_of_memory;
    }
    const size_t bytes = size_t(total + 7) / 8 + 1;
    if (bytes > buf.size()) {
        if (!t.workspace) {
            if (!player_reserve(*t.player, bytes - buf.size())) return pe_out_of_memory;
            t.allocated += bytes - buf.size();
        }
        buf.resize(bytes);
    }
    // put only sets bits, so ones left from an earlier scan would otherwise be shifted out again.
    std::memset(buf.data(), 0, buf.size());
    long at = 0;
    auto put = [&](int v) {
        if (v) buf[size_t(at >> 3)] |= uint8_t(1u << (at & 7));
        ++at;
    };
    for (uint8_t b : pre) put(b);
    for (long i = 0; i < count; ++i) put(data.bit(start + i));
    for (uint8_t b : post) put(b);

    // The route into the shift state.
    if (!ir) {
        // From a pause state these two clocks pass EXIT2 and UPDATE; the next three go through
        // DRSELECT and DRCAPTURE to DRSHIFT, as they do straight from IDLE.
        if (entry != from_idle) clock_seq(t, {1, 1});
        clock_seq(t, {1, 0, 0});
    } else if (entry == from_idle) {
        clock_seq(t, {1, 1, 0, 0});
    } else if (entry == from_irpause && t.flavour == tap_flavour::source) {
        // Goes through IREXIT2 back to IRSHIFT, skipping both update and capture.
        clock_seq(t, {1, 0});
    } else {
        clock_seq(t, {1, 1, 1, 1, 0, 0});
    }
    const bool capturing = capture.data != nullptr;
    if (t.flavour == tap_flavour::bytecode) {
        // Captured bits replace the shifted ones in the same buffer.
        jtag_shift_buffered(*t.player, buf.data(), capturing ? buf.data() : nullptr, total);
    } else {
        for (long j = 0; j < total; ++j) {
            const int in = (buf[size_t(j >> 3)] >> (j & 7)) & 1;
            // TMS 1 goes with the last bit, because that clock both shifts it and leaves for
            // EXIT1; the clock after the loop then enters the pause state.
            const int tdo = jtag_clock(*t.player, j == total - 1, in, capturing);
            if (capturing) {
                const uint8_t m = uint8_t(1u << (j & 7));
                buf[size_t(j >> 3)] = tdo ? uint8_t(buf[size_t(j >> 3)] | m) : uint8_t(buf[size_t(j >> 3)] & ~m);
            }
        }
        jtag_clock(*t.player, 0, 0, false);
    }
    t.state = ir ? tap_irpause : tap_drpause;
    const int stop = ir ? t.ir_stop : t.dr_stop;
    int err = 0;
    if (stop != t.state) err = tap_goto_state(t, stop);
    if (capturing) {
        // Preamble bits are skipped in the capture: with three of them, data bit 0 is read from
        // buffer bit 3.
        const long first = long(pre.size());
        for (long i = 0; i < count; ++i)
            capture.set(capture_start + i, (buf[size_t((first + i) >> 3)] >> ((first + i) & 7)) & 1);
    }
    return err;
}

void tap_finish(tap_layer& t, bool reset_at_end) {
    // The reset is left out for an unknown state, where this layer has not moved the controller
    // yet.
    if (t.player && reset_at_end && t.state != tap_unknown) tap_clock_reset(t);
    if (t.player) player_release(*t.player, t.allocated);
    t.allocated = 0;
    t.dr_pre.clear();
    t.dr_post.clear();
    t.ir_pre.clear();
    t.ir_post.clear();
    t.dr_buffer.clear();
    t.ir_buffer.clear();
    t.dr_buffer.shrink_to_fit();
    t.ir_buffer.shrink_to_fit();
}

}  // namespace ksx
