// A compiler environment of the trigger tests: a small reader of the
// declaration values (numbers, ranges, times, bit masks), breakpoint
// routing from a table, and the warnings collected.
#pragma once
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "trigger/busana_memory.h"
#include "trigger/vexa_compiler.h"

namespace ksx::test {

// Supplies the compiler's environment without the real expression reader or breakpoint setup. The
// constructor hangs static functions and lambdas into env with this object as context, so the
// object must not move while env is in use. During a compilation evaluate reads the declaration
// values, breakpoint_line answers from routed, and warnings and programmed collect what the
// compiler reports; nothing here clears them between compilations. compile_key runs one
// compilation and turns a thrown trigger_error into a string the tests can compare.
struct test_env {
    struct warning {
        std::string key;
        std::string param;
    };
    std::vector<warning> warnings;
    // Input line (512 + row) per breakpoint type row, -1 when not routed.
    int routed[trigger_breakpoint_count] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int programmed = 0;
    vexa_environment env;

    test_env() {
        env.context = this;
        env.evaluate = evaluate;
        env.options = [](void*, std::string_view text, size_t at, vexa_bp_options& o, size_t& used) {
            // Everything up to the end of the line counts as options; the flags are 0x10 whatever
            // the text says.
            size_t e = at;
            while (e < text.size() && text[e] != '\n') ++e;
            o.flags = 0x10;
            used = e - at;
        };
        env.breakpoint_line = [](void* c, uint32_t type) {
            // The row is tested before it is used as an index, since a type without a row gives a
            // negative value.
            const int row = trigger_breakpoint_row(type);
            return row < 0 ? -1 : static_cast<test_env*>(c)->routed[row];
        };
        env.warning = [](void* c, const char* key, const std::string& param, size_t) {
            static_cast<test_env*>(c)->warnings.push_back({key, param});
        };
        env.program_breakpoints = [](void* c, const vexa_program&) { ++static_cast<test_env*>(c)->programmed; };
    }
    bool warned(const std::string& key) const {
        for (const warning& w : warnings)
            if (w.key == key) return true;
        return false;
    }

    // Numbers: 0x hex or decimal ending in '.'; "a--b" a range; a number
    // followed by ns, us or ms a time; 0y binary digits with x for
    // don't-care bits a bit mask.
    static bool number(std::string_view t, size_t& i, uint64_t& v) {
        // Works on a copy of i, so a refused number leaves the caller's position where it was.
        size_t j = i;
        v = 0;
        if (t.substr(j, 2) == "0x") {
            j += 2;
            const size_t from = j;
            while (j < t.size() && std::isxdigit(static_cast<unsigned char>(t[j]))) {
                const char c = char(std::tolower(t[j]));
                v = v * 16 + uint64_t(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'a' + 10);
                ++j;
            }
            if (j == from) return false;
        } else {
            const size_t from = j;
            while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) v = v * 10 + uint64_t(t[j++] - '0');
            if (j == from) return false;
            // The dot belongs to the number but is optional: "5" and "5." both give 5.
            if (j < t.size() && t[j] == '.') ++j;
        }
        i = j;
        return true;
    }
    static bool evaluate(void*, std::string_view t, size_t at, int wanted, vexa_value& out, size_t& used) {
        size_t i = at;
        if (t.substr(i, 2) == "0y") {
            i += 2;
            while (i < t.size() && (t[i] == '0' || t[i] == '1' || t[i] == 'x')) {
                // Shifts into what out already holds, so value and mask must be zero on entry. An
                // x puts 0 in value and 1 in mask: "0y1x" gives value 2 and mask 1.
                out.value = out.value << 1 | (t[i] == '1' ? 1 : 0);
                out.mask = out.mask << 1 | (t[i] == 'x' ? 1 : 0);
                ++i;
            }
            if (wanted != vvk_data) return false;
            out.kind = vvk_data;
            used = i - at;
            return true;
        }
        uint64_t a = 0, b = 0;
        if (!number(t, i, a)) return false;
        // Scales v and steps over the suffix only when one matches: "2.us" becomes 2 * 12800 =
        // 25600.
        auto time_unit = [&](uint64_t& v) {
            static const struct {
                const char* s;
                uint64_t units;
            } units[] = {{"ns", 128 / 10}, {"us", 12'800}, {"ms", 12'800'000}};
            for (const auto& u : units) {
                if (t.substr(i, 2) == u.s) {
                    v *= u.units;
                    i += 2;
                    return true;
                }
            }
            return false;
        };
        const bool is_time = time_unit(a);
        bool range = false;
        if (t.substr(i, 2) == "--") {
            i += 2;
            if (!number(t, i, b)) return false;
            // A range that starts with a time needs a unit on its upper bound too.
            if (is_time && !time_unit(b)) return false;
            range = true;
        }
        used = i - at;
        switch (wanted) {
        case vvk_address:
            if (is_time) return false;
            // Appended rather than assigned, so one record can gather several addresses over
            // repeated calls; a single address has its start as its end.
            out.addresses.push_back({uint32_t(a), uint32_t(range ? b : a), 0, range});
            break;
        case vvk_data:
            if (is_time || range) return false;
            out.value = a;
            break;
        case vvk_count:
            if (is_time) return false;
            out.value = a;
            out.second = b;
            out.range = range;
            out.bounds = range ? 2 : 0;
            break;
        case vvk_time:
            if (!is_time) return false;
            out.value = a;
            out.second = b;
            out.range = range;
            break;
        default: return false;
        }
        out.kind = wanted;
        return true;
    }
};

// The key a compilation raised ("" when it compiled).
inline std::string compile_key(const std::string& text, test_env& e, vexa_program& p) {
    try {
        vexa_compile(text, e.env, p);
    } catch (const trigger_error& err) {
        // An internal error is told apart by its parameter, so only there is it joined to the key,
        // with a blank between.
        return err.key == vexa_internal_error ? err.key + " " + err.param : err.key;
    }
    return "";
}

}  // namespace ksx::test
