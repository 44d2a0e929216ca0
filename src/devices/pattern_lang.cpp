#include "devices/pattern_lang.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace ksx {
namespace {

constexpr const char* key_nosuchch = "##pat_nosuchch";
constexpr const char* key_overwrite = "##pat_overwrite";
constexpr const char* key_repovfl = "##pat_repovfl";
constexpr const char* key_repunfl = "##pat_repunfl";
constexpr const char* key_bufovfl = "##pat_bufovfl";
constexpr const char* key_nomorearg = "##cbf_nomorearg";
constexpr const char* key_serror = "##cbf_serror";
constexpr const char* key_toosmall = "##cbf_valtoosmall";
constexpr const char* key_toolarge = "##cbf_valtoolarge";
constexpr const char* key_badtype = "##STDPAR_101";

enum class pcmd : uint8_t { set, standby, delay, wait, restart, stop, trigger, busa, deflt, repeat, open, close, none };

struct pattern_keyword {
    const char* abbrev;
    const char* full;  // null: the abbreviation is the whole name
    pcmd cmd;
    bool narrow, wide;
    bool in_default;   // allowed among DEFAULT's arguments
};

constexpr pattern_keyword keywords[] = {
    {"S", "SET", pcmd::set, true, true, false},
    {"STANDBY", nullptr, pcmd::standby, false, true, false},
    {"D", "DELAY", pcmd::delay, true, true, true},
    {"W", "WAIT", pcmd::wait, true, true, true},
    {"R", "RESTART", pcmd::restart, true, true, false},
    {"STOP", nullptr, pcmd::stop, true, true, false},
    {"T", "TRIGGER", pcmd::trigger, true, false, false},
    {"BUSA", nullptr, pcmd::busa, false, true, true},
    {"DEFAULT", nullptr, pcmd::deflt, true, true, false},
    {"RPT", "REPEAT", pcmd::repeat, true, true, false},
    {"NONE", nullptr, pcmd::none, true, true, true},
};

struct repeat_slot {
    int64_t count = 0;
    size_t start = 0;
};

struct compiler {
    compiler(pattern_variant v, std::string_view t, int64_t p, const pattern_env& e, pattern_program& o, bool c)
        : variant(v), text(t), period(p), env(e), out(o), compiling(c) {}
    pattern_variant variant;
    std::string_view text;
    int64_t period;
    const pattern_env& env;
    pattern_program& out;
    bool compiling;

    size_t pos = 0;
    uint64_t current_value = 0;
    uint16_t step_flags = 0;
    int64_t step_delay = 0;
    uint32_t last_count = 0;
    uint16_t default_flags = 0;
    int64_t default_delay = 0;
    int64_t current_time = 0;
    std::vector<repeat_slot> repeats;
    bool in_default = false;

    bool wide() const { return variant == pattern_variant::wide; }
    uint16_t set_mark() const { return wide() ? pf_wide_set : pfn_set; }
    uint8_t delay_flag() const { return wide() ? pfw_delay : pfn_delay; }

    [[noreturn]] void fail(const char* key, size_t at) const { throw pattern_error{key, at}; }
    [[noreturn]] void fail(const char* key) const { fail(key, pos); }

    char peek() const { return pos < text.size() ? text[pos] : '\0'; }
    void skip_blanks() {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r')) ++pos;
    }
    // The end of one command: ',', a line feed, the end of the text, or a
    // comment.
    bool at_command_end() {
        skip_blanks();
        const char c = peek();
        return c == '\0' || c == ',' || c == '\n' || c == ';';
    }
    void expect_command_end() {
        if (!at_command_end()) fail(key_nomorearg);
    }

    // --- steps --------------------------------------------------------------------

    void store_step() {
        if (out.steps.size() >= size_t(pattern_steps_max)) fail(key_bufovfl);
        if (wide()) step_flags |= uint16_t(default_flags & 0xF7);
        else if (default_flags & pfn_wait) step_flags |= pfn_wait;
        pattern_step s;
        s.value = wide() ? current_value : (current_value & 0xFFFFFFFFu);
        s.count = last_count;
        s.flags = uint8_t(step_flags & 0xFF);
        s.time = current_time;
        out.steps.push_back(s);
        step_flags = 0;
        current_time += period;
    }

    void emit_delay_narrow(int64_t n) {
        if (n == 0) {
            step_flags = 0;
            return;
        }
        uint16_t flags = uint16_t(step_flags & 0xFF);
        while (n > pattern_long_pair_max) {
            // A pair of all-zero counts: the longest pair.
            last_count = 0;
            step_flags = uint16_t(flags | pfn_delay | pfn_long);
            store_step();
            step_flags = pfn_long;
            store_step();
            current_time += (pattern_long_pair_max - 2) * period;
            n -= pattern_long_pair_max;
            flags = 0;
        }
        if (n == 0) {
            step_flags = 0;
        } else if (n == 1) {
            step_flags = 0;
            store_step();
        } else if (n <= 257) {
            last_count = uint32_t(257 - n);
            step_flags = uint16_t(flags | pfn_delay);
            store_step();
            current_time += (n - 1) * period;
        } else {
            last_count = uint32_t(255 - ((n - 2) & 0xFF));
            step_flags = uint16_t(flags | pfn_delay | pfn_long);
            store_step();
            last_count = uint32_t((0x10000 - ((n - 2) >> 8)) & 0xFFFF);
            step_flags = pfn_long;
            store_step();
            current_time += (n - 2) * period;
        }
    }

    void emit_delay_wide(int64_t n) {
        if (n == 0) {
            step_flags = uint16_t(step_flags & ~uint16_t(pfw_delay | pf_delay_pending));
            return;
        }
        const uint16_t flags = uint16_t(step_flags & 0xFF & ~pfw_delay);
        while (n > 0) {
            const int64_t chunk = std::min(n, pattern_wide_chunk);
            last_count = uint32_t(chunk < pattern_wide_chunk ? pattern_wide_chunk - chunk : 0);
            step_flags = uint16_t(flags | pfw_delay);
            store_step();
            current_time += (chunk - 1) * period;
            n -= chunk;
        }
    }

    void end_step() {
        if (wide()) {
            store_step();
            if (default_flags & pf_delay_pending) emit_delay_wide(default_delay);
            return;
        }
        if (step_flags & pf_delay_pending) {
            emit_delay_narrow(step_delay);
            return;
        }
        store_step();
        if (default_flags & pf_delay_pending) emit_delay_narrow(default_delay);
    }

    void repeat_block(const repeat_slot& slot) {
        const size_t start = slot.start, end = out.steps.size();
        const size_t length = end - start;
        if (uint64_t(slot.count - 1) * length > size_t(pattern_steps_max) - end) fail(key_bufovfl);
        const int64_t duration = current_time - out.steps[start].time;
        for (int64_t k = 1; k < slot.count; ++k)
            for (size_t i = start; i < end; ++i) {
                pattern_step s = out.steps[i];
                s.time += k * duration;
                out.steps.push_back(s);
            }
        current_time += (slot.count - 1) * duration;
    }

    void close_repeats() {
        while (!repeats.empty() && repeats.back().count && repeats.back().start != out.steps.size()) {
            const repeat_slot top = repeats.back();
            repeat_block(top);
            repeats.pop_back();
        }
    }

    // --- arguments ------------------------------------------------------------------

    // The text of one value: a quoted string whole, else up to a blank,
    // ',', a line end or a comment.
    std::string_view value_text() {
        skip_blanks();
        const size_t start = pos;
        while (pos < text.size()) {
            const char c = text[pos];
            if (c == '"' || c == '\'') {
                const size_t close = text.find(c, pos + 1);
                if (close == std::string_view::npos || text.substr(pos, close - pos).find('\n') != std::string_view::npos)
                    fail(key_serror);
                pos = close + 1;
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\r' || c == ',' || c == '\n' || c == ';') break;
            ++pos;
        }
        if (pos == start) fail(key_serror, start);
        return text.substr(start, pos - start);
    }

    pattern_value evaluate(size_t* at) {
        *at = (skip_blanks(), pos);
        const std::string_view t = value_text();
        pattern_value v;
        if (!env.evaluate) fail(key_serror, *at);
        if (const char* key = env.evaluate(env.context, t, v)) fail(key, *at);
        return v;
    }

    // Reads an optional "name:" (narrow) or "name:"/"name " (wide) channel
    // prefix; sets shift and width.
    void channel_prefix(int* shift, uint64_t* width) {
        *shift = 0;
        *width = wide() ? ~uint64_t(0) : 0x1FF;
        skip_blanks();
        const size_t start = pos;
        size_t end = start;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != ':' && text[end] != '\n' &&
               text[end] != '\r' && !(wide() && (text[end] == ',' || text[end] == ';')))
            ++end;
        const bool colon = end < text.size() && text[end] == ':';
        const bool blank = end < text.size() && (text[end] == ' ' || text[end] == '\t');
        if (end == start || !(colon || (wide() && blank))) return;
        std::string name(text.substr(start, end - start));
        for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (!wide()) {
            if (name.rfind("PATTERN.", 0) == 0) name.erase(0, 8);
            else if (name.rfind("P.", 0) == 0) name.erase(0, 2);
        }
        const int code = env.channel ? env.channel(env.context, name) : -1;
        if (code < 0) fail(key_nosuchch, start);
        pos = end + 1;
        if (!wide()) {
            *shift = code;
            *width = 1;
        } else if (code < 64) {
            *shift = code, *width = 1;
        } else if (code < 72) {
            *shift = (code - 64) * 8, *width = 0xFF;
        } else if (code < 76) {
            *shift = (code - 72) * 16, *width = 0xFFFF;
        } else if (code < 78) {
            *shift = (code - 76) * 32, *width = 0xFFFFFFFFu;
        } else {
            *shift = 0, *width = ~uint64_t(0);
        }
    }

    void apply_value(const pattern_value& v, int shift, uint64_t width) {
        if (shift >= 64) return;
        if (v.kind == pattern_value::bitmask) {
            const uint64_t keep = width & ~v.dont_care;
            current_value &= ~(keep << shift);
            current_value |= (uint64_t(v.value) & keep) << shift;
        } else {
            current_value &= ~(width << shift);
            current_value |= (uint64_t(v.value) & width) << shift;
        }
    }

    void cmd_set(bool standby) {
        bool any = false;
        while (!at_command_end()) {
            if (standby && any) fail(key_nomorearg);
            int shift = 0;
            uint64_t width = 0;
            channel_prefix(&shift, &width);
            size_t at = 0;
            const pattern_value v = evaluate(&at);
            any = true;
            if (v.kind == pattern_value::string) {
                if (standby) fail(key_badtype, at);
                for (unsigned char ch : v.text) {
                    if (!compiling) continue;
                    current_value = uint64_t(int64_t(int8_t(ch)));
                    step_flags = uint16_t(step_flags | set_mark());
                    end_step();
                }
                expect_command_end();
                return;
            }
            if (v.kind != pattern_value::number && v.kind != pattern_value::bitmask) fail(key_badtype, at);
            if (standby && v.kind == pattern_value::bitmask) fail(key_badtype, at);
            apply_value(v, shift, width);
        }
        if (!any) fail(key_serror);
        if (!compiling) return;
        if (standby) out.standby_value = current_value;
        else step_flags = uint16_t(step_flags | set_mark());
    }

    void check_no_set() {
        if (compiling && (step_flags & set_mark())) fail(key_overwrite);
    }
    void check_no_flags() {
        if (compiling && step_flags) fail(key_overwrite);
    }

    void cmd_delay() {
        size_t at = 0;
        const pattern_value v = evaluate(&at);
        int64_t n = 0;
        if (v.kind == pattern_value::number) n = v.value;
        else if (v.kind == pattern_value::time) n = period > 0 ? v.value / period : 0;
        else fail(key_badtype, at);
        if (n < 0 || n > int64_t(0xFFFFFFFFu)) fail(key_toolarge, at);
        expect_command_end();
        if (in_default) {
            step_delay = n;
            step_flags |= pf_delay_pending;
            return;
        }
        check_no_set();
        if (!compiling) return;
        step_delay = n;
        step_flags |= pf_delay_pending;
        if (wide()) {
            emit_delay_wide(n);
            step_flags = 0;
        }
    }

    void cmd_flag(pcmd c) {
        expect_command_end();
        if (in_default) {
            if (c == pcmd::wait) step_flags |= wide() ? pfw_wait : pfn_wait;
            if (c == pcmd::busa) step_flags |= pfw_busa;
            return;
        }
        check_no_set();
        if (c == pcmd::restart || c == pcmd::stop) out.ended = true;
        if (!compiling) return;
        switch (c) {
        case pcmd::wait: step_flags |= wide() ? pfw_wait : pfn_wait; break;
        case pcmd::stop: step_flags |= wide() ? pfw_stop : pfn_stop; break;
        case pcmd::busa: step_flags |= pfw_busa; break;
        case pcmd::restart:
            if (wide()) {
                step_flags |= pfw_restart;
                break;
            }
            step_flags |= pfn_restart;
            for (int k = 0; k < 3; ++k) store_step();
            break;
        default: break;
        }
    }

    void cmd_trigger() {
        uint64_t bits = 0;
        for (;;) {
            skip_blanks();
            const char c = peek();
            if (c == '\0' || c == '\n' || c == ';') break;
            const size_t start = pos;
            while (pos < text.size() && text[pos] != ' ' && text[pos] != '\t' && text[pos] != '\r' &&
                   text[pos] != '\n' && text[pos] != ';')
                ++pos;
            std::string w(text.substr(start, pos - start));
            for (char& ch : w) ch = char(std::toupper(static_cast<unsigned char>(ch)));
            auto begins = [&](const char* k) { return w.compare(0, std::strlen(k), k) == 0; };
            if (begins("ZEMBAL") || begins("ZM")) bits |= pattern_trigger_module_bus;
            else if (begins("ANALYZER") || begins("ANA")) bits |= pattern_trigger_analyzer;
            else fail(key_nosuchch, start);
        }
        if (!compiling) return;
        current_value = bits;
        step_flags |= pfn_trigger;
    }

    void cmd_default() {
        if (compiling && step_flags) fail(key_overwrite);
        step_delay = 0;
        in_default = true;
        step_flags = 0;
        bool none = false;
        for (;;) {
            skip_blanks();
            if (peek() == ',') {
                ++pos;
                continue;
            }
            const char c = peek();
            if (c == '\0' || c == '\n' || c == ';') break;
            const size_t at = pos;
            const pattern_keyword* k = keyword();
            if (!k || !k->in_default) fail("##cbf_invkeyw", at);
            if (k->cmd == pcmd::none) {
                expect_command_end();
                none = true;
                step_flags = 0;
            } else if (k->cmd == pcmd::delay) {
                cmd_delay();
            } else {
                cmd_flag(k->cmd);
            }
        }
        in_default = false;
        default_flags = none && !step_flags ? 0 : step_flags;
        default_delay = (default_flags & pf_delay_pending) ? step_delay : 0;
        step_flags = 0;
        out.default_flags = default_flags;
        out.default_delay = default_delay;
    }

    void cmd_repeat() {
        size_t at = 0;
        const pattern_value v = evaluate(&at);
        if (v.kind != pattern_value::number) fail(key_badtype, at);
        if (v.value < 1) fail(key_toosmall, at);
        if (v.value > pattern_repeat_max) fail(key_toolarge, at);
        expect_command_end();
        check_no_flags();
        if (repeats.size() > size_t(pattern_repeat_levels)) fail(key_repovfl, at);
        repeats.push_back({v.value, out.steps.size()});
    }

    void cmd_open() {
        check_no_flags();
        // A line check sees one line: the brackets' depth is the compile's.
        if (!compiling) return;
        if (repeats.size() > size_t(pattern_repeat_levels)) fail(key_repovfl);
        repeats.push_back({0, out.steps.size()});
    }

    void cmd_close() {
        check_no_flags();
        if (!compiling) return;
        if (repeats.size() <= 1) fail(key_repunfl);
        repeats.pop_back();
    }

    // Reads a keyword (letters, or one of "(" and ")") and finds it; null
    // when it is not a command of the variant.
    const pattern_keyword* keyword() {
        const size_t start = pos;
        if (peek() == '(' || peek() == ')') return nullptr;
        while (pos < text.size() && std::isalpha(static_cast<unsigned char>(text[pos]))) ++pos;
        std::string w(text.substr(start, pos - start));
        for (char& c : w) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (w.empty()) return nullptr;
        for (const pattern_keyword& k : keywords) {
            if (!(wide() ? k.wide : k.narrow)) continue;
            if (w == k.abbrev || (k.full && w == k.full)) return &k;
        }
        return nullptr;
    }

    void dispatch() {
        const size_t at = pos;
        if (peek() == '(') {
            ++pos;
            cmd_open();
            expect_command_end();
            return;
        }
        if (peek() == ')') {
            ++pos;
            cmd_close();
            expect_command_end();
            return;
        }
        const pattern_keyword* k = keyword();
        if (!k || k->cmd == pcmd::none) fail("##cbf_invkeyw", at);
        // A keyword runs into its argument only across a blank.
        const char next = peek();
        if (next != '\0' && next != ' ' && next != '\t' && next != ',' && next != '\n' && next != '\r' && next != ';')
            fail("##cbf_invkeyw", at);
        switch (k->cmd) {
        case pcmd::set: cmd_set(false); break;
        case pcmd::standby: cmd_set(true); break;
        case pcmd::delay: cmd_delay(); break;
        case pcmd::trigger: cmd_trigger(); break;
        case pcmd::deflt: cmd_default(); break;
        case pcmd::repeat: cmd_repeat(); break;
        default: cmd_flag(k->cmd); break;
        }
        expect_command_end();
    }

    void run() {
        out.steps.clear();
        out.standby_value = 0;
        out.ended = false;
        current_time = period;
        repeats.assign(1, repeat_slot{0, 0});
        while (pos < text.size() && text[pos] != '\0') {
            if (peek() == ',') ++pos;
            skip_blanks();
            const char c = peek();
            if (c == '\0') break;
            if (c == '\n') {
                ++pos;
                if (out.ended) break;
                continue;
            }
            if (c == ';') {
                while (pos < text.size() && text[pos] != '\n') ++pos;
                continue;
            }
            in_default = false;
            dispatch();
            skip_blanks();
            if (peek() != ',' && step_flags != 0 && compiling) end_step();
            if (compiling) close_repeats();
            if (env.poll) env.poll(env.context);
        }
        if (!compiling) return;
        if (!out.ended) {
            step_flags = wide() ? pfw_stop : pfn_stop;
            end_step();
        }
        if (!wide()) {
            step_flags = 0;
            end_step();
        }
    }
};

}  // namespace

std::vector<std::string> pattern_next_keywords(pattern_variant variant, std::string_view line) {
    // The command the caret is in: after the last ',' outside a comment.
    if (line.find(';') != std::string_view::npos) return {};
    const size_t comma = line.rfind(',');
    std::string_view command = line.substr(comma == std::string_view::npos ? 0 : comma + 1);
    // DEFAULT's arguments run on over the commas.
    std::string upper(line);
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    const size_t head = upper.find_first_not_of(" \t");
    const bool in_default = head != std::string::npos && upper.compare(head, 7, "DEFAULT") == 0 &&
                            (upper.size() == head + 7 || upper[head + 7] == ' ' || upper[head + 7] == '\t');
    while (!command.empty() && (command.front() == ' ' || command.front() == '\t')) command.remove_prefix(1);
    const size_t blank = command.find_first_of(" \t");
    const bool wide = variant == pattern_variant::wide;
    std::vector<std::string> out;
    if (blank == std::string_view::npos) {
        // The keyword being typed: the commands it can still become.
        std::string word(command);
        for (char& c : word) c = char(std::toupper(static_cast<unsigned char>(c)));
        for (const pattern_keyword& k : keywords) {
            if (!(wide ? k.wide : k.narrow)) continue;
            // NONE is one of DEFAULT's arguments only.
            const bool default_argument = in_default && comma != std::string_view::npos;
            if (default_argument ? !k.in_default : k.cmd == pcmd::none) continue;
            const std::string name = k.full ? k.full : k.abbrev;
            if (name.compare(0, word.size(), word) == 0) out.push_back(name);
        }
        return out;
    }
    std::string name(command.substr(0, blank));
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (name == "T" || name == "TRIGGER") return {"ANALYZER", "ZEMBAL"};
    if (name == "DEFAULT") {
        for (const pattern_keyword& k : keywords)
            if ((wide ? k.wide : k.narrow) && k.in_default) out.push_back(k.full ? k.full : k.abbrev);
    }
    return out;
}

void pattern_compile_text(pattern_variant variant, std::string_view text, int64_t clock_period, const pattern_env& env,
                          pattern_program& out, bool compiling) {
    compiler c(variant, text, clock_period, env, out, compiling);
    c.run();
}

uint16_t pattern_narrow_word(const pattern_step& s) {
    if ((s.flags & (pfn_delay | pfn_long)) == pfn_long) return uint16_t(s.count & 0xFFFF);
    uint16_t low = 0;
    if (s.flags & pfn_delay) low = uint16_t(s.count & 0xFF);
    else if (s.flags & (pfn_set | pfn_trigger)) low = uint16_t(s.value & 0x1FF);
    return uint16_t(((s.flags & 0x7F) << 9) | low);
}

std::vector<pattern_wide_chunk_data> pattern_wide_chunks(const std::vector<pattern_step>& steps,
                                                         uint64_t standby_value) {
    std::vector<pattern_wide_chunk_data> out;
    auto put = [](std::vector<uint8_t>& d, uint8_t flags, uint64_t word) {
        d.push_back(flags);
        for (int i = 0; i < 8; ++i) d.push_back(uint8_t(word >> (8 * i)));
    };
    for (size_t first = 0; first < steps.size(); first += pattern_wide_chunk_steps) {
        pattern_wide_chunk_data c;
        c.first_step = uint32_t(first);
        c.step_count = uint32_t(std::min<size_t>(pattern_wide_chunk_steps, steps.size() - first));
        if (first == 0) put(c.data, 0, standby_value);
        for (size_t i = first; i < first + c.step_count; ++i) {
            const pattern_step& s = steps[i];
            put(c.data, s.flags, (s.flags & pfw_delay) ? uint64_t(s.count) : s.value);
        }
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace ksx
