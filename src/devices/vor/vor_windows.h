// The stimulus generator's windows: the MODE, SET/GET and PULSE panels, the
// analog input and output views and the name list. Every action of a
// window runs a command of the device ("MODE A IR", "S AB 0x1234",
// "PULS.W 2us", "OUT.S O1 ..."), so what a window does can also be typed.
#pragma once

namespace ksx {

void vor_mode_window_open();
// The output data (SET) or the read-back input data (GET) in one panel.
void vor_data_window_open(bool inputs);
void vor_pulse_window_open();
// The analog inputs (I0-I7) or outputs (O0-O3).
void vor_analog_view_open(bool outputs);
void vor_name_list_open();
// The windows' element lists and pointer state back to the start.
void vor_windows_system_reset();

// Drawing helpers of the views (exposed for tests): "d.ddV" of a value
// 0-255, the bar of a value over its scale (bar_cells + 1 cells), and the
// value under a bar cell.
constexpr int vor_bar_cells = 50;
const char* vor_volts_text(int value, char out[8]);
void vor_bar_text(int value, char out[vor_bar_cells + 2]);
int vor_bar_value_at(int cell);

}  // namespace ksx
