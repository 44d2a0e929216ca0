// The annotated CTS list: around a position, the items the trace list
// shows instead of bare records, built from the event pages (source lines,
// calls and returns, executed instructions with their code and data
// records, interrupts, task switches, group changes and gap events), each
// at its display level; More and Less over the whole list; the cache
// column's cache-state text.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "cts/cts_events.h"
#include "cts/cts_state.h"

namespace ksx {

enum cts_item_kind : uint16_t {
    cik_end = 0x0000,
    cik_record = 0x0001,
    cik_code = 0x0002,
    cik_source = 0x0004,
    cik_plain_record = 0x0010,
    cik_value = 0x1000,
    cik_line_record = 0x1301,
    cik_line_call_record = 0x1500,
    cik_line_end = 0x1600,
    cik_call_return_record = 0x5100,
    cik_function = 0x5201,
    cik_task = 0x5400,
    cik_interrupt = 0x5800,
    cik_speculation_start = 0x5D00,
    cik_speculation_end = 0x5E00,
    cik_flow_lost = 0x5F00,
    cik_group = 0x6100,
};
inline constexpr uint16_t cik_main_line_bits = 0x4031;

struct cts_list_item {
    uint16_t kind = cik_end;
    uint16_t line_count = 1;
    int32_t record = -1;        // the record the item stands for (-1: the empty record)
    uintptr_t text = 0;         // call 1 / return 0; code items: the node's code
    cts_position position = 0;
    uint32_t caller_words[2] = {0, 0x80000000u};
    uint32_t address = 0;
    uint32_t access_class = 0;
    const cts_event_node* node = nullptr;
};

// 0 and the items (ended by cik_end), or -1 when the build deadline passed.
int cts_list_build(cts_state& c, std::vector<cts_list_item>& items, size_t capacity, cts_position position,
                   int before, int after);
// The items of one node.
int cts_list_node_items(cts_state& c, const cts_event_node& n, std::vector<cts_list_item>& out, size_t room);
// More (mode 0), Less (1) or recompute the pages' flags (2); the out flag
// tells whether instructions are shown.
void cts_list_more_less(cts_state& c, int mode, bool* instructions_shown);
// The matching return (forward) or call (backward) of the node at the
// position (a call, a return or a line start); the window's last or first record when there is none;
// the position itself when the user breaks.
cts_position cts_list_matching_call(cts_state& c, cts_position position, bool forward);
// Folds or unfolds around the node at the position: operation 0 (a call's
// lines) and 1 (its functions) over the call and its return, 2 (a line's
// instructions) and 3 (its functions) over a source line; `code` picks the
// change (0 toggles, -1 opens everything of its kind, 9 nothing). The
// pages' flags are recomputed after it.
void cts_list_fold(cts_state& c, cts_position position, int operation, int code, bool* instructions_shown);
// The two pairs of tree-column cells of the node at the position: the
// line form (brackets or parentheses, then the nested lines' state) or the
// call form (the call's lines, then its nested functions); blanks without
// such a node.
void cts_list_tree_marker(cts_state& c, cts_position position, bool line_form, char out[4]);
// A cache-line state column.
std::string cache_state_text(const char* prefix, int state, const uint32_t counts[4], uint32_t fallback);

}  // namespace ksx
