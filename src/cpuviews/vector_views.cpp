/*
 * Shows and changes the vector registers of a core with AltiVec or SPE, one window and one reset
 * command serving both. vector_unit_of decides the layout, and the registers come from the
 * debugger's register image, which is read from the target when its valid flags are clear. Line
 * builders make the text, and the draw and click code rely on their exact rows and columns. The
 * Set and Reset commands read the unit into a copy of the image, change it there and write that
 * copy back.
 */
#include "cpuviews/vector_views.h"

#include <cctype>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "base/numfmt.h"
#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "cli/window_command.h"
#include "core/devices.h"
#include "core/message.h"
#include "cpuviews/fpu_view.h"
#include "cpuviews/unit_names.h"
#include "cpuviews/view_text.h"
#include "debug/argument_reader.h"
#include "debug/data_values.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/register_transfer.h"
#include "expr/evaluator.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"

namespace ksx {
namespace {

// Colour of the register names in vector_window_draw; the values are drawn with attribute 0.
constexpr uint32_t label_attribute = 0x7E00;
// The vector area: AltiVec VR0-VR31 (four words each), VSCR, VRSAVE; SPE
// the upper halves of R0-R31, ACC and SPEFSCR. RESet clears all of it.
constexpr int vector_area_first = regw::vr0;
// One past the last word, for the < in the loop of vector_reset_command. It counts on spefscr
// having the highest index of the area.
constexpr int vector_area_end = regw::spefscr + 1;

// "Rn"/"VRn" with n 0-31 (no leading zeros): n, else -1.
int numbered_name(const std::string& name, const char* prefix) {
    const size_t p = std::strlen(prefix);
    // Leaves one or two characters after the prefix. "R7" gives 7, while "R07", "R32" and a bare
    // "R" give -1.
    if (name.size() <= p || name.size() > p + 2 || name.compare(0, p, prefix) != 0) return -1;
    if (name.size() == p + 2 && name[p] == '0') return -1;
    int n = 0;
    for (size_t i = p; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return -1;
        n = n * 10 + (name[i] - '0');
    }
    return n < 32 ? n : -1;
}

std::string hex8(uint32_t v) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return buf;
}

// The image with current vector words (read when not valid); null when
// they cannot be had (the emulator error is pending).
const register_file* vector_image(debugger_state& d, bool with_gprs) {
    // A reference, so what is read here stays in the debugger's image for later callers, and the
    // returned pointer shows later changes to it too.
    register_file& rf = d.registers;
    // The GPRs are needed only for SPE, whose registers have their lower halves there.
    if (with_gprs && !rf.words[regw::valid]) register_file_read(d, false);
    if (!rf.words[regw::vector_valid]) reg_read_vector_unit(d, rf);
    // The flags are tested again instead of the results of the reads: a flag still clear means the
    // read failed.
    if (!rf.words[regw::vector_valid] || (with_gprs && !rf.words[regw::valid])) return nullptr;
    return &rf;
}

void write_vector_image(debugger_state& d, const register_file& image) {
    if (reg_write_vector_unit(d, image) != link_result_done) emu_raise_pending_error(d);
}

}  // namespace

// AltiVec wins if the traits name both units.
vector_unit vector_unit_of(const debugger_state& d) {
    const register_traits t = register_traits_of(d);
    return t.altivec ? vu_altivec : t.spe ? vu_spe : vu_none;
}

// Gives the same selectors as vpu_register_names: "VR3" is 12, the word offset of its first word.
// A null or unknown name gives -1; lower case is not matched.
int vpu_name_selector(const char* upper_name) {
    const std::string name = upper_name ? upper_name : "";
    if (name == "VRSAVE") return vpu_selector_vrsave;
    if (name == "VSCR") return vpu_selector_vscr;
    const int n = numbered_name(name, "VR");
    return n < 0 ? -1 : 4 * n;
}

// Aligns the value to the right, as with a number: the two bytes 12 34 give 0x00001234 in out[3]
// and zero elsewhere. Of more than 16 bytes the last 16 count. With length 0 the bytes are not
// touched and all words become zero.
void vpu_vector_words(const uint8_t* bytes, uint32_t length, uint32_t out[4]) {
    uint8_t v[16] = {};
    const uint32_t n = length < 16 ? length : 16;
    if (n) std::memcpy(v + 16 - n, bytes + (length - n), n);
    for (int i = 0; i < 4; ++i)
        out[i] = uint32_t(v[4 * i]) << 24 | uint32_t(v[4 * i + 1]) << 16 | uint32_t(v[4 * i + 2]) << 8 | v[4 * i + 3];
}

// The two special registers take words[0] only. A vector selector must be a multiple of four below
// 0x80: 12 fills the four words of VR3. Any other selector changes nothing.
void vpu_value_store(register_file& rf, int selector, const uint32_t words[4]) {
    if (selector == vpu_selector_vrsave) rf.words[regw::vrsave] = words[0];
    else if (selector == vpu_selector_vscr) rf.words[regw::vscr] = words[0];
    else if (selector >= 0 && selector < 0x80 && selector % 4 == 0)
        for (int i = 0; i < 4; ++i) rf.words[regw::vr0 + selector + i] = words[i];
}

std::vector<std::string> vpu_view_lines(const register_file& rf) {
    std::vector<std::string> lines;
    for (int n = 0; n < 32; ++n) {
        std::string line = view_field("VR" + std::to_string(n), 5);
        for (int i = 0; i < 4; ++i) line += " " + hex8(rf.words[regw::vr0 + 4 * n + i]);
        lines.push_back(line);
    }
    lines.emplace_back();
    // The values at columns 7 and 26.
    lines.push_back(view_field(view_field("VRSAVE", 7) + view_hex_right8(rf.words[regw::vrsave]), 19) + view_field("VSCR", 7) +
                    view_hex_right8(rf.words[regw::vscr]));
    return lines;
}

// Joins the upper half from the vector area with the lower half from the GPRs at the start of the
// image: R3 is words[vr0 + 3] over words[3]. SPE thus uses one word per register where AltiVec
// uses four. SPEFSCR has only 32 bits, and an unknown selector gives 0.
uint64_t spe_register_bits(const register_file& rf, int selector) {
    if (selector == spe_selector_acc)
        return uint64_t(rf.words[regw::spe_acc_high]) << 32 | rf.words[regw::spe_acc_low];
    if (selector == spe_selector_spefscr) return rf.words[regw::spefscr];
    if (selector >= 0 && selector < 32) return uint64_t(rf.words[regw::vr0 + selector]) << 32 | rf.words[selector];
    return 0;
}

// Gives 35 lines: R0-R31, a blank one, ACC on 33 and SPEFSCR on 34, the rows spe_view_name_at
// expects.
std::vector<std::string> spe_view_lines(const register_file& rf) {
    std::vector<std::string> lines;
    auto pair = [&](int selector) {
        const uint64_t v = spe_register_bits(rf, selector);
        return " " + hex8(uint32_t(v >> 32)) + hex8(uint32_t(v));
    };
    for (int n = 0; n < 32; ++n) lines.push_back(view_field("R" + std::to_string(n), 5) + pair(n));
    lines.emplace_back();
    lines.push_back(view_field("ACC", 5) + pair(spe_selector_acc));
    // The value at column 13.
    lines.push_back(view_field("SPEFSCR", 13) + view_hex_right8(rf.words[regw::spefscr]));
    return lines;
}

std::string vpu_view_name_at(int line, int column) {
    if (line >= 0 && line < 32) return "VR" + std::to_string(line);
    if (line == 33) return column < 19 ? "VRSAVE" : "VSCR";
    return "";
}

std::string spe_view_name_at(int line) {
    if (line >= 0 && line < 32) return "R" + std::to_string(line);
    if (line == 33) return "ACC";
    if (line == 34) return "SPEFSCR";
    return "";
}

// The unit and the name are checked before the image is fetched, so a wrong name costs no target
// access. Each raise has to leave the function, since the code after it uses the selector and the
// pointer unchecked.
uint64_t spe_value_by_name(debugger_state& d, const char* name) {
    if (vector_unit_of(d) != vu_spe) par_error_detail(par_err::function_off, "SPE", 0, false);
    const std::string upper = view_upper_name(name);
    const int selector = spe_name_selector(upper.c_str(), false);
    if (selector < 0) view_raise_unknown_register(upper);
    const register_file* rf = vector_image(d, true);
    if (!rf) emu_raise_pending_error(d);
    return spe_register_bits(*rf, selector);
}

// The first mode is for a whole draw, the second for a refresh and leaves the labels out. The draw
// itself tests just vmb_labels and vmb_values.
vector_window_modes vector_modes_for(vector_unit unit) {
    constexpr vector_window_modes altivec{vmb_labels | vmb_values | vmb_altivec_labels | vmb_altivec_values,
                                          vmb_values | vmb_altivec_values};
    return unit == vu_altivec ? altivec : vector_window_modes{};
}

// Locks the command group of the unit the core lacks; without either unit both are locked. It does
// nothing while the debugger device has no command table.
void vector_commands_update(debugger_state& d) {
    const vector_unit unit = vector_unit_of(d);
    device_record* dev = debugger_device();
    if (!dev || !dev->commands) return;
    cmd_table_set_locked(dev->commands, "VPU", unit == vu_altivec ? 0 : 1);
    cmd_table_set_locked(dev->commands, "SPE", unit == vu_spe ? 0 : 1);
}

// Unlocks FPU whatever the core is. The view is reset even if there is no device to unlock it on.
bool fpu_commands_update(debugger_state&) {
    device_record* dev = debugger_device();
    if (dev && dev->commands) cmd_table_set_locked(dev->commands, "FPU", 0);
    fpu_view_reset();
    return true;
}

namespace {

// A window's phase once its output is done (placed and sized).
constexpr int32_t output_done_phase = 2;

// Lives in the window's private block, where vector_view_command constructs it.
struct vector_window_state {
    std::string selected;  // the register noted by a click
    uint32_t drawn_mode = 0;  // the full mode of the last whole draw (0: none yet)
    // Where the buffer stood at the last draw: another position or size
    // brings lines into it that hold no labels yet.
    int32_t drawn_scroll_line = -1, drawn_scroll_col = -1;
    // No real size is -1, so the first draw counts as moved.
    int drawn_width = -1, drawn_height = -1;
};

// Returns 1 after drawing and 0 when there was nothing to draw from. A whole draw clears the
// region and writes labels and values; a refresh writes only the values over the old ones, which
// works because each register keeps its row and columns.
int vector_window_draw(window_record* w) {
    auto* s = static_cast<vector_window_state*>(w->priv);
    debugger_state* d = debugger_of(debugger_device());
    if (!d || !s) return 0;
    const vector_unit unit = vector_unit_of(*d);
    const vector_window_modes modes = vector_modes_for(unit);
    const register_file* rf = unit == vu_none ? nullptr : vector_image(*d, unit == vu_spe);
    if (!rf) {
        // Without a unit nothing was read, so no error is pending yet and one has to be set before
        // the report.
        if (unit == vu_none) emu_set_error(*d, emu_err_fpu_off);
        emu_error_report(*d);
        // Drawn whole next time, unless the target only runs.
        if (d->error.code != emu_err_timeout) s->drawn_mode = 0;
        return 0;
    }
    // A first draw, a full redraw or another part: labels and values;
    // otherwise only the values.
    const bool moved = s->drawn_scroll_line != w->view.scroll_line || s->drawn_scroll_col != w->view.scroll_col ||
                       s->drawn_width != w->view.width || s->drawn_height != w->view.height;
    // wu_full_redraw forces a whole draw even if the mode and the position are unchanged.
    const bool full = s->drawn_mode != modes.full || moved || (w->update_flags & wu_full_redraw);
    const uint32_t mode = full ? modes.full : modes.update;
    const std::vector<std::string> lines = unit == vu_altivec ? vpu_view_lines(*rf) : spe_view_lines(*rf);
    win_select_region(region_scroll_all);
    if (full) {
        out_attribute(0);
        win_clear_region();
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& t = lines[i];
        // The labels in the label colour, the values plain: the line's first
        // word, and VSCR at column 19 of the AltiVec window's last line.
        size_t spans[2][2] = {{0, std::min(t.find(' '), t.size())}, {0, 0}};
        if (unit == vu_altivec && i == 33) spans[1][0] = 19, spans[1][1] = 4;
        size_t at = 0;
        for (const auto& span : spans) {
            if (span[1] == 0) continue;
            // The text between the previous label and this one; for the label at column 0 it is
            // empty.
            if (mode & vmb_values) {
                out_attribute(0);
                out_position(int(at), int(i));
                out_text(t.data() + at, int(span[0] - at));
            }
            if (mode & vmb_labels) {
                out_attribute(label_attribute);
                out_position(int(span[0]), int(i));
                out_text(t.data() + span[0], int(span[1]));
            }
            at = span[0] + span[1];
        }
        // What follows the last label. For a line with a single register this is its whole value.
        if (mode & vmb_values) {
            out_attribute(0);
            out_position(int(at), int(i));
            out_text(t.data() + at, int(t.size() - at));
        }
    }
    // The output stands below the panel: what a full redraw clears after
    // the draw starts there.
    out_attribute(0);
    out_position(0, int(lines.size()));
    // The draw of the opening command comes before the window has its
    // place and size: the first draw after it is whole again.
    s->drawn_mode = w->phase >= output_done_phase ? modes.full : 0;
    s->drawn_scroll_line = w->view.scroll_line;
    s->drawn_scroll_col = w->view.scroll_col;
    s->drawn_width = w->view.width;
    s->drawn_height = w->view.height;
    w->content_width = unit == vu_altivec ? 52 : 23;
    w->content_height = int(lines.size());
    return 1;
}

// Code 2 notes the register under the mouse, and code 4 starts the Set command for it. Code 4
// without a noted register returns 0, as do other codes.
int vector_window_event(window_record* w, int code) {
    auto* s = static_cast<vector_window_state*>(w->priv);
    if (!s) return 0;
    debugger_state* d = debugger_of(debugger_device());
    const bool altivec = d && vector_unit_of(*d) == vu_altivec;
    const window_ops_state& m = mouse();
    if (code == 2) {
        // The mouse position is relative to the window; adding the scroll offset gives the line of
        // the whole panel.
        const int line = m.line + w->view.scroll_line;
        s->selected = altivec ? vpu_view_name_at(line, m.column + w->view.scroll_col) : spe_view_name_at(line);
        return 1;
    }
    if (code == 4 && !s->selected.empty()) {
        // The blank separates the name from a value after it: for VR5 the command is "VPU.S " with
        // "VR5 ".
        const std::string args = s->selected + " ";
        win_execute_command(altivec ? "VPU.S " : "SPE.S ", args.c_str(), -1);
        return 1;
    }
    return 0;
}

void vector_window_prepare(window_record* w) { w->update_flags |= wu_live; }

}  // namespace

// Serves both VPU.VIEW and SPE.VIEW; the core's unit picks the layout, not the command name. While
// the line is only previewed no window is opened.
void vector_view_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    if (args_end() == exec_preview) return;
    window_record* w = win_open(wo_reuse | wo_text8 | wo_store_variant, 0, 1, 0, 0, sizeof(vector_window_state));
    if (!w) return;
    // The state holds a std::string, so it must be constructed in the raw block before the draw
    // below uses it.
    new (w->priv) vector_window_state;
    const bool altivec = vector_unit_of(d) == vu_altivec;
    w->content_width = altivec ? 52 : 23;
    // The line counts of vpu_view_lines and spe_view_lines.
    w->content_height = altivec ? 34 : 35;
    w->on_draw = vector_window_draw;
    w->on_prepare = vector_window_prepare;
    w->on_window_event = vector_window_event;
    vector_window_draw(w);
    win_output_done();
}

// Parses the name and the value first and touches the target only when the command really runs
// with a value. VRSAVE and VSCR take one integer, a vector takes a list of data bytes.
void vpu_set_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    const int selector = unit_register_name(vpu_register_names, "##cbf_invkeyw");
    // No name on the line: the line is still closed with args_end, and nothing is written.
    if (selector < 0) {
        args_end();
        return;
    }
    uint32_t words[4] = {};
    bool given = false;
    if (selector == vpu_selector_vrsave || selector == vpu_selector_vscr) {
        const uint32_t type = parse_argument(d, tm_int | tm_empty);
        // The type bits tell an omitted value from a typed 0, which words[0] alone could not.
        given = !(type & tm_empty);
        words[0] = uint32_t(par_result().value.i);
    } else {
        // The vector is shown most significant byte first whatever the
        // target's byte order.
        auto buf = std::make_unique<data_value_buffer>();
        parse_data_value_list(d, *buf, address_value{}, dlf_big_endian);
        given = buf->length > 0;
        vpu_vector_words(buf->data, buf->length, words);
    }
    // args_end stands left of the || so that it runs even when no value was given.
    if (args_end() == exec_preview || !given) return;
    register_file image = d.registers;
    // The write gets the whole image, so the registers not named on the line need their current
    // values first.
    if (reg_read_vector_unit(d, image) != link_result_done) emu_raise_pending_error(d);
    vpu_value_store(image, selector, words);
    write_vector_image(d, image);
}

void spe_set_command(const cmd_call& call) { spe_set(debugger_for_call(call), false); }

// Zeroes the whole vector area, whichever unit the core has, and refreshes the command locks on
// the way. A preview leaves before either happens.
void vector_reset_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    if (args_end() == exec_preview) return;
    vector_commands_update(d);
    register_file image = d.registers;
    if (reg_read_vector_unit(d, image) != link_result_done) emu_raise_pending_error(d);
    // Words outside this range, such as the GPRs, keep what the image holds.
    for (int i = vector_area_first; i < vector_area_end; ++i) image.words[i] = 0;
    write_vector_image(d, image);
}

// VIEW and RESet share their handlers with the SPE table; only Set differs, as the two units take
// different names and values. vector_commands_update locks or unlocks the group as a whole.
constexpr command_record vpu_commands[] = {
    cmd_header(),
    cmd_command("VIEW", vector_view_command, "emu:vpu."),
    cmd_command({"S", "SET"}, vpu_set_command, "emu:vpu.s"),
    cmd_command({"RES", "RESET"}, vector_reset_command, "emu:vpu.res"),
    cmd_end(),
};

constexpr command_record spe_commands[] = {
    cmd_header(),
    cmd_command("VIEW", vector_view_command, "emu:spe."),
    cmd_command({"S", "SET"}, spe_set_command, "emu:spe.s"),
    cmd_command({"RES", "RESET"}, vector_reset_command, "emu:spe.res"),
    cmd_end(),
};

}  // namespace ksx
