// The variable-state walker and its entry lookup.
#include "traceview/eval/teval_var.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/timing.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symdb_records.h"
#include "trace/channel_columns.h"

namespace ksx {

namespace {

constexpr uint32_t slice_ms = 100;
constexpr int tick_records = 100;

bool database_symbol(void* context, const trace_address& a, tvar_symbol* out) {
    auto* st = static_cast<symdb_state*>(context);
    if (!st) return false;
    const symdb_symbol* sym = find_variable_at_address(*st, a.offset, a.access_class);
    if (!sym) return false;
    out->name.assign(sym->name ? sym->name : "", sym->name ? sym->name_length : 0);
    // With a symbol at 0x1000 to 0x1003, address 0x1010 gets the symbol's name followed by +0x10,
    // and 0x1010 itself as its start.
    if (a.offset < sym->start || a.offset > sym->end) {
        // Only the nearest symbol before the address: it names the address
        // (with the offset into it) but holds no value for it.
        char offset[16];
        std::snprintf(offset, sizeof offset, "+0x%X", a.offset - sym->start);
        out->name += offset;
        out->start = a.offset;
        out->size = 0;
        out->named_only = true;
        return true;
    }
    out->start = sym->start;
    out->size = sym->end - sym->start + 1;
    out->type = sym->type;
    return true;
}

// Fills both halves with the pattern, high byte first whatever the target's byte order.
void unknown(std::array<uint8_t, 2 * tvar_value_bytes>& b) {
    for (int half = 0; half < 2; ++half) {
        uint8_t* p = b.data() + half * tvar_value_bytes;
        for (int i = 0; i < 4; ++i) {
            p[i] = uint8_t(unknown_value_low >> (24 - 8 * i));
            p[4 + i] = uint8_t(unknown_value_high >> (24 - 8 * i));
        }
    }
}

// The result is right-aligned: with width 10, "counter" gets three blanks in front, while
// "long_counter" keeps its last nine characters behind the cut character.
void fit_name(teval_entry& e, const std::string& text, int width) {
    std::string out;
    if (int(text.size()) <= width) {
        out.assign(size_t(width - int(text.size())), ' ');
        out += text;
    } else {
        out = teval_cut_char;
        out += text.substr(text.size() - size_t(width - 1));
    }
    if (out.size() >= sizeof e.name) out.resize(sizeof e.name - 1);
    std::memcpy(e.name, out.c_str(), out.size() + 1);
    e.created_width = uint8_t(width);
}


}  // namespace

void tvar_restart(tvar_state& v, bool full) {
    teval_restart(v.eval, full);
    // Both vectors are indexed by entry slot, so they have to be emptied together; without a full
    // restart the old bytes stay.
    if (full) {
        v.values.clear();
        v.has_symbol.clear();
    }
}

int32_t tvar_entry(tvar_state& v, const trace_address& a, int32_t record) {
    teval_state& s = v.eval;
    // The search is linear, and an entry matches by its inclusive range and the low 16 bits of the
    // access class.
    for (int32_t i = 0; i < s.entry_count; ++i) {
        const teval_entry& e = s.entries[size_t(i)];
        if (e.in_use && a.offset >= e.range_start && a.offset <= e.range_end &&
            (e.key_class & 0xFFFF) == (a.access_class & 0xFFFF))
            return i;
    }
    // One place is held back. tvar_walk repeats this test to tell a full table from other
    // failures, so the two must stay alike.
    if (s.entry_count >= s.entry_capacity - 1) return teval_none;
    tvar_symbol sym;
    const bool named = v.symbol_at ? v.symbol_at(v.symbol_context, a, &sym) : database_symbol(s.symbols, a, &sym);
    // A symbol that merely names the address gives its name but no range, so the entry covers one
    // address and counts accesses.
    const bool found = named && !sym.named_only;
    const int32_t slot = teval_entry_alloc(s);
    if (slot == teval_none) return teval_none;
    teval_entry& e = s.entries[size_t(slot)];
    e = teval_entry{};
    e.in_use = 1;
    e.slot = slot;
    e.creation_seq = s.creation_counter++;
    e.key_address = found ? sym.start : a.offset;
    e.range_start = e.key_address;
    // A 4-byte symbol at 0x2000 touched at 0x2002 gives the range 0x2000 to 0x2003, so a later
    // access to 0x2001 finds this entry.
    e.range_end = found && sym.size ? sym.start + sym.size - 1 : e.key_address;
    e.key_class = a.access_class;
    e.task = s.current_task;
    e.created_position = e.max_internal_position = e.last_entry_position = teval_position(record);
    std::string name = named && !sym.name.empty() ? sym.name : "";
    if (name.empty()) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "D:0x%08X", a.offset);
        name = buf;
    }
    fit_name(e, name, s.name_width);
    if (found) {
        const uint32_t size = std::min<uint32_t>(e.range_end - e.range_start + 1, tvar_value_bytes);
        // Rounds down to a power of two: a 6-byte variable gets 4, and a 12-byte one was already
        // capped at 8.
        e.value_size = uint8_t(size >= 8 ? 8 : size >= 4 ? 4 : size >= 2 ? 2 : 1);
        e.value_type = sym.type;
    }
    if (v.values.size() <= size_t(slot)) {
        v.values.resize(size_t(slot) + 1);
        v.has_symbol.resize(size_t(slot) + 1, 0);
    }
    unknown(v.values[size_t(slot)]);
    v.has_symbol[size_t(slot)] = found ? 1 : 0;
    return slot;
}

uint64_t tvar_value(const tvar_state& v, int32_t slot) {
    if (slot < 0 || size_t(slot) >= v.values.size()) return 0;
    const auto& b = v.values[size_t(slot)];
    const teval_entry& e = v.eval.entries[size_t(slot)];
    // tvar_walk stored the count in host byte order, so it is copied back the same way and
    // big_endian has no say.
    if (!v.has_symbol[size_t(slot)]) {
        uint64_t c = 0;
        std::memcpy(&c, b.data(), sizeof c);
        return c;
    }
    const int size = int(std::min<uint32_t>(e.range_end - e.range_start + 1, tvar_value_bytes));
    uint64_t x = 0;
    // Bytes 12 34 of a 2-byte variable read as 0x1234 on a big-endian target and as 0x3412
    // otherwise.
    if (v.big_endian) {
        for (int i = 0; i < size; ++i) x = x << 8 | b[size_t(i)];
    } else {
        for (int i = size - 1; i >= 0; --i) x = x << 8 | b[size_t(i)];
    }
    return x;
}

int tvar_walk(trace_source& src, tvar_state& v) {
    teval_state& s = v.eval;
    if (s.status == tes_no_memory || s.status == tes_overflow) return 0;
    const int32_t first = trace_source_first(src), last = trace_source_last(src);
    if (int64_t(last) - first + 1 > s.record_capacity) {
        s.status = tes_overflow;
        return 0;
    }
    if (s.cursor < first) s.cursor = first;
    const uint32_t started = ticks_ms();
    trace_record r;
    for (int32_t n = s.cursor; n <= last; ++n) {
        // The cursor stands still during the loop, so the difference counts the records of this
        // call; at least 100 pass before the clock can end it.
        if ((n - s.cursor) % tick_records == 0 && n != s.cursor && uint32_t(ticks_ms() - started) >= slice_ms) {
            s.cursor = n;
            return 0x800;
        }
        trace_record_clear(r);
        if (trace_source_read(src, n, r, trf_all) != 0) {
            // The cursor keeps the failed record, so the next call tries it again.
            s.cursor = n;
            return 0x800;
        }
        if (!(r.cycle & tcy_data) || (r.cycle & tcy_fetch)) continue;
        if (v.skip && v.skip(v.skip_context, src, n, r)) continue;
        const int w = r.width;
        if (w == 0) continue;
        const int32_t slot = tvar_entry(v, r.address, n);
        if (slot == teval_none) {
            // After the table has grown, the walk starts over with no stored values;
            // tes_entries_full is left for a table that could not grow.
            if (s.entry_count >= s.entry_capacity - 1 && teval_grow_entries(s)) {
                tvar_restart(v, true);
                return 0x800;
            }
            s.status = tes_entries_full;
            s.status_record = n;
            break;
        }
        s.focus_entry = slot;
        auto& b = v.values[size_t(slot)];
        if (v.has_symbol[size_t(slot)]) {
            // The difference is unsigned, so an address below the key becomes huge and fails the
            // range test that follows.
            const uint32_t o = r.address.offset - s.entries[size_t(slot)].key_address;
            if (o < tvar_value_bytes && (w == 1 || w == 2 || w == 4 || w == 8)) {
                const uint64_t value = trace_record_field_value(r);
                // Bytes past the eighth are cut off: a 4-byte access at offset 6 stores two.
                for (int i = 0; i < w && o + uint32_t(i) < tvar_value_bytes; ++i) {
                    // Big-endian targets store the high byte first.
                    const int shift = v.big_endian ? 8 * (w - 1 - i) : 8 * i;
                    b[o + uint32_t(i)] = uint8_t(value >> shift);
                }
            }
        } else {
            // Without a symbol the value counts the accesses.
            const uint64_t c = uint64_t(++s.entries[size_t(slot)].call_count);
            std::memcpy(b.data(), &c, sizeof c);
        }
        teval_change node;
        node.time = r.time;
        node.position = teval_position(n);
        node.entry_slot = slot;
        // The node's size grows with the table: 3 entries take 24 bytes. The second half of the
        // stored values is not copied.
        node.nibbles.resize(size_t(s.entry_count) * tvar_value_bytes);
        for (int32_t i = 0; i < s.entry_count && size_t(i) < v.values.size(); ++i)
            std::memcpy(node.nibbles.data() + size_t(i) * tvar_value_bytes, v.values[size_t(i)].data(),
                        tvar_value_bytes);
        if (teval_append_change(s, node) == teval_none) {
            s.status = tes_overflow;
            s.status_record = n;
            break;
        }
    }
    // An early stop leaves the cursor where it was, while the order is still rebuilt for the
    // entries made so far. The answer 0 covers that case too, so the caller has to look at the
    // status.
    if (s.status == tes_ok) s.cursor = last + 1;
    s.order.resize(size_t(std::max(s.entry_count, 0)));
    for (int32_t i = 0; i < s.entry_count; ++i) s.order[size_t(i)] = i;
    s.order_count = s.entry_count;
    teval_sort(s);
    return 0;
}

}  // namespace ksx
