// The CTS event pages: per checkpoint interval the notes the annotated
// trace list shows besides the raw records (executed instructions with
// their code and data-access records, source-line starts, calls, returns,
// task switches, group changes, interrupts and the gap events). Pages are
// filled on demand by replaying their interval once more (seek kind 13),
// kept while the list needs them and dropped least recently used first.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "cts/cts_hll.h"
#include "cts/cts_state.h"

namespace ksx {

enum cts_event_bit : uint16_t {
    ceb_line = 0x0001,
    ceb_call = 0x0002,
    ceb_return = 0x0004,
    ceb_task = 0x0008,
    ceb_instruction = 0x0010,
    ceb_code_mask = 0x00E0,  // bits 5-7: the event code
    ceb_flow_lost = 0x0020,
    ceb_interrupt = 0x0040,
    ceb_speculation_start = 0x0060,
    ceb_speculation_end = 0x0080,
    ceb_group = 0x0100,
};

enum cts_display_flag : uint16_t {
    cdf_functions = 0x0001,
    cdf_nested_functions_shown = 0x0002,
    cdf_nested_functions_hidden = 0x0004,
    cdf_lines = 0x0008,
    cdf_nested_lines_shown = 0x0010,
    cdf_nested_lines_hidden = 0x0020,
    cdf_instructions = 0x0040,
    cdf_all_cycles = 0x0080,
    cdf_node = 0x8000,
};

inline constexpr uint32_t cts_access_list_end = 0xEFFFF000u;

// One formatted variable line of a node (kept in the page's pool).
struct cts_value_line {
    cts_value_line* next;
    uint16_t length;
    char text[1];  // `length` characters
};

// The node's value lists.
enum cts_value_list : int {
    cvl_changed = 0,  // values that differ after the line ran
    cvl_before = 1,   // values at the line's start
    cvl_locals = 2,   // a call's locals, or a return's return value
};

struct cts_event_node {
    uint16_t event_bits;
    uint16_t step_word;
    uint16_t display;
    cts_event_node* next;
    cts_event_node* previous;
    cts_position position;
    uint32_t caller_words[2];
    uint32_t address;
    uint32_t access_class;
    const void* task;
    const uint8_t* code;
    uint8_t code_length;
    const uint32_t* access_list;
    uint8_t* cache_information;  // CACHE mode: the record's 12 mark bytes
    uint32_t function_start;  // 0xFFFFFFFF: outside known functions
    cts_value_line* values[3];  // by cts_value_list
};

struct cts_event_page {
    uint16_t created = 0;     // bit 0 has had a node, bit 1 holds line starts
    uint16_t load_state = 0;  // 0 not loaded, 1 loaded, 2 being filled
    uint16_t display = cdf_functions | cdf_lines;
    std::unique_ptr<cts_pool> pool;
    cts_event_node* first = nullptr;
    cts_event_node* last = nullptr;
    uint32_t use_stamp = 0;
    uint32_t build_stamp = 0;
};

struct cts_event_state {
    std::vector<cts_event_page> pages;
    int32_t low = 0, high = 0;  // the valid page range [low, high)
    uint32_t use_counter = 0;
    uint32_t build_counter = 0;
    int32_t loaded = 0;
    uint64_t deadline = 0;
    bool timed_out = false;
    bool fill_mode = false;
    cts_event_node* current_node = nullptr;
    cts_event_node* pending_line = nullptr;
    // The variables collected at the pending line and their text there.
    int slot_count = 0;
    int slot_width = 0;  // the name field the slots' texts were formatted with
    uintptr_t slots[cts_hll_slots] = {};
    std::string slot_text[cts_hll_slots];
};

cts_event_state& cts_events(cts_state& c);

// Lays the pages out for the run record's whole source (display flags 9)
// and sets the valid range to the processing window.
void cts_event_pages_setup(cts_state& c);
// Drops every page's nodes and the pages; nothing counts as processed.
void cts_event_pages_free(cts_state& c);
// Every page counts as not loaded (the nodes stay).
void cts_event_pages_unload(cts_state& c);
// Pages whose nodes all carry the same marks keep only that summary.
void cts_event_pages_condense(cts_state& c);
int32_t cts_event_page_index(cts_state& c, cts_position p);

cts_event_node* cts_event_node_create(cts_state& c, cts_position p);
int cts_event_page_fill(cts_state& c, int32_t index);
void cts_event_pages_evict(cts_state& c);
// mode 0 exactly at p, 1 last before p, 2 first at or after p, 3 the first
// node of all (or the first unloaded page's placeholder: null here).
cts_event_node* cts_event_node_find(cts_state& c, cts_position p, int mode);
cts_event_node* cts_event_next_node(cts_state& c, const cts_event_node* n);
cts_event_node* cts_event_previous_node(cts_state& c, const cts_event_node* n);

void cts_event_mark(cts_state& c, cts_position p, uint32_t w0, uint32_t w1, uint16_t bits);
void cts_mark_flow_lost(cts_state& c, cts_position p, uint32_t w0, uint32_t w1);
void cts_mark_interrupt(cts_state& c, cts_position p, uint32_t w0, uint32_t w1);
void cts_mark_speculation_start(cts_state& c, cts_position p, uint32_t w0, uint32_t w1);
void cts_mark_speculation_end(cts_state& c, cts_position p, uint32_t w0, uint32_t w1);
void cts_mark_task_switch(cts_state& c, cts_position p, uint32_t w0, uint32_t w1, const void* task);
void cts_mark_group_change(cts_state& c, cts_position p, uint32_t w0, uint32_t w1, uint32_t address);

// An executed instruction (kind bits 0x10), or with line, call or return
// bits an HLL node.
cts_event_node* cts_event_add_instruction(cts_state& c, cts_position p, uint32_t w0, uint32_t w1, uint32_t address,
                                          uint32_t access_class, const uint8_t* code, int length, uint16_t step_word,
                                          const uint32_t* access_records, int access_count, uint16_t kind_bits);

// The function entry recorded at the position (checkpoint lists), or null.
const cts_function_entry* cts_function_entry_at(cts_state& c, cts_position p);

}  // namespace ksx
