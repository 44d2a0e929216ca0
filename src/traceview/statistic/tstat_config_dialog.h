// The Statistic Config window: a small dialog over one statistic window
// that edits its columns and its sort order. It never changes the window
// itself: every action composes a command (STATistic.LISTCONFIG,
// STATistic.SORTCONFIG or STATistic.SORT) and runs it behind the dialog's
// device, so that each change is an ordinary command in the history.
#pragma once
#include <cstdint>
#include <string>

namespace ksx {

struct window_record;
struct teval_state;
struct tstat_column;

// The window the dialog configures: its format table, its columns and
// widths (LISTCONFIG writes them), whether its source has time stamps, and
// its evaluation state (its sort settings; null: it follows the global
// ones only).
struct tstat_config_request {
    window_record* window = nullptr;
    int table = -1;
    tstat_column* columns = nullptr;
    int32_t* widths = nullptr;
    bool has_time = true;
    teval_state* eval = nullptr;
    // A chart window: no columns, the sort settings alone ("Chart Config").
    bool chart = false;
};

// Opens the dialog for a window (an open one closes first).
void tstat_config_open(const tstat_config_request& r);
// LISTCONFIG installed new columns: both lists are built anew and the
// target is drawn again.
void tstat_config_columns_changed();
// The configured window closes: the dialog goes with it and LISTCONFIG
// has no target any more.
void tstat_config_target_closed(window_record* w);
// The dialog window (null when none is open) and its two lists.
window_record* tstat_config_window();
std::string tstat_config_selected_text();
std::string tstat_config_available_text();
void tstat_config_reset();

// The sort criteria the dialog offers, in its order: the texts of the
// items and the criterion each stands for.
struct tstat_sort_item {
    const char* text;
    int32_t criterion;
};
inline constexpr int tstat_sort_item_count = 9;
extern const tstat_sort_item tstat_sort_items[tstat_sort_item_count];

}  // namespace ksx
