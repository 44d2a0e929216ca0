/*
 * Builds data-value conditions, stores and formats them, tests values against them and translates
 * them into comparator words. Items collect in a condition, which a table then holds under an
 * index. The encoders reduce an item to a value plus don't-care mask, or to exclusive bounds, and
 * shift accesses narrower than the bus into their byte lanes. A don't-care mask must fill whole
 * lanes, so a range or mask that does not fit is either widened, when the shape permits it, or
 * refused. Normalisation rewrites a condition as its inverse where that fits one masked value, and
 * matching honours that flag.
 */
#include "debug/bp_conditions.h"

#include "base/numfmt.h"

namespace ksx {
namespace {

constexpr uint64_t all_ones = ~uint64_t(0);

// A width of 0 (automatic) or of 8 and more yields all ones; the early choice also keeps the shift
// below 64, where it would be undefined.
uint64_t width_mask(int width_bytes) {
    return width_bytes <= 0 || width_bytes >= 8 ? all_ones : (uint64_t(1) << (8 * width_bytes)) - 1;
}

// [a, b] as a block (a and b differ only in a run of low bits, all 0 in a
// and all 1 in b): true and its don't-care mask.
bool range_block(uint64_t a, uint64_t b, uint64_t* mask) {
    // The exclusive-or isolates the differing bits, and x & (x + 1) is zero only for a run
    // starting at bit 0. 0x10..0x1F gives x = 0xF and passes; 0x11..0x1E also gives 0xF but fails
    // because the lower end has bit 0 set.
    const uint64_t x = a ^ b;
    if ((x & (x + 1)) != 0) return false;  // not a run of low bits
    if ((a & x) != 0 || (b & x) != x) return false;
    *mask = x;
    return true;
}

// The smallest block covering [a, b].
uint64_t covering_mask(uint64_t a, uint64_t b) {
    // Every bit from the highest differing one downwards becomes don't-care. For 3..4 the
    // difference is 7, so the block grows to 0..7.
    uint64_t x = a ^ b;
    uint64_t m = 0;
    while (x) {
        m = (m << 1) | 1;
        x >>= 1;
    }
    return m;
}

int bus_bytes(const comparator_shape& s) { return s.bus_bits > 0 ? s.bus_bits / 8 : 4; }

uint64_t bus_mask(const comparator_shape& s) {
    return s.bus_bits >= 64 ? all_ones : (uint64_t(1) << s.bus_bits) - 1;
}

// The shift of a narrow access into its lane of the bus word.
int narrow_shift(int width, const comparator_shape& s) {
    // With a 4-byte bus and a one-byte access at offset 1, little endian shifts by 8 and big
    // endian by (4 - 1 - 1) * 8 = 16.
    const int bytes = bus_bytes(s);
    const int offset = int(s.address % uint32_t(bytes));
    return s.little_endian ? offset * 8 : (bytes - width - offset) * 8;
}

// An automatic width of 0 never counts as narrow, so such values stay unshifted.
bool narrow(int width, const comparator_shape& s) { return width > 0 && width * 8 < s.bus_bits; }

// One bit per lane whose bits are all in `dont_care`.
uint32_t lane_word(uint64_t dont_care, const comparator_shape& s) {
    if (s.lane_bits <= 0) return 0;
    uint32_t lanes = 0;
    const int n = s.bus_bits / s.lane_bits;
    const uint64_t lane = s.lane_bits >= 64 ? all_ones : (uint64_t(1) << s.lane_bits) - 1;
    for (int i = 0; i < n && i < 32; ++i) {
        const uint64_t bits = lane << (i * s.lane_bits);
        if ((dont_care & bits) == bits) lanes |= 1u << i;
    }
    return lanes;
}

}  // namespace

bool datacond_add_item(data_value_condition& c, const datacond_item& item) {
    if (c.count >= datacond_items_max) return false;
    c.items[c.count++] = item;
    return true;
}

void datacond_add_not(data_value_condition& c, uint64_t v) {
    // The tests on both ends keep v - 1 and v + 1 from wrapping, so excluding 0 or the all-ones
    // value leaves a single range.
    if (v > 0) datacond_add_item(c, {dck_range, 0, 0, v - 1});
    if (v < all_ones) datacond_add_item(c, {dck_range, 0, v + 1, all_ones});
}

bool datacond_items_equal(const data_value_condition& a, const data_value_condition& b) {
    if (a.count != b.count) return false;
    for (int i = 0; i < a.count; ++i)
        if (a.items[i].kind != b.items[i].kind || a.items[i].value != b.items[i].value ||
            a.items[i].second != b.items[i].second)
            return false;
    return true;
}

int datacond_store(datacond_table& t, const data_value_condition& c) {
    // A free entry is reused in place, which keeps the indices of all other entries valid.
    for (size_t i = 0; i < t.entries.size(); ++i)
        if (t.entries[i].count == 0) {
            t.entries[i] = c;
            return int(i);
        }
    if (t.entries.size() == t.entries.capacity()) t.entries.reserve(2 * t.entries.capacity() + 16);
    t.entries.push_back(c);
    return int(t.entries.size() - 1);
}

int datacond_store_shared(datacond_table& t, const data_value_condition& c) {
    for (size_t i = 0; i < t.entries.size(); ++i)
        if (t.entries[i].count != 0 && datacond_items_equal(t.entries[i], c)) return int(i);
    return datacond_store(t, c);
}

std::string bp_format_datacond(const data_value_condition& c, bool with_width) {
    std::string out;
    char buf[96];
    if (with_width && c.count > 0) {
        if (c.width == 1) out += "BYTE ";
        else if (c.width == 2) out += "WORD ";
        else if (c.width == 4) out += "LONG ";
    }
    // The negated form: the two ranges around the values left out.
    if (c.count == 2 && c.items[0].kind == dck_range && c.items[1].kind == dck_range && c.items[0].value == 0 &&
        c.items[1].second == all_ones && c.items[0].second < c.items[1].value) {
        // Ranges 0..4 and 6..max leave out just 5, so lo and hi are both 5 and the text is "!0x5";
        // a wider gap prints both ends.
        const uint64_t lo = c.items[0].second + 1, hi = c.items[1].value - 1;
        out += '!';
        out.append(buf, size_t(format_hex_0x_u64(buf, lo)));
        if (hi != lo) {
            out += "--";
            out.append(buf, size_t(format_hex_0x_u64(buf, hi)));
        }
        return out;
    }
    for (int i = 0; i < c.count; ++i) {
        const datacond_item& it = c.items[i];
        if (i) out += ' ';
        if (it.kind == dck_range) {
            out.append(buf, size_t(format_hex_0x_u64(buf, it.value)));
            out += "--";
            out.append(buf, size_t(format_hex_0x_u64(buf, it.second)));
        } else if (it.second) {
            out.append(buf, size_t(format_hex_mask_u64(buf, it.value, it.second)));
        } else {
            out.append(buf, size_t(format_hex_0x_u64(buf, it.value)));
        }
    }
    return out;
}

int datacond_encode_item(const datacond_item& item, int width, const comparator_shape& s, datacond_value_mask& out) {
    int result = enc_exact;
    uint64_t value = item.value, mask = item.second;
    if (item.kind == dck_range) {
        // A range that is already a block keeps the exact result; otherwise its covering block
        // also accepts values outside the range, which is why it needs the shape's consent and
        // reports widening.
        if (!range_block(item.value, item.second, &mask)) {
            if (!s.approximate) return enc_impossible;
            mask = covering_mask(item.value, item.second);
            result = enc_widened;
        }
        // The low bits covered by the mask are cleared so that the value is the base of the block:
        // 5..6 gets mask 3 and base 4.
        value = item.value & ~mask;
    }
    if (s.lane_bits == 0) {
        // Without lanes there is nowhere to express a don't-care bit, so a non-zero mask is
        // refused even when widening is allowed.
        if (mask != 0) return enc_impossible;
        out = {value, 0, 0};
        return result;
    }
    // Lanes whose bits are partly don't-care cannot be expressed.
    const uint64_t lane = s.lane_bits >= 64 ? all_ones : (uint64_t(1) << s.lane_bits) - 1;
    // With 8-bit lanes, a mask of 0x0F covers half of lane 0 and is either refused or extended to
    // 0xFF. All 64 bits are walked, before the value is moved into its bus lanes.
    for (int i = 0; i * s.lane_bits < 64; ++i) {
        const uint64_t bits = lane << (i * s.lane_bits);
        const uint64_t m = mask & bits;
        if (m != 0 && m != bits) {
            if (!s.approximate) return enc_impossible;
            mask |= bits;
            result = enc_widened;
        }
        if (s.lane_bits >= 64) break;
    }
    if (narrow(width, s)) {
        const uint64_t wm = width_mask(width);
        const int shift = narrow_shift(width, s);
        value = (value & wm) << shift;
        // Bus lanes outside the access become don't-care. A byte 0x05 at offset 1 of a big-endian
        // 32-bit bus becomes value 0x50000 and mask 0xFF00FFFF, with lanes 0, 1 and 3 ignored for
        // 8-bit lanes.
        mask = ((mask & wm) << shift) | (bus_mask(s) & ~(wm << shift));
    }
    // Widening a lane may have added mask bits where the value still has ones, so they are cleared
    // again here.
    value &= ~mask;
    out = {value, mask & bus_mask(s), lane_word(mask, s)};
    return result;
}

int datacond_encode_value_mask(const data_value_condition& c, const comparator_shape& s, datacond_value_mask& out) {
    if (c.count > 1) return enc_impossible;
    if (c.count == 0) {
        // An empty condition accepts any data, hence a mask over the whole bus.
        out = {0, bus_mask(s), lane_word(all_ones, s)};
        return enc_exact;
    }
    return datacond_encode_item(c.items[0], c.width, s, out);
}

int datacond_encode_values(const data_value_condition& c, int n, const comparator_shape& s,
                           datacond_value_mask* out) {
    if (c.count != n) return enc_impossible;
    int result = enc_exact;
    for (int i = 0; i < n; ++i) {
        const int r = datacond_encode_item(c.items[i], c.width, s, out[i]);
        // The first impossible item ends the encoding, and entries of out before it are already
        // written; callers must use out only on a positive result.
        if (r < 0) return r;
        if (r == enc_widened) result = enc_widened;
    }
    return result;
}

int datacond_encode_bounds(const data_value_condition& c, const comparator_shape& s, datacond_bounds& out) {
    if (c.count != 1) return enc_impossible;
    const datacond_item& it = c.items[0];
    uint64_t lo = it.value, hi = it.value;
    if (it.kind == dck_range) hi = it.second;
    else if (it.second != 0) return enc_impossible;
    const uint64_t wm = width_mask(c.width);
    out = {};
    // At the extremes the exclusive bounds wrap, so these flags carry the meaning. A one-byte
    // 0..0xFF sets both, because its neighbours -1 and 0x100 have no one-byte form.
    if (lo == 0) out.end_flags |= bounds_from_zero;
    if ((hi & wm) == wm) out.end_flags |= bounds_to_max;
    // The bounds lie just outside the accepted values: 0x10..0x20 becomes 0x0F and 0x21.
    out.lower = lo - 1;
    out.upper = hi + 1;
    if (narrow(c.width, s)) {
        const int shift = narrow_shift(c.width, s);
        out.lower = (out.lower & wm) << shift;
        out.upper = (out.upper & wm) << shift;
        out.lanes = lane_word(bus_mask(s) & ~(wm << shift), s);
    }
    return enc_exact;
}

int datacond_width(const datacond_table& t, int index) {
    if (index < 0 || size_t(index) >= t.entries.size()) return -1;
    return t.entries[size_t(index)].width;
}

int datacond_normalise(data_value_condition& c) {
    const uint64_t max = all_ones;
    auto inverted = [&c](uint64_t lo, uint64_t hi) {
        uint64_t mask = 0;
        if (!range_block(lo, hi, &mask)) return false;
        c.count = 1;
        c.items[0] = {dck_value, 0, lo, mask};
        c.flags |= datacond_normalised;
        return true;
    };
    // Two ranges reaching 0 and the maximum are replaced by the gap between them, if that gap is a
    // block: 0..4 and 6..max become the inverted value 5 with mask 0.
    if (c.count == 2 && c.items[0].kind == dck_range && c.items[1].kind == dck_range && c.items[0].value == 0 &&
        c.items[1].second == max && c.items[0].second + 1 < c.items[1].value)
        return inverted(c.items[0].second + 1, c.items[1].value - 1) ? 1 : 0;
    if (c.count != 1 || c.items[0].kind != dck_range) return 0;
    const uint64_t lo = c.items[0].value, hi = c.items[0].second;
    uint64_t mask = 0;
    // A block needs no inversion, so the item is rewritten as a masked value but the result stays
    // 0; a caller cannot read 0 as "unchanged".
    if (range_block(lo, hi, &mask)) {
        c.items[0] = {dck_value, 0, lo, mask};
        return 0;
    }
    // A range touching one end leaves out a single range at the other. For 0x10..max that is
    // 0..0xF, stored as value 0 with mask 0xF and inverted.
    if (lo == 0 && hi != max) return inverted(hi + 1, max) ? 1 : 0;
    if (hi == max && lo != 0) return inverted(0, lo - 1) ? 1 : 0;
    return 0;
}

bool datacond_matches(const data_value_condition& c, uint64_t value) {
    // The empty condition has returned before this point, so the inversion flag never turns "any
    // value" into "none".
    if (c.count == 0) return true;
    bool hit = false;
    for (int i = 0; i < c.count && !hit; ++i) {
        const datacond_item& it = c.items[i];
        hit = it.kind == dck_range ? (value >= it.value && value <= it.second)
                                   : ((value ^ it.value) & ~it.second) == 0;
    }
    // A normalised entry holds the values left out.
    return (c.flags & datacond_normalised) ? !hit : hit;
}

}  // namespace ksx
