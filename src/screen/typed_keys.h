// Keys typed into a window that takes them itself. A window opened with
// wo_typed_chars tells the screen side so (its description's typed-
// characters flag): characters typed into its data area reach the window's
// on_window_event as hook_typed_base + the character instead of going to
// the command line. The cursor and page keys of every window are offered
// to it first as hook_scroll_base + their scroll code (window_ops.h), so a
// window that takes keys moves its own cursor by them.
#pragma once
#include <cstdint>

namespace ksx {

constexpr uint32_t wo_typed_chars = 0x100;
constexpr int hook_typed_base = 0x100;

// Whether a window event is a typed character (0x100-0x1FF). The offered
// scroll codes (hook_scroll_base 432 + 0-47) lie inside this range and are
// told apart first.
constexpr bool hook_is_typed(int code) { return code >= hook_typed_base && code < 2 * hook_typed_base; }

}  // namespace ksx
