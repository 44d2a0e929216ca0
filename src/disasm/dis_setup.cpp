// SETUP.DIS keyword rules, the settings copy and the step-trace ring.
#include "disasm/dis_setup.h"

namespace ksx {

namespace {

bool hex_base(dis_number_format f) { return f == dis_number_format::signed_hex || f == dis_number_format::hex; }

// The primary and secondary formats of a base and signedness.
void set_formats(dis_settings_copy& c, bool hex, bool is_signed) {
    // The secondary format is the other base with the same signedness, so the plain and symbolic
    // texts differ in base after each of these keywords.
    if (hex) {
        c.primary = is_signed ? dis_number_format::signed_hex : dis_number_format::hex;
        c.secondary = is_signed ? dis_number_format::signed_decimal : dis_number_format::unsigned_decimal;
    } else {
        c.primary = is_signed ? dis_number_format::signed_decimal : dis_number_format::unsigned_decimal;
        c.secondary = is_signed ? dis_number_format::signed_hex : dis_number_format::hex;
    }
}

}  // namespace

void dis_setup_reset(dis_setup_state& st) { st = dis_setup_state{}; }

void dis_setup_apply_keyword(dis_setup& s, dis_setup_keyword k) {
    dis_settings_copy& c = s.formats;
    // The base is kept only in primary, so it is read before set_formats overwrites it. Signed
    // applied to unsigned_decimal finds hex false and gives signed_decimal, with signed_hex as
    // secondary.
    const bool hex = hex_base(c.primary);
    switch (k) {
    case dis_setup_keyword::hex: set_formats(c, true, c.is_signed != 0); break;
    case dis_setup_keyword::decimal: set_formats(c, false, c.is_signed != 0); break;
    case dis_setup_keyword::is_signed:
        c.is_signed = 1;
        set_formats(c, hex, true);
        break;
    case dis_setup_keyword::is_unsigned:
        c.is_signed = 0;
        set_formats(c, hex, false);
        break;
    case dis_setup_keyword::absolut: c.absolute = 1; break;
    case dis_setup_keyword::symbol: c.absolute = 0; break;
    case dis_setup_keyword::simple: c.style = 1; break;
    case dis_setup_keyword::generic: c.style = 0; break;
    }
}

dis_settings_copy dis_settings_save(const dis_setup& s) { return s.formats; }

// Leaves enabled and pending alone, so a step marked before the clearing is still recorded after
// it.
void dis_clear_recent_targets(step_trace_ring& r) {
    for (step_trace_entry& e : r.entries) e = step_trace_entry{};
    r.index = 0;
}

void dis_push_recent_pc(step_trace_ring& r, uint32_t pc, uint32_t access_class, int debug_mode) {
    if (!r.pending) return;
    // Taking the flag down makes repeated calls after one step record it once.
    r.pending = false;
    r.entries[r.index] = {pc, access_class, uint8_t(debug_mode == 2 ? 2 : 1)};
    // The index names the slot written next, which holds the oldest entry once the ring is full.
    r.index = (r.index + 1) % step_trace_size;
}

int dis_step_trace_age(const step_trace_ring& r, uint32_t address) {
    if (!r.enabled) return -1;
    for (int age = 0; age < step_trace_size; ++age) {
        // Walks back from the newest entry. The added ring lengths keep the dividend from going
        // negative: index 0 and age 0 give 9 % 5, slot 4.
        const step_trace_entry& e = r.entries[(r.index - 1 - age + 2 * step_trace_size) % step_trace_size];
        // Cleared entries have kind 0 and must be skipped, or they would match address 0. The
        // access class is not compared.
        if (e.kind != 0 && e.address == address) return age;
    }
    return -1;
}

}  // namespace ksx
