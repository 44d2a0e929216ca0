// Register transfer: moving the target's processor context between the
// target and the register file.
//
// The file is read once per stop (request 30, or the stop block of request
// 29 on the back-ends that save one) and then served from the host; single
// writes go to the target at once, or, on probes that keep R3, R4, LR, MSR
// and PC on the host, with the go register block of the next go. The
// floating-point and vector images have their own requests (32/33, 27/28)
// and valid words. Two alternate register sets (-2 and -3) take writes
// through the same interface but never reach the target.
//
// How a back-end lays out its blocks follows from the hardware flags:
// - the full block (79 words, words 0-78 in order): the simulator, the
//   external back-ends (GDI, GDB, OSE, link library, forwarding), the local
//   back-ends 0x10000/0x40000/0x80000/0x100000, controller probes (which
//   append 8 probe information words) and the adapter probes 0x80/0x100/
//   0x1000 (which keep R3, R4, PC, LR, MSR and words 50, 61, 62 on the host);
// - the compact block (116 bytes): the monitor probes.
#pragma once
#include <vector>
#include <cstdint>

#include "debug/register_file.h"

namespace ksx {

struct debugger_state;
struct link_request;

// Register set numbers of the alternate sets.
inline constexpr int regset_main = 0;
inline constexpr int regset_alternate_2 = -2;
inline constexpr int regset_alternate_3 = -3;

// Word numbers beyond register_file.h's that this module names.
namespace regw {
inline constexpr int sprg0 = 40;
inline constexpr int srr2 = 46;
inline constexpr int srr3 = 47;
inline constexpr int dsisr = 52;
inline constexpr int dar = 53;
inline constexpr int tbl = 59;
inline constexpr int tbu = 60;
inline constexpr int cache_config = 61;  // DCCR (PPC4xx), L2 configuration (flag 163)
inline constexpr int mmu_config = 62;    // ICCR (PPC4xx), the MMU word the space derives from
inline constexpr int sprg4 = 64;         // also the code-compression enable bit 0x400
inline constexpr int isa_mode = 71;      // bit 0: VLE
inline constexpr int probe_word_55 = 80; // flag 161: the probe's words 55 and 62
inline constexpr int probe_word_62 = 81;
inline constexpr int fpu_extra = 157;
inline constexpr int vrsave = 290;  // AltiVec
inline constexpr int vscr = 291;
inline constexpr int spe_acc_high = 292;
inline constexpr int spe_acc_low = 293;
inline constexpr int spefscr = 294;
}  // namespace regw

// What the register layer keeps besides the file.
struct register_transfer_state {
    register_file alternate[2];     // sets -2 and -3
    uint32_t probe_info[8] = {};    // the probe information words after a controller's full block
    uint32_t compression_config = 0;  // word 64 as the controller read it
    int stack_register = 1;         // the general register word 32 copies (the CPU selection names it)
    uint8_t core_select = 0;        // the selected core of the CPU requests
};

// What the processor selection means for the register transfer.
struct register_traits {
    bool booke = false;             // Book E register names (CSRR, MCSR, IVPR ...)
    bool critical_save = false;     // interrupts save into SRR2/SRR3 (PPC4xx, Book E)
    bool ri_keeps_srr = false;      // MSR RI clear: SRR0/SRR1 belong to the interrupted code (5xx, 8xx)
    bool scratch_spr_1014 = false;  // the SCRATCH handler leaves R3 in SPR 1014
    bool ce_interrupts = false;     // interrupt enable is EE and CE (0x28000)
    bool probe_words = false;       // flag 161: the probe's words 55 and 62 are copied to 80, 81
    bool l2_config = false;         // flag 163: word 61 is the L2 cache configuration
    bool two_isa = false;           // VLE and the classic set
    bool altivec = false;
    bool spe = false;
    int fpu = 1;                    // 0 none, 1 the FPU, 2 the vector unit's image
    bool msr_reread = false;        // a written MSR is read back (the file is marked invalid)
    uint32_t fpu_base = 0;          // parameter 1 of requests 32/33
    bool fpu_needs_first_run = false;
};
register_traits register_traits_of(const debugger_state& d);

// Reads the file (request 30) unless it is valid and no reread is forced;
// the result (1 or an error code) is also the read status, word 91.
int register_file_read(debugger_state& d, bool force);
// Decodes a request-30 reply's data area.
void register_block_decode(debugger_state& d, const uint8_t* block);
// Decodes the stop block (request 29) of the back-ends that have one;
// false where there is none.
bool stop_block_decode(debugger_state& d, const link_request& r);
// The default program and data classes from the MSR (words 88, 89).
void regset_update_access_classes(debugger_state& d, register_file& rf);
void regset_update_access_classes(debugger_state& d);
// Word 55 from the task awareness or the MMU.
void address_space_update(debugger_state& d);

// One register of a set: keeps the bits outside the mask, refuses with 38
// (replay), 4 (system down) or 6 (running); the result is the error state.
int reg_write(debugger_state& d, int set, int number, uint32_t mask, uint32_t value);
// A register write to the GDB client carries the whole register file 16
// bytes into the data area (the client falls back to a G packet built
// from it); returns the send length.
uint32_t gdb_register_image_fill(const debugger_state& d, link_request& r);
// The same; a failure raises the pending error.
void reg_write_raise(debugger_state& d, int set, int number, uint32_t mask, uint32_t value);
// The registers of the write ranges from an image (only those that differ
// from the file when `changed_only`); the first failure is returned.
int regset_write(debugger_state& d, int set, const register_file& image, bool changed_only);
int regset_write_all(debugger_state& d, int set, const register_file& image);
// The registers of the write ranges from an image whose bits are known only
// where `known` (one mask per word) says so: only known bits are written,
// a register with none known keeps the target's value and its number is
// added to `unknown`. The first failure is returned.
int regset_write_known(debugger_state& d, int set, const register_file& image, const uint32_t* known,
                       std::vector<int>& unknown);
// The register file of a set (the main file for anything but -2 and -3).
register_file& regset_of(debugger_state& d, int set);

// The floating-point image: words 92-161 of `out` (F0-F31 low word first,
// FPSCR, the further word, valid and status).
int reg_read_fpu(debugger_state& d, register_file& out);
int reg_write_fpu(debugger_state& d, const register_file& image);
int fpu_image_current(debugger_state& d);
// The vector image: words 162-299.
int reg_read_vector_unit(debugger_state& d, register_file& out);
int reg_write_vector_unit(debugger_state& d, const register_file& image);
int vector_image_current(debugger_state& d);

// Fills the go register block at offset 144 of a go request; returns its
// length in bytes.
int go_register_block_fill(debugger_state& d, link_request& r);

// A 32-bit word of target memory read through request 10 (the register
// layer's own reads: SPR 1014, the task's space word, the instruction at
// the PC). Returns the result.
int target_word_read(debugger_state& d, uint32_t address, uint32_t access_class, uint32_t* value);

}  // namespace ksx
