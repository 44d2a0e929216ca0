/*
 * Shows and changes the floating-point registers of three register layouts: a separate FPU, 64-bit
 * values split between the vector and general registers, and single-precision values held in the
 * general registers. The kind chosen from the CPU flags decides which words of the shared register
 * file are used, how wide the text is and which set path runs. Reads for the window and the
 * expression functions fetch stale words first, then decode them. Set commands parse all arguments
 * before they touch the target, change a copy of the register file and write that copy back. An
 * enable flag, switched by command, gates the classic reads.
 */
#include "cpuviews/fpu_view.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/float_text.h"
#include "base/ieee_formats.h"
#include "base/numfmt.h"
#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "cli/window_command.h"
#include "cpuviews/register_commands.h"
#include "cpuviews/unit_names.h"
#include "cpuviews/vector_views.h"
#include "cpuviews/view_text.h"
#include "core/message.h"
#include "debug/argument_reader.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/register_transfer.h"
#include "expr/evaluator.h"
#include "screen/win_output.h"
#include "screen/window.h"
#include "screen/window_ops.h"

namespace ksx {

// The enable flag in here is shared by the ON, OFF and RESET commands and by fpu_image, which the
// window and both expression functions use.
fpu_view_state g_fpu_view;
void fpu_view_reset() { g_fpu_view = fpu_view_state{}; }

namespace {

constexpr int fpscr_word = regw::fpscr;
constexpr int fpecr_word = regw::fpu_extra;
constexpr int fpu_valid_word = regw::fpu_valid;
constexpr int spe_upper_word = regw::vr0;  // upper halves of R0-R31 on SPE cores
constexpr uint32_t label_attribute = 0x7E00;
// Reads of the floating-point registers are refused while the FPU is off.
constexpr int emu_fpu_off = 127;

// F0-F31: the number; FPSCR 32, FPECR 33; -1 unknown.
int fpu_name_index(const std::string& name) {
    // The comparison is case-sensitive, so the expression functions pass the name through
    // view_upper_name first.
    if (name == "FPSCR") return 32;
    if (name == "FPECR") return 33;
    // At most two digits can follow the F, so n cannot exceed 99 and needs no overflow check. F07
    // gives 7, while F32 passes this test and is refused by the range check at the end.
    if (name.size() < 2 || name.size() > 3 || name[0] != 'F') return -1;
    int n = 0;
    for (size_t i = 1; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return -1;
        n = n * 10 + (name[i] - '0');
    }
    return n < 32 ? n : -1;
}

// The image with current floating-point words (kind 0 reads the FPU when
// its words are not valid); null when they cannot be had.
const register_file* fpu_image(debugger_state& d, fpu_kind kind) {
    register_file& rf = d.registers;
    if (kind == fpk_classic) {
        // Only the classic kind obeys the enable flag. The error set here is left pending for the
        // caller, which either reports it or raises it.
        if (!g_fpu_view.enabled) {
            emu_set_error(d, emu_fpu_off);
            return nullptr;
        }
        // The read's result is not looked at, because the valid word tested next decides whether
        // the image can be used.
        if (!rf.words[fpu_valid_word]) reg_read_fpu(d, rf);
        return rf.words[fpu_valid_word] ? &rf : nullptr;
    }
    // The main registers carry the whole value for the single kind but only the lower halves for
    // the double kind, which therefore needs the vector words valid as well.
    if (!rf.words[regw::valid]) register_file_read(d, false);
    if (kind == fpk_double && !rf.words[regw::vector_valid]) reg_read_vector_unit(d, rf);
    if (!rf.words[regw::valid] || (kind == fpk_double && !rf.words[regw::vector_valid])) return nullptr;
    return &rf;
}

std::string double_text(uint64_t bits) {
    char buf[float_text_max];
    const int n = format_float_default(buf, float_from_ieee_double_bits(bits));
    return std::string(buf, size_t(n > 0 ? n : 0));
}

std::string single_text(uint32_t bits) {
    char buf[float_text_max];
    const int n = format_float_default(buf, float_from_ieee_single_bits(bits));
    return std::string(buf, size_t(n > 0 ? n : 0));
}

}  // namespace

fpu_kind fpu_kind_of(const debugger_state& d) {
    // The order matters if both flags are set: the double layout then wins. A CPU with neither
    // flag is treated as having the classic FPU.
    if (cpu_has(d.cpu, cff_85xx)) return fpk_double;
    if (cpu_has(d.cpu, cff_55xx)) return fpk_single;
    return fpk_classic;
}

// Joins the raw bits of register n, which must be 0 to 31 since it is not checked here. The
// classic layout keeps the low word first: for F1 holding 1.0, word fpr0+3 is 0x3FF00000 and word
// fpr0+2 is 0. The single kind leaves the upper 32 bits zero.
uint64_t fpu_register_bits(const register_file& rf, fpu_kind kind, int n) {
    switch (kind) {
    case fpk_classic: return uint64_t(rf.words[regw::fpr0 + 2 * n + 1]) << 32 | rf.words[regw::fpr0 + 2 * n];
    case fpk_double: return uint64_t(rf.words[spe_upper_word + n]) << 32 | rf.words[n];
    case fpk_single: return rf.words[n];
    }
    return 0;
}

std::vector<std::string> fpu_view_lines(const register_file& rf, fpu_kind kind) {
    std::vector<std::string> lines;
    char buf[64];
    for (int n = 0; n < 32; ++n) {
        std::snprintf(buf, sizeof buf, "F%d", n);
        std::string line = view_field(buf, 4);
        const uint64_t bits = fpu_register_bits(rf, kind, n);
        if (kind == fpk_single) {
            line += view_field(single_text(uint32_t(bits)), 17);
            line = view_field(line, 22);
            std::snprintf(buf, sizeof buf, "%08X", uint32_t(bits));
        } else {
            line += view_field(double_text(bits), 26);
            line = view_field(line, 32);
            // The classic form splits the sign and exponent from the 52 fraction bits: 1.0 shows
            // as 3FF.0000000000000 and -2.0 as C00.0000000000000.
            if (kind == fpk_classic)
                std::snprintf(buf, sizeof buf, "%03X.%013llX", unsigned(bits >> 52),
                              static_cast<unsigned long long>(bits & 0xFFFFFFFFFFFFFull));
            else
                std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(bits));
        }
        lines.push_back(line + buf);
    }
    if (kind == fpk_classic) {
        lines.emplace_back();
        // The values at columns 7 and 26.
        lines.push_back(view_field(view_field("FPSCR", 7) + view_hex_right8(rf.words[fpscr_word]), 19) + view_field("FPECR", 7) +
                        view_hex_right8(rf.words[fpecr_word]));
    }
    return lines;
}

// Overwrites the value from its most significant byte down and keeps the bytes not given. With
// 0x3FF0000000000000 and the single byte 0x40 the result is 0x40F0000000000000. Bytes after the
// eighth are ignored.
uint64_t fpu_bytes_into(uint64_t current, const std::vector<uint8_t>& bytes) {
    uint64_t v = current;
    for (size_t i = 0; i < bytes.size() && i < 8; ++i) {
        const int shift = 8 * (7 - int(i));
        v = (v & ~(uint64_t(0xFF) << shift)) | uint64_t(bytes[i]) << shift;
    }
    return v;
}

namespace {

struct fpu_window_state {
    int selected = -1;  // the register noted by a click
};

// Code 2 notes the register under the mouse, and code 4 then offers an FPU.S command line for it,
// so code 4 does nothing until a register line has been noted.
int fpu_window_event(window_record* w, int code) {
    auto* s = static_cast<fpu_window_state*>(w->priv);
    if (!s) return 0;
    const window_ops_state& m = mouse();
    if (code == 2) {
        const int line = m.line + w->view.scroll_line;
        s->selected = line >= 0 && line < 32 ? line : line == 33 ? 32 : -1;
        return 1;
    }
    if (code == 4 && s->selected >= 0) {
        char name[8];
        std::snprintf(name, sizeof name, "%s ", s->selected == 32 ? "FPSCR" : ("F" + std::to_string(s->selected)).c_str());
        win_execute_command("FPU.S ", name, -1);
        return 1;
    }
    return 0;
}

void fpu_window_prepare(window_record* w) { w->update_flags |= wu_live; }

}  // namespace

int fpu_window_draw(window_record* w) {
    debugger_state* d = debugger_of(debugger_device());
    if (!d) return 0;
    const fpu_kind kind = fpu_kind_of(*d);
    const register_file* rf = fpu_image(*d, kind);
    if (!rf) {
        emu_error_report(*d);
        return 0;
    }
    // The text is rebuilt from the register file on each draw, so nothing about the values is kept
    // in the window.
    const std::vector<std::string> lines = fpu_view_lines(*rf, kind);
    win_select_region(region_scroll_all);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& t = lines[i];
        // The label in the label colour, the values plain.
        const size_t label = t.find(' ');
        out_position(0, int(i));
        out_attribute(label_attribute);
        out_text(t.data(), int(label == std::string::npos ? t.size() : label));
        out_attribute(0);
        if (label != std::string::npos) out_text(t.data() + label, int(t.size() - label));
        win_clear_to_eol(' ');
    }
    // The size is set again here because the kind is determined anew on each draw and may differ
    // from the one at opening.
    w->content_width = kind == fpk_single ? 31 : 50;
    w->content_height = int(lines.size());
    return 1;
}

void fpu_view_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    if (args_end() == exec_preview) return;
    window_record* w = win_open(wo_reuse | wo_text8 | wo_store_variant, 0, 1, 0, 0, sizeof(fpu_window_state));
    if (!w) return;
    // Constructs the state in the window's private storage, whose size was requested from
    // win_open. This gives the selection its starting value of -1, which fpu_window_event relies
    // on.
    new (w->priv) fpu_window_state;
    const fpu_kind kind = fpu_kind_of(d);
    w->content_width = kind == fpk_single ? 31 : 50;
    // The classic height counts 32 registers, the blank line and the status line, matching what
    // fpu_view_lines returns.
    w->content_height = kind == fpk_classic ? 34 : 32;
    w->on_draw = fpu_window_draw;
    w->on_prepare = fpu_window_prepare;
    w->on_window_event = fpu_window_event;
    fpu_window_draw(w);
    win_output_done();
}

int spe_name_selector(const char* upper_name, bool fpr_names) {
    const std::string name = upper_name;
    if (name == "ACC") return spe_selector_acc;
    if (name == "SPEFSCR") return spe_selector_spefscr;
    // An R name is looked up by its F counterpart, so R5 is searched as F5. F names themselves are
    // accepted only when fpr_names is set.
    if (name.size() >= 2 && name[0] == 'R') {
        const int n = fpr_name_number(("F" + name.substr(1)).c_str());
        if (n >= 0) return n;
    }
    return fpr_names ? fpr_name_number(upper_name) : -1;
}

// Only the given image changes; the caller must write it to the target. A value of
// 0x3FF0000000000000 for selector 3 puts 0x3FF00000 in the upper-half word and 0 in word 3.
// SPEFSCR takes the lower 32 bits only, and an unknown selector changes nothing.
void spe_value_store(register_file& rf, int selector, uint64_t value) {
    const uint32_t lower = uint32_t(value), upper_half = uint32_t(value >> 32);
    if (selector == spe_selector_spefscr) {
        rf.words[regw::spefscr] = lower;
    } else if (selector == spe_selector_acc) {
        rf.words[regw::spe_acc_high] = upper_half;
        rf.words[regw::spe_acc_low] = lower;
    } else if (selector >= 0 && selector < 32) {
        rf.words[spe_upper_word + selector] = upper_half;
        rf.words[selector] = lower;
    }
}

void spe_set(debugger_state& d, bool fpr_names) {
    const int selector = unit_register_name(fpr_names ? fpu_gpr_register_names : spe_register_names, "##cbf_invkeyw");
    if (selector < 0) {
        args_end();
        return;
    }
    const uint32_t type =
        parse_argument(d, selector == spe_selector_spefscr ? tm_int | tm_empty : tm_int | tm_float | tm_empty);
    // A float is converted to its double pattern, while an integer is taken as the pattern itself:
    // 1.0 stores 0x3FF0000000000000, but integer 1 stores just the lowest bit.
    const uint64_t value = (type & tm_float) ? float_to_ieee_double_bits(par_result().value.f)
                                             : uint64_t(par_result().value.i);
    if (args_end() == exec_preview || (type & tm_empty)) return;
    // The change goes into a copy, refreshed from the target first so that the other vector
    // registers are written back with current values.
    register_file image = d.registers;
    if (reg_read_vector_unit(d, image) != link_result_done) emu_raise_pending_error(d);
    spe_value_store(image, selector, value);
    if (reg_write_vector_unit(d, image) != link_result_done) emu_raise_pending_error(d);
    // The lower half is the 32-bit GPR itself.
    if (selector < 32) reg_write_raise(d, regset_main, selector, 0xFFFFFFFFu, image.words[selector]);
}

void fpu_set_command(const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    switch (fpu_kind_of(d)) {
    case fpk_single: return register_set(d, true);
    case fpk_double: return spe_set(d, true);
    case fpk_classic: break;
    }
    const int name = unit_register_name(fpu_register_names, "##EMU_WRONGREG");
    if (name < 0) {
        args_end();
        return;
    }
    // The two status names are tested before the division, which applies to the numbered registers
    // only: a name value of 24 gives index 3.
    const int index = name == int(fpu_name_fpscr) ? 32 : name == int(fpu_name_fpecr) ? 33 : name / 8;
    bool given = false, is_float = false;
    uint32_t word = 0;
    uint64_t float_bits = 0;
    std::vector<uint8_t> bytes;
    if (index >= 32) {
        const uint32_t type = parse_argument(d, tm_int | tm_empty);
        given = !(type & tm_empty);
        word = uint32_t(par_result().value.i);
    } else {
        uint32_t type = parse_argument(d, tm_int | tm_float | tm_empty);
        given = !(type & tm_empty);
        if (type & tm_float) {
            // A float becomes an IEEE double.
            is_float = true;
            float_bits = float_to_ieee_double_bits(par_result().value.f);
        } else if (given) {
            // Each integer argument supplies one byte, cut to its low eight bits, so 0x1234 stores
            // 0x34. The list ends at the first empty argument or after eight bytes.
            bytes.push_back(uint8_t(par_result().value.i));
            while (bytes.size() < 8) {
                type = parse_argument(d, tm_int | tm_empty);
                if (type & tm_empty) break;
                bytes.push_back(uint8_t(par_result().value.i));
            }
        }
    }
    if (args_end() == exec_preview || !given) return;
    register_file image = d.registers;
    // The read must come before the edit: it supplies the bytes the user did not give and the
    // current values of the other registers in the image that is written back.
    const int r = reg_read_fpu(d, image);
    if (r != link_result_done) emu_raise_pending_error(d);
    if (index == 32) image.words[fpscr_word] = word;
    else if (index == 33) image.words[fpecr_word] = word;
    else {
        const uint64_t bits =
            is_float ? float_bits : fpu_bytes_into(fpu_register_bits(image, fpk_classic, index), bytes);
        // Low word first, the same order in which fpu_register_bits reads the pair.
        image.words[regw::fpr0 + 2 * index] = uint32_t(bits);
        image.words[regw::fpr0 + 2 * index + 1] = uint32_t(bits >> 32);
    }
    if (reg_write_fpu(d, image) != link_result_done) emu_raise_pending_error(d);
    // The next draw reads the FPU again.
    d.registers.words[fpu_valid_word] = 0;
}

void fpu_on_off_command(const cmd_call& call) {
    if (args_end() == exec_preview) return;
    // ON and OFF share this handler and differ only in the parameter of their table entry, 1 or 0.
    // Only the view's flag changes; nothing is sent to the target.
    g_fpu_view.enabled = call.rec.value != 0;
}

void fpu_reset_command(const cmd_call&) {
    if (args_end() == exec_preview) return;
    g_fpu_view.enabled = true;
}

constexpr command_record fpu_commands[] = {
    cmd_header(),
    cmd_command("VIEW", fpu_view_command, "emu:fpu."),
    cmd_command({"S", "SET"}, fpu_set_command, "emu:fpu.s"),
    cmd_command("ON", fpu_on_off_command, "emu:fpu.on").param(1),
    cmd_command("OFF", fpu_on_off_command, "emu:fpu.off").param(0),
    cmd_command({"RES", "RESET"}, fpu_reset_command, "emu:fpu.res"),
    cmd_end(),
};

void fn_fpu(expr_value* r, void* const* args) {
    // The result is set to 0.0 first, so it is defined when there is no debugger or no command is
    // executing.
    r->f = float_from_ieee_double_bits(0);
    debugger_state* d = debugger_of(debugger_device());
    if (!d || !cmd_executing()) return;
    const fpu_kind kind = fpu_kind_of(*d);
    const std::string name = view_upper_name(fn_arg_text(args, 0));
    const int index = fpu_name_index(name);
    // FPSCR and FPECR have indexes 32 and 33 and are refused here; fn_fpucr serves them.
    if (index < 0 || index >= 32) view_raise_unknown_register(name);
    if (kind == fpk_double) {
        // F(n) is the SPE register R(n).
        r->f = float_from_ieee_double_bits(spe_value_by_name(*d, ("R" + std::to_string(index)).c_str()));
        return;
    }
    const register_file* rf = fpu_image(*d, kind);
    // The raise must not return, since rf is dereferenced right after it.
    if (!rf) emu_raise_pending_error(*d);
    const uint64_t bits = fpu_register_bits(*rf, kind, index);
    r->f = kind == fpk_single ? float_from_ieee_single_bits(uint32_t(bits)) : float_from_ieee_double_bits(bits);
}

void fn_fpucr(expr_value* r, void* const* args) {
    r->i = 0;
    debugger_state* d = debugger_of(debugger_device());
    if (!d || !cmd_executing()) return;
    const std::string name = view_upper_name(fn_arg_text(args, 0));
    const int index = fpu_name_index(name);
    // This rejects both unknown names, index -1, and F0 to F31, leaving only 32 and 33.
    if (index < 32) view_raise_unknown_register(name);
    // The classic image is requested whatever the CPU kind, so the enable flag applies here too.
    const register_file* rf = fpu_image(*d, fpk_classic);
    if (!rf) emu_raise_pending_error(*d);
    r->i = rf->words[index == 32 ? fpscr_word : fpecr_word];
}

}  // namespace ksx
