/*
 * Builds the guidance of the trigger program editor: which soft keys are offered at a position,
 * and which record describes a token that has been read. The tables are constant; what changes
 * with probe, radix mode and diagnosis is kept in a sxta_guide_state, as one flag byte per record
 * and a list of inline events built at run time. sxta_generate_softkeys fills that state and has
 * to run first, because without flags every record counts as locked and an inline event token ends
 * in an internal error. After that, sxta_guide_set_locked adjusts single records,
 * sxta_offered_keys and sxta_offered_labels turn a table into key texts, and sxta_entry_post maps
 * a token to its record.
 */
#include "trigger/sxta/sxta_guide_tables.h"

#include <cstring>

namespace ksx {

namespace {

// These helpers fill the fields in the order kind, flags, abbrev, full, label, help, table.
// Records without a sub-table get sgt_none.
constexpr sxta_guide_record kw(const char* abbrev, const char* full, const char* label, const char* help = nullptr,
                               uint8_t flags = 0) {
    return {sgk_keyword, flags, abbrev, full, label, help, sgt_none};
}
// A prompt stands for something the user types freely, so its abbrev is the empty string and it is
// found by its label alone, padding blanks included.
constexpr sxta_guide_record pr(const char* label, const char* help = nullptr, uint8_t flags = 0) {
    return {sgk_prompt, flags, "", nullptr, label, help, sgt_none};
}
constexpr sxta_guide_record sy(const char* symbol, const char* label, const char* help = nullptr, uint8_t flags = 0) {
    return {sgk_symbol, flags, symbol, nullptr, label, help, sgt_none};
}
// An include pulls another table into this one. With a label its entries become a group under that
// key; with an empty label they are spliced in at the same level.
constexpr sxta_guide_record inc(const char* label, int table, uint8_t flags = 0) {
    return {sgk_include, flags, "", nullptr, label, nullptr, table};
}
// A subtable record is a key of its own that names the table that follows it. The functions here
// list its label and do not descend into that table.
constexpr sxta_guide_record sub(const char* abbrev, const char* label, int table, const char* help = nullptr,
                                uint8_t flags = 0) {
    return {sgk_subtable, flags, abbrev, nullptr, label, help, table};
}
// Closes a table. The loops have no other limit than the kind sgk_end, so a default record must
// keep that kind and no table may go without it.
constexpr sxta_guide_record end() { return {}; }

constexpr const char* h_mode_sx = "__SX_PRG_MODE";
constexpr const char* h_mode_dv = "__DV_PRG_MODE";
constexpr const char* h_cond = "__SX_PRG_CONDITIONS";
constexpr const char* h_counter = "__SX_PRG_CMD_COUNTER";
constexpr const char* h_flag = "__SX_PRG_CMD_FLAG";
constexpr const char* h_trigger = "__SX_PRG_CMD_TRIGGER";

// Indexes of the marked records that EntryPost names.
enum marked : int {
    // These indexes must follow the order of sxta_marked_records one for one. The static_assert
    // behind that array proves the number of records but not their order, so insert a new name and
    // its record at the same place in both.
    mk_start, mk_label, mk_address, mk_evcnt, mk_exsycnt, mk_flags, mk_selector, mk_ticnt, mk_username,
    mk_ab, mk_bb, mk_cb, mk_db, mk_eb, mk_address_prompt,
    mk_event_prompt, mk_extern_prompt, mk_data_prompt, mk_time_prompt,
    mk_bus, mk_break, mk_cont, mk_counter, mk_flag, mk_goto, mk_out, mk_sample, mk_trigger,
    mk_opt_a, mk_opt_b, mk_opt_c, mk_opt_d,
    mk_enable, mk_off, mk_on,
    mk_increment, mk_restart,
    mk_pattern, mk_zembal, mk_pulse, mk_trcnt,
    mk_toggle, mk_false, mk_true,
    mk_trace,
    mk_if, mk_cond_prompt,
    mk_not, mk_and, mk_xor, mk_or, mk_lparen, mk_rparen,
    mk_busa, mk_sync,
    mk_ext, mk_group, mk_kordian, mk_soc, mk_word,
    mk_df, mk_ds, mk_dt, mk_fg, mk_gf, mk_gt, mk_s, mk_tf, mk_tg,
    mk_double, mk_edge, mk_hh, mk_hl, mk_hx, mk_lh, mk_ll, mk_lx, mk_xh, mk_xl, mk_xx,
    mk_space, mk_comma, mk_point, mk_slash,
    mk_count,
};

}  // namespace

// Records are taken from here by index and not by text, because abbreviations repeat: "B" is both
// the Bus command and an output option, and "T" is both Trigger and Toggle. The position in the
// program decides between them in sxta_entry_post.
const sxta_guide_record sxta_marked_records[] = {
    kw("START", nullptr, "  START  ", "__SX_PRG_STARTLEV"),
    pr(" <label> ", "__SX_PRG_LABEL"),
    kw("ADDRESS", nullptr, "ADDRESS", "__SX_PRG_DECL_ADDRESS"),
    kw("EVCNT", "EVENTCOUNTER", "EVentCouNTer", "__SX_PRG_DECL_EVENT"),
    kw("EXSYCNT", "EXTERNSYNCCOUNTER", "EXternSYncCouNTer", "__SX_PRG_DECL_EXTERN"),
    kw("FLAGS", nullptr, "FLAGS", "__SX_PRG_DECL_FLAGS"),
    kw("SELECTOR", nullptr, "SELECTOR", "__SX_PRG_DECL_SELECTOR"),
    kw("TICNT", "TIMECOUNTER", "TImeCouNTer", "__SX_PRG_DECL_TIME"),
    pr(" <name>  "),
    kw("AB", "ALPHABREAK", "AlphaBreak", "__DV_PRG_DECL_ADDRESS"),
    kw("BB", "BETABREAK", "BetaBreak", "__DV_PRG_DECL_ADDRESS"),
    kw("CB", "CHARLYBREAK", "CharlyBreak", "__DV_PRG_DECL_ADDRESS"),
    kw("DB", "DELTABREAK", "DeltaBreak", "__DV_PRG_DECL_ADDRESS"),
    kw("EB", "ECHOBREAK", "EchoBreak", "__DV_PRG_DECL_ADDRESS"),
    pr("<address>", "__DV_PRG_DECL_ADDRESS"),
    pr(" <event> ", "__SX_PRG_DECL_EVENT"),
    pr("<externsync>", "__SX_PRG_DECL_EXTERN"),
    pr(" <data>  ", "__SX_PRG_DECL_DATA"),
    pr(" <time>  ", "__SX_PRG_DECL_TIME"),
    kw("B", "BUS", "   Bus   ", "__SX_PRG_CMD_BUS"),
    kw("BREAK", nullptr, "  BREAK  ", "__SX_PRG_CMD_BREAK"),
    kw("CONT", "CONTINUE", "CONTinue ", "__SX_PRG_CMD_CONT"),
    kw("C", "COUNTER", " Counter ", "__SX_PRG_CMD_COUNTER"),
    kw("F", "FLAG", "   Flag  ", "__SX_PRG_CMD_FLAG"),
    kw("GOTO", nullptr, "  GOTO   ", "__SX_PRG_CMD_GOTO"),
    kw("OUT", nullptr, "   OUT   ", "__SX_PRG_CMD_OUT"),
    kw("S", "SAMPLE", " Sample  ", "__SX_PRG_CMD_SAMPLE"),
    kw("T", "TRIGGER", " TRIGGER ", "__SX_PRG_CMD_TRIGGER"),
    kw("A", nullptr, "    A    ", "__SX_PRG_CMD_OUT"),
    kw("B", nullptr, "    B    ", "__SX_PRG_CMD_OUT"),
    kw("C", nullptr, "    C    ", "__SX_PRG_CMD_OUT"),
    kw("D", nullptr, "    D    ", "__SX_PRG_CMD_OUT"),
    kw("E", "ENABLE", "  Enable "),
    kw("OFF", nullptr, "   OFF   "),
    kw("ON", nullptr, "   ON    "),
    kw("I", "INCREMENT", "Increment", h_counter),
    kw("R", "RESTART", " Restart ", h_counter),
    kw("PATTERN", nullptr, " Pattern ", h_trigger),
    kw("ZEMBAL", nullptr, " ZEMBAL  ", h_trigger),
    kw("P", "PULSE", "  Pulse  ", h_trigger),
    kw("TRCNT", nullptr, "  TRCNT  ", h_trigger),
    kw("T", "TOGGLE", "  Toggle ", h_flag),
    kw("OFF", "FALSE", "  FALSE  ", h_flag),
    kw("ON", "TRUE", "  TRUE   ", h_flag),
    kw("TRACE", nullptr, "  TRACE  ", "__SX_PRG_CMD_BREAK"),
    kw("IF", nullptr, "IF", "__SX_PRG_IF"),
    pr(" <cond>  ", "__SX_PRG_IF"),
    sy("!", "!", h_cond),
    sy("&&", "&&", h_cond),
    sy("^^", "^^", h_cond),
    sy("||", "||", h_cond),
    sy("(", "(", h_cond),
    sy(")", ")", h_cond),
    kw("BUSA", nullptr, "BUSA", "__SX_PRG_OTHEREVENT"),
    kw("SYNC", nullptr, "SYNC", "__SX_PRG_OTHEREVENT"),
    sub("X", "   eXt   ", sgt_ext),
    sub("G", "  Group  ", sgt_group),
    sub("I", "Kordian", sgt_kordian),
    sub("S", "   Soc   ", sgt_soc),
    sub("W", "  Word   ", sgt_word),
    kw("DF", nullptr, "DF", h_mode_sx), kw("DS", nullptr, "DS", h_mode_sx), kw("DT", nullptr, "DT", h_mode_sx),
    kw("FG", nullptr, "FG", h_mode_sx), kw("GF", nullptr, "GF", h_mode_sx), kw("GT", nullptr, "GT", h_mode_sx),
    kw("S", nullptr, "S", h_mode_sx),   kw("TF", nullptr, "TF", h_mode_sx), kw("TG", nullptr, "TG", h_mode_sx),
    kw("DOUBLE", nullptr, "DOUBLE", h_mode_dv), kw("EDGE", nullptr, "EDGE", h_mode_dv),
    kw("HH", nullptr, "HH", h_mode_dv), kw("HL", nullptr, "HL", h_mode_dv), kw("HX", nullptr, "HX", h_mode_dv),
    kw("LH", nullptr, "LH", h_mode_dv), kw("LL", nullptr, "LL", h_mode_dv), kw("LX", nullptr, "LX", h_mode_dv),
    kw("XH", nullptr, "XH", h_mode_dv), kw("XL", nullptr, "XL", h_mode_dv), kw("XX", nullptr, "XX", h_mode_dv),
    pr(" <space> "),
    sy(",", " <komma> "),
    sy(".", "."),
    sy("/", "/"),
    end(),
};
// The extra one is the closing end record, which has no name in the enum.
static_assert(sizeof(sxta_marked_records) / sizeof(sxta_marked_records[0]) == size_t(mk_count) + 1);

namespace {

// The offered tables.
constexpr sxta_guide_record t_program_start[] = {
    inc("  decl   ", sgt_declarations), inc("glob inst", sgt_instructions), inc("loc instr", sgt_level_start), end()};
// ADDRESS is declared unlocked here, but sxta_generate_softkeys locks it again unless the probe is
// the Dravonel.
constexpr sxta_guide_record t_declarations[] = {
    kw("ADDRESS", nullptr, "ADDRESS", "__SX_PRG_DECL_ADDRESS"),
    kw("EVCNT", "EVENTCOUNTER", "EVentCouNTer", "__SX_PRG_DECL_EVENT"),
    kw("EXSYCNT", "EXTERNSYNCCOUNTER", "EXternSYncCouNTer", "__SX_PRG_DECL_EXTERN"),
    kw("FLAGS", nullptr, "FLAGS", "__SX_PRG_DECL_FLAGS"),
    kw("SELECTOR", nullptr, "SELECTOR", "__SX_PRG_DECL_SELECTOR"),
    kw("TICNT", "TIMECOUNTER", "TImeCouNTer", "__SX_PRG_DECL_TIME"),
    end()};
// IF and "<return> " start unlocked in the table and are locked by sxta_generate_softkeys for the
// start of a run. They are addressed by these exact strings, so the trailing blank of "<return> "
// belongs to the name.
constexpr sxta_guide_record t_command_position[] = {
    kw("IF", nullptr, "IF", "__SX_PRG_IF"),
    pr("<return> "),
    sub("BREAK", "  BREAK. ", sgt_break_options, "__SX_PRG_CMD_BREAK"),
    sub("B", "  Bus.   ", sgt_bus_options, "__SX_PRG_CMD_BUS"),
    sub("C", " Counter.", sgt_counter_options, "__SX_PRG_CMD_COUNTER"),
    sub("F", "  Flag.  ", sgt_flag_options, "__SX_PRG_CMD_FLAG"),
    sub("OUT", "   OUT.  ", sgt_out_options, "__SX_PRG_CMD_OUT"),
    sub("S", " Sample. ", sgt_sample_options, "__SX_PRG_CMD_SAMPLE"),
    sub("T", " Trigger.", sgt_trigger_options, "__SX_PRG_CMD_TRIGGER"),
    pr(" <name>  "),
    end()};
// Has the same option tables as the command position, but with unpadded labels, since these
// entries appear inside a group.
constexpr sxta_guide_record t_instructions[] = {
    sub("BREAK", "BREAK.", sgt_break_options, "__SX_PRG_CMD_BREAK"),
    sub("B", "Bus.", sgt_bus_options, "__SX_PRG_CMD_BUS"),
    kw("CONT", "CONTINUE", "CONTinue", "__SX_PRG_CMD_CONT"),
    sub("C", "Counter.", sgt_counter_options, "__SX_PRG_CMD_COUNTER"),
    sub("F", "Flag.", sgt_flag_options, "__SX_PRG_CMD_FLAG"),
    kw("GOTO", nullptr, "GOTO", "__SX_PRG_CMD_GOTO"),
    sub("OUT", "OUT.", sgt_out_options, "__SX_PRG_CMD_OUT"),
    sub("S", "Sample.", sgt_sample_options, "__SX_PRG_CMD_SAMPLE"),
    sub("T", "Trigger.", sgt_trigger_options, "__SX_PRG_CMD_TRIGGER"),
    end()};
// Inside the "loc instr" group this table is flattened: the two label entries come first, then the
// instructions. The empty prompt between them is locked and adds no key.
constexpr sxta_guide_record t_level_start[] = {
    inc("  label  ", sgt_label), pr("", nullptr, sgf_locked), inc("  instr  ", sgt_instructions), end()};
constexpr sxta_guide_record t_label[] = {pr(" <name:> ", "__SX_PRG_LABEL"), kw("START", nullptr, " START:  ",
                                                                               "__SX_PRG_STARTLEV"), end()};
constexpr sxta_guide_record t_condition[] = {
    inc("usernames", sgt_usernames), inc(" general ", sgt_general), inc(" operator", sgt_operand_operators), end()};
// The prefixes hang under " nameset ", but that label shows only when this table is offered
// directly. Within the "usernames" group of a condition the prefixes appear in its place.
constexpr sxta_guide_record t_usernames[] = {
    inc(" nameset ", sgt_prefixes), pr("<dataname>"), pr("<eventname>"), pr("<flagname>"), pr("<timename>"), end()};
// All three includes are declared locked, and sxta_generate_softkeys opens "miscellaneous" alone.
// The other two lead to t_empty, so unlocking them would still add no key.
constexpr sxta_guide_record t_general[] = {
    inc("intertrigger", sgt_intertrigger, sgf_locked), inc("miscellaneous", sgt_miscellaneous, sgf_locked),
    inc(" v24lines", sgt_v24lines, sgf_locked), end()};
// Gives a table number a valid table without entries, so that callers loop zero times instead of
// meeting a null pointer.
constexpr sxta_guide_record t_empty[] = {end()};
// Where an operand is expected, negation and parentheses are open and the binary operators locked.
// t_operator_operators has the reverse for "!", "(" and the binary operators, while ")" is open in
// both.
constexpr sxta_guide_record t_operand_operators[] = {
    sy("!", "!", h_cond),  sy("(", "(", h_cond), sy(")", ")", h_cond),
    sy("&&", "&&", h_cond, sgf_locked), sy("^^", "^^", h_cond, sgf_locked), sy("||", "||", h_cond, sgf_locked),
    inc("", sgt_operand_operators_letters), end()};
// "N:" is the one letter form that can open here, and it depends on the radix mode. The binary
// letter forms stay locked, as sxta_generate_softkeys leaves their flags in this table alone.
constexpr sxta_guide_record t_operand_operators_letters[] = {
    sy("N:", "N:", h_cond), sy(":A:", ":A:", h_cond, sgf_locked), sy(":X:", ":X:", h_cond, sgf_locked),
    sy(":O:", ":O:", h_cond, sgf_locked), end()};
constexpr sxta_guide_record t_operator_operators[] = {
    sy("&&", "&&", h_cond), sy("^^", "^^", h_cond), sy("||", "||", h_cond), sy(")", ")", h_cond),
    sy("!", "!", h_cond, sgf_locked), sy("(", "(", h_cond, sgf_locked),
    inc("", sgt_operator_operators_letters), pr("<return> "), end()};
// Mirror image of the operand letters: the three binary forms follow the radix mode and "N:" keeps
// its lock.
constexpr sxta_guide_record t_operator_operators_letters[] = {
    sy(":A:", ":A:", h_cond), sy(":X:", ":X:", h_cond), sy(":O:", ":O:", h_cond),
    sy("N:", "N:", h_cond, sgf_locked), end()};
// The single letters are also the names under which sxta_generate_softkeys locks and unlocks these
// records, so they have to agree with prefix_abbrevs.
constexpr sxta_guide_record t_prefixes[] = {
    sub("X", "eXt", sgt_ext), sub("G", "Group", sgt_group, nullptr, sgf_locked), sub("I", "Kordian", sgt_kordian),
    sub("S", "Soc", sgt_soc), sub("W", "Word", sgt_word), end()};
constexpr sxta_guide_record t_modes_sornix[] = {
    kw("DF", nullptr, "DF", h_mode_sx), kw("DS", nullptr, "DS", h_mode_sx), kw("DT", nullptr, "DT", h_mode_sx),
    kw("FG", nullptr, "FG", h_mode_sx), kw("GF", nullptr, "GF", h_mode_sx), kw("GT", nullptr, "GT", h_mode_sx),
    kw("S", nullptr, "S", h_mode_sx),   kw("TF", nullptr, "TF", h_mode_sx), kw("TG", nullptr, "TG", h_mode_sx),
    end()};
constexpr sxta_guide_record t_modes_dravonel[] = {
    kw("0", nullptr, "0", h_mode_dv),          kw("1", nullptr, "1", h_mode_dv),
    kw("DOUBLE", nullptr, "DOUBLE", h_mode_dv), kw("EDGE", nullptr, "EDGE", h_mode_dv),
    kw("FALLING", nullptr, "FALLING", h_mode_dv), kw("HH", nullptr, "HH", h_mode_dv),
    kw("HIGH", nullptr, "HIGH", h_mode_dv),    kw("HL", nullptr, "HL", h_mode_dv),
    kw("HX", nullptr, "HX", h_mode_dv),        kw("LH", nullptr, "LH", h_mode_dv),
    kw("LL", nullptr, "LL", h_mode_dv),        kw("LOW", nullptr, "LOW", h_mode_dv),
    kw("LX", nullptr, "LX", h_mode_dv),        kw("RAISING", nullptr, "RAISING", h_mode_dv),
    kw("XH", nullptr, "XH", h_mode_dv),        kw("XL", nullptr, "XL", h_mode_dv),
    kw("XX", nullptr, "XX", h_mode_dv),        kw("X", nullptr, "X", h_mode_dv),
    end()};
// The "/" record shows the label "<options>", while its abbrev remains the character itself.
constexpr sxta_guide_record t_address[] = {
    kw("AB", "ALPHABREAK", "AlphaBreak", "__DV_PRG_DECL_ADDRESS"),
    kw("BB", "BETABREAK", "BetaBreak", "__DV_PRG_DECL_ADDRESS"),
    kw("CB", "CHARLYBREAK", "CharlyBreak", "__DV_PRG_DECL_ADDRESS"),
    kw("DB", "DELTABREAK", "DeltaBreak", "__DV_PRG_DECL_ADDRESS"),
    kw("EB", "ECHOBREAK", "EchoBreak", "__DV_PRG_DECL_ADDRESS"),
    pr("<address>", "__DV_PRG_DECL_ADDRESS"), pr("<adrange>", "__DV_PRG_DECL_ADDRESS"), pr("<return> "),
    sy("/", "<options>"), end()};
constexpr sxta_guide_record t_event_counter[] = {pr(" <name>  "), pr("<integer>"), pr(" <range> "), pr("<return> "),
                                                 end()};
constexpr sxta_guide_record t_time_counter[] = {pr(" <name>  "), pr(" <time>  ", "__SX_PRG_DECL_TIME"),
                                                pr("<tmrange>"), pr("<return> "), end()};
// The include without a label puts the usable channel prefixes directly between " <name>  " and
// ".", not under a key of their own.
constexpr sxta_guide_record t_selector[] = {
    pr(" <name>  "), inc("", sgt_prefixes), sy(".", "."), pr(" <data>  ", "__SX_PRG_DECL_DATA"), pr("<dataname>"),
    pr("<return> "), end()};
constexpr sxta_guide_record t_break_options[] = {kw("TRACE", nullptr, "  TRACE  ", "__SX_PRG_CMD_BREAK"), end()};
constexpr sxta_guide_record t_bus_options[] = {kw("A", nullptr, "    A    ", "__SX_PRG_CMD_BUS"), end()};
constexpr sxta_guide_record t_out_options[] = {
    kw("A", nullptr, "    A    ", "__SX_PRG_CMD_OUT"), kw("B", nullptr, "    B    ", "__SX_PRG_CMD_OUT"),
    kw("C", nullptr, "    C    ", "__SX_PRG_CMD_OUT"), kw("D", nullptr, "    D    ", "__SX_PRG_CMD_OUT"), end()};
constexpr sxta_guide_record t_sample_options[] = {
    kw("E", "ENABLE", "  Enable "), kw("OFF", nullptr, "   OFF   "), kw("ON", nullptr, "   ON    "), end()};
constexpr sxta_guide_record t_counter_options[] = {
    kw("I", "INCREMENT", "Increment", h_counter), kw("OFF", nullptr, "   OFF   ", h_counter),
    kw("ON", nullptr, "   ON    ", h_counter), kw("R", "RESTART", " Restart ", h_counter), end()};
constexpr sxta_guide_record t_flag_options[] = {
    kw("OFF", "FALSE", "  FALSE  ", h_flag), kw("T", "TOGGLE", "  Toggle ", h_flag),
    kw("ON", "TRUE", "  TRUE   ", h_flag), end()};
// "P" stands here twice: the PULS spelling is inactive and the PULSE spelling is offered, so the
// key appears once. Inactive records cannot be opened by sxta_guide_set_locked, which changes the
// lock bit alone.
constexpr sxta_guide_record t_trigger_options[] = {
    kw("A", nullptr, "    A    ", h_trigger, sgf_inactive), kw("PATTERN", nullptr, " Pattern ", h_trigger),
    kw("ZEMBAL", nullptr, " ZEMBAL  ", h_trigger),           kw("P", "PULS", "  Pulse  ", h_trigger, sgf_inactive),
    kw("P", "PULSE", "  Pulse  ", h_trigger),               kw("TRACE", nullptr, "  TRACE  ", h_trigger),
    kw("TRCNT", nullptr, "  TRCNT  ", h_trigger),           end()};
constexpr sxta_guide_record t_goto[] = {pr(" <label> ", "__SX_PRG_LABEL"), end()};
constexpr sxta_guide_record t_comment[] = {pr(" comment "), pr("<return> "), end()};

// Indexed by the sgt_ numbers, so the order must be theirs. Too few entries would compile and
// leave null pointers at the end. The slot of sgt_miscellaneous is null on purpose, because its
// records depend on the state and come from table_of.
constexpr const sxta_guide_record* fixed_tables[sgt_count] = {
    t_program_start, t_declarations, t_command_position, t_instructions, t_level_start, t_label, t_condition,
    t_usernames, t_general, t_empty /* intertrigger */, nullptr /* miscellaneous: built */, t_empty /* v24lines */,
    t_operand_operators, t_operand_operators_letters, t_operator_operators, t_operator_operators_letters,
    t_prefixes, t_modes_sornix, t_modes_dravonel, t_address, t_event_counter, t_time_counter, t_selector,
    t_break_options, t_bus_options, t_out_options, t_sample_options, t_counter_options, t_flag_options,
    t_trigger_options, t_goto, t_comment, t_empty, t_empty, t_empty, t_empty, t_empty,
};

// Counts the records before the end record; a null table has size zero.
size_t table_size(const sxta_guide_record* t) {
    size_t n = 0;
    while (t && t[n].kind != sgk_end) ++n;
    return n;
}

// Use this rather than fixed_tables wherever a state is at hand, since it alone knows the built
// events. Before they are built, that table reads as empty. The pointer leads into the vector
// g.inline_events and becomes invalid when sxta_generate_softkeys runs again. A number outside the
// range gives null.
const sxta_guide_record* table_of(const sxta_guide_state& g, int table) {
    if (table == sgt_miscellaneous) return g.inline_events_built ? g.inline_events.data() : t_empty;
    return table >= 0 && table < sgt_count ? fixed_tables[table] : nullptr;
}

// The channel prefix records of t_prefixes and their sub-tables, in the
// order of sxta_guide_state::channel_softkeys (EXT, GROUP, KORDIAN, SOC, WORD).
constexpr const char* prefix_abbrevs[5] = {"X", "G", "I", "S", "W"};

// Being noreturn, it lets sxta_entry_post end its event branch here without a return value. The
// key names the check that failed.
[[noreturn]] void internal(const char* key) { throw trigger_error{"##SXTA_INTERNAL_ERROR", 0, key}; }

}  // namespace

// Works without a state, so it returns null for sgt_miscellaneous as well as for numbers out of
// range.
const sxta_guide_record* sxta_guide_table_records(int table) {
    return table >= 0 && table < sgt_count ? fixed_tables[table] : nullptr;
}

// The tables name most topics with one probe's prefix for both probes, and this swaps it for the
// probe in use. On the Dravonel "__SX_PRG_IF" becomes "__DV_PRG_IF"; on the Sornix
// "__DV_PRG_DECL_ADDRESS" becomes "__SX_PRG_DECL_ADDRESS". A topic that already has the right
// prefix, or neither, comes back unchanged.
std::string sxta_convert_search_string(std::string_view topic, sxta_probe probe) {
    constexpr std::string_view sx = "__SX_PRG_", dv = "__DV_PRG_";
    static_assert(sx.size() == dv.size(), "the probes' help prefixes have one length");
    const std::string_view other = probe == sxta_probe::dravonel ? sx : dv;
    const std::string_view mine = probe == sxta_probe::dravonel ? dv : sx;
    // A topic shorter than the prefix is no problem: substr from position 0 clips to the text
    // there is, and the comparison then fails.
    if (topic.substr(0, other.size()) == other) return std::string(mine) + std::string(topic.substr(other.size()));
    return std::string(topic);
}

// Changes the state's flags, never the constant records. A table without flags yet is left alone,
// so a call before sxta_generate_softkeys has no effect, and a later run of it discards earlier
// changes.
void sxta_guide_set_locked(sxta_guide_state& g, int table, std::string_view name, bool locked) {
    const sxta_guide_record* t = table_of(g, table);
    if (!t || size_t(table) >= g.flags.size()) return;
    for (size_t i = 0; t[i].kind != sgk_end; ++i) {
        // The name may be the abbrev, the label or the full word, compared exactly with case and
        // blanks. All matching records are changed, not just the first. The name must not be
        // empty, since prompts and includes have an empty abbrev and would match it.
        const bool named = (t[i].abbrev && name == t[i].abbrev) || (t[i].label && name == t[i].label) ||
                           (t[i].full && name == t[i].full);
        if (!named || i >= g.flags[size_t(table)].size()) continue;
        uint8_t& f = g.flags[size_t(table)][i];
        // Clearing removes the lock bit alone, so a record marked sgf_inactive stays hidden.
        f = locked ? uint8_t(f | sgf_locked) : uint8_t(f & ~sgf_locked);
    }
}

// Anything without a flag counts as locked, including negative table numbers and indexes past the
// end, so a state that was never generated offers no keys.
bool sxta_guide_locked(const sxta_guide_state& g, int table, size_t index) {
    if (table < 0 || size_t(table) >= g.flags.size() || index >= g.flags[size_t(table)].size()) return true;
    return (g.flags[size_t(table)][index] & (sgf_locked | sgf_inactive)) != 0;
}

// The order matters: first the inline events, then the flags copied from all tables, then the
// locks for this environment. Copying the flags resets every lock, so setting locks earlier would
// lose them.
void sxta_generate_softkeys(sxta_guide_state& g, const sxta_environment& env, bool guide_mode,
                            const bool channel_tables[5]) {
    if (!guide_mode) internal("#SXTA_Generate_Softkeys.i0");
    g.probe = env.probe;
    // The inline events: one final symbol per event in the order of their
    // codes; those beginning with '_' only for diagnosis.
    g.inline_events.clear();
    for (int i = 0; i < sxta_inline_event_count; ++i) {
        const char* name = sxta_inline_events[i].name;
        // Bit 0x8 of the diagnosis option reveals the events whose names begin with an underscore.
        const bool hidden = name[0] == '_' && !(env.diag_option & 0x8);
        // A hidden event keeps its record, with an empty label and the inactive flag. It is not
        // offered as a key, yet sxta_entry_post still finds it by its abbrev when it occurs in a
        // program.
        g.inline_events.push_back(sy(name, hidden ? "" : name, "__SX_PRG_OTHEREVENT", hidden ? sgf_inactive : 0));
    }
    // Needed although the vector knows its size, because readers of table_of see a bare pointer
    // and stop at the end record.
    g.inline_events.push_back(end());
    // Has to be set before the flags are copied below: table_of would otherwise return the empty
    // table, the events would get no flags, and all of them would count as locked.
    g.inline_events_built = true;
    // Every table's state as its records declare it.
    g.flags.assign(sgt_count, {});
    for (int t = 0; t < sgt_count; ++t) {
        const sxta_guide_record* r = table_of(g, t);
        for (size_t i = 0; i < table_size(r); ++i) g.flags[size_t(t)].push_back(r[i].flags);
    }
    sxta_guide_set_locked(g, sgt_general, "miscellaneous", false);
    // The channel prefixes: unlocked where the probe module gives a table;
    // GROUP stays locked on both probes.
    for (int k = 0; k < 5; ++k) {
        g.channel_table_present[k] = channel_tables[k];
        const bool usable = channel_tables[k] && k != 1;
        sxta_guide_set_locked(g, sgt_prefixes, prefix_abbrevs[k], !usable);
    }
    // The letter operators in the Classic radix mode only.
    const bool classic = env.radix_mode == 0;
    sxta_guide_set_locked(g, sgt_operand_operators_letters, "N:", !classic);
    sxta_guide_set_locked(g, sgt_operator_operators_letters, ":A:", !classic);
    sxta_guide_set_locked(g, sgt_operator_operators_letters, ":X:", !classic);
    sxta_guide_set_locked(g, sgt_operator_operators_letters, ":O:", !classic);
    // At the start of a run: IF and the line end locked, ADDRESS only on the
    // Dravonel.
    sxta_guide_set_locked(g, sgt_command_position, "IF", true);
    sxta_guide_set_locked(g, sgt_command_position, "<return> ", true);
    sxta_guide_set_locked(g, sgt_declarations, "ADDRESS", env.probe != sxta_probe::dravonel);
}

// Negative tokens are user names, 0 is no token, codes from stk_inline_event upwards are inline
// events, and the rest are symbols and keywords. The two position flags settle short words with
// several meanings. Null means there is no record for the token. A record of an inline event lies
// in g.inline_events and must not be kept beyond the next sxta_generate_softkeys.
const sxta_guide_record* sxta_entry_post(const sxta_guide_state& g, int token, bool command_position,
                                         bool channel_position) {
    const sxta_guide_record* m = sxta_marked_records;
    if (token < 0) return &m[mk_username];
    if (token == 0) return nullptr;
    if (token >= stk_inline_event) {
        // The code is the offset plus the event's index: stk_inline_event + 2 means
        // sxta_inline_events[2].
        const int index = token - stk_inline_event;
        if (index >= sxta_inline_event_count) internal("##SXTA_EntryPost.i0");
        if (!g.inline_events_built) internal("##SXTA_EntryPost.i3");
        const char* name = sxta_inline_events[index].name;
        if (!name) internal("##SXTA_EntryPost.i4");
        // The record is searched by name, not taken by index, so two events of the same name would
        // both give the first record.
        for (const sxta_guide_record& r : g.inline_events) {
            // Reaching the end record means the built list does not hold this event, which leads
            // to the internal error after the loop.
            if (r.kind == sgk_end) break;
            if (!r.abbrev) internal("##SXTA_EntryPost.i5");
            if (std::strcmp(r.abbrev, name) == 0) return &r;
        }
        internal("##SXTA_EntryPost.i5");
    }
    switch (token) {
        case stk_lparen: return &m[mk_lparen];
        case stk_rparen: return &m[mk_rparen];
        case stk_comma: return &m[mk_comma];
        case stk_point: return &m[mk_point];
        case stk_blank: return &m[mk_space];
        case stk_option: return &m[mk_slash];
        case stk_not: return &m[mk_not];
        case stk_and: return &m[mk_and];
        case stk_xor: return &m[mk_xor];
        case stk_or: return &m[mk_or];
        case skw_start: return &m[mk_start];
        case skw_address: case skw_addr: return &m[mk_address];
        case skw_eventcounter: return &m[mk_evcnt];
        case skw_externcounter: return &m[mk_exsycnt];
        case skw_flags: return &m[mk_flags];
        case skw_selector: return &m[mk_selector];
        case skw_timecounter: return &m[mk_ticnt];
        case skw_alphabreak: return &m[mk_ab];
        case skw_betabreak: return &m[mk_bb];
        case skw_charlybreak: return &m[mk_cb];
        case skw_deltabreak: return &m[mk_db];
        case skw_echobreak: return &m[mk_eb];
        // A lone B is the Bus command where a command may stand, and otherwise the output option
        // B. C below works the same way with Counter.
        case skw_b: return command_position ? &m[mk_bus] : &m[mk_opt_b];
        case skw_bus: return &m[mk_bus];
        case skw_break: return &m[mk_break];
        case skw_continue: return &m[mk_cont];
        case skw_c: return command_position ? &m[mk_counter] : &m[mk_opt_c];
        case skw_count: case skw_counter: return &m[mk_counter];
        case skw_f: case skw_flag: return &m[mk_flag];
        case skw_goto: return &m[mk_goto];
        case skw_o: case skw_out: return &m[mk_out];
        case skw_s:
            // The channel position is tested first, so it wins if both flags are set. The letter S
            // thus has three readings: the SOC prefix, the Sample command and the mode S.
            if (channel_position) return &m[mk_soc];
            return command_position ? &m[mk_sample] : &m[mk_s];
        case skw_sample: return &m[mk_sample];
        case skw_t: return command_position ? &m[mk_trigger] : &m[mk_toggle];
        case skw_trigger: return &m[mk_trigger];
        case skw_a: return &m[mk_opt_a];
        case skw_d: return &m[mk_opt_d];
        case skw_e: case skw_enable: return &m[mk_enable];
        case skw_off: return &m[mk_off];
        case skw_on: return &m[mk_on];
        case skw_i: return channel_position ? &m[mk_kordian] : &m[mk_increment];
        case skw_increment: return &m[mk_increment];
        case skw_r: case skw_restart: return &m[mk_restart];
        case skw_pattern: return &m[mk_pattern];
        case skw_zembal: return &m[mk_zembal];
        // All three spellings lead to the PULSE record, including PULS, which is inactive as a
        // key.
        case skw_p: case skw_puls: case skw_pulse: return &m[mk_pulse];
        case skw_trcnt: return &m[mk_trcnt];
        case skw_toggle: return &m[mk_toggle];
        // FALSE and TRUE have records whose abbrevs are OFF and ON. The words OFF and ON
        // themselves do not lead here but to mk_off and mk_on.
        case skw_false: return &m[mk_false];
        case skw_true: return &m[mk_true];
        case skw_trace: return &m[mk_trace];
        case skw_if: return &m[mk_if];
        // The condition groups as (channel_position || token == skw_ext): the long word EXT is
        // always the prefix, while a lone X outside a channel position gives the mode XX.
        case skw_x: case skw_ext: return channel_position || token == skw_ext ? &m[mk_ext] : &m[mk_xx];
        case skw_g: case skw_group: return &m[mk_group];
        case skw_kordian: return &m[mk_kordian];
        case skw_soc: return &m[mk_soc];
        case skw_w: case skw_word: return &m[mk_word];
        case skw_df: return &m[mk_df];
        case skw_ds: return &m[mk_ds];
        case skw_dt: return &m[mk_dt];
        case skw_fg: return &m[mk_fg];
        case skw_gf: return &m[mk_gf];
        case skw_gt: return &m[mk_gt];
        case skw_tf: return &m[mk_tf];
        case skw_tg: return &m[mk_tg];
        case skw_double: return &m[mk_double];
        case skw_edge: return &m[mk_edge];
        case skw_hh: return &m[mk_hh];
        case skw_hl: return &m[mk_hl];
        case skw_hx: return &m[mk_hx];
        case skw_lh: return &m[mk_lh];
        case skw_ll: return &m[mk_ll];
        case skw_lx: return &m[mk_lx];
        case skw_xh: return &m[mk_xh];
        case skw_xl: return &m[mk_xl];
        case skw_xx: return &m[mk_xx];
        default: return nullptr;
    }
}

// Fills two parallel lists: groups[i] holds the entries under labels[i] and is empty for a plain
// key. New keys are appended and nothing is cleared, which the recursion relies on, so a caller
// wanting a fresh list must pass empty vectors.
void sxta_offered_keys(const sxta_guide_state& g, int table, std::vector<std::string>& labels,
                       std::vector<std::vector<std::string>>& groups) {
    const sxta_guide_record* t = table_of(g, table);
    if (!t) return;
    for (size_t i = 0; t[i].kind != sgk_end; ++i) {
        if (sxta_guide_locked(g, table, i)) continue;
        const sxta_guide_record& r = t[i];
        if (r.kind == sgk_include && r.label && *r.label) {
            std::vector<std::string> entries = sxta_offered_labels(g, r.table);
            // A group with no open entries is dropped together with its key, so the user never
            // gets a key that leads nowhere.
            if (entries.empty()) continue;
            labels.emplace_back(r.label);
            groups.push_back(std::move(entries));
            continue;
        }
        if (r.kind == sgk_include) {
            // An include without a label adds its keys to the same lists at this point. Tables
            // must not include each other in a circle, as nothing here would end the recursion.
            sxta_offered_keys(g, r.table, labels, groups);
            continue;
        }
        if (r.label && *r.label) {
            labels.emplace_back(r.label);
            // The empty group keeps both lists the same length; without it later groups would slip
            // to the wrong key.
            groups.emplace_back();
        }
    }
}

// Flattens a table into one list, at any depth. For the operand operators in Classic mode that
// gives "!", "(", ")" and "N:", the last from the included letter table.
std::vector<std::string> sxta_offered_labels(const sxta_guide_state& g, int table) {
    std::vector<std::string> out;
    const sxta_guide_record* t = table_of(g, table);
    if (!t) return out;
    for (size_t i = 0; t[i].kind != sgk_end; ++i) {
        if (sxta_guide_locked(g, table, i)) continue;
        const sxta_guide_record& r = t[i];
        // A group's entries: the records of the includes in it in place.
        if (r.kind == sgk_include) {
            // The label of a nested include is lost here, because a group has just one level. The
            // entries can be moved out, as the returned vector is a temporary that lives until the
            // loop ends.
            for (std::string& l : sxta_offered_labels(g, r.table)) out.push_back(std::move(l));
            continue;
        }
        if (r.label && *r.label) out.emplace_back(r.label);
    }
    return out;
}

}  // namespace ksx
