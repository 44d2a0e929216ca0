/*
 * Connects the APU debugger to the rest of the system. apu_install gives the unit a set of host
 * callbacks for target memory, commands, messages and symbols, and enters the functions above it
 * into the services of the data dump, the code list and the state line. Control then runs both
 * ways: a window calls one of these functions, which asks the unit, and the unit reaches the
 * debugger through u.host. All of them share the one unit that apu_system_unit returns. Two
 * callbacks groups keep pointers into the system_record, so it must outlive them.
 */
#include "app/apu_install.h"

#include <cstring>

#include "app/system_record.h"
#include "cli/interp.h"
#include "core/message.h"
#include "core/timing.h"
#include "cli/window_command.h"
#include "cpuviews/apu/apu_commands.h"
#include "expr/access_classes.h"
#include "data/mark_columns.h"
#include "cpuviews/thread_views.h"
#include "cpuviews/tpu/tpu_commands.h"
#include "debug/run_control.h"
#include "debug/state_line.h"
#include "debug/target_memory.h"
#include "link/library_loaders.h"
#include "platform/posix_library.h"
#include "screen/area.h"
#include "screen/window_refresh.h"
#include "screen/win_output.h"
#include "debug/address_classes.h"
#include "symbols/demangle.h"
#include "symbols/symdb_lookup.h"

namespace ksx {
namespace {

// Class 0 means that the unit named no class, and apu_data_class is used instead; any other class
// is passed on as it is. The remaining fields stay zero.
address_value host_address(uint32_t offset, uint32_t access_class) {
    address_value a{};
    a.offset = offset;
    a.mode = access_class ? access_class : apu_data_class;
    return a;
}

int dump_present() { return apu_system_unit().loaded ? 1 : apu_err_no_entry; }
int dump_byte_order() { return 0; }
int dump_unit_size(uint32_t cls) { return apu_class_unit_size(apu_system_unit(), cls); }
int dump_data_size(uint32_t cls) {
    // A width of zero or less is raised to 1, so the dump gets a usable item size: -1 becomes 1,
    // while 4 stays 4.
    const int w = apu_class_access_width(apu_system_unit(), cls);
    return w > 0 ? w : 1;
}
int dump_read(const address_value& a, uint32_t length, int width, uint8_t* out) {
    return apu_read_memory(apu_system_unit(), a, length, width, out);
}
int list_present() { return apu_system_unit().loaded ? 1 : apu_err_no_entry; }

// The code list of the unit: its memory and its disassembler.
int list_read(const address_value& a, uint32_t length, uint8_t* out) {
    apu_unit& u = apu_system_unit();
    // The list passes no width of its own, unlike the dump, so the width is taken from the class
    // of the address.
    return apu_read_memory(u, a, length, apu_class_access_width(u, a.mode), out);
}
int list_decode(const address_value& a, const uint8_t* code, list_apu_instruction* out) {
    apu_disassembly d;
    // The code is returned only after the fields are copied, and they are copied on failure too,
    // so the caller must judge by the code and not by the fields.
    const int rc = apu_disassemble(apu_system_unit(), a, code, &d);
    out->length = d.length;
    out->mnemonic = d.mnemonic;
    out->operands = d.operands;
    return rc;
}
std::string list_label(const address_value& a, int width) {
    apu_unit& u = apu_system_unit();
    // The lookup passed here is the one apu_install sets, so labels come from the debugger's own
    // symbol database.
    return apu_print_symbol(u, a, width, u.host.find_symbol);
}
int list_insn_length() { return apu_system_unit().default_insn_length; }
address_value list_pc() {
    const apu_unit& u = apu_system_unit();
    address_value a{};
    a.kind = adr_kind_std;
    // Taken from the unit's stored pc without reading the target, so it is as recent as the unit's
    // last update.
    a.offset = u.pc;
    a.mode = apu_program_class;
    return a;
}
std::string list_address_text(const address_value& a) { return apu_print_address(apu_system_unit(), a); }
// An APU dump's address column counts in the unit's addressing units,
// right-aligned in the width of the debugger's address column.
void dump_print_address(const address_value& a) {
    std::string t = apu_print_address(apu_system_unit(), a);
    char column[address_text_max];
    // Called for the width alone; the text it writes to column is not used.
    const int width = format_address_column(system_debugger().addresses, column, a);
    // A text of 6 characters in a column of 10 gets 4 spaces in front. One that fills the column
    // or is longer is printed whole, not cut.
    if (int(t.size()) < width) t.insert(0, size_t(width) - t.size(), ' ');
    out_text(t.c_str(), int(t.size()));
}
std::string list_status_text(const address_value& a) {
    apu_unit& u = apu_system_unit();
    return apu_address_status_text(u, a, u.host.find_symbol);
}
void list_code_click(const address_value& a) {
    apu_track_address(a);
    win_mark_all_changed();
    cmd_execute_in_window_device(apu_code_click_command(apu_system_unit(), a).c_str());
}

// The breakpoint column of the APU data dump and its double click.
int apu_marks_read(debugger_state&, const address_value& a, uint32_t count, uint32_t* words, int) {
    // Marks are looked up by the low 32 bits of the offset alone; the class of the address is not
    // passed on.
    apu_breakpoint_marks(apu_system_unit(), uint32_t(a.offset), count, words);
    return 1;
}
void apu_marks_cells(uint32_t*, int count, const uint32_t* words, char* cell) { apu_breakpoint_cell(count, words, cell); }
void dump_toggle_breakpoint(const address_value& a) {
    cmd_execute_in_window_device(apu_toggle_breakpoint_command(apu_system_unit(), a).c_str());
    // Marked after the command, since it is the command that changes the breakpoints the windows
    // show.
    win_mark_all_changed();
}

void state_line_units(debugger_state&, state_line_unit_fields* out) {
    apu_unit& u = apu_system_unit();
    if (!u.loaded) {
        // The TPU debugger's fields while the CPU has a TPU (blank until
        // its state is read).
        const tpu_debug_state& t = tpu_views();
        // Leaves out untouched, so the state line keeps whatever fields the caller put there.
        if (!t.present) return;
        char text[9];
        uint8_t status[3];
        tpu_state_text({t.instance, t.state}, text, status);
        out->kind = slu_processor_units;
        // The nine characters are cut into 1, 4 and 4 by explicit lengths, so text needs no
        // terminating zero and has no room for one.
        out->texts = {std::string(text, 1), std::string(text + 1, 4), std::string(text + 5, 4)};
        out->codes = {status[0], status[1], status[2]};
        return;
    }
    int colour = 0;
    out->kind = slu_apu;
    out->texts = {apu_state_text(u, &colour)};
    out->codes = {uint8_t(colour)};
}

}  // namespace

// Without a loaded library a step passes through here with no effect.
void apu_units_per_step(debugger_state&) {
    apu_unit& u = apu_system_unit();
    if (u.loaded) apu_step_hook(u);
}

// Needs no library to be loaded yet. The present functions, the step hook and the state line test
// loaded when they are called, so a library can be loaded later without installing again.
void apu_install(system_record& s) {
    apu_unit& u = apu_system_unit();
    apu_make_current(&u);
    s.debugger.run.apu_library_reset = [](debugger_state&) {
        apu_unit& unit = apu_system_unit();
        if (unit.loaded) apu_library_reset(unit);
    };
    // The callbacks below copy these pointers and run long after this function has returned.
    debugger_state* d = &s.debugger;
    symdb_state* symbols = &s.symbols;
    u.host.read = [d](uint32_t offset, uint32_t cls, uint8_t* buffer, uint32_t length, int width) {
        return mem_read_into(*d, host_address(offset, cls), buffer, length, width);
    };
    u.host.write = [d](uint32_t offset, uint32_t cls, const uint8_t* data, uint32_t length, int width, bool verify) {
        return mem_write(*d, host_address(offset, cls), length, width, data, verify ? mwm_write_verify : mwm_write);
    };
    // The unit expects 1 or -1, so a failed command is reported as -1 and not as 0.
    u.host.execute = [](const std::string& command) { return cmd_execute(command.c_str()) ? 1 : -1; };
    u.host.print = [](const std::string& line) { area_print(0, line.c_str()); };
    u.host.warning = [](const std::string& text) { msg_show_warning(text.c_str()); };
    u.host.target_state = [d]() {
        // Polled first so that both states tested below are current. The answer is -1 while the
        // system state is too low for access, 0 when stopped and 1 in any other run state.
        emu_poll_state(*d);
        if (d->target.system_state < system_state_access_from) return -1;
        return d->target.run_state == run_stopped ? 0 : 1;
    };
    u.host.user_break = []() { return check_user_break() != 0; };
    u.host.load = [](const apu_service_table* table, apu_request* request, const char* file) {
        return apu_library_load(posix_library_services, const_cast<apu_service_table*>(table), request, file);
    };
    u.host.free = [](void* handle) { apu_library_free(posix_library_services, handle); };
    u.host.breakpoints_changed = []() { win_mark_all_changed(); };
    u.host.find_symbol = [symbols](const address_value& at, std::string* name, address_value* start) {
        const symdb_symbol* sym = find_symbol_at_address(*symbols, at.offset, at.mode);
        if (!sym || !sym->name) return false;
        // Copies by length, so the stored name need not end in a zero. When no named symbol is
        // found, name and start are left as they were.
        name->assign(sym->name, sym->name_length);
        *start = at;
        // Only offset and class become the symbol's; the other fields stay those of at. For an
        // address 0x108 inside a symbol that begins at 0x100, start gets 0x100 and the caller can
        // derive the distance 8.
        start->offset = sym->start;
        start->mode = sym->access_class;
        return true;
    };
    u.host.demangle = [symbols](const std::string& name) {
        if (!symbols->demangle.enabled) return name;
        const char* d = demangle_cfront_name(*symbols, name.c_str(), symbols->demangle.arg_mode);
        // A name that cannot be demangled comes back unchanged. The result is copied into a
        // string, so it does not depend on the demangler's buffer.
        return d ? std::string(d) : name;
    };
    // Filled by position, so the order must follow the member order of the structure.
    s.data.apu = {dump_present, dump_byte_order, dump_unit_size, dump_data_size, dump_read, dump_print_address,
                  &apu_popup_menu, apu_track_address, dump_toggle_breakpoint};
    apu_mark_column = mark_column{apu_marks_read, apu_marks_cells, "          ", 0, nullptr, nullptr, 0, "", 0, nullptr};
    s.lists.apu.present = list_present;
    s.lists.apu.class_unit_size = dump_unit_size;
    s.lists.apu.read = list_read;
    s.lists.apu.decode = list_decode;
    s.lists.apu.label = list_label;
    s.lists.apu.insn_length = list_insn_length;
    s.lists.apu.pc = list_pc;
    s.lists.apu.address_text = list_address_text;
    s.lists.apu.status_text = list_status_text;
    s.lists.apu.menu = &apu_popup_menu;
    s.lists.apu.track = apu_track_address;
    s.lists.apu.unit_address = [](const address_value& a) {
        const apu_unit& unit = apu_system_unit();
        // Bits outside apu_class_mask are ignored in the comparison. Entries with class_word 0 are
        // skipped, as they would otherwise match an address whose masked class is 0.
        for (const apu_memory_class& c : unit.classes)
            if (c.class_word && (c.class_word & apu_class_mask) == (a.mode & apu_class_mask)) return true;
        return false;
    };
    s.lists.apu.toggle_breakpoint = dump_toggle_breakpoint;
    s.lists.apu.code_click = list_code_click;
    // Installed whether or not an APU is in use, because the same function also supplies the TPU
    // fields.
    s.debugger.device.services.state_line_units = state_line_units;
}

}  // namespace ksx
