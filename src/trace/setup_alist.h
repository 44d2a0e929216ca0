// SETUP.ALIST [<items>]: the columns of the Analyzer's default list. The
// items are read as for Analyzer.List (no items: the default set itself);
// the default set then lists those channels with the formats chosen here.
#pragma once

namespace ksx {

struct trace_store;
struct cmd_call;
struct channel_state;
struct trace_item_list;

void setup_alist_command(trace_store& t, const cmd_call& call);
// The Analyzer's entry of the DEFault list set becomes the items' channels,
// and each channel keeps the item's print style and width, so that later
// default lists show the chosen formats.
void channel_default_list_replace(channel_state& s, const trace_item_list& items);

}  // namespace ksx
