// The message port of our simulated Nexus probe.
#include "trace/nexus_encoder.h"

#include <algorithm>

namespace ksx {

namespace {

constexpr uint32_t resource_full_count = 256;

int bits_of(uint64_t v) {
    int n = 1;
    while (n < 64 && (v >> n)) ++n;
    return n;
}

bool message_port(uint8_t port) { return port == nep_message_4bit || port == nep_message_12bit; }

// --- what the previous instruction was ----------------------------------------------------

enum insn_flow : uint8_t { inf_plain, inf_direct, inf_indirect, inf_system_call, inf_trap };

struct insn_shape {
    insn_flow flow = inf_plain;
    bool always = false;     // a direct branch that is always taken
    uint32_t target = 0;     // a direct branch's target
    bool memory = false;     // a load or store
};

// Opcode-31 extended codes of the loads and stores.
constexpr uint16_t x_memory_codes[] = {20,  21,  23,  53,  55,  84,  87,  119, 150, 151, 183, 214, 215, 247,
                                       279, 311, 343, 375, 407, 439, 533, 534, 535, 567, 597, 599, 631, 661,
                                       662, 663, 695, 725, 727, 759, 790, 918, 983};
// Opcode-19 extended codes that change the flow without a static target:
// bclr, bcctr, rfi, rfci, rfmci, rfdi.
constexpr uint16_t indirect_codes[] = {16, 528, 50, 51, 38, 39};

insn_shape shape_of(uint32_t address, uint32_t w) {
    insn_shape s;
    const uint32_t primary = w >> 26;
    if (primary == 18 || primary == 16) {
        s.flow = inf_direct;
        uint32_t offset;
        if (primary == 18) {
            offset = w & 0x03FFFFFCu;
            if (offset & 0x02000000u) offset |= 0xFC000000u;
            s.always = true;
        } else {
            offset = w & 0xFFFCu;
            if (offset & 0x8000u) offset |= 0xFFFF0000u;
            s.always = ((w >> 21) & 0x14) == 0x14;
        }
        s.target = (w & 2) ? offset : address + offset;
    } else if (primary == 19) {
        const uint32_t xo = (w >> 1) & 0x3FF;
        if (std::find(std::begin(indirect_codes), std::end(indirect_codes), xo) != std::end(indirect_codes))
            s.flow = inf_indirect;
    } else if (primary == 17) {
        s.flow = inf_system_call;
    } else if (primary == 3) {
        s.flow = inf_trap;
    } else if (primary == 31) {
        const uint32_t xo = (w >> 1) & 0x3FF;
        if (xo == 4) s.flow = inf_trap;
        s.memory = std::find(std::begin(x_memory_codes), std::end(x_memory_codes), xo) != std::end(x_memory_codes);
    } else if (primary >= 32 && primary <= 55) {
        s.memory = true;
    }
    return s;
}

// --- sampling a message into records ----------------------------------------------------

struct sample {
    uint32_t value;
    uint8_t mark;  // message port: MSEO pair; eight-pin port: 1 end mark
};

std::vector<sample> split(const std::vector<nexus_packet>& packets, int width, int min_samples, bool pairs) {
    std::vector<sample> out;
    for (size_t p = 0; p < packets.size(); ++p) {
        const int n = std::max(min_samples, (packets[p].bits + width - 1) / width);
        for (int i = 0; i < n; ++i) {
            const uint32_t v = i * width < 64 ? uint32_t(packets[p].value >> (i * width)) & ((1u << width) - 1) : 0;
            uint8_t mark = 0;
            if (i == n - 1) mark = pairs && p + 1 == packets.size() ? 3 : 1;
            out.push_back({v, mark});
        }
    }
    return out;
}

std::vector<nexus_port_record> message_port_records(bool wide, const std::vector<nexus_packet>& packets) {
    const int width = wide ? 12 : 4, per = wide ? 4 : 12;
    const std::vector<sample> s = split(packets, width, 1, true);
    // Up to three records: 12 + 12 + 8 samples of 4 bits, or 12 of 12
    // bits in at most three packets.
    if ((!wide && s.size() > 32) || (wide && (s.size() > 12 || packets.size() > 3))) return {};
    std::vector<nexus_port_record> out;
    for (size_t at = 0; at < s.size(); at += size_t(per)) {
        nexus_port_record r{};
        uint32_t mseo = 0;
        for (int i = 0; i < per; ++i) {
            uint32_t v = 0;
            uint8_t pair = 3;  // the port is idle after the message
            if (at + size_t(i) < s.size()) v = s[at + size_t(i)].value, pair = s[at + size_t(i)].mark;
            mseo |= uint32_t(pair) << (2 * i);
            if (!wide) {
                r[size_t(i / 2)] |= uint8_t(v << (4 * (i % 2)));
            } else if (i == 0) {
                r[0] = uint8_t(v), r[1] |= uint8_t(v >> 8 & 0xF);
            } else if (i == 1) {
                r[1] |= uint8_t((v & 0xF) << 4), r[2] = uint8_t(v >> 4);
            } else if (i == 2) {
                r[3] = uint8_t(v), r[4] |= uint8_t(v >> 8 & 0xF);
            } else {
                r[4] |= uint8_t((v & 0xF) << 4), r[5] = uint8_t(v >> 4);
            }
        }
        r[6] = uint8_t(mseo), r[7] = uint8_t(mseo >> 8), r[8] = uint8_t(mseo >> 16);
        r[9] = nrf_valid;
        if (wide && at + size_t(per) >= s.size()) r[9] |= nrf_message_end;
        out.push_back(r);
    }
    return out;
}

std::vector<nexus_port_record> eight_pin_records(bool two_bit, const std::vector<nexus_packet>& packets) {
    // Packets take at least two samples, so that a packet's end mark and
    // the next packet's first sample never read as the message's end; the
    // message ends with a second marked sample; the idle port shows marks.
    std::vector<sample> s = split(packets, two_bit ? 2 : 8, 2, false);
    s.push_back({0, 1});
    nexus_port_record r{};
    if (two_bit) {
        if (s.size() > 29) return {};
        uint64_t stream = 0, mseo = 0;
        for (size_t i = 0; i < 29; ++i) {
            const bool have = i < s.size();
            if (have) stream |= uint64_t(s[i].value) << (2 * i);
            if (!have || s[i].mark) mseo |= uint64_t(1) << i;
        }
        for (int i = 0; i < 7; ++i) r[size_t(i)] = uint8_t(stream >> (8 * i));
        r[7] = uint8_t((stream >> 56) & 0xF) | uint8_t((mseo & 0xF) << 4);
        r[8] = uint8_t(mseo >> 4), r[9] = uint8_t(mseo >> 12), r[10] = uint8_t(mseo >> 20);
        r[11] = uint8_t((mseo >> 28) & 1) | nrf_start;
        return {r};
    }
    if (s.size() > 12) return {};
    uint32_t marks = 0;
    for (size_t i = 0; i < 9; ++i) {
        const bool have = i < s.size();
        r[i] = have ? uint8_t(s[i].value) : 0;
        if (!have || s[i].mark) marks |= 1u << (2 * i);
    }
    // Only bit 0 of each MSEO pair is a mark: bit 1 of byte 11 stays the
    // overflow flag.
    r[9] = uint8_t(marks), r[10] = uint8_t(marks >> 8), r[11] = uint8_t((marks >> 16) & 1) | nrf_start;
    if (s.size() <= 9) return {r};
    // The rest continues in the next record's bytes 0-2 (no start flag).
    nexus_port_record c{};
    for (size_t i = 9; i < 12; ++i) {
        const bool have = i < s.size();
        c[i - 9] = have ? uint8_t(s[i].value) : 0;
        if (!have || s[i].mark) c[9] |= uint8_t(1u << (2 * (i - 9)));
    }
    return {r, c};
}

// --- the messages ---------------------------------------------------------------------

nexus_packet header(const nexus_encoder& e, uint8_t tcode, uint64_t field, uint8_t source = nsrc_core) {
    if (message_port(e.config.port))
        return {uint64_t(tcode) | uint64_t(source & 0xF) << 6 | field << 10, 10 + bits_of(field)};
    return {uint64_t(tcode) | field << 6, 6 + bits_of(field)};
}

// The core clocks the message's samples take on the port.
uint64_t clocks_of(const nexus_encoder& e, const std::vector<nexus_packet>& packets) {
    const uint8_t port = e.config.port;
    const int width = port == nep_message_4bit ? 4 : port == nep_message_12bit ? 12 : port == nep_eight_mdo8 ? 8 : 2;
    const bool eight = !message_port(port);
    uint64_t samples = eight ? 1 : 0;
    for (const nexus_packet& p : packets) samples += uint64_t(std::max(eight ? 2 : 1, (p.bits + width - 1) / width));
    return samples * std::max<uint32_t>(1, e.config.clocks_per_sample);
}

void send(nexus_encoder& e, const std::vector<nexus_packet>& packets, bool counted = true) {
    if (e.config.fifo_samples && counted) {
        if (e.overrun) {
            ++e.lost;
            return;
        }
        const uint64_t cost = clocks_of(e, packets);
        const uint64_t capacity = uint64_t(e.config.fifo_samples) * std::max<uint32_t>(1, e.config.clocks_per_sample);
        if (e.fifo + cost > capacity) {
            e.overrun = true;
            ++e.overruns;
            ++e.lost;
            return;
        }
        e.fifo += cost;
    }
    const std::vector<nexus_port_record> rs = message_port(e.config.port)
                                                  ? message_port_records(e.config.port == nep_message_12bit, packets)
                                                  : eight_pin_records(e.config.port == nep_eight_mdo2, packets);
    e.records.insert(e.records.end(), rs.begin(), rs.end());
    ++e.messages;
    // The header packet: the TCODE in its low six bits, the error code
    // after the source field of an error message.
    const int field_at = message_port(e.config.port) ? 10 : 6;
    const uint64_t head = packets.empty() ? 0 : packets[0].value;
    e.tcodes_sent |= uint64_t(1) << (head & 0x3F);
    if ((head & 0x3F) == ntc_error && (head >> field_at) < 64) e.error_codes_sent |= uint64_t(1) << (head >> field_at);
}

// The address packet of a sync message (F-ADDR).
nexus_packet full_address(const nexus_encoder& e, uint32_t address) {
    if (message_port(e.config.port)) return {address, 32};
    return {(address >> 2) & 0x7FFFFFu, 23};
}

// Whether the eight-pin port's 25-bit U-ADDR reaches the address from the
// last one sent (its decoder sign-extends from bit 24).
bool uaddr_reaches(uint32_t to) {
    const uint32_t low = to & 0x1FFFFFFu;
    return ((low & 0x1000000u) ? (low | 0xFE000000u) : low) == to;
}

// A branch into compressed code, or inside it: a direct branch as the
// plain direct-branch message (the decoder finds its target in the code),
// the others as the vendor messages.
void compressed_message(nexus_encoder& e, bool direct, uint32_t icnt, uint32_t to) {
    if (e.overrun) {
        ++e.lost;
        return;
    }
    const bool sync = e.sync_due || (direct && e.since_sync >= e.config.sync_period) || !e.previous_compressed;
    std::vector<nexus_packet> packets;
    if (sync) {
        const uint8_t tcode = direct ? ntc_compressed_direct_sync : ntc_compressed_indirect_sync;
        if (e.config.ptsm) packets = {header(e, tcode, icnt), {uint64_t(to) << 2, 34}};
        else packets = {{uint64_t(tcode) | uint64_t(to) << 8, 40}};  // the address after two bits of 0
    } else if (direct) {
        packets = {header(e, ntc_direct, icnt)};
    } else {
        const uint64_t u = uint64_t(to ^ (e.full & ~0xFu)) << 2;
        packets = {header(e, ntc_compressed_indirect, icnt), {u, std::max(bits_of(u), 2)}};
    }
    send(e, packets);
    if (e.overrun) return;
    if (sync || !direct) e.full = to;
    if (sync) {
        e.sync_due = false;
        e.since_sync = 0;
    } else {
        ++e.since_sync;
    }
}

void program_message(nexus_encoder& e, bool direct, uint32_t icnt, uint32_t to) {
    // A lost message leaves the decoder without the address: the next
    // one that makes it to the port is sent in sync form.
    if (e.overrun) {
        ++e.lost;
        return;
    }
    // After compressed code the last full address holds stream positions:
    // a plain address goes whole.
    bool sync = e.sync_due || (direct && e.since_sync >= e.config.sync_period) || e.previous_compressed;
    if (!direct && !message_port(e.config.port) && !uaddr_reaches(to)) sync = true;
    std::vector<nexus_packet> packets;
    if (sync) {
        packets = {header(e, direct ? ntc_direct_sync : ntc_indirect_sync, icnt), full_address(e, to)};
    } else if (direct) {
        packets = {header(e, ntc_direct, icnt)};
    } else {
        const uint64_t u = message_port(e.config.port) ? uint64_t(e.full ^ to) : uint64_t((e.full ^ to) & 0x1FFFFFFu) >> 2;
        packets = {header(e, ntc_indirect, icnt), {u, bits_of(u)}};
    }
    send(e, packets);
    if (e.overrun) return;  // lost: the next message synchronises
    if (sync || !direct) e.full = to;
    if (sync) {
        e.sync_due = false;
        e.since_sync = 0;
    } else {
        ++e.since_sync;
    }
}

// Whether the instruction that an exception followed completed: a system
// call does; a trap, or a load or store that made no access, does not; an
// asynchronous exception is taken after a completed instruction.
bool completed(const insn_shape& s, bool accessed) {
    if (s.flow == inf_system_call) return true;
    if (s.flow == inf_trap) return false;
    if (s.memory) return accessed;
    return true;
}

}  // namespace

std::vector<nexus_port_record> nexus_encode_message(uint8_t port, const std::vector<nexus_packet>& packets) {
    if (message_port(port)) return message_port_records(port == nep_message_12bit, packets);
    return eight_pin_records(port == nep_eight_mdo2, packets);
}

void nexus_encoder_start(nexus_encoder& e, const nexus_encoder_config& config) {
    std::vector<nexus_port_record> kept = std::move(e.records);
    e = nexus_encoder{};
    e.config = config;
    e.records = std::move(kept);
}

void nexus_encoder_data(nexus_encoder& e, uint32_t address, uint64_t value, uint32_t width, bool write) {
    e.previous_accessed = true;
    const uint8_t dt = e.config.data_trace;
    bool traced = dt == ndt_read_write || (write ? dt == ndt_write : dt == ndt_read);
    if (e.config.window_count) {
        traced = false;
        for (int i = 0; i < e.config.window_count && i < 2; ++i) {
            const nexus_encoder_config::data_window& w = e.config.windows[i];
            if (address >= w.start && address <= w.end && (w.access & (write ? 2 : 1))) traced = true;
        }
    }
    if (!traced || !e.started) return;
    // The size code: 1, 2, 4 or 8 bytes.
    const uint32_t size = width >= 8 ? 3 : width >= 4 ? 2 : width >= 2 ? 1 : 0;
    const uint32_t bytes = 1u << size;
    if (width < 8) value &= (uint64_t(1) << (8 * std::max<uint32_t>(width, 1))) - 1;
    const bool sync = !e.data_synced || e.overrun;
    const uint8_t tcode = sync ? (write ? ntc_data_write_sync : ntc_data_read_sync) : (write ? ntc_data_write : ntc_data_read);
    if (message_port(e.config.port)) {
        const uint64_t field = size | uint64_t(sync ? address : address ^ e.data_address) << 3;
        send(e, {header(e, tcode, field), {value, bits_of(value)}});
    } else if (sync) {
        // The eight-pin port: the full address in a packet of its own, the
        // value in one of the access's width (its length gives the size).
        send(e, {header(e, tcode, 0), {address, bits_of(address)}, {value, int(8 * bytes)}});
    } else {
        // The address as the change from the last one sent.
        send(e, {header(e, tcode, address ^ e.data_address), {value, int(8 * bytes)}});
    }
    if (e.overrun) {
        e.data_synced = false;
        return;
    }
    e.data_address = address;
    e.data_synced = true;
}

void nexus_encoder_dma_data(nexus_encoder& e, uint32_t address, uint64_t value, uint32_t width, bool write) {
    if (!e.started || !message_port(e.config.port)) return;
    const uint32_t size = width >= 8 ? 3 : width >= 4 ? 2 : width >= 2 ? 1 : 0;
    if (width < 8) value &= (uint64_t(1) << (8 * std::max<uint32_t>(width, 1))) - 1;
    const bool sync = !e.dma_synced || e.overrun;
    const uint8_t tcode = sync ? (write ? ntc_data_write_sync : ntc_data_read_sync) : (write ? ntc_data_write : ntc_data_read);
    const uint64_t field = size | uint64_t(sync ? address : address ^ e.dma_address) << 3;
    send(e, {header(e, tcode, field, nsrc_dma), {value, bits_of(value)}});
    if (e.overrun) {
        e.dma_synced = false;
        return;
    }
    e.dma_address = address;
    e.dma_synced = true;
}

void nexus_encoder_dma_watchpoint(nexus_encoder& e, uint32_t hits) {
    if (!e.started || !message_port(e.config.port) || !hits) return;
    send(e, {header(e, ntc_watchpoint, hits, nsrc_dma)});
}

void nexus_encoder_resume(nexus_encoder& e) {
    if (e.started) e.resumed = true;
}

void nexus_encoder_restart(nexus_encoder& e) {
    // What ran while the trace was off is a gap to the decoder, as after an
    // overrun; the next instruction is sent with a sync message.
    if (e.started) send(e, {header(e, ntc_error, nexus_ecode_program_overrun)});
    e.started = false;
    e.resumed = false;
}

void nexus_encoder_fetch(nexus_encoder& e, uint32_t address, uint32_t word) {
    if (!e.started) {
        // The trace starts: a sync message puts the decoder on the first
        // instruction (its count is of nothing before it).
        e.started = true;
        e.data_synced = false;
        send(e, {header(e, ntc_direct_sync, 0), full_address(e, address)});
        e.full = address;
        e.previous = address, e.previous_word = word, e.previous_accessed = false, e.previous_compressed = false;
        e.run = 0;
        if (e.overrun) e.sync_due = true;
        return;
    }
    if (e.resumed) {
        e.resumed = false;
        const insn_shape s = shape_of(e.previous, e.previous_word);
        const bool follows = address == e.previous || address == e.previous + 4 || s.flow == inf_indirect ||
                             (s.flow == inf_direct && address == s.target);
        if (!follows) {
            // Whatever ran in the pause is lost: reported as an overrun, the
            // decoder is put on the instruction by a sync message.
            e.overrun = false;
            send(e, {header(e, ntc_error, nexus_ecode_program_overrun)});
            e.started = false;
            nexus_encoder_fetch(e, address, word);
            return;
        }
    }
    // The previous instruction took one clock of the port's time.
    if (e.fifo) --e.fifo;
    if (e.overrun && e.fifo == 0) {
        // Drained: the overrun is reported and the flow resynchronised.
        e.overrun = false;
        send(e, {header(e, ntc_error, nexus_ecode_program_overrun)});
        e.sync_due = true;
    }
    const uint32_t from = e.previous;
    const insn_shape s = shape_of(from, e.previous_word);
    if (e.previous_compressed) {
        // Out of compressed code: by an indirect branch or an exception.
        const bool exception = s.flow != inf_indirect;
        program_message(e, false, e.run + (exception && completed(s, e.previous_accessed) ? 1 : 0), address);
        e.run = 0;
        e.previous = address, e.previous_word = word, e.previous_accessed = false, e.previous_compressed = false;
        return;
    }
    const bool taken_direct = s.flow == inf_direct && address == s.target && (s.always || address != from + 4);
    if (taken_direct) {
        program_message(e, true, e.run, address);
        e.run = 0;
    } else if (address == from) {
        // Fetched again: the first fetch did not execute (a breakpoint's
        // trap word in its place while the target stopped there).
    } else if (address == from + 4) {
        if (++e.run == resource_full_count) {
            if (!e.overrun) send(e, {header(e, ntc_resource_full, 0)});
            else ++e.lost;
            e.run = 0;
        }
    } else if (s.flow == inf_indirect) {
        program_message(e, false, e.run, address);
        e.run = 0;
    } else {
        // An exception: the run stops before the instruction that did not
        // complete. A periodic sync waits for a direct branch.
        program_message(e, false, e.run + (completed(s, e.previous_accessed) ? 1 : 0), address);
        e.run = 0;
    }
    e.previous = address, e.previous_word = word, e.previous_accessed = false;
}

void nexus_encoder_fetch_compressed(nexus_encoder& e, uint32_t address, uint32_t word, bool sequential) {
    if (!e.started) {
        e.started = true;
        e.previous_compressed = false;
        compressed_message(e, true, 0, address);
        e.previous = address, e.previous_word = word, e.previous_accessed = false, e.previous_compressed = true;
        e.run = 0;
        if (e.overrun) e.sync_due = true;
        return;
    }
    if (e.resumed) {
        e.resumed = false;
        if (!(sequential || address == e.previous)) {
            e.overrun = false;
            send(e, {header(e, ntc_error, nexus_ecode_program_overrun)});
            e.started = false;
            nexus_encoder_fetch_compressed(e, address, word, false);
            return;
        }
    }
    if (e.fifo) --e.fifo;
    if (e.overrun && e.fifo == 0) {
        e.overrun = false;
        send(e, {header(e, ntc_error, nexus_ecode_program_overrun)});
        e.sync_due = true;
    }
    const insn_shape s = shape_of(e.previous, e.previous_word);
    if (e.previous_compressed && sequential) {
        if (++e.run == resource_full_count) {
            if (!e.overrun) send(e, {header(e, ntc_resource_full, 0)});
            else ++e.lost;
            e.run = 0;
        }
    } else if (e.previous_compressed && address == e.previous) {
        // Fetched again: the first fetch did not execute.
    } else if (e.previous_compressed && s.flow == inf_direct) {
        compressed_message(e, true, e.run, address);
        e.run = 0;
    } else {
        // An indirect branch (or a return from an exception) into
        // compressed code, from plain code or from compressed code.
        const bool exception = s.flow != inf_indirect;
        compressed_message(e, false, e.run + (exception && completed(s, e.previous_accessed) ? 1 : 0), address);
        e.run = 0;
    }
    e.previous = address, e.previous_word = word, e.previous_accessed = false, e.previous_compressed = true;
}

}  // namespace ksx
