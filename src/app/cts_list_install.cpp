/*
 * Answers the CTS list window's questions from the system's CTS state, symbols and task list.
 * Installing hands the window a table of plain functions, which look up the current state at each
 * call instead of keeping a copy. For a stretch of the list, CTS first builds raw items, and these
 * are then turned into self-contained lines whose text, code bytes and tree markers the window can
 * draw. Source text is fetched separately, by address.
 */
#include "app/cts_list_install.h"

#include <algorithm>
#include <vector>

#include "app/cts_install.h"
#include "app/system_record.h"
#include "app/trace_install.h"
#include "cts/cts_cache.h"
#include "cts/cts_list.h"
#include "osaware/task_model.h"
#include "symbols/source_reader.h"
#include "symbols/symdb_lookup.h"
#include "symbols/symdb_records.h"
#include "trace/trace_methods.h"
#include "traceview/list/tlist_cts.h"

namespace ksx {

namespace {

// A source line item shows at most this many lines of text.
constexpr int cts_list_install_source_lines = 10;

std::string function_name(uint32_t address) {
    const symdb_function_range* f = find_function_at_address(system_symbols(), address, 0);
    if (!f || !f->name) return "";
    return std::string(f->name, f->name_length);
}

int list_lines(const trace_source& s, int64_t position, int before, int after, std::vector<tlist_cts_line>* out) {
    cts_state& c = system_cts();
    // Only the source in the current trace cell is answered, and only while CTS has a run. This
    // refusal (-2) stays distinct from a failed build (-1), and both leave the caller's lines
    // untouched.
    if (&s != trace_cell_source(system_trace(), tc_current) || !c.run) return -2;
    std::vector<cts_list_item> items;
    // Eight items per requested line plus 200, but never under 400: 10 before and 40 after give
    // 600, while 5 and 5 give 280 and so 400.
    const size_t capacity = size_t(std::max(400, (before + after) * 8 + 200));
    if (cts_list_build(c, items, capacity, position, before, after) < 0) return -1;
    out->clear();
    for (const cts_list_item& i : items) {
        if (i.kind == cik_end) break;
        tlist_cts_line l;
        l.kind = i.kind;
        l.record = i.record;
        l.position = i.position;
        l.address = i.address;
        l.access_class = i.access_class;
        switch (i.kind) {
        case cik_function:
            // The item's text field depends on its kind: here it is only a nonzero flag for a
            // call, while for a value it is the address of a cts_value_line.
            l.call = i.text != 0;
            l.text = function_name(i.address);
            if (l.call) cts_list_tree_marker(c, i.position, false, l.tree);
            break;
        case cik_value:
            if (const auto* v = reinterpret_cast<const cts_value_line*>(i.text)) l.text.assign(v->text, v->length);
            break;
        case cik_code:
            if (i.node && i.node->code) l.code.assign(i.node->code, i.node->code + i.node->code_length);
            if (i.node && i.node->cache_information) l.cache_marks = cts_record_marks_column(i.node->cache_information);
            break;
        case cik_source: cts_list_tree_marker(c, i.position, true, l.tree); break;
        // For a task item the address field carries the task's id.
        case cik_task: l.text = task_name_of_id(system_state().tasks, i.address); break;
        default: break;
        }
        out->push_back(std::move(l));
    }
    return 0;
}

void more_less(int mode) {
    bool shown = false;
    cts_list_more_less(system_cts(), mode, &shown);
}

void fold(int64_t position, int operation, int code) {
    bool shown = false;
    cts_list_fold(system_cts(), position, operation, code, &shown);
}

int64_t matching(int64_t position, bool forward) { return cts_list_matching_call(system_cts(), position, forward); }

}  // namespace

std::vector<std::string> source_text_at(uint32_t address, uint32_t access_class) {
    std::vector<std::string> out;
    symdb_state& st = system_symbols();
    const symdb_line* record = find_line_starting_at(st, address, access_class);
    if (!record || !record->file) return out;
    source_reader rd;
    symdb_line* opened = nullptr;
    int count = std::min(source_record_lines(st, record), cts_list_install_source_lines);
    int line = source_reader_open(st, rd, record->start, access_class, -1, &opened, false, &count);
    // The reader may open at another line record; its text would not belong to this address, so
    // nothing is returned.
    if (!line || opened != record) return out;
    std::vector<char> text(source_read_max + source_text_reserve + 1);
    while (line && int(out.size()) < cts_list_install_source_lines) {
        if (rd.position < 0) break;
        // The result decides whether the loop goes on, so the text just read is kept even when it
        // is 0.
        line = read_source_line_text(st, rd, rd.line, text.data(), text.size());
        out.push_back(text.data());
    }
    return out;
}

void cts_list_install(system_record&) {
    tlist_cts_install(tlist_cts_services{list_lines, more_less, fold, matching, source_text_at});
}

}  // namespace ksx
