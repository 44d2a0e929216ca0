#include "cpuviews/register_commands.h"

#include <bit>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "base/ieee_formats.h"
#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "cpuviews/register_images.h"
#include "cpuviews/register_names.h"
#include "debug/address_classes.h"
#include "debug/argument_reader.h"
#include "debug/debugger_state.h"
#include "debug/emu_errors.h"
#include "debug/register_transfer.h"
#include "expr/evaluator.h"
#include "hll/frame_unwind.h"
#include "screen/area.h"

namespace ksx {
namespace {

// The value of Register.Set: Binary, Hex, Integer, Float, Address or
// nothing; a '/' ends it (options follow).
constexpr uint32_t set_value_mask = tm_binary | tm_hex | tm_integer | tm_float | tm_address | arg_slash_ends | tm_empty;
// An address of Register.GOTO.
constexpr uint32_t goto_mask = tm_address | tm_hex | tm_integer | tm_empty;
constexpr uint32_t log_line_attribute = 0x8000;
constexpr int log_line_cells = 2000;
constexpr int name_width = 9;

debugger_state& target_of(hll_state& h) { return *h.debugger; }

// Commands that show or change the context refuse while the replay or the
// host-side VM supplies it.
void guard(debugger_state& d) {
    if (d.run.cts_replay_active(d)) emu_raise_cts_active(d);
    if (d.run.vm_mode_active(d)) emu_raise_vm_active(d);
}

// The offset of an address argument (word-addressed classes count words).
uint32_t address_offset(const address_value& a) {
    return class_word_addressed(a.mode) ? a.offset / 4 : a.offset;
}

const register_name_row* read_register_name() {
    if (!args_word(" <reg>   ", name_width, nullptr)) return nullptr;
    std::string upper = args_token();
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    const register_name_row* row = register_name_find(upper.c_str());
    if (!row) raise_cmd_error_at_element("##cbf_invkeyw");
    return row;
}

}  // namespace

void register_set_command(hll_state& h, const cmd_call&) {
    debugger_state& d = target_of(h);
    const register_name_row* row = read_register_name();
    uint32_t value = 0;
    if (row) {
        const uint32_t type = parse_argument(d, set_value_mask);
        const expr_result& r = par_result();
        if (type & tm_address) value = address_offset(r.value.adr);
        else if (type & tm_float) value = float_to_ieee_single_bits(r.value.f);
        else if (!(type & tm_empty)) value = uint32_t(r.value.i);
        if (row->field_mask) {
            const uint32_t shift = uint32_t(std::countr_zero(row->field_mask));
            if (value > (row->field_mask >> shift)) raise_cmd_error("##cbf_valtoolarge");
            value <<= shift;
        }
    }
    if (args_end() == exec_preview) return;
    if (d.run.cts_replay_active(d)) emu_raise_cts_active(d);
    register_swap_back(d);
    if (!row) return;
    reg_write_raise(d, regset_main, row->number, row->field_mask ? row->field_mask : 0xFFFFFFFFu, value);
}

void register_swap_command(hll_state& h, const cmd_call&) {
    debugger_state& d = target_of(h);
    if (args_end() == exec_preview) return;
    guard(d);
    register_swap(d);
}

void register_copy_command(hll_state& h, const cmd_call&) {
    debugger_state& d = target_of(h);
    if (args_end() == exec_preview) return;
    register_snapshot(d);
    d.markers.swap = swap_real;
}

void register_up_down_command(hll_state& h, const cmd_call& call) {
    debugger_state& d = target_of(h);
    if (args_end() == exec_preview) return;
    guard(d);
    int depth = d.markers.swap > 0 ? d.markers.swap : 0;
    register_swap_back(d);
    register_snapshot(d);
    depth += call.rec.value == 0 ? 1 : -1;
    if (depth > 0) frame_register_up(h, depth);
}

void register_goto_command(hll_state& h, const cmd_call&) {
    debugger_state& d = target_of(h);
    const uint32_t type = parse_argument(d, goto_mask);
    const bool given = !(type & tm_empty);
    const uint32_t address = (type & tm_address) ? address_offset(par_result().value.adr) : uint32_t(par_result().value.i);
    if (args_end() == exec_preview) return;
    guard(d);
    register_swap_back(d);
    if (!given) return;
    register_snapshot(d);
    reg_write_raise(d, regset_main, regw::pc, 0xFFFFFFFFu, address);
    d.markers.swap = swap_temporary_pc;
}

void register_stacktop_command(hll_state& h, const cmd_call&) {
    debugger_state& d = target_of(h);
    const uint32_t type = parse_argument(d, goto_mask);
    const uint32_t address = (type & tm_address) ? par_result().value.adr.offset : uint32_t(par_result().value.i);
    if (args_end() == exec_preview) return;
    d.markers.stack_top = (type & tm_empty) ? 0 : address;
}

namespace {

struct log_keyword {
    const char* name;
    int mode;
};
constexpr log_keyword log_keywords[] = {{"DEFAULT", 0}, {"ALL", 1}, {"UISA", 2}};

bool abbreviates(const std::string& word, const char* full) {
    return !word.empty() && word.size() <= std::strlen(full) && std::strncmp(full, word.c_str(), word.size()) == 0;
}

}  // namespace

void register_log_command(hll_state& h, const cmd_call&) {
    debugger_state& d = target_of(h);
    int mode = 0, area = 0;
    bool keyword = false;
    for (;;) {
        const char c = skip_blanks();
        if (c == 0 || c == '/') break;
        if (!args_word(" <mode>  ", 0x8000 | 15, nullptr)) break;
        std::string upper = args_token();
        for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        const log_keyword* hit = nullptr;
        for (const log_keyword& k : log_keywords)
            if (abbreviates(upper, k.name)) hit = &k;
        if (!hit) raise_cmd_error_at_element("##cbf_invkeyw");
        mode = hit->mode;
        keyword = true;
    }
    if (skip_blanks() == '/') {
        args_word(" /option ", 0x8000 | 15, nullptr);
        std::string option = args_token();
        for (char& ch : option) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        if (option != "/AREA" && option != "/A") raise_cmd_error_at_element("##cbf_invkeyw");
        if (args_word(" <area>  ", 0x8000 | 31, nullptr)) {
            area = area_find(args_token());
            if (area < 0) raise_cmd_error_at_element("##com_invarea");
        }
    }
    if (args_end() == exec_preview) return;
    d.markers.logging = false;
    d.markers.log_mode = mode;
    d.markers.log_area = area;
    if (!keyword) return;
    d.markers.logging = true;
    register_log_append(d);
}

void register_log_append(debugger_state& d) {
    if (!d.markers.logging) return;
    register_file_read(d, false);
    const std::string text = register_print_assignments(d.registers, d.markers.log_mode);
    std::vector<uint32_t> cells;
    for (char c : text) {
        if (int(cells.size()) >= log_line_cells) break;
        cells.push_back(log_line_attribute | uint8_t(c));
    }
    area_write_line(d.markers.log_area, cells.data(), int(cells.size()));
}

}  // namespace ksx
