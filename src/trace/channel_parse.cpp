// Channel and list-item parsing (see channel_parse.h).
#include "trace/channel_parse.h"

#include <cctype>
#include <cstring>
#include <strings.h>

#include <bit>

#include "base/ieee_formats.h"
#include "cli/args.h"
#include "cli/interp.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "trace/channel_columns.h"

namespace ksx {

namespace {

// Turns command text into a list of trace columns or search items, and resolves channel names to
// their records or source keys. A list parse binds one shared state to the caller's output list,
// marks the keywords that the chosen source cannot show as locked, then matches words against the
// channel tables. Keyword handlers find the output list, mode, options and capacity only through
// that shared state, so begin has to run before an append, and a second begin redirects later
// appends to its own list. Lock marks are kept in the keyword tables themselves and last until
// another pass rewrites them.
channel_parse g_channel_parse;

// The mode word packs a purpose, a source kind and flag bits such as tim_define, so both fields
// must be masked out before they are compared.
uint32_t purpose(uint32_t mode) { return mode & tip_purpose_mask; }
int source_kind(uint32_t mode) { return int((mode & tim_kind_mask) >> tim_kind_shift); }

// Options stay in force from item to item; they return to their defaults at the start of a parse,
// on DEFAULT, or on a '%' with nothing after it.
void reset_options() { g_channel_parse.options = trace_list_options{}; }

// --- format keywords --------------------------------------------------------------

enum format_code : uint32_t {
    // These codes travel in the value of the format_table records and come back to format_handler
    // as call.rec.value.
    fmt_default,
    fmt_len,
    fmt_timing,
    fmt_highlow,
    fmt_hex,
    fmt_decimal,
    fmt_binary,
    fmt_ascii,
    fmt_signed,
    fmt_unsigned,
    fmt_time_auto,
    fmt_time_fixed,
};

// Only stores the choice. Each item takes the options when it is appended, so a format keyword
// affects the channels named after it and leaves earlier ones as they were.
void format_handler(const cmd_call& call) {
    trace_list_options& o = g_channel_parse.options;
    switch (call.rec.value) {
        case fmt_default: reset_options(); break;
        case fmt_len: {
            const uint32_t t = args_value(" <width> ");
            // An omitted width is accepted and leaves the previous length in force.
            if (t & tm_empty) break;
            const int64_t v = args_value_number();
            // Widths 4 to 120 inclusive pass. The test runs on the 64-bit value, so a huge number
            // is refused before the narrowing to int could wrap it into range.
            if (v < 4) raise_value_too_small();
            if (v > 120) raise_value_too_large();
            // The length is applied only to columns flagged CHF_VAR_WIDTH; zero there means that
            // no length was requested.
            o.len = int(v);
            break;
        }
        // The bit style matters only for one-bit columns, and only when the purpose is listing.
        case fmt_timing: o.bit_style = 1; break;
        case fmt_highlow: o.bit_style = 2; break;
        // Values 1 to 4 select the matching case in append_trace_list_item; zero leaves a column
        // in its own format.
        case fmt_hex: o.number_format = 1; break;
        case fmt_decimal: o.number_format = 2; break;
        case fmt_binary: o.number_format = 3; break;
        case fmt_ascii: o.number_format = 4; break;
        case fmt_signed: o.is_signed = true; break;
        case fmt_unsigned: o.is_signed = false; break;
        case fmt_time_auto: o.time_format = 0; break;
        case fmt_time_fixed: o.time_format = 1; break;
        default: break;
    }
}

// The header record and the end record frame the table. A new keyword needs a code, a row here and
// a case in format_handler.
constexpr command_record format_table[] = {
    cmd_header(),
    cmd_value({"DEF", "DEFAULT"}, fmt_default).calls(format_handler),
    cmd_value("LEN", fmt_len).calls(format_handler),
    cmd_value({"T", "TIMING"}, fmt_timing).calls(format_handler),
    cmd_value({"HL", "HIGHLOW"}, fmt_highlow).calls(format_handler),
    cmd_value({"H", "HEX"}, fmt_hex).calls(format_handler),
    cmd_value({"D", "DECIMAL"}, fmt_decimal).calls(format_handler),
    cmd_value({"BIN", "BINARY"}, fmt_binary).calls(format_handler),
    cmd_value({"A", "ASCII"}, fmt_ascii).calls(format_handler),
    cmd_value({"S", "SIGNED"}, fmt_signed).calls(format_handler),
    cmd_value({"U", "UNSIGNED"}, fmt_unsigned).calls(format_handler),
    cmd_value({"TA", "TIMEAUTO"}, fmt_time_auto).calls(format_handler),
    cmd_value({"TF", "TIMEFIXED"}, fmt_time_fixed).calls(format_handler),
    cmd_end(),
};

// Time depends on a hardware setting for three source kinds only; for the others the time channels
// count as present.
bool source_has_time(const channel_state& s, int kind) {
    switch (kind) {
        case tsk_analyzer: return s.hw.time_stamps;
        case tsk_onchip: return s.hw.onchip_time_stamps;
        case tsk_logger: return s.hw.logger_time_stamps;
        default: return true;
    }
}

// --- trailing arguments ---------------------------------------------------------

void read_record_range(trace_item_arguments& a, bool time_is_scale, int& state, int next_after_time,
                       int next_otherwise) {
    // Reads one argument and sorts it by its type: a record range, a time scale, a time window or
    // a single record. The caller supplies the follow-up states, because a time scale can lead to
    // a different next argument than a range does.
    const uint32_t t = args_value_checked(tm_int | tm_range | tm_time | tm_timerange | tm_float);
    const expr_value& v = par_result().value;
    if (t & tm_range) {
        // Each bound is written only if the range has that element, so a one-element range sets
        // first and leaves last unchanged.
        if (v.r.elnumber > 0) a.first = int32_t(v.r.elemente[0]);
        if (v.r.elnumber > 1) a.last = int32_t(v.r.elemente[1]);
        state = next_otherwise;
    } else if (t & tm_time) {
        // A plain time is a scale, which only syntaxes 2 and 5 accept at this place.
        if (!time_is_scale) raise_invalid_command();
        a.time_scale = v.i;
        state = next_after_time;
    } else if (t & tm_timerange) {
        a.window_from = v.tr.from;
        a.window_to = v.tr.to;
        state = next_otherwise;
    } else if (t & tm_int) {
        // A single number is a range of one record: 25 gives first = last = 25.
        a.first = a.last = int32_t(v.i);
        state = next_otherwise;
    } else {
        raise_invalid_command();
    }
}

// Adds one low/high pair to the scale array, which holds four values and so two pairs; values
// beyond the fourth are dropped without an error.
void read_scale_range(trace_item_arguments& a) {
    const uint32_t t = args_value_checked(tm_range | tm_float | tm_int);
    const expr_value& v = par_result().value;
    double lo, hi;
    if (t & tm_range) {
        lo = double(v.r.elemente[0]);
        // A range with one element uses it for both ends, unlike a record range, where the second
        // bound would stay untouched.
        hi = double(v.r.elnumber > 1 ? v.r.elemente[1] : v.r.elemente[0]);
    } else if (t & tm_float) {
        // The float is held in the evaluator's own format, so it is converted to IEEE double bits
        // first and those bits are then reinterpreted as a double.
        lo = hi = std::bit_cast<double>(float_to_ieee_double_bits(v.f));
    } else {
        lo = hi = double(v.i);
    }
    if (a.scale_count < 4) a.scale[a.scale_count++] = lo;
    if (a.scale_count < 4) a.scale[a.scale_count++] = hi;
    a.scale_given = true;
}

// Reads one trailing argument by the syntax state; false when the state
// takes none.
bool trailing_argument(int& state) {
    // The state starts as the syntax number, and 0 accepts nothing more. Syntax 5 with a record
    // range goes 5, 105, 305, 0 and collects two scale pairs; with a leading time scale it goes 5,
    // 205, 305, 0.
    trace_item_arguments& a = g_channel_parse.out->args;
    switch (state) {
        case 1: read_record_range(a, false, state, 0, 0); return true;
        // State 102 follows in both cases and takes one more time scale.
        case 2: read_record_range(a, true, state, 102, 102); return true;
        // State 103 follows and takes a further record number into extra.
        case 3: read_record_range(a, false, state, 103, 103); return true;
        case 4: {
            const uint32_t t = args_value("<record> ");
            // An empty argument leaves first unchanged but still uses up the state, so no second
            // argument is accepted.
            if (!(t & tm_empty)) a.first = int32_t(args_value_number());
            state = 0;
            return true;
        }
        // After a time scale, state 205 expects a scale pair at once; after a range, state 105
        // still lets a time scale come first.
        case 5: read_record_range(a, true, state, 205, 105); return true;
        case 6: {
            const uint32_t t = args_value_checked(tm_timerange | tm_time);
            const expr_value& v = par_result().value;
            if (t & tm_timerange) {
                a.window_from = v.tr.from;
                a.window_to = v.tr.to;
            } else {
                // A single time becomes a window whose two ends are equal.
                a.window_from = a.window_to = v.i;
            }
            state = 0;
            return true;
        }
        case 102: {
            args_value_checked(uint32_t(tm_time) | uint32_t(av_time));
            a.time_scale = par_result().value.i;
            state = 0;
            return true;
        }
        case 103: {
            args_value("<record> ");
            a.extra = int32_t(args_value_number());
            state = 0;
            return true;
        }
        case 105: {
            // The time scale is optional here. If the argument is something else it is already the
            // first scale pair, so state 205 is skipped.
            const uint32_t t = args_value_checked(tm_time | tm_range | tm_float);
            if (t & tm_time) {
                a.time_scale = par_result().value.i;
                state = 205;
            } else {
                read_scale_range(a);
                state = 305;
            }
            return true;
        }
        case 205: read_scale_range(a); state = 305; return true;
        case 305: read_scale_range(a); state = 0; return true;
        default: return false;
    }
}

// Shows just the prompts that fit the syntax; a prompt marked invalid is not offered. Syntax 4,
// for example, gets the record prompt alone, and syntax 0 gets none of the three. Locks left by
// lock_prompts in an earlier parse are cleared at the end.
void switch_prompts(const command_record* root, int syntax) {
    if (!root) return;
    const bool range = syntax == 1 || syntax == 2 || syntax == 3 || syntax == 5 || syntax == 6;
    const bool record = syntax == 1 || syntax == 2 || syntax == 4 || syntax == 5;
    const bool scale = syntax == 2 || syntax == 5;
    // The extra prompt belongs to parse_trace_list_item_prompted, which may have left it visible.
    cmd_table_set_invalid_at(root, crp_extra_prompt, 1);
    cmd_table_set_invalid_at(root, crp_range_prompt, range ? 0 : 1);
    cmd_table_set_invalid_at(root, crp_record_prompt, record ? 0 : 1);
    cmd_table_set_invalid_at(root, crp_scale_prompt, scale ? 0 : 1);
    for (int p : {crp_range_prompt, crp_record_prompt, crp_scale_prompt}) cmd_table_set_locked_at(root, p, 0);
}

// Called after each matched item, so the argument prompts are unlocked only until the first
// channel or list option has been read.
void lock_prompts(const command_record* root) {
    for (int p : {crp_range_prompt, crp_record_prompt, crp_scale_prompt}) cmd_table_set_locked_at(root, p, 1);
}

// Common start of the entry points that build a list. It empties the output list, resets the
// options and prepares the channel tables. The tables can still be missing afterwards, so callers
// test s.build before they use the root table.
void begin(channel_state& s, const trace_source* source, int syntax, uint32_t mode, trace_item_list& out,
           int capacity) {
    g_channel_parse.chan = &s;
    const int kind = source ? source->kind & 0xF : 0;
    // Kind bits passed in by the caller are discarded and replaced by the kind of the source, or
    // by 0 when there is no source; the other mode bits are kept.
    g_channel_parse.mode = (mode & ~uint32_t(tim_kind_mask)) | (uint32_t(kind) << tim_kind_shift);
    g_channel_parse.syntax = syntax;
    g_channel_parse.capacity = capacity;
    g_channel_parse.out = &out;
    out = trace_item_list{};
    reset_options();
    // The table flags are set first because the table selection and the marking below come after
    // them and work on the same channel state.
    if (source) set_channel_table_flags(s, *source);
    if (!s.build) select_channel_tables_for_probe(s);
    // Marking uses the merged mode, not the argument, since the admissibility test reads the
    // source kind from it.
    if (s.build) mark_admissible_channels(s, g_channel_parse.mode, s.build->root);
}

// A list option whose name is also a channel of the root vocabulary.
bool root_channel_name(const command_record& r) {
    // The full name is preferred and the abbreviation is the fallback; a record with neither
    // cannot clash with a root channel.
    const char* name = r.full_name ? r.full_name : r.abbrev;
    if (!name) return false;
    for (const char* n : {"ADDRESS", "SYMBOL", "TIME", "DIAG"})
        if (strcasecmp(name, n) == 0) return true;
    return false;
}

// Runs a matched root keyword (its handler, or the sub-table dispatch).
void run_keyword(const command_record* r) {
    parse_set_matched_record(r);
    cmd_run_record(r);
}

}  // namespace

// Handlers and callers share this one object, so changes made through the reference affect the
// parse in progress.
channel_parse& channel_parse_state() { return g_channel_parse; }
// Also drops the pointers to the output list and the channel state. Until the next begin,
// append_trace_list_item does nothing and channel_keyword_handler raises an invalid command.
void channel_parse_reset() { g_channel_parse = channel_parse{}; }

// --- admissibility ---------------------------------------------------------------

int channel_admissible(const channel_state& s, uint32_t mode, const channel_record& t) {
    // Returns 0 for an admissible channel and 1 for a refused one, so the result can serve
    // directly as a lock mark. The tests run from general to specific: callbacks for the purpose,
    // probe inputs that exist, then the define or present mode, and last the flags that the source
    // kind accepts.
    const channel_hardware& hw = s.hw;
    // A channel is refused if it lacks the callbacks its purpose needs, for instance print for a
    // listing or both parse_value and match for a search.
    switch (purpose(mode)) {
        case tip_list: if (!t.print) return 1; break;
        case tip_evaluate: if (!t.evaluate) return 1; break;
        case tip_search: if (!t.parse_value || !t.match) return 1; break;
        case tip_change: if (!t.differs) return 1; break;
        // Size 0 marks a one-bit channel, so words are refused here even if they can be evaluated.
        case tip_eval_bits: if (!t.evaluate || t.size != 0) return 1; break;
        default: break;
    }
    // The whole flag word is compared, not one bit. Operators skip the hardware and source tests
    // but have already passed the purpose test.
    if (t.flags == CHANNEL_KIND_OPERATOR) return 0;
    const uint32_t f = t.flags;
    if (t.byte_index == channel_byte_by_key && (f & CHF_SRC_SXPROBE)) {
        const int64_t key = t.key;
        const int limit = hw.sx_inputs >= 16 ? 16 : 8;
        // With extended inputs, keys below 32 are limited to 8 or 16 and keys from 32 up address
        // pods of 32. Key 70 gives k = 38, which is channel 6 of pod 1, so it needs more than six
        // channels per pod and at least two pods.
        if (hw.sx_extended) {
            if (key < 32 && key >= limit) return 1;
            if (key >= 32) {
                const int64_t k = key - 32;
                if (k % 32 >= hw.sx_channels_per_pod || k / 32 >= hw.sx_pods) return 1;
            }
        } else if (key >= (limit == 16 ? 32 : 16)) {
            return 1;
        }
    }
    if (f & CHF_SRC_KORDIAN) {
        if (t.byte_index == channel_byte_by_key) {
            // The low 16 bits give the channel number. Numbers 0 to 255 are spread over pods of
            // 16, so 37 belongs to pod 2; 0x100 to 0x10F stand for one channel per pod, so 0x103
            // belongs to pod 3. Other numbers leave the pod at -1 and skip the test.
            const int64_t k = t.key & 0xFFFF;
            int pod = -1;
            if (k < 256) pod = int(k / 16);
            else if (k >= 0x100 && k <= 0x10F) pod = int(k - 0x100);
            // The pod's bit must be set in the first mask and clear in the second.
            if (pod >= 0 && (!((hw.kordian_pods >> pod) & 1) || ((hw.kordian_pods_marked >> pod) & 1))) return 1;
        } else if (t.byte_index == channel_byte_analog) {
            // Analog keys also hold the pod in steps of 16: key 53 belongs to pod 3. The pod must
            // be present and have the matching type.
            const int pod = int((t.key / 16) % 16);
            if (!((hw.kordian_pods >> pod) & 1) || hw.kordian_pod_types[pod] != 0xAA) return 1;
        }
    }
    // This comes before the define branch, so an existing unit does not make its channels
    // definable while its recording is off.
    if ((f & CHF_SRC_DORVAK) && !hw.dorvak_recording) return 1;
    // For definitions the source kind is not consulted. A channel passes if the unit it comes from
    // exists, and otherwise only if it is flagged as definable.
    if (mode & tim_define) {
        if ((f & CHF_SRC_PORT) && hw.port_analyzer) return 0;
        if ((f & CHF_SRC_KORDIAN) && hw.kordian) return 0;
        if ((f & CHF_SRC_DORVAK) && hw.dorvak_unit) return 0;
        if ((f & CHF_SRC_SXPROBE) && hw.sx_probe) return 0;
        return (f & CHF_DEFINABLE) ? 0 : 1;
    }
    const int kind = source_kind(mode);
    // Here each unit that the channel's flags name must exist, so one missing unit refuses it; a
    // channel that names none of them passes.
    if (mode & tim_present) {
        if ((f & CHF_TIME) && !source_has_time(s, kind)) return 1;
        if ((f & CHF_NEEDS_TRIGGER_UNIT) && !hw.trigger_unit) return 1;
        if ((f & CHF_SRC_KORDIAN) && !hw.kordian) return 1;
        if ((f & CHF_SRC_DORVAK) && !hw.dorvak_unit) return 1;
        if ((f & CHF_SRC_SXPROBE) && !hw.sx_probe) return 1;
        if ((f & CHF_SRC_PORT) && !hw.port_analyzer) return 1;
        return 0;
    }
    const bool time = (f & CHF_TIME) != 0;
    switch (kind) {
        case tsk_analyzer:
            if (time && !hw.time_stamps) return 1;
            if ((f & CHF_NEEDS_TRIGGER_UNIT) && !hw.trigger_unit) return 1;
            // The analyzer refuses channels by the flags of other sources, while most cases below
            // instead require at least one flag from a list.
            if (f & (CHF_SRC_PATTERN | CHF_SRC_KORDIAN | CHF_WIDE_DATA | CHF_SRC_SXPROBE | CHF_SRC_DORVAK)) return 1;
            if ((f & CHF_SRC_PORT) && !hw.port_analyzer) return 1;
            return 0;
        case tsk_port:
            // SPARE is recognised by its name because it has to pass whatever flags it carries.
            if (channel_plain_name(t) == "SPARE") return 0;
            return (f & (CHF_SRC_PORT | CHF_TIME)) ? 0 : 1;
        case tsk_snooper:
        case tsk_fdx: return (f & (CHF_SRC_GENERIC | CHF_TIME)) ? 0 : 1;
        case tsk_logger:
            // Time channels join the accepted set only if the logger records time stamps.
            return (f & (hw.logger_time_stamps ? (CHF_SRC_GENERIC | CHF_TIME) : CHF_SRC_GENERIC)) ? 0 : 1;
        case tsk_onchip:
            // Two tests are needed: the channel must be an on-chip or time channel, and it must
            // not also carry a flag of another source.
            if (!(f & (CHF_SRC_ONCHIP | CHF_TIME))) return 1;
            if (f & (CHF_SRC_PORT | CHF_SRC_DORVAK | CHF_NEEDS_TRIGGER_UNIT | CHF_SRC_SXPROBE | CHF_WIDE_DATA |
                     CHF_SRC_KORDIAN))
                return 1;
            // A time channel of the on-chip trace itself is exempt; other time channels need the
            // on-chip time stamps.
            if (time && !(f & CHF_SRC_ONCHIP) && !hw.onchip_time_stamps) return 1;
            return 0;
        // The bus-cycle columns show the cycles the DisConfig table decodes
        // from the probes' samples.
        case tsk_kordian: return (f & (CHF_SRC_KORDIAN | CHF_SRC_LA | CHF_TIME | CHF_BUS_COLUMN)) ? 0 : 1;
        case tsk_probe: return (f & (CHF_SRC_SXPROBE | CHF_SRC_LA | CHF_TIME | CHF_BUS_COLUMN)) ? 0 : 1;
        case tsk_art: return (f & CHF_SRC_GENERIC) ? 0 : 1;
        case tsk_la: return (f & (CHF_SRC_LA | CHF_SRC_GENERIC | CHF_TIME)) ? 0 : 1;
        case tsk_pattern: return (f & (CHF_SRC_PATTERN | CHF_TIME)) ? 0 : 1;
        case tsk_dorvak: return (f & (CHF_SRC_DORVAK | CHF_TIME)) ? 0 : 1;
        default: return 1;
    }
}

// Rewrites the lock marks of a table and the tables below it. Returns 1 if no usable channel entry
// remains, or if there is no table, so that the caller can lock the entry leading to it.
int mark_admissible_channels(const channel_state& s, uint32_t mode, const command_record* table) {
    if (!table) return 1;
    bool all_locked = true;
    for (int i = 0; !table[i].at_end(); ++i) {
        const command_record& c = table[i];
        bool locked;
        if (c.kind() == ck_subtable || c.kind() == ck_include) {
            cmd_table_set_locked_at(table, i, 0);
            // A sub-table entry takes the result of its content: if all channels inside are
            // locked, the entry is locked too.
            locked = mark_admissible_channels(s, mode, c.table()) != 0;
            cmd_table_set_locked_at(table, i, locked ? 1 : 0);
        } else if (c.handler == channel_keyword_handler && c.ref) {
            const auto* k = static_cast<const channel_keyword*>(c.ref);
            if (k->kind == CHANNEL_KIND_SET) {
                // Sets keep the mark they already have; it is only read here, so that an open set
                // keeps the parent table open.
                locked = cmd_locked(c);
            } else if (k->kind == CHANNEL_KIND_RANGE) {
                // A range opens as soon as one member is admissible, since append_trace_list_item
                // later drops the others. For a search it stays locked: a search item carries its
                // own value, and a range would add several items.
                locked = true;
                if (purpose(mode) != tip_search)
                    for (const channel_record* m : k->list)
                        if (!channel_admissible(s, mode, *m)) {
                            locked = false;
                            break;
                        }
                cmd_table_set_locked_at(table, i, locked ? 1 : 0);
            } else {
                // A keyword without a channel is locked, because there would be nothing to append.
                locked = !k->channel || channel_admissible(s, mode, *k->channel) != 0;
                cmd_table_set_locked_at(table, i, locked ? 1 : 0);
            }
        } else {
            // Prompts and records with other handlers keep their marks and do not count towards
            // the result.
            continue;
        }
        // An inactive entry is not offered, so being unlocked does not make it keep the table
        // open.
        if (!locked && !cmd_inactive(c)) all_locked = false;
    }
    return all_locked ? 1 : 0;
}

// Judges channels by the units that are fitted, not by what a given source can list. Without built
// tables this does nothing.
void mark_channels_present(channel_state& s) {
    if (s.build) mark_admissible_channels(s, tim_present, s.build->root);
}

// Unlike mark_channels_present this builds missing tables first. In the mode expression the shift
// binds tighter than the OR, so the kind lands in its own field.
void mark_channels_pattern(channel_state& s) {
    if (!s.build) select_channel_tables_for_probe(s);
    if (s.build) mark_admissible_channels(s, tip_list | uint32_t(tsk_pattern) << tim_kind_shift, s.build->root);
}

// --- appending ---------------------------------------------------------------------

void append_trace_list_item(const channel_record* templ) {
    // The common end of all append helpers: it copies the template, applies the current options
    // and adds the result. A full list raises an error, whereas an inadmissible channel is skipped
    // silently, so that sets and ranges may name channels this source lacks.
    if (!templ || !g_channel_parse.out || !g_channel_parse.chan) return;
    trace_item_list& out = *g_channel_parse.out;
    if (int(out.items.size()) >= g_channel_parse.capacity) raise_cmd_error("##cbf_nomorearg");
    if (channel_admissible(*g_channel_parse.chan, g_channel_parse.mode, *templ)) return;
    trace_list_item item = *templ;
    // The template pointer identifies the channel later on; the OFF form of a keyword compares it
    // to find the item to remove.
    if (!item.template_) item.template_ = templ;
    // The name: the first word in lower case, or the alias.
    {
        // The name field need not be terminated, hence the end pointer. A byte of value 1
        // separates the name from its alias: "Addr", byte 1, "ad" yields "ad". The first word
        // stops at a blank, while an alias may contain blanks.
        const char* p = templ->name;
        const char* end = templ->name + sizeof templ->name;
        while (p < end && *p == ' ') ++p;
        std::string word;
        while (p < end && *p && *p != ' ' && *p != 1) word += char(std::tolower(uint8_t(*p++)));
        const char* alias = static_cast<const char*>(std::memchr(templ->name, 1, sizeof templ->name));
        if (alias) {
            word.clear();
            for (const char* q = alias + 1; q < end && *q; ++q) word += char(std::tolower(uint8_t(*q)));
        }
        // The field is cleared first and at most one byte less than its size is copied, which
        // keeps the name terminated and cuts an overlong one.
        std::memset(item.name, 0, sizeof item.name);
        std::memcpy(item.name, word.data(), std::min(word.size(), sizeof item.name - 1));
    }
    const trace_list_options& o = g_channel_parse.options;
    // Columns 10 or 20 wide keep their format; these are the same two widths that the time step
    // below switches between.
    if ((item.flags & CHF_NUMERIC) && item.width != 10 && item.width != 20 && o.number_format) {
        const int size = item.size;
        switch (o.number_format) {
            // For these columns bit_mask carries the format code. The width follows from the size:
            // size 4 gives 8 places in hex, 12 in decimal or 13 when signed, 32 in binary and 6 in
            // ASCII.
            case 1: item.width = 2 * size; item.bit_mask = cnf_hex; break;
            case 2: item.width = 3 * size + (o.is_signed ? 1 : 0); item.bit_mask = cnf_decimal; break;
            case 3: item.width = 8 * size; item.bit_mask = cnf_binary; break;
            case 4: item.width = size + 2; item.bit_mask = cnf_ascii; break;
            default: break;
        }
        if (o.is_signed) item.bit_mask |= cnf_signed;
    }
    // Only time columns with one of the two standard widths react to the time format; others keep
    // their own width.
    if ((item.flags & CHF_TIME) && (item.width == 10 || item.width == 20)) item.width = o.time_format ? 20 : 10;
    // Widths and names are fitted to each other for listings only. Searches and evaluations keep
    // the plain name.
    if (purpose(g_channel_parse.mode) == tip_list) {
        int name_len = int(std::strlen(item.name));
        if ((item.flags & CHF_VAR_WIDTH) && o.len) item.width = o.len;
        if (item.flags & CHF_BIT) {
            if (o.bit_style == 1) {
                item.print = print_channel_timing;
                item.width = 2;
            } else if (o.bit_style == 2) {
                item.print = print_channel_highlow;
                item.width = 4;
            } else {
                item.print = print_channel_bit;
                // Without a style the column is as wide as its name, so the heading is neither cut
                // nor padded.
                item.width = name_len;
            }
        }
        // With tim_widen the column grows to fit its name. Otherwise the name loses its front and
        // keeps its end: "address" in width 4 has cut = 3 and becomes "ress". The extra byte in
        // the move carries the terminator along.
        if (g_channel_parse.mode & tim_widen) {
            if (item.width < name_len) item.width = name_len;
        } else if (name_len > item.width) {
            const int cut = name_len - (item.width > 0 ? item.width : 0);
            std::memmove(item.name, item.name + cut, size_t(name_len - cut) + 1);
            name_len -= cut;
        }
        // Short names are filled with blanks up to the column width and terminated again; in
        // columns wider than 12 they stay unpadded.
        if (name_len < item.width && item.width <= 12) {
            std::memset(item.name + name_len, ' ', size_t(item.width - name_len));
            item.name[item.width] = 0;
        }
    }
    out.items.push_back(item);
    // For a search the values run parallel to the items, index by index. A value is therefore
    // pushed even if the channel has no parser for one.
    if (purpose(g_channel_parse.mode) == tip_search) {
        channel_match_value v;
        if (templ->parse_value) templ->parse_value(v, out.items.back());
        out.values.push_back(v);
    }
}

void append_channel_list(const std::vector<const channel_record*>& list) {
    for (const channel_record* r : list) append_trace_list_item(r);
}

// The set holds two lists per source kind, the even index for general use and the odd one for
// evaluation: kind 3 uses 6 and 7. The evaluation list is chosen only if the mode is exactly
// evaluate plus the kind, so any further flag selects the general one.
void append_channel_set(const channel_keyword& set) {
    const int kind = source_kind(g_channel_parse.mode);
    const bool eval = g_channel_parse.mode == (tip_evaluate | (uint32_t(kind) << tim_kind_shift));
    append_channel_list(set.set[size_t(2 * kind + (eval ? 1 : 0))]);
}

namespace {
// Records with no flags and control records are passed over. The item can keep the address of the
// record as its template, so the vector must stay in place for as long as the list is used.
void append_matching(const std::vector<channel_record>* t, uint32_t flags) {
    if (!t) return;
    for (const channel_record& r : *t)
        if (r.flags && !r.control() && (r.flags & flags)) append_trace_list_item(&r);
}
// The root entry knows its nested table only as a pointer to the first record. The owning vector,
// which also knows the length, is found by comparing data addresses; null means that no table
// matches.
const std::vector<channel_record>* time_table() {
    const channel_state* s = g_channel_parse.chan;
    if (!s || !s->root) return nullptr;
    const channel_record* nested = (*s->root)[crp_time].nested;
    for (const auto& t : s->tables)
        if (t.data() == nested) return &t;
    return nullptr;
}
}  // namespace

void append_time_columns() { append_matching(time_table(), CHF_ALL_LIST); }

// The spare column is placed before the time columns, because items keep the order in which they
// are appended.
void append_spare_and_time_columns() {
    const channel_state* s = g_channel_parse.chan;
    if (s && s->root)
        for (const channel_record& r : *s->root)
            if (!r.control() && r.flags && channel_plain_name(r) == "SPARE") append_trace_list_item(&r);
    append_time_columns();
}

void append_access_address() {
    const channel_state* s = g_channel_parse.chan;
    // The address channel is the second record of its table, hence the size test for more than
    // one.
    if (s && s->aaddress && s->aaddress->size() > 1) append_trace_list_item(&(*s->aaddress)[1]);
}

void append_every_channel() {
    if (!g_channel_parse.chan) return;
    // Overrides any format given before: hex numbers, high/low bits and fixed time. The settings
    // are not restored, so later items of the same parse get them too.
    g_channel_parse.options.number_format = 1;
    g_channel_parse.options.bit_style = 2;
    g_channel_parse.options.time_format = 1;
    append_channel_set(g_channel_parse.chan->every);
}

// --- the keyword handler -------------------------------------------------------------

void channel_keyword_handler(const cmd_call& call) {
    // Table records carry their channel_keyword in ref. The kind decides between appending a
    // range, appending a set and handling a single channel.
    const auto* k = static_cast<const channel_keyword*>(call.rec.ref);
    if (!k || !g_channel_parse.out) raise_invalid_command();
    switch (k->kind) {
        case CHANNEL_KIND_RANGE: append_channel_list(k->list); return;
        case CHANNEL_KIND_SET: append_channel_set(*k); return;
        default: break;
    }
    interp_state& in = interp();
    // A channel followed by OFF is removed from the list instead of added. Searches are excluded;
    // erasing an item there would shift it against the parallel values.
    if (purpose(g_channel_parse.mode) != tip_search && in.token == tok_group) {
        const char* p = in.buffer + in.scan;
        // The word must end after the third letter, so OFFSET is not taken for OFF. Evaluation
        // stops at the first mismatch, which keeps the reads from passing the terminator.
        if ((p[0] == 'O' || p[0] == 'o') && (p[1] == 'F' || p[1] == 'f') && (p[2] == 'F' || p[2] == 'f') &&
            (p[3] == 0 || p[3] == ' ' || p[3] == '\t')) {
            in.scan += 3;
            skip_blanks();
            auto& items = g_channel_parse.out->items;
            // Removes the first match only, so a channel listed twice needs OFF twice. If nothing
            // matches, the word is consumed without effect.
            for (size_t i = 0; i < items.size(); ++i)
                if (items[i].template_ == k->channel->template_) {
                    items.erase(items.begin() + std::ptrdiff_t(i));
                    break;
                }
            return;
        }
    }
    append_trace_list_item(k->channel);
}

// --- the parser ------------------------------------------------------------------------

int parse_trace_list_items(channel_state& s, const trace_source* source, int syntax, uint32_t mode,
                           trace_item_list& out, int capacity) {
    // Each pass of the loop takes one piece of input, tried in a fixed order: end of line, '/',
    // '%' format, root keyword, list option, trailing argument. Channel names thus win over
    // expressions of the same spelling. The return value is the number of items, which is 0
    // without tables.
    begin(s, source, syntax, mode, out, capacity);
    if (!s.build) return 0;
    const command_record* root = s.build->root;
    switch_prompts(root, syntax);
    int state = syntax;
    interp_state& in = interp();
    out.args.text_start = in.scan;
    for (;;) {
        const char c = skip_blanks();
        if (c == 0) break;
        if (c == '/') {
            // The slash is not consumed; the caller finds the scan position on it and reads the
            // options itself.
            out.options_follow = true;
            break;
        }
        if (c == '%') {
            ++in.scan;
            const char d = skip_blanks();
            // A '%' at the end of the line clears the formats and ends the parse.
            if (d == 0) {
                reset_options();
                break;
            }
            args_try_dispatch_keyword(format_table);
            continue;
        }
        // A keyword handler appends its items through the shared state, so nothing has to be
        // collected here.
        if (args_match_keyword(root, match_like_command)) {
            run_keyword(cmd_last_match());
            skip_blanks();
            lock_prompts(root);
            // In this mode one keyword is enough, and the rest of the line is left unread.
            if (purpose(g_channel_parse.mode) == tip_one) break;
            continue;
        }
        // The list options are taken without their "List." prefix too
        // (TASK, Asm, NoFetch ...), unless the root has the name: sYmbol,
        // TIme, DIAG and ADDRESS stay the channels (also where this source
        // cannot show them), and a locked root keyword stays locked.
        if (const command_record* list = root[crp_list].table();
            !in.locked_seen && list && root[crp_list].kind() == ck_subtable &&
            args_match_keyword(list, match_like_command | match_no_push) && !root_channel_name(*cmd_last_match())) {
            run_keyword(cmd_last_match());
            skip_blanks();
            lock_prompts(root);
            if (purpose(g_channel_parse.mode) == tip_one) break;
            continue;
        }
        // A keyword that exists but is locked is reported as such, before the text could be tried
        // as an argument.
        if (in.locked_seen) raise_command_locked();
        // What is left has to be an argument that the current state accepts. With syntax 0, or
        // once the state has run down to 0, any such text is an invalid command.
        if (!trailing_argument(state)) raise_invalid_command();
    }
    return int(out.items.size());
}

namespace {
// The probe's channels carry no default-list flag, so its DEFault set is the
// time column alone, and a list of time columns alone hides the probe's
// records (their class byte has bit 1): a list without items would be
// empty. A KORDIAN list or chart without items shows the channels the
// probe records (each present pod's 16 bits; in double rate only the
// first channel group), after the default set.
void append_kordian_default_bits(const channel_state& s, const trace_item_list& out) {
    // One item that is not a time column means the list already has content, so nothing is added.
    for (const trace_list_item& it : out.items)
        if (!(it.flags & CHF_TIME)) return;
    if (!s.kordian) return;
    for (const channel_record& r : *s.kordian) {
        if (r.control() || !r.flags || r.byte_index != channel_byte_by_key || !(r.flags & CHF_SRC_KORDIAN)) continue;
        // The key minus its base gives the channel number; only the 256 data channels qualify,
        // which leaves out the extra per-pod ones.
        const int64_t n = r.key - channel_key_kordian;
        if (n < 0 || n >= 256) continue;
        // A map entry of -1 excludes the channel. Without a map, or beyond its end, the channel is
        // kept.
        if (s.kordian_map && n < s.kordian_map_size && s.kordian_map[n] == -1) continue;
        // Pods that are not fitted need no test here, since channel_admissible refuses their
        // channels during the append.
        append_trace_list_item(&r);
    }
}
// The same for the pattern generator's step buffer: its nine outputs.
void append_pattern_default_bits(const channel_state& s, const trace_item_list& out) {
    for (const trace_list_item& it : out.items)
        if (!(it.flags & CHF_TIME)) return;
    if (!s.pattern) return;
    for (const channel_record& r : *s.pattern)
        if (!r.control() && r.flags && (r.flags & CHF_SRC_PATTERN)) append_trace_list_item(&r);
}
}  // namespace

int trace_list_item_count(channel_state& s, const trace_source* source, uint32_t mode, trace_item_list& out,
                          int capacity) {
    // If this list is already the active one, the call comes from a running parse, and its items
    // and options must survive. For another list, begin would clear it and start afresh.
    if (g_channel_parse.out != &out) begin(s, source, 0, mode, out, capacity);
    if (s.default_set) append_channel_set(*s.default_set);
    // The probe channels have to follow the default set, because the helpers look at the items to
    // see whether more than time was added.
    if (source && (source->kind & 0xF) == tsk_kordian) append_kordian_default_bits(s, out);
    if (source && (source->kind & 0xF) == tsk_pattern) append_pattern_default_bits(s, out);
    return int(out.items.size());
}

int trace_list_spare_and_time(channel_state& s, const trace_source* source, trace_item_list& out) {
    begin(s, source, 0, tip_list, out, 800);
    append_spare_and_time_columns();
    return int(out.items.size());
}

int parse_trace_list_item_prompted(channel_state& s, const trace_source* source, const char* prompt, bool quiet,
                                   uint32_t mode, trace_item_list& out, int capacity) {
    // Reads at most one keyword and takes no trailing arguments, hence syntax 0.
    begin(s, source, 0, (mode & ~uint32_t(tip_purpose_mask)) | (mode & tip_purpose_mask), out, capacity);
    if (!s.build) return 0;
    const command_record* root = s.build->root;
    if (prompt) {
        // The caller's prompt is written into the shared root table and made visible; it stays so
        // until switch_prompts hides it again.
        auto* r = const_cast<command_record*>(root);
        r[crp_extra_prompt].set_label(prompt);
        cmd_table_set_invalid_at(root, crp_extra_prompt, 0);
    }
    if (skip_blanks() == 0) return 0;
    if (args_match_keyword(root, match_like_command)) {
        run_keyword(cmd_last_match());
        return int(out.items.size());
    }
    // A quiet caller gets 0 for unmatched text, and also for a locked keyword, since this test
    // comes before the errors.
    if (quiet) return 0;
    if (interp().locked_seen) raise_command_locked();
    raise_invalid_command();
}

// --- names -------------------------------------------------------------------------------

const channel_record* find_channel_in_table(const char* text, const command_record* table) {
    if (!text || !table) return nullptr;
    // The first pass compares abbreviations over the whole table, the second full names, so the
    // abbreviation of a late entry wins over the full name of an early one. The comparison is
    // case-sensitive, and locked entries are still found.
    for (int pass = 0; pass < 2; ++pass)
        for (const command_record* c = table; !c->at_end(); ++c) {
            if (c->handler != channel_keyword_handler || !c->ref || cmd_inactive(*c)) continue;
            const auto* k = static_cast<const channel_keyword*>(c->ref);
            // Ranges and sets do not stand for a single channel and cannot be returned.
            if (k->kind == CHANNEL_KIND_RANGE || k->kind == CHANNEL_KIND_SET) continue;
            const char* n = pass == 0 ? c->abbrev : c->full_name;
            if (n && std::strcmp(n, text) == 0) return k->channel;
        }
    return nullptr;
}

const channel_record* parse_channel_name(const channel_state& s, const char* text) {
    if (!text) return nullptr;
    const struct {
        const char* prefix;
        int position;
    } prefixes[] = {{"W.", crp_word}, {"P.", crp_port}, {"S.", crp_soc}, {"K.", crp_kordian},
                    {"DK.", crp_dorvak}, {"N.", crp_node}, {"X.", crp_ext}};
    for (const auto& p : prefixes) {
        const size_t n = std::strlen(p.prefix);
        // The first matching prefix decides: if its table lacks the name, the result is null and
        // no other table is tried.
        if (std::strncmp(text, p.prefix, n) == 0) return find_channel_in_table(text + n, s.sub[p.position]);
    }
    // The simulator has two signals without a prefix, in bits 0 and 1 of byte 5. The records are
    // static because callers receive their address.
    if (s.hw.simulator) {
        static const channel_record res = [] {
            channel_record r;
            std::snprintf(r.name, sizeof r.name, "RES");
            r.byte_index = 5;
            r.bit_mask = 1;
            r.flags = CHF_BIT;
            r.template_ = &r;
            return r;
        }();
        static const channel_record intr = [] {
            channel_record r;
            std::snprintf(r.name, sizeof r.name, "INT");
            r.byte_index = 5;
            r.bit_mask = 2;
            r.flags = CHF_BIT;
            return r;
        }();
        if (std::strcmp(text, "RES") == 0) return &res;
        if (std::strcmp(text, "INT") == 0) return &intr;
    }
    return nullptr;
}

}  // namespace ksx

namespace ksx {

namespace {

// Case matters: 'p' is the port table and 'P' the pattern table. An unknown letter gives -1.
int letter_position(char letter) {
    switch (letter) {
        case 'D': return crp_dorvak;
        case 'P': return crp_pattern;
        case 'g': return crp_group;
        case 'k': return crp_kordian;
        case 'n': return crp_node;
        case 'p': return crp_port;
        case 's': return crp_soc;
        case 'w': return crp_word;
        case 'x': return crp_ext;
        default: return -1;
    }
}

const channel_keyword* keyword_param(const command_record* c) {
    // The handler is compared first, because ref points to a channel_keyword only in records that
    // use this handler.
    if (!c || c->handler != channel_keyword_handler || !c->ref) return nullptr;
    return static_cast<const channel_keyword*>(c->ref);
}

// Keys of a channel: a one-bit channel's key, or a word's key list.
void channel_keys(const channel_record* r, std::vector<int64_t>& keys) {
    if (!r) return;
    // A key list ends at channel_key_end. A multi-bit channel without such a list contributes no
    // keys.
    if (r->keys) {
        for (const int64_t* k = r->keys; *k != channel_key_end; ++k) keys.push_back(*k);
    } else if (r->size == 0) {
        keys.push_back(r->key);
    }
}

// The numbers start at 1 because they double as positions in source_keywords, where the header
// occupies position 0. Both must be extended in the same order.
enum source_keyword : uint32_t {
    srk_word = 1,
    srk_group,
    srk_port,
    srk_ext,
    srk_soc,
    srk_kordian,
    srk_dorvak,
    srk_node,
    srk_trigger,
    srk_async,
    srk_busa,
    srk_clock,
    srk_busa2,
    srk_res,
    srk_int,
};

// BUSA appears twice with different codes. Kind 34 activates the first row and kind 18 the second,
// so at most one of them can match.
constexpr command_record source_keywords[] = {
    cmd_header(),
    cmd_value({"W", "WORD"}, srk_word),
    cmd_value({"G", "GROUP"}, srk_group),
    cmd_value({"P", "PORT"}, srk_port),
    cmd_value({"X", "EXT"}, srk_ext),
    cmd_value({"S", "SOC"}, srk_soc),
    cmd_value({"K", "KORDIAN"}, srk_kordian),
    cmd_value({"DK", "DORVAK"}, srk_dorvak),
    cmd_value({"N", "NODE"}, srk_node),
    cmd_value("TRIGGER", srk_trigger),
    cmd_value("ASYNC", srk_async),
    cmd_value("BUSA", srk_busa),
    cmd_value("CLOCK", srk_clock),
    cmd_value("BUSA", srk_busa2),
    cmd_value("RES", srk_res),
    cmd_value("INT", srk_int),
    cmd_end(),
};

// Offers the keywords of a kind: 0 inactive, 1 offered, 2 locked.
void offer_source_keywords(const channel_state& s, int kind) {
    // Starts with everything inactive; each kind then switches on its own keywords, and the
    // hardware tests afterwards may turn offered ones into locked ones.
    int state[17] = {};
    auto set = [&](std::initializer_list<uint32_t> which, int v) {
        for (uint32_t w : which) state[w] = v;
    };
    switch (kind) {
        case 0:
        case 1: set({srk_word, srk_group, srk_port, srk_ext}, 1); break;
        case 2: set({srk_word, srk_group}, 2); set({srk_port, srk_ext, srk_trigger}, 1); break;
        case 3: set({srk_port}, 1); break;
        case 4: set({srk_word, srk_group, srk_port}, 1); set({srk_ext}, 2); break;
        case 17: set({srk_word, srk_group, srk_kordian}, 1); break;
        case 18: set({srk_word, srk_group}, 2); set({srk_kordian, srk_busa2}, 1); break;
        case 32: set({srk_word, srk_group, srk_soc}, 1); break;
        case 33: set({srk_word, srk_group, srk_ext, srk_soc}, 1); break;
        case 34:
            set({srk_word, srk_group}, 2);
            set({srk_ext, srk_soc, srk_trigger, srk_async, srk_busa, srk_clock}, 1);
            break;
        case 65: set({srk_word, srk_group, srk_dorvak}, 1); break;
        case 66: set({srk_word, srk_group}, 2); set({srk_dorvak}, 1); break;
        default: set({srk_word, srk_group}, 1); break;
    }
    // A keyword of a missing unit is locked rather than hidden, so using it reports a locked
    // command. The test for a nonzero state keeps inactive keywords inactive.
    if (!s.hw.port_analyzer && state[srk_port]) state[srk_port] = 2;
    if (!s.hw.sx_probe) {
        if (state[srk_soc]) state[srk_soc] = 2;
        // The external channels can come from either unit, so they are locked only if both are
        // missing.
        if (!s.hw.port_analyzer && state[srk_ext]) state[srk_ext] = 2;
    }
    // Both marks are written for each keyword, which leaves nothing over from a call with another
    // kind.
    for (int i = 1; i <= int(srk_int); ++i) {
        cmd_table_set_invalid_at(source_keywords, i, state[i] == 0 ? 1 : 0);
        cmd_table_set_locked_at(source_keywords, i, state[i] == 2 ? 1 : 0);
    }
}

// Locks the multi-bit keywords of a probe table (only one-bit channels can
// be named), or unlocks the table.
void one_bit_only(const command_record* t, bool on) {
    // With on false the expression is 0 for each channel keyword, which opens the table again.
    // Ranges and keywords without a channel count as multi-bit.
    for (int i = 0; t && !t[i].at_end(); ++i) {
        const channel_keyword* k = keyword_param(&t[i]);
        if (!k) continue;
        const bool multi = k->kind == CHANNEL_KIND_RANGE || !k->channel || k->channel->size != 0;
        cmd_table_set_locked_at(t, i, on && multi ? 1 : 0);
    }
}

// Reads a name in a probe table; the matched keyword's parameter.
const channel_keyword* read_in(const command_record* table) {
    // Callers dereference the result without testing it, so text that matches nothing and a record
    // that is no channel keyword both have to raise an error here.
    skip_blanks();
    if (!table || !args_match_keyword(table, match_like_command)) {
        if (interp().locked_seen) raise_command_locked();
        raise_invalid_command();
    }
    parse_set_matched_record(cmd_last_match());
    const channel_keyword* k = keyword_param(cmd_last_match());
    if (!k) raise_invalid_command();
    skip_blanks();
    return k;
}

}  // namespace

// Returns null for an unknown letter, a missing table or an empty input, while text that names no
// channel of the table raises an error.
const command_record* resolve_channel_by_letter(channel_state& s, char letter) {
    const int pos = letter_position(letter);
    if (pos < 0 || !s.build) return nullptr;
    if (letter == 'x' && !s.hw.port_analyzer && !s.hw.sx_probe) return nullptr;
    const command_record* t = s.sub[pos];
    if (!t) return nullptr;
    // Marks from an earlier list parse would otherwise hide channels its source could not show.
    // The node table keeps its marks.
    if (letter != 'n') cmd_table_unlock_all(t);
    skip_blanks();
    if (args_match_keyword(t, match_like_command)) {
        skip_blanks();
        return cmd_last_match();
    }
    if (skip_blanks() != 0) raise_invalid_command();
    return nullptr;
}

int parse_channel_source_keys(channel_state& s, int kind, std::vector<int64_t>& keys) {
    if (!s.build) select_channel_tables_for_probe(s);
    if (!s.build) return 0;
    keys.clear();
    offer_source_keywords(s, kind);
    // These kinds work on single bits, so words and ranges of the port and external tables are
    // locked. The soc table is unlocked in any case, as are the other two for the remaining kinds,
    // to clear marks from earlier calls.
    const bool only_bits = kind == 2 || kind == 3;
    for (int pos : {crp_port, crp_ext, crp_soc}) {
        if (only_bits && pos != crp_soc) one_bit_only(s.sub[pos], true);
        else if (s.sub[pos]) cmd_table_unlock_all(s.sub[pos]);
    }
    if (skip_blanks() == 0) return 0;
    if (!args_match_keyword(source_keywords, match_like_command)) {
        if (interp().locked_seen) raise_command_locked();
        raise_invalid_command();
    }
    parse_set_matched_record(cmd_last_match());
    const uint32_t what = cmd_last_match()->value;
    switch (what) {
        case srk_word: channel_keys(read_in(s.sub[crp_word])->channel, keys); break;
        case srk_group:
            // A group contributes the keys of its members in list order, and keys that occur twice
            // are kept twice.
            for (const channel_record* m : read_in(s.sub[crp_group])->list) channel_keys(m, keys);
            break;
        case srk_port: {
            const channel_keyword* k = read_in(s.sub[crp_port]);
            // A range has a member list instead of one channel, so it is expanded like a group.
            if (k->kind == CHANNEL_KIND_RANGE) {
                for (const channel_record* m : k->list) channel_keys(m, keys);
            } else {
                channel_keys(k->channel, keys);
            }
            break;
        }
        case srk_ext: {
            const channel_keyword* k = read_in(s.sub[crp_ext]);
            // For kind 0 with a port analyzer, external channels with keys below 32 are refused as
            // locked.
            if (kind == 0 && s.hw.port_analyzer && k->channel && k->channel->key < 32) raise_command_locked();
            channel_keys(k->channel, keys);
            break;
        }
        case srk_soc: channel_keys(read_in(s.sub[crp_soc])->channel, keys); break;
        case srk_kordian: channel_keys(read_in(s.sub[crp_kordian])->channel, keys); break;
        case srk_dorvak: channel_keys(read_in(s.sub[crp_dorvak])->channel, keys); break;
        case srk_node: channel_keys(read_in(s.sub[crp_node])->channel, keys); break;
        // The signals from here on are not looked up in a channel table; each has one fixed key.
        case srk_trigger: keys.push_back(0x10000); break;
        case srk_async: keys.push_back(0x10001); break;
        case srk_busa: keys.push_back(0x10002); break;
        case srk_clock: keys.push_back(0x10003); break;
        case srk_busa2: keys.push_back(0x20000); break;
        case srk_res: keys.push_back(0xFFFFFFFF); break;
        case srk_int: keys.push_back(0xFFFFFFFE); break;
        default: break;
    }
    skip_blanks();
    return int(keys.size());
}

// Marks the tables by fitted hardware first, as the walk leaves out locked entries. The callback
// then receives each remaining channel keyword of the selected tables.
void enumerate_channel_names(channel_state& s, int choice, channel_name_callback callback, void* ctx) {
    if (!s.build || !callback) return;
    mark_admissible_channels(s, tim_present, s.build->root);
    // The low four bits and the next four select tables independently. Choice 0x21 has group 2 and
    // visits group, word, external and soc tables; choice 3 visits all but the CPU table, which
    // only choice 4 reaches.
    const int group = (choice >> 4) & 0xF;
    auto walk = [&](int pos, char letter) {
        const command_record* t = pos >= 0 ? s.sub[pos] : nullptr;
        for (int i = 0; t && !t[i].at_end(); ++i) {
            const command_record& c = t[i];
            if (c.kind() != ck_group && c.kind() != ck_value) continue;
            if (cmd_inactive(c) || cmd_locked(c)) continue;
            const channel_keyword* k = keyword_param(&c);
            if (!k) continue;
            // Ranges, groups and multi-bit ports are reported by name with a null channel, so the
            // callback has to accept null.
            const channel_record* ch = k->kind == CHANNEL_KIND_RANGE ? nullptr : k->channel;
            if (letter == 'g') ch = nullptr;
            if (letter == 'p' && ch && ch->size != 0) ch = nullptr;
            std::string name;
            // Blanks are removed from the softkey text. The string is local to this pass, so the
            // callback must copy the name if it wants to keep it.
            for (const char* p = c.softkey; *p; ++p)
                if (*p != ' ') name += *p;
            callback(ctx, ch, name.c_str(), c, letter);
        }
    };
    if ((choice & 0xF) != 2) {
        walk(crp_group, 'g');
        walk(crp_word, 'w');
    }
    if (group == 0 || choice == 3) walk(crp_port, 'p');
    if (group == 0 || group == 2 || choice == 3) walk(crp_ext, 'x');
    if (group == 2 || choice == 3) walk(crp_soc, 's');
    if ((choice & 0x10) || choice == 3) walk(crp_kordian, 'k');
    if (choice == 3 || (choice & 0x40)) walk(crp_dorvak, 'k');
    if (choice == 3) walk(crp_pattern, 'P');
    if (group == 0 || choice == 3) walk(crp_node, 'n');
    if (choice == 4) walk(crp_cpu, 0);
}

}  // namespace ksx
