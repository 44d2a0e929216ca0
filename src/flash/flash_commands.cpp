/*
 * Parses the FLASH commands and keeps the module's list of flash blocks. A handler reads its
 * arguments into locals and calls args_end; when that reports a preview it returns before the
 * module changes, so new code has to make its changes after that call. Create, Delete and the
 * reset edit f.blocks and then rebuild f.sorted, the order in which the list window walks the
 * blocks. Program, AUTO, Erase, LOCK, UNLOCK and Delete share one selection parser. FLASH.TARGET
 * is split into a reader that fills a request and a configure step that applies it.
 */
#include "flash/flash_commands.h"

#include <algorithm>
#include <cstdio>

#include "cli/args.h"
#include "cli/args_words.h"
#include "cli/interp.h"
#include "core/message.h"
#include "data/range_access.h"
#include "debug/address_classes.h"
#include "debug/argument_reader.h"
#include "debug/cpu_profile.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "expr/arg_values.h"
#include "expr/evaluator.h"
#include "files/file_layer.h"
#include "flash/flash_blocks.h"
#include "flash/flash_chips.h"
#include "flash/flash_routine.h"
#include "flash/flash_write.h"
#include "flash/onchip_flash.h"
#include "hostcmd/diag_commands.h"
#include "screen/area.h"
#include "screen/win_output.h"
#include "screen/window.h"

namespace ksx {

namespace {

// flash_diag prints this number as literal text, so both have to change together.
constexpr uint32_t diag_routine_breakpoints = 0x1301;

// The type keywords of FLASH.Create, each with its chip-table index.
constexpr command_record type_keywords[] = {
    cmd_value("TARGET", 0x00),     cmd_value("AM28F256", 0x02),   cmd_value("AM28F256A", 0x03),
    cmd_value("AM29F010", 0x04),   cmd_value("AM29F100", 0x05),   cmd_value("AM29F100B", 0x06),
    cmd_value("I28F512", 0x07),    cmd_value("I28F001B", 0x08),   cmd_value("I28F200B", 0x09),
    cmd_value("I28F016", 0x0A),    cmd_value("AT29C256", 0x0B),   cmd_value("AT29C512", 0x0C),
    cmd_value("M28F256", 0x0D),    cmd_value("M28F210", 0x0E).no_softkey(), cmd_value("M29F040", 0x0F),
    cmd_value("T28F033", 0x10),    cmd_value("T28F033O", 0x11),   cmd_value("M29F800A", 0x12),
    cmd_value("CMFFLASH", 0x13),   cmd_value("EEPROM", 0x14),     cmd_value("NOP", 0x15),
    cmd_value("I28F016B", 0x16),   cmd_value("AT29C020", 0x17),   cmd_value("CMFI", 0x18),
    cmd_value("AM29LV010", 0x1B),  cmd_value("AM29LV100", 0x1C),  cmd_value("AM29LV100B", 0x1D),
    cmd_value("AM29LV256", 0x33),  cmd_value("AM29LV256B", 0x34), cmd_value("AM29BDD", 0x23),
    cmd_value("AM29BDDW", 0x24),   cmd_value("AM29M010", 0x39),   cmd_value("AM29M100", 0x35),
    cmd_value("AM29M100B", 0x36),  cmd_value("AM29M256", 0x30),   cmd_value("AM29M256B", 0x31),
    cmd_value("AM29M2562", 0x3A),  cmd_value("AM29N256", 0x37),   cmd_value("AM29N256B", 0x38),
    cmd_value("I28F001S3", 0x1E),  cmd_value("I28F200S3", 0x1F),  cmd_value("M58L064B", 0x25),
    cmd_value("I28F001J3", 0x29),  cmd_value("I28F200J3", 0x2A),  cmd_value("I28F200K3", 0x2C),
    cmd_value("I28F200M", 0x3D),   cmd_value("I28F200EFA", 0x3E), cmd_value("AT49F010", 0x2D),
    cmd_value("AT49F100", 0x2E),   cmd_value("AT49F100B", 0x2F),  cmd_value("M58B032", 0x3B),
    cmd_value("IMBFLASH", 0x01),   cmd_value("HC12G", 0x19),      cmd_value("HC12DT", 0x1A),
    cmd_value("HC12D60A", 0x22),   cmd_value("C3FFLASH", 0x20),   cmd_value("MCS12DP", 0x21),
    cmd_end(),
};

// The value is the bus width in bytes that flash_create_command passes to flash_add_block.
constexpr command_record width_keywords[] = {
    cmd_value({"B", "BYTE"}, 1),
    cmd_value({"W", "WORD"}, 2),
    cmd_value({"L", "LONG"}, 4),
    cmd_value({"Q", "QUAD"}, 8),
    cmd_end(),
};

// OFF gives an empty selection, the same as no argument at all.
constexpr command_record selection_keywords[] = {
    cmd_value("OFF", 0),
    cmd_value("ALL", 1),
    cmd_end(),
};

// Chip types whose parameter is the address of control registers. FLASH.Create demands an address
// for them, and the list shows two numbers, that parameter and the size.
bool on_chip_group(uint8_t type) {
    switch (type) {
    case fct_imbflash:
    case fct_cmfflash:
    case fct_cmfi:
    case fct_hc12g:
    case fct_hc12dt:
    case fct_c3fflash:
    case fct_mcs12dp:
    case fct_hc12d60a: return true;
    default: return false;
    }
}

// Tests bits 16-23 of the mode for the two register spaces. Addresses there count four per
// register, so callers divide the offset by 4: offset 0x800 becomes 0x200.
bool spr_space(uint32_t mode) {
    const uint32_t space = mode & 0xFF0000u;
    return space == flash_space_spr || space == flash_space_dcr;
}

// The selection argument of Program, AUTO, Erase, UNLOCK, LOCK, Delete.
flash_selection read_selection(flash_module& f, debugger_state& d) {
    flash_selection s;
    if (args_try_keyword(selection_keywords)) {
        if (cmd_last_match()->value == 1) flash_select_all(f, s);
        return s;
    }
    // A number picks a unit. A single address is looked up as a range of one byte, its offset
    // serving as both ends, and a range is passed with its own ends.
    const uint32_t type = parse_argument(d, tm_int | tm_address | tm_addressrange | tm_empty);
    if (type == tm_empty) return s;
    bool found = false;
    if (type == tm_address) {
        found = flash_select_range(f, par_result().value.adr, par_result().value.adr.offset, s);
    } else if (type == tm_addressrange) {
        const adrrange_value& r = par_result().value.adrr;
        found = flash_select_range(f, r.elemente[0], r.elemente[1].offset, s);
    } else {
        found = flash_select_unit(f, int32_t(par_result().value.i), s);
    }
    // An argument that matches no block is an error, whereas OFF or a missing argument has already
    // returned with an empty selection.
    if (!found) raise_cmd_error_at_element("#emu_flashnfnd");
    if (s.blocks.size() > size_t(flash_selection_max)) raise_cmd_error("#emu_noram");
    return s;
}

// 0x1301 switches the routine breakpoints on, 0 switches them off and 1 reports them when they are
// on. The context is the module that flash_reset passed to diag_hook_add.
void flash_diag(void* context, uint32_t a, uint32_t, uint32_t, uint32_t) {
    auto& f = *static_cast<flash_module*>(context);
    if (a == 0) f.target.routine_breakpoints = false;
    if (a == 1 && f.target.routine_breakpoints) diag_printf("0x1301 Target Flash routine breakpoints enabled");
    if (a == diag_routine_breakpoints) f.target.routine_breakpoints = true;
}

constexpr window_cell attr_plain = 0x0000;
constexpr window_cell attr_header = 0x0100;

// The window's private data. It points to the module instead of holding the lines, so a redraw
// shows the blocks as they are at that moment; the module must outlive the window.
struct list_window {
    flash_module* f;
};

// Builds the lines anew at each draw. Without a module or a debugger it returns 0 and draws
// nothing.
int list_window_draw(window_record* w) {
    auto* v = static_cast<list_window*>(w->priv);
    debugger_state* d = debugger_of(debugger_device());
    if (!v || !v->f || !d) return 0;
    const std::vector<std::string> lines = flash_list_lines(*v->f, *d);
    win_draw_header_list(w, lines, attr_header, attr_plain);
    return 1;
}

// Eight upper-case digits with leading zeros, so 0x2FC800 gives 002FC800.
std::string hex8(uint32_t v) {
    char t[12];
    std::snprintf(t, sizeof t, "%08X", v);
    return t;
}

// One on-chip array block as FLASH.RESet declares it: the next unit, not
// placed yet (the module's routines place it from the internal base), the
// control registers as an offset into the internal space.
void declare_onchip_block(flash_module& f, uint8_t type, uint32_t control, uint32_t size) {
    address_value nowhere{};
    // flash_no_start marks the block as unplaced, and flash_list_lines leaves the address column
    // blank for it.
    nowhere.offset = flash_no_start;
    nowhere.mode = flash_any_memory_class;
    flash_block& b = f.blocks[size_t(flash_add_block(f, nowhere, nowhere, 1, type))];
    b.parameter = control;
    b.size_parameter = size;
    // 0 tells that the control value is an offset; FLASH.Create sets 1 for the control address it
    // is given.
    b.absolute = 0;
}

// The arrays of the selected processor's on-chip flash, by its flags in
// this order (more than one may declare blocks).
void declare_onchip_arrays(flash_module& f, uint8_t layout) {
    // Control offsets of the two modules. The low and high size tables mirror each other, with the
    // small blocks first or last, and each adds up to 0x80000 bytes.
    constexpr uint32_t first = 0x2FC800, second = 0x2FC840;
    constexpr uint32_t uc3f_low[10] = {0x4000, 0xC000, 0xC000, 0x4000, 0x10000,
                                       0x10000, 0x10000, 0x10000, 0x10000, 0x10000};
    constexpr uint32_t uc3f_high[10] = {0x10000, 0x10000, 0x10000, 0x10000, 0x10000,
                                        0x10000, 0x4000, 0xC000, 0xC000, 0x4000};
    // Eight blocks of 0x8000 make 0x40000 bytes on the first module, six make 0x30000 on the
    // second. Units are numbered in the order of these calls, so reordering them would renumber
    // the blocks.
    if (layout & cof_cmf_two) {
        for (int i = 0; i < 8; ++i) declare_onchip_block(f, fct_cmfflash, first, 0x8000);
        for (int i = 0; i < 6; ++i) declare_onchip_block(f, fct_cmfflash, second, 0x8000);
    }
    if (layout & cof_cmf_one)
        for (int i = 0; i < 6; ++i) declare_onchip_block(f, fct_cmfflash, first, 0x8000);
    if (layout & cof_uc3f_one)
        for (uint32_t size : uc3f_low) declare_onchip_block(f, fct_c3fflash, first, size);
    if (layout & cof_uc3f_two) {
        for (uint32_t size : uc3f_low) declare_onchip_block(f, fct_c3fflash, first, size);
        for (uint32_t size : uc3f_high) declare_onchip_block(f, fct_c3fflash, second, size);
    }
    // Both flags are written on every reset, false included, so a change of processor leaves no
    // old value behind.
    f.onchip.two_cmf_modules = (layout & cof_cmf_two) != 0;
    f.onchip.two_uc3f_modules = (layout & cof_uc3f_two) != 0;
}

}  // namespace

// The module is cleared before the arrays are declared, or the new blocks would be deleted with
// the old ones. The sorted order is rebuilt last, once the blocks exist.
void flash_reset(flash_module& f, debugger_state& d) {
    diag_hook_add(flash_diag, &f);
    flash_module_reset(f);
    declare_onchip_arrays(f, cpu_onchip_flash(d));
    flash_rebuild_sorted(f);
}

// Builds text columns of fixed width. Chip names take 10 characters, width texts 5 and state texts
// 7, which lines them up with the bars of the header; a new text has to keep that length.
std::vector<std::string> flash_list_lines(flash_module& f, debugger_state& d) {
    char column[2 * address_text_max + 4] = {};
    address_value probe{};
    probe.mode = flash_any_memory_class;
    // The probe range measures the address column. It is at least 7 wide because the word in the
    // header needs that much: a width of 17 puts the word after 5 blanks.
    const int width = std::max(format_address_range_column(d.addresses, column, probe, probe), 7);
    std::string header(size_t(width), ' ');
    header.replace(size_t((width - 7) / 2), 7, "address");
    header += "|type      |width|state  |unit";
    std::vector<std::string> out{header};
    for (int i : f.sorted) {
        flash_block& b = f.blocks[size_t(i)];
        std::string line;
        if (b.start.offset == flash_no_start) {
            line.assign(size_t(width), ' ');
        } else {
            const int n = format_address_range_column(d.addresses, column, b.start, b.end);
            // The max keeps a negative count from turning into a huge size_t.
            line.assign(column, size_t(std::max(n, 0)));
            line.resize(size_t(width), ' ');
        }
        line += " ";
        line += flash_chip(b.chip_type).name;
        line += " ";
        switch (b.bus_width) {
        case 2: line += "word "; break;
        case 3: line += "tbyte"; break;
        case 4: line += "long "; break;
        case 8: line += "quad "; break;
        default: line += "byte "; break;
        }
        line += " ";
        if (b.state == flash_program)
            line += "program";
        else if (b.state == flash_auto)
            line += flash_block_pending(b) ? "pending" : "auto   ";
        else
            line += "       ";
        line += " " + std::to_string(b.unit) + ". ";
        // A TARGET block with parameter 0 can't be told from one created without a parameter, so
        // no number is shown for it.
        if (on_chip_group(b.chip_type))
            line += "(" + hex8(b.parameter) + "/" + hex8(b.size_parameter) + ")";
        else if (b.chip_type == fct_target && b.parameter)
            line += "(" + hex8(b.parameter) + ")";
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out.push_back(line);
    }
    return out;
}

void flash_view_command(flash_module&, const cmd_call&) { args_end(); }

void flash_list_command(flash_module& f, const cmd_call&) {
    if (args_end() == exec_preview) return;
    // Asks for private storage of one list_window. It has to be filled before list_window_draw
    // runs, which returns at once when the module pointer is null.
    window_record* w = win_open(wo_text8, 0, 1, 0, 1, sizeof(list_window));
    if (!w) return;
    *static_cast<list_window*>(w->priv) = {&f};
    w->on_draw = list_window_draw;
    w->update_flags |= wu_live;
    list_window_draw(w);
    win_output_done();
}

// Arguments are an optional unit number, a range, then a type, a width or a sector size, and last
// the type's parameter. A sector size may be followed by a type, and a type by a width; a width
// given first leaves the type at TARGET. The arguments are checked before the first block is
// added, so a bad one leaves the list unchanged.
void flash_create_command(flash_module& f, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    uint8_t type = fct_target;
    int width = 1;
    bool explicit_unit = false;
    int32_t unit = 0;
    uint32_t t = parse_argument(d, tm_int | tm_addressrange | tm_address);
    if (t & tm_int) {
        explicit_unit = true;
        unit = int32_t(par_result().value.i);
        // A number alone is an address without its range end.
        t = parse_argument(d, tm_addressrange | tm_address | tm_empty);
        if (t == tm_empty) raise_cmd_error_at_element("##cbf_simplerange");
    }
    // A single address has no end, and the code below reads the range member of the result.
    if (t == tm_address) raise_cmd_error_at_element("##cbf_simplerange");
    const adrrange_value range = par_result().value.adrr;
    address_value start = range.elemente[0], end = range.elemente[1];
    if (end.offset < start.offset) std::swap(start, end);
    // 64 bits are needed because 0x0 to 0xFFFFFFFF is 0x100000000 bytes, which would be 0 in 32
    // bits.
    const uint64_t length = uint64_t(end.offset) - start.offset + 1;
    uint64_t sector = 0;
    bool have_width = false;
    // Keywords are tried before the sector size, since whatever is left after them is read as a
    // number.
    if (args_try_keyword(type_keywords)) {
        type = uint8_t(cmd_last_match()->value);
    } else if (args_try_keyword(width_keywords)) {
        width = int(cmd_last_match()->value);
        have_width = true;
    } else if (skip_blanks()) {
        args_value("<sectorsize>");
        sector = uint64_t(uint32_t(args_value_number()));
        if (sector == 0) raise_cmd_error_at_element("##cbf_valtoosmall");
        if (sector > length) raise_cmd_error_at_element("##cbf_valtoolarge");
        // The sectors have to fill the range exactly: 0x80000 bytes take 8 sectors of 0x10000,
        // while 0x30000 leaves 0x20000 over and is refused. The test for 0 above must stay ahead
        // of this division.
        if (length % sector) raise_cmd_error_at_element("##cbf_serror");
        if (args_try_keyword(type_keywords)) type = uint8_t(cmd_last_match()->value);
    }
    // have_width keeps a second width from being taken after a first one.
    if (!have_width && args_try_keyword(width_keywords)) width = int(cmd_last_match()->value);
    uint32_t parameter = 0;
    bool has_parameter = false;
    // Only TARGET and the on-chip types read a parameter. For TARGET it is optional and stays 0
    // when missing; an on-chip type needs an address.
    if (type == fct_target) {
        const uint32_t v = parse_argument(d, tm_int | tm_address | tm_empty);
        if (v == tm_address) {
            const address_value& a = par_result().value.adr;
            parameter = spr_space(a.mode) ? a.offset / 4 : a.offset;
        } else if (v & tm_int) {
            parameter = uint32_t(par_result().value.i);
        }
    } else if (on_chip_group(type)) {
        parse_argument(d, tm_address);
        const address_value& a = par_result().value.adr;
        parameter = spr_space(a.mode) ? a.offset / 4 : a.offset;
        has_parameter = true;
    }
    if (args_end() == exec_preview) return;
    // Without a sector size one block covers the whole range. With 0x10000, the range 0x0 to
    // 0x1FFFF gives the blocks 0x0 to 0xFFFF and 0x10000 to 0x1FFFF.
    const uint64_t n = sector ? length / sector : 1;
    address_value s = start;
    for (uint64_t k = 0; k < n; ++k) {
        address_value e = sector ? s : end;
        if (sector) e.offset = uint32_t(s.offset + sector - 1);
        const int i = flash_add_block(f, s, e, width, type);
        flash_block& b = f.blocks[size_t(i)];
        b.parameter = parameter;
        if (has_parameter) {
            b.absolute = 1;
            b.size_parameter = uint32_t(length);
        }
        // The given number replaces the one from flash_add_block, and the counter is not left
        // below it: a counter of 5 becomes 9 for unit 9 and 4 for unit 2.
        if (explicit_unit) {
            b.unit = unit;
            f.unit_counter = std::max(f.unit_counter - 1, unit);
        } else if (sector) {
            --f.unit_counter;
        }
        // When the last sector ends at 0xFFFFFFFF the cast drops the carry and leaves 0; the loop
        // is over then and s is not used again.
        s.offset = uint32_t(s.offset + sector);
    }
    flash_rebuild_sorted(f);
}

void flash_delete_command(flash_module& f, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    const flash_selection s = read_selection(f, d);
    if (args_end() == exec_preview) return;
    for (int i : s.blocks) {
        // A copy, so that the two addresses stay as they were while flash_delete_range works on
        // the list. The in_use test skips a selected block that is already gone.
        const flash_block b = f.blocks[size_t(i)];
        if (b.in_use) flash_delete_range(f, b.start, b.end);
    }
    flash_rebuild_sorted(f);
}

void flash_program_command(flash_module& f, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    const flash_selection s = read_selection(f, d);
    if (args_end() == exec_preview) return;
    flash_program_command_run(f, d, s, call.rec.value == 1 ? flash_auto : flash_program);
}

void flash_erase_command(flash_module& f, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    const flash_selection s = read_selection(f, d);
    if (args_end() == exec_preview) return;
    flash_erase_command_run(f, d, s);
}

void flash_lock_command(flash_module& f, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    const flash_selection s = read_selection(f, d);
    if (args_end() == exec_preview) return;
    flash_lock_command_run(f, d, s, call.rec.value == 1);
}

// The ends may be typed in either order, as the smaller offset is passed first. Only the offsets
// go on; the memory class of the range has no effect.
void flash_multiprogram_command(flash_module& f, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    parse_argument(d, tm_addressrange);
    const adrrange_value r = par_result().value.adrr;
    if (args_end() == exec_preview) return;
    cmf_multi_program(f, d, std::min(r.elemente[0].offset, r.elemente[1].offset),
                      std::max(r.elemente[0].offset, r.elemente[1].offset));
}

// Without an argument the offset goes back to 0. An address counts by its offset alone.
void flash_offset_command(flash_module& f, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    uint32_t offset = 0;
    const uint32_t t = parse_argument(d, tm_int | tm_address | tm_empty);
    if (t == tm_address) offset = par_result().value.adr.offset;
    if (t & tm_int) offset = uint32_t(par_result().value.i);
    if (args_end() == exec_preview) return;
    f.offset = offset;
}

// The value is kept in hertz. clock_word passes it to the target routine divided by 1000, and a
// stored 0 makes it fall back on a value that depends on the command.
void flash_clock_command(flash_module& f, const cmd_call&) {
    uint64_t hz = 0;
    args_frequency(&hz);
    if (args_end() == exec_preview) return;
    f.clock = uint32_t(hz);
}

void flash_reset_command(flash_module& f, const cmd_call& call) {
    debugger_state& d = range_debugger(call);
    if (args_end() == exec_preview) return;
    flash_reset(f, d);
}

// A preview makes flash_target_read return false, so the module is configured only when the
// command really runs.
void flash_target_command(flash_module& f, const cmd_call& call) {
    flash_target_request r;
    if (flash_target_read(f.target, call, r)) flash_target_configure(f, r);
}

// Reads one of two forms. A code range may be followed by a data range, and the buffer size is
// worked out from the ranges later; otherwise a code address, a data address and a buffer size
// follow, each optional. Nothing is stored in the module here.
bool flash_target_read(const flash_target_config& current, const cmd_call& call, flash_target_request& r) {
    debugger_state& d = range_debugger(call);
    uint32_t t = parse_argument(d, tm_addressrange | tm_address | tm_empty);
    if (t == tm_addressrange) {
        const adrrange_value& a = par_result().value.adrr;
        r.code_range = true;
        r.code = a.elemente[0];
        // Both ends belong to the range, so 0x1000 to 0x1FFF is 0x1000 bytes.
        r.code_length = a.elemente[1].offset - a.elemente[0].offset + 1;
        t = parse_argument(d, tm_addressrange | tm_empty);
        if (t == tm_addressrange) {
            const adrrange_value& b = par_result().value.adrr;
            r.data_range = true;
            r.data = b.elemente[0];
            r.data_length = b.elemente[1].offset - b.elemente[0].offset + 1;
        }
    } else {
        if (t == tm_address) {
            r.code_given = true;
            r.code = par_result().value.adr;
        }
        if (parse_argument(d, tm_address | tm_empty) == tm_address) {
            r.data_given = true;
            r.data = par_result().value.adr;
        }
        if (parse_argument(d, tm_int | tm_empty) != tm_empty) {
            const int64_t size = par_result().value.i;
            // Sizes from 16 to 0x100000 pass here; flash_target_apply then caps them at
            // flash_buffer_max.
            if (size < 16) raise_cmd_error_at_element("##cbf_valtoosmall");
            if (size > 0x100000) raise_cmd_error_at_element("##cbf_valtoolarge");
            r.size_given = true;
            r.buffer_size = int32_t(size);
        }
    }
    std::string name;
    const bool named = args_file_name(name, file_kind_none | fname_optional | fname_must_exist) && !name.empty();
    // The file is opened after this point, so a preview does not read it.
    if (args_end() == exec_preview) return false;
    if (named) {
        // A routine file that cannot be read is reported with its name.
        file_handle* h = file_open(name.c_str(), FILE_READ);
        if (h == file_none) raise_message(("!!" + std::string(file_last_error().text) + ", file " + name).c_str());
        uint8_t buf[4096];
        int n;
        while ((n = file_read(h, buf, sizeof buf)) > 0) {
            r.image.insert(r.image.end(), buf, buf + n);
            // Testing after each piece stops a huge file soon after 0x100000 bytes instead of
            // loading it whole. The handle is closed first because raise_cmd_error does not
            // return.
            if (r.image.size() > 0x100000) {
                file_close(h);
                raise_cmd_error("##cbf_valtoolarge");
            }
        }
        file_close(h);
    }
    // A routine file needs a place to go: with no address here and no code address from an earlier
    // command it is refused.
    if (!r.code_range && !r.code_given && !r.data_given && !r.image.empty() && !current.code_set)
        raise_cmd_error("#flash_notset");
    // Keep what an address-less form leaves as it was.
    if (!r.code_range && !r.code_given && current.code_set) {
        r.code_given = true;
        r.code = current.code;
    }
    // After a code range alone this has no lasting effect, as flash_target_apply then places the
    // work area behind the code.
    if (!r.data_range && !r.data_given && current.data_set) {
        r.data_given = true;
        r.data = current.data;
    }
    // With a code range the size follows from the ranges, so the old one is not carried over.
    if (!r.size_given && !r.code_range) {
        r.size_given = true;
        r.buffer_size = current.buffer_size;
    }
    return true;
}

}  // namespace ksx
