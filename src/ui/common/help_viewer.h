// The screen side of the help viewer: executes the viewer messages of the
// core (70 open a manual at a destination, 71 open and search a text, 73
// start the viewer minimised and install its plug-in, 74 print manuals, 75
// open and search a text at a location) by starting the viewer and passing
// the request to its plug-in over the local UDP link, and message 63 (a
// command text for the viewer's own command channel, which no viewer here
// offers). Reports go to the core's message line as text events.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ksx {

struct gui_side;

// The manual path of a message's operands (the first text after the fixed
// bytes) and the link message it becomes; false for opcodes without one.
struct help_viewer_request {
    std::string manual;             // "" for 74 (the viewer starts without a document)
    std::string plugin_dir;         // 73: where the plug-in is installed from
    std::string topic;              // 70: the topic to open the manual at
    std::string search;             // 71, 75: the text a search looks for
    int link_message = -1;          // -1 none (73)
    std::vector<uint8_t> data;      // the link message's data
};
bool help_viewer_decode(uint8_t op, const std::vector<uint8_t>& operands, help_viewer_request& out);

void gui_help_viewer(gui_side& s, uint8_t op, const std::vector<uint8_t>& operands);

}  // namespace ksx
