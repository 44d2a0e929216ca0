// The extension code interpreter.
#include "osaware/ext_interp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/message.h"
#include "core/timing.h"

namespace ksx {

namespace {

// Defaults for a run without a host: the service call does nothing, and no_debugger answers false
// at once, so a debugger wait ends as not released.
void no_service(void*, extension_context&) {}
void report_fatal(void*, const char* text) { msg_show_fatal(text); }
uint32_t host_ticks(void*) { return ticks_ms(); }
bool no_debugger(void*) { return false; }

// Extension memory and instructions are big-endian whatever the host is, so words are put together
// byte by byte, which also allows unaligned addresses.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void put_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
// Needed for the address field of debugger requests, which is little-endian, while register values
// in the same packets are big-endian.
uint32_t le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

// Looks at the low 16 bits only, so a whole instruction word may be passed: a low half of 0xFFF8
// gives 0xFFFFFFF8, which is -8.
uint32_t sext16(uint32_t v) { return uint32_t(int32_t(int16_t(uint16_t(v)))); }

// The mask of rlwinm and its siblings: bits mb..me (bit 0 the most
// significant), wrapping when mb > me.
uint32_t rotate_mask(unsigned mb, unsigned me) {
    // mb 24, me 31 gives 0x000000FF. mb 30, me 1 wraps: 0x00000003 | 0xC0000000 gives 0xC0000003.
    // Both arguments must be 0 to 31, or the shifts are undefined.
    const uint32_t from = 0xffffffffu >> mb;
    const uint32_t to = 0xffffffffu << (31 - me);
    return mb <= me ? (from & to) : (from | to);
}
uint32_t rotl(uint32_t v, unsigned n) {
    n &= 31;
    // A count of 0 is returned early because the right shift by 32 would be undefined.
    return n ? (v << n | v >> (32 - n)) : v;
}

// What one instruction did to the run.
enum step_result { st_next, st_jumped, st_end, st_error, st_again };

// Arithmetic extended codes whose OE bit (0x200 of the 10-bit code) marks
// overflow tracking; the others at or above 0x200 are codes of their own.
bool has_oe_form(unsigned xo9) {
    // add is 266 and its OE form 778, which is 266 + 0x200. srw is 536, and 536 - 0x200 = 24 is
    // not listed here, so it stays a code of its own.
    switch (xo9) {
    case 8: case 10: case 40: case 104: case 136: case 138: case 200: case 202:
    case 232: case 234: case 235: case 266: case 459: case 491: return true;
    default: return false;
    }
}

// Executes single instructions for ppc_interp_run. All lasting state is in the context and the
// interpreter it refers to; only the fetched word in insn is its own, and it must be set before
// each step().
struct machine {
    extension_context& c;
    ext_interp& in;
    uint32_t insn = 0;

    void error(int code, uint32_t value) { ppc_interp_error(in, code, value); }

    // --- memory --------------------------------------------------------------------
    bool load(uint32_t address, int size, uint32_t* out) {
        // Reads may come from the data or the text. The whole range is checked first and *out is
        // written only on success, so a failed load leaves the target register as it was. The
        // error carries the pc of the instruction, not the address that failed.
        const uint8_t* p = ext_any_range(c, address, uint32_t(size));
        if (!p) {
            error(exe_data_address, c.pc);
            return false;
        }
        uint32_t v = 0;
        for (int i = 0; i < size; ++i) v = v << 8 | p[i];
        *out = v;
        return true;
    }
    bool store(uint32_t address, int size, uint32_t v) {
        // Writes are accepted in the data range only, so extension code cannot change its own
        // text. The check covers all bytes before the first is written, so a failing store leaves
        // no partial value.
        uint8_t* p = ext_data_range(c, address, uint32_t(size));
        if (!p) {
            error(exe_data_address, c.pc);
            return false;
        }
        // Filled from the last byte down, which puts the most significant byte at the lowest
        // address.
        for (int i = size - 1; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
        return true;
    }

    // --- condition register ---------------------------------------------------------
    void set_field(unsigned field, uint32_t bits) {
        // Field 0 is the top four bits (shift 28) and field 7 the lowest (shift 0). Only the low
        // four bits of the new value count, so callers may pass a shifted register without masking
        // it.
        const unsigned shift = 28 - 4 * field;
        c.cr = (c.cr & ~(0xfu << shift)) | (bits & 0xf) << shift;
    }
    uint32_t so() const { return (c.xer & ext_xer_so) ? 1 : 0; }
    void record(uint32_t v) {
        const int32_t s = int32_t(v);
        // A field holds 8 for less, 4 for greater, 2 for equal, and 1 as a copy of the summary
        // overflow bit. A result of -1 gives 8, 0 gives 2 and 5 gives 4.
        set_field(0, (s < 0 ? 8 : s > 0 ? 4 : 2) | so());
    }
    void compare(unsigned field, bool is_signed, uint32_t a, uint32_t b) {
        uint32_t bits;
        // 0xFFFFFFFF against 1 is less (8) when signed, being -1, and greater (4) when unsigned.
        if (is_signed)
            bits = int32_t(a) < int32_t(b) ? 8 : int32_t(a) > int32_t(b) ? 4 : 2;
        else
            bits = a < b ? 8 : a > b ? 4 : 2;
        set_field(field, bits | so());
    }
    // Bits are numbered from the most significant end, as in the instruction fields: bit 2 is the
    // equal bit of field 0.
    bool cr_bit(unsigned bit) const { return (c.cr >> (31 - bit)) & 1; }
    void set_cr_bit(unsigned bit, bool v) {
        const uint32_t m = 1u << (31 - bit);
        c.cr = v ? (c.cr | m) : (c.cr & ~m);
    }
    void set_ca(bool v) { c.xer = v ? (c.xer | ext_xer_ca) : (c.xer & ~ext_xer_ca); }
    bool ca() const { return (c.xer & ext_xer_ca) != 0; }

    // --- branches ------------------------------------------------------------------
    // A taken branch: the time-out, the target, the link.
    step_result branch_to(uint32_t target, bool link) {
        // The time-out is tested on taken branches only, which is enough because a loop cannot go
        // round without one. The signed difference survives a wrap of the tick counter: with a
        // deadline of 0x10, a time of 0xFFFFFFF8 gives -24 and is still in time.
        if (int32_t(in.services.ticks(in.services.owner) - in.deadline) > 0) {
            error(exe_timeout, c.pc);
            return st_error;
        }
        // Only the upper end is tested here; a target below the text is caught by the next fetch.
        if (target >= c.layout.text_end) {
            error(exe_code_address, c.pc);
            return st_error;
        }
        // The link is taken from the old pc, so it must be set before the pc changes. A refused
        // branch leaves both as they were.
        if (link) c.lr = c.pc + 4;
        c.pc = target;
        return st_jumped;
    }
    bool condition(unsigned bo, unsigned bi) {
        // The counter goes down even when the condition bit then prevents the branch. BO 16 (bdnz)
        // decrements, ignores the condition and branches while the counter is not 0; BO 12 leaves
        // the counter alone and branches when the chosen bit is set.
        if (!(bo & 4)) --c.ctr;
        const bool ctr_ok = (bo & 4) || ((c.ctr == 0) == ((bo & 2) != 0));
        const bool cond_ok = (bo & 16) || (cr_bit(bi) == ((bo & 8) != 0));
        return ctr_ok && cond_ok;
    }

    // In address forms a register field of 0 means the number 0, not r0. The update forms write
    // the register back and so read it directly.
    uint32_t ra0(unsigned ra) const { return ra ? c.r[ra] : 0; }

    step_result step();
    step_result op19();
    step_result op31();
    step_result string_move(unsigned rd, uint32_t ea, uint32_t count, bool is_store);
};

step_result machine::string_move(unsigned rd, uint32_t ea, uint32_t count, bool is_store) {
    const uint32_t regs = (count + 3) / 4;
    for (uint32_t k = 0; k < regs; ++k) {
        // Register numbers wrap after r31: 12 bytes starting at r30 use r30, r31 and r0.
        const unsigned r = (rd + k) & 31;
        const uint32_t a = ea + 4 * k;
        if (is_store) {
            if (!store(a, 4, c.r[r])) return st_error;
        } else if (!load(a, 4, &c.r[r])) {
            return st_error;
        }
    }
    return st_next;
}

step_result machine::op19() {
    const unsigned xo = (insn >> 1) & 0x3ff;
    const unsigned bt = (insn >> 21) & 31, ba = (insn >> 16) & 31, bb = (insn >> 11) & 31;
    // These are read before any write, so the target bit may also be one of the sources.
    const bool a = cr_bit(ba), b = cr_bit(bb);
    switch (xo) {
    case 0: {  // mcrf
        const unsigned from = (insn >> 18) & 7;
        set_field((insn >> 23) & 7, c.cr >> (28 - 4 * from));
        return st_next;
    }
    case 16: {  // bclr
        const unsigned bo = (insn >> 21) & 31;
        if (!condition(bo, ba)) return st_next;
        // Copied before branch_to, which may overwrite the link register when the instruction
        // links.
        const uint32_t target = c.lr;
        // A link register of 0 is the return address ppc_interp_call plants, so returning to it
        // ends the run successfully. It is tested ahead of branch_to, so the final return cannot
        // time out.
        if (target == 0) return st_end;
        return branch_to(target, insn & 1);
    }
    case 528: {  // bcctr
        const unsigned bo = (insn >> 21) & 31;
        if (!condition(bo, ba)) return st_next;
        return branch_to(c.ctr & ~3u, insn & 1);
    }
    case 33: set_cr_bit(bt, !(a || b)); return st_next;   // crnor
    case 129: set_cr_bit(bt, a && !b); return st_next;    // crandc
    case 193: set_cr_bit(bt, a != b); return st_next;     // crxor
    case 225: set_cr_bit(bt, !(a && b)); return st_next;  // crnand
    case 257: set_cr_bit(bt, a && b); return st_next;     // crand
    case 289: set_cr_bit(bt, a == b); return st_next;     // creqv
    case 417: set_cr_bit(bt, a || !b); return st_next;    // crorc
    case 449: set_cr_bit(bt, a || b); return st_next;     // cror
    case 150: return st_next;                             // isync
    default: error(exe_unknown, insn); return st_error;
    }
}

step_result machine::op31() {
    unsigned xo = (insn >> 1) & 0x3ff;
    const unsigned rd = (insn >> 21) & 31, ra = (insn >> 16) & 31, rb = (insn >> 11) & 31;
    const bool rc = insn & 1;
    bool oe = false;
    // Only codes with a real OE form lose the bit; without the table, srw (536) would be taken for
    // slw (24).
    if ((xo & 0x200) && has_oe_form(xo & 0x1ff)) {
        oe = true;
        xo &= 0x1ff;
    }
    // d is a live reference, while s, va and vb are copies taken before anything is written. That
    // keeps instructions right whose target is also a source.
    uint32_t& d = c.r[rd];
    const uint32_t s = c.r[rd];  // rS of the logical and store forms
    const uint32_t va = c.r[ra], vb = c.r[rb];
    uint32_t result = 0;
    bool arith = false;  // result goes to rD; Rc and OE apply
    bool logical = false;  // result goes to rA; Rc applies
    auto add3 = [&](uint32_t x, uint32_t y, uint32_t z) {
        // The sum is formed in 64 bits, so its bit 32 is the carry. The carry-in is passed as an
        // argument and thus read before set_ca replaces it.
        const uint64_t sum = uint64_t(x) + y + z;
        set_ca(sum >> 32);
        return uint32_t(sum);
    };
    auto indexed = [&]() { return ra0(ra) + vb; };
    auto update = [&](uint32_t ea) { c.r[ra] = ea; };
    switch (xo) {
    case 0:  // cmp
    case 32:  // cmpl
        // This bit asks for a 64-bit comparison, which the 32-bit registers cannot serve.
        if (insn & 0x00200000) {
            error(exe_unknown, insn);
            return st_error;
        }
        compare((insn >> 23) & 7, xo == 0, va, vb);
        return st_next;
    case 4: {  // tw: the service call
        // The field selects which relations trigger the call: 16 and 8 are signed less and
        // greater, 4 is equal, 2 and 1 are unsigned less and greater. With 31 the call is made for
        // any pair of values.
        const unsigned to = rd;
        const bool hold = ((to & 16) && int32_t(va) < int32_t(vb)) || ((to & 8) && int32_t(va) > int32_t(vb)) ||
                          ((to & 4) && va == vb) || ((to & 2) && va < vb) || ((to & 1) && va > vb);
        if (!hold) return st_next;
        in.services.service(in.services.owner, c);
        // The service ends the run by setting the pc to 0. Otherwise the loop adds 4 afterwards,
        // so a service that sets another pc must set it 4 below the place to go on from.
        return c.pc == 0 ? st_end : st_next;
    }
    // --- arithmetic ---
    case 266: result = va + vb; arith = true; break;                    // add
    case 10: result = add3(va, vb, 0); arith = true; break;             // addc
    case 138: result = add3(va, vb, ca()); arith = true; break;         // adde
    case 202: result = add3(va, 0, ca()); arith = true; break;          // addze
    case 234: result = add3(va, 0xffffffffu, ca()); arith = true; break;  // addme
    case 40: result = vb - va; arith = true; break;                     // subf
    // Subtraction is done as ~rA + rB + 1, so the carry means "no borrow": 5 - 3 gives 2 with
    // carry set, 3 - 5 gives 0xFFFFFFFE with carry clear.
    case 8: result = add3(~va, vb, 1); arith = true; break;             // subfc
    case 136: result = add3(~va, vb, ca()); arith = true; break;        // subfe
    case 200: result = add3(~va, 0, ca()); arith = true; break;         // subfze
    case 232: result = add3(~va, 0xffffffffu, ca()); arith = true; break;  // subfme
    case 104: result = 0u - va; arith = true; break;                    // neg
    case 235: result = va * vb; arith = true; break;                    // mullw
    case 75: result = uint32_t(uint64_t(int64_t(int32_t(va)) * int32_t(vb)) >> 32); arith = true; break;  // mulhw
    case 11: result = uint32_t((uint64_t(va) * vb) >> 32); arith = true; break;  // mulhwu
    case 491:  // divw: no quotient for 0 and for the one overflowing case
        // Both cases would be undefined in C++ and may stop the host process, so rD simply keeps
        // its value.
        if (vb == 0 || (va == 0x80000000u && vb == 0xffffffffu)) {
            result = d;
        } else {
            result = uint32_t(int32_t(va) / int32_t(vb));
        }
        arith = true;
        break;
    case 459: result = vb ? va / vb : d; arith = true; break;  // divwu
    // --- logical ---
    case 28: result = s & vb; logical = true; break;     // and
    case 60: result = s & ~vb; logical = true; break;    // andc
    case 444: result = s | vb; logical = true; break;    // or
    case 412: result = s | ~vb; logical = true; break;   // orc
    case 316: result = s ^ vb; logical = true; break;    // xor
    case 124: result = ~(s | vb); logical = true; break;  // nor
    case 476: result = ~(s & vb); logical = true; break;  // nand
    case 284: result = ~(s ^ vb); logical = true; break;  // eqv
    case 954: result = uint32_t(int32_t(int8_t(uint8_t(s)))); logical = true; break;  // extsb
    case 922: result = sext16(s); logical = true; break;                             // extsh
    // 0x00010000 gives 15, and 0 gives 32.
    case 26: {                                                                       // cntlzw
        unsigned n = 0;
        while (n < 32 && !(s & (0x80000000u >> n))) ++n;
        result = n;
        logical = true;
        break;
    }
    case 24: {  // slw
        // Counts run from 0 to 63. From 32 up the result is 0, which needs its own branch because
        // a C++ shift by 32 or more is undefined.
        const uint32_t n = vb & 0x3f;
        result = (n & 0x20) ? 0 : s << n;
        logical = true;
        break;
    }
    case 536: {  // srw
        const uint32_t n = vb & 0x3f;
        result = (n & 0x20) ? 0 : s >> n;
        logical = true;
        break;
    }
    case 792:  // sraw
    case 824: {  // srawi
        // srawi carries the count in the rB field itself (0 to 31); sraw takes it from the low six
        // bits of the register.
        const uint32_t n = xo == 824 ? rb : (vb & 0x3f);
        const bool negative = int32_t(s) < 0;
        const uint32_t low = (n & 31) ? (s & ((1u << (n & 31)) - 1)) : 0;
        if (n & 0x20)
            result = negative ? 0xffffffffu : 0;
        else
            result = uint32_t(int32_t(s) >> n);
        set_ca(negative && low != 0);
        logical = true;
        break;
    }
    // --- CR, XER, MSR, special registers ---
    case 19: d = c.cr; return st_next;  // mfcr
    case 144: {                          // mtcrf
        // The highest mask bit stands for field 0: a mask of 0x80 replaces only the top four bits
        // of the condition register.
        const unsigned crm = (insn >> 12) & 0xff;
        for (unsigned f = 0; f < 8; ++f)
            if (crm & (0x80u >> f)) set_field(f, s >> (28 - 4 * f));
        return st_next;
    }
    case 512:  // mcrxr
        set_field((insn >> 23) & 7, c.xer >> 28);
        c.xer = 0;
        return st_next;
    case 83: d = c.msr; return st_next;  // mfmsr
    case 146: c.msr = s; return st_next;  // mtmsr
    case 131: c.msr = (c.msr & ~ext_msr_ee) | (s & ext_msr_ee); return st_next;  // wrtee
    // The immediate bit lies in the instruction at the same place as the flag in the MSR, so one
    // mask serves both.
    case 163: c.msr = (c.msr & ~ext_msr_ee) | (insn & ext_msr_ee); return st_next;  // wrteei
    case 339:    // mfspr
    case 467: {  // mtspr
        // The instruction holds the two five-bit halves of the register number swapped: the low
        // half is in the rA field, the high half in rB. Only XER (1), LR (8) and CTR (9) are
        // provided.
        const unsigned spr = ra | rb << 5;
        uint32_t* reg = spr == 1 ? &c.xer : spr == 8 ? &c.lr : spr == 9 ? &c.ctr : nullptr;
        if (!reg) {
            error(exe_register, insn);
            return st_error;
        }
        if (xo == 339)
            d = *reg;
        else
            *reg = s;
        return st_next;
    }
    // --- loads ---
    case 23: case 20: return load(indexed(), 4, &d) ? st_next : st_error;  // lwzx, lwarx
    case 87: { uint32_t v; if (!load(indexed(), 1, &v)) return st_error; d = v; return st_next; }  // lbzx
    case 279: { uint32_t v; if (!load(indexed(), 2, &v)) return st_error; d = v; return st_next; }  // lhzx
    case 343: { uint32_t v; if (!load(indexed(), 2, &v)) return st_error; d = sext16(v); return st_next; }  // lhax
    case 55: case 119: case 311: case 375: {  // lwzux lbzux lhzux lhaux
        // The address register changes only after the access has worked, so a failing instruction
        // leaves it as it was.
        const uint32_t ea = va + vb;
        const int size = xo == 55 ? 4 : xo == 119 ? 1 : 2;
        uint32_t v;
        if (!load(ea, size, &v)) return st_error;
        d = xo == 375 ? sext16(v) : v;
        update(ea);
        return st_next;
    }
    case 534: {  // lwbrx
        uint32_t v;
        if (!load(indexed(), 4, &v)) return st_error;
        // load has already put the bytes together as big-endian: 11 22 33 44 arrives as 0x11223344
        // and becomes 0x44332211.
        d = __builtin_bswap32(v);
        return st_next;
    }
    case 790: {  // lhbrx
        uint32_t v;
        if (!load(indexed(), 2, &v)) return st_error;
        d = uint32_t(uint16_t(v << 8 | v >> 8));
        return st_next;
    }
    // --- stores ---
    case 151: return store(indexed(), 4, s) ? st_next : st_error;  // stwx
    case 215: return store(indexed(), 1, s) ? st_next : st_error;  // stbx
    case 407: return store(indexed(), 2, s) ? st_next : st_error;  // sthx
    case 183: case 247: case 439: {  // stwux stbux sthux
        const uint32_t ea = va + vb;
        if (!store(ea, xo == 183 ? 4 : xo == 247 ? 1 : 2, s)) return st_error;
        update(ea);
        return st_next;
    }
    case 662: return store(indexed(), 4, __builtin_bswap32(s)) ? st_next : st_error;  // stwbrx
    case 918: return store(indexed(), 2, uint32_t(uint16_t(s << 8 | (s >> 8 & 0xff)))) ? st_next : st_error;  // sthbrx
    case 150:  // stwcx.: always succeeds
        if (!store(indexed(), 4, s)) return st_error;
        // Equal in field 0 reports success, so a retry loop around lwarx and stwcx. ends on its
        // first pass.
        set_field(0, 2 | so());
        return st_next;
    // --- strings ---
    case 597: return string_move(rd, ra0(ra), rb ? rb : 32, false);  // lswi
    case 725: return string_move(rd, ra0(ra), rb ? rb : 32, true);   // stswi
    // Here the count comes from the low byte of XER, and 0 moves nothing.
    case 533: return string_move(rd, indexed(), c.xer & 0xff, false);  // lswx
    case 661: return string_move(rd, indexed(), c.xer & 0xff, true);   // stswx
    // --- no operation ---
    case 54: case 86: case 278: case 246: case 470: case 1014: case 982: case 306: case 370:
    case 566: case 598: case 854: case 978: case 1010:
        return st_next;
    default: error(exe_unknown, insn); return st_error;
    }
    if (arith) {
        d = result;
        if (rc) record(result);
    } else if (logical) {
        c.r[ra] = result;
        if (rc) record(result);
    }
    // Overflow is not tracked. The result and field 0 are already written when this is reported,
    // and the run then goes on.
    if (oe) error(exe_not_implemented, insn);
    return st_next;
}

step_result machine::step() {
    // The top six bits choose the instruction; 19 and 31 have an extended code of their own and go
    // to op19 and op31.
    const unsigned op = insn >> 26;
    const unsigned rd = (insn >> 21) & 31, ra = (insn >> 16) & 31;
    const uint32_t imm = insn & 0xffff, simm = sext16(insn);
    uint32_t& d = c.r[rd];
    // A copy made before any write. The store with update relies on it: stwu r1,-16(r1) with r1 =
    // 0x1000 must store the old 0x1000 at 0xFF0 and only then set r1 to 0xFF0.
    const uint32_t s = c.r[rd];
    switch (op) {
    case 0:
        // With a debugger present, a zero word works as a breakpoint. After the release the same
        // address is fetched again, so an instruction the debugger has put back there is executed;
        // if the word is still 0, the run waits again.
        if (insn == 0 && in.debugger != exd_none) {
            if (!ppc_interp_wait_debugger(in)) {
                error(exe_timeout, c.pc);
                return st_error;
            }
            return st_again;
        }
        error(exe_unknown, insn);
        return st_error;
    case 7: d = c.r[ra] * simm; return st_next;  // mulli
    case 8: {                                     // subfic
        const uint64_t sum = uint64_t(~c.r[ra]) + simm + 1;
        set_ca(sum >> 32);
        d = uint32_t(sum);
        return st_next;
    }
    case 10:  // cmpli
    case 11:  // cmpi
        if (insn & 0x00200000) {
            error(exe_unknown, insn);
            return st_error;
        }
        // The signed form compares with the sign-extended immediate, the unsigned one with the
        // plain 16 bits.
        compare((insn >> 23) & 7, op == 11, c.r[ra], op == 11 ? simm : imm);
        return st_next;
    case 12:    // addic
    case 13: {  // addic.
        const uint64_t sum = uint64_t(c.r[ra]) + simm;
        set_ca(sum >> 32);
        d = uint32_t(sum);
        if (op == 13) record(d);
        return st_next;
    }
    case 14: d = ra0(ra) + simm; return st_next;        // addi
    // With rA 0 this loads the upper half of a constant: an immediate of 0x1234 gives 0x12340000.
    case 15: d = ra0(ra) + (imm << 16); return st_next;  // addis
    case 16: {                                         // bc
        if (!condition(rd, ra)) return st_next;
        // The two low bits are the absolute and link flags and are masked off before the sign is
        // extended. A field of 0xFFF8 branches 8 bytes back.
        const uint32_t disp = sext16(insn & 0xfffc);
        return branch_to((insn & 2) ? disp : c.pc + disp, insn & 1);
    }
    case 18: {  // b
        uint32_t disp = insn & 0x03fffffc;
        // Extends the sign of the 26-bit distance: 0x4BFFFFF8 holds 0x03FFFFF8, which becomes
        // 0xFFFFFFF8, a branch 8 bytes back.
        if (disp & 0x02000000) disp |= 0xfc000000u;
        return branch_to((insn & 2) ? disp : c.pc + disp, insn & 1);
    }
    case 19: return op19();
    case 20:  // rlwimi
    case 21:  // rlwinm
    case 23: {  // rlwnm
        const unsigned sh = op == 23 ? (c.r[(insn >> 11) & 31] & 31) : (insn >> 11) & 31;
        const uint32_t m = rotate_mask((insn >> 6) & 31, (insn >> 1) & 31);
        const uint32_t rotated = rotl(s, sh);
        // rlwimi keeps the bits of rA outside the mask; the other two clear them. A left shift by
        // 2 is sh 2, mb 0, me 29, with the mask 0xFFFFFFFC.
        const uint32_t v = op == 20 ? ((rotated & m) | (c.r[ra] & ~m)) : (rotated & m);
        c.r[ra] = v;
        if (insn & 1) record(v);
        return st_next;
    }
    case 24: c.r[ra] = s | imm; return st_next;          // ori
    case 25: c.r[ra] = s | imm << 16; return st_next;    // oris
    case 26: c.r[ra] = s ^ imm; return st_next;          // xori
    case 27: c.r[ra] = s ^ imm << 16; return st_next;    // xoris
    // The two AND forms set field 0 in every case, having no record bit; the OR and XOR forms
    // above never do.
    case 28: c.r[ra] = s & imm; record(c.r[ra]); return st_next;        // andi.
    case 29: c.r[ra] = s & imm << 16; record(c.r[ra]); return st_next;  // andis.
    case 31: return op31();
    case 32: case 33: case 34: case 35: case 40: case 41: case 42: case 43: {  // loads
        // The odd codes of these groups are the update forms, which write the address back to rA
        // once the access has worked.
        const bool upd = op & 1;
        const uint32_t ea = (upd ? c.r[ra] : ra0(ra)) + simm;
        const int size = op <= 33 ? 4 : op <= 35 ? 1 : 2;
        uint32_t v;
        if (!load(ea, size, &v)) return st_error;
        d = (op == 42 || op == 43) ? sext16(v) : v;
        if (upd) c.r[ra] = ea;
        return st_next;
    }
    case 36: case 37: case 38: case 39: case 44: case 45: {  // stores
        const bool upd = op & 1;
        const uint32_t ea = (upd ? c.r[ra] : ra0(ra)) + simm;
        const int size = op <= 37 ? 4 : op <= 39 ? 1 : 2;
        if (!store(ea, size, s)) return st_error;
        if (upd) c.r[ra] = ea;
        return st_next;
    }
    case 46: {  // lmw
        // The address is worked out once, so loading over rA on the way does not move the later
        // words. Starting at r29, 12 bytes go to r29, r30 and r31. If a word fails, the registers
        // loaded before it keep their new values.
        uint32_t ea = ra0(ra) + simm;
        for (unsigned r = rd; r < 32; ++r, ea += 4)
            if (!load(ea, 4, &c.r[r])) return st_error;
        return st_next;
    }
    case 47: {  // stmw
        uint32_t ea = ra0(ra) + simm;
        for (unsigned r = rd; r < 32; ++r, ea += 4)
            if (!store(ea, 4, c.r[r])) return st_error;
        return st_next;
    }
    default: error(exe_unknown, insn); return st_error;
    }
}

}  // namespace

const ext_interp_services ext_interp_services_none{nullptr, no_service, report_fatal, host_ticks, no_debugger};

void ppc_interp_init(extension_context& c, ext_interp& in, const extension_layout& l) {
    // This must come before ppc_interp_call or ppc_interp_run, since both use the interpreter
    // pointer without testing it.
    c.layout = l;
    c.interp = &in;
}

void ppc_interp_copy(extension_context& to, const extension_context& from) { to = from; }

uint8_t* ext_data_range(extension_context& c, uint32_t address, uint32_t length) {
    const extension_layout& l = c.layout;
    // The start must lie inside the data window, and there must be a data image.
    if (!l.data || address < l.data_start || address >= l.data_end) return nullptr;
    const uint64_t offset = uint64_t(address) - l.data_start;
    // Two ends apply: the bytes present in the host image and the end of the address window. The
    // sums are 64-bit, so an address near 0xFFFFFFFF plus a length cannot wrap and pass.
    if (offset + length > l.data_size || uint64_t(address) + length > l.data_end)
        return nullptr;
    return l.data + offset;
}

const uint8_t* ext_any_range(const extension_context& c, uint32_t address, uint32_t length) {
    if (uint8_t* p = ext_data_range(const_cast<extension_context&>(c), address, length)) return p;
    const extension_layout& l = c.layout;
    // Data goes before text where the windows overlap: a range that begins in the data but does
    // not fit is refused, not looked up in the text.
    if (l.data && address >= l.data_start && address < l.data_end) return nullptr;  // runs past the data end
    if (!l.text || address >= l.text_end || address < l.text_start) return nullptr;
    const uint64_t offset = uint64_t(address) - l.text_start;
    if (offset + length > l.text_size || uint64_t(address) + length > l.text_end) return nullptr;
    return l.text + offset;
}

uint8_t* ppc_interp_host_address(extension_context& c, uint32_t address, size_t* room) {
    const extension_layout& l = c.layout;
    // Only the first byte is checked here. The caller has to stay within *room, the number of
    // bytes from the address to the end of its area.
    if (l.data && address >= l.data_start && address < l.data_end && address - l.data_start < l.data_size) {
        const size_t off = address - l.data_start;
        if (room) *room = std::min<size_t>(l.data_size, l.data_end - l.data_start) - off;
        return l.data + off;
    }
    if (l.text && address < l.text_end && address >= l.text_start && address - l.text_start < l.text_size) {
        const size_t off = address - l.text_start;
        if (room) *room = l.text_size - off;
        return const_cast<uint8_t*>(l.text + off);
    }
    // A bad address is reported, but the caller still gets the start of the data image with its
    // size as room. The result is null only when there is no data image.
    if (c.interp) ppc_interp_error(*c.interp, exe_data_address, c.pc);
    if (room) *room = l.data ? l.data_size : 0;
    return l.data;
}

const char* ext_text(extension_context& c, uint32_t address, size_t max, size_t* length) {
    static const char empty[] = "";
    size_t room = 0;
    const uint8_t* p = ppc_interp_host_address(c, address, &room);
    if (!p) {
        *length = 0;
        return empty;
    }
    // The search stops at the room left or at max, so the text may lack a closing NUL; callers
    // must go by *length.
    const size_t n = strnlen(reinterpret_cast<const char*>(p), std::min(room, max));
    *length = n;
    return reinterpret_cast<const char*>(p);
}

uint32_t ppc_interp_read_word(extension_context& c, uint32_t address) {
    const uint8_t* p = ext_any_range(c, address, 4);
    if (!p) {
        if (c.interp) ppc_interp_error(*c.interp, exe_data_address, c.pc);
        // The 0 returned after a failure looks the same as a stored 0; only the reported error
        // tells them apart.
        return 0;
    }
    return be32(p);
}

void ppc_interp_error(ext_interp& in, int code, uint32_t value) {
    // With a debugger present no message is shown: the run waits there so that the state can be
    // looked at. The instruction that failed still ends the run after the release.
    if (in.debugger != exd_none) {
        ppc_interp_wait_debugger(in);
        return;
    }
    const char* text;
    // The value printed is the instruction word for the first three codes and the pc where the
    // interpreter reports an address error or a time-out.
    switch (code) {
    case exe_unknown: text = "PPCSIM: unknown cmd: "; break;
    case exe_not_implemented: text = "PPCSIM: cmd not implemented: "; break;
    case exe_register: text = "PPCSIM: register invalid in cmd: "; break;
    case exe_code_address: text = "PPCSIM: code address exceeded: "; break;
    case exe_data_address: text = "PPCSIM: data address exceeded: "; break;
    case exe_timeout: text = "PPCSIM: timeout: "; break;
    default: {
        char b[64];
        std::snprintf(b, sizeof b, "PPCSIM: unknown error: %04X", unsigned(code) & 0xffff);
        in.services.report(in.services.owner, b);
        return;
    }
    }
    char b[80];
    std::snprintf(b, sizeof b, "%s%08X", text, value);
    in.services.report(in.services.owner, b);
}

void ppc_interp_not_implemented(ext_interp& in, uint32_t insn) { ppc_interp_error(in, exe_not_implemented, insn); }

bool ppc_interp_wait_debugger(ext_interp& in) {
    // Set before the wait, so that a step request arriving meanwhile can change it to exd_stop and
    // cause another stop after one instruction. A go request leaves it, and the run continues
    // freely.
    in.debugger = exd_attached;
    in.waiting = true;
    // Released means that the service returned true and a step or go request cleared the flag
    // meanwhile.
    const bool released = in.services.wait_debugger(in.services.owner) && !in.waiting;
    in.waiting = false;
    // The time-out starts afresh, so the time spent in the debugger does not count against the
    // extension.
    in.deadline = in.services.ticks(in.services.owner) + in.timeout_ms;
    return released;
}

uint32_t ppc_interp_call(extension_context& c, uint32_t entry, const char* signature, const ext_arg* args,
                         int count) {
    ext_interp& in = *c.interp;
    in.current = &c;
    c.pc = entry;
    // A return to address 0 is how the run recognises the end of the called routine.
    c.lr = 0;
    c.r[1] = c.layout.stack;
    // Arguments go into r3 and up, following the PowerPC calling convention, with r1 as the stack
    // pointer. Parsing stops at r31 even if the signature is longer.
    unsigned reg = 3;
    int next = 0;
    // Arguments missing from the list are replaced by a default one, so a short list never reads
    // past its end.
    auto arg = [&]() -> ext_arg { return next < count ? args[next++] : ext_arg{}; };
    for (const char* p = signature ? signature : ""; *p && reg < 32; ++p) {
        switch (*p) {
        case 'i': c.r[reg++] = arg().word; break;
        case 's': {
            const ext_arg a = arg();
            const char* text = a.text ? a.text : "";
            const size_t n = std::strlen(text) + 1;
            // The text is copied onto the extension's stack with its NUL. From r1 = 0x1000, "ab"
            // takes 3 bytes at 0xFFD; the register gets 0xFFD, and r1 is then rounded down to
            // 0xFFC for the next argument.
            c.r[1] -= uint32_t(n);
            if (uint8_t* dst = ext_data_range(c, c.r[1], uint32_t(n))) std::memcpy(dst, text, n);
            c.r[reg++] = c.r[1];
            c.r[1] &= ~3u;
            break;
        }
        case 't': {
            if (!p[1]) break;
            // The digit after 't' is the number of words. Any other character there is consumed
            // too and counts as 0.
            const int n = p[1] >= '0' && p[1] <= '9' ? p[1] - '0' : 0;
            ++p;
            for (int k = 0; k < n; ++k) {
                // Words are laid down towards lower addresses: with "t3" and r1 = 0x1000 the first
                // goes to 0xFFC and the third to 0xFF4, and the register then gets 0xFF4.
                const uint32_t a = c.r[1] - 4 * uint32_t(k + 1);
                // A word that does not fit is still taken from the list, so the arguments after it
                // keep their places.
                if (uint8_t* dst = ext_data_range(c, a, 4)) put_be32(dst, arg().word);
                else arg();
            }
            c.r[1] -= 4 * uint32_t(n);
            c.r[reg++] = c.r[1];
            break;
        }
        default: break;
        }
    }
    // Leaves the two words at the stack pointer that a called routine may use, for instance to
    // save its link register, so that it does not overwrite the arguments above.
    c.r[1] -= 8;
    // r3 is returned whatever happened; the caller has to look at status, 0 for a normal end,
    // before relying on it.
    c.status = ppc_interp_run(c);
    return c.r[3];
}

int ppc_interp_run(extension_context& c) {
    ext_interp& in = *c.interp;
    in.current = &c;
    if (c.pc >= c.layout.text_end) {
        ppc_interp_error(in, exe_code_address, c.pc);
        return 1;
    }
    in.deadline = in.services.ticks(in.services.owner) + in.timeout_ms;
    // A stop requested before the start holds the run ahead of its first instruction.
    if (in.debugger == exd_stop && !ppc_interp_wait_debugger(in)) {
        ppc_interp_error(in, exe_timeout, c.pc);
        return 1;
    }
    machine m{c, in};
    for (;;) {
        // Sequential execution may run off the text: the fetch checks it.
        const uint8_t* p = (c.pc < c.layout.text_end) ? ext_any_range(c, c.pc, 4) : nullptr;
        // Code may be fetched from the text only. ext_any_range also accepts data addresses, so a
        // pc inside the data window is refused separately.
        if (!p || (c.layout.data && c.pc >= c.layout.data_start && c.pc < c.layout.data_end)) {
            ppc_interp_error(in, exe_code_address, c.pc);
            return 1;
        }
        m.insn = be32(p);
        switch (m.step()) {
        case st_next: c.pc += 4; break;
        case st_jumped: break;
        // Goes straight to the next fetch, without adding 4 and without the stop test below.
        case st_again: continue;
        case st_end: return 0;
        case st_error: return 1;
        }
        // Tested after every completed instruction, which is what makes a step request stop again
        // one instruction later.
        if (in.debugger == exd_stop && !ppc_interp_wait_debugger(in)) {
            ppc_interp_error(in, exe_timeout, c.pc);
            return 1;
        }
    }
}

size_t hyper_debugger_request(ext_interp& in, const uint8_t* q, size_t length, uint8_t* a, size_t room) {
    // Both sides need the 16-byte header. A return of 0 means there is no answer; any other value
    // is the answer's length.
    if (length < 16 || room < 16) return 0;
    const size_t copy = std::min(length, room);
    // The answer starts as a copy of the request, and the code below changes only some of its
    // fields. The two buffers must not overlap, because q is still read after a has been written.
    std::memcpy(a, q, copy);
    a[0] = 16;
    a[1] = 4;
    // Byte 12 is the outcome: it stays 1 unless an address fails (0x10) or the request is unknown
    // (0xff).
    a[12] = 1;
    extension_context* c = in.current;
    const uint32_t address = length >= 20 ? le32(q + 16) : 0;
    const uint32_t count = length >= 26 ? uint32_t(q[24] | q[25] << 8) : 0;
    switch (q[8]) {
    case 1:  // attach
        if (q[9]) {
            // A value of 4 attaches while the code runs on; other nonzero values make the run stop
            // at its next check. With 0 nothing changes.
            in.debugger = q[9] == 4 ? exd_attached : exd_stop;
            msg_show_notice("Hyperprocessor Debugger Attached.");
        }
        return 16;
    case 2:  // status
        if (room < 18) return 0;
        a[16] = in.waiting ? 0 : 1;
        a[17] = 0;
        return 18;
    case 10: {  // read memory
        // Limited to what fits behind the header in the answer.
        const uint32_t n = uint32_t(std::min<size_t>(count, room - 16));
        for (uint32_t k = 0; k < n; ++k) {
            const uint8_t* p = c ? ext_any_range(*c, address + k, 1) : nullptr;
            if (!p) {
                a[12] = 0x10;
                // The bytes read so far are still returned: if 3 of 8 can be read, the answer has
                // 19 bytes and 0x10 in byte 12.
                return 16 + k;
            }
            a[16 + k] = *p;
        }
        return 16 + n;
    }
    case 11: {  // write memory: into the text or the data image
        // The bytes to write begin at offset 32, so the count cannot exceed what the request
        // really carries.
        const uint32_t n = length > 32 ? uint32_t(std::min<size_t>(count, length - 32)) : 0;
        for (uint32_t k = 0; k < n; ++k) {
            // Unlike a store by the extension, this may change the text, which lets a debugger put
            // a zero word there as a breakpoint and later restore the instruction.
            uint8_t* p = c ? const_cast<uint8_t*>(ext_any_range(*c, address + k, 1)) : nullptr;
            if (!p) {
                a[12] = 0x10;
                break;
            }
            *p = q[32 + k];
        }
        return std::min<size_t>(32, room);
    }
    case 30: {  // read registers
        if (room < 176) return 0;
        // Each register has a four-byte slot from offset 16 on. Slot 32 is not filled and stays 0;
        // the pc is slot 33, at 16 + 4 * 33 = 148. Without a current context all slots are 0.
        std::memset(a + 16, 0, 160);
        if (c) {
            for (int r = 0; r < 32; ++r) put_be32(a + 16 + 4 * r, c->r[r]);
            put_be32(a + 148, c->pc);
            put_be32(a + 152, c->cr);
            put_be32(a + 156, c->msr);
            put_be32(a + 160, c->lr);
            put_be32(a + 164, c->ctr);
            put_be32(a + 168, c->xer);
        }
        return 176;
    }
    case 31: {  // write a register
        if (count && c && length >= 148) {
            // The request gives the byte offset of the slot: 132 / 4 = 33 selects the pc. Slot 32
            // and numbers above 38 are ignored.
            const unsigned r = q[16] / 4;
            const uint32_t v = be32(q + 144);
            if (r < 32) c->r[r] = v;
            else if (r == 33) c->pc = v;
            else if (r == 34) c->cr = v;
            else if (r == 35) c->msr = v;
            else if (r == 36) c->lr = v;
            else if (r == 37) c->ctr = v;
            else if (r == 38) c->xer = v;
        }
        return 16;
    }
    case 41:  // step
        // Clearing the flag releases the waiting run, and exd_stop makes it wait again after one
        // instruction.
        in.waiting = false;
        in.debugger = exd_stop;
        return 16;
    case 44:  // go
        // The state stays attached, as the wait has set it, so later errors and zero words still
        // stop in the debugger.
        in.waiting = false;
        return 16;
    case 45:  // break
        // A running extension stops after the instruction it is executing.
        in.debugger = exd_stop;
        return 16;
    default: a[12] = 0xff; return 16;
    }
}

}  // namespace ksx
