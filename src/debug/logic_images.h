// The probe's logic images: the Intel-hex reader of SYStem.PLOAD and
// SYStem.ALOAD, the images built in for the debug cables that need one
// before they work, and how an image is chosen, remembered, sent to the
// probe in pieces (request 12) and sent again before a mode change.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/intel_hex.h"

namespace ksx {

struct debugger_state;
struct cmd_call;

// --- the Intel-hex reader ---------------------------------------------------------------------

using hex_image_result = intel_hex_result;
using hex_image = intel_hex_image;

// Reads the Intel-hex text into `out` (its buffer sized half the text,
// unwritten bytes 0).
inline hex_image_result hex_image_read(const uint8_t* text, size_t size, hex_image& out) {
    return intel_hex_read(text, size, 0, out);
}

// --- the images and their transfer -----------------------------------------------------------

// Piece size of a transfer.
inline constexpr uint32_t logic_piece_max = 4096;

// The built-in image of a class (0 default, 2 505/509, 3 5xx/8xx, -1 the
// boot-time pair) for a probe kind (0, 1, 2); an image of length 1 or
// less is "no image".
struct logic_image_ref {
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
};
logic_image_ref logic_builtin_image(int image_class, int probe_kind);

// Sends an image (request 12 in pieces, then the end offset with length 0)
// unless it is the one loaded last; remembers it as loaded.
void probe_image_load(debugger_state& d, const uint8_t* image, uint32_t length);
// The next load sends again whatever it is given.
void probe_image_forget(debugger_state& d);
// Before a mode change, the CPU selection and SYStem.RESet: on a debug
// cable (hardware flag 0x100) with an image remembered, sends it (error
// 135 when the class has none for this probe).
void probe_image_reload(debugger_state& d);
// The choice of the remembered image at the start of a CPU setup (the
// default class) and after its profile selection (the profile's class).
void probe_image_preselect(debugger_state& d);
void probe_image_choose_by_class(debugger_state& d);
// The start-up's image: on a single-core debug cable the boot-time image
// of the probe kind.
void probe_logic_image_load(debugger_state& d);
// The remembered image (length 0: none).
logic_image_ref probe_image_remembered();
void probe_logic_reset();

// SYStem.PLOAD and SYStem.ALOAD.
void cmd_pload(const cmd_call& call);
void cmd_aload(const cmd_call& call);

}  // namespace ksx
