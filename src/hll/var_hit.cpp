/*
 * Finds which element of a drawn variable was clicked by replaying the renderer's layout over its
 * type without drawing. The walk advances the line and a nesting word in h.hit until both match
 * the target, or a tree mark on the target line is met; the path to the element is built from
 * member names, indexes and dereferences. Call var_hit_begin() for the click, var_hit_item() for
 * an item's first line, then a select function, which leaves its findings in h.selection.
 * var_hit_pass_value() uses the same walk to move a nesting word past a value. Any layout change
 * in the renderer must be matched here.
 */
#include "hll/var_hit.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "hll/hll_context.h"
#include "hll/hll_eval.h"
#include "hll/hll_types.h"
#include "hll/hll_value.h"
#include "hll/var_item.h"
#include "hll/var_render.h"
#include "symbols/symdb_records.h"
#include "symbols/symdb_state.h"
#include "symbols/symtext.h"
#include "symbols/type_complete.h"

namespace ksx {

namespace {

// The walk mirrors the renderer's layout: where the renderer steps the
// nesting word, breaks a line or starts a pointer target, so does the walk.

var_display_format& format(hll_state& h) { return h.formats.current; }

symdb_type* resolved(symdb_type* t) { return t ? hll_resolve_type(t) : nullptr; }
symdb_type* pointee(symdb_type* pointer) { return resolved(hll_target_type(pointer)); }
// A missing type and a negative size both count as 0, so callers can compare sizes without further
// tests.
int32_t type_size(symdb_type* t) { return t ? std::max(hll_type_size(t), int32_t(0)) : 0; }
// The byte is read as signed and its magnitude taken: 0xFB is -5 and gives 5 bits.
int bit_count(const symdb_member& m) { return std::abs(int(int8_t(m.byte))) & 0xFF; }

// Line marks and line types are stored from the item's first line, so they are indexed by this
// difference and not by the window line.
int relative_line(const hll_state& h) { return h.hit.line - h.hit.first_line; }

uint8_t mark_here(hll_state& h) {
    const var_display_format& f = format(h);
    const int at = relative_line(h);
    // An item without marks, or a line outside the stored range, reads as 0, which mark_opens()
    // takes as "no mark set".
    if (!f.line_marks || at < 0 || uint32_t(at) >= f.line_capacity) return 0;
    return f.line_marks[at];
}

const symdb_type* line_type_here(hll_state& h) {
    const var_display_format& f = format(h);
    const int at = relative_line(h);
    if (!f.line_types || at < 0 || uint32_t(at) >= f.line_capacity) return nullptr;
    return f.line_types[at];
}

bool mark_opens(uint8_t mark, int open) {
    const uint8_t kind = mark & vlk_kind_mask;
    // A mark on the line overrides the format: odd kinds are open and even ones closed. Without a
    // kind, a positive open level decides.
    return kind ? (kind & 1) != 0 : open > 0;
}

uint32_t window_step(const hll_state& h) { return h.render.attributes[var_attr_nesting_step]; }

// The renderer gives each element its own word by adding this step, so a step left out or added
// here shifts the hits behind it on the line.
void nesting_step(hll_state& h) { h.hit.attribute += window_step(h); }

void after_target(hll_state& h) {
    if (!window_step(h)) return;
    // Leaving a pointer target or a base part clears bits 16 to 23 and counts up from bit 26, so
    // 0x04050000 becomes 0x08000000. What follows thus gets words that differ from those inside
    // the target.
    h.hit.attribute = (h.hit.attribute & ~0x00FF0000u) + 0x04000000u;
}

void line_break(hll_state& h) {
    ++h.hit.line;
    // Each line starts its nesting words afresh; the low half and bit 25 are kept.
    h.hit.attribute &= 0x0200FFFFu;
}

// Words repeat from line to line, since line_break() restarts them, so the line must match as
// well.
bool at_target(const hll_state& h) { return h.hit.attribute == h.hit.target && h.hit.line == h.hit.target_line; }
// The tree mark is one fixed target for the whole line, so the first value on that line that asks
// takes the click.
bool mark_clicked(const hll_state& h) { return h.hit.target == var_hit_tree_mark && h.hit.line == h.hit.target_line; }

bool shows_string(hll_state& h, int size, uint32_t flags, bool kind_string) {
    const var_display_format& f = format(h);
    if (size == 1) return f.string || (flags & 0x0C) || kind_string;
    if (size == 2) return f.widestring || (flags & 0x0C) || kind_string;
    return false;
}

bool pascal_style(hll_state& h) {
    const hll_language_record* l = hll_current_language(h);
    // Without a language record the C notation is used.
    return l && (l->flags & (hll_lang_modula2 | hll_lang_pascal | hll_lang_plm | hll_lang_ada | hll_lang_chill));
}

// A dereference around the path up to this value's steps.
enum deref_form { deref_plain, deref_derived, deref_based_derived };

void wrap_dereference(hll_state& h, std::string& prefix, std::string& path, size_t suffix, deref_form form) {
    // A method hit has its complete text in the selection already, so the path around it is left
    // alone.
    if (h.selection.state == var_hit_method) return;
    const char* open = "(*(";
    const char* close = "))";
    if (form == deref_derived) {
        open = "(*[";
        close = "])";
    } else if (form == deref_based_derived) {
        open = "(&[";
        close = "])";
    } else if (pascal_style(h)) {
        open = "(";
        close = ")^";
    }
    prefix.insert(0, open);
    // `suffix` is where the pointer's own expression ends in the path; the steps taken inside the
    // target stand behind it. Path "p.x" with suffix 1 becomes "(*(p)).x", or "(p)^.x" in the
    // Pascal style.
    path.insert(std::min(suffix, path.size()), close);
}

bool class_with_bases(symdb_type* t) {
    t = resolved(t);
    // The flag must be tested before the class header is read, since a plain struct has none.
    return t && (t->code == hll_kind_struct || t->code == hll_kind_union) && (t->flags & symtf_class_header) &&
           symdb_class_header_of(t)->base_count > 0;
}

// --- the hit record -------------------------------------------------------------------

int count(hll_state& h, symdb_type* t, int mode, int open, uint32_t flags) {
    // Counting starts at the current relative line so that the marks of the lines below are found.
    // The through-pointer flag is dropped, as it is when the walk goes into elements.
    return var_value_line_count(h, t, relative_line(h), mode, open, flags & ~vrf_through_pointer);
}

void fill_common(hll_state& h, symdb_type* t, bool opened, uint32_t flags) {
    var_selection& s = h.selection;
    s.state = var_hit_element;
    s.line = relative_line(h);
    s.open = opened;
    s.element_type = t;
    s.element_flags = flags;
}

// Lines of the element now, opened and (on a Derived line) as its
// derived type.
void fill_line_counts(hll_state& h, symdb_type* t, int open, uint32_t flags) {
    var_selection& s = h.selection;
    // The derived type comes from the mark of the current line, so this must run before the walk
    // leaves the line with the tree mark.
    const symdb_type* derived = (mark_here(h) & vlk_kind_mask) == vlk_derived ? line_type_here(h) : nullptr;
    s.lines_now = derived ? count(h, const_cast<symdb_type*>(derived), 0, open, flags | vrf_inherited)
                          : count(h, t, 0, open, flags);
    s.lines_opened = count(h, t, 1, open, flags);
    // -1 says that the line shows no derived type, so there is no such count.
    s.lines_derived = derived ? count(h, const_cast<symdb_type*>(derived), 1, open, flags | vrf_inherited) : -1;
}

void fill_pointer(hll_state& h, symdb_type* t, int open, uint32_t flags, bool opened) {
    var_selection& s = h.selection;
    // A nonzero count means that an outer value on the same line has filled the record.
    // walk_pointer() goes on into the target after a mark click, and the target must not replace
    // the pointer's entry.
    if (s.lines_now) return;
    fill_common(h, t, opened, flags);
    symdb_type* target = pointee(t);
    fill_line_counts(h, t, open, flags);
    s.lines_first5 = 6;
    s.lines_first100 = 101;
    s.dump_possible = true;
    const int ts = type_size(target);
    s.string_possible = ts == 1 || ts == 2;
    s.derived_possible = class_with_bases(target) || (flags & vrf_cast_rule);
    s.number_element = false;
}

void fill_array(hll_state& h, symdb_type* t, symdb_type* element, int open, uint32_t flags, bool opened) {
    var_selection& s = h.selection;
    if (s.lines_now) return;
    fill_common(h, t, opened, flags);
    s.lines_now = count(h, t, 0, open, flags);
    s.lines_opened = count(h, t, 1, open, flags);
    // An array is never shown as a derived type, hence -1 here and derived_possible false below.
    s.lines_derived = -1;
    s.lines_first5 = 6;
    s.lines_first100 = 101;
    s.dump_possible = false;
    const int es = type_size(element);
    s.string_possible = es == 1 || es == 2;
    s.derived_possible = false;
    s.number_element = false;
}

void fill_struct(hll_state& h, symdb_type* t, int open, uint32_t flags, bool opened) {
    var_selection& s = h.selection;
    if (s.lines_now) return;
    fill_common(h, t, opened, flags);
    // derived_possible is not touched here: for a struct behind a reference, walk_based() has set
    // it before the struct is reached.
    fill_line_counts(h, t, open, flags);
    s.lines_first5 = 0;
    s.lines_first100 = 0;
    s.dump_possible = false;
    s.string_possible = false;
    s.number_element = false;
}

// --- the walk by kind -------------------------------------------------------------------

int walk(hll_state& h, symdb_type* type, std::string& prefix, std::string& path, size_t suffix, int open,
         int recursion, uint32_t flags);

int walk_scalar(hll_state& h, int open) {
    if (at_target(h)) return 1;
    // A scalar has nothing to open, so a click on its tree mark sets number_element in place of
    // the line counts.
    if (format(h).tree && open >= 0 && mark_clicked(h)) {
        var_selection& s = h.selection;
        s.state = var_hit_element;
        s.line = relative_line(h);
        s.number_element = true;
        return 1;
    }
    return 0;
}

// The element count of every level of a flattened extract.
int64_t level_count(symdb_type* t) {
    var_array_view a;
    // A type that is no array counts as one element, which leaves the multiplier in
    // walk_elements() unchanged.
    if (!var_array_of(t, &a)) return 1;
    if (t->code == hll_kind_extract) {
        const auto* e = static_cast<const hll_extract_body*>(t->base);
        // Both bounds are inclusive, so 3 to 7 gives 5. The arithmetic is done in 64 bits because
        // the difference of two 32-bit bounds can overflow.
        return int64_t(e->upper) - e->lower + 1;
    }
    return int64_t(a.last) - a.lower + 1;
}

// The elements first..last of an array (open: the array's open level after
// its tree decision).
int walk_elements(hll_state& h, symdb_type* t, const var_array_view& a, int32_t last, std::string& prefix,
                  std::string& path, size_t suffix, int open, int recursion, uint32_t flags, bool write_index = true) {
    const var_display_format& f = format(h);
    // Elements lie one level below the array. At 0 or more each starts on its own line; below 0
    // they all share the array's line.
    const int element_open = open - 1;
    if (element_open >= 0 && f.compact) line_break(h);
    // Elements of a closed array cannot reach another line, so the loop is pointless unless this
    // is the clicked line.
    if ((element_open < 0 && h.hit.target_line != h.hit.line) || last < a.first) return 0;
    for (int32_t i = a.first; i <= last; ++i) {
        // Elements wholly above the clicked line are passed by their line
        // counts, as the renderer passes the ones above the window.
        if (element_open >= 0 && h.hit.line < h.hit.target_line && i < last) {
            // At least one line is assumed, so the walk always moves forward. The last element is
            // kept out of this shortcut because no line break follows it.
            const int n = std::max(1, count(h, a.element, 0, element_open, flags));
            if (h.hit.line + n - 1 < h.hit.target_line) {
                h.hit.line += n;
                h.hit.attribute &= 0x0200FFFFu;
                continue;
            }
        }
        nesting_step(h);
        const bool flattened = t->code == hll_kind_extract && (t->flags & 0x20) && h.hit.extract_mode;
        if (walk(h, a.element, prefix, path, suffix, element_open, recursion, flags & ~vrf_through_pointer)) {
            if (flattened) {
                h.hit.extract_mode = 2;
                // Inner levels return first, so the index grows from the innermost outwards. For 4
                // inner elements, inner index 2 and outer index 1: 2 * 1 gives 2, the multiplier
                // becomes 4, and 1 * 4 makes it 6.
                h.hit.linear_index += int64_t(i) * h.hit.multiplier;
                h.hit.multiplier *= level_count(t);
            } else if (write_index && h.selection.state != var_hit_method) {
                // Inner levels insert their group first and outer ones then insert at the same
                // place, in front of it: "a" becomes "a[2]" and then "a[1][2]".
                std::string groups = "[" + std::to_string(i) + "]";
                if (h.hit.extract_mode == 2 && t->code == hll_kind_extract) {
                    // Flattened levels below this one: their one index
                    // follows this level's own.
                    groups += "[" + std::to_string(h.hit.linear_index) + "]";
                    // The flattened index has been written, so the state starts over; otherwise an
                    // outer level would write it a second time.
                    h.hit.extract_mode = 1;
                    h.hit.linear_index = 0;
                    h.hit.multiplier = 1;
                }
                path.insert(std::min(suffix, path.size()), groups);
            }
            return 1;
        }
        // Breaks lie between elements. One after the last would put everything behind the array a
        // line too low.
        if (i < last && element_open >= 0) line_break(h);
    }
    return 0;
}

int walk_array(hll_state& h, symdb_type* t, std::string& prefix, std::string& path, size_t suffix, int open,
               int recursion, uint32_t flags) {
    // The array's own cell comes before its elements and hits the array as a whole.
    if (at_target(h)) return 1;
    const var_display_format& f = format(h);
    var_array_view a;
    if (!var_array_of(t, &a)) return 0;
    if (t->code == hll_kind_packed_array) {
        if (f.tree && open >= 0) {
            const bool opened = mark_opens(mark_here(h), open);
            if (mark_clicked(h)) {
                fill_array(h, t, a.element, open, flags, opened);
                return 1;
            }
            // An opened array needs at least 1 to give its elements lines of their own; a closed
            // one gets 0, which keeps them on this line.
            open = opened ? std::max(open, 1) : 0;
        }
        return walk_elements(h, t, a, a.last, prefix, path, suffix, open, recursion, flags);
    }
    const int32_t es = type_size(a.element);
    int32_t last = a.last;
    if (f.tree && open >= 0) {
        const uint8_t kind = mark_here(h) & vlk_kind_mask;
        const bool opened = mark_opens(mark_here(h), open);
        if (mark_clicked(h)) {
            fill_array(h, t, a.element, open, flags, opened);
            return 1;
        }
        open = opened ? std::max(open, 1) : 0;
        if (!opened) {
            if ((kind == vlk_first5 || kind == vlk_first100) && es) {
                // The limit counts from the first element and never passes the real end: for
                // elements 10 to 200 the last one is 14 or 109.
                last = std::min(last, a.first + (kind == vlk_first5 ? 4 : 99));
                // The mark counts as closed in mark_opens(), yet these elements are drawn one to a
                // line, so the level is raised here.
                open = 1;
            } else if ((es == 1 || es == 2) && shows_string(h, es, flags, kind == vlk_string)) {
                return 0;
            }
        }
    } else if ((es == 1 || es == 2) && shows_string(h, es, flags, false)) {
        // An array drawn as a string has no cells per element, so there is nothing further to hit.
        return 0;
    }
    return walk_elements(h, t, a, last, prefix, path, suffix, open, recursion, flags);
}

// One nesting step and the pointer's target, the path dereferenced on a
// hit.
int walk_target(hll_state& h, symdb_type* target, std::string& prefix, std::string& path, size_t suffix, int open,
                int recursion, uint32_t flags, deref_form form) {
    nesting_step(h);
    // The target gets the end of the path as its suffix while the dereference closes at the
    // pointer's: for element 2 behind "p" the path is "p[2]" first and "(*(p))[2]" after wrapping.
    if (walk(h, target, prefix, path, path.size(), open, recursion, flags & ~vrf_through_pointer)) {
        wrap_dereference(h, prefix, path, suffix, form);
        return 1;
    }
    // On a miss the word must move on as the renderer's does behind a target, or later elements on
    // the line would not match.
    after_target(h);
    return 0;
}

// The dump of a pointer's target: one element.
int walk_dump(hll_state& h, std::string& prefix, std::string& path, size_t suffix) {
    nesting_step(h);
    if (!at_target(h)) return 0;
    wrap_dereference(h, prefix, path, suffix, deref_plain);
    return 1;
}

int walk_pointer(hll_state& h, symdb_type* t, std::string& prefix, std::string& path, size_t suffix, int open,
                 int recursion, uint32_t flags) {
    if (at_target(h)) return 1;
    const var_display_format& f = format(h);
    symdb_type* target = pointee(t);
    const int ts = type_size(target);
    // With the dump format the target is drawn as one dump whatever its type, so this comes before
    // the test for a missing target.
    if (f.pdump) return walk_dump(h, prefix, path, suffix);
    if (!target) return 0;
    // Without tree marks, or inside a closed value, `recursion` limits the depth. Each pointer
    // followed takes one off, so with 2 a linked list is followed through two pointers, which also
    // ends circular lists.
    if (!f.tree || open < 0) {
        // A string shows in the pointer's own cells.
        if (shows_string(h, ts, flags, false) || recursion < 1) return 0;
        return walk_target(h, target, prefix, path, suffix, open, recursion - 1, flags, deref_plain);
    }
    const uint8_t kind = mark_here(h) & vlk_kind_mask;
    const bool opened = mark_opens(mark_here(h), open);
    // A click on the line's tree mark hits the pointer; an element of the
    // target on the same line takes it as well (with its path).
    int hit = 0;
    if (mark_clicked(h)) {
        fill_pointer(h, t, open, flags, opened);
        hit = 1;
    }
    int inner = 0;
    if (kind == vlk_dump) {
        inner = walk_dump(h, prefix, path, suffix);
    } else if (kind == vlk_derived) {
        // The target under the type the line showed (its name and "::"
        // come first in the target's cells).
        const symdb_type* derived = line_type_here(h);
        // A line marked as derived but without a stored type falls back to the declared target and
        // a plain dereference.
        symdb_type* shown = derived ? resolved(const_cast<symdb_type*>(derived)) : target;
        inner = walk_target(h, shown, prefix, path, suffix, std::max(open, 1), recursion,
                            derived ? flags | vrf_inherited : flags, derived ? deref_derived : deref_plain);
    } else if (opened) {
        inner = walk_target(h, target, prefix, path, suffix, std::max(open, 1), recursion, flags, deref_plain);
    } else if (kind == vlk_content_line) {
        inner = walk_target(h, target, prefix, path, suffix, 0, recursion, flags, deref_plain);
    } else if ((kind == vlk_first5 || kind == vlk_first100) && ts > 0) {
        // The first targets as elements of an array behind the pointer:
        // their paths index the pointer.
        symdb_type* run = hll_type_array(h, target, kind == vlk_first5 ? 5 : 100);
        nesting_step(h);
        // No dereference is wrapped around this path, because indexing does it: element 3 behind
        // "p" is "p[3]". The pointer's own suffix is passed on for that reason.
        inner = run ? walk(h, run, prefix, path, suffix, 1, recursion, flags & ~vrf_through_pointer) : 0;
        if (!inner) after_target(h);
    } else if (kind == vlk_first5 || kind == vlk_first100) {
        inner = walk_target(h, target, prefix, path, suffix, 0, recursion, flags, deref_plain);
    } else if (shows_string(h, ts, flags, kind == vlk_string) || recursion < 1) {
        inner = 0;
    } else {
        // The branches above pass `recursion` on unchanged; this closed one takes one off, so that
        // it stops by itself.
        inner = walk_target(h, target, prefix, path, suffix, 0, recursion - 1, flags, deref_plain);
    }
    return hit || inner;
}

int walk_struct(hll_state& h, symdb_type* t, std::string& prefix, std::string& path, size_t, bool inner,
                int open, int recursion, uint32_t flags) {
    // A lazy type must be completed before its members, count and base count are read below.
    if ((t->flags & symtf_lazy) && h.symbols) complete_type_record(*h.symbols, t);
    if (at_target(h)) return 1;
    const var_display_format& f = format(h);
    var_hit_walk& w = h.hit;
    // A base part and an anonymous union belong to the lines of the struct around them and have no
    // tree mark of their own, so its open level is used as it stands.
    if (f.tree && open >= 0 && !inner && !(flags & vrf_anonymous_union)) {
        const bool opened = mark_opens(mark_here(h), open);
        if (mark_clicked(h)) {
            fill_struct(h, t, open, flags, opened);
            return 1;
        }
        open = opened ? std::max(open, 1) : 0;
    }
    if (f.compact && open > 0 && !w.base_part && !(flags & vrf_anonymous_union)) line_break(h);
    if ((flags & vrf_through_pointer) && open <= -4) return 0;
    // A closed value lies on one line.
    if (open < 1 && w.target_line != w.line) return 0;
    const symdb_member* members = symdb_members_of(t);
    const int total = members ? t->count : 0;
    // The bases are the first entries of the member list. The base loop covers 0 to bases - 1 and
    // the member loop starts at `bases`, whether or not the bases are shown.
    const int bases = (t->flags & symtf_class_header) ? symdb_class_header_of(t)->base_count : 0;
    // A step out of a base part is written with "::", so a member reached through a base reads
    // "d.Base::count".
    const char* step_text = w.base_part ? "::" : ".";
    bool shown = false;
    if (flags & vrf_inherited) {
        for (int i = 0; i < bases && i < total; ++i) {
            const symdb_member& m = members[i];
            // An empty base draws nothing, so it takes neither a line nor a nesting step.
            if (var_base_part_empty(h, m)) continue;
            if (shown && open > 0) line_break(h);
            nesting_step(h);
            shown = true;
            symdb_type* part = resolved(m.type);
            // A virtual base, or one whose type does not resolve, uses up its step but is not gone
            // into.
            if (!part || (m.flags & symmf_virtual_base)) {
                after_target(h);
                continue;
            }
            // The path is cut back to this length on a miss. On a hit it stays, as it names the
            // element found.
            const size_t keep = path.size();
            path += step_text;
            path.append(m.name, m.name_length);
            const bool keep_part = w.base_part;
            const int keep_depth = h.render.scope_depth;
            w.base_part = true;
            h.render.scope_depth = 1;
            int hit = 0;
            if (part->code == hll_kind_struct || part->code == hll_kind_union)
                hit = walk_struct(h, part, prefix, path, path.size(), true, open, recursion,
                                  flags & ~(vrf_through_pointer | vrf_anonymous_union));
            else
                hit = at_target(h);
            // Both values are put back before the hit is tested, so that the outer levels go on
            // with their own state either way.
            w.base_part = keep_part;
            h.render.scope_depth = keep_depth;
            if (hit) return 1;
            path.resize(keep);
            after_target(h);
        }
    }
    const int member_open = open - 1;
    addinfo_entry* rules = h.symbols && h.symbols->addinfo.index_count ? find_named_entry_flagged(*h.symbols, t) : nullptr;
    for (int i = bases; i < total; ++i) {
        const symdb_member& m = members[i];
        // A hidden member that is not drawn must not step the word or break the line.
        if ((m.flags & symmf_hidden) && !f.hidden) continue;
        if (shown && member_open >= 0) line_break(h);
        shown = true;
        symdb_type* mt = resolved(m.type);
        // Members wholly above the clicked line are passed by their lines.
        if (member_open >= 0 && w.line < w.target_line && mt && !var_same_type_check(t, mt)) {
            // The members of an anonymous union are shown at the level of the struct itself, so
            // they are counted with `open` and not with the level below.
            const bool anonymous = m.name_length == 0 && mt->code == hll_kind_union;
            const int n = std::max(1, count(h, mt, 0, anonymous ? open : member_open,
                                            anonymous ? (flags & ~vrf_through_pointer) | vrf_anonymous_union
                                                      : flags & (vrf_inherited | vrf_through_pointer)));
            if (w.line + n - 1 < w.target_line) {
                nesting_step(h);
                w.line += n - 1;
                continue;
            }
        }
        if (m.name_length == 0 && mt && mt->code == hll_kind_union) {
            nesting_step(h);
            if (var_same_type_check(t, mt)) continue;
            // The union has no name, so nothing is added to the path and its members follow the
            // outer struct directly.
            if (walk_struct(h, mt, prefix, path, path.size(), false, open, recursion,
                            (flags & ~vrf_through_pointer) | vrf_anonymous_union))
                return 1;
            continue;
        }
        nesting_step(h);
        // A member that matches the struct's own type is stepped over and not entered; otherwise
        // the walk would go down into it again and again.
        if (!mt || var_same_type_check(t, mt)) continue;
        const bool is_static = (m.flags & symmf_static) != 0;
        const int bits = bit_count(m);
        if (is_static && bits) continue;
        // Display rules apply to one value and are not inherited: the struct's own are removed and
        // the member's are looked up instead.
        const uint32_t member_flags = (flags & ~(vrf_string_rule | vrf_cast_rule | vrf_scaled | vrf_anonymous_union)) |
                                      var_member_display_rule(h, rules, m);
        const size_t keep = path.size();
        path += step_text;
        path.append(m.name, m.name_length);
        // A static member does not lie in the object the pointer leads to, so it loses the
        // through-pointer flag.
        if (walk(h, mt, prefix, path, path.size(), member_open, recursion,
                 is_static ? member_flags & ~vrf_through_pointer : member_flags))
            return 1;
        path.resize(keep);
    }
    if ((t->flags & symtf_class_header) && f.methods) {
        // Methods are drawn after the members, one step each. They have no value to walk into, so
        // the cell test is all that is needed.
        const symdb_class_header* c = symdb_class_header_of(t);
        for (int i = 0; i < c->extra_count && c->extras; ++i) {
            const symdb_class_extra& x = c->extras[i];
            if ((x.word & symxf_hidden) && !f.hidden) continue;
            if (shown && member_open >= 0) line_break(h);
            shown = true;
            nesting_step(h);
            if (!at_target(h)) continue;
            var_selection& s = h.selection;
            // A separate text of the method is preferred; otherwise the name is put together from
            // class and method, as in "Class::name".
            if (x.text && x.text != x.name && x.text_length > 0) {
                s.text.assign(x.text, x.text_length);
            } else {
                s.text.assign(t->name, t->name_length);
                s.text += "::";
                s.text.append(x.name, x.name_length);
            }
            // This state tells the levels above to leave the path alone and var_select_item_text()
            // to use just the method's text.
            s.state = var_hit_method;
            return 1;
        }
    }
    w.shown = shown;
    return 0;
}

int walk_based(hll_state& h, symdb_type* t, std::string& prefix, std::string& path, size_t suffix, int open,
               int recursion, uint32_t flags) {
    symdb_type* target = pointee(t);
    if (!target) return 0;
    h.selection.derived_possible = class_with_bases(target) || (flags & vrf_cast_rule);
    // A reference draws as its target, so it takes no step of its own and adds nothing to the
    // path.
    return walk(h, target, prefix, path, suffix, open, recursion, (flags | vrf_through_pointer) & 0xFF);
}

// Returns nonzero on a hit, with the path complete up to this level. On a miss prefix and path are
// as they came, and line and word stand where the renderer would be after the value, so the caller
// can go on from there.
int walk(hll_state& h, symdb_type* type, std::string& prefix, std::string& path, size_t suffix, int open,
         int recursion, uint32_t flags) {
    symdb_type* t = resolved(type);
    if (!t) return 0;
    h.hit.shown = true;
    // Where the drawing stops at a type that reaches itself, its text is
    // one cell of the value.
    const var_type_walk level(h, t);
    if (level.cycle) return at_target(h);
    switch (t->code) {
    case hll_kind_signed:
    case hll_kind_unsigned:
    case hll_kind_real:
    case hll_kind_enum:
    case hll_kind_range:
    case hll_kind_set:
    case hll_kind_char:
    case hll_kind_boolean:
    case hll_kind_member_pointer:
    case hll_kind_method_pointer:
    case hll_kind_bit: return walk_scalar(h, open);
    case hll_kind_pointer: return walk_pointer(h, t, prefix, path, suffix, open, recursion, flags);
    case hll_kind_array:
    case hll_kind_extract:
    case hll_kind_packed_array: return walk_array(h, t, prefix, path, suffix, open, recursion, flags);
    case hll_kind_struct:
    case hll_kind_union: return walk_struct(h, t, prefix, path, suffix, false, open, recursion, flags);
    case hll_kind_reference: return walk_based(h, t, prefix, path, suffix, open, recursion, flags);
    // A value of no elements (a function, a string): its own cells.
    default: return at_target(h);
    }
}


// One bracket group from the end of the text ("[...]"), nesting kept.
bool drop_last_bracket_group(std::string& text) {
    if (text.empty() || text.back() != ']') return false;
    // Going backwards, the group ends where the depth returns to 0: "a[1][b[2]]" becomes "a[1]".
    // Text that does not end in a bracket, or is unbalanced, is left unchanged.
    int depth = 0;
    for (size_t i = text.size(); i-- > 0;) {
        if (text[i] == ']') ++depth;
        else if (text[i] == '[' && --depth == 0) {
            text.resize(i);
            return true;
        }
    }
    return false;
}

}  // namespace

void var_load_window_attributes(hll_state& h) {
    var_load_plain_attributes(h);
    // Set after the plain attributes are loaded, since that load fills the same table. A nonzero
    // step is what makes elements on one line tell apart.
    h.render.attributes[var_attr_nesting_step] = var_window_nesting_step;
}

// Must come before var_hit_item(), because it resets the whole walk state. The field number is
// moved to the upper half, where the nesting words count: field 3 becomes 0x00030000.
void var_hit_begin(hll_state& h, uint32_t field, int target_line) {
    h.hit = var_hit_walk{};
    h.hit.target = field << 16;
    h.hit.target_line = target_line;
    var_hit_record_clear(h.selection);
}

// Sets just the item's start and keeps the target, so several items can be tested against one
// click.
void var_hit_item(hll_state& h, int first_line) {
    h.hit.line = first_line;
    h.hit.first_line = first_line;
    h.hit.attribute = var_hit_item_attribute;
}

int var_hit_test_path(hll_state& h, symdb_type* type, std::string& prefix, std::string& path, size_t suffix, int open,
                      int recursion, uint32_t flags) {
    // An hll_error from the walk reaches the caller here, unlike in var_select_item_text(), which
    // turns it into a miss.
    return walk(h, type, prefix, path, suffix, open, recursion, flags);
}

uint32_t var_hit_pass_value(hll_state& h, symdb_type* type, uint32_t attribute, int line, int first_line, int last_line,
                            int open, int recursion, uint32_t flags) {
    // Without a nesting step words do not move, so the value cannot change the word.
    if (!window_step(h)) return attribute;
    const var_hit_walk keep_walk = h.hit;
    // walk_based() sets this flag even when nothing is hit, so it is saved along with the walk
    // state to keep an earlier result intact.
    const bool keep_derived = h.selection.derived_possible;
    const int keep_depth = h.render.scope_depth;
    h.hit = var_hit_walk{};
    h.hit.attribute = attribute;
    h.hit.line = line;
    h.hit.first_line = first_line;
    // No element's word has bits in the low half: the walk meets none.
    h.hit.target = 1;
    // Aiming at the last line lets the walk pass the lines above by their counts and go through
    // the last one in full, where the final word arises.
    h.hit.target_line = last_line;
    std::string prefix;
    std::string path;
    uint32_t passed = attribute;
    try {
        walk(h, type, prefix, path, 0, open, recursion, flags);
        passed = h.hit.attribute;
    } catch (const hll_error&) {
        // If the type cannot be walked, the word is handed back as it came.
        passed = attribute;
    }
    h.hit = keep_walk;
    h.selection.derived_possible = keep_derived;
    h.render.scope_depth = keep_depth;
    return passed;
}

int var_select_item_text(hll_state& h, const char* text, symdb_type* type, var_display_format* format_of_item,
                         uint32_t rule_flags) {
    var_selection& s = h.selection;
    var_hit_walk& w = h.hit;
    // 1. The name, quoted when it holds a blank or a backslash and a digit
    //    (an expression in parentheses, as the table and chain windows
    //    build, stays as it is).
    char quoted[var_path_max + 3] = {};
    // A null text counts as empty and a long one is cut, which leaves room in the buffer for the
    // quotes and the final null.
    const size_t n = std::min(std::strlen(text ? text : ""), size_t(var_path_max - 1));
    if (n) std::memcpy(quoted, text, n);
    const int length = n && quoted[0] == '(' ? int(n) : quote_if_spaced(quoted, int(n));
    std::string name(quoted, size_t(length > 0 ? length : int(n)));
    // 2. A fresh record.
    var_hit_record_clear(s);
    // Set after the record is cleared, as clearing resets this field to 0.
    s.rule_flags = rule_flags;
    w.base_part = false;
    w.extract_mode = 0;
    w.multiplier = 1;
    w.linear_index = 0;
    h.render.scope_depth = 0;
    // 3. An extract: its elements are named from the array it cuts.
    symdb_type* t = resolved(type);
    if (t && t->code == hll_kind_extract) {
        w.extract_mode = 1;
        // One bracket group goes for each extract level: two nested levels turn "a[0..3][1..2]"
        // into "a", and the walk then adds the index of the clicked element.
        for (symdb_type* level = t; level && level->code == hll_kind_extract;) {
            drop_last_bracket_group(name);
            level = resolved(static_cast<const hll_extract_body*>(level->base)->element);
        }
    }
    // 4. An expression that is no name goes in parentheses.
    if (!name.empty() && !std::isalpha(static_cast<unsigned char>(name[0])) && name[0] != '\\' && name[0] != '_' &&
        name[0] != '`')
        name = "(" + name + ")";
    // 5. The walk.
    s.text.clear();
    s.scope.clear();
    const var_display_format& f = format(h);
    std::string prefix;
    // The path starts as the name with the suffix at its end, so members and indexes land behind
    // it, as in "v.list[2].x".
    std::string path = name;
    const uint32_t flags = rule_flags | (f.inherited ? uint32_t(vrf_inherited) : 0u);
    int hit = 0;
    try {
        hit = walk(h, type, prefix, path, path.size(), f.open, f.recursive, flags);
    } catch (const hll_error&) {
        // A type the walk cannot build (out of the context's memory) is
        // not hit.
        hit = 0;
    }
    // On a miss the texts are left empty, so nothing stale can be taken for a selection.
    if (!hit) {
        s.text.clear();
        s.scope.clear();
        return 0;
    }
    // 6. The flattened index of an extract behind the name.
    if (w.extract_mode == 2) path.insert(name.size(), "[" + std::to_string(w.linear_index) + "]");
    // A method hit has put its full text in place, and the item's path does not belong in it.
    if (s.state != var_hit_method) s.text += prefix + path;
    s.format = format_of_item;
    return 1;
}

int var_select_symbol_item(hll_state& h, symdb_symbol* symbol, bool full_path, var_display_format* format_of_item) {
    if (!symbol || symbol->kind != symk_variable) return 0;
    std::string name(symbol->name, symbol->name_length);
    // Local symbols keep their short name. For the others the full path is used if one can be
    // formatted; otherwise the short name stays.
    if (full_path && !(symbol->flags & symf_local) && h.symbols) {
        char text[var_path_max + 3];
        const int n = format_symbol_full_path(*h.symbols, text, symbol);
        if (n > 0) name.assign(text, size_t(n));
    }
    // A symbol of the minimal form is walked as the default basic type rather than having its type
    // looked up.
    symdb_type* type = symbol->form != symform_minimal ? hll_symbol_type(h, symbol) : hll_basic_type(h, hbt_default);
    uint32_t rule_flags = 0;
    if (h.symbols) rule_flags = var_symbol_display_rule(h, find_named_entry_of_symbol(*h.symbols, symbol));
    return var_select_item_text(h, name.c_str(), type, format_of_item, rule_flags);
}

void var_hit_record_clear(var_selection& s) {
    // Resets the hit's findings. Text, scope and format are not touched, so var_select_item_text()
    // clears the texts itself and sets the format on a hit.
    s.state = var_hit_plain;
    s.line = -1;
    s.lines_now = s.lines_opened = 0;
    s.lines_derived = -1;
    s.lines_first5 = s.lines_first100 = 0;
    s.string_possible = s.derived_possible = s.dump_possible = s.open = s.number_element = false;
    s.element_type = nullptr;
    s.element_flags = 0;
    s.rule_flags = 0;
    // A tree window names its entries again with each hit of its own.
    s.tree = nullptr;
    s.tree_shift = nullptr;
}

}  // namespace ksx
