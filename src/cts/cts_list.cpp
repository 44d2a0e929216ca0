/*
 * Turns the nodes of the event pages into a flat list of display items around a position, and
 * changes the display bits that decide which items a node yields. cts_list_build walks backwards
 * and then forwards from the position, expands each node through cts_list_node_items and falls
 * back to plain records where the nodes end. cts_list_more_less changes the detail of all pages at
 * once, while cts_list_fold changes one call or one line and then has the page bits recomputed
 * from the nodes. Items point into the nodes, their value lines and their code, so they must not
 * be used after those are gone.
 */
#include "cts/cts_list.h"

#include <algorithm>

namespace ksx {

namespace {

// Bit 0x10 is left out: a node with no other event bit passes produces() only through its display
// bits.
constexpr uint16_t shows_something_events = 0x1EF;

// The position is the node's own; callers that list another record of the same node overwrite it.
// A record of -1 means that the item stands for no record.
cts_list_item item(uint16_t kind, const cts_event_node& n, int32_t record) {
    cts_list_item i;
    i.kind = kind;
    i.record = record;
    i.position = n.position;
    i.caller_words[0] = n.caller_words[0];
    i.caller_words[1] = n.caller_words[1];
    i.address = n.address;
    i.access_class = n.access_class;
    i.node = &n;
    return i;
}

bool main_line(uint16_t kind) { return (kind & cik_main_line_bits) != 0; }

// A cheap test made before a node is expanded. A node that passes can still yield nothing, for
// example a call whose function display is off, so the callers also check for an empty result.
bool produces(const cts_event_node& n) {
    return (n.event_bits & shows_something_events) || (n.display & (cdf_instructions | cdf_all_cycles));
}

// The last line-start node at or before n (walking back through pages).
const cts_event_node* line_node_before(cts_state& c, const cts_event_node* n) {
    // The walk starts with n itself, so a node that starts a line is its own answer. The result is
    // null when no line start turns up within 100000 nodes.
    for (int guard = 0; n && guard < 100000; ++guard) {
        if (n->event_bits & ceb_line) return n;
        n = cts_event_previous_node(c, n);
    }
    return nullptr;
}

// The window end is exclusive. Without a run the result is -1, so the forward walk adds no plain
// records from record 0 on.
int32_t last_record(const cts_state& c) { return c.run ? c.run->window_end - 1 : -1; }

void plain_record(std::vector<cts_list_item>& out, int32_t record) {
    cts_list_item i;
    i.kind = cik_plain_record;
    i.record = record;
    i.position = cts_at_record(record);
    out.push_back(i);
}

}  // namespace

// Appends the node's items in display order and returns how many were added. Items beyond `room`
// are dropped without notice, so a full result may be cut short. A node that is both call and
// return gets its call line near the start and its return line last.
int cts_list_node_items(cts_state& c, const cts_event_node& n, std::vector<cts_list_item>& out, size_t room) {
    const size_t start = out.size();
    const int32_t record = cts_record_of(n.position);
    auto push = [&](const cts_list_item& i) {
        if (out.size() - start < room) out.push_back(i);
    };
    static constexpr uint16_t code_items[] = {0, cik_flow_lost, cik_interrupt, cik_speculation_start,
                                              cik_speculation_end};
    // The code is a number held in a bit field, not a set of flags: 2 picks cik_interrupt. The
    // values 0 and above 4 add no item.
    const int code = (n.event_bits & ceb_code_mask) >> 5;
    if (code >= 1 && code <= 4) push(item(code_items[code], n, -1));
    if (n.event_bits & ceb_task) {
        // The task switch's line shows the task the switch went to.
        cts_list_item t = item(cik_task, n, -1);
        t.address = uint32_t(reinterpret_cast<uintptr_t>(n.task));
        push(t);
    }
    if (n.event_bits & ceb_group) push(item(cik_group, n, record));
    auto values = [&](int list) {
        for (const cts_value_line* v = n.values[list]; v; v = v->next) {
            cts_list_item i = item(cik_value, n, -1);
            // The item carries a pointer to the value line, not its text.
            i.text = reinterpret_cast<uintptr_t>(v);
            push(i);
        }
    };
    if ((n.event_bits & ceb_call) && (n.display & cdf_functions)) {
        cts_list_item i = item(cik_function, n, record);
        // The text field tells the two function lines apart: 1 for the call here, 0 for the return
        // at the end. The locals follow the call only when source lines are off.
        i.text = 1;
        push(i);
        if (!(n.display & cdf_lines)) values(cvl_locals);
    }
    if ((n.event_bits & ceb_line) && (n.display & cdf_lines)) {
        values(cvl_before);
        push(item(cik_source, n, record));
        values(cvl_changed);
        // With instructions shown, the block below adds the record itself, so a record line here
        // would list it twice.
        if (!(n.display & cdf_instructions))
            push(item((n.event_bits & ceb_call) ? cik_line_call_record : cik_line_record, n, record));
    }
    if (n.display & cdf_instructions) {
        const cts_event_node* next = cts_event_next_node(c, &n);
        if (n.event_bits & ceb_instruction) {
            push(item((n.event_bits & (ceb_call | ceb_return)) ? cik_call_return_record : cik_record, n, record));
            cts_list_item code_item = item(cik_code, n, record);
            code_item.text = reinterpret_cast<uintptr_t>(n.code);
            push(code_item);
        }
        if (n.display & cdf_all_cycles) {
            // The instruction's own record was added above, so the cycles start one later. With an
            // instruction at record 100 and the next node at 104, this loop adds 101, 102 and 103.
            // After the last node it runs to the end of the window.
            const int32_t from = (n.event_bits & ceb_instruction) ? record + 1 : record;
            const int32_t to = next ? cts_record_of(next->position) : last_record(c) + 1;
            for (int32_t r = from; r < to && out.size() - start < room; ++r) {
                cts_list_item i = item(cik_record, n, r);
                i.position = cts_at_record(r);
                out.push_back(i);
            }
        } else if ((n.event_bits & ceb_instruction) && n.access_list) {
            // The list has no length and ends at the cts_access_list_end marker, so an array
            // without that marker would be read past its end.
            for (const uint32_t* a = n.access_list; *a != cts_access_list_end; ++a) {
                cts_list_item i = item(cik_record, n, int32_t(*a));
                i.position = cts_at_record(int32_t(*a));
                push(i);
            }
        }
        // The next node starts a new line, so the current one ends here. The item is built from
        // the node where that line began, which may lie several nodes back, and so carries that
        // node's position and record.
        if ((n.event_bits & ceb_instruction) && next && (next->event_bits & ceb_line)) {
            if (const cts_event_node* l = line_node_before(c, &n)) push(item(cik_line_end, *l, cts_record_of(l->position)));
        }
    }
    if ((n.event_bits & ceb_return) && (n.display & cdf_functions)) {
        values(cvl_locals);
        cts_list_item i = item(cik_function, n, record);
        i.text = 0;
        push(i);
    }
    return int(out.size() - start);
}

// Collects at least `before` lines above and `after` lines below P, as far as capacity and the
// window allow. Returns 0 with a cik_end item last, or -1 when the time limit was hit; in that
// case the items are empty or incomplete and have no end item.
int cts_list_build(cts_state& c, std::vector<cts_list_item>& items, size_t capacity, cts_position P, int before,
                   int after) {
    cts_event_state& ev = cts_events(c);
    ev.timed_out = false;
    ev.deadline = c.services.now_ms(c) + 1000;
    ++ev.build_counter;
    items.clear();
    const int32_t first_record = c.run ? c.run->window_start : 0;
    const int32_t end_record = last_record(c);

    // Backwards: later items first, counted from last to first.
    std::vector<cts_list_item> back;
    int total = 0, below = 0;
    bool first_node = true;
    const cts_event_node* n = cts_event_node_find(c, P, 1);
    // The record counter matters only once there is no node left; until then -1 is a placeholder.
    // Without any node the walk starts with the plain record just before P.
    int32_t record = n ? -1 : cts_record_of(P) - 1;
    cts_position reached = P;
    // Counts from the last item to the first. `below` is the number of lines under the topmost
    // main line so far: two lines counted, then a main line of one, give below 2 and total 3.
    auto count_back = [&](const std::vector<cts_list_item>& produced) {
        for (size_t k = produced.size(); k-- > 0;) {
            if (main_line(produced[k].kind)) below = total;
            total += produced[k].line_count;
        }
    };
    // The last 100 places are kept free for the forward walk. This condition also keeps the room
    // computed below above zero, which matters because the sizes are unsigned.
    while (back.size() + 100 < capacity) {
        // Stops once the topmost main line has enough lines under it. The second test keeps the
        // walk going while both counts are still 0, even if `before` is 0.
        if (below >= before && below != total) break;
        std::vector<cts_list_item> produced;
        if (n) {
            if (produces(*n)) cts_list_node_items(c, *n, produced, capacity - back.size() - 100);
            reached = n->position;
            n = cts_event_previous_node(c, n);
            // The nodes are used up, so the walk goes on with plain records from the one before
            // the earliest node down to the start of the window.
            if (!n) record = cts_record_of(reached) - 1;
            if (produced.empty()) continue;
        } else {
            if (record < first_record) break;
            plain_record(produced, record--);
        }
        count_back(produced);
        // The first batch is listed but not counted, so `before` applies to the lines above it.
        if (first_node) {
            first_node = false;
            total = below = 0;
        }
        // Each batch is older than those already held, so putting it in front keeps the list in
        // ascending order.
        back.insert(back.begin(), produced.begin(), produced.end());
        if (ev.timed_out) return -1;
    }
    if (ev.timed_out) return -1;
    items = std::move(back);

    // Forwards.
    int above = 0;
    total = 0;
    n = cts_event_node_find(c, P, 2);
    record = n ? -1 : cts_record_of(P);
    while (items.size() + 10 < capacity) {
        if (above >= after && above != total) break;
        std::vector<cts_list_item> produced;
        int32_t at_record;
        if (n) {
            at_record = cts_record_of(n->position);
            if (produces(*n)) cts_list_node_items(c, *n, produced, capacity - items.size() - 10);
            const cts_event_node* was = n;
            n = cts_event_next_node(c, n);
            if (!n) record = cts_record_of(was->position) + 1;
            if (produced.empty()) continue;
        } else {
            if (record > end_record) break;
            at_record = record;
            plain_record(produced, record++);
        }
        // Lines at P's own record are listed but not counted towards `after`. With one-line main
        // items after it and `after` 2, the walk stops after the third: above is then 2 and total
        // 3.
        if (at_record != cts_record_of(P)) {
            for (const cts_list_item& i : produced) {
                if (main_line(i.kind)) above = total;
                total += i.line_count;
            }
        }
        items.insert(items.end(), produced.begin(), produced.end());
        if (ev.timed_out) return -1;
    }
    if (ev.timed_out) return -1;

    // Of consecutive record lines of one record only every second keeps
    // its record kind (the first becomes the call/return form).
    int prev = -1;
    for (size_t k = 0; k < items.size(); ++k) {
        const uint16_t kind = items[k].kind;
        if (!((kind & 1) || kind == cik_line_call_record || kind == cik_line_end || kind == cik_call_return_record))
            continue;
        // It is the later item that changes. In a run of three with the same odd kind other than
        // cik_record, the second loses bit 0, and the third, compared with that changed item,
        // keeps its kind. Items skipped above, such as value lines, do not break a run.
        if ((kind & 1) && prev >= 0 && items[size_t(prev)].record == items[k].record && (items[size_t(prev)].kind & 1)) {
            items[k].kind = kind == cik_record ? cik_call_return_record : uint16_t(kind & ~1u);
        }
        prev = int(k);
    }
    // The forward loop stops 10 places short of the capacity, which leaves room for this item.
    cts_list_item end;
    end.kind = cik_end;
    items.push_back(end);
    return 0;
}

// Mode 0 shows one level more, mode 2 recomputes the page bits from the nodes, and other modes
// show one level less. In modes 0 and 1 *instructions_shown is written only when the instruction
// level itself changes, so the caller's value has to be valid before.
void cts_list_more_less(cts_state& c, int mode, bool* instructions_shown) {
    cts_event_state& ev = cts_events(c);
    auto for_all = [&](auto&& f) {
        for (cts_event_page& pg : ev.pages) {
            f(pg.display);
            for (cts_event_node* n = pg.first; n; n = n->next) f(n->display);
        }
    };
    if (mode == 2) {
        bool any = false;
        for (cts_event_page& pg : ev.pages) {
            // A page without nodes keeps its bits and has no say in *instructions_shown.
            if (!pg.first) continue;
            uint16_t d = 0;
            for (cts_event_node* n = pg.first; n; n = n->next) d |= uint16_t(n->display & 0xC9);
            pg.display = d;
            any = any || (d & cdf_instructions);
        }
        if (instructions_shown) *instructions_shown = any;
        return;
    }
    static constexpr uint16_t levels[] = {cdf_functions, cdf_lines, cdf_instructions, cdf_all_cycles};
    if (mode == 0) {
        for (uint16_t level : levels) {
            // The first level that is missing anywhere is set everywhere, one level a call. If a
            // single node lacks cdf_lines after a fold, this call only evens that out, and the
            // next one goes on to instructions.
            bool lacking = false;
            for_all([&](uint16_t& d) { lacking = lacking || !(d & level); });
            if (!lacking) continue;
            for_all([&](uint16_t& d) {
                d = uint16_t(d | level);
                if (level == cdf_functions)
                    d = uint16_t((d | cdf_nested_functions_shown | cdf_nested_lines_shown) &
                                 ~(cdf_nested_functions_hidden | cdf_nested_lines_hidden));
            });
            if (level == cdf_instructions && instructions_shown) *instructions_shown = true;
            return;
        }
        return;
    }
    // Goes from the finest level to the coarsest and clears the first one found on any page or
    // node, so one unfolded line is enough to make its level the one removed.
    for (int i = 3; i >= 0; --i) {
        const uint16_t level = levels[i];
        bool has = false;
        for_all([&](uint16_t& d) { has = has || (d & level); });
        if (!has) continue;
        for_all([&](uint16_t& d) {
            d = uint16_t(d & ~level);
            if (level == cdf_functions)
                d = uint16_t((d | cdf_nested_functions_hidden | cdf_nested_lines_hidden) &
                             ~(cdf_nested_functions_shown | cdf_nested_lines_shown));
        });
        if (level == cdf_instructions && instructions_shown) *instructions_shown = false;
        return;
    }
}

// From a call, the forward search finds its return; from a return, the backward search finds its
// call. Without a node or a match the result is the edge of the window, and after a user break it
// is `position` itself, so callers have to check what lies there.
cts_position cts_list_matching_call(cts_state& c, cts_position position, bool forward) {
    const cts_position first = c.run ? cts_at_record(c.run->window_start) : 0;
    const cts_position last = c.run ? cts_at_record(c.run->window_end - 1) : 0;
    const cts_event_node* n = cts_event_node_find(c, position, 0);
    if (!n) return forward ? last : first;
    int depth = 0;
    // The call at the line's node itself opens the depth it returns from.
    for (n = forward ? cts_event_next_node(c, n) : cts_event_previous_node(c, n); n;
         n = forward ? cts_event_next_node(c, n) : cts_event_previous_node(c, n)) {
        if (c.services.user_break(c)) return position;
        const bool call = n->event_bits & ceb_call, ret = n->event_bits & ceb_return;
        // Nested calls are skipped by depth: call B raises it to 1, B's return lowers it to 0, and
        // the next return is the match. For a node that is both, the return counts first going
        // forward and the call first going backward, which mirrors the order in time.
        if (forward) {
            if (ret && depth == 0) return n->position;
            if (ret) --depth;
            if (call) ++depth;
        } else {
            if (call && depth == 0) return n->position;
            if (call) --depth;
            if (ret) ++depth;
        }
    }
    return forward ? last : first;
}

// State 254 gives eight blanks without the prefix; otherwise the prefix is followed by a body
// padded to at least eight characters. State 3 with counts {0, 5, 0, 2} gives "WT 5/-/2".
std::string cache_state_text(const char* prefix, int state, const uint32_t counts[4], uint32_t fallback) {
    if (state == 254) return "        ";
    std::string s = prefix;
    std::string body;
    if (state == 255) {
        body = "?";
    } else {
        const bool b0 = state & 1, b1 = state & 2;
        body = b0 && b1 ? "WT " : b0 ? "WB " : b1 ? "NB " : "NC ";
        if (counts[0] != 0) {
            // The sum is taken in 64 bits so that four 32-bit counts cannot overflow.
            body += std::to_string(uint64_t(counts[0]) + counts[1] + counts[2] + counts[3]) + "?";
        } else if (counts[1] == 0 && counts[2] == 0 && counts[3] == 0) {
            body += fallback ? std::to_string(fallback) : "-";
        } else {
            body += counts[1] ? std::to_string(counts[1]) : "-";
            body += "/";
            body += counts[2] ? std::to_string(counts[2]) : "-";
            if (counts[3]) body += "/" + std::to_string(counts[3]);
        }
    }
    while (body.size() < 8) body += ' ';
    return s + body;
}

}  // namespace ksx

// --- folding -----------------------------------------------------------------------------

namespace ksx {

namespace {

// cdf_functions is left out on purpose: clearing these levels hides a function's details but keeps
// its call and return lines.
constexpr uint16_t detail_levels = cdf_lines | cdf_instructions | cdf_all_cycles;
// Walks over data the fill replays: bounded, so a damaged page list ends.
constexpr int fold_walk_limit = 1 << 20;

// Shown and hidden exclude each other, so setting one clears the other. A node with neither has no
// nested marker.
void show_nested_functions(uint16_t& d) {
    d = uint16_t((d | cdf_nested_functions_shown) & ~cdf_nested_functions_hidden);
}
void show_nested_lines(uint16_t& d) { d = uint16_t((d | cdf_nested_lines_shown) & ~cdf_nested_lines_hidden); }
// A nested state that is set becomes hidden.
void hide_nested(uint16_t& d) {
    if (d & (cdf_nested_functions_shown | cdf_nested_functions_hidden))
        d = uint16_t((d | cdf_nested_functions_hidden) & ~cdf_nested_functions_shown);
    if (d & (cdf_nested_lines_shown | cdf_nested_lines_hidden))
        d = uint16_t((d | cdf_nested_lines_hidden) & ~cdf_nested_lines_shown);
}

bool is_call(const cts_event_node* n) { return n->event_bits & ceb_call; }
bool is_return(const cts_event_node* n) { return n->event_bits & ceb_return; }

// Calls fn(node, depth) for the nodes after `from` up to and including
// the one at `end`; depth counts the calls open before the node.
template <class Fn>
void walk_call(cts_state& c, cts_event_node* from, cts_position end, Fn fn) {
    int depth = 0;
    int guard = 0;
    for (cts_event_node* n = cts_event_next_node(c, from); n && n->position <= end && guard < fold_walk_limit;
         n = cts_event_next_node(c, n), ++guard) {
        // The return lowers the depth before fn runs and the call raises it after, so a nested
        // call and its return are both seen with the same depth. For one called directly from
        // `from` that is 0, and the nodes between them get 1.
        if (is_return(n) && depth > 0) --depth;
        fn(n, depth);
        if (is_call(n)) ++depth;
    }
}

void fold_call(cts_state& c, cts_event_node* call, cts_position end, int operation, int code) {
    // Code 0 toggles by the call's present state: operation 1 switches nested functions (5 opens,
    // 7 closes), the other switches source lines (4 opens, 8 closes). Code -1 opens everything
    // inside, and other codes are taken as given.
    if (code == 0) {
        if (operation == 1) code = (call->display & cdf_nested_functions_hidden) ? 5 : 7;
        else code = (call->display & cdf_lines) ? 8 : 4;
    } else if (code == -1) {
        code = operation == 1 ? 6 : 1;
    }
    // Null when no node lies at `end`, as can happen if the return is outside the window. Then
    // every node walked counts as inside.
    cts_event_node* end_node = cts_event_node_find(c, end, 0);
    auto inside = [&](cts_event_node* n) { return n != end_node; };
    switch (code) {
    case 7:
        // The call and its return keep their function lines and lose only their details, so the
        // folded call stays visible and can be opened again.
        for (cts_event_node* n : {call, end_node}) {
            if (!n) continue;
            n->display = uint16_t((n->display | cdf_nested_functions_hidden) & ~cdf_nested_functions_shown);
            if (n->display & (cdf_nested_lines_shown | cdf_nested_lines_hidden))
                n->display = uint16_t((n->display | cdf_nested_lines_hidden) & ~cdf_nested_lines_shown);
            n->display = uint16_t(n->display & ~detail_levels);
        }
        walk_call(c, call, end, [&](cts_event_node* n, int) {
            if (!inside(n)) return;
            n->display = uint16_t(n->display & ~(detail_levels | cdf_functions));
            hide_nested(n->display);
        });
        break;
    case 5:
        show_nested_functions(call->display);
        walk_call(c, call, end, [&](cts_event_node* n, int depth) {
            if (!inside(n)) {
                show_nested_functions(n->display);
                return;
            }
            if (depth == 0) {
                show_nested_lines(n->display);
                if (is_call(n)) n->display = uint16_t(n->display | cdf_functions);
            } else if (depth == 1 && is_return(n)) {
                n->display = uint16_t(n->display | cdf_functions);
            }
        });
        break;
    case 6:
    case 1:
        walk_call(c, call, end, [&](cts_event_node* n, int) {
            if (!inside(n)) return;
            n->display = uint16_t(n->display | cdf_functions | (code == 1 ? cdf_lines : 0));
            show_nested_functions(n->display);
            show_nested_lines(n->display);
        });
        break;
    case 4:
        call->display = uint16_t(call->display | cdf_lines);
        walk_call(c, call, end, [&](cts_event_node* n, int depth) {
            // Depth 0 limits the change to the function's own lines; those of the functions it
            // calls come with depth 1 or more.
            if (inside(n) && depth == 0) n->display = uint16_t(n->display | cdf_lines);
        });
        break;
    case 2:
    case 3: {
        // The enclosing function's own lines before the call and after its return.
        auto apply = [&](cts_event_node* n) {
            if (!(n->event_bits & ceb_line)) return;
            n->display = code == 3 ? uint16_t(n->display | cdf_lines) : uint16_t(n->display & ~cdf_lines);
        };
        int depth = 0, guard = 0;
        for (cts_event_node* n = cts_event_previous_node(c, call); n && guard < fold_walk_limit;
             n = cts_event_previous_node(c, n), ++guard) {
            if (is_call(n)) {
                // A call met at depth 0 is the entry of the enclosing function, where its lines
                // begin. Returns met on the way back raise the depth, so that finished calls are
                // skipped.
                if (depth == 0) break;
                --depth;
            }
            if (is_return(n)) ++depth;
            if (depth == 0) apply(n);
        }
        depth = 0;
        guard = 0;
        for (cts_event_node* n = end_node ? cts_event_next_node(c, end_node) : nullptr; n && guard < fold_walk_limit;
             n = cts_event_next_node(c, n), ++guard) {
            if (is_return(n)) {
                if (depth == 0) break;
                --depth;
            }
            if (depth == 0) apply(n);
            if (is_call(n)) ++depth;
        }
        break;
    }
    case 8:
        // The nested state is not touched, so the marker for nested functions stays as it was.
        call->display = uint16_t(call->display & ~detail_levels);
        walk_call(c, call, end, [&](cts_event_node* n, int) { n->display = uint16_t(n->display & ~detail_levels); });
        break;
    default: break;
    }
}

void fold_line(cts_state& c, cts_event_node* line, int operation, int code) {
    // Code 0 toggles: operation 2 switches the line's instructions (1 on, 7 off), the other
    // switches its nested part (2 opens, 6 closes). Code -1 opens everything, with all cycles for
    // operation 2.
    if (code == 0) {
        if (operation == 2) code = (line->display & cdf_instructions) ? 7 : 1;
        else code = (line->display & cdf_nested_lines_hidden) ? 2 : 6;
    } else if (code == -1) {
        code = operation == 2 ? 8 : 3;
    }
    if (code == 9) return;
    if (code == 2) show_nested_lines(line->display);
    // A line without a nested state gets none here, so no fold marker appears where there was
    // none.
    if (code == 6 && (line->display & (cdf_nested_lines_shown | cdf_nested_lines_hidden)))
        line->display = uint16_t((line->display | cdf_nested_lines_hidden) & ~cdf_nested_lines_shown);
    int depth = 0, guard = 0;
    // The line's own node first, then the nodes up to the next line start
    // at depth 0 (any depth for code 7).
    for (cts_event_node* n = line; n && guard < fold_walk_limit; n = cts_event_next_node(c, n), ++guard) {
        if (n != line) {
            // A return at depth 0 leaves the line's own function. The depth stays 0, so the walk
            // ends at the next line start in the caller.
            if (is_return(n) && depth > 0) --depth;
            if ((n->event_bits & ceb_line) && (depth == 0 || code == 7)) break;
        }
        uint16_t& d = n->display;
        switch (code) {
        case 7: d = uint16_t(d & ~(cdf_instructions | cdf_all_cycles)); break;
        case 1: d = uint16_t(d | cdf_instructions); break;
        case 8: d = uint16_t(d | cdf_instructions | cdf_all_cycles); break;
        case 2:
            if (depth == 0 && is_call(n)) d = uint16_t(d | cdf_functions);
            if (depth == 1 && is_return(n)) d = uint16_t(d | cdf_functions);
            break;
        case 3:
            if (is_call(n) || is_return(n)) {
                d = uint16_t(d | cdf_functions);
                show_nested_functions(d);
            }
            show_nested_lines(d);
            break;
        case 4:
            if (depth <= 1) d = uint16_t(d | cdf_functions | cdf_lines);
            break;
        case 5:
            d = uint16_t(d | cdf_functions | cdf_lines);
            show_nested_functions(d);
            show_nested_lines(d);
            break;
        case 6:
            // The line's own node keeps its function bit; the nodes after it lose theirs, and
            // those inside called functions lose their details too.
            if (n != line) d = uint16_t(d & ~cdf_functions);
            if (depth > 0) d = uint16_t(d & ~detail_levels);
            if (n != line) hide_nested(d);
            break;
        default: break;
        }
        if (is_call(n)) ++depth;
    }
}

}  // namespace

// Operations 0 and 1 work on a call, 2 and 3 on a line. When the position does not suit the
// operation nothing changes, and *instructions_shown is left as it was.
void cts_list_fold(cts_state& c, cts_position position, int operation, int code, bool* instructions_shown) {
    if (code == 9) return;
    cts_event_node* n = cts_event_node_find(c, position, 0);
    if (!n) return;
    if (operation == 0 || operation == 1) {
        cts_event_node* call = n;
        if (is_return(n) && !is_call(n)) {
            const cts_position start = cts_list_matching_call(c, position, false);
            call = cts_event_node_find(c, start, 0);
            // Also catches a search that ended without a match: a user break gives back the
            // return's own position, which holds no call.
            if (!call || !is_call(call)) return;
        } else if (!is_call(n)) {
            return;
        }
        const cts_position end = cts_list_matching_call(c, call->position, true);
        fold_call(c, call, end, operation, code);
    } else if (operation == 2 || operation == 3) {
        if (operation == 2 && !(n->event_bits & ceb_line)) return;
        fold_line(c, n, operation, code);
    }
    cts_list_more_less(c, 2, instructions_shown);
}

// Fills exactly four characters without a terminating zero. The first two show the node's own
// state and the last two its nested part; a call with lines shown and nested functions hidden
// gives -'+'.
void cts_list_tree_marker(cts_state& c, cts_position position, bool line_form, char out[4]) {
    out[0] = out[1] = out[2] = out[3] = ' ';
    const cts_event_node* n = cts_event_node_find(c, position, 0);
    if (!n) return;
    constexpr char branch = 39;
    auto pair = [&](char* at, bool shown, bool hidden) {
        if (shown) {
            at[0] = '-';
            at[1] = branch;
        } else if (hidden) {
            at[0] = '+';
            at[1] = '\'';
        }
    };
    if (line_form) {
        if (!(n->event_bits & ceb_line)) return;
        const bool brackets = (n->display & (cdf_instructions | cdf_all_cycles)) != 0;
        out[0] = brackets ? '[' : '(';
        out[1] = brackets ? ']' : ')';
        pair(out + 2, n->display & cdf_nested_lines_shown, n->display & cdf_nested_lines_hidden);
        return;
    }
    if (!(n->event_bits & ceb_call)) return;
    // The two conditions are opposites, so a call gets either the minus or the plus here, while
    // the nested pair below stays blank if neither bit is set.
    pair(out, n->display & cdf_lines, !(n->display & cdf_lines));
    pair(out + 2, n->display & cdf_nested_functions_shown, n->display & cdf_nested_functions_hidden);
}

}  // namespace ksx
