// Synthesized signal recordings for the protocol decoder tests: small
// generators that produce the line levels of known frames (JTAG TAP walks,
// USB packets in NRZI with bit stuffing, CAN frames with their CRC and
// stuff bits, I2C transfers, UART characters), and a context that decodes
// them through the protocol framework.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "trace/protocol.h"

namespace ksx::test {

// A recording: one sample per change (or per bit), each with its time and
// the level of every named line.
struct wave {
    std::vector<std::string> names;
    std::vector<int64_t> times;
    std::vector<std::vector<int32_t>> values;
    std::vector<int32_t> level;  // current levels
    int64_t now = 0;

    explicit wave(std::vector<std::string> n) : names(std::move(n)), level(names.size(), 1) {}
    void sample() {
        times.push_back(now);
        values.push_back(level);
    }
    void set(int line, int v) { level[size_t(line)] = v; }
    void step(int64_t dt) { now += dt; }
    int32_t size() const { return int32_t(times.size()); }

    static bool parse(void* object, const char* word, int32_t* channel) {
        auto* w = static_cast<wave*>(object);
        for (size_t i = 0; i < w->names.size(); ++i)
            if (w->names[i] == word) {
                *channel = int32_t(i);
                return true;
            }
        return false;
    }
    static int32_t read(void* object, trace_source*, int32_t record, const int32_t* channels, int32_t count,
                        int64_t* time, int32_t* out) {
        auto* w = static_cast<wave*>(object);
        if (record < 0 || record >= w->size()) return trr_no_access;
        *time = w->times[size_t(record)];
        for (int32_t i = 0; i < count; ++i) out[i] = w->values[size_t(record)][size_t(channels[i])];
        return 0;
    }
};

// The framework over a wave.
struct decoded {
    wave& w;
    protocol_context ctx;
    protocol_args args;
    int64_t key = 100;

    explicit decoded(wave& wv) : w(wv) {}
    ~decoded() { protocol_context_free(ctx); }
    int32_t select(const char* text, int32_t mode = pm_list) {
        args = protocol_args_from_text(text);
        return protocol_select_on(ctx, args, {&w, wave::parse}, {&w, wave::read}, mode);
    }
    int32_t decode() { return protocol_decode_record(ctx, nullptr, ++key, w.size() + 17, 0, w.size()); }
    int32_t count(int level) const { return ctx.levels[level].count; }
    template <class T>
    const T& event(int level, int n) const {
        return reinterpret_cast<const T*>(ctx.levels[level].events)[n];
    }
    std::string line(int level, int n) {
        std::string s;
        protocol_draw_event(ctx, n, level, &s);
        return s;
    }
    std::vector<std::string> lines(int level) {
        std::vector<std::string> v;
        for (int i = 0; i < count(level); ++i) v.push_back(line(level, i));
        return v;
    }
};

inline std::string without_marks(std::string s) {
    std::string o;
    for (char c : s)
        if (c != '\x05') o += c;
    return o;
}

// ---- JTAG ---------------------------------------------------------------------
// Lines TCK TMS TDI TDO (TRST).
struct jtag_wave : wave {
    jtag_wave(bool trst = false) : wave(trst ? std::vector<std::string>{"TCK", "TMS", "TDI", "TDO", "TRST"}
                                             : std::vector<std::string>{"TCK", "TMS", "TDI", "TDO"}) {
        set(0, 0);
        sample();
    }
    void clock(int tms, int tdi = 0, int tdo = 0) {
        step(100);
        set(0, 0);
        set(1, tms);
        set(2, tdi);
        set(3, tdo);
        sample();
        step(100);
        set(0, 1);
        sample();
    }
    void reset() {
        for (int i = 0; i < 5; ++i) clock(1);
        clock(0);  // Run-Test/Idle
    }
    // From Run-Test/Idle, a whole scan back to Run-Test/Idle; bits first
    // shifted first.
    void scan(bool ir, const std::vector<int>& tdi, const std::vector<int>& tdo = {}) {
        clock(1);  // Select-DR
        if (ir) clock(1);  // Select-IR
        clock(0);  // Capture
        clock(0);  // Shift
        for (size_t i = 0; i < tdi.size(); ++i)
            clock(i + 1 == tdi.size() ? 1 : 0, tdi[i], i < tdo.size() ? tdo[i] : 0);
        clock(1);  // Update
        clock(0);  // Run-Test/Idle
    }
};

inline std::vector<int> bits_lsb(uint64_t v, int n) {
    std::vector<int> b;
    for (int i = 0; i < n; ++i) b.push_back(int((v >> i) & 1));
    return b;
}

// ---- CAN ----------------------------------------------------------------------
inline uint32_t can_crc15(const std::vector<int>& bits) {
    uint32_t crc = 0;
    for (int b : bits) {
        int next = b ^ int((crc >> 14) & 1);
        crc = (crc << 1) & 0x7FFF;
        if (next) crc ^= 0x4599;
    }
    return crc;
}

struct can_frame {
    uint32_t id = 0x123;
    bool extended = false;
    uint32_t id_ext = 0;
    bool remote = false;
    int dlc = 2;
    std::vector<uint8_t> data{0xA5, 0x3C};
    bool acknowledged = true;
};

inline void push_bits(std::vector<int>& v, uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) v.push_back(int((value >> i) & 1));
}

// The bits of a frame on the bus, stuff bits included; *crc gets the CRC.
inline std::vector<int> can_bits(const can_frame& f, uint32_t* crc_out = nullptr) {
    std::vector<int> raw{0};
    push_bits(raw, f.id, 11);
    if (f.extended) {
        raw.push_back(1);  // SRR
        raw.push_back(1);  // IDE
        push_bits(raw, f.id_ext, 18);
        raw.push_back(f.remote);
        raw.push_back(0);
        raw.push_back(0);
    } else {
        raw.push_back(f.remote);
        raw.push_back(0);  // IDE
        raw.push_back(0);  // r0
    }
    push_bits(raw, uint32_t(f.dlc), 4);
    if (!f.remote)
        for (int i = 0; i < std::min(f.dlc, 8); ++i) push_bits(raw, i < int(f.data.size()) ? f.data[size_t(i)] : 0, 8);
    uint32_t crc = can_crc15(raw);
    if (crc_out) *crc_out = crc;
    push_bits(raw, crc, 15);
    std::vector<int> out;
    int run = 0, last = -1;
    for (int b : raw) {
        out.push_back(b);
        run = b == last ? run + 1 : 1;
        last = b;
        if (run == 5) {
            out.push_back(!b);
            last = !b;
            run = 1;
        }
    }
    out.push_back(1);  // CRC delimiter
    out.push_back(f.acknowledged ? 0 : 1);
    out.push_back(1);  // ACK delimiter
    for (int i = 0; i < 7; ++i) out.push_back(1);
    for (int i = 0; i < 3; ++i) out.push_back(1);
    return out;
}

// One sample per bit on line "CAN".
struct bit_wave : wave {
    int64_t bit;
    bit_wave(const char* name, int64_t bit_time) : wave({name}), bit(bit_time) {}
    void bits(const std::vector<int>& b) {
        for (int v : b) {
            set(0, v);
            sample();
            step(bit);
        }
    }
    void hold(int v, int n) { bits(std::vector<int>(size_t(n), v)); }
    void end() {
        sample();  // the last level's end
    }
};

// ---- UART ---------------------------------------------------------------------
inline std::vector<int> uart_bits(uint8_t c, int data_bits = 8, int parity = 0, int stops = 1,
                                  bool bad_parity = false, bool bad_stop = false) {
    std::vector<int> b{0};
    int ones = 0;
    for (int i = 0; i < data_bits; ++i) {
        b.push_back((c >> i) & 1);
        ones += (c >> i) & 1;
    }
    if (parity) {
        int p = parity == 1 ? !(ones & 1) : (ones & 1);  // odd: total ones odd
        b.push_back(bad_parity ? !p : p);
    }
    for (int i = 0; i < stops; ++i) b.push_back(bad_stop ? 0 : 1);
    return b;
}

// ---- I2C ----------------------------------------------------------------------
// Lines SCL SDA, a quarter bit of 2.5 us between changes.
struct i2c_wave : wave {
    static constexpr int64_t quarter = 32000;
    i2c_wave() : wave({"SCL", "SDA"}) {
        sample();
        step(quarter * 4);
    }
    void change(int line, int v) {
        set(line, v);
        sample();
        step(quarter);
    }
    void start() {
        change(1, 0);
        change(0, 0);
    }
    void restart() {
        change(1, 1);
        change(0, 1);
        change(1, 0);
        change(0, 0);
    }
    void bit(int v) {
        change(1, v);
        change(0, 1);
        change(0, 0);
    }
    void byte(uint8_t b, int ack) {
        for (int i = 7; i >= 0; --i) bit((b >> i) & 1);
        bit(ack);
    }
    void stop() {
        change(1, 0);
        change(0, 1);
        change(1, 1);
        step(quarter * 4);
        sample();
        step(quarter);
    }
};

// ---- USB ----------------------------------------------------------------------
// Lines DP DM at full speed; J = (1, 0), K = (0, 1).
struct usb_wave : wave {
    double bit = 12.8e9 / 12e6;
    double t = 0;
    int j = 1;  // current state is J
    usb_wave() : wave({"DP", "DM"}) {
        line(1, 0);
        idle(20);
    }
    void line(int p, int m) {
        now = int64_t(t + 0.5);
        set(0, p);
        set(1, m);
        sample();
    }
    void idle(int n) {
        j = 1;
        line(1, 0);
        t += n * bit;
    }
    void nrzi(int b) {
        if (b == 0) j = !j;
        line(j ? 1 : 0, j ? 0 : 1);
        t += bit;
    }
    // Ends the recording: the decoder leaves the last two states alone, so
    // a short K and J follow the idle state.
    void finish() {
        line(0, 1);
        t += 4 * bit;
        line(1, 0);
        t += bit;
        line(1, 0);
    }
    // Sync, the bytes LSB first with stuffing, then an SE0 of se0 bits.
    void packet(const std::vector<uint8_t>& bytes, int se0 = 2, bool stuff = true, uint8_t sync = 0x80) {
        std::vector<int> bits;
        for (int i = 0; i < 8; ++i) bits.push_back((sync >> i) & 1);
        for (uint8_t b : bytes)
            for (int i = 0; i < 8; ++i) bits.push_back((b >> i) & 1);
        int run = 0;
        for (int b : bits) {
            nrzi(b);
            run = b ? run + 1 : 0;
            if (stuff && run == 6) {
                nrzi(0);
                run = 0;
            }
        }
        line(0, 0);
        t += se0 * bit;
        idle(10);
    }
};

}  // namespace ksx::test
