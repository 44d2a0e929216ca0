// The Java map's commands: JAVA.ON, OFF, RESet and the MAP sub-group (List,
// VM/NoVM, VMStop/NoVMStop, ByteCode/NoByteCode, IP, LOADATTR, RESet).
// `java_tables<src>::rows` are the records for the state `src` returns;
// the JAVA group that holds them (with the disassembler's VMTYPE) is put
// together by the system.
#pragma once
#include <string>
#include <vector>

#include "core/command_table.h"
#include "osaware/java/java_map.h"

namespace ksx {

// What the commands need of their neighbours.
struct java_services {
    void* context = nullptr;
    // Reads a register name argument (an unknown name raises).
    int (*parse_register)(void* context, const char* prompt) = nullptr;
    // The name of a register as the register commands print it.
    std::string (*register_name)(void* context, int reg) = nullptr;
    // The symbol database's address attributes in address order.
    std::vector<java_attribute_entry> (*attributes)(void* context) = nullptr;
    // The target state is looked at again (after ON and OFF).
    void (*refresh)(void* context) = nullptr;
};

struct java_commands_state {
    java_state java;
    java_services services;
};

using java_source = java_commands_state& (*)();
using java_command = void (*)(java_commands_state& j, const cmd_call& call);

void java_on_command(java_commands_state& j, const cmd_call& call);
void java_off_command(java_commands_state& j, const cmd_call& call);
void java_reset_command(java_commands_state& j, const cmd_call& call);
void java_map_list_command(java_commands_state& j, const cmd_call& call);
// The record's value: the mark in the low byte, 0x100 when it is set.
void java_map_mark_command(java_commands_state& j, const cmd_call& call);
void java_map_ip_command(java_commands_state& j, const cmd_call& call);
void java_map_loadattr_command(java_commands_state& j, const cmd_call& call);

// The lines of the map list window (header first).
std::vector<std::string> java_map_list_lines(java_commands_state& j);

inline constexpr uint32_t java_mark_set = 0x100;

template <java_source src, java_command command>
void java_bound(const cmd_call& call) {
    command(src(), call);
}

template <java_source src>
struct java_tables {
    template <java_command command>
    static constexpr cmd_handler bind = &java_bound<src, command>;

    static constexpr command_record map[] = {
        cmd_header(),
        cmd_command({"", "VIEW"}, bind<java_map_list_command>, "emu:j.map.l"),
        cmd_command({"L", "LIST"}, bind<java_map_list_command>, "emu:j.map.l"),
        cmd_command("VM", bind<java_map_mark_command>, "emu:j.map.vm").param(jmk_vm | java_mark_set),
        cmd_command({"NVM", "NOVM"}, bind<java_map_mark_command>, "emu:j.map.nvm").param(jmk_vm),
        cmd_command({"VMS", "VMSTOP"}, bind<java_map_mark_command>, "emu:j.map.vms").param(jmk_vmstop | java_mark_set),
        cmd_command({"NVMS", "NOVMSTOP"}, bind<java_map_mark_command>, "emu:j.map.nvms").param(jmk_vmstop),
        cmd_command({"BC", "BYTECODE"}, bind<java_map_mark_command>, "emu:j.map.bc")
            .param(jmk_bytecode | java_mark_set),
        cmd_command({"NBC", "NOBYTECODE"}, bind<java_map_mark_command>, "emu:j.map.nbc").param(jmk_bytecode),
        cmd_command("IP", bind<java_map_ip_command>, "emu:j.map.ip"),
        cmd_command("LOADATTR", bind<java_map_loadattr_command>, "emu:j.map.loadattr"),
        cmd_command({"RES", "RESET"}, bind<java_reset_command>, "emu:j.map.res"),
        cmd_end(),
    };
    static constexpr command_record rows[] = {
        cmd_header(),
        cmd_command({"", "VIEW"}, bind<java_map_list_command>, "emu:j.map.l"),
        cmd_group("MAP", map, "emu:j.map"),
        cmd_command("ON", bind<java_on_command>, "emu:j.on"),
        cmd_command("OFF", bind<java_off_command>, "emu:j.off"),
        cmd_command({"RES", "RESET"}, bind<java_reset_command>, "emu:j.map.res"),
        cmd_end(),
    };
};

}  // namespace ksx
