// SETUP.ALIST.
#include "trace/setup_alist.h"

#include "cli/args.h"
#include "cli/interp.h"
#include "core/message.h"
#include "trace/analyzer/analyzer_commands.h"
#include "trace/channel_parse.h"
#include "trace/channel_tables.h"
#include "trace/trace_methods.h"

namespace ksx {

namespace {
constexpr int alist_capacity = 800;
}  // namespace

void channel_default_list_replace(channel_state& s, const trace_item_list& items) {
    if (!s.default_set) return;
    std::vector<const channel_record*> list;
    for (const trace_list_item& it : items.items) {
        if (!it.template_) continue;
        // The templates live in the channel state's own tables.
        channel_record* t = const_cast<channel_record*>(it.template_);
        t->print = it.print;
        t->width = it.width;
        // A number column's format code (hexadecimal, decimal ...) is part
        // of its print style.
        if (it.flags & CHF_NUMERIC) t->bit_mask = it.bit_mask;
        list.push_back(t);
    }
    const_cast<channel_keyword*>(s.default_set)->set[size_t(2 * tsk_analyzer)] = std::move(list);
}

void setup_alist_command(trace_store& t, const cmd_call&) {
    // Only with trace hardware: the analyser's list is what it sets.
    if (!t.hardware.analyzer && !t.analyzer.hw.hw.present) raise_cmd_error("##cbf_lockcomm");
    analyzer_select_sources(t);
    trace_channels_update(t);
    const trace_source* s = trace_cell_source(t, tc_current);
    trace_item_list items;
    parse_trace_list_items(t.channels, s, 0, tip_list, items, alist_capacity);
    if (items.items.empty()) trace_list_item_count(t.channels, s, tip_list, items, alist_capacity);
    if (args_end() == exec_preview) return;
    channel_default_list_replace(t.channels, items);
    trace_mark_changed(t);
}

}  // namespace ksx
