// Operand formatters: one routine per operand kind, chosen by a table.
#include "disasm/dis_format.h"

#include <algorithm>

#include "base/numfmt.h"
#include "disasm/dis_render.h"
#include "disasm/dis_simplified.h"
#include "disasm/dis_spr_names.h"

namespace ksx {

namespace {

using formatter_fn = void (*)(dis_state& st, const dis_operand& op);

void put_unsigned(dis_text& t, uint32_t v) {
    char buf[16];
    t.put(buf, format_unsigned_decimal(buf, v));
}

void put_both(dis_state& st, const char* s) {
    st.plain.put(s);
    st.symbolic.put(s);
}

void put_prefixed(dis_text& t, const char* prefix, uint32_t n) {
    t.put(prefix);
    put_unsigned(t, n);
}

// Zero, one and minus one are mostly plain constants, so fmt_simm prints them as numbers even
// where a symbol has that address.
bool never_a_symbol(uint32_t v) { return v == 0 || v == 1 || v == 0xFFFFFFFFu; }

void fmt_end(dis_state&, const dis_operand&) {}

void fmt_word(dis_state& st, const dis_operand& op) { dis_put_hex(st.plain, op.value); }

// The number looked up can differ from the number printed, because floating-point registers follow
// the 32 general ones in the lookup: f3 is searched as 35 but printed as "f3". Without a symbol
// both texts show the same name.
void fmt_register(dis_state& st, const dis_operand& op, const char* prefix, uint32_t lookup_number) {
    put_prefixed(st.plain, prefix, op.value);
    if (!dis_put_symbol(st, int32_t(lookup_number), dis_lookup_register)) put_prefixed(st.symbolic, prefix, op.value);
}

void fmt_gpr(dis_state& st, const dis_operand& op) { fmt_register(st, op, "r", op.value); }
void fmt_fpr(dis_state& st, const dis_operand& op) { fmt_register(st, op, "f", 32 + op.value); }

void fmt_plain_register(dis_state& st, const dis_operand& op, const char* prefix) {
    put_prefixed(st.plain, prefix, op.value);
    put_prefixed(st.symbolic, prefix, op.value);
}

void fmt_vr(dis_state& st, const dis_operand& op) { fmt_plain_register(st, op, "vr"); }
void fmt_sr(dis_state& st, const dis_operand& op) { fmt_plain_register(st, op, "sr"); }
void fmt_crf(dis_state& st, const dis_operand& op) { fmt_plain_register(st, op, "cr"); }
void fmt_dcr(dis_state& st, const dis_operand& op) { fmt_plain_register(st, op, "dcr"); }

void fmt_crbit(dis_state& st, const dis_operand& op) {
    // With style 0 the bit stays a bare number, in the primary format for the plain text and the
    // secondary one for the symbolic text.
    if (!st.settings.style) {
        dis_put_number(st.plain, st.settings.primary, op.value);
        dis_put_number(st.symbolic, st.settings.secondary, op.value);
        return;
    }
    // The upper bits select the condition field and the low two the condition in it. Value 6 gives
    // field 1, hence "4*cr1+" followed by the name of condition 2; values 0 to 3 belong to field 0
    // and get no prefix.
    if (op.value >> 2) {
        char field[8] = {'4', '*', 'c', 'r', char('0' + ((op.value >> 2) & 7)), '+', 0};
        put_both(st, field);
    }
    put_both(st, dis_condition_name(op.value & 3));
}

// The plain text keeps the numbered form in either case. The content flag is set only when a name
// took the place of the number in the symbolic text.
void fmt_named(dis_state& st, const dis_operand& op, const char* prefix, const char* name) {
    put_prefixed(st.plain, prefix, op.value);
    if (name) {
        st.symbolic.put(name);
        st.widths.content = true;
    } else {
        put_prefixed(st.symbolic, prefix, op.value);
    }
}

void fmt_spr(dis_state& st, const dis_operand& op) {
    fmt_named(st, op, "spr", dis_spr_name(dis_spr_table_for(st.features), op.value));
}

void fmt_pmr(dis_state& st, const dis_operand& op) { fmt_named(st, op, "pmr", dis_pmr_name(op.value)); }

void fmt_number(dis_state& st, const dis_operand& op) {
    dis_put_number(st.plain, st.settings.primary, op.value);
    dis_put_number(st.symbolic, st.settings.secondary, op.value);
    st.widths.content = true;
}

void fmt_simm(dis_state& st, const dis_operand& op) {
    dis_put_number(st.plain, st.settings.primary, op.value);
    // The constant test comes first, so the symbol lookup, which writes to the text when it
    // succeeds, is not even tried for those values.
    if (never_a_symbol(op.value) || !dis_put_symbol(st, int32_t(op.value), dis_lookup_address))
        dis_put_number(st.symbolic, st.settings.secondary, op.value);
    st.widths.content = true;
}

void fmt_disp(dis_state& st, const dis_operand& op) {
    dis_put_number(st.plain, st.settings.primary, op.value);
    // The base register number is passed where other formatters pass a lookup constant, so the
    // displacement is looked up relative to that register.
    if (!dis_put_symbol(st, int32_t(op.value), int(op.aux))) dis_put_number(st.symbolic, st.settings.secondary, op.value);
    // The base register follows in both texts whether or not a symbol was found: with base 1 each
    // ends in "(r1)".
    for (dis_text* t : {&st.plain, &st.symbolic}) {
        put_prefixed(*t, "(r", op.aux);
        t->put(')');
    }
    st.widths.content = true;
}

// In compressed code a branch's displacement counts stream positions (the
// second generation from its word; the first generation points to a sync
// marker at the target): the model gives the target.
bool compressed_target(const dis_state& st, uint32_t word, uint32_t* target) {
    // On this early return the target is left untouched, which branch_target_at relies on to keep
    // the value it computed from the word.
    if ((st.address.access_class & dis_class_field_mask) != dis_class_compressed || st.ccomp.generation == 0)
        return false;
    return ccomp_branch_target(st.ccomp, {st.address.offset, st.address.access_class}, word, target) == 1;
}

int branch_target_at(const dis_state& st, uint32_t word, uint32_t* target) {
    // This call must come first: it supplies the prediction mark and a target for uncompressed
    // code, and the model's answer may then overwrite the target but not the mark.
    const int mark = dis_branch_target(word, st.address.offset, target);
    compressed_target(st, word, target);
    return mark;
}

// The operand value here is the whole instruction word, not a displacement, since the target and
// the mark both need its other bits. The mark goes to the symbolic text only.
void fmt_target(dis_state& st, const dis_operand& op) {
    uint32_t target = 0;
    const int mark = branch_target_at(st, op.value, &target);
    dis_put_hex(st.plain, target);
    if (dis_put_symbol(st, int32_t(target), dis_lookup_address)) st.widths.content = true;
    else dis_put_hex(st.symbolic, target);
    if (mark >= 0) {
        const char text[5] = {' ', '(', char(mark), ')', 0};
        st.symbolic.put(text);
        st.widths.content = true;
    }
}

void fmt_rel(dis_state& st, const dis_operand& op) {
    // The sum wraps at 32 bits, so a negative displacement works unsigned: 0x1000 + 0xFFFFFFF0 is
    // 0xFF0.
    const uint32_t target = st.address.offset + op.value;
    dis_put_number(st.plain, st.settings.primary, target);
    if (dis_put_symbol(st, int32_t(target), dis_lookup_address)) st.widths.content = true;
    else dis_put_hex(st.symbolic, target);
}

// By operand kind, in the order of ppc_opnd.
constexpr formatter_fn formatters[] = {
    fmt_end,    // end
    fmt_gpr,    // gpr
    fmt_fpr,    // fpr
    fmt_vr,     // vr
    fmt_crf,    // crf
    fmt_crbit,  // crbit
    fmt_number, // uimm
    fmt_simm,   // simm
    fmt_number, // number
    fmt_disp,   // disp
    fmt_target, // target
    fmt_spr,    // spr
    fmt_pmr,    // pmr
    fmt_dcr,    // dcr
    fmt_sr,     // sr
    fmt_rel,    // rel
    fmt_word,   // word
};
// Only the number of entries is checked. A new operand kind needs its formatter at the same
// position as in ppc_opnd, or later kinds are printed by the wrong routine.
static_assert(std::size(formatters) == size_t(ppc_opnd::word) + 1);

}  // namespace

// The entry must be below dis_max_operands. An unused one has the kind end, whose formatter prints
// nothing.
void dis_format_operand(dis_state& st, int entry) {
    const dis_operand& op = st.decoded.ops[entry];
    formatters[size_t(op.fmt)](st, op);
}

// Bit 1 of the word makes the displacement an absolute target; otherwise it is added to the
// address, wrapping at 32 bits. Opcodes 18 and 22 are unconditional and return no mark; other
// words are read as conditional branches, without a check of the opcode.
int dis_branch_target(uint32_t w, uint32_t address, uint32_t* target) {
    uint32_t displacement;
    int mark = -1;
    if ((w >> 26) == 18 || (w >> 26) == 22) {  // b and the Book E be
        displacement = insn_li(w);
    } else {
        displacement = insn_bd(w);
        const bool always = (w & 0x02800000u) == 0x02800000u;  // BO bits 4 and 2 (bits 25 and 23)
        // By default a backward branch is predicted taken and a forward one not; the hint in bit
        // 21 reverses this. 0x4182FFF0 has bit 15 set (backward) and bit 21 clear, so they differ
        // and the mark is '+'; with bit 21 set it would be '-'.
        if (!always) mark = ((w >> 15) & 1) != ((w >> 21) & 1) ? '+' : '-';
    }
    *target = (w & 2) ? displacement : address + displacement;
    return mark;
}

// Shares its computation with the printing formatters, so analysis and the printed line agree on
// the target. On false nothing has been written to it.
bool dis_operand_target(const dis_state& st, int entry, uint32_t* target) {
    const dis_operand& op = st.decoded.ops[entry];
    switch (op.fmt) {
    case ppc_opnd::target: branch_target_at(st, op.value, target); return true;
    case ppc_opnd::rel: *target = st.address.offset + op.value; return true;
    default: return false;
    }
}

int dis_operand_access(const dis_state& st, int entry, dis_access* out) {
    const dis_operand& op = st.decoded.ops[entry];
    switch (op.fmt) {
    case ppc_opnd::gpr:
        out[0] = {op.value, 0, 4, 0};
        return 1;
    case ppc_opnd::disp:
        out[0] = {op.aux, 0, 4, 0};
        // The address uses the register's present value in the target, so it holds for the
        // instruction only while that register is unchanged. With 8(r1) and r1 = 0x2000 the two
        // entries are register 1 and memory address 0x2008.
        out[1] = {op.value + st.target->register_value(int(op.aux)), dis_class_data, 4, 0};
        return 2;
    default: return 0;
    }
}

}  // namespace ksx
