/*
 * Dumps the current pass's result as readable text, one info message per line. The dump starts
 * with a heading and the expression text with a position marker, continues with a part that
 * depends on the kind of pass, and ends with lines common to all kinds. For the syntax check the
 * middle part lists the possible types; for the interpretation it prints the value field that
 * matches the result type. The data comes from par_result(), so the pass to be shown must have run
 * before par_diagnose is called.
 */
#include "expr/par_diag.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/message.h"
#include "base/numfmt.h"
#include "expr/evaluator.h"

namespace ksx {
namespace {

void line(const std::string& s) { msg_show_info(s.c_str()); }

// Upper-case digits without prefix or leading zeros. The parameter is 64 bits wide, so a negative
// signed argument is sign-extended to 16 digits unless the caller first casts it to its own width.
std::string hex(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "%" PRIX64, v);
    return b;
}
std::string hex16(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "%016" PRIX64, v);
    return b;
}
std::string dec(int64_t v) { return std::to_string(v); }
const char* truth(bool b) { return b ? "TRUE" : "FALSE"; }

// The order in which the syntax check's possible types are listed.
constexpr int listed_types[] = {ty_boolean, ty_binary, ty_hex, ty_integer, ty_ascii, ty_string, ty_range,
                                ty_address, ty_addressrange, ty_time, ty_timerange, ty_float, ty_bitmask, ty_empty};

// Takes n bounds as consecutive from/to pairs: {1, 5, 8, 9} with n = 4 gives 0x1--0x5||0x8--0x9. A
// last bound without a partner is not printed, and n <= 0 gives the empty-range word instead of a
// pair.
void intervals(const char* label, const uint64_t* b, int n) {
    if (n <= 0) return line(std::string(label) + "Leerrange");
    std::string s = label;
    for (int i = 0; i + 1 < n; i += 2) {
        if (i) s += "||";
        s += "0x" + hex(b[i]) + "--0x" + hex(b[i + 1]);
    }
    line(s);
}

// The type decides which value field is read. The text is needed only for an error, to turn its
// position into an offset.
void value_lines(const expr_result& r, const char* text) {
    const int code = type_code(r.type);
    line("Result.type       : 0x" + hex(r.type) + " : " + (r.type == tm_error ? "Error" : type_name(code)));
    const std::string vi = "Result.value.i    : ";
    // An error is handled before the switch and returns, because the cases below select by type
    // code and would read other value fields.
    if (r.type == tm_error) {
        const error_value& e = r.value.error;
        line("Result.value.error.no          : " + dec(e.no));
        // An offset of 0 means either the first character or that the position or the text is
        // null.
        const int64_t rel = e.p_position && text ? int64_t(e.p_position - text) : 0;
        line("Result.value.error.p_position  : 0x" + hex(uintptr_t(e.p_position)) + " : relativ " + dec(rel));
        line(std::string("Result.value.error.search_item : \"") + e.search_item + "\"");
        return;
    }
    switch (code) {
        case ty_boolean: return line(vi + truth(r.value.i != 0));
        case ty_binary: {
            char b[72];
            // The returned length delimits the digits, so the string does not depend on a
            // terminator in b.
            const int n = format_binary64(b, uint64_t(r.value.i));
            return line(vi + "0x" + hex16(uint64_t(r.value.i)) + " " + std::string(b, size_t(n)));
        }
        case ty_hex: return line(vi + "0x" + hex16(uint64_t(r.value.i)));
        case ty_integer: return line(vi + "0x" + hex16(uint64_t(r.value.i)) + " : " + dec(r.value.i) + ".");
        case ty_ascii: {
            char b[8];
            std::snprintf(b, sizeof b, "%02X", unsigned(r.value.i & 0xFF));
            return line(vi + b + " : '" + char(r.value.i) + "'");
        }
        case ty_string: {
            // 254 characters per line, continued lines indented.
            const std::string text(r.value.s, r.length ? r.length - 1 : 0);
            // Both this head and the continuation head have 21 characters, which leaves room for
            // 233 per line: a string of 300 is split into 233 and 67. The cap of 253 keeps room at
            // 1 or more, so the loop always advances.
            std::string head = "Result.value.s    : \"";
            size_t at = 0;
            // The body runs at least once, so an empty string still prints its pair of quotes. The
            // closing quote is added only to the last piece.
            do {
                const size_t room = 254 - std::min<size_t>(head.size(), 253);
                line(head + text.substr(at, room) + (at + room >= text.size() ? "\"" : ""));
                at += room;
                head = std::string(18, ' ') + "+ \"";
            } while (at < text.size());
            return;
        }
        case ty_float:
            line("Result.value.f.m : 0x" + hex16(r.value.f.m));
            // The cast keeps a negative exponent to four digits: -1 prints as FFFF.
            line("Result.value.f.e : " + hex(uint16_t(r.value.f.e)));
            line("Result.value.f.s : " + hex(r.value.f.s));
            return line("Result.value.f.p : " + hex(uint8_t(r.value.f.p)));
        case ty_range:
            line("Result.value.r.elnumber : " + dec(r.value.r.elnumber));
            return intervals("Result.value.r.elemente : ", r.value.r.elemente, r.value.r.elnumber);
        case ty_address: {
            const address_value& a = r.value.adr;
            line("Address (immer STD ausgewertet)");
            line("Result.value.adr.type              : 0x" + hex(a.kind));
            line("Result.value.adr.value.STD.access  : 0x" + hex(a.mode));
            return line("Result.value.adr.value.STD.address : 0x" + hex(a.offset));
        }
        case ty_addressrange: {
            const adrrange_value& a = r.value.adrr;
            line("Addressrange (immer STD ausgewertet)");
            line("Result.value.adrr.elnumber : " + dec(a.elnumber));
            // Kind and mode are taken from the first element alone; without elements both print as
            // 0.
            line("Result.value.adrr...type   : 0x" + hex(a.elnumber > 0 ? a.elemente[0].kind : 0));
            line("Result.value.adrr...access : 0x" + hex(a.elnumber > 0 ? a.elemente[0].mode : 0));
            uint64_t b[adrrange_bounds_max];
            // Limits the copy to the size of b, while the count printed above is the stored one.
            const int n = std::min(a.elnumber, adrrange_bounds_max);
            for (int i = 0; i < n; ++i) b[i] = a.elemente[i].offset;
            return intervals("Result.value.adrr.elemente : ", b, n);
        }
        case ty_time:
            line("Result.value.t.time : 0x" + hex16(uint64_t(r.value.i)));
            return line("output in time format not implemented yet");
        case ty_timerange:
            line("Result.value.tr : 0x" + hex16(uint64_t(r.value.tr.from)) + "--0x" + hex16(uint64_t(r.value.tr.to)));
            return line("output in time format not implemented yet");
        case ty_bitmask:
            line("Result.value.bitmask.value_bits : 0x" + hex16(r.value.bitmask.value_bits));
            return line("Result.value.bitmask.mask_bits  : 0x" + hex16(r.value.bitmask.mask_bits));
        case ty_empty:
            line("Result.value.adr.type               : " + dec(r.value.adr.kind));
            return line("Result.value.adr.value.STD.access   : " + dec(r.value.adr.mode));
        default: return line("PAR_DIAG: not implemented Result.type !!!");
    }
}

}  // namespace

// The text must be the start of the buffer that p_ib points into, or null. A kind other than 1 to
// 3 prints no heading and an internal error line, but the common lines still follow. The return
// value is always 0.
int par_diagnose(int kind, const char* text, uint32_t switches) {
    const expr_result& r = par_result();
    switch (kind) {
        case 1: line("----- PAR-Diagnose : Syntaxcheck-Version -----"); break;
        case 2: line("----- PAR-Diagnose : Interpreter-Version -----"); break;
        case 3: line("----- PAR-Diagnose : Compiler-Version    -----"); break;
        default: break;
    }
    // The text (at most 255 characters) and a '^' under p_ib; a position
    // beyond what is shown is a '>' in column 256.
    const size_t len = text ? strnlen(text, 255) : 0;
    line("\"" + std::string(text ? text : "", len) + "\"");
    // Without the order test, a position before the text would wrap to a huge unsigned offset.
    if (text && r.p_ib && r.p_ib >= text) {
        const size_t at = size_t(r.p_ib - text);
        // The extra space makes up for the opening quote: offset 0 puts the marker after one
        // space, under the first character.
        line(at >= 256 ? std::string(256, ' ') + ">" : std::string(at + 1, ' ') + "^");
    }
    switch (kind) {
        case 1: {
            line("moegliche Resulttypen :  f_types : 0x" + hex(r.f_types));
            // The set can hold several types, so each one is tested by its own mask. Error is not
            // in the list and is tested separately afterwards.
            for (int t : listed_types)
                if (r.f_types & type_mask(t)) line(std::string("    ") + type_name(t));
            if (r.f_types & tm_error) line("    Error");
            break;
        }
        case 2: value_lines(r, text); break;
        case 3: line("momentan noch nicht implementiert !!!"); break;
        default: line("internal Error: PAR_DIAG_1 !!!"); break;
    }
    line("Result.length     : 0x" + hex(r.length));
    line(std::string("Result.s_variable : ") + truth(r.s_variable));
    line(std::string("Result.s_adr      : ") + truth(r.s_adr));
    line(std::string("Result.s_tos      : ") + truth(r.s_tos));
    line("Result.p_ib       : 0x" + hex(uintptr_t(r.p_ib)));
    line("s_switches        : 0x" + hex(switches));
    line("Result.scaninfo.last_symbol      : " + dec(r.scaninfo.last_symbol));
    line("Result.scaninfo.skipped_LF       : " + dec(r.scaninfo.skipped_LF));
    line(std::string("Result.scaninfo.s_segment_scanned: ") + truth(r.scaninfo.s_segment_scanned));
    line(std::string("Result.scaninfo.s_bankno_scanned : ") + truth(r.scaninfo.s_bankno_scanned));
    return 0;
}

}  // namespace ksx
