// DisConfig: the commands and the definition table.
#include "trace/discfg.h"

#include <cstring>
#include <string>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "core/recovery.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "trace/channel_parse.h"

namespace ksx {

namespace {

// These values link definition_keywords to the switch in read_definition_keyword. A keyword added
// to the table without a case there would match, but its arguments would stay unread and be tried
// as the next keyword.
enum cycle_keyword : uint32_t {
    ck_strobe = 1,
    ck_transient,
    ck_strobe2,
    ck_strobe2_sample,
    ck_strobe3,
    ck_strobe3_sample,
    ck_address,
    ck_address_sample,
    ck_address_shift,
    ck_address2,
    ck_address2_sample,
    ck_address2_shift,
    ck_address_base,
    ck_data,
    ck_data_sample,
    ck_data_shift,
    ck_data_width_unknown,
    ck_data2,
    ck_data2_sample,
    ck_data2_shift,
};

// The values are tdiscfg_type numbers carried as unsigned. MERGE is -1 and travels as 0xFFFFFFFF;
// the cast back to int32_t in tdiscfg_cycle_command restores it.
constexpr command_record type_keywords[] = {
    cmd_header(),
    cmd_value({"R", "READ"}, uint32_t(tdt_read)),
    cmd_value({"W", "WRITE"}, uint32_t(tdt_write)),
    cmd_value({"F", "FETCH"}, uint32_t(tdt_fetch)),
    cmd_value({"F", "FLOW"}, uint32_t(tdt_flow)),
    cmd_value({"ROF", "READORFETCH"}, uint32_t(tdt_read_or_fetch)),
    cmd_value({"RS", "READSPECIAL"}, uint32_t(tdt_read_special)),
    cmd_value({"WS", "WRITESPECIAL"}, uint32_t(tdt_write_special)),
    cmd_value("MERGE", uint32_t(tdt_merge)),
    cmd_end(),
};

constexpr command_record definition_keywords[] = {
    cmd_header(),
    cmd_value({"S", "STROBE"}, ck_strobe),
    cmd_value({"TS", "TRANSIENTSTROBE"}, ck_transient),
    cmd_value({"S2", "STROBE2"}, ck_strobe2),
    cmd_value({"S2S", "STROBE2SAMPLE"}, ck_strobe2_sample),
    cmd_value({"S3", "STROBE3"}, ck_strobe3),
    cmd_value({"S3S", "STROBE3SAMPLE"}, ck_strobe3_sample),
    cmd_value({"A", "ADDRESS"}, ck_address),
    cmd_value({"AS", "ADDRESSSAMPLE"}, ck_address_sample),
    cmd_value({"ASH", "ADDRESSSHIFT"}, ck_address_shift),
    cmd_value({"A2", "ADDRESS2"}, ck_address2),
    cmd_value({"A2S", "ADDRESS2SAMPLE"}, ck_address2_sample),
    cmd_value({"A2SH", "ADDRESS2SHIFT"}, ck_address2_shift),
    cmd_value({"AB", "ADDRESSBASE"}, ck_address_base),
    cmd_value({"D", "DATA"}, ck_data),
    cmd_value({"DS", "DATASAMPLE"}, ck_data_sample),
    cmd_value({"DSH", "DATASHIFT"}, ck_data_shift),
    cmd_value({"DWU", "DATAWIDTHUNKNOWN"}, ck_data_width_unknown),
    cmd_value({"D2", "DATA2"}, ck_data2),
    cmd_value({"D2S", "DATA2SAMPLE"}, ck_data2_sample),
    cmd_value({"D2SH", "DATA2SHIFT"}, ck_data2_shift),
    cmd_end(),
};

// The values are stored as channel levels unchanged. Bit 1 separates the edges (2 and 3) from the
// static levels (0 and 1), which has_edge relies on.
constexpr command_record level_keywords[] = {
    cmd_header(),
    cmd_value({"L", "LOW"}, uint32_t(tdl_low)),
    cmd_value({"H", "HIGH"}, uint32_t(tdl_high)),
    cmd_value({"F", "FALLING"}, uint32_t(tdl_falling)),
    cmd_value({"R", "RISING"}, uint32_t(tdl_rising)),
    cmd_end(),
};

enum sample_keyword : uint32_t { sk_last = 1, sk_next, sk_at };
constexpr command_record sample_keywords[] = {
    cmd_header(),
    cmd_value({"L", "LAST"}, sk_last),
    cmd_value({"N", "NEXT"}, sk_next),
    cmd_value("AT", sk_at),
    cmd_end(),
};

// Levels 0 and 1 alone give false. One channel left without a level is enough for true, because -1
// has bit 1 set.
bool has_edge(const tdiscfg_condition& c) {
    for (int i = 0; i < c.count; ++i)
        if (c.levels[i] & 2) return true;  // FALLING, RISING and don't-care (-1)
    return false;
}

// Reads a name argument (a cycle or merge part name with its alias).
std::string name_word(const char* prompt) {
    std::string w;
    if (!skip_blanks()) return w;
    // The limit of 32 characters is wider than a stored name, so an overlong name reaches
    // tdiscfg_name_text, which refuses it.
    args_word_into(prompt, w, 2 * tdiscfg_name_size, nullptr);
    skip_blanks();
    return w;
}

// Appends the keys of one channel item; the number appended.
int read_channel_item(tdiscfg_state& d, channel_state& s, tdiscfg_condition& c) {
    std::vector<int64_t> keys;
    if (parse_channel_source_keys(s, d.channel_kind, keys) == 0) raise_syntax_error_at_element();
    // The item is appended, so giving the same keyword twice extends its list. The count from
    // before tells how many channels this call added.
    const int first = c.count;
    for (int64_t k : keys) {
        // Keys beyond the limit are dropped and not counted: with 62 channels present, an item of
        // four keys adds two and returns 2, so read_level touches just those two.
        if (c.count >= tdiscfg_condition_max) break;  // a condition holds 64 channels
        c.keys[c.count] = int32_t(k);
        // Channels start as don't-care. read_level overwrites this for strobes and LAST or NEXT
        // conditions, while address, data and transient lists keep it.
        c.levels[c.count] = tdl_dont_care;
        ++c.count;
    }
    return c.count - first;
}

// The level of the last `n` channels of a condition.
void read_level(tdiscfg_state& d, tdiscfg_condition& c, int n) {
    // Two forms are accepted: a level keyword, which goes to all n channels, or a number or bit
    // mask, which gives the channels their levels one by one. Only the last n entries change, so
    // levels of earlier items in the same condition stay.
    skip_blanks();
    if (args_match_keyword(level_keywords, match_like_command)) {
        parse_set_matched_record(cmd_last_match());
        d.level = int32_t(cmd_last_match()->value);
        for (int i = c.count - n; i < c.count; ++i) c.levels[i] = d.level;
        skip_blanks();
        return;
    }
    const uint32_t type = args_value_typed(tm_int | tm_bitmask, " <level> ");
    if (type & tm_empty) raise_syntax_error_at_element();
    uint64_t value = 0, care_not = 0;
    if (type & tm_bitmask) {
        value = par_result().value.bitmask.value_bits;
        care_not = par_result().value.bitmask.mask_bits;
    } else {
        value = uint64_t(par_result().value.i);
    }
    // Bit 0 belongs to the first channel of the item. Value 5 on four channels gives high, low,
    // high, low; if mask bit 1 is set as well, the second channel becomes don't-care.
    for (int i = c.count - n, k = 0; i < c.count; ++i, ++k) {
        const int bit = k % 32;
        c.levels[i] = ((care_not >> bit) & 1) ? tdl_dont_care : int32_t((value >> bit) & 1);
    }
    skip_blanks();
}

// AT takes a record count or a time and needs no channels. LAST and NEXT take a channel item with
// its level, which becomes the condition to search for.
void read_sample(tdiscfg_state& d, channel_state& s, tdiscfg_sample_rule& rule) {
    skip_blanks();
    if (!args_match_keyword(sample_keywords, match_like_command)) raise_syntax_error_at_element();
    parse_set_matched_record(cmd_last_match());
    const uint32_t what = cmd_last_match()->value;
    skip_blanks();
    if (what == sk_at) {
        const uint32_t type = args_value_checked(tm_int | tm_time);
        if (type & tm_time) {
            // The special distance marks the rule as a time rule; the offset itself is kept apart
            // in time_offset. A plain count goes into distance directly.
            rule.distance = tdiscfg_distance_time;
            rule.time_offset = par_result().value.i;
        } else if (type & tm_int) {
            rule.distance = int32_t(par_result().value.i);
        } else {
            raise_syntax_error_at_element();
        }
        rule.step = tds_at;
    } else {
        rule.step = what == sk_last ? tds_last : tds_next;
        const int n = read_channel_item(d, s, rule.condition);
        read_level(d, rule.condition, n);
    }
    skip_blanks();
}

int32_t read_number() {
    const uint32_t type = args_value_typed(tm_int, " <value> ");
    if (type & tm_empty) raise_syntax_error_at_element();
    skip_blanks();
    return int32_t(par_result().value.i);
}

// Reads one definition keyword and its arguments into the working definition.
void read_definition_keyword(tdiscfg_state& d, channel_state& s, uint32_t what, int32_t& data_shift,
                             int32_t& data2_shift) {
    tdiscfg_cycle_definition& w = d.working;
    switch (what) {
        // The inner call runs first and appends the channels; its result tells read_level how many
        // entries at the end of the list get the level.
        case ck_strobe: read_level(d, w.strobe, read_channel_item(d, s, w.strobe)); break;
        case ck_transient: {
            // The time window is mandatory and comes before the channels. No level is read after
            // them.
            const uint32_t type = args_value_checked(uint32_t(av_time) | tm_time);
            if (!(type & tm_time)) raise_syntax_error_at_element();
            w.transient_window = par_result().value.i;
            skip_blanks();
            read_channel_item(d, s, w.transient);
            break;
        }
        case ck_strobe2: read_level(d, w.strobe2, read_channel_item(d, s, w.strobe2)); break;
        case ck_strobe2_sample: read_sample(d, s, w.sample_rules[tss_strobe2]); break;
        case ck_strobe3: read_level(d, w.strobe3, read_channel_item(d, s, w.strobe3)); break;
        case ck_strobe3_sample: read_sample(d, s, w.sample_rules[tss_strobe3]); break;
        case ck_address: read_channel_item(d, s, w.address); break;
        case ck_address_sample: read_sample(d, s, w.sample_rules[tss_address]); break;
        case ck_address_shift: w.address_shift = read_number(); break;
        case ck_address2: read_channel_item(d, s, w.address2); break;
        case ck_address2_sample: read_sample(d, s, w.sample_rules[tss_address2]); break;
        case ck_address2_shift: w.address2_shift = read_number(); break;
        case ck_address_base: {
            const uint32_t type = args_value_checked(av_address);
            if (type & tm_empty) raise_syntax_error_at_element();
            // Both an address and a plain number are accepted. Of an address only the offset is
            // kept, not its access class.
            w.address_base = (type & tm_address) ? par_result().value.adr.offset : uint32_t(par_result().value.i);
            skip_blanks();
            break;
        }
        case ck_data: read_channel_item(d, s, w.data); break;
        case ck_data_sample: read_sample(d, s, w.sample_rules[tss_data]); break;
        // Data shifts are typed in bits but stored in bytes, so they go to the caller's variables
        // and are converted once the whole line is read. Address shifts go straight into the
        // definition.
        case ck_data_shift: data_shift = read_number(); break;
        case ck_data_width_unknown: w.data_width_unknown = 1; break;
        case ck_data2: read_channel_item(d, s, w.data2); break;
        case ck_data2_sample: read_sample(d, s, w.sample_rules[tss_data2]); break;
        case ck_data2_shift: data2_shift = read_number(); break;
        default: break;
    }
}

void read_merge(tdiscfg_state& d) {
    tdiscfg_cycle_definition& w = d.working;
    // Reads pairs of part name and byte offset until the line ends or eight parts are read. A
    // MERGE without a part is an error, since a merge type with no parts would mean deletion in
    // tdiscfg_store_working.
    for (int i = 0; i < tdiscfg_merge_max; ++i) {
        if (!skip_blanks()) break;
        const std::string name = name_word(" <part>  ");
        if (name.empty()) break;
        if (!tdiscfg_name_text(name.c_str(), w.merge[i].name)) raise_syntax_error_at_element();
        w.merge[i].offset = read_number();
        // The name is not looked up here. tdiscfg_finalize resolves it whenever the table changes,
        // so a part may be defined after the merge that names it.
        w.merge[i].index = -1;
        w.merge_count = i + 1;
    }
    if (w.merge_count == 0) raise_syntax_error_at_element();
}

// Compares the padded name together with the alias: "RD" and "RD,READ" are different names, and a
// merge part must be typed with the same alias as its definition.
bool same_name(const char a[tdiscfg_name_size], const char b[tdiscfg_name_size]) {
    return std::strncmp(a, b, tdiscfg_name_size) == 0;
}

// The probe sources get the table's format bits.
void publish_format(tdiscfg_state& d) {
    // Only the bits in tdf_mask are replaced. A format word of 0x1F with table bits 0x08 becomes
    // 0x0D: 0x05 survives and 0x08 is added.
    for (trace_source* src : d.probe_sources)
        if (src) src->format_word = (src->format_word & ~uint32_t(tdf_mask)) | d.format_bits;
}

}  // namespace

// Puts the whole state back to its defaults except for the services, the libraries and the probe
// sources, which remain connected. The sources' format words are not written here; tdiscfg_reset
// does that through tdiscfg_finalize.
void tdiscfg_state_reset(tdiscfg_state& d) {
    if (d.decoder) protocol_context_free(*d.decoder);
    const tdiscfg_services services = d.services;
    trace_source* sources[5];
    std::memcpy(sources, d.probe_sources, sizeof sources);
    d.table.clear();
    d.table.shrink_to_fit();
    d.capacity = 0;
    d.cache.clear();
    d.decoder_loaded = false;
    d.decoder.reset();
    d.decoder_load_counter = -1;
    // First 0 and last -1 describe an empty range.
    d.decoded_first = 0;
    d.decoded_last = -1;
    d.position_cache = -1;
    d.flow_mode = 0;
    d.channel_kind = 17;
    d.working = tdiscfg_cycle_definition{};
    d.level = tdl_low;
    d.format_bits = 0;
    d.merge_value = 0;
    d.deadline_pending = false;
    d.deadline = 0;
    d.services = services;
    std::memcpy(d.probe_sources, sources, sizeof sources);
}

// The layout fills the 16 bytes exactly at its longest: 7 name characters, 8 alias characters and
// the terminator. "RD,READ" becomes "RD", five blanks and "READ". On false, out may be partly
// filled.
bool tdiscfg_name_text(const char* typed, char out[tdiscfg_name_size]) {
    std::memset(out, 0, tdiscfg_name_size);
    const char* p = typed;
    int i = 0;
    for (; *p && *p != ','; ++p) {
        if (i >= tdiscfg_name_chars) return false;
        out[i++] = *p;
    }
    // Padding puts the alias at index 7 for names of any length, so tdiscfg_cycle_name can copy
    // the first seven characters without it.
    for (; i < tdiscfg_name_chars; ++i) out[i] = ' ';
    if (*p == ',') {
        ++p;
        for (int a = 0; *p; ++p, ++a) {
            if (a >= tdiscfg_alias_chars) return false;
            out[i++] = *p;
        }
    }
    out[i] = 0;
    return true;
}

void tdiscfg_command_root(tdiscfg_state& d, const trace_source* current) {
    d.channel_kind = current && current->kind == tsk_probe ? 33 : 17;
}

void tdiscfg_cycle_command(tdiscfg_state& d, channel_state& s) {
    // Parsing fills only the working definition. An error or a preview therefore leaves the table
    // as it was, and nothing from the previous command carries over.
    d.working = tdiscfg_cycle_definition{};
    tdiscfg_cycle_definition& w = d.working;
    const std::string name = name_word(" <name>  ");
    if (name.empty()) {
        args_end();
        return;
    }
    if (!tdiscfg_name_text(name.c_str(), w.name)) raise_syntax_error_at_element();
    int32_t data_shift = 0, data2_shift = 0;
    skip_blanks();
    if (skip_blanks() && args_match_keyword(type_keywords, match_like_command)) {
        parse_set_matched_record(cmd_last_match());
        w.type = int32_t(cmd_last_match()->value);
        skip_blanks();
        if (w.type == tdt_merge) {
            read_merge(d);
        } else {
            // Keywords may come in any order. The loop stops at the first word that is not one,
            // which is left for args_end.
            while (skip_blanks() && args_match_keyword(definition_keywords, match_like_command)) {
                parse_set_matched_record(cmd_last_match());
                skip_blanks();
                read_definition_keyword(d, s, cmd_last_match()->value, data_shift, data2_shift);
            }
        }
        // MERGE is a definition of its own: a merge with a type keyword
        // has type -1 and its parts.
    } else if (skip_blanks()) {
        // Text after the name must begin with a type keyword. A name alone is valid: type stays at
        // its default tdt_merge with no parts, and tdiscfg_store_working then deletes that
        // definition.
        raise_syntax_error_at_element();
    }
    if (args_end() == exec_preview) return;
    // Bits to whole bytes: a shift of 16 gives 2, and a shift of 12 is cut to 1.
    w.data_offset = data_shift / 8;
    w.data2_offset = data2_shift / 8;
    tdiscfg_store_working(d);
}

void tdiscfg_store_working(tdiscfg_state& d) {
    tdiscfg_cycle_definition& w = d.working;
    const bool remove = w.type == tdt_merge && w.merge_count == 0;
    // The table size stands for "not found" and also means that a new definition is appended.
    size_t at = d.table.size();
    for (size_t i = 0; i < d.table.size(); ++i)
        if (same_name(d.table[i].name, w.name)) {
            at = i;
            break;
        }
    // Deleting a name that is not in the table changes nothing and raises no error.
    if (remove && at == d.table.size()) return;
    // A definition that does not fit the sample cache is not stored: the
    // table stays as it was.
    const std::vector<tdiscfg_cycle_definition> before = d.table;
    const int32_t capacity = d.capacity;
    if (remove) {
        d.table.erase(d.table.begin() + std::ptrdiff_t(at));
    } else if (at < d.table.size()) {
        d.table[at] = w;
    } else {
        if (int32_t(d.table.size()) >= d.capacity) {
            // Capacity grows 0, 16, 48, 112. It also limits the sample cache to twice its value,
            // so 16 places allow 32 distinct sample rules, although one definition can bring six.
            d.capacity = 2 * d.capacity + 16;
            d.table.reserve(size_t(d.capacity));
            d.cache.reserve(size_t(2 * d.capacity));
        }
        d.table.push_back(w);
    }
    try {
        tdiscfg_finalize(d);
    } catch (const command_abort&) {
        // The failed attempt has already emptied the cache and renumbered some sample indexes.
        // Restoring the table is not enough, so the derived values are built again before the
        // error goes on to the caller. The capacity goes back first, since it sets the cache
        // limit.
        d.table = before;
        d.capacity = capacity;
        tdiscfg_finalize(d);
        throw;
    }
}

void tdiscfg_flowmode_command(tdiscfg_state& d, int32_t value) {
    // On a preview the line is only checked, and the mode keeps its value.
    if (args_end() == exec_preview) return;
    d.flow_mode = value;
}

void tdiscfg_load_command(tdiscfg_state& d, channel_state& s) {
    // The rest of the line names the decoder and its channels.
    interp_state& in = interp();
    skip_blanks();
    const std::string text = in.buffer + in.scan;
    if (text.empty()) raise_cmd_error("##cbf_morearg");
    // The scan position moves to the end because the text was taken as a whole; otherwise args_end
    // would find it still unread.
    in.scan += int(text.size());
    if (args_end() == exec_preview) return;
    protocol_args args = protocol_args_from_text(text.c_str());
    struct channel_reader {
        static bool parse(void* object, const char* word, int32_t* channel) {
            auto* cs = static_cast<channel_state*>(object);
            const channel_record* r = parse_channel_name(*cs, word);
            // Only a name that stands for one channel is taken from the channel table. An unknown
            // name, one with a size or one with a key list goes to protocol_bit_channel, which
            // decides whether it is accepted.
            if (!r || r->size != 0 || r->keys) return protocol_bit_channel(nullptr, word, channel);
            *channel = int32_t(r->key & 0x1FF);
            return true;
        }
    };
    const protocol_channel_parser parser{&s, channel_reader::parse};
    // The decoder reads the raw samples: a read that decoded cycles would
    // ask the decoder again.
    struct raw_samples {
        static int32_t read(void*, trace_source* source, int32_t record, const int32_t* channels, int32_t count,
                            int64_t* time, int32_t* values) {
            if (!source) return trr_no_access;
            trace_record r;
            const int st = trace_source_read(*source, record, r, trf_all & ~uint32_t(1));
            // A failed read passes its status on, leaving the time and values unwritten.
            if (st != 0) return st;
            *time = r.time;
            for (int32_t i = 0; i < count; ++i) {
                const int32_t ch = channels[i];
                // Channel 19 is bit 3 of sample byte 2. Numbers outside the sample area read as 0
                // instead of reaching past the array.
                values[i] = ch >= 0 && ch < trace_record_sample_bytes * 8 ? (r.samples[ch / 8] >> (ch % 8)) & 1 : 0;
            }
            return 0;
        }
    };
    const protocol_sample_reader reader{nullptr, raw_samples::read};
    // The new decoder is set up in a context of its own. If the selection throws, this context is
    // freed and the decoder loaded before stays in use.
    auto fresh = std::make_unique<protocol_context>();
    try {
        protocol_select_on(*fresh, args, parser, reader, pm_cycles, d.libraries);
    } catch (...) {
        protocol_context_free(*fresh);
        throw;
    }
    // The decoder was taken: it replaces the group's own.
    if (d.decoder) protocol_context_free(*d.decoder);
    // Ownership moves by release, because the two pointers have different deleters; from here
    // tdiscfg_decoder_delete frees the context.
    d.decoder.reset(fresh.release());
    d.decoder_loaded = true;
    d.decoder_load_counter = -1;
    // Loading does not clear the definition table. Its derived values are rebuilt, which also
    // discards the cached samples.
    tdiscfg_finalize(d);
}

namespace {
// Levels count from 1 here, so a decoder that reports no levels is still asked for level 1.
int32_t cycle_output(const protocol_context& c) { return c.level_count >= 1 ? c.level_count : 1; }
uint32_t event_word(const uint8_t* e, int32_t size, int32_t at) {
    // A word that does not fit completely in the event reads as 0: at offset 20 an event of 24
    // bytes delivers it, one of 20 bytes does not. memcpy avoids any demand on alignment.
    if (at + 4 > size) return 0;
    uint32_t w = 0;
    std::memcpy(&w, e + at, 4);
    return w;
}
}  // namespace

bool tdiscfg_protocol_find_cycle(void*, protocol_context& decoder, int32_t record, int32_t* position,
                                 tdiscfg_decoded_cycle* out) {
    const int32_t level = cycle_output(decoder);
    const int32_t size = decoder.levels[level].event_size;
    // Shorter than time, flags, lanes and address: no cycle.
    if (size < 20) return false;
    // The position is passed through to the event search and belongs to the caller, who keeps it
    // between lookups.
    const auto* e = static_cast<const uint8_t*>(protocol_event_at(decoder, record, level, position));
    if (!e) return false;
    *out = tdiscfg_decoded_cycle{};
    out->flags = event_word(e, size, 8);
    out->lanes = uint8_t(event_word(e, size, 12));
    out->address = event_word(e, size, 16);
    out->address_next = event_word(e, size, 20);
    // The word at 24 is the low half: 0x55667788 there and 0x11223344 at 28 give
    // 0x1122334455667788. An event of 28 bytes has only the low half, and the high half is 0.
    out->data = uint64_t(event_word(e, size, 24)) | uint64_t(event_word(e, size, 28)) << 32;
    return true;
}

void tdiscfg_protocol_summary(void*, protocol_context& decoder, uint32_t* flags, uint32_t* lanes) {
    // protocol_level_flags delivers a third word that a cycle has no field for, so it is dropped.
    uint32_t third = 0;
    protocol_level_flags(decoder, cycle_output(decoder), flags, lanes, &third);
    *lanes &= 0xFF;
}

// Drops the decoder and the table, but keeps the flow mode, the channel kind and the last level,
// unlike tdiscfg_state_reset. The table must be empty before tdiscfg_finalize runs, so that the
// format bits come out as 0.
void tdiscfg_reset(tdiscfg_state& d) {
    if (args_end() == exec_preview) return;
    d.decoder_loaded = false;
    if (d.decoder) protocol_context_free(*d.decoder);
    d.decoder.reset();
    d.table.clear();
    d.table.shrink_to_fit();
    d.capacity = 0;
    d.cache.clear();
    tdiscfg_finalize(d);  // the probe sources lose the table's format bits
}

// Recomputes what follows from the table as a whole: merge links and shifts, edge flags, sample
// indexes and format bits. It must run after each change to the table, because merge parts and
// cache entries are referred to by index.
void tdiscfg_finalize(tdiscfg_state& d) {
    const bool host_order = d.services.target_host_order(d.services.context);
    uint32_t format = 0;
    for (tdiscfg_cycle_definition& c : d.table) {
        // The marks are cleared in a pass of their own. A merge may mark a definition before or
        // after itself, and clearing in the main loop would wipe marks already set.
        c.merged = 0;
        if (c.type == tdt_read_or_fetch) format |= tdf_read_or_fetch;
    }
    // The cache is built anew, so rules of deleted or replaced definitions leave no entries
    // behind.
    d.cache.clear();
    int32_t width = 0;
    for (tdiscfg_cycle_definition& c : d.table) {
        if (c.merge_count > 0) {
            int32_t total = 0, last = 0;
            for (int j = 0; j < c.merge_count; ++j) {
                tdiscfg_merge_entry& e = c.merge[j];
                e.index = -1;
                for (size_t k = 0; k < d.table.size(); ++k) {
                    if (!same_name(d.table[k].name, e.name)) continue;
                    d.table[k].merged = 1;
                    e.index = int32_t(k);
                    // The total width is the sum of the data channels of the parts found. A part
                    // whose name is not in the table keeps index -1 and adds nothing.
                    total += d.table[k].data.count;
                    last = d.table[k].data.count;
                    break;
                }
            }
            // The total in bytes less one: two parts of 16 channels give 32 bits and mask 3.
            c.merge_mask = total / 8 - 1;
            for (int j = 0; j < c.merge_count; ++j) {
                tdiscfg_merge_entry& e = c.merge[j];
                // In host order the part at byte offset 0 takes the lowest bits. Otherwise it
                // takes the highest: with two 16-channel parts, offset 0 shifts by 32 - 0 - 16 =
                // 16 and offset 2 by 32 - 16 - 16 = 0.
                e.shift = host_order ? 8 * e.offset : total - 8 * e.offset - last;
            }
        } else {
            c.strobe.has_edge = has_edge(c.strobe) ? 1 : 0;
            for (int slot = 0; slot < tdiscfg_sample_slots; ++slot)
                c.sample_index[slot] = tdiscfg_register_sample(d, c.sample_rules[slot]);
            // If several definitions carry this flag, the last one in the table sets the width.
            if (c.data_width_unknown) width = c.data.count;
        }
    }
    // Other widths, such as 8 or none, leave the width bits clear.
    if (width == 16) format |= tdf_width_16;
    else if (width == 32) format |= tdf_width_32;
    else if (width == 64) format |= tdf_width_64;
    d.format_bits = format;
    publish_format(d);
    tdiscfg_sample_cache_reset(d);
}

void tdiscfg_sample_cache_reset(tdiscfg_state& d) {
    // The sentinel makes the entry count as holding no sample; the rule itself stays, so indexes
    // held by definitions remain valid.
    for (tdiscfg_sample_rule& e : d.cache) e.cached = tdiscfg_no_record;
}

// Returns the cache index for a rule, or -1 when the slot has none. Equal rules share one entry,
// so definitions that sample at the same place also share the sample found there.
int32_t tdiscfg_register_sample(tdiscfg_state& d, tdiscfg_sample_rule& rule) {
    rule.condition.has_edge = has_edge(rule.condition) ? 1 : 0;
    // AT 0 counts as no rule too. AT with a time of 0 is still a rule, because its distance is
    // tdiscfg_distance_time.
    if (rule.condition.count == 0 && rule.distance == 0) return -1;
    for (size_t i = 0; i < d.cache.size(); ++i) {
        const tdiscfg_sample_rule& e = d.cache[i];
        if (e.distance != rule.distance || e.time_offset != rule.time_offset || e.step != rule.step ||
            e.condition.count != rule.condition.count)
            continue;
        bool same = true;
        // Channels are compared in their typed order, so the same set in another order gets an
        // entry of its own.
        for (int k = 0; k < e.condition.count && same; ++k)
            same = e.condition.keys[k] == rule.condition.keys[k] && e.condition.levels[k] == rule.condition.levels[k];
        if (same) return int32_t(i);
    }
    // This limit is what can make tdiscfg_finalize fail; tdiscfg_store_working catches the error
    // and restores the table.
    if (int32_t(d.cache.size()) >= 2 * d.capacity) raise_syntax_error_at_element();
    d.cache.push_back(rule);
    d.cache.back().cached = tdiscfg_no_record;
    return int32_t(d.cache.size() - 1);
}

const char* tdiscfg_cycle_name(const tdiscfg_state& d, int cycle_number, char out[8]) {
    // Cycle numbers start at 1. For 0 or less the result is null and out is not written.
    if (cycle_number <= 0) return nullptr;
    if (size_t(cycle_number) > d.table.size()) {
        // Eight bytes include the terminator of the seven-character text, so both results have the
        // same width.
        std::memcpy(out, "undef  ", 8);
        return out;
    }
    std::memcpy(out, d.table[size_t(cycle_number - 1)].name, 7);
    out[7] = 0;
    return out;
}

}  // namespace ksx
