// The target's processor context as the debugger keeps it: 302 32-bit words
// in a fixed assignment (general registers, PC, CR, MSR, LR, CTR, the
// special registers, the default access classes derived from the MSR, the
// floating-point and vector images and the validity and status words of
// each image). Views read it; the register transfer fills and writes it.
#pragma once
#include <cstdint>

namespace ksx {

inline constexpr int register_file_words = 302;

// Word numbers that more than one module uses.
namespace regw {
inline constexpr int r0 = 0;
inline constexpr int r1 = 1;
inline constexpr int stack_pointer = 32;  // copy of the CPU's stack register (R1 unless set otherwise)
inline constexpr int pc = 33;
inline constexpr int cr = 34;
inline constexpr int msr = 35;
inline constexpr int lr = 36;
inline constexpr int ctr = 37;
inline constexpr int xer = 38;
inline constexpr int srr0 = 44;
inline constexpr int srr1 = 45;
inline constexpr int pvr = 49;
inline constexpr int icr = 50;           // ICR; the debug status (DBSR) on the 4xx and Book E cores
inline constexpr int dec = 54;
inline constexpr int address_space = 55;  // current address-space number, derived on the host
inline constexpr int full_block_words = 79;  // words 0-78 travel in the full register block
inline constexpr int program_class = 88;  // default program access class
inline constexpr int data_class = 89;     // default data access class
inline constexpr int valid = 90;          // 1 when words 0-81 hold the stopped target's registers
inline constexpr int read_status = 91;    // status of the last read (1 or the error code)
inline constexpr int fpr0 = 92;           // F0-F31, 64 bits each, low word first
inline constexpr int fpscr = 156;
inline constexpr int fpu_valid = 160;
inline constexpr int fpu_status = 161;
inline constexpr int vr0 = 162;           // V0-V31 (AltiVec); SPE: the upper halves of R0-R31
inline constexpr int vector_valid = 298;
inline constexpr int vector_status = 299;
}  // namespace regw

struct register_file {
    uint32_t words[register_file_words] = {};
};

// The supervisor defaults of the two classes, which hold until the first
// register read derives them from the MSR.
inline constexpr uint32_t default_program_class_start = 0x11000000u;
inline constexpr uint32_t default_data_class_start = 0x21000000u;

// The register file after a reset of the target: registers zero, the
// default classes of a supervisor-mode CPU, the images as they were marked.
inline void register_file_reset_defaults(register_file& rf) {
    for (int i = 0; i < regw::program_class; ++i) rf.words[i] = 0;
    rf.words[regw::program_class] = default_program_class_start;
    rf.words[regw::data_class] = default_data_class_start;
}

// Marks the register, floating-point and vector images invalid.
inline void register_images_invalidate(register_file& rf) {
    rf.words[regw::valid] = 0;
    rf.words[regw::fpu_valid] = 0;
    rf.words[regw::vector_valid] = 0;
}

inline void register_file_start(register_file& rf) {
    for (uint32_t& w : rf.words) w = 0;
    register_file_reset_defaults(rf);
}

}  // namespace ksx
