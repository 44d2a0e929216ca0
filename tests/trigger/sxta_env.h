// A timing-analyser compiler environment for the tests: a small reader of
// values (numbers, a--b ranges, times in ns/us/ms, 0y bit masks, 'c'
// characters), channels from fixed tables, and the warnings collected.
#pragma once
#include <cctype>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "trigger/sxta/sxta_compiler.h"

namespace ksx::test {

// Backs a sxta_environment with in-memory tables, so program text compiles with no probe attached.
// The callbacks capture nothing and get this object back through env.context, so a test may change
// config, the tables or break_lines after construction, up to the compile that reads them.
// compile() runs a text through env and turns a thrown trigger_error into a key, while warnings
// pile up over successive compiles. As env points at this object and its soc_table, an instance
// must stay where it was constructed; a copy would still work on the original.
struct sxta_test_env {
    struct warning {
        std::string key;
        std::string param;
    };
    std::vector<warning> warnings;
    sxta_config config;
    std::map<std::string, int> ext{{"E0", 0}, {"E3", 3}, {"E5", 5}, {"E9", 9}, {"E40", 40}};
    std::map<std::string, int> soc{{"S0", 32}, {"S1", 33}, {"S9", 41}};
    // Codes are 0x10000 plus the number in the name: K48 is 0x10000 + 48 = 0x10030.
    std::map<std::string, int> kordian{{"K0", 0x10000}, {"K1", 0x10001}, {"K5", 0x10005}, {"K48", 0x10030}};
    std::map<std::string, std::vector<int>> words{{"LOW16", {}}, {"ADDR4", {0, 1, 2, 3}}, {"PAIR", {3, 5}}};
    std::vector<int32_t> soc_table;
    // Indexed by address bit, 32 << index; -1 means that the bit has no break line.
    int break_lines[5] = {-1, -1, -1, -1, -1};
    sxta_environment env;

    explicit sxta_test_env(sxta_probe probe = sxta_probe::sornix) {
        for (int i = 0; i < 16; ++i) words["LOW16"].push_back(i);
        soc_table.assign(1024, -1);
        // The index is the channel code less 32 and the line sits in the upper 16 bits. S9 (41)
        // would be entry 9, which stays -1.
        soc_table[0] = 5 << 16;  // SOC channel 32 on line 5
        soc_table[1] = 6 << 16;
        env.context = this;
        env.probe = probe;
        env.configure = [](void* c, sxta_config& out) { out = static_cast<sxta_test_env*>(c)->config; };
        env.evaluate = evaluate;
        // Takes the rest of the line as the block without parsing it. The newline is not counted
        // in used, so the caller still meets the line end.
        env.options = [](void*, std::string_view text, size_t at, sxta_bp_options& o, size_t& used) {
            size_t e = at;
            while (e < text.size() && text[e] != '\n') ++e;
            o.types = 0x4;
            o.block = std::string(text.substr(at, e - at));
            used = e - at;
        };
        env.channel = [](void* c, int prefix, std::string_view text, size_t at, size_t& used,
                         sxta_channel_answer& out) {
            auto& self = *static_cast<sxta_test_env*>(c);
            size_t e = at;
            while (e < text.size() && (std::isalnum(static_cast<unsigned char>(text[e])) || text[e] == '_')) ++e;
            const std::string name(text.substr(at, e - at));
            // Set before the lookup, so the length of the name is reported for an unknown name
            // too. The name ends at a dot: K5.RAISING gives K5.
            used = e - at;
            const std::map<std::string, int>* table = prefix == skw_ext ? &self.ext
                                                      : prefix == skw_soc ? &self.soc
                                                      : prefix == skw_kordian ? &self.kordian
                                                                              : nullptr;
            if (table) {
                auto it = table->find(name);
                if (it == table->end()) return false;
                out.code = it->second;
                return true;
            }
            if (prefix == skw_word) {
                auto it = self.words.find(name);
                if (it == self.words.end()) return false;
                out.members = it->second;
                return true;
            }
            // With the remaining prefixes only the name G0 is known, and it answers as a group
            // without a code.
            out.group = name == "G0";
            return out.group;
        };
        env.soc_table = &soc_table;
        env.break_line = [](void* c, uint32_t bit) {
            // Bits 32, 64, 128, 256 and 512 map to entries 0 to 4; another value gets the same -1
            // as an entry without a line.
            for (int b = 0; b < 5; ++b)
                if (bit == (32u << b)) return static_cast<sxta_test_env*>(c)->break_lines[b];
            return -1;
        };
        env.address_class = 0x1000;
        env.warning = [](void* c, const char* key, const std::string& param, size_t) {
            static_cast<sxta_test_env*>(c)->warnings.push_back({key, param});
        };
    }

    bool warned(const std::string& key) const {
        for (const warning& w : warnings)
            if (w.key == key) return true;
        return false;
    }

    // Reads 0x hex or decimal digits at i, without a sign. i moves only on success, but v is
    // overwritten either way. A decimal number may end in a dot, which is consumed: "17." gives
    // 17.
    static bool number(std::string_view t, size_t& i, int64_t& v) {
        size_t j = i;
        v = 0;
        if (t.substr(j, 2) == "0x") {
            j += 2;
            const size_t from = j;
            while (j < t.size() && std::isxdigit(static_cast<unsigned char>(t[j]))) {
                const char c = char(std::tolower(t[j]));
                v = v * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'a' + 10);
                ++j;
            }
            if (j == from) return false;
        } else {
            const size_t from = j;
            while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) v = v * 10 + (t[j++] - '0');
            if (j == from) return false;
            if (j < t.size() && t[j] == '.') ++j;
        }
        i = j;
        return true;
    }
    // Scales v to units of 1/12.8 ns. The 0 for ns marks the factor that is no integer; it is
    // applied as 128 / 10, multiplying first, so 5 ns gives 64 and not 60.
    static bool unit(std::string_view t, size_t& i, int64_t& v) {
        static const struct {
            const char* s;
            int64_t units;
        } units[] = {{"ns", 0}, {"us", 12'800}, {"ms", 12'800'000}};
        for (const auto& u : units) {
            if (t.substr(i, 2) == u.s) {
                v = u.units ? v * u.units : v * 128 / 10;
                i += 2;
                return true;
            }
        }
        return false;
    }
    // Tries the marked forms first, then numbers, times and ranges. False means that the text as a
    // whole is no value. out must come in fresh, because bit masks shift into it and addresses are
    // appended.
    static bool evaluate(void*, std::string_view t, sxta_value& out) {
        size_t i = 0;
        if (t == "soft") {
            out.kind = sxta_value::soft_error;
            return true;
        }
        if (t.size() == 3 && t[0] == '\'' && t[2] == '\'') {
            out.kind = sxta_value::ascii;
            out.value = t[1];
            return true;
        }
        if (t.substr(0, 2) == "0y") {
            for (i = 2; i < t.size(); ++i) {
                if (t[i] != '0' && t[i] != '1' && t[i] != 'x') return false;
                // An x leaves a 0 in the value and a 1 in the mask: 0y1x0 gives value 4 and mask
                // 2.
                out.value = out.value << 1 | (t[i] == '1' ? 1 : 0);
                out.mask = out.mask << 1 | (t[i] == 'x' ? 1 : 0);
            }
            out.kind = sxta_value::bitmask;
            return true;
        }
        if (t.substr(0, 2) == "P:") {
            i = 2;
            int64_t a = 0;
            if (!number(t, i, a)) return false;
            out.kind = sxta_value::address;
            out.addresses.push_back({uint32_t(a), uint32_t(a), 0x2000, 0, false});
            return i == t.size();
        }
        int64_t a = 0, b = 0;
        if (!number(t, i, a)) return false;
        const bool time = unit(t, i, a);
        bool range = false;
        if (t.substr(i, 2) == "--") {
            i += 2;
            if (!number(t, i, b)) return false;
            // A unit on the lower bound demands one on the upper: 1us--2us gives 12800 and 25600,
            // while 1us--5 is refused. 1--5us fails below on the unread unit.
            if (time && !unit(t, i, b)) return false;
            range = true;
        }
        if (i != t.size()) return false;
        if (time) {
            if (range) {
                out.kind = sxta_value::time_range;
                out.bounds = {a, b};
            } else {
                out.kind = sxta_value::time;
                out.value = a;
            }
        } else if (range) {
            out.kind = sxta_value::range;
            out.bounds = {a, b};
        } else {
            out.kind = sxta_value::number;
            out.value = a;
        }
        return true;
    }

    // Compiles; the key of the error, "" when it compiled.
    std::string compile(const std::string& text, sxta_program& p) {
        try {
            sxta_compile_text(text, env, p);
        } catch (const trigger_error& e) {
            // Internal errors share one key and differ only in the parameter, so that is returned
            // for them.
            return e.key == sxta_internal_key ? e.param : e.key;
        }
        return "";
    }
};

}  // namespace ksx::test
