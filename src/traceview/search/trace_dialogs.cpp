// The Find and Goto dialogs' texts (see trace_dialogs.h).
#include "traceview/search/trace_dialogs.h"

#include "trace/trace_source.h"

namespace ksx {

const char* tfind_condition_level(int condition) { return (condition & 1) ? "1" : "0"; }

std::string tfind_items_text(const tfind_dialog_state& d) {
    std::string t;
    switch (d.tab) {
        case tft_cycle:
            if (!d.address.empty()) {
                // The keyword depends on the other fields: main alone gives "sYmbol main ", while
                // main with data 0x12, width L and cycle Write gives "Address main Data.L 0x12
                // CYcle Write ". A width without data is dropped.
                t += !d.cycle.empty() || !d.data.empty() ? "Address " : "sYmbol ";
                t += d.hll ? "V.RANGE(\"" + d.address + "\")" : d.address;
                t += ' ';
            }
            if (!d.data.empty()) {
                t += "Data";
                if (!d.width.empty()) t += "." + d.width;
                t += ' ' + d.data + ' ';
            }
            if (!d.cycle.empty()) t += "CYcle " + d.cycle + ' ';
            return t;
        case tft_group:
            if (!d.group.empty()) t = "GROUP \"" + d.group + "\" ";
            return t;
        case tft_signal: {
            if (d.signal.empty()) return t;
            const std::string level = d.level.empty() ? tfind_condition_level(d.condition) : d.level;
            // The comparisons rely on the order of tfind_condition: static, edge, shorter pulse,
            // longer pulse. For CLK with an empty level field, falling gives "APPEAR CLK 0 "; the
            // low pulse with 10ns gives "APPEAR CLK 0 WITHIN 10ns NOT CLK 0 " when shorter, and
            // NOT before WITHIN when longer.
            if (d.condition > tfc_static_high) t += "APPEAR ";
            t += d.signal + ' ' + level;
            if (d.condition > tfc_rising) {
                if (d.condition > tfc_pulse_high_shorter) t += " NOT";
                t += " WITHIN " + d.pulse + " NOT " + d.signal + ' ' + level;
            }
            t += ' ';
            return t;
        }
        case tft_changes: return t;
        default: return d.items;
    }
}

// Has to agree with tfind_items_text: input means a non-empty items text, except on Changes, which
// searches without items. A width or a level alone is no input.
bool tfind_tab_has_input(const tfind_dialog_state& d) {
    switch (d.tab) {
        case tft_cycle: return !d.address.empty() || !d.data.empty() || !d.cycle.empty();
        case tft_group: return !d.group.empty();
        case tft_signal: return !d.signal.empty();
        case tft_changes: return true;
        default: return !d.items.empty();
    }
}

std::string tfind_command_text(const tfind_dialog_state& d, const std::string& group, int32_t start, bool file,
                               bool ht) {
    const bool change = d.tab == tft_changes;
    const std::string items = change ? std::string() : tfind_items_text(d);
    if (!change && items.empty()) return {};
    std::string c = group + (change ? ".FindChange " : ".Find ");
    // The comma holds the place of a missing start record, which the command's parser skips.
    // Onchip from record -200 for sYmbol main begins "Onchip.Find -200. sYmbol main"; without a
    // start it begins "Onchip.Find , sYmbol main".
    c += start != trace_record_unset ? std::to_string(start) + ". " : ", ";
    c += items;
    if (d.up) c += " /Back";
    if (file) c += " /FILE";
    if (ht) c += " /HT";
    return c;
}

std::string tfind_protocol_command_text(const tfind_dialog_state& d, const std::string& group,
                                        const std::string& decoder, int32_t start, bool file, bool ht) {
    size_t a = d.items.find_first_not_of(' '), b = d.items.find_last_not_of(' ');
    // An all-blank text leaves a at npos, so it has to return here, before substr would be called
    // with that position.
    if (decoder.empty() || a == std::string::npos) return {};
    std::string c = group + ".PROtocol.Find " + decoder + " " + d.items.substr(a, b - a + 1);
    // A negative record stands in parentheses, apart from the arguments
    // before it.
    if (start != trace_record_unset) {
        const std::string n = std::to_string(start) + ".";
        c += start < 0 ? " (" + n + ")" : " " + n;
    }
    if (d.up) c += " /Back";
    if (file) c += " /FILE";
    if (ht) c += " /HT";
    return c;
}

// The pointers are string literals, so the result can be kept without copying. Kind 0 and unlisted
// kinds get the A words.
tgoto_words tgoto_words_for(int kind) {
    switch (kind) {
        case 1: return {"P.GOTO ", "P.REF()"};
        case 2: return {"SNOOP.GOTO ", "SNOOP.REF()"};
        case 3: return {"L.GOTO ", "L.REF()"};
        case 4: return {"O.GOTO ", "O.REF()"};
        case 5: return {"K.GOTO ", "K.REF()"};
        case 6: return {"P.GOTO ", "P.REF()"};
        case 7: return {"FDX.GOTO ", "FDX.REF()"};
        case 8: return {"ART.GOTO ", "ART.REF()"};
        case 9: return {"LA.GOTO ", "LA.REF()"};
        default: return {"A.GOTO ", "A.REF()"};
    }
}

std::string tgoto_option_suffix(bool file, bool ht) {
    // Either way the suffix is ten characters long.
    return std::string(file ? " /FILE" : "      ") + (ht ? " /HT" : "    ");
}

const char* tgoto_track_argument(bool has_time) { return has_time ? "track.time()" : "track.record()"; }

std::string tgoto_bookmark_step(const std::vector<std::string>& names, const std::string& field, bool next) {
    if (names.empty()) return {};
    const int n = int(names.size());
    int at = -1;
    // The length test keeps a lone quote, which is both front and back, from being taken as a
    // name. With bookmarks a, b, c, the field "c" steps on to "a", and an unquoted 10. counts as
    // no bookmark, so Next takes "a" and Previous "c".
    if (field.size() >= 2 && field.front() == '"' && field.back() == '"') {
        const std::string name = field.substr(1, field.size() - 2);
        for (int i = 0; i < n; ++i)
            if (names[size_t(i)] == name) at = i;
    }
    int pick;
    if (at < 0) pick = next ? 0 : n - 1;
    else if (next) pick = at + 1 < n ? at + 1 : 0;
    else pick = at > 0 ? at - 1 : n - 1;
    return '"' + names[size_t(pick)] + '"';
}

}  // namespace ksx
