// The second decoder family: Java byte code and PEARL90 code, with their
// opcode tables, operand formatters and the rendering passes of the
// 19-character mnemonic field.
#include "disasm/vm_decode.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "disasm/dis_render.h"

namespace ksx {

namespace {

// --- Java byte code -----------------------------------------------------------------

struct java_opcode {
    const char* name;
    // Counts the opcode byte itself, so "bipush" with its one operand byte is 2. The decoder also
    // uses it as the number of bytes that must be present before it reads operands.
    uint8_t length;  // 0: computed (switches, wide) or invalid
};

// Opcodes 0 to 202 of the Java virtual machine, then the VM's quick forms.
constexpr java_opcode java_opcode_table[224] = {
    {"nop", 1}, {"aconst_null", 1}, {"iconst_m1", 1}, {"iconst_0", 1}, {"iconst_1", 1},
    {"iconst_2", 1}, {"iconst_3", 1}, {"iconst_4", 1}, {"iconst_5", 1}, {"lconst_0", 1},
    {"lconst_1", 1}, {"fconst_0", 1}, {"fconst_1", 1}, {"fconst_2", 1}, {"dconst_0", 1},
    {"dconst_1", 1}, {"bipush", 2}, {"sipush", 3}, {"ldc", 2}, {"ldc_w", 3},
    {"ldc2_w", 3}, {"iload", 2}, {"lload", 2}, {"fload", 2}, {"dload", 2},
    {"aload", 2}, {"iload_0", 1}, {"iload_1", 1}, {"iload_2", 1}, {"iload_3", 1},
    {"lload_0", 1}, {"lload_1", 1}, {"lload_2", 1}, {"lload_3", 1}, {"fload_0", 1},
    {"fload_1", 1}, {"fload_2", 1}, {"fload_3", 1}, {"dload_0", 1}, {"dload_1", 1},
    {"dload_2", 1}, {"dload_3", 1}, {"aload_0", 1}, {"aload_1", 1}, {"aload_2", 1},
    {"aload_3", 1}, {"iaload", 1}, {"laload", 1}, {"faload", 1}, {"daload", 1},
    {"aaload", 1}, {"baload", 1}, {"caload", 1}, {"saload", 1}, {"istore", 2},
    {"lstore", 2}, {"fstore", 2}, {"dstore", 2}, {"astore", 2}, {"istore_0", 1},
    {"istore_1", 1}, {"istore_2", 1}, {"istore_3", 1}, {"lstore_0", 1}, {"lstore_1", 1},
    {"lstore_2", 1}, {"lstore_3", 1}, {"fstore_0", 1}, {"fstore_1", 1}, {"fstore_2", 1},
    {"fstore_3", 1}, {"dstore_0", 1}, {"dstore_1", 1}, {"dstore_2", 1}, {"dstore_3", 1},
    {"astore_0", 1}, {"astore_1", 1}, {"astore_2", 1}, {"astore_3", 1}, {"iastore", 1},
    {"lastore", 1}, {"fastore", 1}, {"dastore", 1}, {"aastore", 1}, {"bastore", 1},
    {"castore", 1}, {"sastore", 1}, {"pop", 1}, {"pop2", 1}, {"dup", 1},
    {"dup_x1", 1}, {"dup_x2", 1}, {"dup2", 1}, {"dup2_x1", 1}, {"dup2_x2", 1},
    {"swap", 1}, {"iadd", 1}, {"ladd", 1}, {"fadd", 1}, {"dadd", 1},
    {"isub", 1}, {"lsub", 1}, {"fsub", 1}, {"dsub", 1}, {"imul", 1},
    {"lmul", 1}, {"fmul", 1}, {"dmul", 1}, {"idiv", 1}, {"ldiv", 1},
    {"fdiv", 1}, {"ddiv", 1}, {"irem", 1}, {"lrem", 1}, {"frem", 1},
    {"drem", 1}, {"ineg", 1}, {"lneg", 1}, {"fneg", 1}, {"dneg", 1},
    {"ishl", 1}, {"lshl", 1}, {"ishr", 1}, {"lshr", 1}, {"iushr", 1},
    {"lushr", 1}, {"iand", 1}, {"land", 1}, {"ior", 1}, {"lor", 1},
    {"ixor", 1}, {"lxor", 1}, {"iinc", 3}, {"i2l", 1}, {"i2f", 1},
    {"i2d", 1}, {"l2i", 1}, {"l2f", 1}, {"l2d", 1}, {"f2i", 1},
    {"f2l", 1}, {"f2d", 1}, {"d2i", 1}, {"d2l", 1}, {"d2f", 1},
    {"i2b", 1}, {"i2c", 1}, {"i2s", 1}, {"lcmp", 1}, {"fcmpl", 1},
    {"fcmpg", 1}, {"dcmpl", 1}, {"dcmpg", 1}, {"ifeq", 3}, {"ifne", 3},
    {"iflt", 3}, {"ifge", 3}, {"ifgt", 3}, {"ifle", 3}, {"if_icmpeq", 3},
    {"if_icmpne", 3}, {"if_icmplt", 3}, {"if_icmpge", 3}, {"if_icmpgt", 3}, {"if_icmple", 3},
    {"if_acmpeq", 3}, {"if_acmpne", 3}, {"goto", 3}, {"jsr", 3}, {"ret", 2},
    {"tableswitch", 0}, {"lookupswitch", 0}, {"ireturn", 1}, {"lreturn", 1}, {"freturn", 1},
    {"dreturn", 1}, {"areturn", 1}, {"return", 1}, {"getstatic", 3}, {"putstatic", 3},
    {"getfield", 3}, {"putfield", 3}, {"invokevirtual", 3}, {"invokespecial", 3}, {"invokestatic", 3},
    {"invokeinterface", 5}, {"unused", 0}, {"new", 3}, {"newarray", 2}, {"anewarray", 3},
    {"arraylength", 1}, {"athrow", 1}, {"checkcast", 3}, {"instanceof", 3}, {"monitorenter", 1},
    {"monitorexit", 1}, {"wide", 0}, {"multianewarray", 4}, {"ifnull", 3}, {"ifnonnull", 3},
    {"goto_w", 5}, {"jsr_w", 5}, {"breakpoint", 1},
    // 203-223: the quick forms.
    {"getfield_fast", 3}, {"getfieldp_fast", 3}, {"getfield2_fast", 3}, {"putfield_fast", 3},
    {"putfield2_fast", 3}, {"getstatic_fast", 3}, {"getstaticp_fast", 3}, {"getstatic2_fast", 3},
    {"putstatic_fast", 3}, {"putstatic2_fast", 3}, {"unused_d5", 0}, {"invokevirtual_fast", 3},
    {"invokespecial_fast", 3}, {"invokestatic_fast", 3}, {"invokeinterface_fast", 5}, {"new_fast", 3},
    {"anewarray_fast", 3}, {"multianewarray_fast", 4}, {"checkcast_fast", 3}, {"instanceof_fast", 3},
    {"customcode", 1},
};
// The opcode byte indexes the table directly, so one dropped entry would shift the names of all
// later opcodes. The size has to stay one more than jop_last.
static_assert(sizeof java_opcode_table / sizeof java_opcode_table[0] == 224);

// Java opcodes the rules below name.
enum java_op : uint8_t {
    // Each value must equal the position of its name in the table. Several serve as the ends of
    // inclusive ranges, such as jop_iload to jop_aload for 21 to 25, so the opcodes in between
    // count as well.
    jop_bipush = 16, jop_sipush = 17, jop_ldc = 18, jop_iload = 21, jop_aload = 25, jop_istore = 54,
    jop_astore = 58, jop_iinc = 132, jop_ifeq = 153, jop_if_acmpne = 166, jop_goto = 167, jop_jsr = 168,
    jop_ret = 169, jop_tableswitch = 170, jop_lookupswitch = 171, jop_getstatic = 178, jop_putfield = 181,
    jop_invokevirtual = 182, jop_invokestatic = 184, jop_invokeinterface = 185, jop_new = 187, jop_newarray = 188,
    jop_anewarray = 189, jop_checkcast = 192, jop_instanceof = 193, jop_wide = 196, jop_multianewarray = 197,
    jop_ifnull = 198, jop_ifnonnull = 199, jop_goto_w = 200, jop_jsr_w = 201, jop_breakpoint = 202,
    jop_getfield_fast = 203, jop_putfield2_fast = 207, jop_getstatic_fast = 208, jop_putstatic2_fast = 212,
    jop_invokevirtual_fast = 214, jop_invokestatic_fast = 216, jop_invokeinterface_fast = 217,
    jop_new_fast = 218, jop_anewarray_fast = 219, jop_multianewarray_fast = 220, jop_checkcast_fast = 221,
    jop_instanceof_fast = 222, jop_last = 223,
};

// Flow flags of the second family (the bits of the PowerPC frame).
enum vm_flow : uint32_t {
    vmf_goto = pfl_direct,
    vmf_branch_cond = pfl_direct_cond,
    vmf_switch = pfl_indirect,
    vmf_return = pfl_indirect | pfl_return,  // ret: through a local
    // The operand of an invoke is an index, not an address, so a call carries no branch target
    // that could be followed.
    vmf_call = pfl_link | pfl_indirect,      // invoke*
    vmf_jsr = pfl_link | pfl_direct,
    vmf_breakpoint = 0x100,
};

// The entries of a switch table above which the instruction is invalid.
constexpr int64_t java_switch_max_entries = 256;

// The cast to 16 bits comes before the widening so that the sign is carried along: bytes FF FE
// give -2, where be16u gives 65534.
int32_t be16s(const uint8_t* p) { return int16_t(get_u16be(p)); }
uint32_t be16u(const uint8_t* p) { return get_u16be(p); }
int32_t be32s(const uint8_t* p) { return int32_t(get_u32be(p)); }

// Operands are stored in the order of the calls, and printing later addresses them by that
// position. One beyond vm_max_operands is dropped silently, which keeps the count within the
// array.
void add(vm_decoded& d, vm_fmt fmt, uint32_t value) {
    if (d.operand_count < vm_max_operands) d.ops[d.operand_count++] = {fmt, value};
}

// Both ends are included.
bool in(uint8_t b, uint8_t lo, uint8_t hi) { return b >= lo && b <= hi; }

// Loads and stores that name a local by an operand byte. The opcodes between the two ranges, 26 to
// 53, are one byte long and have no operand to read. The wide prefix uses the same test to decide
// what it may widen.
bool java_local_op(uint8_t b) { return in(b, jop_iload, jop_aload) || in(b, jop_istore, jop_astore); }

// Three-byte opcodes whose operand is an unsigned 16-bit index and which leave the flow flags
// alone. The invoke opcodes also take such an index but are handled apart because they set flow.
bool java_index16(uint8_t b) {
    // 19 and 20 are "ldc_w" and "ldc2_w"; "ldc" itself is 18 and has a one-byte index.
    return b == 19 || b == 20 || in(b, jop_getstatic, jop_putfield) || b == jop_new || b == jop_anewarray ||
           b == jop_checkcast || b == jop_instanceof || in(b, jop_getstatic_fast, jop_putstatic2_fast) ||
           b == jop_new_fast || b == jop_anewarray_fast || b == jop_checkcast_fast || b == jop_instanceof_fast;
}

// Marks the instruction invalid; when the bytes given end inside it, the
// count it needs is kept for the caller.
void java_invalid(vm_decoded& d, uint8_t opcode, int needed) {
    // Starts from an empty record because the caller may already have set a name, a length or
    // operands before it found the problem.
    d = vm_decoded{};
    d.invalid = true;
    d.mnemonic = "unused";
    // One byte, so that a listing can resume at the very next byte.
    d.length = 1;
    d.flow = pfl_undefined;
    d.operand_count = 1;
    d.ops[0] = {vm_fmt::index, opcode};
    // Counted from the opcode byte. Zero means that more bytes would not make the instruction
    // valid.
    d.needed = needed;
}

// The table supplies the name and fixed length, one check covers the bytes of fixed-length forms,
// and the chain of tests then adds operands and flow. Opcodes that match no test, such as "iadd",
// leave with name and length alone. The address is needed just for the padding of the switches:
// branch operands stay relative here and are made absolute when printed or analysed.
vm_decoded java_decode(uint32_t address, std::span<const uint8_t> code) {
    vm_decoded d;
    const size_t have = code.size();
    // With no bytes there is no opcode to show, so 0 stands in its place and one byte is
    // requested.
    if (have == 0) {
        java_invalid(d, 0, 1);
        return d;
    }
    const uint8_t* p = code.data();
    const uint8_t b = p[0];
    // Has to come before the table access, since a byte can be as large as 255 and the table ends
    // at 223.
    if (b > jop_last) {
        java_invalid(d, b, 0);
        return d;
    }
    const java_opcode& op = java_opcode_table[b];
    d.mnemonic = op.name;
    d.length = op.length;
    // On failure this has already replaced the record by the invalid one, so the caller must
    // return it at once. A "goto" with two of its three bytes present becomes an invalid
    // instruction of length 1 that needs 3.
    auto needs = [&](size_t n) {
        if (have >= n) return true;
        java_invalid(d, b, int(n));
        return false;
    };
    // Makes the operand reads of all fixed-length opcodes below stay within the input. Length 0 is
    // exempt; those opcodes check for themselves as their size becomes known.
    if (op.length != 0 && !needs(op.length)) return d;

    // Signed: the byte FF becomes -1, stored as 0xFFFFFFFF.
    if (b == jop_bipush) add(d, vm_fmt::number, uint32_t(int32_t(int8_t(p[1]))));
    else if (b == jop_sipush || in(b, jop_getfield_fast, jop_putfield2_fast)) add(d, vm_fmt::number, uint32_t(be16s(p + 1)));
    else if (b == jop_ldc) add(d, vm_fmt::index, p[1]);
    else if (java_index16(b)) add(d, vm_fmt::index, be16u(p + 1));
    else if (java_local_op(b)) add(d, vm_fmt::index, p[1]);
    else if (b == jop_ret) {
        add(d, vm_fmt::index, p[1]);
        d.flow = vmf_return;
    } else if (b == jop_iinc) {
        add(d, vm_fmt::index, p[1]);
        // The increment is signed while the local index before it is not: operand bytes 05 FF mean
        // local 5 and -1.
        add(d, vm_fmt::number, uint32_t(int32_t(int8_t(p[2]))));
    } else if (in(b, jop_ifeq, jop_if_acmpne) || b == jop_ifnull || b == jop_ifnonnull) {
        // The offset counts from the opcode's own address, not from the next instruction: 00 10 at
        // address 0x100 leads to 0x110.
        add(d, vm_fmt::branch_target, uint32_t(be16s(p + 1)));
        d.flow = vmf_branch_cond;
    } else if (b == jop_goto || b == jop_jsr) {
        add(d, vm_fmt::branch_target, uint32_t(be16s(p + 1)));
        d.flow = b == jop_goto ? vmf_goto : vmf_jsr;
    } else if (b == jop_goto_w || b == jop_jsr_w) {
        // The same rule as for the short forms, with a four-byte offset.
        add(d, vm_fmt::branch_target, uint32_t(be32s(p + 1)));
        d.flow = b == jop_goto_w ? vmf_goto : vmf_jsr;
    } else if (in(b, jop_invokevirtual, jop_invokestatic) || in(b, jop_invokevirtual_fast, jop_invokestatic_fast)) {
        add(d, vm_fmt::index, be16u(p + 1));
        d.flow = vmf_call;
    } else if (b == jop_invokeinterface || b == jop_invokeinterface_fast) {
        add(d, vm_fmt::index, be16u(p + 1));
        // The fifth byte is included in the length but not shown as an operand.
        add(d, vm_fmt::index, p[3]);
        d.flow = vmf_call;
    } else if (b == jop_newarray) add(d, vm_fmt::index, p[1]);
    else if (b == jop_multianewarray || b == jop_multianewarray_fast) {
        add(d, vm_fmt::index, be16u(p + 1));
        add(d, vm_fmt::number, uint32_t(int32_t(int8_t(p[3]))));
    } else if (b == jop_breakpoint) d.flow = vmf_breakpoint;
    else if (b == jop_tableswitch || b == jop_lookupswitch) {
        // The operands start at the next multiple of 4 after the opcode.
        const int pad = int((4 - ((address + 1) & 3)) & 3);
        // The bytes before the table: opcode, padding, then three words (default, low, high) or
        // two (default, count). At address 0x1000 the padding is 3, which gives a tableswitch head
        // of 16; at 0x1003 it is 0 and the head is 13.
        const int head = 1 + pad + (b == jop_tableswitch ? 12 : 8);
        // The limits have to be present before the entry count, and thus the full length, can be
        // worked out.
        if (!needs(size_t(head))) return d;
        const uint8_t* q = p + 1 + pad;
        const int32_t def = be32s(q);
        int64_t entries;
        if (b == jop_tableswitch) {
            const int32_t low = be32s(q + 4), high = be32s(q + 8);
            // Done in 64 bits because the difference may not fit in 32: from the lowest to the
            // highest 32-bit value there are 4294967296 entries, which must be seen as too many.
            entries = int64_t(high) - int64_t(low) + 1;
            // High below low gives zero or less and is refused too. The upper limit also keeps the
            // length small, at most 16 + 4 * 256 = 1040 bytes, so the narrowing to int loses
            // nothing.
            if (entries <= 0 || entries > java_switch_max_entries) {
                java_invalid(d, b, 0);
                return d;
            }
            // One four-byte offset per entry: a head of 16 with low 0 and high 2 gives 16 + 12 =
            // 28.
            d.length = head + 4 * int(entries);
            add(d, vm_fmt::branch_target, uint32_t(def));
            add(d, vm_fmt::number, uint32_t(low));
            add(d, vm_fmt::number, uint32_t(high));
        } else {
            entries = be32s(q + 4);
            if (entries <= 0 || entries > java_switch_max_entries) {
                java_invalid(d, b, 0);
                return d;
            }
            // Eight bytes per entry, a match value and its offset.
            d.length = head + 8 * int(entries);
            add(d, vm_fmt::branch_target, uint32_t(def));
            add(d, vm_fmt::number, uint32_t(entries));
        }
        // The whole table must be there although just its head is shown. The length is passed by
        // value, so it survives the reset of the record and is reported as the count needed.
        if (!needs(size_t(d.length))) return d;
        d.flow = vmf_switch;
    } else if (b == jop_wide) {
        if (!needs(2)) return d;
        const uint8_t m = p[1];
        // A widened opcode has a two-byte index in place of its one-byte one, which makes four
        // bytes with the prefix: C4 15 01 00 is "wide iload" with index 0x100.
        if (java_local_op(m) || m == jop_ret) {
            if (!needs(4)) return d;
            d.mnemonic2 = java_opcode_table[m].name;
            d.length = 4;
            add(d, vm_fmt::index, be16u(p + 2));
            // The prefix has no flow of its own, so a widened "ret" must be marked here or it
            // would pass for straight-line code.
            if (m == jop_ret) d.flow = vmf_return;
        } else if (m == jop_iinc) {
            if (!needs(6)) return d;
            d.length = 6;
            add(d, vm_fmt::index, be16u(p + 2));
            add(d, vm_fmt::number, uint32_t(be16s(p + 4)));
        } else {
            // The prefix is reported alone with length 1, and the byte after it is then decoded as
            // an opcode of its own.
            java_invalid(d, b, 0);
        }
    } else if (op.length == 0) {
        java_invalid(d, b, 0);  // 186, 213
    }
    return d;
}

// --- PEARL90 code -------------------------------------------------------------------

struct pearl_opcode {
    int32_t operands;  // -1: invalid
    const char* name;
};

// Entries named "undef" are not treated as invalid: they decode with their operand count, so the
// length still covers those operands.
constexpr pearl_opcode pearl_opcode_table[152] = {
    {0, "TOREAL"}, {2, "MOVU"},   {1, "(ADDF)"}, {1, "(ADDD)"}, {1, "(SUBF)"}, {1, "(SUBD)"}, {1, "(MULX)"},
    {1, "(MULD)"}, {1, "(DIVX)"}, {1, "(DIVD)"}, {1, "VARW"},   {1, "VARX"},   {1, "VARF"},   {1, "VARD"},
    {1, "INVW"},   {1, "INVX"},   {1, "INVF"},   {1, "INVD"},   {1, "CALL"},   {0, "EPAR"},   {2, "SHFS"},
    {2, "SHFL"},   {0, "CVXF"},   {0, "CVWD"},   {0, "CVXD"},   {0, "CVFD"},   {4, "CATC"},   {4, "PUT"},
    {3, "GET"},    {1, "ENTR"},   {2, "EFR2"},   {3, "EFR3"},   {1, "PAGE"},   {1, "XFOR"},   {1, "RLFO"},
    {1, "EALW"},   {1, "EALX"},   {1, "EALF"},   {1, "EALD"},   {1, "EADU"},   {1, "EACL"},   {0, "LBRK"},
    {0, "RBRK"},   {0, "FESP"},   {1, "FACT"},   {1, "AFOL"},   {0, "LIFO"},   {1, "SKFO"},   {3, "OPN3"},
    {1, "RWND"},   {1, "SYNC"},   {1, "APND"},   {1, "EORL"},   {2, "CSHL"},   {2, "IOBS"},   {2, "CSHS"},
    {2, "SEEK"},   {2, "SAVP"},   {4, "CVTO"},   {3, "NEBS"},   {3, "NECS"},   {1, "undef"},  {1, "undef"},
    {1, "EQUD"},   {1, "SUSE"},   {4, "CVFM"},   {1, "NEQD"},   {1, "undef"},  {1, "undef"},  {1, "undef"},
    {1, "undef"},  {1, "undef"},  {1, "LTST"},   {1, "(LTHF)"}, {1, "(LTHD)"}, {1, "undef"},  {1, "undef"},
    {1, "undef"},  {1, "undef"},  {1, "undef"},  {1, "undef"},  {1, "undef"},  {1, "undef"},  {1, "POWW"},
    {1, "POWX"},   {1, "POWF"},   {1, "POWD"},   {1, "TERM"},   {1, "PREV"},   {1, "CONT"},   {1, "LIMV"},
    {1, "ODAT"},   {1, "CDAT"},   {1, "WCON"},   {1, "TCON"},   {2, "ACTI"},   {2, "WACT"},   {2, "TACT"},
    {0, "WRES"},   {0, "TRES"},   {0, "STSC"},   {1, "ATCL"},   {1, "AFTR"},   {1, "ALLD"},   {1, "UNIL"},
    {1, "DUDU"},   {1, "WHEV"},   {3, "WRIT"},   {3, "READ"},   {0, "undef"},  {3, "undef"},  {1, "EOLI"},
    {0, "RFEN"},   {2, "EACS"},   {3, "FFOR"},   {2, "undef"},  {4, "undef"},  {3, "undef"},  {3, "EQBS"},
    {3, "EQCS"},   {3, "MVBS"},   {3, "MVCS"},   {3, "ARNS"},   {3, "ARBS"},   {3, "ARCS"},   {2, "BFOR"},
    {2, "DFOR"},   {2, "TFOR"},   {1, "undef"},  {1, "undef"},  {1, "undef"},  {1, "(MULF)"}, {1, "(DIVF)"},
    {1, "EORW"},   {0, "(CVWF)"}, {1, "(LDAD)"}, {1, "(STAD)"}, {1, "DMYD"},   {1, "DMYI"},   {2, "MPXF"},
    {0, "(ABSF)"}, {0, "(ABSD)"}, {1, "(ENTI)"}, {1, "(ROUN)"}, {1, "(SIGN)"}, {3, "undef"},  {3, "undef"},
    {1, "undef"},  {1, "undef"},  {1, "undef"},  {1, "undef"},  {1, "undef"},
};
static_assert(sizeof pearl_opcode_table / sizeof pearl_opcode_table[0] == 152);

// The operand kinds of the addressing-mode byte's two-bit fields.
enum pearl_mode : uint8_t { pm_frame = 0, pm_indirect = 1, pm_relative = 2, pm_absolute = 3 };
// Indexed by the two-bit mode, so the order must follow pearl_mode.
constexpr vm_fmt pearl_formatter[4] = {vm_fmt::pearl_frame, vm_fmt::pearl_indirect, vm_fmt::pearl_relative,
                                       vm_fmt::pearl_absolute};

// Does not extend the sign; the caller does that where it is wanted. Bytes 12 34 give 0x1234 in
// big-endian order and 0x3412 in little-endian order.
uint32_t read_order(const uint8_t* p, int n, bool little_endian) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = little_endian ? v | (uint32_t(p[i]) << (8 * i)) : (v << 8) | p[i];
    return v;
}

void pearl_invalid(vm_decoded& d, std::span<const uint8_t> code, bool little_endian, int needed) {
    // The zeros stand in for absent bytes when fewer than two were given: a single 12 shows as
    // 0x1200 in big-endian order.
    uint8_t w[2] = {};
    std::memcpy(w, code.data(), std::min<size_t>(code.size(), 2));
    d = vm_decoded{};
    d.invalid = true;
    d.mnemonic = "unused";
    // Two bytes, because an instruction here has at least its opcode and mode bytes.
    d.length = 2;
    d.flow = pfl_undefined;
    d.operand_count = 1;
    d.ops[0] = {vm_fmt::index, read_order(w, 2, little_endian)};
    d.needed = needed;
}

// Works in two passes: the mode byte first gives the total length, and the operands are read after
// that length has been checked. Opcode and mode are single bytes taken in stream order, so the
// byte order affects just the operands.
vm_decoded pearl_decode(bool little_endian, std::span<const uint8_t> code) {
    vm_decoded d;
    if (code.size() < 2) {
        pearl_invalid(d, code, little_endian, 2);
        return d;
    }
    const uint8_t b = code[0];
    const uint8_t mode = code[1];
    if (b >= sizeof pearl_opcode_table / sizeof pearl_opcode_table[0] || pearl_opcode_table[b].operands < 0) {
        pearl_invalid(d, code, little_endian, 0);
        return d;
    }
    const pearl_opcode& op = pearl_opcode_table[b];
    d.mnemonic = op.name;
    int length = 2;
    // The first operand's mode is in the top two bits, the next one's below it, which leaves room
    // for four. Mode 0xC0 with two operands is absolute then frame: 2 + 4 + 2 = 8 bytes.
    for (int i = 0; i < op.operands; ++i) length += ((mode >> (6 - 2 * i)) & 3) == pm_absolute ? 4 : 2;
    if (code.size() < size_t(length)) {
        pearl_invalid(d, code, little_endian, length);
        return d;
    }
    const uint8_t* p = code.data() + 2;
    // Must step through the operands with the same widths as the length pass, or the length check
    // would no longer cover the reads.
    for (int i = 0; i < op.operands; ++i) {
        const int m = (mode >> (6 - 2 * i)) & 3;
        uint32_t v;
        if (m == pm_absolute) {
            v = read_order(p, 4, little_endian);
            p += 4;
        } else {
            v = read_order(p, 2, little_endian);
            // Frame and indirect displacements are signed, so 0xFFFE becomes -2. A relative one
            // keeps its 16 bits unsigned and stays 65534.
            if (m != pm_relative) v = uint32_t(int32_t(int16_t(v)));
            p += 2;
        }
        add(d, pearl_formatter[m], v);
    }
    d.length = length;
    return d;
}

// --- rendering ----------------------------------------------------------------------

void format_operand(dis_state& st, const vm_operand& op) {
    const dis_settings_copy& s = st.settings;
    // Branch and relative operands are resolved against the address of the instruction's first
    // byte.
    const uint32_t at = st.address.offset;
    switch (op.fmt) {
    case vm_fmt::end: return;
    case vm_fmt::branch_target: {
        // Unsigned wrap-around handles backward branches: 0x100 plus 0xFFFFFFF0 is 0xF0.
        const uint32_t target = at + op.value;
        dis_put_hex(st.plain, target);
        // Falls back to the hexadecimal address, so that the symbolic text has an entry even
        // without a symbol.
        if (!dis_put_symbol(st, int32_t(target), dis_lookup_address)) dis_put_hex(st.symbolic, target);
        st.widths.content = true;
        return;
    }
    // Goes to the plain text alone. An instruction whose operands are all indexes therefore does
    // not set the content mark.
    case vm_fmt::index: dis_put_hex(st.plain, op.value); return;
    case vm_fmt::number:
        // The two texts can differ in notation, since each has its own installed number format.
        dis_put_number(st.plain, s.primary, op.value);
        dis_put_number(st.symbolic, s.secondary, op.value);
        st.widths.content = true;
        return;
    case vm_fmt::pearl_frame:
        dis_put_number(st.plain, s.primary, op.value);
        st.plain.put("(a5)");
        dis_put_number(st.symbolic, s.secondary, op.value);
        st.symbolic.put("(a5)");
        st.widths.content = true;
        return;
    case vm_fmt::pearl_indirect:
        st.plain.put('(');
        dis_put_number(st.plain, s.primary, op.value);
        st.plain.put("(a5))");
        st.symbolic.put('(');
        dis_put_number(st.symbolic, s.secondary, op.value);
        st.symbolic.put("(a5))");
        st.widths.content = true;
        return;
    case vm_fmt::pearl_relative: {
        // Relative to the byte after the opcode and mode bytes, whichever operand it is: at 0x200
        // a displacement of 0x10 gives 0x212.
        const uint32_t target = at + op.value + 2;
        dis_put_hex(st.plain, target);
        st.plain.put("(pc)");
        if (!dis_put_symbol(st, int32_t(target), dis_lookup_address)) dis_put_hex(st.symbolic, target);
        st.symbolic.put("(pc)");
        st.widths.content = true;
        return;
    }
    case vm_fmt::pearl_absolute:
        dis_put_hex(st.plain, op.value);
        if (!dis_put_symbol(st, int32_t(op.value), dis_lookup_address)) dis_put_hex(st.symbolic, op.value);
        st.widths.content = true;
        return;
    }
}

// Prints one operand of the decoded instruction given as the context.
void print_vm_operand(dis_state& st, int entry, const void* context) {
    // The context must be the decoded record that vm_decode_instruction hands to the renderer; the
    // cast cannot check it.
    format_operand(st, static_cast<const vm_decoded*>(context)->ops[entry]);
}

}  // namespace

// Any machine other than PEARL90 is decoded as Java. Java operands are big-endian by definition,
// so the byte order is not passed on, and PEARL90 decoding needs no address because its relative
// operands are resolved when printed.
vm_decoded vm_decode(vm_machine machine, bool little_endian, uint32_t address, std::span<const uint8_t> code) {
    return machine == vm_machine::pearl90 ? pearl_decode(little_endian, code) : java_decode(address, code);
}

const char* vm_machine_name(vm_machine machine) { return machine == vm_machine::pearl90 ? "PEARL90" : "J2ME"; }

// Decodes one instruction, publishes its length, flow and needed bytes, and then takes one of two
// ways. Analysis returns the branch target, or 0, and writes no operand text. Otherwise the
// mnemonic and operands are rendered and the renderer's result is returned. An invalid instruction
// takes the same path and appears as "unused" with its value.
int vm_decode_instruction(dis_state& st, dis_address at, std::span<const uint8_t> code, std::span<char> plain,
                          std::span<char> symbolic, int* length_out, int width, int flags) {
    // Comes before anything is written: the texts and the address that the formatters use belong
    // to the state and are not set up elsewhere in this function.
    dis_render_begin(st, at, plain, symbolic);
    const vm_decoded d = vm_decode(st.vm_type, st.little_endian, at.offset, code);
    if (length_out) *length_out = d.length;
    st.result.length = d.length;
    st.result.flow = d.flow;
    // Set for valid instructions as well, where it is 0, so that a count from an earlier decode
    // does not linger.
    st.result.needed = d.needed;

    if (flags & dis_flag_analysis) {
        if (d.flow & (pfl_direct | pfl_direct_cond)) {
            for (int j = 0; j < d.operand_count; ++j) {
                if (d.ops[j].fmt != vm_fmt::branch_target) continue;
                // The same sum as in format_operand, so the analysed target and the printed one
                // agree.
                const uint32_t target = at.offset + d.ops[j].value;
                st.result.has_target = true;
                st.result.target = {target, at.access_class};
                return int(target);
            }
            st.result.flow = (d.flow & ~0xFu) | ((d.flow & 3u) << 2);
        }
        // A branch to address 0 also returns 0; has_target is what marks a target as found.
        return 0;
    }

    // The mnemonic field: 19 characters, one blank after a mnemonic that
    // fills it (one of exactly 19 characters would otherwise run into its
    // first operand).
    st.plain.put(d.mnemonic);
    // The second name belongs to the mnemonic field and has to be added before the padding: "wide
    // iload" uses 10 of the 19 characters.
    if (d.mnemonic2) {
        st.plain.put(' ');
        st.plain.put(d.mnemonic2);
    }
    dis_render_pad_mnemonic(st, vm_mnemonic_column);
    // The length is read after the padding, so it marks the column where the operands begin. The
    // record is a local variable, which is enough because the operands are printed during this
    // call.
    return dis_render_operands(st, st.plain.len, width, d.operand_count, print_vm_operand, &d);
}

}  // namespace ksx
