// The Java map's commands and its list window.
#include "osaware/java/java_commands.h"

#include <cstdio>

#include "cli/args.h"
#include "cli/interp.h"
#include "debug/address_classes.h"
#include "debug/argument_reader.h"
#include "debug/debugger_device.h"
#include "debug/debugger_state.h"
#include "expr/evaluator.h"
#include "expr/host_queries.h"
#include "screen/win_output.h"
#include "screen/window.h"

namespace ksx {

namespace {

// Handlers read whatever arguments they take, call args_end, and only then act, so an exec_preview
// run parses the command and leaves the map alone. The mark and IP commands turn their arguments
// into a mask, a value and an offset range for java_map_change, while loading attributes replaces
// the map as a whole. The list window holds a small heap view that points back at the command
// state and builds its lines from the map at every draw, so that state must outlive the window.
constexpr window_cell attr_plain = 0x0000;
constexpr window_cell attr_header = 0x0100;

// The matched value goes straight into java_ip_location::kind, so these entries must use the jip_
// constants that ip_text and read_vm_ip switch on.
constexpr command_record ip_kinds[] = {
    cmd_header(),
    cmd_value("NONE", jip_none),
    cmd_value({"R", "REGISTER"}, jip_register),
    cmd_value({"F", "FRAME"}, jip_frame),
    cmd_value({"S", "STATIC"}, jip_static),
    cmd_value({"V", "VAR"}, jip_var),
    cmd_end(),
};

void refresh(java_commands_state& j) {
    if (j.services.refresh) j.services.refresh(j.services.context);
}

address_value space_address(uint32_t offset) {
    address_value a{};
    a.offset = offset;
    a.mode = java_class_neutral;
    return a;
}

// Longer text is returned whole, not cut, so an oversized entry pushes the columns after it to the
// right.
std::string padded(std::string s, size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

// Works without a debugger (d null) and without a register_name service: register 11 with offset 8
// then prints as "FRAME 11 0x8", and a static address as plain hex without its class.
std::string ip_text(java_commands_state& j, debugger_state* d, const java_map_range& r) {
    if (!(r.flags & jmk_ip)) return "";
    const java_ip_location& ip = r.ip;
    auto reg = [&](int n) {
        return j.services.register_name ? j.services.register_name(j.services.context, n) : std::to_string(n);
    };
    char buf[address_text_max + 32];
    switch (ip.kind) {
        case jip_register: return "REGISTER " + reg(ip.reg);
        case jip_frame:
            std::snprintf(buf, sizeof buf, " 0x%X", ip.offset.offset);
            return "FRAME " + reg(ip.reg) + buf;
        case jip_static: {
            if (!d) {
                std::snprintf(buf, sizeof buf, "0x%X", ip.offset.offset);
                return std::string("STATIC ") + buf;
            }
            address_value a{};
            a.offset = ip.offset.offset;
            a.mode = ip.offset.access_class;
            format_address(d->addresses, buf, a);
            return std::string("STATIC ") + buf;
        }
        default: return "";
    }
}

// Allocated by the list command and owned by the window, whose private data holds just the pointer
// to it.
struct list_view {
    java_commands_state* j;
};

int list_draw(window_record* w) {
    list_view* v = w->priv ? *static_cast<list_view**>(w->priv) : nullptr;
    if (!v) return 0;
    win_draw_header_list(w, java_map_list_lines(*v->j), attr_header, attr_plain);
    return 1;
}

// Clearing the pointer after the delete makes a later draw return 0 and a second close delete
// null, which does nothing.
void list_close(window_record* w) {
    if (!w->priv) return;
    delete *static_cast<list_view**>(w->priv);
    *static_cast<list_view**>(w->priv) = nullptr;
}

// An optional address or range argument: the whole space when left out.
bool read_range(debugger_state& d, bool single, const java_map& m, uint32_t* first, uint32_t* last) {
    // With `single` set a range is not among the accepted types, only one address or nothing.
    const uint32_t type = parse_argument(d, single ? tm_address | tm_empty : tm_address | tm_addressrange | tm_empty);
    const expr_value v = par_result().value;
    if (type == tm_empty) {
        *first = 0;
        *last = m.max_address;
        return true;
    }
    // elemente[1] is read only when two elements are present; otherwise first and last are the
    // same address. The bounds are passed on unordered and unmasked, because java_map_change does
    // both.
    if (type == tm_addressrange && v.adrr.elnumber >= 2) {
        *first = v.adrr.elemente[0].offset;
        *last = v.adrr.elemente[1].offset;
    } else {
        *first = *last = v.adr.offset;
    }
    return true;
}

}  // namespace

std::vector<std::string> java_map_list_lines(java_commands_state& j) {
    java_map& m = j.java.map;
    // May be null, in which case the addresses below are printed as bare hex.
    debugger_state* d = debugger_of(debugger_device());
    auto range_text = [&](const java_map_range& r) {
        char buf[2 * address_text_max];
        if (d) {
            format_address_range_column(d->addresses, buf, space_address(r.start.offset), space_address(r.end.offset));
        } else {
            std::snprintf(buf, sizeof buf, "%08X--%08X", r.start.offset, r.end.offset);
        }
        return std::string(buf);
    };
    // The column width is measured on a formatted empty range, so it follows the formatter. The
    // plain form 00000000--00000000 is 18 wide, which puts (18 - 7) / 2 = 5 spaces before the 7
    // letters of "address".
    const size_t width = range_text(java_map_range{}).size();
    std::string header = padded("", width > 7 ? (width - 7) / 2 : 0) + "address";
    header = padded(header, width) + " ";
    // Header and rows test the same any_* flags and use the same widths; a column changed here
    // must be changed in the loop below too, or the marks no longer stand under their titles.
    if (m.any_vm) header += "vm " + padded("ip", 20) + " ";
    if (m.any_vmstop) header += "vmstop ";
    if (m.any_bytecode) header += "bytecode ";
    std::vector<std::string> lines{header};
    for (const java_map_range* r : java_map_ranges(m)) {
        std::string line = padded(range_text(*r), width) + " ";
        if (m.any_vm) {
            line += std::string((r->flags & jmk_vm) ? "vm" : "  ") + " ";
            line += padded(ip_text(j, d, *r), 20) + " ";
        }
        if (m.any_vmstop) line += std::string((r->flags & jmk_vmstop) ? "vmstop" : "      ") + " ";
        if (m.any_bytecode) line += std::string((r->flags & jmk_bytecode) ? "bytecode" : "        ") + " ";
        lines.push_back(line);
    }
    return lines;
}

void java_on_command(java_commands_state& j, const cmd_call&) {
    if (args_end() == exec_preview) return;
    j.java.debug_on = 1;
    refresh(j);
}

void java_off_command(java_commands_state& j, const cmd_call&) {
    if (args_end() == exec_preview) return;
    j.java.debug_on = 0;
    // No stop updates the pointer while debugging is off, so the last one read must not go on
    // counting as valid.
    j.java.vm_ip_valid = 0;
    refresh(j);
}

void java_reset_command(java_commands_state& j, const cmd_call&) {
    if (args_end() == exec_preview) return;
    java_map_reset(j.java.map);
}

void java_map_list_command(java_commands_state& j, const cmd_call&) {
    if (args_end() == exec_preview) return;
    window_record* w = win_open(wo_text8, 0, 1, 0, 1, sizeof(list_view*));
    // The view is allocated only after this test, so a window that fails to open leaves nothing to
    // free.
    if (!w) return;
    *static_cast<list_view**>(w->priv) = new list_view{&j};
    w->on_draw = list_draw;
    w->on_close = list_close;
    w->update_flags |= wu_live;
    // The first draw needs the private pointer to be filled in already, otherwise list_draw finds
    // no view.
    list_draw(w);
    win_output_done();
}

void java_map_mark_command(java_commands_state& j, const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    const uint32_t mask = call.rec.value & 0xFF;
    // The mask is the mark itself, and the value is either that mark or 0. VMSTOP arrives as 0x102
    // and gives mask 0x2, value 0x2; NOVMSTOP arrives as 0x002 and gives mask 0x2, value 0.
    const uint32_t value = (call.rec.value & java_mark_set) ? mask : 0;
    uint32_t first = 0, last = 0;
    read_range(d, mask == jmk_vmstop, j.java.map, &first, &last);
    if (args_end() == exec_preview) return;
    java_map_change(j.java.map, first, last, mask, value);
}

void java_map_ip_command(java_commands_state& j, const cmd_call& call) {
    debugger_state& d = debugger_for_call(call);
    args_need_keyword(ip_kinds);
    java_ip_location ip;
    ip.kind = int(cmd_last_match()->value);
    if (ip.kind == jip_register || ip.kind == jip_frame) {
        // Checked before the call because the service is optional and is needed for REGISTER and
        // FRAME alone.
        if (!j.services.parse_register) raise_cmd_error_key("##EMU_WRONGREG");
        ip.reg = j.services.parse_register(j.services.context, "  <reg>  ");
    }
    if (ip.kind == jip_frame || ip.kind == jip_static) {
        parse_argument(d, tm_address);
        const address_value a = par_result().value.adr;
        // Both parts are kept, but reading a FRAME pointer uses just the offset, while STATIC also
        // needs the class.
        ip.offset = {a.offset, a.mode};
    }
    uint32_t first = 0, last = 0;
    read_range(d, false, j.java.map, &first, &last);
    if (args_end() == exec_preview) return;
    // Mask and value are both the IP bit, so the other marks stay. Ranges not yet marked VM are
    // skipped, so VM has to be set before IP.
    java_map_change(j.java.map, first, last, jmk_ip, jmk_ip, ip);
}

void java_map_loadattr_command(java_commands_state& j, const cmd_call&) {
    if (args_end() == exec_preview) return;
    std::vector<java_attribute_entry> entries;
    // Without the service the list stays empty, and loading it leaves one unmarked range over the
    // whole space.
    if (j.services.attributes) entries = j.services.attributes(j.services.context);
    java_map_load_attributes(j.java.map, entries);
}

}  // namespace ksx
