// libFuzzer target: the pattern program compiler over arbitrary program
// text. The first byte chooses the variant and whether the text is only
// checked; the rest is the program. Values are plain numbers, "strings",
// 0y bit masks and times ending in ns. Every refusal must be a
// pattern_error with a message key at a place inside the text; a program
// that compiles holds at most 256 steps whose time stamps never go back.
#include <cstdint>
#include <string>

#include "devices/pattern_lang.h"

namespace {

const char* evaluate(void*, std::string_view t, ksx::pattern_value& out) {
    if (t.empty()) return "##cbf_serror";
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
        out.kind = ksx::pattern_value::string;
        out.text = std::string(t.substr(1, t.size() - 2));
        return nullptr;
    }
    size_t i = 0;
    bool mask = false;
    if (t.size() > 2 && t[0] == '0' && t[1] == 'y') mask = true, i = 2;
    int64_t v = 0;
    uint64_t dc = 0;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        if (mask && (c == '0' || c == '1' || c == 'x')) {
            v = int64_t(uint64_t(v) << 1) | (c == '1'), dc = (dc << 1) | (c == 'x');
        } else if (!mask && c >= '0' && c <= '9') {
            v = int64_t(uint64_t(v) * 10 + uint64_t(c - '0'));
        } else if (!mask && t.substr(i) == "ns") {
            out.kind = ksx::pattern_value::time;
            out.value = int64_t(uint64_t(v) * 128 / 10);
            return nullptr;
        } else {
            return "##cbf_serror";
        }
    }
    out.kind = mask ? ksx::pattern_value::bitmask : ksx::pattern_value::number;
    out.value = v;
    out.dont_care = dc;
    return nullptr;
}

int channel(void*, std::string_view name) {
    if (name.size() == 1 && name[0] >= '0' && name[0] <= '8') return name[0] - '0';
    if (name == "W") return 70;
    if (name == "ALL") return 90;
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ksx;
    if (size < 1) return 0;
    const uint8_t a = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const pattern_variant v = (a & 1) ? pattern_variant::wide : pattern_variant::narrow;
    pattern_env env;
    env.evaluate = evaluate;
    env.channel = channel;
    pattern_program p;
    try {
        pattern_compile_text(v, text, (a & 2) ? 256 : 128, env, p, (a & 4) == 0);
    } catch (const pattern_error& e) {
        if (e.key.empty() || e.key[0] != '#') __builtin_trap();
        if (e.position > text.size()) __builtin_trap();
    }
    if (p.steps.size() > size_t(pattern_steps_max)) __builtin_trap();
    for (size_t i = 1; i < p.steps.size(); ++i)
        if (p.steps[i].time < p.steps[i - 1].time) __builtin_trap();
    for (const pattern_step& s : p.steps) (void)pattern_narrow_word(s);
    (void)pattern_wide_chunks(p.steps, p.standby_value);
    return 0;
}
