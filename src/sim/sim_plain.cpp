// The plain-run handlers of the hot integer, branch, load and store
// instructions.
#include "sim/sim_plain.h"

#include <cstring>

#include "base/bytes.h"
#include "sim/sim_core.h"
#include "sim/sim_dispatch.h"
#include "sim/sim_integer.h"
#include "sim/sim_loadstore.h"
#include "sim/sim_names.h"
#include "sim/sim_step.h"

namespace ksx {

namespace {

// Runs common integer, branch, load and store instructions on register values alone, without
// reading or writing known masks. A handler takes the core and the instruction word, works on the
// register array and returns a status; forms it does not cover go to the list handler before a
// register changes. Loads and stores try a direct page first and fall back to the full memory
// path. Branches set the PC one instruction short, because the loop still adds the length. The
// handlers do not check whether a plain run is allowed, so sim_plain_run must hold before they are
// used.
inline uint32_t* gpr(sim_core& core) { return core.engine.ctx.reg; }

// The list handler of the same word, for the forms not specialised here
// (out of line, so the plain handlers tail-call it and need no frame).
[[gnu::noinline]] int list_handler(sim_core& core, uint32_t i) { return sim_classic_handler(core.tables, i)(core, i); }

// CR field n from a compare result (as cr_field_table indexes it), SO
// copied from XER.
inline void set_cr_field(sim_core& core, uint32_t n, int result) {
    uint32_t* r = gpr(core);
    const uint32_t so = (r[rw::xer] & xer_so) ? 8 : 0;
    // The table entry is laid out for field 0 and moves right four bits per field, so field 2
    // shifts it by 8. The mask on both sides keeps the other seven fields as they were.
    r[rw::cr] = (r[rw::cr] & ~cr_field(n)) | ((cr_field_table[uint32_t(result) + so] >> (4 * n)) & cr_field(n));
}
// SO is copied from XER as it stands. The handlers here leave SO alone, since OE forms go to the
// list handler.
inline void set_cr0(sim_core& core, uint32_t value) { set_cr_field(core, 0, sim_compare_signed(value, 0)); }

// The PC the handler leaves so that the loop's increment lands on target.
inline void leave_pc_at(sim_core& core, uint32_t target) {
    // With a length of 4, target 0x1000 leaves 0xFFC. Target 0 leaves 0xFFFFFFFC, and the unsigned
    // wrap brings the increment back to 0.
    gpr(core)[rw::pc] = target - uint32_t(core.engine.insn_length);
}

// Bit 0 is the most significant, and both bounds must be 0 to 31 or the shifts are undefined. mb
// 24, me 31 gives 0x000000FF. When mb is above me the mask wraps round the word: mb 30, me 1 gives
// 0xC0000003.
inline uint32_t rotate_mask(uint32_t mb, uint32_t me) {
    const uint32_t from = 0xFFFFFFFFu >> mb;
    const uint32_t to = 0xFFFFFFFFu << (31 - me);
    return mb <= me ? (from & to) : (from | to);
}

// --- immediate arithmetic and logic ------------------------------------------------------------

template <bool Shifted>
int add_immediate(sim_core& core, uint32_t i) {
    uint32_t* r = gpr(core);
    const uint32_t a = insn_ra(i);
    const uint32_t value = Shifted ? insn_uimm(i) << 16 : insn_simm(i);
    // An RA field of 0 means the value zero, not register 0, which is how a plain constant is
    // loaded. The sum wraps at 32 bits.
    r[insn_rd(i)] = (a ? r[a] : 0) + value;
    return sim_executed;
}

int mulli(sim_core& core, uint32_t i) {
    uint32_t* r = gpr(core);
    // Unlike the add, RA 0 here does read register 0. The low 32 bits of a product are the same
    // for signed and unsigned operands, so the unsigned multiply serves.
    r[insn_rd(i)] = r[insn_ra(i)] * insn_simm(i);
    return sim_executed;
}

enum class logic_op : uint8_t { or_, xor_, and_, andc, nor, slw, srw };

template <logic_op Op>
constexpr uint32_t apply(uint32_t s, uint32_t b) {
    switch (Op) {
    case logic_op::or_: return s | b;
    case logic_op::xor_: return s ^ b;
    case logic_op::and_: return s & b;
    case logic_op::andc: return s & ~b;
    case logic_op::nor: return ~(s | b);
    // Six bits of the count matter: 32 to 63 give zero, while 64 has bit 0x20 clear and shifts by
    // 0. Masking with 31 keeps the C++ shift defined, and without the 0x20 test a count of 33
    // would shift by 1.
    case logic_op::slw: return (b & 0x20) ? 0 : s << (b & 31);
    case logic_op::srw: return (b & 0x20) ? 0 : s >> (b & 31);
    }
    return 0;
}

template <logic_op Op, int Shift, bool SetsCr>
int logical_immediate(sim_core& core, uint32_t i) {
    uint32_t* r = gpr(core);
    // In the logical forms the field read by insn_rd holds the source and the RA field the
    // destination, the reverse of the arithmetic forms.
    const uint32_t result = apply<Op>(r[insn_rd(i)], insn_uimm(i) << Shift);
    r[insn_ra(i)] = result;
    if (SetsCr) set_cr0(core, result);
    return sim_executed;
}

// --- compares ----------------------------------------------------------------------------------

template <bool Signed, bool Immediate>
int compare(sim_core& core, uint32_t i) {
    if (insn_l(i)) return list_handler(core, i);  // the 64-bit form stops
    const uint32_t* r = gpr(core);
    const uint32_t a = r[insn_ra(i)];
    // The immediate is widened to suit the compare: 0xFFFF stands for -1 in the signed form and
    // for 65535 in the unsigned one.
    const uint32_t b = Immediate ? (Signed ? insn_simm(i) : insn_uimm(i)) : r[insn_rb(i)];
    set_cr_field(core, insn_crfd(i), Signed ? sim_compare_signed(a, b) : sim_compare_unsigned(a, b));
    return sim_executed;
}

// --- rotates -----------------------------------------------------------------------------------

int rlwinm(sim_core& core, uint32_t i) {
    uint32_t* r = gpr(core);
    // The RB field is the rotate count itself, not a register number. Count 8, mb 0, me 23 turns
    // 0x12345678 into 0x34567812 and then 0x34567800, a left shift by 8.
    const uint32_t value = rotl32(r[insn_rd(i)], insn_rb(i)) & rotate_mask(insn_mb(i), insn_me(i));
    r[insn_ra(i)] = value;
    if (insn_rc(i)) set_cr0(core, value);
    return sim_executed;
}

int rlwimi(sim_core& core, uint32_t i) {
    uint32_t* r = gpr(core);
    const uint32_t m = rotate_mask(insn_mb(i), insn_me(i));
    const uint32_t a = insn_ra(i);
    // Bits outside the mask come from the old RA, so RA is both input and output and must be read
    // before it is written. With count 0 and mask 0xFF, source 0xAB put into 0x12345678 gives
    // 0x123456AB.
    const uint32_t value = (rotl32(r[insn_rd(i)], insn_rb(i)) & m) | (r[a] & ~m);
    r[a] = value;
    if (insn_rc(i)) set_cr0(core, value);
    return sim_executed;
}

// --- branches ----------------------------------------------------------------------------------

// LR = the address after the branch when LK is set (taken or not).
inline void link(sim_core& core, uint32_t i, uint32_t pc) {
    // LK sits in the same lowest bit as Rc, hence the accessor's name.
    if (insn_rc(i)) gpr(core)[rw::lr] = pc + uint32_t(core.engine.insn_length);
}

// The condition of BO/BI (with the CTR test when UsesCtr), CTR decremented
// first when BO asks.
template <bool UsesCtr>
inline bool condition(sim_core& core, uint32_t i) {
    uint32_t* r = gpr(core);
    const uint32_t bo = insn_rd(i);
    bool ctr_ok = true;
    if (UsesCtr && !(bo & 0x04)) {
        // The decrement happens even if the CR condition then fails. A CTR of 1 becomes 0 and ends
        // a loop that branches on nonzero; a CTR of 0 wraps to 0xFFFFFFFF and so counts as
        // nonzero.
        r[rw::ctr] -= 1;
        ctr_ok = (bo & 0x02) ? r[rw::ctr] == 0 : r[rw::ctr] != 0;
    }
    // BO bit 0x10 ignores the CR bit; otherwise bit 0x08 is the value that bit must have. The RA
    // field holds BI. BO 12 leaves CTR alone and branches when the bit is set; BO 16 tests CTR
    // only.
    const bool cond_ok = (bo & 0x10) || ((r[rw::cr] & cr_bit(insn_ra(i))) != 0) == ((bo & 0x08) != 0);
    return ctr_ok && cond_ok;
}

int b(sim_core& core, uint32_t i) {
    const uint32_t pc = gpr(core)[rw::pc];
    link(core, i, pc);
    leave_pc_at(core, insn_aa(i) ? insn_li(i) : pc + insn_li(i));
    return sim_executed;
}

int bc(sim_core& core, uint32_t i) {
    const bool taken = condition<true>(core, i);
    const uint32_t pc = gpr(core)[rw::pc];
    link(core, i, pc);
    // When not taken the PC stays as it is, and the loop's increment moves on to the next
    // instruction.
    if (taken) leave_pc_at(core, insn_aa(i) ? insn_bd(i) : pc + insn_bd(i));
    return sim_executed;
}

int bclr(sim_core& core, uint32_t i) {
    const bool taken = condition<true>(core, i);
    // The target must be read before link, which overwrites LR when LK is set.
    const uint32_t target = gpr(core)[rw::lr];
    link(core, i, gpr(core)[rw::pc]);
    if (taken) leave_pc_at(core, target);  // the low two bits stay, as the list handler keeps them
    return sim_executed;
}

int bcctr(sim_core& core, uint32_t i) {
    // CTR is the target here, so it is neither decremented nor tested, whatever BO says.
    const bool taken = condition<false>(core, i);
    link(core, i, gpr(core)[rw::pc]);
    if (taken) leave_pc_at(core, gpr(core)[rw::ctr] & ~3u);
    return sim_executed;
}

// --- register arithmetic and logic (opcode 31) ---------------------------------------------------

enum class adder : uint8_t { add, subf, neg };

template <adder A>
int add_form(sim_core& core, uint32_t i) {
    // OE forms also record overflow in XER, which the code below does not do.
    if (insn_oe(i) || (A == adder::neg && insn_rb(i) != 0)) return list_handler(core, i);
    uint32_t* r = gpr(core);
    const uint32_t a = r[insn_ra(i)], bv = r[insn_rb(i)];
    // subf takes RA from RB: RA 3 and RB 10 give 7. Negating 0x80000000 wraps back to itself.
    const uint32_t result = A == adder::add ? a + bv : A == adder::subf ? bv - a : 0u - a;
    r[insn_rd(i)] = result;
    if (insn_rc(i)) set_cr0(core, result);
    return sim_executed;
}

int mullw(sim_core& core, uint32_t i) {
    if (insn_oe(i)) return list_handler(core, i);
    uint32_t* r = gpr(core);
    const uint32_t low = r[insn_ra(i)] * r[insn_rb(i)];
    r[insn_rd(i)] = low;
    if (insn_rc(i)) set_cr0(core, low);
    return sim_executed;
}

template <logic_op Op>
int logic(sim_core& core, uint32_t i) {
    uint32_t* r = gpr(core);
    const uint32_t value = apply<Op>(r[insn_rd(i)], r[insn_rb(i)]);
    r[insn_ra(i)] = value;
    if (insn_rc(i)) set_cr0(core, value);
    return sim_executed;
}

int srawi(sim_core& core, uint32_t i) {
    uint32_t* r = gpr(core);
    const uint32_t v = r[insn_rd(i)], n = insn_rb(i);
    const uint32_t result = n == 0 ? v : uint32_t(int32_t(v) >> n);
    // CA is set only when a negative value loses 1 bits, and a count of 0 clears it. For -5
    // shifted by 1 the result is -3 with CA set; adding CA gives -2, the quotient rounded toward
    // zero.
    set_ca(core, n != 0 && int32_t(v) < 0 && (v & ((1u << n) - 1)) != 0);
    r[insn_ra(i)] = result;
    if (insn_rc(i)) set_cr0(core, result);
    return sim_executed;
}

template <int Bits>
int extend_sign(sim_core& core, uint32_t i) {
    uint32_t* r = gpr(core);
    const uint32_t s = r[insn_rd(i)];
    // Bits above the narrow value are ignored: for 8 bits, 0x12345680 becomes 0xFFFFFF80.
    const uint32_t v = Bits == 8 ? uint32_t(int32_t(int8_t(s))) : uint32_t(int32_t(int16_t(s)));
    r[insn_ra(i)] = v;
    if (insn_rc(i)) set_cr0(core, v);
    return sim_executed;
}

// --- loads and stores --------------------------------------------------------------------------

inline bool misaligned(uint32_t ea, int width) { return (width == 2 && (ea & 1)) || (width == 4 && (ea & 3)); }

// An aligned access on a direct page, charged as the bus would; false when
// the access must take the full path.
template <int Width>
inline bool direct_load(sim_core& core, uint32_t ea, uint32_t& value) {
    const sim_fast_memory* f = core.engine.direct;
    if (!f || misaligned(ea, Width)) return false;
    // Pages are 64 KiB: address 0x00012345 is offset 0x2345 in page 1. The alignment test above
    // also keeps the access from running over the end of a page.
    const sim_fast_page& p = f->pages[ea >> 16];
    // The pointer is tested first, so a page without direct reads is not charged here before the
    // full path takes over.
    if (!p.read || !sim_fast_charge(*f, p.read_wait)) return false;
    const uint8_t* at = p.read + (ea & 0xFFFF);
    const bool be = *f->big_endian;
    if (Width == 4) value = be ? get_u32be(at) : get_u32le(at);
    if (Width == 2) value = be ? get_u16be(at) : get_u16le(at);
    if (Width == 1) value = at[0];
    return true;
}

template <int Width>
inline bool direct_store(sim_core& core, uint32_t ea, uint32_t value) {
    const sim_fast_memory* f = core.engine.direct;
    if (!f || misaligned(ea, Width)) return false;
    const sim_fast_page& p = f->pages[ea >> 16];
    if (!p.write || !sim_fast_charge(*f, p.write_wait)) return false;
    uint8_t* at = p.write + (ea & 0xFFFF);
    const bool be = *f->big_endian;
    if (Width == 4) be ? put_u32be(at, value) : put_u32le(at, value);
    if (Width == 2) be ? put_u16be(at, uint16_t(value)) : put_u16le(at, uint16_t(value));
    if (Width == 1) at[0] = uint8_t(value);
    // Called after the bytes are in memory, and only for direct stores; the full path does not
    // pass through here.
    sim_fast_wrote(*f, ea, Width);
    return true;
}

template <int Width, bool Update, bool Signed>
int load(sim_core& core, uint32_t i) {
    const uint32_t d = insn_rd(i), a = insn_ra(i);
    // With update, the loaded value and the new address would both claim the register if RA
    // equalled RD. The return comes before any register or memory access.
    if (Update && (a == 0 || a == d)) return sim_invalid_form;
    uint32_t* r = gpr(core);
    const uint32_t ea = (a ? r[a] : 0) + insn_simm(i);
    uint32_t value = 0;
    if (!direct_load<Width>(core, ea, value)) {
        uint32_t mask = 0;
        // The address is passed as fully known, and the mask that comes back is dropped.
        sim_load_value(core, ea, sim_known, Width, &value, &mask);
    }
    if (Signed) value = uint32_t(int32_t(int16_t(value & 0xFFFF)));
    r[d] = value;
    if (Update) r[a] = ea;
    return sim_executed;
}

template <int Width, bool Update>
int store(sim_core& core, uint32_t i) {
    const uint32_t s = insn_rd(i), a = insn_ra(i);
    uint32_t* r = gpr(core);
    const uint32_t ea = (a ? r[a] : 0) + insn_simm(i);
    // The source is read before the update, so a store with update of its own base keeps the old
    // value: with r1 at 0x1000 and displacement -16, 0x1000 goes to 0xFF0 and r1 then becomes
    // 0xFF0.
    const uint32_t value = r[s] & sim_width_mask(Width);
    if (!direct_store<Width>(core, ea, value)) sim_store_value(core, ea, sim_known, Width, value, sim_known);
    if (Update) r[a] = ea;
    return sim_executed;
}

struct plain_entry {
    const char* name;
    sim_exec_fn exec;
};

// Rows may stand in any order, since lookups use a sorted copy. The name is the only key, so a row
// must carry the exact spelling being looked up, including the dot of "andi.".
constexpr plain_entry plain_handlers[] = {
    {"addi", add_immediate<false>},
    {"addis", add_immediate<true>},
    {"mulli", mulli},
    {"ori", logical_immediate<logic_op::or_, 0, false>},
    {"oris", logical_immediate<logic_op::or_, 16, false>},
    {"xori", logical_immediate<logic_op::xor_, 0, false>},
    {"xoris", logical_immediate<logic_op::xor_, 16, false>},
    {"andi.", logical_immediate<logic_op::and_, 0, true>},
    {"andis.", logical_immediate<logic_op::and_, 16, true>},
    {"cmpi", compare<true, true>},
    {"cmpli", compare<false, true>},
    {"cmp", compare<true, false>},
    {"cmpl", compare<false, false>},
    {"rlwinm", rlwinm},
    {"rlwimi", rlwimi},
    {"b", b},
    {"bc", bc},
    {"bclr", bclr},
    {"bcctr", bcctr},
    {"add", add_form<adder::add>},
    {"subf", add_form<adder::subf>},
    {"neg", add_form<adder::neg>},
    {"mullw", mullw},
    {"and", logic<logic_op::and_>},
    {"andc", logic<logic_op::andc>},
    {"or", logic<logic_op::or_>},
    {"xor", logic<logic_op::xor_>},
    {"nor", logic<logic_op::nor>},
    {"slw", logic<logic_op::slw>},
    {"srw", logic<logic_op::srw>},
    {"srawi", srawi},
    {"extsh", extend_sign<16>},
    {"extsb", extend_sign<8>},
    {"lwz", load<4, false, false>},
    {"lwzu", load<4, true, false>},
    {"lbz", load<1, false, false>},
    {"lbzu", load<1, true, false>},
    {"lhz", load<2, false, false>},
    {"lhzu", load<2, true, false>},
    {"lha", load<2, false, true>},
    {"lhau", load<2, true, true>},
    {"stw", store<4, false>},
    {"stwu", store<4, true>},
    {"stb", store<1, false>},
    {"stbu", store<1, true>},
    {"sth", store<2, false>},
    {"sthu", store<2, true>},
};

}  // namespace

namespace {
constexpr auto plain_handlers_by_name = sim_sorted_by_name(plain_handlers);
static_assert(sim_names_unique(plain_handlers_by_name), "two plain-run handlers share a name");
}  // namespace

// Gives null for a name that has no row in the table.
sim_exec_fn sim_plain_handler_of(const char* name) {
    const plain_entry* e = sim_find_by_name(plain_handlers_by_name, name);
    return e ? e->exec : nullptr;
}

// Demands back-end execution with no replay address or store pending, no branch event, and bits 1
// and 2 of branch_override clear; bit 0 alone does not prevent a plain run. The branch handlers
// look at none of this state, so it has to be ruled out beforehand.
bool sim_plain_run(const sim_core& core) {
    const sim_engine& e = core.engine;
    return e.in_backend && e.replay_address == 0 && e.replay_store_address == 0 && e.replay_store_count == 0 &&
           (e.branch_override & 6) == 0 && !core.debug.branch_event;
}

}  // namespace ksx
