/*
 * Turns command lines into display hints for types, members, variables and addresses, and turns
 * stored hints back into list text. An adding command reads its whole line into an
 * addinfo_request, stops there in a preview run, and only then creates the entry, fills it,
 * rebuilds the name index and reports the change. Listing runs the other way: addinfo_list_lines
 * walks the index and the address list, addinfo_info_text words each entry, and list_draw paints
 * the rows in view. The entries live in symdb_state, which a list window reaches through a stored
 * pointer.
 */
#include "symbols/addinfo_commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/float_text.h"
#include "base/numfmt.h"
#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "debug/address_classes.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"
#include "symbols/addinfo.h"

namespace ksx {

namespace {

// Attribute codes (the low byte of the kind word).
enum addinfo_attribute : uint32_t {
    attr_zstring = 1,
    attr_nstring = 2,
    attr_most_derived = 3,
    attr_descriptor = 4,
    attr_scaled = 5,
    // Masked with 0xFF this is 5, so the entry gets the same kind as attr_scaled. Only fill
    // compares the full code and hands the difference to addinfo_set_scaling.
    attr_rscaled = 0x105,  // a scaling with the reverse flag
};

// Each target offers its own keyword table. The record values go unchanged into
// addinfo_request::attribute, so they must stay codes that attribute_arguments handles.
constexpr command_record type_attributes[] = {
    cmd_header(),
    cmd_value("ZSTRING", attr_zstring, "emu:y.ai.t"),
    cmd_value("NSTRING", attr_nstring, "emu:y.ai.t"),
    cmd_value({"MD", "MOSTDERIVED"}, attr_most_derived, "emu:y.ai.t"),
    cmd_value("DESCRIPTOR", attr_descriptor, "emu:y.ai.t"),
    cmd_end(),
};
constexpr command_record member_attributes[] = {
    cmd_header(),
    cmd_value("ZSTRING", attr_zstring, "emu:y.ai.m"),
    cmd_value({"MD", "MOSTDERIVED"}, attr_most_derived, "emu:y.ai.m"),
    cmd_value({"S", "SCALED"}, attr_scaled, "emu:y.ai.m"),
    cmd_value({"RS", "RSCALED"}, attr_rscaled, "emu:y.ai.m"),
    cmd_end(),
};
constexpr command_record variable_attributes[] = {
    cmd_header(),
    cmd_value("ZSTRING", attr_zstring, "emu:y.ai.v"),
    cmd_value({"MD", "MOSTDERIVED"}, attr_most_derived, "emu:y.ai.v"),
    cmd_value({"S", "SCALED"}, attr_scaled, "emu:y.ai.v"),
    cmd_value({"RS", "RSCALED"}, attr_rscaled, "emu:y.ai.v"),
    cmd_end(),
};
constexpr command_record address_attributes[] = {
    cmd_header(),
    cmd_value({"S", "SCALED"}, attr_scaled, "emu:y.ai.a"),
    cmd_value({"RS", "RSCALED"}, attr_rscaled, "emu:y.ai.a"),
    cmd_end(),
};

// Passed ORed with arg_required in one argument, so the limit must not share a bit with that flag.
constexpr int name_max = 255;
// Stands for an NSTRING without a length, and is the mask a request starts with. A mask of 0 is
// different: it means a plain value.
constexpr uint32_t no_mask = 0xFFFFFFFFu;

// What one add read before it changes anything.
struct addinfo_request {
    uint32_t attribute = 0;
    std::string name, member;
    uint32_t start = 0, end = 0, access_class = 0;
    uint32_t mask = no_mask;
    uint32_t value = 0;
    std::string text1, text2;
    // These tell a missing text from an empty one: fill passes null for the first and an empty
    // string for the second.
    bool has_text1 = false, has_text2 = false;
    fp_value factor = fp_one;
    fp_value offset = fp_zero;
};

// Reads one required word and raises an error when there is none. With quoted set, an enclosing
// pair of quotes is taken off; a single quote character alone stays, since the length must be at
// least 2.
std::string word_argument(const char* prompt, bool quoted, arg_buffer* last) {
    const char c = quoted ? args_quoted_word(prompt, name_max | arg_required, last)
                          : args_word(prompt, name_max | arg_required, last);
    if (!c) raise_cmd_error("##cbf_morearg");
    std::string w = args_token();
    if (quoted && w.size() >= 2 && w.front() == '"' && w.back() == '"') w = w.substr(1, w.size() - 2);
    return w;
}

// An optional string argument: false when none follows.
bool string_argument(std::string& out) {
    if (args_value_checked(tm_string | tm_empty) != tm_string) return false;
    out = par_result().value.s;
    return true;
}

// A value or a bit mask: the mask (0 for a plain value) and the value.
void value_or_mask(addinfo_request& r, bool optional) {
    // Empty input is accepted only with the optional flag. It then leaves the request untouched,
    // with mask still no_mask and value 0.
    const uint32_t t = args_value_checked(tm_hex | tm_integer | tm_binary | tm_bitmask | (optional ? tm_empty : 0));
    const expr_result& e = par_result();
    if (t == tm_empty) return;
    if (t == tm_bitmask) {
        r.mask = uint32_t(e.value.bitmask.mask_bits);
        r.value = uint32_t(e.value.bitmask.value_bits);
    } else {
        r.mask = 0;
        r.value = uint32_t(e.value.i);
    }
}

// Factor and offset (floats or integers), then the unit.
void scaling_arguments(addinfo_request& r) {
    // A string in place of a number is the unit and ends the list. Scaled 2 "V" sets the factor to
    // 2 in the first pass and takes V as unit in the second, so the offset stays 0.
    fp_value* numbers[] = {&r.factor, &r.offset};
    for (fp_value* n : numbers) {
        const uint32_t t = args_value_checked(tm_float | tm_hex | tm_integer | tm_string | tm_empty);
        const expr_result& e = par_result();
        if (t == tm_empty) return;
        if (t == tm_string) {
            r.text1 = e.value.s;
            r.has_text1 = true;
            return;
        }
        *n = t == tm_float ? e.value.f : fp_from_i64(e.value.i);
    }
    // Reached only when both numbers were given, so the unit can still follow.
    r.has_text1 = string_argument(r.text1);
}

void attribute_arguments(addinfo_request& r) {
    switch (r.attribute) {
    case attr_nstring: value_or_mask(r, true); break;
    case attr_descriptor:
        value_or_mask(r, false);
        // An all-ones mask is reserved for an NSTRING without a length, so here it is stored as 0.
        if (r.mask == no_mask) r.mask = 0;
        [[fallthrough]];
    case attr_most_derived:
        // MostDerived and DESCRIPTOR both need the first text; the second may be missing.
        if (!string_argument(r.text1)) raise_cmd_error("##cbf_morearg");
        r.has_text1 = true;
        r.has_text2 = string_argument(r.text2);
        break;
    case attr_scaled:
    case attr_rscaled: scaling_arguments(r); break;
    default: break;
    }
}

// The address target has no category here: its entries go through addinfo_add_address.
uint32_t category_of(int target) {
    switch (target) {
    case addinfo_cmd_member: return addinfo_member;
    case addinfo_cmd_variable: return addinfo_variable;
    default: return addinfo_type;
    }
}

// Copies the request into a fresh entry. Mask and value are written for every attribute, the texts
// and the scaling only where they apply.
void fill(addinfo_entry& e, const addinfo_request& r) {
    e.mask = r.mask;
    e.parameter = r.value;
    if (r.has_text1 || r.has_text2) {
        addinfo_set_texts(e, r.has_text1 ? r.text1.c_str() : nullptr, r.has_text2 ? r.text2.c_str() : nullptr);
        // A text that was given but is null in the entry means that its copy could not be
        // allocated.
        if ((r.has_text1 && !e.text1) || (r.has_text2 && !e.text2)) raise_out_of_memory();
    }
    if ((r.attribute & 0xFF) == attr_scaled) addinfo_set_scaling(e, r.factor, r.offset, r.attribute == attr_rscaled);
}

std::string float_text(fp_value x) {
    char buf[64];
    const int n = format_float_default(buf, x);
    // A negative length from the formatter becomes an empty text instead of a huge size_t.
    return std::string(buf, size_t(std::max(n, 0)));
}

std::string masked_value_text(const addinfo_entry& e) {
    char buf[80];
    const int n = format_hex_mask(buf, e.parameter, e.mask);
    return std::string(buf, size_t(std::max(n, 0)));
}

// The list window: the header, then the lines from the window's top.
struct list_window {
    symdb_state* st;
};

constexpr window_cell attr_plain = 0x0000;
constexpr window_cell attr_header = 0x200CC00;
constexpr window_cell attr_kind = 0x7E00;

// The name or address column: the wider of an address column and the
// symbol name width; the member column: the name width.
int name_column_width(const symdb_state& st) { return std::max(address_settings{}.column_width, st.settings.name_width) + 1; }
int member_column_width(const symdb_state& st) { return st.settings.name_width + 1; }

// Text longer than the column is not cut, so it pushes the following columns to the right.
void put_padded(const std::string& text, int width, window_cell attribute) {
    out_attribute(attribute);
    out_text(text.data(), int(text.size()));
    for (int i = int(text.size()); i < width; ++i) out_text(" ", 1);
}

// Draws the header, then only the rows in view, taking the lines afresh from the tables on each
// call. It returns 1 when the last line is within the drawn rows and 2 when more follow: with top
// 0 and 10 rows, 10 lines give 1 and 11 give 2.
int list_draw(window_record* w) {
    const symdb_state& st = *static_cast<list_window*>(w->priv)->st;
    const int width = name_column_width(st);
    const int member_width = member_column_width(st);
    win_select_region(region_whole);
    out_position(0, 0);
    put_padded("name/address", width, attr_header);
    put_padded("member", member_width, attr_header);
    out_text("info", 4);
    win_clear_to_eol(attr_header | ' ');
    win_select_region(region_scroll_all);
    const std::vector<addinfo_list_line> lines = addinfo_list_lines(st);
    const int top = w->view.scroll_line;
    const int rows = w->buf_height - w->fixed_lines;
    int widest = 0;
    for (int i = top; i < int(lines.size()) && i < top + rows; ++i) {
        const addinfo_list_line& l = lines[size_t(i)];
        out_position(0, i);
        put_padded(l.name, width, attr_plain);
        // Address entries have an empty member, so the emptiness test must come before front().
        put_padded(l.member, member_width, !l.member.empty() && l.member.front() == '(' ? attr_kind : attr_plain);
        out_attribute(attr_plain);
        out_text(l.info.data(), int(l.info.size()));
        win_clear_to_eol(attr_plain | ' ');
        widest = std::max(widest, width + member_width + int(l.info.size()));
    }
    // Lines of entries that are gone are cleared.
    for (int i = std::max(top, int(lines.size())); i < top + rows; ++i) {
        out_position(0, i);
        win_clear_to_eol(attr_plain | ' ');
    }
    w->content_height = int(lines.size());
    // The 4 is the length of the header word "info", so the header fits even in an empty list.
    w->content_width = std::max(widest, width + member_width + 4);
    return int(lines.size()) <= top + rows ? 1 : 2;
}

}  // namespace

// Nothing in the tables changes until the line is parsed to its end and the preview test is
// passed, so a wrong argument leaves no half-made entry.
void addinfo_add_command(symdb_state& st, const cmd_call& call) {
    const int target = int(call.rec.value);
    addinfo_request r;
    const command_record* attributes = type_attributes;
    switch (target) {
    case addinfo_cmd_type: r.name = word_argument(" <type>  ", true, &st.commands.name_arg); break;
    case addinfo_cmd_member:
        r.name = word_argument(" <type>  ", true, &st.commands.name_arg);
        r.member = word_argument("<member> ", false, nullptr);
        attributes = member_attributes;
        break;
    case addinfo_cmd_variable:
        r.name = word_argument("  <var>  ", false, &st.commands.name_arg);
        attributes = variable_attributes;
        break;
    default: {
        const uint32_t t = args_value_checked(av_address | av_addressrange | av_to_addressrange);
        const expr_result& e = par_result();
        if (t == tm_address) {
            r.start = e.value.adr.offset;
            // An end one below the start marks a single address, which addinfo_list_lines
            // recognises by end + 1 == start. Unsigned wrapping keeps this true for address 0: the
            // end is 0xFFFFFFFF, and adding 1 gives 0 again.
            r.end = r.start - 1;
            r.access_class = e.value.adr.mode;
        } else if (t == tm_addressrange) {
            r.start = e.value.adrr.elemente[0].offset;
            r.end = e.value.adrr.elemente[1].offset;
            r.access_class = e.value.adrr.elemente[0].mode;
        } else {
            raise_cmd_error("##cbf_morearg");
        }
        // An address without a class of its own is stored under the generic class.
        if (r.access_class == 0) r.access_class = class_generic;
        attributes = address_attributes;
        break;
    }
    }
    // The table must be chosen by now, because it decides which attributes this target accepts.
    args_need_keyword(attributes);
    r.attribute = cmd_last_match()->value;
    attribute_arguments(r);
    if (args_end() == exec_preview) return;
    const uint32_t kind = r.attribute & 0xFF;
    addinfo_entry* e = target == addinfo_cmd_address
                           ? addinfo_add_address(st, kind, r.start, r.access_class, r.end)
                           : addinfo_add(st, category_of(target) | kind, r.name.c_str(),
                                         target == addinfo_cmd_member ? r.member.c_str() : nullptr);
    if (!e) raise_out_of_memory();
    fill(*e, r);
    // addinfo_list_lines reads named entries through the index, so it is rebuilt before the change
    // is reported.
    named_entry_index_build(st);
    st.services.symbols_changed();
}

void addinfo_delete_command(symdb_state& st, const cmd_call&) {
    std::string name;
    if (!string_argument(name)) raise_cmd_error("##cbf_morearg");
    if (args_end() == exec_preview) return;
    addinfo_delete_name(st, name.c_str());
    st.services.symbols_changed();
}

// Takes no arguments; a preview run ends before anything is removed.
void addinfo_reset_command(symdb_state& st, const cmd_call&) {
    if (args_end() == exec_preview) return;
    named_entry_reset_all(st);
    st.services.symbols_changed();
}

// Unlike its neighbours, this reads no argument and makes no preview test before calling the
// service.
void addinfo_load_asap2_command(symdb_state& st, const cmd_call&) { st.services.load_asap2(st); }

void addinfo_list_command(symdb_state& st, const cmd_call&) {
    if (args_end() == exec_preview) return;
    window_record* w = win_open(wo_text8, 0, 1, 0, 1, sizeof(list_window));
    if (!w) return;
    // The window keeps a bare pointer, so the state must outlive it. It has to be set before the
    // first list_draw, which follows at once.
    static_cast<list_window*>(w->priv)->st = &st;
    w->on_draw = list_draw;
    list_draw(w);
    win_output_done();
}

// Words an entry by the low byte of its kind. Missing texts count as empty, and an unknown kind
// gives an empty string.
std::string addinfo_info_text(const addinfo_entry& e) {
    const auto text = [](const char* t) { return std::string(t ? t : ""); };
    switch (e.kind & 0xFF) {
    case attr_zstring: return "ZSTRING";
    case attr_nstring: return "NSTRING " + (e.mask != no_mask ? masked_value_text(e) : std::string());
    case attr_most_derived: return "MostDerived = " + text(e.text1) + (e.text2 ? " " + text(e.text2) : "");
    case attr_descriptor:
        return "DESCRIPTOR " + masked_value_text(e) + " = " + text(e.text1) + (e.text2 ? " " + text(e.text2) : "");
    case attr_scaled: {
        std::string s = "Scaled ";
        // Neutral parts are left out: factor 1 and offset 0 with the unit V give only Scaled "V".
        if (!float_equal(e.factor, fp_one)) s += "*" + float_text(e.factor) + " ";
        if (!fp_is_zero(e.offset)) {
            const std::string o = float_text(e.offset);
            // A negative offset brings its own sign, so a plus is added only to the others.
            s += (o.front() == '-' ? "" : "+") + o + " ";
        }
        if (e.text1) s += "\"" + text(e.text1) + "\"";
        return s;
    }
    default: return {};
    }
}

std::vector<addinfo_list_line> addinfo_list_lines(const symdb_state& st) {
    std::vector<addinfo_list_line> out;
    const symdb_addinfo& a = st.addinfo;
    for (uint32_t i = 0; i < a.index_count; ++i) {
        const addinfo_entry& e = *a.index[i];
        if (!e.name) continue;
        addinfo_list_line l;
        l.name.assign(e.name, e.name_length);
        switch (e.kind & addinfo_category_mask) {
        case addinfo_member: l.member.assign(e.member ? e.member : "", e.member_length); break;
        case addinfo_variable: l.member = "(variable)"; break;
        default: l.member = "(type)"; break;
        }
        l.info = addinfo_info_text(e);
        out.push_back(std::move(l));
    }
    // The pointers are sorted in a copy, which leaves the linked list in its own order. The stable
    // sort keeps entries with equal starts in list order.
    std::vector<const addinfo_entry*> addresses;
    for (const addinfo_entry* e = a.address_list; e; e = e->next) addresses.push_back(e);
    std::stable_sort(addresses.begin(), addresses.end(),
                     [](const addinfo_entry* x, const addinfo_entry* y) { return x->start < y->start; });
    address_settings names;
    for (const addinfo_entry* e : addresses) {
        addinfo_list_line l;
        address_value start{}, end{};
        start.kind = end.kind = adr_kind_std;
        start.offset = e->start;
        end.offset = e->end;
        start.mode = end.mode = e->access_class;
        char buf[address_text_max + 1] = {};
        const int n = e->end + 1 == e->start ? format_address(names, buf, start)
                                             : format_address_range(names, buf, start, end);
        l.name.assign(buf, size_t(std::max(n, 0)));
        l.info = addinfo_info_text(*e);
        out.push_back(std::move(l));
    }
    return out;
}

}  // namespace ksx
