// What the flow layer needs of the debugger and the trace hardware: the
// selected core, code memory, the emulator error state, marker breakpoints
// and the trace hardware's sample stores. Installed once by the
// composition root; the defaults answer "nothing there".
#pragma once
#include <cstdint>

#include "ppc/ppc_features.h"

namespace ksx {

// One instruction of compressed code: its compressed address and word.
struct flow_ccomp_insn {
    uint32_t address;
    uint32_t word;
};

// The core-family and option bits the decoders choose by.
enum flow_core_bit : uint32_t {
    fcb_mpc5xx = 0x1,
    fcb_mpc8xx = 0x2,
    fcb_ppc4xx = 0x4,      // PPC401, PPC403, IOP480, PPC405, PPC440
    fcb_ppc405 = 0x8,
    fcb_ppc440 = 0x10,
    fcb_mpc85xx = 0x20,
    fcb_mpc55xx = 0x40,
    fcb_vle = 0x80,        // the core executes VLE pages
    fcb_nexus_port = 0x100,   // debugged through its Nexus port
    fcb_nexus_port2 = 0x200,  // the second kind: VLE-capable lines in expansion and packing
    fcb_clockx2 = 0x1000,     // system option CLOCKX2
    fcb_ccomp = 0x2000,       // system option CCOMP (compressed code)
    fcb_datatrace = 0x4000,   // system option DATATRACE
    fcb_runtime_access = 0x8000,  // the trace's ACCESS setting selects run-time access for code
    fcb_target_running = 0x10000,
    fcb_system_down = 0x20000,
};

// Where the raw status of the trace hardware lives.
enum flow_sample_layout : int {
    fsl_parent = 0,       // through the parent's records
    fsl_bytes8 = 1,       // one status byte per two records
    fsl_words8 = 2,       // four 16-bit words per 8 records
    fsl_words16 = 3,      // four 16-bit words per 16 records
    fsl_bus_cycles = 8,   // bus-cycle hardware: the status of its bus records
};

struct flow_services {
    void* context;
    uint32_t (*core)(void* context);  // flow_core_bit
    cpu_feature_flags (*features)(void* context);
    // Reads code for a program address from trace: 1, or the emulator
    // error (also left as the error state).
    int (*read_code)(void* context, uint32_t address, uint32_t access_class, uint8_t* out, uint32_t length);
    // Reports the emulator error state as a message.
    void (*report_error)(void* context);
    // The marker breakpoint types in use (0 none) and the types of those
    // covering [address, address + length).
    uint32_t (*marker_types)(void* context);
    uint32_t (*markers_in_range)(void* context, uint32_t address, uint32_t access_class, uint32_t length);
    // Whether a symbol starts at the address whose name (after the
    // database's prefix character) begins with the given text.
    bool (*symbol_starts_with)(void* context, uint32_t address, const char* prefix);
    // Trace hardware: sample layout, block-group count (at least 1), the
    // 16-byte hardware sample k or null, and the bus record n of bus-cycle
    // hardware or null.
    int (*sample_layout)(void* context);
    int (*block_group_count)(void* context);
    const uint8_t* (*hw_sample)(void* context, int32_t k);
    const uint8_t* (*bus_record)(void* context, int32_t n);
    // The shared window-update flags: the trace changed.
    void (*trace_changed)(void* context);
    // The next line of message area 0 (decoder fix-up reports); null: none.
    void (*area_print)(void* context, const char* line) = nullptr;
    // Compressed code (SYStem.Option CCOMP), through the disassembler's
    // decompressor; the class is 0x11070000 plus the class byte. The
    // instructions whose addresses lie in [from, to), decoded from the
    // instruction at `at` (known to start one) or from a start found before
    // `from`: 1 with at most `max` of them and the address of the one
    // following the last, or the emulator error (122 when nothing decodes).
    int (*ccomp_block)(void* context, uint32_t at, uint32_t from, uint32_t to, uint32_t access_class,
                       flow_ccomp_insn* out, int max, int* count, uint32_t* next) = nullptr;
    // The address shift s of compressed code: a block of 32 << s address
    // units holds up to 192 instructions.
    int (*ccomp_address_shift)(void* context) = nullptr;
    // The compressed target of the branch word at a compressed address.
    bool (*ccomp_branch_target)(void* context, uint32_t address, uint32_t access_class, uint32_t word,
                                uint32_t* target) = nullptr;
    // A show-cycle address with the status byte of its trace: 1 with the
    // compressed address and class, or the emulator error.
    int (*ccomp_from_trace)(void* context, uint32_t* address, uint32_t* access_class, uint8_t status) = nullptr;
    // Where the OS awareness keeps the running task's id: its size in bytes
    // and its address; 0 when no task word is named (the decoders then
    // mark no task switches).
    int (*task_word)(void* context, uint32_t* address) = nullptr;
};

flow_services flow_no_services();

}  // namespace ksx
