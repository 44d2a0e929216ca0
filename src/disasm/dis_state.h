// The disassembler's state record: its configuration (feature flags, byte
// order, DisMode, installed settings), the services it calls, the operand
// list and text cursors of the decode in progress and the results it
// publishes. Owned by the system record; every entry takes it explicitly.
#pragma once
#include <cstdint>
#include <vector>

#include "disasm/ccomp.h"
#include "disasm/dis_decode.h"
#include "disasm/dis_services.h"
#include "disasm/dis_settings.h"

namespace ksx {

// Java.VMTYPE: the machine whose code the second decoder family decodes.
enum class vm_machine : uint8_t { j2me = 0, pearl90 = 1 };

// SYStem.Option DisMode.
enum class dis_mode : uint8_t { automatic = 0, access = 1, fle = 2, vle = 3 };

// Access-class bits the frame reads.
inline constexpr uint32_t dis_class_field_mask = 0x3FFF0000u;
inline constexpr uint32_t dis_class_compressed = 0x11070000u;  // class field 0x1107
inline constexpr uint32_t dis_class_second_family = 0x000B0000u;
inline constexpr uint32_t dis_class_fixed_length = 0x00200000u;
inline constexpr uint32_t dis_class_vle = 0x00400000u;
inline constexpr uint32_t dis_class_data = 0x21000000u;  // memory operands of dis_access

// Flags of dis_decode_instruction.
inline constexpr int dis_flag_analysis = 1;   // no text: flow class and branch target
inline constexpr int dis_flag_by_class = 2;   // choose the instruction set by the access class,
inline constexpr int dis_flag_by_class2 = 8;  // ignoring DisMode (either bit)

// Flow bit of the second family's direct branches that analysis also reads.
inline constexpr uint32_t dis_flow_direct_other = 0x100000;

// Published after each decode.
struct dis_result {
    int plain_length = 0;
    int symbolic_length = 0;
    int length = 0;           // instruction length in bytes
    uint32_t flow = 0;        // decode flags
    bool has_target = false;  // analysis mode found a branch target
    dis_address target;
    int needed = 0;           // second family: bytes the instruction needs when too few were given
};

// Symbolic field widths of the current rendering pass.
struct dis_width_table {
    int width[dis_max_operands + 1] = {};
    int count = 0;       // symbolic operands printed so far
    bool content = false;  // a number or symbol went into the symbolic text
};

// A bounded text that a formatter appends to; never passes its buffer and
// is kept NUL-terminated.
struct dis_text {
    char* buf = nullptr;
    int size = 0;  // room including the terminator
    int len = 0;
    void put(const char* s, int n) {
        if (size <= 0) return;
        for (int i = 0; i < n && len < size - 1; ++i) buf[len++] = s[i];
        buf[len] = 0;
    }
    void put(const char* s) {
        while (*s && len < size - 1) buf[len++] = *s++;
        if (size > 0) buf[len] = 0;
    }
    void put(char c) { put(&c, 1); }
    void truncate(int n) {
        len = n;
        if (size > 0) buf[len] = 0;
    }
};

struct dis_state {
    // Configuration: the copy of the CPU's feature flags, the target's byte
    // order, DisMode and whether the processor has VLE.
    cpu_feature_flags features;
    bool little_endian = false;
    dis_mode mode = dis_mode::automatic;
    bool vle_supported = false;
    vm_machine vm_type = vm_machine::j2me;  // the second family's machine

    // The installed number formats and style.
    dis_settings_copy settings;

    // Services.
    const dis_symbol_services* symbols = &dis_symbol_services_default;
    const dis_target_services* target = &dis_target_services_default;

    // The decode in progress: the operand list, the texts, the widths.
    dis_decoded decoded;
    dis_address address;
    dis_text plain;
    dis_text symbolic;
    dis_width_table widths;

    // Published results.
    dis_result result;

    // Compressed code: the model, its tables and caches, and the last
    // vocabulary image handed over (kept for a later change of generation).
    ccomp_state ccomp;
    std::vector<uint8_t> vocabulary;
};

// Makes a settings copy the active one.
void dis_settings_install(dis_state& st, const dis_settings_copy& copy);
// Takes the feature flags, byte order and VLE support of a CPU selection.
void dis_configure(dis_state& st, cpu_feature_flags features, bool little_endian, bool vle_supported);
// The smallest step of the list windows: 1 while compressed code is
// active, 2 with VLE, else 4.
inline int dis_step_unit(const dis_state& st) { return st.ccomp.generation ? 1 : st.vle_supported ? 2 : 4; }
// Clears the published results and the operand list.
void dis_reset_caches(dis_state& st);
// The offset of an address from a symbol's start in the code-compression
// class, as the instruction count and 'i' (or "0x" and the byte distance
// off an instruction start) from the decode cache; "xi" while there is no
// decode cache. Returns the length (out has room for 16 characters).
int dis_lookup_symbol_cache(dis_state& st, char* out, uint32_t symbol_start, uint32_t address, uint32_t access_class);

}  // namespace ksx
