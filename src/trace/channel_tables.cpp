// The channel tables: variant choice, table adjustment, the keyword-table
// build, the preset sets, the lookups and the NAME definitions.
#include "trace/channel_tables.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/command_table_forget.h"
#include "trace/channel_columns.h"

namespace ksx {

// Adapts the channel records to the hardware described in s.hw and turns them into the keyword
// tables that the command interpreter reads. select_channel_tables_for_probe drives this: it
// chooses the variant, cuts and relinks the record tables, builds the keywords into a fresh
// channel_build, swaps that in for the old one and notes the sub-tables by root position in s.sub.
// Keywords point back at the channel records instead of copying them, so the records must outlive
// the build. Lookup by key, definitions and the renaming of trigger channels work on s.sub and so
// find nothing to act on until a selection has succeeded.
void channel_vocabulary_build(channel_state& s);

namespace {

// A collected list stops growing at this size; further matching channels are dropped without an
// error.
constexpr int collect_max = 1200;
// Number of inactive slots in each definition table. Redefining a name reuses its slot, so this
// limits distinct names, not definitions.
constexpr int free_definitions = 256;

// A mask of 0 fits every variant; otherwise one common bit is enough.
bool variant_fits(const channel_state& s, const channel_record& r) {
    return r.variant_mask == 0 || (r.variant_mask & s.variant) != 0;
}

// Ends a table after its first `keep` records behind the header.
void cut_after(std::vector<channel_record>& t, size_t keep) {
    // Index 0 is the header, so with keep = 3 record 4 becomes the end mark. Only its flags are
    // cleared and the records behind it stay intact, which is what lets restore undo the cut. A
    // table that is already shorter is left alone.
    if (keep + 1 < t.size()) t[keep + 1].flags = 0;
}

// Undoes the cuts of an earlier selection. It has to run before cut_after, or a table once
// shortened for small hardware would stay short after a change to larger hardware.
void restore(std::vector<channel_record>& t, const std::vector<uint32_t>& saved) {
    for (size_t i = 0; i < t.size() && i < saved.size(); ++i) t[i].flags = saved[i];
}

// Without the extended probe the table is just a header and an end mark, which is still valid to
// walk. Refilling the vector may move its storage, so the root's nested pointer must be set again
// afterwards.
void generate_soc(channel_state& s) {
    auto& t = *s.soc;
    t.clear();
    channel_record h;
    h.flags = CHANNEL_KIND_HEADER;
    t.push_back(h);
    if (s.hw.sx_probe && s.hw.sx_extended) {
        for (int n = 0; n < 1024; ++n) {
            channel_record r;
            std::snprintf(r.name, sizeof r.name, "s.%d", n);
            // CHF_SRC_SXPROBE and CHF_BIT with the default-evaluation, all-list and all-evaluation
            // bits. CHF_DEFAULT_LIST is absent, so a set that selects by that bit alone leaves
            // these channels out.
            r.flags = 0x4020320;
            r.width = 4;
            r.byte_index = channel_byte_by_key;
            r.bit_mask = 1;
            r.active_mask = 1;
            // Keys start at 32, so s.0 has key 32 and s.1023 has key 1055. The key therefore
            // differs from the position n in the table.
            r.key = 32 + n;
            const column_callbacks& cb = column_family_callbacks(cf_bit);
            r.print = cb.print;
            r.evaluate = cb.evaluate;
            r.parse_value = cb.parse_value;
            r.match = cb.match;
            r.differs = cb.differs;
            t.push_back(r);
        }
    }
    t.push_back(channel_record{});
}

void generate_port_bits(channel_state& s) {
    // Built once and then reused until the state is reset. The address is kept in s.port_bits, so
    // s.tables must not move its elements when it grows.
    if (s.port_bits) return;
    auto& t = s.tables.emplace_back();
    s.port_bits = &t;
    channel_record h;
    h.flags = CHANNEL_KIND_HEADER;
    t.push_back(h);
    const column_callbacks& cb = column_family_callbacks(cf_bit);
    for (int n = 0; n < 512; ++n) {
        channel_record r;
        std::snprintf(r.name, sizeof r.name, "p.%d", n);
        r.flags = 0x10020330;
        r.width = 5;
        // The first 256 pins lie in record bytes 64-95, the rest in bytes 32-63. For p.300 the
        // byte is 32 + 44 / 8 = 37 and the mask 1 << 4 = 0x10.
        r.byte_index = uint8_t(n < 256 ? 64 + n / 8 : 32 + (n - 256) / 8);
        r.bit_mask = uint8_t(1u << (n % 8));
        r.active_mask = 1;
        r.key = n;
        r.print = cb.print;
        r.evaluate = cb.evaluate;
        r.parse_value = cb.parse_value;
        r.match = cb.match;
        r.differs = cb.differs;
        t.push_back(r);
    }
    t.push_back(channel_record{});
}

}  // namespace

// The Kordian table: per pod a range group, its 16 bits, then the pod
// clocks, then ten analog channels per pod.
void generate_kordian_channels(channel_state& s) {
    auto& t = *s.kordian;
    t.clear();
    channel_record h;
    h.flags = CHANNEL_KIND_HEADER;
    t.push_back(h);
    const column_callbacks& bit = column_family_callbacks(cf_bit);
    const column_callbacks& analog = column_family_callbacks(cf_analog);
    // Skips the letter I: pods 0-5 become A-F and pods 8-13 become J-O.
    auto letter = [](int p) { return char('A' + p + (p >= 8 ? 1 : 0)); };
    auto fill = [](channel_record& r, const column_callbacks& cb) {
        r.print = cb.print;
        r.evaluate = cb.evaluate;
        r.parse_value = cb.parse_value;
        r.match = cb.match;
        r.differs = cb.differs;
    };
    for (int p = 0; p < 16; ++p) {
        // Pod numbers 6, 7, 14 and 15 are left out, which leaves twelve pods. The keys still use
        // the uncompressed number p, so they have gaps where these pods would be.
        if (p % 8 >= 6) continue;
        channel_record g;
        g.flags = CHANNEL_KIND_RANGE;
        std::snprintf(g.name, sizeof g.name, "k.%c", letter(p));
        // collect_group takes the 16 channels that directly follow this record, so the bits of the
        // pod must be pushed right behind it.
        g.size = 16;
        t.push_back(g);
        for (int b = 0; b < 16; ++b) {
            channel_record r;
            std::snprintf(r.name, sizeof r.name, "k.%c%d", letter(p), b);
            r.flags = 0x220320;
            r.width = int(std::strlen(r.name));
            r.byte_index = channel_byte_by_key;
            r.bit_mask = uint8_t(1u << (b & 7));
            r.active_mask = 1;
            // k.J3 has p = 8 and b = 3, giving key 0x10000 + 128 + 3 = 0x10083. The mask repeats
            // every eight bits, so only the key tells k.J3 from k.J11.
            r.key = channel_key_kordian + 16 * p + b;
            fill(r, bit);
            t.push_back(r);
        }
    }
    for (int p = 0; p < 16; ++p) {
        if (p % 8 >= 6) continue;
        channel_record r;
        std::snprintf(r.name, sizeof r.name, "k.CLK%c", letter(p));
        r.flags = 0x220320;
        r.width = int(std::strlen(r.name));
        r.byte_index = channel_byte_by_key;
        r.bit_mask = 1;
        r.active_mask = 1;
        // The pod bits use at most offset 16 * 13 + 15 = 223, so the clocks from offset 0x100 on
        // cannot collide with them.
        r.key = channel_key_kordian + 0x100 + p;
        fill(r, bit);
        t.push_back(r);
    }
    for (int p = 0; p < 16; ++p) {
        if (p % 8 >= 6) continue;
        // Selector 7 does not exist: 0-3 give V0-V3, 4-6 give I0-I2 and 8-10 give P0-P2. Selector
        // 6 on pod 0, for instance, is named k.I2A.
        for (int sel : {0, 1, 2, 3, 4, 5, 6, 8, 9, 10}) {
            channel_record r;
            const char unit = sel < 4 ? 'V' : sel < 8 ? 'I' : 'P';
            std::snprintf(r.name, sizeof r.name, "k.%c%d%c", unit, sel % 4, letter(p));
            r.flags = CHF_SRC_KORDIAN;
            r.width = 9;
            r.size = 4;
            r.byte_index = channel_byte_analog;
            // These keys lie outside the channel_key_kordian space: k.V0A has key 256, a number
            // that p.256 uses too. The non-zero size set above makes find_channel_by_key pass over
            // the analog channels, so they cannot answer for a bit with the same key.
            r.key = 256 + 16 * p + sel;
            fill(r, analog);
            t.push_back(r);
        }
    }
    t.push_back(channel_record{});
}

namespace {
// Releases a build; the interpreter forgets the switches of its tables.
void release_build(std::unique_ptr<channel_build>& b) {
    if (!b) return;
    // The tables are forgotten by address, so this must happen while the build still owns them; a
    // later build could get the same address and inherit stale switches.
    for (const auto& t : b->tables) cmd_table_forget(t.data());
    b.reset();
}
}  // namespace

void column_context_probe_maps(column_context& c, const channel_state& s, int source_kind) {
    // The low four bits of source_kind hold the kind. For other kinds, or when neither map is set,
    // the context stays exactly as the caller passed it.
    if ((source_kind & 0xF) != tsk_probe || (!s.probe_map[0] && !s.probe_map[1])) return;
    c.probe_map[0] = s.probe_map[0];
    c.probe_map[1] = s.probe_map[1];
    c.map_size = s.probe_map_size;
    c.sx_probe = true;
}

void channel_state_reset(channel_state& s) {
    // The build goes first because its keywords point at channel records, some of them owned by
    // s.tables. Clearing s.root below makes the next selection build the vocabulary anew.
    release_build(s.build);
    s.tables.clear();
    s.hw = channel_hardware{};
    s.variant = chv_default;
    s.root = s.cpu = s.trigger = s.flags_table = s.mark = s.port_pins = s.port_bits = nullptr;
    s.ext_port = s.ext_probe = s.soc = s.kordian = s.pattern = s.aaddress = s.words = nullptr;
    for (auto*& d : s.data) d = nullptr;
    for (auto*& d : s.bdata) d = nullptr;
    for (auto& v : s.saved_flags) v.clear();
    std::fill(std::begin(s.sub), std::end(s.sub), nullptr);
    s.every = channel_keyword{};
    s.default_set = nullptr;
    s.source_flags = 0;
    s.definitions_locked = false;
    s.kordian_prefixes = false;
}

// The result is a single bit, tested by variant_fits, and the order of the tests sets the
// priority. An MPC555 gives chv_555_ice with the ICE, chv_5xx_ice with no trace hardware at all
// and chv_5xx_8xx with a bus trace module.
uint32_t channel_variant_choose(const channel_hardware& hw) {
    if (hw.ice) {
        if (hw.cpu == ccpu_mpc555) return chv_555_ice;
        if (hw.cpu == ccpu_mpc8xx_ice) return chv_8xx_ice;
        return chv_5xx_ice;
    }
    if (hw.nexus_55xx_port) return chv_nexus_55xx;
    if (hw.nexus_56x_port) return chv_nexus_56x;
    // With none of these three sources the simulator outranks the processor type; with any of them
    // hw.simulator is not looked at.
    if (!hw.bus_trace_module && !hw.trace_file_diag && !hw.status_port) {
        if (hw.simulator) return chv_simulator;
        switch (hw.cpu) {
            case ccpu_mpc55xx: return chv_55xx;
            case ccpu_ppc4xx:
            case ccpu_ppc440:
            case ccpu_ppc405: return chv_4xx;
            case ccpu_mpc5xx:
            case ccpu_mpc555: return chv_5xx_ice;
            default: return chv_default;
        }
    }
    switch (hw.cpu) {
        case ccpu_ppc440: return chv_440;
        case ccpu_ppc405: return chv_405;
        case ccpu_ppc4xx: return chv_4xx;
        case ccpu_mpc5xx:
        case ccpu_mpc555:
        case ccpu_mpc8xx:
        case ccpu_mpc8xx_ice: return chv_5xx_8xx;
        default: break;
    }
    // Reached only by processors the switch above does not name, so bus_config has no effect on a
    // PPC440, for example. An MPC824x without bus_config gets chv_bus_generic.
    if (hw.bus_config) return hw.cpu == ccpu_mpc824x ? chv_824x : chv_bus_config;
    return chv_bus_generic;
}

// Derives what may be typed and what is shown from one display name. "ti.Back" gives the
// abbreviation "B" and the full name "BACK", while the label keeps the whole "ti.Back".
channel_keyword_texts channel_keyword_names(const char* name) {
    channel_keyword_texts t;
    const char* p = name;
    while (*p == ' ') ++p;
    std::string comp;
    // Stops at a blank, the alias mark or the end of the text. Each dot discards what came before,
    // so only the last component forms the keyword.
    for (const char* q = p; uint8_t(*q) >= '!'; ++q) {
        if (*q == '.') comp.clear();
        else comp += *q;
    }
    for (char c : comp) {
        if (uint8_t(c) < 'a') t.abbrev += c;
        t.full += char(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    // A name in small letters only has no capitals to abbreviate to, so "d.any" must be typed in
    // full as "ANY". When both forms are equal, as for "p.12", the full name is emptied so that
    // the keyword is not stored twice.
    if (t.abbrev.empty()) t.abbrev = t.full;
    if (t.abbrev == t.full) t.full.clear();
    // The label: the name up to the alias mark.
    std::string label;
    for (const char* q = p; *q && *q != 1; ++q) label += *q;
    while (!label.empty() && label.back() == ' ') label.pop_back();
    if (label.size() > size_t(cmd_label_size)) label.resize(size_t(cmd_label_size));
    // Centres the label; when the number of spare blanks is odd, the extra one goes to the right.
    const size_t left = (size_t(cmd_label_size) - label.size()) / 2;
    t.label = std::string(left, ' ') + label;
    t.label.resize(size_t(cmd_label_size), ' ');
    return t;
}

// Walks the whole tree from the root and returns, in table order, the channels that share a bit
// with selector and fit the variant. With required = 0 channels of special sources are left out;
// otherwise only channels of the required sources and time columns are taken.
std::vector<const channel_record*> collect_channels(const channel_state& s, uint32_t selector, uint32_t required) {
    std::vector<const channel_record*> out;
    if (!s.root) return out;
    // Both masks shut out the Dorvak, SX probe and Kordian channels. A selector without any
    // default-evaluation or "all" bit, such as CHF_DEFAULT_LIST alone, shuts out the port channels
    // as well.
    const uint32_t excluded = (selector & 0x320) ? 0x24200000u : 0x34200000u;
    auto walk = [&](auto& self, const channel_record* t, int depth) -> void {
        // Null tables are normal here, since the definition tables have no records behind them.
        // The depth limit ends the recursion even if tables were nested in a loop.
        if (!t || depth > 8) return;
        for (const channel_record* r = t; r->flags != 0; ++r) {
            if (r->control()) {
                if ((r->flags == CHANNEL_KIND_SUBTABLE || r->flags == CHANNEL_KIND_INCLUDE) && variant_fits(s, *r))
                    self(self, r->nested, depth + 1);
                continue;
            }
            if (!(r->flags & selector) || !variant_fits(s, *r)) continue;
            const bool take = required ? (r->flags & (required | CHF_TIME)) != 0 : (r->flags & excluded) == 0;
            if (take && int(out.size()) < collect_max) out.push_back(r);
        }
    };
    walk(walk, s.root->data(), 0);
    return out;
}

std::vector<const channel_record*> collect_group(const channel_state& s, const channel_record* first, int count) {
    std::vector<const channel_record*> out;
    for (const channel_record* r = first + 1; r->flags != 0 && count > 0; ++r) {
        if (r->flags & CHF_CONTROL_MASK) continue;
        // Counted before the variant and hidden tests: a group of 16 with 3 unusable channels
        // yields 13 and does not reach into the channels of the next group.
        --count;
        if (variant_fits(s, *r) && !(r->flags & CHF_HIDDEN)) out.push_back(r);
    }
    return out;
}

namespace {

// Required bits of a set's lists by source kind (lists, evaluation).
void set_requirements(int kind, uint32_t& list, uint32_t& eval) {
    // Lists on the Kordian and the probe also admit the CHF_SRC_LA channels, evaluation does not.
    // The default of 0 makes collect_channels work by exclusion instead of by requirement.
    switch (kind) {
        case tsk_port: list = eval = CHF_SRC_PORT; break;
        case tsk_kordian: list = CHF_SRC_KORDIAN | CHF_SRC_LA; eval = CHF_SRC_KORDIAN; break;
        case tsk_probe: list = CHF_SRC_SXPROBE | CHF_SRC_LA; eval = CHF_SRC_SXPROBE; break;
        case tsk_pattern: list = eval = CHF_SRC_PATTERN; break;
        case tsk_dorvak: list = eval = CHF_SRC_DORVAK; break;
        default: list = eval = 0; break;
    }
}

command_record prompt_record(const char* label) {
    command_record r;
    r.declared = ck_argument;
    r.abbrev = "";
    r.set_label(label);
    return r;
}

}  // namespace

// Recurses for nested tables while `out` is still being filled, and hands out pointers to texts,
// keywords and table data. The containers in channel_build must therefore keep their elements in
// place as they grow. Hidden records and those of another variant get no keyword.
const command_record* build_channel_command_table(channel_state& s, channel_build& b, const channel_record* table) {
    auto& out = b.tables.emplace_back();
    if (!table) {
        // An empty table of free records for definitions.
        command_record h = cmd_header();
        out.push_back(h);
        // All slots exist from the start, so a later definition fills one in place and pointers to
        // the table stay valid. A slot cannot be matched until define_word or define_group
        // activates it.
        for (int i = 0; i < free_definitions; ++i) {
            command_record r;
            r.declared = ck_value | cf_inactive;
            r.abbrev = "";
            r.handler = channel_keyword_handler;
            out.push_back(r);
        }
        out.push_back(cmd_end());
        return out.data();
    }
    size_t count = 0;
    while (table[count].flags != 0) ++count;
    out.reserve(count + 1);
    for (size_t i = 0; i < count; ++i) {
        // The build writes into the channel records themselves, so they must lie in writable
        // memory. template_ is pointed at the record itself so that a list item copied from it
        // still knows its origin.
        channel_record& r = const_cast<channel_record&>(table[i]);
        r.template_ = &r;
        r.active_low = r.active_mask == 0 ? 1 : 0;
        r.generated = 0;
        if ((r.flags & CHF_HIDDEN) || !variant_fits(s, r)) continue;
        const channel_keyword_texts names = channel_keyword_names(r.name);
        auto keyword = [&](uint32_t kind) {
            command_record c;
            c.declared = kind;
            c.abbrev = b.texts.emplace_back(names.abbrev).c_str();
            c.full_name = names.full.empty() ? nullptr : b.texts.emplace_back(names.full).c_str();
            c.set_label(names.label.c_str());
            return c;
        };
        switch (r.kind()) {
            case CHANNEL_KIND_FORMATS: {
                command_record c = cmd_symbol2("%", " formats ");
                out.push_back(c);
                break;
            }
            case CHANNEL_KIND_HEADER: out.push_back(cmd_header()); break;
            case CHANNEL_KIND_OPTIONS: out.push_back(cmd_symbol2("/", " options ", "_cbf_options")); break;
            case CHANNEL_KIND_RANGE: {
                channel_keyword& k = b.keywords.emplace_back();
                k.kind = CHANNEL_KIND_RANGE;
                k.channel = &r;
                // With a size the group is the next `size` channels of this table; without one,
                // width is not a column width but a selector for the whole tree.
                k.list = r.size > 0 ? collect_group(s, &r, r.size) : collect_channels(s, uint32_t(r.width), 0);
                if (k.list.empty()) break;
                command_record c = keyword(ck_value);
                c.ref = &k;
                c.handler = channel_keyword_handler;
                out.push_back(c);
                break;
            }
            case CHANNEL_KIND_SET: {
                channel_keyword& k = b.keywords.emplace_back();
                k.kind = CHANNEL_KIND_SET;
                k.channel = &r;
                // Here too width holds a selector. Doubling it turns the list bits into the
                // evaluation bits one place higher: 0x10 becomes 0x20 and 0x100 becomes 0x200.
                const uint32_t sel = uint32_t(r.width);
                for (int kind = 0; kind < 16; ++kind) {
                    uint32_t lreq, ereq;
                    set_requirements(kind, lreq, ereq);
                    // Each source kind owns two neighbouring lists: index 2 * kind for listing and
                    // 2 * kind + 1 for evaluation, so kind 3 uses 6 and 7.
                    k.set[size_t(2 * kind)] = collect_channels(s, sel, lreq);
                    k.set[size_t(2 * kind + 1)] = collect_channels(s, 2 * sel, ereq);
                }
                // The first set met in table order becomes the default, which is why the caller
                // clears default_set before it starts the build.
                if (!s.default_set) s.default_set = &k;
                command_record c = keyword(ck_value);
                c.ref = &k;
                c.handler = channel_keyword_handler;
                out.push_back(c);
                break;
            }
            case CHANNEL_KIND_SUBTABLE:
            case CHANNEL_KIND_INCLUDE: {
                // A null nested table yields a table of free definition slots, not an empty
                // keyword.
                const command_record* nested = build_channel_command_table(s, b, r.nested);
                if (r.kind() == CHANNEL_KIND_SUBTABLE) {
                    // Alone, a prefix appends the first channel behind its
                    // table's header ("Data" is d.any).
                    command_record c = keyword(ck_subtable);
                    c.ref = nested;
                    c.handler = cmd_record_dispatch_handler;
                    out.push_back(c);
                } else {
                    command_record c = cmd_include(nested);
                    out.push_back(c);
                }
                break;
            }
            case CHANNEL_KIND_RANGE_PROMPT: out.push_back(prompt_record(" <range> ")); break;
            case CHANNEL_KIND_RECORD_PROMPT: out.push_back(prompt_record("<record> ")); break;
            case CHANNEL_KIND_SCALE_PROMPT: out.push_back(prompt_record(" <scale> ")); break;
            case CHANNEL_KIND_EXTRA_PROMPT: {
                command_record c = prompt_record("         ");
                c.declared |= cf_inactive;
                out.push_back(c);
                break;
            }
            default: {
                channel_keyword& k = b.keywords.emplace_back();
                k.kind = r.kind();
                k.channel = &r;
                command_record c = keyword(ck_value);
                c.ref = &k;
                c.handler = channel_keyword_handler;
                out.push_back(c);
                break;
            }
        }
    }
    out.push_back(cmd_end());
    return out.data();
}

bool select_channel_tables_for_probe(channel_state& s) {
    // The vocabulary is built only once per reset. All later steps change those records in place,
    // so each selection has to undo or overwrite what the previous one left.
    if (!s.root) channel_vocabulary_build(s);
    const channel_hardware& hw = s.hw;
    s.variant = channel_variant_choose(hw);
    std::vector<channel_record>& root = *s.root;

    // 1. Trigger, FLAGs and MARK cut to the hardware.
    restore(*s.trigger, s.saved_flags[0]);
    restore(*s.flags_table, s.saved_flags[1]);
    restore(*s.mark, s.saved_flags[2]);
    static std::vector<channel_record> empty = [] {
        std::vector<channel_record> t(2);
        t[0].flags = CHANNEL_KIND_HEADER;
        return t;
    }();
    const channel_record* ext_port = s.ext_port->data();
    if (hw.no_trace_hardware) {
        cut_after(*s.trigger, 0);
        cut_after(*s.flags_table, 0);
        ext_port = empty.data();
    } else if (hw.bus_trace_module) {
        const int n = std::clamp(hw.trigger_inputs, 0, 16);
        // Up to 8 inputs keep 1 + n records, more keep 2 + n, because another record stands
        // between the two groups of eight. So 8 inputs keep records 1-9 and 9 inputs keep 1-11,
        // the layout rename_trigger_channel relies on.
        if (n == 0) cut_after(*s.trigger, 0);
        else cut_after(*s.trigger, size_t(n <= 8 ? 1 + n : 2 + n));
        if (hw.trigger_unit) cut_after(*s.flags_table, 3);
        else cut_after(*s.flags_table, 0);
    } else if (hw.ice) {
        cut_after(*s.trigger, 3);
        cut_after(*s.flags_table, 0);
    } else if (hw.marker_kind == 2) {
        cut_after(*s.trigger, 9);
        cut_after(*s.mark, 3);
        cut_after(*s.flags_table, 2);
    } else if (hw.marker_kind == 3) {
        cut_after(*s.mark, 4);
        cut_after(*s.flags_table, 4);
    }
    // 2, 3. The logic-analyser probe's tables.
    generate_soc(s);
    root[crp_soc].nested = s.soc->data();
    const channel_record* ext_probe = empty.data();
    if (hw.sx_probe) ext_probe = s.ext_probe->data();
    // The probe's eXt table ends after x.31 in the extended mode.
    {
        auto& px = *s.ext_probe;
        // Rewrites all flags between the header and the end mark, because an earlier extended
        // selection may have zeroed record 33. x.0 is record 1, so x.31 is record 32.
        for (size_t i = 1; i + 1 < px.size(); ++i) px[i].flags = CHF_SRC_SXPROBE | CHF_BIT | CHF_ALL_LIST | CHF_ALL_EVAL;
        if (hw.sx_probe && hw.sx_extended) px[33].flags = 0;
    }
    root[crp_pattern].nested = hw.sx_pattern ? s.pattern->data() : empty.data();
    // 4. Data and BData by the data-bus width.
    const int wi = hw.data_bus_width == 1 ? 0 : hw.data_bus_width == 2 ? 1 : hw.data_bus_width == 8 ? 3 : 2;
    for (auto& r : *s.cpu) {
        if (r.flags != CHANNEL_KIND_SUBTABLE) continue;
        const std::string n = channel_plain_name(r);
        if (n == "Data") r.nested = s.data[wi]->data();
        if (n == "BData") r.nested = s.bdata[wi]->data();
    }
    // 5. Port: the simulator's port bits or the pin table. The PORT
    // analyser on the simulator records its port model, whatever probe is
    // attached beside it.
    if (hw.simulator && !hw.kordian && (hw.port_analyzer || !hw.sx_probe)) {
        generate_port_bits(s);
        root[crp_port].nested = s.port_bits->data();
    } else {
        root[crp_port].nested = s.port_pins->data();
    }
    // 6. eXt.
    root[crp_ext].nested = hw.ice ? ext_port : ext_probe;
    // 7. Kordian.
    if (hw.kordian) generate_kordian_channels(s);
    else {
        // A header and an end mark remain, so the root entry still leads to a valid table and not
        // to a null one, which the builder would fill with definition slots.
        s.kordian->clear();
        s.kordian->resize(2);
        (*s.kordian)[0].flags = CHANNEL_KIND_HEADER;
    }
    root[crp_kordian].nested = s.kordian->data();
    // Null makes the builder create free slots for these three. Words and groups defined in the
    // previous build are not carried over.
    root[crp_word].nested = nullptr;
    root[crp_group].nested = nullptr;
    root[crp_node].nested = nullptr;

    // Build.
    auto b = std::make_unique<channel_build>();
    // Kept for the failure path, where the old build stays in force and its default set must be
    // valid again.
    const channel_keyword* previous_default = s.default_set;
    s.default_set = nullptr;
    b->root = build_channel_command_table(s, *b, root.data());
    if (!b->root) {
        s.default_set = previous_default;
        return false;
    }
    // The every-channel set.
    s.every = channel_keyword{};
    s.every.kind = CHANNEL_KIND_SET;
    // The selector contains the 0x320 bits, so with no requirement collect_channels still admits
    // port channels. That is why tsk_port needs no case below.
    const uint32_t every_selector = 0xFFFFFFF0u & ~uint32_t(CHF_BIT);
    for (int kind = 0; kind < 16; ++kind) {
        uint32_t req = 0;
        if (kind == tsk_kordian) req = CHF_SRC_KORDIAN;
        else if (kind == tsk_probe) req = CHF_SRC_SXPROBE;
        else if (kind == tsk_pattern) req = CHF_SRC_PATTERN;
        else if (kind == tsk_dorvak) req = CHF_SRC_DORVAK;
        std::vector<const channel_record*> l = collect_channels(s, every_selector, req);
        // The last three channels collected are left out, and a list of three or fewer becomes
        // empty. The result thus depends on what stands at the end of the table tree.
        l.resize(l.size() > 3 ? l.size() - 3 : 0);
        s.every.set[size_t(2 * kind)] = l;
        s.every.set[size_t(2 * kind + 1)] = l;
    }
    // The old build is released only once the new one is complete. s.sub still points into the old
    // tables at this moment, so it is cleared and refilled right after.
    release_build(s.build);
    s.build = std::move(b);
    std::fill(std::begin(s.sub), std::end(s.sub), nullptr);
    // The sub-tables by position (every root record is built: none is hidden
    // or variant-bound).
    const command_record* built = s.build->root;
    // The index equals the crp_ position only while each root record gives exactly one command
    // record. The builder also drops a group with an empty list, so one placed before a sub-table
    // would shift all later positions.
    for (int i = 0; !built[i].at_end() && i < 40; ++i) {
        const command_record& c = built[i];
        if (c.kind() == ck_subtable || c.kind() == ck_include) s.sub[i] = c.table();
    }
    cmd_tables_changed();
    return true;
}

// Searches the built tables in the order given, and the first match wins. Channels hidden or left
// out for the variant are not found, since they have no keyword. On a miss the result is null and
// name, if given, is empty.
const channel_record* find_channel_by_key(const channel_state& s, int64_t key, std::string* name) {
    if (name) name->clear();
    for (int pos : {crp_port, crp_ext, crp_soc, crp_kordian, crp_dorvak, crp_node}) {
        const command_record* t = s.sub[pos];
        for (const command_record* c = t; c && !c->at_end(); ++c) {
            if (c->handler != channel_keyword_handler || !c->ref) continue;
            const auto* k = static_cast<const channel_keyword*>(c->ref);
            // Only plain channels with size 0 count, which excludes groups, sets and the analog
            // channels.
            if (k->kind != 0 || !k->channel || k->channel->size != 0 || k->channel->key != key) continue;
            if (name) *name = channel_plain_name(*k->channel);
            return k->channel;
        }
    }
    return nullptr;
}

uint8_t channel_bit_mask(const channel_state& s, int64_t key) {
    const channel_record* r = find_channel_by_key(s, key);
    return r ? r->bit_mask : 0;
}

namespace {
uint8_t entry_mask(const std::vector<channel_record>* t, int64_t key) {
    // The key is used as a position behind the header, not compared with the key field: position 5
    // of the Soc table is s.5, whose own key is 37. Positions outside the table give 0.
    if (!t || key < 0 || size_t(key) + 1 >= t->size()) return 0;
    return (*t)[size_t(key) + 1].bit_mask;
}
}  // namespace

uint8_t pattern_channel_mask(const channel_state& s, int64_t key) { return entry_mask(s.pattern, key); }
uint8_t soc_channel_mask(const channel_state& s, int64_t key) { return entry_mask(s.soc, key); }

namespace {

// The record of a definition table with the label `name`, else the first
// free one; -1 when the table is full.
int definition_slot(const command_record* t, const std::string& name) {
    // The first free slot is only remembered, because an existing definition further on takes
    // precedence. The name must already be in capitals, as stored abbreviations are; "Addr" and
    // "ADDR" are therefore one definition.
    int free_slot = -1;
    for (int i = 1; t && !t[i].at_end(); ++i) {
        if (!cmd_inactive(t[i]) && t[i].abbrev && name == t[i].abbrev) return i;
        if (free_slot < 0 && cmd_inactive(t[i])) free_slot = i;
    }
    return free_slot;
}

std::string upper(const std::string& n) {
    std::string u = n;
    for (char& c : u) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
    return u;
}

// The name is matched in capitals and at full length, while the label keeps the user's spelling
// and is cut to the label width. After a redefinition the old text and keyword stay in the build
// until it is released.
void set_definition(channel_build& b, command_record& c, const std::string& name, channel_keyword& k) {
    c.abbrev = b.texts.emplace_back(upper(name)).c_str();
    c.full_name = nullptr;
    std::string label = name.substr(0, size_t(cmd_label_size));
    c.set_label(label.c_str());
    c.ref = &k;
    c.handler = channel_keyword_handler;
}

}  // namespace

bool define_word(channel_state& s, const std::string& name, const std::vector<int64_t>& keys) {
    if (!s.build || !s.sub[crp_word] || name.empty()) return false;
    auto* t = const_cast<command_record*>(s.sub[crp_word]);
    const int slot = definition_slot(t, upper(name));
    if (slot < 0) return false;
    channel_build& b = *s.build;
    auto& list = b.key_lists.emplace_back(keys);
    // The end mark must be added before list.data() is taken below, because the push may move the
    // list.
    list.push_back(channel_key_end);
    channel_record& r = b.records.emplace_back();
    r.flags = CHF_NUMERIC;
    // The key ranges decide on which sources the word can be used, and a mixed word collects
    // several source bits. Keys from 0x20000 to 0x2FFFF add none.
    for (int64_t k : keys) {
        if (k >= channel_key_kordian && k < channel_key_presence) r.flags |= CHF_SRC_KORDIAN;
        if (k >= channel_key_dorvak) r.flags |= CHF_SRC_DORVAK;
        if (k < channel_key_kordian && s.hw.sx_probe) r.flags |= CHF_SRC_SXPROBE;
        if (k < channel_key_kordian && s.hw.port_analyzer) r.flags |= CHF_SRC_PORT;
    }
    // Cuts the name to 15 characters in the record; the keyword keeps the full name.
    std::snprintf(r.name, sizeof r.name, "%s", name.c_str());
    const size_t n = keys.size();
    // Rounds up to 1, 2, 4 or 8 bytes: 12 keys need 2 bytes and get a width of 4, two places per
    // byte. More than 32 keys always give 8.
    r.size = n <= 8 ? 1 : n <= 16 ? 2 : n <= 32 ? 4 : 8;
    r.width = 2 * r.size;
    const column_callbacks& cb = column_family_callbacks(cf_word);
    r.print = cb.print;
    r.evaluate = cb.evaluate;
    r.parse_value = cb.parse_value;
    r.match = cb.match;
    r.differs = cb.differs;
    r.keys = list.data();
    r.key = 0;
    r.template_ = &r;
    r.generated = 1;
    channel_keyword& k = b.keywords.emplace_back();
    k.channel = &r;
    k.defined = true;
    set_definition(b, t[slot], name, k);
    // The slot is activated only after its name, channel and handler are complete.
    cmd_table_set_invalid_at(t, slot, 0);
    cmd_tables_changed();
    return true;
}

bool define_group(channel_state& s, const std::string& name, const std::vector<const channel_record*>& items) {
    if (!s.build || !s.sub[crp_group] || name.empty()) return false;
    auto* t = const_cast<command_record*>(s.sub[crp_group]);
    const int slot = definition_slot(t, upper(name));
    if (slot < 0) return false;
    channel_build& b = *s.build;
    channel_keyword& k = b.keywords.emplace_back();
    k.kind = CHANNEL_KIND_RANGE;
    // Only the pointers are copied, so the member channels must live as long as the build.
    k.list = items;
    k.defined = true;
    set_definition(b, t[slot], name, k);
    cmd_table_set_invalid_at(t, slot, 0);
    cmd_tables_changed();
    return true;
}

namespace {
// Only marks the entries inactive; a null name does so for all of them. definition_slot can then
// hand out the slots again, while texts and records stay until the build is released.
void delete_definitions(const command_record* t, const char* name) {
    for (int i = 1; t && !t[i].at_end(); ++i) {
        if (cmd_inactive(t[i])) continue;
        if (name && !(t[i].abbrev && upper(name) == t[i].abbrev)) continue;
        cmd_table_set_invalid_at(t, i, 1);
    }
}
}  // namespace

void delete_words(channel_state& s, const char* name) { delete_definitions(s.sub[crp_word], name); }
void delete_groups(channel_state& s, const char* name) { delete_definitions(s.sub[crp_group], name); }

bool rename_trigger_channel(channel_state& s, const char* name, const char* text) {
    if (!name || (name[0] != 'T' && name[0] != 't') || !name[1]) return false;
    char* end = nullptr;
    const long n = std::strtol(name + 1, &end, 10);
    // Rejects trailing characters and numbers outside 0-15, so "T8x" and "T16" both fail.
    if (*end || n < 0 || n > 15) return false;
    auto* t = const_cast<command_record*>(s.sub[crp_trigger]);
    if (!t) return false;
    int count = 0;
    while (!t[count].at_end()) ++count;
    // The count includes the header: 8 inputs give 10 entries, 9 inputs give 12, so more than 10
    // means that the second group exists.
    const bool second_byte = count > 10;
    if (n >= 2 && count < 3) return false;
    if (n > 7 && !second_byte) return false;
    // T0 is entry 2 and T7 entry 9; T8 is entry 11, because entry 10 separates the two groups.
    const int index = int(n) + 2 + (n > 7 ? 1 : 0);
    if (index >= count) return false;
    std::string label = std::string("t.") + (text ? text : "");
    if (label.size() > 12) label.resize(12);
    if (label.size() > size_t(cmd_label_size)) label.resize(size_t(cmd_label_size));
    const size_t left = (size_t(cmd_label_size) - label.size()) / 2;
    label = std::string(left, ' ') + label;
    // Only the displayed label changes; the word to type stays the same. A new selection builds
    // the table afresh and with it the original label.
    t[index].set_label(label.c_str());
    cmd_tables_changed();
    return true;
}

void set_address_column_width(channel_state& s, int width) {
    // Widths are changed in the records the keywords point to, so no rebuild is needed. List items
    // copied earlier keep their old width.
    if (s.aaddress && s.aaddress->size() > 1) (*s.aaddress)[1].width = width;
    if (!s.cpu) return;
    for (auto& r : *s.cpu)
        if (!r.control() && r.flags && r.bit_mask == channel_mask_address) r.width = width;
}

void set_channel_table_flags(channel_state& s, const trace_source& source) { s.source_flags = source.flags; }

}  // namespace ksx
