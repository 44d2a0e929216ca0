/*
 * Splits a line at blanks into a library name, a driver name and one configuration word; for "lib
 * jtag x y" the returned position is that of "y".
 */
#include "debug/gdi_config_words.h"

namespace ksx {

namespace {

bool blank(char c) { return c == ' '; }

size_t skip_blanks(const char* t, size_t p) {
    while (t[p] && blank(t[p])) ++p;
    return p;
}

size_t copy_word(const char* t, size_t p, std::string& out) {
    const size_t from = p;
    while (t[p] && !blank(t[p])) ++p;
    out.assign(t + from, p - from);
    return p;
}

}  // namespace

size_t gdi_config_words(gdi_words& w, const char* text) {
    if (!text) text = "";
    size_t p = copy_word(text, skip_blanks(text, 0), w.library);
    p = skip_blanks(text, p);
    if (!text[p]) {
        w.library_only = true;
        return p;
    }
    w.library_only = false;
    p = skip_blanks(text, copy_word(text, p, w.jtag_driver));
    // Cleared first because the copy below is skipped when no word follows, and an older text
    // would stay.
    w.config_text.clear();
    if (text[p]) {
        p = copy_word(text, p, w.config_text);
        if (text[p]) p = skip_blanks(text, p);
    }
    return p;
}

}  // namespace ksx
