#include "devices/dravonel/dravonel_settings.h"

#include <algorithm>
#include <cctype>

#include "base/scaled_fmt.h"
#include "devices/device_text.h"

namespace ksx {

void dravonel_settings_defaults(dravonel_settings& s) {
    const int state = s.state;
    s = dravonel_settings{};
    s.state = state;
}

bool dravonel_pll_mode(uint8_t mode) { return mode == dsm_statepll || mode == dsm_statepllboth; }

bool dravonel_double_rate(const dravonel_settings& s) {
    const uint8_t m = s.abcdef.mode;
    return m == dsm_500mhz || m == dsm_fixed500mhz || (m == dsm_statepll && s.abcdef.edge == dedge_ddr);
}

void dravonel_set_abcdef_mode(dravonel_settings& s, uint8_t mode) {
    if ((mode == dsm_state || mode == dsm_statepllboth) && s.abcdef.edge == dedge_ddr) s.abcdef.edge = dedge_rising;
    if (!dravonel_pll_mode(mode) && s.jklmno.mode == dsm_statepll) s.jklmno.mode = dsm_250mhz;
    s.abcdef.mode = mode;
}

bool dravonel_set_jklmno_mode(dravonel_settings& s, uint8_t mode) {
    if (mode == dsm_statepll && !dravonel_pll_mode(s.abcdef.mode)) return false;
    s.jklmno.mode = mode;
    return true;
}

std::string dravonel_sample_index(int64_t millitick, int* index) {
    const int64_t sum = millitick + 1600 + 38400;
    if (sum < 0) return "##cbf_valtoosmall";
    const int64_t i = sum / 3200;
    if (i > dravonel_sample_points - 1) return "##cbf_valtoolarge";
    *index = int(i);
    return "";
}

int dravonel_sample_ps(int index) { return -3000 + 250 * index; }

std::string dravonel_set_size(dravonel_settings& s, int64_t value) {
    if (value < 1) return "##cbf_valtoosmall";
    const int64_t max = int64_t(s.max_records) * (dravonel_double_rate(s) ? 2 : 1);
    if (value > max) return "##cbf_valtoolarge";
    s.size = int32_t(value);
    return "";
}

bool dravonel_delay_text(const std::string& text, dravonel_delay& d, bool* matched) {
    *matched = false;
    size_t end = 0;
    while (end < text.size() && text[end] != ' ' && text[end] != ',' && text[end] != '%') ++end;
    if (end < text.size() && text[end] == '%') {
        if (end == 0 || end > 4) return false;
        int v = 0;
        for (size_t k = 0; k < end; ++k) {
            if (!std::isdigit(static_cast<unsigned char>(text[k]))) return false;
            v = v * 10 + (text[k] - '0');
        }
        if (v > 1000) return false;
        d.mode = v;
        *matched = true;
        return true;
    }
    std::string word = text.substr(0, end);
    for (char& c : word) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (word == "DEFAULT") {
        d.mode = ddelay_default;
        *matched = true;
    }
    return true;
}

std::string dravonel_delay_time(dravonel_delay& d, int64_t ticks) {
    if (ticks < 0 || ticks / 1280 > 0x7FFFFFFFll) return "##cbf_valtoolarge";
    d.mode = ddelay_time;
    d.time = ticks;
    return "";
}

std::string dravonel_set_twidth(dravonel_settings& s, int64_t ticks) {
    if (ticks < 0) return "##cbf_valtoosmall";
    if (ticks > dravonel_twidth_max) return "##cbf_valtoolarge";
    s.twidth = ticks;
    return "";
}

void dravonel_tselect(dravonel_settings& s, int which, bool on) {
    switch (which) {
    case dts_program:
        s.ts_program = on;
        if (on) s.ts_tsync = s.ts_busa = false;
        break;
    case dts_tsync:
        s.ts_tsync = on;
        if (on) s.ts_program = false;
        break;
    default: s.ts_busa = on; break;
    }
}

void dravonel_tsync_set(dravonel_settings& s, std::vector<dravonel_tsync_entry> pairs, bool simple) {
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const dravonel_tsync_entry& a, const dravonel_tsync_entry& b) { return a.channel < b.channel; });
    pairs.erase(std::unique(pairs.begin(), pairs.end(),
                            [](const dravonel_tsync_entry& a, const dravonel_tsync_entry& b) {
                                return a.channel == b.channel;
                            }),
                pairs.end());
    if (pairs.size() > size_t(dravonel_channels)) pairs.resize(size_t(dravonel_channels));
    s.tsync = std::move(pairs);
    if (simple) {
        s.ts_tsync = true;
        s.ts_busa = s.ts_program = false;
        s.tdelay = s.tpredelay = dravonel_delay{};
        s.twidth = 0;
        s.tcount = 0;
    } else if (!s.tsync.empty()) {
        s.ts_tsync = true;
        s.ts_program = false;
    }
    s.trigger_changed = true;
}

namespace {

std::string delay_text(const dravonel_delay& d) {
    if (d.mode == ddelay_default) return "DEFAULT";
    if (d.mode == ddelay_time) {
        char b[16] = {};
        b[format_time10(b, d.time)] = 0;
        return b;
    }
    return std::to_string(d.mode) + "%";
}

const char* on_off(bool v) { return v ? " ON" : " OFF"; }

}  // namespace

std::vector<std::string> dravonel_store_lines(const dravonel_settings& s, std::string (*channel_name)(int32_t)) {
    if (s.state == 5) return {};
    std::vector<std::string> l = {
        "I.RESET",
        s.stack ? "I.MODE STACK" : "I.MODE FIFO",
        std::string("I.AUTOTEST") + on_off(s.autotest),
        std::string("I.AUTOARM") + on_off(s.autoarm),
        std::string("I.AUTOINIT") + on_off(s.autoinit),
        "I.SIZE " + std::to_string(s.size) + ".",
        "",
    };
    std::string csel = " ";
    if (s.cselect == dravonel_channel_busa) csel = "BUSA";
    else if (s.cselect >= 0 && channel_name) csel = channel_name(s.cselect);
    l.push_back("I.CSELECT " + csel);
    l.push_back("I.TPREDELAY " + delay_text(s.tpredelay));
    l.push_back("I.TWIDTH " + device_time_text(s.twidth));
    l.push_back("I.TCOUNT " + std::to_string(s.tcount) + ".");
    l.push_back("I.TDELAY " + delay_text(s.tdelay));
    static constexpr const char* levels[] = {" LOW", " HIGH", " FALLING", " RISING"};
    std::string t = "I.TSYNC.SELECT";
    for (const dravonel_tsync_entry& e : s.tsync)
        t += " " + (channel_name ? channel_name(e.channel) : std::to_string(e.channel)) + levels[e.level & 3];
    l.push_back(t);
    l.push_back(std::string("I.TSELECT TSYNC") + on_off(s.ts_tsync) + " BUSA" + on_off(s.ts_busa) + " PROGRAM" +
                on_off(s.ts_program));
    l.push_back(std::string("I.TOUT BUSA") + on_off(s.tout_busa));
    l.push_back("");
    return l;
}

}  // namespace ksx

namespace ksx {

namespace {

int pod_of_letter(char c) {
    c = char(std::toupper(static_cast<unsigned char>(c)));
    if (c >= 'A' && c <= 'F') return c - 'A';
    if (c >= 'J' && c <= 'O') return c - 'J' + 8;
    return -1;
}

}  // namespace

bool dravonel_parse_channels(const std::string& name, std::vector<int32_t>& out) {
    out.clear();
    std::string n;
    for (char c : name) n += char(std::toupper(static_cast<unsigned char>(c)));
    if (n.rfind("K.", 0) == 0) n = n.substr(2);
    if (n == "BUSA") {
        out.push_back(dravonel_channel_busa);
        return true;
    }
    if (n.size() == 4 && n.rfind("CLK", 0) == 0) {
        const int pod = pod_of_letter(n[3]);
        if (pod < 0) return false;
        out.push_back(256 + pod);
        return true;
    }
    if (n.empty()) return false;
    const int pod = pod_of_letter(n[0]);
    if (pod < 0) return false;
    if (n.size() == 1) {
        for (int b = 0; b < 16; ++b) out.push_back(16 * pod + b);
        return true;
    }
    int bit = 0;
    for (size_t k = 1; k < n.size(); ++k) {
        if (!std::isdigit(static_cast<unsigned char>(n[k])) || k > 2) return false;
        bit = bit * 10 + (n[k] - '0');
    }
    if (bit > 15) return false;
    out.push_back(16 * pod + bit);
    return true;
}

int dravonel_level_keyword(const std::string& word) {
    std::string w;
    for (char c : word) w += char(std::toupper(static_cast<unsigned char>(c)));
    static constexpr struct {
        const char* abbreviation;
        const char* name;
        int level;
    } levels[] = {{"L", "LOW", dlevel_low}, {"H", "HIGH", dlevel_high}, {"F", "FALLING", dlevel_falling},
                  {"R", "RISING", dlevel_rising}};
    for (const auto& l : levels)
        if (w == l.abbreviation || w == l.name) return l.level;
    return -1;
}

}  // namespace ksx
