// The Statistic List Config dialog of a DistriB or Protocol statistic
// window: the available and the selected column keywords in two lists, and
// the buttons that move a keyword between them. Each change executes
// A.STAT.LISTCONFIG with the new column list for the window.
#pragma once
#include <string>
#include <vector>

#include "sxprobe/views/sx_stat_window.h"

namespace ksx {

struct window_record;

// The keyword of a column as the dialog lists it ("BAR LINear" for a
// linear bar).
std::string sx_stat_column_keyword(const sx_stat_column& c);
// The comma-separated lists of the selected columns and of the keywords
// not selected.
struct sx_stat_config_lists {
    std::string selected, available;
};
sx_stat_config_lists sx_stat_config_lists_of(const std::vector<sx_stat_column>& columns);
// "A.STAT.LISTCONFIG " and the comma-separated list's entries separated by
// blanks (an entry keeps its bar variant). An entry that names a column of
// `columns` (the first not yet taken) keeps that column's time format and
// width: the "%" formats go before it where they change; a new entry takes
// the default format.
std::string sx_stat_config_command(const std::string& selected, const std::vector<sx_stat_column>& columns);

// Opens the dialog for the statistic window (closing another one first).
void sx_stat_config_open(window_record* stat);
// The statistic window closes: its dialog closes too.
void sx_stat_config_window_closed(window_record* stat);
void sx_stat_config_reset();

}  // namespace ksx
