#include "debug/frame_standin.h"

#include "debug/debugger_state.h"
#include "debug/target_memory.h"

namespace ksx {
namespace {

// Prologue and epilogue words of SVR4 code.
constexpr uint32_t stwu_r1_mask = 0xFFFF8000u, stwu_r1 = 0x94218000u;  // stwu r1,-N(r1)
constexpr uint32_t mflr_r0 = 0x7C0802A6u;
constexpr uint32_t mtlr_r0 = 0x7C0803A6u;
constexpr uint32_t stw_r0_r1_mask = 0xFFFF0000u, stw_r0_r1 = 0x90010000u;  // stw r0,d(r1)
constexpr uint32_t addi_r1_r1_mask = 0xFFFF0000u, addi_r1_r1 = 0x38210000u;
constexpr uint32_t lwz_r1_0_r1 = 0x80210000u;
constexpr uint32_t mr_r1_r11 = 0x7D615B78u;
// Prologue words looked at from the function's start.
constexpr uint32_t prologue_max = 64;

bool read_word(debugger_state& d, uint32_t address, uint32_t access_class, uint32_t* out) {
    address_value a{};
    a.offset = address;
    a.mode = access_class;
    return mem_read_u32(d, a, out) == 1;
}

uint32_t data_class(const debugger_state& d) { return d.registers.words[regw::data_class]; }

// What the code from the function's start up to the PC did to the stack
// and LR.
struct prologue_state {
    bool frame = false;      // the frame is allocated (r1 points to the back chain)
    bool lr_saved = false;   // LR sits in the caller's frame
    bool lr_restored = false;  // the epilogue put it back into LR
};

bool scan_prologue(debugger_state& d, uint32_t pc, prologue_state* out) {
    const uint32_t cls = d.registers.words[regw::program_class];
    uint32_t start = 0, end = 0;
    if (!d.steps.function_at(d, pc, cls, &start, &end)) return false;
    prologue_state s;
    bool lr_in_r0 = false;
    for (uint32_t a = start, n = 0; a < pc && n < prologue_max * 64; a += 4, ++n) {
        uint32_t w = 0;
        if (!read_word(d, a, cls, &w)) return false;
        if ((w & stwu_r1_mask) == stwu_r1) s.frame = true;
        else if (w == mflr_r0) lr_in_r0 = true;
        else if ((w & stw_r0_r1_mask) == stw_r0_r1 && lr_in_r0) s.lr_saved = true;
        else if (w == mtlr_r0) s.lr_restored = true;
        else if (s.frame && ((w & addi_r1_r1_mask) == addi_r1_r1 || w == lwz_r1_0_r1 || w == mr_r1_r11)) {
            s.frame = false;  // the epilogue released the frame
            s.lr_saved = false;
        }
    }
    *out = s;
    return true;
}

// The frame of the PC from what its function's prologue did.
bool frame_from_prologue(debugger_state& d, const prologue_state& s, step_frame* out) {
    const uint32_t sp = d.registers.words[regw::r1];
    out->stack = sp;
    out->return_address = d.registers.words[regw::lr];
    if (s.frame && s.lr_saved && !s.lr_restored) {
        uint32_t caller_sp = 0;
        if (!read_word(d, sp, data_class(d), &caller_sp)) return false;
        if (!read_word(d, caller_sp + 4, data_class(d), &out->return_address)) return false;
    }
    return true;
}

}  // namespace

bool svr4_frame_of_pc(debugger_state& d, step_frame* out) {
    prologue_state s;
    if (!scan_prologue(d, d.registers.words[regw::pc], &s)) return false;
    return frame_from_prologue(d, s, out);
}

bool svr4_unwind_level(debugger_state& d, int level, uint32_t* return_address) {
    if (level < 1) return false;
    // One scan of the prologue serves the frame of the PC and the caller's
    // stack pointer.
    prologue_state s;
    if (!scan_prologue(d, d.registers.words[regw::pc], &s)) return false;
    step_frame f;
    if (!frame_from_prologue(d, s, &f)) return false;
    uint32_t ra = f.return_address;
    // The caller's stack pointer.
    uint32_t sp = f.stack;
    if (s.frame && !read_word(d, sp, data_class(d), &sp)) return false;
    for (int i = 1; i < level; ++i) {
        uint32_t up = 0;
        if (!read_word(d, sp, data_class(d), &up) || up == 0 || up <= sp) return false;
        if (!read_word(d, up + 4, data_class(d), &ra)) return false;
        sp = up;
    }
    *return_address = ra;
    return true;
}

int svr4_return_points(debugger_state& d, uint32_t pc, uint32_t access_class, std::vector<uint32_t>& points) {
    points.clear();
    uint32_t start = 0, end = 0;
    return d.steps.function_at(d, pc, access_class, &start, &end) ? sra_search : sra_none;
}

}  // namespace ksx
