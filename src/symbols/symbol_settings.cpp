// The settings commands of the sYmbol group: name matching (CASE, MATCH,
// STRIP, PREFIX, POSTFIX), source text (SourceCONVert, ColorCode,
// SourceBeautify, ColorDef, CUTLINE), demangling and the frame switches,
// and SETUP.sYmbol.
#include <string>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "symbols/keyword_table.h"
#include "symbols/symbol_commands.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symdb_state.h"
#include "symbols/symtab.h"

namespace ksx {

// The values are stored in settings.match and index the modes array in match_text, so the two must
// keep the same order: BEST gives 1, which prints as "best".
constexpr command_record symbol_match_keywords[] = {
    cmd_header(),
    cmd_value({"E", "EXACT"}, 0, "emu:y.match"),
    cmd_value({"B", "BEST"}, 1, "emu:y.match"),
    cmd_value({"C", "CHOOSE"}, 2, "emu:y.match"),
    cmd_end(),
};

// The text shown by symbol_convert_command treats 0 as off and a nonzero value as EUC-JP, so OFF
// has to keep the value 0.
constexpr command_record symbol_convert_keywords[] = {
    cmd_header(),
    cmd_value("OFF", 0, "emu:y.sconv"),
    cmd_value("EUC-JP", 1, "emu:y.sconv"),
    cmd_end(),
};

namespace {

void show(const std::string& text) { msg_show_command_info(text.c_str()); }

const char* on_off(bool on) { return on ? "ON" : "OFF"; }

// An optional ON or OFF: the setting changes only when one is given.
bool on_off_argument(bool& setting) {
    // The argument is read into a copy seeded with the current state, so the setting stays
    // untouched until the whole line has been accepted.
    uint8_t on = setting ? 1 : 0;
    const int given = args_on_off_optional(&on);
    // args_end runs even when nothing was given, because it also closes the argument list. False
    // tells the caller that nothing changed and that no refresh is needed.
    if (args_end() == exec_preview || !given) return false;
    setting = on != 0;
    return true;
}

std::string case_text(const symdb_state& st) {
    return std::string("case sensitivity: ") + on_off(st.settings.case_sensitive);
}

std::string match_text(const symdb_state& st) {
    static const char* const modes[] = {"exact", "best", "choose"};
    const int m = st.settings.match;
    // A stored mode outside 0 to 2 prints as "best" instead of indexing past the array.
    return std::string("match mode: ") + (m >= 0 && m <= 2 ? modes[m] : "best");
}

// An optional count argument, its limits checked.
bool count_argument(const char* prompt, int64_t low, int64_t high, int64_t* out) {
    const uint32_t t = args_value(prompt);
    // A missing argument leaves *out alone, so the value the caller preset acts as the default: 0
    // for strip and cutline, the current widths in setup_symbol_command.
    if (t & tm_empty) return false;
    const int64_t v = args_value_number();
    if (v < low) raise_value_too_small();
    // A negative high means no upper limit; symbol_strip_command passes -1 for this.
    if (high >= 0 && v > high) raise_value_too_large();
    *out = v;
    return true;
}

// One character of a word argument (0 when left out).
char char_argument(const char* prompt) {
    if (!args_word(prompt, 1, nullptr)) return 0;
    return args_token()[0];
}

// A prefix takes precedence over a postfix, and prefix2 is reported only along with a prefix. With
// neither set the text is a bare "postfix: ".
std::string fix_text(const symdb_state& st) {
    const symdb_settings& s = st.settings;
    if (s.prefix) {
        std::string t = std::string("prefix: ") + s.prefix;
        if (s.prefix2) t += std::string(", prefix2: ") + s.prefix2;
        return t;
    }
    // The test keeps a zero character from being appended to the string as a NUL byte.
    return s.postfix ? std::string("postfix: ") + s.postfix : std::string("postfix: ");
}

}  // namespace

// Describes the demangler on one line. A disabled demangler ends the text early; otherwise the
// argument switch follows, where a negative arg_mode reads as OFF, and then the name of the
// scheme.
std::string symbol_demangle_state_text(const symdb_state& st) {
    const symdb_demangle_state& d = st.demangle;
    std::string t = std::string("C++ demangler: ") + on_off(d.enabled);
    if (!d.enabled) return t;
    t += std::string(", args: ") + on_off(d.arg_mode >= 0);
    const uint32_t o = d.options;
    // The first bit that matches names the scheme, so the order of the tests matters: options 0x30
    // print as GCC2$, not GCC, because 0x20 is tested before 0x10.
    if (o & 0x4000) t += " (IA64)";
    else if (o & 0x40) t += " (GCC2.)";
    else if (o & 0x20) t += " (GCC2$)";
    else if (o & 0x10) t += " (GCC)";
    else if (o & 0x1000) t += " (METAWARE)";
    else if (o & 0x2000) t += " (METAWARE)";
    else if (o & 0x100) t += " (BORLAND)";
    else if (o & 0x2) t += " (GREENHILLS)";
    else if (o & 0x1) t += " (ARM)";
    else t += " (OTHER)";
    return t;
}

void symbol_case_command(symdb_state& st, const cmd_call&) {
    show(case_text(st));
    if (!on_off_argument(st.settings.case_sensitive)) return;
    // The setting is stored before the caches are reset, so lookups made from here on follow the
    // new case rule.
    symdb_reset_lookup_caches(st);
    show(case_text(st));
}

void symbol_match_command(symdb_state& st, const cmd_call&) {
    show(match_text(st));
    const bool given = args_try_keyword(symbol_match_keywords);
    // cmd_last_match is consulted only after a successful keyword match; otherwise the current
    // mode stands in and is never written back.
    const int mode = given ? int(cmd_last_match()->value) : st.settings.match;
    if (args_end() == exec_preview || !given) return;
    st.settings.match = mode;
    symdb_reset_lookup_caches(st);
    show(match_text(st));
}

void symbol_convert_command(symdb_state& st, const cmd_call&) {
    const auto text = [&] { return std::string("source convert: ") + (st.settings.source_convert ? "EUC-JP" : "off"); };
    show(text());
    const bool given = args_try_keyword(symbol_convert_keywords);
    const int value = given ? int(cmd_last_match()->value) : st.settings.source_convert;
    if (args_end() == exec_preview || !given) return;
    st.settings.source_convert = value;
    st.services.symbols_changed();
    show(text());
}

void symbol_color_code_command(symdb_state& st, const cmd_call&) {
    const auto text = [&] { return std::string("source color coding: ") + on_off(st.settings.color_code); };
    show(text());
    if (!on_off_argument(st.settings.color_code)) return;
    st.services.symbols_changed();
    show(text());
}

void symbol_beautify_command(symdb_state& st, const cmd_call&) {
    const auto text = [&] {
        return st.settings.beautify ? std::string("source beautifyer ON") : std::string("source beautifyer: OFF");
    };
    show(text());
    if (!on_off_argument(st.settings.beautify)) return;
    st.services.symbols_changed();
    show(text());
}

void symbol_color_def_command(symdb_state& st, const cmd_call&) {
    if (args_value_checked(tm_string) != tm_string) raise_cmd_error("##cbf_morearg");
    // The word is copied into a string of its own before the next argument is parsed.
    const std::string word = par_result().value.s;
    int64_t value = 0;
    const uint32_t t = args_value(" <value> ");
    // Without a value the keyword is set with 0.
    if (!(t & tm_empty)) value = args_value_number();
    if (args_end() == exec_preview) return;
    // This check comes after the preview exit, so an empty word raises its error only when the
    // command really runs.
    if (word.empty()) raise_cmd_error("##cbf_morearg");
    if (!keyword_set(st, word.c_str(), int(word.size()), int32_t(value))) raise_cmd_error("#sym_tmkeyw");
    st.services.symbols_changed();
}

void symbol_demangle_command(symdb_state& st, const cmd_call&) {
    show(symbol_demangle_state_text(st));
    uint8_t on = st.demangle.enabled ? 1 : 0, args = st.demangle.arg_mode >= 0 ? 1 : 0;
    const int given = args_on_off_optional(&on);
    // The switch for arguments is looked for only after a first ON or OFF, so a single word always
    // sets the demangler itself.
    const int given_args = given ? args_on_off_optional(&args) : 0;
    if (args_end() == exec_preview) return;
    if (given) {
        if (on)
            demangler_init(st);
        else
            st.demangle.enabled = false;
        // user_on records the explicit choice separately from enabled, and is left alone when no
        // switch was given.
        st.demangle.user_on = on != 0;
    }
    // ON stores 0 and OFF stores -1, matching the arg_mode >= 0 test used for display. An explicit
    // ON therefore also replaces a positive mode with 0.
    if (given_args) st.demangle.arg_mode = args ? 0 : -1;
    if (given || given_args) {
        // Both switches affect how names are formed, so the caches are dropped and the names
        // rebuilt after the new state is in place.
        symdb_reset_lookup_caches(st);
        symtab_build_names(st);
    }
    show(symbol_demangle_state_text(st));
}

// One handler serves four switches; the value in the command record picks the setting by its
// position in the array, and a value of 4 or more falls back to asm_frame.
void symbol_frame_switch_command(symdb_state& st, const cmd_call& call) {
    bool* settings[] = {&st.settings.asm_frame, &st.settings.frame_symbol, &st.settings.frame_prolog,
                        &st.settings.frame_epilog};
    const uint32_t which = call.rec.value < 4 ? call.rec.value : 0;
    const auto text = [&] {
        return std::string(st.settings.asm_frame ? "backtrace all frames" : "backtrace only HLL frames");
    };
    if (which == 0) show(text());
    if (!on_off_argument(*settings[which])) return;
    // Only asm_frame reports its new state and signals a symbol change; the other three are stored
    // silently.
    if (which == 0) {
        st.services.symbols_changed();
        show(text());
    }
}

void symbol_strip_command(symdb_state& st, const cmd_call&) {
    int64_t n = 0;
    // With no argument n stays 0, which restores the full name length; 12 would give "strip to 12
    // characters".
    count_argument("<namelen>", 0, -1, &n);
    if (args_end() == exec_preview) return;
    st.settings.strip = int(n);
    symdb_reset_lookup_caches(st);
    show(n ? "strip to " + std::to_string(n) + " characters" : std::string("full length"));
}

// Sets the prefix or the postfix, as chosen by the record's value. Leaving out the character
// clears the setting, since char_argument then returns 0.
void symbol_fix_command(symdb_state& st, const cmd_call& call) {
    const bool postfix = call.rec.value != 0;
    const char first = char_argument(postfix ? " <char>  " : " <char>  ");
    // A second character is read only for a prefix, and only when a first one was given.
    const char second = postfix || !first ? 0 : char_argument(" <char2> ");
    if (args_end() == exec_preview) return;
    // Prefix and postfix exclude each other: storing one clears the other, which is what lets
    // fix_text report a single kind.
    if (postfix) {
        st.settings.postfix = first;
        st.settings.prefix = st.settings.prefix2 = 0;
    } else {
        st.settings.prefix = first;
        st.settings.prefix2 = second;
        st.settings.postfix = 0;
    }
    symdb_reset_lookup_caches(st);
    symtab_build_names(st);
    show(fix_text(st));
}

void symbol_cutline_command(symdb_state& st, const cmd_call&) {
    int64_t n = 0;
    // The range 1 to 100 applies to a number that was typed; with no argument cutline becomes 0.
    count_argument(" <lines> ", 1, 100, &n);
    if (args_end() == exec_preview) return;
    st.settings.cutline = int(n);
    symdb_reset_lookup_caches(st);
}

void setup_symbol_command(symdb_state& st, const cmd_call&) {
    // The current widths are the defaults, so an omitted number keeps its old value. All results
    // are stored after args_end, so a preview or a range error changes nothing.
    int64_t path = st.settings.path_width, name = st.settings.name_width;
    count_argument("<pathlen>", 5, 250, &path);
    count_argument("<namelen>", 5, 1000, &name);
    uint8_t on = st.settings.path_switch ? 1 : 0;
    const int given = args_on_off_optional(&on);
    if (args_end() == exec_preview) return;
    st.settings.path_width = int(path);
    st.settings.name_width = int(name);
    if (given) st.settings.path_switch = on != 0;
    symdb_reset_lookup_caches(st);
    st.services.symbols_changed();
}

}  // namespace ksx
