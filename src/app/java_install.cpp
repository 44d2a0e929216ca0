// The Java map joined to the debugger: register names for the IP location,
// the symbol database's address attributes for LOADATTR, the target state
// refresh after ON and OFF.
#include "app/java_install.h"

#include "app/system_record.h"
#include "cpuviews/register_commands.h"
#include "cpuviews/register_names.h"
#include "debug/run_control.h"
#include "lists/code_lists.h"
#include "osaware/java/java_vm.h"
#include "symbols/symdb_lookup.h"

namespace ksx {

namespace {

int parse_register(void*, const char* prompt) { return register_parse_name(prompt); }

std::string register_name(void*, int reg) {
    for (register_name_table t : {rnt_gpr, rnt_special})
        for (const register_name_row* r = register_name_rows(t); r && r->name; ++r)
            if (r->number == reg && r->field_mask == 0) return r->name;
    return "R" + std::to_string(reg);
}

std::vector<java_attribute_entry> attributes(void*) {
    std::vector<java_attribute_entry> out;
    symdb_state& st = system_symbols();
    const symdb_attribute_record* r = find_attribute_at_address(st, 0, 0);
    for (; r; r = next_attribute_record(st)) out.push_back({r->address, r->value});
    return out;
}

void refresh(void*) { emu_poll_state(system_state().debugger); }

void pc_check(debugger_state& d) { java_update_vm_ip(system_java().java, d); }

// While the byte-code position is known, steps act on the machine.
bool vm_step(debugger_state& d) {
    java_state& j = system_java().java;
    if (!j.vm_ip_valid) return false;
    java_go_vm(j, d);
    return true;
}
bool vm_step_over(debugger_state& d) {
    java_state& j = system_java().java;
    if (!j.vm_ip_valid) return false;
    java_step_over_vm(j, d);
    return true;
}
bool go_java(debugger_state& d) {
    java_go_vm(system_java().java, d);
    return true;
}

// The list windows follow the byte-code position while it is known.
bool vm_pc(address_value* out) {
    const java_state& j = system_java().java;
    if (!j.vm_ip_valid) return false;
    *out = address_value{};
    out->offset = j.vm_ip;
    out->mode = java_class_bytecode;
    return true;
}

}  // namespace

java_commands_state& system_java() { return system_state().java; }

void java_install(system_record& s) {
    java_services& v = s.java.services;
    v.parse_register = parse_register;
    v.register_name = register_name;
    v.attributes = attributes;
    v.refresh = refresh;
    s.debugger.run.java_vm_pc_check = pc_check;
    s.debugger.run.java_vm_step = vm_step;
    s.debugger.run.java_vm_step_over = vm_step_over;
    s.debugger.run.java_go = go_java;
    s.lists.java.pc = vm_pc;
}

void java_reset(system_record& s) {
    const java_services keep = s.java.services;
    s.java = java_commands_state{};
    s.java.services = keep;
    java_map_reset(s.java.java.map);
    s.lists.java.pc = vm_pc;
}

bool java_bytecode_at(uint32_t offset, uint32_t access_class) {
    return java_is_bytecode_address(system_java().java, {offset, access_class});
}

}  // namespace ksx
