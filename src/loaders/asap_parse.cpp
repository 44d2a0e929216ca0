#include "loaders/asap_parse.h"

#include <cstring>

#include "base/float_text.h"
#include "core/message.h"
#include "files/file_layer.h"

namespace ksx {

namespace {

// Record positions of a layout above this are refused: the item array is
// indexed by position.
constexpr uint32_t layout_position_max = 65535;

void show(asap_scanner& sc, const std::string& text) {
    sc.messages.push_back(text);
    if (sc.show) msg_show_warning(text.c_str());
}

// --- tokenizer --------------------------------------------------------------------------

// The next line into the scanner; false at the end of the file or on error.
bool read_line(asap_scanner& sc) {
    static thread_local std::vector<char> buffer(asap_line_max + 1);
    const int n = file_read_line(sc.file, buffer.data(), asap_line_max);
    if (n < 0) {
        asap_error(sc, "file error");
        return false;
    }
    if (n == 0) {
        sc.eof = true;
        return false;
    }
    if (size_t(n) >= asap_line_max) {
        asap_error(sc, "buffer overflow");
        return false;
    }
    sc.line.assign(buffer.data());
    while (!sc.line.empty() && (sc.line.back() == '\n' || sc.line.back() == '\r')) sc.line.pop_back();
    sc.pos = 0;
    ++sc.line_number;
    if (sc.line_number % 100 == 0 && sc.progress &&
        !sc.progress(sc.progress_user, file_tell64(sc.file))) {
        show(sc, "interrupted");
        sc.error = true;
        return false;
    }
    return true;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The next token into sc.token: false at the end of the file or on error.
bool next_token(asap_scanner& sc) {
    sc.token.clear();
    for (;;) {
        if (sc.error || sc.eof) return false;
        if (sc.pos >= sc.line.size() && !read_line(sc)) {
            // A line read into an empty buffer: the first call.
            return false;
        }
        const std::string& l = sc.line;
        // Comments and blanks before the token.
        while (sc.pos < l.size()) {
            if (sc.in_comment) {
                const size_t e = l.find("*/", sc.pos);
                if (e == std::string::npos) {
                    sc.pos = l.size();
                    break;
                }
                sc.pos = e + 2;
                sc.in_comment = false;
                continue;
            }
            if (blank(l[sc.pos])) {
                ++sc.pos;
                continue;
            }
            if (l.compare(sc.pos, 2, "/*") == 0) {
                sc.in_comment = true;
                sc.pos += 2;
                continue;
            }
            break;
        }
        if (sc.pos >= l.size()) continue;
        // The token: up to a blank or line end outside quotes, or a comment.
        bool quoted = false, any = false;
        while (sc.pos < l.size()) {
            const char c = l[sc.pos];
            if (c == '\\') {
                sc.token += c;
                if (sc.pos + 1 < l.size()) sc.token += l[sc.pos + 1];
                sc.pos += 2;
                any = true;
            } else if (c == '"') {
                quoted = !quoted;
                ++sc.pos;
                any = true;
            } else if (!quoted && blank(c)) {
                break;
            } else if (!quoted && l.compare(sc.pos, 2, "/*") == 0) {
                break;
            } else {
                sc.token += c;
                ++sc.pos;
                any = true;
            }
            if (sc.token.size() > asap_line_max - 1) {
                asap_error(sc, "buffer overflow");
                return false;
            }
        }
        if (any) return true;
    }
}

// --- numbers ----------------------------------------------------------------------------

bool parse_float(const std::string& w, fp_value* out) {
    const char* t = w.c_str();
    bool negative = false;
    if (*t == '-' || *t == '+') negative = *t++ == '-';
    if (!*t) return false;
    const char* end = nullptr;
    fp_value v{};
    if (float_parse_decimal(t, &v, &end) != nullptr || !end || *end || end == t) return false;
    *out = negative ? fp_negate(v) : v;
    return true;
}

// A decimal integer, or hexadecimal with "0x".
bool parse_uint(const std::string& w, uint32_t* out) {
    if (w.empty()) return false;
    uint64_t v = 0;
    size_t i = 0;
    int base = 10;
    if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
        base = 16;
        i = 2;
    }
    for (; i < w.size(); ++i) {
        const char c = w[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = v * uint64_t(base) + uint64_t(d);
        if (v > 0xFFFFFFFFu) return false;
    }
    *out = uint32_t(v);
    return true;
}

// Every hexadecimal digit of the word counts, other characters are ignored.
uint32_t parse_address(const std::string& w) {
    uint32_t v = 0;
    for (const char c : w) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else continue;
        v = v << 4 | uint32_t(d);
    }
    return v;
}

// --- record parsing helpers ------------------------------------------------------------------

// The next word of a record's fixed part; false (with the "/begin" or
// "/end" kept for the caller) when none.
bool field(asap_scanner& sc, std::string& out) {
    if (asap_next_word(sc) != 1) {
        sc.held = sc.begin_seen || sc.end_seen;
        return false;
    }
    out = sc.token;
    return true;
}

// Ends a block whose record is dropped: the rest of the block is skipped
// (a held "/begin" is skipped first, a held "/end" closes it).
void drop_rest(asap_scanner& sc) {
    if (sc.error || sc.eof) return;
    if (sc.held && sc.end_seen) {
        sc.held = false;
        asap_close_block(sc);
        return;
    }
    if (sc.held && sc.begin_seen) {
        sc.held = false;
        asap_enter_block(sc);
        asap_skip_block(sc);
    }
    asap_skip_block(sc);
}

// The common reading of a record's fixed fields: a syntax message "syntax
// error" drops the record.
struct fields {
    asap_scanner& sc;
    bool ok = true;
    std::string word() {
        std::string w;
        if (ok && !field(sc, w)) fail();
        return w;
    }
    fp_value number() {
        fp_value v{};
        const std::string w = word();
        if (ok && !parse_float(w, &v)) fail();
        return v;
    }
    uint32_t integer() {
        uint32_t v = 0;
        const std::string w = word();
        if (ok && !parse_uint(w, &v)) fail();
        return v;
    }
    void fail() {
        if (!ok) return;
        ok = false;
        if (!sc.error && !sc.eof) asap_syntax(sc, "syntax error");
    }
};

// Skips n words of an optional parameter.
void skip_words(asap_scanner& sc, int n) {
    std::string w;
    for (int i = 0; i < n; ++i)
        if (!field(sc, w)) return;
}

// "DEPOSIT" ABSOLUTE | DIFFERENCE.
void deposit_param(asap_scanner& sc) {
    std::string w;
    if (!field(sc, w)) return;
    if (w != "ABSOLUTE" && w != "DIFFERENCE") asap_warning(sc, "unknown parameter of DEPOSIT: " + w);
}

// --- blocks -----------------------------------------------------------------------------------

struct if_data_device {
    const char* name;
    const char* structures[2];
    const char* message;
};
constexpr if_data_device if_data_devices[] = {
    {"ASAP1B_CCP", {"KP_BLOB", "DP_BLOB"}, "unknown structure in ASAP1B_CPP IF_DATA: "},
    {"ASAP1B_ADDRESS", {"KP_BLOB", nullptr}, "unknown structure in ASAP1B_ADDRESS IF_DATA: "},
    {"ETK", {"KP_BLOB", "DP_BLOB"}, "unknown structure in ETK IF_DATA: "},
    {"ASAP1B_KWP2000", {"KP_BLOB", "DP_BLOB"}, "unknown structure in ASAP1B_WP2000 IF_DATA: "},
};

// After "/begin IF_DATA" was entered.
void if_data_block(asap_scanner& sc) {
    std::string device;
    if (!field(sc, device)) return drop_rest(sc);
    const if_data_device* dev = nullptr;
    for (const if_data_device& d : if_data_devices)
        if (device == d.name) dev = &d;
    if (!dev) {
        asap_warning(sc, "unknown IF_DATA device " + device);
        return asap_skip_block(sc);
    }
    for (;;) {
        const int r = asap_next_word(sc);
        if (r == 1) continue;          // values read and not kept
        if (sc.begin_seen) {
            asap_enter_block(sc);
            const std::string s = sc.tag;
            if (s != (dev->structures[0] ? dev->structures[0] : "") &&
                s != (dev->structures[1] ? dev->structures[1] : ""))
                asap_warning(sc, dev->message + s);
            asap_skip_block(sc);
            continue;
        }
        if (sc.end_seen) return asap_close_block(sc);
        return;
    }
}

// A nested block inside a record: parsed by `known` when it returns true,
// else a warning "unknown tag" and skipped.
template <class Known>
void nested(asap_scanner& sc, Known known) {
    asap_enter_block(sc);
    if (known(sc.tag)) return;
    asap_warning(sc, "unknown tag " + sc.tag);
    asap_skip_block(sc);
}

void axis_descr_block(asap_scanner& sc, asap_identifier* owner) {
    auto axis = std::make_unique<asap_axis_descr>();
    fields f{sc};
    axis->attribute = f.word();
    f.word();   // input quantity
    axis->conversion = f.word();
    axis->max_axis_points = f.integer();
    axis->lower = f.number();
    axis->upper = f.number();
    if (!f.ok) return drop_rest(sc);
    for (;;) {
        if (asap_next_word(sc) == 1) {
            const std::string w = sc.token;
            if (w == "FIX_AXIS_PAR_DIST" || w == "FIX_AXIS_PAR") skip_words(sc, 3);
            else if (w == "AXIS_PTS_REF" || w == "FORMAT") skip_words(sc, 1);
            else if (w == "READ_ONLY") axis->read_only = true;
            else if (w == "DEPOSIT") deposit_param(sc);
            else asap_warning(sc, "unknown identifier " + w);
            continue;
        }
        sc.held = false;
        if (sc.begin_seen) {
            nested(sc, [&](const std::string& t) {
                if (t != "FIX_AXIS_PAR_LIST" && t != "READ_ONLY") return false;
                asap_skip_block(sc);
                return true;
            });
            continue;
        }
        if (sc.end_seen) {
            asap_close_block(sc);
            if (owner) owner->axes.push_back(std::move(axis));
        }
        return;
    }
}

void identifier_block(asap_db& db, asap_scanner& sc, int kind) {
    auto id = std::make_unique<asap_identifier>();
    id->kind = kind;
    fields f{sc};
    id->name = f.word();
    f.word();   // long identifier
    if (kind == asap_characteristic) {
        id->char_type = f.word();
        const std::string a = f.word();
        if (f.ok) id->address = parse_address(a);
        id->deposit = f.word();
        id->max_diff = f.number();
        id->conversion = f.word();
        id->lower_limit = f.number();
        id->upper_limit = f.number();
    } else if (kind == asap_measurement) {
        const std::string t = f.word();
        if (f.ok) {
            id->data_type = db.data_types.find(t);
            if (!id->data_type) {
                f.ok = false;
                asap_syntax(sc, "unknown data type");
            }
        }
        id->conversion = f.word();
        id->resolution = f.number();
        id->accuracy = f.number();
        id->lower_limit = f.number();
        id->upper_limit = f.number();
    } else {
        const std::string a = f.word();
        if (f.ok) id->address = parse_address(a);
        f.word();   // input quantity
        id->deposit = f.word();
        id->max_diff = f.number();
        id->conversion = f.word();
        id->max_axis_points = f.integer();
        id->lower_limit = f.number();
        id->upper_limit = f.number();
    }
    if (!f.ok) return drop_rest(sc);
    bool ok = true;
    for (;;) {
        if (asap_next_word(sc) == 1) {
            const std::string w = sc.token;
            if (w == "ARRAY_SIZE" || w == "NUMBER") {
                std::string n;
                uint32_t v = 0;
                if (!field(sc, n)) continue;
                if (!parse_uint(n, &v)) {
                    asap_syntax(sc, "syntax error in number");
                    ok = false;
                } else {
                    id->count = v;
                }
            } else if (w == "ECU_ADDRESS" && kind == asap_measurement) {
                std::string a;
                if (field(sc, a)) id->address = parse_address(a);
            } else if (w == "DISPLAY_IDENTIFIER" || w == "FUNCTION_LIST" || w == "BIT_MASK" || w == "FORMAT") {
                skip_words(sc, 1);
            } else if (w == "READ_ONLY") {
                id->read_only = true;
            } else if (w == "DEPOSIT") {
                deposit_param(sc);
            } else {
                asap_warning(sc, "unknown identifier " + w);
            }
            continue;
        }
        sc.held = false;
        if (sc.begin_seen) {
            nested(sc, [&](const std::string& t) {
                if (t == "AXIS_DESCR" && kind == asap_characteristic) axis_descr_block(sc, id.get());
                else if (t == "IF_DATA") if_data_block(sc);
                else if (t == "ANNOTATION") asap_skip_block(sc);
                else return false;
                return true;
            });
            continue;
        }
        if (sc.end_seen) {
            asap_close_block(sc);
            if (ok && !sc.error) {
                const std::string name = id->name;
                db.identifiers.insert(name, std::move(id));
            }
        }
        return;
    }
}

// Words and nested blocks of a record up to its "/end" (warnings for
// both); `word` takes the words it knows. True when the "/end" was met.
template <class Word>
bool record_tail(asap_scanner& sc, Word word) {
    for (;;) {
        if (asap_next_word(sc) == 1) {
            const std::string w = sc.token;
            if (!word(w)) asap_warning(sc, "unknown identifier " + w);
            continue;
        }
        sc.held = false;
        if (sc.begin_seen) {
            nested(sc, [](const std::string&) { return false; });
            continue;
        }
        if (sc.end_seen) {
            asap_close_block(sc);
            return true;
        }
        return false;
    }
}

void compu_method_block(asap_db& db, asap_scanner& sc) {
    auto m = std::make_unique<asap_compu_method>();
    fields f{sc};
    m->name = f.word();
    f.word();   // long identifier
    m->conversion_type = f.word();
    m->format = f.word();
    m->unit = f.word();
    if (!f.ok) return drop_rest(sc);
    m->display = m->format + " " + m->unit;
    bool ok = true;
    const bool ended = record_tail(
        sc,
        [&](const std::string& w) {
            if (w == "COMPU_TAB_REF") {
                std::string n;
                if (field(sc, n)) m->tab_ref = n;
                return true;
            }
            if (w != "COEFFS") return false;
            fields c{sc};
            for (fp_value& v : m->coeffs) v = c.number();
            if (c.ok) m->have_coeffs = true;
            else ok = false;
            return true;
        });
    if (!ended || !ok || sc.error) return;
    m->linear = asap_method_linear(*m);
    if (m->conversion_type == "RAT_FUNC" && !m->linear.linear)
        asap_warning(sc, "COMPU_METHOD " + m->name + ": no linear relation");
    if (m->conversion_type == "TAB_VERB") asap_warning(sc, "COMPU_METHOD " + m->name + ": TAB_VERB not supported");
    const std::string name = m->name;
    db.compu_methods.insert(name, std::move(m));
}

void compu_tab_block(asap_db& db, asap_scanner& sc) {
    auto t = std::make_unique<asap_compu_tab>();
    fields f{sc};
    t->name = f.word();
    f.word();   // long identifier
    t->conversion_type = f.word();
    const uint32_t n = f.integer();
    for (uint64_t i = 0; f.ok && i < uint64_t(n) * 2; ++i) t->values.push_back(f.number());
    if (!f.ok) return drop_rest(sc);
    if (!record_tail(sc, [](const std::string&) { return false; }) || sc.error) return;
    t->linear = asap_tab_linear(*t);
    if (t->conversion_type == "TAB_INTP" && !t->linear.linear)
        asap_warning(sc, "COMPU_TAB " + t->name + ": no linear relation");
    const std::string name = t->name;
    db.compu_tabs.insert(name, std::move(t));
}

void record_layout_block(asap_db& db, asap_scanner& sc) {
    auto layout = std::make_unique<asap_record_layout>();
    fields f{sc};
    layout->name = f.word();
    if (!f.ok) return drop_rest(sc);
    bool ok = true;
    const bool ended = record_tail(
        sc,
        [&](const std::string& w) {
            const bool addressed = w == "FNC_VALUES" || w == "AXIS_PTS_X" || w == "AXIS_PTS_Y" || w == "AXIS_PTS_Z";
            const bool plain = w == "NO_AXIS_PTS_X" || w == "NO_AXIS_PTS_Y" || w == "NO_AXIS_PTS_Z" || w == "RESERVED";
            if (!addressed && !plain) {
                asap_warning(sc, "unknown identifier '" + w + "'");
                return true;
            }
            fields i{sc};
            auto item = std::make_unique<asap_layout_item>();
            item->kind = w;
            item->position = i.integer();
            const std::string type = i.word();
            std::string address_type;
            if (addressed) {
                i.word();   // index mode
                address_type = i.word();
            }
            if (!i.ok) {
                ok = false;
                return true;
            }
            if (item->position == 0 || item->position > layout_position_max) {
                asap_syntax(sc, "syntax error");
                ok = false;
                return true;
            }
            item->type = db.data_types.find(type);
            if (!item->type) {
                asap_warning(sc, "unknown data type " + type);
                ok = false;
                return true;
            }
            if (addressed && address_type != "DIRECT") {
                asap_warning(sc, "unknown adress type " + address_type);
                ok = false;
                return true;
            }
            if (layout->items.get(item->position - 1)) {
                asap_syntax(sc, "item position already exists.");
                ok = false;
                return true;
            }
            const uint32_t index = item->position - 1;
            layout->items.set(index, std::move(item));
            return true;
        });
    if (!ended || !ok || sc.error) return;
    const std::string name = layout->name;
    db.record_layouts.insert(name, std::move(layout));
}

void module_block(asap_db& db, asap_scanner& sc) {
    fields f{sc};
    const std::string name = f.word();
    if (!f.ok) return drop_rest(sc);
    db.module_name = name;
    while (asap_next_block(sc)) {
        const std::string t = sc.tag;
        if (t == "CHARACTERISTIC") identifier_block(db, sc, asap_characteristic);
        else if (t == "MEASUREMENT") identifier_block(db, sc, asap_measurement);
        else if (t == "AXIS_PTS") identifier_block(db, sc, asap_axis_pts);
        else if (t == "COMPU_METHOD") compu_method_block(db, sc);
        else if (t == "COMPU_TAB") compu_tab_block(db, sc);
        else if (t == "RECORD_LAYOUT") record_layout_block(db, sc);
        else asap_skip_block(sc);
        if (sc.error) return;
    }
    if (sc.end_seen) asap_close_block(sc);
}

void project_block(asap_db& db, asap_scanner& sc) {
    fields f{sc};
    const std::string name = f.word();
    if (!f.ok) return drop_rest(sc);
    db.project_name = name;
    while (asap_next_block(sc)) {
        if (sc.tag == "MODULE") module_block(db, sc);
        else asap_skip_block(sc);
        if (sc.error) return;
    }
    if (sc.end_seen) asap_close_block(sc);
}

}  // namespace

// --- messages ----------------------------------------------------------------------------

void asap_error(asap_scanner& sc, const char* text) {
    if (sc.error) return;
    sc.error = true;
    if (!text) {
        const file_error_record& e = file_last_error();
        text = *e.text ? e.text : e.key;
    }
    show(sc, "!!syntax error in line " + std::to_string(sc.line_number) + ":" + text + ".");
}

void asap_syntax(asap_scanner& sc, const char* text) {
    ++sc.warnings;
    // A text with its own full stop gets no second one.
    const size_t n = std::strlen(text);
    const bool stop = n && text[n - 1] == '.';
    show(sc, "!!warning in line " + std::to_string(sc.line_number) + ":" + text + (stop ? "" : "."));
}

void asap_warning(asap_scanner& sc, const std::string& text) {
    ++sc.warnings;
    show(sc, "!!warning in line " + std::to_string(sc.line_number) + ":" + text);
}

// --- words and blocks ---------------------------------------------------------------------

int asap_next_word(asap_scanner& sc) {
    if (sc.held) {
        sc.held = false;
        return 0;
    }
    sc.begin_seen = sc.end_seen = false;
    if (!next_token(sc)) return 0;
    const bool begin = sc.token == "/begin", end = sc.token == "/end";
    if (!begin && !end) return 1;
    if (!next_token(sc)) {
        if (!sc.error) {
            sc.eof = false;
            asap_error(sc, "tag identifier name expected");
        }
        return 0;
    }
    sc.tag = sc.token;
    sc.begin_seen = begin;
    sc.end_seen = end;
    return 0;
}

void asap_enter_block(asap_scanner& sc) {
    sc.tags.push(sc.tag);
    sc.begin_seen = false;
}

void asap_close_block(asap_scanner& sc) {
    sc.end_seen = false;
    const std::string top = sc.tags.pop();
    if (top != sc.tag) asap_error(sc, "tag hierarchy error");
}

void asap_skip_block(asap_scanner& sc) {
    // Nested blocks are counted rather than recursed into.
    size_t depth = 1;
    while (depth > 0 && !sc.error) {
        if (asap_next_word(sc) == 1) continue;
        if (sc.begin_seen) {
            asap_enter_block(sc);
            ++depth;
        } else if (sc.end_seen) {
            asap_close_block(sc);
            --depth;
        } else {
            if (sc.eof) asap_error(sc, "unexpected end of file");
            return;
        }
    }
}

int asap_next_block(asap_scanner& sc) {
    for (;;) {
        if (asap_next_word(sc) == 1) continue;
        if (sc.begin_seen) {
            asap_enter_block(sc);
            return 1;
        }
        if (sc.end_seen) return 0;
        if (sc.eof && !sc.tags.empty()) asap_error(sc, "unexpected end of file");
        else if (!sc.eof && !sc.error) asap_error(sc, "internal error");
        return 0;
    }
}

// --- linear relations ----------------------------------------------------------------------

asap_linear asap_method_linear(const asap_compu_method& m) {
    asap_linear r;
    if (m.conversion_type != "RAT_FUNC" || !m.have_coeffs) return r;
    const fp_value* c = m.coeffs;
    if (!fp_is_zero(c[0]) || !fp_is_zero(c[3]) || !fp_is_zero(c[4]) || fp_is_zero(c[1]) || fp_is_zero(c[5]))
        return r;
    r.linear = true;
    r.factor = fp_div(c[1], c[5]);               // f / b
    r.offset = fp_negate(fp_div(c[1], c[2]));    // -c / b
    return r;
}

asap_linear asap_tab_linear(const asap_compu_tab& t) {
    asap_linear r;
    if (t.conversion_type != "TAB_INTP" || t.values.size() != 4) return r;
    const fp_value x0 = t.values[0], y0 = t.values[1], x1 = t.values[2], y1 = t.values[3];
    const fp_value dx = fp_sub(x1, x0);   // x0 - x1
    if (fp_is_zero(dx)) return r;
    r.linear = true;
    r.factor = fp_div(dx, fp_sub(y1, y0));                            // (y0 - y1) / (x0 - x1)
    r.offset = fp_div(dx, fp_sub(fp_mul(x1, y0), fp_mul(x0, y1)));    // (x0 y1 - x1 y0) / (x0 - x1)
    return r;
}

// --- the database ----------------------------------------------------------------------------

std::unique_ptr<asap_db> asap_db_create() {
    auto db = std::make_unique<asap_db>();
    static constexpr struct {
        const char* name;
        uint32_t size;
    } types[] = {{"UBYTE", 1}, {"SBYTE", 1}, {"UWORD", 2},        {"SWORD", 2},
                 {"ULONG", 4}, {"SLONG", 4}, {"FLOAT32_IEEE", 4}, {"FLOAT64_IEEE", 8}};
    for (const auto& t : types) db->data_types.insert(t.name, asap_data_type{t.name, t.size});
    return db;
}

void asap_db_destroy(std::unique_ptr<asap_db>& db) { db.reset(); }

void asap_parse(asap_db& db, asap_scanner& sc) {
    for (;;) {
        if (asap_next_word(sc) == 1) {
            if (sc.token == "ASAP2_VERSION") {
                std::string a, b;
                if (field(sc, a) && field(sc, b)) {
                    db.version_major = a;
                    db.version_minor = b;
                }
            }
            continue;
        }
        sc.held = false;
        if (sc.begin_seen) {
            asap_enter_block(sc);
            if (sc.tag == "PROJECT") project_block(db, sc);
            else asap_skip_block(sc);
            if (sc.error) return;
            continue;
        }
        if (sc.end_seen) {
            // An "/end" with no block open.
            asap_error(sc, "tag hierarchy error");
            return;
        }
        return;
    }
}

}  // namespace ksx
