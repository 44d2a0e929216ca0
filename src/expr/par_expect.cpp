#include "expr/par_expect.h"

#include <cstdio>

#include "cli/args.h"
#include "cli/interp.h"
#include "expr/evaluator.h"
#include "expr/par_scanner.h"
#include "expr/parser_state.h"

namespace ksx {
namespace {

constexpr uint32_t known_types = tm_any_value | tm_empty;

// Why an argument is refused: the message key is "##STDPAR_" and the number
// in three digits.
enum class refusal : int {
    empty = 100,        // no value where Empty is not accepted
    type = 101,         // a type the command does not accept
    no_type = 102,      // a result of no known type
    below = 103,        // below the minimum
    above = 104,        // above the maximum
    not_integer = 105,  // a bounded value that is not an integer or character
};

bool in_buffer(const char* p) {
    const char* b = interp().buffer;
    return p && p >= b && p <= b + cmd_buffer_size;
}

void move_to(const char* p) {
    if (in_buffer(p)) interp().scan = int(p - interp().buffer);
}

// A refused argument: "##STDPAR_1nn" raised at the start of the expression
// (its span marked), or an Error result in soft mode.
uint32_t refuse(refusal why, const char* start, uint32_t switches) {
    char key[16];
    std::snprintf(key, sizeof key, "##STDPAR_%03d", int(why));
    expr_result& r = par_result();
    if (switches & sw_soft) {
        r.type = tm_error;
        r.f_types = tm_error;
        r.s_variable = false;
        r.length = 4;
        r.p_ib = start;
        r.value.error.no = uint32_t(why);
        r.value.error.p_position = start;
        std::snprintf(r.value.error.search_item, sizeof r.value.error.search_item, "%s", key);
        move_to(start);
        return tm_error;
    }
    interp_state& ip = interp();
    const char* end = r.type == tm_error ? nullptr : r.p_ib;
    if (in_buffer(end) && end > start) ip.pending_error_end = int(end - ip.buffer);
    move_to(start);
    raise_cmd_error(key);
}

// Behind the expression; a consumed line feed is counted.
void advance(uint32_t switches) {
    const expr_result& r = par_result();
    move_to(r.p_ib);
    if ((switches & sw_consume_end) && r.scaninfo.last_symbol == tk_linefeed) interp().arg_lines += r.scaninfo.skipped_LF;
}

// An Error the interpretation returned under one of the soft switches.
uint32_t interpreted_error(uint32_t switches, bool* accept) {
    expr_result& r = par_result();
    if (switches & sw_soft) {
        move_to(r.p_ib);
        return tm_error;
    }
    if (switches & sw_soft_function_failed) {
        *accept = true;
        return tm_error;
    }
    move_to(r.p_ib);
    char key[sizeof r.value.error.search_item];
    std::snprintf(key, sizeof key, "%s", r.value.error.search_item);
    raise_cmd_error(key);
}

}  // namespace

uint32_t par_expect(uint32_t mask, uint32_t switches) {
    interp_state& ip = interp();
    const char* start = ip.buffer + ip.scan;
    expr_result& r = par_result();
    // Both passes skipped: the previous result's type, nothing moves.
    if ((switches & sw_check_only) && (switches & sw_interpret_only)) return r.type;
    if (!(switches & sw_interpret_only)) {
        par_syntax_check(start, switches);
        if (r.type == tm_error) {
            move_to(r.p_ib);
            return tm_error;
        }
        if ((r.f_types & tm_empty) && !(mask & tm_empty)) return refuse(refusal::empty, start, switches);
        if (!(r.f_types & mask)) return refuse(refusal::type, start, switches);
    }
    if (!(switches & sw_check_only)) {
        // A literal alone that the check has just read is taken from that
        // check, not read a second time.
        if ((switches & sw_interpret_only) || !par_interpret_checked_literal(start, switches))
            par_interpret(start, switches);
        const uint32_t t = r.type;
        if (t == tm_error) {
            bool accept = false;
            const uint32_t e = interpreted_error(switches, &accept);
            if (!accept) return e;
        } else if (t == tm_empty) {
            if (!(mask & tm_empty)) return refuse(refusal::empty, start, switches);
        } else if (t & known_types) {
            if (!(t & mask)) return refuse(refusal::type, start, switches);
        } else {
            return refuse(refusal::no_type, start, switches);
        }
    }
    advance(switches);
    return r.type;
}

int par_expect_range(uint32_t min, uint32_t max, uint32_t mask, int soft, uint32_t switches) {
    interp_state& ip = interp();
    const char* start = ip.buffer + ip.scan;
    expr_result& r = par_result();
    // The soft argument is for the bounds only: a refused type is raised.
    const uint32_t raise_sw = switches & ~sw_soft;
    par_syntax_check(start, switches);
    if (r.type == tm_error) {
        move_to(r.p_ib);
        return -1;
    }
    if ((r.f_types & tm_empty) && !(mask & tm_empty)) refuse(refusal::empty, start, raise_sw);
    if (!(r.f_types & mask)) refuse(refusal::type, start, raise_sw);
    par_interpret(start, switches);
    const uint32_t t = r.type;
    if (t == tm_error) {
        bool accept = false;
        interpreted_error(switches, &accept);
        if (!accept) return -1;
    } else if (t == tm_empty) {
        if (!(mask & tm_empty)) refuse(refusal::empty, start, raise_sw);
    } else if (!(t & mask)) {
        refuse(refusal::type, start, raise_sw);
    }
    if (t & tm_int) {
        const uint32_t v = uint32_t(r.value.i);
        if (v < min) {
            if (soft) return 1;
            refuse(refusal::below, start, raise_sw);
        }
        if (v > max) {
            if (soft) return 2;
            refuse(refusal::above, start, raise_sw);
        }
    } else if (t != tm_empty && t != tm_error) {
        refuse(refusal::not_integer, start, raise_sw);
    }
    advance(switches);
    return 0;
}

}  // namespace ksx
