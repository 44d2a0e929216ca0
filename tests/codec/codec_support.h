// Inputs and outside tools of the codec tests: the kinds of data the
// acceptance asks for (made with a fixed seed), a run of a shell command,
// and a bit writer for hand-made deflate streams.
#pragma once
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace ksx::test {

using bytes = std::vector<uint8_t>;

inline bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    bytes b(n);
    for (uint8_t& c : b) c = uint8_t(rng());
    return b;
}

// Text with repeats at all distances: words from a small vocabulary.
inline bytes text_bytes(size_t n, uint32_t seed) {
    static const char* words[] = {"register ", "breakpoint ", "memory ", "trace ", "symbol ", "the ", "a ",
                                  "PowerPC ",  "Data.dump ",  "0x1F ",   "\n",     "loader ", "window "};
    std::mt19937 rng(seed);
    bytes b;
    while (b.size() < n) {
        const char* w = words[rng() % (sizeof words / sizeof *words)];
        for (const char* p = w; *p && b.size() < n; ++p) b.push_back(uint8_t(*p));
    }
    return b;
}

struct named_input {
    const char* name;
    bytes data;
};

// Empty, one byte, 65,537 random bytes, 1 MB of text, 100,000 zeros, and
// 70,000 bytes of text with a long repeat that crosses the window slide.
inline std::vector<named_input> acceptance_inputs() {
    bytes slide = text_bytes(70000, 7);
    for (size_t i = 40000; i < 70000; ++i) slide[i] = slide[i - 31000];
    return {
        {"empty", {}},
        {"one_byte", {0x5A}},
        {"random_65537", random_bytes(65537, 1)},
        {"text_1mb", text_bytes(1 << 20, 2)},
        {"zeros_100000", bytes(100000, 0)},
        {"slide_70000", slide},
    };
}

// Runs a shell command; its exit status (-1 when it could not start).
inline int run_shell(const std::string& cmd) {
    const int r = std::system(cmd.c_str());
    return r == -1 ? -1 : WEXITSTATUS(r);
}

// Bits least significant first, as deflate sends them.
struct bit_sink {
    bytes out;
    uint32_t buf = 0;
    int n = 0;
    void put(uint32_t v, int bits) {
        for (int i = 0; i < bits; ++i) {
            buf |= ((v >> i) & 1u) << n;
            if (++n == 8) {
                out.push_back(uint8_t(buf));
                buf = 0;
                n = 0;
            }
        }
    }
    // A Huffman code goes most significant bit first.
    void code(uint32_t c, int bits) {
        for (int i = bits - 1; i >= 0; --i) put((c >> i) & 1u, 1);
    }
    void align() {
        if (n) put(0, 8 - n);
    }
};

}  // namespace ksx::test
